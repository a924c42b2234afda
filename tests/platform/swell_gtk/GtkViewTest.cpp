// The GTK view of the window model, on a real (virtual) display.
#include "swell.h"
#include "swell_gtk.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// X headers last: their macros (None, Bool, ...) clash with other headers.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Constant-initialised to null, so it is set before the registration helpers below link their
// dialogs into it during static initialisation.
SWELL_DialogResourceIndex* gHead = nullptr;
constexpr int kMainDlg = 40001, kPrefDlg = 40002;
constexpr int kCombo = 10, kCheck = 11, kLabel = 12;

// The fourth field is the control id and the next four are x, y, width and height, as the layout
// test checks; the group box has id -1.
const SWELL_DlgResourceEntry kControls[] = {
  {SWELL_CTL_GROUP, 0, "Audio Settings", -1, 5, 10, 300, 150, 0},
  {SWELL_CTL_LABEL, -1, "Driver Type", kLabel, 20, 32, 100, 20, 0},
  {SWELL_CTL_COMBO, 0, "", kCombo, 20, 50, 150, 100, 3},
  {SWELL_CTL_CHECKBOX, 0, "Mono", kCheck, 125, 128, 56, 100, 0},
  {SWELL_CTL_BUTTON, 1, "OK", IDOK, 192, 183, 50, 20, 0},
  {SWELL_CTL_BUTTON, 0, "Cancel", IDCANCEL, 252, 183, 50, 20, 0},
};

// The main dialog has no controls; it only carries the menu and the view.
void BuildMain(HWND hwnd, int)
{
  SWELL_MakeSetCurParms(1.f, 1.f, 0.f, 0.f, hwnd, false, false);
  SWELL_GenerateDialogFromList(nullptr, 0);
}
void BuildPref(HWND hwnd, int)
{
  SWELL_MakeSetCurParms(1.f, 1.f, 0.f, 0.f, hwnd, false, false);
  SWELL_GenerateDialogFromList(kControls, static_cast<int>(std::size(kControls)));
}
// The main window's 750 by 400 matches the view's pixel size, which the first test checks.
SWELL_DialogRegHelper gRegMain(&gHead, BuildMain, kMainDlg, 0xc, "Tarnvel", 750, 400, 1.0);
SWELL_DialogRegHelper gRegPref(&gHead, BuildPref, kPrefDlg, 0xc, "Preferences", 320, 220, 1.0);

// Holds each WM_COMMAND wParam in order of arrival; SetUp clears it.
std::vector<WPARAM> gCommands;
INT_PTR Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM)
{
  if (msg == WM_COMMAND)
  {
    gCommands.push_back(wp);
    // The id becomes the dialog's result, which SWELL_DialogBox returns.
    if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(hwnd, LOWORD(wp));
    return 1;
  }
  return msg == WM_INITDIALOG;
}

// Left half red, right half blue; records mouse input.
class TwoColourView : public SWELL_ViewProvider
{
public:
  // 750 * 400 pixels of 4 bytes each, zero-filled, so green stays 0; column 375 divides red from
  // blue.
  TwoColourView() : mPixels(750 * 400 * 4)
  {
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 750; ++x)
      {
        unsigned char* p = &mPixels[(y * 750 + x) * 4];
        p[0] = x < 375 ? 255 : 0;
        p[2] = x < 375 ? 0 : 255;
        p[3] = 255;
      }
  }
  // Always dirty, so the view fetches frames as it repaints.
  bool IsDirty() override { return true; }
  bool GetFrame(SWELL_ViewFrame* f) override
  {
    // frames counts fetches; the first test waits for one as proof the view drew.
    ++frames;
    *f = SWELL_ViewFrame{mPixels.data(), 750, 400, 750 * 4};
    return true;
  }
  // Each event adds "kind x,y mods;", so a whole gesture compares as one string.
  void OnMouseDown(int x, int y, int mods) override { log += "down " + Pos(x, y, mods); }
  void OnMouseDrag(int x, int y, int dx, int dy, int mods) override
  {
    log += "drag " + std::to_string(dx) + "," + std::to_string(dy) + " " + Pos(x, y, mods);
  }
  void OnMouseUp(int x, int y, int mods) override { log += "up " + Pos(x, y, mods); }
  void OnMouseWheel(int, int, int, float) override {}
  static std::string Pos(int x, int y, int mods)
  {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(mods) + ";";
  }
  int frames = 0;
  std::string log;

