#pragma once
// A plug-in for the audio host's tests: records every processing call (the
// buffer pointers, the frame count, and the callback counter and fade factor
// at the time) and copies its inputs to its outputs.

#include "AudioHost.h"
#include "JackAudio.h"
#include "LiveAudio.h"
#include "IPlugStandalone.h"

#include <array>
#include <chrono>
#include <thread>
#include <cstddef>
#include <cstdint>

struct AudioTestBlock
{
  const double* in0;
  const double* in1;
  double* out0;
  double* out1;
  int nFrames;
  uint32_t vecElapsed;
  double fadeMult;
};

class AudioTestPlug : public IPlugStandalone
{
public:
  static constexpr size_t kMaxBlocks = 8192;

  AudioTestPlug()
    : IPlugStandalone(IPlugInstanceInfo(), 0, "1-1 2-2", 1, "AudioTestPlug", "AudioTestPlug", "Test", 0x10000, 1, 1, 0,
                      false, false, false, 0)
  {}

  void Reset() override { ++mResets; }

  void ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames) override
  {
    if (mCount < kMaxBlocks)
      mBlocks[mCount] = {inputs[0], inputs[1], outputs[0], outputs[1], nFrames, gVecElapsed, gFadeMult};
    ++mCount;
    for (int k = 0; k < nFrames; ++k)
    {
      outputs[0][k] = inputs[0][k];
      outputs[1][k] = inputs[1][k];
    }
  }

  std::array<AudioTestBlock, kMaxBlocks> mBlocks{};
  size_t mCount = 0;
  int mResets = 0;
};

// Waits, up to 20 s, until the plug-in has processed more than `blocks` blocks.
inline bool WaitForBlocks(AudioTestPlug& plug, size_t blocks)
{
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;)
  {
    {
      IPlugBase::IMutexLock lock(&plug);
      if (plug.mCount > blocks) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Stops and closes any stream and deletes the audio object.
inline void CloseTestAudio()
{
  CloseAudioStream();
  OwnJackClient().Close();
  if (!gDAC) return;
  delete gDAC;
  gDAC = nullptr;
}
