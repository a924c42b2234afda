/*
 * Tests the preferences dialog against hosts whose operations are replaced by recording lambdas.
 * Each recorded call is logged in gCalls, and device info is answered from gInfos, so a test can
 * check both what the dialog shows and what it asked for, in order. Before each test the fixture
 * installs these hosts, points gINIPath at a temporary directory, and resets the audio and MIDI
 * tables. Tests open the dialog either modeless with Open or modally through RunModal. They drive
 * it with SWELL user actions, then read combo entries, selections, gState and the settings file.
 */
#include "AppState.h"
#include "AudioHost.h"
#include "HostOps.h"
#include "MidiHost.h"
#include "PreferencesDialog.h"
#include "Settings.h"
#include "TestSupport.h"
#include "support/AppFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the dialog asked of the hosts, in order.
std::vector<std::string> gCalls;
// Device info by id, read by the deviceInfo lambda; an id missing here is answered with a default
// DeviceInfo.
std::map<unsigned int, RtAudio::DeviceInfo> gInfos;
bool gHaveAudio = true;
bool gHaveMidi = true;

// Value-initialises the info first, so every field not set here is zero or empty; probed defaults
// to true, and tests set it false for a device that lists no channels or rates.
RtAudio::DeviceInfo Device(unsigned int ins, unsigned int outs, std::vector<unsigned int> rates, bool probed = true)
{
  RtAudio::DeviceInfo info{};
  info.probed = probed;
  info.inputChannels = ins;
  info.outputChannels = outs;
  info.sampleRates = std::move(rates);
  return info;
}

// Starts from DefaultHost so any operation not replaced keeps its usual behaviour. Each
// replacement that records pushes one line to gCalls, and those that report success always return
// true.
HostOps RecordingHost()
{
  HostOps ops = DefaultHost();
  ops.audioAvailable = [] { return gHaveAudio; };
  ops.deviceInfo = [](unsigned int id, RtAudio::DeviceInfo* info) {
    gCalls.push_back("info " + std::to_string(id));
    *info = gInfos.count(id) ? gInfos[id] : RtAudio::DeviceInfo();
  };
  ops.midiAvailable = [] { return gHaveMidi; };
  ops.tryToChangeAudio = [] {
    gCalls.push_back("TryToChangeAudio");
    return true;
  };
  ops.tryToChangeAudioDriverType = [] {
    gCalls.push_back("TryToChangeAudioDriverType");
    return true;
  };
  ops.probeAudioIO = [] { gCalls.push_back("ProbeAudioIO"); };
  // The ports there are now; the dialog reads them anew as it opens.
  ops.probeMidiIO = [] {
    // Both lists are reset on every probe, so a reopened dialog again finds four inputs and three
    // outputs.
    gMIDIInputDevNames = {"off", "virtual input", "Keys", "keys"};
    gMIDIOutputDevNames = {"off", "virtual output", "Synth"};
  };
  ops.chooseMidiInput = [](const char* n) {
    gCalls.push_back(std::string("ChooseMidiInput ") + n);
    return true;
  };
  ops.chooseMidiOutput = [](const char* n) {
    gCalls.push_back(std::string("ChooseMidiOutput ") + n);
    return true;
  };
  ops.openAudioMidiSetup = [] {
    gCalls.push_back("OpenAudioMidiSetup");
    return true;
  };
  return ops;
}

