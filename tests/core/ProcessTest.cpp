// Every processing path must give the same bits as stepping the six sections
// one at a time, and leave every section field as that plain loop would.
#include "ProcessChain.h"
#include "Reference.h"
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Owns the plug-in as a Tarnvel; the static_cast relies on MakePlug returning that type.
std::unique_ptr<Tarnvel> NewPlug()
{
  return std::unique_ptr<Tarnvel>(static_cast<Tarnvel*>(MakePlug(nullptr, nullptr)));
}

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Checks one section field by field: the integer counters with EXPECT_EQ, then every double by its
// bits through tables of member pointers, so a new field needs a new table entry.
void ExpectSameSection(const ResoSpring& got, const ResoSpring& want, const std::string& what)
{
  SCOPED_TRACE(what);
  EXPECT_EQ(got.mCrossings, want.mCrossings);
  EXPECT_EQ(got.mWindowPos, want.mWindowPos);
  EXPECT_EQ(got.mSections, want.mSections);
  const struct
  {
    const char* name;
    double ResoSpring::*field;
  } scalars[] = {{"mVelocity", &ResoSpring::mVelocity},
                 {"mPosition", &ResoSpring::mPosition},
                 {"mShape", &ResoSpring::mShape},
                 {"mPrevInput", &ResoSpring::mPrevInput},
                 {"mSmoothedRate", &ResoSpring::mSmoothedRate},
                 {"mRate", &ResoSpring::mRate},
                 {"mRateSmoothing", &ResoSpring::mRateSmoothing},
                 {"mEnergy", &ResoSpring::mEnergy},
                 {"mDamping", &ResoSpring::mDamping},
                 {"mFreq", &ResoSpring::mFreq},
                 {"mUpperEdge", &ResoSpring::mUpperEdge},
                 {"mLowerEdge", &ResoSpring::mLowerEdge},
                 {"mWidth", &ResoSpring::mWidth},
                 {"mGain", &ResoSpring::mGain}};
  for (const auto& f : scalars)
    EXPECT_TRUE(SameBits(got.*f.field, want.*f.field)) << f.name << ": " << got.*f.field << " vs " << want.*f.field;
  using Arr = double[ResoSpring::kMaxSections];
  // The arrays are compared over all kMaxSections entries, not only the first mSections, so stray
  // writes past the active sections also show.
  const struct
  {
    const char* name;
    Arr ResoSpring::*field;
  } arrays[] = {{"mA", &ResoSpring::mA},   {"mD1", &ResoSpring::mD1}, {"mD2", &ResoSpring::mD2},
                {"mD3", &ResoSpring::mD3}, {"mD4", &ResoSpring::mD4}, {"mW0", &ResoSpring::mW0},
                {"mW1", &ResoSpring::mW1}, {"mW2", &ResoSpring::mW2}, {"mW3", &ResoSpring::mW3},
                {"mW4", &ResoSpring::mW4}};
  for (const auto& f : arrays)
    for (int i = 0; i < ResoSpring::kMaxSections; ++i)
      EXPECT_TRUE(SameBits((got.*f.field)[i], (want.*f.field)[i])) << f.name << "[" << i << "]";
}

// The plain chain: every section stepped on its own, high-pass, band,
// low-pass, left before right.
struct ReferenceChain
{
  // Copies the plug-in's six sections, so the reference starts from exactly the state the plug-in
  // will process from.
  explicit ReferenceChain(const Tarnvel& p)
    : hp{p.mHPSpringL, p.mHPSpringR}, band{p.mBandSpringL, p.mBandSpringR}, lp{p.mLPSpringL, p.mLPSpringR}
  {}

  void Process(const double* const in[2], double* const out[2], int nFrames)
  {
    for (int s = 0; s < nFrames; ++s)
    {
      double r[2], b[2];
      // The high-pass stage is the input minus what the hp section's Step returns for it.
      for (int c = 0; c < 2; ++c) r[c] = in[c][s] - hp[c].Step(in[c][s]);
      for (int c = 0; c < 2; ++c) b[c] = band[c].StepBand(r[c]);
      for (int c = 0; c < 2; ++c) out[c][s] = lp[c].Step(b[c]);
    }
  }

