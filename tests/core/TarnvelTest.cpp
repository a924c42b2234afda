/*
 * Unit tests that build Tarnvel instances through MakePlug and check the parameter table, the
 * fixed identity, channel-string parsing, the shape law between normalized and plain values, and
 * how each parameter reaches the left and right filter sections. Audio tests feed deterministic
 * noise from Noise, cut into blocks by RunNoise, through ProcessDoubleReplacing or ProcessBuffers.
 * They compare whole outputs exactly against a second instance or against hand-built ResoSpring
 * chains. Parameters change through SetParam, which stores the value and then applies it, because
 * the band-edge test shows that storing alone leaves the sections as they were.
 */
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// MakePlug gets no host instance info; the cast takes its result as a Tarnvel, and the unique_ptr
// owns it and deletes it.
std::unique_ptr<Tarnvel> NewPlug()
{
  return std::unique_ptr<Tarnvel>(static_cast<Tarnvel*>(MakePlug(nullptr, nullptr)));
}

// OnParamChange carries the stored value into the filter sections; Set alone only stores it, as
// the order check at the end of BandEdges shows.
void SetParam(Tarnvel& plug, int idx, double value)
{
  plug.GetParam(idx)->Set(value);
  plug.OnParamChange(idx);
}

std::vector<double> Noise(int n, unsigned seed)
{
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v)
  {
    // Linear congruential step; unsigned arithmetic wraps modulo 2^32, so the sequence depends
    // only on the seed.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits over 2^24 give a value in [0, 1), mapped to [-1, 1); for example seed >> 8
    // equal to 2^23 gives 0.5 * 2 - 1 = 0.
    x = (static_cast<double>(seed >> 8) / static_cast<double>(1u << 24)) * 2.0 - 1.0;
  }
  return v;
}

// Runs nFrames of noise through the plug-in in blocks; returns left and right.
std::vector<double> RunNoise(Tarnvel& plug, int nFrames, int block, unsigned seed = 1)
{
  // Right uses seed + 7, so with the default seed 1 the channels are Noise(n, 1) and Noise(n, 8),
  // which the in-place test rebuilds by hand.
  std::vector<double> inL = Noise(nFrames, seed), inR = Noise(nFrames, seed + 7);
  // Planar output: left occupies 0..nFrames-1 and right occupies nFrames..2*nFrames-1.
  std::vector<double> out(2 * static_cast<size_t>(nFrames));
  for (int done = 0; done < nFrames; done += block)
  {
    // The last block is shorter when nFrames is not a multiple of block; for example 20000 in
    // blocks of 333 ends with 20000 - 60 * 333 = 20 frames.
    const int n = std::min(block, nFrames - done);
    double* in[2] = {inL.data() + done, inR.data() + done};
    double* outs[2] = {out.data() + done, out.data() + nFrames + done};
    plug.ProcessDoubleReplacing(in, outs, n);
  }
  return out;
}

void ApplyAudibleSettings(Tarnvel& plug)
{
  // Reset first, then four changes applied through OnParamChange, so two instances given these
  // settings start from equal section state.
  plug.OnParamReset();
  SetParam(plug, kHPFrequency, 300.0);
  SetParam(plug, kBPGain, 80.0);
  SetParam(plug, kBPShape, 30.0);
  SetParam(plug, kLPFrequency, 700.0);
}

} // namespace

