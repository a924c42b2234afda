// Arbitrary settings file contents: the load must not crash, what it writes
// back must be what the profile calls one key at a time would write, and it
// must load to the same record and be written unchanged again.
#include "AppState.h"
#include "Settings.h"
#include "support/SaveKeyByKey.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string gFile;
std::string gHome;

void WriteAll(const std::string& path, const uint8_t* data, size_t size)
{
  if (FILE* f = std::fopen(path.c_str(), "wb"))
  {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

std::string ReadAll(const std::string& path)
{
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb"))
  {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

void Setup()
{
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  static char home[64];
  std::snprintf(home, sizeof home, "%s/fuzz-settings-XXXXXX", base);
  if (!mkdtemp(home)) std::abort();
  setenv("HOME", home, 1);
  gHome = home;
  std::atexit([] { std::filesystem::remove_all(gHome); });
  gFile = std::string(home) + "/Library/Application Support/Tarnvel/settings.ini";
  gState = new AppState;
  gTempState = new AppState;
  gActiveState = new AppState;
  if (LoadSettings()) // creates the directory
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool ready = (Setup(), true);
  (void)ready;
  WriteAll(gFile, data, size);
  *gState = AppState();
  if (LoadSettings()) std::abort();
  AppState first = *gState;
  std::string written = ReadAll(gFile);

  const std::string keyByKey = gFile + ".keys";
  WriteAll(keyByKey, data, size);
  SaveKeyByKey(first, keyByKey.c_str());
  if (ReadAll(keyByKey) != written) std::abort();

  *gState = AppState();
  if (LoadSettings()) std::abort();
  if (std::memcmp(&first, gState, sizeof first) != 0) std::abort();
  if (ReadAll(gFile) != written) std::abort();
  if (written.empty() || written.back() != '\n' || written.find("\r\n") != std::string::npos) std::abort();
  return 0;
}
