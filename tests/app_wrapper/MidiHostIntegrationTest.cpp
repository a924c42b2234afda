// MIDI host on a running JACK server (JACK MIDI on the program's own
// client): the application's ports as other clients see them, messages from
// another client into the plug-in, and failed creation of the MIDI objects.

#include "AppGlobals.h"
#include "AppState.h"
#include "AudioHost.h"
#include "HostOps.h"
#include "JackAudio.h"
#include "LiveAudio.h"
#include "MidiHost.h"
#include "MidiPorts.h"

#include "IPlugStandalone.h"
#include "TestSupport.h"
#include "support/AppFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

constexpr auto kTimeout = 5s;
// Long enough for several JACK periods (512 frames at 48 kHz).
constexpr auto kQuiet = 200ms;

Bytes BytesOf(const IMidiMsg& msg) { return {msg.mStatus, msg.mData1, msg.mData2}; }

// Records what reaches ProcessMidiMsg on the MIDI thread.
class RecordingPlug : public IPlugStandalone
{
public:
  explicit RecordingPlug(bool doesMidi = false, void* midiOut = nullptr, unsigned short* outChan = nullptr)
    : IPlugStandalone(Info(midiOut, outChan), 0, "1-1 2-2", 0, "Rec", "", "Test", 0x10000, 1, 2, 0, doesMidi, false,
                      false, 0)
  {}
  void ProcessMidiMsg(IMidiMsg* pMsg) override
  {
    {
      std::lock_guard<std::mutex> lock(mLock);
      mReceived.push_back(BytesOf(*pMsg));
      mOffsets.push_back(pMsg->mOffset);
    }
    mChanged.notify_all();
    IPlugStandalone::ProcessMidiMsg(pMsg);
  }
  bool SendMidiMsg(IMidiMsg* pMsg) override
  {
    const bool sent = IPlugStandalone::SendMidiMsg(pMsg);
    std::lock_guard<std::mutex> lock(mLock);
    mSent += sent ? 1 : 0;
    return sent;
  }
  // Waits until count messages have arrived; returns what arrived so far.
  std::vector<Bytes> WaitFor(size_t count)
  {
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait_for(lock, kTimeout, [&] { return mReceived.size() >= count; });
    return mReceived;
  }
  int Sent()
  {
    std::lock_guard<std::mutex> lock(mLock);
    return mSent;
  }
  std::vector<int> Offsets()
  {
    std::lock_guard<std::mutex> lock(mLock);
    return mOffsets;
  }

private:
  static IPlugInstanceInfo Info(void* midiOut, unsigned short* outChan)
  {
    IPlugInstanceInfo info;
    info.mRTMidiOut = midiOut;
    info.mMidiOutChan = outChan;
    return info;
  }

  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<Bytes> mReceived;
  std::vector<int> mOffsets;
  int mSent = 0;
};

template <typename Midi>
std::vector<std::string> PortNames(Midi& midi)
{
  std::vector<std::string> names;
  for (unsigned int i = 0; i < midi.getPortCount(); ++i) names.push_back(midi.getPortName(i));
  return names;
}

