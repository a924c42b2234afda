/*
 * Checks how the plug-in saves, loads and compares its state and handles its single preset. The
 * state holds the twelve parameter values as doubles, 96 bytes in index order; StateOf builds such
 * a chunk by hand. RecordingPlug logs each OnParamChange index and passes it on to Tarnvel, so a
 * test can see which parameters a load applies and in what order. The load tests show that all
 * twelve are applied in index order even when the data runs short or holds bad values.
 */
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Records every OnParamChange to show what loading applies.
class RecordingPlug : public Tarnvel
{
public:
  RecordingPlug() : Tarnvel(IPlugInstanceInfo()) {}
  void OnParamChange(int idx) override
  {
    changes.push_back(idx);
    // Forwarding keeps the sections updated, so tests can read their fields after a load.
    Tarnvel::OnParamChange(idx);
  }
  std::vector<int> changes;
};

ByteChunk StateOf(const std::vector<double>& values)
{
  ByteChunk chunk;
  for (double v : values) chunk.Put(&v);
  return chunk;
}

std::vector<double> Values(IPlugBase& plug)
{
  std::vector<double> v;
  for (int i = 0; i < plug.NParams(); ++i) v.push_back(plug.GetParam(i)->Value());
  return v;
}

const std::vector<double> kDefaults = {0, 100, 1, 1, 1000, 500, 0, 0, 990, 100, 1, 1};
const std::vector<int> kAllInOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

} // namespace

TEST(State, DefaultStateBytes)
{
  RecordingPlug plug;
  ByteChunk chunk;
  ASSERT_TRUE(plug.SerializeState(&chunk));
  ASSERT_EQ(chunk.Size(), 96);
  // Parameter 1 occupies bytes 8 to 15. Comparing raw bytes fixes the byte order in which the
  // doubles are stored.
  const uint8_t hpEnergy[8] = {0, 0, 0, 0, 0, 0, 0x59, 0x40};
  EXPECT_EQ(std::memcmp(chunk.GetBytes() + 8, hpEnergy, 8), 0);
  EXPECT_TRUE(chunk.IsEqual(StateOf(kDefaults)));
}

TEST(State, RoundTripIsBitExact)
{
  RecordingPlug a, b;
  const std::vector<double> values = {123.456, 999.99, 0.0137, 2.9999, 4321.1, 10.0,
                                      33.3,    66.6,   0.01,   555.5,  99.99,  0.01};
  ByteChunk in = StateOf(values);
  // UnserializeState returns the position just after the 96 bytes it read.
  EXPECT_EQ(a.UnserializeState(&in, 0), 96);
  ByteChunk saved;
  ASSERT_TRUE(a.SerializeState(&saved));
  EXPECT_TRUE(saved.IsEqual(in));
  EXPECT_TRUE(a.CompareState(saved.GetBytes(), 0));
  // b still holds its defaults, so the same bytes do not compare equal for it.
  EXPECT_FALSE(b.CompareState(saved.GetBytes(), 0));
  EXPECT_EQ(a.changes, kAllInOrder);
  EXPECT_EQ(a.mBandSpringR.mWidth, 10.0);
  // A loaded value reaches the sections converted: the low-pass stiffness is the value divided by
  // 10000.
  EXPECT_EQ(a.mLPSpringL.mFreq, 0.01 / 10000.0);
}

TEST(State, LoadingClampsAndReplacesNaN)
{
  RecordingPlug plug;
  // Current values that are neither default nor a range end, so a NaN that
  // kept the current value or fell to a limit would show.
  for (auto [idx, v] : {std::pair{kBPGain, 40.0}, std::pair{kLPFrequency, 500.0}, std::pair{kHPDamping, 2.0}})
  {
    plug.GetParam(idx)->Set(v);
    plug.OnParamChange(idx);
  }
  std::vector<double> values = kDefaults;
  values[kHPEnergy] = 0.0;
  values[kHPDamping] = std::numeric_limits<double>::quiet_NaN();
  values[kBPWidth] = -std::numeric_limits<double>::infinity();
  values[kBPShape] = 5000.0;
  values[kBPGain] = std::numeric_limits<double>::quiet_NaN();
  values[kLPFrequency] = -std::numeric_limits<double>::quiet_NaN();
  values[kLPEnergy] = std::numeric_limits<double>::infinity();
  ByteChunk chunk = StateOf(values);
  EXPECT_EQ(plug.UnserializeState(&chunk, 0), 96);
  // Out-of-range values, infinities included, are clamped to the range ends: 0 rises to 100, -inf
  // to 10, 5000 falls to 100 and +inf to 1000.
  EXPECT_EQ(plug.GetParam(kHPEnergy)->Value(), 100.0);
  EXPECT_EQ(plug.GetParam(kBPWidth)->Value(), 10.0);
  EXPECT_EQ(plug.GetParam(kBPShape)->Value(), 100.0);
  EXPECT_EQ(plug.GetParam(kLPEnergy)->Value(), 1000.0);
  // NaN loads as the parameter's default.
  EXPECT_EQ(plug.GetParam(kBPGain)->Value(), 0.0);
  // A negative-signed NaN also falls back to the default.
  EXPECT_EQ(plug.GetParam(kLPFrequency)->Value(), 990.0);
  EXPECT_EQ(plug.GetParam(kHPDamping)->Value(), 1.0);
  EXPECT_EQ(plug.mBandSpringL.mGain, 0.0);
  EXPECT_EQ(plug.mLPSpringR.mFreq, 990.0 / 10000.0);
  EXPECT_EQ(plug.mHPSpringL.mDamping, 1.0 - 1.0 / 100.0);
}

