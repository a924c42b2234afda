#include "IPlugProcessRTAS.h"

#include <algorithm>

IPlugProcessRTAS::IPlugProcessRTAS(uint32_t plugInID) : IPlugProcess(plugInID)
{
  mRTASPlug = dynamic_cast<IPlugRTAS*>(GetPlug());
  if (mRTASPlug) mRTASPlug->SetRTASHost(this);
  Prepare(GetPlug()->GetSampleRate(), kDefaultMaxFrames);
}

IPlugProcessRTAS::~IPlugProcessRTAS()
{
  if (mRTASPlug) mRTASPlug->SetRTASHost(nullptr);
}

void IPlugProcessRTAS::Prepare(double sampleRate, int32_t maxFrames)
{
  IPlugBase* plug = GetPlug();
  maxFrames = std::max(maxFrames, 1);
  // Buffers are made before the mutex is taken and only swapped in under it,
  // so a render never waits on the heap; the old ones go after it is released.
  std::vector<double> in, out;
  const bool resize = maxFrames != mMaxFrames; // only this thread writes it
  if (resize)
  {
    in.assign(2 * static_cast<size_t>(maxFrames), 0.0);
    out.assign(2 * static_cast<size_t>(maxFrames), 0.0);
  }
  plug->SetBlockSize(maxFrames);
  IPlugBase::IMutexLock lock(plug);
  if (resize)
  {
    mIn.swap(in);
    mOut.swap(out);
    mMaxFrames = maxFrames;
  }
  plug->SetSampleRate(sampleRate);
  plug->Reset();
}

void IPlugProcessRTAS::RenderAudio(float* const* inputs, float* const* outputs, int32_t nFrames)
{
  if (nFrames <= 0) return;
  IPlugBase* plug = GetPlug();
  const int nIn = std::clamp(GetNumInputs(), 0, 2);
  const int nOut = std::clamp(GetNumOutputs(), 0, 2);
  IPlugBase::IMutexLock lock(plug);

  plug->ProcessFloatBuffers(inputs, nIn, outputs, nOut, nFrames, mIn.data(), mOut.data(), mMaxFrames);
}

void IPlugProcessRTAS::ParamChangedByPlug(int paramIdx)
{
  int32_t value = 0;
  if (ParamControlValue(paramIdx, &value)) SetControlValue(paramIdx + kFirstParamControl, value);
}
