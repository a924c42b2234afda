#include "LiveAudio.h"

#include "AppGlobals.h"
#include "IPlugBase.h"
#include "JackAudio.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

void SayLost()
{
  ConsoleWrite(STDERR_FILENO, "Tarnvel: the audio server went away; trying again every two seconds.\n");
}

uint32_t RateOf(const AppState& settings)
{
  const std::string text(settings.mSampleRateText, strnlen(settings.mSampleRateText, sizeof settings.mSampleRateText));
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

std::string NameOf(const char (&field)[kAppStateTextSize]) { return std::string(field, strnlen(field, sizeof field)); }

// The start of every JACK stream, also one the client begins again on its
// own after the server came back: silence, then the fade-in, from a reset
// effect. The client calls it while no callback runs.
void PrepareJackStream()
{
  gBufIndex = 0;
  gVecElapsed = 0;
  gFadeMult = 0.0;
  if (gPluginInstance) gPluginInstance->Reset();
}

} // namespace

LiveAudio& LiveAudio::Get()
{
  static LiveAudio live;
  return live;
}

LiveAudio::LiveAudio() : mJack(new JackAudio()) {}

LiveAudio::~LiveAudio()
{
  // At the process's end: a worker held up in a stalled server keeps its
  // client, and the exit does not wait for it.
  if (mJack->Quit(std::chrono::milliseconds(200))) delete mJack;
}

JackAudio& OwnJackClient() { return LiveAudio::Get().Jack(); }

void LiveAudio::Reset()
{
  mJack->Stop();
  mState = State::Stopped;
  mWanted = AppState{};
  mStart = nullptr;
  mNextRetry = mWindowStart = Clock::time_point{};
  mWindowBeats = 0;
}

bool LiveAudio::OnJack() const { return gDAC && gDAC->getCurrentApi() == RtAudio::UNIX_JACK; }

RtAudio::Api LiveAudio::ApiOfDriver(int driver)
{
  switch (driver)
  {
    case 0: return RtAudio::UNSPECIFIED; // RtAudio's choice: JACK when a server runs, else PulseAudio, else ALSA
    case 1: return RtAudio::UNIX_JACK;
    case 2: return RtAudio::LINUX_PULSE;
    case 3: return RtAudio::LINUX_ALSA;
    default: return RtAudio::RTAUDIO_DUMMY; // no such driver
  }
}

bool LiveAudio::ChangeDriver(int driver)
{
  const RtAudio::Api api = ApiOfDriver(driver);
  // The program's client stays while it is wanted (its server runs, or is
  // waited for) and JACK is asked for again. Otherwise it is closed before
  // RtAudio looks for a server with a client of its own, so the program
  // never holds two.
  const bool keepJack = (api == RtAudio::UNSPECIFIED || api == RtAudio::UNIX_JACK) && OnJack() &&
                        mJack->GetState() != JackAudio::State::Closed;
  mJack->Stop();
  if (!keepJack) mJack->Close();
  mJackDevices.clear();
  if (gDAC)
  {
    if (gDAC->isStreamOpen()) gDAC->closeStream();
    delete gDAC;
    gDAC = nullptr;
  }
  if (api != RtAudio::RTAUDIO_DUMMY)
  {
    try
    {
      gDAC = new RtAudio(keepJack ? RtAudio::UNIX_JACK : api);
    }
    catch (const RtAudioError& e)
    {
      e.printMessage();
      gDAC = nullptr;
    }
  }
  // On JACK the stream is the program's own client; the object only tells the API.
  if (OnJack()) mJack->Open();
  return gDAC != nullptr;
}

unsigned int LiveAudio::DeviceCount()
{
  if (OnJack())
  {
    mJack->Refresh();
    mJackDevices = mJack->Devices();
    return static_cast<unsigned int>(mJackDevices.size());
  }
  if (!gDAC) return 0;
  return gDAC->getDeviceCount();
}

RtAudio::DeviceInfo LiveAudio::DeviceInfo(unsigned int id)
{
  if (!OnJack())
  {
    if (!gDAC) throw RtAudioError("Tarnvel: no audio object", RtAudioError::INVALID_USE);
    return gDAC->getDeviceInfo(id);
  }
  if (id >= mJackDevices.size()) throw RtAudioError("Tarnvel: no such JACK device", RtAudioError::INVALID_DEVICE);
  const JackAudio::Device& d = mJackDevices[id];
  RtAudio::DeviceInfo info;
  info.probed = true;
  info.name = d.name;
  info.inputChannels = d.inputChannels;
  info.outputChannels = d.outputChannels;
  info.duplexChannels = std::min(d.inputChannels, d.outputChannels);
  const unsigned int rate = mJack->SampleRate();
  if (rate > 0) info.sampleRates.push_back(rate);
  info.preferredSampleRate = rate;
  info.nativeFormats = RTAUDIO_FLOAT32;
  return info;
}

