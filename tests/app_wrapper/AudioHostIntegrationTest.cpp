// The audio host on the real RtAudio against the JACK dummy server
// (48 kHz, 512 frames, two capture and two playback ports).

#include "AudioHost.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "Tarnvel.h"
#include "support/AudioTestPlug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace
{
using namespace std::chrono_literals;

class AudioHostIntegrationTest : public testing::Test
{
protected:
  void SetUp() override
  {
    gState = new AppState;
    gActiveState = new AppState;
    gPluginInstance = &mPlug;
    ASSERT_TRUE(TryToChangeAudioDriverType());
    ASSERT_EQ(RtAudio::UNIX_JACK, gDAC->getCurrentApi()) << "needs the JACK server named by JACK_DEFAULT_SERVER";
    testing::internal::CaptureStdout();
    ProbeAudioIO();
    mProbeOutput = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(gAudioIDDevNames.empty());
    mDevice = gAudioIDDevNames[gAudioOutputDevs.at(0)];
    std::strcpy(gState->mInDeviceName, mDevice.c_str());
    std::strcpy(gState->mOutDeviceName, mDevice.c_str());
    std::strcpy(gState->mSampleRateText, "48000");
    std::strcpy(gState->mIOVectorText, "512");
    std::strcpy(gState->mSignalVectorText, "32");
  }
  void TearDown() override
  {
    CloseTestAudio();
    gPluginInstance = nullptr;
    delete gState;
    delete gActiveState;
    gState = gActiveState = nullptr;
  }

  // Waits until the plug-in has processed at least blocks blocks in all.
  bool WaitForBlocks(size_t blocks) { return blocks == 0 || ::WaitForBlocks(mPlug, blocks - 1); }

  // Starts a stream and returns what it printed on standard output, less
  // the underflow lines of a running stream's callbacks (the dummy server
  // reports an underflow now and then under load).
  std::string Start(bool* started)
  {
    testing::internal::CaptureStdout();
    *started = TryToChangeAudio();
    std::string out = testing::internal::GetCapturedStdout();
    const std::string underflow = "Stream underflow detected!\n";
    for (size_t pos; (pos = out.find(underflow)) != std::string::npos;) out.erase(pos, underflow.size());
    return out;
  }

  AudioTestPlug mPlug;
  std::string mDevice;
  std::string mProbeOutput;
};

TEST_F(AudioHostIntegrationTest, ProbeListsTheServersDuplexDevice)
{
  const int id = GetAudioDeviceID(mDevice.c_str());
  ASSERT_GE(id, 0);
  EXPECT_NE(std::find(gAudioInputDevs.begin(), gAudioInputDevs.end(), static_cast<uint32_t>(id)),
            gAudioInputDevs.end());
  EXPECT_EQ("", mProbeOutput);
  EXPECT_EQ(mDevice, GetAudioDeviceName(id));
}

TEST_F(AudioHostIntegrationTest, StreamStartsPrintsItsLineAndRunsThePlugInInBlocks)
{
  bool started = false;
  const std::string out = Start(&started);
  ASSERT_TRUE(started);
  const int id = GetAudioDeviceID(mDevice.c_str());
  EXPECT_EQ("\ntrying to start audio stream @ 48000 sr, 512 iovs, 32 sigvs\nindev = " + std::to_string(id) + ":" +
              mDevice + "\noutdev = " + std::to_string(id) + ":" + mDevice + "\n",
            out);
  EXPECT_EQ(0, std::memcmp(gState, gActiveState, sizeof(AppState)));
  EXPECT_EQ(1, mPlug.mResets);
  EXPECT_EQ(32, mPlug.GetBlockSize());
  EXPECT_EQ(48000.0, mPlug.GetSampleRate());

  ASSERT_TRUE(WaitForBlocks(3 * 16));
  gDAC->abortStream();
  EXPECT_EQ(512u, gIOVS);
  const AudioTestBlock& first = mPlug.mBlocks[0];
  EXPECT_EQ(kSilentCallbacks, first.vecElapsed);
  EXPECT_EQ(0.0, first.fadeMult);
  for (size_t b = 0; b < 3 * 16; ++b)
  {
    const AudioTestBlock& blk = mPlug.mBlocks[b];
    ASSERT_EQ(32, blk.nFrames);
    ASSERT_EQ(static_cast<long>(b % 16) * 32, blk.out0 - mPlug.mBlocks[b - b % 16].out0) << "block " << b;
    ASSERT_EQ(512, blk.out1 - blk.out0);
    ASSERT_EQ(512, blk.in1 - blk.in0);
  }
  EXPECT_EQ(1.0, gFadeMult);
}

TEST_F(AudioHostIntegrationTest, TheRealPlugInRunsOnTheStream)
{
  std::unique_ptr<IPlugBase> plug(MakePlug(nullptr, &gState->mMidiOutChannel));
  gPluginInstance = plug.get();
  bool started = false;
  Start(&started);
  ASSERT_TRUE(started);
  // Past the silence and the first processed callback, which ends the fade.
  for (auto end = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < end && std::atomic_ref<uint32_t>(gVecElapsed).load() < kSilentCallbacks + 3;)
    std::this_thread::sleep_for(10ms);
  gDAC->abortStream();
  EXPECT_EQ(1.0, gFadeMult);
  EXPECT_GT(gVecElapsed, kSilentCallbacks + 1);
  gDAC->closeStream();
  gPluginInstance = &mPlug;
}

TEST_F(AudioHostIntegrationTest, RestartRepeatsTheSilenceAndTheFadeIn)
{
  bool started = false;
  Start(&started);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitForBlocks(2 * 16));

  {
    IPlugBase::IMutexLock lock(&mPlug);
    mPlug.mCount = 0;
  }
  Start(&started); // same settings, the running stream is replaced
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitForBlocks(2 * 16));
  gDAC->abortStream();
  EXPECT_EQ(2, mPlug.mResets);
  EXPECT_EQ(kSilentCallbacks, mPlug.mBlocks[0].vecElapsed);
  EXPECT_EQ(0.0, mPlug.mBlocks[0].fadeMult);
}

