/*
 * Field access for the host's chunk record, the mapping of continuous and discrete values onto
 * 32-bit host controls, and the process base's control store and empty chunk answers. Controls are
 * numbered from 1; setting one stores the value first and then lets the derived process react.
 */
#include "CProcess.h"

#include "CDAEError.h"

#include <algorithm>
#include <cmath>

namespace {

int32_t ReadLE32(const unsigned char* p)
{
  // Bytes are assembled low first, so the bytes 01 00 00 00 read as 1.
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void WriteLE32(unsigned char* p, uint32_t v)
{
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr double kControlSpan = 4294967295.0; // 2^32 - 1 steps from INT32_MIN to INT32_MAX

} // namespace

bool SFicPlugInChunk::GetSize(int32_t* size) const
{
  // A record without four bytes at the offset yields false and leaves the output untouched.
  if (!Holds(kSizeOffset, 4)) return false;
  *size = ReadLE32(mBytes + kSizeOffset);
  return true;
}

bool SFicPlugInChunk::SetSize(int32_t size)
{
  if (!Holds(kSizeOffset, 4)) return false;
  WriteLE32(mBytes + kSizeOffset, static_cast<uint32_t>(size));
  return true;
}

bool SFicPlugInChunk::GetChunkID(uint32_t* id) const
{
  if (!Holds(kChunkIDOffset, 4)) return false;
  *id = static_cast<uint32_t>(ReadLE32(mBytes + kChunkIDOffset));
  return true;
}

bool SFicPlugInChunk::SetChunkID(uint32_t id)
{
  if (!Holds(kChunkIDOffset, 4)) return false;
  WriteLE32(mBytes + kChunkIDOffset, id);
  return true;
}

CPluginControl_Continuous::CPluginControl_Continuous(double minVal, double maxVal, double defaultVal)
  : mMin(minVal), mMax(maxVal)
{
  SetValue(ConvertContinuousToControl(defaultVal));
}

int32_t CPluginControl_Continuous::ConvertContinuousToControl(double v) const
{
  // Normalises to 0..1; a range whose max is not above its min maps everything to the bottom.
  double n = mMax > mMin ? (v - mMin) / (mMax - mMin) : 0.0;
  if (!(n >= 0.0)) n = 0.0; // NaN too
  if (n > 1.0) n = 1.0;
  // Over 0..10, a value of 5 gives n = 0.5, which rounds to 2147483648 and lands on 0; n = 0 gives
  // INT32_MIN and n = 1 gives INT32_MAX.
  return static_cast<int32_t>(std::llround(n * kControlSpan) + INT32_MIN);
}

double CPluginControl_Continuous::ConvertControlToContinuous(int32_t control) const
{
  // The inverse of the mapping above: INT32_MIN gives min and INT32_MAX gives max.
  const double n = (static_cast<double>(control) - static_cast<double>(INT32_MIN)) / kControlSpan;
  return mMin + n * (mMax - mMin);
}

CPluginControl_Discrete::CPluginControl_Discrete(int32_t minVal, int32_t maxVal, int32_t defaultVal)
  : mMin(minVal), mMax(std::max(minVal, maxVal))
{
  SetValue(ConvertDiscreteToControl(defaultVal));
}

int32_t CPluginControl_Discrete::ConvertDiscreteToControl(int32_t v) const { return std::clamp(v, mMin, mMax); }

int32_t CPluginControl_Discrete::ConvertControlToDiscrete(int32_t control) const
{
  return std::clamp(control, mMin, mMax);
}

int32_t CProcess::AddControl(std::unique_ptr<CPluginControl> control)
{
  if (!control) throw CDAEError(kPIErr_BadRequest);
  mControls.push_back(std::move(control));
  // The count after the push is the new control's 1-based index.
  return GetNumControls();
}

CPluginControl* CProcess::GetControl(int32_t index) const
{
  // Index 0, negative indices and anything past the count give null.
  return index >= 1 && index <= GetNumControls() ? mControls[static_cast<size_t>(index - 1)].get() : nullptr;
}

int32_t CProcess::SetControlValue(int32_t index, int32_t value)
{
  CPluginControl* control = GetControl(index);
  if (!control) return kPIErr_BadRequest;
  // The value is stored before the algorithm is told, so the override reads the new value.
  control->SetValue(value);
  UpdateControlValueInAlgorithm(index);
  return kPIErr_NoErr;
}

int32_t CProcess::SetViewPort(void* /*window*/) { return kPIErr_BadRequest; }

int32_t CProcess::GetControlValue(int32_t index, int32_t* value) const
{
  const CPluginControl* control = GetControl(index);
  if (!control || !value) return kPIErr_BadRequest;
  *value = control->GetValue();
  return kPIErr_NoErr;
}

int32_t CProcess::GetNumChunks(int32_t* numChunks)
{
  // A null pointer is tolerated, and the call still succeeds.
  if (numChunks) *numChunks = 0;
  return kPIErr_NoErr;
}

int32_t CProcess::GetChunkID(int32_t, uint32_t*) { return kPIErr_UnknownChunk; }
int32_t CProcess::GetChunkSize(uint32_t, int32_t*) { return kPIErr_UnknownChunk; }
int32_t CProcess::GetChunk(uint32_t, SFicPlugInChunk*) { return kPIErr_UnknownChunk; }
int32_t CProcess::SetChunk(uint32_t, SFicPlugInChunk*) { return kPIErr_UnknownChunk; }
int32_t CProcess::CompareActiveChunk(SFicPlugInChunk*, bool*) { return kPIErr_UnknownChunk; }
