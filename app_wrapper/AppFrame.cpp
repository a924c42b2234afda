#include "AppFrame.h"

#include "AppGlobals.h"
#include "AppResources.h"
#include "AppState.h"
#include "AudioHost.h"
#include "HostOps.h"
#include "LiveAudio.h"
#include "MidiHost.h"
#include "MidiPorts.h"
#include "PreferencesDialog.h"
#include "Settings.h"
#include "IGraphics.h"
#include "Tarnvel.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <unistd.h>

HWND gHWND = nullptr;

namespace {

// The main window's timer: reports what the real-time threads counted and
// keeps the audio stream going.
constexpr UINT_PTR kWatchTimer = 1;
constexpr UINT kWatchIntervalMs = 100;

// No audio devices chosen yet: the record still names both placeholders a new
// settings file gets (macOS names, none of them here), and the probe found
// neither. A first start cut short before it stored the audio object's
// defaults leaves the file so; devices a user chose and unplugged do not count.
bool NoAudioDevicesChosen(const AppState& s)
{
  const AppState fresh;
  return std::strcmp(s.mInDeviceName, fresh.mInDeviceName) == 0 &&
         std::strcmp(s.mOutDeviceName, fresh.mOutDeviceName) == 0 && GetAudioDeviceID(s.mInDeviceName) < 0 &&
         GetAudioDeviceID(s.mOutDeviceName) < 0;
}

// A sound server came while the stream waited on another API (a JACK server
// with the stored devices, or PulseAudio while on ALSA): the audio object of
// the default API anew, its devices, MIDI through it, and the stored stream.
void UseTheServerThatCame()
{
  const HostOps& host = Host();
  host.tryToChangeAudioDriverType();
  host.probeAudioIO();
  ReopenMidiForAudio();
  host.tryToChangeAudio();
}

void OnWatchTimer()
{
  FlushLibraryErrorOutput();
  ReportAudioEvents();
  ReportMidiEvents();
  LiveAudio::Get().Tick();
  if (LiveAudio::Get().TakeDriverChange()) UseTheServerThatCame();
  KeepMidiPorts();
  FlushConsole();
}

void BuildMainDialog(HWND view, int windowTypeFlags)
{
  SWELL_MakeSetCurParms(1.0f, 1.0f, 0.0f, 0.0f, view, false, !(windowTypeFlags & SWELL_DLG_WS_NOAUTOSIZE));
  SWELL_GenerateDialogFromList(nullptr, 0); // the editor's view is the only content
}

SWELL_DialogRegHelper mainDialogRegistration(&SWELL_curmodule_dialogresource_head, BuildMainDialog, IDD_DIALOG_MAIN,
                                             kFixedDialogFlags, PLUG_NAME, kEditorWidth, kEditorHeight, 1.0);

const SWELL_MenuGen_Entry kMenu1List[] = {
  {SWELL_MENUGEN_POPUP_PREFIX "&File", 0},
  {"Preferences...", kCmdPreferences},
  {"&Quit", kCmdQuit},
  {SWELL_MENUGEN_ENDPOPUP, 0},
  {SWELL_MENUGEN_POPUP_PREFIX "&Help", 0},
  {"&About", kCmdAbout},
  {SWELL_MENUGEN_ENDPOPUP, 0},
};

void BuildMenu1(HMENU menu) { SWELL_GenerateMenuFromList(menu, kMenu1List, static_cast<int>(std::size(kMenu1List))); }

SWELL_MenuGenHelper menu1Registration(&SWELL_curmodule_menuresource_head, BuildMenu1, IDR_MENU1);

// The window's menu: a copy of the application's menu bar, with the resource
// menu's submenus (but its last) put in at position 1 and emptied of Quit and
// Preferences, then taken out again. The result equals the copied menu bar.
HMENU MakeWindowMenu()
{
  HMENU menu = SWELL_GetCurrentMenu();
  if (!menu) return nullptr;
  menu = SWELL_DuplicateMenu(menu);

  HMENU resource = SWELL_LoadMenu(SWELL_curmodule_menuresource_head, IDR_MENU1);
  for (int x = 0; x < GetMenuItemCount(resource) - 1; ++x)
  {
    HMENU sub = GetSubMenu(resource, x);
    if (!sub) continue;
    char text[1024] = "";
    MENUITEMINFO mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_TYPE;
    mii.dwTypeData = text;
    mii.cch = sizeof text;
    GetMenuItemInfo(resource, x, true, &mii);

    MENUITEMINFO insert = {};
    insert.cbSize = sizeof insert;
    insert.fMask = MIIM_SUBMENU | MIIM_STATE | MIIM_TYPE;
    insert.fType = MFT_STRING;
    insert.fState = MFS_ENABLED;
    insert.hSubMenu = SWELL_DuplicateMenu(sub);
    insert.dwTypeData = text;
    InsertMenuItem(menu, x + 1, true, &insert);
  }
  DestroyMenu(resource);

  if (HMENU sub = GetSubMenu(menu, 1))
  {
    DeleteMenu(sub, kCmdQuit, MF_BYCOMMAND);
    DeleteMenu(sub, kCmdPreferences, MF_BYCOMMAND);
    for (int n = GetMenuItemCount(sub); n > 0 && GetMenuItemID(sub, n - 1) == 0; n = GetMenuItemCount(sub))
      DeleteMenu(sub, n - 1, MF_BYPOSITION);
  }
  DeleteMenu(menu, 1, MF_BYPOSITION);
  return menu;
}

INT_PTR OnLoad()
{
  gState = new AppState();
  gTempState = new AppState();
  gActiveState = new AppState();
  return LoadSettings() ? 1 : 0;
}

INT_PTR OnLaunch()
{
  Init();
  // A termination request during start-up ends it here: no window.
  if (SWELL_TerminationRequested()) return 0;
  HMENU menu = MakeWindowMenu();
  SWELL_CreateDialog(SWELL_curmodule_dialogresource_head, IDD_DIALOG_MAIN, nullptr, MainDlgProc, 0);
  if (menu)
  {
    SetMenu(gHWND, menu);
    SWELL_SetDefaultModalWindowMenu(menu);
  }
  if (!AttachGUI()) ConsoleWrite(STDOUT_FILENO, "couldn't attach gui\n");
  return 0;
}

} // namespace

