// The plug-ins live in jalv and jalv.gtk3 on a JACK server of the test's own,
// and the editor module in a small UI host of the test's own that opens and
// closes it many times.

#include <gtest/gtest.h>

#include "JackPeer.h"
#include "Lv2Support.h"
#include "TestSupport.h"

#include "IGraphics.h"
#include "Tarnvel.h"

#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef None // X11's, before gtest's names are used below

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <memory>
#include <thread>

using namespace tarnvel::test;
using namespace tarnvel::lv2test;

namespace {

std::string UniqueName(const char* tag) { return std::string("tarnvel-lv2-") + tag + "-" + std::to_string(getpid()); }

// A host program on the server, its standard input a FIFO the test holds open
// (jalv's console ends at end of input).
struct HostRun
{
  HostRun(const JackServer& server, const std::string& command, const std::string& name)
  {
    fifo = fs::path(::testing::TempDir()) / (name + ".in");
    mkfifo(fifo.c_str(), 0600);
    keep = open(fifo.c_str(), O_RDWR);
    std::vector<std::string> env = server.Env();
    env.push_back("LV2_PATH=" + Lv2Path());
    env.push_back(home.Env()); // the toolkit's settings and recent files go there
    out = fs::path(::testing::TempDir()) / (name + ".out");
    child = std::make_unique<Child>(std::vector<std::string>{"sh", "-c", "exec " + command + " <" + fifo.string()}, env,
                                    out, out);
  }
  ~HostRun()
  {
    child.reset();
    close(keep);
    fs::remove(fifo);
    fs::remove(out);
  }
  TempHome home{"lv2host"};
  fs::path fifo, out;
  int keep = -1;
  std::unique_ptr<Child> child;
};

// No period with sound among those recorded since `since` (after the first `settle`).
float PeakSince(const JackPeer& peer, JackPeer::Clock::time_point since)
{
  float peak = 0.0f;
  for (const JackPeer::Block& b : peer.Blocks())
    if (b.when >= since) peak = std::max(peak, b.peak);
  return peak;
}
bool SilentSince(const JackPeer& peer, JackPeer::Clock::time_point since) { return PeakSince(peer, since) < 1e-4f; }

} // namespace

TEST(Lv2JalvTest, RunsOnJackAndFollowsItsCommandLine)
{
  JackServer server("lv2");
  ASSERT_TRUE(server.Up()) << server.Error();
  for (int channels : {1, 2})
  {
    SCOPED_TRACE(channels);
    const std::string name = UniqueName(channels == 1 ? "mono" : "stereo");
    {
      HostRun jalv(server, "jalv -n " + name + " " + PluginURI(channels), name);
      JackPeer peer(server.Name(), name);
      ASSERT_TRUE(WaitFor([&] { return peer.AppThere(); }, 20s)) << ReadFile(jalv.out);
      EXPECT_TRUE(peer.WaitForSound(JackPeer::Clock::now(), 10s)) << "no sound through jalv";
    }
    {
      // LP Frequency 0 closes the last stage: the output is silent.
      HostRun jalv(server, "stdbuf -oL jalv -p -n " + name + " -c lp_frequency=0 " + PluginURI(channels), name);
      JackPeer peer(server.Name(), name);
      ASSERT_TRUE(WaitFor([&] { return peer.AppThere(); }, 20s)) << ReadFile(jalv.out);
      const auto since = JackPeer::Clock::now();
      ASSERT_TRUE(WaitFor([&] { return peer.Blocks().size() > 40 && peer.Blocks().back().when > since + 1s; }, 20s));
      EXPECT_TRUE(SilentSince(peer, since));
      EXPECT_NE(ReadFile(jalv.out).find("lp_frequency = 0.000000"), std::string::npos) << ReadFile(jalv.out);
    }
  }
}

