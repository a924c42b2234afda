/*
 * Brings up a private PipeWire session out of child processes and drives it with its command-line
 * tools, with WAV helpers for the tones fed in and the recordings read back. A session first
 * starts a D-Bus daemon (StartBus), then pipewire, wireplumber and pipewire-pulse in that order.
 * It then loads a null sink and a virtual source through pactl and waits until both are the
 * defaults. Every tool runs through Run with Env, so it reaches this session and no other. The
 * tone player and recorders are pw-play and pw-record children that pw-link ties into the graph.
 * Recordings are measured by reading their growing WAV file with ReadWavLeft and Measure.
 * KillPipeWire and StartPipeWire may alternate; the tone's frequency and length are kept so that a
 * restart plays it again.
 */
#include "PipeWireSession.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarnvel::test {

namespace {

// Node name given to the tone player, so that LinkTone can address its ports by name.
constexpr char kToneNode[] = "tarnvel_test_tone";

// WAV fields are little-endian: the low byte goes first, and Put32 writes its low half before its
// high half.
void Put16(std::string& s, uint16_t v) { s.append({char(v & 0xff), char(v >> 8)}); }
void Put32(std::string& s, uint32_t v)
{
  Put16(s, uint16_t(v & 0xffff));
  Put16(s, uint16_t(v >> 16));
}
// Reads `bytes` bytes at `at` as a little-endian number, folding in the highest byte first; the
// caller keeps at + bytes within s.
uint32_t Get(const std::string& s, size_t at, int bytes)
{
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// True when something listens on the Unix socket: a socket file left by a
// killed server refuses the connection.
bool Listening(const fs::path& p)
{
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path is cut to fit sun_path with room for its terminating zero.
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  // Only whether the connection succeeds matters; the socket is closed right away.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Skips empty PATH entries, and finds nothing when PATH is unset.
bool OnPath(const std::string& name)
{
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

} // namespace

std::string Describe(const Level& l)
{
  std::ostringstream s;
  // Three significant digits, e.g. "rms 0.177, peak 0.25".
  s.precision(3);
  s << "rms " << l.rms << ", peak " << l.peak << ", ~" << std::lround(l.hz) << " Hz over " << l.seconds << " s";
  return s.str();
}

void WriteToneWav(const fs::path& p, double hz, double seconds, double amplitude, int rate)
{
  // Seconds times rate is truncated to whole frames; each frame is two 16-bit channels, 4 bytes.
  // Example: 1 s at 48000 gives 48000 frames, 192000 data bytes and a RIFF size of 192036.
  const auto frames = static_cast<uint32_t>(seconds * rate);
  std::string wav;
  wav.reserve(44 + size_t(frames) * 4);
  wav += "RIFF";
  Put32(wav, 36 + frames * 4);
  wav += "WAVEfmt ";
  // The fmt chunk: 16 bytes long, PCM, 2 channels, the rate, bytes per second (rate times 4), 4
  // bytes per frame, 16 bits per sample.
  Put32(wav, 16);
  Put16(wav, 1); // PCM
  Put16(wav, 2);
  Put32(wav, uint32_t(rate));
  Put32(wav, uint32_t(rate) * 4);
  Put16(wav, 4);
  Put16(wav, 16);
  wav += "data";
  Put32(wav, frames * 4);
  for (uint32_t i = 0; i < frames; ++i)
  {
    // The same sample goes to both channels; at amplitude 0.25 the crest is 32767 * 0.25 =
    // 8191.75, rounded to 8192.
    const auto v = static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(2 * M_PI * hz * i / rate)));
    for (int ch = 0; ch < 2; ++ch) Put16(wav, static_cast<uint16_t>(v));
  }
  WriteFile(p, wav);
}

std::vector<float> ReadWavLeft(const fs::path& p, double seconds, int* rate)
{
  std::ifstream f(p, std::ios::binary);
  // Chunks are looked for only in the first 4096 bytes; a data chunk that starts later is not
  // found and gives an empty result.
  std::string head(4096, '\0');
  f.read(head.data(), std::streamsize(head.size()));
  head.resize(size_t(f.gcount()));
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return {};
  uint32_t channels = 0, sampleRate = 0, bits = 0;
  for (size_t at = 12; at + 8 <= head.size();)
  {
    const uint32_t size = Get(head, at + 4, 4);
    // The fmt fields are read only when the chunk's first 24 bytes are within the head.
    if (head.compare(at, 4, "fmt ") == 0 && at + 24 <= head.size())
    {
      channels = Get(head, at + 10, 2);
      sampleRate = Get(head, at + 12, 4);
      bits = Get(head, at + 22, 2);
    }
    else if (head.compare(at, 4, "data") == 0)
    {
      // A data chunk seen before any fmt chunk leaves channels at 0 and gives an empty result, as
      // does any width but 16 bits.
      if (channels == 0 || bits != 16) return {};
      if (rate) *rate = int(sampleRate);
      // The sizes in the header are not to be trusted while the file is written.
      const size_t start = at + 8, frameBytes = channels * 2;
      f.clear();
      f.seekg(0, std::ios::end);
      const size_t end = size_t(f.tellg());
      // The frame count comes from the file's length, and a trailing partial frame is dropped.
      size_t frames = end > start ? (end - start) / frameBytes : 0;
      size_t first = 0;
      if (seconds > 0 && frames > size_t(seconds * sampleRate))
      {
        // Keeps only the newest frames. Example: 100000 frames, seconds 1 at 48000 Hz: first
        // 52000, frames 48000.
        first = frames - size_t(seconds * sampleRate);
        frames -= first;
      }
      std::string data(frames * frameBytes, '\0');
      f.seekg(std::streamoff(start + first * frameBytes));
      f.read(data.data(), std::streamsize(data.size()));
      std::vector<float> left(frames);
      for (size_t i = 0; i < frames; ++i)
        left[i] = static_cast<int16_t>(Get(data, i * frameBytes, 2)) / 32768.0f;
      return left;
    }
    // RIFF pads a chunk of odd size with one byte, which the step skips.
    at += 8 + size + (size & 1);
  }
  return {};
}

Level Measure(const std::vector<float>& s, int rate)
{
  Level l;
  // Empty samples or a rate of 0 give an all-zero Level.
  if (s.empty() || rate <= 0) return l;
  double sum = 0;
  size_t crossings = 0;
  for (size_t i = 0; i < s.size(); ++i)
  {
    sum += double(s[i]) * s[i];
    l.peak = std::max(l.peak, double(std::fabs(s[i])));
    // Counts sign changes; a zero sample counts as non-negative.
    if (i > 0 && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  l.seconds = double(s.size()) / rate;
  l.rms = std::sqrt(sum / double(s.size()));
  // A sine crosses zero twice a cycle: 880 crossings over 1 s gives 440 Hz.
  l.hz = double(crossings) / 2 / l.seconds;
  return l;
}

std::string PipeWireSession::Missing()
{
  std::string missing;
  for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "pw-play", "pw-record",
                           "pw-link", "pw-metadata", "pw-cli", "pw-jack", "jack_bufsize"})
    if (!OnPath(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
  return missing;
}

PipeWireSession::PipeWireSession(const std::string& tag) : mDir("pw-" + tag)
{
  // mUp stays false when the bus fails, and mError then holds its log.
  if (StartBus()) mUp = StartPipeWire();
}

// mUp stays false until StartPipeWire is called.
PipeWireSession::PipeWireSession(const std::string& tag, Later) : mDir("pw-" + tag) { StartBus(); }

bool PipeWireSession::StartBus()
{
  // The bus outlives PipeWire's restarts, as a desktop session's does.
  mDbus = std::make_unique<Child>(
    std::vector<std::string>{"dbus-daemon", "--session", "--address=unix:path=" + (Dir() / "bus").string(),
                             "--nofork", "--nopidfile"},
    Env(), Dir() / "dbus.log", Dir() / "dbus.log");
  // Waits for a listener on the socket, not merely for its file to exist.
  if (!WaitFor([&] { return Listening(Dir() / "bus"); }, 20s))
  {
    mError = "dbus-daemon did not start (" + mDbus->Describe() + "):\n" + ReadFile(Dir() / "dbus.log");
    return false;
  }
  return true;
}

PipeWireSession::~PipeWireSession()
{
  // SIGTERM and wait, in the reverse order of starting.
  mTone.reset();
  mPulse.reset();
  mWirePlumber.reset();
  mPipeWire.reset();
  mDbus.reset();
}

std::vector<std::string> PipeWireSession::Env() const
{
  const std::string dir = Dir().string();
  // Config and state (wireplumber's default nodes, pactl's cookie) stay in
  // the session's folder instead of the user's home.
  return {"XDG_RUNTIME_DIR=" + dir,
          "PIPEWIRE_RUNTIME_DIR=" + dir,
          "PIPEWIRE_REMOTE=pipewire-0",
          "PULSE_SERVER=unix:" + dir + "/pulse/native",
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus",
          "XDG_CONFIG_HOME=" + dir + "/config",
          "XDG_STATE_HOME=" + dir + "/state"};
}

bool PipeWireSession::Run(const std::vector<std::string>& argv, std::string* out) const
{
  // The counter is shared by all sessions, so each call gets its own output file; errors of every
  // call go to run.err, truncated each time.
  static std::atomic<int> counter{0};
  const fs::path log = Dir() / ("run-" + std::to_string(counter++) + ".out");
  bool ok = false;
  {
    // The Child goes out of scope before its log is read, so the tool is no longer running by
    // then.
    Child tool(argv, Env(), log, Dir() / "run.err");
    ok = tool.Wait(30s) && WIFEXITED(tool.Status()) && WEXITSTATUS(tool.Status()) == 0;
  }
  if (out) *out = ReadFile(log);
  std::error_code ec;
  fs::remove(log, ec);
  return ok;
}

void PipeWireSession::KillPipeWire()
{
  // Each server is killed and reaped before its Child is destroyed; servers already gone are
  // skipped, so a second call does nothing to them.
  for (auto* server : {&mPipeWire, &mWirePlumber, &mPulse})
    if (*server)
    {
      (*server)->Signal(SIGKILL);
      (*server)->Wait(10s);
      server->reset();
    }
  // mToneHz is left as it was, so StartPipeWire plays the same tone again.
  mTone.reset();
  mUp = false;
}

bool PipeWireSession::StartPipeWire()
{
  mUp = StartServers();
  // A tone is played again only if one was playing; StopTone sets mToneHz to 0.
  if (mUp && mToneHz > 0) mUp = PlayToneIntoSource(mToneHz, mToneSeconds);
  return mUp;
}

bool PipeWireSession::StartServers()
{
  // Each server's output and errors share one log named after it, which fail gathers.
  auto start = [&](const char* name) {
    return std::make_unique<Child>(std::vector<std::string>{name}, Env(), Dir() / (std::string(name) + ".log"),
                                   Dir() / (std::string(name) + ".log"));
  };
  auto fail = [&](const std::string& what) {
    mError = what + "\n";
    for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"})
      mError += std::string("--- ") + name + ".log\n" + ReadFile(Dir() / (std::string(name) + ".log"));
    return false;
  };
  // The session manager and the PulseAudio server connect to pipewire's socket.
  mPipeWire = start("pipewire");
  // pipewire's socket must exist before the others start, since they connect to it.
  if (!WaitFor([&] { return Listening(Dir() / "pipewire-0"); }, 20s)) return fail("pipewire did not start");
  mWirePlumber = start("wireplumber");
  mPulse = start("pipewire-pulse");
  // A successful pactl info means pipewire-pulse answers.
  if (!WaitFor([&] { return Run({"pactl", "info"}); }, 20s)) return fail("pipewire-pulse did not answer");
  if (!LoadSink() ||
      !Run({"pactl", "load-module", "module-null-sink", "media.class=Audio/Source/Virtual",
            std::string("sink_name=") + kSourceNode,
            std::string("sink_properties=device.description=") + kSourceClient}))
    return fail("the null sink or the virtual source could not be loaded");
  // The defaults take once wireplumber is there to apply them.
  const bool defaults = WaitFor(
    [&] {
      std::string info;
      return Run({"pactl", "set-default-sink", kSinkNode}) && Run({"pactl", "set-default-source", kSourceNode}) &&
             Run({"pactl", "info"}, &info) &&
             info.find(std::string("Default Sink: ") + kSinkNode + "\n") != std::string::npos &&
             info.find(std::string("Default Source: ") + kSourceNode + "\n") != std::string::npos;
    },
    20s);
  if (!defaults) return fail("the sink and the source did not become the defaults");
  // Clears the message of an earlier failed start.
  mError.clear();
  return true;
}

bool PipeWireSession::LoadSink()
{
  return Run({"pactl", "load-module", "module-null-sink", std::string("sink_name=") + kSinkNode,
              std::string("sink_properties=device.description=") + kSinkClient});
}

bool PipeWireSession::ReloadSink()
{
  std::string modules;
  if (!Run({"pactl", "list", "short", "modules"}, &modules)) return false;
  // "index<TAB>module-null-sink<TAB>sink_name=test_sink sink_properties=..."
  const std::string key = std::string("sink_name=") + kSinkNode + " ";
  std::istringstream lines(modules);
  std::string line, index;
  // The virtual source is a null-sink module with the same sink_name, told apart by its
  // media.class; the last matching line wins.
  while (std::getline(lines, line))
    if (line.find("module-null-sink") != std::string::npos && line.find(key) != std::string::npos &&
        line.find("media.class") == std::string::npos)
      index = line.substr(0, line.find('\t'));
  if (index.empty() || !Run({"pactl", "unload-module", index})) return false;
  // The new sink is loaded only after the old one has left the list, so the two never share the
  // name.
  const bool gone = WaitFor(
    [&] {
      std::string sinks;
      return Run({"pactl", "list", "short", "sinks"}, &sinks) && sinks.find(kSinkNode) == std::string::npos;
    },
    10s);
  return gone && LoadSink() && WaitFor([&] { return Run({"pactl", "set-default-sink", kSinkNode}); }, 10s);
}

bool PipeWireSession::SetQuantum(int frames)
{
  // Sets clock.force-quantum in the "settings" metadata on object 0.
  return Run({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(frames)});
}

int PipeWireSession::JackBufferSize()
{
  std::string out;
  if (!Run({"pw-jack", "jack_bufsize"}, &out)) return 0;
  // atoi takes the leading integer of the output, 0 when it doesn't start with one.
  return std::atoi(out.c_str());
}

int PipeWireSession::ClientsOf(pid_t pid)
{
  std::string out;
  // -1 tells a failed pw-cli apart from a count of 0.
  if (!Run({"pw-cli", "ls", "Client"}, &out)) return -1;
  const std::string key = "pipewire.sec.pid = \"" + std::to_string(pid) + "\"";
  int n = 0;
  // The quotes in the key keep pid 12 from matching pid 123.
  for (size_t at = 0; (at = out.find(key, at)) != std::string::npos; at += key.size()) ++n;
  return n;
}

bool PipeWireSession::PlayToneIntoSource(double hz, double seconds)
{
  // Any earlier player ends before the new one starts.
  mTone.reset();
  const fs::path wav = Dir() / "tone.wav";
  // The WAV is written again only when the tone changes; a restart reuses tone.wav.
  if (hz != mToneHz || seconds != mToneSeconds) WriteToneWav(wav, hz, seconds);
  mToneHz = hz;
  mToneSeconds = seconds;
  // Target 0: the session manager leaves the player unlinked.
  mTone = std::make_unique<Child>(
    std::vector<std::string>{"pw-play", "--target", "0", "-P", std::string("{ node.name = ") + kToneNode + " }",
                             wav.string()},
    Env(), Dir() / "tone.log", Dir() / "tone.log");
  // The player keeps running even if linking fails; mError then says which link.
  return LinkTone();
}

bool PipeWireSession::LinkTone()
{
  for (const char* ch : {"FL", "FR"})
  {
    const std::string from = std::string(kToneNode) + ":output_" + ch;
    const std::string to = std::string(kSourceNode) + ":input_" + ch;
    // The player's ports appear a moment after it starts.
    if (!WaitFor([&] { return Run({"pw-link", from, to}); }, 20s))
    {
      mError = "could not link " + from + " to " + to + ":\n" + ReadFile(Dir() / "tone.log");
      return false;
    }
  }
  return true;
}

void PipeWireSession::StopTone()
{
  mTone.reset();
  // With mToneHz at 0, StartPipeWire does not replay the tone, and the next PlayToneIntoSource
  // rewrites tone.wav.
  mToneHz = 0;
}

std::unique_ptr<Child> PipeWireSession::PlayIntoSink(double hz, double seconds)
{
  // A file apart from tone.wav, so the session's own tone is left alone.
  const fs::path wav = Dir() / "other.wav";
  WriteToneWav(wav, hz, seconds);
  return std::make_unique<Child>(std::vector<std::string>{"pw-play", "--target", kSinkNode, "-P",
                                                          "{ node.name = tarnvel_test_other }", wav.string()},
                                 Env(), Dir() / "other.log", Dir() / "other.log");
}

PipeWireSession::Recording::Recording(const PipeWireSession& s, const std::string& name)
  : mPath(s.Dir() / (name + ".wav"))
{
  // stream.capture.sink makes pw-record capture the sink's monitor instead of a source.
  mRecorder = std::make_unique<Child>(
    std::vector<std::string>{"pw-record", "--target", kSinkNode, "-P",
                             "{ stream.capture.sink = true node.name = tarnvel_test_" + name + " }", mPath.string()},
    s.Env(), s.Dir() / (name + ".log"), s.Dir() / (name + ".log"));
}

Level PipeWireSession::Recording::Last(double seconds) const
{
  int rate = 0;
  // With no readable header, rate stays 0 and Measure returns an all-zero Level.
  const std::vector<float> left = ReadWavLeft(mPath, seconds, &rate);
  return Measure(left, rate);
}

Level PipeWireSession::Recording::Await(bool quiet, double rms, std::chrono::milliseconds limit,
                                        double seconds) const
{
  Level l;
  tarnvel::test::WaitFor(
    [&] {
      l = Last(seconds);
      // Each poll rereads the file; requiring 90% of `seconds` keeps a just-started recording from
      // passing on too short a stretch (0.5 s needs at least 0.45 s).
      return l.seconds >= seconds * 0.9 && (quiet ? l.rms < rms : l.rms > rms);
    },
    limit);
  // On timeout this is the last measurement, which callers compare themselves.
  return l;
}

} // namespace tarnvel::test