INT_PTR SWELLAppMain(int msg, INT_PTR parm1, INT_PTR /*parm2*/)
{
  switch (msg)
  {
    case SWELLAPP_ONLOAD: return OnLoad();
    case SWELLAPP_LOADED: return OnLaunch();
    case SWELLAPP_DESTROY:
      if (gHWND) DestroyWindow(gHWND);
      Cleanup();
      return 0;
    case SWELLAPP_ONCOMMAND:
      if (gHWND && LOWORD(static_cast<UINT_PTR>(parm1)))
        SendMessage(gHWND, WM_COMMAND, LOWORD(static_cast<UINT_PTR>(parm1)), 0);
      return 0;
    default: return 0; // key events, termination requests, documents, activation: the default course
  }
}

// A termination request (SIGTERM, SIGINT) ends start-up after the step in
// progress; Cleanup then finds only what was made.
bool Init()
{
  const HostOps& host = Host();
  LiveAudio& live = LiveAudio::Get();
  host.tryToChangeAudioDriverType();
  if (SWELL_TerminationRequested()) return false;
  host.probeAudioIO();
  if (SWELL_TerminationRequested()) return false;
  // First start: take the audio object's default devices and rate, and store them.
  if (NoAudioDevicesChosen(*gState) && UseDefaultAudioDevices(*gState)) UpdateINI();
  host.initialiseMidi();
  if (SWELL_TerminationRequested()) return false;
  host.probeMidiIO();
  if (SWELL_TerminationRequested()) return false;
  IPlugStandalone::SetMainWindowRef(&gHWND);
  gPluginInstance = MakePlug(MidiSenderForPlug(), &gState->mMidiOutChannel);
  gPluginInstance->RestorePreset(0);
  // A stored port that is not there (yet) stays stored; on JACK it is
  // connected when it comes.
  host.chooseMidiInput(gState->mMidiInPortName);
  if (SWELL_TerminationRequested()) return false;
  host.chooseMidiOutput(gState->mMidiOutPortName);
  if (SWELL_TerminationRequested()) return false;
  const bool started = host.tryToChangeAudio();
  // Without a word a user would not know why nothing plays (a server that
  // is away is waited for quietly instead).
  if (!started && !SWELL_TerminationRequested() && !live.ServerAway())
  {
    FlushLibraryErrorOutput(); // the library's reason first
    ReportUnusableAudioSettings();
  }
  return started;
}

