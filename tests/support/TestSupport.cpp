/*
 * Helpers the tests share: file reading and writing, polling with a deadline, /proc readings of a
 * process, and owners of outside resources that undo them when destroyed. Child spawns a program
 * with posix_spawnp, sending its output and errors to files, with the caller's environment
 * additions placed over the test's own; it reaps the child through waitpid when asked, and its
 * destructor ends a child still running. TempHome owns a fresh folder under TMPDIR, and ScopedHome
 * swaps HOME for its lifetime. JackServer runs jackd on the dummy driver under a name unique to
 * this process, stops it on request, and gives back its slot in JACK's shared registry and its
 * leftover semaphores.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarnvel::test {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& p)
{
  // A file that can't be opened reads as an empty string.
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text)
{
  // Missing parent folders are created first.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
  const auto end = Clock::now() + limit;
  while (Clock::now() < end)
  {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline, so a limit of 0 still tests once.
  return done();
}

double ProcessCpuSeconds(pid_t pid)
{
  // The command name in parentheses may hold spaces; the fields after it do not.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' ends the command name even if the name itself holds one.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  // Skipping ") " puts the stream at field 3, the process state.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 14 and 15 are user and system time in clock ticks; the loop stops there.
  for (int i = 3; i <= 15 && fields >> field; ++i)
  {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t ProcessEntries(pid_t pid, const char* dir)
{
  std::error_code ec;
  size_t n = 0;
  // A folder that is missing, or a process that is gone, counts 0.
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/" + dir, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& envAdditions, const fs::path& out,
             const fs::path& err)
{
  // The additions come first, then every inherited entry whose name they don't set.
  std::vector<std::string> envText(envAdditions);
  for (char** e = environ; *e; ++e)
  {
    const std::string entry(*e);
    // The key keeps its '=', so an addition "PATHX=..." doesn't replace an inherited "PATH=...".
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const std::string& x : envAdditions) overridden |= x.rfind(key, 0) == 0;
    if (!overridden) envText.push_back(entry);
  }
  std::vector<char*> args, envp;
  // The pointers point into argv and envText, which outlive the spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawnp searches PATH; on failure mPid is -1, so Running, Signal and Wait do nothing.
  if (posix_spawnp(&mPid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) mPid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child()
{
  if (!Running()) return;
  // A stopped child doesn't act on SIGTERM until continued, so SIGCONT goes first; SIGKILL follows
  // after 5 s.
  Signal(SIGCONT);
  Signal(SIGTERM);
  if (!Wait(5s))
  {
    Signal(SIGKILL);
    Wait(10s);
  }
}

bool Child::Running()
{
  // Once reaped, the child is not asked about again.
  if (mPid <= 0 || mDone) return false;
  return !Reap(WNOHANG);
}

void Child::Signal(int sig)
{
  // No signal goes out after reaping, since the pid may by then belong to another process.
  if (mPid > 0 && !mDone) kill(mPid, sig);
}

bool Child::Wait(std::chrono::milliseconds limit)
{
  if (mPid <= 0) return false;
  const auto end = Clock::now() + limit;
  while (!mDone && Clock::now() < end)
  {
    if (Reap(WNOHANG)) break;
    std::this_thread::sleep_for(10ms);
  }
  // False when the limit passed with the child still running.
  return mDone;
}

std::string Child::Describe()
{
  if (mPid <= 0) return "not started";
  if (Running()) return "running";
  if (WIFEXITED(mStatus)) return "exit " + std::to_string(WEXITSTATUS(mStatus));
  if (WIFSIGNALED(mStatus)) return "signal " + std::to_string(WTERMSIG(mStatus));
  return "status " + std::to_string(mStatus);
}

bool Child::Reap(int flags)
{
  // With WNOHANG, waitpid returns 0 while the child runs; mDone then stays false.
  const pid_t r = waitpid(mPid, &mStatus, flags);
  if (r == mPid) mDone = true;
  return mDone;
}

namespace {

fs::path TempRoot()
{
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return t && *t ? fs::path(t) : fs::path("/tmp");
}

} // namespace

TempHome::TempHome(const std::string& tag)
{
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder.
  std::string tmpl = (TempRoot() / ("tarnvel-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  mPath = tmpl;
}

TempHome::~TempHome()
{
  std::error_code ec;
  // A test may have made parts read-only; give them back before removing.
  for (auto it = fs::recursive_directory_iterator(mPath, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The loop doesn't visit the root, so its permissions are restored separately.
  fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ec);
  // Failures are ignored through ec; a destructor must not throw.
  fs::remove_all(mPath, ec);
}

ScopedHome::ScopedHome(const fs::path& home)
{
  // Remembers whether HOME was set, so the destructor can unset it rather than set it empty.
  if (const char* old = std::getenv("HOME"))
  {
    mHad = true;
    mOld = old;
  }
  setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome()
{
  if (mHad)
    setenv("HOME", mOld.c_str(), 1);
  else
    unsetenv("HOME");
}

JackServer::JackServer(const std::string& tag, int period, int rate, bool synchronous)
  : JackServer(tag, period, rate, synchronous, true)
{}

JackServer::JackServer(const std::string& tag, int period, int rate, bool synchronous, bool start)
  : mPeriod(period), mRate(rate), mSynchronous(synchronous)
{
  static std::atomic<int> counter{0};
  // The pid and a counter keep names apart across parallel test processes and across servers
  // within one.
  mName = "tarnvel-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  mLog = TempRoot() / (mName + ".log");
  if (start) Start();
}

JackServer::JackServer(const std::string& tag, NotStarted) : JackServer(tag + "-late", 512, 48000, true, false) {}

JackServer::~JackServer()
{
  Stop();
  RemoveOwnEntries();
  std::error_code ec;
  // The log is kept when the server failed, for inspection.
  if (mError.empty()) fs::remove(mLog, ec);
}

std::vector<std::string> JackServer::Env() const
{
  return {"JACK_DEFAULT_SERVER=" + mName, "JACK_NO_AUDIO_RESERVATION=1"};
}

// JACK keeps "jack-<uid>:<name>:" for each registered server in its registry.
bool JackServer::Registered() const
{
  // The colon after the name keeps a server whose name only begins with mName from matching.
  const std::string key = "jack-" + std::to_string(getuid()) + ":" + mName + ":";
  return ReadFile("/dev/shm/jack-shm-registry").find(key) != std::string::npos;
}

// A server that ends while clients hold on to it, or that had to be killed,
// can leave its slot in JACK's registry (eight slots for the whole machine):
// a clean run under the same name takes the slot over and gives it back.
void JackServer::Reclaim()
{
  if (!Registered()) return;
  // A run under the same name takes over the stale slot, and SIGTERM gives it back; if the start
  // fails, nothing more is tried.
  if (Start())
  {
    mServer->Signal(SIGTERM);
    mServer->Wait(30s);
  }
  mUp = false;
}

void JackServer::RemoveOwnEntries()
{
  // Clients that outlive their server leave semaphores under its name.
  const std::string mark = "_" + mName + "_";
  std::error_code ec;
  // Errors while listing or removing are ignored.
  for (const auto& e : fs::directory_iterator("/dev/shm", ec))
    if (e.path().filename().string().find(mark) != std::string::npos) fs::remove(e.path(), ec);
}

bool JackServer::Start()
{
  std::vector<std::string> argv{"jackd", "--no-realtime", "-n", mName};
  if (mSynchronous) argv.push_back("-S");
  argv.insert(argv.end(),
              {"-d", "dummy", "-r", std::to_string(mRate), "-p", std::to_string(mPeriod), "-C", "2", "-P", "2"});
  mServer = std::make_unique<Child>(argv, std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"}, mLog, mLog);
  // jack_wait gives up after 20 s; waiting 25 s leaves room for its own exit.
  Child wait({"jack_wait", "-s", mName, "-w", "-t", "20"}, {"JACK_NO_AUDIO_RESERVATION=1"});
  // The server must also still be running after jack_wait has seen it.
  mUp = mServer->Started() && wait.Wait(25s) && WIFEXITED(wait.Status()) && WEXITSTATUS(wait.Status()) == 0 &&
        mServer->Running();
  mError.clear();
  if (!mUp)
  {
    const std::string log = ReadFile(mLog);
    mError = "JACK server " + mName + " did not start (" + mServer->Describe() + ")";
    if (log.find("Too many servers already active") != std::string::npos ||
        log.find("registry full") != std::string::npos)
      mError += ": JACK's shared registry of servers is full (it holds eight); other servers are running";
    mError += "\n" + log;
  }
  return mUp;
}

bool JackServer::Stop()
{
  // With no server started, there is nothing to stop and the result is true.
  if (!mServer || !mServer->Started()) return true;
  // A suspended server can't act on SIGTERM, so it is resumed first.
  Resume();
  mServer->Signal(SIGTERM);
  // A server that was stalled with clients attached waits for them a while.
  const bool ended = mServer->Wait(30s);
  if (!ended)
  {
    mServer->Signal(SIGKILL);
    mServer->Wait(10s);
  }
  mUp = false;
  Reclaim();
  // True only when SIGTERM ended the server without SIGKILL.
  return ended;
}

bool JackServer::Kill()
{
  Resume();
  mServer->Signal(SIGKILL);
  // If the server isn't reaped within 10 s, mUp is left as it was and Reclaim is skipped.
  if (!mServer->Wait(10s)) return false;
  mUp = false;
  Reclaim();
  // True only when the registry no longer lists the server.
  return !Registered();
}

void JackServer::Suspend()
{
  // mSuspended keeps SIGSTOP and SIGCONT from being sent twice in a row.
  if (mServer && !mSuspended)
  {
    mServer->Signal(SIGSTOP);
    mSuspended = true;
  }
}

void JackServer::Resume()
{
  if (mServer && mSuspended)
  {
    mServer->Signal(SIGCONT);
    mSuspended = false;
  }
}

bool JackServer::Restart()
{
  // The server starts again under the same name, so clients reach it as before.
  Stop();
  return Start();
}

} // namespace tarnvel::test
