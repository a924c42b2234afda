// The headless application on the JACK server that scripts/test starts
// (48 kHz, 512 frames): a tone goes into its input ports from one client of
// the test, its output ports are recorded by another, and the recording is
// compared with the effect run offline on the same input.

#include "AudioHost.h"
#include "EffectCheck.h"
#include "IPlugStandalone.h"
#include "Tarnvel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kPeriod = 512;
constexpr int kSigVS = 32;
constexpr int kMaxBlock = 1024;
constexpr int kMaxBlocks = 30 * kRate / kPeriod; // half a minute of recording
constexpr double kToneFreq[2] = {440.0, 1250.0}; // distinct, so a channel swap shows

// The tone sent on channel ch at JACK frame time t; silence before start.
float ToneAt(int ch, int64_t t, int64_t start)
{
  if (start < 0 || t < start) return 0.f;
  return static_cast<float>(0.5 * std::sin(2.0 * M_PI * kToneFreq[ch] * static_cast<double>(t - start) / kRate));
}

// Plays the tone from a frame time chosen once the ports are connected.
struct Source
{
  jack_client_t* client = nullptr;
  jack_port_t* out[2] = {};
  std::atomic<int64_t> toneStart{-1};

  static int Process(jack_nframes_t n, void* arg)
  {
    auto* s = static_cast<Source*>(arg);
    const int64_t t = jack_last_frame_time(s->client);
    const int64_t start = s->toneStart.load(std::memory_order_acquire);
    for (int ch = 0; ch < 2; ++ch)
    {
      auto* buf = static_cast<float*>(jack_port_get_buffer(s->out[ch], n));
      for (jack_nframes_t i = 0; i < n; ++i) buf[i] = ToneAt(ch, t + i, start);
    }
    return 0;
  }
};

// Records every period with its frame time; nothing is allocated on the way.
struct Sink
{
  jack_client_t* client = nullptr;
  jack_port_t* in[2] = {};
  std::vector<int64_t> times = std::vector<int64_t>(kMaxBlocks);
  std::vector<int> sizes = std::vector<int>(kMaxBlocks);
  std::vector<float> data = std::vector<float>(size_t(kMaxBlocks) * kMaxBlock * 2);
  std::atomic<int> blocks{0};
  std::atomic<int> xruns{0};

  static int Process(jack_nframes_t n, void* arg)
  {
    auto* s = static_cast<Sink*>(arg);
    const int k = s->blocks.load(std::memory_order_relaxed);
    if (k >= kMaxBlocks || n > kMaxBlock) return 0;
    s->times[k] = jack_last_frame_time(s->client);
    s->sizes[k] = static_cast<int>(n);
    for (int ch = 0; ch < 2; ++ch)
      std::memcpy(&s->data[(size_t(k) * 2 + ch) * kMaxBlock], jack_port_get_buffer(s->in[ch], n), n * sizeof(float));
    s->blocks.store(k + 1, std::memory_order_release);
    return 0;
  }
  static int Xrun(void* arg)
  {
    static_cast<Sink*>(arg)->xruns.fetch_add(1);
    return 0;
  }
};

// A contiguous stretch of the recording: samples[ch][t - start].
struct Recording
{
  int64_t start = 0;
  std::vector<float> samples[2];
  int64_t End() const { return start + static_cast<int64_t>(samples[0].size()); }
  float At(int ch, int64_t t) const { return samples[ch][size_t(t - start)]; }
};

// The effect run offline on the tone as it was sent from frame inStart on
// (EffectCheck.h), rounded to the recording's floats.
std::array<std::vector<float>, 2> Expected(int64_t inStart, int64_t toneStart, size_t frames)
{
  std::vector<float> tone[2] = {std::vector<float>(frames), std::vector<float>(frames)};
  for (int c = 0; c < 2; ++c)
    for (size_t k = 0; k < frames; ++k) tone[c][k] = ToneAt(c, inStart + int64_t(k), toneStart);
  const float* in[2] = {tone[0].data(), tone[1].data()};
  return tarnvel::test::RenderEffect(in, frames, kPeriod, false, kSigVS, kRate);
}

