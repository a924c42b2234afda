/*
 * Builds and runs the preferences dialog. A SWELL resource list describes the controls. The
 * Populate functions fill each combo box from the probed device and port lists and from gState's
 * stored choices, and PreferencesDlgProc writes each selection back into gState as it changes.
 * When the dialog opens, gTempState gets a copy of gState, so Cancel can put the settings back and
 * apply them again; OK and Apply hand the new settings to the host through Host(). While the
 * dialog is open, a timer polls the JACK client's list version and refills the device and port
 * lists when it changes.
 */
#include "PreferencesDialog.h"

#include "AppState.h"
#include "AudioHost.h"
#include "HostOps.h"
#include "JackAudio.h"
#include "LiveAudio.h"
#include "MidiHost.h"
#include "Settings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Last fallback indices into kIOVSOptions and kSIGVSOptions, used by OnVectorSizeChange when
// neither the list nor the stored text picks an option.
constexpr int kIOVSDefault = 4; // "512"
constexpr int kSIGVSDefault = 1; // "32"

LRESULT Send(HWND dialog, int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0)
{
  return SendMessage(GetDlgItem(dialog, id), msg, wParam, lParam);
}

void AddItem(HWND dialog, int id, const char* text)
{
  Send(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

// 32 bytes hold any long long in decimal, sign and terminator included.
void AddNumber(HWND dialog, int id, long long n)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", n);
  AddItem(dialog, id, buf);
}

// Searches the whole list from the top and returns CB_ERR (-1) when no item matches. Callers pass
// that straight to Select, where -1 leaves the list with no selection.
int FindItem(HWND dialog, int id, const char* text)
{
  return static_cast<int>(
    Send(dialog, id, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)));
}

void Select(HWND dialog, int id, int index) { Send(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(index)); }

int Selected(HWND dialog, int id) { return static_cast<int>(Send(dialog, id, CB_GETCURSEL)); }

// Copies the selected item's text into a settings field. The window layer
// writes at most 100 bytes, the size of every text field.
void StoreSelectedText(HWND dialog, int id, char (&field)[kAppStateTextSize])
{
  // With no selection the stored field keeps its value.
  const int index = Selected(dialog, id);
  if (index < 0) return;
  Send(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(field));
}

// A stored device or port that is not there is listed under its name with
// this mark, selected, so that looking at the dialog never changes it.
constexpr const char* kNotPresent = " (not present)";

std::string NotPresent(const char* stored) { return std::string(stored) + kNotPresent; }

// The selected item's choice into a settings field: the stored name itself
// for the entry of one that is not there.
void StoreChoice(HWND dialog, int id, char (&field)[kAppStateTextSize])
{
  char text[kAppStateTextSize] = "";
  const int index = Selected(dialog, id);
  if (index < 0) return;
  Send(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  std::string choice = text;
  // Strips the mark only when the text is longer than it, so "Keys (not present)" stores "Keys",
  // while a name that is the mark alone is kept whole.
  const size_t mark = std::strlen(kNotPresent);
  if (choice.size() > mark && choice.compare(choice.size() - mark, mark, kNotPresent) == 0)
    choice.resize(choice.size() - mark);
  // snprintf cuts a longer choice to the field size and always terminates it.
  std::snprintf(field, sizeof field, "%s", choice.c_str());
}

// How often the open dialog looks whether the JACK client saw devices or
// ports come or go.
constexpr UINT_PTR kListsTimer = 7;
constexpr UINT kListsTimerMs = 500;

// Truncates text longer than the field and always writes the terminator.
void CopyText(char (&field)[kAppStateTextSize], const std::string& text)
{
  std::snprintf(field, sizeof field, "%s", text.c_str());
}

template <size_t N>
int OptionIndex(const char* const (&options)[N], const char* text)
{
  // Exact, case-sensitive match. Used to map stored text back to an option index, giving -1 when
  // none matches.
  for (size_t i = 0; i < std::size(options); ++i)
    if (std::strcmp(options[i], text) == 0) return static_cast<int>(i);
  return -1;
}

// Fills a channel pair: the first list offers 1 to n - 1 and the second 1 to
// n, so the right channel, one above the left, always exists.
void PopulateChannelPair(HWND dialog, const RtAudio::DeviceInfo* info, unsigned int channels, int firstId, int secondId,
                         uint16_t first, uint16_t second)
{
  Send(dialog, firstId, CB_RESETCONTENT);
  Send(dialog, secondId, CB_RESETCONTENT);
  // Returning on 0 also keeps channels - 1 from wrapping around as an unsigned value in the loop
  // below. Example: 4 channels give 1 to 3 in the first list and 1 to 4 in the second.
  if (!info->probed || channels == 0) return; // a device without channels in this direction offers none
  for (unsigned int i = 0; i < channels - 1; ++i)
  {
    AddNumber(dialog, firstId, i + 1);
    AddNumber(dialog, secondId, i + 1);
  }
  AddNumber(dialog, secondId, channels);
  // Item index is channel minus 1. A stored channel of 0, or one past the list, leaves that list
  // with no selection.
  Select(dialog, firstId, static_cast<int>(first) - 1);
  Select(dialog, secondId, static_cast<int>(second) - 1);
}

} // namespace

