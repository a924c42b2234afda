#pragma once
// Inside the window layer: the model's records and the interface a view
// implements. Used by the model and the GTK view, not by applications.

#include "swell_app.h"
#include "swell_menu.h"
#include "swell_view.h"
#include "swell_windows.h"

#include <functional>
#include <string>
#include <vector>

namespace swell {

enum class Kind
{
  Dialog,
  MessageBox,
  Group,
  Label,
  Combo,
  CheckBox,
  Button
};

inline bool IsControl(Kind k) { return k != Kind::Dialog && k != Kind::MessageBox; }

struct Window
{
  HWND handle = nullptr;
  Kind kind = Kind::Dialog;
  HWND parent = nullptr; // control: its dialog; dialog: its owner
  std::vector<HWND> children; // controls, in creation order
  int id = 0;
  std::string text; // title or control text
  int x = 0, y = 0, w = 0, h = 0; // top-level: screen position, client size; control: rect in parent
  int extra = 0, style = 0;
  bool sizeToFit = false;
  bool visible = false, enabled = true;
  DLGPROC proc = nullptr;
  int resFlags = 0;
  bool modal = false, ended = false, destroying = false;
  INT_PTR result = 0;
  HMENU menu = nullptr;
  SWELL_ViewProvider* view = nullptr;
  int viewFps = 0;
  int lastMouseX = 0, lastMouseY = 0;
  std::vector<std::string> items; // drop-down list
  int cursel = -1;
  int check = BST_UNCHECKED;
  UINT msgBoxType = MB_OK;
};

// The live window of a handle, or null. The pointer is valid until the
// window is destroyed; do not keep it across calls into dialog procedures.
Window* Find(HWND hwnd);

struct MenuItem
{
  std::string text;
  int id = 0;
  UINT type = MFT_STRING;
  UINT state = MFS_ENABLED;
  HMENU sub = nullptr; // owned
  ULONG_PTR data = 0;
};

struct Menu
{
  std::vector<MenuItem> items;
  HMENU owner = nullptr; // the menu whose item holds this one as submenu
};

Menu* FindMenu(HMENU menu);

enum class Change
{
  Text,
  Items,
  Selection,
  Check,
  Enabled,
  Visible,
  Geometry,
  Menu,
  View,
  Ended
};

// A view of the model. All calls on the user-interface thread.
class Backend
{
public:
  virtual ~Backend() = default;
  virtual void Created(Window& w) = 0; // after the record exists (controls: after their parent)
  virtual void Changed(Window& w, Change what) = 0;
  virtual void Destroyed(Window& w) = 0; // before the record goes
  virtual void MenusChanged() = 0; // some menu's content changed
  // Shows the modal window and returns once it has ended or is gone.
  // `driver`, when set, acts as the user once the window is up.
  virtual void RunModal(HWND hwnd, const std::function<void()>& driver) = 0;
  // Runs the event loop until QuitMainLoop; `wakeFd` becomes readable when
  // the controller needs attention (quit request or signal).
  virtual void RunMainLoop(int wakeFd, const std::function<bool()>& onWake) = 0;
  virtual void QuitMainLoop() = 0;
  virtual bool ScreenSize(int* w, int* h) = 0;
};

// The view in use (null: headless). Set by the controller, or by tests.
void SetBackend(Backend* backend);
Backend* GetBackend();

// After a driver (or nobody) has had its turn at a modal window: close it as
// the user would, and if it is still open, end it with its close result.
void FinishUndrivenModal(HWND hwnd);

// Closes every running modal window as the user would (the application is
// being ended by a signal).
void CloseAllModals();

// The running application's handler, or null.
SWELL_AppMainFunc CurrentAppMain();

} // namespace swell
