// The RTAS module as ProTools meets it: loaded with dlopen through the host's
// loading code, described, instantiated, rendered and its chunks exchanged.

#include "HostWindow.h"
#include "RtasModule.h"
#include "Tarnvel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using rtas_host::FourCCText;
using rtas_host::RtasInstance;
using rtas_host::RtasModule;

namespace {

// kUnknownChunk is the raw code the module returns for an unknown chunk, and kStateOffset is the
// header length in front of the state.
constexpr int32_t kUnknownChunk = -7157;
constexpr size_t kStateOffset = 56;

// The host's array and its count become a set, so order and duplicates do not matter.
std::set<int32_t> Gestalts(const int32_t* g, int32_t n) { return std::set<int32_t>(g, g + n); }

// A failed load is recorded through EXPECT_TRUE with the loader's message and returns null, so
// callers still need ASSERT_TRUE.
std::unique_ptr<RtasModule> LoadTarnvel(RtasModule::OpenMode mode = RtasModule::OpenMode::kHandOver)
{
  std::string error;
  auto m = RtasModule::Load(TARNVEL_RTAS_MODULE, mode, &error);
  EXPECT_TRUE(m) << error;
  return m;
}

std::vector<unsigned char> StateRecord(const std::vector<double>& values)
{
  std::vector<unsigned char> r(kStateOffset + values.size() * 8, 0);
  const uint32_t size = static_cast<uint32_t>(r.size());
  std::memcpy(r.data(), &size, 4);
  // The size and id are copied in host byte order.
  std::memcpy(r.data() + 20, &kPlugUniqueID, 4);
  std::memcpy(r.data() + kStateOffset, values.data(), values.size() * 8);
  return r;
}

// This reads kParameterCount doubles from offset 56, so the record must hold at least 56 + 8 *
// kParameterCount bytes.
std::vector<double> StateOf(const std::vector<unsigned char>& record)
{
  std::vector<double> v(kParameterCount);
  std::memcpy(v.data(), record.data() + kStateOffset, v.size() * 8);
  return v;
}

const std::vector<double> kSettings = {300.0, 250.0, 5.0, 0.8, 1200.0, 400.0, 60.0, 35.0, 450.0, 700.0, 20.0, 1.5};

TEST(RtasModule, DescribesTheGroupAndBothTypesInOrder)
{
  auto m = LoadTarnvel();
  ASSERT_TRUE(m);
  PI_GroupInfo g{};
  ASSERT_EQ(m->GetGroupInfo(&g), 0);
  EXPECT_STREQ(g.mMfrNames, "Hollowfen\nHollowfen\nRevo");
  EXPECT_EQ(FourCCText(g.mMfrID), "Hwfn");
  EXPECT_STREQ(g.mProductNames, "Tarnvel\nZEZE");
  EXPECT_EQ(g.mVersion, 1);
  EXPECT_EQ(Gestalts(g.mGestalts, g.mNumGestalts), std::set<int32_t>{14});
  EXPECT_STREQ(g.mViewClass, "IPlugDigiView");
  ASSERT_EQ(g.mNumTypes, 2);

  const struct
  {
    const char* id;
    int32_t stem, channels;
  } expected[] = {{"EFN1", 0, 1}, {"EFN2", 1, 2}};
  for (int32_t i = 0; i < 2; ++i)
  {
    PI_TypeInfo t{};
    ASSERT_EQ(m->GetTypeInfo(i, &t), 0);
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(FourCCText(t.mTypeID), expected[i].id);
    EXPECT_EQ(FourCCText(t.mPlugInID), "Trnv");
    EXPECT_EQ(t.mCategory, 0x2000u);
    EXPECT_STREQ(t.mNames, "Tarnvel\nZEZE");
    EXPECT_EQ(t.mSupport, 6);
    EXPECT_EQ(t.mInputStem, expected[i].stem);
    EXPECT_EQ(t.mOutputStem, expected[i].stem);
    EXPECT_EQ(t.mInputChannels, expected[i].channels);
    EXPECT_EQ(t.mOutputChannels, expected[i].channels);
    EXPECT_EQ(Gestalts(t.mGestalts, t.mNumGestalts), (std::set<int32_t>{7, 8, 29, 48, 55}));
  }
  PI_TypeInfo none{};
  // Index 2 lies past the two types.
  EXPECT_EQ(m->GetTypeInfo(2, &none), kPIErr_BadRequest);
}

TEST(RtasModule, OpensAtLoadWhenTheHostOffersNoProcedures)
{
  // In kAtLoad mode no procedures are handed over, and the module must still answer with both
  // types.
  auto m = LoadTarnvel(RtasModule::OpenMode::kAtLoad);
  ASSERT_TRUE(m);
  PI_GroupInfo g{};
  EXPECT_EQ(m->GetGroupInfo(&g), 0);
  EXPECT_EQ(g.mNumTypes, 2);
}

TEST(RtasModule, WinPlugInOpenTakesOnly73AndTheLastCloseDeletesTheGroup)
{
  auto m = LoadTarnvel();
  ASSERT_TRUE(m);
  // Only selector 73 opens; its neighbours, its negative and 0x149 all return -1.
  for (int32_t selector : {0, 72, 74, -73, 0x149}) EXPECT_EQ(m->CallWinPlugInOpen(selector), -1) << selector;

  PI_GroupInfo g{};
  EXPECT_EQ(m->CallWinPlugInOpen(73), 0); // second opening
  m->CallWinPlugInClose();
  EXPECT_EQ(m->GetGroupInfo(&g), 0) << "one opening still stands";
  m->CallWinPlugInClose();
  EXPECT_EQ(m->GetGroupInfo(&g), kPIErr_NotOpen) << "the last close deletes the group";
  // Reopening after the group was deleted builds it again with both types.
  EXPECT_EQ(m->CallWinPlugInOpen(73), 0); // the host's own close follows at unload
  EXPECT_EQ(m->GetGroupInfo(&g), 0);
  EXPECT_EQ(g.mNumTypes, 2);
  EXPECT_EQ(m->GetRoutineDescriptor(1), nullptr);
}

TEST(RtasModule, EachInstanceIsItsOwnProcessAndPlugIn)
{
  auto m = LoadTarnvel();
  ASSERT_TRUE(m);
  int32_t r = -1;
  // Both instances come from type 1, yet each gets its own handle.
  auto a = m->CreateInstance(1, &r);
  auto b = m->CreateInstance(1, &r);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Handle(), b->Handle());
  for (const RtasInstance* inst : {a.get(), b.get()})
  {
    PI_ProcessInfo info{};
    ASSERT_EQ(inst->GetInfo(&info), 0);
    EXPECT_EQ(FourCCText(info.mProcessType), "Trnv");
    EXPECT_EQ(info.mNumInputs, 2);
    // This counts the bypass plus one control per parameter.
    EXPECT_EQ(info.mNumControls, 1 + kParameterCount);
  }
  // A state written into one plug-in leaves the other's alone.
  auto record = StateRecord(kSettings);
  ASSERT_EQ(a->WriteChunk(kPlugUniqueID, record.data(), int32_t(record.size())), 0);
  std::vector<unsigned char> fromA, fromB;
  ASSERT_EQ(a->SaveChunk(kPlugUniqueID, &fromA), 0);
  ASSERT_EQ(b->SaveChunk(kPlugUniqueID, &fromB), 0);
  EXPECT_EQ(StateOf(fromA), kSettings);
  // This holds only while the plug-in's starting state differs from kSettings.
  EXPECT_NE(StateOf(fromB), kSettings);

