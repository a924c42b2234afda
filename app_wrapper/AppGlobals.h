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
