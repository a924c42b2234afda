#pragma once
// Watches the allocations of one thread through a replaced operator new
// (linked into the test program from AllocationWatch.cpp): counts them, can
// fail one of them, and counts the blocks still held.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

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

// What op did on another thread while this one held the mutex.
struct HeldMutexRun
{
  bool allocatedWhileHeld = false; // at least `expected` allocations before it was free
  bool finishedWhileHeld = false;
  long countWhileHeld = 0;
  long total = 0;
};

// Holds mutex (Enter/Leave), runs op on a thread of its own with its
// allocations watched, waits until op has made `expected` allocations (or
// 20 s passed), then releases the mutex and lets op finish.
template <typename Mutex>
HeldMutexRun RunWhileHeld(Mutex& mutex, long expected, const std::function<void()>& op)
{
  HeldMutexRun run;
  gWatchedAllocations = 0;
  mutex.Enter();
  std::atomic<bool> done{false};
  std::thread t([&] {
    AllocationWatch w;
    op();
    run.total = w.Count();
    done = true;
  });
  run.allocatedWhileHeld = WaitFor([&] { return gWatchedAllocations.load() >= expected; }, std::chrono::seconds(20));
  run.countWhileHeld = gWatchedAllocations.load();
  run.finishedWhileHeld = done.load();
  mutex.Leave();
  t.join();
  return run;
}

// The checks every such run makes: the buffers were made while the mutex
// was held, went in only once it was free, and nothing was allocated after.
inline void ExpectMadeBeforeTheMutex(const HeldMutexRun& run)
{
  EXPECT_TRUE(run.allocatedWhileHeld) << "not every buffer was made before the mutex was free";
  EXPECT_FALSE(run.finishedWhileHeld) << "the buffers went in without the mutex";
  EXPECT_EQ(run.total, run.countWhileHeld) << "allocated after taking the mutex";
}

} // namespace tarnvel::test
