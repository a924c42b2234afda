// The effect's RTAS description as functions: the configuration walk, the
// stem and category mappings, the group, and the library's bookkeeping.

#include "CDAEError.h"
#include "CEffectGroup.h"
#include "IPlugGroup.h"
#include "IPlugProcessRTAS.h"
#include "PlugInEntry.h"
#include "ModuleResources.h"
#include "config.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace {

// A group whose AddEffectTypes adds nothing, so it holds only the types a test adds itself.
struct BareGroup : CEffectGroup
{
  void AddEffectTypes() override {}
};

// The gestalts every configured type must carry; a bare library type starts with {7} alone.
const std::set<int32_t> kTypeGestalts = {7, 8, 29, 48, 55};

TEST(RtasStemCode, MapsChannelCountsOneToEightAndRefusesTheRest)
{
  // Counts 1 to 8 map to their codes, and anything else gives -1, including both int32 limits.
  const std::pair<int, int32_t> cases[] = {
    {1, 0},  {2, 1},  {3, 2},  {4, 3},   {5, 5},   {6, 6},          {7, 8},
    {8, 12}, {0, -1}, {9, -1}, {-1, -1}, {-8, -1}, {INT32_MIN, -1}, {INT32_MAX, -1},
  };
  for (auto [count, stem] : cases) EXPECT_EQ(StemCodeForChannels(count), stem) << count;
}

TEST(RtasCategory, NamesMapToTheLibraryValues)
{
  // The static_assert proves the mapping works at compile time. Matching is case-sensitive, so
  // "effect" and "" give kPICategory_None.
  static_assert(RtasCategoryFromName("Effect") == 0x2000);
  EXPECT_EQ(RtasCategoryFromName(PLUG_CATEGORY), 0x2000u);
  EXPECT_EQ(RtasCategoryFromName("EQ"), kPICategory_EQ);
  EXPECT_EQ(RtasCategoryFromName("SoundField"), kPICategory_SoundField);
  EXPECT_EQ(RtasCategoryFromName("effect"), kPICategory_None);
  EXPECT_EQ(RtasCategoryFromName(""), kPICategory_None);
}

struct WalkCase
{
  const char* config;
  struct Type
  {
    uint32_t id;
    int32_t inStem, outStem, nIn, nOut;
  };
  std::vector<Type> types;
};

TEST(RtasConfigurationWalk, OneTypePerTokenThatHoldsTwoNumbers)
{
  const uint32_t efn1 = FourCC("EFN1"), efn2 = FourCC("EFN2");
  // Each token of the form "n-m" uses the next id, in order. "0-9 -2-8" shows the out-of-range
  // counts 0 and 9, and the -2 of "-2-8", each become stem -1 with 0 channels, while 8 keeps stem
  // 12. With two ids supplied, a third valid token gets no type.
  const WalkCase cases[] = {
    {"1-1 2-2", {{efn1, 0, 0, 1, 1}, {efn2, 1, 1, 2, 2}}},
    {"a 2-2", {{efn1, 1, 1, 2, 2}}}, // a lone letter uses no id
    {"3 2-2", {{efn1, 1, 1, 2, 2}}}, // nor does a lone number
    {"2-2 x 1-1", {{efn1, 1, 1, 2, 2}, {efn2, 0, 0, 1, 1}}},
    {"0-9 -2-8", {{efn1, -1, -1, 0, 0}, {efn2, -1, 12, 0, 8}}},
    {"1-1 2-2 4-4", {{efn1, 0, 0, 1, 1}, {efn2, 1, 1, 2, 2}}}, // no third id
    {"", {}},
    {"x", {}},
  };
  for (const WalkCase& c : cases)
  {
    BareGroup group;
    // Only the first 2 ids of kPlugTypeIDs are offered, so at most two types can appear.
    AddEffectTypesFromConfig(group, c.config, kPlugTypeIDs, 2);
    ASSERT_EQ(group.GetNumTypes(), static_cast<int32_t>(c.types.size())) << c.config;
    for (size_t i = 0; i < c.types.size(); ++i)
    {
      const CEffectType* t = group.GetType(static_cast<int32_t>(i));
      SCOPED_TRACE(std::string(c.config) + " type " + std::to_string(i));
      EXPECT_EQ(t->GetTypeID(), c.types[i].id);
      EXPECT_EQ(t->GetInputStem(), c.types[i].inStem);
      EXPECT_EQ(t->GetOutputStem(), c.types[i].outStem);
      EXPECT_EQ(t->GetNumInputs(), c.types[i].nIn);
      EXPECT_EQ(t->GetNumOutputs(), c.types[i].nOut);
      EXPECT_EQ(t->GetPlugInID(), FourCC("Trnv"));
      EXPECT_EQ(t->GetCategory(), 0x2000u);
      EXPECT_EQ(t->GetTypeNames(), "Tarnvel\nZEZE");
      EXPECT_EQ(t->GetSupportValue(), 6);
      EXPECT_EQ(t->GetGestalts(), kTypeGestalts);
    }
  }
}

