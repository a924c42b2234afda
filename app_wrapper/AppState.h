#pragma once
// The application's audio and MIDI device settings: a flat record of fixed
// size, copied and compared as a whole.
//
// Threads: the user-interface thread reads, writes and copies the records.
// The audio callback reads gState->mMonoInput and the MIDI callback
// gState->mMidiInChannel without a lock; both go through std::atomic_ref.

#include "AppGlobals.h"

#include <cstdint>
#include <type_traits>

constexpr int kAppStateTextSize = 100; // 99 characters and the terminating zero

struct AppState
{
  uint16_t mDriver;
  char mInDeviceName[kAppStateTextSize];
  char mOutDeviceName[kAppStateTextSize];
  char mSampleRateText[kAppStateTextSize];
  char mIOVectorText[kAppStateTextSize];
  char mSignalVectorText[kAppStateTextSize];
  uint16_t mInChannel1;
  uint16_t mInChannel2;
  uint16_t mOutChannel1;
  uint16_t mOutChannel2;
  uint16_t mMonoInput;
  char mMidiInPortName[kAppStateTextSize];
  char mMidiOutPortName[kAppStateTextSize];
  uint16_t mMidiInChannel;
  uint16_t mMidiOutChannel;

  AppState();
};
static_assert(std::is_trivially_copyable_v<AppState> && std::is_standard_layout_v<AppState>,
              "AppState is copied and compared as a flat value");

// Copies every field of src into dst in place. The fields the audio and MIDI
// callbacks read while the record is restored are stored through
// std::atomic_ref, like every other write to them. User-interface thread.
void AssignSettings(AppState& dst, const AppState& src);

// gState, gTempState, gActiveState and gINIPath are declared in AppGlobals.h.
