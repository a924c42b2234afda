// The preferences dialog's Apply and Cancel on the real audio library
// against the JACK dummy server.

#include "AppGlobals.h"
#include "AppState.h"
#include "AudioHost.h"
#include "JackDevice.h"
#include "MidiHost.h"
#include "PreferencesDialog.h"
#include "Settings.h"
#include "TestSupport.h"
#include "support/AppFixture.h"
#include "support/AudioTestPlug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class PreferencesDialogIntegration : public AppFixture
{
protected:
  void SetUp() override
  {
    AppFixture::SetUp();
    gPluginInstance = &mPlug;
    ASSERT_TRUE(TryToChangeAudioDriverType());
    ASSERT_EQ(gDAC->getCurrentApi(), RtAudio::UNIX_JACK) << "needs the JACK server named by JACK_DEFAULT_SERVER";
    ProbeAudioIO();
    ASSERT_FALSE(gAudioOutputDevs.empty());
    const std::string device = GetAudioDeviceName(static_cast<int>(gAudioOutputDevs[0]));
    std::strcpy(gState->mInDeviceName, device.c_str());
    std::strcpy(gState->mOutDeviceName, device.c_str());
    std::strcpy(gState->mSampleRateText, "48000");
    mDialog = SWELL_CreateDialog(SWELL_curmodule_dialogresource_head, IDD_DIALOG_PREF, nullptr, PreferencesDlgProc, 0);
    ASSERT_NE(mDialog, nullptr);
  }

  void TearDown() override
  {
    if (IsWindow(mDialog)) DestroyWindow(mDialog);
    CloseTestAudio();
    AppFixture::TearDown();
  }

  // Waits until the stream has run its silent start and processed a block.
  bool WaitForProcessing(size_t blocksBefore) { return WaitForBlocks(mPlug, blocksBefore); }

  size_t Blocks()
  {
    IPlugBase::IMutexLock lock(&mPlug);
    return mPlug.mCount;
  }

  void Click(int id)
  {
    testing::internal::CaptureStdout(); // the start line
    SWELL_UserClickButton(GetDlgItem(mDialog, id));
    testing::internal::GetCapturedStdout();
  }

  AudioTestPlug mPlug;
  HWND mDialog = nullptr;
};

} // namespace

TEST_F(PreferencesDialogIntegration, ApplyRestartsTheStreamEveryTime)
{
  Click(kPrefApplyButton);
  ASSERT_TRUE(AudioStreamRunning());
  EXPECT_EQ(mPlug.mResets, 1);
  ASSERT_TRUE(WaitForProcessing(0));
  EXPECT_EQ(std::memcmp(gState, gActiveState, sizeof(AppState)), 0);

  Click(kPrefApplyButton); // nothing changed: restarts all the same
  EXPECT_EQ(mPlug.mResets, 2);
  const size_t before = Blocks();
  ASSERT_TRUE(WaitForProcessing(before));
  IPlugBase::IMutexLock lock(&mPlug);
  EXPECT_EQ(mPlug.mBlocks[before].vecElapsed, kSilentCallbacks); // the silent start again
  EXPECT_EQ(mPlug.mBlocks[before].fadeMult, 0.0);
}

TEST_F(PreferencesDialogIntegration, CancelAfterAChangeRestoresAndRestarts)
{
  Click(kPrefApplyButton);
  ASSERT_TRUE(WaitForProcessing(0));

  SWELL_UserClickButton(GetDlgItem(mDialog, kPrefMonoCheck));
  EXPECT_EQ(gState->mMonoInput, 1);
  Click(IDCANCEL);
  EXPECT_EQ(gState->mMonoInput, 0);
  ASSERT_NE(gDAC, nullptr); // made anew for the restored driver
  ASSERT_TRUE(AudioStreamRunning());
  EXPECT_EQ(mPlug.mResets, 2);
  EXPECT_EQ(std::memcmp(gState, gActiveState, sizeof(AppState)), 0);
}

// ---------------------------------------------------------------------------
// The dialog on a JACK server of the test's own, with clients that come and
// go while the program runs, and a settings file in a home of its own.

namespace {

using tarnvel::test::JackDevice;
using tarnvel::test::JackServer;

class PreferencesOnOwnServer : public AppFixture
{
protected:
  void SetUp() override
  {
    mServer = std::make_unique<JackServer>("prefs-late");
    ASSERT_TRUE(mServer->Up()) << mServer->Error();
    const char* old = std::getenv("JACK_DEFAULT_SERVER");
    mOldServer = old ? old : "";
    setenv("JACK_DEFAULT_SERVER", mServer->Name().c_str(), 1);
    AppFixture::SetUp();
    gPluginInstance = &mPlug;
  }

  void TearDown() override
  {
    if (IsWindow(mDialog)) DestroyWindow(mDialog);
    CloseTestAudio();
    AppFixture::TearDown();
    setenv("JACK_DEFAULT_SERVER", mOldServer.c_str(), 1);
    mServer.reset();
  }

