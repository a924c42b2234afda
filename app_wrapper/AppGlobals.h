#pragma once
// Every mutable global of the application. The other mutable state has one
// owner each: the host operations tests replace (HostOps.h), the program's
// JACK client (JackAudio.h, inside AudioHost) and what keeps the stream going
// between explicit starts (LiveAudio.h).
//
// Owner: the part that creates and deletes the object or sets the value
// first (AppFrame's shut-down, Cleanup, deletes every object that is left).
// Threads: UI is the user-interface thread, audio the audio library's
// callback thread, MIDI RtMidi's receive thread (on JACK the process thread
// of the program's own client).
//
//   global               owner                writers        readers
//   gHWND                AppFrame             UI             UI
//   gPluginInstance      AppFrame             UI             UI, audio, MIDI
//   gState               AppFrame             UI (1)         UI, audio (1), MIDI (1)
//   gTempState           AppFrame             UI             UI
//   gActiveState         AppFrame             UI             UI
//   gINIPath             AppState, AppFrame   UI             UI
//   gDAC                 AudioHost, AppFrame  UI             UI (on JACK only its API)
//   gAudioInputDevs      AudioHost            UI             UI
//   gAudioOutputDevs     AudioHost            UI             UI
//   gAudioIDDevNames     AudioHost            UI             UI
//   gIOVS                AudioHost            UI (2)         UI
//   gSigVS               AudioHost            UI (3)         UI, audio
//   gBufIndex            AudioHost            audio, UI (3)  audio
//   gVecElapsed          AudioHost            audio, UI (3)  audio
//   gFadeMult            AudioHost            audio, UI (3)  audio
//   gCallbackBeats       AudioHost            audio          UI
//   gUnderflowsToReport  AudioHost            audio, UI      UI
//   gMidiIn              MidiHost, AppFrame   UI             UI
//   gMidiOut             MidiHost, AppFrame   UI             UI, audio (4)
//   gMIDIInputDevNames   MidiHost             UI             UI
//   gMIDIOutputDevNames  MidiHost             UI             UI
//
// (1) Audio reads mMonoInput, MIDI mMidiInChannel and the plug-in, on the
//     audio thread, mMidiOutChannel; those fields are written through
//     std::atomic_ref (AppState.h). The record is changed only in place.
// (2) RtAudio also writes it when a stream opens, with the size it chose; on
//     JACK the UI thread follows the server's period into it.
// (3) Between streams only: after the last stream was stopped and closed.
// (4) The plug-in sends its MIDI output through it.
//
// Objects the audio and MIDI threads reach are replaced or deleted on the UI
// thread only while no stream runs or no callback can reach them.

#include "swell_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IPlugBase;
class RtAudio;
class MidiIn;
class MidiOut;
struct AppState;

// ---------------------------------------------------------------------------
// Application frame

// The main window, or null before it opens and after it is destroyed.
extern HWND gHWND;
// The effect; created at start-up, deleted at shut-down. The audio thread
// processes through it and the MIDI thread hands it messages.
extern IPlugBase* gPluginInstance;

// ---------------------------------------------------------------------------
// Settings

// The live settings, the snapshot taken when the preferences dialog opens, and
// the copy taken after a stream has started. gState is changed only in place:
// the plug-in keeps the address of its mMidiOutChannel.
extern AppState* gState;
extern AppState* gTempState;
extern AppState* gActiveState;
// Settings directory, then the settings file's full path. 200 bytes.
constexpr int kINIPathSize = 200;
extern char* gINIPath;

// ---------------------------------------------------------------------------
// Audio

// Audio object of the chosen driver; null when the driver index is not 0.
extern RtAudio* gDAC;
// Ids of the devices of the last probe with input / output channels.
extern std::vector<uint32_t> gAudioInputDevs;
extern std::vector<uint32_t> gAudioOutputDevs;
// Shown name of every device of the last probe; the position is the id.
extern std::vector<std::string> gAudioIDDevNames;
// Requested device buffer size; after opening, the size the library chose.
extern uint32_t gIOVS;
// Frames handed to the plug-in per block.
extern uint32_t gSigVS;
// Frame position inside the current block.
extern uint32_t gBufIndex;
// Callbacks since the last stream start; stops at its maximum.
extern uint32_t gVecElapsed;
// Fade-in factor applied to every output sample.
extern double gFadeMult;
// Callbacks of every stream so far (wraps); the user-interface thread sees
// from it whether the stream's callback still runs.
extern std::atomic<uint32_t> gCallbackBeats;
// Callbacks with a non-zero stream status not yet reported.
extern std::atomic<uint32_t> gUnderflowsToReport;

// ---------------------------------------------------------------------------
// MIDI

// Created by InitialiseMidi, or none for the whole run when creation fails.
// Cancelled, closed and deleted by the application's shut-down.
extern MidiIn* gMidiIn;
extern MidiOut* gMidiOut;
// "off", "virtual input" / "virtual output", then the library's ports in its
// order at the probe (port i at entry i + 2). Only appended to.
extern std::vector<std::string> gMIDIInputDevNames;
extern std::vector<std::string> gMIDIOutputDevNames;

// ---------------------------------------------------------------------------
// Output of what other threads counted or printed

// Every line the program writes on standard output (fd 1) or error (fd 2)
// goes through here: the text is queued and written as far as the descriptor
// takes it without blocking, so a pipe nobody reads never holds the program
// up. False when the backlog is full and the text was dropped. Any thread but
// a real-time one.
bool ConsoleWrite(int fd, std::string_view text);
bool ConsolePrint(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
// User-interface thread: writes the backlog as far as it goes without
// blocking; at shut-down it may wait up to `wait` for room.
void FlushConsole(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// User-interface thread: prints `line` (without its line break) on standard
// output for `count` occurrences that a real-time thread counted: one line
// each when a few piled up, else the line once with the count. Returns how
// many occurrences are still to print because the backlog is full; the
// caller keeps them for later.
uint32_t PrintOccurrences(const char* line, uint32_t count);

// The audio and MIDI libraries print their errors through std::cerr, also on
// their own threads (a real-time thread, or JACK's notification thread). Once
// deferred, that text is kept in memory, a message repeated back to back or
// in turn with a few others as a count, and the user-interface thread hands
// it to ConsoleWrite at its next turn. main, before the application runs; any
// thread may print.
void DeferLibraryErrorOutput();
// User-interface thread: hands over what was kept, in the order it came; a
// message repeated more than three times goes out once with its count.
void FlushLibraryErrorOutput();
