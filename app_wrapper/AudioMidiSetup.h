#pragma once
// The preferences dialog's "Audio Midi Setup..." button: starts the desktop's
// audio settings program.
//
// Threads: user-interface thread.

// Starts the first installed one of a fixed list of audio settings programs,
// detached from the application. False when none is installed or it could
// not be started.
bool OpenAudioMidiSetup();