TEST_F(AudioHostIntegrationTest, MissingStoredDeviceStartsNothingAndLeavesTheStreamRunning)
{
  bool started = false;
  Start(&started);
  ASSERT_TRUE(started);
  const AppState active = *gActiveState;

  std::strcpy(gState->mOutDeviceName, "Built-in Output");
  EXPECT_EQ("", Start(&started));
  EXPECT_FALSE(started);
  EXPECT_TRUE(gDAC->isStreamRunning());
  EXPECT_EQ(0, std::memcmp(&active, gActiveState, sizeof(AppState)));
  EXPECT_EQ(1, mPlug.mResets);
}

TEST_F(AudioHostIntegrationTest, RefusedChannelPairReportsTheLibraryErrorAndKeepsTheActiveSettings)
{
  const AppState before = *gActiveState;
  gState->mInChannel1 = 2; // channels 2 and 3 of a two-channel device
  testing::internal::CaptureStderr();
  bool started = true;
  const std::string out = Start(&started);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(started);
  EXPECT_NE(std::string::npos, out.find("trying to start audio stream"));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ('\n', err.front());
  EXPECT_EQ(0, std::memcmp(&before, gActiveState, sizeof(AppState)));
  EXPECT_FALSE(gDAC->isStreamRunning());
}

// A hand-edited channel 0 must not wrap into a channel index past the device.
TEST_F(AudioHostIntegrationTest, StoredChannelZeroOpensTheFirstChannels)
{
  gState->mInChannel1 = 0;
  gState->mOutChannel1 = 0;
  bool started = false;
  Start(&started);
  EXPECT_TRUE(started);
}
} // namespace
