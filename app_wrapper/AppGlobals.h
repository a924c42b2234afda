#pragma once
// Objects of the application that several parts of the shell reach.
// Created and deleted by the application frame on the user-interface thread.

#include <cstdint>

class IPlugBase;

// The effect; created at start-up, deleted at shut-down. The audio thread
// processes through it and the MIDI thread hands it messages.
extern IPlugBase* gPluginInstance;

// User-interface thread: prints `line` (without its line break) on standard
// output for `count` occurrences that a real-time thread counted: one line
// each when a few piled up, else the line once with the count. Returns how
// many occurrences are still to print because standard output would block
// (a pipe nobody reads); the caller keeps them for later.
uint32_t PrintOccurrences(const char* line, uint32_t count);

// The audio and MIDI libraries print their errors through std::cerr, also on
// their own threads (a real-time thread, or JACK's notification thread, which
// the library may cancel in mid-print). Once deferred, that text is kept in
// memory and the user-interface thread writes it to standard error at its
// next turn. main, before the application runs; any thread may print.
void DeferLibraryErrorOutput();
// User-interface thread: writes what was kept, as far as standard error takes
// it without blocking; `all` writes the rest whatever it takes (shut-down).
void FlushLibraryErrorOutput(bool all = false);
