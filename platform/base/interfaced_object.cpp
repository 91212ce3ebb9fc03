/*
 * Counts references atomically, and the release that brings the count to 0 deletes the object; an
 * uncounted object answers -1.
 */
#include "platform/base/interfaced_object.h"

int32_t THDBInterfacedObject::_AddRef() {
  if (!FUseRefCount) return -1;
  return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t THDBInterfacedObject::_Release() {
  if (!FUseRefCount) return -1;
  const int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}
