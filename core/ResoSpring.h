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

inline double Abs(double x) { return std::fabs(x); }

// The saturation curve for any number type with +, *, / and Abs: plain
// doubles, or both channels in the lanes of one register.
template <typename T>
inline T FastTanhCurve(T x)
{
  const T ax = Abs(x);
  const T x2 = x * x;
  return (x * ((ax * 2.45550750702956 + 2.45550750702956) + (ax * 0.821226666969744 + 0.893229853513558) * x2)) /
         ((x2 + 2.44506634652299) * Abs(x + x * 0.814642734961073 * ax) + 2.44506634652299);
}

// Rational approximation of tanh; odd, not clamped to +-1.
inline double temo_fasttanh2(double x) { return FastTanhCurve(x); }

class ResoSpring
{
public:
  static constexpr int kMaxSections = 4;
  static constexpr int kWindowLength = 9000;  // Step calls per crossing-rate window
  static constexpr double kRatePerCrossing = 2.6e-5;
  static constexpr double kDesignRate = 44100.0;

  ResoSpring() { CalcCoeffs(); }
  ~ResoSpring() {}

  // Band design from mLowerEdge and mUpperEdge; restarts the band from silence.
  void CalcCoeffs();

  // Resonator role, one sample.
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

  // A state that turned non-finite (NaN or infinite input, overflow) would
  // otherwise stay so for good; these restart the section from silence.
  void ClearResonator() { mVelocity = 0.0; mPosition = 0.0; }
  void ClearBand();
};

inline double ResoSpring::Step(double x)
{
  if (mPrevInput < 0.0 && x >= 0.0) ++mCrossings;
  if (++mWindowPos >= kWindowLength)
  {
    mRate = static_cast<double>(mCrossings) * kRatePerCrossing;
    mCrossings = 0;
    mWindowPos = 0;
  }
  mPrevInput = x;
  mSmoothedRate = mSmoothedRate + (mRate - mSmoothedRate) * mRateSmoothing;
  mVelocity = (mVelocity + (((x - mPosition) * mFreq) * mSmoothedRate) * mEnergy) * mDamping;
  mPosition = mPosition + mVelocity;
  const double out = temo_fasttanh2(mPosition);
  if (!std::isfinite(out)) [[unlikely]]
  {
    ClearResonator();
    return 0.0;
  }
  return out;
}

inline double ResoSpring::StepBand(double x)
{
  double y = x;
  for (int i = 0; i < kMaxSections; ++i) // mSections is always 4
  {
    mW0[i] = mD1[i] * mW1[i] + mD2[i] * mW2[i] + mD3[i] * mW3[i] + mD4[i] * mW4[i] + y;
    y = mA[i] * ((mW0[i] - 2.0 * mW2[i]) + mW4[i]);
    mW4[i] = mW3[i];
    mW3[i] = mW2[i];
    mW2[i] = mW1[i];
    mW1[i] = mW0[i];
  }
  const double s = temo_fasttanh2(36.0 * y);
  const double out = (y * (1.0 - mShape) + s * mShape) * mGain + x * (1.0 - mGain);
  if (!std::isfinite(out)) [[unlikely]]
  {
    ClearBand();
    return 0.0;
  }
  return out;
}
