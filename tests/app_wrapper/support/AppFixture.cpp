/*
 * Wraps each in-process application test. SetUp copies every application global and the host
 * operations into mSaved, then installs fresh or null values. TearDown frees what the globals hold
 * by then and copies the saved values back. mSetUp links the two, so a TearDown that follows a
 * SetUp which never ran leaves the globals untouched.
 */
#include "AppFixture.h"

#include "AudioHost.h"
#include "JackAudio.h"
#include "LiveAudio.h"
#include "MidiPorts.h"

#include <RtAudio.h>
#include <RtMidi.h>

void AppFixture::SetUp()
{
  mSaved = {gHWND,
            gPluginInstance,
            gState,
            gTempState,
            gActiveState,
            gINIPath,
            gDAC,
            gAudioInputDevs,
            gAudioOutputDevs,
            gAudioIDDevNames,
            gIOVS,
            gSigVS,
            gBufIndex,
            gVecElapsed,
            gFadeMult,
            gCallbackBeats.load(),
            gUnderflowsToReport.load(),
            gMidiIn,
            gMidiOut,
            gMIDIInputDevNames,
            gMIDIOutputDevNames,
            Host()};
  // Set only once the copy is complete, so TearDown never restores from an empty mSaved.
  mSetUp = true;
  LiveAudio::Get().Reset();
  gHWND = nullptr;
  gPluginInstance = nullptr;
  gDAC = nullptr;
  gMidiIn = nullptr;
  gMidiOut = nullptr;
  // The trailing () zero-fills the buffer, so the settings path starts as an empty string.
  gINIPath = new char[kINIPathSize]();
  if (mRecords == Records::kFresh)
  {
    gState = new AppState();
    gTempState = new AppState();
    gActiveState = new AppState();
  }
  else
  {
    // Null records let the application's own start-up make them, as it would outside a test.
    gState = gTempState = gActiveState = nullptr;
  }
}

void AppFixture::TearDown()
{
  if (!mSetUp) return;
  mSetUp = false;
  // The program's JACK client runs the callback into the records deleted below.
  OwnJackClient().Close();
  LiveAudio::Get().Reset();
  delete gMidiIn;
  delete gMidiOut;
  delete gDAC;
  delete gState;
  delete gTempState;
  delete gActiveState;
  delete[] gINIPath;

  // Restoring comes only after the deletes, so the saved objects are never freed here.
  gHWND = mSaved.hwnd;
  gPluginInstance = mSaved.plugin;
  gState = mSaved.state;
  gTempState = mSaved.tempState;
  gActiveState = mSaved.activeState;
  gINIPath = mSaved.iniPath;
  gDAC = mSaved.dac;
  gAudioInputDevs = mSaved.audioInputDevs;
  gAudioOutputDevs = mSaved.audioOutputDevs;
  gAudioIDDevNames = mSaved.audioDevNames;
  gIOVS = mSaved.iovs;
  gSigVS = mSaved.sigvs;
  gBufIndex = mSaved.bufIndex;
  gVecElapsed = mSaved.vecElapsed;
  gFadeMult = mSaved.fadeMult;
  gCallbackBeats = mSaved.callbackBeats;
  gUnderflowsToReport = mSaved.underflowsToReport;
  gMidiIn = mSaved.midiIn;
  gMidiOut = mSaved.midiOut;
  gMIDIInputDevNames = mSaved.midiInputNames;
  gMIDIOutputDevNames = mSaved.midiOutputNames;
  Host() = mSaved.host;
}
