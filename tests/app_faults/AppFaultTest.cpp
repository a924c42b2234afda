// The application under faults from outside: its audio server going away,
// settings files it cannot use, and being killed while settings are written.
// Every test starts its own JACK dummy server and runs the real program.

#include "TestSupport.h"
#include "swell_profile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace tarnvel::test;
using Clock = std::chrono::steady_clock;

constexpr char kGoodSettings[] =
  "[audio]\ndriver=0\nindev=system\noutdev=system\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\n"
  "iovs=512\nsigvs=32\nsr=48000\n\n[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n";

std::string WithSetting(std::string text, const std::string& key, const std::string& value)
{
  const size_t at = text.find("\n" + key + "=");
  const size_t end = text.find('\n', at + 1);
  return text.replace(at + 1, end - at - 1, key + "=" + value);
}

// A home folder of its own and the application run in it.
class AppFaultTest : public testing::Test
{
protected:
  void SetUp() override
  {
    mHome = mTempHome.Path();
    mSettings = mTempHome.SettingsPath();
  }

  std::unique_ptr<Child> StartApp(const JackServer& server)
  {
    std::vector<std::string> env = server.Env();
    env.push_back(mTempHome.Env());
    return std::make_unique<Child>(std::vector<std::string>{TARNVEL_APP, "--headless"}, env, mHome / "stdout.txt",
                                   mHome / "stderr.txt");
  }
  bool WaitForOutput(const char* file, const std::string& text, std::chrono::milliseconds limit)
  {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end)
    {
      if (ReadFile(mHome / file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // SIGTERM ends the program through its normal shut-down, with status 0.
  void ExpectCleanEnd(Child& app)
  {
    ASSERT_TRUE(app.Running()) << "the application ended on its own\n" << ReadFile(mHome / "stderr.txt");
    app.Signal(SIGTERM);
    ASSERT_TRUE(app.Wait(15s)) << "the application did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(app.Status())) << "ended by signal " << WTERMSIG(app.Status());
    if (WIFEXITED(app.Status()))
    {
      EXPECT_EQ(WEXITSTATUS(app.Status()), 0);
    }
  }

  TempHome mTempHome{"faults"};
  fs::path mHome, mSettings;
};

TEST_F(AppFaultTest, KeepsRunningWhenTheAudioServerStops)
{
  JackServer jack("faults-stop");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  WriteFile(mSettings, kGoodSettings);
  auto app = StartApp(jack);
  ASSERT_TRUE(WaitForOutput("stdout.txt", "trying to start audio stream @ 48000 sr", 15s))
    << ReadFile(mHome / "stderr.txt");
  std::this_thread::sleep_for(1s);
  const std::string settingsWhileStreaming = ReadFile(mSettings);

  ASSERT_TRUE(jack.Stop());
  // Said once on standard error.
  EXPECT_TRUE(WaitForOutput("stderr.txt", "the audio server went away", 10s));
  std::this_thread::sleep_for(1s);
  ExpectCleanEnd(*app);
  EXPECT_EQ(ReadFile(mSettings), settingsWhileStreaming);
  // Every setting it was started with is still there.
  std::istringstream lines(kGoodSettings);
  std::string line, section;
  while (std::getline(lines, line))
  {
    if (line.empty()) continue;
    if (line[0] == '[')
    {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const std::string key = line.substr(0, line.find('='));
    char value[256];
    GetPrivateProfileString(section.c_str(), key.c_str(), "(missing)", value, sizeof value, mSettings.c_str());
    EXPECT_EQ(line, key + "=" + value);
  }
}

struct BadSettings
{
  const char* name;
  std::string text;
};

std::string Garbage()
{
  std::mt19937 rng(7);
  std::string g(64 * 1024, '\0');
  for (char& c : g) c = static_cast<char>(rng());
  return "[audio]\nindev=" + std::string(5000, 'A') + "\n[midi\n=\n" + g;
}

TEST_F(AppFaultTest, StartsAndEndsCleanlyWithSettingsItCannotUse)
{
  JackServer jack("faults-settings");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  std::string absent = WithSetting(WithSetting(kGoodSettings, "indev", "No Such Input"), "outdev", "No Such Output");
  absent.replace(absent.find("indev=off"), 9, "indev=ghost port");
  absent.replace(absent.find("outdev=off"), 10, "outdev=ghost port");
  const BadSettings cases[] = {
    {"absent devices and ports", absent},
    {"iovs 0", WithSetting(kGoodSettings, "iovs", "0")},
    {"iovs 7", WithSetting(kGoodSettings, "iovs", "7")},
    {"iovs 99999", WithSetting(kGoodSettings, "iovs", "99999")},
    {"sigvs 0", WithSetting(kGoodSettings, "sigvs", "0")},
    {"sigvs 7", WithSetting(kGoodSettings, "sigvs", "7")},
    {"sigvs 99999", WithSetting(kGoodSettings, "sigvs", "99999")},
    {"garbage", Garbage()},
  };
  for (const BadSettings& c : cases)
  {
    SCOPED_TRACE(c.name);
    WriteFile(mSettings, c.text);
    auto app = StartApp(jack);
    std::this_thread::sleep_for(2s);
    ExpectCleanEnd(*app);
    // What it wrote back is a settings file it can read again.
    EXPECT_NE(ReadFile(mSettings).find("[audio]"), std::string::npos);
  }
}

// Whether the writer with this pid left its new contents beside the file,
// which it does only when it is ended between writing and renaming them.
bool LeftItsNewContents(const fs::path& file, pid_t writer)
{
  const std::string prefix = file.filename().string() + kProfileTempInfix + std::to_string(writer) + "-";
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(SettingsWrite, FileIsWholeWhenTheWriterIsKilled)
{
  TempHome dir("write");
  const fs::path file = dir.Path() / "settings.ini";
  // The two versions the writer alternates between.
  ASSERT_TRUE(WritePrivateProfileString("audio", "iovs", "512", file.c_str()));
  const std::string shortVersion = ReadFile(file);
  ASSERT_TRUE(WritePrivateProfileString("audio", "iovs", std::string(4000, 'x').c_str(), file.c_str()));
  const std::string longVersion = ReadFile(file);

  // Kills at random moments; where they land depends on the machine's load,
  // so only the file is asserted, and the landings are reported.
  std::mt19937 rng(11);
  int seenShort = 0, seenLong = 0, midWrite = 0;
  for (int i = 0; i < 60; ++i)
  {
    Child writer({SETTINGS_WRITER, file.string()}, {});
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 30000)(rng)));
    writer.Signal(SIGKILL);
    ASSERT_TRUE(writer.Wait(5s));
    ASSERT_TRUE(WIFSIGNALED(writer.Status())) << "the writer stopped on its own";
    const std::string now = ReadFile(file);
    ASSERT_TRUE(now == shortVersion || now == longVersion)
      << "partial file after kill " << i << ", " << now.size() << " bytes";
    (now == shortVersion ? seenShort : seenLong)++;
    midWrite += LeftItsNewContents(file, writer.Pid()) ? 1 : 0;
  }
  std::cout << "[ figures  ] 60 kills: " << midWrite << " between a write and its rename; the file held the short "
            << "version " << seenShort << " times, the long " << seenLong << " times\n";
  RecordProperty("kills_mid_write", midWrite);
}

// The same without timing: the writer stops itself right before it would put
// its new contents in place, and is killed there.
TEST(SettingsWrite, KillBetweenWriteAndRenameKeepsTheOldFile)
{
  TempHome dir("write-stop");
  const fs::path file = dir.Path() / "settings.ini";
  const fs::path marker = dir.Path() / "stopped-before-rename";
  ASSERT_TRUE(WritePrivateProfileString("audio", "iovs", std::string(4000, 'x').c_str(), file.c_str()));
  const std::string before = ReadFile(file);

  Child writer({SETTINGS_WRITER, file.string(), marker.string()}, {}); // its first write is "512"
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker); }, 30s)) << "the writer never reached its rename";
  EXPECT_TRUE(LeftItsNewContents(file, writer.Pid())) << "nothing was written beside the file";
  writer.Signal(SIGKILL);
  ASSERT_TRUE(writer.Wait(5s));
  ASSERT_TRUE(WIFSIGNALED(writer.Status()));
  EXPECT_EQ(ReadFile(file), before);

  // The next write still lands whole.
  ASSERT_TRUE(WritePrivateProfileString("audio", "iovs", "64", file.c_str()));
  char value[16] = {};
  GetPrivateProfileString("audio", "iovs", "", value, sizeof value, file.c_str());
  EXPECT_STREQ(value, "64");
}

} // namespace