const char* PreferencesDriverName()
{
  // Static, so the returned pointer outlives the call. Each call overwrites it, so a caller keeps
  // the text only until the next call.
  static std::string name;
  // With no audio object this also gives "Default".
  const RtAudio::Api api = gDAC ? gDAC->getCurrentApi() : RtAudio::UNSPECIFIED;
  name = api == RtAudio::UNSPECIFIED ? "Default" : RtAudio::getApiDisplayName(api);
  return name.c_str();
}

// ---------------------------------------------------------------------------
// Resource

const SWELL_DlgResourceEntry PreferencesDialogResource::list[] = {
  {nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0},
  {SWELL_CTL_GROUP, 0, "Audio Settings", -1, 5, 10, 300, 230, 0},
  {SWELL_CTL_LABEL, -1, "Driver Type", -1, 20, 32, 60, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefDriverList, 20, 50, 150, 100, 3},
  {SWELL_CTL_LABEL, -1, "Input Device", -1, 20, 75, 80, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefInDeviceList, 20, 90, 150, 100, 3},
  {SWELL_CTL_LABEL, -1, "Output Device", -1, 20, 115, 80, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefOutDeviceList, 20, 130, 150, 100, 3},
  {SWELL_CTL_LABEL, -1, "In 1 (L)", -1, 20, 155, 90, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefIn1List, 20, 170, 46, 100, 3},
  {SWELL_CTL_LABEL, -1, "In 2 (R)", -1, 75, 155, 90, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefIn2List, 75, 170, 46, 100, 3},
  {SWELL_CTL_CHECKBOX, 0, "Mono", kPrefMonoCheck, 125, 128, 56, 100, 0},
  {SWELL_CTL_LABEL, -1, "Out 1 (L)", -1, 20, 195, 60, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefOut1List, 20, 210, 46, 100, 3},
  {SWELL_CTL_LABEL, -1, "Out 2 (R)", -1, 75, 195, 60, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefOut2List, 75, 210, 46, 100, 3},
  {SWELL_CTL_LABEL, -1, "IO Vector Size", -1, 200, 32, 80, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefIOVectorList, 200, 50, 90, 100, 3},
  {SWELL_CTL_LABEL, -1, "Signal Vector Size", -1, 200, 75, 100, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefSignalVectorList, 200, 90, 90, 100, 3},
  {SWELL_CTL_LABEL, -1, "Sampling Rate", -1, 200, 115, 80, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefSampleRateList, 200, 130, 90, 100, 3},
  {SWELL_CTL_BUTTON, 0, "Audio Midi Setup...", kPrefAudioMidiSetupButton, 180, 170, 110, 40, 0},
  {SWELL_CTL_GROUP, 0, "MIDI Settings", -1, 5, 255, 300, 120, 0},
  {SWELL_CTL_LABEL, -1, "Input Device", -1, 20, 275, 100, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefMidiInList, 20, 293, 150, 100, 3},
  {SWELL_CTL_LABEL, -1, "Output Device", -1, 20, 320, 100, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefMidiOutList, 20, 338, 150, 100, 3},
  {SWELL_CTL_LABEL, -1, "Input Channel", -1, 200, 275, 100, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefMidiInChannelList, 200, 293, 90, 100, 3},
  {SWELL_CTL_LABEL, -1, "Output Channel", -1, 200, 320, 100, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kPrefMidiOutChannelList, 200, 338, 90, 100, 3},
  {SWELL_CTL_BUTTON, 1, "OK", IDOK, 192, 383, 50, 20, 0},
  {SWELL_CTL_BUTTON, 0, "Apply", kPrefApplyButton, 132, 383, 50, 20, 0},
  {SWELL_CTL_BUTTON, 0, "Cancel", IDCANCEL, 252, 383, 50, 20, 0},
};

