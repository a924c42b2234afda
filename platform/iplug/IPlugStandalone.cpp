/*
 * Application-build side of the plug-in: it runs the effect's processing under the plug-in mutex,
 * sends outgoing MIDI as three raw bytes through the application's sender, and resizes the
 * application's main window to fit the editor. The MIDI output and the channel setting are
 * pointers into the application, taken from the instance record.
 */
#include "IPlugStandalone.h"

#include "swell_windows.h"

#include "Denormals.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <iostream>

IPlugStandalone::IPlugStandalone(IPlugInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
                                 const char* effectName, const char* productName, const char* mfrName,
                                 int vendorVersion, int uniqueID, int mfrID, int latency, bool plugDoesMidi,
                                 bool plugDoesChunks, bool plugIsInst, int plugScChans)
  : IPlugBase(instanceInfo, nParams, channelIOStr, nPresets, effectName, productName, mfrName, vendorVersion, uniqueID,
              mfrID, latency, plugDoesMidi, plugDoesChunks, plugIsInst, plugScChans),
    mBundleID(instanceInfo.mBundleID.Get()), mMidiOut(instanceInfo.mRTMidiOut), mMidiOutChan(instanceInfo.mMidiOutChan)
{}

void IPlugStandalone::LockMutexAndProcessDoubleReplacing(double** inputs, double** outputs, int nFrames)
{
  // The lock and the subnormal flush both last until return, so the whole block runs under both.
  IMutexLock lock(this);
  ScopedFlushDenormals noDenormals;
  ProcessDoubleReplacing(inputs, outputs, nFrames);
}

bool IPlugStandalone::SendMidiMsg(IMidiMsg* pMsg)
{
  // Without declared MIDI use, an output or a message, nothing is sent and false is returned.
  if (!DoesMIDI() || !mMidiOut || !pMsg) return false;
  IMidiSender* out = static_cast<IMidiSender*>(mMidiOut);

  unsigned char status = pMsg->mStatus;
  // The user-interface thread writes the setting while we read it.
  const unsigned short chan =
    mMidiOutChan ? std::atomic_ref<unsigned short>(*mMidiOutChan).load(std::memory_order_relaxed) : 0;
  const IMidiMsg::EStatusMsg kind = pMsg->StatusMsg();
  // The kind goes into the high four bits and the setting minus one into the low four, so setting
  // 3 gives low bits 2.
  if (kind != IMidiMsg::kNone && chan >= 1 && chan <= 16) status = static_cast<unsigned char>((kind << 4) | (chan - 1));

  const unsigned char bytes[3] = {status, pMsg->mData1, pMsg->mData2};
  try
  {
    out->sendMessage(bytes, sizeof bytes);
  }
  catch (const std::exception& e) // the MIDI library's error; must not escape the MIDI thread
  {
    std::cerr << "\n" << e.what() << "\n\n"; // the application defers the library text to its UI thread
    return false;
  }
  return true;
}

void IPlugStandalone::ResizeGraphics(int w, int h)
{
  if (!sMainWindow || !*sMainWindow) return;
  // The title bar is added so the editor keeps its full height; the flags keep position, stacking
  // order and focus.
  SetWindowPos(*sMainWindow, nullptr, 0, 0, w, h + SWELL_TITLEBAR_HEIGHT, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