  void ExpectMatches(const Tarnvel& p) const
  {
    // Both arrays list the sections in the same order, left channel first, so the entries pair up
    // by index.
    const ResoSpring* got[6] = {&p.mHPSpringL, &p.mBandSpringL, &p.mLPSpringL,
                                &p.mHPSpringR, &p.mBandSpringR, &p.mLPSpringR};
    const ResoSpring* want[6] = {&hp[0], &band[0], &lp[0], &hp[1], &band[1], &lp[1]};
    const char* names[6] = {"HP L", "Band L", "LP L", "HP R", "Band R", "LP R"};
    for (int i = 0; i < 6; ++i) ExpectSameSection(*got[i], *want[i], names[i]);
  }

  ResoSpring hp[2], band[2], lp[2];
};

// Parameters spread over their ranges, then a few fields written directly so
// that the two channels differ, including the window counters.
void SetUpPlug(Tarnvel& p, unsigned seed)
{
  // A fixed seed means two calls with the same seed give identical plug-ins, which
  // NonFiniteInputStaysInItsChannel relies on.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int i = 0; i < kParameterCount; ++i)
  {
    IParam* param = p.GetParam(i);
    param->Set(param->GetMin() + u(rng) * (param->GetMax() - param->GetMin()));
    // OnParamChange follows each Set, so anything it derives from the parameter is written before
    // the direct writes below, which therefore win.
    p.OnParamChange(i);
  }
  // These writes come after all parameter changes, so no OnParamChange in this function overwrites
  // them.
  p.mHPSpringL.mFreq = 0.02;
  p.mHPSpringR.mFreq = 0.035;
  p.mLPSpringL.mFreq = 0.08;
  p.mLPSpringR.mFreq = 0.05;
  p.mBandSpringL.mGain = 0.7;
  p.mBandSpringR.mGain = 0.4;
  p.mBandSpringR.mShape = 0.9;
  p.mLPSpringR.mDamping = 0.98;
  p.mHPSpringL.mWindowPos = 8990;
  p.mHPSpringR.mWindowPos = 4321;
  p.mLPSpringL.mWindowPos = 12000; // written past the window end: closes on the next call
  p.mLPSpringR.mWindowPos = 8000;
  p.mLPSpringR.mCrossings = 17;
}

enum class Signal
{
  kNoise,
  kSine,
  kSilence,
  kHuge,
  kNaNLeft,
  kInfLeft,
  kInfRight,
  kBurstsRight
};

