#pragma once
// The application's own JACK client, its one client of the server (jackd2,
// or PipeWire's JACK library): the live audio stream when the audio API is
// JACK, and the JACK MIDI ports. A "device" is another client of the
// server, named whole as the server gives it (colons and all); its audio
// ports are found by name.
//
// The program says what it wants (the client open, a stream between two
// devices, MIDI ports) and one worker thread, the only thread that calls
// the server, makes it so and keeps it so:
//   - the client is opened, and after a loss (one event, taken once) closed
//     and tried again every two seconds;
//   - the stream's and the MIDI ports' connections are made whenever their
//     other side is there, so a device that comes late, or goes and comes
//     back under the same name, is connected without being asked again;
//   - the device and port lists are read anew whenever a client or port
//     comes or goes;
//   - a running stream whose process cycle stopped for kCycleWatch is
//     closed and opened again.
// A stalled server therefore holds up the worker, never the caller: every
// call below returns at once or after a bounded wait.
//
// The process callback runs on JACK's real-time thread. What it uses (the
// stream callback, the MIDI ports and receiver) is published through
// atomics, and one gate tells when no cycle runs with what was replaced. A
// cycle that outlasts kGateLimit (a callback stuck in the plug-in) makes
// the client Stuck: nothing it may use is freed until the cycle returns,
// and then the client is closed and opened again.
//
// Threads: the public calls on the user-interface thread, except SendMidi
// (the thread the plug-in sends on). JACK's notification thread only sets
// atomics.

#include "MidiInFilter.h"

#include <RtAudio.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

class JackAudio
{
public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRetryInterval = std::chrono::seconds(2);
  static constexpr auto kCycleWatch = std::chrono::milliseconds(1500);
  static constexpr auto kGateLimit = std::chrono::seconds(2);

  // A client of the server with audio ports, in the order the server lists them.
  struct Device
  {
    std::string name;
    unsigned int inputChannels = 0; // its ports that give sound
    unsigned int captureChannels = 0; // of those, the ones that are not a sink's monitor
    unsigned int outputChannels = 0; // its ports that take sound
    bool physicalSource = false; // a hardware capture device
    bool physicalSink = false;
  };
  enum class Midi
  {
    In,
    Out
  };
  enum class State
  {
    Closed, // not wanted, or no server answered yet
    Open,
    Lost, // the server went away, or none answered: tried again every two seconds
    Stuck // a cycle is stuck in a callback: nothing is freed until it returns
  };
  // What the worker made of the last Start.
  enum class Verdict
  {
    Pending, // not decided yet (the server is slow or away)
    Started,
    Waiting, // a device or enough of its ports is not there yet: connected when it is
    Refused // the server runs at another rate
  };
  // Called with each incoming MIDI message, on the process thread; the type
  // of RtMidiIn's callback.
  using MidiReceiver = void (*)(double deltaTime, std::vector<unsigned char>* message, void* userData);

  // Frames of the largest period served; a bigger one is output as silence.
  static constexpr uint32_t kMaxFrames = 8192;

  JackAudio();
  ~JackAudio();
  JackAudio(const JackAudio&) = delete;
  JackAudio& operator=(const JackAudio&) = delete;

