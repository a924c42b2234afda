// The real program and its settings file: two instances starting together in
// a fresh home, the temporary file of a writer killed before its rename, and
// settings files it must neither read nor replace.

#include "TestSupport.h"
#include "swell_profile.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>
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

// The stored value, or "\x01" for a missing key.
std::string Stored(const fs::path& settings, const char* section, const char* key)
{
  char value[128];
  GetPrivateProfileString(section, key, "\x01", value, sizeof value, settings.c_str());
  return value;
}

std::vector<std::string> MissingKeys(const fs::path& settings)
{
  std::vector<std::string> missing;
  for (const Key& k : kKeys)
    if (Stored(settings, k.section, k.key) == "\x01") missing.push_back(std::string(k.section) + "/" + k.key);
  return missing;
}

std::vector<std::string> Temporaries(const fs::path& dir)
{
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().find(kProfileTempInfix) != std::string::npos) names.push_back(e.path().filename());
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
    WriteFile(settings.string() + kProfileTempInfix + std::to_string(lastWriter) + "-Q7xk2P", "[audio]\niovs=51");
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

// What the program writes for the dummy server's devices with MIDI off.
constexpr char kSystemSettings[] =
  "[audio]\ndriver=0\nindev=system\noutdev=system\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\n"
  "iovs=512\nsigvs=32\nsr=48000\n\n[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n\n";
// What the load writes into a new settings file, before the start-up has
// looked at the audio devices.
constexpr char kPlaceholderSettings[] =
  "[audio]\ndriver=0\nindev=Built-in Input\noutdev=Built-in Output\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\n"
  "iovs=512\nsigvs=32\nsr=44100\n\n[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n\n";

bool HoldsTheServersDevices(const fs::path& settings)
{
  return Stored(settings, "audio", "indev") == "system" && Stored(settings, "audio", "outdev") == "system" &&
         Stored(settings, "audio", "sr") == "48000";
}

// How many clients other than the server's own play into its first output:
// each running instance is one, whatever its client is called.
class PlaybackWatch
{
public:
  explicit PlaybackWatch(const JackServer& server)
  {
    jack_status_t status;
    mClient = jack_client_open("settings-watch", JackOptions(JackNoStartServer | JackServerName), &status,
                               server.Name().c_str());
  }
  ~PlaybackWatch()
  {
    if (mClient) jack_client_close(mClient);
  }
  PlaybackWatch(const PlaybackWatch&) = delete;
  PlaybackWatch& operator=(const PlaybackWatch&) = delete;

  bool Open() const { return mClient != nullptr; }
  size_t Players() const
  {
    std::set<std::string> clients;
    jack_port_t* port = mClient ? jack_port_by_name(mClient, "system:playback_1") : nullptr;
    if (const char** feeds = port ? jack_port_get_all_connections(mClient, port) : nullptr)
    {
      for (const char** f = feeds; *f; ++f) clients.insert(std::string(*f).substr(0, std::string(*f).find(':')));
      jack_free(feeds);
    }
    return clients.size();
  }

private:
  jack_client_t* mClient = nullptr;
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Errors(const TempHome& home, int n) { return ReadFile(home.Path() / ("stderr" + std::to_string(n) + ".txt")); }

// A first start that did not get as far as the audio devices leaves the
// placeholders of a new file; the next start takes the server's devices and
// rate as a first start does. Devices a user chose and unplugged stay.
TEST(SettingsFileFaults, FirstStartCutShortIsFinishedByTheNextStart)
{
  JackServer jack("settings-cut");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  PlaybackWatch watch(jack);
  ASSERT_TRUE(watch.Open());
  struct Case
  {
    const char* name;
    // Leaves the home as the start that was cut short left it.
    std::function<void(const TempHome&)> cutShort;
    bool choiceMade;
  };
  const Case cases[] = {
    {"SIGTERM while the server stalls",
     [&](const TempHome& home) {
       jack.Suspend();
       auto app = StartApp(jack, home, 0);
       EXPECT_TRUE(WaitFor([&] { return fs::exists(home.SettingsPath()); }, 30s));
       std::this_thread::sleep_for(300ms);
       app->Signal(SIGTERM);
       EXPECT_TRUE(app->Wait(15s));
       jack.Resume();
     },
     false},
    {"placeholders of a new file", [](const TempHome& home) { WriteFile(home.SettingsPath(), kPlaceholderSettings); },
     false},
    {"placeholders with another rate",
     [](const TempHome& home) {
       std::string text = kPlaceholderSettings;
       WriteFile(home.SettingsPath(), text.replace(text.find("sr=44100"), 8, "sr=96000"));
     },
     false},
    {"devices chosen and unplugged",
     [](const TempHome& home) {
       std::string text = kSystemSettings;
       text.replace(text.find("indev=system"), 12, "indev=USB Mic");
       WriteFile(home.SettingsPath(), text.replace(text.find("outdev=system"), 13, "outdev=USB Out"));
     },
     true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempHome home("settings-cut");
    c.cutShort(home);
    const std::string before = ReadFile(home.SettingsPath());
    const auto t0 = Clock::now();
    auto app = StartApp(jack, home, 1);
    if (c.choiceMade)
    {
      EXPECT_TRUE(WaitFor([&] { return Errors(home, 1).find("Preferences") != std::string::npos; }, 30s))
        << Errors(home, 1);
      EndCleanly(*app, home, 1);
      EXPECT_EQ(ReadFile(home.SettingsPath()), before);
      continue;
    }
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 1 && HoldsTheServersDevices(home.SettingsPath()); }, 30s))
      << "the file holds:\n" << ReadFile(home.SettingsPath()) << Errors(home, 1);
    std::cout << "[ measured ] " << c.name << ": next start to sound " << Seconds(Clock::now() - t0) << " s\n";
    EndCleanly(*app, home, 1);
    EXPECT_EQ(ReadFile(home.SettingsPath()), kSystemSettings);
    EXPECT_EQ(Errors(home, 1).find("cannot be used"), std::string::npos) << Errors(home, 1);
  }
}

