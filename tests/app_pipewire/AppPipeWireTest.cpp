// The real program on the servers a Linux desktop runs: PipeWire through its
// PulseAudio server and through its JACK library (pw-jack), and jackd2 under
// load. Each test asserts what a listener hears: the PipeWire tests record
// the sink's monitor, the jackd2 tests record through a JACK client of their
// own. Every session and server is the test's own.

#include "JackPeer.h"
#include "PipeWireSession.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarnvel::test;
using Clock = std::chrono::steady_clock;

constexpr double kToneHz = 440;
constexpr double kHeard = 0.01; // rms of full scale: -40 dB
constexpr double kQuiet = 0.001; // -60 dB
// Spinning while the server is away shows as a whole core.
constexpr double kMaxOutageCpu = 0.5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Settings(const std::string& in, const std::string& out)
{
  return "[audio]\ndriver=0\nindev=" + in + "\noutdev=" + out +
         "\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\niovs=512\nsigvs=32\nsr=48000\n\n"
         "[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n";
}

class AppTest : public testing::Test
{
protected:
  // The program headless with its home, `env` and, under PipeWire's JACK
  // library, pw-jack in front (which execs it: the child's id is the program's).
  std::unique_ptr<Child> StartApp(std::vector<std::string> env, bool pwJack = false, const fs::path& out = {})
  {
    env.push_back(mHome.Env());
    std::vector<std::string> argv{TARNVEL_APP, "--headless"};
    if (pwJack) argv.insert(argv.begin(), "pw-jack");
    return std::make_unique<Child>(argv, env, out.empty() ? mHome.Path() / "stdout.txt" : out,
                                   out.empty() ? mHome.Path() / "stderr.txt" : out);
  }
  // The ends of what the program printed: a program that fails may print a lot.
  std::string Log()
  {
    std::string log;
    for (const char* name : {"stdout.txt", "stderr.txt"})
    {
      const std::string text = ReadFile(mHome.Path() / name);
      log += text.size() > 3000 ? "...\n" + text.substr(text.size() - 3000) : text;
    }
    return log;
  }
  size_t StreamStarts()
  {
    const std::string out = ReadFile(mHome.Path() / "stdout.txt");
    size_t n = 0;
    for (size_t at = 0; (at = out.find("trying to start audio stream @", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  // SIGTERM ends the program through its shut-down with status 0; returns
  // the time it took.
  double ExpectEndsOnSigterm(Child& app)
  {
    EXPECT_TRUE(app.Running()) << "ended on its own: " << app.Describe() << "\n" << Log();
    const auto t0 = Clock::now();
    app.Signal(SIGTERM);
    const bool ended = app.Wait(10s);
    const double took = Seconds(Clock::now() - t0);
    EXPECT_TRUE(ended && WIFEXITED(app.Status()) && WEXITSTATUS(app.Status()) == 0)
      << app.Describe() << " after SIGTERM\n"
      << Log();
    return took;
  }

  // Waits for the tone on the monitor, then checks a settled second of it.
  void ExpectTone(const PipeWireSession::Recording& rec, const std::string& what, std::chrono::milliseconds limit = 30s)
  {
    const auto t0 = Clock::now();
    const Level first = rec.Await(false, kHeard, limit);
    ASSERT_GT(first.rms, kHeard) << what << ": no sound (" << Describe(first) << ")\n" << Log();
    Report(what + " to sound", Seconds(Clock::now() - t0));
    std::this_thread::sleep_for(1s);
    const Level heard = rec.Last(1);
    EXPECT_GT(heard.rms, kHeard) << what << ": " << Describe(heard);
    // Short drop-outs on a loaded machine add a few crossings, feedback or
    // noise a great many.
    EXPECT_NEAR(heard.hz, kToneHz, kToneHz * 0.2) << what << ": " << Describe(heard);
    std::printf("[ measured ] %s: %s\n", what.c_str(), Describe(heard).c_str());
  }

  void Report(const std::string& what, double value, const char* unit = "s")
  {
    RecordProperty(what, std::to_string(value));
    std::printf("[ measured ] %s: %.3f %s\n", what.c_str(), value, unit);
  }

  TempHome mHome{"pwapp"};
};

class AppPipeWireTest : public AppTest
{
protected:
  void SetUp() override
  {
    if (const std::string missing = PipeWireSession::Missing(); !missing.empty())
      GTEST_SKIP() << "PipeWire is not installed (missing " << missing << ")";
    mPw = std::make_unique<PipeWireSession>("app");
    ASSERT_TRUE(mPw->Up()) << mPw->Error();
    ASSERT_TRUE(mPw->PlayToneIntoSource(kToneHz)) << mPw->Error();
  }

  // Under pw-jack, the settings name the sink and the source by their JACK
  // client names.
  std::unique_ptr<Child> StartOnPipeWireJack()
  {
    WriteFile(mHome.SettingsPath(), Settings(PipeWireSession::kSourceClient, PipeWireSession::kSinkClient));
    return StartApp(mPw->Env(), true);
  }


  // Average CPU share of a core that `pid` uses while PipeWire is away for
  // `outage`, sampling open descriptors and threads every second; PipeWire
  // is back afterwards.
  struct Outage
  {
    double cpu = 0;
    size_t fds = 0, threads = 0; // the most seen
  };
  Outage KillPipeWireFor(pid_t pid, std::chrono::seconds outage)
  {
    Outage o;
    mPw->KillPipeWire();
    const auto t0 = Clock::now();
    const double cpu0 = ProcessCpuSeconds(pid);
    while (Clock::now() - t0 < outage)
    {
      std::this_thread::sleep_for(1s);
      o.fds = std::max(o.fds, ProcessEntries(pid, "fd"));
      o.threads = std::max(o.threads, ProcessEntries(pid, "task"));
    }
    o.cpu = (ProcessCpuSeconds(pid) - cpu0) / Seconds(Clock::now() - t0);
    Report("CPU while PipeWire is away", o.cpu * 100, "% of a core");
    EXPECT_LT(o.cpu, kMaxOutageCpu) << "the program spins while the server is away";
    const auto t1 = Clock::now();
    EXPECT_TRUE(mPw->StartPipeWire()) << mPw->Error();
    Report("PipeWire restart", Seconds(Clock::now() - t1));
    return o;
  }

  std::unique_ptr<PipeWireSession> mPw;
};

// PulseAudio path, first start: no settings file and no JACK server to be
// found, so the program takes the session's default source and sink. After
// PipeWire crashes and comes back it plays again, and it idles meanwhile.
TEST_F(AppPipeWireTest, PulseAudioFirstStartPlaysAndPlaysAgainAfterPipeWireReturns)
{
  auto rec = mPw->Record("pulse-first");
  auto env = mPw->Env();
  env.insert(env.end(),
             {"JACK_DEFAULT_SERVER=tarnvel-nowhere-" + std::to_string(getpid()), "JACK_NO_START_SERVER=1"});
  auto app = StartApp(env);
  ExpectTone(*rec, "first start");
  const std::string ini = ReadFile(mHome.SettingsPath());
  EXPECT_NE(ini.find(std::string("indev=") + PipeWireSession::kSourceClient + "\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find(std::string("outdev=") + PipeWireSession::kSinkClient + "\n"), std::string::npos) << ini;

  KillPipeWireFor(app->Pid(), 6s);
  auto again = mPw->Record("pulse-again");
  ExpectTone(*again, "PipeWire back");
  Report("SIGTERM to end", ExpectEndsOnSigterm(*app));
}

// Under pw-jack: the chosen source is heard; sound another program plays
// into the sink stops when it stops, so nothing feeds the sink back into
// the program.
TEST_F(AppPipeWireTest, PipeWireJackPlaysTheChosenSourceAndFeedsNothingBack)
{
  auto rec = mPw->Record("jack-source");
  auto app = StartOnPipeWireJack();
  ExpectTone(*rec, "pw-jack start");

  mPw->StopTone();
  EXPECT_LT(rec->Await(true, kQuiet, 10s).rms, kQuiet) << "still sounding after the tone stopped";
  auto other = mPw->PlayIntoSink(660, 3);
  const Level played = rec->Await(false, kHeard, 20s);
  EXPECT_GT(played.rms, kHeard) << "the other program is not heard: " << Describe(played);
  ASSERT_TRUE(other->Wait(20s)) << "the other program did not end";
  const auto t0 = Clock::now();
  const Level after = rec->Await(true, kQuiet, 10s);
  EXPECT_LT(after.rms, kQuiet) << "sound goes on after the other program ended: " << Describe(after);
  Report("other program ended to quiet", Seconds(Clock::now() - t0));
  Report("SIGTERM to end", ExpectEndsOnSigterm(*app));
}

// Under pw-jack the graph's quantum changes while the program plays: it
// follows each in place, with sound at each and no new stream start.
TEST_F(AppPipeWireTest, PipeWireJackFollowsQuantumChangesWithoutRestarting)
{
  auto rec = mPw->Record("jack-quantum");
  auto app = StartOnPipeWireJack();
  ExpectTone(*rec, "pw-jack start");
  for (int quantum : {1024, 256, 64, 1024, 0})
  {
    SCOPED_TRACE("quantum " + std::to_string(quantum));
    ASSERT_TRUE(mPw->SetQuantum(quantum));
    if (quantum != 0)
    {
      EXPECT_TRUE(WaitFor([&] { return mPw->JackBufferSize() == quantum; }, 10s))
        << "JACK clients see " << mPw->JackBufferSize();
    }
    Report("JACK buffer size", mPw->JackBufferSize(), "frames");
    // A second after the change, so what is measured was played after it.
    std::this_thread::sleep_for(1500ms);
    ExpectTone(*rec, "quantum " + std::to_string(quantum), 10s);
  }
  EXPECT_EQ(StreamStarts(), 1u) << "the stream restarted\n" << Log();
  Report("SIGTERM to end", ExpectEndsOnSigterm(*app));
}

// Under pw-jack, PipeWire crashes and stays away for 20 s: the program keeps
// no more descriptors, threads or JACK clients than before, idles, and plays
// again once PipeWire is back.
TEST_F(AppPipeWireTest, PipeWireJackLeaksNothingWhilePipeWireIsAwayAndPlaysAgain)
{
  auto rec = mPw->Record("jack-outage-before");
  auto app = StartOnPipeWireJack();
  ExpectTone(*rec, "pw-jack start");
  const pid_t pid = app->Pid();
  const size_t fds = ProcessEntries(pid, "fd"), threads = ProcessEntries(pid, "task");
  // Audio and MIDI may each hold a client; what counts is that none is added.
  const int clients = mPw->ClientsOf(pid);
  Report("JACK clients of the program", clients, "");
  rec.reset();

  const Outage away = KillPipeWireFor(pid, 20s);
  auto again = mPw->Record("jack-outage-after");
  ExpectTone(*again, "PipeWire back");
  const size_t fdsAfter = ProcessEntries(pid, "fd"), threadsAfter = ProcessEntries(pid, "task");
  std::printf("[ measured ] descriptors %zu / %zu / %zu, threads %zu / %zu / %zu\n", fds, away.fds, fdsAfter, threads,
              away.threads, threadsAfter);
  // A reconnect may hold a descriptor or thread of its own for a moment; a
  // leak grows with every retry (ten in 20 s).
  EXPECT_LE(std::max(away.fds, fdsAfter), fds + 2);
  EXPECT_LE(std::max(away.threads, threadsAfter), threads + 2);
  EXPECT_EQ(mPw->ClientsOf(pid), clients) << "JACK clients of the program after PipeWire came back";
  Report("SIGTERM to end", ExpectEndsOnSigterm(*app));
}

// Asserts: under pw-jack, with the chosen sink removed and created again
// under the same name (a device reconnecting), the program's output is
// connected to it again without a restart: the tone played into the source
// is heard on the new sink's monitor within 15 s.
TEST_F(AppPipeWireTest, PipeWireJackReconnectsTheSinkCreatedAgainUnderItsName)
{
  auto rec = mPw->Record("sink-before");
  auto app = StartOnPipeWireJack();
  ExpectTone(*rec, "pw-jack start");
  rec.reset();
  const auto t0 = Clock::now();
  ASSERT_TRUE(mPw->ReloadSink()) << mPw->Error();
  auto again = mPw->Record("sink-again");
  ExpectTone(*again, "sink created again", 15s);
  Report("sink created again to sound", Seconds(Clock::now() - t0));
  EXPECT_EQ(StreamStarts(), 1u) << "the program restarted its stream\n" << Log();
  Report("SIGTERM to end", ExpectEndsOnSigterm(*app));
}

// The program on PipeWire's JACK library or on its PulseAudio server; on the
// PulseAudio path no JACK server is to be found.
struct PipeWirePath
{
  const char* name;
  bool pwJack;
};
const PipeWirePath kPaths[] = {{"pw-jack", true}, {"PulseAudio", false}};

class AppPipeWirePathTest : public AppTest, public testing::WithParamInterface<PipeWirePath>
{
protected:
  void SetUp() override
  {
    if (const std::string missing = PipeWireSession::Missing(); !missing.empty())
      GTEST_SKIP() << "PipeWire is not installed (missing " << missing << ")";
  }
  std::unique_ptr<Child> Start(const PipeWireSession& pw)
  {
    auto env = pw.Env();
    if (!GetParam().pwJack)
      env.insert(env.end(),
                 {"JACK_DEFAULT_SERVER=tarnvel-nowhere-" + std::to_string(getpid()), "JACK_NO_START_SERVER=1"});
    return StartApp(env, GetParam().pwJack);
  }
};

// Asserts: a first start (no settings file) in a session whose only source
// is a virtual one never wires the program's input to its own output's
// device or monitor: after another program played a one-second tone into
// the sink, the sink's monitor is quiet (rms below -60 dB over half a
// second) within a second of that program's end; and a tone played into the
// virtual source is then heard through the program.
TEST_P(AppPipeWirePathTest, FirstStartWithOnlyAVirtualSourceFeedsNothingBack)
{
  PipeWireSession pw("first-virtual");
  ASSERT_TRUE(pw.Up()) << pw.Error();
  auto app = Start(pw);
  ASSERT_TRUE(WaitFor([&] { return StreamStarts() > 0; }, 30s)) << Log();
  std::this_thread::sleep_for(1s);
  auto rec = pw.Record("first-virtual");
  auto other = pw.PlayIntoSink(660, 1);
  EXPECT_GT(rec->Await(false, kHeard, 20s).rms, kHeard) << "the other program is not heard";
  ASSERT_TRUE(other->Wait(20s)) << "the other program did not end";
  const auto t0 = Clock::now();
  const Level after = rec->Await(true, kQuiet, 1500ms);
  EXPECT_LT(after.rms, kQuiet) << "the sink still sounds after the other program ended: " << Describe(after) << "\n"
                               << ReadFile(mHome.SettingsPath()) << Log();
  Report("other program ended to quiet", Seconds(Clock::now() - t0));
  ASSERT_TRUE(pw.PlayToneIntoSource(kToneHz)) << pw.Error();
  ExpectTone(*rec, "tone into the virtual source", 20s);
  ExpectEndsOnSigterm(*app);
}

// Asserts: the program started while PipeWire is not running yet (the
// session's bus and runtime folder are there, as at a log-in), with the
// sink and source stored, plays the tone of the source into the sink once
// PipeWire starts one or four seconds later, within 20 s, without a restart.
TEST_P(AppPipeWirePathTest, PipeWireStartedAfterTheProgramIsPlayedThrough)
{
  for (int delay : {1, 4})
  {
    SCOPED_TRACE("PipeWire up " + std::to_string(delay) + " s after the program");
    PipeWireSession pw("late-" + std::to_string(delay), PipeWireSession::Later{});
    WriteFile(mHome.SettingsPath(), Settings(PipeWireSession::kSourceClient, PipeWireSession::kSinkClient));
    auto app = Start(pw);
    std::this_thread::sleep_for(std::chrono::seconds(delay));
    ASSERT_TRUE(pw.StartPipeWire()) << pw.Error();
    ASSERT_TRUE(pw.PlayToneIntoSource(kToneHz)) << pw.Error();
    auto rec = pw.Record("late");
    ExpectTone(*rec, std::string(GetParam().name) + ", PipeWire " + std::to_string(delay) + " s late", 20s);
    ExpectEndsOnSigterm(*app);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, AppPipeWirePathTest, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PipeWirePath>& i) {
                           return std::string(i.param.pwJack ? "PwJack" : "PulseAudio");
                         });

class AppJackdTest : public AppTest
{
protected:
  void SetUp() override { WriteFile(mHome.SettingsPath(), Settings("system", "system")); }
  std::unique_ptr<Child> Start(const JackServer& jack, const fs::path& out = {})
  {
    return StartApp(jack.Env(), false, out);
  }
  bool WaitForStart() { return WaitFor([&] { return StreamStarts() > 0; }, 30s); }
};

// Two busy processes load the machine; the server is stopped and started
// again under the running program, twenty times at moments that move
// through start-up and play: SIGTERM ends it with status 0 each time.
TEST_F(AppJackdTest, ServerRestartedTwentyTimesUnderLoadSigtermEndsWithStatusZero)
{
  Child busy1({"sh", "-c", "while :; do :; done"}, {}), busy2({"sh", "-c", "while :; do :; done"}, {});
  double slowest = 0;
  for (int run = 0; run < 20 && !HasFailure(); ++run)
  {
    SCOPED_TRACE("run " + std::to_string(run));
    JackServer jack("restart-load");
    ASSERT_TRUE(jack.Up()) << jack.Error();
    auto app = Start(jack);
    ASSERT_TRUE(WaitForStart()) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(100 * (run % 5)));
    ASSERT_TRUE(jack.Stop());
    ASSERT_TRUE(jack.Restart()) << jack.Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(250 * (run % 4)));
    slowest = std::max(slowest, ExpectEndsOnSigterm(*app));
  }
  Report("slowest SIGTERM to end", slowest);
}

// The server is killed while the program starts up, from the moment its
// client is on the server (a program that had not reached the server yet
// met none) to 0.4 s later, and started again: the program plays once it is
// back.
TEST_F(AppJackdTest, ServerKilledDuringStartUpAndBackBringsSound)
{
  for (int ms : {0, 50, 100, 200, 400})
  {
    SCOPED_TRACE("killed " + std::to_string(ms) + " ms after the program's client came");
    JackServer jack("startup-kill");
    ASSERT_TRUE(jack.Up()) << jack.Error();
    JackPeer peer(jack.Name(), "Tarnvel");
    const auto t0 = Clock::now();
    auto app = Start(jack);
    ASSERT_TRUE(WaitFor([&] { return peer.AppThere(); }, 30s)) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    Report("program start to kill", Seconds(Clock::now() - t0));
    // Kill is false when the registry slot stays behind; then the restart says why.
    const bool killedClean = jack.Kill();
    ASSERT_TRUE(jack.Restart()) << "killed cleanly: " << killedClean << "\n" << jack.Error();
    const auto back = Clock::now();
    const auto sound = peer.WaitForSound(back, 30s);
    EXPECT_TRUE(sound) << "no sound after the server came back\n" << Log();
    if (sound) Report("server back to sound", Seconds(sound->when - back));
    ExpectEndsOnSigterm(*app);
  }
}

// Ten buffer-size changes 100 ms apart, the first while the stream starts:
// the process callback serves every size it is handed (the sanitizer build
// runs this too), and the sound is there at the last.
TEST_F(AppJackdTest, TenQuickBufferSizeChangesEndWithSoundAtTheLastSize)
{
  JackServer jack("quick-sizes", 256);
  ASSERT_TRUE(jack.Up()) << jack.Error();
  JackPeer peer(jack.Name(), "Tarnvel");
  auto app = Start(jack);
  const int sizes[] = {64, 1024, 128, 512, 32, 2048, 256, 64, 4096, 128};
  for (int size : sizes)
  {
    Child bufsize({"jack_bufsize", std::to_string(size)}, jack.Env());
    ASSERT_TRUE(bufsize.Wait(30s) && WIFEXITED(bufsize.Status()) && WEXITSTATUS(bufsize.Status()) == 0) << size;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto last = Clock::now();
  const auto sound = peer.WaitForSound(last, 30s, 128);
  EXPECT_TRUE(sound) << "no sound at 128 frames after the last change\n" << Log();
  if (sound) Report("last change to sound", Seconds(sound->when - last));
  ExpectEndsOnSigterm(*app);
  EXPECT_EQ(ReadFile(mHome.Path() / "stderr.txt").find("ERROR: AddressSanitizer"), std::string::npos) << Log();
}

// Standard output and error go to a pipe that is full and never read, while
// the server's buffer size changes 300 times: no thread of the program may
// wait on the pipe, so the sound is there after the last change.
TEST_F(AppJackdTest, UnreadOutputPipesThroughThreeHundredBufferSizeChanges)
{
  JackServer jack("pipes", 256);
  ASSERT_TRUE(jack.Up()) << jack.Error();
  const fs::path fifo = mHome.Path() / "out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // held open, never read
  ASSERT_GE(reader, 0);
  JackPeer peer(jack.Name(), "Tarnvel");
  auto app = Start(jack, fifo);
  ASSERT_TRUE(peer.WaitForSound(Clock::now(), 30s)) << "no sound before the changes";
  {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string chunk(512, 'x');
    while (write(writer, chunk.data(), chunk.size()) > 0)
    {}
    close(writer);
  }
  const int sizes[] = {64, 128, 256, 512, 1024};
  const auto t0 = Clock::now();
  int size = 0;
  for (int i = 0; i < 300; ++i)
  {
    size = sizes[i % 5];
    Child bufsize({"jack_bufsize", std::to_string(size)}, jack.Env());
    ASSERT_TRUE(bufsize.Wait(30s) && WIFEXITED(bufsize.Status()) && WEXITSTATUS(bufsize.Status()) == 0)
      << "change " << i;
  }
  const auto last = Clock::now();
  Report("300 buffer-size changes", Seconds(last - t0));
  const auto sound = peer.WaitForSound(last, 20s, static_cast<uint32_t>(size));
  EXPECT_TRUE(sound) << "no sound at " << size << " frames after the last change";
  if (sound) Report("last change to sound", Seconds(sound->when - last));
  Report("SIGTERM to end with the pipe full", ExpectEndsOnSigterm(*app));
  close(reader);
}

} // namespace
