#pragma once
// The application frame: the message handler the application controller
// calls, start-up and shut-down, the main window (gHWND, AppGlobals.h) and its
// menu. Start-up reaches the hosts through Host() (HostOps.h).
//
// Threads: all of it runs on the user-interface thread.

#include "AppGlobals.h"
#include "swell.h"

// The application controller's messages (load 1, launch 2, terminate 3,
// menu command 153, ...). Unknown messages answer 0.
INT_PTR SWELLAppMain(int msg, INT_PTR parm1, INT_PTR parm2);

// Launch: audio object and devices, MIDI objects and ports, the plug-in and
// its first preset, then the stream. Returns whether the stream started.
bool Init();
// Terminate: stops and closes the stream and ports, then deletes the plug-in,
// the settings records, the MIDI and audio objects and the settings path.
void Cleanup();

// Opens the plug-in's editor in the main window.
bool AttachGUI();
void CenterWindow(HWND hwnd);
INT_PTR MainDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// The application's own menu bar: a "Tarnvel" menu with About, Preferences...
// and Quit. main hands it to the controller before the application runs.
HMENU CreateApplicationMenuBar();
