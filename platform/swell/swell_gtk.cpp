/*
 * A GTK 3 view for the Windows-style window model: the model reports each window's creation,
 * changes and destruction to GtkBackend, which keeps one Entry of widgets per handle in mEntries
 * and mirrors the model's state onto them. User actions arrive as GTK signals and go back to the
 * model through the SWELL_User functions; mUpdating tells the model's own updates apart from user
 * actions, so they are not echoed back. Dialog client areas are a GtkFixed subtype that takes
 * exactly the model's client size and places each control at its frame. RunMainLoop runs a GLib
 * main loop that watches the controller's wake descriptor, and RunModal nests one loop per modal
 * window, ended by Change::Ended or by destruction.
 */
#include "swell_gtk.h"

#include <gtk/gtk.h>
#include <glib-unix.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using swell::Change;
using swell::Kind;
using swell::Window;

namespace {

// Widgets of one model window or control.
struct Entry
{
  // For top-level entries this is a GtkWindow or GtkMessageDialog that the backend destroys
  // itself; a control's widget belongs to its parent's client area and goes with that window.
  GtkWidget* widget = nullptr; // GtkWindow, or the control's widget
  // Marks the entries whose widgets the destructor destroys, and the windows that
  // ActivationChanged checks.
  bool topLevel = false;
  // Null for controls and message boxes; BuildMenuBar and the deferred menu rebuild skip entries
  // without it.
  GtkWidget* box = nullptr; // window: vertical box holding menu bar and client area
  GtkWidget* menubar = nullptr;
  // A SwellClient; null for message boxes, so Place and UpdateView return early for them.
  GtkWidget* fixed = nullptr; // window: client area, controls at their coordinates
  GtkWidget* area = nullptr; // window: drawing area of the view slot
  // GLib source id of the view's redraw poll, 0 when there is none; removed by UpdateView,
  // Destroyed and the destructor.
  guint timer = 0;
  // Reused from frame to frame and resized to the cairo stride times the height on each draw.
  std::vector<unsigned char> argb; // the view's frame in cairo's pixel format
  // Set only while RunModal runs for this window; quitting it makes RunModal return.
  GMainLoop* modalLoop = nullptr;
  // True between a press and a release on the view; motion is reported as a drag only while it is
  // set.
  bool mouseDown = false;
};

class GtkBackend;
// The one backend; static GTK callbacks reach it through this pointer. Set by
// SWELL_CreateGtkBackend, cleared by the destructor.
GtkBackend* gGtk = nullptr;

// Where the model puts a control: its resource rectangle in the client area.
struct Frame
{
  // Client-area coordinates from the model; a new Frame is all zeros until Place fills it, so the
  // control gets no room before that.
  int x = 0, y = 0, w = 0, h = 0;
  Kind kind = Kind::Label;
};

// Null for widgets without a frame, that is the view's drawing area, which ClientAllocate then
// stretches over the whole client area.
Frame* FrameOf(GtkWidget* w) { return static_cast<Frame*>(g_object_get_data(G_OBJECT(w), "swell-frame")); }

// A control's allocation inside its frame. Widgets ask for room by their
// content (a drop-down for its longest item); the dialog's layout is fixed,
// so the frame wins and content that does not fit is ellipsised or clipped.
GtkAllocation ControlRect(const Frame& f, const GtkRequisition& natural)
{
  // Every kind other than a drop-down or check box takes its frame exactly, whatever size it asks
  // for.
  GtkAllocation a{f.x, f.y, f.w, f.h};
  switch (f.kind)
  {
    case Kind::Combo:
      // A drop-down's table height is that of its open list: it keeps one line.
      a.height = std::min(natural.height, f.h);
      break;
    case Kind::CheckBox:
      // Centred vertically, as native dialogs draw it, and no wider than its
      // box and text, so it takes no clicks meant for its neighbours.
      a.width = std::min(natural.width, f.w);
      a.height = std::min(natural.height, f.h);
      // Example: frame y 40, height 20, natural height 16: the check box is 16 high at y 42.
      a.y = f.y + (f.h - a.height) / 2;
      break;
    default: break;
  }
  return a;
}

// The client area: exactly the model's client size, children at their frames.
struct SwellClient
{
  // Must come first so GTK's instance casts and the reinterpret_casts below find the GtkFixed
  // part.
  GtkFixed parent;
  // The model's client size, set only through SetClientSize.
  int width, height;
};
struct SwellClientClass
{
  GtkFixedClass parent_class;
};
// Generates swell_client_get_type and requires swell_client_init and swell_client_class_init under
// exactly those names.
G_DEFINE_TYPE(SwellClient, swell_client, GTK_TYPE_FIXED)

void swell_client_init(SwellClient* self) { self->width = self->height = 0; }

// Minimum and natural are both the stored size, so neither the window nor the controls' requests
// can make the client area larger or smaller.
void ClientWidth(GtkWidget* w, gint* min, gint* nat) { *min = *nat = reinterpret_cast<SwellClient*>(w)->width; }

void ClientHeight(GtkWidget* w, gint* min, gint* nat) { *min = *nat = reinterpret_cast<SwellClient*>(w)->height; }

// Replaces GtkFixed's own allocation, which would give each child its requested size at its
// position.
void ClientAllocate(GtkWidget* widget, GtkAllocation* area)
{
  gtk_widget_set_allocation(widget, area);
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l; l = l->next)
  {
    GtkWidget* child = static_cast<GtkWidget*>(l->data);
    // Hidden children are given no allocation.
    if (!gtk_widget_get_visible(child)) continue;
    GtkRequisition minimum, natural;
    gtk_widget_get_preferred_size(child, &minimum, &natural);
    // The view slot has no frame: it fills the client area.
    const Frame* f = FrameOf(child);
    // Allocations share the client's own coordinate space, so the frame, relative to the client,
    // is offset by the client's origin next.
    GtkAllocation a = f ? ControlRect(*f, natural) : GtkAllocation{0, 0, area->width, area->height};
    a.x += area->x;
    a.y += area->y;
    gtk_widget_size_allocate(child, &a);
  }
  // Frees the list only; the children stay owned by the container.
  g_list_free(children);
}

