#include "Tarnvel.h"

// The left and right channels run through the same chain side by side, so
// they are stepped together in the two lanes of one register. Each lane does
// exactly the operations of ResoSpring::Step / StepBand in the same order,
// which gives the same bits as stepping the sections one by one.
#if defined(__SSE2__) && !defined(TARNVEL_SCALAR_LANES)
#include <emmintrin.h>
#define TARNVEL_SSE2_LANES 1
#endif

namespace {

constexpr int kBothLanes = 3; // lane bits: 1 left, 2 right

#ifdef TARNVEL_SSE2_LANES
// Two doubles; lane 0 is the left channel, lane 1 the right.
class Lanes
{
public:
  Lanes() = default;
  Lanes(double both) : mV(_mm_set1_pd(both)) {}
  Lanes(double left, double right) : mV(_mm_set_pd(right, left)) {}

  double operator[](int c) const { return c == 0 ? _mm_cvtsd_f64(mV) : _mm_cvtsd_f64(_mm_unpackhi_pd(mV, mV)); }
  void Store(double* left, double* right) const
  {
    _mm_storel_pd(left, mV);
    _mm_storeh_pd(right, mV);
  }

  friend Lanes operator+(Lanes a, Lanes b) { return Lanes(_mm_add_pd(a.mV, b.mV)); }
  friend Lanes operator-(Lanes a, Lanes b) { return Lanes(_mm_sub_pd(a.mV, b.mV)); }
  friend Lanes operator*(Lanes a, Lanes b) { return Lanes(_mm_mul_pd(a.mV, b.mV)); }
  friend Lanes operator/(Lanes a, Lanes b) { return Lanes(_mm_div_pd(a.mV, b.mV)); }
  friend Lanes Abs(Lanes a) { return Lanes(_mm_andnot_pd(_mm_set1_pd(-0.0), a.mV)); }
  // Lanes that went from below zero to zero or above; NaN on either side never counts.
  friend int RisingBits(Lanes prev, Lanes x)
  {
    const __m128d zero = _mm_setzero_pd();
    return _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(prev.mV, zero), _mm_cmpge_pd(x.mV, zero)));
  }
  friend int FiniteBits(Lanes a)
  {
    return _mm_movemask_pd(_mm_cmplt_pd(Abs(a).mV, _mm_set1_pd(__builtin_inf())));
  }

private:
  explicit Lanes(__m128d v) : mV(v) {}
  __m128d mV;
};
#else
// Portable form of the same operations, one lane after the other.
class Lanes
{
public:
  Lanes() = default;
  Lanes(double both) : mV{both, both} {}
  Lanes(double left, double right) : mV{left, right} {}

  double operator[](int c) const { return mV[c]; }
  void Store(double* left, double* right) const
  {
    *left = mV[0];
    *right = mV[1];
  }

  friend Lanes operator+(Lanes a, Lanes b) { return Lanes(a.mV[0] + b.mV[0], a.mV[1] + b.mV[1]); }
  friend Lanes operator-(Lanes a, Lanes b) { return Lanes(a.mV[0] - b.mV[0], a.mV[1] - b.mV[1]); }
  friend Lanes operator*(Lanes a, Lanes b) { return Lanes(a.mV[0] * b.mV[0], a.mV[1] * b.mV[1]); }
  friend Lanes operator/(Lanes a, Lanes b) { return Lanes(a.mV[0] / b.mV[0], a.mV[1] / b.mV[1]); }
  friend Lanes Abs(Lanes a) { return Lanes(std::fabs(a.mV[0]), std::fabs(a.mV[1])); }
  friend int RisingBits(Lanes prev, Lanes x)
  {
    int bits = 0;
    for (int c = 0; c < 2; ++c)
      if (prev.mV[c] < 0.0 && x.mV[c] >= 0.0) bits |= 1 << c;
    return bits;
  }
  friend int FiniteBits(Lanes a)
  {
    return (std::isfinite(a.mV[0]) ? 1 : 0) | (std::isfinite(a.mV[1]) ? 2 : 0);
  }

private:
  double mV[2];
};
#endif

