#pragma once
// A list of texts, one an entry, in the order they were added: the string list that the
// interfaces of the system pass around.

#include <string>
#include <vector>

using TStrings = std::vector<std::string>;
