/*
 * Keeps every window, dialog, control and message box as a shared record in a registry keyed by
 * handle, and implements the message-driven calls on top of it. A dialog is built from a
 * registered resource: CreateFromResource makes the window, aims the global creation parameters at
 * it so the resource's builder can call SWELL_MakeSetCurParms and SWELL_GenerateDialogFromList,
 * then sends WM_INITDIALOG. A modal run pushes its handle on a stack, lets the backend or the test
 * driver act, then closes whatever is still open as the user would. Each state change is reported
 * to the backend, when one is set, through Notify, Created and Destroyed.
 */
#include "swell_internal.h"
#include "swell_text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

// Starts empty. SWELL_DialogRegHelper links each resource at the head, so FindResource sees the
// newest registration of a resid first.
SWELL_DialogResourceIndex* SWELL_curmodule_dialogresource_head = nullptr;

namespace swell {
namespace {

// Records are shared so that a window destroyed by its own procedure stays
// readable until the call that delivered the message has unwound.
std::unordered_map<HWND, std::shared_ptr<Window>>& Registry()
{
  // A function-local static is built on first use, so callers running during other files' static
  // initialisation still find it.
  static std::unordered_map<HWND, std::shared_ptr<Window>> registry;
  return registry;
}

// Incremented before use, so no window ever gets the null handle.
uintptr_t gNextHandle = 0;
Backend* gBackend = nullptr;
// Empty unless a test sets one. RunModal calls it through a copy.
std::function<void(HWND)> gModalDriver;
// Handles of modal runs in progress, innermost last. Its size is the modal depth.
std::vector<HWND> gModalStack;

// Placement read by SWELL_GenerateDialogFromList. It is set by SWELL_MakeSetCurParms and, around a
// resource's builder, by CreateFromResource.
struct CreateParms
{
  float xscale = 1.f, yscale = 1.f, xtrans = 0.f, ytrans = 0.f;
  HWND parent = nullptr;
  bool sizeToFit = true;
};
CreateParms gCreateParms;

// Unlike Find, this returns an owning pointer, so the record stays readable after a DestroyWindow
// triggered during the caller's own call.
std::shared_ptr<Window> Hold(HWND hwnd)
{
  if (!hwnd) return nullptr;
  auto& reg = Registry();
  auto it = reg.find(hwnd);
  return it == reg.end() ? nullptr : it->second;
}

std::shared_ptr<Window> NewWindow(Kind kind, HWND parent)
{
  // Shifting the serial left by four gives handles 16, 32, 48 and so on, so the low four bits of
  // every handle are zero.
  auto w = std::make_shared<Window>();
  // Handles are serial numbers, never reused, so a stale handle can never
  // name a newer window.
  w->handle = reinterpret_cast<HWND>(++gNextHandle << 4);
  w->kind = kind;
  w->parent = parent;
  // The window is findable by handle from here on, before the caller fills in its fields or tells
  // the backend.
  Registry().emplace(w->handle, w);
  return w;
}

// With no backend, a change is only kept in the record.
void Notify(Window& w, Change what)
{
  if (gBackend) gBackend->Changed(w, what);
}

void AddControl(Window& parent, const std::shared_ptr<Window>& c)
{
  // Children are kept in creation order, which is the order GetDlgItem and SWELL_UserPressReturn
  // search.
  parent.children.push_back(c->handle);
  if (gBackend) gBackend->Created(*c);
}

// This is the answer given when a window closes without EndDialog: IDCANCEL for dialogs, and for
// message boxes the negative button, or IDOK for a one-button box.
int CloseResult(const Window& w)
{
  if (w.kind != Kind::MessageBox) return IDCANCEL;
  switch (w.msgBoxType)
  {
    case MB_OKCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
  }
}

// Copies at most bufSize - 1 bytes and terminates the result. For example, a 150-character item
// with bufSize 100 yields 99 characters. bufSize must be at least 1.
void CopyCut(const std::string& s, char* buf, size_t bufSize)
{
  size_t n = std::min(s.size(), bufSize - 1);
  std::memcpy(buf, s.data(), n);
  buf[n] = '\0';
}

LRESULT ComboMessage(Window& w, UINT msg, WPARAM wp, LPARAM lp)
{
  const INT_PTR count = static_cast<INT_PTR>(w.items.size());
  // wParam is read as a signed index, so an all-ones wParam becomes -1.
  const INT_PTR index = static_cast<INT_PTR>(wp);
  switch (msg)
  {
    case CB_ADDSTRING:
      if (!lp) return CB_ERR;
      w.items.emplace_back(reinterpret_cast<const char*>(lp));
      Notify(w, Change::Items);
      // count was taken before the push, so it is the new item's index: adding to a list of 3
      // returns 3.
      return count;
    case CB_RESETCONTENT:
      w.items.clear();
      w.cursel = -1;
      Notify(w, Change::Items);
      return CB_OKAY;
    case CB_GETCOUNT: return count;
    case CB_SETCURSEL:
      // An out-of-range index, -1 included, clears the selection and answers CB_ERR. The view is
      // told in both cases.
      w.cursel = (index >= 0 && index < count) ? static_cast<int>(index) : -1;
      Notify(w, Change::Selection);
      return w.cursel >= 0 ? w.cursel : CB_ERR;
    case CB_GETCURSEL: return w.cursel;
    case CB_GETLBTEXTLEN:
      if (index < 0 || index >= count) return CB_ERR;
      // Capped like the CB_GETLBTEXT copy, so a buffer sized from this value never needs more than
      // SWELL_CB_TEXT_MAX bytes.
      return static_cast<LRESULT>(std::min<size_t>(w.items[index].size(), SWELL_CB_TEXT_MAX - 1));
    case CB_GETLBTEXT:
    {
      if (index < 0 || index >= count || !lp) return CB_ERR;
      const std::string& s = w.items[index];
      CopyCut(s, reinterpret_cast<char*>(lp), SWELL_CB_TEXT_MAX);
      return static_cast<LRESULT>(std::min<size_t>(s.size(), SWELL_CB_TEXT_MAX - 1));
    }
    case CB_FINDSTRINGEXACT:
    {
      if (!lp || count == 0) return CB_ERR;
      // Like Windows: the search starts after item wParam and wraps around.
      INT_PTR start = (index < 0 || index >= count) ? 0 : index + 1;
      // With items a, b, c and wParam 1, the search order is c, a, b. With wParam -1 it starts at
      // item 0. The first match in that order wins, so with duplicate texts the index depends on
      // wParam.
      for (INT_PTR k = 0; k < count; ++k)
      {
        INT_PTR i = (start + k) % count;
        // The comparison ignores case but covers the whole text: "Abc" matches "aBC" but not
        // "Abcd".
        if (SWELL_EqualNoCase(w.items[i], reinterpret_cast<const char*>(lp))) return i;
      }
      return CB_ERR;
    }
    default: return 0;
  }
}

LRESULT ControlMessage(Window& w, UINT msg, WPARAM wp, LPARAM lp)
{
  // Controls have no procedure. Drop-down lists and check boxes answer from their record, and
  // everything else answers 0.
  if (w.kind == Kind::Combo) return ComboMessage(w, msg, wp, lp);
  if (w.kind == Kind::CheckBox)
  {
    if (msg == BM_GETCHECK) return w.check;
    if (msg == BM_SETCHECK)
    {
      // Any non-zero wParam checks the box, so check holds only BST_CHECKED or BST_UNCHECKED.
      w.check = static_cast<int>(wp) != BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
      Notify(w, Change::Check);
    }
  }
  return 0;
}

// What the dialog's Cancel button sends, whether or not it has one.
void SendCancel(HWND dialog)
{
  // lParam is null when the dialog has no control with id IDCANCEL.
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
              reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
}

SWELL_DialogResourceIndex* FindResource(SWELL_DialogResourceIndex* head, int resid)
{
  for (SWELL_DialogResourceIndex* r = head; r; r = r->next)
    if (r->resid == resid) return r;
  return nullptr;
}

void CentreOnScreen(Window& w)
{
  int sw = 0, sh = 0;
  SWELL_GetScreenSize(&sw, &sh);
  // Centres the client area plus title bar, clamped to 0. A 300x120 box on 1920x1080 lands at 810,
  // 469.
  w.x = std::max(0, (sw - w.w) / 2);
  w.y = std::max(0, (sh - w.h - SWELL_TITLEBAR_HEIGHT) / 2);
}

std::shared_ptr<Window> CreateFromResource(SWELL_DialogResourceIndex* res, HWND parent, DLGPROC proc, LPARAM param,
                                           bool modal)
{
  // A parent that is not a live window is dropped, and the dialog becomes top-level.
  auto w = NewWindow(Kind::Dialog, IsWindow(parent) ? parent : nullptr);
  w->text = res->title ? res->title : "";
  w->w = std::max(0, res->width);
  w->h = std::max(0, res->height);
  w->resFlags = res->windowTypeFlags;
  w->proc = proc;
  w->modal = modal;
  // Only modal dialogs are placed. A modeless one stays at 0,0 until SetWindowPos moves it.
  if (modal) CentreOnScreen(*w);
  if (gBackend) gBackend->Created(*w);

  // The parameters are reset and aimed at this dialog for its builder, then restored. A dialog
  // created inside another builder therefore leaves the outer builder's placement intact.
  CreateParms saved = gCreateParms;
  gCreateParms = CreateParms{};
  gCreateParms.parent = w->handle;
  // A SWELL_MakeSetCurParms call by the builder overwrites this default.
  gCreateParms.sizeToFit = !(res->windowTypeFlags & SWELL_DLG_WS_NOAUTOSIZE);
  if (res->createFunc) res->createFunc(w->handle, res->windowTypeFlags);
  gCreateParms = saved;

  // Sent after every control exists, so the procedure can reach them with GetDlgItem. The
  // procedure may end or destroy the dialog here, and both callers check for that.
  SendMessage(w->handle, WM_INITDIALOG, 0, param);
  return w;
}

// Runs one modal window until it has ended or is gone.
void RunModal(HWND hwnd)
{
  // Pushed before anything runs, so the driver and any nested run see this run in
  // SWELL_GetModalDepth.
  gModalStack.push_back(hwnd);
  std::function<void()> drive;
  if (gModalDriver)
    drive = [hwnd] {
      auto driver = gModalDriver; // the driver may replace itself
      driver(hwnd);
    };
  // The backend runs its own loop and is handed the driver. Without a backend, the driver is
  // called once, directly.
  if (gBackend)
    gBackend->RunModal(hwnd, drive);
  else if (drive)
    drive();
  // Whatever the loop or driver left open is closed as by the user, so every modal run ends here.
  FinishUndrivenModal(hwnd);
  gModalStack.erase(std::find(gModalStack.begin(), gModalStack.end(), hwnd));
}

// The procedure of every message box. A button's id ends the box with that id, so Yes gives IDYES.
INT_PTR MessageBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM)
{
  if (msg != WM_COMMAND) return 0;
  const int id = LOWORD(wp);
  // The text label also has an id and is excluded. An IDCANCEL in a box without a Cancel button,
  // from Escape or an unhandled WM_CLOSE, ends it with CloseResult instead, e.g. IDNO for a yes/no
  // box.
  if (GetDlgItem(hwnd, id) && id != SWELL_MSGBOX_TEXT_ID)
    EndDialog(hwnd, id);
  else if (id == IDCANCEL)
    if (Window* w = Find(hwnd)) EndDialog(hwnd, CloseResult(*w));
  return 1;
}

} // namespace