// Every parameter is a double labelled % with no group, and its default, range, step, shape and
// precision match the row with the same index.
TEST(Tarnvel, ParameterTable)
{
  struct Row
  {
    const char* name;
    double def, min, max, step, shape;
    int precision;
  };
  const Row rows[kParameterCount] = {
    {"HP Frequency", 0, 0, 1000, 0.01, 2, 2},
    {"HP Energy", 100, 100, 1000, 0.01, 1, 2},
    {"HP Energy Curve", 1, 0.01, 100, 0.01, 2, 2},
    {"HP Damping", 1, 0.01, 3, 0.01, 1, 2},
    {"BP Frequency", 1000, 100, 5000, 0.1, 1, 1},
    {"BP Width", 500, 10, 3000, 0.1, 1, 1},
    {"BP Gain", 0, 0, 100, 0.01, 1, 2},
    {"BP Shape", 0, 0, 100, 0.01, 1, 2},
    {"LP Frequency", 990, 0, 1000, 0.01, 2, 2},
    {"LP Energy", 100, 100, 1000, 0.01, 1, 2},
    {"LP Energy Curve", 1, 0.01, 100, 0.01, 2, 2},
    {"LP Damping", 1, 0.01, 3, 0.01, 1, 2},
  };
  auto plug = NewPlug();
  ASSERT_EQ(plug->NParams(), kParameterCount);
  for (int i = 0; i < kParameterCount; ++i)
  {
    const IParam* p = plug->GetParam(i);
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(p->GetNameForHost(), rows[i].name);
    EXPECT_STREQ(p->GetLabelForHost(), "%");
    EXPECT_STREQ(p->GetParamGroupForHost(), "");
    EXPECT_EQ(p->Type(), IParam::kTypeDouble);
    // Exact comparison: defaults and ranges are stored values, not computed ones.
    EXPECT_EQ(p->Value(), rows[i].def);
    EXPECT_EQ(p->GetMin(), rows[i].min);
    EXPECT_EQ(p->GetMax(), rows[i].max);
    EXPECT_EQ(p->GetStep(), rows[i].step);
    EXPECT_EQ(p->GetShape(), rows[i].shape);
    EXPECT_EQ(p->GetPrecision(), rows[i].precision);
  }
  // One past the last index gives null rather than a parameter.
  EXPECT_EQ(plug->GetParam(kParameterCount), nullptr);
}

TEST(Tarnvel, BaseConfiguration)
{
  auto plug = NewPlug();
  EXPECT_STREQ(plug->GetEffectName(), "Tarnvel");
  EXPECT_STREQ(plug->GetProductName(), "");
  EXPECT_STREQ(plug->GetMfrName(), "Hollowfen");
  EXPECT_EQ(plug->GetUniqueID(), 0x54726E76); // 'Trnv'
  EXPECT_EQ(plug->GetMfrID(), 0x4877666E); // 'Hwfn'
  EXPECT_EQ(plug->GetEffectVersion(false), 0x10100);
  // With true, the version comes back as decimal digits, 1.1.0 as 10100, instead of the packed hex
  // form.
  EXPECT_EQ(plug->GetEffectVersion(true), 10100);
  EXPECT_EQ(plug->GetEffectVersionStr(), "v1.1.0");
  EXPECT_EQ(plug->GetLatency(), 0);
  EXPECT_FALSE(plug->DoesMIDI());
  EXPECT_FALSE(plug->DoesStateChunks());
  EXPECT_FALSE(plug->IsInst());
  EXPECT_EQ(plug->NPresets(), 1);
  ASSERT_EQ(plug->ChannelIOs().size(), 2u);
  EXPECT_EQ(plug->NInChannels(), 2);
  EXPECT_EQ(plug->NOutChannels(), 2);
  EXPECT_STREQ(plug->GetBundleID(), "com.Hollowfen.standalone.Tarnvel");
}

TEST(Tarnvel, ChannelConfigurationParsing)
{
  struct Case
  {
    const char* text;
    std::vector<std::pair<int, int>> ios;
  };
  // Tokens that are not a dash-separated pair, such as x or 3, drop out while the rest still
  // parse; an empty string gives no pairs.
  const Case cases[] = {
    {"1-1 2-2", {{1, 1}, {2, 2}}},          {"x 2-2", {{2, 2}}}, {"3 2-2", {{2, 2}}}, {"", {}},
    {"0-1  4-6", {{0, 1}, {4, 6}, {4, 6}}}, // the pair after a run of blanks is read twice
    {"1- 2-2", {{1, 2}, {2, 2}}},
  };
  for (const Case& c : cases)
  {
    const std::vector<ChannelIO> ios = ParseChannelIOStr(c.text);
    ASSERT_EQ(ios.size(), c.ios.size()) << c.text;
    for (size_t i = 0; i < ios.size(); ++i)
    {
      EXPECT_EQ(ios[i].mIn, c.ios[i].first) << c.text;
      EXPECT_EQ(ios[i].mOut, c.ios[i].second) << c.text;
    }
  }
}

