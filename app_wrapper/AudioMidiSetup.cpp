#include "AudioMidiSetup.h"

#include "AppGlobals.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

// Whether an executable `program` lies in one of the colon-separated `dirs`.
// Empty entries are skipped, as the program is never looked for in the
// working directory.
bool OnPath(const std::string& dirs, const char* program)
{
  for (size_t start = 0; start <= dirs.size();)
  {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

} // namespace

bool OpenAudioMidiSetup()
{
  // A fixed list of programs, started without a shell and detached through
  // setsid(1), so nothing of the settings can change what runs. setsid -f
  // cannot tell that its program failed to start, so the program is looked
  // for first.
  static const char* const kPrograms[] = {"pavucontrol", "qjackctl"};
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (const char* program : kPrograms)
  {
    if (!OnPath(dirs, program)) continue;

    char setsid[] = "setsid", fork[] = "-f";
    std::string name = program;
    char* argv[] = {setsid, fork, name.data(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "setsid", nullptr, nullptr, argv, environ) != 0) continue;
    int status;
    waitpid(pid, &status, 0); // setsid -f returns at once, leaving the program running
    return true;
  }
  ConsoleWrite(STDOUT_FILENO, "no audio settings program found (pavucontrol or qjackctl)\n");
  return false;
}