  // Wants the client (named after the program, with the input ports
  // "inport 0" and "inport 1" and the output ports "outport 0" and
  // "outport 1") open, and waits up to `wait` for it: true when open.
  bool Open(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  // Wants it closed, with its ports; waits up to `wait`. True when closed
  // (a Stuck client stays open).
  bool Close(std::chrono::milliseconds wait = std::chrono::milliseconds(1500));
  // Ends the worker, with the client closed; true when it ended within
  // `wait`. Otherwise it is held up in the server and keeps this object:
  // the owner must then leave it be.
  bool Quit(std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  State GetState() const;
  bool IsOpen() const { return GetState() == State::Open; }
  // Takes the loss events since the last call: true once per loss.
  bool TakeLoss() { return mLossEvents.exchange(0) != 0; }
  // The name the server gave the client; empty when not open.
  std::string ClientName() const;

  // The other clients of the server with audio ports, as last read.
  std::vector<Device> Devices() const;
  // Reads the lists anew now (ports that another client registered a moment
  // ago, whose notice is still under way); waits up to `wait`.
  void Refresh(std::chrono::milliseconds wait = std::chrono::milliseconds(500));
  // Counts every change of the lists (devices and MIDI ports).
  uint64_t ListsVersion() const { return mListsVersion.load(); }
  uint32_t SampleRate() const;
  // The server's period as the buffer-size callback last told it.
  uint32_t Period() const { return mPeriod.load(); }

  // Wants the inputs connected from the first two audio ports of inDevice
  // that give sound from firstIn on (none when inDevice is empty), and the
  // outputs to those of outDevice that take it from firstOut on, and
  // callback run at every cycle, at `rate`. Before the callback first runs
  // on a client, prepare is called on the worker, with no callback running
  // (the stream starts afresh after the client was opened again). Waits up
  // to `wait` for the verdict; the reason of any other than Started is in
  // `error`. The wish stays until Stop: a Waiting stream starts when its
  // devices are there.
  Verdict Start(const std::string& inDevice, const std::string& outDevice, uint32_t rate, uint32_t firstIn,
                uint32_t firstOut, RtAudioCallback callback, void (*prepare)(), std::string& error,
                std::chrono::milliseconds wait = std::chrono::milliseconds(1000));
  // No stream is wanted: at its return the callback no longer starts (one
  // already running may finish); the ports are disconnected by the worker.
  void Stop();
  // A stream is wanted (since Start, until Stop).
  bool StreamWanted() const;
  // A stream is wanted and its callback runs.
  bool Running() const { return mCallback.load() != nullptr; }

  // The full names of the other clients' MIDI ports a port of the direction
  // can connect to: those that send for In, those that take for Out.
  std::vector<std::string> MidiPorts(Midi direction) const;
  // Wants the client's MIDI port `name` for the direction and, unless
  // `other` is empty (a port others connect to), connected to `other`
  // whenever that is there. False, with the reason in error, when the
  // server refused the port or did not answer within a moment (the wish
  // then stays).
  bool OpenMidi(Midi direction, const std::string& name, const std::string& other, std::string& error);
  void CloseMidi(Midi direction);
  // A port of the direction is wanted connected to another port (one
  // others connect to does not count, as in RtMidi); the connection is made
  // whenever that port is there.
  bool MidiConnected(Midi direction) const;
  // Where incoming messages go; null: nowhere. Returns once no cycle hands a
  // message to the one before (or the gate's limit passed).
  void SetMidiReceiver(MidiReceiver receiver, void* userData);
  // Drops system exclusive, timing (time code, clock) and active sensing
  // messages before they reach the receiver.
  void SetMidiIgnored(bool sysex, bool timing, bool sensing);
  // Queues a message for the next cycle's output; false when no output port
  // is open or the queue is full.
  bool SendMidi(const unsigned char* message, size_t size);

private:
  struct StreamWish
  {
    bool wanted = false;
    std::string in, out;
    uint32_t rate = 0, firstIn = 0, firstOut = 0;
    RtAudioCallback callback = nullptr;
    void (*prepare)() = nullptr;
    uint64_t id = 0;
  };
  struct MidiWish
  {
    bool wanted = false;
    std::string name, other;
    uint64_t id = 0;
  };
  struct PortEntry
  {
    std::string client, name;
    unsigned long flags;
  };

  static int Process(uint32_t n, void* arg);
  static int BufferSize(uint32_t n, void* arg);
  static int Xrun(void* arg);
  void ProcessAudio(uint32_t n);
  void ProcessMidiIn(uint32_t n);
  void ProcessMidiOut(uint32_t n);

  // The gate: returns once every cycle that began before it has ended:
  // true. False after kGateLimit (the client is Stuck from then on), and at
  // once while it is.
  bool WaitForCycle();

  // The worker and its steps; they alone call the server.
  void Work();
  void Reconcile(std::unique_lock<std::mutex>& lock);
  void OpenClient();
  void CloseClient();
  void ReadLists();
  std::vector<PortEntry> OtherPorts(const char* type, std::map<std::string, bool>& known);
  void KeepStream(const StreamWish& wish, bool changed);
  void DropStream();
  void KeepMidi(int direction, const MidiWish& wish, bool changed);
  void DropMidi(int direction);
  bool ConnectAll(const std::vector<std::string>& theirs, jack_port_t* const mine[2], bool fromDevice);
  void Say(const std::string& line);
  void Poke();
  void Publish(State state);

  // Worker side; only the worker touches these.
  jack_client_t* mClient = nullptr;
  jack_port_t* mIn[2] = {};
  jack_port_t* mOut[2] = {};
  uint64_t mStreamDone = 0, mMidiDone[2] = {};
  uint64_t mStreamRan = 0; // the wish whose callback ran on some client
  bool mStreamWhole = false; // every connection of the stream was there at the last look
  bool mStreamSaidGone = false;
  Clock::time_point mNextOpen{};
  Clock::time_point mLastRead{};
  uint64_t mWatchCycles = 0;
  Clock::time_point mWatchFrom{};
  std::vector<PortEntry> mAudioPorts, mMidiPortsSeen;
  struct Link
  {
    std::string mine, theirs;
    bool fromDevice;
  };
  std::vector<Link> mLinked; // the connections the stream made, while the device's port stays
  bool mMidiOtherThere[2] = {};

  // Shared with the user-interface thread, under mMutex.
  mutable std::mutex mMutex;
  std::condition_variable mWake, mDone;
  bool mQuit = false, mWantOpen = false, mWorkerEnded = false;
  bool mPoked = false; // a wish changed since the worker last looked
  uint64_t mPasses = 0;
  StreamWish mStream;
  MidiWish mMidi[2];
  State mState = State::Closed;
  Verdict mVerdict = Verdict::Pending;
  std::string mVerdictText;
  uint64_t mVerdictId = 0;
  std::string mMidiError[2];
  uint64_t mMidiAnswered[2] = {};
  std::vector<Device> mDevices;
  std::vector<std::string> mMidiIn, mMidiOut;
  uint32_t mRate = 0;
  std::string mName;
  uint64_t mNextId = 0;
  std::thread mWorker;

  // Shared with JACK's threads.
  std::atomic<RtAudioCallback> mCallback{nullptr};
  std::vector<double> mInBuffer, mOutBuffer; // two non-interleaved channels each
  std::atomic<jack_port_t*> mMidiPort[2] = {};
  std::atomic<MidiReceiver> mReceiver{nullptr};
  std::atomic<void*> mReceiverData{nullptr};
  MidiInFilter mMidiInFilter; // whole messages only, without what is ignored; process thread
  std::vector<unsigned char> mMessage; // the message handed to the receiver, preallocated
  jack_ringbuffer_t* mOutQueue = nullptr; // size, then the bytes, for each message
  std::atomic<uint64_t> mCyclesBegun{0}, mCyclesEnded{0};
  std::atomic<uint64_t> mStuckUntil{0}; // Stuck while fewer cycles ended
  std::atomic<bool> mStuck{false};
  std::atomic<bool> mLost{false};
  std::atomic<uint32_t> mLossEvents{0};
  std::atomic<bool> mGraphChanged{false};
  std::atomic<uint64_t> mListsVersion{0};
  std::atomic<uint32_t> mPeriod{0};
  std::atomic<bool> mXrun{false};
};
