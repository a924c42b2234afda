/*
 * Replaces the global operator new and delete with malloc and free, and counts each operator new
 * call made on a thread while that thread's CountAllocations object is alive.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool tCounting = false;
thread_local size_t tCount = 0;

void* Allocate(std::size_t size)
{
  if (tCounting) ++tCount;
  // A zero-byte request still takes one byte, so new of size zero returns a real, distinct block
  // instead of whatever malloc(0) gives.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
} // namespace

CountAllocations::CountAllocations()
{
  tCount = 0;
  tCounting = true;
}

CountAllocations::~CountAllocations() { tCounting = false; }

size_t CountAllocations::Count() const { return tCount; }

// The replaceable global allocation functions; the array and nothrow forms of
// the library forward to these.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