std::map<std::string, std::string> ReadIni(const fs::path& p)
{
  std::map<std::string, std::string> keys;
  std::ifstream in(p);
  std::string line, section;
  while (std::getline(in, line))
  {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 1 && line.front() == '[')
      section = line.substr(1, line.find(']') - 1);
    else if (const size_t eq = line.find('='); eq != std::string::npos)
      keys[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

std::set<std::string> AudioPorts(jack_client_t* c, unsigned long flags)
{
  std::set<std::string> names;
  if (const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags))
  {
    for (const char** p = ports; *p; ++p) names.insert(*p);
    jack_free(ports);
  }
  return names;
}

template <class Pred>
bool WaitFor(Pred done, std::chrono::seconds limit)
{
  for (const auto end = Clock::now() + limit; Clock::now() < end;)
  {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// What one run of the application gave.
struct Outcome
{
  bool matched = false; // the recording is the offline effect, exactly
  bool disturbed = false; // the server reported xruns or the app underflows
  std::string detail;
};

class AppAudio : public ::testing::Test
{
protected:
  void SetUp() override
  {
    fs::create_directories(mHome / "Library/Application Support/Tarnvel");

    // The server's duplex device, under the name the application shows.
    {
      RtAudio probe;
      ASSERT_EQ(probe.getCurrentApi(), RtAudio::UNIX_JACK) << "needs the JACK server named by JACK_DEFAULT_SERVER";
      for (unsigned i = 0; i < probe.getDeviceCount() && mDevice.empty(); ++i)
      {
        const RtAudio::DeviceInfo info = probe.getDeviceInfo(i);
        if (info.probed && info.inputChannels >= 2 && info.outputChannels >= 2)
          mDevice = ShownAudioDeviceName(info.name);
      }
    }
    ASSERT_FALSE(mDevice.empty()) << "no duplex device on the JACK server";
  }

  // The test's two clients, fresh for each attempt.
  void OpenClients()
  {
    CloseClients();
    mSource = std::make_unique<Source>();
    mSink = std::make_unique<Sink>();
    for (auto [client, name] :
         {std::pair{&mSource->client, "tarnvel-test-source"}, std::pair{&mSink->client, "tarnvel-test-sink"}})
    {
      *client = jack_client_open(name, JackNoStartServer, nullptr);
      ASSERT_TRUE(*client) << "cannot reach the JACK server";
    }
    for (int ch = 0; ch < 2; ++ch)
    {
      const std::string n = "ch" + std::to_string(ch + 1);
      mSource->out[ch] = jack_port_register(mSource->client, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
      mSink->in[ch] = jack_port_register(mSink->client, n.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
      ASSERT_TRUE(mSource->out[ch] && mSink->in[ch]);
    }
    jack_set_process_callback(mSource->client, &Source::Process, mSource.get());
    jack_set_process_callback(mSink->client, &Sink::Process, mSink.get());
    jack_set_xrun_callback(mSink->client, &Sink::Xrun, mSink.get());
    ASSERT_EQ(jack_activate(mSource->client), 0);
    ASSERT_EQ(jack_activate(mSink->client), 0);
    ASSERT_EQ(jack_get_buffer_size(mSink->client), jack_nframes_t(kPeriod));
    ASSERT_EQ(jack_get_sample_rate(mSink->client), jack_nframes_t(kRate));
  }

  void CloseClients()
  {
    for (Source* s = mSource.get(); s && s->client; s->client = nullptr) jack_client_close(s->client);
    for (Sink* s = mSink.get(); s && s->client; s->client = nullptr) jack_client_close(s->client);
  }

  void TearDown() override
  {
    if (mPid > 0)
    {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
    CloseClients();
  }

  fs::path SettingsPath() const { return mHome / "Library/Application Support/Tarnvel/settings.ini"; }

  void WriteSettings()
  {
    std::ofstream ini(SettingsPath());
    ini << "[audio]\ndriver=0\nindev=" << mDevice << "\noutdev=" << mDevice
        << "\nin1=1\nin2=2\nout1=1\nout2=2\nmonoinput=0\niovs=512\nsigvs=32\nsr=48000\n"
           "[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n";
  }

  // Tarnvel --headless with HOME pointing at the test's folder; standard
  // output and error go to a file there.
  void Launch()
  {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
    env.push_back(mTemp.Env());
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string log = (mHome / "app.log").string();
    char path[] = TARNVEL_APP_PATH;
    char headless[] = "--headless";
    char* argv[] = {path, headless, nullptr};

    mPid = fork();
    ASSERT_GE(mPid, 0);
    if (mPid == 0)
    {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0)
      {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execve(path, argv, envp.data());
      _exit(127);
    }
  }

  std::string AppLog() const
  {
    std::ifstream in(mHome / "app.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The recording so far, from its first period to the first gap.
  Recording Recorded() const
  {
    Recording r;
    const Sink& sink = *mSink;
    const int n = sink.blocks.load(std::memory_order_acquire);
    for (int k = 0; k < n; ++k)
    {
      if (k == 0)
        r.start = sink.times[0];
      else if (sink.times[k] != r.End())
        break; // a skipped period: stop at the gap
      for (int ch = 0; ch < 2; ++ch)
      {
        const float* p = &sink.data[(size_t(k) * 2 + ch) * kMaxBlock];
        r.samples[ch].insert(r.samples[ch].end(), p, p + sink.sizes[k]);
      }
    }
    return r;
  }

  static int64_t FirstSound(const Recording& r)
  {
    for (int64_t t = r.start; t < r.End(); ++t)
      if (r.At(0, t) != 0.f || r.At(1, t) != 0.f) return t;
    return -1;
  }

  tarnvel::test::TempHome mTemp{"app-audio"};
  fs::path mHome = mTemp.Path();
  std::string mDevice;
  std::unique_ptr<Source> mSource;
  std::unique_ptr<Sink> mSink;
  pid_t mPid = -1;

public:
  Outcome RunOnce();
};

// One run: start the application, feed it the tone, record a second of its
// processed output, end it with SIGTERM, then compare offline.
Outcome AppAudio::RunOnce()
{
  Outcome o;
  OpenClients();
  if (HasFatalFailure()) return o;
  const std::set<std::string> before = AudioPorts(mSink->client, 0);
  Launch();
  if (HasFatalFailure()) return o;

  // The application's ports: the audio ports that were not there before.
  std::vector<std::string> appIn, appOut;
  const bool portsUp = WaitFor(
    [&] {
      appIn.clear();
      appOut.clear();
      for (const std::string& p : AudioPorts(mSink->client, JackPortIsInput))
        if (!before.count(p)) appIn.push_back(p);
      for (const std::string& p : AudioPorts(mSink->client, JackPortIsOutput))
        if (!before.count(p)) appOut.push_back(p);
      return appIn.size() == 2 && appOut.size() == 2;
    },
    std::chrono::seconds(30));
  EXPECT_TRUE(portsUp) << "the application's ports did not appear\n" << AppLog();
  if (!portsUp) return o;

  // Only the test's source feeds the application; the sink hears only it.
  for (int ch = 0; ch < 2; ++ch)
  {
    jack_port_t* port = jack_port_by_name(mSink->client, appIn[ch].c_str());
    if (const char** conns = jack_port_get_all_connections(mSink->client, port))
    {
      for (const char** c = conns; *c; ++c) jack_disconnect(mSink->client, *c, appIn[ch].c_str());
      jack_free(conns);
    }
    EXPECT_EQ(jack_connect(mSink->client, jack_port_name(mSource->out[ch]), appIn[ch].c_str()), 0);
    EXPECT_EQ(jack_connect(mSink->client, appOut[ch].c_str(), jack_port_name(mSink->in[ch])), 0);
  }
  // The tone starts two periods from now, on a period boundary.
  const int64_t toneStart = (int64_t(jack_frame_time(mSink->client)) / kPeriod + 2) * kPeriod;
  mSource->toneStart.store(toneStart, std::memory_order_release);

  // Record until a second of processed sound has come back.
  constexpr int64_t kCompareFrames = kRate;
  Recording rec;
  int64_t sound = -1;
  const bool recorded = WaitFor(
    [&] {
      rec = Recorded();
      sound = FirstSound(rec);
      return sound >= 0 && rec.End() >= sound + kCompareFrames + 2 * kPeriod;
    },
    std::chrono::seconds(60));
  o.disturbed = mSink->xruns.load() > 0;

  // SIGTERM ends it through the normal shut-down.
  EXPECT_EQ(kill(mPid, SIGTERM), 0);
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(mPid, &status, WNOHANG) == mPid; }, std::chrono::seconds(30));
  EXPECT_TRUE(ended) << "the application did not end on SIGTERM\n" << AppLog();
  if (!ended) return o;
  mPid = -1;
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << AppLog();
  EXPECT_EQ(WEXITSTATUS(status), 0) << AppLog();
  const std::string log = AppLog();
  EXPECT_NE(log.find("trying to start audio stream @ 48000 sr, 512 iovs, 32 sigvs"), std::string::npos) << log;
  o.disturbed = o.disturbed || log.find("Stream underflow detected!") != std::string::npos;

  // The analysis below is heavy: let the server run free of the test's clients.
  CloseClients();
  if (!recorded)
  {
    o.detail = "no processed sound came back";
    return o;
  }

  // Where processing began is not known: the effect stays silent for a while
  // on a fresh start. Try each period before the first sound, and a few
  // whole periods of delay that the JACK graph may add between what the
  // source sent and what the sink heard; a candidate must reproduce the
  // recording up to the first sound before it is compared in full.
  const int64_t soundPeriod = rec.start + (sound - rec.start) / kPeriod * kPeriod;
  int64_t processStart = -1;
  for (int64_t start = soundPeriod; start >= rec.start && processStart < 0; start -= kPeriod)
    for (int64_t delay = 0; delay < 4 * kPeriod && processStart < 0; delay += kPeriod)
    {
      const size_t prefix = size_t(sound - start + kPeriod) / kSigVS * kSigVS;
      const auto head = Expected(start - delay, toneStart, prefix);
      bool same = true;
      for (size_t k = 0; k < prefix && same; ++k)
        same = head[0][k] == rec.At(0, start + int64_t(k)) && head[1][k] == rec.At(1, start + int64_t(k));
      if (!same) continue;
      const auto want = Expected(start - delay, toneStart, kCompareFrames);
      float maxError = 0.f;
      for (int ch = 0; ch < 2; ++ch)
        for (int64_t k = 0; k < kCompareFrames; ++k)
          maxError = std::max(maxError, std::fabs(rec.At(ch, start + k) - want[ch][size_t(k)]));
      if (maxError == 0.f) processStart = start;
    }
  o.detail = "tone from frame " + std::to_string(toneStart) + ", first sound at " + std::to_string(sound) +
             ", recording from " + std::to_string(rec.start) + ", " + std::to_string(mSink->xruns.load()) + " xruns";
  if (processStart < 0) return o;
  o.matched = true;
  o.detail += ", processing from " + std::to_string(processStart);

  // Silence before it: every recorded frame up to the 52nd callback.
  for (int ch = 0; ch < 2; ++ch)
    for (int64_t t = rec.start; t < processStart; ++t)
      EXPECT_EQ(rec.At(ch, t), 0.f) << "channel " << ch << " frame " << t;
  // The sound is real: loud enough, within the input's scale.
  for (int ch = 0; ch < 2; ++ch)
  {
    float peak = 0.f;
    for (int64_t t = processStart; t < processStart + kCompareFrames; ++t)
      peak = std::max(peak, std::fabs(rec.At(ch, t)));
    EXPECT_GT(peak, 0.01f) << "channel " << ch;
    EXPECT_LT(peak, 1.f) << "channel " << ch;
  }
  return o;
}

TEST_F(AppAudio, HeadlessAppPlaysTheEffectAfterItsSilentStartAndFadeInAndEndsOnSigterm)
{
  WriteSettings();
  const auto settingsBefore = ReadIni(SettingsPath());
  // A loaded machine may drop periods (xruns), which shifts the stream
  // against the offline run; such a run is tried again.
  Outcome o;
  for (int attempt = 0; attempt < 3; ++attempt)
  {
    o = RunOnce();
    if (HasFailure() || o.matched || !o.disturbed) break;
  }
  EXPECT_TRUE(o.matched) << "the recording is not the effect's output: " << o.detail << "\n" << AppLog();
  EXPECT_EQ(ReadIni(SettingsPath()), settingsBefore) << "the settings file is intact";
}

} // namespace