void swell_client_class_init(SwellClientClass* klass)
{
  // Only sizing and allocation are overridden; putting, moving and drawing children stay
  // GtkFixed's.
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = ClientWidth;
  widget->get_preferred_height = ClientHeight;
  widget->size_allocate = ClientAllocate;
}

void SetClientSize(GtkWidget* client, int w, int h)
{
  auto* c = reinterpret_cast<SwellClient*>(client);
  // Negative sizes become 0; the resize request makes GTK ask the new size of ClientWidth and
  // ClientHeight.
  c->width = std::max(0, w);
  c->height = std::max(0, h);
  gtk_widget_queue_resize(client);
}

// A button's text that does not fit its frame ends in an ellipsis, so the
// button can be given any width.
void EllipsiseText(GtkWidget* button)
{
  // Only a button made with a text label has a GtkLabel child; any other child is left alone.
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)); label && GTK_IS_LABEL(label))
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
}

HWND HandleOfWidget(GtkWidget* w)
{
  // Walks up from inner widgets, such as a drop-down's internal button, to the first one tagged
  // with a handle; null when none is tagged or w is null.
  for (; w; w = gtk_widget_get_parent(w))
    if (gpointer h = g_object_get_data(G_OBJECT(w), "swell-hwnd")) return static_cast<HWND>(h);
  return nullptr;
}

// Turns the handle passed as signal user data back into an HWND.
HWND HandleOf(gpointer p) { return static_cast<HWND>(p); }

int MouseMods(guint state, guint button)
{
  int mods = 0;
  // The button argument counts the button of a press or release, which the event's state does not
  // yet show; motion passes 0 so only held buttons count. A left press with no keys gives
  // SWELL_MOUSE_LBUTTON alone.
  if ((state & GDK_BUTTON1_MASK) || button == 1) mods |= SWELL_MOUSE_LBUTTON;
  if ((state & GDK_BUTTON3_MASK) || button == 3) mods |= SWELL_MOUSE_RBUTTON;
  if (state & GDK_SHIFT_MASK) mods |= SWELL_MOUSE_SHIFT;
  if (state & GDK_CONTROL_MASK) mods |= SWELL_MOUSE_CTRL;
  if (state & GDK_MOD1_MASK) mods |= SWELL_MOUSE_ALT;
  return mods;
}

// "&File" -> "_File": the model's mnemonic mark in GTK's form.
std::string Mnemonic(const std::string& text)
{
  // "Save && Quit" gives "Save & Quit"; "a_b" gives "a__b" so GTK shows the underscore instead of
  // taking it as a mnemonic; a lone trailing '&' becomes '_'.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] == '&')
    {
      if (i + 1 < text.size() && text[i + 1] == '&')
        out += '&', ++i;
      else
        out += '_';
    }
    else if (text[i] == '_')
      out += "__";
    else
      out += text[i];
  }
  return out;
}

