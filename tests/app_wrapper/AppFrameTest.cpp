/*
 * Tests the application frame by driving SWELLAppMain with its start-up, command and shut-down
 * messages, the way the platform would. The host operations are replaced with recorders that log
 * each start-up step into gSteps, so the order of audio and MIDI set-up can be checked. Each test
 * gets a fresh menu bar, a temporary home folder and a clean window, which the fixture tears down
 * in reverse. The window size, menu, about box, preferences dialog and the quit and terminate
 * paths are each checked through the globals they leave behind.
 */
#include "AppFrame.h"
#include "AppGlobals.h"
#include "AppResources.h"
#include "AppState.h"
#include "AudioHost.h"
#include "HostOps.h"
#include "MidiHost.h"
#include "PreferencesDialog.h"
#include "Tarnvel.h"
#include "TestSupport.h"
#include "support/AppFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Filled by the captureless lambdas in RecordingSteps, so it has to live at namespace scope; SetUp
// clears it before each test.
std::vector<std::string> gSteps;

// The start-up steps recorded; what else the host does stays real.
HostOps RecordingSteps()
{
  // Starts from the default host so only the overridden start-up steps are recorded and everything
  // else keeps its normal behaviour.
  HostOps s = DefaultHost();
  s.tryToChangeAudioDriverType = [] {
    gSteps.push_back("TryToChangeAudioDriverType");
    return true;
  };
  s.probeAudioIO = [] { gSteps.push_back("ProbeAudioIO"); };
  s.initialiseMidi = [] {
    gSteps.push_back("InitialiseMidi");
    return true;
  };
  // The plug=yes/no suffix shows whether the plug-in exists yet; the expected launch order shows
  // it is created between the MIDI probe and choosing the MIDI input.
  s.probeMidiIO = [] { gSteps.push_back(std::string("ProbeMidiIO plug=") + (gPluginInstance ? "yes" : "no")); };
  s.chooseMidiInput = [](const char* n) {
    gSteps.push_back(std::string("ChooseMidiInput ") + n + (gPluginInstance ? " plug=yes" : " plug=no"));
    return true;
  };
  s.chooseMidiOutput = [](const char* n) {
    gSteps.push_back(std::string("ChooseMidiOutput ") + n);
    return true;
  };
  // Returning false means no audio stream is started, so the tests never need a device.
  s.tryToChangeAudio = [] {
    gSteps.push_back("TryToChangeAudio");
    return false;
  };
  return s;
}

// A plug-in that shows its own about box.
class AboutPlug : public Tarnvel
{
public:
  AboutPlug() : Tarnvel(IPlugInstanceInfo()) {}
  bool HostRequestingAboutBox() override { return true; }
};

// A comparable snapshot of one menu item: its text, its command id and its submenu, compared with
// the defaulted equality.
struct MenuShape
{
  std::string text;
  int id;
  std::vector<MenuShape> sub;
  bool operator==(const MenuShape&) const = default;
};

// Walks the menu recursively, so two menus with equal shapes have the same texts and ids at every
// level, even when their handles differ.
std::vector<MenuShape> Shape(HMENU menu)
{
  std::vector<MenuShape> items;
  for (int i = 0; i < GetMenuItemCount(menu); ++i)
  {
    char text[256] = "";
    MENUITEMINFO mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_TYPE;
    mi.dwTypeData = text;
    // Texts longer than the 255 characters the buffer holds are cut off, which is enough for
    // comparing menus.
    mi.cch = sizeof text;
    GetMenuItemInfo(menu, i, true, &mi);
    HMENU sub = GetSubMenu(menu, i);
    items.push_back({text, GetMenuItemID(menu, i), sub ? Shape(sub) : std::vector<MenuShape>{}});
  }
  return items;
}

class AppFrame : public AppFixture
{
protected:
  AppFrame() : AppFixture(Records::kMadeByTheApplication) {}

  void SetUp() override
  {
    AppFixture::SetUp();
    // Replaces the host only after the base SetUp, so the recorders are in place before any test
    // launches.
    Host() = RecordingSteps();
    gSteps.clear();
    // The launch copies the current application menu bar onto the window;
    // WithoutAMenuBarTheWindowGetsNone clears it again before launching.
    mBar = CreateApplicationMenuBar();
    SWELL_SetCurrentMenu(mBar);
  }

  void TearDown() override
  {
    // Steps run in reverse of set-up: no modal driver is left over, the window is destroyed before
    // Cleanup frees the rest, and the menu is unset before it is destroyed.
    SWELL_SetModalDriver({});
    if (gHWND) DestroyWindow(gHWND);
    gHWND = nullptr;
    Cleanup();
    SWELL_SetCurrentMenu(nullptr);
    DestroyMenu(mBar);
    AppFixture::TearDown();
  }

  void Launch()
  {
    // Both messages must return 0; ONLOAD sets up state and hosts before LOADED makes the window.
    ASSERT_EQ(SWELLAppMain(SWELLAPP_ONLOAD, 0, 0), 0);
    ASSERT_EQ(SWELLAppMain(SWELLAPP_LOADED, 0, 0), 0);
  }

