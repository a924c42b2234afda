#include "AudioHost.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "IPlugStandalone.h"
#include "JackWatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

RtAudio* gDAC = nullptr;
std::vector<uint32_t> gAudioInputDevs;
std::vector<uint32_t> gAudioOutputDevs;
std::vector<std::string> gAudioIDDevNames;
uint32_t gIOVS = 512;
uint32_t gSigVS = 32;
uint32_t gBufIndex = 0;
uint32_t gVecElapsed = 0;
double gFadeMult = 0.0;
std::atomic<uint32_t> gCallbackBeats{0};
std::atomic<uint32_t> gUnderflowsToReport{0};

static_assert(sizeof(unsigned int) == sizeof(uint32_t), "gIOVS is handed to RtAudio as unsigned int*");

namespace {
// The integer a settings text begins with (blanks, sign, digits; 0 when
// none), carried on as unsigned 32 bits. Reads at most one text field, even
// when the field lacks its terminating zero.
uint32_t LeadingInteger(const char* text)
{
  char buf[kAppStateTextSize];
  std::memcpy(buf, text, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  return static_cast<uint32_t>(std::strtol(buf, nullptr, 10));
}

void ClearDeviceLists()
{
  gAudioInputDevs.clear();
  gAudioOutputDevs.clear();
  gAudioIDDevNames.clear();
}

void PrintProbeFailure(const std::string& name)
{
  std::printf("%s: Probe Status = Unsuccessful\n", name.c_str());
  std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;

// What the user-interface thread keeps up: no stream wanted, a stream that
// runs, or a lost stream tried again every two seconds.
enum class StreamWish
{
  None,
  Running,
  Recovering
};
StreamWish gWish = StreamWish::None;
Clock::time_point gNextRetry;
// The API of the object whose server went away; the retries use the same.
RtAudio::Api gLostApi = RtAudio::UNSPECIFIED;
// The callback count and the server's frames at the last look.
uint32_t gSeenBeats = 0;
uint64_t gSeenFrames = 0;

constexpr auto kRetryInterval = std::chrono::seconds(2);

bool OnJack() { return gDAC && gDAC->getCurrentApi() == RtAudio::UNIX_JACK; }

// The watch follows the audio object: on JACK it looks at the same server.
void WatchServerOf(RtAudio* dac)
{
  if (dac && dac->getCurrentApi() == RtAudio::UNIX_JACK)
    JackWatchOpen();
  else
    JackWatchClose();
}

void RememberStreamProgress()
{
  gSeenBeats = gCallbackBeats.load(std::memory_order_relaxed);
  gSeenFrames = JackWatchFrames();
}

// The running stream no longer gets callbacks although it should.
bool StreamDied()
{
  if (!gDAC->isStreamOpen()) return true; // the library closed it: the server dropped its client
  if (!OnJack()) return false;
  const uint32_t period = JackWatchPeriod();
  if (period != 0 && period != gIOVS) return true; // the library stops at any other size
  const uint32_t beats = gCallbackBeats.load(std::memory_order_relaxed);
  const uint64_t frames = JackWatchFrames();
  // The server went on for several periods while the callback did not run.
  const bool dropped = beats == gSeenBeats && period != 0 && frames >= gSeenFrames + 4ull * period;
  if (beats != gSeenBeats || frames < gSeenFrames) RememberStreamProgress();
  return dropped;
}

// The stream is lost: try the settings again every two seconds.
void ScheduleRetry()
{
  gWish = StreamWish::Recovering;
  gNextRetry = Clock::now() + kRetryInterval;
}

bool RestartLostStream()
{
  if (!gDAC)
  {
    // The server went away with the old object: a new one, once it is back.
    if (gLostApi == RtAudio::UNIX_JACK && !JackWatchOpen()) return false;
    try
    {
      gDAC = new RtAudio(gLostApi);
    }
    catch (const RtAudioError& e)
    {
      e.printMessage();
      gDAC = nullptr;
      return false;
    }
    ProbeAudioIO();
  }
  return StartAudioStreamFrom(*gActiveState);
}
} // namespace

bool TryToChangeAudioDriverType()
{
  gWish = StreamWish::None;
  if (gDAC)
  {
    if (gDAC->isStreamOpen()) gDAC->closeStream();
    delete gDAC;
    gDAC = nullptr;
  }
  if (gState->mDriver == 0)
  {
    // Driver 0 is the platform's default back end: JACK when a server runs,
    // else PulseAudio, else ALSA.
    try
    {
      gDAC = new RtAudio(RtAudio::UNSPECIFIED);
    }
    catch (const RtAudioError& e)
    {
      e.printMessage();
      gDAC = nullptr;
    }
  }
  WatchServerOf(gDAC);
  return gDAC != nullptr;
}

std::string ShownAudioDeviceName(const std::string& name)
{
  const std::string::size_type pos = name.rfind(": ");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

void ProbeAudioDevices(unsigned int count, const std::function<RtAudio::DeviceInfo(unsigned int)>& getInfo)
{
  ClearDeviceLists();
  for (unsigned int id = 0; id < count; ++id)
  {
    RtAudio::DeviceInfo info;
    try
    {
      info = getInfo(id);
    }
    catch (const RtAudioError& e)
    {
      // The device went away after the count: keep its place so that the
      // positions still match the ids, but offer it nowhere.
      e.printMessage();
      gAudioIDDevNames.emplace_back();
      continue;
    }
    const std::string name = ShownAudioDeviceName(info.name);
    gAudioIDDevNames.push_back(name);
    if (!info.probed || name == "Generic Low Latency ASIO Driver")
    {
      PrintProbeFailure(name);
      continue;
    }
    if (info.inputChannels > 0) gAudioInputDevs.push_back(id);
    if (info.outputChannels > 0) gAudioOutputDevs.push_back(id);
  }
}

void ProbeAudioIO()
{
  if (!gDAC)
  {
    // No audio object: nothing can be chosen, and ids of an earlier object
    // must not survive it.
    ClearDeviceLists();
    return;
  }
  unsigned int count = 0;
  try
  {
    count = gDAC->getDeviceCount();
  }
  catch (const RtAudioError& e)
  {
    e.printMessage();
    ClearDeviceLists();
    return;
  }
  ProbeAudioDevices(count, [](unsigned int id) { return gDAC->getDeviceInfo(id); });
}

std::string GetAudioDeviceName(int id)
{
  if (id < 0 || static_cast<size_t>(id) >= gAudioIDDevNames.size()) return std::string();
  return gAudioIDDevNames[static_cast<size_t>(id)];
}

int GetAudioDeviceID(const char* name)
{
  for (size_t i = 0; i < gAudioIDDevNames.size(); ++i)
  {
    if (gAudioIDDevNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

namespace {
bool InitialiseAudioFrom(const AppState& settings, uint32_t inId, uint32_t outId, uint32_t sampleRate,
                         uint32_t ioVectorSize, uint32_t channelCount, uint32_t firstInChannel,
                         uint32_t firstOutChannel);
} // namespace

bool TryToChangeAudio()
{
  // An explicit start (start-up, the preferences dialog) decides what the
  // watch keeps up from now on.
  const bool started = StartAudioStreamFrom(*gState);
  gWish = started ? StreamWish::Running : StreamWish::None;
  RememberStreamProgress();
  return started;
}

bool StartAudioStreamFrom(const AppState& settings)
{
  const int inId = GetAudioDeviceID(settings.mInDeviceName);
  const int outId = GetAudioDeviceID(settings.mOutDeviceName);
  const uint32_t sampleRate = LeadingInteger(settings.mSampleRateText);
  const uint32_t ioVectorSize = LeadingInteger(settings.mIOVectorText);
  if (inId == -1 || outId == -1) return false;
  // Channels count from 1; a stored 0 would wrap to a huge first channel
  // whose sum with the channel count wraps back into range, so it means 1.
  auto firstChannel = [](uint16_t channel) { return channel > 0 ? static_cast<uint32_t>(channel) - 1 : 0u; };
  return InitialiseAudioFrom(settings, static_cast<uint32_t>(inId), static_cast<uint32_t>(outId), sampleRate,
                             ioVectorSize, 2, firstChannel(settings.mInChannel1), firstChannel(settings.mOutChannel1));
}

bool InitialiseAudio(uint32_t inId, uint32_t outId, uint32_t sampleRate, uint32_t ioVectorSize, uint32_t channelCount,
                     uint32_t firstInChannel, uint32_t firstOutChannel)
{
  return InitialiseAudioFrom(*gState, inId, outId, sampleRate, ioVectorSize, channelCount, firstInChannel,
                             firstOutChannel);
}

namespace {
bool InitialiseAudioFrom(const AppState& settings, uint32_t inId, uint32_t outId, uint32_t sampleRate,
                         uint32_t ioVectorSize, uint32_t channelCount, uint32_t firstInChannel,
                         uint32_t firstOutChannel)
{
  if (!gDAC) return false;

  if (gDAC->isStreamOpen())
  {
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

  RtAudio::StreamParameters inParams;
  inParams.deviceId = inId;
  inParams.nChannels = channelCount;
  inParams.firstChannel = firstInChannel;
  RtAudio::StreamParameters outParams;
  outParams.deviceId = outId;
  outParams.nChannels = channelCount;
  outParams.firstChannel = firstOutChannel;

  gIOVS = ioVectorSize;
  gSigVS = LeadingInteger(settings.mSignalVectorText);

  std::printf("\ntrying to start audio stream @ %i sr, %i iovs, %i sigvs\nindev = %i:%s\noutdev = %i:%s\n",
              static_cast<int>(sampleRate), static_cast<int>(ioVectorSize), static_cast<int>(gSigVS),
              static_cast<int>(inId), GetAudioDeviceName(static_cast<int>(inId)).c_str(), static_cast<int>(outId),
              GetAudioDeviceName(static_cast<int>(outId)).c_str());
  std::fflush(stdout);

  RtAudio::StreamOptions options;
  options.flags = RTAUDIO_NONINTERLEAVED;

  gBufIndex = 0;
  gVecElapsed = 0;
  gFadeMult = 0.0;

  if (gPluginInstance)
  {
    gPluginInstance->SetBlockSize(static_cast<int>(gSigVS));
    gPluginInstance->SetSampleRate(static_cast<double>(sampleRate));
    gPluginInstance->Reset();
  }

  try
  {
    gDAC->openStream(&outParams, &inParams, RTAUDIO_FLOAT64, sampleRate, &gIOVS, AudioCallback, nullptr, &options);
    gDAC->startStream();
    if (&settings != gActiveState) *gActiveState = settings;
  }
  catch (const RtAudioError& e)
  {
    e.printMessage();
    return false;
  }
  return true;
}
} // namespace

int AudioCallback(void* outputBuffer, void* inputBuffer, unsigned int n, double /*streamTime*/,
                  RtAudioStreamStatus status, void* /*userData*/)
{
  gCallbackBeats.fetch_add(1, std::memory_order_relaxed);
  // Reported by the user-interface thread: a pipe or terminal that does not
  // take the line must never hold up the audio.
  if (status != 0) gUnderflowsToReport.fetch_add(1, std::memory_order_relaxed);

  double* out = static_cast<double*>(outputBuffer);
  double* in = static_cast<double*>(inputBuffer);
  const bool mono = std::atomic_ref<uint16_t>(gState->mMonoInput).load(std::memory_order_relaxed) != 0;
  const uint32_t rightOffset = mono ? 0 : n;
  auto* plug = static_cast<IPlugStandalone*>(gPluginInstance);

  if (gVecElapsed < kSilentCallbacks || !plug)
  {
    std::fill(out, out + 2 * static_cast<size_t>(n), 0.0);
    if (gVecElapsed != std::numeric_limits<uint32_t>::max()) ++gVecElapsed;
    return 0;
  }

  // A size of 0 would start no block at all; a block never reaches past the
  // library's buffers, so a remainder shorter than gSigVS is processed as a
  // shorter block.
  const uint32_t sigVS = std::max<uint32_t>(gSigVS, 1);
  const double step = 1.0 / static_cast<double>(n);
  double fade = gFadeMult;
  uint32_t i = 0;
  while (i < n)
  {
    gBufIndex %= sigVS;
    uint32_t run; // frames up to the next block start or the buffer's end
    if (gBufIndex == 0)
    {
      run = std::min(sigVS, n - i);
      double* inputs[2] = {in + i, in + rightOffset + i};
      double* outputs[2] = {out + i, out + n + i};
      plug->LockMutexAndProcessDoubleReplacing(inputs, outputs, static_cast<int>(run));
    }
    else
    {
      run = std::min(sigVS - gBufIndex, n - i);
    }
    const uint32_t end = i + run;
    if (fade >= 1.0)
    {
      // Settled: a plain loop the compiler can vectorise, same products.
      for (double* o : {out + i, out + n + i})
      {
        for (uint32_t k = 0; k < run; ++k)
        {
          o[k] *= fade;
          o[k] *= kOutputGain;
        }
      }
      i = end;
    }
    for (; i < end; ++i)
    {
      if (fade < 1.0) fade += step;
      out[i] *= fade;
      out[n + i] *= fade;
      out[i] *= kOutputGain;
      out[n + i] *= kOutputGain;
    }
    gBufIndex += run;
  }
  // A block cut short by the buffer's end is over: the next callback starts
  // a fresh one at its first frame, so no frame goes unprocessed.
  if (gBufIndex % sigVS != 0) gBufIndex = 0;
  gFadeMult = fade;
  // Saturates: wrapping would silence a long-running stream and fade it in again.
  if (gVecElapsed != std::numeric_limits<uint32_t>::max()) ++gVecElapsed;
  return 0;
}

void ReportAudioEvents()
{
  const uint32_t count = gUnderflowsToReport.exchange(0, std::memory_order_relaxed);
  if (const uint32_t left = PrintOccurrences("Stream underflow detected!", count))
    gUnderflowsToReport.fetch_add(left, std::memory_order_relaxed);
}

bool ForgetAudioObjectOfLostServer()
{
  if (!gDAC) return false;
  // Deliberately not deleted: the library may still be closing its stream on
  // its own thread, and closing a client of a dead server can crash.
  gLostApi = gDAC->getCurrentApi();
  gDAC = nullptr;
  ClearDeviceLists();
  return true;
}

bool WatchAudioStream()
{
  ReportAudioEvents();
  bool lost = false;
  if (OnJack() && JackWatchServerLost())
  {
    lost = ForgetAudioObjectOfLostServer();
    if (gWish == StreamWish::Running) ScheduleRetry();
    return lost;
  }
  if (gWish == StreamWish::Running && gDAC && StreamDied())
  {
    // Same path as Apply, at once: abort, close, open at the server's size, start.
    if (StartAudioStreamFrom(*gActiveState))
      RememberStreamProgress();
    else
      ScheduleRetry();
  }
  else if (gWish == StreamWish::Recovering && Clock::now() >= gNextRetry)
  {
    ScheduleRetry();
    if (RestartLostStream())
    {
      gWish = StreamWish::Running;
      RememberStreamProgress();
    }
  }
  return lost;
}

void StopAudioStreamForExit()
{
  if (!gDAC) return;
  bool abort = false;
  if (gDAC->isStreamOpen() && gDAC->isStreamRunning())
  {
    // Stopping waits for the callback to drain the output; a callback that
    // no longer runs would keep it waiting for ever.
    const uint32_t beats = gCallbackBeats.load(std::memory_order_relaxed);
    const bool sizeChanged = OnJack() && JackWatchPeriod() != 0 && JackWatchPeriod() != gIOVS;
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    while (!sizeChanged && gCallbackBeats.load(std::memory_order_relaxed) == beats && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    abort = sizeChanged || gCallbackBeats.load(std::memory_order_relaxed) == beats;
  }
  try
  {
    if (abort)
      gDAC->abortStream();
    else
      gDAC->stopStream();
  }
  catch (const RtAudioError& e)
  {
    e.printMessage(); // also raised when no stream is open; shut-down goes on
  }
}

bool UseDefaultAudioDevices(AppState& settings)
{
  if (!gDAC) return false;
  try
  {
    const unsigned int inId = gDAC->getDefaultInputDevice();
    const unsigned int outId = gDAC->getDefaultOutputDevice();
    const std::string inName = GetAudioDeviceName(static_cast<int>(inId));
    const std::string outName = GetAudioDeviceName(static_cast<int>(outId));
    if (inName.empty() || outName.empty()) return false;
    const unsigned int rate = gDAC->getDeviceInfo(outId).preferredSampleRate;
    std::snprintf(settings.mInDeviceName, sizeof settings.mInDeviceName, "%s", inName.c_str());
    std::snprintf(settings.mOutDeviceName, sizeof settings.mOutDeviceName, "%s", outName.c_str());
    if (rate > 0) std::snprintf(settings.mSampleRateText, sizeof settings.mSampleRateText, "%u", rate);
  }
  catch (const RtAudioError& e)
  {
    e.printMessage();
    return false;
  }
  return true;
}

namespace {
std::string QuotedNames(const std::vector<uint32_t>& ids)
{
  std::string names;
  for (uint32_t id : ids) names += (names.empty() ? "\"" : ", \"") + GetAudioDeviceName(static_cast<int>(id)) + "\"";
  return names.empty() ? "none" : names;
}
} // namespace

void ReportUnusableAudioSettings()
{
  std::string why;
  if (!gDAC)
    why = "audio driver " + std::to_string(gState->mDriver) + " is not available";
  else
  {
    const int inId = GetAudioDeviceID(gState->mInDeviceName);
    const int outId = GetAudioDeviceID(gState->mOutDeviceName);
    if (inId < 0) why += std::string("input device \"") + gState->mInDeviceName + "\" not found";
    if (outId < 0)
      why += std::string(why.empty() ? "" : ", ") + "output device \"" + gState->mOutDeviceName + "\" not found";
    if (why.empty())
    {
      // Both found: the library refused the stream (its reason is printed above).
      why = std::string("the stream was refused at ") + std::to_string(LeadingInteger(gState->mSampleRateText)) + " Hz";
      try
      {
        const RtAudio::DeviceInfo info = gDAC->getDeviceInfo(static_cast<unsigned int>(outId));
        if (info.preferredSampleRate > 0)
          why += " (the output device prefers " + std::to_string(info.preferredSampleRate) + " Hz)";
      }
      catch (const RtAudioError&)
      {}
    }
  }
  std::fprintf(stderr,
               "Tarnvel: the stored audio settings cannot be used: %s. Available inputs: %s; outputs: %s. "
               "Choose others in Preferences.\n",
               why.c_str(), QuotedNames(gAudioInputDevs).c_str(), QuotedNames(gAudioOutputDevs).c_str());
  std::fflush(stderr);
}