class GtkBackend : public swell::Backend
{
public:
  ~GtkBackend() override
  {
    // A pending menu rebuild would otherwise run against a deleted backend.
    if (mMenuIdle) g_source_remove(mMenuIdle);
    // Windows take their controls' widgets with them: forget all first.
    std::vector<GtkWidget*> windows;
    for (auto& [h, e] : mEntries)
    {
      if (e.timer) g_source_remove(e.timer);
      if (e.topLevel) windows.push_back(e.widget);
    }
    // Cleared before destroying, so callbacks fired by the destruction find no entries.
    mEntries.clear();
    for (GtkWidget* w : windows) gtk_widget_destroy(w);
    if (gGtk == this) gGtk = nullptr;
  }

  Entry* Get(HWND h)
  {
    // The returned pointer stays valid while other handles are added, since unordered_map keeps
    // its elements in place, but not after this handle is erased.
    auto it = mEntries.find(h);
    return it == mEntries.end() ? nullptr : &it->second;
  }

  void Created(Window& w) override
  {
    // Message boxes get their entry only when RunModal builds them.
    if (w.kind == Kind::MessageBox) return; // shown as a GtkMessageDialog by RunModal
    if (w.kind == Kind::Dialog)
      CreateWindow(w);
    else
      CreateControl(w);
  }

