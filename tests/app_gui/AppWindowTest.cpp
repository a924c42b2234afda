// The application with its GTK window, in this process, on the display of
// xvfb-run: SWELL_RunApplication runs it on the test's main thread while a
// script, started from the event loop, acts as the user.

#include "AppFrame.h"
#include "AppGlobals.h"
#include "AppState.h"
#include "IGraphics.h"
#include "Tarnvel.h"
#include "resource.h"
#include "swell.h"
#include "swell_gtk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// X headers last: their macros (None, Bool, ...) clash with other headers.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Runs the event loop until done() holds or ms have passed.
bool PumpUntil(const std::function<bool()>& done, int ms = 10000)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done())
  {
    if (std::chrono::steady_clock::now() >= end) return false;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

GtkMenuItem* FindMenuItem(GtkWidget* w, const char* label)
{
  if (GTK_IS_MENU_ITEM(w))
  {
    const char* l = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    if (l && !std::strcmp(l, label)) return GTK_MENU_ITEM(w);
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) return FindMenuItem(sub, label);
    return nullptr;
  }
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  GtkMenuItem* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = FindMenuItem(static_cast<GtkWidget*>(l->data), label);
  g_list_free(children);
  return found;
}

GtkWidget* FindDrawingArea(GtkWidget* w)
{
  if (GTK_IS_DRAWING_AREA(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = children; l && !found; l = l->next) found = FindDrawingArea(static_cast<GtkWidget*>(l->data));
  g_list_free(children);
  return found;
}

int VisibleTopLevels()
{
  GList* all = gtk_window_list_toplevels();
  int n = 0;
  for (GList* l = all; l; l = l->next)
    if (gtk_widget_get_visible(static_cast<GtkWidget*>(l->data))) ++n;
  g_list_free(all);
  return n;
}

// What the X server shows of a window; saved into the build tree.
GdkPixbuf* Screenshot(GtkWidget* window, const char* name)
{
  GdkWindow* gw = gtk_widget_get_window(window);
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
  if (pb) gdk_pixbuf_save(pb, (std::string(APP_GUI_OUTPUT_DIR "/") + name).c_str(), "png", nullptr, nullptr);
  return pb;
}

// Pixels of the shot at (ox, oy) + frame position that differ from the
// editor's frame, in the given editor rectangle.
int FrameMismatches(GdkPixbuf* shot, int ox, int oy, IGraphics* gui, int x0, int y0, int x1, int y1)
{
  if (ox < 0 || oy < 0 || ox + gui->Width() > gdk_pixbuf_get_width(shot) || oy + gui->Height() > gdk_pixbuf_get_height(shot))
    return -1;
  const guchar* base = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), nc = gdk_pixbuf_get_n_channels(shot);
  int bad = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
    {
      const guchar* s = base + (oy + y) * stride + (ox + x) * nc;
      const unsigned char* f = gui->FrameData() + y * gui->FrameStride() + x * 4;
      if (s[0] != f[0] || s[1] != f[1] || s[2] != f[2]) ++bad;
    }
  return bad;
}

// Pixels that differ between two shots inside a rectangle of the shot.
int ShotDifferences(GdkPixbuf* a, GdkPixbuf* b, int x0, int y0, int x1, int y1)
{
  const int nc = gdk_pixbuf_get_n_channels(a);
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (std::memcmp(gdk_pixbuf_get_pixels(a) + y * gdk_pixbuf_get_rowstride(a) + x * nc,
                      gdk_pixbuf_get_pixels(b) + y * gdk_pixbuf_get_rowstride(b) + x * nc, 3))
        ++n;
  return n;
}

using Script = std::function<void()>;

