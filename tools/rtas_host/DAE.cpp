// Stand-in for ProTools' "DAE.DLL": receives a plug-in module's open and
// close procedures while the module loads, and hands them to the host.

#include "PlugInEntry.h"

#define DAE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
PI_OpenProc gOpenProc = nullptr;
PI_CloseProc gCloseProc = nullptr;
} // namespace

// The module's load code, on the thread that loads it.
DAE_EXPORT void SetPlugInOpenAndCloseProcs(PI_OpenProc openProc, PI_CloseProc closeProc)
{
  gOpenProc = openProc;
  gCloseProc = closeProc;
}

// The host, right after loading a module: the procedures it handed over, if
// any; clears them for the next module.
DAE_EXPORT void DAE_TakePlugInProcs(PI_OpenProc* openProc, PI_CloseProc* closeProc)
{
  *openProc = gOpenProc;
  *closeProc = gCloseProc;
  gOpenProc = nullptr;
  gCloseProc = nullptr;
}
