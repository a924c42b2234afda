#pragma once
// The application's side of the live audio stream: the device lists of the
// last probe, starting a stream from gState, and the stream's callback that
// feeds the plug-in. The audio object, the program's JACK client, the
// devices they offer and what keeps the stream going belong to LiveAudio.h,
// which these operations call. Its globals (gDAC, the device lists, the
// block counters) are declared in AppGlobals.h.
//
// Threads: every operation but AudioCallback runs on the user-interface
// thread. The callback runs on the audio library's thread; it reads gSigVS,
// gPluginInstance and gState->mMonoInput (through std::atomic_ref) and owns
// gBufIndex, gVecElapsed and gFadeMult while a stream runs. The user-interface
// thread writes those only in InitialiseAudio, after the previous stream has
// been aborted and closed and before the next one opens. The callback never
// prints: it counts in gCallbackBeats and gUnderflowsToReport, which the
// user-interface thread reads.

#include "AppGlobals.h"

#include <RtAudio.h>

#include <cstdint>
#include <functional>
#include <string>

// Callbacks after each start that stay silent (counter values 0 to 50).
constexpr uint32_t kSilentCallbacks = 51;
// Fixed gain on every processed output sample.
constexpr double kOutputGain = 0.25;

// UI thread (start-up, driver choice, Cancel): closes and deletes the old
// audio object and creates the one of gState's driver. True when one exists.
bool TryToChangeAudioDriverType();
// UI thread, right after TryToChangeAudioDriverType: refills the device lists.
void ProbeAudioIO();
// The probe's walk over count devices whose information getInfo gives;
// ProbeAudioIO feeds it from the audio object. Names are shortened to their
// shown form unless wholeNames (JACK client names). UI thread.
void ProbeAudioDevices(unsigned int count, const std::function<RtAudio::DeviceInfo(unsigned int)>& getInfo,
                       bool wholeNames = false);
// The shown form of a device name: the text after its last ": ". Any thread.
std::string ShownAudioDeviceName(const std::string& name);
// UI thread: the name of device id of the last probe; empty for an unknown id.
std::string GetAudioDeviceName(int id);
// UI thread: the lowest id whose shown name equals name exactly, or -1.
int GetAudioDeviceID(const char* name);
// UI thread (start-up, preferences OK/Apply/Cancel): starts a stream with the
// devices and sizes of gState. False, with nothing printed, when a stored
// device is absent; a running stream then goes on.
bool TryToChangeAudio();
// UI thread, from TryToChangeAudio: replaces any open stream by a new
// two-way stream and starts it. True when it opened and started.
bool InitialiseAudio(uint32_t inId, uint32_t outId, uint32_t sampleRate, uint32_t ioVectorSize, uint32_t channelCount,
                     uint32_t firstInChannel, uint32_t firstOutChannel);
struct AppState;

// UI thread: the stream of TryToChangeAudio, from the given record's devices,
// rate and sizes; after a start the record is copied into gActiveState.
bool StartAudioStreamFrom(const AppState& settings);
// UI thread, first start (no settings file yet): the default input and output
// devices of the audio object, as listed, and the output's preferred rate go
// into settings. False, with settings unchanged, without an audio object.
bool UseDefaultAudioDevices(AppState& settings);
// UI thread, when the start-up stream did not start: one line on standard
// error naming what of gState was not usable and the devices there are.
void ReportUnusableAudioSettings();
// UI thread: prints the underflows the callback counted.
void ReportAudioEvents();
// UI thread: the stream of the last start still runs (on JACK: its client is
// active and its server did not go away).
bool AudioStreamRunning();
// UI thread: aborts and closes the stream, of either kind.
void CloseAudioStream();
// Shut-down, first step: stops the stream, or aborts it when its callback no
// longer runs (stopping would wait for the callback for ever); on JACK the
// program's client is closed. Errors are printed.
void StopAudioStreamForExit();

// The audio object's API is JACK: the stream, the device lists and their
// information come from the program's own client.
bool AudioOnOwnJackClient();
// UI thread: the information of device id of the audio object, as the
// library gives it (JACK devices from the last probe). Throws RtAudioError.
RtAudio::DeviceInfo AudioDeviceInfo(unsigned int id);

// Audio library's thread, once per device buffer of n frames (two
// non-interleaved double channels each way). Always returns 0.
int AudioCallback(void* outputBuffer, void* inputBuffer, unsigned int n, double streamTime, RtAudioStreamStatus status,
                  void* userData);
