// Tarnvel_AAX.so as the AAX host sees it: loaded, registered, instantiated.

#include "AaxModule.h"
#include "EmbeddedImages.h"
#include "HostWindow.h"
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>

using namespace aax_host;

namespace {

// Same static-initialisation step as in the chunk tests: this test binary's handle goes into
// gHInstance before any test runs.
const bool kImagesFound = (gHInstance = GetThisModuleInstance(), true);
constexpr const char* kEffectID = "com.Hollowfen.aax.Tarnvel";
constexpr AAX_CTypeID kTrnv = 0x54726E76;

class AaxModuleTest : public ::testing::Test
{
protected:
  // Loads the module once for the whole suite; release() moves ownership into the static pointer,
  // which TearDownTestSuite deletes. If loading fails, each test's SetUp stops on the null check.
  static void SetUpTestSuite()
  {
    std::string error;
    sModule = AaxModule::Load(TARNVEL_AAX_MODULE, &error).release();
    ASSERT_NE(sModule, nullptr) << error;
  }
  static void TearDownTestSuite()
  {
    delete sModule;
    sModule = nullptr;
  }
  void SetUp() override
  {
    ASSERT_NE(sModule, nullptr);
    // Each test registers anew, so its Registration and call log start fresh; effect is looked up
    // by id within it.
    reg = sModule->Register();
    effect = reg.FindEffect(kEffectID);
    ASSERT_NE(effect, nullptr);
  }

