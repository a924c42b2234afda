#pragma once
// Base of the AAX plug-in build: the plug-in is also the parameter object
// the AAX host holds, and the host's change counter is its compare state.

#include "AAX_CIPlugParameters.h"
#include "IPlugBase.h"

class IPlugAAX : public IPlugBase, public AAX_CIPlugParameters
{
public:
  IPlugAAX(IPlugInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets, const char* effectName,
           const char* productName, const char* mfrName, int vendorVersion, int uniqueID, int mfrID, int latency,
           bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst, int plugScChans);

  EAPI GetAPI() const override { return kAPIAAX; }
  // Any thread: tells the host its stored compare state is stale.
  void DirtyPTCompareState() override;
  // Editor changes, under the plug-in mutex: the host's copy of parameter
  // "idx + 1" follows, so a later write of it by the host does not undo them.
  void InformHostOfParamChange(int idx, double normalizedValue) override;
};
