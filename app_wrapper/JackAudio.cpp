#include "JackAudio.h"

#include "config.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// JACK's notification thread: the server shut down or dropped the client.
void ServerGone(jack_status_t, const char*, void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }

// "name:port" less ":port"; a client name may itself hold a colon.
std::string ClientOf(jack_port_t* port, const char* fullName)
{
  const size_t shortLength = std::strlen(jack_port_short_name(port));
  const size_t length = std::strlen(fullName);
  return length > shortLength ? std::string(fullName, length - shortLength - 1) : std::string();
}

// The audio ports of other clients, in the server's order, with their flags.
struct PortEntry
{
  std::string client, name;
  unsigned long flags;
};

std::vector<PortEntry> OtherAudioPorts(jack_client_t* client)
{
  std::vector<PortEntry> ports;
  const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
  if (!names) return ports;
  for (const char** p = names; *p; ++p)
  {
    jack_port_t* port = jack_port_by_name(client, *p);
    if (!port || jack_port_is_mine(client, port)) continue; // never our own output into our input
    ports.push_back({ClientOf(port, *p), *p, static_cast<unsigned long>(jack_port_flags(port))});
  }
  jack_free(names);
  return ports;
}

} // namespace

JackAudio::JackAudio() : mInBuffer(2 * kMaxFrames), mOutBuffer(2 * kMaxFrames) {}

JackAudio::~JackAudio() { Close(); }

