// What the application's output must be: the effect run offline on what went
// into it, as the application's audio callback runs it after each start (51
// silent callbacks, then a fresh plug-in in blocks of the signal vector size,
// a fade-in rising by 1/n per frame of an n-frame callback, and the fixed
// output gain).
#pragma once

#include "JackPeer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnvel::test {

// The output for in[ch][k], k < frames, with processing starting at frame 0
// of a callback of callbackFrames frames; mono feeds channel 0 to both.
std::array<std::vector<float>, 2> RenderEffect(const float* const in[2], size_t frames, uint32_t callbackFrames,
                                               bool mono = false, int sigVS = 32, int rate = 48000);

struct EffectMatch
{
  bool matched = false;
  int64_t processStart = -1; // frame time, as heard, of the first processed frame
  int64_t delay = -1; // frames from what was played to what the application took in, plus back
  size_t compared = 0;
  double maxError = 0;
  std::string detail; // for failure messages
};

// A plug-in that processed sound before (the application's across a restart
// of its stream: Reset leaves the filter's state) cannot be rendered exactly
// without its whole history; a fresh one comes within 1e-2 of it after half
// a second of the same tone, within 1e-4 after two. So a warm start is
// compared after `settle` frames, within `tolerance` of full scale.
struct Warm
{
  size_t settle = 24000;
  double tolerance = 1e-2;
};

// Largest difference from the render that still counts as equal: float precision.
constexpr double kEffectTolerance = 1e-6;

// Finds the period where processing began (at or before the first sound) and
// the graph's delay (whole periods: the feedback between the peer and the
// program delays one direction), then compares `frames` frames from there
// with the render; before it everything heard must be silence. The warm
// form lets the first `settle` frames differ.
EffectMatch MatchEffect(const JackPeer::Stretch& s, size_t frames, bool mono = false, int sigVS = 32,
                        int rate = 48000);
EffectMatch MatchWarmEffect(const JackPeer::Stretch& s, size_t frames, const Warm& warm, int sigVS = 32,
                            int rate = 48000);

// Waits for a stretch of sound after `since` long enough to compare `frames`
// frames, and matches it.
EffectMatch WaitForEffect(const JackPeer& peer, JackPeer::Clock::time_point since, std::chrono::milliseconds limit,
                          size_t frames = 24000, bool mono = false);
EffectMatch WaitForWarmEffect(const JackPeer& peer, JackPeer::Clock::time_point since,
                              std::chrono::milliseconds limit, size_t frames = 12000, const Warm& warm = {});

} // namespace tarnvel::test
