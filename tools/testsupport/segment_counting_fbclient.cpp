// A client library for benchmarks that counts the blob segment reads of the access layer: it
// exports isc_get_segment, which counts and forwards to the real library, and depends on the real
// library for every other entry point, so that a connection given this file as its client library
// finds them there (dlsym on a loaded library searches its dependencies too).
#include <dlfcn.h>
#include <ibase.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> segmentCalls{0};

decltype(&::isc_get_segment) RealGetSegment() {
  static const auto real = reinterpret_cast<decltype(&::isc_get_segment)>(dlsym(RTLD_NEXT, "isc_get_segment"));
  if (!real) std::abort();
  return real;
}

}  // namespace

extern "C" {

ISC_STATUS ISC_EXPORT isc_get_segment(ISC_STATUS* status, isc_blob_handle* blob, unsigned short* length,
                                      unsigned short bufferLength, ISC_SCHAR* buffer) {
  ++segmentCalls;
  return RealGetSegment()(status, blob, length, bufferLength, buffer);
}

// The isc_get_segment calls so far.
long CountedSegmentCalls() { return segmentCalls.load(); }
}
