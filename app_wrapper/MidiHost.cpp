#include "MidiHost.h"

#include "AppGlobals.h"
#include "AppState.h"
#include "AudioHost.h"
#include "HostOps.h"
#include "MidiPorts.h"
#include "Settings.h"
#include "config.h"

#include "IPlugBase.h"
#include "IPlugStandalone.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

MidiIn* gMidiIn = nullptr;
MidiOut* gMidiOut = nullptr;
std::vector<std::string> gMIDIInputDevNames;
std::vector<std::string> gMIDIOutputDevNames;

namespace {

constexpr const char* kOff = "off";
constexpr const char* kVirtualInput = "virtual input";
constexpr const char* kVirtualOutput = "virtual output";

// The callback's gate: closed at shut-down; callbacks inside are counted so
// that shut-down can wait for them.
std::atomic<bool> gCallbackGateClosed{false};
std::atomic<int> gCallbacksInside{0};
// Lengths of unexpected messages, for ReportMidiEvents: a ring the receive
// thread fills and the user-interface thread empties; what does not fit is
// counted with the last length.
constexpr uint32_t kOddRing = 16;
std::atomic<int> gOddLengths[kOddRing];
std::atomic<uint32_t> gOddHead{0}, gOddTail{0};
std::atomic<uint32_t> gOddOverflow{0};
std::atomic<int> gOddOverflowLength{0};

void CountOddMessage(int length)
{
  const uint32_t head = gOddHead.load(std::memory_order_relaxed);
  if (head - gOddTail.load(std::memory_order_acquire) < kOddRing)
  {
    gOddLengths[head % kOddRing].store(length, std::memory_order_relaxed);
    gOddHead.store(head + 1, std::memory_order_release);
  }
  else
  {
    gOddOverflowLength.store(length, std::memory_order_relaxed);
    gOddOverflow.fetch_add(1, std::memory_order_release);
  }
}

// Prints the line for count odd messages of a length; returns how many are
// still to print because standard output's backlog is full.
uint32_t PrintOddLength(int length, uint32_t count)
{
  char line[64];
  std::snprintf(line, sizeof line, "NOT EXPECTING %d midi callback msg len", length);
  return PrintOccurrences(line, count);
}

// Consecutive odd messages of one length are folded: the first few get a
// line each as they come, the rest are held and printed as one line with
// their count when the run ends (another length, a second without any, the
// callbacks stopped) and every ten seconds while it lasts. UI thread only.
constexpr uint32_t kOddLinesEach = 3;
constexpr auto kOddRunEnds = std::chrono::seconds(1);
constexpr auto kOddHeldMost = std::chrono::seconds(10);
struct OddRun
{
  int length = 0; // 0: no run
  uint32_t printed = 0, held = 0;
  std::chrono::steady_clock::time_point last, heldSince;
};
OddRun gOddRun;

// False when the held count could not go out yet.
bool PrintHeldOdd()
{
  if (gOddRun.held != 0) gOddRun.held = PrintOddLength(gOddRun.length, gOddRun.held);
  return gOddRun.held == 0;
}

// False when nothing was taken: the run before still waits for the console.
bool FoldOdd(int length, uint32_t count, std::chrono::steady_clock::time_point now)
{
  if (length != gOddRun.length)
  {
    if (!PrintHeldOdd()) return false;
    gOddRun = OddRun{length, 0, 0, now, now};
  }
  if (gOddRun.held == 0) gOddRun.heldSince = now;
  const uint32_t each = std::min(count, kOddLinesEach - std::min(gOddRun.printed, kOddLinesEach));
  gOddRun.printed += each;
  gOddRun.held += count - each + PrintOddLength(length, each);
  gOddRun.last = now;
  return true;
}

// The lookup over a live object; the library only warns about a port that
// vanished mid-walk, but anything it throws ends the search without a match.
template <typename Midi>
int PortNumberOf(Midi* midi, const char* name, const char* virtualName)
{
  if (!midi)
    return FindMidiPortNumber(
      name, virtualName, [] { return 0u; }, [](unsigned int) { return std::string(); });
  try
  {
    midi->refresh();
    return FindMidiPortNumber(
      name, virtualName, [midi] { return midi->getPortCount(); },
      [midi](unsigned int i) { return midi->getPortName(i); });
  }
  catch (RtMidiError& e)
  {
    e.printMessage();
    return -1;
  }
}

template <typename Midi>
bool ChoosePort(Midi* midi, int number, const char* name, char* storedName, const char* virtualPortName,
                const char* connectingName, const char* what)
{
  // No port chosen at all (an empty name, or the file's default for a
  // missing key) is "off"; a port that is not there stays chosen.
  if (number == -1 && (!name || !*name || std::strcmp(name, "no input") == 0 || std::strcmp(name, "no output") == 0))
  {
    std::strcpy(storedName, kOff);
    UpdateINI();
    number = 0;
  }
  if (!midi) return false;

  try
  {
    midi->closePort();
    if (number == -1)
    {
      // Not there (yet): the choice is the user's and stays stored.
      const std::string wanted(name);
      if (wanted != storedName) std::snprintf(storedName, kAppStateTextSize, "%s", wanted.c_str());
      if (midi->openPortWhenThere(wanted, connectingName)) return true;
      ConsolePrint(STDERR_FILENO, "Tarnvel: the MIDI %s port \"%s\" is not there; it is opened when it comes.\n", what,
                   wanted.c_str());
      return false;
    }
    if (number == 1)
      midi->openVirtualPort(virtualPortName);
    else if (number > 1)
      midi->openPort(static_cast<unsigned int>(number - 2), connectingName);
  }
  catch (RtMidiError& e) // a refused port leaves the direction closed
  {
    e.printMessage();
    return false;
  }
  return true;
}

} // namespace