  // What start-up does before the dialog can open: the settings file read,
  // the audio object and its devices, the MIDI objects and their ports.
  void StartUp(const std::string& settings)
  {
    tarnvel::test::WriteFile(mHome.SettingsPath(), settings);
    ASSERT_FALSE(LoadSettings());
    ASSERT_TRUE(TryToChangeAudioDriverType());
    ASSERT_EQ(gDAC->getCurrentApi(), RtAudio::UNIX_JACK);
    ProbeAudioIO();
    ASSERT_TRUE(InitialiseMidi());
    ProbeMidiIO();
  }

  void OpenDialog()
  {
    mDialog = SWELL_CreateDialog(SWELL_curmodule_dialogresource_head, IDD_DIALOG_PREF, nullptr, PreferencesDlgProc, 0);
    ASSERT_NE(mDialog, nullptr);
  }

  std::vector<std::string> Items(int id)
  {
    HWND list = GetDlgItem(mDialog, id);
    std::vector<std::string> items;
    const int n = static_cast<int>(SendMessage(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
    {
      char text[SWELL_CB_TEXT_MAX] = "";
      SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      items.emplace_back(text);
    }
    return items;
  }

  std::string SelectedItem(int id)
  {
    const LRESULT sel = SendMessage(GetDlgItem(mDialog, id), CB_GETCURSEL, 0, 0);
    const std::vector<std::string> items = Items(id);
    return sel >= 0 && static_cast<size_t>(sel) < items.size() ? items[static_cast<size_t>(sel)] : "(none)";
  }

  // Picks the entry of the list whose text is `text`, as the user does.
  bool Pick(int id, const std::string& text)
  {
    const std::vector<std::string> items = Items(id);
    const auto it = std::find(items.begin(), items.end(), text);
    if (it == items.end()) return false;
    SWELL_UserSelectComboItem(GetDlgItem(mDialog, id), static_cast<int>(it - items.begin()));
    return true;
  }

  void Click(int id)
  {
    testing::internal::CaptureStdout(); // the start line
    SWELL_UserClickButton(GetDlgItem(mDialog, id));
    testing::internal::GetCapturedStdout();
  }

  static size_t Count(const std::vector<std::string>& items, const std::string& text)
  {
    return static_cast<size_t>(std::count(items.begin(), items.end(), text));
  }

  std::unique_ptr<JackServer> mServer;
  std::string mOldServer;
  tarnvel::test::TempHome mHome{"prefs-late"};
  tarnvel::test::ScopedHome mHomeBack{mHome.Path()};
  AudioTestPlug mPlug;
  HWND mDialog = nullptr;
};

std::string SettingsNaming(const std::string& device, const std::string& midiIn, const std::string& midiOut)
{
  return "[audio]\ndriver=0\nindev=" + device + "\noutdev=" + device +
         "\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\niovs=512\nsigvs=32\nsr=48000\n\n[midi]\nindev=" + midiIn +
         "\noutdev=" + midiOut + "\ninchan=0\noutchan=0\n";
}

} // namespace

// Asserts: a JACK client that starts after the program's start-up probe is
// offered when the dialog opens: its name in the input and output device
// lists, its MIDI ports in the MIDI input and output lists.
TEST_F(PreferencesOnOwnServer, AClientStartedAfterTheProgramIsOfferedWhenTheDialogOpens)
{
  StartUp(SettingsNaming("system", "off", "off"));
  JackDevice late(mServer->Name(), "Late Client");
  ASSERT_TRUE(late.Up());
  OpenDialog();
  EXPECT_EQ(Count(Items(kPrefInDeviceList), "Late Client"), 1u);
  EXPECT_EQ(Count(Items(kPrefOutDeviceList), "Late Client"), 1u);
  EXPECT_EQ(Count(Items(kPrefMidiInList), "Late Client:midi out"), 1u);
  EXPECT_EQ(Count(Items(kPrefMidiOutList), "Late Client:midi in"), 1u);
}

// Asserts: client names with a colon, a colon and space, and non-ASCII
// letters, and a name ("a") that begins another ("a:b"), are each listed
// whole and once in both device lists, with their MIDI ports whole; picking
// "Studio: Keys" as input and "a" as output stores those names whole, and
// Apply connects the program to exactly those clients' ports.
TEST_F(PreferencesOnOwnServer, NamesWithColonsAreListedStoredAndConnectedWhole)
{
  const std::vector<std::string> names = {"a:b", "a", "Studio: Keys", "dev:colon", "Ünïcode"};
  std::vector<std::unique_ptr<JackDevice>> devices;
  for (const std::string& n : names)
  {
    devices.push_back(std::make_unique<JackDevice>(mServer->Name(), n));
    ASSERT_TRUE(devices.back()->Up()) << n;
  }
  StartUp(SettingsNaming("system", "off", "off"));
  OpenDialog();
  for (const std::string& n : names)
  {
    SCOPED_TRACE(n);
    EXPECT_EQ(Count(Items(kPrefInDeviceList), n), 1u);
    EXPECT_EQ(Count(Items(kPrefOutDeviceList), n), 1u);
    EXPECT_EQ(Count(Items(kPrefMidiInList), n + ":midi out"), 1u);
    EXPECT_EQ(Count(Items(kPrefMidiOutList), n + ":midi in"), 1u);
  }
  ASSERT_TRUE(Pick(kPrefInDeviceList, "Studio: Keys"));
  ASSERT_TRUE(Pick(kPrefOutDeviceList, "a"));
  EXPECT_STREQ(gState->mInDeviceName, "Studio: Keys");
  EXPECT_STREQ(gState->mOutDeviceName, "a");
  Click(kPrefApplyButton);
  const tarnvel::test::JackGraph g = tarnvel::test::LookAt(mServer->Name());
  EXPECT_TRUE(g.Connected("Studio: Keys:out 1", "Tarnvel:inport 0") && g.Connected("Studio: Keys:out 2", "Tarnvel:inport 1") &&
              g.Connected("Tarnvel:outport 0", "a:in 1") && g.Connected("Tarnvel:outport 1", "a:in 2"));
  for (const std::string& c : g.connections)
    EXPECT_EQ(c.find("a:b:"), std::string::npos) << "the program is wired to a:b: " << c;
}

struct CancelCase
{
  const char* what;
  const char* device;
  const char* midiIn;
  const char* midiOut;
};

class CancelOnOwnServer : public PreferencesOnOwnServer, public testing::WithParamInterface<CancelCase>
{};

// Asserts: opening the dialog and pressing Cancel leaves the settings file
// byte for byte as start-up left it, whether the stored audio devices and
// MIDI ports are there or not; a stored device or MIDI input port that is
// not there shows as its name followed by " (not present)", selected.
TEST_P(CancelOnOwnServer, CancelLeavesTheSettingsFileByteForByte)
{
  const CancelCase& c = GetParam();
  JackDevice keys(mServer->Name(), "Keys");
  ASSERT_TRUE(keys.Up());
  StartUp(SettingsNaming(c.device, c.midiIn, c.midiOut));
  const std::string before = tarnvel::test::ReadFile(mHome.SettingsPath());
  OpenDialog();
  const bool deviceThere = std::string(c.device) == "Keys";
  const std::string shown = deviceThere ? c.device : std::string(c.device) + " (not present)";
  EXPECT_EQ(SelectedItem(kPrefInDeviceList), shown);
  EXPECT_EQ(SelectedItem(kPrefOutDeviceList), shown);
  if (std::string(c.midiIn).rfind("Gone", 0) == 0)
  {
    EXPECT_EQ(SelectedItem(kPrefMidiInList), std::string(c.midiIn) + " (not present)");
  }
  Click(IDCANCEL);
  EXPECT_EQ(tarnvel::test::ReadFile(mHome.SettingsPath()), before);
}

INSTANTIATE_TEST_SUITE_P(StoredChoices, CancelOnOwnServer,
                         testing::Values(CancelCase{"AllThere", "Keys", "Keys:midi out", "Keys:midi in"},
                                         CancelCase{"MidiPortsMissing", "Keys", "Gone Keys:midi out",
                                                    "Gone Keys:midi in"},
                                         CancelCase{"AudioDevicesMissing", "Gone Interface", "Keys:midi out", "off"},
                                         CancelCase{"EverythingMissing", "Gone Interface", "Gone Keys:midi out",
                                                    "Gone Keys:midi in"}),
                         [](const testing::TestParamInfo<CancelCase>& i) { return std::string(i.param.what); });

// Asserts: the driver list offers JACK, PulseAudio and ALSA beside the
// default choice; choosing ALSA takes the program off the JACK server, MIDI
// included, and choosing JACK again brings it and its virtual MIDI port back
// as one client.
TEST_F(PreferencesOnOwnServer, DriverListSwitchesAwayFromJackAndBackWithMidi)
{
  StartUp(SettingsNaming("system", "virtual input", "off"));
  ASSERT_TRUE(ChooseMidiInput("virtual input"));
  OpenDialog();
  ASSERT_EQ(Items(kPrefDriverList).size(), 4u);
  auto clients = [&] { return tarnvel::test::LookAt(mServer->Name()).ClientsStartingWith("Tarnvel"); };
  ASSERT_EQ(clients(), std::set<std::string>{"Tarnvel"});

  ASSERT_TRUE(Pick(kPrefDriverList, "ALSA"));
  EXPECT_EQ(gState->mDriver, 3);
  ASSERT_NE(gDAC, nullptr);
  EXPECT_EQ(gDAC->getCurrentApi(), RtAudio::LINUX_ALSA);
  EXPECT_TRUE(clients().empty());

  ASSERT_TRUE(Pick(kPrefDriverList, "Jack"));
  EXPECT_EQ(gState->mDriver, 1);
  ASSERT_NE(gDAC, nullptr);
  EXPECT_EQ(gDAC->getCurrentApi(), RtAudio::UNIX_JACK);
  EXPECT_EQ(clients(), std::set<std::string>{"Tarnvel"});
  ASSERT_NE(gMidiIn, nullptr);
  const tarnvel::test::JackGraph g = tarnvel::test::LookAt(mServer->Name());
  EXPECT_NE(std::find(g.ports.begin(), g.ports.end(), "Tarnvel:To Tarnvel"), g.ports.end())
    << "the virtual MIDI port is back";
}
