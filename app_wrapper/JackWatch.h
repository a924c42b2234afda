#pragma once
// A JACK client of the application's own, without ports and never activated,
// that lets the user-interface thread see the server the audio stream runs on:
// its current period (a buffer-size change leaves RtAudio's stream dead), its
// running frame count (a stream whose callback stopped while the server runs
// has been dropped), and whether the server went away.
//
// Threads: all calls on the user-interface thread; JACK's notification thread
// only sets the lost flag. A client whose server went away is never closed
// (closing it can crash inside the JACK library); it is left to the exit.

#include <cstdint>

// Opens the watch on the server named by the environment (closing an earlier
// watch whose server is alive). False when no server answers; the watch then
// counts as lost.
bool JackWatchOpen();
// Closes the watch when its server is alive; forgets it otherwise.
void JackWatchClose();
// A watch was opened (or tried) and its server is gone since.
bool JackWatchServerLost();
// Shut-down: asks the server once more whether it is there (a server that
// went away while the watch was being opened never tells); when it does not
// answer, the watch counts as lost. A stalled server does not answer either.
void JackWatchConfirm();
// A watched server went away at some time during the run.
bool JackWatchEverLost();
// The server's period in frames; 0 without a live watch.
uint32_t JackWatchPeriod();
// Frames the server has processed; 0 without a live watch. Stops moving while
// the server is stalled.
uint64_t JackWatchFrames();