  void Changed(Window& w, Change what) override
  {
    Entry* e = Get(w.handle);
    if (!e) return;
    // GTK emits "changed" and "toggled" while these calls set widgets; the counter keeps those
    // from being reported as user choices.
    ++mUpdating;
    switch (what)
    {
      case Change::Text: SetText(w, *e); break;
      case Change::Items:
        if (w.kind == Kind::Combo)
        {
          gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(e->widget));
          for (const std::string& item : w.items)
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(e->widget), item.c_str());
          // The model's selection is reapplied after the list is rebuilt; -1 leaves no item
          // active.
          gtk_combo_box_set_active(GTK_COMBO_BOX(e->widget), w.cursel);
        }
        break;
      case Change::Selection:
        if (w.kind == Kind::Combo) gtk_combo_box_set_active(GTK_COMBO_BOX(e->widget), w.cursel);
        break;
      case Change::Check:
        if (w.kind == Kind::CheckBox)
          gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(e->widget), w.check != BST_UNCHECKED);
        break;
      case Change::Enabled: gtk_widget_set_sensitive(e->widget, w.enabled); break;
      case Change::Visible:
        if (!w.visible)
          gtk_widget_hide(e->widget);
        else if (GTK_IS_WINDOW(e->widget))
        {
          // Shows the box, client area and menu bar with the window, then raises and focuses it.
          gtk_widget_show_all(e->widget);
          gtk_window_present(GTK_WINDOW(e->widget));
        }
        else
          gtk_widget_show(e->widget);
        break;
      case Change::Geometry: Place(w, *e); break;
      case Change::Menu: BuildMenuBar(w, *e); break;
      case Change::View: UpdateView(w, *e); break;
      case Change::Ended:
        // Returns the RunModal call running for this window.
        if (e->modalLoop) g_main_loop_quit(e->modalLoop);
        break;
    }
    --mUpdating;
  }

  void Destroyed(Window& w) override
  {
    Entry* e = Get(w.handle);
    if (!e) return;
    // The redraw poll and a running modal loop are stopped before the entry that refers to them
    // goes.
    if (e->timer) g_source_remove(e->timer);
    if (e->modalLoop) g_main_loop_quit(e->modalLoop);
    GtkWidget* widget = e->widget;
    // Erased before the widget is destroyed, so signals emitted during destruction find no entry.
    mEntries.erase(w.handle);
    ++mUpdating;
    if (widget) gtk_widget_destroy(widget);
    --mUpdating;
  }

  void MenusChanged() override
  {
    // Menus may change inside a menu item's own handler: rebuild later.
    if (!mMenuIdle)
      mMenuIdle = g_idle_add(
        [](gpointer) -> gboolean {
          // Cleared first so a change made during the rebuild schedules another.
          gGtk->mMenuIdle = 0;
          for (auto& [h, e] : gGtk->mEntries)
            if (Window* w = swell::Find(h); w && e.box) gGtk->BuildMenuBar(*w, e);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  void RunModal(HWND hwnd, const std::function<void()>& driver) override
  {
    Window* w = swell::Find(hwnd);
    if (!w) return;
    // A message box has no widgets until now; this creates its entry.
    if (w->kind == Kind::MessageBox) CreateMessageBox(*w);
    Entry* e = Get(hwnd);
    if (!e) return;
    w = swell::Find(hwnd);
    // Looked up again, and skipped when the model has already ended it: a loop started after the
    // end would have nothing to quit it.
    if (!w || w->ended) return;
    // Runs on the default context, so the wake descriptor, timers and other windows keep being
    // served while the modal runs.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    e->modalLoop = loop;
    struct Drive
    {
      HWND hwnd;
      std::function<void()> driver;
    };
    // The driver runs once from inside the nested loop; the idle callback owns the Drive record
    // and deletes it afterwards.
    if (driver)
      g_idle_add(
        [](gpointer p) -> gboolean {
          auto* d = static_cast<Drive*>(p);
          d->driver();
          swell::FinishUndrivenModal(d->hwnd);
          delete d;
          return G_SOURCE_REMOVE;
        },
        new Drive{hwnd, driver});
    g_main_loop_run(loop);
    // The window may have been destroyed during the loop, taking the entry with it, so e is not
    // reused.
    if (Entry* still = Get(hwnd)) still->modalLoop = nullptr;
    g_main_loop_unref(loop);
  }

  void RunMainLoop(int wakeFd, const std::function<bool()>& onWake) override
  {
    // mOnWake and mMainLoop are members because the fd callback below cannot capture; it reaches
    // them through gGtk.
    mMainLoop = g_main_loop_new(nullptr, FALSE);
    mOnWake = onWake;
    guint source = g_unix_fd_add(
      wakeFd, G_IO_IN,
      [](gint, GIOCondition, gpointer) -> gboolean {
        // The controller's wake handler returns true when the application should end.
        if (gGtk->mOnWake()) g_main_loop_quit(gGtk->mMainLoop);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
    g_main_loop_run(mMainLoop);
    // The watch is removed before the loop is freed, so it is not called after RunMainLoop
    // returns.
    g_source_remove(source);
    g_main_loop_unref(mMainLoop);
    mMainLoop = nullptr;
  }

  void QuitMainLoop() override
  {
    if (mMainLoop) g_main_loop_quit(mMainLoop);
  }

  bool ScreenSize(int* w, int* h) override
  {
    // Work area of the primary monitor, else of the first; false when there is no display or
    // monitor.
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return false;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    *w = area.width;
    *h = area.height;
    return true;
  }

private:
  // Builds window, vertical box and client area; the menu bar is added to the box later by
  // BuildMenuBar.
  void CreateWindow(Window& w)
  {
    Entry e;
    e.topLevel = true;
    e.widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(e.widget);
    gtk_window_set_title(win, w.text.c_str());
    gtk_window_set_resizable(win, (w.resFlags & SWELL_DLG_WS_RESIZABLE) != 0);
    // Kept above its owner when the owner is a top-level GTK window.
    if (Entry* owner = Get(w.parent); owner && GTK_IS_WINDOW(owner->widget))
      gtk_window_set_transient_for(win, GTK_WINDOW(owner->widget));
    gtk_window_set_modal(win, w.modal);
    // The initial position; a window manager may place it elsewhere.
    gtk_window_move(win, w.x, w.y);
    e.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    e.fixed = GTK_WIDGET(g_object_new(swell_client_get_type(), nullptr));
    SetClientSize(e.fixed, w.w, w.h);
    // Packed at the end so a menu bar packed at the start sits above it.
    gtk_box_pack_end(GTK_BOX(e.box), e.fixed, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(e.widget), e.box);
    g_signal_connect(e.widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer h) -> gboolean {
                       SWELL_UserCloseWindow(HandleOf(h));
                       // The model decides; if it destroys the window, Destroyed removes the
                       // widget.
                       return TRUE; // the model decides whether the window goes
                     }),
                     w.handle);
    // key-press-event handlers run before GtkWindow's own handler, which forwards the key to the
    // focused widget, so DialogKey can take Return and Escape first.
    g_signal_connect(e.widget, "key-press-event",
                     G_CALLBACK(+[](GtkWidget* win, GdkEventKey* ev, gpointer h) -> gboolean {
                       return gGtk->DialogKey(HandleOf(h), GTK_WINDOW(win), ev);
                     }),
                     w.handle);
    // Every window reports activation; ActivationChanged recomputes across all of them.
    g_signal_connect(e.widget, "notify::is-active",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { gGtk->ActivationChanged(); }), nullptr);
    mEntries[w.handle] = std::move(e);
  }

  void CreateControl(Window& c)
  {
    Entry* parent = Get(c.parent);
    // A control needs a dialog's client area; otherwise it gets no entry and later changes to it
    // are ignored.
    if (!parent || !parent->fixed) return;
    Entry e;
    gpointer h = c.handle;
    switch (c.kind)
    {
      case Kind::Group: e.widget = gtk_frame_new(c.text.c_str()); break;
      case Kind::Label:
        e.widget = gtk_label_new(c.text.c_str());
        // extra below 0 aligns left, above 0 right, 0 centres.
        gtk_label_set_xalign(GTK_LABEL(e.widget), c.extra < 0 ? 0.f : c.extra > 0 ? 1.f : 0.5f);
        gtk_label_set_yalign(GTK_LABEL(e.widget), 0.f);
        break;
      case Kind::Combo:
        e.widget = gtk_combo_box_text_new();
        // Long items are shortened in the middle at the list's width, which
        // keeps what tells similar device and port names apart; the open
        // list is as wide as its longest item.
        if (GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(e.widget)))
        {
          for (GList* l = cells; l; l = l->next)
            if (GTK_IS_CELL_RENDERER_TEXT(l->data)) g_object_set(l->data, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
          g_list_free(cells);
        }
        g_signal_connect(e.widget, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer h) {
                           // Reports -1 when no item is active.
                           if (!gGtk->mUpdating) SWELL_UserSelectComboItem(HandleOf(h), gtk_combo_box_get_active(box));
                         }),
                         h);
        break;
      case Kind::CheckBox:
        e.widget = gtk_check_button_new_with_label(c.text.c_str());
        EllipsiseText(e.widget);
        g_signal_connect(e.widget, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer h) {
                           if (!gGtk->mUpdating) gGtk->UserClick(HandleOf(h));
                         }),
                         h);
        break;
      case Kind::Button:
        e.widget = gtk_button_new_with_label(c.text.c_str());
        EllipsiseText(e.widget);
        g_signal_connect(e.widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer h) {
                           if (!gGtk->mUpdating) gGtk->UserClick(HandleOf(h));
                         }),
                         h);
        // extra 1 marks the default button, which becomes the window's default widget.
        if (c.extra == 1)
        {
          gtk_widget_set_can_default(e.widget, TRUE);
          gtk_window_set_default(GTK_WINDOW(parent->widget), e.widget);
        }
        break;
      default: return;
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(e.widget), "swell-control");
    // Lets HandleOfWidget map a focused widget back to its control.
    g_object_set_data(G_OBJECT(e.widget), "swell-hwnd", h);
    // Freed together with the widget; stays zero until Place below fills it.
    g_object_set_data_full(G_OBJECT(e.widget), "swell-frame", new Frame,
                           [](gpointer f) { delete static_cast<Frame*>(f); });
    gtk_widget_set_sensitive(e.widget, c.enabled);
    gtk_fixed_put(GTK_FIXED(parent->fixed), e.widget, c.x, c.y);
    mEntries[c.handle] = std::move(e);
    // Place reads the entry from the map, so it runs after the entry is stored.
    Place(c, mEntries[c.handle]);
    if (c.visible) gtk_widget_show(mEntries[c.handle].widget);
  }

  // A click that GTK reports after it has already toggled a check box: the
  // model toggles and notifies, which sets the widget to the model's state.
  void UserClick(HWND h) { SWELL_UserClickButton(h); }

  void SetText(Window& w, Entry& e)
  {
    const char* t = w.text.c_str();
    if (GTK_IS_WINDOW(e.widget))
      gtk_window_set_title(GTK_WINDOW(e.widget), t);
    else if (GTK_IS_FRAME(e.widget))
      gtk_frame_set_label(GTK_FRAME(e.widget), t);
    else if (GTK_IS_LABEL(e.widget))
      gtk_label_set_text(GTK_LABEL(e.widget), t);
    else if (GTK_IS_BUTTON(e.widget))
    {
      gtk_button_set_label(GTK_BUTTON(e.widget), t);
      EllipsiseText(e.widget); // the label may be new
    }
  }

  // For top-level windows the model's size is the client size; GTK adds the menu bar and
  // decoration.
  void Place(Window& w, Entry& e)
  {
    if (e.topLevel)
    {
      if (!e.fixed) return; // message boxes size themselves
      gtk_window_move(GTK_WINDOW(e.widget), w.x, w.y);
      SetClientSize(e.fixed, w.w, w.h);
      // GTK never makes a window smaller than its request, so asking for 1 by 1 leaves it exactly
      // at the new request.
      gtk_window_resize(GTK_WINDOW(e.widget), 1, 1); // shrink to the new request
      return;
    }
    Entry* parent = Get(w.parent);
    if (!parent || !parent->fixed) return;
    // The frame is what ClientAllocate uses; the GtkFixed move only keeps the container's own
    // record in step.
    if (Frame* f = FrameOf(e.widget)) *f = Frame{w.x, w.y, w.w, w.h, w.kind};
    gtk_fixed_move(GTK_FIXED(parent->fixed), e.widget, w.x, w.y);
    gtk_widget_queue_resize(e.widget);
  }

  void AddMenuItems(GtkWidget* shell, HMENU menu, HWND hwnd, int depth)
  {
    swell::Menu* m = swell::FindMenu(menu);
    // The depth limit stops the recursion for a menu that contains itself.
    if (!m || depth > 16) return;
    for (const swell::MenuItem& item : m->items)
    {
      GtkWidget* mi;
      if (item.type == MFT_SEPARATOR)
        mi = gtk_separator_menu_item_new();
      else
      {
        mi = gtk_menu_item_new_with_mnemonic(Mnemonic(item.text).c_str());
        gtk_widget_set_sensitive(mi, (item.state & MFS_GRAYED) == 0);
        if (item.sub)
        {
          GtkWidget* sub = gtk_menu_new();
          AddMenuItems(sub, item.sub, hwnd, depth + 1);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(mi), sub);
        }
        else
        {
          // The item remembers its window; the menu id travels as the signal's data.
          g_object_set_data(G_OBJECT(mi), "swell-hwnd", hwnd);
          g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer id) {
                             SWELL_UserChooseMenuItem(GPOINTER_TO_INT(id),
                                                      HandleOf(g_object_get_data(G_OBJECT(item), "swell-hwnd")));
                           }),
                           GINT_TO_POINTER(item.id));
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), mi);
    }
  }

  void BuildMenuBar(Window& w, Entry& e)
  {
    // The whole bar is rebuilt on every change; a missing or unknown menu leaves the window with
    // none.
    if (!e.box) return;
    if (e.menubar) gtk_widget_destroy(e.menubar);
    e.menubar = nullptr;
    if (!w.menu || !swell::FindMenu(w.menu)) return;
    e.menubar = gtk_menu_bar_new();
    AddMenuItems(e.menubar, w.menu, w.handle, 0);
    gtk_box_pack_start(GTK_BOX(e.box), e.menubar, FALSE, FALSE, 0);
    if (w.visible) gtk_widget_show_all(e.menubar);
  }

  void UpdateView(Window& w, Entry& e)
  {
    if (!e.fixed) return;
    // The poll is restarted on each call so a new frame rate takes effect.
    if (e.timer) g_source_remove(e.timer);
    e.timer = 0;
    if (!w.view)
    {
      if (e.area) gtk_widget_destroy(e.area);
      e.area = nullptr;
      return;
    }
    if (!e.area)
    {
      e.area = gtk_drawing_area_new();
      gtk_widget_add_events(e.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                      GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
      gpointer h = w.handle;
      g_signal_connect(e.area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer h) -> gboolean {
                         gGtk->Draw(HandleOf(h), cr);
                         return TRUE;
                       }),
                       h);
      g_signal_connect(e.area, "button-press-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer h) -> gboolean {
                         if (ev->type != GDK_BUTTON_PRESS) return TRUE;
                         if (Entry* en = gGtk->Get(HandleOf(h))) en->mouseDown = true;
                         SWELL_UserMouse(HandleOf(h), SWELL_MouseEventKind::Down, static_cast<int>(ev->x),
                                         static_cast<int>(ev->y), MouseMods(ev->state, ev->button));
                         return TRUE;
                       }),
                       h);
      g_signal_connect(e.area, "motion-notify-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventMotion* ev, gpointer h) -> gboolean {
                         Entry* en = gGtk->Get(HandleOf(h));
                         if (en && en->mouseDown)
                           SWELL_UserMouse(HandleOf(h), SWELL_MouseEventKind::Drag, static_cast<int>(ev->x),
                                           static_cast<int>(ev->y), MouseMods(ev->state, 0));
                         return TRUE;
                       }),
                       h);
      g_signal_connect(e.area, "button-release-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer h) -> gboolean {
                         if (Entry* en = gGtk->Get(HandleOf(h))) en->mouseDown = false;
                         SWELL_UserMouse(HandleOf(h), SWELL_MouseEventKind::Up, static_cast<int>(ev->x),
                                         static_cast<int>(ev->y), MouseMods(ev->state, ev->button));
                         return TRUE;
                       }),
                       h);
      g_signal_connect(e.area, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* ev, gpointer h) -> gboolean {
                         float d = 0.f;
                         if (ev->direction == GDK_SCROLL_UP)
                           d = 1.f;
                         else if (ev->direction == GDK_SCROLL_DOWN)
                           d = -1.f;
                         else if (ev->direction == GDK_SCROLL_SMOOTH)
                           d = static_cast<float>(-ev->delta_y);
                         if (d != 0.f)
                           SWELL_UserMouse(HandleOf(h), SWELL_MouseEventKind::Wheel, static_cast<int>(ev->x),
                                           static_cast<int>(ev->y), MouseMods(ev->state, 0), d);
                         return TRUE;
                       }),
                       h);
      // Under the controls: the view is put first.
      gtk_fixed_put(GTK_FIXED(e.fixed), e.area, 0, 0);
      if (w.visible) gtk_widget_show(e.area);
    }
    // Polls every 1000 / viewFps ms (60 gives 16 ms) and queues a redraw only when the view
    // reports itself dirty.
    e.timer = g_timeout_add(
      static_cast<guint>(1000 / w.viewFps),
      [](gpointer h) -> gboolean {
        Entry* en = gGtk->Get(HandleOf(h));
        Window* win = swell::Find(HandleOf(h));
        if (en && en->area && win && win->view && win->view->IsDirty()) gtk_widget_queue_draw(en->area);
        return G_SOURCE_CONTINUE;
      },
      w.handle);
  }

  void Draw(HWND h, cairo_t* cr)
  {
    Window* w = swell::Find(h);
    Entry* e = Get(h);
    SWELL_ViewFrame f{};
    // Also requires each source row to hold at least width times 4 bytes.
    if (!w || !e || !w->view || !w->view->GetFrame(&f) || !f.pixels || f.width <= 0 || f.height <= 0 ||
        f.stride < f.width * 4)
      return;
    // Cairo wants premultiplied native-endian ARGB.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, f.width);
    e->argb.resize(static_cast<size_t>(stride) * f.height);
    for (int y = 0; y < f.height; ++y)
    {
      const unsigned char* src = f.pixels + static_cast<size_t>(y) * f.stride;
      auto* dst = reinterpret_cast<uint32_t*>(e->argb.data() + static_cast<size_t>(y) * stride);
      for (int x = 0; x < f.width; ++x, src += 4)
      {
        // Source bytes are red, green, blue, alpha. Example 200, 100, 0, 128 gives r 100, g 50, b
        // 0 and the pixel 0x80643200.
        const uint32_t a = src[3];
        const uint32_t r = src[0] * a / 255, g = src[1] * a / 255, b = src[2] * a / 255;
        dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
      }
    }
    cairo_surface_t* s =
      cairo_image_surface_create_for_data(e->argb.data(), CAIRO_FORMAT_ARGB32, f.width, f.height, stride);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(s);
  }

  void CreateMessageBox(Window& box)
  {
    Entry* owner = Get(box.parent);
    GtkWindow* parentWin = owner && GTK_IS_WINDOW(owner->widget) ? GTK_WINDOW(owner->widget) : nullptr;
    char text[4096];
    // The message is the text of the box's text control, cut to 4095 characters.
    GetWindowText(GetDlgItem(box.handle, SWELL_MSGBOX_TEXT_ID), text, sizeof(text));
    GtkWidget* dlg =
      gtk_message_dialog_new(parentWin, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dlg), box.text.c_str());
    for (HWND c : box.children)
    {
      Window* b = swell::Find(c);
      if (b && b->kind == Kind::Button)
      {
        // A button's response id is its control id, so the response handler can find the control
        // again.
        gtk_dialog_add_button(GTK_DIALOG(dlg), b->text.c_str(), b->id);
        if (b->extra == 1) gtk_dialog_set_default_response(GTK_DIALOG(dlg), b->id);
      }
    }
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer h) {
                       // Positive responses are control ids; GTK's own responses, such as closing
                       // the dialog, are negative and act as closing the box.
                       if (response > 0)
                         SWELL_UserClickButton(GetDlgItem(HandleOf(h), response));
                       else
                         SWELL_UserCloseWindow(HandleOf(h));
                     }),
                     box.handle);
    g_signal_connect(dlg, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer h) -> gboolean {
                       SWELL_UserCloseWindow(HandleOf(h));
                       return TRUE;
                     }),
                     box.handle);
    // The entry has no box or client area, so Place, UpdateView and BuildMenuBar leave it alone.
    Entry e;
    e.topLevel = true;
    e.widget = dlg;
    mEntries[box.handle] = std::move(e);
    gtk_widget_show_all(dlg);
  }

  // Return and Escape act as the dialog's default and Cancel buttons, before
  // the focused control sees them (a drop-down would open on Return).
  gboolean DialogKey(HWND dialog, GtkWindow* win, GdkEventKey* ev)
  {
    const guint mods = ev->state & gtk_accelerator_get_default_mod_mask();
    // Return or Escape with Control, Alt or Super is left to GTK.
    if (mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) return FALSE;
    switch (ev->keyval)
    {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      // Passes the control holding the focus, or null when none does.
      case GDK_KEY_ISO_Enter: SWELL_UserPressReturn(dialog, HandleOfWidget(gtk_window_get_focus(win))); return TRUE;
      case GDK_KEY_Escape: SWELL_UserPressEscape(dialog); return TRUE;
      default: return FALSE;
    }
  }

  void ActivationChanged()
  {
    bool anyActive = false;
    for (auto& [h, e] : mEntries)
      if (e.topLevel && gtk_window_is_active(GTK_WINDOW(e.widget))) anyActive = true;
    // Only changes between some window active and none active reach the application.
    if (anyActive == mActive) return;
    mActive = anyActive;
    SWELL_UserActivateApp(anyActive);
  }

  std::unordered_map<HWND, Entry> mEntries;
  // Nonzero while the backend itself sets widgets or destroys them.
  int mUpdating = 0; // model-to-widget updates in progress: not user actions
  guint mMenuIdle = 0;
  bool mActive = false;
  GMainLoop* mMainLoop = nullptr;
  std::function<bool()> mOnWake;
};

} // namespace

