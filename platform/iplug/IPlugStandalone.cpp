#include "IPlugStandalone.h"

#include "Denormals.h"

IPlugStandalone::IPlugStandalone(IPlugInstanceInfo instanceInfo, int nParams, const char* channelIOStr,
                                 int nPresets, const char* effectName, const char* productName,
                                 const char* mfrName, int vendorVersion, int uniqueID, int mfrID,
                                 int latency, bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst,
                                 int plugScChans)
  : IPlugBase(instanceInfo, nParams, channelIOStr, nPresets, effectName, productName, mfrName,
              vendorVersion, uniqueID, mfrID, latency, plugDoesMidi, plugDoesChunks, plugIsInst,
              plugScChans),
    mBundleID(instanceInfo.mBundleID.Get()),
    mMidiOut(instanceInfo.mRTMidiOut),
    mMidiOutChan(instanceInfo.mMidiOutChan)
{
}

void IPlugStandalone::LockMutexAndProcessDoubleReplacing(double** inputs, double** outputs, int nFrames)
{
  IMutexLock lock(this);
  ScopedFlushDenormals noDenormals;
  ProcessDoubleReplacing(inputs, outputs, nFrames);
}