// Reads the text of every entry of one combo box, in order; each text must fit in
// SWELL_CB_TEXT_MAX bytes.
std::vector<std::string> Items(HWND dialog, int id)
{
  HWND list = GetDlgItem(dialog, id);
  std::vector<std::string> items;
  const int n = static_cast<int>(SendMessage(list, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
  {
    char buf[SWELL_CB_TEXT_MAX];
    SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    items.push_back(buf);
  }
  return items;
}

// The selected index, or -1 when nothing is selected, as several tests expect.
int Sel(HWND dialog, int id) { return static_cast<int>(SendMessage(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0)); }

std::vector<std::string> Numbers(int from, int to)
{
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back(std::to_string(i));
  return v;
}

class PreferencesDialog : public AppFixture
{
protected:
  // Each test starts from Mic, id 0, with 8 inputs and rates 44100, 48000 and 96000, and Speakers,
  // id 1, with 6 outputs and rates 48000 and 44100. gCalls is cleared after the host is installed,
  // so it holds only what the test causes.
  void SetUp() override
  {
    AppFixture::SetUp();
    std::snprintf(gINIPath, kINIPathSize, "%s/settings.ini", mDir.c_str());
    Host() = RecordingHost();
    gCalls.clear();
    gHaveAudio = gHaveMidi = true;
    gInfos = {{0, Device(8, 2, {44100, 48000, 96000})}, {1, Device(0, 6, {48000, 44100})}};
    gAudioIDDevNames = {"Mic", "Speakers"};
    gAudioInputDevs = {0};
    gAudioOutputDevs = {1};
    std::strcpy(gState->mInDeviceName, "Mic");
    std::strcpy(gState->mOutDeviceName, "Speakers");
    gMIDIInputDevNames = {"off", "virtual input", "Keys", "keys"};
    gMIDIOutputDevNames = {"off", "virtual output", "Synth"};
  }

  void TearDown() override
  {
    if (IsWindow(mDialog)) DestroyWindow(mDialog);
    AppFixture::TearDown();
  }

  HWND Open()
  {
    mDialog = SWELL_CreateDialog(SWELL_curmodule_dialogresource_head, IDD_DIALOG_PREF, nullptr, PreferencesDlgProc, 0);
    return mDialog;
  }

  void Pick(int id, int index) { SWELL_UserSelectComboItem(GetDlgItem(mDialog, id), index); }
  void Click(int id) { SWELL_UserClickButton(GetDlgItem(mDialog, id)); }

  // Returns the whole file as text; when no file exists the stream reads nothing and the result is
  // empty.
  std::string SettingsFile()
  {
    std::ifstream f(gINIPath);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  tarnvel::test::TempHome mTemp{"prefs"}; // holds the settings file
  std::filesystem::path mDir = mTemp.Path();
  HWND mDialog = nullptr;
};

} // namespace

TEST_F(PreferencesDialog, Layout)
{
  const SWELL_DlgResourceEntry* list = PreferencesDialogResource::list;
  EXPECT_EQ(list[0].kind, nullptr);
  struct Row
  {
    const char* kind;
    const char* text;
    int id, x, y, w, h, style, extra;
  };
  const Row rows[] = {
    {SWELL_CTL_GROUP, "Audio Settings", -1, 5, 10, 300, 230, 0, 0},
    {SWELL_CTL_CHECKBOX, "Mono", kPrefMonoCheck, 125, 128, 56, 100, 0, 0},
    {SWELL_CTL_COMBO, "", kPrefOut1List, 20, 210, 46, 100, 3, 0},
    {SWELL_CTL_COMBO, "", kPrefOut2List, 75, 210, 46, 100, 3, 0},
    {SWELL_CTL_BUTTON, "Audio Midi Setup...", kPrefAudioMidiSetupButton, 180, 170, 110, 40, 0, 0},
    {SWELL_CTL_BUTTON, "OK", IDOK, 192, 383, 50, 20, 0, 1},
    {SWELL_CTL_BUTTON, "Cancel", IDCANCEL, 252, 383, 50, 20, 0, 0},
  };
  // Matches rows by text and id and checks kind, place, size, style and extra; seven matches in
  // all are expected.
  int found = 0;
  for (const Row& r : rows)
    for (int i = 1; i <= PreferencesDialogResource::controlCount; ++i)
      if (std::strcmp(list[i].text, r.text) == 0 && list[i].id == r.id)
      {
        ++found;
        EXPECT_STREQ(list[i].kind, r.kind);
        EXPECT_EQ(list[i].x, r.x);
        EXPECT_EQ(list[i].y, r.y);
        EXPECT_EQ(list[i].w, r.w);
        EXPECT_EQ(list[i].h, r.h);
        EXPECT_EQ(list[i].style, r.style);
        EXPECT_EQ(list[i].extra, r.extra);
      }
  EXPECT_EQ(found, 7);

  HWND dialog = Open();
  ASSERT_NE(dialog, nullptr);
  char title[64];
  GetWindowText(dialog, title, sizeof title);
  EXPECT_STREQ(title, "Preferences");
  RECT client;
  GetClientRect(dialog, &client);
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 420);
  // Assumes every id from the driver list to the Apply button names a control.
  for (int id = kPrefDriverList; id <= kPrefApplyButton; ++id) EXPECT_NE(GetDlgItem(dialog, id), nullptr) << id;
}

TEST_F(PreferencesDialog, FillsListsFromTheSettings)
{
  HWND d = Open();
  // The default choice, then each API the platform has.
  const std::vector<std::string> drivers = Items(d, kPrefDriverList);
  ASSERT_EQ(drivers.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(drivers.begin() + 1, drivers.end()),
            (std::vector<std::string>{"Jack", "Pulse", "ALSA"}));
  EXPECT_EQ(Sel(d, kPrefDriverList), 0);
  EXPECT_EQ(Items(d, kPrefInDeviceList), std::vector<std::string>{"Mic"});
  // Mic has 8 inputs: the first channel of the pair lists 1 to 7 and the second 1 to 8, with
  // channels 1 and 2 selected.
  EXPECT_EQ(Items(d, kPrefIn1List), Numbers(1, 7));
  EXPECT_EQ(Items(d, kPrefIn2List), Numbers(1, 8));
  EXPECT_EQ(Sel(d, kPrefIn1List), 0);
  EXPECT_EQ(Sel(d, kPrefIn2List), 1);
  // The shorter output list is Out 1 (L), kPrefOut1List.
  EXPECT_EQ(Items(d, kPrefOut1List), Numbers(1, 5));
  EXPECT_EQ(Items(d, kPrefOut2List), Numbers(1, 6));
  // The expected list leaves out 96000, which Speakers lacks, and keeps Mic's order.
  EXPECT_EQ(Items(d, kPrefSampleRateList), (std::vector<std::string>{"44100", "48000"}));
  EXPECT_EQ(Sel(d, kPrefSampleRateList), 0);
  EXPECT_EQ(Items(d, kPrefIOVectorList).size(), 9u);
  EXPECT_EQ(Sel(d, kPrefIOVectorList), 4);
  EXPECT_EQ(Items(d, kPrefSignalVectorList).size(), 7u);
  EXPECT_EQ(Sel(d, kPrefSignalVectorList), 1);
  EXPECT_EQ(Items(d, kPrefMidiInChannelList).size(), 17u);
  EXPECT_EQ(Items(d, kPrefMidiInChannelList)[0], "all");
  EXPECT_EQ(Sel(d, kPrefMidiInList), 0);
  EXPECT_EQ(SendMessage(GetDlgItem(d, kPrefMonoCheck), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // The snapshot equals the live settings.
  EXPECT_EQ(std::memcmp(gState, gTempState, sizeof(AppState)), 0);
}

TEST_F(PreferencesDialog, StoredValuesWithoutAMatchingItem)
{
  struct Case
  {
    const char* what;
    void (*edit)();
    int listId;
    int selection;
  };
  // A stored text must match an item exactly, so 44100.0 selects nothing although it equals 44100
  // as a number. MIDI channel 16 selects index 16 because index 0 is all, and driver 4 lies past
  // the four entries.
  const Case cases[] = {
    {"channel 0", [] { gState->mInChannel1 = 0; }, kPrefIn1List, -1},
    {"rate 88200", [] { std::strcpy(gState->mSampleRateText, "88200"); }, kPrefSampleRateList, -1},
    {"rate 44100.0", [] { std::strcpy(gState->mSampleRateText, "44100.0"); }, kPrefSampleRateList, -1},
    {"rate 48000", [] { std::strcpy(gState->mSampleRateText, "48000"); }, kPrefSampleRateList, 1},
    {"iovs 500", [] { std::strcpy(gState->mIOVectorText, "500"); }, kPrefIOVectorList, -1},
    {"midi channel 16", [] { gState->mMidiInChannel = 16; }, kPrefMidiInChannelList, 16},
    {"midi channel 17", [] { gState->mMidiInChannel = 17; }, kPrefMidiInChannelList, -1},
    {"driver 1", [] { gState->mDriver = 1; }, kPrefDriverList, 1},
    {"driver 4", [] { gState->mDriver = 4; }, kPrefDriverList, -1},
    {"one input channel", [] { gInfos[0].inputChannels = 1; }, kPrefIn2List, -1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Rebuilds the fixture for each case, because the settings and device tables are global and
    // every edit must start from the defaults.
    TearDown();
    SetUp();
    c.edit();
    AppState before = *gState;
    HWND d = Open();
    EXPECT_EQ(Sel(d, c.listId), c.selection);
    // Opening must not store a fallback when nothing matches.
    EXPECT_EQ(std::memcmp(&before, gState, sizeof(AppState)), 0); // nothing stored
  }
}

TEST_F(PreferencesDialog, DeviceAndRateLists)
{
  // Output listing 44100 twice: it stands twice.
  gInfos[1].sampleRates = {44100, 44100};
  gInfos[0].inputChannels = 1;
  // Two input devices are named Mic, ids 0 and 2; the stored name selects the later one, whose 4
  // inputs give a first list of 1 to 3.
  gAudioIDDevNames = {"Mic", "Speakers", "Mic"};
  gInfos[2] = Device(4, 0, {44100});
  gAudioInputDevs = {0, 2};
  HWND d = Open();
  EXPECT_EQ(Sel(d, kPrefInDeviceList), 1); // the later of two equal names
  EXPECT_EQ(Items(d, kPrefIn1List), Numbers(1, 3));
  // Speakers lists 44100 twice and the second Mic lists only 44100, so the rate list holds it
  // twice.
  EXPECT_EQ(Items(d, kPrefSampleRateList), (std::vector<std::string>{"44100", "44100"}));

  // A device without channels in that direction ends the loop with both lists empty.
  gInfos[2].inputChannels = 0;
  // Picking the device again makes the dialog read gInfos anew, so edits made after opening take
  // effect.
  Pick(kPrefInDeviceList, 1);
  EXPECT_TRUE(Items(d, kPrefIn1List).empty());
  EXPECT_TRUE(Items(d, kPrefIn2List).empty());

  // A device the library could not probe lists no channels and no rates.
  gInfos[2].probed = false;
  Pick(kPrefInDeviceList, 1);
  EXPECT_TRUE(Items(d, kPrefSampleRateList).empty());
}

TEST_F(PreferencesDialog, NoAudioObjectOrNoDevices)
{
  // With no audio object the device, channel and rate lists stay empty, while the I/O vector list
  // still has its nine sizes.
  gHaveAudio = false;
  HWND d = Open();
  for (int id : {kPrefInDeviceList, kPrefOutDeviceList, kPrefIn1List, kPrefOut2List, kPrefSampleRateList})
    EXPECT_TRUE(Items(d, id).empty()) << id;
  EXPECT_EQ(Items(d, kPrefIOVectorList).size(), 9u);
  DestroyWindow(d);

  gHaveAudio = true;
  gAudioInputDevs.clear();
  gCalls.clear();
  d = Open();
  // The stored input is not there: shown as such, nothing asked of it.
  EXPECT_EQ(Items(d, kPrefInDeviceList), std::vector<std::string>{"Mic (not present)"});
  EXPECT_EQ(Sel(d, kPrefInDeviceList), 0);
  EXPECT_TRUE(Items(d, kPrefIn1List).empty());
  EXPECT_TRUE(Items(d, kPrefSampleRateList).empty());
  // Only the output device, id 1, is asked for its info, and the stored input name is left as it
  // was.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"ProbeAudioIO", "info 1"}));
  EXPECT_STREQ(gState->mInDeviceName, "Mic");
}

TEST_F(PreferencesDialog, MidiLists)
{
  std::strcpy(gState->mMidiInPortName, "KEYS"); // letter case ignored: the first of the two
  std::strcpy(gState->mMidiOutPortName, "Gone");
  HWND d = Open();
  // Index 2 is Keys, the first of Keys and keys.
  EXPECT_EQ(Sel(d, kPrefMidiInList), 2);
  // A stored port that is not there stays the choice, shown as such; looking
  // at it writes nothing.
  EXPECT_EQ(Items(d, kPrefMidiOutList),
            (std::vector<std::string>{"off", "virtual output", "Synth", "Gone (not present)"}));
  // Gone is appended after the three real ports, so its index is 3.
  EXPECT_EQ(Sel(d, kPrefMidiOutList), 3);
  EXPECT_STREQ(gState->mMidiOutPortName, "Gone");
  EXPECT_STREQ(gTempState->mMidiOutPortName, "Gone");
  EXPECT_EQ(SettingsFile(), "");
  // Picking that entry again keeps the stored name, without the mark.
  Pick(kPrefMidiOutList, 3);
  EXPECT_STREQ(gState->mMidiOutPortName, "Gone");
  EXPECT_EQ(gCalls.back(), "ChooseMidiOutput Gone");
  DestroyWindow(d);

  // Reopening builds every list afresh.
  d = Open();
  // Four entries, not eight: each list is emptied before it is filled again.
  EXPECT_EQ(Items(d, kPrefMidiInList).size(), 4u);
  EXPECT_EQ(Items(d, kPrefMidiInChannelList).size(), 17u);
  EXPECT_EQ(Items(d, kPrefIOVectorList).size(), 9u);
  DestroyWindow(d);

  // Without a MIDI object all four MIDI lists stay empty and the stored name is kept.
  gHaveMidi = false;
  std::strcpy(gState->mMidiInPortName, "Gone");
  d = Open();
  for (int id : {kPrefMidiInList, kPrefMidiOutList, kPrefMidiInChannelList, kPrefMidiOutChannelList})
    EXPECT_TRUE(Items(d, id).empty());
  EXPECT_STREQ(gState->mMidiInPortName, "Gone");
}

TEST_F(PreferencesDialog, ChannelCommands)
{
  HWND d = Open();
  // Index 2 is channel 3; the second input follows to channel 4, index 3.
  Pick(kPrefIn1List, 2);
  EXPECT_EQ(gState->mInChannel1, 3);
  EXPECT_EQ(gState->mInChannel2, 4);
  EXPECT_EQ(Sel(d, kPrefIn2List), 3);
  // Picks in the second list of a pair are undone: channel 1 here, and channel 6 on Out 2 below,
  // both return to the channel after the first.
  Pick(kPrefIn2List, 0);
  EXPECT_EQ(Sel(d, kPrefIn2List), 3); // snaps back
  EXPECT_EQ(gState->mInChannel2, 4);
  Pick(kPrefOut1List, 1);
  EXPECT_EQ(gState->mOutChannel1, 2);
  EXPECT_EQ(gState->mOutChannel2, 3);
  Pick(kPrefOut2List, 5);
  EXPECT_EQ(Sel(d, kPrefOut2List), 2);

  // Choosing an input device resets the input pair to 1 and 2 and leaves the output pair alone.
  Pick(kPrefInDeviceList, 0);
  EXPECT_EQ(gState->mInChannel1, 1);
  EXPECT_EQ(gState->mInChannel2, 2);
  EXPECT_EQ(gState->mOutChannel1, 2); // the other pair keeps its values
}

TEST_F(PreferencesDialog, VectorSizeCommands)
{
  struct Case
  {
    const char* io;
    const char* sig;
    int pickList;
    int pickIndex;
    const char* ioAfter;
    const char* sigAfter;
    int sigSel;
  };
  // Worked example, first row: picking I/O size 64 while the signal size is 128 sets the signal
  // size to 16 and leaves its list unselected. The fourth row keeps equal sizes, and in the last a
  // signal size of 7 ends as 32 once 32 is picked.
  const Case cases[] = {
    {"128", "128", kPrefIOVectorList, 1, "64", "16", -1}, // 64 with 128
    {"512", "32", kPrefSignalVectorList, 6, "512", "16", -1}, // 1024 with 512
    {"512", "32", kPrefSignalVectorList, 3, "512", "128", 3},
    {"256", "32", kPrefSignalVectorList, 4, "256", "256", 4}, // equal sizes stay
    {"500", "32", kPrefSignalVectorList, 2, "512", "64", 2}, // no I/O selection: the default stands in
    {"32", "7", kPrefIOVectorList, 0, "32", "32", -1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.io) + "/" + c.sig);
    TearDown();
    SetUp();
    std::strcpy(gState->mIOVectorText, c.io);
    std::strcpy(gState->mSignalVectorText, c.sig);
    HWND d = Open();
    Pick(c.pickList, c.pickIndex);
    EXPECT_STREQ(gState->mIOVectorText, c.ioAfter);
    EXPECT_STREQ(gState->mSignalVectorText, c.sigAfter);
    EXPECT_EQ(Sel(d, kPrefSignalVectorList), c.sigSel);
  }
}

TEST_F(PreferencesDialog, ImmediateChoices)
{
  HWND d = Open();
  // Mono, the MIDI channels and the sample rate change only gState; none of them adds to gCalls.
  Click(kPrefMonoCheck);
  EXPECT_EQ(gState->mMonoInput, 1);
  Click(kPrefMonoCheck);
  EXPECT_EQ(gState->mMonoInput, 0);
  Pick(kPrefMidiInChannelList, 10);
  EXPECT_EQ(gState->mMidiInChannel, 10);
  Pick(kPrefMidiOutChannelList, 0);
  EXPECT_EQ(gState->mMidiOutChannel, 0);
  Pick(kPrefMidiOutList, 2);
  Pick(kPrefSampleRateList, 1);
  EXPECT_STREQ(gState->mSampleRateText, "48000");
  Click(kPrefAudioMidiSetupButton);
  // A command with notification code 5 instead of a click is ignored, so OpenAudioMidiSetup
  // appears once.
  SendMessage(d, WM_COMMAND, MAKEWPARAM(kPrefAudioMidiSetupButton, 5), 0); // not a click
  Click(kPrefApplyButton);
  // Opening accounts for the probe and one info call per device; the MIDI output pick calls
  // ChooseMidiOutput at once, and only Apply calls TryToChangeAudio.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"ProbeAudioIO", "info 0", "info 1", "ChooseMidiOutput Synth",
                                              "OpenAudioMidiSetup", "TryToChangeAudio"}));
  EXPECT_STREQ(gState->mMidiOutPortName, "Synth");
}

