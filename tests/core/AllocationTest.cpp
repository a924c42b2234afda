// Allocations of the plug-in, watched through a replaced operator new: a
// construction that fails at any of them leaves nothing behind, and a new
// block size is allocated before the plug-in mutex is waited for.

#include "Tarnvel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace {

// Only the thread that sets tWatch is counted, so gtest's own allocations and
// other threads' do not disturb the figures.
thread_local bool tWatch = false;
thread_local long tFailAt = -1; // the allocation (from 0) that throws
thread_local long tCount = 0;   // allocations since watching began
thread_local long tLive = 0;    // blocks allocated minus blocks freed while watching
std::atomic<long> gWatchedCount{0}; // tCount, for other threads to see

void* Allocate(std::size_t n, std::size_t align)
{
  if (tWatch)
  {
    const long index = tCount++;
    gWatchedCount.store(tCount, std::memory_order_relaxed);
    if (index == tFailAt) throw std::bad_alloc();
  }
  if (n == 0) n = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n);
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

struct Watch
{
  explicit Watch(long failAt = -1)
  {
    tFailAt = failAt;
    tCount = 0;
    tLive = 0;
    gWatchedCount = 0;
    tWatch = true;
  }
  ~Watch() { tWatch = false; }
};

IPlugBase* Make()
{
#if defined(SA_API)
  return MakePlug(nullptr, nullptr);
#else
  return MakePlug();
#endif
}

} // namespace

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

namespace {

// Every allocation MakePlug makes is failed in turn: each failure reaches the
// caller as the exception and leaves no block behind (the sanitizer build
// checks the same for memory taken outside operator new).
TEST(MakePlugAllocation, AFailureAtAnyAllocationLeavesNothingBehind)
{
  delete Make(); // first-use statics out of the way

  long total = 0;
  {
    Watch w;
    IPlugBase* plug = Make();
    total = tCount;
    delete plug;
    EXPECT_EQ(tLive, 0) << "a whole instance leaves blocks behind";
  }
  ASSERT_GT(total, 20);

  int leaking = 0;
  for (long failAt = 0; failAt < total; ++failAt)
  {
    long live = 0;
    {
      Watch w(failAt);
      try
      {
        // Saving the default preset takes a failure in its stride and the
        // instance is made; everywhere else the exception comes out.
        delete Make();
      }
      catch (const std::bad_alloc&)
      {
      }
      live = tLive;
    }
    if (live != 0)
    {
      ++leaking;
      ADD_FAILURE() << "allocation " << failAt << " of " << total << " failed: " << live << " blocks left";
    }
  }
  EXPECT_EQ(leaking, 0);

  // The creation lock was released every time.
  delete Make();
}

#if defined(SA_API)
// A block size that needs larger scratch buffers: they are allocated while
// another thread still holds the plug-in mutex, so the audio thread never
// waits on the heap, and only swapped in once the mutex is free.
TEST(BlockSizeAllocation, BuffersAreMadeBeforeThePluginMutexIsTaken)
{
  std::unique_ptr<IPlugBase> plug(Make());
  gWatchedCount = 0;
  plug->mMutex.Enter();
  std::atomic<bool> done{false};
  long afterRelease = -1;
  std::thread t([&] {
    Watch w;
    plug->SetBlockSize(4096);
    afterRelease = tCount;
    done = true;
  });
  const bool allocatedWhileHeld =
    tarnvel::test::WaitFor([] { return gWatchedCount.load() >= 2; }, std::chrono::seconds(20));
  const long countWhileHeld = gWatchedCount.load();
  const bool finishedWhileHeld = done.load();
  plug->mMutex.Leave();
  t.join();
  EXPECT_TRUE(allocatedWhileHeld) << "no allocation before the mutex was free";
  EXPECT_FALSE(finishedWhileHeld) << "the buffers went in without the mutex";
  EXPECT_EQ(afterRelease, countWhileHeld) << "allocated after taking the mutex";
  EXPECT_EQ(plug->GetBlockSize(), 4096);

  // The new buffers are in use: a mono block of that size goes through.
  std::vector<double> in(4096, 0.25), out(4096, 0.0);
  double* ins[1] = {in.data()};
  double* outs[1] = {out.data()};
  plug->ProcessBuffers(ins, 1, outs, 1, 4096);
  for (double v : out) ASSERT_TRUE(std::isfinite(v));
}
#endif

} // namespace
