#include "ResoSpring.h"

void ResoSpring::ClearBand()
{
  for (int i = 0; i < kMaxSections; ++i) mW0[i] = mW1[i] = mW2[i] = mW3[i] = mW4[i] = 0.0;
}

// Bilinear-transform Butterworth band-pass from an eighth-order low-pass
// prototype: sixteen poles in four fourth-order sections; the r values are
// the sines of the prototype's pole angles.
void ResoSpring::CalcCoeffs()
{
  mSections = kMaxSections;
  ClearBand();

  const double s = kDesignRate;
  const double pi = 3.141592653589793;
  const double u = mUpperEdge, l = mLowerEdge;
  const double a = std::cos(pi * (u + l) / s) / std::cos(pi * (u - l) / s);
  const double a2 = a * a;
  const double b = std::tan(pi * (u - l) / s);
  const double b2 = b * b;

  for (int i = 0; i < mSections; ++i)
  {
    const double r = std::sin(pi * (2.0 * i + 1.0) / (4.0 * mSections));
    const double d = b2 + 2.0 * b * r + 1.0;
    mA[i] = b2 / d;
    mD1[i] = 4.0 * a * (1.0 + b * r) / d;
    mD2[i] = 2.0 * (b2 - 2.0 * a2 - 1.0) / d;
    mD3[i] = 4.0 * a * (1.0 - b * r) / d;
    mD4[i] = -(b2 - 2.0 * b * r + 1.0) / d;
  }
}
