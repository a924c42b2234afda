#pragma once
// A plain, independent statement of the effect's arithmetic: the parameter
// mapping, the two section roles and the per-frame chain, one sample at a
// time in straight scalar code. It shares nothing with core/ on purpose, so
// that a change in the order of operations there (which changes output bits)
// cannot slip past the tests by changing this too. Keep every expression in
// the order written here; the build has no contraction and no fast-math.

#include <cmath>

namespace ref {

// Rational approximation of tanh; odd, not clamped.
inline double Curve(double x)
{
  const double ax = std::fabs(x);
  const double x2 = x * x;
  const double numerator =
    x * ((ax * 2.45550750702956 + 2.45550750702956) + (ax * 0.821226666969744 + 0.893229853513558) * x2);
  const double denominator = (x2 + 2.44506634652299) * std::fabs(x + x * 0.814642734961073 * ax) + 2.44506634652299;
  return numerator / denominator;
}

// Damped spring pulled toward the input; its stiffness follows the rate of
// upward zero crossings, counted in windows of 9000 calls.
struct Resonator
{
  int crossings = 0;
  int windowPos = 0;
  double velocity = 0.0;
  double position = 0.0;
  double prevInput = 0.0;
  double smoothedRate = 0.0;
  double rate = 0.0;
  double rateSmoothing = 0.0001;
  double energy = 1000.0;
  double damping = 0.997;
  double freq = 0.0001;

  double Step(double x)
  {
    if (prevInput < 0.0 && x >= 0.0) crossings = crossings + 1;
    windowPos = windowPos + 1;
    if (windowPos >= 9000)
    {
      rate = static_cast<double>(crossings) * 2.6e-5;
      crossings = 0;
      windowPos = 0;
    }
    prevInput = x;
    smoothedRate = smoothedRate + (rate - smoothedRate) * rateSmoothing;
    const double pull = (((x - position) * freq) * smoothedRate) * energy;
    velocity = (velocity + pull) * damping;
    position = position + velocity;
    const double out = Curve(position);
    // A motion that stopped being finite restarts from rest and gives
    // silence, rather than muting the channel for good.
    if (!std::isfinite(out))
    {
      velocity = 0.0;
      position = 0.0;
      return 0.0;
    }
    return out;
  }
};

// Butterworth band-pass (bilinear design at 44100 Hz) in four fourth-order
// sections, then a drive-and-blend saturation and a wet/dry mix.
struct Band
{
  double shape = 0.0;
  double upperEdge = 1500.0;
  double lowerEdge = 500.0;
  double width = 500.0;
  double gain = 0.100000001490116119384765625; // single-precision 0.1
  double a[4], d1[4], d2[4], d3[4], d4[4];
  double w0[4], w1[4], w2[4], w3[4], w4[4];

  Band() { Design(); }

  void Clear()
  {
    for (int i = 0; i < 4; ++i)
    {
      w0[i] = 0.0;
      w1[i] = 0.0;
      w2[i] = 0.0;
      w3[i] = 0.0;
      w4[i] = 0.0;
    }
  }

  void Design()
  {
    Clear();
    const double rate = 44100.0;
    const double pi = 3.141592653589793;
    const double upper = upperEdge;
    const double lower = lowerEdge;
    const double centre = std::cos(pi * (upper + lower) / rate) / std::cos(pi * (upper - lower) / rate);
    const double centre2 = centre * centre;
    const double b = std::tan(pi * (upper - lower) / rate);
    const double b2 = b * b;
    for (int i = 0; i < 4; ++i)
    {
      const double r = std::sin(pi * (2.0 * i + 1.0) / (4.0 * 4.0));
      const double d = b2 + 2.0 * b * r + 1.0;
      a[i] = b2 / d;
      d1[i] = 4.0 * centre * (1.0 + b * r) / d;
      d2[i] = 2.0 * (b2 - 2.0 * centre2 - 1.0) / d;
      d3[i] = 4.0 * centre * (1.0 - b * r) / d;
      d4[i] = -(b2 - 2.0 * b * r + 1.0) / d;
    }
  }

  double Step(double x)
  {
    double y = x;
    for (int i = 0; i < 4; ++i)
    {
      w0[i] = d1[i] * w1[i] + d2[i] * w2[i] + d3[i] * w3[i] + d4[i] * w4[i] + y;
      y = a[i] * ((w0[i] - 2.0 * w2[i]) + w4[i]);
      w4[i] = w3[i];
      w3[i] = w2[i];
      w2[i] = w1[i];
      w1[i] = w0[i];
    }
    const double s = Curve(36.0 * y);
    const double out = (y * (1.0 - shape) + s * shape) * gain + x * (1.0 - gain);
    if (!std::isfinite(out)) // as for the resonator: restart from silence
    {
      Clear();
      return 0.0;
    }
    return out;
  }
};

// The whole effect: parameter values by index (0 "HP Frequency" to 11 "LP
// Damping"), and per channel high-pass residual, band, low-pass.
class Effect
{
public:
  static constexpr int kParams = 12;

  // Stores the value and applies it, as a change from the editor or a host.
  // Indices outside the table change nothing.
  void Set(int index, double value)
  {
    if (index < 0 || index >= kParams) return;
    mValues[index] = value;
    for (int c = 0; c < 2; ++c)
    {
      switch (index)
      {
        case 0: mHP[c].freq = value / 10000.0; break;
        case 1: mHP[c].energy = value; break;
        case 2: mHP[c].rateSmoothing = value / 10000.0; break;
        case 3: mHP[c].damping = 1.0 - value / 100.0; break;
        case 5: mBand[c].width = value; break;
        case 6: mBand[c].gain = value / 100.0; break;
        case 7: mBand[c].shape = value / 100.0; break;
        case 8: mLP[c].freq = value / 10000.0; break;
        case 9: mLP[c].energy = value; break;
        case 10: mLP[c].rateSmoothing = value / 10000.0; break;
        case 11: mLP[c].damping = 1.0 - value / 100.0; break;
        default: break;
      }
    }
    if (index == 4 || index == 5) SetBandEdges();
  }

  // Like the plug-in's: nothing is cleared, the sound carries on.
  void Reset() {}

  // One block of one channel (the left chain alone) or two.
  void Process(const double* const* inputs, double* const* outputs, int channels, int nFrames)
  {
    for (int s = 0; s < nFrames; ++s)
    {
      double residual[2], band[2];
      for (int c = 0; c < channels; ++c)
      {
        const double x = inputs[c][s];
        residual[c] = x - mHP[c].Step(x);
      }
      for (int c = 0; c < channels; ++c) band[c] = mBand[c].Step(residual[c]);
      for (int c = 0; c < channels; ++c) outputs[c][s] = mLP[c].Step(band[c]);
    }
  }

  Resonator& LowPass(int channel) { return mLP[channel]; }

private:
  // The frequency from its parameter, the width last applied to the band.
  void SetBandEdges()
  {
    const double f = mValues[4];
    for (int c = 0; c < 2; ++c)
    {
      const double w = mBand[c].width;
      double upper = f + w;
      if (upper > 20000.0) upper = 20000.0;
      double lower = f - w;
      if (lower < 1.0) lower = 1.0;
      mBand[c].upperEdge = upper;
      mBand[c].lowerEdge = lower;
      mBand[c].Design();
    }
  }

  double mValues[kParams] = {0.0, 100.0, 1.0, 1.0, 1000.0, 500.0, 0.0, 0.0, 990.0, 100.0, 1.0, 1.0};
  Resonator mHP[2];
  Band mBand[2];
  Resonator mLP[2];
};

} // namespace ref
