// The audio host on the real RtAudio against the JACK dummy server
// (48 kHz, 512 frames, two capture and two playback ports).

#include "AudioHost.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "Tarnvel.h"
#include "support/AppFixture.h"
#include "support/AudioTestPlug.h"
#include "../core/Reference.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A parameter's value; the null check only keeps GCC's -O3 overflow warning quiet.
double ValueOf(const IPlugBase& plug, int i)
{
  const IParam* p = plug.GetParam(i);
  return p ? p->Value() : 0.0;
}
using namespace std::chrono_literals;

class AudioHostIntegrationTest : public AppFixture
{
protected:
  void SetUp() override
  {
    AppFixture::SetUp();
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
    AppFixture::TearDown();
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

// Another program on the server that plays a tone, 440 Hz on the left and
// 1250 Hz on the right, into the stream's input ports.
class ToneSource
{
public:
  ToneSource()
  {
    const std::string name = "tarnvel-test-tone-" + std::to_string(::getpid());
    mClient = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (!mClient) return;
    for (int c = 0; c < 2; ++c)
      mOut[c] = jack_port_register(mClient, c ? "right" : "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(mClient, &ToneSource::Process, this);
    mActive = mOut[0] && mOut[1] && jack_activate(mClient) == 0;
  }
  ~ToneSource()
  {
    if (mClient) jack_client_close(mClient);
  }
  ToneSource(const ToneSource&) = delete;
  ToneSource& operator=(const ToneSource&) = delete;

  bool Active() const { return mActive; }

  // Connects to the input ports of the stream's client; false if there are none.
  bool ConnectToTheStream()
  {
    const char** ports = jack_get_ports(mClient, "^Tarnvel[^:]*:inport ", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    int connected = 0;
    for (int c = 0; ports && ports[c] && c < 2; ++c)
      connected += jack_connect(mClient, jack_port_name(mOut[c]), ports[c]) == 0 ? 1 : 0;
    jack_free(ports);
    return connected == 2;
  }

private:
  static int Process(jack_nframes_t n, void* arg)
  {
    auto* self = static_cast<ToneSource*>(arg);
    for (int c = 0; c < 2; ++c)
    {
      auto* buf = static_cast<float*>(jack_port_get_buffer(self->mOut[c], n));
      const double freq = c ? 1250.0 : 440.0;
      for (jack_nframes_t i = 0; i < n; ++i)
        buf[i] =
          static_cast<float>(0.5 * std::sin(2.0 * M_PI * freq * static_cast<double>(self->mFrame + i) / 48000.0));
    }
    self->mFrame += n;
    return 0;
  }

  jack_client_t* mClient = nullptr;
  jack_port_t* mOut[2] = {};
  uint64_t mFrame = 0;
  bool mActive = false;
};

// The effect itself, keeping a copy of what each block read and wrote (the
// output before the host's fade and gain). Storage is made up front.
class RecordedTarnvel : public Tarnvel
{
public:
  static constexpr size_t kCapacity = 3 * 48000;

  explicit RecordedTarnvel(unsigned short* midiOutChannel) : Tarnvel(Info(midiOutChannel))
  {
    for (int c = 0; c < 2; ++c)
    {
      mIn[c].resize(kCapacity);
      mOut[c].resize(kCapacity);
    }
  }

  void ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames) override
  {
    const size_t n = std::min(static_cast<size_t>(std::max(nFrames, 0)), kCapacity - mFrames);
    for (int c = 0; c < 2; ++c) std::copy(inputs[c], inputs[c] + n, mIn[c].begin() + static_cast<long>(mFrames));
    Tarnvel::ProcessDoubleReplacing(inputs, outputs, nFrames);
    for (int c = 0; c < 2; ++c) std::copy(outputs[c], outputs[c] + n, mOut[c].begin() + static_cast<long>(mFrames));
    mFrames += n;
    mBlockSizesSeen |= nFrames == 32 ? 1 : 2;
  }

  size_t Frames()
  {
    IMutexLock lock(this);
    return mFrames;
  }

  std::vector<double> mIn[2], mOut[2];
  size_t mFrames = 0;
  int mBlockSizesSeen = 0; // 1: blocks of 32; 2: any other size

private:
  static IPlugInstanceInfo Info(unsigned short* midiOutChannel)
  {
    IPlugInstanceInfo info;
    info.mMidiOutChan = midiOutChannel;
    return info;
  }
};

// A tone from another client goes through the stream into the effect, and
// what the effect makes of it is, bit for bit, the effect's arithmetic.
TEST_F(AudioHostIntegrationTest, TheRealPlugInRunsOnTheStream)
{
  ToneSource tone;
  ASSERT_TRUE(tone.Active()) << "cannot reach the JACK server";
  auto plug = std::make_unique<RecordedTarnvel>(&gState->mMidiOutChannel);
  ref::Effect model;
  plug->OnParamReset(); // the application starts on its first preset
  const std::pair<int, double> settings[] = {{kHPFrequency, 150.0}, {kBPGain, 60.0}, {kBPShape, 30.0}};
  for (int i = 0; i < kParameterCount; ++i) model.Set(i, ValueOf(*plug, i));
  for (auto [idx, value] : settings)
  {
    plug->GetParam(idx)->Set(value);
    plug->OnParamChange(idx);
    model.Set(idx, value);
  }
  gPluginInstance = plug.get();
  struct PlugBack
  {
    IPlugBase* plug;
    ~PlugBack() { gPluginInstance = plug; }
  } plugBack{&mPlug};

  bool started = false;
  Start(&started);
  ASSERT_TRUE(started);
  ASSERT_TRUE(tone.ConnectToTheStream()) << "no input ports of the stream on the server";
  // Over a second of audio: the tone, and more than one crossing window after it.
  for (auto end = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < end && plug->Frames() < 60000;)
    std::this_thread::sleep_for(10ms);
  gDAC->abortStream();
  EXPECT_EQ(1.0, gFadeMult);
  EXPECT_GT(gVecElapsed, kSilentCallbacks + 1);
  gDAC->closeStream();

  const size_t frames = plug->mFrames;
  ASSERT_GE(frames, 60000u) << "the stream did not run long enough";
  EXPECT_EQ(plug->mBlockSizesSeen, 1) << "blocks other than 32 frames";
  double loudest[2] = {}, loudestOut[2] = {};
  for (int c = 0; c < 2; ++c)
    for (size_t s = 0; s < frames; ++s)
    {
      loudest[c] = std::max(loudest[c], std::fabs(plug->mIn[c][s]));
      loudestOut[c] = std::max(loudestOut[c], std::fabs(plug->mOut[c][s]));
    }
  EXPECT_GT(loudest[0], 0.4) << "the tone did not reach the left input";
  EXPECT_GT(loudest[1], 0.4) << "the tone did not reach the right input";
  size_t sameFrames = 0;
  for (size_t s = 0; s < frames; ++s) sameFrames += plug->mIn[0][s] == plug->mIn[1][s] ? 1 : 0;
  EXPECT_LT(sameFrames, frames / 2) << "both inputs carry the same channel";
  EXPECT_GT(loudestOut[0], 0.0) << "the effect gave silence on the left";
  EXPECT_GT(loudestOut[1], 0.0) << "the effect gave silence on the right";

  std::vector<double> want[2] = {std::vector<double>(frames), std::vector<double>(frames)};
  const double* in[2] = {plug->mIn[0].data(), plug->mIn[1].data()};
  double* out[2] = {want[0].data(), want[1].data()};
  model.Process(in, out, 2, static_cast<int>(frames));
  for (int c = 0; c < 2; ++c)
    for (size_t s = 0; s < frames; ++s)
      ASSERT_EQ(std::bit_cast<uint64_t>(plug->mOut[c][s]), std::bit_cast<uint64_t>(want[c][s]))
        << "channel " << c << ", frame " << s << ": " << plug->mOut[c][s] << " vs " << want[c][s];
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
