#pragma once
// Register types for the processing paths (x86-64). Each lane holds one
// section's value, and every operator acts on all lanes at once, so the step
// templates of ResoSpring.h run on them unchanged and each lane gives the
// scalar's bits.
//
// Every type is a template over a tag naming the instruction set of the file
// that uses it: copies compiled with different instruction-set flags are
// different functions and never merge at link time.

#include "ResoSpring.h"

// GCC 12's AVX-512 intrinsics warn about their own placeholder operands
// (GCC bug 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

// Two sections side by side: the left and the right channel of one stage.
template <class Isa>
class Lanes2
{
public:
  static constexpr int kLaneCount = 2;

  Lanes2() = default;
  Lanes2(double all) : mV(_mm_set1_pd(all)) {}
  explicit Lanes2(__m128d v) : mV(v) {}

  static Lanes2 Load(const double* p) { return Lanes2(_mm_loadu_pd(p)); }
  void Store(double* p) const { _mm_storeu_pd(p, mV); }
  __m128d V() const { return mV; }

  friend Lanes2 operator+(Lanes2 a, Lanes2 b) { return Lanes2(_mm_add_pd(a.mV, b.mV)); }
  friend Lanes2 operator-(Lanes2 a, Lanes2 b) { return Lanes2(_mm_sub_pd(a.mV, b.mV)); }
  friend Lanes2 operator*(Lanes2 a, Lanes2 b) { return Lanes2(_mm_mul_pd(a.mV, b.mV)); }
  friend Lanes2 operator/(Lanes2 a, Lanes2 b) { return Lanes2(_mm_div_pd(a.mV, b.mV)); }
  friend Lanes2 Abs(Lanes2 a) { return Lanes2(_mm_andnot_pd(_mm_set1_pd(-0.0), a.mV)); }

  friend int RisingLanes(Lanes2 prev, Lanes2 x)
  {
    const __m128d zero = _mm_setzero_pd();
    return _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(prev.mV, zero), _mm_cmpge_pd(x.mV, zero)));
  }
  friend int FiniteLanes(Lanes2 a) { return _mm_movemask_pd(_mm_cmplt_pd(Abs(a).mV, _mm_set1_pd(__builtin_inf()))); }
  friend Lanes2 KeepLanes(Lanes2 v, int keep) { return Lanes2(_mm_and_pd(v.mV, Mask(keep))); }
  friend Lanes2 WithLane(Lanes2 v, int c, double x) { return Select(1 << c, Lanes2(x), v); }
  // a in the lanes whose bit is set, b elsewhere.
  friend Lanes2 Select(int mask, Lanes2 a, Lanes2 b)
  {
    const __m128d m = Mask(mask);
    return Lanes2(_mm_or_pd(_mm_and_pd(m, a.mV), _mm_andnot_pd(m, b.mV)));
  }

private:
  static __m128d Mask(int bits)
  {
    const long long low = bits & 1, high = (bits >> 1) & 1;
    return _mm_castsi128_pd(_mm_set_epi64x(-high, -low));
  }

  __m128d mV;
};

// Values of one field of several sections, lane c from sections[c].
template <class L>
L Gather(const ResoSpring* const* sections, double ResoSpring::*field)
{
  double v[kLaneCount<L>];
  for (int c = 0; c < kLaneCount<L>; ++c) v[c] = sections[c]->*field;
  return L::Load(v);
}

template <class L>
void Scatter(ResoSpring* const* sections, double ResoSpring::*field, L value)
{
  double v[kLaneCount<L>];
  value.Store(v);
  for (int c = 0; c < kLaneCount<L>; ++c) sections[c]->*field = v[c];
}

using SectionArray = double[ResoSpring::kMaxSections];

// Entry i of one array field of several sections.
template <class L>
L Gather(const ResoSpring* const* sections, SectionArray ResoSpring::*field, int i)
{
  double v[kLaneCount<L>];
  for (int c = 0; c < kLaneCount<L>; ++c) v[c] = (sections[c]->*field)[i];
  return L::Load(v);
}

template <class L>
void Scatter(ResoSpring* const* sections, SectionArray ResoSpring::*field, int i, L value)
{
  double v[kLaneCount<L>];
  value.Store(v);
  for (int c = 0; c < kLaneCount<L>; ++c) (sections[c]->*field)[i] = v[c];
}