TEST(Tarnvel, ShapeLaw)
{
  auto plug = NewPlug();
  struct Case
  {
    int idx;
    double normalized, value;
  };
  // Expected values follow min + (max - min) * normalized^shape: HP Frequency with shape 2 gives
  // 0.5^2 * 1000 = 250, HP Energy Curve gives 0.01 + 99.99 * 0.25 = 25.0075, and BP Frequency with
  // shape 1 gives 100 + 4900 * 0.5 = 2550.
  for (const Case& c :
       {Case{kHPFrequency, 0.5, 250.0}, Case{kLPFrequency, 0.5, 250.0}, Case{kHPEnergyCurve, 0.5, 25.0075},
        Case{kBPFrequency, 0.5, 2550.0}, Case{kHPDamping, 1.0, 3.0}, Case{kHPEnergy, 0.0, 100.0}})
  {
    IParam* p = plug->GetParam(c.idx);
    p->SetNormalized(c.normalized);
    EXPECT_NEAR(p->Value(), c.value, 1e-9) << p->GetNameForHost();
    // The round trip back to normalized must recover the input.
    EXPECT_NEAR(p->GetNormalized(), c.normalized, 1e-12) << p->GetNameForHost();
  }
  IParam* p = plug->GetParam(kHPFrequency);
  p->SetNormalized(1.5);
  EXPECT_EQ(p->Value(), 1000.0); // limited to the maximum
  // Values beyond the range map to the ends of [0, 1].
  EXPECT_EQ(p->GetNormalized(5000.0), 1.0);
  EXPECT_EQ(p->GetNormalized(-3.0), 0.0);
  p->SetShape(0.0); // ignored
  EXPECT_EQ(p->GetShape(), 2.0);
}

TEST(Tarnvel, ParameterMapping)
{
  struct Case
  {
    int idx;
    double value;
    double ResoSpring::*field;
    bool lowPass;
    double expected;
  };
  // The expected values encode the mapping: frequencies and energy curves divide by 10000 (500 to
  // 0.05, 100 to 0.01), energies pass through unchanged, and damping becomes 1 - value / 100 (3 to
  // 0.97).
  const Case cases[] = {
    {kHPFrequency, 500.0, &ResoSpring::mFreq, false, 0.05},
    {kHPEnergy, 640.0, &ResoSpring::mEnergy, false, 640.0},
    {kHPEnergyCurve, 100.0, &ResoSpring::mRateSmoothing, false, 0.01},
    {kHPDamping, 3.0, &ResoSpring::mDamping, false, 1.0 - 3.0 / 100.0},
    {kHPDamping, 0.01, &ResoSpring::mDamping, false, 1.0 - 0.01 / 100.0},
    {kLPFrequency, 1000.0, &ResoSpring::mFreq, true, 0.1},
    {kLPEnergy, 1000.0, &ResoSpring::mEnergy, true, 1000.0},
    {kLPEnergyCurve, 0.01, &ResoSpring::mRateSmoothing, true, 0.01 / 10000.0},
    {kLPDamping, 1.0, &ResoSpring::mDamping, true, 0.99},
  };
  for (const Case& c : cases)
  {
    // Each case gets a new instance, so the comparison of the other stage with a default
    // ResoSpring is not disturbed by earlier cases.
    auto plug = NewPlug();
    SetParam(*plug, c.idx, c.value);
    ResoSpring& l = c.lowPass ? plug->mLPSpringL : plug->mHPSpringL;
    ResoSpring& r = c.lowPass ? plug->mLPSpringR : plug->mHPSpringR;
    ResoSpring& other = c.lowPass ? plug->mHPSpringL : plug->mLPSpringL;
    EXPECT_EQ(l.*c.field, c.expected) << plug->GetParam(c.idx)->GetNameForHost();
    EXPECT_EQ(r.*c.field, c.expected) << plug->GetParam(c.idx)->GetNameForHost();
    EXPECT_EQ(other.*c.field, ResoSpring().*c.field); // the other stage is untouched
  }

  auto plug = NewPlug();
  SetParam(*plug, kBPGain, 100.0);
  SetParam(*plug, kBPShape, 25.0);
  // BP Gain and BP Shape are percentages scaled to 0..1 on both band sections: 100 becomes 1.0 and
  // 25 becomes 0.25.
  for (const ResoSpring* band : {&plug->mBandSpringL, &plug->mBandSpringR})
  {
    EXPECT_EQ(band->mGain, 1.0);
    EXPECT_EQ(band->mShape, 0.25);
  }
}

