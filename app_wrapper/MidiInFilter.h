#pragma once
// Turns incoming MIDI events (JACK MIDI events, each a run of bytes) into
// whole messages of the length their status gives, as RtMidi's objects hand
// them on: the receiver never sees a fragment, a data byte without status, a
// truncated message or a kind it ignores.
//
// How events are read:
// - A system-exclusive message (F0 .. F7) may be split over several events:
//   its state is kept from one event to the next. It is handed on whole when
//   sysex is not ignored and it fits kMostBytes, else dropped whole. Any
//   status byte but a real-time one ends it unfinished: it is dropped.
// - Real-time bytes (F8 .. FF) are one-byte messages wherever they stand,
//   inside a sysex or between a status and its data too, and leave the
//   message around them intact.
// - An event may hold several messages, and running status inside it (data
//   bytes that repeat the last channel status). Every other message lies in
//   one event, as JACK MIDI requires: at an event's start running status is
//   forgotten and a message the event before left unfinished is dropped.
// - Undefined system common statuses (F4, F5) and a stray F7 are dropped.
//
// Threads: SetIgnored on any thread; Feed, Next and Reset on the receiving
// thread only. Feed and Next allocate nothing, lock nothing and make no
// system call.

#include <atomic>
#include <cstddef>
#include <cstdint>

class MidiInFilter
{
public:
  // Bytes of the longest system-exclusive message handed on, F0 and F7 included.
  static constexpr size_t kMostBytes = 32768;

  // The kinds RtMidi's ignoreTypes covers: sysex (F0), timing (F1 time
  // code, F8 clock), active sensing (FE). A change applies from the next
  // message on; a sysex under way keeps what was decided at its F0.
  void SetIgnored(bool sysex, bool timing, bool sensing);
  // Starts on the next event; its bytes must stay valid until Next returns
  // false or Feed is called again.
  void Feed(const unsigned char* bytes, size_t size);
  // The next whole message of the event, valid until the next call; false
  // once the event holds no more.
  bool Next(const unsigned char*& message, size_t& size);
  // Forgets everything under way (the input changed or events were missed).
  void Reset();

private:
  enum Ignored : uint32_t
  {
    kSysex = 1,
    kTiming = 2,
    kSensing = 4
  };
  enum class Sysex
  {
    None,
    Keeping,
    Dropping
  };

  std::atomic<uint32_t> mIgnored{0};
  const unsigned char* mBytes = nullptr;
  size_t mSize = 0, mPos = 0;
  // The message under way: status (0: none) and the data bytes after it.
  unsigned char mShort[3] = {};
  size_t mNeed = 0, mHave = 0;
  unsigned char mMessage[3] = {}; // the last one handed on, apart from what is under way
  unsigned char mOneByte = 0; // a real-time byte or tune request
  Sysex mSysex = Sysex::None;
  size_t mSysexLength = 0;
  unsigned char mSysexBytes[kMostBytes];
};