Window* Find(HWND hwnd)
{
  // The result is a borrowed pointer, readable only while the record is registered or held. This
  // is why FinishUndrivenModal looks the window up again after sending WM_CLOSE.
  auto& reg = Registry();
  auto it = hwnd ? reg.find(hwnd) : reg.end();
  return it == reg.end() ? nullptr : it->second.get();
}

void SetBackend(Backend* backend) { gBackend = backend; }
Backend* GetBackend() { return gBackend; }

// Sends WM_CLOSE. If the procedure neither ended nor destroyed the window, it is ended with
// CloseResult. A window already ended or gone is left alone.
void FinishUndrivenModal(HWND hwnd)
{
  Window* w = Find(hwnd);
  if (!w || w->ended) return;
  SWELL_UserCloseWindow(hwnd);
  w = Find(hwnd);
  if (w && !w->ended)
  {
    w->ended = true;
    w->result = CloseResult(*w);
    Notify(*w, Change::Ended);
  }
}

void CloseAllModals()
{
  // Works on a copy, innermost first, because closing runs procedures that can start or finish
  // other modal runs.
  std::vector<HWND> modals = gModalStack;
  for (auto it = modals.rbegin(); it != modals.rend(); ++it) FinishUndrivenModal(*it);
}

} // namespace swell

