#pragma once
// The framework's RTAS process: owns one plug-in made by MakePlug(), maps its
// parameters onto host controls (control 1 is the master bypass, parameter i
// is control i + 2) and answers the host's chunk requests with the plug-in
// state behind the host's 56-byte header.
//
// Threads: chunk and control requests arrive on ProTools' threads; state and
// parameter changes take the plug-in mutex inside IPlugBase.

#include "CProcess.h"
#include "IPlugBase.h"

#include <memory>

class IPlugProcess : public virtual CEffectProcess
{
public:
  static constexpr int kBypassControl = 1;
  static constexpr int kFirstParamControl = 2;

  // Library, via the process creator: makes the plug-in.
  explicit IPlugProcess(uint32_t plugInID);
  ~IPlugProcess() override;

  // Chunk requests from ProTools; -7157 for anything not accepted.
  int32_t GetNumChunks(int32_t* numChunks) override;
  int32_t GetChunkID(int32_t index, uint32_t* chunkID) override;
  int32_t GetChunkSize(uint32_t chunkID, int32_t* size) override;
  int32_t GetChunk(uint32_t chunkID, SFicPlugInChunk* chunk) override;
  int32_t SetChunk(uint32_t chunkID, SFicPlugInChunk* chunk) override;
  int32_t CompareActiveChunk(SFicPlugInChunk* chunk, bool* isEqual) override;
  // Opens the plug-in's editor in the host's window, or closes it (null).
  int32_t SetViewPort(void* window) override;

  IPlugBase* GetPlug() const { return mPlug.get(); }
  uint32_t GetPlugInID() const { return mPlugInID; }
  void* GetModuleHandle() const { return mModuleHandle; }

protected:
  // Host control changes: bypass, or a parameter set by automation.
  void UpdateControlValueInAlgorithm(int32_t index) override;
  // The control value that stands for parameter idx's current value.
  bool ParamControlValue(int idx, int32_t* value) const;

private:
  uint32_t mPlugInID;
  void* mModuleHandle;
  std::unique_ptr<IPlugBase> mPlug;
  bool mViewOpen = false;
};