  static AaxModule* sModule;
  Registration reg;
  const Effect* effect = nullptr;
};
AaxModule* AaxModuleTest::sModule = nullptr;

// The calls the description makes outside the components, in order.
std::vector<std::string> TopLevelCalls(const Registration& reg)
{
  std::vector<std::string> calls;
  for (const std::string& c : reg.log)
    if (c.rfind("component.", 0) != 0 && c.rfind("property ", 0) != 0) calls.push_back(c);
  return calls;
}

TEST_F(AaxModuleTest, DescribesNamesCategoryComponentsProceduresEffectAndPackageInOrder)
{
  EXPECT_EQ(reg.result, AAX_SUCCESS);
  EXPECT_TRUE(reg.definitionGiven);
  // Names go in pairs, effect name then package name, before the category, the two components,
  // both procedures, the effect itself, three manufacturer names and the version, 65792 being
  // 0x10100.
  const std::vector<std::string> expected = {
    "collection.NewDescriptor",
    "descriptor.AddName Tarnvel",
    "collection.AddPackageName Tarnvel",
    "descriptor.AddName ZEZE",
    "collection.AddPackageName ZEZE",
    "descriptor.AddCategory 0",
    "descriptor.NewComponentDescriptor",
    "descriptor.AddComponent",
    "descriptor.NewComponentDescriptor",
    "descriptor.AddComponent",
    "descriptor.AddProcPtr 0",
    "descriptor.AddProcPtr 1",
    "collection.AddEffect com.Hollowfen.aax.Tarnvel",
    "collection.SetManufacturerName Hollowfen",
    "collection.SetManufacturerName Hollowfen",
    "collection.SetManufacturerName Revo",
    "collection.SetPackageVersion 65792",
  };
  EXPECT_EQ(TopLevelCalls(reg), expected);
  EXPECT_EQ(effect->names, (std::vector<std::string>{"Tarnvel", "ZEZE"}));
  EXPECT_EQ(reg.packageNames, (std::vector<std::string>{"Tarnvel", "ZEZE"}));
  EXPECT_EQ(reg.manufacturerNames, (std::vector<std::string>{"Hollowfen", "Hollowfen", "Revo"}));
  EXPECT_EQ(reg.packageVersion, 0x10100u);
  EXPECT_EQ(effect->categories, std::vector<uint32_t>{0});
  EXPECT_EQ(effect->procs.size(), 2u);
}

TEST_F(AaxModuleTest, OneComponentPerChannelConfiguration)
{
  ASSERT_EQ(effect->components.size(), 2u);
  struct Row
  {
    uint32_t stem;
    const char* native;
    const char* suite;
  };
  // Component 0 is mono in and out, component 1 stereo; the expected ids for row i are the base
  // value plus i.
  const Row rows[] = {{AAX_eStemFormat_Mono, "EFN1", "EFA1"}, {AAX_eStemFormat_Stereo, "EFN2", "EFA2"}};
  for (size_t i = 0; i < 2; ++i)
  {
    SCOPED_TRACE(i);
    const Component& c = effect->components[i];
    std::vector<std::pair<uint32_t, int32_t>> props;
    for (const Property& p : c.properties) props.emplace_back(p.id, p.value);
    // The whole property sequence is compared, so the order of description matters.
    const std::vector<std::pair<uint32_t, int32_t>> expected = {
      {AAX_eProperty_56, 0},
      {AAX_eProperty_InputStemFormat, int32_t(rows[i].stem)},
      {AAX_eProperty_OutputStemFormat, int32_t(rows[i].stem)},
      {AAX_eProperty_CanBypass, 1},
      {AAX_eProperty_ManufacturerID, int32_t(AAX_FourCC("Hwfn"))},
      {AAX_eProperty_ProductID, int32_t(AAX_FourCC("Trnv"))},
      {AAX_eProperty_PlugInID_Native, int32_t(0x45464E31 + i)},
      {AAX_eProperty_PlugInID_AudioSuite, int32_t(0x45464131 + i)}};
    EXPECT_EQ(props, expected);
    EXPECT_EQ(FourCCText(uint32_t(c.PropertyValue(AAX_eProperty_PlugInID_Native))), rows[i].native);
    EXPECT_EQ(FourCCText(uint32_t(c.PropertyValue(AAX_eProperty_PlugInID_AudioSuite))), rows[i].suite);
    EXPECT_NE(c.processProc, nullptr);

    // No MIDI nodes, a transport node, no meters, the plug-in pointer in field 7.
    std::vector<std::string> fields;
    // Each field reads as index:kind:name:size, size being the node type for MIDI nodes and the
    // byte count otherwise; "7:4::8" is index 7, kind 4, no name, 8 bytes.
    for (const Field& f : c.fields)
      fields.push_back(std::to_string(f.index) + ":" + std::to_string(f.kind) + ":" + f.name + ":" +
                       std::to_string(f.kind == Field::kMIDINode ? f.nodeType : uint32_t(f.bytes)));
    const std::vector<std::string> expectedFields = {"5:4::4", "4:4::4", "6:3:Transport:3", "0:0::0",
                                                     "1:1::0", "2:2::0", "8:4::4",          "7:4::8"};
    EXPECT_EQ(fields, expectedFields);
    // fields[2] is the transport entry in the expected list above.
    EXPECT_EQ(c.fields[2].mask, 0xffffu);
    EXPECT_TRUE(c.auxOutputStems.empty());
  }
}

TEST_F(AaxModuleTest, FailingComponentLeavesEffectOutButNamesAndVersionStillSet)
{
  HostOptions options;
  // failComponent and failResult make the host fail a component with the given result while
  // registration goes on.
  options.failComponent = 1;
  options.failResult = -20030;
  const Registration failed = sModule->Register(options);
  EXPECT_EQ(failed.result, -20030); // 0 | -20030
  EXPECT_TRUE(failed.effectIDs.empty());
  EXPECT_FALSE(failed.definitionGiven);
  EXPECT_EQ(failed.manufacturerNames, (std::vector<std::string>{"Hollowfen", "Hollowfen", "Revo"}));
  // Manufacturer names and the package version are still set after the failure; only the effect
  // and the definition are missing.
  EXPECT_TRUE(failed.versionSet);
  EXPECT_EQ(failed.packageVersion, 0x10100u);

  // Two failures are OR-ed.
  options.failComponent = 0;
  options.failResult = 0x10;
  // Here the failure is 0x10 on component 0, and the result is that value alone.
  EXPECT_EQ(sModule->Register(options).result, 0x10);
}

TEST_F(AaxModuleTest, MissingHostSidesGiveMinus20004)
{
  // Without a definition object, collection or descriptor the result is AAX_ERROR_NULL_OBJECT; the
  // logs show how far each run got: nothing without a collection, only NewDescriptor without a
  // descriptor.
  HostOptions noDefinition;
  noDefinition.giveDefinition = false;
  const Registration a = sModule->Register(noDefinition);
  EXPECT_EQ(a.result, AAX_ERROR_NULL_OBJECT);
  EXPECT_FALSE(a.definitionGiven);

  HostOptions noCollection;
  noCollection.giveCollection = false;
  const Registration b = sModule->Register(noCollection);
  EXPECT_EQ(b.result, AAX_ERROR_NULL_OBJECT);
  EXPECT_TRUE(b.log.empty());

  HostOptions noDescriptor;
  noDescriptor.giveDescriptor = false;
  const Registration c = sModule->Register(noDescriptor);
  EXPECT_EQ(c.result, AAX_ERROR_NULL_OBJECT);
  EXPECT_EQ(c.log, std::vector<std::string>{"collection.NewDescriptor"});
}

TEST_F(AaxModuleTest, ThrowingDescriptionGivesEUnexpected)
{
  HostOptions options;
  options.throwInAddName = true;
  const Registration r = sModule->Register(options);
  // The exception from AddName does not leave the module: it becomes AAX_E_UNEXPECTED, and the log
  // ends at the call that threw.
  EXPECT_EQ(r.result, AAX_E_UNEXPECTED);
  EXPECT_FALSE(r.definitionGiven);
  EXPECT_EQ(r.log, (std::vector<std::string>{"collection.NewDescriptor", "descriptor.AddName Tarnvel"}));
}

TEST_F(AaxModuleTest, OtherEntryPoints)
{
  // factory and component are preset to non-null values so the checks show the entry points write
  // null into them.
  void* factory = this;
  const AAX_UID id = IID_AAX_HostCollection;
  EXPECT_EQ(sModule->GetClassFactory(nullptr, &id, &id, &factory), AAX_ERROR_UNIMPLEMENTED);
  EXPECT_EQ(factory, nullptr);
  IACFUnknown* component = reinterpret_cast<IACFUnknown*>(this);
  EXPECT_EQ(sModule->RegisterComponent(nullptr, 0, &component), 0);
  EXPECT_EQ(component, nullptr);
  uint64_t version = 0;
  EXPECT_EQ(sModule->GetSDKVersion(&version), 0);
  EXPECT_NE(version, 0u);
  EXPECT_EQ(sModule->Startup(nullptr), 0);
  EXPECT_EQ(sModule->Shutdown(nullptr), 0);

  // Nothing but the entry points leaves the module.
  void* handle = dlopen(TARNVEL_AAX_MODULE, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(dlsym(handle, "_Z8MakePlugv"), nullptr);
  EXPECT_EQ(dlsym(handle, "_Z17DescribeAaxEffectP15AAX_ICollection"), nullptr);
  EXPECT_EQ(dlsym(handle, "gHInstance"), nullptr);
  dlclose(handle);
}

TEST_F(AaxModuleTest, EveryCreationCallMakesANewObject)
{
  // CanUnloadNow reports 0 with no created objects alive, 1 while those made in the block exist,
  // and 0 again once they are destroyed.
  EXPECT_EQ(sModule->CanUnloadNow(nullptr), 0);
  {
    auto p1 = CreateParameters(*effect), p2 = CreateParameters(*effect);
    auto g1 = CreateGUI(*effect), g2 = CreateGUI(*effect);
    ASSERT_TRUE(p1 && p2 && g1 && g2);
    EXPECT_NE(p1, p2);
    EXPECT_NE(g1, g2);
    EXPECT_EQ(sModule->CanUnloadNow(nullptr), 1);

    // The editor object shows the instance's 750 x 400 editor.
    AAX_Point size;
    ASSERT_EQ(g1->Initialize(p1.get()), AAX_SUCCESS);
    ASSERT_EQ(g1->GetViewSize(&size), AAX_SUCCESS);
    EXPECT_EQ(size.horz, 750.0f);
    EXPECT_EQ(size.vert, 400.0f);
    // Opened in the host's window, the editor is the instance's: a drag on
    // the "HP Frequency" knob moves that instance's parameter alone.
    HostWindow window{};
    // The magic value marks the structure as a host window; SetViewContainer must then leave
    // mEditor and the size filled in.
    window.mMagic = kHostWindowMagic;
    EXPECT_EQ(g1->SetViewContainer(&window), AAX_SUCCESS);
    ASSERT_NE(window.mEditor, nullptr);
    EXPECT_EQ(window.mWidth, 750);
    EXPECT_EQ(window.mHeight, 400);
    // A left-button drag from (125, 124) to 128 pixels higher, on the HP Frequency knob of g1's
    // editor.
    window.mMouseDown(window.mEditor, 125, 124, kHostMouseLeft);
    window.mMouseDrag(window.mEditor, 125, 124 - 128, kHostMouseLeft);
    window.mMouseUp(window.mEditor, 125, 124 - 128, kHostMouseLeft);
    for (auto* p : {p1.get(), p2.get()})
    {
      ChunkRecord saved;
      ASSERT_EQ(SaveChunk(p, kTrnv, &saved), AAX_SUCCESS);
      double hpFrequency = -1.0;
      // The first double of the saved data is parameter 0, HP Frequency: 62.5 in the instance that
      // was dragged, still 0.0 in the other.
      std::memcpy(&hpFrequency, saved.Data(), 8);
      EXPECT_EQ(hpFrequency, p == p1.get() ? 62.5 : 0.0);
    }
    EXPECT_EQ(g1->SetViewContainer(nullptr), AAX_SUCCESS);
    EXPECT_EQ(window.mEditor, nullptr);
    // A view of another kind is left alone.
    uint32_t notAWindow = 0;
    EXPECT_EQ(g2->Initialize(p2.get()), AAX_SUCCESS);
    // g2 gets a plain integer with no magic value; the test checks only that it stays 0.
    EXPECT_EQ(g2->SetViewContainer(&notAWindow), AAX_SUCCESS);
    EXPECT_EQ(notAWindow, 0u);
  }
  EXPECT_EQ(sModule->CanUnloadNow(nullptr), 0);
}

// The module hands its own handle to the editors at load.
TEST_F(AaxModuleTest, InstancesFindTheModulesImages)
{
  // Stderr is captured around instance creation; the test fails if creating an instance prints
  // "cannot load image".
  testing::internal::CaptureStderr();
  auto parameters = CreateParameters(*effect);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(parameters);
  EXPECT_EQ(err.find("cannot load image"), std::string::npos) << err;
}

// A state away from the defaults, so every stage is at work.
std::vector<double> ActiveState()
{
  // Twelve values, one per parameter in index order, 96 bytes as a record.
  return {120.0, 400.0, 10.0, 0.5, 800.0, 300.0, 40.0, 30.0, 600.0, 300.0, 5.0, 0.8};
}

ChunkRecord RecordOf(const std::vector<double>& values)
{
  // ChunkRecord takes the data length; for twelve values the size field is 12 * 8 = 96.
  ChunkRecord r(values.size() * 8);
  r.SetSizeField(int32_t(values.size() * 8));
  r.SetChunkID(kTrnv);
  std::memcpy(r.Data(), values.data(), values.size() * 8);
  return r;
}

TEST_F(AaxModuleTest, RenderedAudioEqualsTheCoresOutput)
{
  for (size_t ci = 0; ci < effect->components.size(); ++ci)
  {
    SCOPED_TRACE(ci);
    // Each component is driven through the module while a second core from MakePlug processes the
    // same input directly.
    AaxInstance instance(*effect, effect->components[ci]);
    ASSERT_TRUE(instance.ok());
    std::unique_ptr<IPlugBase> core(MakePlug());

    // The same state in both: through the module's chunk and the core's loader.
    ChunkRecord record = RecordOf(ActiveState());
    AAX_SPlugInChunk view = record.View();
    ASSERT_EQ(instance.Parameters()->SetChunk(kTrnv, &view), AAX_SUCCESS);
    ByteChunk state;
    // The same 96 data bytes go to the core's loader starting at position 0.
    state.PutBytes(record.Data(), 96);
    core->UnserializeState(&state, 0);

    const int n = instance.NumInputs();
    // Component ci has ci + 1 inputs: 1 for mono, 2 for stereo.
    ASSERT_EQ(n, int(ci) + 1);
    constexpr int kFrames = 20480, kBlock = 512; // the resonators start after their 9000-sample rate window
    std::vector<std::vector<double>> in(static_cast<size_t>(n), std::vector<double>(kFrames));
    std::vector<std::vector<double>> out(static_cast<size_t>(n), std::vector<double>(kFrames));
    std::vector<std::vector<double>> ref = out;
    for (int c = 0; c < n; ++c)
      for (int i = 0; i < kFrames; ++i)
        in[size_t(c)][size_t(i)] = 0.6 * std::sin(0.03 * (c + 1) * i) + (i % 97 == 0 ? 0.4 : 0.0);
    for (int done = 0; done < kFrames; done += kBlock)
    {
      double* ip[2];
      double* op[2];
      double* rp[2];
      for (int c = 0; c < n; ++c)
      {
        ip[c] = in[size_t(c)].data() + done;
        op[c] = out[size_t(c)].data() + done;
        rp[c] = ref[size_t(c)].data() + done;
      }
      // Both paths get the same input pointers block by block; 20480 / 512 = 40 blocks.
      instance.Render(ip, op, kBlock);
      core->ProcessBuffers(ip, n, rp, n, kBlock);
    }
    // Equality is exact, sample for sample; the energy check below rules out both being silent.
    EXPECT_EQ(out, ref);
    double energy = 0.0;
    for (double v : out[0]) energy += v * v;
    EXPECT_GT(energy, 0.0);
  }
}

TEST_F(AaxModuleTest, ChunkRoundTripBetweenTwoInstances)
{
  AaxInstance a(*effect, effect->components[1]), b(*effect, effect->components[1]);
  ASSERT_TRUE(a.ok() && b.ok());
  ChunkRecord set = RecordOf(ActiveState());
  AAX_SPlugInChunk view = set.View();
  ASSERT_EQ(a.Parameters()->SetChunk(kTrnv, &view), AAX_SUCCESS);

  ChunkRecord fromA;
  ASSERT_EQ(SaveChunk(a.Parameters(), kTrnv, &fromA), AAX_SUCCESS);
  // a's saved chunk must carry a size field of 96 and match the loaded record's bytes.
  EXPECT_EQ(fromA.SizeField(), 96);
  EXPECT_EQ(fromA.bytes, set.bytes);

  AAX_SPlugInChunk fromAView = fromA.View();
  AAX_CBoolean equal = 1;
  ASSERT_EQ(b.Parameters()->CompareActiveChunk(&fromAView, &equal), AAX_SUCCESS);
  // b still holds its defaults, so it compares unequal before loading; one load counts one change,
  // after which it compares equal.
  EXPECT_FALSE(equal);
  int32_t changes = 0;
  b.Parameters()->GetNumberOfChanges(&changes);
  ASSERT_EQ(b.Parameters()->SetChunk(kTrnv, &fromAView), AAX_SUCCESS);
  int32_t changesAfter = 0;
  b.Parameters()->GetNumberOfChanges(&changesAfter);
  EXPECT_EQ(changesAfter, changes + 1);
  ASSERT_EQ(b.Parameters()->CompareActiveChunk(&fromAView, &equal), AAX_SUCCESS);
  EXPECT_TRUE(equal);

  ChunkRecord fromB;
  ASSERT_EQ(SaveChunk(b.Parameters(), kTrnv, &fromB), AAX_SUCCESS);
  EXPECT_EQ(fromB.bytes, fromA.bytes);
  // Host ids "1" to "12" must read the same normalized value in both instances.
  for (int i = 1; i <= 12; ++i)
  {
    double va = -1, vb = -2;
    a.Parameters()->GetParameterNormalizedValue(std::to_string(i).c_str(), &va);
    b.Parameters()->GetParameterNormalizedValue(std::to_string(i).c_str(), &vb);
    EXPECT_EQ(va, vb) << i;
  }
}

} // namespace
