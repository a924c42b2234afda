// Writes one setting over and over, alternating between two values, until
// killed. The fault test kills it at random moments and reads what is left.
//   settings_writer <settings file> [<marker file>]
// With a marker file, the first write stops just before its rename: the
// writer creates the marker and waits there to be killed, which puts a kill
// between writing the new contents and putting them in place, every time.

#include "swell_profile.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {
const char* gMarker = nullptr;
}

// Linked with --wrap=rename: every rename of the profile code comes here.
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to)
{
  if (gMarker)
  {
    if (FILE* f = std::fopen(gMarker, "w")) std::fclose(f);
    for (;;) pause();
  }
  return __real_rename(from, to);
}

int main(int argc, char** argv)
{
  if (argc != 2 && argc != 3)
  {
    std::fprintf(stderr, "usage: settings_writer <settings file> [<marker file>]\n");
    return 2;
  }
  if (argc == 3) gMarker = argv[2];
  const std::string shortValue = "512";
  const std::string longValue(4000, 'x'); // long enough that a write takes a while
  for (unsigned i = 0;; ++i)
    if (!WritePrivateProfileString("audio", "iovs", (i % 2 ? longValue : shortValue).c_str(), argv[1])) return 1;
}
