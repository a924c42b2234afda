// The application controller, headless: message order, quitting, signals.
#include "swell.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

std::vector<std::pair<int, INT_PTR>> gMsgs;
std::function<void(int)> gOnMsg;

INT_PTR AppMain(int msg, INT_PTR parm1, INT_PTR)
{
  gMsgs.emplace_back(msg, parm1);
  if (gOnMsg) gOnMsg(msg);
  return 0;
}

std::vector<int> Messages()
{
  std::vector<int> m;
  for (auto& [msg, p] : gMsgs) m.push_back(msg);
  return m;
}

class AppControllerTest : public ::testing::Test
{
protected:
  void SetUp() override { gMsgs.clear(); }
  void TearDown() override
  {
    if (worker.joinable()) worker.join();
    gOnMsg = nullptr;
  }
  std::thread worker;
};

TEST_F(AppControllerTest, QuitDuringLaunchSkipsTheLoop)
{
  gOnMsg = [](int msg) {
    if (msg == SWELLAPP_LOADED)
    {
      SWELL_UserChooseMenuItem(40005);
      SWELL_UserChooseMenuItem(0); // dropped
      SWELL_PostQuitMessage(nullptr);
    }
  };
  EXPECT_EQ(SWELL_RunApplicationWith(nullptr, AppMain), 0);
  EXPECT_EQ(gMsgs, (std::vector<std::pair<int, INT_PTR>>{{SWELLAPP_ONLOAD, 0},
                                                         {SWELLAPP_LOADED, 0},
                                                         {SWELLAPP_ONCOMMAND, 40005},
                                                         {SWELLAPP_SHOULDDESTROY, 0},
                                                         {SWELLAPP_DESTROY, 0}}));
  // No application running: a chosen item goes nowhere.
  SWELL_UserChooseMenuItem(40005);
  EXPECT_EQ(gMsgs.size(), 5u);
}

TEST_F(AppControllerTest, HeadlessLoopRunsUntilPostQuitMessage)
{
  gOnMsg = [this](int msg) {
    if (msg == SWELLAPP_LOADED)
      worker = std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SWELL_PostQuitMessage(nullptr);
      });
  };
  SWELL_RunApplicationWith(nullptr, AppMain);
  EXPECT_EQ(Messages(), (std::vector<int>{SWELLAPP_ONLOAD, SWELLAPP_LOADED, SWELLAPP_SHOULDDESTROY, SWELLAPP_DESTROY}));
}

class AppSignalTest : public AppControllerTest, public ::testing::WithParamInterface<int>
{};

TEST_P(AppSignalTest, SignalEndsTheLoopThroughTheNormalShutDown)
{
  const int sig = GetParam();
  gOnMsg = [this, sig](int msg) {
    if (msg == SWELLAPP_LOADED)
      worker = std::thread([sig] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), sig);
      });
  };
  SWELL_RunApplicationWith(nullptr, AppMain);
  EXPECT_EQ(Messages(), (std::vector<int>{SWELLAPP_ONLOAD, SWELLAPP_LOADED, SWELLAPP_SHOULDDESTROY, SWELLAPP_DESTROY}));

  // The previous disposition is back once the application has ended.
  struct sigaction now
  {};
  sigaction(sig, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, AppSignalTest, ::testing::Values(SIGTERM, SIGINT));

TEST_F(AppControllerTest, SignalDuringLaunchEndsTheApplicationOnceLaunchIsDone)
{
  static SWELL_DialogResourceIndex* head = nullptr;
  static SWELL_DialogRegHelper reg(&head, nullptr, 1, 0, "Modal", 100, 100, 1.0);
  static int closes;
  closes = 0;
  // The signal arrives while a modal dialog of the launch step is up.
  SWELL_SetModalDriver([](HWND) { kill(getpid(), SIGTERM); });
  gOnMsg = [](int msg) {
    if (msg != SWELLAPP_LOADED) return;
    DLGPROC proc = [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR {
      closes += m == WM_CLOSE;
      return 0;
    };
    EXPECT_EQ(SWELL_DialogBox(head, 1, nullptr, proc, 0), IDCANCEL);
  };
  SWELL_RunApplicationWith(nullptr, AppMain);
  SWELL_SetModalDriver({});
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(Messages(), (std::vector<int>{SWELLAPP_ONLOAD, SWELLAPP_LOADED, SWELLAPP_SHOULDDESTROY, SWELLAPP_DESTROY}));
}

// The deadline a program sets for its shut-down: a shut-down stuck for good
// (a stalled audio server) is cut short with a line on standard error and a
// status of its own, so it is never mistaken for a clean end; one that
// finishes in time ends as usual. Each runs in a process of its own.
TEST(TerminationDeadline, AStuckShutDownIsSaidAndEndsWithItsOwnStatus)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [](bool stuck) {
    SWELL_SetTerminationDeadline(300);
    gOnMsg = [stuck](int msg) {
      if (msg == SWELLAPP_LOADED) SWELL_PostQuitMessage(nullptr);
      if (msg == SWELLAPP_DESTROY && stuck)
        for (;;) pause();
    };
    std::exit(SWELL_RunApplicationWith(nullptr, AppMain));
  };
  EXPECT_EXIT(run(true), testing::ExitedWithCode(SWELL_kDeadlineExitStatus),
              "^[^\n]+: the shut-down did not finish within 300 ms; ending it\\.\n$");
  EXPECT_EXIT(run(false), testing::ExitedWithCode(0), "^$");
}

} // namespace
