/*
 * Checks the section type on its own: the defaults its constructor sets, the crossing-window rate
 * arithmetic of Step, the band-pass design and wet/dry mix of StepBand, the temo_fasttanh2 curve,
 * and how both paths recover from non-finite values. BandSection writes the edge, gain and shape
 * fields and only then calls CalcCoeffs, so the coefficients come from the edges just written.
 * BandMagnitude sends a sine through StepBand to measure the designed response. Several tests work
 * a single window of 9000 calls by hand.
 */
#include "ResoSpring.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

// CalcCoeffs goes last because it designs from the edges already stored; as a later test shows, it
// also clears the band's state.
ResoSpring BandSection(double lower, double upper, double gain = 1.0, double shape = 0.0)
{
  ResoSpring band;
  band.mLowerEdge = lower;
  band.mUpperEdge = upper;
  band.mGain = gain;
  band.mShape = shape;
  band.CalcCoeffs();
  return band;
}

// Steady-state magnitude of the band cascade at frequency f, at 44100 Hz.
double BandMagnitude(ResoSpring band, double f)
{
  const int settle = 44100, measure = 44100;
  double inPower = 0.0, outPower = 0.0;
  for (int n = 0; n < settle + measure; ++n)
  {
    const double x = std::sin(2.0 * kPi * f * n / 44100.0);
    const double y = band.StepBand(x);
    if (n >= settle)
    {
      inPower += x * x;
      outPower += y * y;
    }
  }
  return std::sqrt(outPower / inPower);
}

} // namespace

TEST(ResoSpring, ConstructorDefaults)
{
  const ResoSpring s;
  EXPECT_EQ(s.mCrossings, 0);
  EXPECT_EQ(s.mWindowPos, 0);
  EXPECT_EQ(s.mVelocity, 0.0);
  EXPECT_EQ(s.mPosition, 0.0);
  EXPECT_EQ(s.mRateSmoothing, 0.0001);
  EXPECT_EQ(s.mEnergy, 1000.0);
  EXPECT_EQ(s.mDamping, 0.997);
  EXPECT_EQ(s.mFreq, 0.0001);
  EXPECT_EQ(s.mUpperEdge, 1500.0);
  EXPECT_EQ(s.mLowerEdge, 500.0);
  EXPECT_EQ(s.mWidth, 500.0);
  // The gain is checked by its bit pattern, so any difference in its low bits fails.
  EXPECT_EQ(std::bit_cast<uint64_t>(s.mGain), 0x3FB99999A0000000ull);
  EXPECT_EQ(s.mSections, 4);
  // The constructor designed the 500-1500 Hz band and left its state silent.
  const ResoSpring designed = BandSection(500.0, 1500.0, s.mGain);
  // Only the first and last coefficient arrays and the first state array are compared.
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(s.mA[i], designed.mA[i]);
    EXPECT_EQ(s.mD4[i], designed.mD4[i]);
    EXPECT_EQ(s.mW0[i], 0.0);
  }
}

TEST(ResoSpring, FirstWindowIsSilent)
{
  ResoSpring s;
  // No window has closed yet, so the rate and the smoothed rate are still zero and no pull reaches
  // the spring.
  for (int n = 1; n < 9000; ++n) ASSERT_EQ(s.Step(std::sin(n * 0.3)), 0.0) << "call " << n;
  EXPECT_EQ(s.mWindowPos, 8999);
  EXPECT_NE(s.Step(std::sin(9000 * 0.3)), 0.0); // the 9000th call uses the new rate
  EXPECT_EQ(s.mWindowPos, 0);
}

TEST(ResoSpring, AlternatingInputWindowArithmetic)
{
  ResoSpring s;
  double out = 0.0;
  for (int n = 1; n <= 9000; ++n) out = s.Step(n % 2 ? -1.0 : 1.0);
  // Every even call follows a -1 with a +1, so 4500 crossings close the window: 4500 × 2.6e-5 =
  // 0.117. One smoothing step from zero gives 0.117 × 0.0001 = 1.17e-5. The pull is (1 - 0) ×
  // 0.0001 × 1.17e-5 × 1000 = 1.17e-6, and damping 0.997 turns it into a velocity of 1.16649e-6.
  // Position started at zero, so it equals the velocity. The curve's slope near zero lifts the
  // output to about 1.1714713e-6.
  EXPECT_EQ(s.mRate, 4500.0 * 2.6e-5);
  EXPECT_NEAR(s.mRate, 0.117, 1e-15);
  EXPECT_EQ(s.mSmoothedRate, (4500.0 * 2.6e-5) * 0.0001);
  EXPECT_NEAR(s.mVelocity, 1.16649e-6, 1e-11);
  EXPECT_EQ(s.mPosition, s.mVelocity);
  EXPECT_NEAR(out, 1.1714713e-6, 1e-13);
  EXPECT_EQ(s.mCrossings, 0);
  EXPECT_EQ(s.mWindowPos, 0);
}

