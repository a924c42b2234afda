// MIDI host without a MIDI server: port lookups, the choice of a port when the
// MIDI objects are missing, and the input callback's translation and filter.

#include "AppGlobals.h"
#include "AppState.h"
#include "MidiHost.h"

#include "IPlugStandalone.h"
#include "TestSupport.h"
#include "support/AppFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Records what reaches ProcessMidiMsg and counts what SendMidiMsg sent.
class RecordingPlug : public IPlugStandalone
{
public:
  explicit RecordingPlug(bool doesMidi = false)
    : IPlugStandalone(IPlugInstanceInfo(), 0, "1-1 2-2", 0, "Rec", "", "Test", 0x10000, 1, 2, 0, doesMidi, false, false,
                      0)
  {}
  void ProcessMidiMsg(IMidiMsg* pMsg) override
  {
    mReceived.push_back(*pMsg);
    IPlugStandalone::ProcessMidiMsg(pMsg);
  }
  bool SendMidiMsg(IMidiMsg* pMsg) override
  {
    const bool sent = IPlugStandalone::SendMidiMsg(pMsg);
    mSent += sent ? 1 : 0;
    return sent;
  }

  std::vector<IMidiMsg> mReceived;
  int mSent = 0;
};

class MidiHostTest : public AppFixture
{
protected:
  void SetUp() override
  {
    AppFixture::SetUp();
    mIniPath = mDir + "/settings.ini";
    ASSERT_LT(mIniPath.size(), static_cast<size_t>(kINIPathSize));
    std::strcpy(gINIPath, mIniPath.c_str());
    gPluginInstance = &mPlug;
  }

