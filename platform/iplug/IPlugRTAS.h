#pragma once
// Base of the RTAS plug-in build. The plug-in reaches ProTools through the
// process object that owns it (IPlugProcessRTAS), which attaches itself here.

#include "IPlugBase.h"

// What the plug-in asks of the process that hosts it.
class IPlugRTASHost
{
public:
  // The state changed outside the host's view: ProTools re-compares its chunk.
  virtual void DirtyCompareState() = 0;
  // A parameter changed from the editor: the host's control follows it.
  virtual void ParamChangedByPlug(int paramIdx) = 0;

protected:
  ~IPlugRTASHost() = default;
};

class IPlugRTAS : public IPlugBase
{
public:
  using IPlugBase::IPlugBase;
  EAPI GetAPI() const override { return kAPIRTAS; }

  // Process construction and destruction, before and after any other use.
  void SetRTASHost(IPlugRTASHost* host) { mHost = host; }

  // Editor thread, after the parameter holds its new value.
  void InformHostOfParamChange(int idx, double /*normalizedValue*/) override
  {
    if (mHost) mHost->ParamChangedByPlug(idx);
  }
  // Any thread that changed the state.
  void DirtyPTCompareState() override
  {
    if (mHost) mHost->DirtyCompareState();
  }

private:
  IPlugRTASHost* mHost = nullptr;
};