TEST(ResoSpring, WindowWithoutCrossingsLetsTheRateDecay)
{
  ResoSpring s;
  // This leaves the rate at 0.117.
  for (int n = 1; n <= 9000; ++n) s.Step(n % 2 ? -1.0 : 1.0);
  // A constant input never crosses: the next window closes with rate 0, and
  // the smoothed rate decays by (1 - smoothing) per call instead of dropping.
  for (int n = 1; n < 9000; ++n) s.Step(0.5);
  EXPECT_EQ(s.mRate, 4500.0 * 2.6e-5); // the old window's rate until the 9000th call
  s.Step(0.5);
  EXPECT_EQ(s.mRate, 0.0);
  const double before = s.mSmoothedRate;
  s.Step(0.5);
  // Each call moves the smoothed rate 0.0001 of the way toward the window's rate of zero.
  EXPECT_EQ(s.mSmoothedRate, before + (0.0 - before) * 0.0001);
  EXPECT_GT(s.mSmoothedRate, 0.0);
  EXPECT_LT(s.mSmoothedRate, before);
}

TEST(ResoSpring, ZeroStiffnessFromTheStartStaysSilent)
{
  ResoSpring s;
  s.mFreq = 0.0;
  // With zero stiffness the pull is zero whatever the rate, so position stays 0 and the curve of 0
  // is 0.
  for (int n = 0; n < 30000; ++n) ASSERT_EQ(s.Step(n % 3 ? -0.7 : 0.9), 0.0);
}

TEST(ResoSpring, CrossingCountsOnlyUpwardFromNegative)
{
  struct Case
  {
    double prev, x;
    int counted;
  };
  // A crossing counts only when the previous input is below zero and the new one is at or above
  // zero. -0.0 >= 0 is true. Any comparison with NaN is false, so NaN counts on neither side.
  const Case cases[] = {
    {-1.0, 0.0, 1}, {-1.0, -0.0, 1},        {-1.0, 1.0, 1},        {0.0, 1.0, 0},
    {1.0, -1.0, 0}, {-1.0, double(NAN), 0}, {double(NAN), 1.0, 0},
  };
  for (const Case& c : cases)
  {
    ResoSpring s;
    s.mPrevInput = c.prev;
    s.Step(c.x);
    EXPECT_EQ(s.mCrossings, c.counted) << c.prev << " -> " << c.x;
  }
}

TEST(ResoSpring, BandMagnitudeAtEdgesAndCentre)
{
  struct Case
  {
    double lower, upper;
  };
  // The last case is a narrow 60 Hz band.
  for (const Case& c : {Case{500.0, 1500.0}, Case{1000.0, 4000.0}, Case{200.0, 260.0}})
  {
    const ResoSpring band = BandSection(c.lower, c.upper);
    // The centre is found from the same cosine ratio the design uses. At the edges the response
    // should be about 1/√2, the -3 dB point.
    const double a = std::cos(kPi * (c.upper + c.lower) / 44100.0) / std::cos(kPi * (c.upper - c.lower) / 44100.0);
    const double centre = std::acos(a) * 44100.0 / (2.0 * kPi);
    EXPECT_NEAR(BandMagnitude(band, c.lower), 1.0 / std::sqrt(2.0), 0.01) << c.lower;
    EXPECT_NEAR(BandMagnitude(band, c.upper), 1.0 / std::sqrt(2.0), 0.01) << c.upper;
    EXPECT_NEAR(BandMagnitude(band, centre), 1.0, 0.01) << centre;
    EXPECT_LT(BandMagnitude(band, c.lower / 4.0), 0.01);
    // The upper probe is capped at 20000 Hz, which keeps it below the 22050 Hz Nyquist limit.
    EXPECT_LT(BandMagnitude(band, std::min(c.upper * 4.0, 20000.0)), 0.01);
  }
}

