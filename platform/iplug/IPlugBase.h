#pragma once
// The plug-in base every host adapter builds on: parameters, presets, state,
// the plug-in mutex and, once attached, the editor.
//
// Threads: processing runs on the host's audio thread under mMutex;
// parameter changes, state and presets arrive on the user-interface thread or
// the host's threads and take mMutex too, so a change lands between blocks.

#include "ByteChunk.h"
#include "IMidiMsg.h"
#include "IParam.h"
#include "IPlugStructs.h"
#include "IPreset.h"
#include "WDL.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class IGraphics;

enum EAPI
{
  kAPIVST2 = 0,
  kAPIVST3,
  kAPIAU,
  kAPIRTAS,
  kAPIAAX,
  kAPISA
};
enum EHost
{
  kHostUninit = -1,
  kHostUnknown = 0
};

// The channel configurations of a text like "1-1 2-2", in order: "%d-%d" read
// from the start and after every blank; what does not read as a pair is
// skipped. The host descriptions walk the same list.
std::vector<ChannelIO> ParseChannelIOStr(const char* channelIOStr);

class IPlugBase
{
public:
  IPlugBase(IPlugInstanceInfo instanceInfo, int nParams, const char* channelIOStr, int nPresets, const char* effectName,
            const char* productName, const char* mfrName, int vendorVersion, int uniqueID, int mfrID, int latency,
            bool plugDoesMidi, bool plugDoesChunks, bool plugIsInst, int plugScChans);
  virtual ~IPlugBase();
  IPlugBase(const IPlugBase&) = delete;
  IPlugBase& operator=(const IPlugBase&) = delete;

  // The effect's own operations.
  virtual void Reset() {}
  virtual void OnParamChange(int /*paramIdx*/) {}
  // Default: passes input to output.
  virtual void ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames);

  // Framework operations an effect may override.
  virtual void OnGUIOpen() {}
  virtual void OnGUIClose() {}
  virtual void OnIdle() {}
  virtual void OnActivate(bool /*active*/) {}
  virtual void ProcessMidiMsg(IMidiMsg* pMsg);
  virtual bool SerializeState(ByteChunk* pChunk) { return SerializeParams(pChunk); }
  virtual int UnserializeState(ByteChunk* pChunk, int startPos) { return UnserializeParams(pChunk, startPos); }
  virtual bool CompareState(const unsigned char* incomingState, int startPos);
  virtual bool HostRequestingAboutBox() { return false; }
  virtual void SetParameterFromGUI(int idx, double normalizedValue);
  virtual void BeginInformHostOfParamChange(int /*idx*/) {}
  virtual void InformHostOfParamChange(int /*idx*/, double /*normalizedValue*/) {}
  virtual void EndInformHostOfParamChange(int /*idx*/) {}
  virtual EAPI GetAPI() const = 0;
  virtual void ResizeGraphics(int /*w*/, int /*h*/) {}
  // Takes ownership of the editor, also when attaching it fails.
  virtual void AttachGraphics(IGraphics* pGraphics);
  virtual bool SendMidiMsg(IMidiMsg* /*pMsg*/) { return false; }
  virtual void RedrawParamControls();
  virtual void DirtyPTCompareState() {}
  virtual void PresetsChangedByHost() {}
  virtual void SetBlockSize(int blockSize);

  // Holds the plug-in mutex for the scope.
  class IMutexLock
  {
  public:
    explicit IMutexLock(IPlugBase* pPlug) : mLock(&pPlug->mMutex) {}

  private:
    WDL_MutexLock mLock;
  };

  IParam* GetParam(int idx) { return idx >= 0 && idx < NParams() ? &mParams[idx] : nullptr; }
  const IParam* GetParam(int idx) const { return idx >= 0 && idx < NParams() ? &mParams[idx] : nullptr; }
  int NParams() const { return static_cast<int>(mParams.size()); }

  // Calls OnParamChange for every parameter in index order.
  void OnParamReset();

  // State: the parameter values as little-endian doubles in index order.
  bool SerializeParams(ByteChunk* pChunk);
  int UnserializeParams(ByteChunk* pChunk, int startPos);

  // Presets.
  void MakeDefaultPreset(const char* name = nullptr, int nPresets = 1);
  bool RestorePreset(int idx);
  int NPresets() const { return static_cast<int>(mPresets.size()); }
  int GetCurrentPresetIdx() const { return mCurrentPresetIdx; }
  const IPreset* GetPreset(int idx) const { return idx >= 0 && idx < NPresets() ? &mPresets[idx] : nullptr; }

  // Processing entry for the host adapters, on the audio thread: takes the
  // plug-in mutex, flushes subnormals, and hands the effect two inputs and two
  // outputs, using its own buffers for channels the host does not connect.
  // While bypassed it copies input to output instead of processing.
  void ProcessBuffers(double** inputs, int nInputs, double** outputs, int nOutputs, int nFrames);
  // The same for a host's float buffers, in pieces of at most maxFrames
  // through the caller's double scratch (two channels of maxFrames each
  // way). A piece's inputs are read before its outputs are written, so the
  // host may hand the same memory for both.
  void ProcessFloatBuffers(const float* const* inputs, int nInputs, float* const* outputs, int nOutputs, int nFrames,
                           double* scratchIn, double* scratchOut, int maxFrames);
  void SetBypassed(bool bypassed) { mBypassed = bypassed; }
  bool IsBypassed() const { return mBypassed; }

  void SetSampleRate(double sampleRate) { mSampleRate = sampleRate; }
  double GetSampleRate() const { return mSampleRate; }
  int GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }

  IGraphics* GetGUI() { return mGraphics; }

  const char* GetEffectName() const { return mEffectName.c_str(); }
  const char* GetProductName() const { return mProductName.c_str(); }
  const char* GetMfrName() const { return mMfrName.c_str(); }
  int GetUniqueID() const { return mUniqueID; }
  int GetMfrID() const { return mMfrID; }
  // 0x10100, or 10100 when decimal.
  int GetEffectVersion(bool decimal) const;
  std::string GetEffectVersionStr() const; // "v1.1.0"
  int GetLatency() const { return mLatency; }
  bool DoesMIDI() const { return mDoesMIDI; }
  bool DoesStateChunks() const { return mStateChunks; }
  bool IsInst() const { return mIsInst; }
  int GetSideChainChannels() const { return mScChans; }
  const std::vector<ChannelIO>& ChannelIOs() const { return mChannelIO; }
  int NInChannels() const { return mMaxNIn; }
  int NOutChannels() const { return mMaxNOut; }

  WDL_Mutex mMutex;

protected:
  IGraphics* mGraphics = nullptr;

private:
  void EnsureScratch(int nFrames);

  std::vector<IParam> mParams;
  std::vector<IPreset> mPresets;
  int mCurrentPresetIdx = 0;
  std::vector<ChannelIO> mChannelIO;
  int mMaxNIn = 0, mMaxNOut = 0;
  std::string mEffectName, mProductName, mMfrName;
  int mVersion, mUniqueID, mMfrID, mLatency;
  bool mDoesMIDI, mStateChunks, mIsInst;
  int mScChans;
  double mSampleRate = 44100.0;
  std::atomic<int> mBlockSize{0};
  std::atomic<bool> mBypassed{false};

  // Stand-ins for channels the host leaves unconnected: silent inputs and
  // outputs nobody hears. Sized outside the audio thread.
  std::vector<double> mScratchIn, mScratchOut; // swapped in under mMutex
  std::atomic<int> mScratchFrames{0}; // written under mMutex
};
