#include "JackAudio.h"

#include "AppGlobals.h"
#include "config.h"
#include "swell_app.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <unistd.h>

namespace {

// Room for the queued output and for the largest incoming event: a MIDI
// buffer holds no more than a period of samples' worth of bytes.
constexpr size_t kOutQueueBytes = 16384;
constexpr size_t kLargestMessage = JackAudio::kMaxFrames * sizeof(float);

// How often the worker looks when nothing wakes it: the cycle watch and the
// retries need no finer step.
constexpr auto kWorkerStep = std::chrono::milliseconds(50);

// A wait of the user-interface thread for the worker that a termination
// request cuts short: the shut-down has the rest of the deadline for itself.
template <typename Pred>
bool WaitUnlessEnding(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait,
                      Pred done)
{
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!done())
  {
    if (SWELL_TerminationRequested() || std::chrono::steady_clock::now() >= until) return false;
    cv.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  }
  return true;
}

std::string Channels(size_t n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); }

} // namespace

JackAudio::JackAudio()
  : mInBuffer(2 * kMaxFrames), mOutBuffer(2 * kMaxFrames), mOutQueue(jack_ringbuffer_create(kOutQueueBytes))
{
  mMessage.reserve(kLargestMessage);
  mWorker = std::thread([this] { Work(); });
}

JackAudio::~JackAudio()
{
  if (!Quit()) mWorker.detach(); // the owner leaves held-up objects be; see Quit
  jack_ringbuffer_free(mOutQueue);
}

bool JackAudio::Quit(std::chrono::milliseconds wait)
{
  if (!mWorker.joinable()) return true;
  std::unique_lock<std::mutex> lock(mMutex);
  mQuit = true;
  Poke();
  if (!mDone.wait_for(lock, wait, [this] { return mWorkerEnded; })) return false;
  lock.unlock();
  mWorker.join();
  return true;
}

// ---------------------------------------------------------------------------
// The caller's side: wishes, bounded waits, the lists as last read

bool JackAudio::Open(std::chrono::milliseconds wait)
{
  std::unique_lock<std::mutex> lock(mMutex);
  if (!mWantOpen)
  {
    mWantOpen = true;
    mNextOpen = Clock::time_point{}; // at once, not at the next retry
  }
  Poke();
  return WaitUnlessEnding(mDone, lock, wait, [this] { return mState == State::Open || mState == State::Lost; }) &&
         mState == State::Open;
}

bool JackAudio::Close(std::chrono::milliseconds wait)
{
  std::unique_lock<std::mutex> lock(mMutex);
  mWantOpen = false;
  mStream.wanted = false;
  mStream.id = ++mNextId;
  mCallback.store(nullptr);
  Poke();
  return mDone.wait_for(lock, wait, [this] { return mState == State::Closed || mState == State::Lost; });
}

JackAudio::State JackAudio::GetState() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mState;
}

std::string JackAudio::ClientName() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mState == State::Open ? mName : std::string();
}

std::vector<JackAudio::Device> JackAudio::Devices() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mDevices;
}

uint32_t JackAudio::SampleRate() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mState == State::Open ? mRate : 0;
}

std::vector<std::string> JackAudio::MidiPorts(Midi direction) const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return direction == Midi::In ? mMidiIn : mMidiOut;
}

JackAudio::Verdict JackAudio::Start(const std::string& inDevice, const std::string& outDevice, uint32_t rate,
                                    uint32_t firstIn, uint32_t firstOut, RtAudioCallback callback,
                                    void (*prepare)(), std::string& error, std::chrono::milliseconds wait)
{
  Stop();
  std::unique_lock<std::mutex> lock(mMutex);
  mStream = StreamWish{true, inDevice, outDevice, rate, firstIn, firstOut, callback, prepare, ++mNextId};
  const uint64_t id = mStream.id;
  mVerdict = Verdict::Pending;
  mVerdictText = "Tarnvel: the JACK server does not answer; the stream starts when it does.";
  Poke();
  WaitUnlessEnding(mDone, lock, wait, [&] { return mVerdictId == id; });
  if (mVerdictId != id && mState != State::Open)
    mVerdictText = "Tarnvel: no JACK server is running; the stream starts when one is.";
  error = mVerdict == Verdict::Started ? std::string() : mVerdictText;
  return mVerdict;
}

