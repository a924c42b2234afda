// The real program and its settings file: two instances starting together in
// a fresh home, the temporary file of a writer killed before its rename, and
// settings files it must neither read nor replace.

#include "TestSupport.h"
#include "swell_profile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarnvel::test;

struct Key
{
  const char* section;
  const char* key;
};
constexpr Key kKeys[] = {
  {"audio", "driver"}, {"audio", "indev"}, {"audio", "outdev"},    {"audio", "in1"},   {"audio", "in2"},
  {"audio", "out1"},   {"audio", "out2"},  {"audio", "monoinput"}, {"audio", "iovs"},  {"audio", "sigvs"},
  {"audio", "sr"},     {"midi", "indev"},  {"midi", "outdev"},     {"midi", "inchan"}, {"midi", "outchan"},
};

std::vector<std::string> MissingKeys(const fs::path& settings)
{
  std::vector<std::string> missing;
  for (const Key& k : kKeys)
  {
    char value[128];
    GetPrivateProfileString(k.section, k.key, "\x01", value, sizeof value, settings.c_str());
    if (std::string(value) == "\x01") missing.push_back(std::string(k.section) + "/" + k.key);
  }
  return missing;
}

std::vector<std::string> Temporaries(const fs::path& dir)
{
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) names.push_back(e.path().filename());
  return names;
}

// The program has set its SIGTERM handler: a signal from now on ends it
// through its normal shut-down, not in the middle of a write.
bool CatchesSigterm(pid_t pid)
{
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

std::unique_ptr<Child> StartApp(const JackServer& jack, const TempHome& home, int n)
{
  std::vector<std::string> env = jack.Env();
  env.push_back(home.Env());
  const std::string tag = std::to_string(n);
  return std::make_unique<Child>(std::vector<std::string>{TARNVEL_APP, "--headless"}, env,
                                 home.Path() / ("stdout" + tag + ".txt"), home.Path() / ("stderr" + tag + ".txt"));
}

void EndCleanly(Child& app, const TempHome& home, int n)
{
  app.Signal(SIGTERM);
  ASSERT_TRUE(app.Wait(15s)) << "instance " << n << " did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(app.Status()) && WEXITSTATUS(app.Status()) == 0)
    << "instance " << n << ": " << app.Describe() << "\n"
    << ReadFile(home.Path() / ("stderr" + std::to_string(n) + ".txt"));
}

TEST(SettingsFileFaults, TwoInstancesStartedTogetherInAFreshHomeKeepEveryKey)
{
  JackServer jack("settings-pair");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  for (int round = 0; round < 20; ++round)
  {
    SCOPED_TRACE("round " + std::to_string(round));
    TempHome home("settings-pair");
    auto first = StartApp(jack, home, 1);
    auto second = StartApp(jack, home, 2);
    ASSERT_TRUE(first->Started() && second->Started());
    // One instance has written the file and both will finish their load before they end.
    EXPECT_TRUE(WaitFor([&] { return MissingKeys(home.SettingsPath()).empty(); }, 30s));
    EXPECT_TRUE(WaitFor([&] { return CatchesSigterm(first->Pid()) && CatchesSigterm(second->Pid()); }, 30s));
    EndCleanly(*first, home, 1);
    EndCleanly(*second, home, 2);

    EXPECT_EQ(MissingKeys(home.SettingsPath()), std::vector<std::string>{});
    const std::string text = ReadFile(home.SettingsPath());
    EXPECT_EQ(text.find("[audio]"), text.rfind("[audio]")) << text;
    EXPECT_EQ(text.find("[midi]"), text.rfind("[midi]")) << text;
    EXPECT_EQ(Temporaries(home.SettingsPath().parent_path()), std::vector<std::string>{});
  }
}

TEST(SettingsFileFaults, NextStartRemovesTheTemporaryOfAKilledWriter)
{
  JackServer jack("settings-killed");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  TempHome home("settings-killed");
  const fs::path settings = home.SettingsPath(), dir = settings.parent_path();
  fs::create_directories(dir);
  ASSERT_TRUE(WritePrivateProfileString("audio", "iovs", "512", settings.c_str()));

  // Kill the writer at random moments until one dies between creating its
  // temporary file and renaming it.
  std::mt19937 rng(21);
  int kills = 0;
  pid_t lastWriter = 0;
  while (Temporaries(dir).empty() && kills < 200)
  {
    Child writer({SETTINGS_WRITER, settings.string()}, {});
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 30000)(rng)));
    writer.Signal(SIGKILL);
    ASSERT_TRUE(writer.Wait(5s));
    lastWriter = writer.Pid();
    ++kills;
  }
  if (Temporaries(dir).empty())
  {
    // No kill landed inside a write: leave what such a kill leaves, under the last writer's name.
    WriteFile(settings.string() + ".tmp." + std::to_string(lastWriter) + ".0", "[audio]\niovs=51");
    std::cout << "no kill in " << kills << " left a temporary file; one was made in its place\n";
  }
  else
  {
    std::cout << "kill " << kills << " left " << Temporaries(dir).front() << "\n";
  }
  const std::string before = ReadFile(settings);

  auto app = StartApp(jack, home, 1);
  EXPECT_TRUE(WaitFor([&] { return Temporaries(dir).empty(); }, 30s));
  EXPECT_TRUE(WaitFor([&] { return CatchesSigterm(app->Pid()); }, 30s));
  EndCleanly(*app, home, 1);
  EXPECT_EQ(Temporaries(dir), std::vector<std::string>{});
  // The writer's file was whole and is kept, with the program's keys added.
  EXPECT_NE(before.find("[audio]\niovs="), std::string::npos);
  EXPECT_EQ(MissingKeys(settings), std::vector<std::string>{});
}

size_t CountLines(const std::string& text, const std::string& part)
{
  size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
  return n;
}

TEST(SettingsFileFaults, SettingsFilesItMustNotReadLeaveItOnDefaultsAndUntouched)
{
  JackServer jack("settings-odd");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  struct Case
  {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* said;
  };
  const Case cases[] = {
    {"symbolic link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
     "is not a regular file"},
    {"FIFO", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, "is not a regular file"},
    {"2 MiB file", [](const fs::path& f) { WriteFile(f, "[audio]\nsr=48000\n" + std::string(2 << 20, ';')); },
     "is larger than 1 MiB"},
    {"read-only file",
     [](const fs::path& f) {
       WriteFile(f, "[audio]\nsr=48000\n");
       chmod(f.c_str(), 0444);
     },
     "is read-only"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempHome home("settings-odd");
    const fs::path settings = home.SettingsPath();
    fs::create_directories(settings.parent_path());
    c.make(settings);
    const fs::file_type type = fs::symlink_status(settings).type();
    const std::string before = type == fs::file_type::regular ? ReadFile(settings) : "";

    auto app = StartApp(jack, home, 1);
    const fs::path err = home.Path() / "stderr1.txt";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(err).find(c.said) != std::string::npos; }, 30s)) << ReadFile(err);
    EXPECT_TRUE(WaitFor([&] { return CatchesSigterm(app->Pid()); }, 30s));
    EndCleanly(*app, home, 1);
    EXPECT_EQ(CountLines(ReadFile(err), "settings file"), 1u) << ReadFile(err);
    EXPECT_EQ(fs::symlink_status(settings).type(), type);
    if (type == fs::file_type::regular)
    {
      EXPECT_EQ(ReadFile(settings), before);
    }
    EXPECT_EQ(Temporaries(settings.parent_path()), std::vector<std::string>{});
  }
}

} // namespace
