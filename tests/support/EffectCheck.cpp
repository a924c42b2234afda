/*
 * Reproduces offline what the application should output and looks for where that reproduction fits
 * inside a recorded stretch. RenderEffect runs a newly made plug-in over given input in
 * callback-sized, then block-sized runs, and fades and scales its output. The matchers try
 * candidate processing starts and feedback delays, rendering from the played samples and comparing
 * the result with the heard ones. The Wait forms poll the peer for a long enough stretch before
 * matching.
 */
#include "EffectCheck.h"

#include "AudioHost.h"
#include "IPlugStandalone.h"
#include "Tarnvel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

namespace tarnvel::test {

std::array<std::vector<float>, 2> RenderEffect(const float* const in[2], size_t frames, uint32_t callbackFrames,
                                               bool mono, int sigVS, int rate)
{
  unsigned short midiOutChannel = 0;
  // A new plug-in per call, reset after preset 0, so every render starts from the same state.
  std::unique_ptr<IPlugBase> plug(MakePlug(nullptr, &midiOutChannel));
  plug->RestorePreset(0);
  plug->SetBlockSize(sigVS);
  plug->SetSampleRate(rate);
  plug->Reset();
  auto* sa = static_cast<IPlugStandalone*>(plug.get());

  std::array<std::vector<float>, 2> result{std::vector<float>(frames), std::vector<float>(frames)};
  // A signal vector size below 1 counts as 1, so the inner loop always advances.
  const size_t block = static_cast<size_t>(std::max(sigVS, 1));
  std::vector<double> inBuf[2] = {std::vector<double>(block), std::vector<double>(block)};
  std::vector<double> outBuf[2] = {std::vector<double>(block), std::vector<double>(block)};
  // The fade carries across callbacks: with 64-frame callbacks the first frame is scaled by 1/64,
  // the 64th by 1, and later frames stay at 1.
  const double step = 1.0 / static_cast<double>(callbackFrames);
  double fade = 0.0;
  // Blocks never cross a callback's end, as in the application.
  for (size_t cb = 0; cb < frames; cb += callbackFrames)
    for (size_t b = cb; b < std::min(frames, cb + callbackFrames); b += block)
    {
      // Runs end at the block size, the input's end or the callback's end: 100 frames in 64-frame
      // callbacks with a block of 48 give runs of 48 and 16, then 36.
      const size_t run = std::min({block, frames - b, cb + callbackFrames - b});
      for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < run; ++i) inBuf[c][i] = in[mono ? 0 : c][b + i];
      double* ins[2] = {inBuf[0].data(), inBuf[1].data()};
      double* outs[2] = {outBuf[0].data(), outBuf[1].data()};
      sa->LockMutexAndProcessDoubleReplacing(ins, outs, static_cast<int>(run));
      for (size_t i = 0; i < run; ++i)
      {
        if (fade < 1.0) fade += step;
        for (int c = 0; c < 2; ++c)
        {
          double v = outBuf[c][i];
          v *= fade;
          v *= kOutputGain;
          result[c][b + i] = static_cast<float>(v);
        }
      }
    }
  return result;
}

namespace {

// The largest difference between heard[from + k] and want[k], k < n.
double Difference(const JackPeer::Stretch& s, int64_t from, const std::array<std::vector<float>, 2>& want, size_t n)
{
  double worst = 0;
  const size_t at = static_cast<size_t>(from - s.start);
  for (int c = 0; c < 2; ++c)
    for (size_t k = 0; k < n; ++k) worst = std::max(worst, std::fabs(double(s.heard[c][at + k]) - want[c][k]));
  return worst;
}

} // namespace

