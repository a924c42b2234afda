#pragma once
// The application's own JACK client: the live audio stream when the audio
// API is JACK (jackd2, or PipeWire's JACK library). A "device" is another
// client of the server; its audio ports are found by name at every start.
// A period change is followed in place: the process callback serves any
// frame count the server hands it.
//
// Threads: every call on the user-interface thread. The process callback
// runs on JACK's real-time thread and calls the stream callback given to
// Start; it reads the ports and two preallocated buffers and counts xruns.
// JACK's notification thread only sets atomics (period, xrun, server gone).

#include <RtAudio.h>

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

  // Frames of the largest period served; a bigger one is output as silence.
  static constexpr uint32_t kMaxFrames = 8192;

  JackAudio();
  ~JackAudio();
  JackAudio(const JackAudio&) = delete;
  JackAudio& operator=(const JackAudio&) = delete;

  // Opens the client (named after the program) with its two input and two
  // output ports, without activating it; true when open already. False when
  // no server answers.
  bool Open();
  // Deactivates (unless the server is gone) and closes the client. After the
  // server went away this is what JACK asks of its clients.
  void Close();
  bool IsOpen() const { return mClient != nullptr; }
  // The server shut down or dropped the client since it opened.
  bool Lost() const { return mLost.load(); }

  // The other clients of the server with audio ports; empty without a client.
  std::vector<Device> Devices() const;
  uint32_t SampleRate() const;
  // The server's period as the buffer-size callback last told it.
  uint32_t Period() const { return mPeriod.load(); }

  // Activates the client and connects it: inputs from the first two audio
  // ports of inDevice that give sound from firstIn on, outputs to those of
  // outDevice that take it, from firstOut on. False, with the reason in
  // error and the client inactive, when the rate is not the server's or a
  // device or a port is not there.
  bool Start(const std::string& inDevice, const std::string& outDevice, uint32_t rate, uint32_t firstIn,
             uint32_t firstOut, RtAudioCallback callback, std::string& error);
  // Deactivates the client: no callback runs after it returns.
  void Stop();
  bool Running() const { return mActive; }
  // Process cycles since the client opened.
  uint32_t Cycles() const { return mCycles.load(std::memory_order_relaxed); }

private:
  static int Process(uint32_t n, void* arg);
  static int BufferSize(uint32_t n, void* arg);
  static int Xrun(void* arg);
  bool Connect(const std::string& device, unsigned long direction, uint32_t first, bool fromDevice,
               std::string& error);

  jack_client_t* mClient = nullptr;
  jack_port_t* mIn[2] = {};
  jack_port_t* mOut[2] = {};
  bool mActive = false;
  RtAudioCallback mCallback = nullptr;
  std::vector<double> mInBuffer, mOutBuffer; // two non-interleaved channels each
  std::atomic<bool> mLost{false};
  std::atomic<uint32_t> mPeriod{0};
  std::atomic<bool> mXrun{false};
  std::atomic<uint32_t> mCycles{0};
};
