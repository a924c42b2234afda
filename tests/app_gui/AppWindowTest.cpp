// The application with its GTK window, in this process, on the display of
// xvfb-run: SWELL_RunApplication runs it on the test's main thread while a
// script, started from the event loop, acts as the user.

#include "AppFrame.h"
#include "AppGlobals.h"
#include "AppResources.h"
#include "AppState.h"
#include "AudioHost.h"
#include "IGraphics.h"
#include "PreferencesDialog.h"
#include "Tarnvel.h"
#include "swell.h"
#include "swell_gtk.h"
#include "TestSupport.h"
#include "support/AppFixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <jack/jack.h>
#include <jack/midiport.h>
// X headers last: their macros (None, Bool, ...) clash with other headers.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
  if (ox < 0 || oy < 0 || ox + gui->Width() > gdk_pixbuf_get_width(shot) ||
      oy + gui->Height() > gdk_pixbuf_get_height(shot))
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

class AppWindow : public AppFixture
{
protected:
  AppWindow() : AppFixture(Records::kMadeByTheApplication) {}

  void SetUp() override
  {
    AppFixture::SetUp();
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run under xvfb-run";
  }

  void TearDown() override
  {
    SWELL_SetModalDriver({});
    SWELL_SetCurrentMenu(nullptr);
    AppFixture::TearDown();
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
    EXPECT_DOUBLE_EQ(plug->GetParam(kHPFrequency)->Value(), 62.5); // square-law knob
    EXPECT_DOUBLE_EQ(plug->mHPSpringL.mFreq, 62.5 / 10000.0); // reached the filter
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

// ---------------------------------------------------------------------------
// The preferences dialog with real device names, keyboard, mouse and touchpad

using tarnvel::test::JackServer;

// Two JACK clients with names of 60 characters, each with two audio ports each
// way and a MIDI port each way, so every device and port list holds long names.
class LongNamedClients
{
public:
  static constexpr const char* kNames[2] = {"Hollowfen Resonance Lab multichannel interface, input rack A",
                                            "Hollowfen Resonance Lab multichannel interface, input rack B"};

  LongNamedClients()
  {
    for (int i = 0; i < 2; ++i)
    {
      jack_client_t* c = jack_client_open(kNames[i], JackNoStartServer, nullptr);
      if (!c) return;
      mClients.push_back(c);
      for (const char* port : {"in 1", "in 2"})
        jack_port_register(c, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
      for (const char* port : {"out 1", "out 2"})
        jack_port_register(c, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      jack_port_register(c, "midi in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
      jack_port_register(c, "midi out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
      // Active, with a process thread that is always done at once, as a
      // device's client is: the application's stream connects to its ports.
      jack_set_process_callback(
        c, [](jack_nframes_t, void*) { return 0; }, nullptr);
      if (jack_activate(c) != 0) return;
    }
    mUp = true;
  }
  ~LongNamedClients()
  {
    for (jack_client_t* c : mClients) jack_client_close(c);
  }
  bool Up() const { return mUp; }

private:
  std::vector<jack_client_t*> mClients;
  bool mUp = false;
};

// The application on a JACK server of its own that carries the two clients.
class PreferencesInUse : public AppWindow
{
protected:
  static void SetUpTestSuite()
  {
    const char* old = std::getenv("JACK_DEFAULT_SERVER");
    sOldServer = old ? old : "";
    sServer = new JackServer("app-gui-prefs");
    if (!sServer->Up()) return;
    for (const std::string& entry : sServer->Env())
    {
      const size_t eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    sClients = new LongNamedClients();
  }

  static void TearDownTestSuite()
  {
    delete sClients;
    sClients = nullptr;
    delete sServer;
    sServer = nullptr;
    if (sOldServer.empty())
      unsetenv("JACK_DEFAULT_SERVER");
    else
      setenv("JACK_DEFAULT_SERVER", sOldServer.c_str(), 1);
  }

  void SetUp() override
  {
    ASSERT_TRUE(sServer && sServer->Up()) << (sServer ? sServer->Error() : "");
    ASSERT_TRUE(sClients && sClients->Up()) << "cannot open the two JACK clients";
    AppWindow::SetUp();
    // The long names are the chosen devices and ports, so the lists show them.
    const std::string a = LongNamedClients::kNames[0], b = LongNamedClients::kNames[1];
    tarnvel::test::WriteFile(SettingsPath(), "[audio]\ndriver=0\nindev=" + a + "\noutdev=" + b +
                                               "\nsr=48000\n[midi]\nindev=" + a + ":midi out\noutdev=" + b +
                                               ":midi in\n");
  }

  // Opens Preferences from the menu; the script plays the user inside it.
  void WithPreferences(const std::function<void(HWND, GtkWidget*)>& script)
  {
    bool ran = false;
    SWELL_SetModalDriver([&](HWND dlg) {
      SWELL_SetModalDriver({});
      GtkWidget* win = SWELL_GtkGetWidget(dlg);
      ASSERT_TRUE(win);
      ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(win); }));
      PumpUntil([] { return false; }, 200); // first drawing
      ran = true;
      script(dlg, win);
    });
    GtkMenuItem* prefs = FindMenuItem(SWELL_GtkGetWidget(gHWND), "Preferences...");
    ASSERT_TRUE(prefs);
    gtk_menu_item_activate(prefs);
    SWELL_SetModalDriver({});
    EXPECT_TRUE(ran);
    EXPECT_EQ(SWELL_GetModalDepth(), 0);
  }

  static Display* XDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

  // Keyboard focus to the window, as a window manager gives it on a click.
  static void Focus(GtkWidget* win)
  {
    XSetInputFocus(XDisplay(), GDK_WINDOW_XID(gtk_widget_get_window(win)), RevertToParent, CurrentTime);
    XSync(XDisplay(), False);
    EXPECT_TRUE(PumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(win)); }, 5000));
  }

  static void Key(KeySym sym)
  {
    const KeyCode code = XKeysymToKeycode(XDisplay(), sym);
    XTestFakeKeyEvent(XDisplay(), code, True, CurrentTime);
    XTestFakeKeyEvent(XDisplay(), code, False, CurrentTime);
    XSync(XDisplay(), False);
  }

  // A left click at a point of a window's client area, through the X server.
  static void Click(GtkWidget* win, int x, int y)
  {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(win), &ox, &oy);
    XTestFakeMotionEvent(XDisplay(), -1, ox + x, oy + y, CurrentTime);
    XSync(XDisplay(), False);
    PumpUntil([] { return false; }, 50);
    XTestFakeButtonEvent(XDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
    XSync(XDisplay(), False);
  }

  // The dialog's model says the user has ended it.
  static bool Ended(HWND dlg)
  {
    const swell::Window* w = swell::Find(dlg);
    return !w || w->ended;
  }

  static bool IsInteractive(const SWELL_DlgResourceEntry& e)
  {
    return e.kind && (!std::strcmp(e.kind, SWELL_CTL_COMBO) || !std::strcmp(e.kind, SWELL_CTL_CHECKBOX) ||
                      !std::strcmp(e.kind, SWELL_CTL_BUTTON));
  }

  static GdkRectangle Allocation(GtkWidget* control, GtkWidget* win)
  {
    GdkRectangle r{0, 0, gtk_widget_get_allocated_width(control), gtk_widget_get_allocated_height(control)};
    gtk_widget_translate_coordinates(control, win, 0, 0, &r.x, &r.y);
    return r;
  }

  static JackServer* sServer;
  static LongNamedClients* sClients;
  static std::string sOldServer;
};

JackServer* PreferencesInUse::sServer = nullptr;
LongNamedClients* PreferencesInUse::sClients = nullptr;
std::string PreferencesInUse::sOldServer;

TEST_F(PreferencesInUse, LongDeviceNamesKeepEveryControlInItsRectangle)
{
  const int rc = RunApplication([&] {
    WithPreferences([&](HWND dlg, GtkWidget* win) {
      // The lists do hold the long names.
      char text[SWELL_CB_TEXT_MAX] = "";
      for (int id : {kPrefInDeviceList, kPrefOutDeviceList})
      {
        HWND list = GetDlgItem(dlg, id);
        const LRESULT sel = SendMessage(list, CB_GETCURSEL, 0, 0);
        ASSERT_GE(sel, 0) << id;
        SendMessage(list, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text));
        EXPECT_EQ(std::strlen(text), 60u) << text;
      }
      HWND midiIn = GetDlgItem(dlg, kPrefMidiInList);
      SendMessage(midiIn, CB_GETLBTEXT, static_cast<WPARAM>(SendMessage(midiIn, CB_GETCURSEL, 0, 0)),
                  reinterpret_cast<LPARAM>(text));
      EXPECT_GT(std::strlen(text), 60u) << text;

      // The dialog keeps its size.
      EXPECT_EQ(gtk_widget_get_allocated_width(win), 320);
      EXPECT_EQ(gtk_widget_get_allocated_height(win), 420);
      EXPECT_EQ(gdk_window_get_width(gtk_widget_get_window(win)), 320);
      EXPECT_EQ(gdk_window_get_height(gtk_widget_get_window(win)), 420);

      // Every interactive control lies within its resource rectangle, and no
      // two of them overlap.
      const SWELL_DlgResourceEntry* list = PreferencesDialogResource::list + 1;
      std::vector<std::pair<int, GdkRectangle>> placed;
      for (int i = 0; i < PreferencesDialogResource::controlCount; ++i)
      {
        const SWELL_DlgResourceEntry& e = list[i];
        if (!IsInteractive(e)) continue;
        GtkWidget* control = SWELL_GtkGetWidget(GetDlgItem(dlg, e.id));
        ASSERT_TRUE(control) << e.id;
        const GdkRectangle a = Allocation(control, win);
        EXPECT_GT(a.width, 1) << e.id;
        EXPECT_GT(a.height, 1) << e.id;
        EXPECT_TRUE(a.x >= e.x && a.y >= e.y && a.x + a.width <= e.x + e.w && a.y + a.height <= e.y + e.h)
          << "control " << e.id << " at " << a.x << "," << a.y << " " << a.width << "x" << a.height << " outside "
          << e.x << "," << e.y << " " << e.w << "x" << e.h;
        for (const auto& [other, b] : placed)
          EXPECT_FALSE(gdk_rectangle_intersect(&a, &b, nullptr))
            << "controls " << other << " and " << e.id << " overlap";
        placed.emplace_back(e.id, a);
      }
      EXPECT_EQ(placed.size(), 19u); // 14 drop-down lists, Mono, 4 push buttons

      if (GdkPixbuf* shot = Screenshot(win, "app_preferences_long_names.png")) g_object_unref(shot);
      gtk_button_clicked(GTK_BUTTON(SWELL_GtkGetWidget(GetDlgItem(dlg, IDCANCEL))));
    });
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(PreferencesInUse, AClickAtTheOutputDeviceArrowOpensTheListAndLeavesMonoAlone)
{
  const int rc = RunApplication([&] {
    WithPreferences([&](HWND dlg, GtkWidget* win) {
      // The arrow stands at the right end of the list's resource rectangle,
      // (20,130) 150 wide.
      GtkWidget* list = SWELL_GtkGetWidget(GetDlgItem(dlg, kPrefOutDeviceList));
      const GdkRectangle a = Allocation(list, win);
      Click(win, 20 + 150 - 8, a.y + a.height / 2);
      gboolean shown = FALSE;
      EXPECT_TRUE(PumpUntil([&] {
        g_object_get(list, "popup-shown", &shown, nullptr);
        return shown;
      }));
      EXPECT_EQ(SendMessage(GetDlgItem(dlg, kPrefMonoCheck), BM_GETCHECK, 0, 0), BST_UNCHECKED);
      EXPECT_EQ(gState->mMonoInput, 0);

      // The open list is wide enough for the whole names.
      int widest = 0;
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
      {
        GtkWidget* w = static_cast<GtkWidget*>(l->data);
        if (w != win && gtk_widget_get_mapped(w) && gtk_window_get_window_type(GTK_WINDOW(w)) == GTK_WINDOW_POPUP)
          widest = std::max(widest, gtk_widget_get_allocated_width(w));
      }
      g_list_free(all);
      EXPECT_GT(widest, 150);
      // What the screen shows of the dialog and its open list.
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(win), &ox, &oy);
      GdkWindow* root = gdk_get_default_root_window();
      const int shotW = std::min(ox + 320 + widest, gdk_window_get_width(root)) - ox;
      if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, ox, oy, shotW, 420))
      {
        gdk_pixbuf_save(shot, APP_GUI_OUTPUT_DIR "/app_preferences_list_open.png", "png", nullptr, nullptr);
        g_object_unref(shot);
      }

      // Escape closes the open list, not the dialog.
      Key(XK_Escape);
      EXPECT_TRUE(PumpUntil([&] {
        g_object_get(list, "popup-shown", &shown, nullptr);
        return !shown;
      }));
      PumpUntil([] { return false; }, 100);
      EXPECT_FALSE(Ended(dlg));
      gtk_button_clicked(GTK_BUTTON(SWELL_GtkGetWidget(GetDlgItem(dlg, IDCANCEL))));
    });
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(PreferencesInUse, ReturnIsOkAndEscapeIsCancel)
{
  const int rc = RunApplication([&] {
    // Return, with the Driver list focused as the dialog opens: OK, which
    // writes the settings file.
    WithPreferences([&](HWND dlg, GtkWidget* win) {
      Focus(win);
      GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(win));
      ASSERT_TRUE(focus);
      EXPECT_TRUE(focus == SWELL_GtkGetWidget(GetDlgItem(dlg, kPrefDriverList)) ||
                  gtk_widget_is_ancestor(focus, SWELL_GtkGetWidget(GetDlgItem(dlg, kPrefDriverList))));
      fs::remove(SettingsPath()); // opening may write it (a MIDI port it lacks)
      Key(XK_Return);
      EXPECT_TRUE(PumpUntil([&] { return Ended(dlg); }));
    });
    EXPECT_TRUE(fs::exists(SettingsPath())) << "Return is OK";

    // Escape after ticking Mono: Cancel, which undoes the tick and writes nothing.
    WithPreferences([&](HWND dlg, GtkWidget* win) {
      Focus(win);
      GtkWidget* mono = SWELL_GtkGetWidget(GetDlgItem(dlg, kPrefMonoCheck));
      const GdkRectangle a = Allocation(mono, win);
      Click(win, a.x + 6, a.y + a.height / 2);
      EXPECT_TRUE(PumpUntil([] { return gState->mMonoInput == 1; }));
      fs::remove(SettingsPath());
      Key(XK_Escape);
      EXPECT_TRUE(PumpUntil([&] { return Ended(dlg); }));
    });
    EXPECT_FALSE(fs::exists(SettingsPath())) << "Escape is Cancel";
    EXPECT_EQ(gState->mMonoInput, 0) << "Cancel restores the settings";
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(PreferencesInUse, TheDriverEntryNamesTheAudioObjectOnceOneExists)
{
  // A driver index the platform lacks: no audio object when the dialog opens.
  tarnvel::test::WriteFile(SettingsPath(), "[audio]\ndriver=4\n");
  const int rc = RunApplication([&] {
    ASSERT_EQ(gDAC, nullptr);
    WithPreferences([&](HWND dlg, GtkWidget*) {
      HWND driver = GetDlgItem(dlg, kPrefDriverList);
      char text[SWELL_CB_TEXT_MAX] = "";
      ASSERT_EQ(SendMessage(driver, CB_GETCOUNT, 0, 0), 4); // the default choice, JACK, PulseAudio, ALSA
      SendMessage(driver, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
      EXPECT_STREQ(text, "Default");

      // Choosing the default makes the audio object; the entry names its API.
      gtk_combo_box_set_active(GTK_COMBO_BOX(SWELL_GtkGetWidget(driver)), 0);
      ASSERT_TRUE(gDAC);
      ASSERT_EQ(SendMessage(driver, CB_GETCOUNT, 0, 0), 4);
      SendMessage(driver, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text));
      EXPECT_STREQ(text, RtAudio::getApiDisplayName(gDAC->getCurrentApi()).c_str());
      EXPECT_STRNE(text, "Default");
      EXPECT_EQ(SendMessage(driver, CB_GETCURSEL, 0, 0), 0);
      gchar* shown = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(SWELL_GtkGetWidget(driver)));
      EXPECT_STREQ(shown, text);
      g_free(shown);
      gtk_button_clicked(GTK_BUTTON(SWELL_GtkGetWidget(GetDlgItem(dlg, IDOK))));
    });
  });
  EXPECT_EQ(rc, 0);
}

// Asserts: with the JACK server stopped (SIGSTOP), Apply in Preferences
// keeps the window answering: Apply returns to the event loop within 2 s,
// the loop's 50 ms ticks never pause for 2 s or more over the 3 s after it,
// and Cancel then ends the dialog within 2 s, all while the server is still
// stopped. The server is resumed 9 s after it stopped whatever happens.
TEST_F(PreferencesInUse, ApplyWithTheServerStoppedKeepsTheWindowAnswering)
{
  using Clock = std::chrono::steady_clock;
  const int rc = RunApplication([&] {
    WithPreferences([&](HWND dlg, GtkWidget*) {
      struct Ticks
      {
        Clock::time_point last = Clock::now();
        double longest = 0;
      } ticks;
      const guint tick = g_timeout_add(
        50,
        [](gpointer p) -> gboolean {
          auto* t = static_cast<Ticks*>(p);
          const auto now = Clock::now();
          t->longest = std::max(t->longest, std::chrono::duration<double>(now - t->last).count());
          t->last = now;
          return G_SOURCE_CONTINUE;
        },
        &ticks);
      sServer->Suspend();
      std::atomic<bool> done{false};
      std::thread resume([&] {
        for (int i = 0; i < 90 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sServer->Resume();
      });
      const auto t0 = Clock::now();
      gtk_button_clicked(GTK_BUTTON(SWELL_GtkGetWidget(GetDlgItem(dlg, kPrefApplyButton))));
      const double apply = std::chrono::duration<double>(Clock::now() - t0).count();
      ticks.last = Clock::now();
      ticks.longest = 0;
      PumpUntil([] { return false; }, 3000);
      const auto c0 = Clock::now();
      gtk_button_clicked(GTK_BUTTON(SWELL_GtkGetWidget(GetDlgItem(dlg, IDCANCEL))));
      const bool ended = PumpUntil([&] { return Ended(dlg); }, 2000);
      const double cancel = std::chrono::duration<double>(Clock::now() - c0).count();
      done = true;
      resume.join();
      g_source_remove(tick);
      std::printf("[ measured ] Apply %.3f s, longest pause %.3f s, Cancel %.3f s with the server stopped\n", apply,
                  ticks.longest, cancel);
      EXPECT_LT(apply, 2.0) << "Apply held the window";
      EXPECT_LT(ticks.longest, 2.0) << "the event loop paused";
      EXPECT_TRUE(ended && cancel < 2.0) << "Cancel took " << cancel << " s";
    });
  });
  EXPECT_EQ(rc, 0);
}

// A touchpad's scroll event over the editor, as GTK gets it from the X server.
void SmoothScroll(GtkWidget* area, int x, int y, double deltaY)
{
  GdkEvent* ev = gdk_event_new(GDK_SCROLL);
  ev->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
  ev->scroll.time = GDK_CURRENT_TIME;
  ev->scroll.x = x;
  ev->scroll.y = y;
  ev->scroll.direction = GDK_SCROLL_SMOOTH;
  ev->scroll.delta_y = deltaY;
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

TEST_F(PreferencesInUse, SmoothScrollingAddsUpToWholeWheelSteps)
{
  const int rc = RunApplication([&] {
    auto* plug = static_cast<Tarnvel*>(gPluginInstance);
    ASSERT_TRUE(plug);
    GtkWidget* area = FindDrawingArea(SWELL_GtkGetWidget(gHWND));
    ASSERT_TRUE(area);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(area); }));
    const int x = 555, y = 252; // the LP Energy knob, (523,220)-(587,284)
    auto value = [&] { return plug->GetParam(kLPEnergy)->GetNormalized(); };
    const double start = value();

    // Three quarters of a step turn nothing; the fourth completes it.
    for (int i = 0; i < 3; ++i) SmoothScroll(area, x, y, -0.25);
    EXPECT_DOUBLE_EQ(value(), start);
    SmoothScroll(area, x, y, -0.25);
    EXPECT_NEAR(value(), start + 0.01, 1e-12);

    // One notch of a classic wheel through the X server: exactly one step,
    // also after fractions the other way.
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
    XTestFakeMotionEvent(XDisplay(), -1, ox + x, oy + y, CurrentTime);
    XSync(XDisplay(), False);
    PumpUntil([] { return false; }, 50);
    for (int i = 0; i < 3; ++i) SmoothScroll(area, x, y, 0.25);
    const double before = value();
    XTestFakeButtonEvent(XDisplay(), 4, True, CurrentTime); // away from the user
    XTestFakeButtonEvent(XDisplay(), 4, False, CurrentTime);
    XSync(XDisplay(), False);
    EXPECT_TRUE(PumpUntil([&] { return value() != before; }));
    PumpUntil([] { return false; }, 100);
    EXPECT_NEAR(value(), before + 0.01, 1e-12);
  });
  EXPECT_EQ(rc, 0);
}

} // namespace
