#pragma once
// Windows, dialogs, controls and message boxes: an in-memory model of
// Windows-style windows that dialog procedures drive through messages. A
// view (the GTK one, or none when headless) mirrors the model.
//
// Threads: the model belongs to the user-interface thread. Every function
// here is called on that thread only, except where a comment says otherwise.

#include "swell_types.h"

#include <functional>

// ---------------------------------------------------------------------------
// Dialog resources

// Window-type flags of a dialog resource.
constexpr int SWELL_DLG_WS_CHILD = 0x01; // child dialog: SWELL_DialogBox refuses it
constexpr int SWELL_DLG_WS_RESIZABLE = 0x02; // user may resize the window
constexpr int SWELL_DLG_WS_FLIPPED = 0x04; // origin top-left, y down (always so here)
constexpr int SWELL_DLG_WS_NOAUTOSIZE = 0x08; // labels and check boxes keep their table size
constexpr int SWELL_DLG_WS_OPAQUE = 0x10;
constexpr int SWELL_DLG_WS_DROPTARGET = 0x20;

// One registered dialog resource; a linked list per module.
struct SWELL_DialogResourceIndex
{
  int resid;
  int windowTypeFlags;
  const char* title;
  int width, height; // client size in pixels, scale applied
  void (*createFunc)(HWND, int); // builder: (dialog window, windowTypeFlags)
  SWELL_DialogResourceIndex* next;
};

// The module's dialog resources; zero-initialised, so registrations made
// during static initialisation find it ready in any order.
extern SWELL_DialogResourceIndex* SWELL_curmodule_dialogresource_head;

// Static initialisation: links one resource at the head of `*head`.
// Arguments: list head, builder, resource id, window-type flags, title,
// width, height, scale (width and height are multiplied by it and truncated).
class SWELL_DialogRegHelper
{
public:
  SWELL_DialogRegHelper(SWELL_DialogResourceIndex** head, void (*createFunc)(HWND, int), int resid, int flags,
                        const char* title, int w, int h, double scale);
  SWELL_DialogRegHelper(const SWELL_DialogRegHelper&) = delete;
  SWELL_DialogRegHelper& operator=(const SWELL_DialogRegHelper&) = delete;

  SWELL_DialogResourceIndex m_rec;
};

// Control kinds of a control list.
#define SWELL_CTL_GROUP "__SWELL_GROUP"
#define SWELL_CTL_LABEL "__SWELL_LABEL"
#define SWELL_CTL_COMBO "__SWELL_COMBO"
#define SWELL_CTL_CHECKBOX "__SWELL_CHECKBOX"
#define SWELL_CTL_BUTTON "__SWELL_BUTTON"

// One control of a dialog's control list. Coordinates are pixels of the
// dialog's client area from its top-left corner, before the scale and offset
// of SWELL_MakeSetCurParms.
struct SWELL_DlgResourceEntry
{
  const char* kind; // one of SWELL_CTL_*; null or unknown kinds are skipped
  int extra; // button: 1 = default button; label: alignment (-1 left, 0 centre, 1 right)
  const char* text; // label, button or group text; "" for drop-down lists
  int id; // control id; -1 for labels and groups
  int x, y, w, h;
  int style; // drop-down lists: 3, a fixed list the user cannot edit
};

// Builders: sets where and how the following SWELL_GenerateDialogFromList
// creates controls: x' = x * xscale + xtrans (y alike), as children of
// `parent`. `doauto` (horizontal re-placement) is accepted and has no effect;
// `dosub` = size-to-fit of labels and check boxes.
void SWELL_MakeSetCurParms(float xscale, float yscale, float xtrans, float ytrans, HWND parent, bool doauto,
                           bool dosub);

// Builders: creates one control per entry of `list` (SWELL_DlgResourceEntry
// records, `listsz` of them), in list order.
void SWELL_GenerateDialogFromList(const void* list, int listsz);

// ---------------------------------------------------------------------------
// Dialogs

// Creates the dialog `resid` of `head` (modeless), builds its controls and
// sends WM_INITDIALOG (lParam = param) before returning. Null when the
// resource is missing or the procedure destroyed the window during
// WM_INITDIALOG. The window stays hidden until ShowWindow.
HWND SWELL_CreateDialog(SWELL_DialogResourceIndex* head, int resid, HWND parent, DLGPROC proc, LPARAM param);

