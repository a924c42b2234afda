#pragma once
// The one owner of what keeps the live audio going between the explicit
// starts (start-up, the preferences dialog): the settings the user last asked
// for, and what the stream is doing with them. The 100 ms timer of the main
// window calls Tick.
//
//   Stopped           no stream wanted, or the last start was refused
//   Running           the stream runs
//   WaitingForServer  the server went away (or was not there): every client
//                     of it is closed, and the start is tried every two
//                     seconds until it plays again
//   ShuttingDown      the application is ending
//
// On JACK the server's shut-down notice marks the stream lost. On the other
// APIs a stream whose callback stopped, or runs far faster than its device
// (a library looping on a dead connection), is lost.
//
// Threads: user-interface thread only.

#include "AppState.h"

#include <RtAudio.h>

#include <chrono>
#include <cstdint>

class LiveAudio
{
public:
  enum class State
  {
    Stopped,
    Running,
    WaitingForServer,
    ShuttingDown
  };
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRetryInterval = std::chrono::seconds(2);

  static LiveAudio& Get();

  State GetState() const { return mState; }
  // An explicit start of `wanted` was tried; started tells how it went.
  void Requested(const AppState& wanted, bool started);
  // The API a new audio object should use: JACK while waiting for a JACK
  // server, else the platform's choice.
  RtAudio::Api ApiToKeep() const;
  // The 100 ms timer: reports what the callback counted, notices a lost
  // stream, and retries when it is time.
  void Tick(Clock::time_point now = Clock::now());
  // Before any step that may open a JACK client (the program's own, or a new
  // audio object looking for a server): when the server went away, the
  // program's client is closed first, since the JACK library frees the
  // clients it still holds at the first open after a loss. True when it
  // closed it.
  bool CloseClientsIfServerLost();
  // Shut-down: stops the stream and closes every client; nothing restarts.
  void ShutDown();
  // Back to the start-up state (tests).
  void Reset();

private:
  void Lose(Clock::time_point now);
  void CloseClientsOfLostServer();
  bool Retry();
  bool StreamStalledOrRacing(Clock::time_point now);
  void WatchFrom(Clock::time_point now);

  State mState = State::Stopped;
  AppState mWanted{};
  // Keep trying until it plays: a stream was running, or the server was
  // away when it was asked for. Otherwise one try once the server is back.
  bool mKeepTrying = false;
  bool mWaitingOnJack = false;
  // The MIDI objects were closed with the server's clients.
  bool mReopenMidi = false;
  Clock::time_point mNextRetry{};
  Clock::time_point mWindowStart{};
  uint32_t mWindowBeats = 0;
};