// The first entry of list is an empty placeholder that cf skips (list + 1), so it is not counted.
const int PreferencesDialogResource::controlCount = static_cast<int>(std::size(list)) - 1;

void PreferencesDialogResource::cf(HWND view, int windowTypeFlags)
{
  // Unit scale with no offset. Controls autosize unless the window type flags ask for none.
  SWELL_MakeSetCurParms(1.0f, 1.0f, 0.0f, 0.0f, view, false, !(windowTypeFlags & SWELL_DLG_WS_NOAUTOSIZE));
  SWELL_GenerateDialogFromList(list + 1, controlCount);
}

namespace {

// Registered here, with the dialog procedure, so that linking the procedure
// always brings the resource along.
SWELL_DialogRegHelper preferencesDialogRegistration(&SWELL_curmodule_dialogresource_head, PreferencesDialogResource::cf,
                                                    IDD_DIALOG_PREF, kFixedDialogFlags, "Preferences", 320, 420, 1.0);

} // namespace

// ---------------------------------------------------------------------------
// Filling

namespace {

// The first driver entry names the API the default choice took, so the list
// is written again whenever the object may have been made anew; the others
// name each API this platform has.
void ShowDriverEntry(HWND dialog)
{
  Send(dialog, kPrefDriverList, CB_RESETCONTENT);
  // With mDriver 0 the entry names the API the default choice took. For any other stored driver,
  // entry 0 reads plainly "Default".
  AddItem(dialog, kPrefDriverList, gState->mDriver == 0 ? PreferencesDriverName() : "Default");
  // List index equals the driver number, so Select with gState->mDriver picks the stored driver.
  for (int driver = 1; driver < LiveAudio::kDriverCount; ++driver)
    AddItem(dialog, kPrefDriverList, RtAudio::getApiDisplayName(LiveAudio::ApiOfDriver(driver)).c_str());
  Select(dialog, kPrefDriverList, gState->mDriver);
}

} // namespace

void PopulatePreferencesDialog(HWND dialog)
{
  ShowDriverEntry(dialog);
  PopulateAudioDialogs(dialog);
  PopulateMidiDialogs(dialog);
}

void PopulateAudioDialogs(HWND dialog)
{
  PopulateDriverSpecificControls(dialog);
  Send(dialog, kPrefMonoCheck, BM_SETCHECK, gState->mMonoInput ? BST_CHECKED : BST_UNCHECKED);

  Send(dialog, kPrefIOVectorList, CB_RESETCONTENT);
  for (const char* option : kIOVSOptions) AddItem(dialog, kPrefIOVectorList, option);
  // On JACK the server decides the period; the list shows the one it runs.
  std::string iovs(gState->mIOVectorText, strnlen(gState->mIOVectorText, kAppStateTextSize));
  // strnlen bounds the copy by the field size. On the program's own JACK client with an open
  // server reporting a positive period, that period replaces the stored text. If it is not among
  // the options, FindItem fails and the list shows no selection.
  if (AudioOnOwnJackClient() && LiveAudio::Get().Jack().IsOpen() && LiveAudio::Get().Jack().Period() > 0)
    iovs = std::to_string(LiveAudio::Get().Jack().Period());
  Select(dialog, kPrefIOVectorList, FindItem(dialog, kPrefIOVectorList, iovs.c_str()));

  Send(dialog, kPrefSignalVectorList, CB_RESETCONTENT);
  for (const char* option : kSIGVSOptions) AddItem(dialog, kPrefSignalVectorList, option);
  Select(dialog, kPrefSignalVectorList, FindItem(dialog, kPrefSignalVectorList, gState->mSignalVectorText));
}

