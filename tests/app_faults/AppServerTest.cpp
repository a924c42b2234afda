// The application on a JACK server that does what real servers do: change
// their buffer size, stall, go away and come back, while a JACK client of the
// test plays into the application and records what it gives. Every test runs
// the real program headless, on a server and a home folder of its own.

#include "EffectCheck.h"
#include "JackDevice.h"
#include "JackPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarnvel::test;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::map<std::string, std::string> ReadIni(const fs::path& p)
{
  std::map<std::string, std::string> keys;
  std::istringstream in(ReadFile(p));
  std::string line, section;
  while (std::getline(in, line))
  {
    if (line.size() > 1 && line.front() == '[')
      section = line.substr(1, line.find(']') - 1);
    else if (const size_t eq = line.find('='); eq != std::string::npos)
      keys[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// The settings the tests start with; written.ini holds a copy to compare.
constexpr char kSystemSettings[] =
  "[audio]\ndriver=0\nindev=system\noutdev=system\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\n"
  "iovs=512\nsigvs=32\nsr=48000\n\n[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n";

class AppServerTest : public testing::Test
{
protected:
  std::unique_ptr<Child> StartApp(const JackServer& server, const fs::path& out = {})
  {
    std::vector<std::string> env = server.Env();
    env.push_back(mHome.Env());
    return std::make_unique<Child>(std::vector<std::string>{TARNVEL_APP, "--headless"}, env,
                                   out.empty() ? mHome.Path() / "stdout.txt" : out, mHome.Path() / "stderr.txt");
  }
  std::string Log() { return ReadFile(mHome.Path() / "stdout.txt") + ReadFile(mHome.Path() / "stderr.txt"); }

  // SIGTERM ends the program through its shut-down, with status 0, within two
  // seconds whatever state the server is in; with stalled set, a shut-down
  // that waits on the server may instead be cut short by the deadline, which
  // says so and ends with status 124. Returns the time it took.
  double ExpectEndsOnSigterm(Child& app, bool stalled = false)
  {
    EXPECT_TRUE(app.Running()) << "ended on its own: " << app.Describe() << "\n" << Log();
    const auto t0 = Clock::now();
    app.Signal(SIGTERM);
    const bool ended = app.Wait(2s);
    const double took = Seconds(Clock::now() - t0);
    EXPECT_TRUE(ended) << "still running two seconds after SIGTERM\n" << Log();
    if (!ended) return took;
    const int status = WIFEXITED(app.Status()) ? WEXITSTATUS(app.Status()) : -1;
    const bool said = ReadFile(mHome.Path() / "stderr.txt").find("the shut-down did not finish") != std::string::npos;
    if (stalled && status == 124)
      std::printf("[ measured ] the deadline ended the shut-down\n");
    else
      EXPECT_EQ(status, 0) << app.Describe() << "\n" << Log();
    EXPECT_EQ(said, status == 124) << "the deadline's line goes with its status, and only with it\n" << Log();
    return took;
  }

  void Report(const std::string& what, double value, const char* unit = "s")
  {
    RecordProperty(what, std::to_string(value));
    std::printf("[ measured ] %s: %.3f %s\n", what.c_str(), value, unit);
  }

  void SetUp() override { WriteFile(mHome.Path() / "written.ini", kSystemSettings); }

  // What the peer heard after `since` is the effect's output for what it
  // played, over half a second; after a restart of the stream (warm) within
  // Warm's tolerance once settled.
  void ExpectEffect(const JackPeer& peer, Clock::time_point since, const std::string& what,
                    std::chrono::milliseconds limit = 30s, bool warm = false)
  {
    const EffectMatch m = warm ? WaitForWarmEffect(peer, since, limit) : WaitForEffect(peer, since, limit);
    EXPECT_TRUE(m.matched) << what << ": the output is not the effect's output for its input: " << m.detail << "\n"
                           << Log();
    if (m.matched) Report(what + ": largest difference from the render", m.maxError, "");
  }

  TempHome mHome{"server"};
};

// First start with an empty home: the file names the server's devices and
// rate, the stream starts, and the output carries the effect.
TEST_F(AppServerTest, FirstStartTakesTheServersDefaultDevicesAndRateAndPlays)
{
  JackServer jack("first", 512, 48000);
  ASSERT_TRUE(jack.Up()) << jack.Error();
  JackPeer peer(jack.Name());
  const auto t0 = Clock::now();
  auto app = StartApp(jack);
  const auto sound = peer.WaitForSound(t0, 30s);
  ASSERT_TRUE(sound) << Log();
  Report("first start to sound", Seconds(sound->when - t0));
  ExpectEffect(peer, t0, "first start");
  const auto ini = ReadIni(mHome.SettingsPath());
  EXPECT_EQ(ini.at("audio.indev"), "system");
  EXPECT_EQ(ini.at("audio.outdev"), "system");
  EXPECT_EQ(ini.at("audio.sr"), "48000");
  Report("SIGTERM to end", ExpectEndsOnSigterm(*app));
  EXPECT_EQ(ReadIni(mHome.SettingsPath()), ini) << "what was written stays";
}

// Stored devices that are not there: one line on standard error names them
// and the devices there are.
TEST_F(AppServerTest, UnusableStoredDevicesAreNamedOnStandardError)
{
  JackServer jack("unusable");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  std::string settings = kSystemSettings;
  settings.replace(settings.find("indev=system"), 12, "indev=Built-in Input");
  WriteFile(mHome.SettingsPath(), settings);
  auto app = StartApp(jack);
  ASSERT_TRUE(
    WaitFor([&] { return ReadFile(mHome.Path() / "stderr.txt").find("Preferences") != std::string::npos; }, 20s))
    << Log();
  const std::string err = ReadFile(mHome.Path() / "stderr.txt");
  EXPECT_NE(err.find("input device \"Built-in Input\" not found"), std::string::npos) << err;
  EXPECT_EQ(err.find("output device"), std::string::npos) << "the output was usable\n" << err;
  EXPECT_NE(err.find("Available inputs: \"system\"; outputs: \"system\""), std::string::npos) << err;
  ExpectEndsOnSigterm(*app);
  EXPECT_EQ(ReadIni(mHome.SettingsPath()).at("audio.indev"), "Built-in Input") << "stored settings stay";
}

// The server changes its period while the stream runs (as PipeWire does when
// an application asks for lower latency): the stream follows at once.
TEST_F(AppServerTest, BufferSizeChangesAreFollowedInPlaceWithoutARestart)
{
  JackServer jack("bufsize", 512);
  ASSERT_TRUE(jack.Up()) << jack.Error();
  WriteFile(mHome.SettingsPath(), kSystemSettings);
  JackPeer peer(jack.Name());
  auto app = StartApp(jack);
  const auto firstSound = peer.WaitForSound(Clock::now(), 30s, 512);
  ASSERT_TRUE(firstSound) << Log();

  for (int size : {256, 64, 1024, 512})
  {
    SCOPED_TRACE("buffer size " + std::to_string(size));
    const auto t0 = Clock::now();
    Child bufsize({"jack_bufsize", std::to_string(size)}, jack.Env());
    ASSERT_TRUE(bufsize.Wait(20s) && WIFEXITED(bufsize.Status()) && WEXITSTATUS(bufsize.Status()) == 0);
    const auto sound = peer.WaitForSound(t0, 10s, static_cast<uint32_t>(size));
    ASSERT_TRUE(sound) << "no processed sound at " << size << " frames\n" << Log();
    Report("buffer-size change to " + std::to_string(size) + " to sound", Seconds(sound->when - t0));
  }
  // A restart would start with 51 silent periods; in place, at most a period
  // lost to a change's xrun goes quiet.
  size_t quiet = 0;
  for (const JackPeer::Block& b : peer.Blocks())
    if (b.when > firstSound->when && b.peak < 1e-4f) ++quiet;
  EXPECT_LT(quiet, 51u);
  Report("quiet periods after the first sound", static_cast<double>(quiet), "");
  const std::string out = ReadFile(mHome.Path() / "stdout.txt");
  size_t starts = 0;
  for (size_t at = 0; (at = out.find("trying to start audio stream @ 48000 sr", at)) != std::string::npos; ++at)
    ++starts;
  EXPECT_EQ(starts, 1u) << out;
  Report("SIGTERM to end", ExpectEndsOnSigterm(*app));
}

struct ServerFault
{
  const char* name;
  void (*apply)(JackServer&);
  bool stalls;
};

// Killed or stalled under the running program: SIGTERM still ends it in two
// seconds with status 0, and the settings stay as they were.
TEST_F(AppServerTest, SigtermEndsTheProgramWhateverHappenedToTheServer)
{
  const ServerFault faults[] = {
    {"killed", [](JackServer& j) { ASSERT_TRUE(j.Kill()); }, false},
    {"suspended", [](JackServer& j) { j.Suspend(); }, true},
    {"stopped", [](JackServer& j) { ASSERT_TRUE(j.Stop()); }, false},
  };
  for (const ServerFault& f : faults)
  {
    SCOPED_TRACE(f.name);
    JackServer jack(std::string("fault-") + f.name);
    ASSERT_TRUE(jack.Up()) << jack.Error();
    WriteFile(mHome.SettingsPath(), kSystemSettings);
    auto app = StartApp(jack);
    ASSERT_TRUE(WaitFor([&] { return Log().find("trying to start audio stream") != std::string::npos; }, 20s));
    std::this_thread::sleep_for(1s);
    f.apply(jack);
    std::this_thread::sleep_for(500ms);
    Report(std::string("SIGTERM to end, server ") + f.name, ExpectEndsOnSigterm(*app, f.stalls));
    EXPECT_EQ(ReadIni(mHome.SettingsPath()), ReadIni(mHome.Path() / "written.ini"));
  }
}

// Standard output a pipe nobody reads, on a 64-frame server: once the pipe is
// full every write to it would block, yet the output keeps flowing because
// no audio or MIDI thread writes there.
TEST_F(AppServerTest, OutputKeepsFlowingWhenStandardOutputIsNeverRead)
{
  JackServer jack("pipe", 64);
  ASSERT_TRUE(jack.Up()) << jack.Error();
  WriteFile(mHome.SettingsPath(), kSystemSettings);
  const fs::path fifo = mHome.Path() / "stdout.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // held open, never read
  ASSERT_GE(reader, 0);
  JackPeer peer(jack.Name());
  auto app = StartApp(jack, fifo);
  const auto first = peer.WaitForSound(Clock::now(), 30s, 64);
  ASSERT_TRUE(first) << ReadFile(mHome.Path() / "stderr.txt");
  // Fill what is left of the pipe, as a long run would.
  {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string chunk(512, 'x');
    while (write(writer, chunk.data(), chunk.size()) > 0)
    {}
    close(writer);
  }
  const auto filled = Clock::now();
  // Xruns make the application count underflows, which it reports on the
  // full pipe.
  peer.OverrunEvery(500);
  std::this_thread::sleep_for(10s);
  peer.OverrunEvery(0);
  EXPECT_TRUE(app->Running()) << app->Describe();

  // From the pipe being full on: the longest stretch of silent output.
  const auto blocks = peer.Blocks();
  uint64_t longestSilence = 0, silence = 0, periods = 0;
  for (const JackPeer::Block& b : blocks)
  {
    if (b.when < filled) continue;
    ++periods;
    silence = b.peak > 1e-4f ? 0 : silence + b.frames;
    longestSilence = std::max(longestSilence, silence);
  }
  Report("longest silent stretch with stdout full", static_cast<double>(longestSilence), "frames");
  const std::string err = ReadFile(mHome.Path() / "stderr.txt");
  EXPECT_GT(periods, 48000u / 64u * 5) << "the server stalled: a thread of the application holds up its graph";
  // Periods missed under load (or in the peer's own overruns) show as a few
  // silent periods; an audio thread waiting on the pipe silences it for good.
  EXPECT_LE(longestSilence, 64u * 8) << "the output stopped flowing\n" << err;
  Report("SIGTERM to end with stdout full", ExpectEndsOnSigterm(*app));
  close(reader);
}

// The server stops 0.3 s into start-up, twenty times: SIGTERM ends the
// program with status 0 every time (no crash in the JACK library at exit).
TEST_F(AppServerTest, ServerStoppedDuringStartUpThenSigtermEndsCleanly)
{
  WriteFile(mHome.SettingsPath(), kSystemSettings);
  double slowest = 0;
  for (int run = 0; run < 20; ++run)
  {
    SCOPED_TRACE("run " + std::to_string(run));
    JackServer jack("startup-stop");
    ASSERT_TRUE(jack.Up()) << jack.Error();
    auto app = StartApp(jack);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(jack.Stop());
    std::this_thread::sleep_for(700ms);
    slowest = std::max(slowest, ExpectEndsOnSigterm(*app));
    if (HasFailure()) break;
  }
  Report("slowest SIGTERM to end", slowest);
}

// The server goes away and comes back under the same name: the program
// tries its settings again and the output carries the effect again.
TEST_F(AppServerTest, ServerStoppedAndStartedAgainBringsTheSoundBack)
{
  JackServer jack("comeback");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  WriteFile(mHome.SettingsPath(), kSystemSettings);
  JackPeer peer(jack.Name());
  auto app = StartApp(jack);
  ASSERT_TRUE(peer.WaitForSound(Clock::now(), 30s)) << Log();

  ASSERT_TRUE(jack.Stop());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(jack.Restart()) << jack.Error();
  const auto back = Clock::now();
  const auto sound = peer.WaitForSound(back, 5s);
  EXPECT_TRUE(sound) << "no sound within five seconds of the server's return\n" << Log();
  if (sound) Report("server back to sound", Seconds(sound->when - back));
  ExpectEffect(peer, back, "server back", 30s, true);
  Report("SIGTERM to end", ExpectEndsOnSigterm(*app));
  EXPECT_EQ(ReadIni(mHome.SettingsPath()), ReadIni(mHome.Path() / "written.ini"));
}

// The ports of the server's clients as jack_lsp lists them, one a line.
std::string PortsOn(const JackServer& jack, const fs::path& into)
{
  Child lsp({"jack_lsp"}, jack.Env(), into, into);
  return lsp.Wait(10s) ? ReadFile(into) : std::string();
}

// With MIDI on virtual ports, the program is one client of the server: its
// MIDI ports sit beside its audio ports, and both come back with the server.
TEST_F(AppServerTest, MidiPortsAreTheProgramsOwnClientsAndComeBackWithTheServer)
{
  JackServer jack("midi-back");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  std::string settings = kSystemSettings;
  settings.replace(settings.find("indev=off"), 9, "indev=virtual input");
  settings.replace(settings.find("outdev=off"), 10, "outdev=virtual output");
  WriteFile(mHome.SettingsPath(), settings);
  JackPeer peer(jack.Name());
  auto app = StartApp(jack);
  ASSERT_TRUE(peer.WaitForSound(Clock::now(), 30s)) << Log();
  const fs::path list = mHome.Path() / "ports.txt";
  auto hasMidiPorts = [&] {
    const std::string ports = PortsOn(jack, list);
    return ports.find("Tarnvel:To Tarnvel\n") != std::string::npos &&
           ports.find("Tarnvel:From Tarnvel\n") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(hasMidiPorts, 10s)) << ReadFile(list) << Log();
  const std::string ports = ReadFile(list);
  EXPECT_NE(ports.find("Tarnvel:inport 0\n"), std::string::npos) << ports;
  EXPECT_EQ(ports.find("RtMidi"), std::string::npos) << "a client besides the program's own\n" << ports;

  ASSERT_TRUE(jack.Stop());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(jack.Restart()) << jack.Error();
  const auto back = Clock::now();
  EXPECT_TRUE(peer.WaitForSound(back, 10s)) << Log();
  EXPECT_TRUE(WaitFor(hasMidiPorts, 10s)) << "MIDI ports after the server came back\n" << ReadFile(list) << Log();
  Report("server back to MIDI ports", Seconds(Clock::now() - back));
  ExpectEndsOnSigterm(*app);
  EXPECT_EQ(ReadIni(mHome.SettingsPath()).at("midi.indev"), "virtual input") << "stored settings stay";
}

// Shut-down stuck on a server that no longer answers: a second signal ends
// the program at once, as if it had no handler.
TEST_F(AppServerTest, ASecondSignalEndsAStuckShutDownAtOnce)
{
  JackServer jack("second-signal");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  WriteFile(mHome.SettingsPath(), kSystemSettings);
  auto app = StartApp(jack);
  ASSERT_TRUE(WaitFor([&] { return Log().find("trying to start audio stream") != std::string::npos; }, 20s));
  std::this_thread::sleep_for(1s);
  jack.Suspend();
  std::this_thread::sleep_for(300ms);
  app->Signal(SIGINT);
  std::this_thread::sleep_for(400ms); // shut-down now waits on the stalled server
  ASSERT_TRUE(app->Running()) << app->Describe();
  const auto t0 = Clock::now();
  app->Signal(SIGINT);
  ASSERT_TRUE(app->Wait(1s)) << "the second signal did not end it";
  EXPECT_TRUE(WIFSIGNALED(app->Status()) && WTERMSIG(app->Status()) == SIGINT) << app->Describe();
  Report("second SIGINT to end", Seconds(Clock::now() - t0));
  jack.Resume();
}

// ---------------------------------------------------------------------------
// Devices and servers that come after the program, and names as the server
// gives them. Each test runs a fresh program, so its first processing is a
// fresh plug-in and the output is compared with the render exactly.

std::string DeviceSettings(const std::string& in, const std::string& out, const std::string& midiIn = "off")
{
  return "[audio]\ndriver=0\nindev=" + in + "\noutdev=" + out +
         "\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\niovs=512\nsigvs=32\nsr=48000\n\n[midi]\nindev=" + midiIn +
         "\noutdev=off\ninchan=0\noutchan=0\n";
}

// The program is one client of the server: the clients whose names start
// with "Tarnvel" are its own one.
void ExpectOneClient(const JackServer& jack, const std::string& when)
{
  const auto clients = LookAt(jack.Name()).ClientsStartingWith("Tarnvel");
  std::string names;
  for (const std::string& c : clients) names += " \"" + c + "\"";
  EXPECT_EQ(clients, std::set<std::string>{"Tarnvel"}) << when << ": clients" << names;
}

// Asserts: settings name the audio device "Late Device" and the MIDI input
// port "Late Keys:midi out", neither there when the program starts. Both
// clients appear three seconds later; without a restart of the program the
// device then hears the effect's output for its own tone (exact: the
// program's first processing), a port of the program is connected from
// "Late Keys:midi out" within 10 s, and the program is one client.
TEST_F(AppServerTest, StoredDeviceAndMidiPortThatAppearLaterAreConnectedAndPlay)
{
  JackServer jack("late-device");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  WriteFile(mHome.SettingsPath(), DeviceSettings("Late Device", "Late Device", "Late Keys:midi out"));
  auto app = StartApp(jack);
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(app->Running()) << Log();
  JackPeer::Options device;
  device.client = "Late Device";
  device.wire = false;
  const auto t0 = Clock::now();
  JackPeer late(jack.Name(), device);
  JackDevice keys(jack.Name(), "Late Keys");
  ASSERT_TRUE(keys.Up());
  ExpectEffect(late, t0, "the late device", 20s);
  const bool midi = WaitFor(
    [&] {
      for (const std::string& c : LookAt(jack.Name()).connections)
        if (c.rfind("Late Keys:midi out -> Tarnvel:", 0) == 0) return true;
      return false;
    },
    10s);
  EXPECT_TRUE(midi) << "the stored MIDI port is not connected\n" << Log();
  Report("late device and port to connected", Seconds(Clock::now() - t0));
  ExpectOneClient(jack, "with the late device");
  ExpectEndsOnSigterm(*app);
  EXPECT_EQ(ReadIni(mHome.SettingsPath()).at("midi.indev"), "Late Keys:midi out") << "stored settings stay";
}

// Asserts: with clients named "a:b", "a", "Studio: Keys", "dev:colon" and
// "Ünïcode" on the server ("a:b" registered before "a"), stored device names
// connect the program to exactly those clients' ports: its inputs from the
// first two output ports of the stored input device, its outputs to the
// first two input ports of the stored output device, and to nothing of a
// client whose name merely begins the same. For indev=outdev=a the client
// "a" (a peer of the test) hears the effect's output for its tone.
TEST_F(AppServerTest, DeviceNamesWithColonsSpacesAndNonAsciiConnectExactly)
{
  JackServer jack("names");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  JackDevice ab(jack.Name(), "a:b");
  JackPeer::Options options;
  options.client = "a";
  options.wire = false;
  JackPeer a(jack.Name(), options);
  JackDevice studio(jack.Name(), "Studio: Keys"), colon(jack.Name(), "dev:colon"), unicode(jack.Name(), "Ünïcode");
  ASSERT_TRUE(ab.Up() && studio.Up() && colon.Up() && unicode.Up()) << "a client name was refused";
  ASSERT_TRUE(WaitFor([&] { return a.Opens() > 0; }, 10s));
  // The ports each device gives sound from and takes it in.
  auto outs = [](const std::string& c) {
    return c == "a" ? std::vector<std::string>{"a:out1", "a:out2"} : std::vector<std::string>{c + ":out 1", c + ":out 2"};
  };
  auto ins = [](const std::string& c) {
    return c == "a" ? std::vector<std::string>{"a:in1", "a:in2"} : std::vector<std::string>{c + ":in 1", c + ":in 2"};
  };
  const std::pair<std::string, std::string> cases[] = {
    {"a", "a"}, {"Studio: Keys", "Ünïcode"}, {"dev:colon", "a:b"}};
  for (const auto& [in, out] : cases)
  {
    SCOPED_TRACE("indev=" + in + ", outdev=" + out);
    WriteFile(mHome.SettingsPath(), DeviceSettings(in, out));
    const auto t0 = Clock::now();
    auto app = StartApp(jack);
    const bool wired = WaitFor(
      [&] {
        const JackGraph g = LookAt(jack.Name());
        return g.Connected(outs(in)[0], "Tarnvel:inport 0") && g.Connected(outs(in)[1], "Tarnvel:inport 1") &&
               g.Connected("Tarnvel:outport 0", ins(out)[0]) && g.Connected("Tarnvel:outport 1", ins(out)[1]);
      },
      15s);
    EXPECT_TRUE(wired) << Log();
    // Nothing else feeds the program or takes its sound.
    for (const std::string& c : LookAt(jack.Name()).connections)
    {
      if (c.find("Tarnvel:") == std::string::npos) continue;
      EXPECT_TRUE(c == outs(in)[0] + " -> Tarnvel:inport 0" || c == outs(in)[1] + " -> Tarnvel:inport 1" ||
                  c == "Tarnvel:outport 0 -> " + ins(out)[0] || c == "Tarnvel:outport 1 -> " + ins(out)[1])
        << c;
    }
    if (in == "a") ExpectEffect(a, t0, "device a");
    ExpectOneClient(jack, "indev=" + in);
    ExpectEndsOnSigterm(*app);
    EXPECT_EQ(ReadIni(mHome.SettingsPath()).at("audio.indev"), in) << "stored whole";
    EXPECT_EQ(ReadIni(mHome.SettingsPath()).at("audio.outdev"), out) << "stored whole";
  }
}

// Asserts: started while no JACK server of its name runs and no PulseAudio
// server can be reached, with settings naming the JACK client "system", the
// program plays on JACK once the server starts five seconds later, without
// a restart: the peer hears the effect's output for its tone (exact: the
// first processing) within 20 s of the server's start, and the program is
// one client.
TEST_F(AppServerTest, ServerStartedAfterTheProgramIsUsedWithoutARestart)
{
  JackServer jack("after-program", JackServer::NotStarted{});
  WriteFile(mHome.SettingsPath(), kSystemSettings);
  std::vector<std::string> env = jack.Env();
  env.insert(env.end(), {mHome.Env(), "JACK_NO_START_SERVER=1", "XDG_RUNTIME_DIR=" + mHome.Path().string(),
                         "PULSE_SERVER=unix:" + (mHome.Path() / "no-pulse").string()});
  Child app({TARNVEL_APP, "--headless"}, env, mHome.Path() / "stdout.txt", mHome.Path() / "stderr.txt");
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(app.Running()) << Log();
  JackPeer peer(jack.Name());
  ASSERT_TRUE(jack.Restart()) << jack.Error();
  const auto up = Clock::now();
  ExpectEffect(peer, up, "server started after the program", 20s);
  Report("server start to the effect's sound", Seconds(Clock::now() - up));
  ExpectOneClient(jack, "server started late");
  ExpectEndsOnSigterm(app);
}

// Asserts: the server is killed and started again 30 times while other
// short-lived clients open and close all along (jack_lsp in a loop); after
// every restart the sound comes back within 15 s and is the effect's output
// for the peer's tone (within Warm's tolerance: the plug-in keeps its state
// across restarts), and the program is one client of the server. Two busy
// loops load the machine meanwhile.
TEST_F(AppServerTest, SoundComesBackAfterEachOfThirtyRestartsAmidShortLivedClients)
{
  JackServer jack("stale-wake");
  ASSERT_TRUE(jack.Up()) << jack.Error();
  WriteFile(mHome.SettingsPath(), kSystemSettings);
  JackPeer peer(jack.Name());
  auto app = StartApp(jack);
  ExpectEffect(peer, Clock::now(), "first start");
  std::vector<std::string> env = jack.Env();
  env.push_back("JACK_NO_START_SERVER=1");
  Child lsp({"sh", "-c", "while :; do jack_lsp >/dev/null 2>&1; done"}, env);
  // Load makes the lost wake-up likelier, as on a busy desktop.
  Child busy1({"sh", "-c", "while :; do :; done"}, {}), busy2({"sh", "-c", "while :; do :; done"}, {});
  double slowest = 0;
  int silent = 0;
  for (int run = 0; run < 30; ++run)
  {
    SCOPED_TRACE("restart " + std::to_string(run + 1));
    if (run % 2 == 0)
      jack.Kill();
    else
      ASSERT_TRUE(jack.Stop());
    ASSERT_TRUE(jack.Restart()) << jack.Error();
    const auto back = Clock::now();
    const EffectMatch m = WaitForWarmEffect(peer, back, 15s);
    if (!m.matched) ++silent;
    EXPECT_TRUE(m.matched) << m.detail << "\n" << Log();
    slowest = std::max(slowest, Seconds(Clock::now() - back));
    ExpectOneClient(jack, "after the restart");
    if (silent > 2) break;
  }
  Report("slowest restart to the effect's sound", slowest);
  ExpectEndsOnSigterm(*app);
}

} // namespace