using namespace swell;

// m_rec lives inside the helper, so the helper must outlive every use of the list. A null head
// leaves the record unlinked. With w 200, h 100 and scale 1.5, the size becomes 300x150.
SWELL_DialogRegHelper::SWELL_DialogRegHelper(SWELL_DialogResourceIndex** head, void (*createFunc)(HWND, int), int resid,
                                             int flags, const char* title, int w, int h, double scale)
{
  m_rec.resid = resid;
  m_rec.windowTypeFlags = flags;
  m_rec.title = title;
  m_rec.width = static_cast<int>(w * scale);
  m_rec.height = static_cast<int>(h * scale);
  m_rec.createFunc = createFunc;
  m_rec.next = nullptr;
  if (head)
  {
    m_rec.next = *head;
    *head = &m_rec;
  }
}

void SWELL_MakeSetCurParms(float xscale, float yscale, float xtrans, float ytrans, HWND parent, bool /*doauto*/,
                           bool dosub)
{
  // Only stored. The values take effect at the next SWELL_GenerateDialogFromList.
  gCreateParms.xscale = xscale;
  gCreateParms.yscale = yscale;
  gCreateParms.xtrans = xtrans;
  gCreateParms.ytrans = ytrans;
  gCreateParms.parent = parent;
  gCreateParms.sizeToFit = dosub;
}

