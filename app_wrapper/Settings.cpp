#include "Settings.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "config.h"
#include "swell_profile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
    if (dir[i] != '/') continue;
    std::memcpy(prefix, dir, i);
    prefix[i] = '\0';
    if (mkdir(prefix, 0777) != 0 && errno != EEXIST) return false;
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

// One line on standard error for each problem with the settings file, not
// one for every save that meets it again. `read`: the file was read (and its
// settings used) before the problem came up.
void Report(const SWELL_ProfileResult& r, bool read)
{
  static SWELL_ProfileResult::Status sLast = SWELL_ProfileResult::kOk;
  static std::string sLastPath;
  if (r.Ok() || r.status == SWELL_ProfileResult::kMissing)
  {
    sLast = SWELL_ProfileResult::kOk;
    return;
  }
  if (r.status == sLast && sLastPath == gINIPath) return;
  sLast = r.status;
  sLastPath = gINIPath;
  const char* what = "";
  switch (r.status)
  {
    case SWELL_ProfileResult::kNotRegular:
      what = read ? "is no longer a regular file: settings are not saved"
                  : "is not a regular file: it is neither read nor written";
      break;
    case SWELL_ProfileResult::kTooLarge:
      what = read ? "was read, but with the settings written into it would be larger than 1 MiB: settings are not saved"
                  : "is larger than 1 MiB: it is neither read nor written";
      break;
    case SWELL_ProfileResult::kReadFailed: what = "cannot be read: it is neither read nor written"; break;
    case SWELL_ProfileResult::kReadOnly: what = "is read-only: settings are not saved"; break;
    case SWELL_ProfileResult::kTempFailed:
      what = "cannot be replaced, a temporary file beside it cannot be created: settings are not saved";
      break;
    case SWELL_ProfileResult::kWriteFailed: what = "cannot be replaced: settings are not saved"; break;
    case SWELL_ProfileResult::kNoLock: what = "is locked by another process: settings are not saved"; break;
    case SWELL_ProfileResult::kOk:
    case SWELL_ProfileResult::kMissing: break;
  }
  if (r.error && r.status != SWELL_ProfileResult::kReadOnly)
    ConsolePrint(STDERR_FILENO, "settings file %s %s (%s)\n", gINIPath, what, std::strerror(r.error));
  else
    ConsolePrint(STDERR_FILENO, "settings file %s %s\n", gINIPath, what);
}

// Once a run: the lock file is there but cannot be used, so saves keep out
// the program's other threads only.
void ReportUnusableLockFile(int error)
{
  static bool sSaid = false;
  if (error == 0 || sSaid) return;
  sSaid = true;
  ConsolePrint(STDERR_FILENO, "settings lock file %s.lock cannot be used (%s): saves are not guarded against other instances\n",
               gINIPath, std::strerror(error));
}

// After a wait for another process's lock that timed out, saves only try
// until one gets it again: a start waits once, not once a save.
bool gLockWaitTimedOut = false;

uint16_t ReadNumber(const SWELL_ProfileDocument& doc, const char* section, const char* key, int def)
{
  return uint16_t(doc.GetInt(section, key, def)); // keeps the low 16 bits
}

void ReadText(const SWELL_ProfileDocument& doc, const char* section, const char* key, const char* def,
              char (&field)[kAppStateTextSize])
{
  std::memset(field, 0, sizeof field); // no stale bytes after the terminator
  doc.GetString(section, key, def, field, kAppStateTextSize);
}

void ReadState(const SWELL_ProfileDocument& doc, AppState& s)
{
  s.mDriver = ReadNumber(doc, "audio", "driver", 0);
  ReadText(doc, "audio", "indev", "Built-in Input", s.mInDeviceName);
  ReadText(doc, "audio", "outdev", "Built-in Output", s.mOutDeviceName);
  s.mInChannel1 = ReadNumber(doc, "audio", "in1", 1);
  s.mInChannel2 = ReadNumber(doc, "audio", "in2", 2);
  s.mOutChannel1 = ReadNumber(doc, "audio", "out1", 1);
  s.mOutChannel2 = ReadNumber(doc, "audio", "out2", 2);
  s.mMonoInput = ReadNumber(doc, "audio", "monoinput", 0);
  ReadText(doc, "audio", "iovs", "512", s.mIOVectorText);
  ReadText(doc, "audio", "sigvs", "32", s.mSignalVectorText);
  ReadText(doc, "audio", "sr", "44100", s.mSampleRateText);
  ReadText(doc, "midi", "indev", "no input", s.mMidiInPortName);
  ReadText(doc, "midi", "outdev", "no output", s.mMidiOutPortName);
  s.mMidiInChannel = ReadNumber(doc, "midi", "inchan", 0);
  s.mMidiOutChannel = ReadNumber(doc, "midi", "outchan", 0);
}