// The resonator role of several sections, lane c from sections[c], its state
// in locals for the length of a block.
template <class L>
struct SpringLanes
{
  explicit SpringLanes(const ResoSpring* const* sections)
    : prevInput(Gather<L>(sections, &ResoSpring::mPrevInput)), rate(Gather<L>(sections, &ResoSpring::mRate)),
      smoothedRate(Gather<L>(sections, &ResoSpring::mSmoothedRate)),
      velocity(Gather<L>(sections, &ResoSpring::mVelocity)), position(Gather<L>(sections, &ResoSpring::mPosition)),
      rateSmoothing(Gather<L>(sections, &ResoSpring::mRateSmoothing)), freq(Gather<L>(sections, &ResoSpring::mFreq)),
      energy(Gather<L>(sections, &ResoSpring::mEnergy)), damping(Gather<L>(sections, &ResoSpring::mDamping))
  {
    for (int c = 0; c < kLaneCount<L>; ++c)
    {
      crossings[c] = sections[c]->mCrossings;
      windowPos[c] = sections[c]->mWindowPos;
    }
  }

  // Writes back every field Step writes.
  void WriteBack(ResoSpring* const* sections) const
  {
    Scatter(sections, &ResoSpring::mPrevInput, prevInput);
    Scatter(sections, &ResoSpring::mRate, rate);
    Scatter(sections, &ResoSpring::mSmoothedRate, smoothedRate);
    Scatter(sections, &ResoSpring::mVelocity, velocity);
    Scatter(sections, &ResoSpring::mPosition, position);
    for (int c = 0; c < kLaneCount<L>; ++c)
    {
      sections[c]->mCrossings = crossings[c];
      sections[c]->mWindowPos = windowPos[c];
    }
  }

  [[gnu::always_inline]] L Step(L x)
  {
    return SpringStep(x, prevInput, rate, smoothedRate, velocity, position, rateSmoothing, freq, energy, damping,
                      crossings, windowPos);
  }

  // Steps the lanes in `active` only; the others keep their state.
  L Step(L x, int active)
  {
    const SpringLanes before = *this;
    const L out = Step(x);
    prevInput = Select(active, prevInput, before.prevInput);
    rate = Select(active, rate, before.rate);
    smoothedRate = Select(active, smoothedRate, before.smoothedRate);
    velocity = Select(active, velocity, before.velocity);
    position = Select(active, position, before.position);
    for (int c = 0; c < kLaneCount<L>; ++c)
      if (!((active >> c) & 1))
      {
        crossings[c] = before.crossings[c];
        windowPos[c] = before.windowPos[c];
      }
    return out;
  }

  L prevInput, rate, smoothedRate, velocity, position, rateSmoothing, freq, energy, damping;
  int crossings[kLaneCount<L>], windowPos[kLaneCount<L>];
};

// The band role of several sections, lane c from sections[c].
template <class L>
struct BandLanes
{
  static constexpr int kSections = ResoSpring::kMaxSections;

  explicit BandLanes(const ResoSpring* const* sections)
    : shape(Gather<L>(sections, &ResoSpring::mShape)), gain(Gather<L>(sections, &ResoSpring::mGain))
  {
    for (int i = 0; i < kSections; ++i)
    {
      a[i] = Gather<L>(sections, &ResoSpring::mA, i);
      d1[i] = Gather<L>(sections, &ResoSpring::mD1, i);
      d2[i] = Gather<L>(sections, &ResoSpring::mD2, i);
      d3[i] = Gather<L>(sections, &ResoSpring::mD3, i);
      d4[i] = Gather<L>(sections, &ResoSpring::mD4, i);
      w0[i] = Gather<L>(sections, &ResoSpring::mW0, i);
      w1[i] = Gather<L>(sections, &ResoSpring::mW1, i);
      w2[i] = Gather<L>(sections, &ResoSpring::mW2, i);
      w3[i] = Gather<L>(sections, &ResoSpring::mW3, i);
      w4[i] = Gather<L>(sections, &ResoSpring::mW4, i);
    }
  }

  // Writes back every field StepBand writes.
  void WriteBack(ResoSpring* const* sections) const
  {
    for (int i = 0; i < kSections; ++i)
    {
      Scatter(sections, &ResoSpring::mW0, i, w0[i]);
      Scatter(sections, &ResoSpring::mW1, i, w1[i]);
      Scatter(sections, &ResoSpring::mW2, i, w2[i]);
      Scatter(sections, &ResoSpring::mW3, i, w3[i]);
      Scatter(sections, &ResoSpring::mW4, i, w4[i]);
    }
  }

  L Step(L x) { return BandStep(x, a, d1, d2, d3, d4, w0, w1, w2, w3, w4, shape, gain); }

  L a[kSections], d1[kSections], d2[kSections], d3[kSections], d4[kSections];
  L w0[kSections], w1[kSections], w2[kSections], w3[kSections], w4[kSections];
  L shape, gain;
};

#if defined(__AVX512F__) || defined(__AVX2__)
// All ones in lane i where bit i of the low four bits is set. A template, as
// everything here, so that each instruction set keeps its own copy.
template <class Isa>
__m256d LaneMask4(int bits)
{
  const __m256i lane = _mm256_setr_epi64x(1, 2, 4, 8);
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(bits), lane), lane));
}

