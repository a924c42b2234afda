#pragma once
// The settings file: "settings.ini" in "$HOME/Library/Application Support/Tarnvel/",
// sections "audio" and "midi". All on the user-interface thread.

struct AppState;

// The file is read once and written at most once per load and per save, under
// a lock file beside it shared with other instances. A file that is no
// regular file, is larger than 1 MiB or cannot be read is left alone (gState
// keeps its defaults); that, a read-only file (even one that needs no
// change), a file that was read but would grow past 1 MiB, a failed write and
// a lock file that cannot be used are reported in one line on standard error.
// While another process keeps the lock, the first save waits a few seconds
// for it; after that wait timed out, saves only try until one gets it again.

// Application frame, first work of the load message, after gState, gTempState
// and gActiveState exist. Builds gINIPath, creates the settings directory when
// missing, removes temporary files that killed writers left beside the file,
// reads the file into gState and writes it back. Returns true when
// the settings directory could not be created (or its path does not fit in
// gINIPath, or HOME is not set): gState then keeps its defaults and nothing
// is written during the run.
bool LoadSettings();

// Main window, MIDI host and preferences dialog: writes every field of gState
// to the settings file at gINIPath.
void UpdateINI();

// Preferences dialog Cancel: compares the audio fields, texts up to their
// terminating zero. The MIDI fields take no part.
bool AudioSettingsInStateAreEqual(const AppState& a, const AppState& b);

// Preferences dialog Cancel: compares the MIDI port names (as texts) and
// channels. The audio fields take no part.
bool MIDISettingsInStateAreEqual(const AppState& a, const AppState& b);