  std::filesystem::path SettingsPath() const { return mHome / "Library/Application Support/Tarnvel/settings.ini"; }

  tarnvel::test::TempHome mTemp{"frame"};
  // Declared after mTemp, so it is built from mTemp's path and destroyed first, which restores
  // HOME before the temporary folder goes.
  tarnvel::test::ScopedHome mHomeBack{mTemp.Path()}; // HOME as it was, after the test
  std::filesystem::path mHome = mTemp.Path();
  HMENU mBar = nullptr;
};

} // namespace

TEST_F(AppFrame, LaunchOrderWindowAndMenu)
{
  testing::internal::CaptureStdout();
  Launch();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gSteps, (std::vector<std::string>{"TryToChangeAudioDriverType", "ProbeAudioIO", "InitialiseMidi",
                                              "ProbeMidiIO plug=no", "ChooseMidiInput off plug=yes",
                                              "ChooseMidiOutput off", "TryToChangeAudio"}));
  ASSERT_NE(gHWND, nullptr);
  char title[64];
  GetWindowText(gHWND, title, sizeof title);
  EXPECT_STREQ(title, "Tarnvel");
  RECT client;
  GetClientRect(gHWND, &client);
  EXPECT_EQ(client.right, 750);
  EXPECT_EQ(client.bottom, 400);
  EXPECT_TRUE(IsWindowVisible(gHWND));
  EXPECT_EQ(out.find("couldn't attach gui"), std::string::npos);

  // The window's menu is an unchanged copy of the application's menu bar.
  ASSERT_NE(GetMenu(gHWND), nullptr);
  // A different handle with the same shape means the window got a copy, not the application's own
  // bar.
  EXPECT_NE(GetMenu(gHWND), mBar);
  EXPECT_EQ(Shape(GetMenu(gHWND)), Shape(mBar));
  EXPECT_EQ(SWELL_GetDefaultModalWindowMenu(), GetMenu(gHWND));

  // The plug-in runs on its first preset: the defaults reached the sections.
  auto* plug = static_cast<Tarnvel*>(gPluginInstance);
  // These values come from the first preset, which shows the preset reached the sections and not
  // only the parameters.
  EXPECT_EQ(plug->mBandSpringL.mGain, 0.0);
  EXPECT_EQ(plug->mLPSpringR.mFreq, 0.099);
}

TEST_F(AppFrame, EditorResizeSizesTheMainWindow)
{
  Launch();
  gPluginInstance->ResizeGraphics(600, 300);
  RECT window, client;
  GetWindowRect(gHWND, &window);
  GetClientRect(gHWND, &client);
  EXPECT_EQ(window.right - window.left, 600);
  // The window is 22 taller than its 300-high client area because of the frame around it; the
  // width is unchanged.
  EXPECT_EQ(window.bottom - window.top, 322);
  EXPECT_EQ(client.bottom, 300);
}

TEST_F(AppFrame, WithoutAMenuBarTheWindowGetsNone)
{
  SWELL_SetCurrentMenu(nullptr);
  Launch();
  EXPECT_EQ(GetMenu(gHWND), nullptr);
}

TEST_F(AppFrame, LoadReportsAnUncreatableSettingsFolder)
{
  // A plain file where the home folder should be makes the settings folder impossible to create.
  std::filesystem::remove_all(mHome);
  std::ofstream(mHome.string()) << "a file where the home folder should be";
  // ONLOAD reports the failure with 1 but still leaves a state with its default input device.
  EXPECT_EQ(SWELLAppMain(SWELLAPP_ONLOAD, 0, 0), 1);
  ASSERT_NE(gState, nullptr);
  EXPECT_STREQ(gState->mInDeviceName, "Built-in Input");
  std::filesystem::remove(mHome);
}

TEST_F(AppFrame, IgnoredMessages)
{
  Launch();
  for (int msg : {SWELLAPP_PROCESSMESSAGE, SWELLAPP_SHOULDDESTROY, SWELLAPP_OPENFILE, SWELLAPP_NEWFILE,
                  SWELLAPP_SHOULDOPENNEWFILE, SWELLAPP_ACTIVATE, 12345})
    EXPECT_EQ(SWELLAppMain(msg, 1, 0), 0) << msg;
  EXPECT_NE(gHWND, nullptr);
  EXPECT_NE(gPluginInstance, nullptr);
}

TEST_F(AppFrame, AboutBox)
{
  Launch();
  std::vector<std::string> shown;
  SWELL_SetModalDriver([&shown](HWND box) {
    char title[64], text[256];
    GetWindowText(box, title, sizeof title);
    GetWindowText(GetDlgItem(box, SWELL_MSGBOX_TEXT_ID), text, sizeof text);
    shown.push_back(std::string(title) + "|" + text);
  });
  SWELLAppMain(SWELLAPP_ONCOMMAND, kCmdAbout, 0);
  ASSERT_EQ(shown.size(), 1u);
  // Title and text joined with "|"; the text ends with the build date of this file.
  EXPECT_EQ(shown[0], std::string("Tarnvel|Hollowfen\nBuilt on ") + __DATE__);

  delete gPluginInstance;
  gPluginInstance = new AboutPlug();
  SWELLAppMain(SWELLAPP_ONCOMMAND, kCmdAbout, 0);
  // The count stays at 1 because AboutPlug answers the request itself, so no message box opens.
  EXPECT_EQ(shown.size(), 1u); // the plug-in showed its own
}

