#pragma once
// SHA-1 of a byte string: the 20-byte digest.

#include <string>
#include <string_view>

std::string Sha1Digest(std::string_view bytes);
