#pragma once
// A short MIDI message with its sample offset in the current block.

struct IMidiMsg
{
  enum EStatusMsg
  {
    kNone = 0,
    kNoteOff = 8,
    kNoteOn = 9,
    kPolyAftertouch = 10,
    kControlChange = 11,
    kProgramChange = 12,
    kChannelAftertouch = 13,
    kPitchWheel = 14
  };

  int mOffset = 0;
  unsigned char mStatus = 0, mData1 = 0, mData2 = 0;

  IMidiMsg() = default;
  IMidiMsg(int offset, unsigned char s, unsigned char d1, unsigned char d2)
    : mOffset(offset), mStatus(s), mData1(d1), mData2(d2)
  {}

  // Channel 0 to 15 of a channel message.
  int Channel() const { return mStatus & 0x0F; }
  // The channel message kind, or kNone for system messages.
  EStatusMsg StatusMsg() const
  {
    unsigned int e = mStatus >> 4;
    if (e < kNoteOff || e > kPitchWheel) return kNone;
    return static_cast<EStatusMsg>(e);
  }
};
