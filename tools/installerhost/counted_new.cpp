/*
 * Replaces the global operator new and delete. Each new form sends its request to Allocate,
 * directly for the nothrow forms (which return null on failure) or through AllocateOrThrow. Each
 * delete form goes to Release. Allocate adds each block's usable size to one atomic tally and
 * Release subtracts the same measure before freeing, so LiveNewBytes reads the bytes still held.
 */
#include "tools/installerhost/counted_new.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> liveBytes{0};

void* Allocate(size_t size, size_t alignment) {
  // A zero-byte request becomes one byte, so each new still returns a distinct block that can be
  // freed.
  if (size == 0) size = 1;
  void* block = nullptr;
  // As the standard new requires, the new handler runs after each failed attempt until one
  // succeeds; with no handler installed, null is returned.
  while (true) {
    // Alignment 0 or up to max_align_t takes plain malloc. Larger alignments need a size that is a
    // multiple of the alignment, so the size is rounded up, e.g. size 10 with alignment 64 gives
    // 64.
    block = alignment <= alignof(std::max_align_t) ? std::malloc(size) : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (block) break;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    handler();
  }
  // The usable size is counted rather than the requested size because Release only has the block
  // and must subtract exactly what was added.
  liveBytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
  return block;
}

void* AllocateOrThrow(size_t size, size_t alignment) {
  void* block = Allocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

void Release(void* block) noexcept {
  // Deleting null is a no-op and leaves the tally unchanged.
  if (!block) return;
  liveBytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

size_t LiveNewBytes() { return liveBytes.load(std::memory_order_relaxed); }

void* operator new(size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) { return AllocateOrThrow(size, static_cast<size_t>(alignment)); }
void* operator new[](size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<size_t>(alignment));
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, size_t) noexcept { Release(block); }
void operator delete[](void* block, size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
