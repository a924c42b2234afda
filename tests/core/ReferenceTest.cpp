// The processing entries against the plain reference in Reference.h, bit for
// bit: any change to the order of the effect's arithmetic shows here, even
// when the core's own scalar and two-lane code carry the same change.
#include "ProcessChain.h"
#include "Reference.h"
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// A parameter's value; the null check only keeps GCC's -O3 overflow warning quiet.
double ValueOf(const IPlugBase& plug, int i)
{
  const IParam* p = plug.GetParam(i);
  return p ? p->Value() : 0.0;
}

std::unique_ptr<Tarnvel> NewPlug()
{
  return std::unique_ptr<Tarnvel>(static_cast<Tarnvel*>(MakePlug(nullptr, nullptr)));
}

bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// How the audio reaches the effect.
enum class Entry
{
  kDirect, // ProcessDoubleReplacing, as the framework calls it
  kLocked, // LockMutexAndProcessDoubleReplacing, the application's audio callback
  kBuffers, // ProcessBuffers, the RTAS and AAX render calls
  kChain, // one processing path, whichever this machine would choose
};

const char* EntryName(Entry e)
{
  switch (e)
  {
    case Entry::kDirect: return "Direct";
    case Entry::kLocked: return "Locked";
    case Entry::kBuffers: return "Buffers";
    case Entry::kChain: return "Chain";
  }
  return "?";
}

enum class Layout
{
  kStereo,
  kStereoInPlace,
  kMonoInput, // the application's mono input: both inputs read the same buffer
  kMono, // a 1-1 plug-in: the framework feeds the second channel itself
};

// Noise, sines, clicks and silence, with a level that changes from stretch
// to stretch; the values stay far from the subnormal range, where the
// framework's entries flush to zero.
std::vector<double> MakeSignal(unsigned seed, int nFrames)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 4), length(1, 6000);
  const double levels[] = {0.001, 0.05, 0.5, 1.0, 4.0, 200.0};
  std::uniform_int_distribution<int> level(0, 5);
  std::vector<double> v;
  v.reserve(static_cast<size_t>(nFrames));
  while (static_cast<int>(v.size()) < nFrames)
  {
    const int k = kind(rng);
    const int n = length(rng);
    const double g = levels[level(rng)];
    const double w = 0.001 + 0.5 * std::fabs(unit(rng));
    for (int s = 0; s < n && static_cast<int>(v.size()) < nFrames; ++s)
    {
      switch (k)
      {
        case 0: v.push_back(0.0); break;
        case 1: v.push_back(g * std::sin(w * s)); break;
        case 2: v.push_back(s % 97 == 0 ? g : 0.0); break;
        default: v.push_back(g * unit(rng)); break;
      }
    }
  }
  return v;
}

