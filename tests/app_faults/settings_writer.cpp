// Writes one setting over and over, alternating between two values, until
// killed. The fault test kills it at random moments and reads what is left.
//   settings_writer <settings file>

#include "swell_profile.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: settings_writer <settings file>\n");
    return 2;
  }
  const std::string shortValue = "512";
  const std::string longValue(4000, 'x'); // long enough that a write takes a while
  for (unsigned i = 0;; ++i)
    if (!WritePrivateProfileString("audio", "iovs", (i % 2 ? longValue : shortValue).c_str(), argv[1])) return 1;
}
