#include "tools/testsupport/error_message.h"

// Uses the template with std::exception as the class caught.
std::string MessageOf(const std::function<void()>& action) { return MessageOf<std::exception>(action); }