void WriteNumber(SWELL_ProfileDocument& doc, const char* section, const char* key, uint16_t value)
{
  char text[kAppStateTextSize];
  std::snprintf(text, sizeof text, "%u", unsigned(value));
  doc.Set(section, key, text);
}

// A value that cannot be stored (a line break in a text) keeps what the file had.
void WriteState(SWELL_ProfileDocument& doc, const AppState& s)
{
  WriteNumber(doc, "audio", "driver", s.mDriver);
  doc.Set("audio", "indev", s.mInDeviceName);
  doc.Set("audio", "outdev", s.mOutDeviceName);
  WriteNumber(doc, "audio", "in1", s.mInChannel1);
  WriteNumber(doc, "audio", "in2", s.mInChannel2);
  WriteNumber(doc, "audio", "out1", s.mOutChannel1);
  WriteNumber(doc, "audio", "out2", s.mOutChannel2);
  WriteNumber(doc, "audio", "monoinput", s.mMonoInput);
  doc.Set("audio", "iovs", s.mIOVectorText);
  doc.Set("audio", "sigvs", s.mSignalVectorText);
  doc.Set("audio", "sr", s.mSampleRateText);
  doc.Set("midi", "indev", s.mMidiInPortName);
  doc.Set("midi", "outdev", s.mMidiOutPortName);
  WriteNumber(doc, "midi", "inchan", s.mMidiInChannel);
  WriteNumber(doc, "midi", "outchan", s.mMidiOutChannel);
}

// One read-modify-write of the file at gINIPath under the settings lock: one
// read (into gState when `load`), every field of gState put in, at most one
// write. A file that cannot be read is not written.
void ReadAndWrite(bool load)
{
  SWELL_ProfileLock lock(gINIPath, gLockWaitTimedOut ? std::chrono::milliseconds(0) : kProfileLockPatience);
  gLockWaitTimedOut = !lock.Held();
  ReportUnusableLockFile(lock.LockFileError());
  if (load) SWELL_RemoveStaleProfileTemps(gINIPath);
  SWELL_ProfileDocument doc;
  SWELL_ProfileResult read = doc.Read(gINIPath);
  if (!read.Ok() && read.status != SWELL_ProfileResult::kMissing)
  {
    Report(read, false);
    return;
  }
  if (load && read.Ok()) ReadState(doc, *gState);
  if (!lock.Held())
  {
    SWELL_ProfileResult busy;
    busy.status = SWELL_ProfileResult::kNoLock;
    Report(busy, read.Ok());
    return;
  }
  WriteState(doc, *gState);
  SWELL_ProfileResult written = doc.Write(gINIPath);
  // A read-only file that needs no change is not written, but still said so.
  if (load && written.Ok() && read.Ok()) written = SWELL_CheckProfileWritable(gINIPath);
  Report(written, read.Ok());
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
  if (!homeDir || !*homeDir) return true;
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
    if (!MakeSettingsDirectory(gINIPath, homeLength)) return true; // gINIPath keeps the directory: nothing is written
    std::strcat(gINIPath, kSettingsFileName);
    UpdateINI();
    return false;
  }

  std::strcat(gINIPath, kSettingsFileName);
  ReadAndWrite(true);
  return false;
}

void UpdateINI()
{
  if (!SettingsFileKnown()) return; // the settings directory could not be made
  ReadAndWrite(false);
}

bool AudioSettingsInStateAreEqual(const AppState& a, const AppState& b)
{
  return a.mDriver == b.mDriver && SameText(a.mInDeviceName, b.mInDeviceName) &&
         SameText(a.mOutDeviceName, b.mOutDeviceName) && SameText(a.mSampleRateText, b.mSampleRateText) &&
         SameText(a.mIOVectorText, b.mIOVectorText) && SameText(a.mSignalVectorText, b.mSignalVectorText) &&
         a.mInChannel1 == b.mInChannel1 && a.mInChannel2 == b.mInChannel2 && a.mOutChannel1 == b.mOutChannel1 &&
         a.mOutChannel2 == b.mOutChannel2 && a.mMonoInput == b.mMonoInput;
}

bool MIDISettingsInStateAreEqual(const AppState& a, const AppState& b)
{
  return SameText(a.mMidiInPortName, b.mMidiInPortName) && SameText(a.mMidiOutPortName, b.mMidiOutPortName) &&
         a.mMidiInChannel == b.mMidiInChannel && a.mMidiOutChannel == b.mMidiOutChannel;
}