  // Type index 2 does not exist: the result is null, and kPIErr_BadRequest is written to r.
  EXPECT_EQ(m->CreateInstance(2, &r), nullptr);
  EXPECT_EQ(r, kPIErr_BadRequest);
}

TEST(RtasModule, AChunkSavedFromOneInstanceRestoresAnother)
{
  auto m = LoadTarnvel();
  ASSERT_TRUE(m);
  // Type 0 is mono and type 1 stereo, so the saved chunk crosses channel layouts.
  auto a = m->CreateInstance(0, nullptr);
  auto b = m->CreateInstance(1, nullptr);
  ASSERT_TRUE(a && b);
  auto record = StateRecord(kSettings);
  ASSERT_EQ(a->WriteChunk(kPlugUniqueID, record.data(), int32_t(record.size())), 0);

  std::vector<unsigned char> saved;
  ASSERT_EQ(a->SaveChunk(kPlugUniqueID, &saved), 0);
  ASSERT_EQ(saved.size(), 152u);
  // Only the low two bytes of the size field are checked; 152 fits in them.
  EXPECT_EQ(saved[0] | saved[1] << 8, 152);

  PI_ProcessInfo before{};
  b->GetInfo(&before);
  // Starting from true shows that the compare itself wrote false.
  bool equal = true;
  EXPECT_EQ(b->CompareChunk(saved.data(), int32_t(saved.size()), &equal), 0);
  EXPECT_FALSE(equal);
  ASSERT_EQ(b->WriteChunk(kPlugUniqueID, saved.data(), int32_t(saved.size())), 0);
  EXPECT_EQ(b->CompareChunk(saved.data(), int32_t(saved.size()), &equal), 0);
  EXPECT_TRUE(equal);
  PI_ProcessInfo after{};
  b->GetInfo(&after);
  // Only the write adds to the counter, so it goes up by one despite the two compares around it.
  EXPECT_EQ(after.mCompareStateChanges, before.mCompareStateChanges + 1);

  std::vector<unsigned char> fromB;
  ASSERT_EQ(b->SaveChunk(kPlugUniqueID, &fromB), 0);
  EXPECT_EQ(StateOf(fromB), kSettings);
  // After the restore, every parameter's host control matches between the two instances.
  for (int32_t c = 2; c < 2 + kParameterCount; ++c)
  {
    int32_t va = 0, vb = 1;
    ASSERT_EQ(a->GetControl(c, &va), 0);
    ASSERT_EQ(b->GetControl(c, &vb), 0);
    EXPECT_EQ(va, vb) << "control " << c;
  }

  // Ids and records the instance does not accept.
  uint32_t id = 0;
  // Chunk index 0 and index 2 fall on either side of the only valid index, 1.
  EXPECT_EQ(b->GetChunkID(0, &id), kUnknownChunk);
  EXPECT_EQ(b->GetChunkID(2, &id), kUnknownChunk);
  std::vector<unsigned char> foreign = saved;
  // Flipping one bit of the first id byte makes the id foreign while the rest stays valid.
  foreign[20] ^= 1;
  EXPECT_EQ(b->CompareChunk(foreign.data(), int32_t(foreign.size()), &equal), kUnknownChunk);
  EXPECT_EQ(b->WriteChunk(FourCC("EFN1"), saved.data(), int32_t(saved.size())), kUnknownChunk);
  // The length is cut to 151 while the size field still says 152.
  EXPECT_EQ(b->WriteChunk(kPlugUniqueID, saved.data(), 151), kUnknownChunk);
}