// Each step is skipped when its object is missing, and every deleted global
// is cleared, so a second shut-down finds nothing to do. Clients of a server
// that went away are closed like any other, as JACK asks; a server that
// stalls a call for good is left to the termination deadline.
void Cleanup()
{
  LiveAudio::Get().ShutDown();
  bool midiQuiet = true;
  if (gMidiIn)
  {
    gMidiIn->cancelCallback();
    // A callback already running may still be inside the plug-in.
    midiQuiet = StopMidiCallbacks(std::chrono::milliseconds(500));
    gMidiIn->closePort();
  }
  if (gMidiOut) gMidiOut->closePort();
  CloseAudioStream();
  ReportAudioEvents();
  ReportMidiEvents();
  if (!midiQuiet)
  {
    // A callback is stuck inside the plug-in: leave it and the records be.
    gPluginInstance = nullptr;
    gState = gTempState = gActiveState = nullptr;
    gMidiIn = nullptr;
  }

  delete gPluginInstance;
  gPluginInstance = nullptr;
  delete gState;
  delete gTempState;
  delete gActiveState;
  gState = gTempState = gActiveState = nullptr;
  delete gMidiIn;
  delete gMidiOut;
  gMidiIn = nullptr;
  gMidiOut = nullptr;
  delete gDAC;
  gDAC = nullptr;
  delete[] gINIPath;
  gINIPath = nullptr;
  FlushLibraryErrorOutput();
  // Whatever standard output and error take in a moment; a pipe nobody reads
  // does not hold up the exit.
  FlushConsole(std::chrono::milliseconds(200));
}

bool AttachGUI()
{
  IGraphics* gui = gPluginInstance ? gPluginInstance->GetGUI() : nullptr;
  if (gui && gui->OpenWindow(gHWND))
  {
    gPluginInstance->OnGUIOpen();
    return true;
  }
  return false;
}

void CenterWindow(HWND hwnd)
{
  if (!hwnd) return;
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return;
  int screenW = 0, screenH = 0;
  SWELL_GetScreenSize(&screenW, &screenH);
  const int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(hwnd, nullptr, (screenW - w) / 2, (screenH - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR MainDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM /*lParam*/)
{
  switch (msg)
  {
    case WM_INITDIALOG:
      gHWND = hwnd;
      if (!AttachGUI()) ConsoleWrite(STDOUT_FILENO, "couldn't attach gui\n");
      CenterWindow(hwnd);
      ShowWindow(hwnd, 2);
      SetTimer(hwnd, kWatchTimer, kWatchIntervalMs);
      return 1;
    case WM_TIMER:
      if (wParam == kWatchTimer) OnWatchTimer();
      return 0;
    case WM_DESTROY:
      gHWND = nullptr;
      SWELL_PostQuitMessage(hwnd);
      return 0;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam))
      {
        case kCmdAbout:
          if (!gPluginInstance || !gPluginInstance->HostRequestingAboutBox())
            MessageBox(hwnd, PLUG_MFR "\nBuilt on " __DATE__, PLUG_NAME, MB_OK);
          break;
        case kCmdPreferences:
          if (SWELL_DialogBox(SWELL_curmodule_dialogresource_head, IDD_DIALOG_PREF, hwnd, PreferencesDlgProc, 0) ==
              IDOK)
            UpdateINI();
          break;
        case kCmdQuit: DestroyWindow(hwnd); break;
        default: break;
      }
      return 0;
    default: return 0;
  }
}

HMENU CreateApplicationMenuBar()
{
  static const SWELL_MenuGen_Entry kBar[] = {
    {SWELL_MENUGEN_POPUP_PREFIX PLUG_NAME, 0},
    {"&About " PLUG_NAME, kCmdAbout},
    {"-", 0},
    {"Preferences...", kCmdPreferences},
    {"-", 0},
    {"&Quit " PLUG_NAME, kCmdQuit},
    {SWELL_MENUGEN_ENDPOPUP, 0},
  };
  HMENU bar = CreatePopupMenu();
  SWELL_GenerateMenuFromList(bar, kBar, static_cast<int>(std::size(kBar)));
  return bar;
}
