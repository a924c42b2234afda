// The RTAS process's chunk requests on a process made directly, without the
// module: ids, sizes, the record layout, and records that do not add up.

#include "CEffectGroup.h"
#include "IGraphics.h"
#include "IPlugGroup.h"
#include "IPlugProcessRTAS.h"
#include "PlugInEntry.h"
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Record = std::vector<unsigned char>;

// Stores v least significant byte first, so the size and id fields come out little-endian on any
// machine; 152 becomes the bytes 152, 0, 0, 0. The four bytes from offset on must already exist in
// r.
void PutLE32(Record& r, size_t offset, uint32_t v)
{
  for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Copies 8 bytes into a double through memcpy, so the offset need not be aligned. It reads in host
// byte order, the same order MakeRecord uses to write the state.
double GetDouble(const Record& r, size_t offset)
{
  double v;
  std::memcpy(&v, r.data() + offset, 8);
  return v;
}

// Each test gets a fresh process built directly with kPlugUniqueID, owned by mProcess and
// destroyed with the fixture, so no state carries from one test to the next.
class RtasChunkTest : public ::testing::Test
{
protected:
  RtasChunkTest() : mProcess(new IPlugProcessRTAS(kPlugUniqueID)) {}

  IPlugBase& Plug() { return *mProcess->GetPlug(); }
  // Current value of every parameter in index order, so a whole state can be compared at once.
  std::vector<double> Values()
  {
    std::vector<double> v;
    for (int i = 0; i < kParameterCount; ++i) v.push_back(Plug().GetParam(i)->Value());
    return v;
  }
  // A full record, as ProTools stores it, holding the given values.
  static Record MakeRecord(const std::vector<double>& values, uint32_t id = kPlugUniqueID)
  {
    // The record is a 56-byte zeroed header followed by one double per value. For 12 values that
    // is 56 + 96 = 152, the size GetChunkSize reports.
    Record r(56 + values.size() * 8, 0);
    // The size field at offset 0 counts the whole record, header included.
    PutLE32(r, 0, static_cast<uint32_t>(r.size()));
    // The id sits at offset 20; the compare request reads it from here, since it is given no id of
    // its own.
    PutLE32(r, 20, id);
    // The values are copied raw in host byte order, with no conversion.
    std::memcpy(r.data() + 56, values.data(), values.size() * 8);
    return r;
  }
  static std::vector<double> NonDefaults()
  {
    // One value per parameter, in parameter index order; WriteOfShortDataAppliesWhatIsThere keeps
    // only the first five.
    return {250.5, 400.0, 3.25, 0.5, 1500.0, 750.0, 40.0, 60.0, 600.0, 900.0, 12.5, 2.0};
  }
  // The chunk wraps r's own bytes, so r must outlive the call; the request always names our id.
  int32_t Write(Record& r)
  {
    SFicPlugInChunk c(r.data(), int32_t(r.size()));
    return mProcess->SetChunk(kPlugUniqueID, &c);
  }
  // No id is passed here; the process takes it from offset 20 of the record. *equal is only
  // meaningful when 0 comes back.
  int32_t Compare(Record& r, bool* equal)
  {
    SFicPlugInChunk c(r.data(), int32_t(r.size()));
    return mProcess->CompareActiveChunk(&c, equal);
  }

  std::unique_ptr<IPlugProcessRTAS> mProcess;
};

TEST_F(RtasChunkTest, DescribesOneChunkWithThePlugInId)
{
  int32_t n = 0;
  // The call returns 0 for success and reports exactly one chunk.
  EXPECT_EQ(mProcess->GetNumChunks(&n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(mProcess->GetProcessType(), kPlugUniqueID);

  uint32_t id = 0;
  // Chunk indices start at 1: index 1 is the only one accepted.
  EXPECT_EQ(mProcess->GetChunkID(1, &id), 0);
  EXPECT_EQ(id, FourCC("Trnv"));
  for (int32_t index : {0, 2, -1})
  {
    // The sentinel shows that a refused index leaves the output untouched.
    id = 0xDEADBEEF;
    EXPECT_EQ(mProcess->GetChunkID(index, &id), kPIErr_UnknownChunk) << index;
    EXPECT_EQ(id, 0xDEADBEEF) << "id untouched for index " << index;
  }

  int32_t size = -1;
  EXPECT_EQ(mProcess->GetChunkSize(kPlugUniqueID, &size), 0);
  // 152 is the 56-byte header plus one double for each parameter, matching MakeRecord's full
  // record.
  EXPECT_EQ(size, 152);
  size = -1;
  EXPECT_EQ(mProcess->GetChunkSize(FourCC("Hwfn"), &size), kPIErr_UnknownChunk);
  EXPECT_EQ(size, -1);
}

TEST_F(RtasChunkTest, ReadWritesSizeFieldAndStateBehindTheHeader)
{
  // Prefilling with 0xAB makes every byte the read does not write stay visible.
  Record r(152, 0xAB);
  SFicPlugInChunk c(r.data(), int32_t(r.size()));
  ASSERT_EQ(mProcess->GetChunk(kPlugUniqueID, &c), 0);
  // Reassembled little-endian, the first four bytes must hold 152.
  EXPECT_EQ(r[0] | r[1] << 8 | r[2] << 16 | r[3] << 24, 152);
  // The read fills only the size field and the state, so the rest of the header is left as the
  // host had it.
  for (size_t i = 4; i < 56; ++i) EXPECT_EQ(r[i], 0xAB) << "host header byte " << i;
  const unsigned char hpEnergy[8] = {0, 0, 0, 0, 0, 0, 0x59, 0x40}; // 100.0
  // Comparing raw bytes at offset 64 pins both the layout and the byte order, which plain double
  // equality would not.
  EXPECT_EQ(std::memcmp(r.data() + 64, hpEnergy, 8), 0);
  // Parameter i sits at 56 + 8 * i; the last one ends at byte 152.
  for (int i = 0; i < kParameterCount; ++i) EXPECT_EQ(GetDouble(r, 56 + 8 * size_t(i)), Plug().GetParam(i)->Value());

  // A request for another id fails and must not write a single byte.
  Record other = r;
  SFicPlugInChunk o(other.data(), int32_t(other.size()));
  EXPECT_EQ(mProcess->GetChunk(FourCC("EFN1"), &o), kPIErr_UnknownChunk);
  EXPECT_EQ(other, r);
}

TEST_F(RtasChunkTest, ReadRefusesARecordTooShortForTheState)
{
  // One byte short of the full 152: the read is refused outright, and not even the size field is
  // written.
  Record r(151, 0xAB);
  SFicPlugInChunk c(r.data(), int32_t(r.size()));
  EXPECT_EQ(mProcess->GetChunk(kPlugUniqueID, &c), kPIErr_UnknownChunk);
  EXPECT_EQ(r, Record(151, 0xAB));
}

TEST_F(RtasChunkTest, WriteRestoresEveryValuePushesControlsAndDirtiesCompareState)
{
  Record r = MakeRecord(NonDefaults());
  // The counter is read just before the write so that only the write's own increment is measured.
  const int32_t changesBefore = mProcess->GetCompareStateChanges();
  ASSERT_EQ(Write(r), 0);
  EXPECT_EQ(Values(), NonDefaults());
  // A single accepted write bumps the compare-state counter by exactly one.
  EXPECT_EQ(mProcess->GetCompareStateChanges(), changesBefore + 1);

  for (int i = 0; i < kParameterCount; ++i)
  {
    // Host control i + 2 belongs to parameter i, because control 1 is the bypass. Its value must
    // match the parameter's conversion exactly, so the write pushes every value to the host.
    auto* control = dynamic_cast<CPluginControl_Continuous*>(mProcess->GetControl(i + 2));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetValue(), control->ConvertContinuousToControl(NonDefaults()[size_t(i)])) << i;
  }
  bool equal = false;
  // Right after the write, the same record compares equal.
  EXPECT_EQ(Compare(r, &equal), 0);
  EXPECT_TRUE(equal);

  // Another id is not ours: nothing changes.
  Record defaults = MakeRecord(std::vector<double>(kParameterCount, 1.0));
  // The record carries our id at offset 20, but the request names EFN2; refusal depends on the
  // requested id, and the values stay NonDefaults.
  SFicPlugInChunk c(defaults.data(), int32_t(defaults.size()));
  EXPECT_EQ(mProcess->SetChunk(FourCC("EFN2"), &c), kPIErr_UnknownChunk);
  EXPECT_EQ(Values(), NonDefaults());
}

TEST_F(RtasChunkTest, WriteOfShortDataAppliesWhatIsThere)
{
  const std::vector<double> before = Values();
  const std::vector<double> all = NonDefaults();
  std::vector<double> five(all.begin(), all.begin() + 5);
  Record r = MakeRecord(five);
  // 56 + 5 * 8 = 96, and the size field says 96 too, so the record adds up. The write applies
  // parameters 0 to 4 and keeps 5 to 11 as they were.
  ASSERT_EQ(r.size(), 96u);
  EXPECT_EQ(Write(r), 0);
  for (int i = 0; i < kParameterCount; ++i)
    EXPECT_EQ(Values()[size_t(i)], i < 5 ? NonDefaults()[size_t(i)] : before[size_t(i)]) << i;
}

// Records whose size field does not fit the bytes that exist are refused
// before anything is read or changed.
TEST_F(RtasChunkTest, WriteRefusesRecordsThatDoNotAddUp)
{
  struct Case
  {
    const char* what;
    size_t length;
    // Held as int64_t so that both INT32 limits fit; the cast at the write turns -1 into
    // 0xFFFFFFFF and INT32_MIN into 0x80000000.
    int64_t sizeField;
  };
  // The cases cover a size below the 56-byte header, sizes negative when read as signed, sizes
  // larger than the buffer, buffers smaller than their size claims, and a buffer too short to hold
  // any size field.
  const Case cases[] = {
    {"size field 0", 152, 0},
    {"size field 55", 152, 55},
    {"negative size field", 152, -1},
    {"most negative size field", 152, INT32_MIN},
    {"size field one past the record", 152, 153},
    {"size field far past the record", 152, INT32_MAX},
    {"data shorter than claimed", 100, 152},
    {"header alone claiming data", 56, 152},
    {"record too short for the size field", 3, 152},
  };
  for (const Case& c : cases)
  {
    // Each case starts from a valid full record and is then cut or rewritten.
    Record r = MakeRecord(NonDefaults());
    r.resize(c.length);
    // At length 3 the size field does not exist, so writing it would run past the vector; the case
    // keeps only the truncated bytes.
    if (c.length >= 4) PutLE32(r, 0, static_cast<uint32_t>(c.sizeField));
    const std::vector<double> before = Values();
    const int32_t changesBefore = mProcess->GetCompareStateChanges();
    // A refusal must change neither the values nor the compare-state counter.
    EXPECT_EQ(Write(r), kPIErr_UnknownChunk) << c.what;
    EXPECT_EQ(Values(), before) << c.what;
    EXPECT_EQ(mProcess->GetCompareStateChanges(), changesBefore) << c.what;
  }
  // A null chunk pointer is refused with the same code.
  EXPECT_EQ(mProcess->SetChunk(kPlugUniqueID, nullptr), kPIErr_UnknownChunk);
}

TEST_F(RtasChunkTest, CompareNeedsOurIdAndAFullState)
{
  // A record of the current values compares equal.
  Record r = MakeRecord(Values());
  bool equal = false;
  EXPECT_EQ(Compare(r, &equal), 0);
  EXPECT_TRUE(equal);

  Record changed = r;
  const double energy = 1000.0001; // differs from 100 by far more than single precision hides
  std::memcpy(changed.data() + 64, &energy, 8);
  // A differing state is still a successful compare: the call returns 0 and reports false.
  EXPECT_EQ(Compare(changed, &equal), 0);
  EXPECT_FALSE(equal);

  struct Case
  {
    const char* what;
    Record record;
  };
  Record foreign = r;
  // Only the id changes; the state and size stay valid.
  PutLE32(foreign, 20, FourCC("Hwfn"));
  Record shortBuffer = r;
  // The size field still claims 152 while only 151 bytes exist.
  shortBuffer.resize(151);
  Record shortSize = r;
  // Here the buffer is full, but the size field claims 151.
  PutLE32(shortSize, 0, 151);
  Record negativeSize = r;
  // 0x80000000 reads as INT32_MIN when taken as signed.
  PutLE32(negativeSize, 0, 0x80000000u);
  // 23 bytes end one byte before the id at offsets 20 to 23 is complete.
  Record noId(23, 0);
  Case cases[] = {
    {"foreign id", foreign},
    {"buffer of 95 state bytes", shortBuffer},
    {"size field of 95 state bytes", shortSize},
    {"negative size field", negativeSize},
    {"record too short for the id", noId},
    {"empty record", Record()},
  };
  for (Case& c : cases)
  {
    // Running each case with both starting values shows the flag was left alone, not overwritten
    // with a result that happens to match.
    for (bool flag : {false, true})
    {
      bool out = flag;
      EXPECT_EQ(Compare(c.record, &out), kPIErr_UnknownChunk) << c.what;
      EXPECT_EQ(out, flag) << "flag untouched: " << c.what;
    }
  }
}

TEST_F(RtasChunkTest, ControlOneBypassesAndParameterControlsFollowTheHost)
{
  // Controls are numbered from 1: control 1 is the bypass, and one control follows for each
  // parameter.
  ASSERT_EQ(mProcess->GetNumControls(), 1 + kParameterCount);
  EXPECT_EQ(mProcess->SetControlValue(1, 1), 0);
  EXPECT_TRUE(Plug().IsBypassed());
  EXPECT_EQ(mProcess->SetControlValue(1, 0), 0);
  EXPECT_FALSE(Plug().IsBypassed());

  // The host's automation of "BP Gain" (control 8) reaches the parameter.
  auto* gain = dynamic_cast<CPluginControl_Continuous*>(mProcess->GetControl(kBPGain + 2));
  ASSERT_NE(gain, nullptr);
  // The control's own conversion maps 75.0 into control units; the value coming back through the
  // control need not be exact, hence EXPECT_NEAR.
  EXPECT_EQ(mProcess->SetControlValue(kBPGain + 2, gain->ConvertContinuousToControl(75.0)), 0);
  EXPECT_NEAR(Plug().GetParam(kBPGain)->Value(), 75.0, 1e-6);
  // Indices 0 and 2 + kParameterCount lie just outside 1 to 1 + kParameterCount.
  EXPECT_EQ(mProcess->SetControlValue(0, 1), kPIErr_BadRequest);
  EXPECT_EQ(mProcess->SetControlValue(2 + kParameterCount, 1), kPIErr_BadRequest);
}

// The editor's knobs follow host automation and a written chunk.
TEST_F(RtasChunkTest, KnobsFollowTheHost)
{
  IGraphics* gui = Plug().GetGUI();
  ASSERT_NE(gui, nullptr);
  // Editor control param + 1 is the knob for parameter param.
  auto knobValue = [gui](int param) { return gui->GetControl(param + 1)->GetValue(); };

  auto* gain = dynamic_cast<CPluginControl_Continuous*>(mProcess->GetControl(kBPGain + 2));
  mProcess->SetControlValue(kBPGain + 2, gain->ConvertContinuousToControl(75.0));
  // For BP Gain, 75.0 shows on the knob as 0.75.
  EXPECT_NEAR(knobValue(kBPGain), 0.75, 1e-6);

  Record r = MakeRecord(NonDefaults());
  ASSERT_EQ(Write(r), 0);
  // After a chunk write, each knob holds exactly its parameter's normalized value.
  EXPECT_DOUBLE_EQ(knobValue(kHPFrequency), Plug().GetParam(kHPFrequency)->GetNormalized());
  EXPECT_DOUBLE_EQ(knobValue(kLPDamping), Plug().GetParam(kLPDamping)->GetNormalized());
}

// A process that asks, at every host control the chunk write pushes, whether
// another thread could take the plug-in mutex at that moment.
class ProbingProcess : public IPlugProcessRTAS
{
public:
  ProbingProcess() : IPlugProcessRTAS(kPlugUniqueID) {}
  bool mProbing = false;
  int mPushes = 0, mUnlockedPushes = 0;

protected:
  // Runs once for each host control pushed. While probing, it tries the mutex from a new thread
  // and joins it before going on, so the result is known before the push completes.
  void UpdateControlValueInAlgorithm(int32_t index) override
  {
    if (mProbing)
    {
      ++mPushes;
      bool free = false;
      std::thread([&] {
        // A mutex the thread does get is released at once, so the probe never blocks the write.
        free = GetPlug()->mMutex.TryEnter();
        if (free) GetPlug()->mMutex.Leave();
      }).join();
      mUnlockedPushes += free;
    }
    // The base push runs after the probe, so the push itself is unchanged.
    IPlugProcessRTAS::UpdateControlValueInAlgorithm(index);
  }
};

// The write holds the plug-in mutex from the load until the host's controls
// hold the loaded values: a knob moved on the editor's thread in between would
// be pushed back as the loaded value.
TEST(RtasChunkWrite, HoldsThePluginMutexUntilTheHostControlsAreSet)
{
  ProbingProcess process;
  std::vector<double> values = {250.5, 400.0, 3.25, 0.5, 1500.0, 750.0, 40.0, 60.0, 600.0, 900.0, 12.5, 2.0};
  // The record is built inline because MakeRecord belongs to RtasChunkTest; the layout is the
  // same.
  Record r(56 + values.size() * 8, 0);
  PutLE32(r, 0, static_cast<uint32_t>(r.size()));
  PutLE32(r, 20, kPlugUniqueID);
  std::memcpy(r.data() + 56, values.data(), values.size() * 8);
  SFicPlugInChunk c(r.data(), int32_t(r.size()));
  // Probing is switched on only around SetChunk, so pushes during construction are not counted.
  process.mProbing = true;
  EXPECT_EQ(process.SetChunk(kPlugUniqueID, &c), 0);
  process.mProbing = false;
  // There is one push per parameter and none for the bypass, and the mutex was held at each of
  // them.
  EXPECT_EQ(process.mPushes, kParameterCount);
  EXPECT_EQ(process.mUnlockedPushes, 0);
}

} // namespace