void JackAudio::Stop()
{
  {
    // The worker installs a callback only for the wish in force, under the
    // lock: once it is dropped here, none comes back.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStream.wanted)
    {
      mStream.wanted = false;
      mStream.id = ++mNextId;
      Poke();
    }
    mCallback.store(nullptr);
  }
  // The caller may reset what the callback uses once no cycle runs with it.
  WaitForCycle();
}

bool JackAudio::StreamWanted() const
{
  std::lock_guard<std::mutex> lock(mMutex);
  return mStream.wanted;
}

bool JackAudio::OpenMidi(Midi direction, const std::string& name, const std::string& other, std::string& error)
{
  const int d = static_cast<int>(direction);
  std::unique_lock<std::mutex> lock(mMutex);
  mMidi[d] = MidiWish{true, name, other, ++mNextId};
  const uint64_t id = mMidi[d].id;
  mMidiError[d].clear();
  Poke();
  // A closed or lost client registers the port when it opens.
  if (mState != State::Open) return true;
  if (!WaitUnlessEnding(mDone, lock, std::chrono::milliseconds(1000), [&] { return mMidiAnswered[d] == id; }))
    return true;
  if (mMidiError[d].empty()) return true;
  error = mMidiError[d];
  mMidi[d].wanted = false;
  return false;
}

void JackAudio::CloseMidi(Midi direction)
{
  const int d = static_cast<int>(direction);
  std::unique_lock<std::mutex> lock(mMutex);
  if (!mMidi[d].wanted) return;
  mMidi[d] = MidiWish{false, {}, {}, ++mNextId};
  const uint64_t id = mMidi[d].id;
  Poke();
  // Gone from the server within a moment, unless it stalls; a client on
  // its way out (shut-down) takes its ports with it.
  if (mState == State::Open && mWantOpen)
    WaitUnlessEnding(mDone, lock, std::chrono::milliseconds(1000), [&] { return mMidiAnswered[d] == id; });
}