TEST(RtasGroup, ConstructorSetsNamesIdsGestaltAndModuleHandle)
{
  // Both globals are saved and then restored at the end, because the constructor copies
  // gThisModule into gHInstance.
  void* const savedModule = gThisModule;
  const HINSTANCE savedInstance = gHInstance;
  int marker = 0;
  gThisModule = &marker;

  IPlugGroup group;
  EXPECT_EQ(gHInstance, static_cast<HINSTANCE>(&marker));
  EXPECT_EQ(group.GetManufacturerNames(), "Hollowfen\nHollowfen\nRevo");
  EXPECT_EQ(group.GetManufacturerID(), FourCC("Hwfn"));
  EXPECT_EQ(group.GetProductNames(), "Tarnvel\nZEZE");
  EXPECT_EQ(group.GetVersion(), 1);
  EXPECT_EQ(group.GetGestalts(), std::set<int32_t>{14});
  // The constructor alone adds no types and no view class; both appear only after Initialize.
  EXPECT_EQ(group.GetNumTypes(), 0);
  EXPECT_EQ(group.GetViewClass(), "");

  group.Initialize();
  ASSERT_EQ(group.GetNumTypes(), 2);
  EXPECT_EQ(group.GetType(0)->GetTypeID(), FourCC("EFN1"));
  EXPECT_EQ(group.GetType(1)->GetTypeID(), FourCC("EFN2"));
  EXPECT_EQ(group.GetViewClass(), "IPlugDigiView");

  gThisModule = savedModule;
  gHInstance = savedInstance;
}

TEST(RtasLibrary, EffectTypeDefaultsAndGestaltSet)
{
  CEffectTypeRTAS type(FourCC("EFN1"), FourCC("Trnv"), kPICategory_Effect);
  EXPECT_EQ(type.GetSupportValue(), 1);
  EXPECT_EQ(type.GetGestalts(), std::set<int32_t>{7});
  type.AddGestalt(8);
  // The gestalts form a set, so adding 8 twice stores it once.
  type.AddGestalt(8);
  // Input stem -1 gives 0 inputs and stem 3 gives 4 outputs, matching the stem codes mapped above.
  type.SetStemFormats(-1, 3, 0);
  EXPECT_EQ(type.GetGestalts(), (std::set<int32_t>{7, 8, 29}));
  EXPECT_EQ(type.GetNumInputs(), 0);
  EXPECT_EQ(type.GetNumOutputs(), 4);
}

TEST(RtasLibrary, GroupRefusesANullType)
{
  BareGroup group;
  // A null type throws AddProcessTypeEx and leaves the count at 0.
  EXPECT_THROW(group.AddEffectType(nullptr), CProcessGroup::AddProcessTypeEx);
  EXPECT_EQ(group.GetNumTypes(), 0);
}

TEST(RtasLibrary, TypeWithoutAProcessIsRefusedWith7053)
{
  CEffectTypeRTAS noCreator(FourCC("EFN1"), FourCC("Trnv"), kPICategory_Effect);
  CEffectTypeRTAS nullCreator(FourCC("EFN1"), FourCC("Trnv"), kPICategory_Effect);
  nullCreator.SetProcessCreator([]() -> CEffectProcess* { return nullptr; }, 0);
  // A type with no creator and a type whose creator returns null both raise CDAEError with
  // kPIErr_NoProcess.
  for (const CEffectType* type : {&noCreator, &nullCreator})
  {
    try
    {
      type->CreateProcess();
      ADD_FAILURE() << "made a process";
    }
    catch (const CDAEError& e)
    {
      EXPECT_EQ(e.GetError(), kPIErr_NoProcess);
    }
  }
}

TEST(RtasProcessFactory, EachProcessOwnsItsOwnPlugIn)
{
  std::unique_ptr<CEffectProcess> a(CreateRtasProcess());
  std::unique_ptr<CEffectProcess> b(CreateRtasProcess());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  auto* pa = dynamic_cast<IPlugProcess*>(a.get());
  auto* pb = dynamic_cast<IPlugProcess*>(b.get());
  ASSERT_TRUE(pa && pb);
  EXPECT_EQ(a->GetProcessType(), FourCC("Trnv"));
  EXPECT_EQ(pa->GetPlugInID(), FourCC("Trnv"));
  // Two processes from the factory never share a plug-in, so their states stay apart.
  EXPECT_NE(pa->GetPlug(), pb->GetPlug());
  EXPECT_NE(dynamic_cast<CEffectProcessRTAS*>(a.get()), nullptr);
}

} // namespace
