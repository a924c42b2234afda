/*
 * Builds the MIDI input and output objects for an API. On JACK they act on the program's own JACK
 * client through OwnJackClient(), and elsewhere they wrap an RtMidiIn or RtMidiOut of that API.
 * RtMidiPorts passes each port operation straight to its RtMidi member. JackMidiPorts reads the
 * client's port list for its direction and turns a failed open into an RtMidiError, so callers
 * handle failures from both kinds the same way. The input classes add the callback and the ignore
 * flags, and the output classes add sendMessage.
 */
#include "MidiPorts.h"

#include "JackAudio.h"
#include "LiveAudio.h"

#include <vector>

namespace {

// RtMidi's own object of an API.
template <typename Base, typename Rt>
class RtMidiPorts : public Base
{
public:
  // RtMidi's constructor runs in this initialiser, so whatever it throws leaves NewMidiIn or
  // NewMidiOut with nothing allocated.
  RtMidiPorts(RtMidi::Api api, const std::string& clientName) : mMidi(api, clientName) {}
  unsigned int getPortCount() override { return mMidi.getPortCount(); }
  std::string getPortName(unsigned int portNumber) override { return mMidi.getPortName(portNumber); }
  void openPort(unsigned int portNumber, const std::string& portName) override { mMidi.openPort(portNumber, portName); }
  void openVirtualPort(const std::string& portName) override { mMidi.openVirtualPort(portName); }
  void closePort() override { mMidi.closePort(); }
  bool isPortOpen() const override { return mMidi.isPortOpen(); }

protected:
  Rt mMidi;
};

class RtMidiInput final : public RtMidiPorts<MidiIn, RtMidiIn>
{
public:
  using RtMidiPorts::RtMidiPorts;
  void setCallback(RtMidiIn::RtMidiCallback callback, void* userData) override { mMidi.setCallback(callback, userData); }
  void cancelCallback() override { mMidi.cancelCallback(); }
  void ignoreTypes(bool sysex, bool timing, bool sensing) override { mMidi.ignoreTypes(sysex, timing, sensing); }
};

class RtMidiOutput final : public RtMidiPorts<MidiOut, RtMidiOut>
{
public:
  using RtMidiPorts::RtMidiPorts;
  void sendMessage(const unsigned char* message, size_t size) override { mMidi.sendMessage(message, size); }
};

// A direction of the program's own JACK client, whose port lists the
// client keeps current as ports come and go.
template <typename Base, JackAudio::Midi kDirection>
class JackMidiPorts : public Base
{
public:
  // Only this direction's connection is closed: the object holds a reference to the client and
  // does not own it.
  ~JackMidiPorts() override { mJack.CloseMidi(kDirection); }
  // The client's lists as last read: a walk asks for them anew first.
  void refresh() override { mJack.Refresh(); }
  unsigned int getPortCount() override { return static_cast<unsigned int>(mJack.MidiPorts(kDirection).size()); }
  std::string getPortName(unsigned int portNumber) override
  {
    // Each call copies the client's whole list. An index past its end (ports gone since
    // getPortCount) gives an empty name, as the base contract asks.
    const std::vector<std::string> names = mJack.MidiPorts(kDirection);
    return portNumber < names.size() ? names[portNumber] : std::string();
  }
  void openPort(unsigned int portNumber, const std::string& portName) override
  {
    // The index is checked against a fresh copy of the list, then the connection is made by the
    // name found there, through the same Open as the other paths.
    const std::vector<std::string> names = mJack.MidiPorts(kDirection);
    if (portNumber >= names.size())
      throw RtMidiError("Tarnvel: there is no MIDI port number " + std::to_string(portNumber) + ".",
                        RtMidiError::INVALID_PARAMETER);
    Open(portName, names[portNumber]);
  }
  bool openPortWhenThere(const std::string& other, const std::string& portName) override
  {
    // The other name goes to the client unchecked. A refusal throws like openPort rather than
    // returning false.
    Open(portName, other);
    return true;
  }
  void openVirtualPort(const std::string& portName) override { Open(portName, std::string()); }
  void closePort() override { mJack.CloseMidi(kDirection); }
  bool isPortOpen() const override { return mJack.MidiConnected(kDirection); }

protected:
  // Bound when the object is built to the reference OwnJackClient() returns.
  JackAudio& mJack = OwnJackClient();

private:
  void Open(const std::string& portName, const std::string& other)
  {
    std::string error;
    // The client reports failure through the error text. It becomes a DRIVER_ERROR so callers
    // catch RtMidiError from both kinds of object.
    if (!mJack.OpenMidi(kDirection, portName, other, error)) throw RtMidiError(error, RtMidiError::DRIVER_ERROR);
  }
};

class JackMidiInput final : public JackMidiPorts<MidiIn, JackAudio::Midi::In>
{
public:
  // What RtMidi's objects ignore until told otherwise.
  JackMidiInput() { mJack.SetMidiIgnored(true, true, true); }
  // Runs before the base destructor's CloseMidi, so the receiver is cleared before the port is
  // closed.
  ~JackMidiInput() override { mJack.SetMidiReceiver(nullptr, nullptr); }
  void setCallback(RtMidiIn::RtMidiCallback callback, void* userData) override
  {
    mJack.SetMidiReceiver(callback, userData);
  }
  void cancelCallback() override { mJack.SetMidiReceiver(nullptr, nullptr); }
  void ignoreTypes(bool sysex, bool timing, bool sensing) override { mJack.SetMidiIgnored(sysex, timing, sensing); }
};

class JackMidiOutput final : public JackMidiPorts<MidiOut, JackAudio::Midi::Out>
{
public:
  // A message that does not fit the queue is dropped, as on a full port.
  void sendMessage(const unsigned char* message, size_t size) override { mJack.SendMidi(message, size); }
};

} // namespace

// Only UNIX_JACK gets the client-backed object, which ignores clientName. Any other API goes to
// RtMidi's own object. The caller owns the returned object.
MidiIn* NewMidiIn(RtMidi::Api api, const std::string& clientName)
{
  if (api == RtMidi::UNIX_JACK) return new JackMidiInput();
  return new RtMidiInput(api, clientName);
}

MidiOut* NewMidiOut(RtMidi::Api api, const std::string& clientName)
{
  if (api == RtMidi::UNIX_JACK) return new JackMidiOutput();
  return new RtMidiOutput(api, clientName);
}
