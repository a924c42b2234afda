#pragma once
// The application's own JACK client, its one client of the server (jackd2,
// or PipeWire's JACK library): the live audio stream when the audio API is
// JACK, and the JACK MIDI ports. A "device" is another client of the
// server; its audio ports are found by name at every start. A period change
// is followed in place: the process callback serves any frame count the
// server hands it.
//
// The client is active from Open to Close, with its four audio ports; a
// start connects them and hands the process callback the stream callback, a
// stop takes it back. One client per program matters: after a server loss,
// JACK's library frees every client still open at the next open, so a
// client it does not know to be lost would be freed under its owner.
//
// Threads: every call on the user-interface thread, except SendMidi (one
// thread at a time, as a MIDI library's send). The process callback runs on
// JACK's real-time thread: it calls the stream callback, the MIDI receiver
// and drains the MIDI output queue, reading what the user-interface thread
// published; a change of what it reads returns once no cycle runs with the
// old. JACK's notification thread only sets atomics (period, xrun, server
// gone).

#include "MidiInFilter.h"

#include <RtAudio.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

class JackAudio
{
public:
  // A client of the server with audio ports, in the order the server lists them.
  struct Device
  {
    std::string name;
    unsigned int inputChannels = 0; // its ports that give sound
    unsigned int outputChannels = 0; // its ports that take sound
    bool physicalSource = false; // a hardware capture device
    bool physicalSink = false;
  };
  enum class Midi
  {
    In,
    Out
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

  // Opens the client (named after the program) with its two input ports
  // "inport 0" and "inport 1" and two output ports "outport 0" and
  // "outport 1", and activates it; true when open already. False when no
  // server answers.
  bool Open();
  // Deactivates (unless the server is gone) and closes the client, with its
  // MIDI ports. After the server went away this is what JACK asks of its
  // clients. A client whose process thread is stuck in a callback stays open.
  void Close();
  bool IsOpen() const { return mClient != nullptr; }
  // The server shut down or dropped the client since it opened.
  bool Lost() const { return mLost.load(); }
  // The name the server gave the client; empty when not open.
  std::string ClientName() const;

  // The other clients of the server with audio ports; empty without a client.
  std::vector<Device> Devices() const;
  uint32_t SampleRate() const;
  // The server's period as the buffer-size callback last told it.
  uint32_t Period() const { return mPeriod.load(); }

  // Connects the inputs from the first two audio ports of inDevice that give
  // sound from firstIn on, and the outputs to those of outDevice that take it
  // from firstOut on, then runs callback at every cycle. False, with the
  // reason in error and nothing connected, when the rate is not the server's
  // or a device or a port is not there.
  bool Start(const std::string& inDevice, const std::string& outDevice, uint32_t rate, uint32_t firstIn,
             uint32_t firstOut, RtAudioCallback callback, std::string& error);
  // No callback runs after it returns (unless one is stuck in the plug-in:
  // then it returns after two seconds); the audio ports are disconnected.
  void Stop();
  bool Running() const { return mRunning; }

  // The full names of the other clients' MIDI ports a port of the direction
  // can connect to: those that send for In, those that take for Out.
  std::vector<std::string> MidiPorts(Midi direction) const;
  // Registers the client's MIDI port `name` for the direction and, unless
  // `other` is empty (a port others connect to), connects it to `other`. A
  // port open before is closed first. False, with the reason in error and
  // no port, when there is no server or it refused.
  bool OpenMidi(Midi direction, const std::string& name, const std::string& other, std::string& error);
  void CloseMidi(Midi direction);
  // A port of the direction is open and was connected to another at its
  // opening (a port others connect to does not count, as in RtMidi).
  bool MidiConnected(Midi direction) const;
  // Where incoming messages go; null: nowhere. Returns once no cycle hands a
  // message to the one before.
  void SetMidiReceiver(MidiReceiver receiver, void* userData);
  // Drops system exclusive, timing (time code, clock) and active sensing
  // messages before they reach the receiver.
  void SetMidiIgnored(bool sysex, bool timing, bool sensing);
  // Queues a message for the next cycle's output; false when no output port
  // is open or the queue is full.
  bool SendMidi(const unsigned char* message, size_t size);

private:
  static int Process(uint32_t n, void* arg);
  static int BufferSize(uint32_t n, void* arg);
  static int Xrun(void* arg);
  void ProcessAudio(uint32_t n);
  void ProcessMidiIn(uint32_t n);
  void ProcessMidiOut(uint32_t n);
  // Returns once every cycle that began before it has ended: true. False
  // after two seconds (a cycle never takes that long unless a callback is
  // stuck inside the plug-in), and at once from then on.
  bool WaitForCycle();
  bool Connect(const std::string& device, unsigned long direction, uint32_t first, bool fromDevice,
               std::string& error);

  jack_client_t* mClient = nullptr;
  // Registered before activation and kept until the close.
  jack_port_t* mIn[2] = {};
  jack_port_t* mOut[2] = {};
  bool mRunning = false;
  std::atomic<RtAudioCallback> mCallback{nullptr};
  std::vector<double> mInBuffer, mOutBuffer; // two non-interleaved channels each
  std::atomic<jack_port_t*> mMidiPort[2] = {};
  bool mMidiConnected[2] = {};
  std::atomic<MidiReceiver> mReceiver{nullptr};
  std::atomic<void*> mReceiverData{nullptr};
  MidiInFilter mMidiInFilter; // whole messages only, without what is ignored; process thread
  std::vector<unsigned char> mMessage; // the message handed to the receiver, preallocated
  jack_ringbuffer_t* mOutQueue = nullptr; // size, then the bytes, for each message
  std::atomic<uint64_t> mCyclesBegun{0}, mCyclesEnded{0};
  // A cycle outlasted a wait: what it may still use is left in place, and
  // the client is left open.
  bool mStuck = false;
  std::atomic<bool> mLost{false};
  std::atomic<uint32_t> mPeriod{0};
  std::atomic<bool> mXrun{false};
};
