#pragma once
// The process ProTools renders: the framework's IPlugProcess joined with the
// library's native process. Blocks arrive in single precision and go through
// the plug-in in double precision via IPlugBase::ProcessBuffers.

#include "IPlugProcess.h"
#include "IPlugRTAS.h"

#include <vector>

class IPlugProcessRTAS : public IPlugProcess, public CEffectProcessRTAS, private IPlugRTASHost
{
public:
  static constexpr int kDefaultMaxFrames = 1024;

  // Library, via the process creator; attaches itself to the plug-in.
  explicit IPlugProcessRTAS(uint32_t plugInID);
  ~IPlugProcessRTAS() override;

  // Host thread, outside rendering: sizes the conversion buffers.
  void Prepare(double sampleRate, int32_t maxFrames) override;
  // Host audio thread; blocks longer than prepared go through in pieces.
  void RenderAudio(float* const* inputs, float* const* outputs, int32_t nFrames) override;

private:
  void DirtyCompareState() override { IncrementCompareStateChanges(); }
  void ParamChangedByPlug(int paramIdx) override;

  IPlugRTAS* mRTASPlug = nullptr;
  int mMaxFrames = 0;
  std::vector<double> mIn, mOut; // two channels each, mMaxFrames apiece
};
