#include "AudioHost.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "IPlugStandalone.h"
#include "JackAudio.h"
#include "LiveAudio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <unistd.h>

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
  ConsoleWrite(STDOUT_FILENO, name + ": Probe Status = Unsuccessful\n");
}

// The program's own JACK client, the stream when the API is JACK, and the
// devices of its last probe (positions are device ids).
JackAudio gJack;
std::vector<JackAudio::Device> gJackDevices;

RtAudio::DeviceInfo JackDeviceInfo(unsigned int id)
{
  if (id >= gJackDevices.size()) throw RtAudioError("Tarnvel: no such JACK device", RtAudioError::INVALID_DEVICE);
  const JackAudio::Device& d = gJackDevices[id];
  RtAudio::DeviceInfo info;
  info.probed = true;
  info.name = d.name;
  info.inputChannels = d.inputChannels;
  info.outputChannels = d.outputChannels;
  info.duplexChannels = std::min(d.inputChannels, d.outputChannels);
  const unsigned int rate = gJack.SampleRate();
  if (rate > 0) info.sampleRates.push_back(rate);
  info.preferredSampleRate = rate;
  info.nativeFormats = RTAUDIO_FLOAT32;
  return info;
}

// A JACK server has no default devices: the first hardware device each way,
// else the first device at all.
unsigned int JackDefaultDevice(bool input)
{
  for (int pass = 0; pass < 2; ++pass)
    for (size_t id = 0; id < gJackDevices.size(); ++id)
    {
      const JackAudio::Device& d = gJackDevices[id];
      const bool usable = input ? d.inputChannels > 0 : d.outputChannels > 0;
      const bool physical = input ? d.physicalSource : d.physicalSink;
      if (usable && (physical || pass == 1)) return static_cast<unsigned int>(id);
    }
  throw RtAudioError("Tarnvel: no JACK device", RtAudioError::INVALID_DEVICE);
}

} // namespace

bool AudioOnOwnJackClient() { return gDAC && gDAC->getCurrentApi() == RtAudio::UNIX_JACK; }

JackAudio& OwnJackClient() { return gJack; }

RtAudio::DeviceInfo AudioDeviceInfo(unsigned int id)
{
  if (AudioOnOwnJackClient()) return JackDeviceInfo(id);
  if (!gDAC) throw RtAudioError("Tarnvel: no audio object", RtAudioError::INVALID_USE);
  return gDAC->getDeviceInfo(id);
}