TEST_F(PreferencesDialog, DriverCommand)
{
  HWND d = Open();
  gCalls.clear();
  Pick(kPrefDriverList, 0); // unchanged: nothing
  EXPECT_TRUE(gCalls.empty());

  // Changing gState behind the dialog turns the same pick into a change of driver, from 3 to 0.
  gState->mDriver = 3;
  gState->mOutChannel1 = 4;
  gState->mInChannel1 = 5;
  gAudioIDDevNames = {"New In", "New Out"};
  Pick(kPrefDriverList, 0);
  EXPECT_EQ(gState->mDriver, 0);
  EXPECT_STREQ(gState->mInDeviceName, "New In");
  // The device names are taken anew from the probed tables; the output pair restarts at channel 1
  // while the first input channel keeps 5.
  EXPECT_STREQ(gState->mOutDeviceName, "New Out");
  EXPECT_EQ(gState->mOutChannel1, 1);
  EXPECT_EQ(gState->mInChannel1, 5);
  EXPECT_EQ(Items(d, kPrefIOVectorList).size(), 9u);
  EXPECT_EQ(gCalls[0], "TryToChangeAudioDriverType");
  EXPECT_EQ(gCalls[1], "ProbeAudioIO");
}

// Runs the dialog modally with `act` as the user; returns the modal result.
static INT_PTR RunModal(const std::function<void(HWND)>& act)
{
  // The driver is cleared afterwards, so it cannot act on a later modal run.
  SWELL_SetModalDriver(act);
  const INT_PTR result =
    SWELL_DialogBox(SWELL_curmodule_dialogresource_head, IDD_DIALOG_PREF, nullptr, PreferencesDlgProc, 0);
  SWELL_SetModalDriver({});
  return result;
}