template <typename Midi>
int PortIndex(Midi& midi, const std::string& name)
{
  const std::vector<std::string> names = PortNames(midi);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

template <typename Midi>
int CountPorts(Midi& midi, const std::string& name)
{
  int n = 0;
  for (const std::string& port : PortNames(midi)) n += port == name ? 1 : 0;
  return n;
}

// Another program on the server that sends to the application.
struct Sender
{
  RtMidiOut mOut{RtMidi::UNIX_JACK, "Tarnvel Test Sender"};

  void ConnectTo(const std::string& port)
  {
    const int index = PortIndex(mOut, port);
    ASSERT_GE(index, 0) << port;
    mOut.openPort(static_cast<unsigned int>(index), "send");
  }
  void Send(const Bytes& bytes) { mOut.sendMessage(&bytes); }
};

// Another program on the server that reads what the application sends.
struct Listener
{
  RtMidiIn mIn{RtMidi::UNIX_JACK, "Tarnvel Test Listener"};

  Listener() { mIn.ignoreTypes(false, false, false); }
  void ConnectTo(const std::string& port)
  {
    const int index = PortIndex(mIn, port);
    ASSERT_GE(index, 0) << port;
    mIn.openPort(static_cast<unsigned int>(index), "listen");
  }
  // The next message, or nothing once timeout passes.
  Bytes Next(std::chrono::milliseconds timeout)
  {
    const auto end = std::chrono::steady_clock::now() + timeout;
    Bytes message;
    while (std::chrono::steady_clock::now() < end)
    {
      mIn.getMessage(&message);
      if (!message.empty()) return message;
      std::this_thread::sleep_for(2ms);
    }
    return message;
  }
};

// A port of the program's own client, which the server may have renamed
// (another test's client of the same name).
std::string AppPort(const char* port) { return OwnJackClient().ClientName() + ":" + port; }

class MidiHostIntegrationTest : public AppFixture
{
protected:
  void SetUp() override
  {
    AppFixture::SetUp();
    std::strcpy(gINIPath, (mDir + "/settings.ini").c_str());
    // The MIDI objects follow the audio object onto JACK.
    gDAC = new RtAudio(RtAudio::UNIX_JACK);
    gPluginInstance = &mPlug;
  }
  void TearDown() override
  {
    if (gMidiIn)
    {
      gMidiIn->cancelCallback();
      gMidiIn->closePort();
    }
    if (gMidiOut) gMidiOut->closePort();
    AppFixture::TearDown();
  }

  void StartMidi()
  {
    ASSERT_TRUE(OwnJackClient().Open());
    ASSERT_EQ(MidiApiForAudio(), RtMidi::UNIX_JACK);
    ASSERT_TRUE(InitialiseMidi());
    ASSERT_NE(gMidiIn, nullptr);
    ASSERT_NE(gMidiOut, nullptr);
    ProbeMidiIO();
  }

  RecordingPlug mPlug;
  tarnvel::test::TempHome mTemp{"midi-jack"}; // holds the settings file
  std::string mDir = mTemp.Path().string();
};

TEST_F(MidiHostIntegrationTest, VirtualInputFeedsThePlugInThroughTheFilter)
{
  StartMidi();
  ASSERT_GE(gMIDIInputDevNames.size(), 2u);
  EXPECT_EQ(gMIDIInputDevNames[0], "off");
  EXPECT_EQ(gMIDIInputDevNames[1], "virtual input");
  ASSERT_GE(gMIDIOutputDevNames.size(), 2u);
  EXPECT_EQ(gMIDIOutputDevNames[1], "virtual output");

  ASSERT_TRUE(ChooseMidiInput("virtual input"));
  Sender sender;
  ASSERT_NO_FATAL_FAILURE(sender.ConnectTo(AppPort("To Tarnvel")));

  gState->mMidiInChannel = 10;
  sender.Send({0x90, 60, 100}); // channel 1: filtered out
  sender.Send({0xF0, 0x7D, 0x01, 0xF7}); // system exclusive: ignored
  sender.Send({0xF8}); // clock: ignored
  sender.Send({0xF1, 0x12}); // time code: ignored
  sender.Send({0xFE}); // active sensing: ignored
  sender.Send({0xC9, 5}); // program change, channel 10
  sender.Send({0xB9, 7, 64}); // control change, channel 10
  std::vector<Bytes> got = mPlug.WaitFor(2);
  EXPECT_EQ(got, (std::vector<Bytes>{{0xC9, 5, 0}, {0xB9, 7, 64}}));

  gState->mMidiInChannel = 0; // applies from the next message on
  sender.Send({0x90, 60, 100});
  got = mPlug.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], (Bytes{0x90, 60, 100}));
  EXPECT_EQ(mPlug.Offsets(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(mPlug.Sent(), 0);
}

// Events as a device's driver may hand them on: a long system-exclusive
// message in pieces, a note cut short, data without a status, running
// status. Only whole messages reach the plug-in, never a fragment padded
// with zeros.
TEST_F(MidiHostIntegrationTest, OnlyWholeMessagesReachThePlugIn)
{
  StartMidi();
  ASSERT_TRUE(ChooseMidiInput("virtual input"));
  Sender sender;
  ASSERT_NO_FATAL_FAILURE(sender.ConnectTo(AppPort("To Tarnvel")));
  sender.Send({0xF0, 0x7D, 1, 2});
  sender.Send({3, 4, 5});
  sender.Send({0xF8, 6, 0xF7}); // a clock inside: ignored, the sysex goes on
  sender.Send({0x90, 60});
  sender.Send({64, 100});
  sender.Send({0xB0, 7, 64, 8, 1});
  sender.Send({0x80, 60, 0});
  EXPECT_EQ(mPlug.WaitFor(3), (std::vector<Bytes>{{0xB0, 7, 64}, {0xB0, 8, 1}, {0x80, 60, 0}}));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(mPlug.WaitFor(3).size(), 3u) << "nothing more came";
}

TEST_F(MidiHostIntegrationTest, VirtualOutputAppearsAndReceivesNothingFromTheEffect)
{
  StartMidi();
  ASSERT_TRUE(ChooseMidiOutput("virtual output"));
  Listener listener;
  ASSERT_NO_FATAL_FAILURE(listener.ConnectTo(AppPort("From Tarnvel")));
  ASSERT_TRUE(ChooseMidiInput("virtual input"));
  Sender sender;
  ASSERT_NO_FATAL_FAILURE(sender.ConnectTo(AppPort("To Tarnvel")));

  // The effect has the output object and a channel, as the application gives
  // it, but declares no MIDI use: nothing is sent.
  RecordingPlug quietPlug(false, MidiSenderForPlug(), &gState->mMidiOutChannel);
  RecordingPlug midiPlug(true, MidiSenderForPlug(), &gState->mMidiOutChannel);
  struct PlugBack // the fixture's plug-in again before these two go, also on a failed assertion
  {
    IPlugBase* plug;
    ~PlugBack() { gPluginInstance = plug; }
  } plugBack{&mPlug};
  gPluginInstance = &quietPlug;
  gState->mMidiOutChannel = 5;
  sender.Send({0x90, 60, 100});
  ASSERT_EQ(quietPlug.WaitFor(1).size(), 1u);
  EXPECT_TRUE(listener.Next(kQuiet).empty());
  EXPECT_EQ(quietPlug.Sent(), 0);

  // The same road does send for a plug-in that declares MIDI use, with the
  // output channel setting in the status byte of channel messages.
  gPluginInstance = &midiPlug;
  sender.Send({0x90, 60, 100});
  EXPECT_EQ(listener.Next(kTimeout), (Bytes{0x94, 60, 100}));
  sender.Send({0xF2, 0x10, 0x20});
  EXPECT_EQ(listener.Next(kTimeout), (Bytes{0xF2, 0x10, 0x20}));
  EXPECT_EQ(midiPlug.Sent(), 2);
}

TEST_F(MidiHostIntegrationTest, ChoosingTheOpenPortAgainClosesAndReopensIt)
{
  StartMidi();
  Sender sender;
  sender.mOut.openVirtualPort("Sender Out");
  const std::string senderPort = "Tarnvel Test Sender:Sender Out";
  ASSERT_GE(GetMIDIInPortNumber(senderPort.c_str()), 2);
  RtMidiOut inputs(RtMidi::UNIX_JACK, "Tarnvel Test Inputs"); // lists input ports
  const std::string appPort = AppPort("RtMidi Input");

  for (int round = 1; round <= 2; ++round)
  {
    ASSERT_TRUE(ChooseMidiInput(senderPort.c_str()));
    EXPECT_TRUE(gMidiIn->isPortOpen());
    EXPECT_EQ(CountPorts(inputs, appPort), 1);
    sender.Send({0x80, 60, static_cast<unsigned char>(round)});
    const std::vector<Bytes> got = mPlug.WaitFor(static_cast<size_t>(round));
    ASSERT_EQ(got.size(), static_cast<size_t>(round));
    EXPECT_EQ(got.back(), (Bytes{0x80, 60, static_cast<unsigned char>(round)}));
  }

  ASSERT_TRUE(ChooseMidiInput("virtual input"));
  ASSERT_TRUE(ChooseMidiInput("virtual input"));
  EXPECT_EQ(CountPorts(inputs, appPort), 0);
  EXPECT_EQ(CountPorts(sender.mOut, AppPort("To Tarnvel")), 1);

  ASSERT_TRUE(ChooseMidiInput("off"));
  EXPECT_FALSE(gMidiIn->isPortOpen());
  EXPECT_EQ(CountPorts(sender.mOut, AppPort("To Tarnvel")), 0);

  Listener listener;
  listener.mIn.openVirtualPort("Listener In");
  ASSERT_TRUE(ChooseMidiOutput("Tarnvel Test Listener:Listener In"));
  ASSERT_TRUE(ChooseMidiOutput("Tarnvel Test Listener:Listener In"));
  EXPECT_TRUE(gMidiOut->isPortOpen());
  EXPECT_EQ(CountPorts(listener.mIn, AppPort("RtMidi Output")), 1);
}

TEST_F(MidiHostIntegrationTest, AnInputObjectThatCannotBeCreatedLeavesMidiOff)
{
  static int outputsMade;
  outputsMade = 0;
  Host().makeMidiIn = [](RtMidi::Api, const std::string&) -> MidiIn* {
    throw RtMidiError("no MIDI input here", RtMidiError::DRIVER_ERROR);
  };
  Host().makeMidiOut = [](RtMidi::Api api, const std::string& name) -> MidiOut* {
    ++outputsMade;
    return NewMidiOut(api, name);
  };

  testing::internal::CaptureStderr();
  EXPECT_FALSE(InitialiseMidi());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no MIDI input here"), std::string::npos);
  EXPECT_EQ(gMidiIn, nullptr);
  EXPECT_EQ(gMidiOut, nullptr);
  EXPECT_EQ(outputsMade, 0);

  ProbeMidiIO();
  EXPECT_TRUE(gMIDIInputDevNames.empty());
  EXPECT_TRUE(gMIDIOutputDevNames.empty());
  EXPECT_FALSE(ChooseMidiInput("virtual input"));
  EXPECT_FALSE(ChooseMidiOutput("virtual output"));
  std::strcpy(gState->mMidiInPortName, "Keys"); // no list to find it in, but still the user's choice
  EXPECT_FALSE(ChooseMidiInput(gState->mMidiInPortName));
  EXPECT_STREQ(gState->mMidiInPortName, "Keys");
}

TEST_F(MidiHostIntegrationTest, WithoutAnOutputObjectTheInputOpensButFeedsNothing)
{
  ASSERT_TRUE(OwnJackClient().Open());
  Host().makeMidiOut = [](RtMidi::Api, const std::string&) -> MidiOut* {
    throw RtMidiError("no MIDI output here", RtMidiError::DRIVER_ERROR);
  };

  testing::internal::CaptureStderr();
  EXPECT_FALSE(InitialiseMidi());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no MIDI output here"), std::string::npos);
  ASSERT_NE(gMidiIn, nullptr);
  EXPECT_EQ(gMidiOut, nullptr);

  ProbeMidiIO();
  EXPECT_TRUE(gMIDIInputDevNames.empty());
  EXPECT_FALSE(ChooseMidiOutput("virtual output"));

  // The input still opens, but with no callback nothing reaches the plug-in.
  ASSERT_TRUE(ChooseMidiInput("virtual input"));
  Sender sender;
  ASSERT_NO_FATAL_FAILURE(sender.ConnectTo(AppPort("To Tarnvel")));
  sender.Send({0x90, 60, 100});
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(mPlug.WaitFor(0).empty());
}

} // namespace

