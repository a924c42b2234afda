#pragma once
// The application's MIDI input and output objects as the MIDI host uses
// them, with RtMidi's operations. On JACK their ports are the program's own
// client's (JackAudio); elsewhere each is an RtMidi object of the API asked
// for. Failures arrive as RtMidiError.
//
// Threads: user-interface thread, except the input callback (RtMidi's
// receive thread, or JACK's process thread) and sendMessage (the thread the
// plug-in sends on).

#include "IPlugStandalone.h"

#include <RtMidi.h>

#include <string>

// The ports one direction can connect to, and the application's own port.
class MidiPorts
{
public:
  virtual ~MidiPorts() = default;
  // Reads the ports anew before a walk over them; a library that reads them
  // at every call has nothing to do.
  virtual void refresh() {}
  virtual unsigned int getPortCount() = 0;
  // Empty for a port that is not there (any more).
  virtual std::string getPortName(unsigned int portNumber) = 0;
  // Connects the application's own port, named portName, to port portNumber.
  virtual void openPort(unsigned int portNumber, const std::string& portName) = 0;
  // Connects the application's own port, named portName, to the port named
  // other as soon as that is there: true when the object can wait so (the
  // program's JACK client); false, with nothing opened, otherwise.
  virtual bool openPortWhenThere(const std::string& /*other*/, const std::string& /*portName*/) { return false; }
  // The application's own port, for other programs to connect to.
  virtual void openVirtualPort(const std::string& portName) = 0;
  virtual void closePort() = 0;
  // A connection made by openPort is open (a virtual port does not count).
  virtual bool isPortOpen() const = 0;
};

class MidiIn : public MidiPorts
{
public:
  virtual void setCallback(RtMidiIn::RtMidiCallback callback, void* userData) = 0;
  // Returns once no callback runs.
  virtual void cancelCallback() = 0;
  virtual void ignoreTypes(bool sysex, bool timing, bool sensing) = 0;
};

class MidiOut : public MidiPorts, public IMidiSender
{};

// The objects for the API, with RtMidi's client names (unused on JACK,
// where the ports are the program's own client's). On RtMidi's APIs they
// throw what RtMidi throws.
MidiIn* NewMidiIn(RtMidi::Api api, const std::string& clientName);
MidiOut* NewMidiOut(RtMidi::Api api, const std::string& clientName);