private:
  std::vector<unsigned char> mPixels;
};

bool PumpUntil(const std::function<bool()>& done, int ms = 5000)
{
  // Drains pending GTK events, tests done and sleeps 5 ms until the deadline, then tests once
  // more.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end)
  {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

void Pump(int ms)
{
  // Runs the event loop for the full time, since the condition never holds.
  PumpUntil([] { return false; }, ms);
}

template <class T>
T* FindChild(GtkWidget* w, GType type, const char* label = nullptr)
{
  // Searches depth first; a label only narrows the match for menu items, so with a label any other
  // widget of the type is passed over.
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type))
  {
    if (!label || (GTK_IS_MENU_ITEM(w) && !std::strcmp(gtk_menu_item_get_label(GTK_MENU_ITEM(w)), label)))
      return reinterpret_cast<T*>(w);
  }
  // A submenu is not among a menu item's container children, so it is followed explicitly and its
  // result returned.
  if (GTK_IS_MENU_ITEM(w) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)))
    return FindChild<T>(gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)), type, label);
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  // gtk_container_get_children returns a new list that the caller frees; freeing it leaves the
  // widgets alone.
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  T* found = nullptr;
  for (GList* l = children; l && !found; l = l->next)
    found = FindChild<T>(static_cast<GtkWidget*>(l->data), type, label);
  g_list_free(children);
  return found;
}

// RGB of one pixel of a screenshot.
unsigned Pixel(GdkPixbuf* pb, int x, int y)
{
  // The pixel starts y rows of rowstride bytes and x pixels of n_channels bytes in; alpha is
  // ignored and the result is 0xRRGGBB.
  const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
  return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
}

GdkPixbuf* Screenshot(HWND hwnd, const char* name)
{
  GdkWindow* gw = gtk_widget_get_window(SWELL_GtkGetWidget(hwnd));
  // Grabs the toplevel's whole GdkWindow, menu bar included, and saves it as a PNG for inspection;
  // the caller unrefs the result.
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
  if (pb) gdk_pixbuf_save(pb, (std::string(SWELL_GTK_TEST_OUTPUT_DIR "/") + name).c_str(), "png", nullptr, nullptr);
  return pb;
}

class GtkViewTest : public ::testing::Test
{
protected:
  static swell::Backend* View()
  {
    // Created once per process and shared by all tests; it is null when no display is available,
    // and SetUp then fails.
    static swell::Backend* view = [] {
      int argc = 0;
      char** argv = nullptr;
      return SWELL_CreateGtkBackend(&argc, &argv);
    }();
    return view;
  }
  void SetUp() override
  {
    ASSERT_TRUE(View()) << "no display: run under xvfb-run";
    swell::SetBackend(View());
    gCommands.clear();
  }
  void TearDown() override
  {
    // IsWindow skips a window the test has already destroyed.
    if (IsWindow(main)) DestroyWindow(main);
    // Clears the driver so a later dialog never runs a lambda that refers to a finished test's
    // locals.
    SWELL_SetModalDriver({});
    swell::SetBackend(nullptr);
  }
  HWND main = nullptr;
  TwoColourView view; // outlives the main window
};

