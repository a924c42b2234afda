// A headless PipeWire session of the test's own, without systemd: a fresh
// runtime folder, a D-Bus session bus, pipewire, wireplumber and
// pipewire-pulse, with a null sink and a virtual source that are the
// session's defaults. Tests feed a tone into the source, record the sink's
// monitor and measure what a listener would hear.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnvel::test {

// What a stretch of sound measures: levels of full scale, and a rough
// dominant frequency from the zero crossings.
struct Level
{
  double rms = 0;
  double peak = 0;
  double hz = 0;
  double seconds = 0; // how much sound was measured
};
std::string Describe(const Level& l);

// A stereo 16-bit WAV of a sine at `amplitude` of full scale.
void WriteToneWav(const fs::path& p, double hz, double seconds, double amplitude = 0.25, int rate = 48000);
// The left channel of a 16-bit WAV, of which only the last `seconds` when
// that is above 0. Reads to the end of the file, so a WAV still being
// written (its sizes not yet filled in) reads as far as it goes.
std::vector<float> ReadWavLeft(const fs::path& p, double seconds = 0, int* rate = nullptr);
Level Measure(const std::vector<float>& samples, int rate);

class PipeWireSession
{
public:
  // The sink and the source as JACK clients name them (their descriptions)
  // and as PulseAudio lists them.
  static constexpr const char* kSinkClient = "TestSink";
  static constexpr const char* kSourceClient = "TestSource";
  static constexpr const char* kSinkNode = "test_sink";
  static constexpr const char* kSourceNode = "test_source";

  // The programs the session needs that are not on PATH; empty when all are.
  static std::string Missing();

  explicit PipeWireSession(const std::string& tag);
  // The runtime folder, the environment and the session bus only, as at a
  // log-in before PipeWire is up; StartPipeWire starts the daemons later.
  struct Later
  {};
  PipeWireSession(const std::string& tag, Later);
  ~PipeWireSession();
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  bool Up() const { return mUp; }
  const std::string& Error() const { return mError; }
  const fs::path& Dir() const { return mDir.Path(); }
  // What a client of this session needs in its environment.
  std::vector<std::string> Env() const;

  // Ends pipewire, wireplumber and pipewire-pulse with SIGKILL, as a crash
  // would (the tone player goes with them); StartPipeWire brings them back
  // with the sink, the source and the tone again.
  void KillPipeWire();
  bool StartPipeWire();
  // Removes the null sink and creates it again under the same name and
  // description (a device reconnecting); it is the default sink again.
  bool ReloadSink();
  // clock.force-quantum; 0 gives the graph back its own choice.
  bool SetQuantum(int frames);
  // The period JACK clients of the session see now (jack_bufsize), 0 when unknown.
  int JackBufferSize();
  // PipeWire clients whose process is `pid`: a JACK program has one per open client.
  int ClientsOf(pid_t pid);

  // A tone linked into the virtual source only (not into the graph's
  // defaults), until StopTone.
  bool PlayToneIntoSource(double hz, double seconds = 120);
  void StopTone();
  // Another program playing a tone straight into the sink; ends by itself
  // after `seconds` or when the returned child is ended.
  std::unique_ptr<Child> PlayIntoSink(double hz, double seconds);

  // pw-record of the sink's monitor into a WAV, from now until destroyed.
  class Recording
  {
  public:
    Recording(const PipeWireSession& s, const std::string& name);
    bool Started() { return mRecorder && mRecorder->Running(); }
    // The last `seconds` recorded.
    Level Last(double seconds) const;
    // Waits until the last `seconds` are louder (or, with quiet, quieter)
    // than `rms`; returns what it measured last.
    Level Await(bool quiet, double rms, std::chrono::milliseconds limit, double seconds = 0.5) const;

  private:
    fs::path mPath;
    std::unique_ptr<Child> mRecorder;
  };
  std::unique_ptr<Recording> Record(const std::string& name) const
  {
    return std::make_unique<Recording>(*this, name);
  }

  // Runs a tool of the session to its end; true on exit status 0.
  bool Run(const std::vector<std::string>& argv, std::string* out = nullptr) const;

private:
  bool StartBus();
  bool LoadSink();
  bool StartServers();
  bool LinkTone();
  TempHome mDir;
  std::unique_ptr<Child> mDbus, mPipeWire, mWirePlumber, mPulse, mTone;
  double mToneHz = 0, mToneSeconds = 0;
  bool mUp = false;
  std::string mError;
};

} // namespace tarnvel::test
