#pragma once
// Watches the allocations of one thread through a replaced operator new
// (linked into the test program from AllocationWatch.cpp): counts them, can
// fail one of them, and counts the blocks still held.

#include <atomic>

namespace tarnvel::test {

// While it lives, the allocations of the thread that made it are watched.
class AllocationWatch
{
public:
  // failAt: the allocation (from 0) that throws std::bad_alloc; -1 for none.
  explicit AllocationWatch(long failAt = -1);
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // Allocations so far, and blocks allocated minus blocks freed.
  long Count() const;
  long Live() const;
};

// Count() of the watch that was made last, readable from any thread.
extern std::atomic<long> gWatchedAllocations;

} // namespace tarnvel::test