bool JackAudio::MidiConnected(Midi direction) const
{
  const int d = static_cast<int>(direction);
  std::lock_guard<std::mutex> lock(mMutex);
  return mMidi[d].wanted && !mMidi[d].other.empty();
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
  if (mStuck.load()) return false;
  const uint64_t begun = mCyclesBegun.load();
  const auto until = Clock::now() + kGateLimit;
  while (mCyclesEnded.load() < begun)
  {
    if (Clock::now() >= until)
    {
      mStuckUntil.store(begun);
      mStuck.store(true);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The worker

void JackAudio::Work()
{
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mQuit)
  {
    Reconcile(lock);
    ++mPasses;
    mDone.notify_all();
    mWake.wait_for(lock, kWorkerStep, [this] { return mQuit || mPoked; });
    mPoked = false;
  }
  mWantOpen = false;
  mStream.wanted = false;
  Reconcile(lock);
  mWorkerEnded = true;
  mDone.notify_all();
}

void JackAudio::Poke()
{
  mPoked = true;
  mWake.notify_all();
}

void JackAudio::Refresh(std::chrono::milliseconds wait)
{
  std::unique_lock<std::mutex> lock(mMutex);
  if (mState != State::Open) return;
  // The pass under way may have read the flag already: the one after it
  // reads the graph as it is now.
  const uint64_t pass = mPasses;
  mGraphChanged.store(true);
  Poke();
  WaitUnlessEnding(mDone, lock, wait, [&] { return mPasses >= pass + 2 || mState != State::Open; });
}

void JackAudio::Publish(State state)
{
  mState = state;
  mDone.notify_all();
}

void JackAudio::Say(const std::string& line) { ConsoleWrite(STDERR_FILENO, line + "\n"); }

void JackAudio::Reconcile(std::unique_lock<std::mutex>& lock)
{
  const bool wantOpen = mWantOpen;
  const StreamWish stream = mStream;
  const MidiWish midi[2] = {mMidi[0], mMidi[1]};
  lock.unlock();
  const Clock::time_point now = Clock::now();

  if (mStuck.load())
  {
    if (mCyclesEnded.load() < mStuckUntil.load())
    {
      lock.lock();
      Publish(State::Stuck);
      return;
    }
    // The stuck cycle returned: what was left in place goes with the client,
    // and a new one takes over.
    mStuck.store(false);
    Say("Tarnvel: the audio callback returned; the JACK client is opened again.");
    CloseClient();
    mNextOpen = now;
  }

  State state = mClient ? State::Open : (mState == State::Lost ? State::Lost : State::Closed);
  if (mClient && mLost.load())
  {
    CloseClient();
    mLossEvents.fetch_add(1);
    mNextOpen = now + kRetryInterval;
    state = State::Lost;
  }
  if (!wantOpen && mClient)
  {
    CloseClient();
    state = State::Closed;
  }
  else if (!wantOpen)
    state = State::Closed;
  bool opened = false;
  if (wantOpen && !mClient && now >= mNextOpen)
  {
    OpenClient();
    opened = mClient != nullptr;
    if (opened)
      state = State::Open;
    else
    {
      mNextOpen = now + kRetryInterval;
      state = State::Lost; // no server answers: tried again every two seconds
    }
  }

  if (mClient && !mStuck.load())
  {
    // A stream still short of its devices also looks once a second: a
    // notice the server's library lost must not leave it waiting for good.
    const bool due = stream.wanted && !mStreamWhole && now - mLastRead >= std::chrono::seconds(1);
    const bool changed = mGraphChanged.exchange(false) || opened || due;
    if (changed)
    {
      ReadLists();
      mLastRead = now;
    }
    KeepStream(stream, changed);
    for (int d = 0; d < 2; ++d) KeepMidi(d, midi[d], changed);
    if (mCallback.load())
    {
      const uint64_t cycles = mCyclesEnded.load();
      if (cycles != mWatchCycles)
      {
        mWatchCycles = cycles;
        mWatchFrom = now;
      }
      else if (now - mWatchFrom > kCycleWatch && !mLost.load())
      {
        // The server answers but no longer wakes the client (a wake-up lost
        // in the server's library, say): a new client is woken again.
        Say("Tarnvel: the JACK server ran no audio cycle for 1.5 seconds; the client is opened again.");
        CloseClient();
        mNextOpen = now;
        state = mStuck.load() ? State::Stuck : State::Closed;
      }
    }
  }
  if (mStuck.load()) state = State::Stuck;

  lock.lock();
  if (!mClient)
  {
    mDevices.clear();
    mMidiIn.clear();
    mMidiOut.clear();
  }
  if (stream.id == mStream.id && stream.wanted && mStreamDone == stream.id && mVerdictId != stream.id)
    mVerdictId = stream.id;
  for (int d = 0; d < 2; ++d)
    if (midi[d].id == mMidi[d].id && mMidiDone[d] == midi[d].id) mMidiAnswered[d] = midi[d].id;
  Publish(state);
}

void JackAudio::OpenClient()
{
  jack_client_t* client = jack_client_open(PLUG_NAME, JackNoStartServer, nullptr);
  if (!client) return;
  mLost.store(false);
  // jackd2 tells through the first, PipeWire's JACK library only through
  // the second.
  jack_on_info_shutdown(
    client, [](jack_status_t, const char*, void* arg) { static_cast<JackAudio*>(arg)->mLost.store(true); }, this);
  jack_on_shutdown(client, [](void* arg) { static_cast<JackAudio*>(arg)->mLost.store(true); }, this);
  jack_set_process_callback(client, Process, this);
  jack_set_buffer_size_callback(client, BufferSize, this);
  jack_set_xrun_callback(client, Xrun, this);
  // Any client or port that comes or goes: the lists are read anew and the
  // wanted connections made where they can be.
  jack_set_client_registration_callback(
    client, [](const char*, int, void* arg) { static_cast<JackAudio*>(arg)->mGraphChanged.store(true); }, this);
  jack_set_port_registration_callback(
    client, [](jack_port_id_t, int, void* arg) { static_cast<JackAudio*>(arg)->mGraphChanged.store(true); }, this);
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
    CloseClient();
    return;
  }
  mPeriod.store(jack_get_buffer_size(client));
  const uint32_t rate = jack_get_sample_rate(client);
  const std::string name = jack_get_client_name(client);
  mStreamDone = 0;
  mMidiDone[0] = mMidiDone[1] = 0;
  mStreamWhole = false;
  std::lock_guard<std::mutex> lock(mMutex);
  mRate = rate;
  mName = name;
}

void JackAudio::CloseClient()
{
  if (!mClient) return;
  mCallback.store(nullptr);
  for (auto& port : mMidiPort) port.store(nullptr);
  // A process thread stuck in a callback would keep deactivation waiting,
  // and closing would free what it uses: the client stays as it is.
  if (!WaitForCycle()) return;
  // A client of a server that went away has nothing to deactivate; asking
  // would wait for an answer that never comes.
  if (!mLost.load()) jack_deactivate(mClient);
  jack_client_close(mClient);
  mClient = nullptr;
  for (jack_port_t** port : {&mIn[0], &mIn[1], &mOut[0], &mOut[1]}) *port = nullptr;
  mStreamDone = 0;
  mMidiDone[0] = mMidiDone[1] = 0;
  mStreamWhole = false;
  mAudioPorts.clear();
  mMidiPortsSeen.clear();
  mMidiOtherThere[0] = mMidiOtherThere[1] = false;
}

// The ports of other clients of a type, in the server's order, each with the
// name of its client. A client name may hold colons ("Studio: Keys"), so the
// client of "a:b:out" is the longest prefix before a colon that the server
// knows as a client: "a:b" when there is one, even beside a client "a".
std::vector<JackAudio::PortEntry> JackAudio::OtherPorts(const char* type, std::map<std::string, bool>& known)
{
  std::vector<PortEntry> ports;
  const char** names = jack_get_ports(mClient, nullptr, type, 0);
  if (!names) return ports;
  auto isClient = [&](const std::string& name) {
    auto it = known.find(name);
    if (it != known.end()) return it->second;
    char* uuid = jack_get_uuid_for_client_name(mClient, name.c_str());
    if (uuid) jack_free(uuid);
    return known[name] = uuid != nullptr;
  };
  for (const char** p = names; *p; ++p)
  {
    jack_port_t* port = jack_port_by_name(mClient, *p);
    if (!port || jack_port_is_mine(mClient, port)) continue; // never our own output into our input
    const std::string full = *p;
    std::string client;
    for (size_t colon = full.rfind(':'); colon != std::string::npos && colon > 0; colon = full.rfind(':', colon - 1))
      if (isClient(full.substr(0, colon)))
      {
        client = full.substr(0, colon);
        break;
      }
    if (client.empty()) client = full.substr(0, full.find(':')); // a server that does not say
    ports.push_back({client, full, static_cast<unsigned long>(jack_port_flags(port))});
  }
  jack_free(names);
  return ports;
}

void JackAudio::ReadLists()
{
  std::map<std::string, bool> known; // each name asked of the server once per look
  mAudioPorts = OtherPorts(JACK_DEFAULT_AUDIO_TYPE, known);
  mMidiPortsSeen = OtherPorts(JACK_DEFAULT_MIDI_TYPE, known);
  std::vector<Device> devices;
  for (const PortEntry& port : mAudioPorts)
  {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.name == port.client; });
    if (it == devices.end()) it = devices.insert(devices.end(), Device{port.client});
    const bool physical = (port.flags & JackPortIsPhysical) != 0;
    if (port.flags & JackPortIsOutput)
    {
      ++it->inputChannels;
      // A sink's monitor ports (PipeWire's "monitor_FL") give what is played
      // into it, hardware or not: never a capture source.
      const bool monitor = port.name.compare(port.client.size() + 1, 8, "monitor_") == 0;
      if (!monitor) ++it->captureChannels;
      it->physicalSource = it->physicalSource || (physical && !monitor);
    }
    if (port.flags & JackPortIsInput)
    {
      ++it->outputChannels;
      it->physicalSink = it->physicalSink || physical;
    }
  }
  std::vector<std::string> midiIn, midiOut;
  for (const PortEntry& port : mMidiPortsSeen)
  {
    if (port.flags & JackPortIsOutput) midiIn.push_back(port.name);
    if (port.flags & JackPortIsInput) midiOut.push_back(port.name);
  }
  std::lock_guard<std::mutex> lock(mMutex);
  auto same = [](const std::vector<Device>& a, const std::vector<Device>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Device& x, const Device& y) {
      return x.name == y.name && x.inputChannels == y.inputChannels && x.captureChannels == y.captureChannels &&
             x.outputChannels == y.outputChannels &&
             x.physicalSource == y.physicalSource && x.physicalSink == y.physicalSink;
    });
  };
  if (same(devices, mDevices) && midiIn == mMidiIn && midiOut == mMidiOut) return;
  mDevices = std::move(devices);
  mMidiIn = std::move(midiIn);
  mMidiOut = std::move(midiOut);
  mListsVersion.fetch_add(1);
}

