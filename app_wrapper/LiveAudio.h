#pragma once
// The one owner of live audio: the audio object's API, the program's JACK
// client (JackAudio.h) and the devices it offers, the stream, and what keeps
// the stream going between the explicit starts (start-up, the preferences
// dialog). The audio host's operations (AudioHost.h) call into it; it calls
// nothing of theirs. The 100 ms timer of the main window calls Tick.
//
//   Stopped           no stream wanted, or the last start was refused
//   Running           the stream runs
//   Waiting           the server went away or is not there yet, or a
//                     device is missing: on JACK the client keeps the wish
//                     and starts it when it can; on the other APIs the
//                     start is tried every two seconds
//   ShuttingDown      the application is ending
//
// On JACK the client itself notices a loss and a stopped cycle (see
// JackAudio.h). On the other APIs a stream whose callback stopped, or runs
// far faster than its device (a library looping on a dead connection), is
// lost.
//
// Threads: user-interface thread only.

#include "AppState.h"
#include "JackAudio.h"

#include <RtAudio.h>

#include <chrono>
#include <cstdint>
#include <vector>

class LiveAudio
{
public:
  enum class State
  {
    Stopped,
    Running,
    Waiting,
    ShuttingDown
  };
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRetryInterval = std::chrono::seconds(2);

  static LiveAudio& Get();
  ~LiveAudio();

  State GetState() const { return mState; }

  // The drivers the preferences list offers: 0 the platform's default API
  // (JACK when a server runs, else PulseAudio, else ALSA), 1 JACK, 2
  // PulseAudio, 3 ALSA; RTAUDIO_DUMMY for any other (no audio object).
  static constexpr int kDriverCount = 4;
  static RtAudio::Api ApiOfDriver(int driver);
  // The audio object of a driver replaces the old one in gDAC. The
  // program's JACK client stays open while its server runs and JACK is
  // asked for again. True when an object exists.
  bool ChangeDriver(int driver);
  // The audio object's API is JACK: the stream, the device lists and their
  // information come from the program's own client.
  bool OnJack() const;
  JackAudio& Jack() { return *mJack; }
  // The devices of the audio object as the library (or the JACK client's
  // last look) gives them. DeviceInfo throws RtAudioError for an unknown id.
  unsigned int DeviceCount();
  RtAudio::DeviceInfo DeviceInfo(unsigned int id);
  // The default devices, as ids of DeviceCount's devices. On JACK: the
  // first physical playback device, else the first client that takes sound;
  // the first physical capture device, else the first other client that
  // gives sound through ports that are not a sink's monitor (a virtual
  // source), else -1 (no input). DefaultOutput throws RtAudioError when
  // there is none.
  unsigned int DefaultOutput();
  int DefaultInput(unsigned int outId);

  // Opens and starts the stream between the parameters' devices (on JACK
  // the settings' device names, which need not be there yet), feeding
  // callback; any stream before is closed first by the caller. True when it
  // runs; the library's reason is printed when not.
  bool OpenStream(const AppState& settings, RtAudio::StreamParameters& in, RtAudio::StreamParameters& out,
                  uint32_t sampleRate, RtAudioCallback callback);
  // An explicit start of `wanted` was tried; started tells how it went.
  // start is what tries it again (on the APIs other than JACK).
  void Requested(const AppState& wanted, bool started, bool (*start)(const AppState&));
  // On JACK, no server answers the program's client (yet).
  bool ServerAway() const;
  // The stream of the last start runs.
  bool StreamRunning() const;
  // Aborts and closes the stream, of either kind.
  void CloseStream();
  // The 100 ms timer: notices a lost stream, and retries when it is time.
  void Tick(Clock::time_point now = Clock::now());
  // A JACK server with a stored device came while the stream waited on
  // another API: true once; the caller then builds the audio and MIDI
  // objects anew (JACK is the default API while a server runs) and starts.
  bool TakeDriverChange();
  // A retry is under way: it prints nothing new (the start's line, the
  // library's refusal) while a server is away.
  bool Retrying() const { return mRetrying; }
  // Shut-down: stops the stream and closes every client; nothing restarts.
  void ShutDown();
  // Back to the start-up state (tests).
  void Reset();

private:
  LiveAudio();
  void Lose(Clock::time_point now);
  bool Retry();
  bool JackServerHasStoredDevice();
  bool PulseServerCame();
  bool StreamStalledOrRacing(Clock::time_point now);
  void WatchFrom(Clock::time_point now);

  State mState = State::Stopped;
  AppState mWanted{};
  bool (*mStart)(const AppState&) = nullptr;
  bool mRetrying = false;
  bool mDriverChange = false;
  JackAudio::Verdict mVerdict = JackAudio::Verdict::Pending;
  // The JACK devices as DeviceCount read them: their positions are ids.
  std::vector<JackAudio::Device> mJackDevices;
  Clock::time_point mNextRetry{};
  Clock::time_point mWindowStart{};
  uint32_t mWindowBeats = 0;
  // Held on the heap: a client held up in a stalled server at shut-down is
  // left to the process's end, not destroyed under its worker.
  JackAudio* mJack;
};

// The program's JACK client (the MIDI ports use it too).
JackAudio& OwnJackClient();
