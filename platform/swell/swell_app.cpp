#include "swell_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

SWELL_AppMainFunc gAppMain = nullptr;
std::atomic<bool> gQuitRequested{false};
// A quit asks the running application to end; outside a run there is none.
std::atomic<bool> gRunning{false};
volatile sig_atomic_t gSignalled = 0;
int gWakePipe[2] = {-1, -1};
// What the event loops watch: an epoll set of the wake pipe and the timer fd.
int gWakeSet = -1;
int gTimerFd = -1;

// The termination deadline: a thread that waits for the first request and
// then gives the application a fixed time before ending the process.
std::atomic<int> gDeadlineMs{0};
constexpr int kDeadlineStatus = SWELL_kDeadlineExitStatus;
sem_t gDeadlineSem;
std::atomic<bool> gDeadlineThreadUp{false};

struct Timer
{
  HWND hwnd;
  UINT_PTR id;
  Clock::duration interval;
  Clock::time_point due;
  TIMERPROC proc;
};
std::vector<Timer> gTimers;

void ArmDeadline()
{
  if (gDeadlineThreadUp.load()) sem_post(&gDeadlineSem); // async-signal-safe
}

void StartDeadlineThread()
{
  const int ms = gDeadlineMs.load();
  if (ms <= 0 || gDeadlineThreadUp.load() || sem_init(&gDeadlineSem, 0, 0) != 0) return;
  std::thread([ms] {
    while (sem_wait(&gDeadlineSem) != 0)
    {}
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Shut-down is stuck (typically in an audio-server call that never
    // returns); the settings were written before it began. Said, and told
    // apart from a clean end by the status timeout(1) gives a command cut short.
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s: the shut-down did not finish within %d ms; ending it.\n",
                                program_invocation_short_name, ms);
    pollfd err{STDERR_FILENO, POLLOUT, 0};
    // One write of less than a pipe's atomic size, only when it cannot block.
    if (n > 0 && poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0)
    {
      if (write(STDERR_FILENO, line, std::min(static_cast<size_t>(n), sizeof line - 1)) < 0)
      {
        // Nothing more to try: the process ends either way.
      }
    }
    _exit(kDeadlineStatus);
  }).detach();
  gDeadlineThreadUp = true;
}

// Async-signal-safe: a flag, the deadline and one byte into the wake pipe.
// A second signal ends the process at once with the signal's default action.
void OnTerminationSignal(int sig)
{
  const int savedErrno = errno;
  if (gSignalled)
  {
    struct sigaction dfl
    {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig); // delivered when this handler returns
    errno = savedErrno;
    return;
  }
  gSignalled = 1;
  ArmDeadline();
  if (gWakePipe[1] >= 0)
  {
    const char c = 's';
    if (write(gWakePipe[1], &c, 1) < 0)
    {
      // Pipe full: a wake-up is already pending.
    }
  }
  errno = savedErrno;
}

void Wake()
{
  if (gWakePipe[1] >= 0)
  {
    const char c = 'q';
    if (write(gWakePipe[1], &c, 1) < 0)
    {
      // Pipe full: a wake-up is already pending.
    }
  }
}

void DrainWakePipe()
{
  char buf[64];
  while (read(gWakePipe[0], buf, sizeof(buf)) > 0)
  {}
}

