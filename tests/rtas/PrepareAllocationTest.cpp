// Preparing the RTAS process for longer blocks: its conversion buffers and
// the plug-in's scratch buffers are allocated while another thread still
// holds the plug-in mutex, and only swapped in once it is free.

#include "AllocationWatch.h"
#include "IPlugProcessRTAS.h"
#include "config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(RtasPrepare, BuffersAreMadeBeforeThePluginMutexIsTaken)
{
  IPlugProcessRTAS process(kPlugUniqueID);
  IPlugBase* plug = process.GetPlug();
  // Two conversion buffers and two scratch buffers.
  tarnvel::test::ExpectMadeBeforeTheMutex(
    tarnvel::test::RunWhileHeld(plug->mMutex, 4, [&] { process.Prepare(48000.0, 4096); }));
  EXPECT_EQ(plug->GetBlockSize(), 4096);

  std::vector<float> in(4096, 0.25f), out(4096, 0.0f);
  float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {out.data(), out.data()};
  process.RenderAudio(ins, outs, 4096);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

} // namespace
