#pragma once
// For benchmarks whose peer calls the Firebird client library itself, as any C client does: the
// peer is linked to the library and calls ::isc_* directly. It shares the access layer's
// attachments and transactions only when the layer loaded that very library.
#include <ibase.h>

#include <string>

// Raises std::runtime_error naming both libraries when the one the layer loads under
// `clientLibrary` (the name a connection is given) is not loaded in this process or is not the
// one the peer is linked to. Call it once a connection is open.
void RequireRawPeerLibrary(const std::string& clientLibrary);

// Raises std::runtime_error with the client library's text when the status vector holds an error.
void CheckRawStatus(const ISC_STATUS* status);