TEST(State, ShortAndLongData)
{
  struct Case
  {
    int bytes;
    int result;
    int applied;
  };
  // Only whole doubles are applied: 40 bytes give 5 values and 95 bytes give 11, and the load then
  // returns -1. With 100 bytes the load reads 96 and ignores the rest. On this fresh instance the
  // unread parameters show their defaults.
  for (const Case& c : {Case{100, 96, 12}, Case{40, -1, 5}, Case{0, -1, 0}, Case{95, -1, 11}, Case{96, 96, 12}})
  {
    RecordingPlug plug;
    // The thirteenth value makes sure the 100-byte case has data past the state's end.
    std::vector<double> values(13, 0.0);
    for (int i = 0; i < 12; ++i) values[i] = plug.GetParam(i)->GetMax();
    ByteChunk full = StateOf(values);
    ByteChunk chunk;
    chunk.PutBytes(full.GetBytes(), c.bytes);
    EXPECT_EQ(plug.UnserializeState(&chunk, 0), c.result) << c.bytes;
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(plug.GetParam(i)->Value(), i < c.applied ? values[i] : kDefaults[i]) << c.bytes << " " << i;
    EXPECT_EQ(plug.changes, kAllInOrder) << c.bytes; // every section still takes the values
  }
}

TEST(State, CompareInSinglePrecision)
{
  struct Case
  {
    double current, stored;
    bool equal;
  };
  // Values are compared after rounding to single precision. Floats near 1000 are spaced about
  // 6.1e-5 apart, so 1000.00003 rounds to 1000 but 1000.0001 does not. Near 1 the spacing is about
  // 1.2e-7, so 1.00001 differs. NaN never compares equal.
  const Case cases[] = {
    {1000.0, 1000.00003, true},
    {1000.0, 1000.0001, false},
    {1.0, 1.00001, false},
    {1.0, std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases)
  {
    RecordingPlug plug;
    // Set alone is enough here, because only the stored values are compared.
    plug.GetParam(kBPFrequency)->Set(c.current);
    std::vector<double> stored = Values(plug);
    stored[kBPFrequency] = c.stored;
    ByteChunk chunk = StateOf(stored);
    EXPECT_EQ(plug.CompareState(chunk.GetBytes(), 0), c.equal) << c.stored;
  }
}

TEST(State, DefaultPresetAndRestore)
{
  RecordingPlug plug;
  ASSERT_EQ(plug.NPresets(), 1);
  const IPreset* preset = plug.GetPreset(0);
  EXPECT_TRUE(preset->mInitialized);
  EXPECT_EQ(preset->mName, "-");
  EXPECT_TRUE(preset->mChunk.IsEqual(StateOf(kDefaults)));

  // An out-of-range preset index is refused before any parameter is applied.
  EXPECT_FALSE(plug.RestorePreset(-1));
  EXPECT_FALSE(plug.RestorePreset(1));
  EXPECT_TRUE(plug.changes.empty());

  plug.GetParam(kHPFrequency)->Set(700.0);
  // Setting a value alone does not reach the sections; they keep their own defaults until
  // OnParamChange runs.
  EXPECT_EQ(plug.mHPSpringL.mFreq, 0.0001); // section defaults until a change arrives
  EXPECT_TRUE(plug.RestorePreset(0));
  EXPECT_EQ(plug.GetCurrentPresetIdx(), 0);
  EXPECT_EQ(Values(plug), kDefaults);
  EXPECT_EQ(plug.changes, kAllInOrder);
  // The restore applies every parameter, so the high-pass stiffness becomes its default of 0
  // divided by 10000.
  EXPECT_EQ(plug.mHPSpringL.mFreq, 0.0);
  EXPECT_EQ(plug.mBandSpringR.mGain, 0.0);
  EXPECT_EQ(plug.mLPSpringR.mFreq, 990.0 / 10000.0);
}

TEST(State, ByteChunkGet)
{
  ByteChunk chunk = StateOf({1.5, 2.5});
  double v = -7.0;
  // Get reads 8 bytes at the position and returns the position after them.
  EXPECT_EQ(chunk.Get(&v, 8), 16);
  EXPECT_EQ(v, 2.5);
  for (int pos : {-1, 9, 16, 1 << 30})
  {
    v = -7.0;
    // A position that is negative or leaves fewer than 8 bytes fails and leaves the target
    // untouched.
    EXPECT_EQ(chunk.Get(&v, pos), -1) << pos;
    EXPECT_EQ(v, -7.0);
  }
  // Put appends and returns the new size.
  EXPECT_EQ(chunk.Put(&v), 24);
}
