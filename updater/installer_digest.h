#pragma once
// The installer's SHA-512 as an update description carries it ("mxSHA512"): either the 128 hex
// digits sha512sum prints (either case), or the Base64 of the 64 bytes, in one line or in lines
// of 76 characters (as GetFileSHA512Hash writes it). Blanks and line breaks around the text, and
// line breaks inside a Base64 text, do not count.

#include <optional>
#include <string_view>

#include "platform/crypto/sha512_digest.h"

// The 64 bytes the text spells; nothing when it is neither form.
std::optional<TSha512Digest> ParseInstallerDigest(std::string_view text);
