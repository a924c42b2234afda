#pragma once
// The application's MIDI input and output: the two objects (MidiPorts.h),
// the port lists probed at start-up, the choice of a port by its stored name,
// and the input callback that hands messages to the plug-in. Its globals (the
// two objects and the port lists) are declared in AppGlobals.h;
// InitialiseMidi builds the objects through Host() (HostOps.h).
//
// Threads: everything here runs on the user-interface thread except
// MIDICallback, which runs on RtMidi's receive thread (on JACK, the process
// thread of the program's own client). The callback reads
// gState->mMidiInChannel (through std::atomic_ref) and gPluginInstance
// without a lock; the MIDI globals are written only on the UI thread. It
// never prints: odd messages are counted and ReportMidiEvents prints them.

#include "AppGlobals.h"

#include <RtMidi.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// UI thread: JACK MIDI when the audio object runs on JACK (ports of the
// program's own client), else the ALSA sequencer.
RtMidi::Api MidiApiForAudio();
// The output object as the plug-in takes it (an IMidiSender*), or null.
void* MidiSenderForPlug();

// Init, once: creates both objects and installs the callback. False when
// either object could not be created (the error is printed on stderr).
bool InitialiseMidi();
// Init, once, right after InitialiseMidi: fills the two name lists.
void ProbeMidiIO();

// ChooseMidiInput / ChooseMidiOutput: 0 "off", 1 the virtual port, i + 2 the
// library's port i as it is now, -1 no match. Without the object only the
// two fixed names match.
int GetMIDIInPortNumber(const char* name);
int GetMIDIOutPortNumber(const char* name);

// The lookup both of the above run over a port list read through count and
// name; the lowest matching port wins.
int FindMidiPortNumber(const char* name, const char* virtualName, const std::function<unsigned int()>& portCount,
                       const std::function<std::string(unsigned int)>& portName);

// Init and the preferences dialog: closes the port, then opens what the name
// selects. A name that is not there (yet) stays stored: on JACK the port is
// opened and connected when the other comes; elsewhere KeepMidiPorts opens
// it then. False when the object is none, the port is not there, or the
// library refused to open it (its error is printed on stderr).
bool ChooseMidiInput(const char* name);
bool ChooseMidiOutput(const char* name);

// Shut-down, after cancelling the callback: no callback enters the plug-in or
// reads gState from now on, and the call returns once none is inside any
// more (true), or when the time is up (false). InitialiseMidi opens the gate.
bool StopMidiCallbacks(std::chrono::milliseconds limit);
// UI thread timer: prints the odd-length messages the callback counted. A
// run of the same length is folded: the first three get a line each, the
// rest one line with their count once the run ends (another length, a
// second without one, the callbacks stopped), and every ten seconds while
// it lasts.
void ReportMidiEvents();
void ReportMidiEvents(std::chrono::steady_clock::time_point now);
// UI thread timer: on the ALSA sequencer, a stored port that was not there
// is looked for every two seconds and opened when it comes. (On JACK the
// program's client does this itself.)
void KeepMidiPorts(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// UI thread: the audio object's API changed: the MIDI objects of the new
// API (their callback cancelled and waited for first), their port lists,
// and gState's stored ports chosen again. The settings stay as stored.
void ReopenMidiForAudio();
// UI thread: the port lists read anew (the preferences dialog, as it opens
// and when the JACK client sees ports come and go).
void ReprobeMidiIO();

// RtMidi's receive thread, once per message: 1 to 3 bytes become an IMidiMsg
// for the plug-in when they pass the input channel filter.
void MIDICallback(double deltaTime, std::vector<unsigned char>* message, void* userData);
