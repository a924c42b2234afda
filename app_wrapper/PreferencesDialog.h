#pragma once
// The preferences dialog: its resource, the filling of its lists from gState
// and the device and port lists, and its procedure. It reaches the audio and
// MIDI hosts, and the program its "Audio Midi Setup..." button starts
// (AudioMidiSetup.h), through Host() (HostOps.h).
//
// Threads: everything runs on the user-interface thread, inside the modal
// loop of the dialog, while the audio and MIDI threads keep running.

#include "AppResources.h"
#include "swell.h"

#include <RtAudio.h>

// Option texts of the two vector-size lists, in list order.
inline constexpr const char* kIOVSOptions[] = {"32", "64", "128", "256", "512", "1024", "2048", "4096", "8192"};
inline constexpr const char* kSIGVSOptions[] = {"16", "32", "64", "128", "256", "512", "1024"};

// The driver list's one entry: the audio library's default API here.
const char* PreferencesDriverName();

// The dialog's controls; the platform calls cf each time it creates the
// dialog. list[0] is an empty entry; the controlCount controls follow it.
struct PreferencesDialogResource
{
  static const SWELL_DlgResourceEntry list[];
  static const int controlCount;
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