void SWELL_GenerateDialogFromList(const void* list, int listsz)
{
  // The parent is held so it stays readable while the backend hears of each control. Nothing is
  // created when the parent is missing or is a control, or when the list is null.
  auto parent = Hold(gCreateParms.parent);
  if (!parent || IsControl(parent->kind) || !list) return;
  const auto* e = static_cast<const SWELL_DlgResourceEntry*>(list);
  const CreateParms& p = gCreateParms;
  for (int i = 0; i < listsz; ++i, ++e)
  {
    if (!e->kind) continue;
    Kind kind;
    // Kinds are matched by string content. An unknown kind skips the entry without creating a
    // window.
    if (!std::strcmp(e->kind, SWELL_CTL_GROUP))
      kind = Kind::Group;
    else if (!std::strcmp(e->kind, SWELL_CTL_LABEL))
      kind = Kind::Label;
    else if (!std::strcmp(e->kind, SWELL_CTL_COMBO))
      kind = Kind::Combo;
    else if (!std::strcmp(e->kind, SWELL_CTL_CHECKBOX))
      kind = Kind::CheckBox;
    else if (!std::strcmp(e->kind, SWELL_CTL_BUTTON))
      kind = Kind::Button;
    else
      continue;
    auto c = NewWindow(kind, parent->handle);
    c->id = e->id;
    c->text = e->text ? e->text : "";
    // The offset moves positions only, while sizes are just scaled: x 10 with xscale 2 and xtrans
    // 5 gives 25, and w 10 gives 20.
    c->x = static_cast<int>(e->x * p.xscale + p.xtrans);
    c->y = static_cast<int>(e->y * p.yscale + p.ytrans);
    c->w = static_cast<int>(e->w * p.xscale);
    c->h = static_cast<int>(e->h * p.yscale);
    c->extra = e->extra;
    c->style = e->style;
    // Size-to-fit needs both the builder's or resource's permission and a label or check-box kind.
    c->sizeToFit = p.sizeToFit && (kind == Kind::Label || kind == Kind::CheckBox);
    c->visible = true;
    AddControl(*parent, c);
  }
}

