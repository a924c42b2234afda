#include "JackAudio.h"

#include "config.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// JACK's notification thread: the server shut down or dropped the client.
void ServerGone(jack_status_t, const char*, void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }
void ServerGoneQuietly(void* arg) { static_cast<std::atomic<bool>*>(arg)->store(true); }

// "name:port" less ":port"; a client name may itself hold a colon.
std::string ClientOf(jack_port_t* port, const char* fullName)
{
  const size_t shortLength = std::strlen(jack_port_short_name(port));
  const size_t length = std::strlen(fullName);
  return length > shortLength ? std::string(fullName, length - shortLength - 1) : std::string();
}

// The ports of other clients of a type, in the server's order, with their flags.
struct PortEntry
{
  std::string client, name;
  unsigned long flags;
};

std::vector<PortEntry> OtherPorts(jack_client_t* client, const char* type)
{
  std::vector<PortEntry> ports;
  const char** names = jack_get_ports(client, nullptr, type, 0);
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

// Room for the queued output and for the largest incoming event: a MIDI
// buffer holds no more than a period of samples' worth of bytes.
constexpr size_t kOutQueueBytes = 16384;
constexpr size_t kLargestMessage = JackAudio::kMaxFrames * sizeof(float);

} // namespace

JackAudio::JackAudio()
  : mInBuffer(2 * kMaxFrames), mOutBuffer(2 * kMaxFrames), mOutQueue(jack_ringbuffer_create(kOutQueueBytes))
{
  mMessage.reserve(kLargestMessage);
}

JackAudio::~JackAudio()
{
  Close();
  jack_ringbuffer_free(mOutQueue);
}