swell::Backend* SWELL_CreateGtkBackend(int* argc, char*** argv)
{
  // Null also when GTK cannot open its display; SWELL_RunApplication then runs headless.
  if (gGtk) return nullptr; // one view per process
  if (!gtk_init_check(argc, argv)) return nullptr;
  // Dialog controls are laid out at fixed sizes made for compact controls:
  // keep GTK's padding from pushing neighbours over each other.
  GtkCssProvider* css = gtk_css_provider_new();
  // Applies to every widget tagged swell-control by CreateControl.
  gtk_css_provider_load_from_data(css,
                                  "button.swell-control, .swell-control button"
                                  " { padding: 0 3px; min-height: 0; min-width: 0; }"
                                  ".swell-control, .swell-control label { font-size: 11px; }"
                                  // A check box starts at its frame's left edge, its text ends at the right.
                                  "checkbutton.swell-control check { margin-left: 0; }"
                                  "checkbutton.swell-control label { margin-right: 0; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference, so the provider stays in use.
  g_object_unref(css);
  gGtk = new GtkBackend();
  return gGtk;
}

GtkWidget* SWELL_GtkGetWidget(HWND hwnd)
{
  // Null without a backend or for a handle with no widgets, such as a message box before it runs.
  Entry* e = gGtk ? gGtk->Get(hwnd) : nullptr;
  return e ? e->widget : nullptr;
}

int SWELL_RunApplication(SWELL_AppMainFunc appMain, int argc, char** argv)
{
  bool headless = false;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && !std::strcmp(argv[i], "--headless")) headless = true;
  // With neither an X nor a Wayland display there is nothing to show, so the run is headless as if
  // asked.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) headless = true;
  swell::Backend* view = headless ? nullptr : SWELL_CreateGtkBackend(&argc, &argv);
  const int rc = SWELL_RunApplicationWith(view, appMain);
  // Deleting the view after the run destroys any windows still open.
  delete view;
  return rc;
}
