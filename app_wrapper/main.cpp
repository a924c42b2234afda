// The Tarnvel application: hands control to the application controller,
// which runs the window (or, without a display or with --headless, the
// headless loop) and calls SWELLAppMain with the application's events.

#include "AppFrame.h"
#include "AppGlobals.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
  // The menu bar the application comes with; the launch step copies it.
  SWELL_SetCurrentMenu(CreateApplicationMenuBar());
  // The last resort: shut-down ends within two seconds of the request even
  // when a stalled audio server never answers a library call.
  SWELL_SetTerminationDeadline(1200);
  DeferLibraryErrorOutput();
  return SWELL_RunApplication(SWELLAppMain, argc, argv);
}
