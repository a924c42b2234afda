// The preferences dialog's Apply and Cancel on the real audio library
// against the JACK dummy server.

#include "AppGlobals.h"
#include "AppState.h"
#include "AudioHost.h"
#include "PreferencesDialog.h"
#include "support/AppFixture.h"
#include "support/AudioTestPlug.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class PreferencesDialogIntegration : public AppFixture
{
protected:
  void SetUp() override
  {
    AppFixture::SetUp();
    gPluginInstance = &mPlug;
    ASSERT_TRUE(TryToChangeAudioDriverType());
    ASSERT_EQ(gDAC->getCurrentApi(), RtAudio::UNIX_JACK) << "needs the JACK server named by JACK_DEFAULT_SERVER";
    ProbeAudioIO();
    ASSERT_FALSE(gAudioOutputDevs.empty());
    const std::string device = GetAudioDeviceName(static_cast<int>(gAudioOutputDevs[0]));
    std::strcpy(gState->mInDeviceName, device.c_str());
    std::strcpy(gState->mOutDeviceName, device.c_str());
    std::strcpy(gState->mSampleRateText, "48000");
    mDialog = SWELL_CreateDialog(SWELL_curmodule_dialogresource_head, IDD_DIALOG_PREF, nullptr, PreferencesDlgProc, 0);
    ASSERT_NE(mDialog, nullptr);
  }

  void TearDown() override
  {
    if (IsWindow(mDialog)) DestroyWindow(mDialog);
    CloseTestAudio();
    AppFixture::TearDown();
  }

  // Waits until the stream has run its silent start and processed a block.
  bool WaitForProcessing(size_t blocksBefore) { return WaitForBlocks(mPlug, blocksBefore); }

  size_t Blocks()
  {
    IPlugBase::IMutexLock lock(&mPlug);
    return mPlug.mCount;
  }

  void Click(int id)
  {
    testing::internal::CaptureStdout(); // the start line
    SWELL_UserClickButton(GetDlgItem(mDialog, id));
    testing::internal::GetCapturedStdout();
  }

  AudioTestPlug mPlug;
  HWND mDialog = nullptr;
};

} // namespace

TEST_F(PreferencesDialogIntegration, ApplyRestartsTheStreamEveryTime)
{
  Click(kPrefApplyButton);
  ASSERT_TRUE(AudioStreamRunning());
  EXPECT_EQ(mPlug.mResets, 1);
  ASSERT_TRUE(WaitForProcessing(0));
  EXPECT_EQ(std::memcmp(gState, gActiveState, sizeof(AppState)), 0);

  Click(kPrefApplyButton); // nothing changed: restarts all the same
  EXPECT_EQ(mPlug.mResets, 2);
  const size_t before = Blocks();
  ASSERT_TRUE(WaitForProcessing(before));
  IPlugBase::IMutexLock lock(&mPlug);
  EXPECT_EQ(mPlug.mBlocks[before].vecElapsed, kSilentCallbacks); // the silent start again
  EXPECT_EQ(mPlug.mBlocks[before].fadeMult, 0.0);
}

TEST_F(PreferencesDialogIntegration, CancelAfterAChangeRestoresAndRestarts)
{
  Click(kPrefApplyButton);
  ASSERT_TRUE(WaitForProcessing(0));

  SWELL_UserClickButton(GetDlgItem(mDialog, kPrefMonoCheck));
  EXPECT_EQ(gState->mMonoInput, 1);
  Click(IDCANCEL);
  EXPECT_EQ(gState->mMonoInput, 0);
  ASSERT_NE(gDAC, nullptr); // made anew for the restored driver
  ASSERT_TRUE(AudioStreamRunning());
  EXPECT_EQ(mPlug.mResets, 2);
  EXPECT_EQ(std::memcmp(gState, gActiveState, sizeof(AppState)), 0);
}
