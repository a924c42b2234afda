// The validator's real-time watch must see what it is meant to report,
// and nothing outside a render call.

#include "RtWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

using validator::RtTotals;
using validator::RtWatchScope;
using validator::RtWatchTotals;

namespace {

// Subtracts an earlier snapshot from the current totals field by field, so each check sees only
// what happened since its own snapshot, whatever earlier tests in the process added.
RtTotals Delta(const RtTotals& before)
{
  const RtTotals now = RtWatchTotals();
  return {now.calls - before.calls, now.allocations - before.allocations, now.foreignLocks - before.foreignLocks};
}

// A store through a volatile pointer keeps the compiler from dropping the allocation and free
// pairs below as unused.
void* volatile gSink;

} // namespace

TEST(RtWatch, CountsAllocationsAndForeignLocksInsideRenderOnly)
{
  if (!validator::RtWatchAvailable()) GTEST_SKIP() << "sanitizer build: the watch is off";
  std::recursive_mutex plugin;
  std::mutex other;

  RtTotals before = RtWatchTotals();
  {
    RtWatchScope watch;
    plugin.lock(); // first lock: the plug-in mutex
    // Locking the same recursive mutex a second time must not count as a foreign lock; the test
    // expects none.
    plugin.lock();
    plugin.unlock();
    plugin.unlock();
  }
  RtTotals d = Delta(before);
  // One watched scope counts as one call.
  EXPECT_EQ(d.calls, 1u);
  EXPECT_EQ(d.allocations, 0u);
  EXPECT_EQ(d.foreignLocks, 0u);

  before = RtWatchTotals();
  {
    RtWatchScope watch;
    std::lock_guard<std::recursive_mutex> a(plugin);
    // A second, different mutex inside the scope is the one foreign lock expected.
    std::lock_guard<std::mutex> b(other);
    gSink = std::malloc(24);
    std::free(gSink);
    gSink = new int(3);
    delete static_cast<int*>(gSink);
  }
  d = Delta(before);
  EXPECT_EQ(d.foreignLocks, 1u);
  EXPECT_EQ(d.allocations, 4u); // two allocations, two frees

  before = RtWatchTotals();
  {
    // No RtWatchScope is active here, so the lock and the allocation must add nothing.
    std::lock_guard<std::mutex> b(other);
    gSink = std::malloc(24);
    std::free(gSink);
  }
  d = Delta(before);
  EXPECT_EQ(d.allocations, 0u);
  EXPECT_EQ(d.foreignLocks, 0u);
}
