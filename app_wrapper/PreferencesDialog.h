#pragma once
// The preferences dialog: its resource, the filling of its lists from gState
// and the device and port lists, and its procedure.
//
// Threads: everything runs on the user-interface thread, inside the modal
// loop of the dialog, while the audio and MIDI threads keep running.

#include "AppResources.h"
#include "swell.h"

#include <RtAudio.h>

// Option texts of the two vector-size lists, in list order.
extern const char* const kIOVSOptions[9];
extern const char* const kSIGVSOptions[7];

// The driver list's one entry: the audio library's default API here.
const char* PreferencesDriverName();

// Builder of the dialog's controls; the platform calls cf each time it
// creates the dialog.
struct SWELL__dlg_cf__IDD_DIALOG_PREF
{
  static const SWELL_DlgResourceEntry list[36];
  static void cf(HWND view, int windowTypeFlags);
};

// WM_INITDIALOG: fills every list from gState.
void PopulatePreferencesDialog(HWND dialog);
// Opening and after a driver change: devices, channels, rates, Mono, vector sizes.
void PopulateAudioDialogs(HWND dialog);
// Opening and after a device change: devices, channels and rates.
void PopulateDriverSpecificControls(HWND dialog);
void PopulateAudioInputList(HWND dialog, const RtAudio::DeviceInfo* info);
void PopulateAudioOutputList(HWND dialog, const RtAudio::DeviceInfo* info);
void PopulateSampleRateList(HWND dialog, const RtAudio::DeviceInfo* inInfo, const RtAudio::DeviceInfo* outInfo);
// Opening only: MIDI ports and channels; a stored port the list lacks becomes "off".
void PopulateMidiDialogs(HWND dialog);

// The dialog procedure: every choice goes straight into gState.
INT_PTR PreferencesDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// What the dialog asks of the audio and MIDI hosts. The defaults call the
// real hosts; tests put recorders in their place.
struct PreferencesHostOps
{
  bool (*audioAvailable)();                                  // an audio object exists
  void (*deviceInfo)(unsigned int id, RtAudio::DeviceInfo* info); // an error reads as not probed
  bool (*midiAvailable)();
  bool (*tryToChangeAudio)();
  bool (*tryToChangeAudioDriverType)();
  void (*probeAudioIO)();
  bool (*chooseMidiInput)(const char* name);
  bool (*chooseMidiOutput)(const char* name);
  bool (*openAudioMidiSetup)();
};
PreferencesHostOps& PreferencesHost();
PreferencesHostOps DefaultPreferencesHost();

// "Audio Midi Setup...": starts the desktop's audio settings program, if one
// is installed, detached from the application. False when there is none.
bool OpenAudioMidiSetup();
