// The Tarnvel application: hands control to the application controller,
// which runs the window (or, without a display or with --headless, the
// headless loop) and calls SWELLAppMain with the application's events.

#include "AppFrame.h"

int main(int argc, char** argv)
{
  // The menu bar the application comes with; the launch step copies it.
  SWELL_SetCurrentMenu(CreateApplicationMenuBar());
  return SWELL_RunApplication(SWELLAppMain, argc, argv);
}