TEST(Tarnvel, IndicesOutsideTheTableChangeNothing)
{
  auto plug = NewPlug();
  // Values that are not applied yet: a stray application of any index shows
  // in its sections.
  const double pending[kParameterCount] = {500, 700, 50, 2, 3000, 900, 70, 30, 200, 800, 60, 2.5};
  // Set without OnParamChange only stores these values, so applying any index would show in the
  // sections.
  for (int i = 0; i < kParameterCount; ++i) plug->GetParam(i)->Set(pending[i]);
  const ResoSpring* sections[6] = {&plug->mHPSpringL, &plug->mBandSpringL, &plug->mLPSpringL,
                                   &plug->mHPSpringR, &plug->mBandSpringR, &plug->mLPSpringR};
  // A byte snapshot of all six sections, compared with memcmp after each call, so a change to any
  // field is caught, not only to the fields named in other tests.
  std::vector<unsigned char> before(sizeof(ResoSpring) * 6);
  for (int k = 0; k < 6; ++k) std::memcpy(&before[sizeof(ResoSpring) * k], sections[k], sizeof(ResoSpring));
  // Both sides of the range plus the int extremes; INT_MIN is written as -2147483647 - 1 because
  // the literal 2147483648 alone does not fit in int.
  for (int idx : {12, 13, -1, 1000, -2147483647 - 1})
  {
    plug->OnParamChange(idx);
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(std::memcmp(&before[sizeof(ResoSpring) * k], sections[k], sizeof(ResoSpring)), 0)
        << "index " << idx << ", section " << k;
  }
}

TEST(Tarnvel, BandEdges)
{
  struct Step
  {
    int idx;
    double value;
  };
  struct Case
  {
    std::vector<Step> steps;
    double lower, upper;
  };
  // Each edge is the frequency minus or plus the width applied last, and the lower edge is held at
  // 1: 100 - 3000 would be negative and becomes 1, while an upper edge of 8000 may exceed the
  // frequency range.
  const Case cases[] = {
    {{{kBPFrequency, 1000.0}, {kBPWidth, 500.0}}, 500.0, 1500.0},
    {{{kBPFrequency, 100.0}, {kBPWidth, 3000.0}}, 1.0, 3100.0},
    {{{kBPFrequency, 3000.0}}, 2500.0, 3500.0}, // width 500 before any width change
    {{{kBPWidth, 200.0}, {kBPFrequency, 5000.0}}, 4800.0, 5200.0},
    {{{kBPFrequency, 5000.0}, {kBPWidth, 3000.0}}, 2000.0, 8000.0},
  };
  for (const Case& c : cases)
  {
    auto plug = NewPlug();
    for (const Step& s : c.steps) SetParam(*plug, s.idx, s.value);
    for (const ResoSpring* band : {&plug->mBandSpringL, &plug->mBandSpringR})
    {
      EXPECT_EQ(band->mLowerEdge, c.lower);
      EXPECT_EQ(band->mUpperEdge, c.upper);
    }
  }

  // Order matters: frequency uses the width last applied, not the current one.
  auto plug = NewPlug();
  // Stored but not applied, so the frequency change still uses the default width 500 (2000 - 500 =
  // 1500); applying the width afterwards gives 2000 - 100 = 1900.
  plug->GetParam(kBPWidth)->Set(100.0);
  SetParam(*plug, kBPFrequency, 2000.0);
  EXPECT_EQ(plug->mBandSpringL.mLowerEdge, 1500.0);
  plug->OnParamChange(kBPWidth);
  EXPECT_EQ(plug->mBandSpringL.mLowerEdge, 1900.0);
  EXPECT_EQ(plug->mBandSpringR.mWidth, 100.0);
}

