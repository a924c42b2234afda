// A JACK client of the test's own that plays a tone into the application's
// input ports and records what its output ports give. It follows buffer-size
// changes, rewires itself whenever the application's ports come anew (a
// restarted stream), and after its server went away opens again once a
// server of that name is back. It keeps the last seconds of what it played
// and heard, sample by sample with their frame times, for comparing with the
// effect run offline (EffectCheck.h). Built as a device (Options::wire off),
// it is a client the application connects to by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tarnvel::test {

class JackPeer
{
public:
  using Clock = std::chrono::steady_clock;

  // One period as the peer heard it.
  struct Block
  {
    Clock::time_point when;
    uint64_t frame; // the server's frame time at the period's start
    uint32_t frames; // the period's size
    float peak; // of the application's output, both channels
    float spread; // its largest minus its smallest sample, per channel: 0 for a held level
    uint64_t pos = 0; // where its samples begin in the stream of kept samples
  };

  // A stretch of periods without a gap: played[ch][k] went out (silence while
  // the port was connected to nothing) and heard[ch][k] came in at frame time
  // start + k of the peer's server.
  struct Stretch
  {
    int64_t start = 0;
    uint32_t period = 0;
    int64_t sound = -1; // the first frame heard above the threshold
    std::vector<float> played[2], heard[2];
    size_t Frames() const { return heard[0].size(); }
  };

  struct Options
  {
    std::string client = "tarnvel-test-peer";
    // Wires itself to the application's ports; off: it only waits to be
    // connected, as a device the application chose.
    bool wire = true;
    double toneHz[2] = {440.0, 440.0};
  };

  // The application's ports are those of clients whose names begin with appClient.
  explicit JackPeer(std::string serverName, std::string appClient = "Tarnvel");
  JackPeer(std::string serverName, Options options, std::string appClient = "Tarnvel");
  ~JackPeer();
  JackPeer(const JackPeer&) = delete;
  JackPeer& operator=(const JackPeer&) = delete;

  // The recording so far.
  std::vector<Block> Blocks() const;
  // The first period recorded at or after `since` whose output peak is above
  // `threshold` (and, when `frames` is not 0, of that size).
  std::optional<Block> FirstSound(Clock::time_point since, uint32_t frames = 0, float threshold = 1e-3f) const;
  // Waits up to `limit` for FirstSound.
  std::optional<Block> WaitForSound(Clock::time_point since, std::chrono::milliseconds limit, uint32_t frames = 0,
                                    float threshold = 1e-3f) const;
  // The gapless stretch, at one period size, around the first period at or
  // after `since` whose output is above `threshold`: from `since` (or the
  // stretch's start) to the newest period, once it reaches `after` frames
  // past that first sound. Empty until then or when it is no longer kept.
  std::optional<Stretch> SoundStretch(Clock::time_point since, size_t after, float threshold = 1e-3f) const;
  std::optional<Stretch> WaitForSoundStretch(Clock::time_point since, std::chrono::milliseconds limit, size_t after,
                                             float threshold = 1e-3f) const;
  const std::string& ClientName() const { return mOptions.client; }
  // Times the peer has (re)opened its client.
  int Opens() const { return mOpens.load(); }
  // The peer's last look (every 20 ms) found the application's audio ports.
  bool AppThere() const { return mAppThere.load(); }
  // Every `every`-th period the peer overruns it, so that the server reports
  // an xrun to every client (0: never).
  void OverrunEvery(int every) { mOverrunEvery = every; }

private:
  static int Process(uint32_t n, void* arg);
  static int BufferSize(uint32_t n, void* arg);
  static void ServerGone(void* arg);
  void Run();
  bool Open();
  void Wire();

  std::string mServer, mAppClient;
  Options mOptions;
  // The kept samples: a ring of kKeptFrames a channel, written by Process.
  std::vector<float> mPlayed[2], mHeard[2];
  uint64_t mWritten = 0;
  jack_client_t* mClient = nullptr;
  jack_port_t* mOut[2] = {};
  jack_port_t* mIn[2] = {};
  std::atomic<bool> mGone{false};
  std::atomic<bool> mQuit{false};
  std::atomic<int> mOpens{0};
  std::atomic<bool> mAppThere{false};
  std::atomic<int> mOverrunEvery{0};
  uint64_t mPeriods = 0;
  double mPhase[2] = {0.0, 0.0};
  uint32_t mRate = 48000;
  std::vector<Block> mBlocks;
  std::atomic<size_t> mCount{0};
  std::thread mThread;
};

} // namespace tarnvel::test