// Lanes whose bit is clear become +0, as a section that clears itself does.
Lanes KeepLanes(Lanes v, int keepBits)
{
  return Lanes((keepBits & 1) ? v[0] : 0.0, (keepBits & 2) ? v[1] : 0.0);
}

// temo_fasttanh2 on both lanes, in its operation order.
inline Lanes FastTanh(Lanes x) { return FastTanhCurve(x); }

using Stage = ResoSpring* const[2]; // the left and the right section of one stage
using SectionArray = double[ResoSpring::kMaxSections];

Lanes Gather(Stage s, double ResoSpring::*field) { return Lanes(s[0]->*field, s[1]->*field); }
Lanes Gather(Stage s, SectionArray ResoSpring::*field, int i) { return Lanes((s[0]->*field)[i], (s[1]->*field)[i]); }
void Scatter(Stage s, double ResoSpring::*field, Lanes v)
{
  for (int c = 0; c < 2; ++c) s[c]->*field = v[c];
}
void Scatter(Stage s, SectionArray ResoSpring::*field, int i, Lanes v)
{
  for (int c = 0; c < 2; ++c) (s[c]->*field)[i] = v[c];
}

// The resonator role (ResoSpring::Step) of one stage for both channels, its
// state held in locals for the length of a block.
struct SpringLanes
{
  explicit SpringLanes(Stage s)
    : velocity(Gather(s, &ResoSpring::mVelocity)), position(Gather(s, &ResoSpring::mPosition)),
      prevInput(Gather(s, &ResoSpring::mPrevInput)), smoothedRate(Gather(s, &ResoSpring::mSmoothedRate)),
      rate(Gather(s, &ResoSpring::mRate)), rateSmoothing(Gather(s, &ResoSpring::mRateSmoothing)),
      energy(Gather(s, &ResoSpring::mEnergy)), damping(Gather(s, &ResoSpring::mDamping)),
      freq(Gather(s, &ResoSpring::mFreq))
  {
    for (int c = 0; c < 2; ++c)
    {
      crossings[c] = s[c]->mCrossings;
      windowPos[c] = s[c]->mWindowPos;
    }
  }

  // Writes back every field Step writes.
  void WriteBack(Stage s) const
  {
    Scatter(s, &ResoSpring::mVelocity, velocity);
    Scatter(s, &ResoSpring::mPosition, position);
    Scatter(s, &ResoSpring::mPrevInput, prevInput);
    Scatter(s, &ResoSpring::mSmoothedRate, smoothedRate);
    Scatter(s, &ResoSpring::mRate, rate);
    for (int c = 0; c < 2; ++c)
    {
      s[c]->mCrossings = crossings[c];
      s[c]->mWindowPos = windowPos[c];
    }
  }

  Lanes Step(Lanes x)
  {
    // The window counters are per lane: they differ only if someone wrote
    // one, and a window closes once every 9000 calls.
    const int rising = RisingBits(prevInput, x);
    int closed = 0;
    double closedRate[2] = {};
    for (int c = 0; c < 2; ++c)
    {
      crossings[c] += (rising >> c) & 1;
      if (++windowPos[c] >= ResoSpring::kWindowLength) [[unlikely]]
      {
        closedRate[c] = static_cast<double>(crossings[c]) * ResoSpring::kRatePerCrossing;
        crossings[c] = 0;
        windowPos[c] = 0;
        closed |= 1 << c;
      }
    }
    if (closed) [[unlikely]]
      rate = Lanes((closed & 1) ? closedRate[0] : rate[0], (closed & 2) ? closedRate[1] : rate[1]);

    prevInput = x;
    smoothedRate = smoothedRate + (rate - smoothedRate) * rateSmoothing;
    velocity = (velocity + (((x - position) * freq) * smoothedRate) * energy) * damping;
    position = position + velocity;
    const Lanes out = FastTanh(position);
    const int finite = FiniteBits(out);
    if (finite != kBothLanes) [[unlikely]]
    {
      velocity = KeepLanes(velocity, finite);
      position = KeepLanes(position, finite);
      return KeepLanes(out, finite);
    }
    return out;
  }

  Lanes velocity, position, prevInput, smoothedRate, rate, rateSmoothing, energy, damping, freq;
  int crossings[2], windowPos[2];
};