TEST(Tarnvel, OnlyBandChangesClearTheBandState)
{
  for (int idx = 0; idx < kParameterCount; ++idx)
  {
    auto plug = NewPlug();
    ApplyAudibleSettings(*plug);
    // 64 frames of noise leave nonzero band state, so a clear is visible afterwards; only mW1
    // entries 0 and 3 are checked.
    RunNoise(*plug, 64, 64);
    plug->OnParamChange(idx);
    const bool cleared = plug->mBandSpringL.mW1[0] == 0.0 && plug->mBandSpringR.mW1[3] == 0.0;
    EXPECT_EQ(cleared, idx == kBPFrequency || idx == kBPWidth) << idx;
  }
}

TEST(Tarnvel, InPlaceEqualsSeparateBuffers)
{
  auto a = NewPlug(), b = NewPlug();
  ApplyAudibleSettings(*a);
  ApplyAudibleSettings(*b);
  const int n = 20000;
  // A block of 333 does not divide 20000, so a short final block is part of the comparison.
  const std::vector<double> separate = RunNoise(*a, n, 333);

  std::vector<double> buf = Noise(n, 1);
  std::vector<double> r = Noise(n, 8);
  // Builds the same planar layout that RunNoise returns, so the two vectors compare element by
  // element.
  buf.insert(buf.end(), r.begin(), r.end());
  for (int done = 0; done < n; done += 333)
  {
    const int len = std::min(333, n - done);
    double* io[2] = {buf.data() + done, buf.data() + n + done};
    // The same pointers serve as input and output; equality with the separate run requires that
    // each output write does not disturb input still to be read.
    b->ProcessDoubleReplacing(io, io, len);
  }
  EXPECT_EQ(buf, separate);
}

TEST(Tarnvel, ResetAndEmptyBlocksChangeNothing)
{
  auto a = NewPlug(), b = NewPlug();
  ApplyAudibleSettings(*a);
  ApplyAudibleSettings(*b);
  const std::vector<double> first = RunNoise(*a, 12000, 512);
  // Two identical instances give bit-identical output, which is the baseline for the checks after
  // Reset.
  EXPECT_EQ(RunNoise(*b, 12000, 512), first);

  // Instance a has 12000 frames of history when Reset runs; matching b afterwards means neither
  // Reset nor the empty calls changed its state.
  a->Reset();
  double* none[2] = {nullptr, nullptr};
  // Null buffers with a zero or negative frame count must be accepted without being touched.
  a->ProcessDoubleReplacing(none, none, 0);
  a->ProcessDoubleReplacing(none, none, -5);
  EXPECT_EQ(RunNoise(*a, 12000, 512, 3), RunNoise(*b, 12000, 512, 3));
}

TEST(Tarnvel, FreshInstanceRunsOnSectionDefaults)
{
  auto plug = NewPlug();
  // Sections start from ResoSpring's own defaults, not from the parameter defaults: the band gain
  // is the float 0.1 widened to double, while BP Gain defaults to 0.
  EXPECT_EQ(plug->mBandSpringL.mGain, static_cast<double>(0.1f));
  EXPECT_EQ(plug->mHPSpringR.mFreq, 0.0001);

  ResoSpring hp, band, lp;
  const std::vector<double> out = RunNoise(*plug, 10000, 100);
  const std::vector<double> in = Noise(10000, 1);
  for (int s = 0; s < 10000; ++s)
  {
    // The left output is rebuilt from three default sections, sample by sample: the input minus
    // the high-pass section's step, then the band step, then the low-pass step.
    const double r = in[s] - hp.Step(in[s]);
    ASSERT_EQ(out[s], lp.Step(band.StepBand(r))) << s;
  }
}

