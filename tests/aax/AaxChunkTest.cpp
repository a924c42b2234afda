// The AAX parameter object's chunk requests on a real Tarnvel instance.

#include "EmbeddedImages.h"
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Runs during static initialisation: the comma expression stores this binary's module handle in
// gHInstance, so plug-ins made by MakePlug find their editor images, and yields true only to give
// the constant a value.
const bool kImagesFound = (gHInstance = GetThisModuleInstance(), true);
constexpr AAX_CTypeID kTrnv = 0x54726E76; // 'Trnv'

// Just enough of a host for EffectInit.
class StubController final : public AAX_IController
{
public:
  AAX_Result GetSampleRate(double* sr) const override
  {
    *sr = 48000.0;
    return AAX_SUCCESS;
  }
  AAX_Result GetInputStemFormat(uint32_t* f) const override
  {
    *f = AAX_eStemFormat_Stereo;
    return AAX_SUCCESS;
  }
  AAX_Result GetOutputStemFormat(uint32_t* f) const override
  {
    *f = AAX_eStemFormat_Stereo;
    return AAX_SUCCESS;
  }
  AAX_Result PostPacket(AAX_CFieldIndex, const void*, uint32_t) override { return AAX_SUCCESS; }
};

// A record whose memory is exactly as long as it says it is, so that the
// address sanitizer sees any access beyond it.
struct Record
{
  // Layout the tests rely on: a four-byte size field at byte 0, the chunk id at byte 20, and
  // parameter values as doubles from byte 56. Filling every byte first lets a test see which bytes
  // a call wrote.
  Record(size_t totalBytes, unsigned char fill = 0xEE) : mem(new unsigned char[totalBytes])
  {
    std::memset(mem.get(), fill, totalBytes);
    view = {mem.get(), static_cast<uint32_t>(totalBytes)};
  }
  void SetSize(int32_t size) { std::memcpy(mem.get(), &size, 4); }
  void SetID(AAX_CTypeID id) { std::memcpy(mem.get() + 20, &id, 4); }
  int32_t Size() const
  {
    int32_t s;
    std::memcpy(&s, mem.get(), 4);
    return s;
  }
  // Example: index 4 lands at byte 56 + 32 = 88; the caller must keep 56 + 8 * (idx + 1) within
  // totalBytes.
  void PutValue(int idx, double v) { std::memcpy(mem.get() + 56 + 8 * idx, &v, 8); }
  std::unique_ptr<unsigned char[]> mem;
  AAX_SPlugInChunk view;
};

class AaxChunkTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // MakePlug returns the base type; the plug-in object is also the AAX parameter object that
    // params() upcasts to.
    plug.reset(static_cast<Tarnvel*>(MakePlug()));
    // Every chunk and parameter call below needs this initialisation with the stub host first.
    ASSERT_EQ(params()->Initialize(&controller), AAX_SUCCESS);
  }
  AAX_CIPlugParameters* params() { return plug.get(); }
  std::vector<double> Values() const
  {
    std::vector<double> v;
    for (int i = 0; i < plug->NParams(); ++i) v.push_back(plug->GetParam(i)->Value());
    return v;
  }
  int32_t Changes()
  {
    // Starts at -1 so a call that leaves the count unset shows up as a mismatch.
    int32_t n = -1;
    params()->GetNumberOfChanges(&n);
    return n;
  }
  // A full record of our own id holding values that differ from the defaults.
  Record OwnRecord()
  {
    // 56 header bytes plus 96 data bytes, twelve doubles; each value sits a quarter of the way up
    // its range, so a parameter running 0 to 1 gets 0.25.
    Record r(56 + 96);
    r.SetSize(96);
    r.SetID(kTrnv);
    for (int i = 0; i < 12; ++i)
    {
      const IParam* p = plug->GetParam(i);
      r.PutValue(i, p->GetMin() + 0.25 * (p->GetMax() - p->GetMin()));
    }
    return r;
  }

  StubController controller;
  std::unique_ptr<Tarnvel> plug;
};

