// The AAX editor object in process: what the host's view does to the
// plug-in's editor when it opens, moves and closes.

#include "AAX_CEffectGUI_IPLUG.h"
#include "IGraphicsWin.h"
#include "IPlugAAX.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// An editor that records the windows it is opened in and its closings.
class RecordingEditor : public IGraphicsWin
{
public:
  using IGraphicsWin::IGraphicsWin;
  void* OpenWindow(void* pParent) override
  {
    mParents.push_back(pParent);
    return nullptr;
  }
  void CloseWindow() override { ++mCloses; }
  std::vector<void*> mParents;
  int mCloses = 0;
};

class ViewPlug : public IPlugAAX
{
public:
  ViewPlug() : IPlugAAX(IPlugInstanceInfo(), 1, "1-1", 1, "View", "", "Maker", 0x10000, 1, 2, 0, false, false, false, 0)
  {
    GetParam(0)->InitDouble("p", 0.0, 0.0, 1.0, 0.01);
    mEditor = new RecordingEditor(this, 320, 200);
    AttachGraphics(mEditor);
  }
  void OnGUIOpen() override { ++mOpens; }
  void OnGUIClose() override { ++mCloses; }
  RecordingEditor* mEditor;
  int mOpens = 0, mCloses = 0;
};

TEST(AaxEditor, TheHostsViewOpensAndClosesThePluginsEditor)
{
  ViewPlug plug;
  int viewA = 0, viewB = 0;
  {
    AAX_CEffectGUI_IPLUG gui;
    ASSERT_EQ(gui.Initialize(static_cast<AAX_CIPlugParameters*>(&plug)), AAX_SUCCESS);
    AAX_Point size;
    ASSERT_EQ(gui.GetViewSize(&size), AAX_SUCCESS);
    EXPECT_EQ(size.horz, 320.0f);
    EXPECT_EQ(size.vert, 200.0f);
    EXPECT_TRUE(plug.mEditor->mParents.empty()) << "nothing opens before the host gives a view";

    // Opening puts the editor in the host's view and tells the plug-in.
    EXPECT_EQ(gui.SetViewContainer(&viewA), AAX_SUCCESS);
    EXPECT_EQ(plug.mEditor->mParents, std::vector<void*>{&viewA});
    EXPECT_EQ(plug.mOpens, 1);
    EXPECT_EQ(plug.mEditor->mCloses + plug.mCloses, 0);

    // Another view: out of the first, into the second.
    EXPECT_EQ(gui.SetViewContainer(&viewB), AAX_SUCCESS);
    EXPECT_EQ(plug.mEditor->mParents, (std::vector<void*>{&viewA, &viewB}));
    EXPECT_EQ(plug.mEditor->mCloses, 1);
    EXPECT_EQ(plug.mCloses, 1);
    EXPECT_EQ(plug.mOpens, 2);

    // No view: closed; closing again does nothing.
    EXPECT_EQ(gui.SetViewContainer(nullptr), AAX_SUCCESS);
    EXPECT_EQ(gui.SetViewContainer(nullptr), AAX_SUCCESS);
    EXPECT_EQ(plug.mEditor->mCloses, 2);
    EXPECT_EQ(plug.mCloses, 2);

    // The host deletes the editor object while a view is open: it closes.
    EXPECT_EQ(gui.SetViewContainer(&viewA), AAX_SUCCESS);
    EXPECT_EQ(plug.mOpens, 3);
  }
  EXPECT_EQ(plug.mEditor->mCloses, 3);
  EXPECT_EQ(plug.mCloses, 3);
  EXPECT_EQ(plug.mEditor->mParents.size(), 3u);
}

} // namespace
