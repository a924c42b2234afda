#include "swell_internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

SWELL_AppMainFunc gAppMain = nullptr;
std::atomic<bool> gQuitRequested{false};
volatile sig_atomic_t gSignalled = 0;
int gWakePipe[2] = {-1, -1};

// Async-signal-safe: a flag and one byte into the wake pipe.
void OnTerminationSignal(int)
{
  const int savedErrno = errno;
  gSignalled = 1;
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
  {
  }
}

bool OpenWakePipe()
{
  if (pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
  {
    gWakePipe[0] = gWakePipe[1] = -1;
    return false;
  }
  return true;
}

void CloseWakePipe()
{
  for (int& fd : gWakePipe)
  {
    if (fd >= 0)
      close(fd);
    fd = -1;
  }
}

bool ShouldEnd() { return gQuitRequested.load() || gSignalled; }

// Called on the user-interface thread whenever the wake pipe had data;
// true when the event loop should end.
bool OnWake()
{
  DrainWakePipe();
  if (gSignalled)
    swell::CloseAllModals();
  return ShouldEnd();
}

void RunHeadlessLoop()
{
  while (!ShouldEnd())
  {
    pollfd p{gWakePipe[0], POLLIN, 0};
    if (poll(&p, 1, -1) > 0)
      OnWake();
  }
}

}  // namespace

namespace swell {
SWELL_AppMainFunc CurrentAppMain() { return gAppMain; }
}  // namespace swell

int SWELL_RunApplicationWith(swell::Backend* backend, SWELL_AppMainFunc appMain)
{
  gQuitRequested = false;
  gSignalled = 0;
  const bool havePipe = OpenWakePipe();

  struct sigaction sa{};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  struct sigaction oldInt{}, oldTerm{};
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
    appMain(SWELLAPP_LOADED, 0, 0);
  }
  if (!ShouldEnd() && havePipe)
  {
    if (backend)
      backend->RunMainLoop(gWakePipe[0], OnWake);
    else
      RunHeadlessLoop();
  }
  // Termination is always granted: the answer to SHOULDDESTROY is not asked.
  if (appMain)
  {
    appMain(SWELLAPP_SHOULDDESTROY, 0, 0);
    appMain(SWELLAPP_DESTROY, 0, 0);
  }
  gAppMain = nullptr;
  swell::SetBackend(nullptr);

  if (havePipe)
  {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
  }
  CloseWakePipe();
  return 0;
}

void SWELL_PostQuitMessage(HWND /*hwnd*/)
{
  gQuitRequested = true;
  Wake();
}

void SWELL_UserChooseMenuItem(int id, HWND hwnd)
{
  if (id == 0)
    return;
  if (gAppMain)
    gAppMain(SWELLAPP_ONCOMMAND, id, 0);
  else if (IsWindow(hwnd))
    SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

void SWELL_UserActivateApp(bool active)
{
  if (gAppMain)
    gAppMain(SWELLAPP_ACTIVATE, active ? 1 : 0, 0);
}