void PopulateDriverSpecificControls(HWND dialog)
{
  Send(dialog, kPrefInDeviceList, CB_RESETCONTENT);
  Send(dialog, kPrefOutDeviceList, CB_RESETCONTENT);

  RtAudio::DeviceInfo inInfo, outInfo;
  // Unprobed info makes PopulateSampleRateList list no rates for a side whose device was not
  // queried.
  inInfo.probed = outInfo.probed = false;
  const HostOps& host = Host();
  // The device lists were already cleared above; here the channel and rate lists are emptied too.
  if (!host.audioAvailable())
  {
    // No audio object: nothing to list and no device to ask.
    for (int id : {kPrefIn1List, kPrefIn2List, kPrefOut1List, kPrefOut2List, kPrefSampleRateList})
      Send(dialog, id, CB_RESETCONTENT);
    return;
  }

  // Bundles each direction's device indices, list, stored name and info, so one loop fills both
  // sides.
  struct Side
  {
    const std::vector<uint32_t>& devs;
    int listId;
    const char* stored;
    RtAudio::DeviceInfo& info;
  };
  Side sides[2] = {{gAudioInputDevs, kPrefInDeviceList, gState->mInDeviceName, inInfo},
                   {gAudioOutputDevs, kPrefOutDeviceList, gState->mOutDeviceName, outInfo}};
  int selection[2] = {-1, -1};
  for (int s = 0; s < 2; ++s)
  {
    for (size_t i = 0; i < sides[s].devs.size(); ++i)
    {
      const std::string name = GetAudioDeviceName(static_cast<int>(sides[s].devs[i]));
      AddItem(dialog, sides[s].listId, name.c_str());
      // Example: devices A, B, A with A stored give selection 2.
      if (name == sides[s].stored) selection[s] = static_cast<int>(i); // the last match wins
    }
    // Not there (yet): shown as such, not replaced by the first device.
    if (selection[s] < 0 && sides[s].stored[0])
      AddItem(dialog, sides[s].listId, NotPresent(sides[s].stored).c_str());
    else if (selection[s] < 0)
      selection[s] = 0;
  }
  // A stored name that is absent leaves selection -1 after an extra marked entry at index
  // devs.size(). Example: three devices and a stored X give "X (not present)" at 3, selected. An
  // empty stored name selects the first device instead.
  for (int s = 0; s < 2; ++s)
    Select(dialog, sides[s].listId, selection[s] >= 0 ? selection[s] : static_cast<int>(sides[s].devs.size()));

  // Device info is asked only for a device that is present, and the emptiness check keeps
  // selection 0 from indexing an empty list.
  if (selection[0] >= 0 && !gAudioInputDevs.empty())
  {
    host.deviceInfo(gAudioInputDevs[static_cast<size_t>(selection[0])], &inInfo);
    PopulateAudioInputList(dialog, &inInfo);
  }
  if (selection[1] >= 0 && !gAudioOutputDevs.empty())
  {
    host.deviceInfo(gAudioOutputDevs[static_cast<size_t>(selection[1])], &outInfo);
    PopulateAudioOutputList(dialog, &outInfo);
  }
  PopulateSampleRateList(dialog, &inInfo, &outInfo);
}

void PopulateAudioInputList(HWND dialog, const RtAudio::DeviceInfo* info)
{
  PopulateChannelPair(dialog, info, info->inputChannels, kPrefIn1List, kPrefIn2List, gState->mInChannel1,
                      gState->mInChannel2);
}

void PopulateAudioOutputList(HWND dialog, const RtAudio::DeviceInfo* info)
{
  PopulateChannelPair(dialog, info, info->outputChannels, kPrefOut1List, kPrefOut2List, gState->mOutChannel1,
                      gState->mOutChannel2);
}