// The module's audio is the core's, for the same input and settings.
// The editor opens in the host's window: the window reaches the editor, a
// drag on a knob reaches the parameter and its host control, and closing
// takes the editor out of the window again.
TEST(RtasModule, TheEditorOpensInTheHostsWindow)
{
  auto m = LoadTarnvel();
  ASSERT_TRUE(m);
  auto inst = m->CreateInstance(1, nullptr);
  ASSERT_TRUE(inst);
  int32_t before = 0;
  // The host value of control 2 is taken before the drag, so a later rise can be measured.
  ASSERT_EQ(inst->GetControl(2, &before), kPIErr_NoErr);

  uint32_t notAWindow = 0;
  // A pointer without kHostWindowMagic in place is refused and not written to.
  EXPECT_EQ(inst->SetViewPort(&notAWindow), kPIErr_BadRequest);
  EXPECT_EQ(notAWindow, 0u);

  HostWindow window{};
  window.mMagic = kHostWindowMagic;
  // On success the module fills the window with its editor, its size and its callbacks.
  ASSERT_EQ(inst->SetViewPort(&window), kPIErr_NoErr);
  ASSERT_NE(window.mEditor, nullptr);
  EXPECT_EQ(window.mWidth, 750);
  EXPECT_EQ(window.mHeight, 400);
  EXPECT_EQ(window.mRedraw(window.mEditor), 0) << "opening drew the whole editor";

  // "HP Frequency" from 0 up by 128 pixels: a quarter of its travel.
  window.mMouseDown(window.mEditor, 125, 124, kHostMouseLeft);
  window.mMouseDrag(window.mEditor, 125, 124 - 128, kHostMouseLeft);
  window.mMouseUp(window.mEditor, 125, 124 - 128, kHostMouseLeft);
  EXPECT_EQ(window.mRedraw(window.mEditor), 1);
  std::vector<unsigned char> record;
  ASSERT_EQ(inst->SaveChunk(FourCC("Trnv"), &record), kPIErr_NoErr);
  double hpFrequency = 0.0;
  std::memcpy(&hpFrequency, record.data() + kStateOffset, 8);
  // The saved double for HP Frequency, at offset 56, must be exactly 62.5.
  EXPECT_EQ(hpFrequency, 62.5);
  int32_t after = 0;
  ASSERT_EQ(inst->GetControl(2, &after), kPIErr_NoErr);
  // The drag also moved the host's control 2.
  EXPECT_GT(after, before);

  // A null view port closes the editor and clears the window's editor and callbacks.
  ASSERT_EQ(inst->SetViewPort(nullptr), kPIErr_NoErr);
  EXPECT_EQ(window.mEditor, nullptr);
  EXPECT_EQ(window.mMouseDown, nullptr);

  // An instance that goes with its editor open takes it out of the window.
  ASSERT_EQ(inst->SetViewPort(&window), kPIErr_NoErr);
  // Destroying the instance with its editor open clears the window just the same.
  inst.reset();
  EXPECT_EQ(window.mEditor, nullptr);
}