namespace {

struct Display_
{
  // A window of the host's that goes away under a query is an answer, not the test's end.
  Display_()
  {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  Display* d = XOpenDisplay(nullptr);
  ~Display_()
  {
    if (d) XCloseDisplay(d);
  }
};

// The window of the given size without children: the editor's own.
Window FindEditor(Display* d, Window w, int width, int height)
{
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = FindEditor(d, children[i], width, height);
  if (children) XFree(children);
  if (found || n > 0) return found;
  XWindowAttributes a;
  if (XGetWindowAttributes(d, w, &a) && a.width == width && a.height == height && a.map_state == IsViewable) return w;
  return 0;
}

// The window's pixels as the editor's frame holds them (red, green, blue, 0).
std::vector<unsigned char> Pixels(Display* d, Window w, int width, int height)
{
  std::vector<unsigned char> out;
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
    {
      const unsigned long p = XGetPixel(img, x, y);
      out.insert(out.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                             static_cast<unsigned char>(p), 0});
    }
  XDestroyImage(img);
  return out;
}

// Pixels of the window differing from the editor's composited frame.
long DifferingPixels(Display* d, Window w, const unsigned char* frame, int width, int height)
{
  XImage* img = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return -1;
  long differ = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
    {
      const unsigned long p = XGetPixel(img, x, y);
      const unsigned char* s = frame + (static_cast<size_t>(y) * width + x) * 4;
      differ += ((p >> 16) & 0xff) != s[0] || ((p >> 8) & 0xff) != s[1] || (p & 0xff) != s[2];
    }
  XDestroyImage(img);
  return differ;
}

constexpr int kHpEnergy = 1, kLpFrequency = 8;

// An XTest drag in the editor from (x, y) by dy pixels, in steps as a hand moves.
void Drag(Display* d, Window editor, int x, int y, int dy)
{
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(d, editor, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(d, -1, rx, ry, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  for (int step = 1; step <= 20; ++step)
  {
    XTestFakeMotionEvent(d, -1, rx, ry + dy * step / 20, 0);
    XFlush(d);
    std::this_thread::sleep_for(20ms);
  }
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

// xdotool with the test's display, for the host's keyboard and dialogs.
int XdoTool(const std::string& args)
{
  int status = 0;
  const std::string out = RunHost("xdotool " + args, &status);
  if (status != 0) std::printf("xdotool %s: %s\n", args.c_str(), out.c_str());
  return status;
}

// jalv.gtk3's own "Save State" (Ctrl+S) into a new folder: what the host
// holds for each control, written by lilv; empty when it did not save.
std::string SaveStateThroughJalv(const std::string& window, const fs::path& dir)
{
  const std::string quoted = "'" + window + "'";
  if (XdoTool("search --sync --name " + quoted + " windowfocus --sync key ctrl+s") != 0) return "";
  if (XdoTool("search --sync --name '^Save State$' windowfocus --sync type --delay 10 '" + dir.string() + "'") != 0)
    return "";
  // The name's completion popup may hold the keyboard for a while: Return
  // goes to the dialog until it saved.
  for (int tries = 0; tries < 20 && !fs::exists(dir / "state.ttl"); ++tries)
  {
    int status = 0;
    RunHost("xdotool search --name '^Save State$' windowfocus --sync key Return", &status);
    WaitFor([&] { return fs::exists(dir / "state.ttl"); }, 1s);
  }
  return fs::exists(dir / "state.ttl") ? ReadFile(dir / "state.ttl") : "";
}

// The pset:value a saved state holds for a port symbol.
std::optional<double> StateValue(const std::string& ttl, const std::string& symbol)
{
  const size_t at = ttl.find("\"" + symbol + "\"");
  const size_t value = at == std::string::npos ? at : ttl.find("pset:value", at);
  if (value == std::string::npos) return std::nullopt;
  return std::strtod(ttl.c_str() + value + std::strlen("pset:value"), nullptr);
}

// The largest spread of the output over the last `span` periods recorded.
float RecentSpread(const JackPeer& peer, size_t span)
{
  const std::vector<JackPeer::Block> b = peer.Blocks();
  float spread = 0.0f;
  for (size_t k = b.size() > span ? b.size() - span : 0; k < b.size(); ++k) spread = std::max(spread, b[k].spread);
  return spread;
}

} // namespace

// The editor in jalv.gtk3, end to end. It shows pixel for pixel. XTest drags
// take LP Frequency to its minimum and HP Energy part way up: the tone the
// test plays through the host stops swinging (at LP Frequency 0 the last
// spring stops and holds the level it had, silence only when it starts
// there), and the host's own saved state holds the values in the
// parameters' ranges. That state loaded into a new jalv.gtk3 reaches the
// editor as the host's port events (the knobs drawn where the drags left
// them) and the processing (silence from the start).
TEST(Lv2EditorTest, KnobDragsInJalvGtkChangeTheHostsValuesAndTheSound)
{
  Display_ x;
  if (!x.d) GTEST_SKIP() << "no display";
  std::unique_ptr<IPlugBase> plug(MakePlug());
  IGraphics* gui = plug->GetGUI();
  const int w = gui->Width(), h = gui->Height();
  gui->Draw(IRECT(0, 0, w, h));

  JackServer server("lv2gui");
  ASSERT_TRUE(server.Up()) << server.Error();
  const fs::path stateDir = fs::path(::testing::TempDir()) / UniqueName("state");
  std::vector<unsigned char> dragged;
  {
    const std::string name = UniqueName("gtk");
    HostRun jalv(server, "jalv.gtk3 --jack-name=" + name + " " + PluginURI(2), name);
    JackPeer peer(server.Name(), name);
    Window editor = 0;
    ASSERT_TRUE(WaitFor([&] { return (editor = FindEditor(x.d, DefaultRootWindow(x.d), w, h)) != 0; }, 30s))
      << ReadFile(jalv.out);
    // The whole editor, background and twelve knobs, as the toolkit composites it.
    EXPECT_TRUE(WaitFor([&] { return DifferingPixels(x.d, editor, gui->FrameData(), w, h) == 0; }, 10s))
      << DifferingPixels(x.d, editor, gui->FrameData(), w, h) << " pixels differ";
    ASSERT_TRUE(peer.WaitForSound(JackPeer::Clock::now(), 10s));
    ASSERT_TRUE(WaitFor([&] { return peer.Blocks().size() > 40; }, 20s));
    const float before = RecentSpread(peer, 20);
    EXPECT_GT(before, 0.1f);

    Drag(x.d, editor, 558 + 64, 60 + 64, 600); // well past the bottom
    const auto released = JackPeer::Clock::now();
    Drag(x.d, editor, 26 + 32, 220 + 32, -60);
    // The knobs follow the drags in the host's window.
    EXPECT_TRUE(WaitFor([&] { return DifferingPixels(x.d, editor, gui->FrameData(), w, h) > 0; }, 10s));
    // The tone's swing through the host stops: the processing has the value.
    const bool held = WaitFor([&] { return RecentSpread(peer, 20) < 1e-4f; }, 20s);
    EXPECT_TRUE(held) << "spread before the drag " << before << ", after " << RecentSpread(peer, 20);
    std::printf("output held %.2f s after the release\n",
                std::chrono::duration<double>(JackPeer::Clock::now() - released).count());

    dragged = Pixels(x.d, editor, w, h); // before the host's dialog covers it
    // What the host holds: its own saved state.
    const std::string state = SaveStateThroughJalv("^Tarnvel 2-2$", stateDir);
    const std::optional<double> lp = StateValue(state, "lp_frequency"), hp = StateValue(state, "hp_energy");
    ASSERT_TRUE(lp && hp) << "no state saved: " << state << ReadFile(jalv.out);
    EXPECT_EQ(*lp, plug->GetParam(kLpFrequency)->GetMin());
    const IParam* energy = plug->GetParam(kHpEnergy);
    EXPECT_GT(*hp, energy->GetMin() + 1.0) << "not a value in the parameter's range";
    EXPECT_LT(*hp, energy->GetMax());
    EXPECT_EQ(StateValue(state, "lp_energy"), plug->GetParam(kLpFrequency + 1)->GetDefault());
    EXPECT_TRUE(jalv.child->Running()) << ReadFile(jalv.out);
  }
  {
    const std::string name = UniqueName("gtkload");
    HostRun jalv(server, "jalv.gtk3 --jack-name=" + name + " -l " + stateDir.string() + " " + PluginURI(2), name);
    JackPeer peer(server.Name(), name);
    Window editor = 0;
    ASSERT_TRUE(WaitFor([&] { return (editor = FindEditor(x.d, DefaultRootWindow(x.d), w, h)) != 0; }, 30s))
      << ReadFile(jalv.out);
    EXPECT_TRUE(WaitFor([&] { return DifferingPixels(x.d, editor, dragged.data(), w, h) == 0; }, 10s))
      << DifferingPixels(x.d, editor, dragged.data(), w, h) << " pixels differ from the editor after the drags";
    ASSERT_TRUE(WaitFor([&] { return peer.AppThere(); }, 20s)) << ReadFile(jalv.out);
    const auto since = JackPeer::Clock::now();
    ASSERT_TRUE(WaitFor([&] { return peer.Blocks().size() > 40 && peer.Blocks().back().when > since + 1s; }, 20s));
    EXPECT_TRUE(SilentSince(peer, since)) << "peak " << PeakSince(peer, since);
  }
  fs::remove_all(stateDir);
}

namespace {

struct UiHostLog
{
  std::vector<std::pair<uint32_t, float>> writes;
  std::vector<std::pair<uint32_t, bool>> touches;
  int width = 0, height = 0;
};

} // namespace

// The editor in a UI host of the test's own, in one process with a
// processing instance that runs on, automated, on an audio thread (as jalv
// has them): 20 times open, automate, idle and close. LV2 calls every UI
// entry on the one UI thread, so the host's port events come on the thread
// that closes: up to the close, and every other round also after the host
// destroyed its window under the editor, as toolkit hosts do before cleanup.
// No crash, no heap growth, the size told each time; a knob drag reaches the
// host as touch start, values in the parameter's range and touch end, and
// values the host sends are never sent back.
TEST(Lv2EditorTest, OpensAndClosesTwentyTimesWhileAutomatedWithoutGrowing)
{
  Display_ x;
  if (!x.d) GTEST_SKIP() << "no display";
  void* module = dlopen(TARNVEL_LV2_UI_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(module, "lv2ui_descriptor"));
  ASSERT_NE(entry, nullptr);
  const LV2UI_Descriptor* d = entry(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(entry(1), nullptr);
  auto* idle = static_cast<const LV2UI_Idle_Interface*>(d->extension_data(LV2_UI__idleInterface));
  ASSERT_NE(idle, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<long> blocks{0};
  std::thread audio([&] {
    Instance inst(2, 48000);
    if (!inst.Ok()) return;
    const std::vector<float> signal = TestSignal(2, 256);
    std::vector<float> out;
    for (int k = 0; !stop.load(); ++k, ++blocks)
    {
      inst.controls[static_cast<size_t>(k % kParams)] = static_cast<float>(k % 97);
      inst.Run(signal, &out, 256);
    }
  });

  UiHostLog log;
  LV2UI_Resize resize{&log, [](LV2UI_Feature_Handle h, int w, int hh) {
                        static_cast<UiHostLog*>(h)->width = w;
                        static_cast<UiHostLog*>(h)->height = hh;
                        return 0;
                      }};
  LV2UI_Touch touch{&log, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
                      static_cast<UiHostLog*>(h)->touches.emplace_back(port, grabbed);
                    }};
  const LV2_Feature fResize{LV2_UI__resize, &resize};
  const LV2_Feature fTouch{LV2_UI__touch, &touch};
  auto write = [](LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buf) {
    if (protocol == 0 && size == sizeof(float))
      static_cast<UiHostLog*>(c)->writes.emplace_back(port, *static_cast<const float*>(buf));
  };
  auto automate = [&](LV2UI_Handle ui, int step) {
    for (uint32_t port = 0; port < kParams; ++port)
    {
      const float v = static_cast<float>(step * 37 + port);
      d->port_event(ui, port, sizeof v, 0, &v);
    }
  };

  size_t heapAfterWarmUp = 0;
  for (int round = 0; round < 20; ++round)
  {
    SCOPED_TRACE(round);
    const Window parent = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 0, 0, 800, 450, 0, 0, 0);
    XMapWindow(x.d, parent);
    XSync(x.d, False);
    const LV2_Feature fParent{LV2_UI__parent, reinterpret_cast<void*>(parent)};
    const LV2_Feature* features[] = {&fParent, &fResize, &fTouch, nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui =
      d->instantiate(d, PluginURI(2).c_str(), (Lv2Path() + "/Tarnvel.lv2/").c_str(), write, &log, &widget, features);
    ASSERT_NE(ui, nullptr);
    EXPECT_NE(widget, nullptr);
    EXPECT_EQ(log.width, 750);
    EXPECT_EQ(log.height, 400);
    if (round == 0)
    {
      Drag(x.d, static_cast<Window>(reinterpret_cast<uintptr_t>(widget)), 558 + 64, 60 + 64, 200);
      XSync(x.d, False);
      for (int i = 0; i < 200 && log.touches.size() < 2; ++i)
      {
        idle->idle(ui);
        std::this_thread::sleep_for(5ms);
      }
      const std::vector<std::pair<uint32_t, bool>> touches{{kLpFrequency, true}, {kLpFrequency, false}};
      EXPECT_EQ(log.touches, touches);
      ASSERT_FALSE(log.writes.empty());
      for (const auto& [port, value] : log.writes)
      {
        EXPECT_EQ(port, static_cast<uint32_t>(kLpFrequency));
        EXPECT_GE(value, 0.0f);
        EXPECT_LT(value, 990.0f) << "a drag down from the default";
      }
      log.writes.clear();
    }
    // The host automates while the editor is open, and up to its close.
    for (int step = 0; step < 5; ++step)
    {
      automate(ui, step);
      EXPECT_EQ(idle->idle(ui), 0);
    }
    if (round % 2)
    {
      // The host's window goes first; its automation goes on to the cleanup.
      XDestroyWindow(x.d, parent);
      XSync(x.d, False);
      int told = 0;
      for (int step = 0; step < 200 && !told; ++step)
      {
        automate(ui, step);
        told = idle->idle(ui);
        if (!told) std::this_thread::sleep_for(5ms);
      }
      EXPECT_EQ(told, 1) << "the editor did not tell its window is gone";
    }
    automate(ui, 6);
    d->cleanup(ui);
    if (!(round % 2)) XDestroyWindow(x.d, parent);
    XSync(x.d, False);
    if (round == 2) heapAfterWarmUp = mallinfo2().uordblks;
  }
  const size_t heapAfter = mallinfo2().uordblks;
  stop = true;
  audio.join();
  EXPECT_GT(blocks.load(), 0) << "the processing instance did not run";
  EXPECT_LT(heapAfter, heapAfterWarmUp + 64 * 1024) << "the heap grew by " << heapAfter - heapAfterWarmUp << " bytes";
  EXPECT_TRUE(log.writes.empty()) << "values the host sent were sent back";
  dlclose(module);
}