TEST_F(PreferencesDialog, OkRestartsOnlyOnADifference)
{
  *gActiveState = *gState;
  EXPECT_EQ(RunModal([](HWND d) { SWELL_UserClickButton(GetDlgItem(d, IDOK)); }), IDOK);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"ProbeAudioIO", "info 0", "info 1"}));

  gCalls.clear();
  // A MIDI channel change makes the two differ, so OK ends with TryToChangeAudio.
  EXPECT_EQ(RunModal([](HWND d) {
              SWELL_UserSelectComboItem(GetDlgItem(d, kPrefMidiInChannelList), 3);
              SWELL_UserClickButton(GetDlgItem(d, IDOK));
            }),
            IDOK);
  EXPECT_EQ(gCalls.back(), "TryToChangeAudio");
  EXPECT_EQ(gState->mMidiInChannel, 3);
}

TEST_F(PreferencesDialog, CancelRevertsAndRestartsOnlyOnAChange)
{
  // The Cancel button and closing the window both end as IDCANCEL and, with nothing changed, call
  // nothing past the opening probe.
  for (bool closeWindow : {false, true})
  {
    gCalls.clear();
    EXPECT_EQ(RunModal([closeWindow](HWND d) {
                if (closeWindow)
                  SWELL_UserCloseWindow(d);
                else
                  SWELL_UserClickButton(GetDlgItem(d, IDCANCEL));
              }),
              IDCANCEL);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"ProbeAudioIO", "info 0", "info 1"}));
  }

  // Kept to show that Cancel restores the values inside the same gState object rather than
  // pointing gState elsewhere.
  uint16_t* midiOutChannel = &gState->mMidiOutChannel;
  gCalls.clear();
  EXPECT_EQ(RunModal([](HWND d) {
              SWELL_UserSelectComboItem(GetDlgItem(d, kPrefMidiOutList), 2);
              SWELL_UserSelectComboItem(GetDlgItem(d, kPrefSampleRateList), 1);
              SWELL_UserClickButton(GetDlgItem(d, IDCANCEL));
            }),
            IDCANCEL);
  EXPECT_STREQ(gState->mMidiOutPortName, "off");
  EXPECT_STREQ(gState->mSampleRateText, "44100");
  EXPECT_EQ(&gState->mMidiOutChannel, midiOutChannel); // reverted in place
  // The MIDI pick calls ChooseMidiOutput at once; Cancel, seeing a change, then sets the driver
  // type, probes and restarts the audio.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"ProbeAudioIO", "info 0", "info 1", "ChooseMidiOutput Synth",
                                              "TryToChangeAudioDriverType", "ProbeAudioIO", "TryToChangeAudio"}));
  EXPECT_FALSE(std::filesystem::exists(gINIPath)); // Cancel writes nothing
}

TEST(AppState, AssignSettingsCopiesEveryByte)
{
  AppState src, dst;
  auto* bytes = reinterpret_cast<unsigned char*>(&src);
  // A patterned fill, i * 7 + 3 modulo 256, so memcmp can catch bytes, padding included, that the
  // copy leaves out.
  for (size_t i = 0; i < sizeof src; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  AssignSettings(dst, src);
  EXPECT_EQ(std::memcmp(&dst, &src, sizeof src), 0);
}
