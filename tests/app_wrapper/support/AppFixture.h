#pragma once
// The fixture of every test that runs the application's own code in process.
// It saves each of the application's globals (AppGlobals.h) and the host
// operations (HostOps.h) before the test and puts them back after it, so no test sees another's leftovers
// and no fixture rebuilds the globals by hand.

#include "AppGlobals.h"
#include "AppState.h"
#include "HostOps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class AppFixture : public ::testing::Test
{
protected:
  // Whether the fixture makes the settings records or the code under test
  // does (the application's own start-up).
  enum class Records
  {
    kFresh,
    kMadeByTheApplication
  };
  explicit AppFixture(Records records = Records::kFresh) : mRecords(records) {}

  // Saves every global, then gives the settings path a fresh empty buffer and,
  // unless the application makes them, fresh records to gState, gTempState
  // and gActiveState. The audio and MIDI objects and the plug-in start out
  // null; the tests point gPluginInstance at a plug-in of their own.
  void SetUp() override;
  // Deletes the MIDI and audio objects, the settings records and the path
  // the globals hold at this point (the application's own shut-down leaves
  // them null), then restores every saved value. The plug-in is the test's.
  // Does nothing when SetUp did not run (a derived SetUp stopped before it).
  void TearDown() override;

private:
  Records mRecords;
  bool mSetUp = false;
  struct Saved
  {
    HWND hwnd;
    IPlugBase* plugin;
    AppState* state;
    AppState* tempState;
    AppState* activeState;
    char* iniPath;
    RtAudio* dac;
    std::vector<uint32_t> audioInputDevs, audioOutputDevs;
    std::vector<std::string> audioDevNames;
    uint32_t iovs, sigvs, bufIndex, vecElapsed;
    double fadeMult;
    uint32_t callbackBeats, underflowsToReport;
    MidiIn* midiIn;
    MidiOut* midiOut;
    std::vector<std::string> midiInputNames, midiOutputNames;
    HostOps host;
  } mSaved{};
};