// Seeded by channel, so the two channels get different noise, yet each call with the same kind,
// channel and length returns the same samples.
std::vector<double> MakeSignal(Signal kind, int channel, int n)
{
  std::mt19937 rng(1234u + static_cast<unsigned>(channel));
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<double> v(static_cast<size_t>(n));
  for (int s = 0; s < n; ++s)
  {
    double& x = v[static_cast<size_t>(s)];
    switch (kind)
    {
      // The right channel's sine runs at twice the left's rate: 0.031 versus 0.062 radians per
      // sample.
      case Signal::kSine: x = 0.8 * std::sin(0.031 * (channel + 1) * s); break;
      case Signal::kSilence: x = 0.0; break;
      // Three frames in every fifty (0 to 2, 50 to 52 and so on) are scaled by 1e300.
      case Signal::kHuge: x = (s % 50 < 3 ? 1e300 : 1.0) * noise(rng); break; // bursts among plain noise
      default: x = noise(rng); break;
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  if (kind == Signal::kNaNLeft && channel == 0)
    for (int s : {100, 9500, 15001}) v[static_cast<size_t>(s)] = std::numeric_limits<double>::quiet_NaN();
  if (kind == Signal::kInfLeft && channel == 0)
    for (int s : {300, 10007}) v[static_cast<size_t>(s)] = (s & 1) ? -inf : inf;
  if (kind == Signal::kInfRight && channel == 1) v[9999] = inf;
  // Runs of one to five bad samples, some back to back, some across block edges.
  if (kind == Signal::kBurstsRight && channel == 1)
  {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300};
    int k = 0;
    // The bad values are taken from bad in turn by k across all runs, and the s < n guard stops a
    // run at the end of a shorter signal.
    for (int start : {40, 47, 511, 2000, 4095, 9300, 9307, 12001, 16383, 19995})
      for (int s = start; s < start + 1 + k % 5 && s < n; ++s) v[static_cast<size_t>(s)] = bad[k++ % 5];
  }
  return v;
}

ChainSections SectionsOf(Tarnvel& p)
{
  // These are pointers into the plug-in itself, so ProcessChain advances the same sections that
  // ProcessDoubleReplacing would.
  return {{&p.mHPSpringL, &p.mHPSpringR}, {&p.mBandSpringL, &p.mBandSpringR}, {&p.mLPSpringL, &p.mLPSpringR}};
}

// One block on the given path; the active one through the framework's entry.
void ProcessOn(ProcessPath path, Tarnvel& p, double** in, double** out, int n)
{
  // The active path is driven through ProcessDoubleReplacing so the framework's entry is tested
  // too; every other path calls ProcessChain directly.
  if (path == ActiveProcessPath())
    p.ProcessDoubleReplacing(in, out, n);
  else
    ProcessChain(path, SectionsOf(p), in, out, n);
}

struct Case
{
  const char* name;
  Signal signal;
  std::vector<int> blocks; // block sizes, used in turn
  bool inPlace;
  int changeEvery = 0; // blocks between parameter changes; 0 for none
};

using PathCase = std::tuple<ProcessPath, Case>;

class ProcessMatchesPlainLoop : public ::testing::TestWithParam<PathCase>
{};

TEST_P(ProcessMatchesPlainLoop, SameSamplesAndSectionState)
{
  const ProcessPath path = std::get<0>(GetParam());
  const Case& tc = std::get<1>(GetParam());
  if (!ProcessPathAvailable(path)) GTEST_SKIP() << ProcessPathName(path) << " does not run on this machine";
  constexpr int kFrames = 20000; // more than two crossing windows
  auto plug = NewPlug();
  SetUpPlug(*plug, 7u);
  ReferenceChain ref(*plug);
  std::mt19937 changes(99u);

  std::vector<double> in[2], out[2], refOut[2];
  for (int c = 0; c < 2; ++c)
  {
    in[c] = MakeSignal(tc.signal, c, kFrames);
    // -7.0 marks frames never written, so a skipped frame shows up as a mismatch.
    out[c].assign(kFrames, -7.0);
    refOut[c].assign(kFrames, -7.0);
  }
  // in stays untouched for the reference; in-place runs overwrite work instead.
  std::vector<double> work[2] = {in[0], in[1]}; // what the plug-in reads (and writes when in place)

  size_t blockIdx = 0;
  for (int done = 0; done < kFrames; ++blockIdx)
  {
    // Block sizes cycle and the last one is cut to what remains: with {8192, 10000} over 20000
    // frames, the blocks are 8192, 10000 and 1808.
    const int n = std::min(tc.blocks[blockIdx % tc.blocks.size()], kFrames - done);
    double* pIn[2] = {work[0].data() + done, work[1].data() + done};
    double* pOut[2] = {out[0].data() + done, out[1].data() + done};
    if (tc.inPlace)
    {
      pOut[0] = pIn[0];
      pOut[1] = pIn[1];
    }
    ProcessOn(path, *plug, pIn, pOut, n);

    // The reference always reads the untouched input and writes out of place.
    const double* rIn[2] = {in[0].data() + done, in[1].data() + done};
    double* rOut[2] = {refOut[0].data() + done, refOut[1].data() + done};
    ref.Process(rIn, rOut, n);
    done += n;

    // State is compared after every block, and the test stops at the first block that differs
    // instead of reporting every later one.
    ref.ExpectMatches(*plug);
    if (HasFailure())
    {
      FAIL() << "state differs after the block ending at frame " << done;
    }
    // A parameter change between blocks; the states are equal here, so the
    // reference takes the changed sections over whole.
    if (tc.changeEvery && blockIdx % static_cast<size_t>(tc.changeEvery) == 0)
    {
      IParam* param = plug->GetParam(static_cast<int>(changes() % kParameterCount));
      param->Set(param->GetMin() +
                 std::uniform_real_distribution<double>(0.0, 1.0)(changes) * (param->GetMax() - param->GetMin()));
      plug->OnParamChange(static_cast<int>(param - plug->GetParam(0)));
      // Rebuilding the reference copies the sections after OnParamChange has written to them,
      // which amounts to applying the change to the reference, since both states matched just
      // above.
      ref = ReferenceChain(*plug);
    }
  }

  bool anyNonZero = false;
  for (int c = 0; c < 2; ++c)
  {
    // In place, the plug-in's output is in work, not in out.
    const std::vector<double>& got = tc.inPlace ? work[c] : out[c];
    for (int s = 0; s < kFrames; ++s)
    {
      ASSERT_TRUE(SameBits(got[static_cast<size_t>(s)], refOut[c][static_cast<size_t>(s)]))
        << "channel " << c << " frame " << s << ": " << got[static_cast<size_t>(s)] << " vs "
        << refOut[c][static_cast<size_t>(s)];
      // Guards against a pass where both sides produce only zeros.
      anyNonZero |= got[static_cast<size_t>(s)] != 0.0;
    }
  }
  if (tc.signal != Signal::kSilence)
  {
    EXPECT_TRUE(anyNonZero) << "the chain never produced a signal";
  }
}

// Runs every case on every path in kProcessPaths; each test is named by its path and case.
INSTANTIATE_TEST_SUITE_P(
  Signals, ProcessMatchesPlainLoop,
  ::testing::Combine(
    ::testing::ValuesIn(kProcessPaths),
    ::testing::Values(Case{"NoiseFrameByFrame", Signal::kNoise, {1}, false},
                      Case{"NoiseOddBlocksInPlace", Signal::kNoise, {7, 64, 513}, true},
                      Case{"NoiseShortBlocksWithChanges", Signal::kNoise, {2, 3, 4, 5, 6, 1}, false, 5},
                      Case{"Sine32", Signal::kSine, {32}, false},
                      Case{"SineLongBlocksInPlace", Signal::kSine, {4096, 1}, true},
                      Case{"Noise8192And10000WithChanges", Signal::kNoise, {8192, 10000}, false, 1},
                      Case{"Silence", Signal::kSilence, {15}, false}, Case{"Huge", Signal::kHuge, {5, 256}, false},
                      Case{"NaNInLeftInPlace", Signal::kNaNLeft, {33}, true},
                      Case{"InfinityInLeft", Signal::kInfLeft, {1, 100}, false},
                      Case{"InfinityInRight", Signal::kInfRight, {512}, false},
                      Case{"BurstsInRight", Signal::kBurstsRight, {512, 3, 37, 1, 2048}, false},
                      Case{"BurstsInRightInPlaceWithChanges", Signal::kBurstsRight, {4, 9, 1000}, true, 3})),
  [](const ::testing::TestParamInfo<PathCase>& info) {
    return std::string(ProcessPathName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
  });

// A non-finite sample in one channel clears only that channel's sections; the
// other channel's samples and sections stay exactly as in a clean run.
TEST(Process, NonFiniteInputStaysInItsChannel)
{
  // 12000 frames leave room for the poisoned sample at 9100 and for what follows it.
  constexpr int kFrames = 12000;
  const double inf = std::numeric_limits<double>::infinity();
  for (ProcessPath path : kProcessPaths)
  {
    for (double poison : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300})
      for (int hit = 0; hit < 2; ++hit)
      {
        // The check sits inside the loops, so an unavailable path is skipped once for each poison
        // and channel.
        if (!ProcessPathAvailable(path)) continue;
        SCOPED_TRACE(std::string(ProcessPathName(path)) + ": poison " + std::to_string(poison) + " in channel " +
                     std::to_string(hit));
        auto clean = NewPlug();
        // Two plug-ins set up with the same seed start identical, so any difference comes from the
        // one poisoned sample.
        auto poisoned = NewPlug();
        SetUpPlug(*clean, 3u);
        SetUpPlug(*poisoned, 3u);

        std::vector<double> a[2], b[2];
        // a and b start as the same noise; only b's hit channel gets the poison.
        for (int c = 0; c < 2; ++c) a[c] = b[c] = MakeSignal(Signal::kNoise, c, kFrames);
        b[hit][9100] = poison; // after the first windows closed, so the resonators move
        double* pa[2] = {a[0].data(), a[1].data()};
        double* pb[2] = {b[0].data(), b[1].data()};
        // Both run in place, so a and b hold the outputs afterwards.
        ProcessOn(path, *clean, pa, pa, kFrames);
        ProcessOn(path, *poisoned, pb, pb, kFrames);

        const int other = 1 - hit;
        for (int s = 0; s < kFrames; ++s)
        {
          // The other channel must match bit for bit, and the poisoned channel must stay finite at
          // every frame, the poisoned frame included.
          ASSERT_TRUE(SameBits(a[other][static_cast<size_t>(s)], b[other][static_cast<size_t>(s)])) << "frame " << s;
          ASSERT_TRUE(std::isfinite(b[hit][static_cast<size_t>(s)])) << "frame " << s;
        }
        const ResoSpring* cleanSide[2][3] = {{&clean->mHPSpringL, &clean->mBandSpringL, &clean->mLPSpringL},
                                             {&clean->mHPSpringR, &clean->mBandSpringR, &clean->mLPSpringR}};
        const ResoSpring* hitSide[2][3] = {{&poisoned->mHPSpringL, &poisoned->mBandSpringL, &poisoned->mLPSpringL},
                                           {&poisoned->mHPSpringR, &poisoned->mBandSpringR, &poisoned->mLPSpringR}};
        // The other channel's sections must equal the clean run's exactly; for the hit channel,
        // only two fields are checked to be finite.
        for (int k = 0; k < 3; ++k) ExpectSameSection(*hitSide[other][k], *cleanSide[other][k], "other channel");
        EXPECT_TRUE(std::isfinite(hitSide[hit][0]->mPosition));
        EXPECT_TRUE(std::isfinite(hitSide[hit][1]->mW1[3]));
      }
  }
}

// Each path against the independent reference of the arithmetic: parameters
// changed between blocks over their whole ranges, block sizes from 1 to past
// 8192, and runs of NaN, infinities and 1e300 in one channel.
TEST(Process, EveryPathMatchesTheReference)
{
  constexpr int kFrames = 60000;
  // The sizes add up to 22918 frames, so 60000 frames run two full cycles, and in the third cycle
  // the 10000 entry is cut to 1253.
  const int blocks[] = {1, 2, 3, 4, 5, 31, 32, 33, 512, 4096, 8192, 10000, 7};
  for (ProcessPath path : kProcessPaths)
  {
    if (!ProcessPathAvailable(path)) continue;
    SCOPED_TRACE(ProcessPathName(path));
    auto plug = NewPlug();
    ref::Effect model;
    std::mt19937 rng(5u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> in[2] = {MakeSignal(Signal::kNoise, 0, kFrames), MakeSignal(Signal::kBurstsRight, 1, kFrames)};
    // Noise below 1 in magnitude times 1e300 stays finite, so these samples are huge but not
    // infinite.
    for (int s = 30000; s < 30040; ++s) in[0][static_cast<size_t>(s)] *= 1e300; // overflow in the other channel
    std::vector<double> out[2] = {std::vector<double>(kFrames), std::vector<double>(kFrames)};
    std::vector<double> want[2] = {std::vector<double>(kFrames), std::vector<double>(kFrames)};
    size_t b = 0;
    for (int done = 0; done < kFrames; ++b)
    {
      // Two random parameter changes come before each block; the model gets the plug-in's own
      // Value(), so both use the same number.
      for (int k = 0; k < 2; ++k)
      {
        const int i = static_cast<int>(rng() % kParameterCount);
        IParam* param = plug->GetParam(i);
        param->Set(param->GetMin() + unit(rng) * (param->GetMax() - param->GetMin()));
        plug->OnParamChange(i);
        model.Set(i, param->Value());
      }
      const int n = std::min(blocks[b % std::size(blocks)], kFrames - done);
      double* pIn[2] = {in[0].data() + done, in[1].data() + done};
      double* pOut[2] = {out[0].data() + done, out[1].data() + done};
      double* pWant[2] = {want[0].data() + done, want[1].data() + done};
      ProcessOn(path, *plug, pIn, pOut, n);
      // Both the plug-in and the model process a block before done moves on, so they see the same
      // parameter values for it.
      model.Process(pIn, pWant, 2, n);
      done += n;
    }
    for (int c = 0; c < 2; ++c)
      for (size_t s = 0; s < kFrames; ++s)
        ASSERT_TRUE(SameBits(out[c][s], want[c][s])) << "channel " << c << " frame " << s;
  }
}

TEST(Process, EmptyBlockTouchesNothing)
{
  auto plug = NewPlug();
  SetUpPlug(*plug, 11u);
  // A snapshot of the sections, copied by ReferenceChain before any call, to compare against after
  // each empty block.
  const ReferenceChain before(*plug);
  double in[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  double out[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
  double* pIn[2] = {in[0], in[1]};
  double* pOut[2] = {out[0], out[1]};
  for (ProcessPath path : kProcessPaths)
  {
    // Zero and negative frame counts must both be no-ops.
    for (int n : {0, -1, -4096})
    {
      if (!ProcessPathAvailable(path)) continue;
      ProcessOn(path, *plug, pIn, pOut, n);
      for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 4; ++s)
        {
          EXPECT_EQ(out[c][s], -1.0);
          // c * 4 + s + 1 rebuilds the initial input: channel 1, frame 2 gives 7.
          EXPECT_EQ(in[c][s], c * 4 + s + 1.0);
        }
      // The plug-in's sections must still equal the snapshot after every path and count.
      before.ExpectMatches(*plug);
    }
  }
}

} // namespace