TEST_F(AppFrame, PreferencesOkWritesTheFileAndCancelDoesNot)
{
  Launch();
  // Silences the recorder so the preferences OK does not start a stream.
  Host().tryToChangeAudio = [] { return false; };

  std::filesystem::remove(SettingsPath());
  SWELL_SetModalDriver([](HWND d) { SWELL_UserClickButton(GetDlgItem(d, IDCANCEL)); });
  SWELLAppMain(SWELLAPP_ONCOMMAND, kCmdPreferences, 0);
  // Cancel writes no settings file.
  EXPECT_FALSE(std::filesystem::exists(SettingsPath()));

  SWELL_SetModalDriver([](HWND d) {
    SWELL_UserClickButton(GetDlgItem(d, kPrefMonoCheck));
    SWELL_UserClickButton(GetDlgItem(d, IDOK));
  });
  SWELLAppMain(SWELLAPP_ONCOMMAND, kCmdPreferences, 0);
  ASSERT_TRUE(std::filesystem::exists(SettingsPath()));
  std::ifstream f(SettingsPath());
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Ticking the mono check and pressing OK writes the file with the changed setting.
  EXPECT_NE(text.find("monoinput=1"), std::string::npos);
}

TEST_F(AppFrame, CommandsWithoutIdOrWindowAreDropped)
{
  Launch();
  // Commands whose low 16 bits are 0 carry no id and are dropped, so the window survives.
  SWELLAppMain(SWELLAPP_ONCOMMAND, 0x10000, 0); // low 16 bits are 0
  EXPECT_NE(gHWND, nullptr);
  SWELLAppMain(SWELLAPP_ONCOMMAND, kCmdQuit, 0);
  EXPECT_EQ(gHWND, nullptr);
  // With no window left, further Quit and About commands are dropped without touching freed state.
  SWELLAppMain(SWELLAPP_ONCOMMAND, kCmdQuit, 0); // window gone: dropped
  SWELLAppMain(SWELLAPP_ONCOMMAND, kCmdAbout, 0);
}

TEST_F(AppFrame, TerminateWhileTheWindowExists)
{
  Launch();
  HWND window = gHWND;
  SWELLAppMain(SWELLAPP_DESTROY, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(gHWND, nullptr);
  EXPECT_EQ(gPluginInstance, nullptr);
  EXPECT_EQ(gState, nullptr);
  // Terminate frees every global the launch made, window included.
  EXPECT_EQ(gINIPath, nullptr);
}

// Quit and the close button both end through WM_DESTROY, the terminate
// message and one shut-down.
TEST_F(AppFrame, QuitAndCloseEndTheApplication)
{
  // Static because the message handler is a captureless lambda and cannot reach locals.
  static std::vector<int> messages;
  static bool useClose;
  for (bool close : {false, true})
  {
    messages.clear();
    useClose = close;
    // The previous iteration's shut-down freed gINIPath, so a new buffer is made before each run.
    if (!gINIPath) gINIPath = new char[kINIPathSize]();
    const int result = SWELL_RunApplicationWith(nullptr, [](int msg, INT_PTR p1, INT_PTR p2) -> INT_PTR {
      messages.push_back(msg);
      const INT_PTR r = SWELLAppMain(msg, p1, p2);
      if (msg == SWELLAPP_LOADED)
      {
        if (useClose)
          SWELL_UserCloseWindow(gHWND);
        else
          SWELL_UserChooseMenuItem(kCmdQuit);
      }
      return r;
    });
    EXPECT_EQ(result, 0);
    std::vector<int> expected = {SWELLAPP_ONLOAD, SWELLAPP_LOADED, SWELLAPP_SHOULDDESTROY, SWELLAPP_DESTROY};
    // Quit goes through a menu command, so ONCOMMAND comes before SHOULDDESTROY; the close button
    // has none.
    if (!close) expected.insert(expected.begin() + 2, SWELLAPP_ONCOMMAND);
    EXPECT_EQ(messages, expected) << close;
    EXPECT_EQ(gHWND, nullptr);
    EXPECT_EQ(gState, nullptr); // shut down
  }
}

TEST_F(AppFrame, ShutDownWithNoStreamOpenFinishesQuietly)
{
  Launch();
  // An audio object with no stream open, so Cleanup must delete it without reporting on a stream.
  gDAC = new RtAudio();
  testing::internal::CaptureStderr();
  Cleanup();
  const std::string err = testing::internal::GetCapturedStderr();
  // No line about a stream that was never opened.
  EXPECT_EQ(err.find("stream"), std::string::npos) << err;
  EXPECT_EQ(gDAC, nullptr);
  EXPECT_EQ(gPluginInstance, nullptr);
}