HWND SWELL_CreateDialog(SWELL_DialogResourceIndex* head, int resid, HWND parent, DLGPROC proc, LPARAM param)
{
  SWELL_DialogResourceIndex* res = FindResource(head, resid);
  if (!res) return nullptr;
  auto w = CreateFromResource(res, parent, proc, param, false);
  // The procedure may have destroyed the window during WM_INITDIALOG. w still holds the record, so
  // this check can read it.
  return IsWindow(w->handle) ? w->handle : nullptr;
}

INT_PTR SWELL_DialogBox(SWELL_DialogResourceIndex* head, int resid, HWND parent, DLGPROC proc, LPARAM param)
{
  SWELL_DialogResourceIndex* res = FindResource(head, resid);
  if (!res || (res->windowTypeFlags & SWELL_DLG_WS_CHILD)) return -1;
  auto w = CreateFromResource(res, parent, proc, param, true);
  // A dialog ended during WM_INITDIALOG is neither shown nor run, but its result is still
  // returned.
  if (IsWindow(w->handle) && !w->ended)
  {
    w->visible = true;
    Notify(*w, Change::Visible);
    RunModal(w->handle);
  }
  // Destroyed whether or not it ran. Because w holds the record, result stays readable afterwards.
  DestroyWindow(w->handle);
  return w->result;
}

bool EndDialog(HWND hwnd, INT_PTR result)
{
  Window* w = Find(hwnd);
  if (!w || IsControl(w->kind)) return false;
  // Modeless dialogs have no result. EndDialog hides them and keeps them alive.
  if (!w->modal)
  {
    ShowWindow(hwnd, SW_HIDE);
    return true;
  }
  // The first EndDialog wins. Later calls keep its result and still return true.
  if (!w->ended)
  {
    w->ended = true;
    w->result = result;
    Notify(*w, Change::Ended);
  }
  return true;
}

int MessageBox(HWND parent, const char* text, const char* title, UINT type)
{
  auto box = NewWindow(Kind::MessageBox, IsWindow(parent) ? parent : nullptr);
  box->text = title ? title : "";
  // Any other type falls back to a single OK button.
  box->msgBoxType = (type == MB_OKCANCEL || type == MB_YESNO) ? type : MB_OK;
  box->proc = MessageBoxProc;
  box->modal = true;
  box->w = 300;
  box->h = 120;
  CentreOnScreen(*box);
  if (gBackend) gBackend->Created(*box);

  auto label = NewWindow(Kind::Label, box->handle);
  label->id = SWELL_MSGBOX_TEXT_ID;
  label->text = text ? text : "";
  label->x = 10, label->y = 10, label->w = 280, label->h = 60;
  label->extra = -1;
  label->visible = true;
  AddControl(*box, label);

  std::vector<int> buttons;
  switch (box->msgBoxType)
  {
    case MB_OKCANCEL: buttons = {IDOK, IDCANCEL}; break;
    case MB_YESNO: buttons = {IDYES, IDNO}; break;
    default: buttons = {IDOK}; break;
  }
  // Buttons are right-aligned in 70-pixel steps. With two buttons, the first sits at x 160 and the
  // second at 230.
  int bx = 300 - 70 * static_cast<int>(buttons.size());
  for (int id : buttons)
  {
    auto b = NewWindow(Kind::Button, box->handle);
    b->id = id;
    b->text = id == IDOK ? "OK" : id == IDCANCEL ? "Cancel" : id == IDYES ? "Yes" : "No";
    b->x = bx, b->y = 85, b->w = 60, b->h = 24;
    // The first button is the default, which SWELL_UserPressReturn clicks.
    b->extra = id == buttons.front() ? 1 : 0;
    b->visible = true;
    AddControl(*box, b);
    bx += 70;
  }

  box->visible = true;
  Notify(*box, Change::Visible);
  RunModal(box->handle);
  // A run that ended without EndDialog answers by type, as CloseResult gives.
  const int result = box->ended ? static_cast<int>(box->result) : CloseResult(*box);
  DestroyWindow(box->handle);
  return result;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
  // Held, so w->destroying can still be read after a procedure destroys its own window.
  auto w = Hold(hwnd);
  if (!w) return 0;
  // Text messages are answered by the model for every kind, and no procedure sees them.
  if (msg == WM_SETTEXT) return SetWindowText(hwnd, reinterpret_cast<const char*>(lParam)) ? 1 : 0;
  if (msg == WM_GETTEXT)
    return lParam ? GetWindowText(hwnd, reinterpret_cast<char*>(lParam), static_cast<int>(wParam)) : 0;
  if (IsControl(w->kind)) return ControlMessage(*w, msg, wParam, lParam);

  // A window without a procedure answers 0 to everything, so WM_CLOSE to it is also followed by
  // IDCANCEL.
  LRESULT r = w->proc ? w->proc(hwnd, msg, wParam, lParam) : 0;
  // A dialog that leaves WM_CLOSE alone is closed as by its Cancel button.
  if (msg == WM_CLOSE && r == 0 && IsWindow(hwnd) && !w->destroying) SendCancel(hwnd);
  return r;
}

