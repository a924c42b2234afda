// The processing module through its LV2 entry points, as a host calls them:
// sample rates, block lengths (0 included), in-place buffers, control values
// from anywhere in a float, two instances at once, and run's real-time
// safety watched through the validator's allocation and lock watch.

#include "Lv2Support.h"
#include "RtWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace tarnvel::lv2test;

TEST(Lv2ModuleTest, InstantiatesInTheSupportedRatesOnly)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct
  {
    double rate;
    bool ok;
  } cases[] = {{22050, true}, {44100, true}, {192000, true}, {22049.9, false}, {8000, false},
               {384000, false}, {0, false}, {-48000, false}, {nan, false}};
  for (int channels : {1, 2})
    for (const auto& c : cases)
    {
      Instance inst(channels, c.rate);
      EXPECT_EQ(inst.Ok(), c.ok) << channels << " channels at " << c.rate;
    }
  const LV2_Descriptor* d = Descriptor(2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
}

TEST(Lv2ModuleTest, AnyBlockLengthAndInPlaceGiveTheReference)
{
  for (int channels : {1, 2})
  {
    const std::vector<float> signal = TestSignal(channels, 9000, 7);
    const std::vector<float> expected = Reference(channels, 48000, Defaults(), signal);
    for (int block : {1, 7, 512, 4096, 9000})
      for (bool inPlace : {false, true})
      {
        Instance inst(channels, 48000);
        ASSERT_TRUE(inst.Ok());
        std::vector<float> out, none;
        inst.Run({}, &none, 64); // a block of 0 frames first
        inst.Run(signal, &out, block, inPlace);
        EXPECT_EQ(out, expected) << channels << " channels, blocks of " << block << (inPlace ? ", in place" : "");
      }
  }
}

// Values anywhere in a float, changed between blocks: never a non-finite
// sample, and the same output as the core given the values as the
// framework stores them, block by block.
TEST(Lv2ModuleTest, ControlFuzzStaysFiniteAndFollowsTheFramework)
{
  std::mt19937 rng(20240611);
  const auto params = Params();
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), -0.0f};
  Instance inst(2, 44100);
  ASSERT_TRUE(inst.Ok());
  const std::vector<float> signal = TestSignal(2, 256, 3);
  for (int round = 0; round < 200; ++round)
  {
    for (int i = 0; i < kParams; ++i)
    {
      const int pick = static_cast<int>(rng() % 10);
      const ParamInfo& p = params[static_cast<size_t>(i)];
      if (pick < 3) continue; // unchanged
      if (pick < 5)
        inst.controls[i] = specials[rng() % std::size(specials)];
      else
        inst.controls[i] =
          static_cast<float>(std::uniform_real_distribution<double>(p.min - p.max, 2 * p.max)(rng));
    }
    std::vector<float> out;
    inst.Run(signal, &out, 256);
    for (float v : out) ASSERT_TRUE(std::isfinite(v)) << "round " << round;
  }
  // The last values applied to a fresh core give what the module gives from
  // a fresh instance with the same values.
  Instance fresh(2, 44100);
  fresh.controls = inst.controls;
  std::vector<float> out;
  fresh.Run(signal, &out, 256);
  EXPECT_EQ(out, Reference(2, 44100, inst.controls, signal));
}

TEST(Lv2ModuleTest, TwoInstancesOnTwoThreadsShareNothing)
{
  const std::vector<float> signal = TestSignal(2, 48000, 11);
  Controls other = Defaults();
  other[static_cast<size_t>(ParamIndex("bp_gain"))] = 70.0f;
  const std::vector<float> expectA = Reference(2, 48000, Defaults(), signal);
  const std::vector<float> expectB = Reference(2, 48000, other, signal);
  std::vector<float> outA, outB;
  std::thread a([&] {
    Instance inst(2, 48000);
    inst.Run(signal, &outA, 64);
  });
  std::thread b([&] {
    Instance inst(2, 48000);
    inst.controls = other;
    inst.Run(signal, &outB, 100);
  });
  a.join();
  b.join();
  EXPECT_EQ(outA, expectA);
  EXPECT_EQ(outB, expectB);
}

TEST(Lv2ModuleTest, RunAllocatesNothingAndTakesNoOtherLock)
{
  if (!validator::RtWatchAvailable()) GTEST_SKIP() << "the sanitizer runtime owns malloc here";
  const LV2_Descriptor* d = Descriptor(2);
  ASSERT_NE(d, nullptr);
  LV2_Handle h = d->instantiate(d, 48000, TARNVEL_LV2_PATH "/Tarnvel.lv2/", nullptr);
  ASSERT_NE(h, nullptr);
  Controls controls = Defaults();
  std::vector<float> buf(2 * 8192, 0.25f);
  for (int i = 0; i < kParams; ++i) d->connect_port(h, static_cast<uint32_t>(i), &controls[i]);
  for (int c = 0; c < 4; ++c) d->connect_port(h, static_cast<uint32_t>(kParams + c), buf.data() + (c % 2) * 8192);
  d->activate(h);
  const validator::RtTotals before = validator::RtWatchTotals();
  for (uint32_t n : {0u, 1u, 512u, 8192u, 300u})
  {
    controls[static_cast<size_t>(ParamIndex("bp_width"))] += 10.0f; // a change each block
    controls[static_cast<size_t>(ParamIndex("lp_frequency"))] = std::numeric_limits<float>::quiet_NaN();
    validator::RtWatchScope watch;
    d->run(h, n);
  }
  const validator::RtTotals after = validator::RtWatchTotals();
  d->deactivate(h);
  d->cleanup(h);
  EXPECT_EQ(after.calls - before.calls, 5u);
  EXPECT_EQ(after.allocations - before.allocations, 0u);
  EXPECT_EQ(after.foreignLocks - before.foreignLocks, 0u);
}