EffectMatch MatchEffect(const JackPeer::Stretch& s, size_t frames, bool mono, int sigVS, int rate)
{
  EffectMatch m;
  const int64_t period = s.period;
  const int64_t end = s.start + static_cast<int64_t>(s.Frames());
  int64_t first = -1; // the first frame heard that is not silence
  // Silence means exactly zero on both channels, not merely below a threshold.
  for (int64_t t = s.start; t < end && first < 0; ++t)
    if (s.heard[0][size_t(t - s.start)] != 0.f || s.heard[1][size_t(t - s.start)] != 0.f) first = t;
  std::ostringstream d;
  d << "stretch of " << s.Frames() << " frames from " << s.start << " at " << period << " frames a period, first sound at "
    << first;
  if (first < 0 || period <= 0)
  {
    m.detail = d.str();
    return m;
  }
  // Processing begins on a period boundary at or before the first sound; a
  // fresh effect may stay exactly silent for a few periods.
  const int64_t soundPeriod = s.start + (first - s.start) / period * period;
  // Delays of 0 to 3 periods are tried, smallest first, and for each up to 64 starts going back
  // from that period; start stays at or after s.start + delay so the played index start - delay
  // lies in the stretch. The first candidate that passes ends both loops.
  for (int64_t delay = 0; delay <= 3 * period && !m.matched; delay += period)
    for (int64_t start = soundPeriod; start >= s.start + delay && start > soundPeriod - 64 * period && !m.matched;
         start -= period)
    {
      if (start + static_cast<int64_t>(frames) > end) continue;
      const float* in[2] = {&s.played[0][size_t(start - delay - s.start)], &s.played[1][size_t(start - delay - s.start)]};
      // A short render through one period past the first sound rejects most wrong candidates
      // cheaply, and it also requires the render to stay within tolerance of the silence heard
      // before the first sound.
      const size_t prefix = size_t(first - start + period);
      if (Difference(s, start, RenderEffect(in, prefix, uint32_t(period), mono, sigVS, rate), prefix) >
          kEffectTolerance)
        continue;
      const double worst = Difference(s, start, RenderEffect(in, frames, uint32_t(period), mono, sigVS, rate), frames);
      if (worst > kEffectTolerance) continue;
      m.matched = true;
      m.processStart = start;
      m.delay = delay;
      m.compared = frames;
      m.maxError = worst;
    }
  if (m.matched) d << ", processing from " << m.processStart << " with a delay of " << m.delay << " frames";
  else d << ", no start and delay reproduce it";
  m.detail = d.str();
  return m;
}

EffectMatch WaitForEffect(const JackPeer& peer, JackPeer::Clock::time_point since, std::chrono::milliseconds limit,
                          size_t frames, bool mono)
{
  // A period or two of sound may have been processed before the first one
  // above the threshold.
  const auto s = peer.WaitForSoundStretch(since, limit, frames + 8192);
  if (!s)
  {
    EffectMatch m;
    m.detail = "no stretch of sound long enough to compare";
    return m;
  }
  return MatchEffect(*s, frames, mono);
}

EffectMatch MatchWarmEffect(const JackPeer::Stretch& s, size_t frames, const Warm& warm, int sigVS, int rate)
{
  EffectMatch m;
  const int64_t period = s.period;
  const int64_t end = s.start + static_cast<int64_t>(s.Frames());
  int64_t first = -1;
  for (int64_t t = s.start; t < end && first < 0; ++t)
    if (s.heard[0][size_t(t - s.start)] != 0.f || s.heard[1][size_t(t - s.start)] != 0.f) first = t;
  std::ostringstream d;
  d << "warm start: stretch of " << s.Frames() << " frames from " << s.start << ", first sound at " << first;
  // A sentinel, so the first candidate compared becomes the closest; when no candidate fits in the
  // stretch it stays 1e9.
  m.maxError = 1e9;
  // A warm filter sounds from its first processed frame on.
  const int64_t soundPeriod = first < 0 || period <= 0 ? end : s.start + (first - s.start) / period * period;
  // Every delay and only three starts are tried, and the closest candidate is kept rather than the
  // first within tolerance.
  for (int64_t delay = 0; delay <= 3 * period; delay += period)
    for (int64_t start = soundPeriod; start >= s.start + delay && start > soundPeriod - 3 * period; start -= period)
    {
      const size_t total = warm.settle + frames;
      if (start + static_cast<int64_t>(total) > end) continue;
      const float* in[2] = {&s.played[0][size_t(start - delay - s.start)], &s.played[1][size_t(start - delay - s.start)]};
      // Always stereo; the first settle frames are rendered but left out of the comparison.
      const auto want = RenderEffect(in, total, uint32_t(period), false, sigVS, rate);
      double worst = 0;
      const size_t at = size_t(start - s.start) + warm.settle;
      for (int c = 0; c < 2; ++c)
        for (size_t k = 0; k < frames; ++k)
          worst = std::max(worst, std::fabs(double(s.heard[c][at + k]) - want[c][warm.settle + k]));
      // Strictly smaller, so on equal errors the earlier candidate is kept.
      if (worst < m.maxError)
      {
        m.maxError = worst;
        m.processStart = start;
        m.delay = delay;
      }
    }
  m.matched = m.maxError <= warm.tolerance;
  m.compared = frames;
  d << ", closest: processing from " << m.processStart << " with a delay of " << m.delay << ", largest difference "
    << m.maxError << " after " << warm.settle << " frames (allowed " << warm.tolerance << ")";
  m.detail = d.str();
  return m;
}

EffectMatch WaitForWarmEffect(const JackPeer& peer, JackPeer::Clock::time_point since,
                              std::chrono::milliseconds limit, size_t frames, const Warm& warm)
{
  // Needs settle + frames frames after the sound, plus 2048 for processing that began before it.
  const auto s = peer.WaitForSoundStretch(since, limit, warm.settle + frames + 2048);
  if (!s)
  {
    EffectMatch m;
    m.detail = "no stretch of sound long enough to compare";
    return m;
  }
  return MatchWarmEffect(*s, frames, warm);
}

} // namespace tarnvel::test