bool JackAudio::Open()
{
  if (mClient) return true;
  jack_client_t* client = jack_client_open(PLUG_NAME, JackNoStartServer, nullptr);
  if (!client) return false;
  mLost = false;
  // jackd2 tells through the first, PipeWire's JACK library only through
  // the second.
  jack_on_info_shutdown(client, ServerGone, &mLost);
  jack_on_shutdown(client, ServerGoneQuietly, &mLost);
  jack_set_process_callback(client, Process, this);
  jack_set_buffer_size_callback(client, BufferSize, this);
  jack_set_xrun_callback(client, Xrun, this);
  static const char* const kInNames[2] = {"inport 0", "inport 1"};
  static const char* const kOutNames[2] = {"outport 0", "outport 1"};
  bool ports = true;
  for (int ch = 0; ch < 2; ++ch)
  {
    mIn[ch] = jack_port_register(client, kInNames[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    mOut[ch] = jack_port_register(client, kOutNames[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports = ports && mIn[ch] && mOut[ch];
  }
  mClient = client;
  if (!ports || jack_activate(client) != 0)
  {
    Close();
    return false;
  }
  mPeriod = jack_get_buffer_size(client);
  return true;
}

void JackAudio::Close()
{
  if (!mClient) return;
  Stop();
  for (Midi direction : {Midi::In, Midi::Out}) CloseMidi(direction);
  // A process thread stuck in a callback would keep deactivation waiting,
  // and closing would free what it uses: the client stays as it is.
  if (mStuck) return;
  // A client of a server that went away has nothing to deactivate; asking
  // would wait for an answer that never comes.
  if (!mLost) jack_deactivate(mClient);
  jack_client_close(mClient);
  mClient = nullptr;
  for (jack_port_t** port : {&mIn[0], &mIn[1], &mOut[0], &mOut[1]}) *port = nullptr;
}

std::string JackAudio::ClientName() const { return mClient ? jack_get_client_name(mClient) : std::string(); }

std::vector<JackAudio::Device> JackAudio::Devices() const
{
  std::vector<Device> devices;
  if (!mClient || mLost) return devices;
  for (const PortEntry& port : OtherPorts(mClient, JACK_DEFAULT_AUDIO_TYPE))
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
  for (const PortEntry& port : OtherPorts(mClient, JACK_DEFAULT_AUDIO_TYPE))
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
  mRunning = true; // a failed connection below is undone by Stop
  if (!Connect(inDevice, JackPortIsOutput, firstIn, true, error) ||
      !Connect(outDevice, JackPortIsInput, firstOut, false, error))
  {
    Stop();
    return false;
  }
  mXrun = false;
  mPeriod = jack_get_buffer_size(mClient);
  mCallback.store(callback);
  return true;
}

void JackAudio::Stop()
{
  if (!mRunning) return;
  mRunning = false;
  mCallback.store(nullptr);
  if (!WaitForCycle() || mLost) return;
  for (jack_port_t* port : {mIn[0], mIn[1], mOut[0], mOut[1]}) jack_port_disconnect(mClient, port);
}

std::vector<std::string> JackAudio::MidiPorts(Midi direction) const
{
  std::vector<std::string> names;
  if (!mClient || mLost) return names;
  const unsigned long wanted = direction == Midi::In ? JackPortIsOutput : JackPortIsInput;
  for (const PortEntry& port : OtherPorts(mClient, JACK_DEFAULT_MIDI_TYPE))
    if (port.flags & wanted) names.push_back(port.name);
  return names;
}

bool JackAudio::OpenMidi(Midi direction, const std::string& name, const std::string& other, std::string& error)
{
  CloseMidi(direction);
  const int d = static_cast<int>(direction);
  const char* what = direction == Midi::In ? "input" : "output";
  if (!mClient || mLost)
  {
    error = std::string("Tarnvel: the MIDI ") + what + " port \"" + name + "\" cannot open: no JACK server is running.";
    return false;
  }
  jack_port_t* port = jack_port_register(mClient, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                         direction == Midi::In ? JackPortIsInput : JackPortIsOutput, 0);
  if (!port)
  {
    error = std::string("Tarnvel: the JACK server did not take the MIDI ") + what + " port \"" + name + "\".";
    return false;
  }
  if (!other.empty())
  {
    const char* mine = jack_port_name(port);
    const int rc = direction == Midi::In ? jack_connect(mClient, other.c_str(), mine)
                                         : jack_connect(mClient, mine, other.c_str());
    if (rc != 0 && rc != EEXIST)
    {
      jack_port_unregister(mClient, port);
      error = "Tarnvel: JACK could not connect " + std::string(name) + " and " + other + ".";
      return false;
    }
  }
  mMidiConnected[d] = !other.empty();
  mMidiPort[d].store(port);
  return true;
}

void JackAudio::CloseMidi(Midi direction)
{
  const int d = static_cast<int>(direction);
  mMidiConnected[d] = false;
  jack_port_t* port = mMidiPort[d].exchange(nullptr);
  if (!port) return;
  if (WaitForCycle() && !mLost) jack_port_unregister(mClient, port);
}

bool JackAudio::MidiConnected(Midi direction) const
{
  const int d = static_cast<int>(direction);
  return mMidiConnected[d] && mMidiPort[d].load();
}

void JackAudio::SetMidiReceiver(MidiReceiver receiver, void* userData)
{
  mReceiver.store(nullptr);
  WaitForCycle();
  mReceiverData.store(userData);
  mReceiver.store(receiver);
}

void JackAudio::SetMidiIgnored(bool sysex, bool timing, bool sensing)
{
  mMidiInFilter.SetIgnored(sysex, timing, sensing);
}

bool JackAudio::SendMidi(const unsigned char* message, size_t size)
{
  if (size == 0 || !mMidiPort[static_cast<int>(Midi::Out)].load()) return false;
  const uint32_t length = static_cast<uint32_t>(size);
  if (jack_ringbuffer_write_space(mOutQueue) < sizeof length + size) return false;
  jack_ringbuffer_write(mOutQueue, reinterpret_cast<const char*>(&length), sizeof length);
  jack_ringbuffer_write(mOutQueue, reinterpret_cast<const char*>(message), size);
  return true;
}

bool JackAudio::WaitForCycle()
{
  if (mStuck) return false;
  const uint64_t begun = mCyclesBegun.load();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (mCyclesEnded.load() < begun)
  {
    if (std::chrono::steady_clock::now() >= until)
    {
      mStuck = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int JackAudio::Process(uint32_t n, void* arg)
{
  auto* self = static_cast<JackAudio*>(arg);
  // Sequentially consistent with the publishers: a cycle that read what
  // they replaced began before they looked, and they wait for its end.
  self->mCyclesBegun.fetch_add(1);
  self->ProcessAudio(n);
  self->ProcessMidiIn(n);
  self->ProcessMidiOut(n);
  self->mCyclesEnded.fetch_add(1);
  return 0;
}

void JackAudio::ProcessAudio(uint32_t n)
{
  float* in[2];
  float* out[2];
  for (int ch = 0; ch < 2; ++ch)
  {
    in[ch] = static_cast<float*>(jack_port_get_buffer(mIn[ch], n));
    out[ch] = static_cast<float*>(jack_port_get_buffer(mOut[ch], n));
  }
  const RtAudioCallback callback = mCallback.load();
  if (n > kMaxFrames || !callback)
  {
    for (float* o : out) std::fill(o, o + n, 0.0f);
    return;
  }
  double* din = mInBuffer.data();
  double* dout = mOutBuffer.data();
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t i = 0; i < n; ++i) din[ch * n + i] = in[ch][i];
  const RtAudioStreamStatus status = mXrun.exchange(false, std::memory_order_relaxed) ? RTAUDIO_OUTPUT_UNDERFLOW : 0;
  callback(dout, din, n, 0.0, status, nullptr);
  for (uint32_t ch = 0; ch < 2; ++ch)
    for (uint32_t i = 0; i < n; ++i) out[ch][i] = static_cast<float>(dout[ch * n + i]);
}

void JackAudio::ProcessMidiIn(uint32_t n)
{
  jack_port_t* port = mMidiPort[static_cast<int>(Midi::In)].load();
  const MidiReceiver receive = mReceiver.load();
  if (!port || !receive)
  {
    mMidiInFilter.Reset(); // events go by unseen: nothing under way continues
    return;
  }
  void* buffer = jack_port_get_buffer(port, n);
  void* userData = mReceiverData.load();
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; ++i)
  {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    mMidiInFilter.Feed(event.buffer, event.size);
    const unsigned char* message;
    size_t size;
    while (mMidiInFilter.Next(message, size))
    {
      if (size > mMessage.capacity()) continue;
      mMessage.assign(message, message + size); // within capacity: no allocation
      receive(0.0, &mMessage, userData);
    }
  }
}

void JackAudio::ProcessMidiOut(uint32_t n)
{
  // Sent while no port was open: nobody is there to take it.
  jack_port_t* port = mMidiPort[static_cast<int>(Midi::Out)].load();
  void* buffer = port ? jack_port_get_buffer(port, n) : nullptr;
  if (buffer) jack_midi_clear_buffer(buffer);
  uint32_t length = 0;
  while (jack_ringbuffer_peek(mOutQueue, reinterpret_cast<char*>(&length), sizeof length) == sizeof length)
  {
    // The sender writes the length before the bytes: a message is whole
    // only once both are there.
    if (jack_ringbuffer_read_space(mOutQueue) < sizeof length + length) break;
    jack_midi_data_t* room = buffer ? jack_midi_event_reserve(buffer, 0, length) : nullptr;
    if (buffer && !room) break; // the port's buffer is full: next cycle
    jack_ringbuffer_read_advance(mOutQueue, sizeof length);
    if (room)
      jack_ringbuffer_read(mOutQueue, reinterpret_cast<char*>(room), length);
    else
      jack_ringbuffer_read_advance(mOutQueue, length);
  }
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
