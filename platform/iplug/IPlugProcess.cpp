#include "IPlugProcess.h"

#include "IGraphics.h"

#include "CDAEError.h"
#include "CEffectGroup.h"

#include <cmath>
#include <cstring>

// Provided by the plug-in: makes one instance, serialised by its own lock.
IPlugBase* MakePlug();

namespace {

constexpr int32_t kHeaderSize = SFicPlugInChunk::kHeaderSize;

bool IsDiscrete(IParam::EParamType type)
{
  return type == IParam::kTypeBool || type == IParam::kTypeInt || type == IParam::kTypeEnum;
}

// Truncates towards zero, limited to the 32-bit range; NaN gives 0.
int32_t TruncToInt(double v)
{
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

} // namespace

IPlugProcess::IPlugProcess(uint32_t plugInID) : mPlugInID(plugInID), mModuleHandle(gThisModule), mPlug(MakePlug())
{
  if (!mPlug) throw CDAEError(kPIErr_NoProcess);
  SetProcessType(plugInID);
  AddControl(std::make_unique<CPluginControl_Discrete>(0, 1, 0));
  for (int i = 0; i < mPlug->NParams(); ++i)
  {
    const IParam* param = mPlug->GetParam(i);
    if (IsDiscrete(param->Type()))
      AddControl(std::make_unique<CPluginControl_Discrete>(TruncToInt(param->GetMin()), TruncToInt(param->GetMax()),
                                                           TruncToInt(param->Value())));
    else // a parameter of no type keeps its control number but is never pushed
      AddControl(std::make_unique<CPluginControl_Continuous>(param->GetMin(), param->GetMax(), param->Value()));
  }
}

IPlugProcess::~IPlugProcess() { SetViewPort(nullptr); }

int32_t IPlugProcess::SetViewPort(void* window)
{
  IGraphics* gui = mPlug->GetGUI();
  if (!gui) return kPIErr_BadRequest;
  if (mViewOpen)
  {
    mViewOpen = false;
    gui->CloseWindow();
    mPlug->OnGUIClose();
  }
  if (!window) return kPIErr_NoErr;
  if (!gui->OpenWindow(window)) return kPIErr_BadRequest; // not a window the editor can open in
  mViewOpen = true;
  mPlug->OnGUIOpen();
  return kPIErr_NoErr;
}

bool IPlugProcess::ParamControlValue(int idx, int32_t* value) const
{
  const IParam* param = mPlug->GetParam(idx);
  CPluginControl* control = GetControl(idx + kFirstParamControl);
  if (!param || !control) return false;
  if (param->Type() == IParam::kTypeDouble)
  {
    auto* continuous = dynamic_cast<CPluginControl_Continuous*>(control);
    if (!continuous) return false;
    *value = continuous->ConvertContinuousToControl(param->Value());
    return true;
  }
  if (IsDiscrete(param->Type()))
  {
    auto* discrete = dynamic_cast<CPluginControl_Discrete*>(control);
    if (!discrete) return false;
    *value = discrete->ConvertDiscreteToControl(TruncToInt(param->Value()));
    return true;
  }
  return false;
}

void IPlugProcess::UpdateControlValueInAlgorithm(int32_t index)
{
  int32_t value = 0;
  if (GetControlValue(index, &value) != kPIErr_NoErr) return;
  if (index == kBypassControl)
  {
    mPlug->SetBypassed(value != 0);
    return;
  }

  const int idx = index - kFirstParamControl;
  IParam* param = mPlug->GetParam(idx);
  if (!param) return;
  IPlugBase::IMutexLock lock(mPlug.get());
  int32_t current = 0;
  if (!ParamControlValue(idx, &current) || current == value) return; // unchanged, or our own push
  CPluginControl* control = GetControl(index);
  if (auto* continuous = dynamic_cast<CPluginControl_Continuous*>(control))
    param->Set(continuous->ConvertControlToContinuous(value));
  else if (auto* discrete = dynamic_cast<CPluginControl_Discrete*>(control))
    param->Set(discrete->ConvertControlToDiscrete(value));
  mPlug->OnParamChange(idx);
  if (IGraphics* gui = mPlug->GetGUI()) gui->SetParameterFromPlug(idx, param->GetNormalized(), true);
}

int32_t IPlugProcess::GetNumChunks(int32_t* numChunks)
{
  if (!numChunks) return kPIErr_UnknownChunk;
  *numChunks = 1;
  return kPIErr_NoErr;
}

int32_t IPlugProcess::GetChunkID(int32_t index, uint32_t* chunkID)
{
  if (index != 1 || !chunkID) return kPIErr_UnknownChunk;
  *chunkID = mPlugInID;
  return kPIErr_NoErr;
}

int32_t IPlugProcess::GetChunkSize(uint32_t chunkID, int32_t* size)
{
  if (chunkID != mPlugInID || !size) return kPIErr_UnknownChunk;
  ByteChunk state;
  if (!mPlug->SerializeState(&state)) return kPIErr_UnknownChunk;
  *size = state.Size() + kHeaderSize;
  return kPIErr_NoErr;
}

int32_t IPlugProcess::GetChunk(uint32_t chunkID, SFicPlugInChunk* chunk)
{
  if (chunkID != mPlugInID || !chunk) return kPIErr_UnknownChunk;
  ByteChunk state;
  if (!mPlug->SerializeState(&state)) return kPIErr_UnknownChunk;
  const int32_t size = state.Size() + kHeaderSize;
  if (!chunk->Holds(0, size)) return kPIErr_UnknownChunk; // the host's record cannot take it
  chunk->SetSize(size);
  if (state.Size() > 0) std::memcpy(chunk->Data(), state.GetBytes(), static_cast<size_t>(state.Size()));
  return kPIErr_NoErr;
}

int32_t IPlugProcess::SetChunk(uint32_t chunkID, SFicPlugInChunk* chunk)
{
  if (chunkID != mPlugInID || !chunk) return kPIErr_UnknownChunk;
  // The size field counts the header; one that does not fit the record is refused.
  int32_t size = 0;
  if (!chunk->GetSize(&size) || size < kHeaderSize || size - kHeaderSize > chunk->DataLength())
    return kPIErr_UnknownChunk;

  ByteChunk state;
  if (size > kHeaderSize) state.PutBytes(chunk->Data(), size - kHeaderSize);
  // Held until the editor and the host's controls have read the loaded
  // state back: a knob moved on another thread in between would otherwise
  // be pushed to the host as the loaded value and set back.
  IPlugBase::IMutexLock lock(mPlug.get());
  mPlug->UnserializeState(&state, 0); // short data: what was there is applied
  mPlug->RedrawParamControls(); // the editor's knobs follow the loaded state

  for (int i = 0; i < mPlug->NParams(); ++i)
  {
    int32_t value = 0;
    if (ParamControlValue(i, &value)) SetControlValue(i + kFirstParamControl, value);
  }
  IncrementCompareStateChanges();
  return kPIErr_NoErr;
}

int32_t IPlugProcess::CompareActiveChunk(SFicPlugInChunk* chunk, bool* isEqual)
{
  if (!chunk || !isEqual) return kPIErr_UnknownChunk;
  uint32_t id = 0;
  if (!chunk->GetChunkID(&id) || id != mPlugInID) return kPIErr_UnknownChunk;
  // Every value is compared, so the record must hold them all.
  const int32_t stateBytes = mPlug->NParams() * static_cast<int32_t>(sizeof(double));
  int32_t size = 0;
  if (!chunk->GetSize(&size) || size < kHeaderSize + stateBytes || chunk->DataLength() < stateBytes)
    return kPIErr_UnknownChunk;
  *isEqual = mPlug->CompareState(chunk->Data(), 0);
  return kPIErr_NoErr;
}
