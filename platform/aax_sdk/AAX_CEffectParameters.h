#pragma once
// The library's base of a plug-in's parameter object: the host-visible
// parameters by identifier, the change counter the host polls to learn that
// its stored compare state is stale, and the instance's controller.

#include "AAX.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

class AAX_CEffectParameters : public AAX_IEffectParameters
{
public:
  AAX_CEffectParameters();
  ~AAX_CEffectParameters() override;
  AAX_CEffectParameters(const AAX_CEffectParameters&) = delete;
  AAX_CEffectParameters& operator=(const AAX_CEffectParameters&) = delete;

  // Host, once after creation, before processing: keeps the controller and
  // runs EffectInit.
  AAX_Result Initialize(AAX_IController* controller) override;
  // Host, any thread: how often the plug-in's state changed behind the host.
  AAX_Result GetNumberOfChanges(int32_t* changes) const override;
  // Host or plug-in, any thread: the host-visible value of parameter id.
  AAX_Result GetParameterNormalizedValue(const char* paramID, double* value) const override;
  // Host or plug-in: stores the value, limited to [0, 1], then hands it to
  // UpdateParameterNormalizedValue; -20001 for an unknown id.
  AAX_Result SetParameterNormalizedValue(const char* paramID, double value) override;
  // Host: this library stores one chunk per instance.
  AAX_Result GetNumberOfChunks(int32_t* count) const override;

  // Objects of this library still alive in the module (ACFCanUnloadNow).
  static int LiveObjects();
  static void AdjustLiveObjects(int delta);

protected:
  // Called by Initialize; the derived plug-in's own set-up.
  virtual AAX_Result EffectInit() { return AAX_SUCCESS; }
  // After a host-visible value was stored: the derived plug-in follows it.
  virtual void UpdateParameterNormalizedValue(const char* /*paramID*/, double /*value*/) {}
  // Plug-in, set-up thread: registers a host-visible parameter.
  void AddParameter(const std::string& paramID, double normalizedValue);
  AAX_IController* Controller() const { return mController; }
  void IncrementChanges() { ++mNumPlugInChanges; }

private:
  AAX_IController* mController = nullptr;
  mutable std::mutex mParamLock; // host threads and the editor may meet here
  std::map<std::string, double> mParams;
  std::atomic<int32_t> mNumPlugInChanges{0};
};
