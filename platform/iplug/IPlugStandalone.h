#pragma once
// Base of the application build: keeps the MIDI output and the output
// channel the application hands over.

#include "IPlugBase.h"
#include "swell_types.h"

#include <cstddef>

// The application's MIDI output as the plug-in sends through it: the
// application hands its object over as a pointer to this (through the
// untyped pointers below).
class IMidiSender
{
public:
  virtual void sendMessage(const unsigned char* message, size_t size) = 0;

protected:
  ~IMidiSender() = default;
};

class IPlugStandalone : public IPlugBase
{
public:
  IPlugStandalone(IPlugInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
                  const char* effectName, const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
                  int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst, int plugScChans);

  EAPI GetAPI() const override { return kAPISA; }

  // Audio thread: the effect's processing under the plug-in mutex, with
  // subnormals flushed, straight on the caller's buffers.
  void LockMutexAndProcessDoubleReplacing(double** inputs, double** outputs, int nFrames);

  // MIDI input thread, through ProcessMidiMsg: sends the message as three
  // bytes on the application's MIDI output, only when the plug-in declared
  // MIDI use. Channel messages take the output channel setting (1 to 16);
  // under other settings, and for system messages, the status goes out as is.
  bool SendMidiMsg(IMidiMsg* pMsg) override;

  const char* GetBundleID() const { return mBundleID.Get(); }
  void* GetMidiOut() const { return mMidiOut; }
  // User-interface thread, while no MIDI callback runs: the application's
  // MIDI output object was replaced (or is gone: null).
  void SetMidiOut(void* midiOut) { mMidiOut = midiOut; }
  unsigned short* GetMidiOutChan() const { return mMidiOutChan; }

  // The editor asks for a new size: the application's main window takes the
  // editor's width and its height plus the title bar. User-interface thread.
  void ResizeGraphics(int w, int h) override;
  // The application, before it creates the plug-in: where the handle of its
  // main window is kept (null while there is none).
  static void SetMainWindowRef(HWND* mainWindow) { sMainWindow = mainWindow; }

protected:
  WDL_String mBundleID;
  void* mMidiOut; // IMidiSender*, owned by the application
  unsigned short* mMidiOutChan; // inside the application's live settings

private:
  static inline HWND* sMainWindow = nullptr;
};
