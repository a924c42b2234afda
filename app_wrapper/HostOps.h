#pragma once
// The operations the frame's start-up, the preferences dialog and
// InitialiseMidi ask of the audio and MIDI hosts and the desktop, in one
// table: the application's one test seam. The defaults are the real
// operations; tests put recorders in their place and restore the table after.
//
// Threads: user-interface thread.

#include <RtAudio.h>
#include <RtMidi.h>

class MidiIn;
class MidiOut;

#include <string>

struct HostOps
{
  bool (*tryToChangeAudioDriverType)();
  void (*probeAudioIO)();
  bool (*tryToChangeAudio)();
  bool (*audioAvailable)(); // an audio object exists
  void (*deviceInfo)(unsigned int id, RtAudio::DeviceInfo* info); // an error reads as not probed
  // Build the MIDI objects (MidiPorts.h); like the library, they throw
  // RtMidiError when they cannot.
  MidiIn* (*makeMidiIn)(RtMidi::Api api, const std::string& clientName);
  MidiOut* (*makeMidiOut)(RtMidi::Api api, const std::string& clientName);
  bool (*initialiseMidi)();
  void (*probeMidiIO)();
  bool (*midiAvailable)(); // both MIDI objects exist
  bool (*chooseMidiInput)(const char* name);
  bool (*chooseMidiOutput)(const char* name);
  bool (*openAudioMidiSetup)();
};

// The table in use.
HostOps& Host();
// The real operations.
HostOps DefaultHost();