TEST(ResoSpring, BandMixAndDrive)
{
  ResoSpring dry = BandSection(500.0, 1500.0, 0.0);
  // With gain 0 the output is x × (1 - 0) plus zero, so it comes back exactly.
  for (double x : {0.3, -0.9, 1e-3, 5.0}) EXPECT_EQ(dry.StepBand(x), x);

  // Fully driven and fully wet: the saturated band output alone.
  ResoSpring wet = BandSection(500.0, 1500.0, 1.0, 1.0);
  ResoSpring clean = BandSection(500.0, 1500.0, 1.0, 0.0);
  // With gain 1 and shape 1, both the dry term and the clean band term are multiplied by zero. The
  // two bands share one design and one input, so their band outputs are the same.
  for (double x : {0.3, -0.9, 0.5, 0.25}) EXPECT_EQ(wet.StepBand(x), temo_fasttanh2(36.0 * clean.StepBand(x)));
}

TEST(ResoSpring, CalcCoeffsRestartsTheBandFromSilence)
{
  ResoSpring band = BandSection(500.0, 1500.0);
  ResoSpring fresh = band;
  for (int n = 0; n < 100; ++n) band.StepBand(std::sin(n * 0.1));
  band.CalcCoeffs();
  // After CalcCoeffs the state is silent again, so the band matches a copy taken straight after
  // design.
  for (int n = 0; n < 100; ++n) ASSERT_EQ(band.StepBand(std::cos(n * 0.2)), fresh.StepBand(std::cos(n * 0.2)));
}

TEST(ResoSpring, SaturationCurve)
{
  struct Point
  {
    double x, y;
  };
  for (const Point& p : {Point{0.5, 0.461734635835}, Point{1.0, 0.761843472742}, Point{2.0, 0.963717482212},
                         Point{3.0, 0.995108494655}, Point{10.0, 1.00033008409}})
  {
    EXPECT_NEAR(temo_fasttanh2(p.x), p.y, 1e-11) << p.x;
    EXPECT_EQ(temo_fasttanh2(-p.x), -temo_fasttanh2(p.x)) << p.x;
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(temo_fasttanh2(0.0)), std::bit_cast<uint64_t>(0.0));
  EXPECT_EQ(std::bit_cast<uint64_t>(temo_fasttanh2(-0.0)), std::bit_cast<uint64_t>(-0.0));
  // For large x the curve tends to the ratio of these two coefficients, about 1.008. That is why
  // it rises above 1 between 8.5 and 8.6.
  EXPECT_NEAR(temo_fasttanh2(1e9), 0.821226666969744 / 0.814642734961073, 1e-8);
  EXPECT_GT(temo_fasttanh2(8.6), 1.0);
  EXPECT_LT(temo_fasttanh2(8.5), 1.0);
  const double inf = std::numeric_limits<double>::infinity();
  // At 2e77 the numerator and the denominator both overflow to infinity, and inf/inf gives NaN.
  for (double x : {double(NAN), inf, -inf, 2e77}) EXPECT_TRUE(std::isnan(temo_fasttanh2(x))) << x;
}

// A non-finite state would otherwise stick for the instance's life.
TEST(ResoSpring, NonFiniteStateRestartsFromSilence)
{
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {double(NAN), inf, -inf, 1e300})
  {
    ResoSpring resonator;
    resonator.mFreq = 0.1;
    for (int n = 1; n <= 9000; ++n) resonator.Step(n % 2 ? -1.0 : 1.0);
    EXPECT_EQ(resonator.Step(bad), 0.0) << bad; // 1e300 overflows the curve
    EXPECT_EQ(resonator.mPosition, 0.0);
    EXPECT_EQ(resonator.mVelocity, 0.0);
    for (int n = 0; n < 100; ++n) ASSERT_TRUE(std::isfinite(resonator.Step(std::sin(n * 0.1)))) << bad;
    EXPECT_TRUE(std::isfinite(resonator.mPosition));

    ResoSpring band = BandSection(500.0, 1500.0, 0.5, 0.5);
    band.StepBand(0.5);
    // Squaring gives NaN for NaN and +inf for ±inf or 1e300, and the band state is then zeroed.
    EXPECT_EQ(band.StepBand(bad * bad), 0.0) << bad;
    EXPECT_EQ(band.mW1[0], 0.0);
    for (int n = 0; n < 100; ++n) ASSERT_TRUE(std::isfinite(band.StepBand(std::sin(n * 0.1)))) << bad;
  }
}
