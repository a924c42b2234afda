/*
 * Replaces every global operator new and delete, the aligned forms included, with malloc,
 * aligned_alloc and free. While an AllocationWatch lives, the allocations on its thread are
 * counted, the one with the chosen index throws std::bad_alloc, and the blocks still held are
 * tallied. All of this is kept in thread-locals, and the running count is also published to
 * gWatchedAllocations for other threads.
 */
#include "AllocationWatch.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace tarnvel::test {

std::atomic<long> gWatchedAllocations{0};

namespace {

// Plain thread-locals: reading them never allocates.
thread_local bool tWatch = false;
// -1 never matches an index, since indices start at 0.
thread_local long tFailAt = -1;
thread_local long tCount = 0;
thread_local long tLive = 0;

void* Allocate(std::size_t n, std::size_t align)
{
  if (tWatch)
  {
    // The index is taken before the throw, so a failed allocation still counts: with failAt 2, the
    // third call throws and Count() is 3.
    const long index = tCount++;
    gWatchedAllocations.store(tCount, std::memory_order_relaxed);
    if (index == tFailAt) throw std::bad_alloc();
  }
  if (n == 0) n = 1;
  // aligned_alloc wants a size that is a multiple of the alignment: n 10 with alignment 64 becomes
  // (10 + 63) / 64 * 64 = 64.
  void* p =
    align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (!p) throw std::bad_alloc();
  if (tWatch) ++tLive;
  return p;
}

void Free(void* p)
{
  if (!p) return;
  if (tWatch) --tLive;
  std::free(p);
}

} // namespace

AllocationWatch::AllocationWatch(long failAt)
{
  tFailAt = failAt;
  tCount = 0;
  tLive = 0;
  gWatchedAllocations = 0;
  tWatch = true;
}

AllocationWatch::~AllocationWatch() { tWatch = false; }

long AllocationWatch::Count() const { return tCount; }
long AllocationWatch::Live() const { return tLive; }

} // namespace tarnvel::test

using tarnvel::test::Allocate;
using tarnvel::test::Free;

void* operator new(std::size_t n) { return Allocate(n, 0); }
void* operator new[](std::size_t n) { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Free(p); }
