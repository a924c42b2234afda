#include "AudioHost.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "IPlugStandalone.h"
#include "LiveAudio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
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

} // namespace

bool AudioOnOwnJackClient() { return LiveAudio::Get().OnJack(); }

RtAudio::DeviceInfo AudioDeviceInfo(unsigned int id) { return LiveAudio::Get().DeviceInfo(id); }

bool TryToChangeAudioDriverType() { return LiveAudio::Get().ChangeDriver(gState->mDriver); }

std::string ShownAudioDeviceName(const std::string& name)
{
  const std::string::size_type pos = name.rfind(": ");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

void ProbeAudioDevices(unsigned int count, const std::function<RtAudio::DeviceInfo(unsigned int)>& getInfo,
                       bool wholeNames)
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
      if (!LiveAudio::Get().Retrying()) e.printMessage();
      gAudioIDDevNames.emplace_back();
      continue;
    }
    const std::string name = wholeNames ? info.name : ShownAudioDeviceName(info.name);
    gAudioIDDevNames.push_back(name);
    if (!info.probed || name == "Generic Low Latency ASIO Driver")
    {
      if (!LiveAudio::Get().Retrying()) PrintProbeFailure(name);
      continue;
    }
    if (info.inputChannels > 0) gAudioInputDevs.push_back(id);
    if (info.outputChannels > 0) gAudioOutputDevs.push_back(id);
  }
}

void ProbeAudioIO()
{
  LiveAudio& live = LiveAudio::Get();
  unsigned int count = 0;
  try
  {
    // No audio object: nothing can be chosen, and ids of an earlier object
    // must not survive it.
    count = gDAC ? live.DeviceCount() : 0;
  }
  catch (const RtAudioError& e)
  {
    if (!live.Retrying()) e.printMessage();
  }
  // JACK devices are client names as the server gives them, not a maker's
  // and a device's name.
  ProbeAudioDevices(count, [&live](unsigned int id) { return live.DeviceInfo(id); }, live.OnJack());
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

namespace {
// A retry while the server was away: its devices may have come with it.
bool RetryAudioStreamFrom(const AppState& settings)
{
  ProbeAudioIO();
  return StartAudioStreamFrom(settings);
}
} // namespace

bool TryToChangeAudio()
{
  const bool started = StartAudioStreamFrom(*gState);
  // An explicit start (start-up, the preferences dialog) decides what is
  // kept up from now on.
  LiveAudio::Get().Requested(*gState, started, RetryAudioStreamFrom);
  return started;
}

bool StartAudioStreamFrom(const AppState& settings)
{
  const int inId = GetAudioDeviceID(settings.mInDeviceName);
  const int outId = GetAudioDeviceID(settings.mOutDeviceName);
  const uint32_t sampleRate = LeadingInteger(settings.mSampleRateText);
  const uint32_t ioVectorSize = LeadingInteger(settings.mIOVectorText);
  // On JACK the devices are found by name when they are there, also later,
  // unless a stream runs: a choice that is not there does not end it.
  if ((inId == -1 || outId == -1) && (!AudioOnOwnJackClient() || AudioStreamRunning())) return false;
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

void CloseAudioStream() { LiveAudio::Get().CloseStream(); }

namespace {
// The device of a start as the line names it: its id and shown name, or on
// JACK the stored name of a device that is not there (yet).
std::string DeviceShown(uint32_t id, const char* stored)
{
  const std::string name = GetAudioDeviceName(static_cast<int>(id));
  if (!name.empty() || !AudioOnOwnJackClient()) return std::to_string(static_cast<int>(id)) + ":" + name;
  return "-1:" + std::string(stored, strnlen(stored, kAppStateTextSize));
}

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

  // Retries while a server is away say nothing new.
  if (!LiveAudio::Get().Retrying())
    ConsolePrint(STDOUT_FILENO, "\ntrying to start audio stream @ %u sr, %i iovs, %i sigvs\nindev = %s\noutdev = %s\n",
               sampleRate, static_cast<int>(ioVectorSize), static_cast<int>(gSigVS),
               DeviceShown(inId, settings.mInDeviceName).c_str(), DeviceShown(outId, settings.mOutDeviceName).c_str());

  gBufIndex = 0;
  gVecElapsed = 0;
  gFadeMult = 0.0;

  if (gPluginInstance)
  {
    gPluginInstance->SetBlockSize(static_cast<int>(gSigVS));
    gPluginInstance->SetSampleRate(static_cast<double>(sampleRate));
    gPluginInstance->Reset();
  }

  if (!LiveAudio::Get().OpenStream(settings, inParams, outParams, sampleRate, AudioCallback)) return false;
  if (&settings != gActiveState) *gActiveState = settings;
  return true;
}
} // namespace

bool AudioStreamRunning() { return LiveAudio::Get().StreamRunning(); }

void StopAudioStreamForExit() { LiveAudio::Get().ShutDown(); }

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
  LiveAudio& live = LiveAudio::Get();
  try
  {
    const unsigned int outId = live.DefaultOutput();
    const int inId = live.DefaultInput(outId);
    const std::string inName = inId < 0 ? std::string() : GetAudioDeviceName(inId);
    const std::string outName = GetAudioDeviceName(static_cast<int>(outId));
    if ((inId >= 0 && inName.empty()) || outName.empty()) return false;
    const unsigned int rate = AudioDeviceInfo(outId).preferredSampleRate;
    std::snprintf(settings.mInDeviceName, sizeof settings.mInDeviceName, "%s", inName.c_str());
    std::snprintf(settings.mOutDeviceName, sizeof settings.mOutDeviceName, "%s", outName.c_str());
    if (rate > 0) std::snprintf(settings.mSampleRateText, sizeof settings.mSampleRateText, "%u", rate);
    if (live.OnJack())
      ConsolePrint(STDERR_FILENO, "Tarnvel: first start: output \"%s\", input %s.\n", outName.c_str(),
                   inId < 0 ? "none (no capture device but the output's own)" : ("\"" + inName + "\"").c_str());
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
      // Both found: the library refused the stream, and said why above. The
      // rate is blamed only when it is not the one the device prefers.
      const std::string rateText(gState->mSampleRateText, strnlen(gState->mSampleRateText, kAppStateTextSize));
      const long rate = std::strtol(rateText.c_str(), nullptr, 10);
      why = "the stream was refused (see above)";
      try
      {
        const RtAudio::DeviceInfo info = AudioDeviceInfo(static_cast<unsigned int>(outId));
        if (rate <= 0)
          why = "the sample rate \"" + rateText + "\" is not a rate";
        else if (info.preferredSampleRate > 0 && static_cast<unsigned long>(rate) != info.preferredSampleRate)
          why = "the stream was refused at " + std::to_string(rate) + " Hz (the output device prefers " +
                std::to_string(info.preferredSampleRate) + " Hz)";
      }
      catch (const RtAudioError&)
      {}
    }
  }
  // On JACK a device that is not there is waited for.
  const char* later = AudioOnOwnJackClient() ? " A JACK device that comes later is connected then." : "";
  ConsolePrint(STDERR_FILENO,
               "Tarnvel: the stored audio settings cannot be used: %s. Available inputs: %s; outputs: %s. "
               "Choose others in Preferences.%s\n",
               why.c_str(), QuotedNames(gAudioInputDevs).c_str(), QuotedNames(gAudioOutputDevs).c_str(), later);
}
