#pragma once
// The effect's filter section. One class in two roles:
//  - resonator (Step): a damped spring pulled toward the input, whose stiffness
//    follows the rate of upward zero crossings of the input, read out through
//    temo_fasttanh2;
//  - band-pass (StepBand): four cascaded fourth-order sections of a Butterworth
//    band-pass designed at 44100 Hz (CalcCoeffs), then drive and dry/wet mix.
// Knows nothing of parameters, hosts or channels; the owner writes the public
// fields and serialises all access (the plug-in mutex).
//
// Every operation is evaluated in the order written: results are exact
// IEEE-754 doubles, so keep -ffp-contract=off and no fast-math.

#include <cmath>

// The steps below are written once, as templates over the number type: a
// plain double is one section; a register type holds independent sections in
// its lanes (see WideLanes.h) and supplies the same operators and the lane
// helpers overloaded here for double. Each lane does exactly the scalar
// operations in the scalar order, so every lane gives the scalar's bits.

namespace lanes {
inline double Abs(double x) { return std::fabs(x); }
} // namespace lanes

// Lane masks: bit c stands for lane c; a double has one lane.
template <typename T>
inline constexpr int kLaneCount = T::kLaneCount;
template <>
inline constexpr int kLaneCount<double> = 1;
template <typename T>
inline constexpr int kAllLanes = (1 << (kLaneCount<T>)) - 1;

// Lanes that went from below zero to zero or above; NaN on either side never counts.
inline int RisingLanes(double prev, double x) { return prev < 0.0 && x >= 0.0 ? 1 : 0; }
inline int FiniteLanes(double x) { return std::isfinite(x) ? 1 : 0; }
// Lanes whose bit is clear become +0, as a section that clears itself does.
inline double KeepLanes(double v, int keep) { return (keep & 1) ? v : 0.0; }
inline double WithLane(double, int, double x) { return x; }

// The saturation curve, a rational approximation of tanh (odd, not clamped to
// +-1), for any number type with +, *, / and Abs.
template <typename T>
[[gnu::always_inline]] inline T temo_fasttanh2(T x)
{
  using lanes::Abs; // register types bring their own
  const T ax = Abs(x);
  const T x2 = x * x;
  return (x * ((ax * 2.45550750702956 + 2.45550750702956) + (ax * 0.821226666969744 + 0.893229853513558) * x2)) /
         ((x2 + 2.44506634652299) * Abs(x + x * 0.814642734961073 * ax) + 2.44506634652299);
}

class ResoSpring
{
public:
  static constexpr int kMaxSections = 4;
  static constexpr int kWindowLength = 9000; // Step calls per crossing-rate window
  static constexpr double kRatePerCrossing = 2.6e-5;
  static constexpr double kDesignRate = 44100.0;

  ResoSpring() { CalcCoeffs(); }
  ~ResoSpring() {}

  // Band design from mLowerEdge and mUpperEdge; restarts the band from silence.
  void CalcCoeffs();

  // Resonator role, one sample. A state that turned non-finite (NaN or
  // infinite input, overflow) would otherwise stay so for good: such a step
  // restarts the spring from rest and gives 0; StepBand does the same for the
  // band's sections.
  inline double Step(double x);
  // Band-pass role, one sample.
  inline double StepBand(double x);

  int mCrossings = 0;
  int mWindowPos = 0;
  double mVelocity = 0.0;
  double mPosition = 0.0;
  double mShape = 0.0;
  double mPrevInput = 0.0;
  double mSmoothedRate = 0.0;
  double mRate = 0.0;
  double mRateSmoothing = 0.0001;
  double mEnergy = 1000.0;
  double mDamping = 0.997;
  double mFreq = 0.0001;
  double mUpperEdge = 1500.0;
  double mLowerEdge = 500.0;
  double mWidth = 500.0;
  double mGain = static_cast<double>(0.1f); // the single-precision 0.1, widened
  double mA[kMaxSections] = {};
  double mD1[kMaxSections] = {}, mD2[kMaxSections] = {}, mD3[kMaxSections] = {}, mD4[kMaxSections] = {};
  double mW0[kMaxSections] = {}, mW1[kMaxSections] = {}, mW2[kMaxSections] = {}, mW3[kMaxSections] = {},
         mW4[kMaxSections] = {};
  int mSections = kMaxSections;