HWND GetDlgItem(HWND dialog, int id)
{
  Window* w = Find(dialog);
  if (!w) return nullptr;
  // Only direct children are searched, and the first match in creation order wins. Labels and
  // groups may share an id such as -1.
  for (HWND c : w->children)
  {
    Window* cw = Find(c);
    if (cw && cw->id == id) return c;
  }
  return nullptr;
}

HWND GetParent(HWND hwnd)
{
  Window* w = Find(hwnd);
  return w ? w->parent : nullptr;
}

bool IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

bool IsWindowVisible(HWND hwnd)
{
  Window* w = Find(hwnd);
  if (!w) return false;
  // A control counts as visible only while its parent is too.
  if (IsControl(w->kind)) return w->visible && IsWindowVisible(w->parent);
  return w->visible;
}

bool IsWindowEnabled(HWND hwnd)
{
  Window* w = Find(hwnd);
  return w && w->enabled;
}

bool EnableWindow(HWND hwnd, bool enable)
{
  Window* w = Find(hwnd);
  if (!w) return false;
  // Enabling a disabled window returns true, and disabling an enabled one returns false.
  const bool wasDisabled = !w->enabled;
  if (w->enabled != enable)
  {
    w->enabled = enable;
    Notify(*w, Change::Enabled);
  }
  return wasDisabled;
}

bool SetWindowText(HWND hwnd, const char* text)
{
  Window* w = Find(hwnd);
  if (!w) return false;
  w->text = text ? text : "";
  Notify(*w, Change::Text);
  return true;
}

int GetWindowText(HWND hwnd, char* buf, int bufSize)
{
  Window* w = Find(hwnd);
  // A non-positive size writes nothing. For a dead handle, the buffer is emptied.
  if (!buf || bufSize <= 0) return 0;
  if (!w)
  {
    buf[0] = '\0';
    return 0;
  }
  CopyCut(w->text, buf, static_cast<size_t>(bufSize));
  // strlen stops at the first zero byte, so text with an embedded zero reports its length only up
  // to that byte.
  return static_cast<int>(std::strlen(buf));
}

bool ShowWindow(HWND hwnd, int cmd)
{
  Window* w = Find(hwnd);
  if (!w) return false;
  const bool was = w->visible;
  // Any command other than SW_HIDE shows the window, e.g. the frame's 2 as well as SW_SHOW.
  w->visible = cmd != SW_HIDE;
  // Showing also brings the window to the front, so the view hears of it
  // even when it was visible already.
  Notify(*w, Change::Visible);
  return was;
}