class AppWindow : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
    if (!gINIPath) gINIPath = new char[kINIPathSize](); // a previous run's shut-down freed it
  }

  void TearDown() override
  {
    SWELL_SetModalDriver({});
    SWELL_SetCurrentMenu(nullptr);
  }

  // Runs the application as main does; once its window shows the editor,
  // the script plays the user. The result is SWELL_RunApplication's.
  int RunApplication(Script script)
  {
    mScript = std::move(script);
    SWELL_SetCurrentMenu(CreateApplicationMenuBar());
    mDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    g_timeout_add(20, &AppWindow::StartScript, this);
    char name[] = "Tarnvel";
    char* argv[] = {name, nullptr};
    return SWELL_RunApplication(SWELLAppMain, 1, argv);
  }

  static gboolean StartScript(gpointer p)
  {
    auto* self = static_cast<AppWindow*>(p);
    const bool timedOut = std::chrono::steady_clock::now() > self->mDeadline;
    GtkWidget* win = gHWND ? SWELL_GtkGetWidget(gHWND) : nullptr;
    if (!timedOut && !(win && gtk_widget_get_mapped(win))) return G_SOURCE_CONTINUE;
    if (timedOut)
      ADD_FAILURE() << "the main window did not show";
    else
      self->mScript();
    // A script that stopped early still ends the application.
    if (gHWND) SWELL_PostQuitMessage(gHWND);
    return G_SOURCE_REMOVE;
  }

  fs::path SettingsPath() const { return mHome / "Library/Application Support/Tarnvel/settings.ini"; }

  static std::string Slurp(const fs::path& p)
  {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Shut-down ran: the plug-in, the settings records and the path are gone,
  // and the settings file holds the audio and MIDI settings.
  void ExpectShutDown()
  {
    EXPECT_EQ(gHWND, nullptr);
    EXPECT_EQ(gPluginInstance, nullptr);
    EXPECT_EQ(gState, nullptr);
    EXPECT_EQ(gINIPath, nullptr);
    const std::string ini = Slurp(SettingsPath());
    EXPECT_NE(ini.find("[audio]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("sigvs=32"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[midi]"), std::string::npos) << ini;
  }

  tarnvel::test::TempHome mTemp{"app-gui"};
  tarnvel::test::ScopedHome mHomeBack{mTemp.Path()}; // HOME as it was, after the test
  fs::path mHome = mTemp.Path();
  Script mScript;
  std::chrono::steady_clock::time_point mDeadline;
};

