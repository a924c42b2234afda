#pragma once
// The wide chain, built once for AVX2 and once for AVX-512 (ChainAvx2.cpp,
// ChainAvx512.cpp). The four band sections of both channels are the same
// operations on different data, so they run as the eight lanes of Lanes8 in
// a wavefront: in step t, section k takes sample t - k, the sample section
// k - 1 finished one step earlier. The high-pass and low-pass resonators of
// both channels share a register of four lanes, the low-pass some samples
// behind. Each lane still does exactly the scalar operations of its section
// in the scalar order.
//
// The pipeline fills at the start of a block and drains at its end, with the
// lanes that have no sample left untouched, so between blocks every section
// field is exactly what the plain loop leaves. When a channel's band output
// is not finite, the band clears that channel's sections, as StepBand does;
// its sections 0 to 2 have by then taken the next samples, so they take them
// again from silence.

#include "ProcessChain.h"
#include "WideLanes.h"

template <class Isa>
class WaveChain
{
public:
  static void Process(const ChainSections& ch, const double* const in[2], double* const out[2], int n)
  {
    WaveChain chain(ch);
    const int steps = n + kLowPassLag;
    int t = 0;
    for (; t < steps && (t < kLowPassLag || t >= n); ++t) chain.Iterate<false>(t, in, out, n);
    for (; t < n; ++t) chain.Iterate<true>(t, in, out, n);
    for (; t < steps; ++t) chain.Iterate<false>(t, in, out, n);
    chain.WriteBack(ch);
  }

private:
  using Pair = Lanes2<Isa>;
  using Quad = Lanes4<Isa>;
  using Eight = Lanes8<Isa>;
  static constexpr int kSections = ResoSpring::kMaxSections;
  static constexpr int kDepth = kSections - 1; // steps from section 0 to section 3
  static constexpr int kRing = 4; // residuals kept: samples t - kDepth to t
  // The low-pass takes the band's output of sample t - kLowPassLag. Its lanes
  // share a register with the high-pass, so the lag is the time the high-pass
  // output takes through the band and the mix, and the four resonators never
  // wait for it.
  static constexpr int kLowPassLag = 8;
  static constexpr int kMixedRing = 8; // band outputs kept: samples t - kLowPassLag to t - kDepth

  struct Resonators
  {
    explicit Resonators(const ChainSections& ch) : sections{ch.hp[0], ch.hp[1], ch.lp[0], ch.lp[1]} {}
    ResoSpring* sections[4];
  };

  explicit WaveChain(const ChainSections& ch)
    : mSprings(Resonators(ch).sections), mShape(Gather<Pair>(ch.band, &ResoSpring::mShape)),
      mGain(Gather<Pair>(ch.band, &ResoSpring::mGain))
  {
    mA = GatherSections(ch, &ResoSpring::mA);
    mD1 = GatherSections(ch, &ResoSpring::mD1);
    mD2 = GatherSections(ch, &ResoSpring::mD2);
    mD3 = GatherSections(ch, &ResoSpring::mD3);
    mD4 = GatherSections(ch, &ResoSpring::mD4);
    mW1 = GatherSections(ch, &ResoSpring::mW1);
    mW2 = GatherSections(ch, &ResoSpring::mW2);
    mW3 = GatherSections(ch, &ResoSpring::mW3);
    mW4 = GatherSections(ch, &ResoSpring::mW4);
  }

  // Every section steps at least once in a block, so the newest value mW0
  // equals the first delay.
  void WriteBack(const ChainSections& ch) const
  {
    mSprings.WriteBack(Resonators(ch).sections);
    ScatterSections(ch, &ResoSpring::mW0, mW1);
    ScatterSections(ch, &ResoSpring::mW1, mW1);
    ScatterSections(ch, &ResoSpring::mW2, mW2);
    ScatterSections(ch, &ResoSpring::mW3, mW3);
    ScatterSections(ch, &ResoSpring::mW4, mW4);
  }

  static Eight GatherSections(const ChainSections& ch, SectionArray ResoSpring::*field)
  {
    double v[2 * kSections];
    for (int k = 0; k < kSections; ++k)
      for (int c = 0; c < 2; ++c) v[2 * k + c] = (ch.band[c]->*field)[k];
    return Eight::Load(v);
  }

  static void ScatterSections(const ChainSections& ch, SectionArray ResoSpring::*field, Eight value)
  {
    double v[2 * kSections];
    value.Store(v);
    for (int k = 0; k < kSections; ++k)
      for (int c = 0; c < 2; ++c) (ch.band[c]->*field)[k] = v[2 * k + c];
  }

