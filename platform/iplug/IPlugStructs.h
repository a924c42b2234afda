#pragma once
// The instance record a host adapter hands to a new plug-in. The application
// fills the bundle id and its MIDI output; the plug-in modules leave it empty.

#include "WDL.h"

struct IPlugInstanceInfo
{
  WDL_String mBundleID;
  void* mRTMidiOut = nullptr; // IMidiSender*
  unsigned short* mMidiOutChan = nullptr; // 0 = off, 1..16 = channel
};

// A channel configuration: input count and output count.
struct ChannelIO
{
  int mIn = 0;
  int mOut = 0;
};
