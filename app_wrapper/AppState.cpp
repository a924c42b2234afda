#include "AppState.h"

#include <cstring>

AppState* gState = nullptr;
AppState* gTempState = nullptr;
AppState* gActiveState = nullptr;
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