void* MidiSenderForPlug() { return gMidiOut ? static_cast<IMidiSender*>(gMidiOut) : nullptr; }

RtMidi::Api MidiApiForAudio()
{
  return gDAC && gDAC->getCurrentApi() == RtAudio::UNIX_JACK ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

bool InitialiseMidi()
{
  gCallbackGateClosed = false;
  const RtMidi::Api api = MidiApiForAudio();
  try
  {
    gMidiIn = Host().makeMidiIn(api, "RtMidi Input Client");
  }
  catch (RtMidiError& e)
  {
    gMidiIn = nullptr;
    e.printMessage();
    return false;
  }
  try
  {
    gMidiOut = Host().makeMidiOut(api, "RtMidi Output Client");
  }
  catch (RtMidiError& e)
  {
    gMidiOut = nullptr;
    e.printMessage();
    return false;
  }
  gMidiIn->setCallback(MIDICallback, nullptr);
  gMidiIn->ignoreTypes(true, true, true);
  return true;
}

void ProbeMidiIO()
{
  if (!gMidiIn || !gMidiOut) return;

  gMidiIn->refresh();
  gMidiOut->refresh();
  const unsigned int n = gMidiIn->getPortCount();
  gMIDIInputDevNames.push_back(kOff);
  gMIDIInputDevNames.push_back(kVirtualInput);
  for (unsigned int i = 0; i < n; ++i) gMIDIInputDevNames.push_back(gMidiIn->getPortName(i));

  const unsigned int m = gMidiOut->getPortCount();
  gMIDIOutputDevNames.push_back(kOff);
  gMIDIOutputDevNames.push_back(kVirtualOutput);
  for (unsigned int i = 0; i < m; ++i) gMIDIOutputDevNames.push_back(gMidiOut->getPortName(i));
}

int FindMidiPortNumber(const char* name, const char* virtualName, const std::function<unsigned int()>& portCount,
                       const std::function<std::string(unsigned int)>& portName)
{
  if (!name) return -1;
  if (std::strcmp(name, kOff) == 0) return 0;
  if (std::strcmp(name, virtualName) == 0) return 1;
  // The count is read anew at every step: ports may come and go meanwhile.
  for (unsigned int i = 0; i < portCount(); ++i)
    if (portName(i) == name) return static_cast<int>(i) + 2;
  return -1;
}

int GetMIDIInPortNumber(const char* name) { return PortNumberOf(gMidiIn, name, kVirtualInput); }

int GetMIDIOutPortNumber(const char* name) { return PortNumberOf(gMidiOut, name, kVirtualOutput); }

bool ChooseMidiInput(const char* name)
{
  // The name may be gState's own field: look it up before it is overwritten.
  const int number = GetMIDIInPortNumber(name);
  return ChoosePort(gMidiIn, number, name, gState->mMidiInPortName, "To " PLUG_NAME, "RtMidi Input", "input");
}

bool ChooseMidiOutput(const char* name)
{
  const int number = GetMIDIOutPortNumber(name);
  return ChoosePort(gMidiOut, number, name, gState->mMidiOutPortName, "From " PLUG_NAME, "RtMidi Output", "output");
}

namespace {
void HandleMidiMessage(const std::vector<unsigned char>* message);
} // namespace

void MIDICallback(double /*deltaTime*/, std::vector<unsigned char>* message, void* /*userData*/)
{
  // Sequentially consistent with StopMidiCallbacks: either shut-down sees
  // this callback inside, or this callback sees the gate closed.
  gCallbacksInside.fetch_add(1);
  if (!gCallbackGateClosed.load()) HandleMidiMessage(message);
  gCallbacksInside.fetch_sub(1);
}

bool StopMidiCallbacks(std::chrono::milliseconds limit)
{
  gCallbackGateClosed = true;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (gCallbacksInside.load() != 0)
  {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void ReportMidiEvents() { ReportMidiEvents(std::chrono::steady_clock::now()); }

void ReportMidiEvents(std::chrono::steady_clock::time_point now)
{
  const uint32_t head = gOddHead.load(std::memory_order_acquire);
  uint32_t tail = gOddTail.load(std::memory_order_relaxed);
  for (; tail != head; ++tail)
    if (!FoldOdd(gOddLengths[tail % kOddRing].load(std::memory_order_relaxed), 1, now))
      break; // standard output would block: later
  gOddTail.store(tail, std::memory_order_release);
  if (const uint32_t overflow = gOddOverflow.exchange(0, std::memory_order_acquire))
    if (!FoldOdd(gOddOverflowLength.load(std::memory_order_relaxed), overflow, now))
      gOddOverflow.fetch_add(overflow);

  if (gCallbackGateClosed.load() || now - gOddRun.last >= kOddRunEnds)
  {
    if (PrintHeldOdd()) gOddRun = OddRun{};
  }
  else if (gOddRun.held != 0 && now - gOddRun.heldSince >= kOddHeldMost)
    PrintHeldOdd();
}

void ReopenMidiForAudio()
{
  if (gMidiIn)
  {
    gMidiIn->cancelCallback();
    // A callback stuck inside the plug-in keeps its object.
    if (!StopMidiCallbacks(std::chrono::milliseconds(500))) gMidiIn = nullptr;
  }
  auto* plug = static_cast<IPlugStandalone*>(gPluginInstance);
  if (plug) plug->SetMidiOut(nullptr);
  delete gMidiIn;
  delete gMidiOut;
  gMidiIn = nullptr;
  gMidiOut = nullptr;
  gMIDIInputDevNames.clear();
  gMIDIOutputDevNames.clear();
  if (!Host().initialiseMidi()) return;
  ReprobeMidiIO();
  if (plug) plug->SetMidiOut(MidiSenderForPlug());
  Host().chooseMidiInput(gState->mMidiInPortName);
  Host().chooseMidiOutput(gState->mMidiOutPortName);
}

void ReprobeMidiIO()
{
  gMIDIInputDevNames.clear();
  gMIDIOutputDevNames.clear();
  Host().probeMidiIO();
}

void KeepMidiPorts(std::chrono::steady_clock::time_point now)
{
  static std::chrono::steady_clock::time_point next{};
  if (now < next || !gState || MidiApiForAudio() == RtMidi::UNIX_JACK) return;
  next = now + std::chrono::seconds(2);
  auto keep = [](MidiPorts* midi, const char* stored, int (*number)(const char*), bool (*choose)(const char*)) {
    if (midi && !midi->isPortOpen() && number(stored) > 1) choose(stored);
  };
  keep(gMidiIn, gState->mMidiInPortName, GetMIDIInPortNumber, ChooseMidiInput);
  keep(gMidiOut, gState->mMidiOutPortName, GetMIDIOutPortNumber, ChooseMidiOutput);
}

namespace {
void HandleMidiMessage(const std::vector<unsigned char>* message)
{
  if (!message || message->empty()) return;

  IMidiMsg msg;
  const std::vector<unsigned char>& bytes = *message;
  switch (bytes.size())
  {
    case 3: msg = IMidiMsg(0, bytes[0], bytes[1], bytes[2]); break;
    case 2: msg = IMidiMsg(0, bytes[0], bytes[1], 0); break;
    case 1: msg = IMidiMsg(0, bytes[0], 0, 0); break;
    default: CountOddMessage(static_cast<int>(bytes.size())); return;
  }

  // The preferences dialog may change the filter while messages arrive.
  const uint16_t filter = std::atomic_ref<uint16_t>(gState->mMidiInChannel).load(std::memory_order_relaxed);
  if (filter == 0 || filter == msg.Channel() + 1)
    if (IPlugBase* plug = gPluginInstance) plug->ProcessMidiMsg(&msg);
}
} // namespace
