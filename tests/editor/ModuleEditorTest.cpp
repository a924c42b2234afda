// The knob panel as the plug-in modules build it: images from the module's
// embedded "PNG" resources, found through the module handle.

#include "EditorFixture.h"
#include "EmbeddedImages.h"
#include "IGraphicsWin.h"

namespace {

class ModuleEditorTest : public ::testing::Test
{
protected:
  void TearDown() override { gHInstance = nullptr; }
};

TEST_F(ModuleEditorTest, LoadsTheEmbeddedImagesThroughTheModuleHandle)
{
  gHInstance = GetThisModuleInstance();
  testing::internal::CaptureStderr();
  RecordingTarnvel plug;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto* g = dynamic_cast<IGraphicsWin*>(plug.GetGUI());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GetHInstance(), GetThisModuleInstance());
  EXPECT_EQ(g->FPS(), 25);
  g->DrawDirty();
  std::vector<int> frames;
  for (const KnobRow& k : KnobTable()) frames.push_back(k.defaultFrame);
  EXPECT_EQ(CopyFrame(*g), ReferenceFrame(frames));
}

TEST_F(ModuleEditorTest, WithoutImagesThePlugInStillRunsAndTheEditorDrawsNothing)
{
  gHInstance = nullptr;
  testing::internal::CaptureStderr();
  RecordingTarnvel plug;
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* id : {"101", "102", "103"})
    EXPECT_NE(err.find(std::string("image ") + id), std::string::npos) << err;

  IGraphics* g = plug.GetGUI();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->NControls(), 13);
  // Nothing can be hit, and the frame stays black.
  EXPECT_EQ(g->GetMouseControlIdx(125, 124), -1);
  DragBy(*g, 125, 124, 0, -50, Left());
  EXPECT_TRUE(plug.mEvents.empty());
  g->DrawDirty();
  const std::vector<unsigned char> frame = CopyFrame(*g);
  for (size_t i = 0; i < frame.size(); i += 4) ASSERT_EQ(frame[i] | frame[i + 1] | frame[i + 2], 0) << i;

  // Host changes still reach the effect, and audio runs.
  plug.GetParam(kBPGain)->Set(50.0);
  plug.OnParamReset();
  plug.RedrawParamControls();
  std::vector<double> l(64, 0.25), r(64, -0.25), outL(64), outR(64);
  double* in[2] = {l.data(), r.data()};
  double* out[2] = {outL.data(), outR.data()};
  plug.ProcessBuffers(in, 2, out, 2, 64);
  for (double s : outL) EXPECT_TRUE(std::isfinite(s));
  EXPECT_EQ(plug.NPresets(), 1);
}

} // namespace