void PopulateSampleRateList(HWND dialog, const RtAudio::DeviceInfo* inInfo, const RtAudio::DeviceInfo* outInfo)
{
  Send(dialog, kPrefSampleRateList, CB_RESETCONTENT);
  // Lists only rates both devices report, in the input device's order. Example: input 44100 and
  // 48000, output 48000 and 96000 give just 48000. If either side is unprobed the list stays
  // empty.
  if (inInfo->probed && outInfo->probed)
  {
    for (unsigned int a : inInfo->sampleRates)
      for (unsigned int b : outInfo->sampleRates)
        if (a == b) AddNumber(dialog, kPrefSampleRateList, a);
  }
  // A stored rate that is not offered leaves no selection and the stored text unchanged.
  Select(dialog, kPrefSampleRateList, FindItem(dialog, kPrefSampleRateList, gState->mSampleRateText));
}

void PopulateMidiDialogs(HWND dialog)
{
  // Without MIDI the MIDI lists keep whatever they held.
  if (!Host().midiAvailable()) return;

  struct Side
  {
    const std::vector<std::string>& names;
    int listId;
    char (&stored)[kAppStateTextSize];
  };
  Side sides[2] = {{gMIDIInputDevNames, kPrefMidiInList, gState->mMidiInPortName},
                   {gMIDIOutputDevNames, kPrefMidiOutList, gState->mMidiOutPortName}};
  for (Side& side : sides)
  {
    Send(dialog, side.listId, CB_RESETCONTENT);
    for (const std::string& name : side.names) AddItem(dialog, side.listId, name.c_str());
    // FindItem gives the first item matching the stored name.
    int index = FindItem(dialog, side.listId, side.stored);
    if (index < 0 && side.stored[0])
    {
      // Not there (yet): the choice stays, shown as such.
      AddItem(dialog, side.listId, NotPresent(side.stored).c_str());
      // The marked entry was appended after every port name, so its index is names.size(). An
      // empty stored name instead falls through to index 0.
      index = static_cast<int>(side.names.size());
    }
    Select(dialog, side.listId, index < 0 ? 0 : index);
  }
  Send(dialog, kPrefMidiInChannelList, CB_RESETCONTENT);
  Send(dialog, kPrefMidiOutChannelList, CB_RESETCONTENT);

  // Item 0 is "all" and item k is channel k, so the list index is stored and selected directly as
  // the channel setting.
  AddItem(dialog, kPrefMidiInChannelList, "all");
  AddItem(dialog, kPrefMidiOutChannelList, "all");
  for (int k = 1; k <= 16; ++k)
  {
    AddNumber(dialog, kPrefMidiInChannelList, k);
    AddNumber(dialog, kPrefMidiOutChannelList, k);
  }
  Select(dialog, kPrefMidiInChannelList, gState->mMidiInChannel);
  Select(dialog, kPrefMidiOutChannelList, gState->mMidiOutChannel);
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// Fields that the audio or MIDI thread reads while the dialog runs.
void StoreShared(uint16_t& field, LRESULT value)
{
  // Relaxed atomic_ref store of one field. Readers on other threads use atomic_ref on the same
  // field, and no ordering with other fields is needed.
  std::atomic_ref<uint16_t>(field).store(static_cast<uint16_t>(value), std::memory_order_relaxed);
}

void OnVectorSizeChange(HWND dialog)
{
  // A list showing no selection stands for the size stored for it, or the
  // default when that is no option, so the stored signal vector size is never
  // above the I/O vector size and never 0.
  int io = Selected(dialog, kPrefIOVectorList);
  // Example: an I/O size of 64 with a signal size of 128 makes the atoi comparison true. The
  // stored signal text then becomes kSIGVSOptions[0] and the signal list shows no selection.
  if (io < 0) io = OptionIndex(kIOVSOptions, gState->mIOVectorText);
  if (io < 0) io = kIOVSDefault;
  int sig = Selected(dialog, kPrefSignalVectorList);
  if (sig < 0) sig = OptionIndex(kSIGVSOptions, gState->mSignalVectorText);
  if (sig < 0) sig = kSIGVSDefault;

  CopyText(gState->mIOVectorText, kIOVSOptions[io]);
  if (std::atoi(kIOVSOptions[io]) < std::atoi(kSIGVSOptions[sig]))
  {
    CopyText(gState->mSignalVectorText, kSIGVSOptions[0]);
    Select(dialog, kPrefSignalVectorList, -1);
  }
  else
  {
    CopyText(gState->mSignalVectorText, kSIGVSOptions[sig]);
  }
}

// List version last acted on. Set when the dialog opens and compared by the timer.
uint64_t sListsSeen = 0;

// Audio devices are probed every time, MIDI port lists only when MIDI objects exist.
void ProbeDevicesAndPorts()
{
  const HostOps& host = Host();
  host.probeAudioIO();
  if (host.midiAvailable()) ReprobeMidiIO();
}

void OnDriverChange(HWND dialog)
{
  const int index = Selected(dialog, kPrefDriverList);
  // Choosing the driver already stored does nothing.
  if (index == gState->mDriver) return;
  gState->mDriver = static_cast<uint16_t>(index);
  const HostOps& host = Host();
  // Read before the change because MidiApiForAudio follows the audio object. MIDI is reopened and
  // its lists refilled only when that API changed or MIDI is gone.
  const RtMidi::Api midiBefore = MidiApiForAudio();
  host.tryToChangeAudioDriverType();
  host.probeAudioIO();
  // MIDI goes the way the audio goes: JACK MIDI on JACK, else ALSA's.
  if (MidiApiForAudio() != midiBefore || !host.midiAvailable())
  {
    ReopenMidiForAudio();
    PopulateMidiDialogs(dialog);
  }
  // Rewritten after the change because entry 0 names whatever API the default choice now took.
  ShowDriverEntry(dialog);
  // Stored device names move to the first device of each new list, and output channels go back to
  // 1 and 2.
  if (!gAudioInputDevs.empty())
    CopyText(gState->mInDeviceName, GetAudioDeviceName(static_cast<int>(gAudioInputDevs[0])));
  if (!gAudioOutputDevs.empty())
    CopyText(gState->mOutDeviceName, GetAudioDeviceName(static_cast<int>(gAudioOutputDevs[0])));
  gState->mOutChannel1 = 1;
  gState->mOutChannel2 = 2;
  PopulateAudioDialogs(dialog);
}

void OnCancel(HWND dialog)
{
  // The dialog is ended first. Settings are put back and applied again only when audio or MIDI
  // settings differ from the copy made at opening.
  EndDialog(dialog, IDCANCEL);
  if (!AudioSettingsInStateAreEqual(*gState, *gTempState) || !MIDISettingsInStateAreEqual(*gState, *gTempState))
  {
    AssignSettings(*gState, *gTempState); // in place: the plug-in holds the address of a field
    const HostOps& host = Host();
    host.tryToChangeAudioDriverType();
    host.probeAudioIO();
    host.tryToChangeAudio();
  }
}

} // namespace