TEST_F(GtkViewTest, MainWindowShowsTheViewBelowItsMenuBarAndTakesClicks)
{
  HWND hwnd = main = SWELL_CreateDialog(gHead, kMainDlg, nullptr, Proc, 0);
  ASSERT_TRUE(hwnd);
  HMENU menu = CreatePopupMenu();
  const SWELL_MenuGen_Entry entries[] = {
    {SWELL_MENUGEN_POPUP_PREFIX "&File", 0}, {"&Quit", 40007}, {SWELL_MENUGEN_ENDPOPUP, 0}};
  SWELL_GenerateMenuFromList(menu, entries, 3);
  SetMenu(hwnd, menu);
  SWELL_SetWindowView(hwnd, &view, 60);
  ShowWindow(hwnd, 2);

  GtkWidget* win = SWELL_GtkGetWidget(hwnd);
  ASSERT_TRUE(win);
  // Waits until the window is mapped and the view has drawn, then gives the frame time to reach
  // the screen.
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(win) && view.frames > 0; }));
  Pump(200);
  EXPECT_EQ(gtk_widget_get_allocated_width(win), 750);

  GdkPixbuf* shot = Screenshot(hwnd, "swell_gtk_main_window.png");
  ASSERT_TRUE(shot);
  // The shot is taller than 400 because of the menu bar; samples at h - 100 fall in the view, x
  // 100 in the red half and x 650 in the blue.
  const int h = gdk_pixbuf_get_height(shot);
  EXPECT_GT(h, 400) << "menu bar above the view";
  EXPECT_EQ(Pixel(shot, 100, h - 100), 0xff0000u);
  EXPECT_EQ(Pixel(shot, 650, h - 100), 0x0000ffu);
  EXPECT_NE(Pixel(shot, 100, 2), 0xff0000u) << "the menu bar is not covered by the view";
  g_object_unref(shot);

  // A Shift-drag through the X server lands in the view, in view pixels.
  GtkWidget* area = FindChild<GtkWidget>(win, GTK_TYPE_DRAWING_AREA);
  ASSERT_TRUE(area);
  GdkWindow* areaWin = gtk_widget_get_window(area);
  int ox = 0, oy = 0;
  // The drawing area's origin in root coordinates turns view positions into the screen positions
  // XTest uses.
  gdk_window_get_origin(areaWin, &ox, &oy);
  Display* d = GDK_WINDOW_XDISPLAY(areaWin);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  XTestFakeMotionEvent(d, -1, ox + 30, oy + 40, CurrentTime);
  XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeMotionEvent(d, -1, ox + 35, oy + 50, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XTestFakeKeyEvent(d, shift, False, CurrentTime);
  XFlush(d);
  ASSERT_TRUE(PumpUntil([&] { return view.log.find("up") != std::string::npos; })) << view.log;
  const std::string mods = std::to_string(SWELL_MOUSE_LBUTTON | SWELL_MOUSE_SHIFT);
  // Down at 30,40, a move of 5,10 to 35,50, and up there, each with the left button and Shift
  // held.
  EXPECT_EQ(view.log, "down 30,40 " + mods + ";drag 5,10 35,50 " + mods + ";up 35,50 " + mods + ";");

  // Choosing a menu item reaches the window as its command.
  GtkMenuItem* quit = FindChild<GtkMenuItem>(win, GTK_TYPE_MENU_ITEM, "_Quit");
  ASSERT_TRUE(quit);
  gtk_menu_item_activate(quit);
  EXPECT_EQ(gCommands, std::vector<WPARAM>{40007});

  // The window's close box asks the model; the model's DestroyWindow closes it.
  DestroyWindow(hwnd);
  EXPECT_EQ(SWELL_GtkGetWidget(hwnd), nullptr);
  EXPECT_EQ(view.log.find("detached"), std::string::npos);
  Pump(50);
}