namespace {

// Points JACK clients made in its scope at a server that does not exist.
class NoJackServer
{
public:
  NoJackServer()
  {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    mHadServer = server != nullptr;
    if (server) mServer = server;
    setenv("JACK_DEFAULT_SERVER", "tarnvel-no-such-server", 1);
  }
  ~NoJackServer()
  {
    if (mHadServer)
      setenv("JACK_DEFAULT_SERVER", mServer.c_str(), 1);
    else
      unsetenv("JACK_DEFAULT_SERVER");
  }

private:
  bool mHadServer = false;
  std::string mServer;
};

// No server yet: the choices are kept, quietly, and the ports come with the
// server; nothing counts as connected meanwhile.
TEST_F(MidiHostIntegrationTest, WithoutAServerTheChosenPortsWaitForIt)
{
  NoJackServer noServer;
  EXPECT_FALSE(OwnJackClient().Open(std::chrono::milliseconds(300)));
  ASSERT_TRUE(InitialiseMidi());

  testing::internal::CaptureStderr();
  EXPECT_TRUE(ChooseMidiInput("virtual input"));
  EXPECT_TRUE(ChooseMidiOutput("Synth:midi_in"));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(gMidiIn->isPortOpen());
  EXPECT_STREQ(gState->mMidiOutPortName, "Synth:midi_in");

  EXPECT_TRUE(ChooseMidiInput("off"));
}

} // namespace
