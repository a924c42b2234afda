// The Tarnvel application: hands control to the application controller,
// which runs the window (or, without a display or with --headless, the
// headless loop) and calls SWELLAppMain with the application's events.

#include "AppFrame.h"
#include "AppGlobals.h"
#include "JackWatch.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
  // The menu bar the application comes with; the launch step copies it.
  SWELL_SetCurrentMenu(CreateApplicationMenuBar());
  // Shut-down ends within two seconds of the request even when the audio
  // server no longer answers (stalled, or a library call that never returns).
  SWELL_SetTerminationDeadline(1200);
  DeferLibraryErrorOutput();
  const int rc = SWELL_RunApplication(SWELLAppMain, argc, argv);
  if (JackWatchEverLost())
  {
    // Clients of a server that went away are still in the JACK library, whose
    // clean-up at exit can crash on them: end without it.
    std::fflush(nullptr);
    std::_Exit(rc);
  }
  return rc;
}