TEST_F(GtkViewTest, DialogControlsMirrorTheModelBothWays)
{
  INT_PTR boxAnswer = 0;
  // The driver runs for each modal window with its handle, and the title tells the dialog from the
  // message box.
  SWELL_SetModalDriver([&](HWND dlg) {
    char title[64];
    GetWindowText(dlg, title, sizeof(title));
    if (std::string(title) != "Preferences")
    {
      // The message box is a GtkMessageDialog; answer it as the user would.
      GtkWidget* box = SWELL_GtkGetWidget(dlg);
      ASSERT_TRUE(box && GTK_IS_MESSAGE_DIALOG(box));
      // The response id IDOK ends the box as if OK were chosen.
      gtk_dialog_response(GTK_DIALOG(box), IDOK);
      return;
    }
    GtkWidget* win = SWELL_GtkGetWidget(dlg);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(win); }));
    HWND combo = GetDlgItem(dlg, kCombo), check = GetDlgItem(dlg, kCheck);
    GtkWidget* comboW = SWELL_GtkGetWidget(combo);
    GtkWidget* checkW = SWELL_GtkGetWidget(check);
    ASSERT_TRUE(GTK_IS_COMBO_BOX_TEXT(comboW));
    ASSERT_TRUE(GTK_IS_CHECK_BUTTON(checkW));
    EXPECT_TRUE(GTK_IS_FRAME(SWELL_GtkGetWidget(GetDlgItem(dlg, -1))));

    // Model to widgets, with no notification back.
    for (const char* t : {"32", "64", "128"}) SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessage(combo, CB_SETCURSEL, 1, 0);
    SendMessage(check, BM_SETCHECK, BST_CHECKED, 0);
    SetWindowText(GetDlgItem(dlg, kLabel), "Driver");
    EnableWindow(GetDlgItem(dlg, IDCANCEL), false);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(comboW)), 1);
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(comboW));
    EXPECT_STREQ(text, "64");
    g_free(text);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkW)));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(SWELL_GtkGetWidget(GetDlgItem(dlg, kLabel)))), "Driver");
    EXPECT_FALSE(gtk_widget_get_sensitive(SWELL_GtkGetWidget(GetDlgItem(dlg, IDCANCEL))));
    EXPECT_TRUE(gCommands.empty());

    // Controls sit at their resource coordinates.
    int x = 0, y = 0;
    // The OK button's origin in the window equals its resource position 192,183.
    gtk_widget_translate_coordinates(SWELL_GtkGetWidget(GetDlgItem(dlg, IDOK)), win, 0, 0, &x, &y);
    EXPECT_EQ(x, 192);
    EXPECT_EQ(y, 183);
    Pump(100);
    if (GdkPixbuf* shot = Screenshot(dlg, "swell_gtk_preferences.png")) g_object_unref(shot);

    // Widgets to the model, through the messages a real action sends.
    gtk_combo_box_set_active(GTK_COMBO_BOX(comboW), 2);
    EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 2);
    gtk_button_clicked(GTK_BUTTON(checkW));
    EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkW)));
    EXPECT_EQ(gCommands, (std::vector<WPARAM>{MAKEWPARAM(kCombo, CBN_SELCHANGE), MAKEWPARAM(kCheck, BN_CLICKED)}));

    // The message box runs nested in this dialog's driver; clicking OK afterwards ends the dialog
    // through Proc with IDOK.
    boxAnswer = MessageBox(dlg, "Hollowfen", "Tarnvel", MB_OKCANCEL);
    gtk_button_clicked(GTK_BUTTON(SWELL_GtkGetWidget(GetDlgItem(dlg, IDOK))));
  });
  EXPECT_EQ(SWELL_DialogBox(gHead, kPrefDlg, nullptr, Proc, 0), IDOK);
  EXPECT_EQ(boxAnswer, IDOK);
  Pump(50);
}

GdkRectangle AllocationIn(GtkWidget* control, GtkWidget* win)
{
  // Size from the allocation, origin translated into window coordinates.
  GdkRectangle r{0, 0, gtk_widget_get_allocated_width(control), gtk_widget_get_allocated_height(control)};
  gtk_widget_translate_coordinates(control, win, 0, 0, &r.x, &r.y);
  return r;
}

TEST_F(GtkViewTest, ControlsStayInTheirFramesWhateverTheirContent)
{
  SWELL_SetModalDriver([&](HWND dlg) {
    GtkWidget* win = SWELL_GtkGetWidget(dlg);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(win); }));
    // Seventy 'W's and a long button text must not grow their controls.
    const std::string longItem(70, 'W');
    SendMessage(GetDlgItem(dlg, kCombo), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(longItem.c_str()));
    SendMessage(GetDlgItem(dlg, kCombo), CB_SETCURSEL, 0, 0);
    SetWindowText(GetDlgItem(dlg, IDOK), "A button text far too long for its frame");
    Pump(100);

    EXPECT_EQ(gtk_widget_get_allocated_width(win), 320);
    EXPECT_EQ(gtk_widget_get_allocated_height(win), 220);
    // A drop-down: its frame's width, one line high, at its top.
    const GdkRectangle combo = AllocationIn(SWELL_GtkGetWidget(GetDlgItem(dlg, kCombo)), win);
    EXPECT_EQ(combo.x, 20);
    EXPECT_EQ(combo.y, 50);
    EXPECT_EQ(combo.width, 150);
    EXPECT_LT(combo.height, 40);
    // A check box: centred vertically in its 100 pixel frame, inside it.
    const GdkRectangle check = AllocationIn(SWELL_GtkGetWidget(GetDlgItem(dlg, kCheck)), win);
    EXPECT_EQ(check.x, 125);
    EXPECT_LE(check.width, 56);
    // The check box's centre must be within a pixel of 178, the middle of its frame from y 128
    // with height 100.
    EXPECT_NEAR(check.y + check.height / 2.0, 128 + 50, 1.0);
    const GdkRectangle ok = AllocationIn(SWELL_GtkGetWidget(GetDlgItem(dlg, IDOK)), win);
    EXPECT_EQ(ok.x, 192);
    EXPECT_EQ(ok.width, 50);
    EXPECT_EQ(ok.height, 20);
    if (GdkPixbuf* shot = Screenshot(dlg, "swell_gtk_long_content.png")) g_object_unref(shot);
    EndDialog(dlg, IDOK);
  });
  EXPECT_EQ(SWELL_DialogBox(gHead, kPrefDlg, nullptr, Proc, 0), IDOK);
}