unsigned int LiveAudio::DefaultOutput()
{
  if (!OnJack())
  {
    if (!gDAC) throw RtAudioError("Tarnvel: no audio object", RtAudioError::INVALID_USE);
    return gDAC->getDefaultOutputDevice();
  }
  // A JACK server has no default devices: the first hardware playback
  // device, else the first that takes sound at all.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t id = 0; id < mJackDevices.size(); ++id)
      if (mJackDevices[id].outputChannels > 0 && (mJackDevices[id].physicalSink || pass == 1))
        return static_cast<unsigned int>(id);
  throw RtAudioError("Tarnvel: no JACK device takes sound", RtAudioError::INVALID_DEVICE);
}

int LiveAudio::DefaultInput(unsigned int outId)
{
  if (!OnJack())
  {
    if (!gDAC) throw RtAudioError("Tarnvel: no audio object", RtAudioError::INVALID_USE);
    return static_cast<int>(gDAC->getDefaultInputDevice());
  }
  // A hardware capture device first, else another source of sound (a
  // virtual one), else nothing: never a sink's monitor, which would feed the
  // effect its own output and howl.
  for (size_t id = 0; id < mJackDevices.size(); ++id)
    if (mJackDevices[id].physicalSource) return static_cast<int>(id);
  for (size_t id = 0; id < mJackDevices.size(); ++id)
    if (id != outId && mJackDevices[id].captureChannels >= 2) return static_cast<int>(id);
  return -1;
}

bool LiveAudio::OpenStream(const AppState& settings, RtAudio::StreamParameters& in, RtAudio::StreamParameters& out,
                           uint32_t sampleRate, RtAudioCallback callback)
{
  if (OnJack())
  {
    std::string error;
    mVerdict = mJack->Start(NameOf(settings.mInDeviceName), NameOf(settings.mOutDeviceName), sampleRate,
                            in.firstChannel, out.firstChannel, callback, PrepareJackStream, error);
    if (mVerdict == JackAudio::Verdict::Started)
    {
      gIOVS = mJack->Period();
      return true;
    }
    RtAudioError(error, RtAudioError::SYSTEM_ERROR).printMessage(); // as the library says its own
    return false;
  }
  if (!gDAC) return false;
  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_NONINTERLEAVED;
  try
  {
    gDAC->openStream(&out, &in, RTAUDIO_FLOAT64, sampleRate, &gIOVS, callback, nullptr, &options);
    gDAC->startStream();
  }
  catch (const RtAudioError& e)
  {
    if (!mRetrying) e.printMessage();
    return false;
  }
  return true;
}

void LiveAudio::CloseStream()
{
  mJack->Stop();
  if (!gDAC || !gDAC->isStreamOpen()) return;
  if (gDAC->isStreamRunning())
  {
    try
    {
      gDAC->abortStream();
    }
    catch (const RtAudioError& e)
    {
      e.printMessage();
    }
  }
  gDAC->closeStream();
}

bool LiveAudio::ServerAway() const { return OnJack() && !mJack->IsOpen(); }

bool LiveAudio::StreamRunning() const
{
  if (OnJack()) return mJack->Running();
  return gDAC && gDAC->isStreamOpen() && gDAC->isStreamRunning();
}

void LiveAudio::Requested(const AppState& wanted, bool started, bool (*start)(const AppState&))
{
  if (mState == State::ShuttingDown) return;
  const Clock::time_point now = Clock::now();
  mStart = start;
  if (!started && StreamRunning()) return; // a refused start leaves a running stream as it was
  mWanted = wanted;
  if (started)
  {
    mState = State::Running;
    WatchFrom(now);
    return;
  }
  if (OnJack())
  {
    // The client keeps a stream that waits for its server or devices and
    // starts it when they are there; a rate the server does not run is
    // refused for good.
    if (mVerdict == JackAudio::Verdict::Refused || !mJack->StreamWanted())
    {
      mJack->Stop();
      mState = State::Stopped;
    }
    else
      mState = State::Waiting;
    return;
  }
  // A stream asked for while its server is not there (yet) is tried again
  // every two seconds.
  if (mState == State::Waiting) return;
  mState = gDAC ? State::Waiting : State::Stopped;
  mNextRetry = now + kRetryInterval;
}