// The band-pass role (ResoSpring::StepBand) of one stage for both channels.
struct BandLanes
{
  static constexpr int kSections = ResoSpring::kMaxSections;

  explicit BandLanes(Stage s)
    : shape(Gather(s, &ResoSpring::mShape)), gain(Gather(s, &ResoSpring::mGain)),
      dryShape(Lanes(1.0) - shape), dryGain(Lanes(1.0) - gain)
  {
    for (int i = 0; i < kSections; ++i)
    {
      a[i] = Gather(s, &ResoSpring::mA, i);
      d1[i] = Gather(s, &ResoSpring::mD1, i);
      d2[i] = Gather(s, &ResoSpring::mD2, i);
      d3[i] = Gather(s, &ResoSpring::mD3, i);
      d4[i] = Gather(s, &ResoSpring::mD4, i);
      w1[i] = Gather(s, &ResoSpring::mW1, i);
      w2[i] = Gather(s, &ResoSpring::mW2, i);
      w3[i] = Gather(s, &ResoSpring::mW3, i);
      w4[i] = Gather(s, &ResoSpring::mW4, i);
    }
  }

  // After at least one step the newest value equals the first delay, so
  // mW0 is written from w1.
  void WriteBack(Stage s) const
  {
    for (int i = 0; i < kSections; ++i)
    {
      Scatter(s, &ResoSpring::mW0, i, w1[i]);
      Scatter(s, &ResoSpring::mW1, i, w1[i]);
      Scatter(s, &ResoSpring::mW2, i, w2[i]);
      Scatter(s, &ResoSpring::mW3, i, w3[i]);
      Scatter(s, &ResoSpring::mW4, i, w4[i]);
    }
  }

  Lanes Step(Lanes x)
  {
    Lanes y = x;
#pragma GCC unroll 4
    for (int i = 0; i < kSections; ++i)
    {
      const Lanes w0 = d1[i] * w1[i] + d2[i] * w2[i] + d3[i] * w3[i] + d4[i] * w4[i] + y;
      y = a[i] * ((w0 - 2.0 * w2[i]) + w4[i]);
      w4[i] = w3[i];
      w3[i] = w2[i];
      w2[i] = w1[i];
      w1[i] = w0;
    }
    const Lanes s = FastTanh(36.0 * y);
    const Lanes out = (y * dryShape + s * shape) * gain + x * dryGain;
    const int finite = FiniteBits(out);
    if (finite != kBothLanes) [[unlikely]]
    {
      for (int i = 0; i < kSections; ++i)
      {
        w1[i] = KeepLanes(w1[i], finite);
        w2[i] = KeepLanes(w2[i], finite);
        w3[i] = KeepLanes(w3[i], finite);
        w4[i] = KeepLanes(w4[i], finite);
      }
      return KeepLanes(out, finite);
    }
    return out;
  }

  Lanes a[kSections], d1[kSections], d2[kSections], d3[kSections], d4[kSections];
  Lanes w1[kSections], w2[kSections], w3[kSections], w4[kSections];
  Lanes shape, gain, dryShape, dryGain;
};

} // namespace

// Per frame: high-pass residual, band, low-pass. Both inputs of a frame are
// read before its outputs are written, so in-place buffers are fine.
void Tarnvel::ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames)
{
  if (nFrames <= 0) return;

  ResoSpring* const hpSprings[2] = {&mHPSpringL, &mHPSpringR};
  ResoSpring* const bandSprings[2] = {&mBandSpringL, &mBandSpringR};
  ResoSpring* const lpSprings[2] = {&mLPSpringL, &mLPSpringR};
  SpringLanes hp(hpSprings);
  BandLanes band(bandSprings);
  SpringLanes lp(lpSprings);

  const double* inL = inputs[0];
  const double* inR = inputs[1];
  double* outL = outputs[0];
  double* outR = outputs[1];
  for (int s = 0; s < nFrames; ++s)
  {
    const Lanes x(inL[s], inR[s]);
    const Lanes residual = x - hp.Step(x);
    lp.Step(band.Step(residual)).Store(outL + s, outR + s);
  }

  hp.WriteBack(hpSprings);
  band.WriteBack(bandSprings);
  lp.WriteBack(lpSprings);
}
