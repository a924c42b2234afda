/*
 * Implements the LV2 plug-in on the framework core. PrepareLV2 fixes the port layout and buffers,
 * and ConnectPort records host pointers by port index. Run applies changed control values through
 * ApplyControl, then converts audio through ProcessFloatBuffers. A per-control bit pattern decides
 * whether a value has changed, and ReadBack rounds each value before it is applied. In the
 * editor's instance, host port events update parameters and knobs, and knob drags go to the host
 * through mUIHost.
 */
#include "IPlugLV2.h"

#include "IGraphicsWin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {
// The bit pattern of a float, so equality is exact and a NaN equals itself.
uint32_t Bits(float v)
{
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
} // namespace

IGraphics* MakeGraphics(IPlugLV2* pPlug, int w, int h, int fps)
{
  // make_unique frees the editor if SetHInstance throws; the caller owns the returned editor.
  auto pGraphics = std::make_unique<IGraphicsWin>(pPlug, w, h, fps);
  pGraphics->SetHInstance(gHInstance);
  return pGraphics.release();
}

bool IPlugLV2::PrepareLV2(int config, double sampleRate)
{
  // Written so that NaN fails too.
  if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) return false;
  const std::vector<ChannelIO>& ios = ChannelIOs();
  if (config < 0 || config >= static_cast<int>(ios.size())) return false;
  const ChannelIO io = ios[static_cast<size_t>(config)];
  // Only configurations of up to two channels each way fit the fixed two-channel buffers.
  if (io.mIn < 0 || io.mIn > 2 || io.mOut < 0 || io.mOut > 2) return false;

  mLayout = LV2PortLayout{NParams(), io.mIn, io.mOut};
  mControls.assign(static_cast<size_t>(NParams()), nullptr);
  mLastBits.assign(static_cast<size_t>(NParams()), 0);
  mIn.assign(2 * static_cast<size_t>(kMaxFrames), 0.0);
  mOut.assign(2 * static_cast<size_t>(kMaxFrames), 0.0);
  // Makes the core's scratch cover a full kMaxFrames piece.
  SetBlockSize(kMaxFrames);
  SetSampleRate(sampleRate);
  return true;
}

void IPlugLV2::ConnectPort(uint32_t port, void* data)
{
  // Ports beyond the int range clamp and fall past Count, so they are ignored. With 3 parameters,
  // 2 inputs and 2 outputs, port 1 is a control, port 4 is input 1, port 6 is output 1, and port 7
  // is ignored.
  const int p = static_cast<int>(std::min<uint32_t>(port, 0x7fffffff));
  if (p < mLayout.FirstInput())
    mControls[static_cast<size_t>(p)] = static_cast<const float*>(data);
  else if (p < mLayout.FirstOutput())
    mAudioIn[p - mLayout.FirstInput()] = static_cast<const float*>(data);
  else if (p < mLayout.Count())
    mAudioOut[p - mLayout.FirstOutput()] = static_cast<float*>(data);
}

void IPlugLV2::Activate()
{
  IMutexLock lock(this);
  Reset();
}

float IPlugLV2::ReadBack(float value)
{
  // Exact in double for any float: its 24 bits times the 19 of 1e8's odd part fit in 53.
  return static_cast<float>(std::nearbyint(static_cast<double>(value) * 1e8) / 1e8);
}

void IPlugLV2::ApplyControl(int idx, float value)
{
  // Small values round away: 1e-9 becomes 0.
  value = ReadBack(value);
  IParam* param = GetParam(idx);
  // GetParam is not checked, so idx must be a parameter index; both callers keep to that.
  param->Set(std::isnan(value) ? param->GetDefault() : static_cast<double>(value));
  OnParamChange(idx);
}

void IPlugLV2::Run(uint32_t nFrames)
{
  IMutexLock lock(this);
  for (int i = 0; i < mLayout.nParams; ++i)
  {
    const float* port = mControls[static_cast<size_t>(i)];
    if (!port) continue;
    const float v = *port;
    // Compared as bits: a NaN the host keeps sending is applied once.
    if (!mApplyAll && Bits(v) == mLastBits[static_cast<size_t>(i)]) continue;
    mLastBits[static_cast<size_t>(i)] = Bits(v);
    ApplyControl(i, v);
  }
  // After the first block, only controls whose bits changed are applied.
  mApplyAll = false;

  // The host may hand the same memory for input and output.
  ProcessFloatBuffers(mAudioIn, mLayout.nIn, mAudioOut, mLayout.nOut, static_cast<int>(nFrames), mIn.data(),
                      mOut.data(), kMaxFrames);
}

void IPlugLV2::PortEventFromHost(uint32_t port, float value)
{
  // Only control ports are handled; events on audio ports are ignored.
  if (port >= static_cast<uint32_t>(NParams())) return;
  const int idx = static_cast<int>(port);
  IMutexLock lock(this);
  ApplyControl(idx, value);
  // The knob follows the value the parameter now holds, after rounding.
  if (mGraphics) mGraphics->SetParameterFromPlug(idx, GetParam(idx)->GetNormalized(), true);
}

void IPlugLV2::BeginInformHostOfParamChange(int idx)
{
  // Only touches for a valid parameter while a UI host is bound.
  if (mUIHost && GetParam(idx)) mUIHost->Touch(idx, true);
}

void IPlugLV2::InformHostOfParamChange(int idx, double /*normalizedValue*/)
{
  // Ports carry the value in the parameter's own range.
  if (mUIHost && GetParam(idx)) mUIHost->WriteControl(idx, static_cast<float>(GetParam(idx)->Value()));
}

void IPlugLV2::EndInformHostOfParamChange(int idx)
{
  if (mUIHost && GetParam(idx)) mUIHost->Touch(idx, false);
}
