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

#include <cstdlib>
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

} // namespace

TEST(Lv2EditorTest, ShowsInJalvGtkAndFollowsAKnobDrag)
{
  Display_ x;
  if (!x.d) GTEST_SKIP() << "no display";
  std::unique_ptr<IPlugBase> plug(MakePlug());
  IGraphics* gui = plug->GetGUI();
  const int w = gui->Width(), h = gui->Height();
  gui->Draw(IRECT(0, 0, w, h));

  JackServer server("lv2gui");
  ASSERT_TRUE(server.Up()) << server.Error();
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

  // Drag the LP Frequency knob all the way down.
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(x.d, editor, DefaultRootWindow(x.d), 558 + 64, 60 + 64, &rx, &ry, &child);
  XTestFakeMotionEvent(x.d, -1, rx, ry, 0);
  XTestFakeButtonEvent(x.d, 1, True, 0);
  for (int step = 1; step <= 30; ++step)
  {
    XTestFakeMotionEvent(x.d, -1, rx, ry + step * 20, 0);
    XFlush(x.d);
    std::this_thread::sleep_for(20ms);
  }
  XTestFakeButtonEvent(x.d, 1, False, 0);
  XFlush(x.d);
  // The knob follows the drag in the host's window, and the host lives on.
  EXPECT_TRUE(WaitFor([&] { return DifferingPixels(x.d, editor, gui->FrameData(), w, h) > 0; }, 10s));
  EXPECT_TRUE(jalv.child->Running()) << ReadFile(jalv.out);
}

namespace {

struct UiHostLog
{
  std::vector<std::pair<uint32_t, float>> writes;
  std::vector<std::pair<uint32_t, bool>> touches;
  int width = 0, height = 0;
};

} // namespace

// 20 times open, automate, idle and close the editor in one process: no
// crash, no heap growth, the size told each time.
TEST(Lv2EditorTest, OpensAndClosesTwentyTimesWithoutGrowing)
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

  const Window parent = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 0, 0, 800, 450, 0, 0, 0);
  XMapWindow(x.d, parent);
  XSync(x.d, False);
  UiHostLog log;
  LV2UI_Resize resize{&log, [](LV2UI_Feature_Handle h, int w, int hh) {
                        static_cast<UiHostLog*>(h)->width = w;
                        static_cast<UiHostLog*>(h)->height = hh;
                        return 0;
                      }};
  LV2UI_Touch touch{&log, [](LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
                      static_cast<UiHostLog*>(h)->touches.emplace_back(port, grabbed);
                    }};
  const LV2_Feature fParent{LV2_UI__parent, reinterpret_cast<void*>(parent)};
  const LV2_Feature fResize{LV2_UI__resize, &resize};
  const LV2_Feature fTouch{LV2_UI__touch, &touch};
  const LV2_Feature* features[] = {&fParent, &fResize, &fTouch, nullptr};
  auto write = [](LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buf) {
    if (protocol == 0 && size == sizeof(float)) static_cast<UiHostLog*>(c)->writes.emplace_back(port, *static_cast<const float*>(buf));
  };

  size_t heapAfterWarmUp = 0;
  for (int round = 0; round < 20; ++round)
  {
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = d->instantiate(d, PluginURI(2).c_str(), (Lv2Path() + "/Tarnvel.lv2/").c_str(), write, &log,
                                     &widget, features);
    ASSERT_NE(ui, nullptr) << "round " << round;
    EXPECT_NE(widget, nullptr);
    EXPECT_EQ(log.width, 750);
    EXPECT_EQ(log.height, 400);
    for (int step = 0; step < 5; ++step)
    {
      // The host automates while the editor is open, and up to its close.
      for (uint32_t port = 0; port < kParams; ++port)
      {
        const float v = static_cast<float>(step * 37 + port);
        d->port_event(ui, port, sizeof v, 0, &v);
      }
      EXPECT_EQ(idle->idle(ui), 0);
    }
    const float v = 3.0f;
    d->port_event(ui, 4, sizeof v, 0, &v);
    d->cleanup(ui);
    XSync(x.d, False);
    if (round == 2) heapAfterWarmUp = mallinfo2().uordblks;
  }
  const size_t heapAfter = mallinfo2().uordblks;
  EXPECT_LT(heapAfter, heapAfterWarmUp + 64 * 1024) << "the heap grew by " << heapAfter - heapAfterWarmUp << " bytes";
  EXPECT_TRUE(log.writes.empty()) << "values the host sent were sent back";
  XDestroyWindow(x.d, parent);
  dlclose(module);
}
