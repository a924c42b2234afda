// The audio host without a device: the callback on synthetic buffers, the
// probe's walk over synthetic device information, names and ids.

#include "AudioHost.h"

#include "support/AllocationCounter.h"
#include "AppGlobals.h"
#include "AppState.h"
#include "support/AppFixture.h"
#include "support/AudioTestPlug.h"
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {
constexpr double kMarker = 12345.0; // never produced by the processing below

// Globals set up as after a stream start, with a recording plug-in.
class AudioCallbackTest : public AppFixture
{
protected:
  void SetUp() override
  {
    AppFixture::SetUp();
    gPluginInstance = &mPlug;
    gSigVS = 32;
    gBufIndex = 0;
    gVecElapsed = 0;
    gFadeMult = 0.0;
    gUnderflowsToReport = 0;
  }

  // One callback of n frames; input channel 0 holds left, channel 1 right.
  // A guard region after each buffer must stay untouched.
  void Run(unsigned int n, double left = 1.0, double right = 1.0, RtAudioStreamStatus status = 0)
  {
    // Each run sets up new planar buffers: left frames, then right frames, then a guard of
    // markers.
    mN = n;
    mIn.assign(2 * n + kGuard, kMarker);
    mOut.assign(2 * n + kGuard, kMarker);
    std::fill(mIn.begin(), mIn.begin() + n, left);
    std::fill(mIn.begin() + n, mIn.begin() + 2 * n, right);
    // Arguments are output, input, frame count, stream time, status and user data; the callback
    // must always return 0 to keep the stream going.
    EXPECT_EQ(0, AudioCallback(mOut.data(), mIn.data(), n, 0.0, status, nullptr));
    for (size_t i = 2 * n; i < mOut.size(); ++i) ASSERT_EQ(kMarker, mOut[i]) << "written past the buffer";
  }

  // Runs callbacks until the silent ones are over.
  void SkipSilence(unsigned int n)
  {
    while (gVecElapsed < kSilentCallbacks) Run(n);
    // Resets the block count so later checks see only the blocks after the silence.
    mPlug.mCount = 0;
  }

  // Output is planar like the input: channel c's frame i is at c * n + i.
  double Out(int channel, unsigned int frame) const { return mOut[channel * mN + frame]; }

  // Big enough to catch a write one block past the buffer at the sizes used here.
  static constexpr size_t kGuard = 64;
  AudioTestPlug mPlug;
  unsigned int mN = 0;
  std::vector<double> mIn, mOut;
};

TEST_F(AudioCallbackTest, FirstFiftyOneCallbacksAreSilentThenProcessingStarts)
{
  for (uint32_t c = 0; c < kSilentCallbacks; ++c)
  {
    Run(512, 0.9, -0.9);
    for (unsigned int i = 0; i < 2 * 512; ++i) ASSERT_EQ(0.0, mOut[i]) << "callback " << c << " sample " << i;
    // During the silence the plug-in is never called, the block index stays at 0 and the fade does
    // not start.
    ASSERT_EQ(0u, mPlug.mCount);
    ASSERT_EQ(0u, gBufIndex);
    ASSERT_EQ(0.0, gFadeMult);
  }
  EXPECT_EQ(kSilentCallbacks, gVecElapsed);
  Run(512, 0.9, -0.9);
  // The first callback after the silence is split into 512 / 32 = 16 blocks.
  EXPECT_EQ(16u, mPlug.mCount);
  EXPECT_EQ(kSilentCallbacks + 1, gVecElapsed);
  EXPECT_NE(0.0, Out(0, 511));
}

// One block-splitting case: the buffer size, gSigVS, and the blocks the plug-in should get.
struct BlockCase
{
  unsigned int n;
  uint32_t sigVS;
  std::vector<std::pair<unsigned int, int>> blocks; // first frame, frame count
};

// Splits n frames into blocks of size; the last block is kept at full size, so callers pass only
// an n that size divides.
std::vector<std::pair<unsigned int, int>> EvenBlocks(unsigned int n, int size)
{
  std::vector<std::pair<unsigned int, int>> blocks;
  for (unsigned int start = 0; start < n; start += static_cast<unsigned int>(size)) blocks.emplace_back(start, size);
  return blocks;
}

class AudioCallbackBlockTest : public AudioCallbackTest, public testing::WithParamInterface<BlockCase>
{};

// Blocks lie on the library's buffers, within them, and cover every frame;
// each of two consecutive callbacks gets the same layout.
TEST_P(AudioCallbackBlockTest, HandsThePlugInBlocksInsideTheBuffers)
{
  const BlockCase& c = GetParam();
  gSigVS = c.sigVS;
  SkipSilence(c.n);
  for (int callback = 0; callback < 2; ++callback)
  {
    mPlug.mCount = 0;
    Run(c.n, 0.5, -0.5);
    ASSERT_EQ(c.blocks.size(), mPlug.mCount) << "callback " << callback;
    for (size_t b = 0; b < c.blocks.size(); ++b)
    {
      const AudioTestBlock& blk = mPlug.mBlocks[b];
      const auto [start, count] = c.blocks[b];
      // Blocks point straight into the library's buffers at each channel's offset, so nothing is
      // copied.
      EXPECT_EQ(mIn.data() + start, blk.in0) << "block " << b;
      EXPECT_EQ(mIn.data() + c.n + start, blk.in1) << "block " << b;
      EXPECT_EQ(mOut.data() + start, blk.out0) << "block " << b;
      EXPECT_EQ(mOut.data() + c.n + start, blk.out1) << "block " << b;
      EXPECT_EQ(count, blk.nFrames) << "block " << b;
    }
    for (unsigned int i = 0; i < c.n; ++i)
    {
      // Every frame of both channels was written, so the blocks leave no gaps.
      ASSERT_NE(kMarker, Out(0, i)) << "frame " << i << " not processed";
      ASSERT_NE(kMarker, Out(1, i)) << "frame " << i << " not processed";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AudioCallbackBlockTest,
                         testing::Values(BlockCase{512, 32, EvenBlocks(512, 32)},
                                         BlockCase{512, 16, EvenBlocks(512, 16)}, BlockCase{64, 64, EvenBlocks(64, 64)},
                                         // Not a multiple: the remainder is a shorter block.
                                         BlockCase{100, 32, {{0, 32}, {32, 32}, {64, 32}, {96, 4}}},
                                         // Larger than the buffer: one block of the buffer.
                                         BlockCase{16, 32, {{0, 16}}},
                                         // 0 counts as 1.
                                         BlockCase{6, 0, EvenBlocks(6, 1)}));

TEST_F(AudioCallbackTest, FadeInOver512FramesReachesExactlyOne)
{
  SkipSilence(512);
  Run(512);
  for (unsigned int k = 1; k <= 512; ++k)
  {
    // The fade grows by 1/512 per frame and reaches 1 at the last frame; 0.25 is the test
    // plug-in's own gain on an input of 1.
    const double expected = (k / 512.0) * 0.25;
    ASSERT_EQ(expected, Out(0, k - 1)) << "frame " << k;
    ASSERT_EQ(expected, Out(1, k - 1)) << "frame " << k;
  }
  EXPECT_EQ(1.0, gFadeMult);
  Run(512, 0.5, -2.0);
  for (unsigned int i = 0; i < 512; ++i)
  {
    // With the fade at 1, outputs are input times 0.25: 0.5 gives 0.125 and -2.0 gives -0.5.
    ASSERT_EQ(0.125, Out(0, i));
    ASSERT_EQ(-0.5, Out(1, i));
  }
  EXPECT_EQ(1.0, gFadeMult);
}

TEST_F(AudioCallbackTest, FadeInOver480FramesSettlesOneStepAboveOne)
{
  SkipSilence(480);
  Run(480);
  EXPECT_LT(gFadeMult, 1.0);
  Run(480);
  const double settled = gFadeMult;
  // After the first 480-frame buffer the fade is still just below 1, so one more step takes it to
  // about 1 + 1/480, where it stays.
  EXPECT_NEAR(1.0020833, settled, 1e-7);
  Run(480, 2.0, 2.0);
  EXPECT_EQ(settled, gFadeMult);
  for (unsigned int i = 0; i < 480; ++i)
  {
    // The settled gain is used as it is, with no clamp to 1.
    ASSERT_EQ(2.0 * settled * 0.25, Out(0, i));
    ASSERT_EQ(2.0 * settled * 0.25, Out(1, i));
  }
}

TEST_F(AudioCallbackTest, MonoInputFeedsChannelZeroToBothInputsFromTheNextCallback)
{
  SkipSilence(64);
  gState->mMonoInput = 1;
  Run(64, 0.5, -0.5);
  // Both inputs of each block point at channel 0 when mono is on.
  for (size_t b = 0; b < mPlug.mCount; ++b) ASSERT_EQ(mPlug.mBlocks[b].in0, mPlug.mBlocks[b].in1);
  EXPECT_EQ(Out(0, 63), Out(1, 63));

  gState->mMonoInput = 0;
  mPlug.mCount = 0;
  Run(64, 0.5, -0.5);
  EXPECT_EQ(mIn.data() + 64, mPlug.mBlocks[0].in1);
  // With mono off again, the right input is channel 1 and the outputs have opposite signs.
  EXPECT_EQ(-Out(0, 63), Out(1, 63));
}

// The callback only counts; the user-interface thread prints the line.
TEST_F(AudioCallbackTest, NonZeroStatusIsReportedByTheUserInterfaceThreadAndProcessingGoesOn)
{
  testing::internal::CaptureStdout();
  // The underflow arrives during the silent callbacks and is still counted.
  Run(32, 1.0, 1.0, RTAUDIO_OUTPUT_UNDERFLOW); // during the silence
  Run(32, 1.0, 1.0, 0);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  ReportAudioEvents();
  // A second report prints nothing because the first one cleared the count.
  ReportAudioEvents();
  EXPECT_EQ("Stream underflow detected!\n", testing::internal::GetCapturedStdout());

  SkipSilence(32);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) Run(32, 1.0, 1.0, RTAUDIO_INPUT_OVERFLOW);
  ReportAudioEvents();
  for (int i = 0; i < 7; ++i) Run(32, 1.0, 1.0, RTAUDIO_INPUT_OVERFLOW);
  ReportAudioEvents();
  // Three events give three lines and seven give one line with the count; the line reads
  // "underflow" for input overflows too.
  EXPECT_EQ("Stream underflow detected!\nStream underflow detected!\nStream underflow detected!\n"
            "Stream underflow detected! (7 times)\n",
            testing::internal::GetCapturedStdout());
  // Processing goes on through the events: ten callbacks of 32 frames are ten blocks.
  EXPECT_EQ(10u, mPlug.mCount);
}

// At its maximum the counter stays: no silent callback and no new fade-in.
TEST_F(AudioCallbackTest, CounterAtItsMaximumKeepsProcessingAtTheSettledGain)
{
  SkipSilence(32);
  Run(32, 1.0, 1.0, 0);
  const double settled = gFadeMult;
  ASSERT_GE(settled, 1.0);
  // One below the maximum, so four callbacks hit the top and must then stay there.
  gVecElapsed = std::numeric_limits<uint32_t>::max() - 1;
  const size_t before = mPlug.mCount;
  for (int i = 0; i < 4; ++i) Run(32, 1.0, 1.0, 0);
  EXPECT_EQ(std::numeric_limits<uint32_t>::max(), gVecElapsed);
  EXPECT_EQ(before + 4, mPlug.mCount);
  EXPECT_EQ(settled, gFadeMult);
}

TEST_F(AudioCallbackTest, CallbackAllocatesNothingWithTheRealPlugIn)
{
  std::unique_ptr<IPlugBase> plug(MakePlug(nullptr, &gState->mMidiOutChannel));
  gPluginInstance = plug.get();
  std::vector<double> in(1024, 0.3), out(1024);
  size_t allocations;
  {
    CountAllocations counter;
    ::operator delete(::operator new(8)); // the counter sees allocations
    ASSERT_EQ(1u, counter.Count());
    // Sixty callbacks of 512 frames run past the silent callbacks into processing; the 1024-sample
    // buffers hold both channels.
    for (int c = 0; c < 60; ++c) AudioCallback(out.data(), in.data(), 512, 0.0, 0, nullptr);
    allocations = counter.Count();
  }
  EXPECT_EQ(1u, allocations);
  EXPECT_GT(gVecElapsed, kSilentCallbacks);
  gPluginInstance = nullptr;
}

TEST(AudioDeviceNames, ShownNameIsTheTextAfterTheLastColonBlank)
{
  const std::pair<const char*, const char*> cases[] = {
    {"Apple Inc.: Built-in Output", "Built-in Output"},
    {"Maker: Card: Line Out", "Line Out"},
    {"system", "system"},
    {"hw:0,0", "hw:0,0"},
    {"Maker: ", ""},
    {"", ""},
  };
  // The shown name is whatever follows the last ": "; a colon without a blank, as in "hw:0,0", is
  // kept, and "Maker: " becomes empty.
  for (const auto& [raw, shown] : cases) EXPECT_EQ(shown, ShownAudioDeviceName(raw)) << raw;
}

RtAudio::DeviceInfo Device(const char* name, bool probed, unsigned int ins, unsigned int outs)
{
  RtAudio::DeviceInfo info;
  info.name = name;
  info.probed = probed;
  info.inputChannels = ins;
  info.outputChannels = outs;
  return info;
}

// The probe fills the device lists.
class AudioDeviceProbe : public AppFixture
{};

TEST_F(AudioDeviceProbe, ListsDevicesByDirectionAndKeepsEveryNameAtItsId)
{
  const RtAudio::DeviceInfo devices[] = {
    Device("Apple Inc.: Built-in Duplex", true, 2, 2),
    Device("Maker: Output Only", true, 0, 8),
    Device("Maker: Unprobed", false, 2, 2),
    Device("Maker: Generic Low Latency ASIO Driver", true, 2, 2),
    Device("Vanishing", true, 2, 2),
    Device("Input Only", true, 4, 0),
    Device("No Channels", true, 0, 0),
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ProbeAudioDevices(7, [&](unsigned int id) {
    // Device 4 throws, which should give an error on stderr and an empty name at its id.
    if (id == 4) throw RtAudioError("device 4 is gone", RtAudioError::INVALID_DEVICE);
    return devices[id];
  });
  const std::string err = testing::internal::GetCapturedStderr();
  // Device 3 is listed as probed but is reported as unsuccessful, like the unprobed device 2.
  EXPECT_EQ("Unprobed: Probe Status = Unsuccessful\nGeneric Low Latency ASIO Driver: Probe Status = Unsuccessful\n",
            testing::internal::GetCapturedStdout());
  EXPECT_NE(std::string::npos, err.find("device 4 is gone"));
  // Every id keeps its name, failed or channelless, so the ids still index the list.
  EXPECT_EQ((std::vector<std::string>{"Built-in Duplex", "Output Only", "Unprobed", "Generic Low Latency ASIO Driver",
                                      "", "Input Only", "No Channels"}),
            gAudioIDDevNames);
  // Only devices that probed successfully are listed for a direction, and only if they have
  // channels in it.
  EXPECT_EQ((std::vector<uint32_t>{0, 5}), gAudioInputDevs);
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), gAudioOutputDevs);

  // A later probe replaces the lists entirely.
  ProbeAudioDevices(1, [&](unsigned int) { return devices[1]; });
  EXPECT_EQ(std::vector<std::string>{"Output Only"}, gAudioIDDevNames);
  EXPECT_TRUE(gAudioInputDevs.empty());
  EXPECT_EQ(std::vector<uint32_t>{0}, gAudioOutputDevs);
}

TEST_F(AudioDeviceProbe, IdLookupTakesTheLowestOfEqualNamesAndNamesOutsideTheListAreEmpty)
{
  gAudioIDDevNames = {"A", "Twin", "b", "Twin"};
  // Lookup matches exactly and is case sensitive: "a" and "Twin " fail, and the first "Twin" wins.
  EXPECT_EQ(1, GetAudioDeviceID("Twin"));
  EXPECT_EQ(0, GetAudioDeviceID("A"));
  EXPECT_EQ(-1, GetAudioDeviceID("a"));
  EXPECT_EQ(-1, GetAudioDeviceID("Twin "));
  EXPECT_EQ("b", GetAudioDeviceName(2));
  // Ids outside the list, including negative ones, give an empty name.
  EXPECT_EQ("", GetAudioDeviceName(4));
  EXPECT_EQ("", GetAudioDeviceName(-1));
}

class AudioDriver : public AppFixture
{};

// A driver index other than 0 leaves no audio object; nothing then uses one.
TEST_F(AudioDriver, UnknownDriverLeavesNoAudioObjectAndEverythingElseDoesNothing)
{
  gState->mDriver = 4; // past the default, JACK, PulseAudio and ALSA
  gAudioIDDevNames = {"Built-in Input", "Built-in Output"};
  gAudioInputDevs = {0};
  gAudioOutputDevs = {1};

  testing::internal::CaptureStdout();
  EXPECT_FALSE(TryToChangeAudioDriverType());
  EXPECT_EQ(nullptr, gDAC);
  ProbeAudioIO();
  EXPECT_TRUE(gAudioIDDevNames.empty());
  EXPECT_TRUE(gAudioInputDevs.empty());
  EXPECT_TRUE(gAudioOutputDevs.empty());
  EXPECT_FALSE(TryToChangeAudio());
  EXPECT_FALSE(InitialiseAudio(0, 0, 44100, 512, 2, 0, 0));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  // The active settings match a freshly built AppState, so nothing was applied.
  EXPECT_EQ(0, std::memcmp(gActiveState, &*std::make_unique<AppState>(), sizeof(AppState)));
}
} // namespace