  // Step t: the high-pass takes sample t, band section k sample t - k, the
  // mix sample t - kDepth, and the low-pass sample t - kLowPassLag. Without
  // kFull, lanes whose sample lies outside the block keep their state.
  template <bool kFull>
  [[gnu::always_inline]] void Iterate(int t, const double* const in[2], double* const out[2], int n)
  {
    Pair x(0.0);
    if (kFull || t < n) x = Pair(_mm_set_pd(in[1][t], in[0][t]));
    const int l = t - kLowPassLag;
    const Pair lowPassIn = kFull || l >= 0 ? mMixed[l % kMixedRing] : Pair(0.0);
    const Quad springsIn(x, lowPassIn);
    const Quad springs = kFull ? mSprings.Step(springsIn) : mSprings.Step(springsIn, SpringsActive(t, n));
    if (kFull || (l >= 0 && l < n))
    {
      const Pair y = springs.High();
      _mm_storel_pd(out[0] + l, y.V());
      _mm_storeh_pd(out[1] + l, y.V());
    }
    if (!kFull && t >= n + kDepth) return;

    const Pair residual = x - springs.Low();
    mResidual[t % kRing] = residual;
    const Eight input = ShiftSections(mY, residual);
    mY = kFull ? StepSections(input) : StepSections(input, BandActive(t, n));
    if (!kFull && t < kDepth) return;

    const int m = t - kDepth;
    Pair& mixed = mMixed[m % kMixedRing];
    mixed = BandMix(mResidual[m % kRing], LastSection(mY), mShape, mGain);
    const int finite = FiniteLanes(mixed);
    if (finite != kAllLanes<Pair>) [[unlikely]]
    {
      mixed = KeepLanes(mixed, finite);
      Restart(~finite & kAllLanes<Pair>, m, n);
    }
  }

  // Resonator lanes with a sample of this block in step t.
  static int SpringsActive(int t, int n)
  {
    const int lp = t - kLowPassLag;
    return (t < n ? 3 : 0) | (lp >= 0 && lp < n ? 12 : 0);
  }

  // Band lanes with a sample of this block in step t.
  static int BandActive(int t, int n)
  {
    int lanes = 0;
    for (int k = 0; k < kSections; ++k)
      if (t - k >= 0 && t - k < n) lanes |= 3 << (2 * k);
    return lanes;
  }

  [[gnu::always_inline]] Eight StepSections(Eight input)
  {
    Eight w0;
    return BandSection(input, mA, mD1, mD2, mD3, mD4, w0, mW1, mW2, mW3, mW4);
  }

  Eight StepSections(Eight input, int active)
  {
    const Eight w1 = mW1, w2 = mW2, w3 = mW3, w4 = mW4;
    const Eight y = StepSections(input);
    mW1 = Select(active, mW1, w1);
    mW2 = Select(active, mW2, w2);
    mW3 = Select(active, mW3, w3);
    mW4 = Select(active, mW4, w4);
    return y;
  }

  // The band output of sample m was not finite in `channels`: their sections
  // restart from silence after sample m, and sections 0 to 2 take the samples
  // after m again.
  void Restart(int channels, int m, int n)
  {
    const int lanes = channels * 0x55; // bits c, c + 2, c + 4, c + 6
    mW1 = KeepLanes(mW1, ~lanes);
    mW2 = KeepLanes(mW2, ~lanes);
    mW3 = KeepLanes(mW3, ~lanes);
    mW4 = KeepLanes(mW4, ~lanes);
    Eight y = mY;
    for (int i = 1; i <= kDepth; ++i)
    {
      int active = 0;
      for (int k = 0; k < i; ++k)
        if (m + i - k < n) active |= 3 << (2 * k);
      y = StepSections(ShiftSections(y, mResidual[(m + i) % kRing]), active & lanes);
    }
    mY = Select(lanes, y, mY);
  }

  SpringLanes<Quad> mSprings; // high-pass left and right, low-pass left and right
  Pair mShape, mGain;
  Eight mA, mD1, mD2, mD3, mD4;
  Eight mW1, mW2, mW3, mW4;
  Eight mY = 0.0; // the sections' outputs of the last step
  Pair mResidual[kRing]; // band inputs by sample, modulo kRing
  Pair mMixed[kMixedRing]; // band outputs by sample, modulo kMixedRing
};