bool DestroyWindow(HWND hwnd)
{
  auto w = Hold(hwnd);
  if (!w || w->destroying) return false;
  // Set first, so re-entry from WM_DESTROY or from owned windows returns false instead of
  // recursing.
  w->destroying = true;
  if (w->proc) w->proc(hwnd, WM_DESTROY, 0, 0);

  // Windows it owns go with it, then its controls.
  std::vector<HWND> owned;
  // Owned windows are collected first, because destroying one erases from the registry being
  // iterated.
  for (auto& [h, other] : Registry())
    if (other->parent == hwnd && !IsControl(other->kind)) owned.push_back(h);
  for (HWND h : owned) DestroyWindow(h);
  // Iterates over a copy, because each control removes itself from children.
  for (HWND c : std::vector<HWND>(w->children)) DestroyWindow(c);

  if (SWELL_ViewProvider* view = w->view)
  {
    // The slot is cleared before OnViewDetached, so the provider finds the window without a view.
    w->view = nullptr;
    view->OnViewDetached();
  }
  if (HMENU menu = w->menu)
  {
    w->menu = nullptr;
    if (SWELL_GetDefaultModalWindowMenu() == menu) SWELL_SetDefaultModalWindowMenu(nullptr);
    // The menu is not destroyed while it is the current menu.
    if (SWELL_GetCurrentMenu() != menu) DestroyMenu(menu);
  }
  // A modal window destroyed before ending gets its close answer, so its run sees it ended.
  if (w->modal && !w->ended)
  {
    w->ended = true;
    w->result = CloseResult(*w);
    Notify(*w, Change::Ended);
  }
  // Only controls are unlinked from the parent's list. Owned top-level windows are never in it.
  if (Window* parent = IsControl(w->kind) ? Find(w->parent) : nullptr) std::erase(parent->children, hwnd);
  if (gBackend) gBackend->Destroyed(*w);
  // After erasing, the record lives only as long as some Hold keeps it.
  Registry().erase(hwnd);
  return true;
}

bool GetWindowRect(HWND hwnd, RECT* r)
{
  Window* w = Find(hwnd);
  if (!w || !r) return false;
  // Controls are placed below the parent's title bar: a dialog at 100,50 with a control at 10,10
  // gives left 110 and top 82. A top-level rectangle adds the title bar to its client height.
  if (IsControl(w->kind))
  {
    RECT pr{};
    GetWindowRect(w->parent, &pr);
    const int ox = pr.left, oy = pr.top + SWELL_TITLEBAR_HEIGHT;
    *r = RECT{ox + w->x, oy + w->y, ox + w->x + w->w, oy + w->y + w->h};
    return true;
  }
  *r = RECT{w->x, w->y, w->x + w->w, w->y + w->h + SWELL_TITLEBAR_HEIGHT};
  return true;
}

bool GetClientRect(HWND hwnd, RECT* r)
{
  Window* w = Find(hwnd);
  if (!w || !r) return false;
  *r = RECT{0, 0, w->w, w->h};
  return true;
}

bool SetWindowPos(HWND hwnd, HWND /*insertAfter*/, int x, int y, int cx, int cy, UINT flags)
{
  Window* w = Find(hwnd);
  if (!w) return false;
  if (!(flags & SWP_NOMOVE)) w->x = x, w->y = y;
  // cy includes the title bar for top-level windows: cy 222 leaves a client height of 200.
  // Negative results are clamped to 0.
  if (!(flags & SWP_NOSIZE))
  {
    // Sizes of top-level windows include the title bar, as GetWindowRect.
    const int titleBar = IsControl(w->kind) ? 0 : SWELL_TITLEBAR_HEIGHT;
    w->w = std::max(0, cx);
    w->h = std::max(0, cy - titleBar);
  }
  Notify(*w, Change::Geometry);
  return true;
}

