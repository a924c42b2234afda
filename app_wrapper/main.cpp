// The Tarnvel application: hands control to the application controller,
// which runs the window (or, without a display or with --headless, the
// headless loop) and calls SWELLAppMain with the application's events.

#include "AppFrame.h"
#include "AppGlobals.h"

int main(int argc, char** argv)
{
  // The menu bar the application comes with; the launch step copies it.
  SWELL_SetCurrentMenu(CreateApplicationMenuBar());
  // Shut-down ends within two seconds of the request even when the audio
  // server no longer answers (stalled, or a library call that never returns).
  SWELL_SetTerminationDeadline(1200);
  DeferLibraryErrorOutput();
  return SWELL_RunApplication(SWELLAppMain, argc, argv);
}