TEST_F(AppWindow, ShowsTheEditorTakesAKnobDragRunsPreferencesAndQuits)
{
  bool quitChosen = false;
  const int rc = RunApplication([&] {
    GtkWidget* win = SWELL_GtkGetWidget(gHWND);
    auto* plug = static_cast<Tarnvel*>(gPluginInstance);
    ASSERT_TRUE(plug);
    IGraphics* gui = plug->GetGUI();
    ASSERT_TRUE(gui);

    // One window, titled, with a 750 x 400 client area, centred on the screen.
    EXPECT_EQ(VisibleTopLevels(), 1);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win)), "Tarnvel");
    RECT client, frame;
    ASSERT_TRUE(GetClientRect(gHWND, &client));
    EXPECT_EQ(client.right - client.left, 750);
    EXPECT_EQ(client.bottom - client.top, 400);
    ASSERT_TRUE(GetWindowRect(gHWND, &frame));
    int sw = 0, sh = 0;
    SWELL_GetScreenSize(&sw, &sh);
    EXPECT_EQ(frame.left, (sw - (frame.right - frame.left)) / 2);
    EXPECT_EQ(frame.top, (sh - (frame.bottom - frame.top)) / 2);
    int wx = 0, wy = 0;
    gdk_window_get_origin(gtk_widget_get_window(win), &wx, &wy);
    EXPECT_EQ(wx, frame.left) << "the X window stands where the model put it";
    EXPECT_EQ(wy, frame.top);

    // The editor's view fills the client area below the menu bar.
    GtkWidget* area = FindDrawingArea(win);
    ASSERT_TRUE(area);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(area) && gtk_widget_get_allocated_width(area) > 1; }));
    EXPECT_EQ(gtk_widget_get_allocated_width(area), 750);
    EXPECT_EQ(gtk_widget_get_allocated_height(area), 400);
    EXPECT_EQ(gtk_widget_get_allocated_width(win), 750);
    int ax = 0, ay = 0;
    gtk_widget_translate_coordinates(area, win, 0, 0, &ax, &ay);
    EXPECT_EQ(ax, 0);
    EXPECT_GT(ay, 0) << "the menu bar sits above the editor";

    // The screen shows the editor's own frame, pixel for pixel. The view may
    // still owe a redraw: take shots until it has caught up.
    IRECT dirty;
    GdkPixbuf* before = nullptr;
    int mismatches = -1;
    PumpUntil([&] {
      if (gui->IsDirty(&dirty)) return false;
      if (before) g_object_unref(before);
      before = Screenshot(win, "app_window.png");
      mismatches = before ? FrameMismatches(before, ax, ay, gui, 0, 0, 750, 400) : -1;
      return mismatches == 0;
    });
    ASSERT_TRUE(before);
    EXPECT_EQ(mismatches, 0);

    // Drag the HP Frequency knob, (61,60)-(189,188), up by 128 pixels through
    // the X server: a quarter of its travel at the knob's gearing.
    ASSERT_DOUBLE_EQ(plug->GetParam(kHPFrequency)->GetNormalized(), 0.0);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
    Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int x = ox + 125, y = oy + 180;
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XSync(d, False);
    PumpUntil([] { return false; }, 50);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    for (int step = 0; step < 8; ++step)
    {
      y -= 16;
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XSync(d, False);
      PumpUntil([] { return false; }, 20);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(PumpUntil([&] { return plug->GetParam(kHPFrequency)->GetNormalized() >= 0.25; }));
    PumpUntil([] { return false; }, 100); // a late motion event would overshoot
    EXPECT_DOUBLE_EQ(plug->GetParam(kHPFrequency)->GetNormalized(), 0.25);
    EXPECT_DOUBLE_EQ(plug->GetParam(kHPFrequency)->Value(), 62.5);     // square-law knob
    EXPECT_DOUBLE_EQ(plug->mHPSpringL.mFreq, 62.5 / 10000.0);           // reached the filter
    EXPECT_DOUBLE_EQ(plug->mHPSpringR.mFreq, 62.5 / 10000.0);

    // The turned knob is on screen, and the rest of the editor is unchanged.
    GdkPixbuf* after = nullptr;
    PumpUntil([&] {
      if (gui->IsDirty(&dirty)) return false;
      if (after) g_object_unref(after);
      after = Screenshot(win, "app_window_knob_turned.png");
      mismatches = after ? FrameMismatches(after, ax, ay, gui, 0, 0, 750, 400) : -1;
      return mismatches == 0;
    });
    ASSERT_TRUE(after);
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(ShotDifferences(before, after, ax + 61, ay + 60, ax + 189, ay + 188), 0);
    EXPECT_EQ(ShotDifferences(before, after, ax + 200, ay, ax + 750, ay + 400), 0);
    g_object_unref(before);
    g_object_unref(after);

    // File > Preferences... opens the dialog over the window; its OK closes
    // it and writes the settings file again.
    fs::remove(SettingsPath());
    std::string prefTitle;
    bool prefShown = false;
    SWELL_SetModalDriver([&](HWND dlg) {
      char title[64] = "";
      GetWindowText(dlg, title, sizeof title);
      prefTitle = title;
      GtkWidget* dlgWin = SWELL_GtkGetWidget(dlg);
      ASSERT_TRUE(dlgWin);
      ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(dlgWin); }));
      prefShown = true;
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dlgWin)), GTK_WINDOW(win));
      PumpUntil([] { return false; }, 100);
      if (GdkPixbuf* shot = Screenshot(dlgWin, "app_preferences.png")) g_object_unref(shot);
      GtkWidget* ok = SWELL_GtkGetWidget(GetDlgItem(dlg, IDOK));
      ASSERT_TRUE(ok && GTK_IS_BUTTON(ok));
      gtk_button_clicked(GTK_BUTTON(ok));
    });
    GtkMenuItem* prefs = FindMenuItem(win, "Preferences...");
    ASSERT_TRUE(prefs);
    gtk_menu_item_activate(prefs);
    SWELL_SetModalDriver({});
    EXPECT_TRUE(prefShown);
    EXPECT_EQ(prefTitle, "Preferences");
    EXPECT_EQ(SWELL_GetModalDepth(), 0);
    EXPECT_TRUE(fs::exists(SettingsPath())) << "OK writes the settings";
    EXPECT_TRUE(PumpUntil([] { return VisibleTopLevels() == 1; }));

    // Quit destroys the window and ends the application.
    GtkMenuItem* quit = FindMenuItem(win, "_Quit Tarnvel");
    ASSERT_TRUE(quit);
    quitChosen = true;
    gtk_menu_item_activate(quit);
    EXPECT_EQ(gHWND, nullptr);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(quitChosen);
  ExpectShutDown();
}

TEST_F(AppWindow, TheCloseBoxEndsTheApplicationAsQuitDoes)
{
  const int rc = RunApplication([&] {
    GtkWidget* win = SWELL_GtkGetWidget(gHWND);
    // What the window manager sends for the close box.
    gtk_window_close(GTK_WINDOW(win));
    EXPECT_TRUE(PumpUntil([] { return gHWND == nullptr; }));
  });
  EXPECT_EQ(rc, 0);
  ExpectShutDown();
}

} // namespace
