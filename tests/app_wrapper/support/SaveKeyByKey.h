// The settings save as the profile calls make it one key at a time, in the
// order of the file format: what the one read and one write of the settings
// code must give byte for byte.
#pragma once

#include "AppState.h"
#include "swell_profile.h"

#include <string>

inline void SaveKeyByKey(const AppState& s, const char* path)
{
  auto number = [&](const char* section, const char* key, unsigned v) {
    WritePrivateProfileString(section, key, std::to_string(v).c_str(), path);
  };
  number("audio", "driver", s.mDriver);
  WritePrivateProfileString("audio", "indev", s.mInDeviceName, path);
  WritePrivateProfileString("audio", "outdev", s.mOutDeviceName, path);
  number("audio", "in1", s.mInChannel1);
  number("audio", "in2", s.mInChannel2);
  number("audio", "out1", s.mOutChannel1);
  number("audio", "out2", s.mOutChannel2);
  number("audio", "monoinput", s.mMonoInput);
  WritePrivateProfileString("audio", "iovs", s.mIOVectorText, path);
  WritePrivateProfileString("audio", "sigvs", s.mSignalVectorText, path);
  WritePrivateProfileString("audio", "sr", s.mSampleRateText, path);
  WritePrivateProfileString("midi", "indev", s.mMidiInPortName, path);
  WritePrivateProfileString("midi", "outdev", s.mMidiOutPortName, path);
  number("midi", "inchan", s.mMidiInChannel);
  number("midi", "outchan", s.mMidiOutChannel);
}