// Connects each of the program's ports to its port of the device, unless
// that connection was made before while the port stayed there: what a user
// undid in a patchbay stays undone until the device's port comes anew.
bool JackAudio::ConnectAll(const std::vector<std::string>& theirs, jack_port_t* const mine[2], bool fromDevice)
{
  for (size_t ch = 0; ch < theirs.size(); ++ch)
  {
    const std::string& other = theirs[ch];
    if (std::any_of(mLinked.begin(), mLinked.end(), [&](const Link& l) { return l.theirs == other; })) continue;
    const std::string own = jack_port_name(mine[ch]);
    const int rc = fromDevice ? jack_connect(mClient, other.c_str(), own.c_str())
                              : jack_connect(mClient, own.c_str(), other.c_str());
    if (rc != 0 && rc != EEXIST) return false;
    mLinked.push_back({own, other, fromDevice});
  }
  return true;
}

void JackAudio::DropStream()
{
  mCallback.store(nullptr);
  mStreamWhole = false;
  mStreamSaidGone = false;
  std::vector<Link> links;
  links.swap(mLinked);
  if (!WaitForCycle() || mLost.load()) return;
  // Only what the stream connected: connections others made stay.
  for (const Link& l : links)
    if (l.fromDevice)
      jack_disconnect(mClient, l.theirs.c_str(), l.mine.c_str());
    else
      jack_disconnect(mClient, l.mine.c_str(), l.theirs.c_str());
}