// Runs the dialog `resid` modally: returns the value given to EndDialog once
// the handler that called it has returned; the window is then destroyed.
// -1 when the resource is missing or is a child dialog. Without a display and
// without a modal driver the dialog is closed at once, which a dialog
// procedure sees as the user closing it (WM_CLOSE, then IDCANCEL).
INT_PTR SWELL_DialogBox(SWELL_DialogResourceIndex* head, int resid, HWND parent, DLGPROC proc, LPARAM param);

// Dialog procedures: ends a modal dialog with `result` (its modal run returns
// once the current handler is done); a modeless dialog is hidden.
bool EndDialog(HWND hwnd, INT_PTR result);

// Shows an alert and waits for it: `type` MB_OK, MB_OKCANCEL or MB_YESNO;
// returns the id of the button pressed. Closing it, or having no display and
// no modal driver, answers IDOK, IDCANCEL or IDNO (by type).
int MessageBox(HWND parent, const char* text, const char* title, UINT type);

// The control id of a message box's text label; its buttons carry IDOK,
// IDCANCEL, IDYES, IDNO. The box's window text is its title.
constexpr int SWELL_MSGBOX_TEXT_ID = 0xFFFF;

// ---------------------------------------------------------------------------
// Windows and controls

// Delivers a message and returns the procedure's (or control's) answer; 0 for
// a handle that is not a live window. Unhandled WM_CLOSE (answer 0) to a
// dialog is followed by WM_COMMAND IDCANCEL.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

HWND GetDlgItem(HWND dialog, int id); // a direct child with that id, or null
HWND GetParent(HWND hwnd);
bool IsWindow(HWND hwnd); // false for null and for destroyed windows
bool IsWindowVisible(HWND hwnd);
bool IsWindowEnabled(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable); // returns whether it was disabled before
bool SetWindowText(HWND hwnd, const char* text);
int GetWindowText(HWND hwnd, char* buf, int bufSize); // cut to bufSize - 1; returns length
bool ShowWindow(HWND hwnd, int cmd); // returns whether it was visible

// The procedure receives WM_DESTROY, then the window, its controls and the
// windows it owns are gone (and its menu destroyed). False for a handle that
// is not a live window or is already being destroyed.
bool DestroyWindow(HWND hwnd);

// Window geometry in screen pixels. A top-level window's rectangle includes a
// title bar of SWELL_TITLEBAR_HEIGHT above its client area, as the frame's
// size arithmetic expects; controls report their place on screen.
constexpr int SWELL_TITLEBAR_HEIGHT = 22;
bool GetWindowRect(HWND hwnd, RECT* r);
bool GetClientRect(HWND hwnd, RECT* r); // origin 0,0
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
void SWELL_GetScreenSize(int* width, int* height); // usable screen area

// The menu a window shows as its menu bar; null for none. The window does
// not own it until it is destroyed, when its menu is destroyed with it.
bool SetMenu(HWND hwnd, HMENU menu);
HMENU GetMenu(HWND hwnd);

// ---------------------------------------------------------------------------
// Acting as the user. The GTK view calls these for real user actions; tests
// call them to act as the user. Each goes through the messages a real action
// sends.

// Selects item `index` of a drop-down list, then sends WM_COMMAND
// MAKEWPARAM(id, CBN_SELCHANGE) with lParam = the control to its parent.
void SWELL_UserSelectComboItem(HWND control, int index);
// Clicks a button (a check box toggles first), then sends BN_CLICKED.
void SWELL_UserClickButton(HWND control);
// The user closes a window: WM_CLOSE.
void SWELL_UserCloseWindow(HWND hwnd);
// Return in a dialog: clicks `focus` when it is a push button, else the
// dialog's default button; nothing when that button is missing or disabled.
void SWELL_UserPressReturn(HWND dialog, HWND focus);
// Escape in a dialog: WM_COMMAND IDCANCEL (lParam = the Cancel button, or
// null), as its Cancel button would send; nothing when that button is disabled.
void SWELL_UserPressEscape(HWND dialog);

inline void SWELL_Test_SelectComboItem(HWND control, int index) { SWELL_UserSelectComboItem(control, index); }
inline void SWELL_Test_ClickButton(HWND control) { SWELL_UserClickButton(control); }
inline void SWELL_Test_CloseWindow(HWND hwnd) { SWELL_UserCloseWindow(hwnd); }

// Tests: while set, `driver` is called with the window of every modal dialog
// or message box once it is up, and acts as the user inside it. A modal run
// that the driver leaves open is then closed as by the user. Pass an empty
// function to remove it.
void SWELL_SetModalDriver(std::function<void(HWND modal)> driver);

// How many modal dialogs and message boxes are running (nested).
int SWELL_GetModalDepth();