// Four sections: the high-pass and the low-pass resonator of both channels,
// lanes 0 and 1 the first pair, lanes 2 and 3 the second.
template <class Isa>
class Lanes4
{
public:
  static constexpr int kLaneCount = 4;
  using Pair = Lanes2<Isa>;

  Lanes4() = default;
  Lanes4(double all) : mV(_mm256_set1_pd(all)) {}
  Lanes4(Pair low, Pair high) : mV(_mm256_insertf128_pd(_mm256_castpd128_pd256(low.V()), high.V(), 1)) {}

  static Lanes4 Load(const double* p) { return Lanes4(_mm256_loadu_pd(p)); }
  void Store(double* p) const { _mm256_storeu_pd(p, mV); }
  Pair Low() const { return Pair(_mm256_castpd256_pd128(mV)); }
  Pair High() const { return Pair(_mm256_extractf128_pd(mV, 1)); }

  friend Lanes4 operator+(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_add_pd(a.mV, b.mV)); }
  friend Lanes4 operator-(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_sub_pd(a.mV, b.mV)); }
  friend Lanes4 operator*(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_mul_pd(a.mV, b.mV)); }
  friend Lanes4 operator/(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_div_pd(a.mV, b.mV)); }
  friend Lanes4 Abs(Lanes4 a) { return Lanes4(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.mV)); }

  friend int RisingLanes(Lanes4 prev, Lanes4 x)
  {
    const __m256d zero = _mm256_setzero_pd();
    return _mm256_movemask_pd(
      _mm256_and_pd(_mm256_cmp_pd(prev.mV, zero, _CMP_LT_OQ), _mm256_cmp_pd(x.mV, zero, _CMP_GE_OQ)));
  }
  friend int FiniteLanes(Lanes4 a)
  {
    return _mm256_movemask_pd(_mm256_cmp_pd(Abs(a).mV, _mm256_set1_pd(__builtin_inf()), _CMP_LT_OQ));
  }
  friend Lanes4 KeepLanes(Lanes4 v, int keep) { return Lanes4(_mm256_and_pd(v.mV, LaneMask4<Isa>(keep))); }
  friend Lanes4 WithLane(Lanes4 v, int c, double x) { return Select(1 << c, Lanes4(x), v); }
  friend Lanes4 Select(int mask, Lanes4 a, Lanes4 b)
  {
    return Lanes4(_mm256_blendv_pd(b.mV, a.mV, LaneMask4<Isa>(mask)));
  }

private:
  explicit Lanes4(__m256d v) : mV(v) {}
  __m256d mV;
};

// Eight sections: lane 2k + c is band section k of channel c, in two
// registers of four lanes (sections 0 and 1, sections 2 and 3).
template <class Isa>
class Lanes8
{
public:
  static constexpr int kLaneCount = 8;
  using Pair = Lanes2<Isa>;
  using Quad = Lanes4<Isa>;

  Lanes8() = default;
  Lanes8(double all) : mLo(all), mHi(all) {}

  static Lanes8 Load(const double* p) { return Lanes8(Quad::Load(p), Quad::Load(p + 4)); }
  void Store(double* p) const
  {
    mLo.Store(p);
    mHi.Store(p + 4);
  }

  friend Lanes8 operator+(Lanes8 a, Lanes8 b) { return Lanes8(a.mLo + b.mLo, a.mHi + b.mHi); }
  friend Lanes8 operator-(Lanes8 a, Lanes8 b) { return Lanes8(a.mLo - b.mLo, a.mHi - b.mHi); }
  friend Lanes8 operator*(Lanes8 a, Lanes8 b) { return Lanes8(a.mLo * b.mLo, a.mHi * b.mHi); }
  friend Lanes8 KeepLanes(Lanes8 v, int keep) { return Lanes8(KeepLanes(v.mLo, keep), KeepLanes(v.mHi, keep >> 4)); }
  friend Lanes8 Select(int mask, Lanes8 a, Lanes8 b)
  {
    return Lanes8(Select(mask, a.mLo, b.mLo), Select(mask >> 4, a.mHi, b.mHi));
  }
  // Every section's input moves one section on; section 0 takes `in`.
  friend Lanes8 ShiftSections(Lanes8 y, Pair in)
  {
    return Lanes8(Quad(in, y.mLo.Low()), Quad(y.mLo.High(), y.mHi.Low()));
  }
  friend Pair LastSection(Lanes8 y) { return y.mHi.High(); }

private:
  Lanes8(Quad lo, Quad hi) : mLo(lo), mHi(hi) {}
  Quad mLo, mHi;
};
#endif
