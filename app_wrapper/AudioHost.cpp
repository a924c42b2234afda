#include "AudioHost.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "IPlugStandalone.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

RtAudio* gDAC = nullptr;
std::vector<uint32_t> gAudioInputDevs;
std::vector<uint32_t> gAudioOutputDevs;
std::vector<std::string> gAudioIDDevNames;
uint32_t gIOVS = 512;
uint32_t gSigVS = 32;
uint32_t gBufIndex = 0;
uint32_t gVecElapsed = 0;
double gFadeMult = 0.0;

static_assert(sizeof(unsigned int) == sizeof(uint32_t), "gIOVS is handed to RtAudio as unsigned int*");

namespace
{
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
} // namespace

bool TryToChangeAudioDriverType()
{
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

bool TryToChangeAudio()
{
  const int inId = GetAudioDeviceID(gState->mInDeviceName);
  const int outId = GetAudioDeviceID(gState->mOutDeviceName);
  const uint32_t sampleRate = LeadingInteger(gState->mSampleRateText);
  const uint32_t ioVectorSize = LeadingInteger(gState->mIOVectorText);
  if (inId == -1 || outId == -1) return false;
  // Channels count from 1; a stored 0 would wrap to a huge first channel
  // whose sum with the channel count wraps back into range, so it means 1.
  auto firstChannel = [](uint16_t channel) { return channel > 0 ? static_cast<uint32_t>(channel) - 1 : 0u; };
  return InitialiseAudio(static_cast<uint32_t>(inId), static_cast<uint32_t>(outId), sampleRate, ioVectorSize, 2,
                         firstChannel(gState->mInChannel1), firstChannel(gState->mOutChannel1));
}

bool InitialiseAudio(uint32_t inId, uint32_t outId, uint32_t sampleRate, uint32_t ioVectorSize,
                     uint32_t channelCount, uint32_t firstInChannel, uint32_t firstOutChannel)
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
  gSigVS = LeadingInteger(gState->mSignalVectorText);

  std::printf("\ntrying to start audio stream @ %i sr, %i iovs, %i sigvs\nindev = %i:%s\noutdev = %i:%s\n",
              static_cast<int>(sampleRate), static_cast<int>(ioVectorSize), static_cast<int>(gSigVS),
              static_cast<int>(inId), GetAudioDeviceName(static_cast<int>(inId)).c_str(),
              static_cast<int>(outId), GetAudioDeviceName(static_cast<int>(outId)).c_str());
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
    gDAC->openStream(&outParams, &inParams, RTAUDIO_FLOAT64, sampleRate, &gIOVS, AudioCallback, nullptr,
                     &options);
    gDAC->startStream();
    *gActiveState = *gState;
  }
  catch (const RtAudioError& e)
  {
    e.printMessage();
    return false;
  }
  return true;
}

int AudioCallback(void* outputBuffer, void* inputBuffer, unsigned int n, double /*streamTime*/,
                  RtAudioStreamStatus status, void* /*userData*/)
{
  if (status != 0)
  {
    std::fputs("Stream underflow detected!\n", stdout);
    std::fflush(stdout);
  }

  double* out = static_cast<double*>(outputBuffer);
  double* in = static_cast<double*>(inputBuffer);
  const bool mono = std::atomic_ref<uint16_t>(gState->mMonoInput).load(std::memory_order_relaxed) != 0;
  const uint32_t rightOffset = mono ? 0 : n;
  auto* plug = static_cast<IPlugStandalone*>(gPluginInstance);

  if (gVecElapsed < kSilentCallbacks || !plug)
  {
    std::fill(out, out + 2 * static_cast<size_t>(n), 0.0);
    ++gVecElapsed;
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
  ++gVecElapsed;
  return 0;
}