struct Case
{
  const char* name;
  Entry entry;
  Layout layout;
  std::vector<int> blocks; // block sizes, used in turn
  bool changeParameters; // random changes between blocks, over the whole ranges
  unsigned seed;
  ProcessPath path = ProcessPath::kPlain; // for Entry::kChain
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

void RunEntry(Tarnvel& plug, Entry entry, double** in, double** out, int channels, int n,
              ProcessPath path = ProcessPath::kPlain)
{
  switch (entry)
  {
    case Entry::kChain:
    {
      const ChainSections sections = {{&plug.mHPSpringL, &plug.mHPSpringR},
                                      {&plug.mBandSpringL, &plug.mBandSpringR},
                                      {&plug.mLPSpringL, &plug.mLPSpringR}};
      ProcessChain(path, sections, in, out, n);
      break;
    }
    case Entry::kDirect: plug.ProcessDoubleReplacing(in, out, n); break;
    case Entry::kLocked: plug.LockMutexAndProcessDoubleReplacing(in, out, n); break;
    case Entry::kBuffers: plug.ProcessBuffers(in, channels, out, channels, n); break;
  }
}

// Between blocks: a few parameter changes through the framework (a host
// value, an editor knob, or all twelve again as a restore does), and now and
// then a Reset or an index outside the table.
void ChangeBetweenBlocks(Tarnvel& plug, ref::Effect& model, std::mt19937& rng)
{
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> index(0, kParameterCount - 1);
  const double what = unit(rng);
  if (what < 0.35) return;
  if (what < 0.45)
  {
    plug.Reset();
    model.Reset();
    return;
  }
  if (what < 0.5)
  {
    const int outside = unit(rng) < 0.5 ? -1 : kParameterCount;
    plug.OnParamChange(outside);
    model.Set(outside, 0.0);
    return;
  }
  if (what < 0.55)
  {
    plug.OnParamReset();
    for (int i = 0; i < kParameterCount; ++i) model.Set(i, ValueOf(plug, i));
    return;
  }
  const int changes = 1 + static_cast<int>(unit(rng) * 3.0);
  for (int k = 0; k < changes; ++k)
  {
    const int i = index(rng);
    IParam* p = plug.GetParam(i);
    const double pick = unit(rng);
    if (pick < 0.5)
    {
      plug.SetParameterFromGUI(i, unit(rng));
    }
    else
    {
      p->Set(pick < 0.6   ? p->GetMin()
             : pick < 0.7 ? p->GetMax()
                          : p->GetMin() + unit(rng) * (p->GetMax() - p->GetMin()));
      plug.OnParamChange(i);
    }
    model.Set(i, p->Value());
  }
}

class ProcessingMatchesReference : public ::testing::TestWithParam<Case>
{};

TEST_P(ProcessingMatchesReference, BitForBit)
{
  const Case& tc = GetParam();
  if (tc.entry == Entry::kChain && !ProcessPathAvailable(tc.path))
    GTEST_SKIP() << ProcessPathName(tc.path) << " does not run on this machine";
  constexpr int kFrames = 60000; // several crossing windows
  const int channels = tc.layout == Layout::kMono ? 1 : 2;
  auto plug = NewPlug();
  ref::Effect model;
  std::mt19937 rng(tc.seed);

  // Start somewhere audible; with parameter changes on, they wander from here.
  const double start[kParameterCount] = {120.0, 600.0, 3.0, 0.5, 1800.0, 700.0, 60.0, 40.0, 400.0, 300.0, 2.0, 1.5};
  for (int i = 0; i < kParameterCount; ++i)
  {
    plug->GetParam(i)->Set(start[i]);
    plug->OnParamChange(i);
    model.Set(i, ValueOf(*plug, i));
  }

  std::vector<double> in[2] = {MakeSignal(tc.seed * 2 + 1, kFrames), MakeSignal(tc.seed * 2 + 2, kFrames)};
  if (tc.layout == Layout::kMonoInput) in[1] = in[0];
  std::vector<double> out[2], want[2];
  for (int c = 0; c < 2; ++c)
  {
    out[c].assign(kFrames, -9.0);
    want[c].assign(kFrames, -9.0);
  }
  std::vector<double> work[2] = {in[0], in[1]}; // what the plug-in reads, and writes when in place

  bool sawSignal = false;
  size_t blockIdx = 0;
  for (int done = 0; done < kFrames; ++blockIdx)
  {
    if (tc.changeParameters && blockIdx > 0) ChangeBetweenBlocks(*plug, model, rng);
    const int n = std::min(tc.blocks[blockIdx % tc.blocks.size()], kFrames - done);

    double* pIn[2] = {work[0].data() + done, work[1].data() + done};
    if (tc.layout == Layout::kMonoInput) pIn[1] = pIn[0];
    double* pOut[2] = {out[0].data() + done, out[1].data() + done};
    if (tc.layout == Layout::kStereoInPlace)
    {
      pOut[0] = pIn[0];
      pOut[1] = pIn[1];
    }
    RunEntry(*plug, tc.entry, pIn, pOut, channels, n, tc.path);

    const double* rIn[2] = {in[0].data() + done, in[1].data() + done};
    double* rOut[2] = {want[0].data() + done, want[1].data() + done};
    model.Process(rIn, rOut, channels, n);

    for (int c = 0; c < channels; ++c)
      for (int s = 0; s < n; ++s)
      {
        const double got = pOut[c][s];
        const double expected = rOut[c][s];
        ASSERT_TRUE(SameBits(got, expected))
          << "channel " << c << ", frame " << done + s << " (block " << blockIdx << " of " << n << " frames): " << got
          << " vs " << expected << " (difference " << got - expected << ")";
        sawSignal |= got != 0.0;
      }
    done += n;
  }
  EXPECT_TRUE(sawSignal) << "the chain never produced a signal";
}

const std::vector<int> kOne = {1};
const std::vector<int> kOdd = {7, 1, 333, 64, 4099, 2};
const std::vector<int> kLong = {8192};

INSTANTIATE_TEST_SUITE_P(
  Entries, ProcessingMatchesReference,
  ::testing::Values(Case{"DirectStereoOneFrame", Entry::kDirect, Layout::kStereo, kOne, true, 1u},
                    Case{"DirectStereoOdd", Entry::kDirect, Layout::kStereo, kOdd, true, 2u},
                    Case{"DirectInPlaceLong", Entry::kDirect, Layout::kStereoInPlace, kLong, true, 3u},
                    Case{"DirectMonoInputOdd", Entry::kDirect, Layout::kMonoInput, kOdd, true, 4u},
                    Case{"DirectStereoSteady", Entry::kDirect, Layout::kStereo, kOdd, false, 5u},
                    Case{"LockedStereoLong", Entry::kLocked, Layout::kStereo, kLong, true, 6u},
                    Case{"LockedInPlaceOdd", Entry::kLocked, Layout::kStereoInPlace, kOdd, true, 7u},
                    Case{"LockedMonoInputOneFrame", Entry::kLocked, Layout::kMonoInput, kOne, true, 8u},
                    Case{"BuffersStereoOdd", Entry::kBuffers, Layout::kStereo, kOdd, true, 9u},
                    Case{"BuffersMonoLong", Entry::kBuffers, Layout::kMono, kLong, true, 10u},
                    Case{"BuffersMonoOdd", Entry::kBuffers, Layout::kMono, kOdd, false, 11u},
                    Case{"ChainPlain", Entry::kChain, Layout::kStereo, kOdd, true, 12u, ProcessPath::kPlain},
                    Case{"ChainSse2", Entry::kChain, Layout::kStereoInPlace, kOdd, true, 13u, ProcessPath::kSse2},
                    Case{"ChainAvx2", Entry::kChain, Layout::kStereo, kOdd, true, 14u, ProcessPath::kAvx2},
                    Case{"ChainAvx512", Entry::kChain, Layout::kStereoInPlace, kOdd, true, 15u, ProcessPath::kAvx512},
                    Case{"ChainAvx512OneFrame", Entry::kChain, Layout::kStereo, kOne, true, 16u, ProcessPath::kAvx512}),
  [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A fresh plug-in runs on the section defaults until a parameter is applied:
// with no changes at all, the entries still match the reference's defaults.
TEST(Reference, FreshInstanceRunsOnTheSectionDefaults)
{
  for (Entry entry : {Entry::kDirect, Entry::kLocked, Entry::kBuffers})
  {
    SCOPED_TRACE(EntryName(entry));
    auto plug = NewPlug();
    ref::Effect model;
    constexpr int kFrames = 30000;
    std::vector<double> in[2] = {MakeSignal(21u, kFrames), MakeSignal(22u, kFrames)};
    std::vector<double> out[2] = {std::vector<double>(kFrames), std::vector<double>(kFrames)};
    std::vector<double> want[2] = {out[0], out[1]};
    double* pIn[2] = {in[0].data(), in[1].data()};
    double* pOut[2] = {out[0].data(), out[1].data()};
    double* pWant[2] = {want[0].data(), want[1].data()};
    RunEntry(*plug, entry, pIn, pOut, 2, kFrames);
    model.Process(pIn, pWant, 2, kFrames);
    for (int c = 0; c < 2; ++c)
      for (int s = 0; s < kFrames; ++s)
        ASSERT_TRUE(SameBits(out[c][static_cast<size_t>(s)], want[c][static_cast<size_t>(s)]))
          << "channel " << c << ", frame " << s;
  }
}

// Fed -1, +1, -1, ... from rest, a resonator is silent for 8999 calls; the
// 9000th closes a window of 4500 crossings and gives about 1.171471259e-06.
TEST(Reference, AlternatingInputFigure)
{
  constexpr double kFigure = 1.171471259e-06;
  ref::Resonator spring;
  double last = 0.0;
  for (int call = 1; call <= 9000; ++call)
  {
    last = spring.Step(call % 2 ? -1.0 : 1.0);
    if (call < 9000)
    {
      ASSERT_EQ(last, 0.0) << "call " << call;
    }
  }
  EXPECT_NEAR(last, kFigure, 5e-16);
  EXPECT_EQ(spring.crossings, 0);
  EXPECT_EQ(spring.windowPos, 0);

  // The same figure through the plug-in: no high-pass pull, a dry band, and
  // the low-pass left on the section defaults make the chain that resonator.
  for (Entry entry : {Entry::kDirect, Entry::kLocked, Entry::kBuffers})
  {
    SCOPED_TRACE(EntryName(entry));
    auto plug = NewPlug();
    plug->GetParam(kHPFrequency)->Set(0.0);
    plug->OnParamChange(kHPFrequency);
    plug->GetParam(kBPGain)->Set(0.0);
    plug->OnParamChange(kBPGain);
    std::vector<double> in(9000), out[2] = {std::vector<double>(9000), std::vector<double>(9000)};
    for (size_t s = 0; s < in.size(); ++s) in[s] = s % 2 ? 1.0 : -1.0;
    double* pIn[2] = {in.data(), in.data()};
    double* pOut[2] = {out[0].data(), out[1].data()};
    RunEntry(*plug, entry, pIn, pOut, 2, 9000);
    for (int c = 0; c < 2; ++c)
    {
      for (size_t s = 0; s + 1 < in.size(); ++s) ASSERT_EQ(out[c][s], 0.0) << "frame " << s;
      EXPECT_TRUE(SameBits(out[c].back(), last)) << out[c].back() << " vs " << last;
    }
  }
}

} // namespace
