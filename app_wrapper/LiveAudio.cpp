#include "LiveAudio.h"

#include "AppGlobals.h"
#include "AudioHost.h"
#include "JackAudio.h"
#include "MidiHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

bool JackClientLost() { return AudioOnOwnJackClient() && OwnJackClient().Lost(); }

void SayLost()
{
  ConsoleWrite(STDERR_FILENO, "Tarnvel: the audio server went away; trying again every two seconds.\n");
}

uint32_t RateOf(const AppState& settings)
{
  const std::string text(settings.mSampleRateText, strnlen(settings.mSampleRateText, sizeof settings.mSampleRateText));
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

} // namespace

LiveAudio& LiveAudio::Get()
{
  static LiveAudio live;
  return live;
}

void LiveAudio::Reset() { *this = LiveAudio(); }

RtAudio::Api LiveAudio::ApiToKeep() const
{
  return mState == State::WaitingForServer && mWaitingOnJack ? RtAudio::UNIX_JACK : RtAudio::UNSPECIFIED;
}

void LiveAudio::Requested(const AppState& wanted, bool started)
{
  if (mState == State::ShuttingDown) return;
  const Clock::time_point now = Clock::now();
  if (started)
  {
    mState = State::Running;
    mWanted = wanted;
    mKeepTrying = true;
    WatchFrom(now);
    return;
  }
  const bool serverAway = AudioOnOwnJackClient() && (!OwnJackClient().IsOpen() || OwnJackClient().Lost());
  if (serverAway || mState == State::WaitingForServer)
  {
    // Asked for while the server is away (start-up, Apply, OK or Cancel):
    // this is what plays once it is back.
    mWanted = wanted;
    if (mState != State::WaitingForServer)
    {
      mKeepTrying = true;
      mWaitingOnJack = AudioOnOwnJackClient();
      mNextRetry = now + kRetryInterval;
    }
    if (JackClientLost()) CloseClientsOfLostServer();
    mState = State::WaitingForServer;
    return;
  }
  // A refused start leaves a running stream as it was.
  if (!AudioStreamRunning()) mState = State::Stopped;
}

void LiveAudio::Tick(Clock::time_point now)
{
  FlushLibraryErrorOutput();
  ReportAudioEvents();
  switch (mState)
  {
    case State::Running:
      if (AudioOnOwnJackClient())
      {
        if (OwnJackClient().Lost())
          Lose(now);
        else if (const uint32_t period = OwnJackClient().Period())
          gIOVS = period; // followed in place by the process callback
      }
      else if (StreamStalledOrRacing(now))
        Lose(now);
      break;
    case State::WaitingForServer:
      // Lost again while retrying: its clients go before any new one opens.
      if (JackClientLost()) CloseClientsOfLostServer();
      if (now >= mNextRetry)
      {
        mNextRetry = now + kRetryInterval;
        const bool serverBack = !AudioOnOwnJackClient() || OwnJackClient().IsOpen() || OwnJackClient().Open();
        if (serverBack && Retry())
        {
          mState = State::Running;
          WatchFrom(now);
        }
        else if (serverBack && !mKeepTrying)
          mState = State::Stopped;
      }
      break;
    case State::Stopped:
      if (JackClientLost())
      {
        // Nothing played, but the clients of the lost server must go, and
        // the settings get one try once it is back.
        SayLost();
        CloseClientsOfLostServer();
        mWanted = *gState;
        mKeepTrying = false;
        mWaitingOnJack = true;
        mNextRetry = now + kRetryInterval;
        mState = State::WaitingForServer;
      }
      break;
    case State::ShuttingDown: break;
  }
  FlushConsole();
}

bool LiveAudio::CloseClientsIfServerLost()
{
  if (!JackClientLost()) return false;
  CloseClientsOfLostServer();
  return true;
}

void LiveAudio::ShutDown()
{
  mState = State::ShuttingDown;
  StopAudioStreamForExit();
}

void LiveAudio::Lose(Clock::time_point now)
{
  SayLost();
  mWaitingOnJack = AudioOnOwnJackClient();
  if (mWaitingOnJack)
    CloseClientsOfLostServer();
  else
    CloseAudioStream();
  mState = State::WaitingForServer;
  mNextRetry = now + kRetryInterval;
}

void LiveAudio::CloseClientsOfLostServer()
{
  // The program's client is closed before a new one opens: the JACK library
  // takes the first open after a loss to free what it still holds. The MIDI
  // objects act on the client, so they go first.
  CloseMidiObjects();
  OwnJackClient().Close();
  ForgetAudioDevices();
  mReopenMidi = true;
}

bool LiveAudio::Retry()
{
  if (AudioOnOwnJackClient())
  {
    // Devices may come after the server: they are looked up at every try.
    ProbeAudioIO();
    if (mReopenMidi)
    {
      // MIDI through the server anew (objects made while it was away never
      // reached it).
      mReopenMidi = false;
      CloseMidiObjects();
      ReopenMidiObjects();
    }
  }
  return StartAudioStreamFrom(mWanted);
}

void LiveAudio::WatchFrom(Clock::time_point now)
{
  mWindowStart = now;
  mWindowBeats = gCallbackBeats.load(std::memory_order_relaxed);
}

bool LiveAudio::StreamStalledOrRacing(Clock::time_point now)
{
  if (!gDAC || !gDAC->isStreamOpen() || !gDAC->isStreamRunning()) return true;
  const double seconds = std::chrono::duration<double>(now - mWindowStart).count();
  if (seconds < 0.5) return false;
  const uint32_t done = gCallbackBeats.load(std::memory_order_relaxed) - mWindowBeats;
  const double expected = seconds * RateOf(mWanted) / std::max<uint32_t>(gIOVS, 1);
  // A library that fails on a dead connection calls back in a loop.
  if (done > 8.0 * expected + 100.0) return true;
  if (seconds < 1.0) return false;
  WatchFrom(now);
  return done == 0;
}
