#pragma once
// The entry names of a .zip as its central directory stores them, bytes untouched.
//
// The archive library gives no name at all for an entry whose name it cannot convert (an entry
// flagged UTF-8 whose bytes are not UTF-8); a refusal of such an entry shows these bytes instead.

#include <string>
#include <vector>

#include "platform/base/streams.h"

// The names of the central directory's entries in the order of their local headers in the file,
// which is the order the archive library's seekable reader gives the entries in. Empty when the
// stream holds no readable central directory (zip64 included); the stream's position is kept.
std::vector<std::string> ZipCentralDirectoryNames(TStream& zip);
