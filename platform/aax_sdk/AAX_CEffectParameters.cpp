/*
 * Parameter object base: one atomic counter, shared by parameter and editor objects, tells
 * ACFCanUnloadNow whether any are alive, and a mutex-guarded map holds each parameter's value in
 * [0, 1].
 */
#include "AAX_CEffectParameters.h"

#include <algorithm>
#include <atomic>

namespace {
// Raised by each constructor and lowered by each destructor of both base classes; zero means no
// object of the library is alive.
std::atomic<int> sLiveObjects{0};
}

int AAX_CEffectParameters::LiveObjects() { return sLiveObjects.load(); }
void AAX_CEffectParameters::AdjustLiveObjects(int delta) { sLiveObjects += delta; }

AAX_CEffectParameters::AAX_CEffectParameters() { AdjustLiveObjects(1); }
AAX_CEffectParameters::~AAX_CEffectParameters() { AdjustLiveObjects(-1); }

AAX_Result AAX_CEffectParameters::Initialize(AAX_IController* controller)
{
  // A null controller is refused before EffectInit runs; a second call replaces the controller and
  // runs EffectInit again.
  if (!controller) return AAX_ERROR_NULL_OBJECT;
  mController = controller;
  return EffectInit();
}

AAX_Result AAX_CEffectParameters::GetNumberOfChanges(int32_t* changes) const
{
  if (!changes) return AAX_ERROR_NULL_OBJECT;
  *changes = mNumPlugInChanges.load();
  return AAX_SUCCESS;
}

void AAX_CEffectParameters::AddParameter(const std::string& paramID, double normalizedValue)
{
  std::lock_guard<std::mutex> lock(mParamLock);
  // Registering an id again overwrites its value.
  mParams[paramID] = std::clamp(normalizedValue, 0.0, 1.0);
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(const char* paramID, double* value) const
{
  if (!paramID || !value) return AAX_ERROR_NULL_OBJECT;
  std::lock_guard<std::mutex> lock(mParamLock);
  auto it = mParams.find(paramID);
  if (it == mParams.end()) return AAX_ERROR_INVALID_PARAMETER_ID;
  *value = it->second;
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(const char* paramID, double value)
{
  if (!paramID) return AAX_ERROR_NULL_OBJECT;
  double stored;
  {
    std::lock_guard<std::mutex> lock(mParamLock);
    auto it = mParams.find(paramID);
    if (it == mParams.end()) return AAX_ERROR_INVALID_PARAMETER_ID;
    // For example 1.7 is stored as 1.0 and -0.2 as 0.0.
    stored = it->second = value >= 0.0 ? std::min(value, 1.0) : 0.0; // NaN lands on 0
  }
  // Called after the lock is released, so the derived hook may call Get or Set without deadlocking
  // on the non-recursive mutex; an unknown id never reaches it.
  UpdateParameterNormalizedValue(paramID, stored);
  return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChunks(int32_t* count) const
{
  if (!count) return AAX_ERROR_NULL_OBJECT;
  *count = 1;
  return AAX_SUCCESS;
}