bool TryToChangeAudioDriverType()
{
  // Waiting for a JACK server that went away: the new object waits on JACK
  // too rather than falling back to another API while the server is down.
  const RtAudio::Api api = LiveAudio::Get().ApiToKeep();
  LiveAudio::Get().CloseClientsIfServerLost();
  // The program's client stays while its server runs (RtAudio would choose
  // JACK again), and its MIDI ports with it. Otherwise it is closed before
  // RtAudio looks for a server with a client of its own: the program never
  // holds two.
  const bool keepJack = gState->mDriver == 0 && gJack.IsOpen() && !gJack.Lost();
  gJack.Stop();
  if (!keepJack) gJack.Close();
  gJackDevices.clear();
  if (gDAC)
  {
    if (gDAC->isStreamOpen()) gDAC->closeStream();
    delete gDAC;
    gDAC = nullptr;
  }
  if (gState->mDriver == 0)
  {
    // Driver 0 is the platform's default back end: JACK when a server runs,
    // else PulseAudio, else ALSA. On JACK the stream is the program's own
    // client; the object only tells the API.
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
  if (AudioOnOwnJackClient())
  {
    gJackDevices = gJack.Open() ? gJack.Devices() : std::vector<JackAudio::Device>();
    ProbeAudioDevices(static_cast<unsigned int>(gJackDevices.size()), JackDeviceInfo);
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
  const bool started = StartAudioStreamFrom(*gState);
  // An explicit start (start-up, the preferences dialog) decides what is
  // kept up from now on.
  LiveAudio::Get().Requested(*gState, started);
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

void CloseAudioStream()
{
  gJack.Stop();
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

namespace {
bool InitialiseAudioFrom(const AppState& settings, uint32_t inId, uint32_t outId, uint32_t sampleRate,
                         uint32_t ioVectorSize, uint32_t channelCount, uint32_t firstInChannel,
                         uint32_t firstOutChannel)
{
  if (!gDAC) return false;
  CloseAudioStream();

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

  ConsolePrint(STDOUT_FILENO,
               "\ntrying to start audio stream @ %i sr, %i iovs, %i sigvs\nindev = %i:%s\noutdev = %i:%s\n",
               static_cast<int>(sampleRate), static_cast<int>(ioVectorSize), static_cast<int>(gSigVS),
               static_cast<int>(inId), GetAudioDeviceName(static_cast<int>(inId)).c_str(), static_cast<int>(outId),
               GetAudioDeviceName(static_cast<int>(outId)).c_str());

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
    if (AudioOnOwnJackClient())
    {
      // Devices are client names; their ports are looked up now, by name.
      std::string error;
      const bool known = inId < gJackDevices.size() && outId < gJackDevices.size();
      if (!known) error = "Tarnvel: no such JACK device";
      if (!known || !gJack.Open() ||
          !gJack.Start(gJackDevices[inId].name, gJackDevices[outId].name, sampleRate, firstInChannel,
                       firstOutChannel, AudioCallback, error))
        throw RtAudioError(error.empty() ? "Tarnvel: no JACK server is running." : error,
                           RtAudioError::SYSTEM_ERROR);
      gIOVS = gJack.Period();
    }
    else
    {
      gDAC->openStream(&outParams, &inParams, RTAUDIO_FLOAT64, sampleRate, &gIOVS, AudioCallback, nullptr, &options);
      gDAC->startStream();
    }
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

bool AudioStreamRunning()
{
  if (AudioOnOwnJackClient()) return gJack.Running() && !gJack.Lost();
  return gDAC && gDAC->isStreamOpen() && gDAC->isStreamRunning();
}

void ForgetAudioDevices()
{
  ClearDeviceLists();
  gJackDevices.clear();
}

void StopAudioStreamForExit()
{
  if (!gDAC) return;
  if (AudioOnOwnJackClient())
  {
    // The client goes whether it played or not; without a stream the
    // library is asked below, and says so.
    const bool running = gJack.Running();
    gJack.Close();
    if (running) return;
  }
  bool abort = false;
  if (gDAC->isStreamOpen() && gDAC->isStreamRunning())
  {
    // Stopping waits for the callback to drain the output; a callback that
    // no longer runs would keep it waiting for ever.
    const uint32_t beats = gCallbackBeats.load(std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (gCallbackBeats.load(std::memory_order_relaxed) == beats && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    abort = gCallbackBeats.load(std::memory_order_relaxed) == beats;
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
    e.printMessage();
  }
}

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

bool UseDefaultAudioDevices(AppState& settings)
{
  if (!gDAC) return false;
  try
  {
    const bool jack = AudioOnOwnJackClient();
    const unsigned int inId = jack ? JackDefaultDevice(true) : gDAC->getDefaultInputDevice();
    const unsigned int outId = jack ? JackDefaultDevice(false) : gDAC->getDefaultOutputDevice();
    const std::string inName = GetAudioDeviceName(static_cast<int>(inId));
    const std::string outName = GetAudioDeviceName(static_cast<int>(outId));
    if (inName.empty() || outName.empty()) return false;
    const unsigned int rate = AudioDeviceInfo(outId).preferredSampleRate;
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
        const RtAudio::DeviceInfo info = AudioDeviceInfo(static_cast<unsigned int>(outId));
        if (info.preferredSampleRate > 0)
          why += " (the output device prefers " + std::to_string(info.preferredSampleRate) + " Hz)";
      }
      catch (const RtAudioError&)
      {}
    }
  }
  ConsolePrint(STDERR_FILENO,
               "Tarnvel: the stored audio settings cannot be used: %s. Available inputs: %s; outputs: %s. "
               "Choose others in Preferences.\n",
               why.c_str(), QuotedNames(gAudioInputDevs).c_str(), QuotedNames(gAudioOutputDevs).c_str());
}