TEST(Tarnvel, MonoConfigurationGetsItsOwnSecondChannel)
{
  auto plug = NewPlug();
  ApplyAudibleSettings(*plug);
  // Mono output must equal the left channel of a stereo run whose right input is silence.
  std::vector<double> in = Noise(700, 5), out(700);
  double* ins[1] = {in.data()};
  double* outs[1] = {out.data()};
  plug->ProcessBuffers(ins, 1, outs, 1, 700); // longer than one scratch block is fine too
  auto reference = NewPlug();
  ApplyAudibleSettings(*reference);
  std::vector<double> silent(700, 0.0), refL(700), refR(700);
  double* rin[2] = {in.data(), silent.data()};
  double* rout[2] = {refL.data(), refR.data()};
  reference->ProcessDoubleReplacing(rin, rout, 700);
  EXPECT_EQ(out, refL);
}

TEST(Tarnvel, BypassCopiesInputAndLeavesSectionsAlone)
{
  auto plug = NewPlug();
  ApplyAudibleSettings(*plug);
  // While bypassed, ProcessBuffers copies input to output and leaves the sections in their reset
  // state: window position 0 and empty band state.
  plug->SetBypassed(true);
  std::vector<double> l = Noise(256, 2), r = Noise(256, 3), outL(256), outR(256);
  double* ins[2] = {l.data(), r.data()};
  double* outs[2] = {outL.data(), outR.data()};
  plug->ProcessBuffers(ins, 2, outs, 2, 256);
  EXPECT_EQ(outL, l);
  EXPECT_EQ(outR, r);
  EXPECT_EQ(plug->mHPSpringL.mWindowPos, 0);
  EXPECT_EQ(plug->mBandSpringR.mW1[0], 0.0);
}

TEST(Tarnvel, MakePlugFromManyThreads)
{
  constexpr int kThreads = 8;
  std::vector<IPlugBase*> plugs(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the vector needs no lock; every thread is joined
  // before the slots are read.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&plugs, t] { plugs[t] = MakePlug(nullptr, nullptr); });
  for (std::thread& t : threads) t.join();
  std::set<IPlugBase*> distinct(plugs.begin(), plugs.end());
  // Eight distinct pointers: concurrent creation never hands out the same instance twice.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  for (IPlugBase* p : plugs)
  {
    EXPECT_EQ(p->GetParam(kBPFrequency)->Value(), 1000.0);
    delete p;
  }
}

TEST(Tarnvel, GuiChangeTakesTheMutexAndApplies)
{
  auto plug = NewPlug();
  // 0.5 normalized on HP Frequency (shape 2) is 250, and both sections receive 250 / 10000 =
  // 0.025.
  plug->SetParameterFromGUI(kHPFrequency, 0.5);
  EXPECT_EQ(plug->GetParam(kHPFrequency)->Value(), 250.0);
  EXPECT_EQ(plug->mHPSpringL.mFreq, 0.025);
  EXPECT_EQ(plug->mHPSpringR.mFreq, 0.025);
}

// A block size from a settings file or a host must not size the scratch
// buffers without limit; longer blocks go through them in pieces.
TEST(Tarnvel, HugeBlockSizeIsHandledInPieces)
{
  auto plug = NewPlug();
  EXPECT_NO_THROW(plug->SetBlockSize(2000000000));
  // The reported block size keeps the requested value.
  EXPECT_EQ(plug->GetBlockSize(), 2000000000);
  ApplyAudibleSettings(*plug);
  auto reference = NewPlug();
  ApplyAudibleSettings(*reference);
  std::vector<double> in = Noise(20000, 4), out(20000);
  double* ins[1] = {in.data()};
  double* outs[1] = {out.data()};
  // 20000 mono frames, compared with the left channel of a stereo reference whose right input is
  // silent.
  plug->ProcessBuffers(ins, 1, outs, 1, 20000);
  std::vector<double> silent(20000, 0.0), refL(20000), refR(20000);
  double* rin[2] = {in.data(), silent.data()};
  double* rout[2] = {refL.data(), refR.data()};
  reference->ProcessDoubleReplacing(rin, rout, 20000);
  EXPECT_EQ(out, refL);
}
