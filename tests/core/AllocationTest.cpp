// Allocations of the plug-in, watched through a replaced operator new: a
// construction that fails at any of them leaves nothing behind, and a new
// block size is allocated before the plug-in mutex is waited for.

#include "AllocationWatch.h"
#include "Tarnvel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

using tarnvel::test::AllocationWatch;

IPlugBase* Make()
{
#if defined(SA_API)
  return MakePlug(nullptr, nullptr);
#else
  return MakePlug();
#endif
}

} // namespace

namespace {

// Every allocation MakePlug makes is failed in turn: each failure reaches the
// caller as the exception and leaves no block behind (the sanitizer build
// checks the same for memory taken outside operator new).
TEST(MakePlugAllocation, AFailureAtAnyAllocationLeavesNothingBehind)
{
  delete Make(); // first-use statics out of the way

  long total = 0;
  {
    AllocationWatch w;
    IPlugBase* plug = Make();
    total = w.Count();
    delete plug;
    EXPECT_EQ(w.Live(), 0) << "a whole instance leaves blocks behind";
  }
  ASSERT_GT(total, 20);

  int leaking = 0;
  for (long failAt = 0; failAt < total; ++failAt)
  {
    long live = 0;
    {
      AllocationWatch w(failAt);
      try
      {
        // Saving the default preset takes a failure in its stride and the
        // instance is made; everywhere else the exception comes out.
        delete Make();
      }
      catch (const std::bad_alloc&)
      {}
      live = w.Live();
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
  tarnvel::test::ExpectMadeBeforeTheMutex(
    tarnvel::test::RunWhileHeld(plug->mMutex, 2, [&] { plug->SetBlockSize(4096); }));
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
