#include "Settings.h"

#include "AppState.h"
#include "config.h"
#include "swell_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr char kSettingsFileName[] = "settings.ini";

// Creates each missing folder below the home directory (not the home directory
// itself). mkdir's mode is filtered by the user's file-creation mask, which
// stays untouched.
bool MakeSettingsDirectory(const char* dir, size_t homeLength)
{
  char prefix[kINIPathSize];
  for (size_t i = homeLength + 1; dir[i] != '\0'; ++i)
  {
    if (dir[i] != '/')
      continue;
    std::memcpy(prefix, dir, i);
    prefix[i] = '\0';
    if (mkdir(prefix, 0777) != 0 && errno != EEXIST)
      return false;
  }
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

bool SettingsFileKnown()
{
  size_t len = std::strlen(gINIPath);
  size_t nameLen = sizeof kSettingsFileName - 1;
  return len > nameLen && std::strcmp(gINIPath + len - nameLen, kSettingsFileName) == 0;
}

uint16_t ReadNumber(const char* section, const char* key, int def)
{
  return uint16_t(GetPrivateProfileInt(section, key, def, gINIPath)); // keeps the low 16 bits
}

void ReadText(const char* section, const char* key, const char* def, char (&field)[kAppStateTextSize])
{
  std::memset(field, 0, sizeof field); // no stale bytes after the terminator
  GetPrivateProfileString(section, key, def, field, kAppStateTextSize, gINIPath);
}

void ReadState(AppState& s)
{
  s.mDriver = ReadNumber("audio", "driver", 0);
  ReadText("audio", "indev", "Built-in Input", s.mInDeviceName);
  ReadText("audio", "outdev", "Built-in Output", s.mOutDeviceName);
  s.mInChannel1 = ReadNumber("audio", "in1", 1);
  s.mInChannel2 = ReadNumber("audio", "in2", 2);
  s.mOutChannel1 = ReadNumber("audio", "out1", 1);
  s.mOutChannel2 = ReadNumber("audio", "out2", 2);
  s.mMonoInput = ReadNumber("audio", "monoinput", 0);
  ReadText("audio", "iovs", "512", s.mIOVectorText);
  ReadText("audio", "sigvs", "32", s.mSignalVectorText);
  ReadText("audio", "sr", "44100", s.mSampleRateText);
  ReadText("midi", "indev", "no input", s.mMidiInPortName);
  ReadText("midi", "outdev", "no output", s.mMidiOutPortName);
  s.mMidiInChannel = ReadNumber("midi", "inchan", 0);
  s.mMidiOutChannel = ReadNumber("midi", "outchan", 0);
}

void WriteNumber(const char* section, const char* key, uint16_t value)
{
  char text[kAppStateTextSize];
  std::snprintf(text, sizeof text, "%u", unsigned(value));
  WritePrivateProfileString(section, key, text, gINIPath);
}

// Arrays without a terminator (never produced here) are compared only within their size.
bool SameText(const char (&a)[kAppStateTextSize], const char (&b)[kAppStateTextSize])
{
  return std::strncmp(a, b, kAppStateTextSize) == 0;
}

} // namespace

bool LoadSettings()
{
  gINIPath[0] = '\0';
  const char* homeDir = std::getenv("HOME");
  if (!homeDir || !*homeDir)
    return true;
  // The whole file path must fit, not only the directory.
  size_t homeLength = std::strlen(homeDir);
  int n = std::snprintf(gINIPath, kINIPathSize, "%s/Library/Application Support/%s/", homeDir, PLUG_NAME);
  if (n < 0 || size_t(n) + sizeof kSettingsFileName > size_t(kINIPathSize))
  {
    gINIPath[0] = '\0';
    return true;
  }

  struct stat st;
  if (stat(gINIPath, &st) != 0)
  {
    if (!MakeSettingsDirectory(gINIPath, homeLength))
      return true; // gINIPath keeps the directory: nothing is written
    std::strcat(gINIPath, kSettingsFileName);
    UpdateINI();
    return false;
  }

  std::strcat(gINIPath, kSettingsFileName);
  if (stat(gINIPath, &st) == 0)
    ReadState(*gState);
  UpdateINI();
  return false;
}

void UpdateINI()
{
  if (!SettingsFileKnown())
    return; // the settings directory could not be made
  const AppState& s = *gState;
  WriteNumber("audio", "driver", s.mDriver);
  WritePrivateProfileString("audio", "indev", s.mInDeviceName, gINIPath);
  WritePrivateProfileString("audio", "outdev", s.mOutDeviceName, gINIPath);
  WriteNumber("audio", "in1", s.mInChannel1);
  WriteNumber("audio", "in2", s.mInChannel2);
  WriteNumber("audio", "out1", s.mOutChannel1);
  WriteNumber("audio", "out2", s.mOutChannel2);
  WriteNumber("audio", "monoinput", s.mMonoInput);
  WritePrivateProfileString("audio", "iovs", s.mIOVectorText, gINIPath);
  WritePrivateProfileString("audio", "sigvs", s.mSignalVectorText, gINIPath);
  WritePrivateProfileString("audio", "sr", s.mSampleRateText, gINIPath);
  WritePrivateProfileString("midi", "indev", s.mMidiInPortName, gINIPath);
  WritePrivateProfileString("midi", "outdev", s.mMidiOutPortName, gINIPath);
  WriteNumber("midi", "inchan", s.mMidiInChannel);
  WriteNumber("midi", "outchan", s.mMidiOutChannel);
}

bool AudioSettingsInStateAreEqual(const AppState& a, const AppState& b)
{
  return a.mDriver == b.mDriver && SameText(a.mInDeviceName, b.mInDeviceName) &&
         SameText(a.mOutDeviceName, b.mOutDeviceName) && SameText(a.mSampleRateText, b.mSampleRateText) &&
         SameText(a.mIOVectorText, b.mIOVectorText) && SameText(a.mSignalVectorText, b.mSignalVectorText) &&
         a.mInChannel1 == b.mInChannel1 && a.mInChannel2 == b.mInChannel2 &&
         a.mOutChannel1 == b.mOutChannel1 && a.mOutChannel2 == b.mOutChannel2 &&
         a.mMonoInput == b.mMonoInput;
}

bool MIDISettingsInStateAreEqual(const AppState& a, const AppState& b)
{
  return SameText(a.mMidiInPortName, b.mMidiInPortName) && SameText(a.mMidiOutPortName, b.mMidiOutPortName) &&
         a.mMidiInChannel == b.mMidiInChannel && a.mMidiOutChannel == b.mMidiOutChannel;
}