  // Restarts the band from silence.
  void ClearBand();
};

// The resonator step for any number type. Each lane is one resonator with
// its own window counters crossings[c] and windowPos[c].
template <typename T>
[[gnu::always_inline]] inline T SpringStep(T x, T& prevInput, T& rate, T& smoothedRate, T& velocity, T& position,
                                           const T& rateSmoothing, const T& freq, const T& energy, const T& damping,
                                           int* crossings, int* windowPos)
{
  const int rising = RisingLanes(prevInput, x);
  for (int c = 0; c < kLaneCount<T>; ++c)
  {
    crossings[c] += (rising >> c) & 1;
    if (++windowPos[c] >= ResoSpring::kWindowLength) [[unlikely]]
    {
      rate = WithLane(rate, c, static_cast<double>(crossings[c]) * ResoSpring::kRatePerCrossing);
      crossings[c] = 0;
      windowPos[c] = 0;
    }
  }
  prevInput = x;
  smoothedRate = smoothedRate + (rate - smoothedRate) * rateSmoothing;
  velocity = (velocity + (((x - position) * freq) * smoothedRate) * energy) * damping;
  position = position + velocity;
  const T out = temo_fasttanh2(position);
  const int finite = FiniteLanes(out);
  if (finite != kAllLanes<T>) [[unlikely]]
  {
    velocity = KeepLanes(velocity, finite);
    position = KeepLanes(position, finite);
    return KeepLanes(out, finite);
  }
  return out;
}

// One fourth-order section of the band: returns its output, shifts its delays.
template <typename T>
[[gnu::always_inline]] inline T BandSection(T y, const T& a, const T& d1, const T& d2, const T& d3, const T& d4, T& w0,
                                            T& w1, T& w2, T& w3, T& w4)
{
  w0 = d1 * w1 + d2 * w2 + d3 * w3 + d4 * w4 + y;
  y = a * ((w0 - 2.0 * w2) + w4);
  w4 = w3;
  w3 = w2;
  w2 = w1;
  w1 = w0;
  return y;
}

// Drive and dry/wet mix of the band output y for the band input x.
template <typename T>
[[gnu::always_inline]] inline T BandMix(T x, T y, const T& shape, const T& gain)
{
  const T s = temo_fasttanh2(36.0 * y);
  return (y * (1.0 - shape) + s * shape) * gain + x * (1.0 - gain);
}

// The whole band step for any number type; lanes whose output is not finite
// restart their four sections from silence and give 0.
template <typename T>
[[gnu::always_inline]] inline T BandStep(T x, const T* a, const T* d1, const T* d2, const T* d3, const T* d4, T* w0,
                                         T* w1, T* w2, T* w3, T* w4, const T& shape, const T& gain)
{
  T y = x;
  for (int i = 0; i < ResoSpring::kMaxSections; ++i) // mSections is always 4
    y = BandSection(y, a[i], d1[i], d2[i], d3[i], d4[i], w0[i], w1[i], w2[i], w3[i], w4[i]);
  const T out = BandMix(x, y, shape, gain);
  const int finite = FiniteLanes(out);
  if (finite != kAllLanes<T>) [[unlikely]]
  {
    for (int i = 0; i < ResoSpring::kMaxSections; ++i)
    {
      w0[i] = KeepLanes(w0[i], finite);
      w1[i] = KeepLanes(w1[i], finite);
      w2[i] = KeepLanes(w2[i], finite);
      w3[i] = KeepLanes(w3[i], finite);
      w4[i] = KeepLanes(w4[i], finite);
    }
    return KeepLanes(out, finite);
  }
  return out;
}

inline double ResoSpring::Step(double x)
{
  return SpringStep(x, mPrevInput, mRate, mSmoothedRate, mVelocity, mPosition, mRateSmoothing, mFreq, mEnergy, mDamping,
                    &mCrossings, &mWindowPos);
}

inline double ResoSpring::StepBand(double x)
{
  return BandStep(x, mA, mD1, mD2, mD3, mD4, mW0, mW1, mW2, mW3, mW4, mShape, mGain);
}