  std::string IniText() const
  {
    std::ifstream in(mIniPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  RecordingPlug mPlug;
  tarnvel::test::TempHome mTemp{"midi"}; // holds the settings file
  std::string mDir = mTemp.Path().string(), mIniPath;
};

int Lookup(const char* name, const char* virtualName, const std::vector<std::string>& ports)
{
  return FindMidiPortNumber(
    name, virtualName, [&ports] { return static_cast<unsigned int>(ports.size()); },
    [&ports](unsigned int i) { return ports.at(i); });
}

TEST(MidiPortLookup, FixedEntriesFirstThenLowestMatchingPort)
{
  const std::vector<std::string> ports = {"Keys", "Pads", "Keys", "off", "virtual input", "virtual output"};
  struct Case
  {
    const char* name;
    const char* virtualName;
    int expected;
  } cases[] = {
    {"off", "virtual input", 0}, // a port named "off" cannot be chosen
    {"virtual input", "virtual input", 1}, // nor one named like the virtual entry
    {"virtual output", "virtual output", 1},
    {"virtual output", "virtual input", 7}, // the other direction's entry is a plain name
    {"Keys", "virtual input", 2}, // lowest of two equal names
    {"Pads", "virtual input", 3},
    {"keys", "virtual input", -1}, // case-sensitive
    {"Keys ", "virtual input", -1}, // whole texts only
    {"", "virtual input", -1},
    {"Drums", "virtual input", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Lookup(c.name, c.virtualName, ports), c.expected) << '"' << c.name << '"';

  EXPECT_EQ(Lookup("off", "virtual input", {}), 0);
  EXPECT_EQ(Lookup("virtual input", "virtual input", {}), 1);
  EXPECT_EQ(Lookup("Keys", "virtual input", {}), -1);
}

TEST(MidiPortLookup, ReadsTheCountAnewAtEveryStep)
{
  // A port list that shrinks during the walk must not be read past its end.
  std::vector<std::string> ports = {"A", "B", "C"};
  const int number = FindMidiPortNumber(
    "C", "virtual input", [&ports] { return static_cast<unsigned int>(ports.size()); },
    [&ports](unsigned int i) {
      std::string name = ports.at(i);
      ports.pop_back();
      return name;
    });
  EXPECT_EQ(number, -1);
}

TEST_F(MidiHostTest, WithoutObjectsOnlyTheFixedNamesResolve)
{
  EXPECT_EQ(GetMIDIInPortNumber("off"), 0);
  EXPECT_EQ(GetMIDIInPortNumber("virtual input"), 1);
  EXPECT_EQ(GetMIDIInPortNumber("virtual output"), -1);
  EXPECT_EQ(GetMIDIInPortNumber("Keys"), -1);
  EXPECT_EQ(GetMIDIOutPortNumber("off"), 0);
  EXPECT_EQ(GetMIDIOutPortNumber("virtual output"), 1);
  EXPECT_EQ(GetMIDIOutPortNumber("virtual input"), -1);
}

TEST_F(MidiHostTest, WithoutObjectsAKnownNameIsKeptAndNothingIsWritten)
{
  std::strcpy(gState->mMidiInPortName, "virtual input");
  std::strcpy(gState->mMidiOutPortName, "virtual output");
  EXPECT_FALSE(ChooseMidiInput(gState->mMidiInPortName));
  EXPECT_FALSE(ChooseMidiOutput(gState->mMidiOutPortName));
  EXPECT_STREQ(gState->mMidiInPortName, "virtual input");
  EXPECT_STREQ(gState->mMidiOutPortName, "virtual output");
  EXPECT_FALSE(std::filesystem::exists(mIniPath));
}

TEST_F(MidiHostTest, AnUnknownNameBecomesOffAndTheFileIsRewritten)
{
  // The settings file's value when the key is missing, handed in as the field itself.
  std::strcpy(gState->mMidiInPortName, "no input");
  std::strcpy(gState->mMidiOutPortName, "no output");
  EXPECT_FALSE(ChooseMidiInput(gState->mMidiInPortName));
  EXPECT_STREQ(gState->mMidiInPortName, "off");
  EXPECT_STREQ(gState->mMidiOutPortName, "no output");
  std::string text = IniText();
  EXPECT_NE(text.find("indev=off"), std::string::npos) << text;
  EXPECT_NE(text.find("outdev=no output"), std::string::npos) << text;

  EXPECT_FALSE(ChooseMidiOutput(gState->mMidiOutPortName));
  EXPECT_STREQ(gState->mMidiOutPortName, "off");
  text = IniText();
  EXPECT_NE(text.find("outdev=off"), std::string::npos) << text;
}

TEST_F(MidiHostTest, APortThatIsNotThereStaysChosenAndNothingIsWritten)
{
  // Looking at the dialog and cancelling re-chooses the stored names: a port
  // that comes later must not be lost to "off".
  std::strcpy(gState->mMidiInPortName, "Studio: Keys:midi_out");
  std::strcpy(gState->mMidiOutPortName, "Synth:midi_in");
  EXPECT_FALSE(ChooseMidiInput(gState->mMidiInPortName));
  EXPECT_FALSE(ChooseMidiOutput("Synth:midi_in"));
  EXPECT_STREQ(gState->mMidiInPortName, "Studio: Keys:midi_out");
  EXPECT_STREQ(gState->mMidiOutPortName, "Synth:midi_in");
  EXPECT_FALSE(std::filesystem::exists(mIniPath));
}

struct CallbackCase
{
  std::vector<unsigned char> bytes;
  uint16_t filter;
  bool passes;
  IMidiMsg expected;
};

class MidiCallbackTest : public MidiHostTest, public ::testing::WithParamInterface<CallbackCase>
{};

TEST_P(MidiCallbackTest, TranslatesAndFilters)
{
  const CallbackCase& c = GetParam();
  gState->mMidiInChannel = c.filter;
  std::vector<unsigned char> message = c.bytes;
  testing::internal::CaptureStdout();
  MIDICallback(0.25, &message, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  if (!c.passes)
  {
    EXPECT_TRUE(mPlug.mReceived.empty());
    return;
  }
  ASSERT_EQ(mPlug.mReceived.size(), 1u);
  const IMidiMsg& got = mPlug.mReceived[0];
  EXPECT_EQ(got.mOffset, 0);
  EXPECT_EQ(got.mStatus, c.expected.mStatus);
  EXPECT_EQ(got.mData1, c.expected.mData1);
  EXPECT_EQ(got.mData2, c.expected.mData2);
  EXPECT_EQ(mPlug.mSent, 0); // the effect declares no MIDI use
}

INSTANTIATE_TEST_SUITE_P(
  Messages, MidiCallbackTest,
  ::testing::Values(
    // Tune request: one byte, channel bits 6.
    CallbackCase{{0xF6}, 0, true, IMidiMsg(0, 0xF6, 0, 0)}, CallbackCase{{0xF6}, 7, true, IMidiMsg(0, 0xF6, 0, 0)},
    CallbackCase{{0xF6}, 6, false, {}}, CallbackCase{{0xF6}, 8, false, {}},
    // Program change on channel 10: two bytes.
    CallbackCase{{0xC9, 42}, 0, true, IMidiMsg(0, 0xC9, 42, 0)},
    CallbackCase{{0xC9, 42}, 10, true, IMidiMsg(0, 0xC9, 42, 0)}, CallbackCase{{0xC9, 42}, 9, false, {}},
    // Song position: a system message filtered by its low bits.
    CallbackCase{{0xF2, 0x10, 0x20}, 3, true, IMidiMsg(0, 0xF2, 0x10, 0x20)},
    CallbackCase{{0xF2, 0x10, 0x20}, 2, false, {}}, CallbackCase{{0x90, 60, 100}, 1, true, IMidiMsg(0, 0x90, 60, 100)},
    CallbackCase{{0x9F, 60, 100}, 16, true, IMidiMsg(0, 0x9F, 60, 100)},
    // A stored filter above 16 passes nothing.
    CallbackCase{{0x9F, 60, 100}, 17, false, {}}, CallbackCase{{0x90, 60, 100}, 65535, false, {}}));

TEST_F(MidiHostTest, OtherLengthsAreDroppedAndReported)
{
  std::vector<unsigned char> empty;
  std::vector<unsigned char> four = {0x90, 60, 100, 0};
  std::vector<unsigned char> sysex = {0xF0, 1, 2, 3, 4, 5, 0xF7};
  testing::internal::CaptureStdout();
  MIDICallback(0.0, &empty, nullptr);
  MIDICallback(0.0, &four, nullptr);
  MIDICallback(0.0, &sysex, nullptr);
  // The receive thread only counts; the user-interface thread prints.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  ReportMidiEvents();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "NOT EXPECTING 4 midi callback msg len\nNOT EXPECTING 7 midi callback msg len\n");
  EXPECT_TRUE(mPlug.mReceived.empty());

  std::vector<unsigned char> noteOn = {0x90, 60, 100};
  MIDICallback(0.0, &noteOn, nullptr);
  EXPECT_EQ(mPlug.mReceived.size(), 1u); // later messages go on as usual
}

// A device that sends four-byte events 170 times a second, for three seconds:
// the first three print, then the run is held and goes out as one line when
// it ends or has been held ten seconds.
TEST_F(MidiHostTest, AFloodOfOneLengthIsFolded)
{
  const std::string line = "NOT EXPECTING 4 midi callback msg len\n";
  std::vector<unsigned char> four = {0x90, 60, 100, 0}, seven = {0xF0, 1, 2, 3, 4, 5, 0xF7};
  const auto t0 = std::chrono::steady_clock::now() + std::chrono::hours(1);
  ReportMidiEvents(t0); // ends what an earlier test left under way
  auto flood = [&](int ticks, std::chrono::steady_clock::time_point from) {
    std::string out;
    for (int tick = 1; tick <= ticks; ++tick)
    {
      for (int i = 0; i < 17; ++i) MIDICallback(0.0, &four, nullptr);
      testing::internal::CaptureStdout();
      ReportMidiEvents(from + std::chrono::milliseconds(100 * tick));
      out += testing::internal::GetCapturedStdout();
    }
    return out;
  };
  EXPECT_EQ(flood(30, t0), line + line + line);
  testing::internal::CaptureStdout();
  ReportMidiEvents(t0 + std::chrono::milliseconds(4100)); // a second without one
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NOT EXPECTING 4 midi callback msg len (507 times)\n");

  // Another length ends the run; the held ones come first.
  const auto t1 = t0 + std::chrono::seconds(10);
  std::string out = flood(1, t1);
  MIDICallback(0.0, &seven, nullptr);
  testing::internal::CaptureStdout();
  ReportMidiEvents(t1 + std::chrono::milliseconds(200));
  out += testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, line + line + line + "NOT EXPECTING 4 midi callback msg len (14 times)\n" +
                   "NOT EXPECTING 7 midi callback msg len\n");

  // A flood that never ends says its count every ten seconds.
  const auto t2 = t1 + std::chrono::seconds(10);
  out = flood(105, t2);
  EXPECT_EQ(out, line + line + line + "NOT EXPECTING 4 midi callback msg len (1714 times)\n");
  testing::internal::CaptureStdout();
  ReportMidiEvents(t2 + std::chrono::seconds(20));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NOT EXPECTING 4 midi callback msg len (68 times)\n");
  EXPECT_TRUE(mPlug.mReceived.empty());
}

TEST_F(MidiHostTest, AMidiPlugInWithoutOutputSendsNothing)
{
  RecordingPlug midiPlug(true);
  gPluginInstance = &midiPlug;
  std::vector<unsigned char> noteOn = {0x90, 60, 100};
  MIDICallback(0.0, &noteOn, nullptr);
  ASSERT_EQ(midiPlug.mReceived.size(), 1u);
  EXPECT_EQ(midiPlug.mSent, 0);
}

} // namespace
