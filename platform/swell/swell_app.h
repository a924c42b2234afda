#pragma once
// The application controller: runs the application's life and reports it to
// the application's message handler with numbered messages.

#include "swell_types.h"

// Messages to the application handler (parm1, parm2 in brackets).
constexpr int SWELLAPP_ONLOAD = 1; // main interface loaded
constexpr int SWELLAPP_LOADED = 2; // launching finished
constexpr int SWELLAPP_DESTROY = 3; // about to terminate
constexpr int SWELLAPP_SHOULDDESTROY = 4; // may it terminate? (termination goes ahead)
constexpr int SWELLAPP_OPENFILE = 80; // not sent here: no documents
constexpr int SWELLAPP_NEWFILE = 81; // not sent here
constexpr int SWELLAPP_SHOULDOPENNEWFILE = 82; // not sent here
constexpr int SWELLAPP_ONCOMMAND = 153; // menu item chosen (item id)
constexpr int SWELLAPP_PROCESSMESSAGE = 256; // not sent here
constexpr int SWELLAPP_ACTIVATE = 4096; // (1 active, 0 inactive)

typedef INT_PTR (*SWELL_AppMainFunc)(int msg, INT_PTR parm1, INT_PTR parm2);

namespace swell {
class Backend;
}

// The program's main: picks the GTK view when a display is there and
// `--headless` is not among the arguments, else runs headless; then as
// SWELL_RunApplicationWith. Defined in the swell_gtk library.
int SWELL_RunApplication(SWELL_AppMainFunc appMain, int argc, char** argv);

// Runs the application on `backend` (null: headless), on the calling thread,
// which becomes the user-interface thread: sends ONLOAD and LOADED, runs the
// event loop until SWELL_PostQuitMessage, SIGINT or SIGTERM, then sends
// SHOULDDESTROY and DESTROY. Returns 0. While it runs, the first SIGINT or
// SIGTERM ends the loop instead of the process (or, during launching, skips
// it); a second one ends the process at once, as if there were no handler.
int SWELL_RunApplicationWith(swell::Backend* backend, SWELL_AppMainFunc appMain);

// The program's main, before running: once termination has been asked for
// (signal, quit request, end of the loop), the process ends after `ms`
// milliseconds at the latest, even when the application's shut-down is
// stuck in a call that does not return: it then prints one line saying so on
// standard error (when that takes it without blocking) and exits with
// SWELL_kDeadlineExitStatus. 0 (the default): no limit. Tests that run the
// controller in their own process leave it at 0.
void SWELL_SetTerminationDeadline(int ms);
// The exit status of a shut-down the deadline cut short: 124, as timeout(1).
constexpr int SWELL_kDeadlineExitStatus = 124;

// True once SIGINT, SIGTERM or SWELL_PostQuitMessage has asked the running
// application to end. Long start-up work checks it between its steps.
// Any thread.
bool SWELL_TerminationRequested();

// Asks the running application to end its event loop (it ends once control
// is back in the loop; a request made during launching skips the loop).
// Usually the main window's WM_DESTROY on the user-interface thread; safe
// from any thread.
void SWELL_PostQuitMessage(HWND hwnd);

// A menu item was chosen: sends SWELLAPP_ONCOMMAND with `id` to the running
// application; with no application running, WM_COMMAND `id` to `hwnd`.
// Id 0 is dropped. The view calls it; tests act as the user through it.
void SWELL_UserChooseMenuItem(int id, HWND hwnd = nullptr);
inline void SWELL_Test_ChooseMenuItem(int id, HWND hwnd = nullptr) { SWELL_UserChooseMenuItem(id, hwnd); }

// The view: the application became active (true) or inactive.
void SWELL_UserActivateApp(bool active);

// Timers of the user-interface thread: every `ms` milliseconds (at least 10)
// the window gets WM_TIMER with `id` as word parameter, from the event loop
// (also while a modal window runs). Setting an existing id again restarts it.
// Returns id, or 0 for a null or destroyed window. Timers of a destroyed
// window stop.
typedef void (*TIMERPROC)(HWND hwnd, UINT msg, UINT_PTR id, unsigned int time);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc = nullptr);
bool KillTimer(HWND hwnd, UINT_PTR id);