void ArmTimerFd()
{
  if (gTimerFd < 0) return;
  itimerspec spec{};
  if (!gTimers.empty())
  {
    Clock::time_point first = gTimers.front().due;
    for (const Timer& t : gTimers) first = std::min(first, t.due);
    const auto wait = std::max<Clock::duration>(first - Clock::now(), std::chrono::microseconds(100));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  timerfd_settime(gTimerFd, 0, &spec, nullptr);
}

bool OpenWakeSet()
{
  if (pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
  {
    gWakePipe[0] = gWakePipe[1] = -1;
    return false;
  }
  gTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  gWakeSet = epoll_create1(EPOLL_CLOEXEC);
  if (gWakeSet < 0)
  {
    gWakeSet = gWakePipe[0]; // no timers, but quit requests and signals still arrive
    return true;
  }
  for (int fd : {gWakePipe[0], gTimerFd})
  {
    if (fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(gWakeSet, EPOLL_CTL_ADD, fd, &ev);
  }
  ArmTimerFd();
  return true;
}

void CloseWakeSet()
{
  if (gWakeSet >= 0 && gWakeSet != gWakePipe[0]) close(gWakeSet);
  gWakeSet = -1;
  for (int* fd : {&gWakePipe[0], &gWakePipe[1], &gTimerFd})
  {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool ShouldEnd() { return gQuitRequested.load() || gSignalled; }

void FireDueTimers()
{
  if (gTimerFd >= 0)
  {
    uint64_t expirations = 0;
    if (read(gTimerFd, &expirations, sizeof expirations) < 0)
    {
      // Not expired yet: another source woke the loop.
    }
  }
  const Clock::time_point now = Clock::now();
  // Handlers may set or kill timers: work from a copy.
  const std::vector<Timer> timers = gTimers;
  for (const Timer& t : timers)
  {
    if (t.due > now) continue;
    auto live =
      std::find_if(gTimers.begin(), gTimers.end(), [&](const Timer& x) { return x.hwnd == t.hwnd && x.id == t.id; });
    if (live == gTimers.end() || live->due != t.due) continue; // killed or restarted by an earlier handler
    if (!IsWindow(t.hwnd))
    {
      gTimers.erase(live);
      continue;
    }
    live->due = now + t.interval;
    if (t.proc)
      t.proc(t.hwnd, WM_TIMER, t.id, 0);
    else
      SendMessage(t.hwnd, WM_TIMER, t.id, 0);
  }
  ArmTimerFd();
}

// Called on the user-interface thread whenever the wake set had data;
// true when the event loop should end.
bool OnWake()
{
  DrainWakePipe();
  if (gSignalled) swell::CloseAllModals();
  if (!ShouldEnd()) FireDueTimers();
  return ShouldEnd();
}

void RunHeadlessLoop()
{
  while (!ShouldEnd())
  {
    pollfd p{gWakeSet, POLLIN, 0};
    if (poll(&p, 1, -1) > 0) OnWake();
  }
}

} // namespace

namespace swell {
SWELL_AppMainFunc CurrentAppMain() { return gAppMain; }
} // namespace swell

void SWELL_SetTerminationDeadline(int ms) { gDeadlineMs = ms; }

bool SWELL_TerminationRequested() { return ShouldEnd(); }

int SWELL_RunApplicationWith(swell::Backend* backend, SWELL_AppMainFunc appMain)
{
  gQuitRequested = false;
  gSignalled = 0;
  gRunning = true;
  StartDeadlineThread();
  const bool havePipe = OpenWakeSet();

  struct sigaction sa
  {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  struct sigaction oldInt
  {
  }, oldTerm{};
  if (havePipe)
  {
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
  }

  swell::SetBackend(backend);
  gAppMain = appMain;
  if (appMain)
  {
    appMain(SWELLAPP_ONLOAD, 0, 0);
    if (!ShouldEnd()) appMain(SWELLAPP_LOADED, 0, 0);
  }
  if (!ShouldEnd() && havePipe)
  {
    if (backend)
      backend->RunMainLoop(gWakeSet, OnWake);
    else
      RunHeadlessLoop();
  }
  ArmDeadline();
  // Termination is always granted: the answer to SHOULDDESTROY is not asked.
  if (appMain)
  {
    appMain(SWELLAPP_SHOULDDESTROY, 0, 0);
    appMain(SWELLAPP_DESTROY, 0, 0);
  }
  gAppMain = nullptr;
  gTimers.clear();
  swell::SetBackend(nullptr);

  if (havePipe)
  {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
  }
  CloseWakeSet();
  gRunning = false;
  gQuitRequested = false;
  return 0;
}

void SWELL_PostQuitMessage(HWND /*hwnd*/)
{
  if (!gRunning) return;
  gQuitRequested = true;
  ArmDeadline();
  Wake();
}

void SWELL_UserChooseMenuItem(int id, HWND hwnd)
{
  if (id == 0) return;
  if (gAppMain)
    gAppMain(SWELLAPP_ONCOMMAND, id, 0);
  else if (IsWindow(hwnd))
    SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void SWELL_UserActivateApp(bool active)
{
  if (gAppMain) gAppMain(SWELLAPP_ACTIVATE, active ? 1 : 0, 0);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc)
{
  if (!IsWindow(hwnd)) return 0;
  KillTimer(hwnd, id);
  const auto interval = std::chrono::milliseconds(std::max<UINT>(ms, 10));
  gTimers.push_back({hwnd, id, interval, Clock::now() + interval, proc});
  ArmTimerFd();
  return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id)
{
  const auto it =
    std::find_if(gTimers.begin(), gTimers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == gTimers.end()) return false;
  gTimers.erase(it);
  ArmTimerFd();
  return true;
}
