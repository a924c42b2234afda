/*
 * Connects the framework's notifications to the AAX parameter base. Marking the compare state
 * dirty bumps the host's change counter. An editor change is sent to the host under the
 * parameter's one-based ID text.
 */
#include "IPlugAAX.h"

#include <string>

IPlugAAX::IPlugAAX(IPlugInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets,
                   const char* effectName, const char* productName, const char* mfrName, int vendorVersion,
                   int uniqueID, int mfrID, int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst,
                   int plugScChans)
  : IPlugBase(instanceInfo, nParams, channelIOStr, nPresets, effectName, productName, mfrName, vendorVersion, uniqueID,
              mfrID, latency, plugDoesMidi, plugDoesChunks, plugIsInst, plugScChans),
    AAX_CIPlugParameters(this)
{}

void IPlugAAX::DirtyPTCompareState() { IncrementChanges(); }

void IPlugAAX::InformHostOfParamChange(int idx, double normalizedValue)
{
  // The ID is the index plus one as decimal text, so parameter 0 goes out as "1".
  SetHostValueFromPlug(std::to_string(idx + 1).c_str(), normalizedValue);
}