// Presses a key through the X server into a window that has the keyboard.
void PressKey(GtkWidget* win, KeySym sym)
{
  Display* d = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(win));
  // The window is focused and awaited as active first, so the key reaches it.
  XSetInputFocus(d, GDK_WINDOW_XID(gtk_widget_get_window(win)), RevertToParent, CurrentTime);
  XSync(d, False);
  PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(win)); });
  const KeyCode code = XKeysymToKeycode(d, sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
  Pump(100);
}

TEST_F(GtkViewTest, ReturnPressesTheDefaultOrFocusedButtonAndEscapeCancels)
{
  struct Case
  {
    const char* name;
    KeySym key;
    int focus; // control id; 0 for none
    int disabled; // control id; 0 for none
    std::vector<WPARAM> commands;
  };
  // Return or keypad Enter on a drop-down or check box presses OK; on a push button it presses
  // that button; Escape presses Cancel; a disabled target gets nothing.
  const Case cases[] = {
    {"ReturnOnADropDown", XK_Return, kCombo, 0, {MAKEWPARAM(IDOK, BN_CLICKED)}},
    {"ReturnOnACheckBox", XK_KP_Enter, kCheck, 0, {MAKEWPARAM(IDOK, BN_CLICKED)}},
    {"ReturnOnAPushButton", XK_Return, IDCANCEL, 0, {MAKEWPARAM(IDCANCEL, BN_CLICKED)}},
    {"ReturnWithTheDefaultDisabled", XK_Return, kCombo, IDOK, {}},
    {"Escape", XK_Escape, kCombo, 0, {MAKEWPARAM(IDCANCEL, BN_CLICKED)}},
    {"EscapeWithCancelDisabled", XK_Escape, kCombo, IDCANCEL, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    gCommands.clear();
    // c is captured by reference; that holds because SWELL_DialogBox returns within this
    // iteration.
    SWELL_SetModalDriver([&](HWND dlg) {
      GtkWidget* win = SWELL_GtkGetWidget(dlg);
      ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(win); }));
      if (c.disabled) EnableWindow(GetDlgItem(dlg, c.disabled), false);
      gtk_widget_grab_focus(SWELL_GtkGetWidget(GetDlgItem(dlg, c.focus)));
      PressKey(win, c.key);
      // Before the dialog is closed for the next case.
      EXPECT_EQ(gCommands, c.commands);
      // Return on the focused check box must not toggle it.
      EXPECT_EQ(SendMessage(GetDlgItem(dlg, kCheck), BM_GETCHECK, 0, 0), BST_UNCHECKED);
      EndDialog(dlg, 0);
    });
    SWELL_DialogBox(gHead, kPrefDlg, nullptr, Proc, 0);
  }
}

std::vector<int> gAppMsgs;
INT_PTR AppMain(int msg, INT_PTR, INT_PTR)
{
  gAppMsgs.push_back(msg);
  // A 100 ms GLib timeout posts the quit message once; G_SOURCE_REMOVE stops it repeating.
  if (msg == SWELLAPP_LOADED)
    g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        SWELL_PostQuitMessage(nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return 0;
}

TEST_F(GtkViewTest, ApplicationRunsTheGtkLoopUntilQuit)
{
  SWELL_RunApplicationWith(View(), AppMain);
  // Other messages may come between, so only the first two and the last two are checked.
  ASSERT_GE(gAppMsgs.size(), 4u);
  EXPECT_EQ(gAppMsgs[0], SWELLAPP_ONLOAD);
  EXPECT_EQ(gAppMsgs[1], SWELLAPP_LOADED);
  EXPECT_EQ(gAppMsgs[gAppMsgs.size() - 2], SWELLAPP_SHOULDDESTROY);
  EXPECT_EQ(gAppMsgs.back(), SWELLAPP_DESTROY);
}

} // namespace