TEST_F(AaxChunkTest, CountIdsAndSize)
{
  int32_t count = 0;
  EXPECT_EQ(params()->GetNumberOfChunks(&count), AAX_SUCCESS);
  EXPECT_EQ(count, 1);

  AAX_CTypeID id = 1234;
  EXPECT_EQ(params()->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
  EXPECT_EQ(id, kTrnv);
  // Indices past the single chunk and negative ones fail, and the id is cleared to 0 rather than
  // left at 1234.
  for (int32_t index : {1, -1, 2})
  {
    id = 1234;
    EXPECT_EQ(params()->GetChunkIDFromIndex(index, &id), AAX_ERROR_INVALID_CHUNK_INDEX) << index;
    EXPECT_EQ(id, 0u) << index;
  }

  uint32_t size = 7;
  EXPECT_EQ(params()->GetChunkSize(kTrnv, &size), AAX_SUCCESS);
  EXPECT_EQ(size, 96u);
  // An unknown id fails and still writes 0 into the size, overwriting the 7 set above.
  EXPECT_EQ(params()->GetChunkSize(AAX_FourCC("Xxxx"), &size), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(size, 0u);
}

TEST_F(AaxChunkTest, ReadWritesSizeFieldAndStateAt56Only)
{
  Record r(56 + 96);
  ASSERT_EQ(params()->GetChunk(kTrnv, &r.view), AAX_SUCCESS);
  EXPECT_EQ(r.Size(), 96);
  ByteChunk state;
  ASSERT_TRUE(plug->SerializeState(&state));
  EXPECT_EQ(std::memcmp(r.mem.get() + 56, state.GetBytes(), 96), 0);
  const unsigned char hpEnergy[8] = {0, 0, 0, 0, 0, 0, 0x59, 0x40}; // 100.0
  EXPECT_EQ(std::memcmp(r.mem.get() + 56 + 8, hpEnergy, 8), 0);
  // Bytes 4 to 55 must still hold the 0xEE fill; the read writes no other header field.
  for (int i = 4; i < 56; ++i) EXPECT_EQ(r.mem[i], 0xEE) << "host header byte " << i;

  Record foreign(56 + 96);
  EXPECT_EQ(params()->GetChunk(AAX_FourCC("Xxxx"), &foreign.view), AAX_ERROR_INVALID_CHUNK_ID);
  for (int i = 0; i < 56 + 96; ++i) ASSERT_EQ(foreign.mem[i], 0xEE);
}

TEST_F(AaxChunkTest, WriteLoadsStatePushesHostParametersAndCountsOneChange)
{
  Record r = OwnRecord();
  const int32_t before = Changes();
  ASSERT_EQ(params()->SetChunk(kTrnv, &r.view), AAX_SUCCESS);
  // One successful load counts as exactly one change, however many parameters it moves.
  EXPECT_EQ(Changes(), before + 1);
  for (int i = 0; i < 12; ++i)
  {
    double stored;
    std::memcpy(&stored, r.mem.get() + 56 + 8 * i, 8);
    EXPECT_EQ(plug->GetParam(i)->Value(), stored) << i;
    double host = -1.0;
    // Host parameter ids are the text of the index plus one, so parameter 0 is "1".
    EXPECT_EQ(params()->GetParameterNormalizedValue(std::to_string(i + 1).c_str(), &host), AAX_SUCCESS);
    EXPECT_EQ(host, plug->GetParam(i)->GetNormalized()) << i;
  }
  // The record just written compares equal; the stored default state no longer does.
  AAX_CBoolean equal = 0;
  EXPECT_EQ(params()->CompareActiveChunk(&r.view, &equal), AAX_SUCCESS);
  EXPECT_TRUE(equal);
  r.PutValue(4, 4000.0);
  EXPECT_EQ(params()->CompareActiveChunk(&r.view, &equal), AAX_SUCCESS);
  EXPECT_FALSE(equal);

  const std::vector<double> values = Values();
  // A refused write leaves the values and the change count as they were after the successful load.
  EXPECT_EQ(params()->SetChunk(AAX_FourCC("Xxxx"), &r.view), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(Values(), values);
  EXPECT_EQ(Changes(), before + 1);
}

TEST_F(AaxChunkTest, WriteOfShortDataAppliesWhatItHoldsAndSucceeds)
{
  Record r = OwnRecord();
  // 40 bytes is five doubles, so only parameters 0 to 4 take stored values.
  r.SetSize(40); // five values
  const std::vector<double> defaults = Values();
  ASSERT_EQ(params()->SetChunk(kTrnv, &r.view), AAX_SUCCESS);
  const std::vector<double> now = Values();
  for (int i = 0; i < 12; ++i)
  {
    double stored;
    std::memcpy(&stored, r.mem.get() + 56 + 8 * i, 8);
    // Example: i = 5 lies past the five values and must still hold its default.
    EXPECT_EQ(now[i], i < 5 ? stored : defaults[i]) << i;
  }
}

TEST_F(AaxChunkTest, CompareOfForeignRecordReportsEqual)
{
  // 24 bytes reach just through the id at bytes 20 to 23; the size field keeps its fill, and an id
  // other than this plug-in's compares equal.
  Record r(24);
  r.SetID(AAX_FourCC("Xxxx"));
  AAX_CBoolean equal = 0;
  EXPECT_EQ(params()->CompareActiveChunk(&r.view, &equal), AAX_SUCCESS);
  EXPECT_TRUE(equal);
}

// Records the host store may hand back damaged: each is refused with AAX_ERROR_INVALID_CHUNK_ID,
// nothing is read or written outside it, and the plug-in is left as it was.
struct BadRecord
{
  const char* what;
  size_t totalBytes;
  int32_t sizeField;
  enum Op
  {
    kWrite,
    kCompare,
    kRead
  } op;
};

class AaxBadRecordTest : public AaxChunkTest, public ::testing::WithParamInterface<BadRecord>
{};

TEST_P(AaxBadRecordTest, IsRefusedAndChangesNothing)
{
  const BadRecord& c = GetParam();
  // A 0x11 fill, distinct from the 0xEE default, gives known bytes to check the refused call
  // against.
  Record r(c.totalBytes, 0x11);
  // The size and the id are written only where the record holds them: the 20-byte case gets a size
  // field but no id.
  if (c.totalBytes >= 4) r.SetSize(c.sizeField);
  if (c.totalBytes >= 24) r.SetID(kTrnv);
  const std::vector<double> values = Values();
  const int32_t changes = Changes();
  const std::vector<unsigned char> before(r.mem.get(), r.mem.get() + c.totalBytes);
  // 7 is a sentinel: a refused comparison must not store any result into it.
  AAX_CBoolean equal = 7;
  AAX_Result result = 0;
  switch (c.op)
  {
    case BadRecord::kWrite: result = params()->SetChunk(kTrnv, &r.view); break;
    case BadRecord::kCompare: result = params()->CompareActiveChunk(&r.view, &equal); break;
    case BadRecord::kRead: result = params()->GetChunk(kTrnv, &r.view); break;
  }
  EXPECT_EQ(result, AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(equal, 7);
  EXPECT_EQ(Values(), values);
  EXPECT_EQ(Changes(), changes);
  // Every byte of the record, for reads too, matches its copy taken before the call.
  EXPECT_EQ(std::vector<unsigned char>(r.mem.get(), r.mem.get() + c.totalBytes), before);
}

// Each case is named by its what field. A size beyond the data is refused on write and compare; a
// size shorter than the state, accepted by SetChunk, is refused by compare; 56 + 95 bytes are one
// short of a full record for a read.
INSTANTIATE_TEST_SUITE_P(Records, AaxBadRecordTest,
                         ::testing::Values(BadRecord{"write_negative_size", 56 + 96, -1, BadRecord::kWrite},
                                           BadRecord{"write_most_negative_size", 56 + 96, INT_MIN, BadRecord::kWrite},
                                           BadRecord{"write_size_beyond_data", 56 + 40, 96, BadRecord::kWrite},
                                           BadRecord{"write_header_cut_short", 30, 0, BadRecord::kWrite},
                                           BadRecord{"compare_data_cut_short", 56 + 40, 96, BadRecord::kCompare},
                                           BadRecord{"compare_size_field_short", 56 + 96, 40, BadRecord::kCompare},
                                           BadRecord{"compare_no_id", 20, 96, BadRecord::kCompare},
                                           BadRecord{"read_into_small_record", 56 + 95, 0, BadRecord::kRead}),
                         [](const ::testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.what); });

TEST_F(AaxChunkTest, NullRecordsAreRefused)
{
  // A view declared without a record, and a null pointer for the write, are both refused, and the
  // comparison result is left at 7.
  AAX_SPlugInChunk empty;
  AAX_CBoolean equal = 7;
  EXPECT_EQ(params()->SetChunk(kTrnv, nullptr), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(params()->SetChunk(kTrnv, &empty), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(params()->CompareActiveChunk(&empty, &equal), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(params()->GetChunk(kTrnv, &empty), AAX_ERROR_INVALID_CHUNK_ID);
  EXPECT_EQ(equal, 7);
}

} // namespace

// Host automation reaches the effect; a value the parameter already stands
// for (what a chunk load reports back) changes nothing.
TEST_F(AaxChunkTest, HostParameterChangesReachTheEffect)
{
  EXPECT_EQ(params()->SetParameterNormalizedValue("1", 0.5), AAX_SUCCESS);
  // Normalized 0.5 on id "1" must reach both the parameter and the value kept in mHPSpringR.mFreq.
  EXPECT_EQ(plug->GetParam(kHPFrequency)->Value(), 250.0);
  EXPECT_EQ(plug->mHPSpringR.mFreq, 0.025);
  EXPECT_EQ(params()->SetParameterNormalizedValue("5", 0.5), AAX_SUCCESS);
  EXPECT_EQ(plug->mBandSpringL.mLowerEdge, 2550.0 - 500.0);

  plug->GetParam(kHPEnergyCurve)->Set(3.0);
  const double normalized = plug->GetParam(kHPEnergyCurve)->GetNormalized();
  EXPECT_EQ(params()->SetParameterNormalizedValue("3", normalized), AAX_SUCCESS);
  EXPECT_EQ(plug->GetParam(kHPEnergyCurve)->Value(), 3.0); // not rounded through the shape

  // "0" and "13" fall outside 1 to 12, and "x" and "1x" are not whole numbers; each is refused and
  // the frequency keeps 250.
  for (const char* id : {"0", "13", "x", "1x"})
    EXPECT_EQ(params()->SetParameterNormalizedValue(id, 1.0), AAX_ERROR_INVALID_PARAMETER_ID) << id;
  EXPECT_EQ(plug->GetParam(kHPFrequency)->Value(), 250.0);
}

// An editor change updates the host's copy, so writing that copy back does
// not undo it.
TEST_F(AaxChunkTest, EditorChangesReachTheHostsCopy)
{
  plug->SetParameterFromGUI(kHPFrequency, 0.5);
  double host = -1.0;
  // The editor change is visible in the host's normalized copy, so the write-back after it sets
  // the value the parameter already has.
  ASSERT_EQ(params()->GetParameterNormalizedValue("1", &host), AAX_SUCCESS);
  EXPECT_EQ(host, 0.5);
  params()->SetParameterNormalizedValue("1", host);
  EXPECT_EQ(plug->GetParam(kHPFrequency)->Value(), 250.0);
}
