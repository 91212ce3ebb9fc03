#pragma once
// The installer's own global operator new and delete: they count the bytes that live in blocks
// from operator new, in this program and in every library it loads (the program exports them, so
// a loaded library's calls bind here). A library that leaves a block behind at its unload shows
// as bytes that stay.

#include <cstddef>

// The usable bytes of the blocks from operator new that are not deleted yet.
size_t LiveNewBytes();
