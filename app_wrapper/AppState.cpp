/*
 * Defines the three settings-record globals, the settings path buffer and the defaults every new
 * record starts from. AssignSettings copies one record into another field by field. Fields that
 * other threads read are stored through std::atomic_ref, so a reader never sees a half-written
 * value.
 */
#include "AppState.h"

#include <atomic>
#include <cstring>

AppState* gState = nullptr;
AppState* gTempState = nullptr;
AppState* gActiveState = nullptr;
// Zero-filled kINIPathSize-byte buffer allocated during static initialisation.
char* gINIPath = new char[kINIPathSize](); // freed at shut-down

AppState::AppState()
{
  std::memset(this, 0, sizeof *this); // no stray bytes: records are compared whole
  mDriver = 0;
  std::strcpy(mInDeviceName, "Built-in Input");
  std::strcpy(mOutDeviceName, "Built-in Output");
  std::strcpy(mSampleRateText, "44100");
  std::strcpy(mIOVectorText, "512");
  std::strcpy(mSignalVectorText, "32");
  mInChannel1 = 1;
  mInChannel2 = 2;
  mOutChannel1 = 1;
  mOutChannel2 = 2;
  mMonoInput = 0;
  std::strcpy(mMidiInPortName, "off");
  std::strcpy(mMidiOutPortName, "off");
  mMidiInChannel = 0;
  mMidiOutChannel = 0;
}

// Expected size is 2 for mDriver, seven text buffers and seven two-byte fields; an added field or
// any padding changes sizeof and stops the build.
static_assert(sizeof(AppState) == 2 + 5 * kAppStateTextSize + 5 * 2 + 2 * kAppStateTextSize + 2 * 2,
              "a new field must be copied by AssignSettings too");

void AssignSettings(AppState& dst, const AppState& src)
{
  // Relaxed atomic store; only the single value must arrive whole, no ordering with other fields
  // is needed.
  const auto shared = [](uint16_t& field, uint16_t value) {
    std::atomic_ref<uint16_t>(field).store(value, std::memory_order_relaxed);
  };
  // Plain writes suffice here because only the user-interface thread reads these fields.
  dst.mDriver = src.mDriver;
  // Whole buffers are copied, bytes after the terminator included, so copied records still compare
  // equal byte for byte.
  std::memcpy(dst.mInDeviceName, src.mInDeviceName, kAppStateTextSize);
  std::memcpy(dst.mOutDeviceName, src.mOutDeviceName, kAppStateTextSize);
  std::memcpy(dst.mSampleRateText, src.mSampleRateText, kAppStateTextSize);
  std::memcpy(dst.mIOVectorText, src.mIOVectorText, kAppStateTextSize);
  std::memcpy(dst.mSignalVectorText, src.mSignalVectorText, kAppStateTextSize);
  dst.mInChannel1 = src.mInChannel1;
  dst.mInChannel2 = src.mInChannel2;
  dst.mOutChannel1 = src.mOutChannel1;
  dst.mOutChannel2 = src.mOutChannel2;
  shared(dst.mMonoInput, src.mMonoInput);
  std::memcpy(dst.mMidiInPortName, src.mMidiInPortName, kAppStateTextSize);
  std::memcpy(dst.mMidiOutPortName, src.mMidiOutPortName, kAppStateTextSize);
  shared(dst.mMidiInChannel, src.mMidiInChannel);
  shared(dst.mMidiOutChannel, src.mMidiOutChannel);
}