void JackAudio::KeepStream(const StreamWish& wish, bool changed)
{
  const bool fresh = wish.id != mStreamDone;
  if (!fresh && !changed) return;
  if (fresh) DropStream();
  if (!wish.wanted)
  {
    mStreamDone = wish.id;
    return;
  }
  auto decide = [&](Verdict verdict, const std::string& text) {
    mStreamDone = wish.id;
    if (!fresh) return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStream.id != wish.id) return;
    mVerdict = verdict;
    mVerdictText = text;
  };
  const uint32_t rate = jack_get_sample_rate(mClient);
  if (fresh && wish.rate != rate)
  {
    decide(Verdict::Refused, "Tarnvel: the JACK server runs at " + std::to_string(rate) + " Hz, not at " +
                               std::to_string(wish.rate) + " Hz.");
    return;
  }
  // The ports of each device, in the server's order, that go the way asked.
  std::string missing;
  auto portsOf = [&](const std::string& device, unsigned long direction, uint32_t first, const char* what) {
    std::vector<std::string> names;
    bool found = false;
    for (const PortEntry& port : mAudioPorts)
      if (port.client == device)
      {
        found = true;
        if (port.flags & direction) names.push_back(port.name);
      }
    if (missing.empty() && !found)
      missing = std::string("Tarnvel: the JACK ") + what + " device \"" + device + "\" is not there";
    else if (missing.empty() && (names.size() < 2 || first > names.size() - 2))
      missing = std::string("Tarnvel: the JACK ") + what + " device \"" + device + "\" has " +
                Channels(names.size()) + "; channels " + std::to_string(first + 1) + " and " +
                std::to_string(first + 2) + " were asked for";
    if (!missing.empty()) return std::vector<std::string>();
    return std::vector<std::string>(names.begin() + first, names.begin() + first + 2);
  };
  const std::vector<std::string> in =
    wish.in.empty() ? std::vector<std::string>() : portsOf(wish.in, JackPortIsOutput, wish.firstIn, "input");
  const std::vector<std::string> out = portsOf(wish.out, JackPortIsInput, wish.firstOut, "output");
  // A port that went away is connected again when it is back.
  mLinked.erase(std::remove_if(mLinked.begin(), mLinked.end(),
                               [&](const Link& l) {
                                 return std::none_of(mAudioPorts.begin(), mAudioPorts.end(),
                                                     [&](const PortEntry& p) { return p.name == l.theirs; });
                               }),
                mLinked.end());
  if (!missing.empty())
  {
    if (mStreamWhole && !mStreamSaidGone)
    {
      Say(missing + " any more; it is connected again when it is back.");
      mStreamSaidGone = true;
    }
    mStreamWhole = false;
    decide(Verdict::Waiting, missing + "; it is connected when it is.");
    return;
  }
  if (!ConnectAll(in, mIn, true) || !ConnectAll(out, mOut, false))
  {
    mStreamWhole = false;
    decide(Verdict::Waiting, "Tarnvel: JACK could not connect the program's ports to \"" + wish.in + "\" and \"" +
                               wish.out + "\"; it tries again when they change.");
    return;
  }
  if (mStreamSaidGone) Say("Tarnvel: the JACK devices \"" + wish.in + "\" and \"" + wish.out + "\" are back.");
  mStreamSaidGone = false;
  mStreamWhole = true;
  if (!mCallback.load())
  {
    mXrun.store(false);
    mPeriod.store(jack_get_buffer_size(mClient));
    mWatchCycles = mCyclesEnded.load();
    mWatchFrom = Clock::now();
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mStream.wanted || mStream.id != wish.id) return; // dropped meanwhile: the next pass drops it here too
    // A stream that ran on a client before starts afresh on this one; its
    // first start was prepared by whoever asked for it.
    if (mStreamRan == wish.id && wish.prepare) wish.prepare();
    mStreamRan = wish.id;
    mCallback.store(wish.callback);
  }
  decide(Verdict::Started, std::string());
}

