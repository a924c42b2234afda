#include "AppGlobals.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

IPlugBase* gPluginInstance = nullptr;

namespace {

// Up to this many piled-up occurrences get a line each.
constexpr uint32_t kLinesEach = 3;

// A write of one short line would not block: the pipe or terminal has room.
bool StdoutHasRoom()
{
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

} // namespace

uint32_t PrintOccurrences(const char* line, uint32_t count)
{
  if (count == 0) return 0;
  if (!StdoutHasRoom()) return count;
  if (count <= kLinesEach)
  {
    for (uint32_t i = 0; i < count; ++i) std::printf("%s\n", line);
  }
  else
  {
    std::printf("%s (%u times)\n", line, count);
  }
  std::fflush(stdout);
  return 0;
}