void SWELL_GetScreenSize(int* width, int* height)
{
  // Used when headless, or wherever the backend leaves a value unchanged.
  int w = 1920, h = 1080;
  if (gBackend) gBackend->ScreenSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

bool SetMenu(HWND hwnd, HMENU menu)
{
  Window* w = Find(hwnd);
  // A non-null menu must be known to the menu model. Null clears the bar.
  if (!w || IsControl(w->kind) || (menu && !FindMenu(menu))) return false;
  w->menu = menu;
  Notify(*w, Change::Menu);
  return true;
}

HMENU GetMenu(HWND hwnd)
{
  Window* w = Find(hwnd);
  return w ? w->menu : nullptr;
}

void SWELL_UserSelectComboItem(HWND control, int index)
{
  Window* w = Find(control);
  // Disabled controls and out-of-range indexes are ignored, and no message is sent.
  if (!w || w->kind != Kind::Combo || !w->enabled || index < 0 || index >= static_cast<int>(w->items.size())) return;
  w->cursel = index;
  Notify(*w, Change::Selection);
  // The selection is set before the parent hears, so CB_GETCURSEL in its handler reads the new
  // item.
  SendMessage(w->parent, WM_COMMAND, MAKEWPARAM(w->id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
}

void SWELL_UserClickButton(HWND control)
{
  Window* w = Find(control);
  if (!w || (w->kind != Kind::Button && w->kind != Kind::CheckBox) || !w->enabled) return;
  if (w->kind == Kind::CheckBox)
  {
    // Toggled before BN_CLICKED is sent, so BM_GETCHECK in the handler reads the new state.
    w->check = w->check == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
    Notify(*w, Change::Check);
  }
  SendMessage(w->parent, WM_COMMAND, MAKEWPARAM(w->id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

void SWELL_UserCloseWindow(HWND hwnd)
{
  Window* w = Find(hwnd);
  if (w && !IsControl(w->kind)) SendMessage(hwnd, WM_CLOSE, 0, 0);
}

void SWELL_UserPressReturn(HWND dialog, HWND focus)
{
  Window* d = Find(dialog);
  if (!d || IsControl(d->kind)) return;
  Window* f = Find(focus);
  // A focused push button of this dialog takes precedence. Focus on any other control falls
  // through to the default button.
  if (f && f->kind == Kind::Button && f->parent == dialog)
  {
    SWELL_UserClickButton(focus);
    return;
  }
  for (HWND c : d->children)
    if (Window* b = Find(c); b && b->kind == Kind::Button && b->extra == 1)
    {
      SWELL_UserClickButton(c);
      return;
    }
}

void SWELL_UserPressEscape(HWND dialog)
{
  Window* d = Find(dialog);
  if (!d || IsControl(d->kind)) return;
  HWND cancel = GetDlgItem(dialog, IDCANCEL);
  // A dialog without a Cancel button still receives IDCANCEL.
  if (cancel && !IsWindowEnabled(cancel)) return;
  SendCancel(dialog);
}

void SWELL_SetModalDriver(std::function<void(HWND modal)> driver) { gModalDriver = std::move(driver); }

int SWELL_GetModalDepth() { return static_cast<int>(gModalStack.size()); }

bool SWELL_SetWindowView(HWND hwnd, SWELL_ViewProvider* provider, int fps)
{
  Window* w = Find(hwnd);
  if (!w || IsControl(w->kind)) return false;
  SWELL_ViewProvider* old = w->view;
  w->view = provider;
  // Zero or negative becomes 30, and other values are clamped to 1..240, so 500 becomes 240.
  w->viewFps = std::clamp(fps > 0 ? fps : 30, 1, 240);
  Notify(*w, Change::View);
  // Setting the same provider again does not detach it. The old provider hears only after the new
  // one is in place.
  if (old && old != provider) old->OnViewDetached();
  return true;
}

SWELL_ViewProvider* SWELL_GetWindowView(HWND hwnd)
{
  Window* w = Find(hwnd);
  return w ? w->view : nullptr;
}

void SWELL_UserMouse(HWND hwnd, SWELL_MouseEventKind kind, int x, int y, int mods, float delta)
{
  Window* w = Find(hwnd);
  // Events for a window without a view are dropped.
  if (!w || !w->view) return;
  SWELL_ViewProvider* view = w->view;
  switch (kind)
  {
    case SWELL_MouseEventKind::Down:
      w->lastMouseX = x, w->lastMouseY = y;
      view->OnMouseDown(x, y, mods);
      break;
    case SWELL_MouseEventKind::Drag:
    {
      // Deltas are measured from the last Down or Drag: down at 10,10 then a drag to 14,7 gives dx
      // 4 and dy -3.
      const int dx = x - w->lastMouseX, dy = y - w->lastMouseY;
      w->lastMouseX = x, w->lastMouseY = y;
      view->OnMouseDrag(x, y, dx, dy, mods);
      break;
    }
    // Up and Wheel events do not move the recorded point.
    case SWELL_MouseEventKind::Up: view->OnMouseUp(x, y, mods); break;
    case SWELL_MouseEventKind::Wheel: view->OnMouseWheel(x, y, mods, delta); break;
  }
}