void JackAudio::DropMidi(int d)
{
  jack_port_t* port = mMidiPort[d].exchange(nullptr);
  mMidiOtherThere[d] = false;
  if (port && WaitForCycle() && !mLost.load()) jack_port_unregister(mClient, port);
}

void JackAudio::KeepMidi(int d, const MidiWish& wish, bool changed)
{
  const bool fresh = wish.id != mMidiDone[d];
  if (!fresh && !changed) return;
  auto answer = [&](const std::string& error) {
    mMidiDone[d] = wish.id;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mMidi[d].id == wish.id) mMidiError[d] = error;
  };
  if (fresh) DropMidi(d);
  if (!wish.wanted)
  {
    answer(std::string());
    return;
  }
  const char* what = d == static_cast<int>(Midi::In) ? "input" : "output";
  jack_port_t* port = mMidiPort[d].load();
  if (!port)
  {
    port = jack_port_register(mClient, wish.name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                              d == static_cast<int>(Midi::In) ? JackPortIsInput : JackPortIsOutput, 0);
    if (!port)
    {
      answer(std::string("Tarnvel: the JACK server did not take the MIDI ") + what + " port \"" + wish.name + "\".");
      return;
    }
    mMidiPort[d].store(port);
  }
  // Connected when the other port is (again) there; a connection a user
  // undid stays undone while it stays.
  const bool there = !wish.other.empty() && std::any_of(mMidiPortsSeen.begin(), mMidiPortsSeen.end(),
                                                        [&](const PortEntry& p) { return p.name == wish.other; });
  if (there && (fresh || !mMidiOtherThere[d]))
  {
    const char* mine = jack_port_name(port);
    const int rc = d == static_cast<int>(Midi::In) ? jack_connect(mClient, wish.other.c_str(), mine)
                                                   : jack_connect(mClient, mine, wish.other.c_str());
    if (rc != 0 && rc != EEXIST)
      Say("Tarnvel: JACK could not connect " + wish.name + " and " + wish.other + ".");
  }
  mMidiOtherThere[d] = there;
  answer(std::string());
}

// ---------------------------------------------------------------------------
// JACK's threads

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