TEST(RtasModule, RendersWhatTheCoreRenders)
{
  auto m = LoadTarnvel();
  ASSERT_TRUE(m);
  // 16384 frames make 64 blocks of 256.
  constexpr int kBlock = 256, kFrames = 16384;
  for (int32_t typeIndex : {0, 1})
  {
    SCOPED_TRACE(typeIndex);
    auto inst = m->CreateInstance(typeIndex, nullptr);
    ASSERT_TRUE(inst);
    const int nCh = typeIndex + 1;
    auto record = StateRecord(kSettings);
    ASSERT_EQ(inst->WriteChunk(kPlugUniqueID, record.data(), int32_t(record.size())), 0);
    ASSERT_EQ(inst->Prepare(48000.0, kBlock), 0);

    // A reference plug-in loads the same state bytes from offset 56 and uses the same block size,
    // so both run the same settings.
    std::unique_ptr<IPlugBase> core(MakePlug());
    ByteChunk state;
    state.PutBytes(record.data() + kStateOffset, int(record.size() - kStateOffset));
    core->UnserializeState(&state, 0);
    core->SetBlockSize(kBlock);

    std::vector<std::vector<float>> in(static_cast<size_t>(nCh), std::vector<float>(kFrames));
    std::vector<std::vector<float>> out(static_cast<size_t>(nCh), std::vector<float>(kFrames));
    for (int c = 0; c < nCh; ++c)
      for (int i = 0; i < kFrames; ++i)
        in[size_t(c)][size_t(i)] = float(0.6 * std::sin(0.031 * i * (c + 1)) + 0.2 * std::sin(0.7 * i));

    // The double buffers hold a single block per channel and are reused; each block's input is
    // copied in from the float input.
    std::vector<double> refIn(size_t(nCh) * kBlock), refOut(size_t(nCh) * kBlock);
    for (int done = 0; done < kFrames; done += kBlock)
    {
      float* ip[2] = {};
      float* op[2] = {};
      double* rin[2] = {};
      double* rout[2] = {};
      for (int c = 0; c < nCh; ++c)
      {
        ip[c] = in[size_t(c)].data() + done;
        op[c] = out[size_t(c)].data() + done;
        rin[c] = refIn.data() + size_t(c) * kBlock;
        rout[c] = refOut.data() + size_t(c) * kBlock;
        for (int i = 0; i < kBlock; ++i) rin[c][i] = ip[c][i];
      }
      ASSERT_EQ(inst->Render(ip, op, kBlock), 0);
      core->ProcessBuffers(rin, nCh, rout, nCh, kBlock);
      for (int c = 0; c < nCh; ++c)
        for (int i = 0; i < kBlock; ++i)
          ASSERT_EQ(op[c][i], static_cast<float>(rout[c][i])) << "channel " << c << " frame " << done + i;
    }
    double energy = 0.0;
    for (float v : out[0]) energy += double(v) * v;
    // A positive energy rules out both paths agreeing on silence.
    EXPECT_GT(energy, 0.0);

    // Bypassed through the master bypass control, output is input.
    ASSERT_EQ(inst->SetControl(1, 1), 0);
    // With the bypass on, all 16384 frames render in one call. The temporary pointer vectors last
    // until the end of the statement, and the second entry is null for mono.
    ASSERT_EQ(inst->Render(std::vector<float*>{in[0].data(), nCh > 1 ? in[1].data() : nullptr}.data(),
                           std::vector<float*>{out[0].data(), nCh > 1 ? out[1].data() : nullptr}.data(), kFrames),
              0);
    EXPECT_EQ(out, in);
  }
}