// The second instance reads the placeholders the first has just written: it
// too takes the server's devices, and neither puts the placeholders back.
TEST(SettingsFileFaults, TwoFirstStartsFiftyMillisecondsApartBothPlayOnTheServersDevices)
{
  JackServer jack("settings-two");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  PlaybackWatch watch(jack);
  ASSERT_TRUE(watch.Open());
  for (int round = 0; round < 3; ++round)
  {
    SCOPED_TRACE("round " + std::to_string(round));
    TempHome home("settings-two");
    auto first = StartApp(jack, home, 1);
    std::this_thread::sleep_for(50ms);
    auto second = StartApp(jack, home, 2);
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 2; }, 30s)) << Errors(home, 1) << Errors(home, 2);
    EndCleanly(*first, home, 1);
    EndCleanly(*second, home, 2);
    EXPECT_EQ(ReadFile(home.SettingsPath()), kSystemSettings);
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 0; }, 10s));
  }
}

// Another process keeps the lock for the whole start: the first save waits
// for it and gives up, the start's later saves do not wait again.
TEST(SettingsFileFaults, LockHeldByAnotherProcessIsWaitedForOnceInAStart)
{
  JackServer jack("settings-held");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  PlaybackWatch watch(jack);
  ASSERT_TRUE(watch.Open());
  struct Case
  {
    const char* name;
    const char* settings; // nullptr: none yet
  };
  const Case cases[] = {{"settings file there", kSystemSettings}, {"first start", nullptr}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempHome home("settings-held");
    const fs::path settings = home.SettingsPath();
    fs::create_directories(settings.parent_path());
    if (c.settings) WriteFile(settings, c.settings);
    const int lock = open((settings.string() + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);

    const auto t0 = Clock::now();
    auto app = StartApp(jack, home, 1);
    const char* said = "is locked by another process";
    EXPECT_TRUE(WaitFor([&] { return Errors(home, 1).find(said) != std::string::npos; }, 30s)) << Errors(home, 1);
    const auto gaveUp = Clock::now();
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 1; }, 30s)) << Errors(home, 1);
    const auto playing = Clock::now();
    // One more wait alone would take as long as the first: 5 s.
    EXPECT_LT(Seconds(playing - gaveUp), 5.0) << "a later save of the start waited again";
    std::cout << "[ measured ] " << c.name << ": start to giving up " << Seconds(gaveUp - t0)
              << " s, start to sound " << Seconds(playing - t0) << " s\n";
    close(lock);
    EndCleanly(*app, home, 1);
    EXPECT_EQ(CountLines(Errors(home, 1), said), 1u) << Errors(home, 1);
    EXPECT_EQ(ReadFile(settings), c.settings ? c.settings : "") << "nothing is written without the lock";
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 0; }, 10s));
  }
}

