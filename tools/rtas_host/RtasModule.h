#pragma once
// Loads an RTAS plug-in module the way ProTools does and talks to it through
// its dispatcher: group and type descriptions, instances, audio and chunks.
// Used by the rtas_host tool, the module tests and validators.
//
// Threads: one host thread per module; Render may run on another thread
// while no other request concerns the same instance.

#include "PlugInEntry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rtas_host {

// 'Trnv' for 0x54726E76.
std::string FourCCText(uint32_t id);

class RtasInstance;

class RtasModule
{
public:
  enum class OpenMode
  {
    kHandOver, // "DAE.so" is present: the module hands over its procedures, the host opens
    kAtLoad // no "DAE.so": the module opens itself when loaded, closes when unloaded
  };

  // Loads and opens the module. Null with *error set when the module does not
  // load, lacks an entry point, or its opening fails (*openResult gets the code).
  static std::unique_ptr<RtasModule> Load(const std::string& modulePath, OpenMode mode, std::string* error,
                                          int32_t* openResult = nullptr);
  // Closes the module (host-opened mode) and unloads it. Every instance must
  // be gone by then.
  ~RtasModule();
  RtasModule(const RtasModule&) = delete;
  RtasModule& operator=(const RtasModule&) = delete;

  OpenMode Mode() const { return mMode; }

  // The module's exports, for callers that test them directly.
  int32_t CallWinPlugInOpen(int32_t selector) const { return mWinOpen(selector); }
  void CallWinPlugInClose() const { mWinClose(); }
  int32_t CallNewPlugIn() const { return mNewPlugIn(); }
  const PI_RoutineDescriptor* GetRoutineDescriptor(int32_t routine) const { return mGetRoutine(routine); }

  // One dispatcher request; see PlugInEntry.h for the records.
  int32_t Dispatch(int32_t request, void* params) const { return mDispatch(request, params); }
  int32_t GetGroupInfo(PI_GroupInfo* info) const;
  int32_t GetTypeInfo(int32_t index, PI_TypeInfo* info) const;
  // A new instance of the type; null with *result set when the module refuses.
  std::unique_ptr<RtasInstance> CreateInstance(int32_t typeIndex, int32_t* result);

private:
  RtasModule() = default;

  OpenMode mMode = OpenMode::kHandOver;
  void* mDae = nullptr;
  void* mModule = nullptr;
  PI_OpenProc mOpen = nullptr;
  PI_CloseProc mClose = nullptr;
  bool mOpened = false;
  int32_t (*mNewPlugIn)() = nullptr;
  const PI_RoutineDescriptor* (*mGetRoutine)(int32_t) = nullptr;
  int32_t (*mWinOpen)(int32_t) = nullptr;
  void (*mWinClose)() = nullptr;
  PI_DispatchProc mDispatch = nullptr;
};

// One instance of an effect type; must not outlive its module.
class RtasInstance
{
public:
  static constexpr int32_t kHeaderSize = 56;
  static constexpr int32_t kChunkIDOffset = 20;

  RtasInstance(const RtasModule& module, PI_Process* process) : mModule(module), mProcess(process) {}
  ~RtasInstance(); // deletes the process
  RtasInstance(const RtasInstance&) = delete;
  RtasInstance& operator=(const RtasInstance&) = delete;

  PI_Process* Handle() const { return mProcess; }
  int32_t GetInfo(PI_ProcessInfo* info) const;
  int32_t Prepare(double sampleRate, int32_t maxFrames) const;
  // One pointer per input and output of the type.
  int32_t Render(float* const* inputs, float* const* outputs, int32_t nFrames) const;
  int32_t SetControl(int32_t index, int32_t value) const;
  // Opens the instance's editor in the host's window; null closes it.
  int32_t SetViewPort(void* window) const;
  int32_t GetControl(int32_t index, int32_t* value) const;

  int32_t GetNumChunks(int32_t* n) const;
  int32_t GetChunkID(int32_t index, uint32_t* id) const;
  int32_t GetChunkSize(uint32_t id, int32_t* size) const;
  // Raw requests on a record of the given length.
  int32_t ReadChunk(uint32_t id, unsigned char* record, int32_t length) const;
  int32_t WriteChunk(uint32_t id, unsigned char* record, int32_t length) const;
  int32_t CompareChunk(unsigned char* record, int32_t length, bool* equal) const;
  // Saves the chunk as ProTools stores it: a record of the size the instance
  // asks for, the host's header carrying the chunk id at offset 20.
  int32_t SaveChunk(uint32_t id, std::vector<unsigned char>* record) const;

private:
  int32_t ChunkRequest(int32_t request, PI_ChunkParams* p) const;

  const RtasModule& mModule;
  PI_Process* mProcess;
};

} // namespace rtas_host
