#include "MidiInFilter.h"

#include <algorithm>

namespace {

// Data bytes after a status byte; -1: no message starts with it.
int DataBytes(unsigned char status)
{
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2; // program change, channel pressure: 1
  switch (status)
  {
    case 0xF1: // time code quarter frame
    case 0xF3: // song select
      return 1;
    case 0xF2: return 2; // song position
    case 0xF6: return 0; // tune request
    default: return -1;
  }
}

} // namespace

void MidiInFilter::SetIgnored(bool sysex, bool timing, bool sensing)
{
  mIgnored.store((sysex ? kSysex : 0u) | (timing ? kTiming : 0u) | (sensing ? kSensing : 0u),
                 std::memory_order_relaxed);
}

void MidiInFilter::Feed(const unsigned char* bytes, size_t size)
{
  mBytes = bytes;
  mSize = bytes ? size : 0;
  mPos = 0;
  mShort[0] = 0;
  mHave = 0;
}

void MidiInFilter::Reset()
{
  Feed(nullptr, 0);
  mSysex = Sysex::None;
}

bool MidiInFilter::Next(const unsigned char*& message, size_t& size)
{
  const uint32_t ignored = mIgnored.load(std::memory_order_relaxed);
  while (mPos < mSize)
  {
    const unsigned char b = mBytes[mPos++];
    if (b >= 0xF8)
    {
      if ((b == 0xF8 && (ignored & kTiming)) || (b == 0xFE && (ignored & kSensing))) continue;
      mOneByte = b;
      message = &mOneByte;
      size = 1;
      return true;
    }
    if (b < 0x80)
    {
      if (mSysex == Sysex::Keeping)
      {
        if (mSysexLength + 1 < kMostBytes) // room for F7 after it
          mSysexBytes[mSysexLength++] = b;
        else
          mSysex = Sysex::Dropping; // too long to hand on whole
        continue;
      }
      if (mSysex == Sysex::Dropping || mShort[0] == 0) continue;
      mShort[1 + mHave++] = b;
      if (mHave < mNeed) continue;
      mHave = 0;
      std::copy(mShort, mShort + 1 + mNeed, mMessage);
      if (mShort[0] >= 0xF0) mShort[0] = 0; // system common sets no running status
      if (mMessage[0] == 0xF1 && (ignored & kTiming)) continue;
      message = mMessage;
      size = 1 + mNeed;
      return true;
    }
    // A status byte ends whatever was under way; unfinished, it is dropped.
    const Sysex sysex = mSysex;
    mSysex = Sysex::None;
    mShort[0] = 0;
    mHave = 0;
    if (b == 0xF7)
    {
      if (sysex != Sysex::Keeping) continue;
      mSysexBytes[mSysexLength++] = b;
      message = mSysexBytes;
      size = mSysexLength;
      return true;
    }
    if (b == 0xF0)
    {
      mSysex = (ignored & kSysex) ? Sysex::Dropping : Sysex::Keeping;
      mSysexBytes[0] = b;
      mSysexLength = 1;
      continue;
    }
    const int need = DataBytes(b);
    if (need < 0) continue;
    if (need == 0)
    {
      mOneByte = b;
      message = &mOneByte;
      size = 1;
      return true;
    }
    mShort[0] = b;
    mNeed = static_cast<size_t>(need);
  }
  return false;
}