// Files beside the settings that a user may have made, in forms the
// temporary files of older builds had, stay; the temporary file of a writer
// that is gone goes.
TEST(SettingsFileFaults, StartRemovesOnlyTheTemporariesOfWritersThatAreGone)
{
  JackServer jack("settings-temps");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  PlaybackWatch watch(jack);
  ASSERT_TRUE(watch.Open());
  TempHome home("settings-temps");
  const fs::path settings = home.SettingsPath(), dir = settings.parent_path();
  WriteFile(settings, kSystemSettings);
  // No process has a pid above 2^22.
  const std::string ours = std::string("settings.ini") + kProfileTempInfix;
  const std::string gone = ours + "99999999-Q7xk2P";
  const std::vector<std::string> kept = {"settings.ini.tmp.2024.12", "settings.ini.tmp.99999999.12",
                                         ours + std::to_string(getpid()) + "-a1B2c3", gone + ".bak"};
  for (const std::string& name : kept) WriteFile(dir / name, "mine");
  WriteFile(dir / gone, "[audio]\niovs=51");

  auto app = StartApp(jack, home, 1);
  EXPECT_TRUE(WaitFor([&] { return watch.Players() == 1; }, 30s)) << Errors(home, 1);
  EndCleanly(*app, home, 1);
  EXPECT_FALSE(fs::exists(dir / gone));
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(dir / name), "mine") << name;
  EXPECT_EQ(ReadFile(settings), kSystemSettings);
}

// A lock file that cannot be used is said once; the settings are still
// written, under the process's own lock.
TEST(SettingsFileFaults, UnusableLockFileIsSaidOnceAndTheFileStillWritten)
{
  JackServer jack("settings-lockfile");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  PlaybackWatch watch(jack);
  ASSERT_TRUE(watch.Open());
  struct Case
  {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
    {"a directory", [](const fs::path& lock) { fs::create_directories(lock); }},
    {"a symbolic link",
     [](const fs::path& lock) {
       WriteFile(lock.parent_path() / "elsewhere", "");
       fs::create_symlink("elsewhere", lock);
     }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempHome home("settings-lockfile");
    const fs::path settings = home.SettingsPath();
    c.make(settings.string() + ".lock");
    auto app = StartApp(jack, home, 1);
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 1 && HoldsTheServersDevices(settings); }, 30s))
      << Errors(home, 1);
    EndCleanly(*app, home, 1);
    EXPECT_EQ(ReadFile(settings), kSystemSettings);
    EXPECT_EQ(CountLines(Errors(home, 1), "settings.ini.lock"), 1u) << Errors(home, 1);
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 0; }, 10s));
  }
}

// Files the program reads and uses but cannot save into: the message says
// that they were read.
TEST(SettingsFileFaults, FilesReadButNotSavedAreSaidSo)
{
  JackServer jack("settings-said");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  PlaybackWatch watch(jack);
  ASSERT_TRUE(watch.Open());
  // 55 bytes under 1 MiB: the keys the program adds take it past.
  std::string nearLimit = "[audio]\nindev=system\noutdev=system\nsr=48000\n;";
  nearLimit += std::string(1048521 - nearLimit.size() - 1, 'x') + "\n";
  struct Case
  {
    const char* name;
    std::string text;
    mode_t mode;
    const char* said;
  };
  const Case cases[] = {
    {"1,048,521 bytes", nearLimit, 0644, "was read"},
    {"read-only, nothing to change", kSystemSettings, 0444, "is read-only"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TempHome home("settings-said");
    const fs::path settings = home.SettingsPath();
    WriteFile(settings, c.text);
    ASSERT_EQ(chmod(settings.c_str(), c.mode), 0);
    auto app = StartApp(jack, home, 1);
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 1; }, 30s)) << "the settings were not used\n"
                                                                      << Errors(home, 1);
    EndCleanly(*app, home, 1);
    const std::string err = Errors(home, 1);
    EXPECT_EQ(CountLines(err, "settings file"), 1u) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    EXPECT_EQ(err.find("neither read"), std::string::npos) << err;
    EXPECT_TRUE(ReadFile(settings) == c.text) << "the file changed";
    EXPECT_TRUE(WaitFor([&] { return watch.Players() == 0; }, 10s));
  }
}

} // namespace