INT_PTR PreferencesDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM /*lParam*/)
{
  if (msg == WM_INITDIALOG)
  {
    // What the user sees is what is there now, not what was at start-up.
    ProbeDevicesAndPorts();
    // Probing comes first so the lists show what is there now. The copy into gTempState follows
    // filling, which writes nothing to gState.
    PopulatePreferencesDialog(dialog);
    *gTempState = *gState;
    // Baseline, so the timer reacts only to list changes after opening.
    sListsSeen = LiveAudio::Get().Jack().ListsVersion();
    SetTimer(dialog, kListsTimer, kListsTimerMs);
    return 1;
  }
  if (msg == WM_TIMER && wParam == kListsTimer)
  {
    // Devices and ports that came or went while the dialog is open.
    const uint64_t seen = LiveAudio::Get().Jack().ListsVersion();
    // A version change seen while audio is not on the program's own JACK client is left
    // unrecorded, so it is acted on once audio runs there again.
    if (seen != sListsSeen && AudioOnOwnJackClient())
    {
      sListsSeen = seen;
      ProbeDevicesAndPorts();
      // Only the device, channel, rate and MIDI lists are refilled. The driver and vector lists
      // stay.
      PopulateDriverSpecificControls(dialog);
      PopulateMidiDialogs(dialog);
    }
    return 0;
  }
  if (msg != WM_COMMAND) return 0;

  const int id = LOWORD(wParam);
  // Combo boxes act only on CBN_SELCHANGE, so focus or drop-down notifications never rewrite
  // gState.
  const bool selChange = HIWORD(wParam) == CBN_SELCHANGE;
  const HostOps& host = Host();
  switch (id)
  {
    case IDOK:
      // Applies only when the edited state differs byte for byte from gActiveState.
      if (std::memcmp(gActiveState, gState, sizeof(AppState)) != 0) host.tryToChangeAudio();
      EndDialog(dialog, IDOK);
      break;
    case IDCANCEL: OnCancel(dialog); break;
    case kPrefDriverList:
      if (selChange) OnDriverChange(dialog);
      break;
    case kPrefInDeviceList:
      if (!selChange) break;
      StoreChoice(dialog, id, gState->mInDeviceName);
      // A new device starts at channels 1 and 2, since the old numbers may not exist on it. The
      // lists are then refilled for it.
      gState->mInChannel1 = 1;
      gState->mInChannel2 = 2;
      PopulateDriverSpecificControls(dialog);
      break;
    case kPrefOutDeviceList:
      if (!selChange) break;
      StoreChoice(dialog, id, gState->mOutDeviceName);
      gState->mOutChannel1 = 1;
      gState->mOutChannel2 = 2;
      PopulateDriverSpecificControls(dialog);
      break;
    case kPrefIOVectorList:
    case kPrefSignalVectorList:
      if (selChange) OnVectorSizeChange(dialog);
      break;
    case kPrefSampleRateList:
      if (selChange) StoreSelectedText(dialog, id, gState->mSampleRateText);
      break;
    case kPrefIn1List:
      if (!selChange) break;
      // Item index plus 1 gives the left channel, and the right one follows it. Example: item 2
      // gives left 3, right 4, and the second list selects item 3.
      gState->mInChannel1 = static_cast<uint16_t>(Selected(dialog, id) + 1);
      gState->mInChannel2 = static_cast<uint16_t>(gState->mInChannel1 + 1);
      Select(dialog, kPrefIn2List, gState->mInChannel2 - 1);
      break;
    case kPrefIn2List:
      // A choice in the second list is undone by selecting the stored right channel again, so the
      // right channel always follows the left.
      if (selChange) Select(dialog, kPrefIn2List, gState->mInChannel2 - 1);
      break;
    case kPrefOut1List:
      if (!selChange) break;
      gState->mOutChannel1 = static_cast<uint16_t>(Selected(dialog, id) + 1);
      gState->mOutChannel2 = static_cast<uint16_t>(gState->mOutChannel1 + 1);
      Select(dialog, kPrefOut2List, gState->mOutChannel2 - 1);
      break;
    case kPrefOut2List:
      if (selChange) Select(dialog, kPrefOut2List, gState->mOutChannel2 - 1);
      break;
    case kPrefMidiInList:
      if (!selChange) break;
      // Stored first, then handed to the host to open at once. A name that is not there stays
      // stored.
      StoreChoice(dialog, id, gState->mMidiInPortName);
      host.chooseMidiInput(gState->mMidiInPortName);
      break;
    case kPrefMidiOutList:
      if (!selChange) break;
      StoreChoice(dialog, id, gState->mMidiOutPortName);
      host.chooseMidiOutput(gState->mMidiOutPortName);
      break;
    case kPrefMidiInChannelList:
      // The MIDI thread reads this field at every message.
      if (selChange) StoreShared(gState->mMidiInChannel, Selected(dialog, id));
      break;
    case kPrefMidiOutChannelList:
      if (selChange) StoreShared(gState->mMidiOutChannel, Selected(dialog, id));
      break;
    case kPrefAudioMidiSetupButton:
      // Reacts only to clicks.
      if (HIWORD(wParam) == BN_CLICKED) host.openAudioMidiSetup();
      break;
    // Stores 1 or 0 on any command from the check box, without looking at the notification code.
    case kPrefMonoCheck:
      // The audio callback reads this field while the dialog runs.
      StoreShared(gState->mMonoInput, Send(dialog, kPrefMonoCheck, BM_GETCHECK) == BST_CHECKED ? 1 : 0);
      break;
    // Applies without closing. gTempState keeps the settings from opening, so a later Cancel still
    // restores them.
    case kPrefApplyButton: host.tryToChangeAudio(); break;
    default: break;
  }
  // Every WM_COMMAND counts as handled.
  return 1;
}
