// What the process-level tests share: child processes, home folders of their
// own and JACK dummy servers that clean up after themselves.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tarnvel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& p);
// Creates missing parent folders.
void WriteFile(const fs::path& p, const std::string& text);
// Polls until the predicate holds or the time is up; returns the last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// From /proc: the CPU time (user + system) a process has used so far, and the
// number of entries in /proc/<pid>/<dir> ("fd": open descriptors, "task": threads).
double ProcessCpuSeconds(pid_t pid);
size_t ProcessEntries(pid_t pid, const char* dir);

// A process started with the caller's environment plus (or overriding) envAdditions,
// its standard output and error sent to files. The destructor ends it: SIGTERM,
// then SIGKILL if it has not ended after five seconds.
class Child
{
public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& envAdditions,
        const fs::path& out = "/dev/null", const fs::path& err = "/dev/null");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return mPid; }
  bool Started() const { return mPid > 0; }
  bool Running();
  void Signal(int sig);
  // True once the child has ended within the time; its wait status in Status().
  bool Wait(std::chrono::milliseconds limit);
  int Status() const { return mStatus; }
  // "exit 0", "signal 11", "running": for failure messages.
  std::string Describe();

private:
  bool Reap(int flags);
  pid_t mPid = -1;
  bool mDone = false;
  int mStatus = 0;
};

// A fresh folder from mkdtemp, used as HOME; removed with everything in it.
class TempHome
{
public:
  explicit TempHome(const std::string& tag);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& Path() const { return mPath; }
  fs::path SettingsPath() const { return mPath / "Library/Application Support/Tarnvel/settings.ini"; }
  std::string Env() const { return "HOME=" + mPath.string(); }

private:
  fs::path mPath;
};

// Points HOME at a folder for the life of the object, then puts back what was
// there before (or its absence): for tests that run the settings code in
// their own process. A test may still change HOME in between.
class ScopedHome
{
public:
  explicit ScopedHome(const fs::path& home);
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

private:
  bool mHad = false;
  std::string mOld;
};

// A JACK dummy server under a name no other server uses (tag, process id and a
// counter). It runs synchronously unless asked otherwise: on a loaded machine
// the graph then waits for late clients instead of dropping their output, so
// what a test records is what the clients computed. It is always stopped with SIGTERM and waited for, so JACK removes
// its registry slot itself; entries under its name that clients left behind go
// in the destructor.
class JackServer
{
public:
  explicit JackServer(const std::string& tag, int period = 512, int rate = 48000, bool synchronous = true);
  // Only the name, for a server that a test starts later with Restart.
  struct NotStarted
  {};
  JackServer(const std::string& tag, NotStarted);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool Up() const { return mUp; }
  const std::string& Name() const { return mName; }
  // Why the server did not come up, from its own log; says so plainly when
  // JACK's registry of servers is full.
  const std::string& Error() const { return mError; }
  // JACK_DEFAULT_SERVER and JACK_NO_AUDIO_RESERVATION for a client's environment.
  std::vector<std::string> Env() const;
  fs::path LogPath() const { return mLog; }

  // SIGTERM and wait: true when it ended.
  bool Stop();
  // Ends the server with SIGKILL, as a crash would; JACK's entries of this name
  // are then cleared by a short clean run under the same name.
  bool Kill();
  void Suspend();
  void Resume();
  // Starts it again under the same name after Stop or Kill.
  bool Restart();

private:
  JackServer(const std::string& tag, int period, int rate, bool synchronous, bool start);
  bool Start();
  void Reclaim();
  void RemoveOwnEntries();
  bool Registered() const;
  std::string mName;
  int mPeriod, mRate;
  bool mSynchronous;
  fs::path mLog;
  std::unique_ptr<Child> mServer;
  bool mUp = false;
  bool mSuspended = false;
  std::string mError;
};

} // namespace tarnvel::test
