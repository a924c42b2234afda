/*
 * Fills the one table of host operations with the real audio, MIDI and desktop functions; Host
 * hands out a single shared copy that callers may overwrite entry by entry and later restore from
 * DefaultHost.
 */
#include "HostOps.h"

#include "AppGlobals.h"
#include "AudioHost.h"
#include "AudioMidiSetup.h"
#include "MidiHost.h"
#include "MidiPorts.h"

HostOps DefaultHost()
{
  HostOps ops;
  ops.tryToChangeAudioDriverType = TryToChangeAudioDriverType;
  ops.probeAudioIO = ProbeAudioIO;
  ops.tryToChangeAudio = TryToChangeAudio;
  // Capture-free lambdas, so they convert to the table's plain function pointers.
  ops.audioAvailable = [] { return gDAC != nullptr; };
  ops.deviceInfo = [](unsigned int id, RtAudio::DeviceInfo* info) {
    try
    {
      *info = AudioDeviceInfo(id);
    }
    catch (const RtAudioError& e)
    {
      // A device that vanished since the probe is shown as not probed.
      e.printMessage();
      *info = RtAudio::DeviceInfo();
    }
  };
  ops.makeMidiIn = NewMidiIn;
  ops.makeMidiOut = NewMidiOut;
  ops.initialiseMidi = InitialiseMidi;
  ops.probeMidiIO = ProbeMidiIO;
  ops.midiAvailable = [] { return gMidiIn && gMidiOut; };
  ops.chooseMidiInput = ChooseMidiInput;
  ops.chooseMidiOutput = ChooseMidiOutput;
  ops.openAudioMidiSetup = OpenAudioMidiSetup;
  return ops;
}

HostOps& Host()
{
  // Built from DefaultHost on the first call only; later changes through the returned reference
  // persist for every caller.
  static HostOps ops = DefaultHost();
  return ops;
}