void LiveAudio::Tick(Clock::time_point now)
{
  if (mState == State::ShuttingDown) return;
  if (OnJack())
  {
    if (mJack->TakeLoss()) SayLost();
    if (mState == State::Running || mState == State::Waiting)
    {
      const bool runs = mJack->Running();
      if (runs)
      {
        mState = State::Running;
        if (const uint32_t period = mJack->Period()) gIOVS = period; // followed in place by the process callback
      }
      else
        mState = mJack->StreamWanted() ? State::Waiting : State::Stopped;
    }
    return;
  }
  switch (mState)
  {
    case State::Running:
      if (StreamStalledOrRacing(now)) Lose(now);
      break;
    case State::Waiting:
      if (now >= mNextRetry)
      {
        mNextRetry = now + kRetryInterval;
        if (JackServerHasStoredDevice() || PulseServerCame())
        {
          mDriverChange = true;
          break;
        }
        if (Retry())
        {
          mState = State::Running;
          WatchFrom(now);
        }
      }
      break;
    case State::Stopped:
    case State::ShuttingDown: break;
  }
}

void LiveAudio::ShutDown()
{
  mState = State::ShuttingDown;
  // The client goes whether it played or not; a server that holds it up
  // keeps it, and the shut-down goes on without it.
  mJack->Close(std::chrono::milliseconds(500));
  if (!gDAC || OnJack() || !gDAC->isStreamOpen()) return;
  bool abort = false;
  if (gDAC->isStreamRunning())
  {
    // Stopping waits for the callback to drain the output; a callback that
    // no longer runs would keep it waiting for ever.
    const uint32_t beats = gCallbackBeats.load(std::memory_order_relaxed);
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    while (gCallbackBeats.load(std::memory_order_relaxed) == beats && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    abort = gCallbackBeats.load(std::memory_order_relaxed) == beats;
  }
  try
  {
    if (abort)
      gDAC->abortStream();
    else if (gDAC->isStreamRunning())
      gDAC->stopStream();
  }
  catch (const RtAudioError& e)
  {
    e.printMessage();
  }
}

void LiveAudio::Lose(Clock::time_point now)
{
  SayLost();
  CloseStream();
  mState = State::Waiting;
  mNextRetry = now + kRetryInterval;
}

bool LiveAudio::Retry()
{
  mRetrying = true;
  const bool started = mStart && mStart(mWanted);
  mRetrying = false;
  return started;
}

// While the stream waits on ALSA (chosen when no sound server ran at start,
// a log-in race): a PulseAudio server that came is what RtAudio picks now.
bool LiveAudio::PulseServerCame()
{
  if (mWanted.mDriver != 0 || !gDAC || gDAC->getCurrentApi() != RtAudio::LINUX_ALSA) return false;
  try
  {
    RtAudio pulse(RtAudio::LINUX_PULSE);
    return pulse.getCurrentApi() == RtAudio::LINUX_PULSE && pulse.getDeviceCount() > 0;
  }
  catch (const RtAudioError&)
  {
    return false;
  }
}

bool LiveAudio::TakeDriverChange()
{
  const bool change = mDriverChange;
  mDriverChange = false;
  return change;
}

// While the stream waits on another API: a JACK server that runs a stored
// device is what the user meant (RtAudio picks JACK first while one runs).
// The program's client looks and goes again when it does not find one.
bool LiveAudio::JackServerHasStoredDevice()
{
  if (mWanted.mDriver != 0 || !mJack->Open(std::chrono::milliseconds(500))) return false;
  mJack->Refresh();
  const std::string in = NameOf(mWanted.mInDeviceName), out = NameOf(mWanted.mOutDeviceName);
  bool found = false;
  for (const JackAudio::Device& d : mJack->Devices()) found = found || d.name == in || d.name == out;
  if (!found) mJack->Close(std::chrono::milliseconds(500));
  return found;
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
  // A library that fails on a dead connection calls back in a loop, and
  // may print with each turn: looked at from the first tick.
  const uint32_t done = gCallbackBeats.load(std::memory_order_relaxed) - mWindowBeats;
  const double expected = seconds * RateOf(mWanted) / std::max<uint32_t>(gIOVS, 1);
  if (done > 8.0 * expected + 100.0) return true;
  if (seconds < 1.0) return false;
  WatchFrom(now);
  return done == 0;
}
