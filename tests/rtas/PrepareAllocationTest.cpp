// Preparing the RTAS process for longer blocks: its conversion buffers and
// the plug-in's scratch buffers are allocated while another thread still
// holds the plug-in mutex, and only swapped in once it is free.

#include "AllocationWatch.h"
#include "IPlugProcessRTAS.h"
#include "TestSupport.h"
#include "config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using tarnvel::test::AllocationWatch;
using tarnvel::test::gWatchedAllocations;

TEST(RtasPrepare, BuffersAreMadeBeforeThePluginMutexIsTaken)
{
  IPlugProcessRTAS process(kPlugUniqueID);
  IPlugBase* plug = process.GetPlug();
  gWatchedAllocations = 0;
  plug->mMutex.Enter();
  std::atomic<bool> done{false};
  long afterRelease = -1;
  std::thread t([&] {
    AllocationWatch w;
    process.Prepare(48000.0, 4096);
    afterRelease = w.Count();
    done = true;
  });
  // Two conversion buffers and two scratch buffers.
  const bool allocatedWhileHeld =
    tarnvel::test::WaitFor([] { return gWatchedAllocations.load() >= 4; }, std::chrono::seconds(20));
  const long countWhileHeld = gWatchedAllocations.load();
  const bool finishedWhileHeld = done.load();
  plug->mMutex.Leave();
  t.join();
  EXPECT_TRUE(allocatedWhileHeld) << "not every buffer was made before the mutex was free";
  EXPECT_FALSE(finishedWhileHeld) << "the buffers went in without the mutex";
  EXPECT_EQ(afterRelease, countWhileHeld) << "allocated after taking the mutex";
  EXPECT_EQ(plug->GetBlockSize(), 4096);

  std::vector<float> in(4096, 0.25f), out(4096, 0.0f);
  float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {out.data(), out.data()};
  process.RenderAudio(ins, outs, 4096);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

} // namespace