bool JackAudio::Open()
{
  if (mClient) return true;
  jack_client_t* client = jack_client_open(PLUG_NAME, JackNoStartServer, nullptr);
  if (!client) return false;
  mLost = false;
  jack_on_info_shutdown(client, ServerGone, &mLost);
  jack_set_process_callback(client, Process, this);
  jack_set_buffer_size_callback(client, BufferSize, this);
  jack_set_xrun_callback(client, Xrun, this);
  const char* inNames[2] = {"inport 0", "inport 1"};
  const char* outNames[2] = {"outport 0", "outport 1"};
  for (int ch = 0; ch < 2; ++ch)
  {
    mIn[ch] = jack_port_register(client, inNames[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    mOut[ch] = jack_port_register(client, outNames[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!mIn[ch] || !mOut[ch])
    {
      jack_client_close(client);
      mIn[0] = mIn[1] = mOut[0] = mOut[1] = nullptr;
      return false;
    }
  }
  mClient = client;
  mPeriod = jack_get_buffer_size(client);
  return true;
}

void JackAudio::Close()
{
  if (!mClient) return;
  Stop();
  jack_client_close(mClient);
  mClient = nullptr;
  mIn[0] = mIn[1] = mOut[0] = mOut[1] = nullptr;
}

std::vector<JackAudio::Device> JackAudio::Devices() const
{
  std::vector<Device> devices;
  if (!mClient || mLost) return devices;
  for (const PortEntry& port : OtherAudioPorts(mClient))
  {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.name == port.client; });
    if (it == devices.end()) it = devices.insert(devices.end(), Device{port.client});
    const bool physical = (port.flags & JackPortIsPhysical) != 0;
    if (port.flags & JackPortIsOutput)
    {
      ++it->inputChannels;
      it->physicalSource = it->physicalSource || physical;
    }
    if (port.flags & JackPortIsInput)
    {
      ++it->outputChannels;
      it->physicalSink = it->physicalSink || physical;
    }
  }
  return devices;
}

uint32_t JackAudio::SampleRate() const { return mClient && !mLost ? jack_get_sample_rate(mClient) : 0; }

bool JackAudio::Connect(const std::string& device, unsigned long direction, uint32_t first, bool fromDevice,
                        std::string& error)
{
  std::vector<std::string> names;
  bool found = false;
  for (const PortEntry& port : OtherAudioPorts(mClient))
  {
    if (port.client != device) continue;
    found = true;
    if (port.flags & direction) names.push_back(port.name);
  }
  const char* what = fromDevice ? "input" : "output";
  if (!found)
  {
    error = std::string("Tarnvel: the JACK ") + what + " device \"" + device + "\" is not there.";
    return false;
  }
  if (names.size() < 2 || first > names.size() - 2)
  {
    error = std::string("Tarnvel: the JACK ") + what + " device \"" + device + "\" has " +
            std::to_string(names.size()) + " channels; channels " + std::to_string(first + 1) + " and " +
            std::to_string(first + 2) + " were asked for.";
    return false;
  }
  for (int ch = 0; ch < 2; ++ch)
  {
    const std::string& theirs = names[first + static_cast<uint32_t>(ch)];
    const char* mine = jack_port_name(fromDevice ? mIn[ch] : mOut[ch]);
    const int rc = fromDevice ? jack_connect(mClient, theirs.c_str(), mine) : jack_connect(mClient, mine, theirs.c_str());
    if (rc != 0 && rc != EEXIST)
    {
      error = "Tarnvel: JACK could not connect " + std::string(mine) + " and " + theirs + ".";
      return false;
    }
  }
  return true;
}

bool JackAudio::Start(const std::string& inDevice, const std::string& outDevice, uint32_t rate, uint32_t firstIn,
                      uint32_t firstOut, RtAudioCallback callback, std::string& error)
{
  Stop();
  if (!mClient || mLost)
  {
    error = "Tarnvel: no JACK server is running.";
    return false;
  }
  const uint32_t serverRate = jack_get_sample_rate(mClient);
  if (rate != serverRate)
  {
    error = "Tarnvel: the JACK server runs at " + std::to_string(serverRate) + " Hz, not at " + std::to_string(rate) +
            " Hz.";
    return false;
  }
  mCallback = callback;
  mXrun = false;
  if (jack_activate(mClient) != 0)
  {
    error = "Tarnvel: the JACK server did not activate the client.";
    return false;
  }
  mActive = true;
  mPeriod = jack_get_buffer_size(mClient);
  if (!Connect(inDevice, JackPortIsOutput, firstIn, true, error) ||
      !Connect(outDevice, JackPortIsInput, firstOut, false, error))
  {
    Stop();
    return false;
  }
  return true;
}

void JackAudio::Stop()
{
  if (!mActive) return;
  // A client of a server that went away has nothing to deactivate; asking
  // would wait for an answer that never comes.
  if (!mLost) jack_deactivate(mClient);
  mActive = false;
}

int JackAudio::Process(uint32_t n, void* arg)
{
  auto* self = static_cast<JackAudio*>(arg);
  self->mCycles.fetch_add(1, std::memory_order_relaxed);
  float* in[2];
  float* out[2];
  for (int ch = 0; ch < 2; ++ch)
  {
    in[ch] = static_cast<float*>(jack_port_get_buffer(self->mIn[ch], n));
    out[ch] = static_cast<float*>(jack_port_get_buffer(self->mOut[ch], n));
  }
  if (n > kMaxFrames || !self->mCallback)
  {
    for (float* o : out) std::fill(o, o + n, 0.0f);
    return 0;
  }
  double* din = self->mInBuffer.data();
  double* dout = self->mOutBuffer.data();
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t i = 0; i < n; ++i) din[ch * n + i] = in[ch][i];
  const RtAudioStreamStatus status = self->mXrun.exchange(false, std::memory_order_relaxed) ? RTAUDIO_OUTPUT_UNDERFLOW : 0;
  self->mCallback(dout, din, n, 0.0, status, nullptr);
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t i = 0; i < n; ++i) out[ch][i] = static_cast<float>(dout[ch * n + i]);
  return 0;
}

int JackAudio::BufferSize(uint32_t n, void* arg)
{
  static_cast<JackAudio*>(arg)->mPeriod.store(n);
  return 0;
}

int JackAudio::Xrun(void* arg)
{
  static_cast<JackAudio*>(arg)->mXrun.store(true, std::memory_order_relaxed);
  return 0;
}