// The library's module code, through a plug-in whose group and creators fail.
class RtasFixtureModule : public ::testing::Test
{
protected:
  // The variable is cleared after each test so that later loads of the fixture behave normally.
  ~RtasFixtureModule() override { unsetenv("RTAS_FIXTURE"); }
};

TEST_F(RtasFixtureModule, AFailedOpeningReportsItsCodeAndLeavesNoGroup)
{
  const struct
  {
    const char* mode;
    int32_t code;
  } cases[] = {
    {"no-group", kPIErr_NoGroup},
    {"ctor-dae", -4321},
    {"ctor-other", kPIErr_Generic},
    {"types-throw", -555},
  };
  for (auto mode : {RtasModule::OpenMode::kHandOver, RtasModule::OpenMode::kAtLoad})
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.mode);
      // It is set before Load because the fixture reads it as the module opens.
      setenv("RTAS_FIXTURE", c.mode, 1);
      std::string error;
      int32_t result = 0;
      EXPECT_EQ(RtasModule::Load(RTAS_FIXTURE_MODULE, mode, &error, &result), nullptr);
      EXPECT_EQ(result, c.code) << error;
    }
}

TEST_F(RtasFixtureModule, RefusedInstancesCarryTheLibraryCodes)
{
  std::string error;
  auto m = RtasModule::Load(RTAS_FIXTURE_MODULE, RtasModule::OpenMode::kHandOver, &error);
  ASSERT_TRUE(m) << error;
  // A null process, no memory, the fixture's own CDAEError code, another exception.
  const int32_t expected[] = {kPIErr_NoProcess, kPIErr_OutOfMemory, -1234, kPIErr_Generic};
  for (int32_t t = 0; t < 4; ++t)
  {
    int32_t r = 0;
    EXPECT_EQ(m->CreateInstance(t, &r), nullptr);
    EXPECT_EQ(r, expected[t]) << "type " << t;
  }
  // A failed NewPlugIn leaves nothing behind; a later opening starts afresh.
  PI_GroupInfo g{};
  EXPECT_EQ(m->GetGroupInfo(&g), 0);
  // The group still stands with all four types after every creation failed.
  EXPECT_EQ(g.mNumTypes, 4);
}

// The output of a shell command with its exit status.
std::string RunCommand(const std::string& command, int* status)
{
  // popen runs the command through the shell. If it cannot start, status becomes -1; otherwise
  // pclose gives the wait status, which is 0 only for a normal exit with 0.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
  {
    *status = -1;
    return {};
  }
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  *status = pclose(pipe);
  return out;
}

// The host tool's own run: every type described, rendered, saved and restored.
TEST(RtasHostTool, PrintsTheDescriptionAndPasses)
{
  int status = 0;
  // This runs the host tool on the built module and captures its standard output.
  const std::string out = RunCommand(std::string(RTAS_HOST_TOOL) + " " + TARNVEL_RTAS_MODULE, &status);
  EXPECT_EQ(status, 0) << out;
  // The \n pairs inside the quoted names are printed by the tool as a backslash followed by n;
  // only the final "\nok\n" holds real newlines.
  for (const char* line :
       {"group: manufacturer \"Hollowfen\\nHollowfen\\nRevo\" 'Hwfn', product \"Tarnvel\\nZEZE\" version 1, "
        "gestalts {14}, view class \"IPlugDigiView\", 2 types",
        "type 0: 'EFN1' plug-in 'Trnv' category 0x2000 names \"Tarnvel\\nZEZE\" support 6 stems 0 0 (1 in, 1 out) "
        "gestalts {7, 8, 29, 48, 55}",
        "type 1: 'EFN2' plug-in 'Trnv' category 0x2000 names \"Tarnvel\\nZEZE\" support 6 stems 1 1 (2 in, 2 out) "
        "gestalts {7, 8, 29, 48, 55}",
        "chunk: 1 chunk, id 'Trnv', size 152", "\nok\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
}

// The module hands its own handle to the editors at load, also when it opens
// itself there because no host took its procedures.
TEST(RtasHostTool, EditorsFindTheModulesImages)
{
  for (const char* mode : {" ", " --at-load "})
  {
    int status = 0;
    // stderr is merged into the output, so an image-loading message would be caught in either
    // mode.
    const std::string out = RunCommand(std::string(RTAS_HOST_TOOL) + mode + TARNVEL_RTAS_MODULE + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\nok\n"), std::string::npos) << mode << "\n" << out;
    EXPECT_EQ(out.find("cannot load image"), std::string::npos) << mode << "\n" << out;
  }
}

} // namespace
