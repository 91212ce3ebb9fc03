#pragma once
// The setup library's last-error text: set by every export that fails, cleared when
// setup_db_connect starts, never cleared by a success of any other export.

#include <exception>
#include <string>

void SetLastErrStr(const std::string& text);
const std::string& LastErrString();
// The message of an exception of the system, or of any other exception.
std::string ExceptionMessage(const std::exception& error);
void SetLastErrFromException(const std::exception& error);
