/*
 * Sets up a parameter and converts between its range and the normalised value. InitDouble fixes
 * the range, step and display decimals, Set limits stored values, and the normalise functions
 * apply the shape law and its inverse.
 */
#include "IParam.h"

#include <cmath>
#include <cstdio>

void IParam::InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                        const char* label, const char* group, double shape)
{
  mType = kTypeDouble;
  mName = name ? name : "";
  mLabel = label ? label : "";
  mGroup = group ? group : "";
  mMin = minVal;
  // A range narrower than one step is widened: min 0, max 0, step 1 gives max 1, so a positive
  // step keeps GetNormalized from dividing by zero.
  mMax = maxVal < minVal + step ? minVal + step : maxVal;
  mStep = step;
  mDefault = defaultVal;
  mValue.store(defaultVal, std::memory_order_relaxed);
  SetShape(shape);

  mDisplayPrecision = 0;
  // Multiplies the step by ten until it is whole: 0.25 becomes 2.5 (1 decimal), then 25 (2
  // decimals). A step of 1 or more shows 0 decimals, and no step shows more than 8.
  for (double s = step; s < 1.0 && mDisplayPrecision < 8; ++mDisplayPrecision)
  {
    s *= 10.0;
    if (std::fabs(s - std::round(s)) < 1e-9)
    {
      ++mDisplayPrecision;
      break;
    }
  }
}

void IParam::SetShape(double shape)
{
  if (shape != 0.0) mShape = shape;
}

void IParam::Set(double v)
{
  if (v < mMin)
    v = mMin;
  else if (v > mMax)
    v = mMax;
  mValue.store(v, std::memory_order_relaxed);
}

double IParam::GetNonNormalized(double normalizedValue) const
{
  // With min 0, max 100, shape 2 and n 0.5 this gives 25; only the top of the range is clamped.
  double v = mMin + std::pow(normalizedValue, mShape) * (mMax - mMin);
  return v > mMax ? mMax : v;
}

void IParam::SetNormalized(double normalizedValue)
{
  mValue.store(GetNonNormalized(normalizedValue), std::memory_order_relaxed);
}

double IParam::GetNormalized(double v) const
{
  if (v < mMin)
    v = mMin;
  else if (v > mMax)
    v = mMax;
  // The inverse law: 25 in that range gives sqrt(0.25) = 0.5.
  return std::pow((v - mMin) / (mMax - mMin), 1.0 / mShape);
}

std::string IParam::GetDisplayForHost() const
{
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", mDisplayPrecision, Value());
  return buf;
}
