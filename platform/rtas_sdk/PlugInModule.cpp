// The module side of the RTAS library: the exported entry points, the open
// and close procedures, the load-time hand-over to "DAE.DLL", and the
// dispatcher through which every later host request reaches the group.
//
// Threads: opening, closing, descriptions, process creation and chunk
// requests run on host threads and are serialised by gModuleLock. Rendering
// runs on the host's audio thread and takes no library lock; the host must
// not delete a process while it renders it.

#include "CDAEError.h"
#include "CEffectGroup.h"
#include "PlugInEntry.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <new>

namespace {

std::recursive_mutex gModuleLock;
CEffectGroup* gGroup = nullptr;
int gOpenCount = 0;
bool gOpenedAtLoad = false;
int32_t gLoadResult = kPIErr_NoErr; // answered to every request when the load was refused

void DeleteGroup()
{
  delete gGroup;
  gGroup = nullptr;
}

int16_t OpenProc()
{
  std::lock_guard<std::recursive_mutex> lock(gModuleLock);
  if (gOpenCount > 0)
  {
    ++gOpenCount;
    return kPIErr_NoErr;
  }
  const int32_t result = NewPlugIn();
  if (result != kPIErr_NoErr) return static_cast<int16_t>(result);
  gOpenCount = 1;
  return kPIErr_NoErr;
}

void CloseProc()
{
  std::lock_guard<std::recursive_mutex> lock(gModuleLock);
  if (gOpenCount == 0) return;
  if (--gOpenCount == 0) DeleteGroup();
}

// Runs when the module is loaded and unloaded, like a Windows module's entry
// for process attach and detach.
struct ModuleLifetime
{
  ModuleLifetime()
  {
    void* dae = dlopen(PI_DAE_MODULE_NAME, RTLD_NOW | RTLD_NOLOAD);
    auto setProcs = dae ? reinterpret_cast<PI_SetPlugInOpenAndCloseProcs>(dlsym(dae, PI_SET_PROCS_NAME)) : nullptr;
    if (setProcs)
    {
      setProcs(OpenProc, CloseProc);
    }
    else
    {
      // No host to hand the procedures to: open now. A shared object cannot
      // refuse its own loading here, so a failed opening is remembered and
      // answered to every request instead.
      gLoadResult = OpenProc();
      gOpenedAtLoad = gLoadResult == kPIErr_NoErr;
    }
    if (dae) dlclose(dae);
  }
  ~ModuleLifetime()
  {
    std::lock_guard<std::recursive_mutex> lock(gModuleLock);
    if (gOpenedAtLoad) CloseProc();
    DeleteGroup(); // a host that never closed us
    gOpenCount = 0;
  }
};

CEffectProcess* FindProcess(PI_Process* handle)
{
  auto* process = reinterpret_cast<CEffectProcess*>(handle);
  if (!process || !gGroup->OwnsProcess(process)) throw CDAEError(kPIErr_BadRequest);
  return process;
}

template <size_t N>
void CopyText(char (&dst)[N], const std::string& src)
{
  std::snprintf(dst, N, "%s", src.c_str());
}

template <size_t N>
int32_t CopyGestalts(int32_t (&dst)[N], const std::set<int32_t>& src)
{
  int32_t n = 0;
  for (int32_t g : src)
  {
    if (n == static_cast<int32_t>(N)) break;
    dst[n++] = g;
  }
  return n;
}

int32_t Render(PI_RenderParams* p)
{
  auto* process = dynamic_cast<CEffectProcessRTAS*>(reinterpret_cast<CEffectProcess*>(p->mProcess));
  if (!process || p->mNumFrames < 0 || (p->mNumFrames > 0 && (!p->mInputs || !p->mOutputs))) return kPIErr_BadRequest;
  process->RenderAudio(p->mInputs, p->mOutputs, p->mNumFrames);
  return kPIErr_NoErr;
}

int32_t ChunkRequest(int32_t request, PI_ChunkParams* p)
{
  CEffectProcess* process = FindProcess(p->mProcess);
  SFicPlugInChunk record(p->mRecord, p->mRecordLength);
  switch (request)
  {
    case kPIReq_GetNumChunks: return process->GetNumChunks(&p->mValue);
    case kPIReq_GetChunkID: return process->GetChunkID(p->mIndex, &p->mChunkID);
    case kPIReq_GetChunkSize: return process->GetChunkSize(p->mChunkID, &p->mValue);
    case kPIReq_GetChunk: return process->GetChunk(p->mChunkID, &record);
    case kPIReq_SetChunk: return process->SetChunk(p->mChunkID, &record);
    case kPIReq_CompareChunk:
    {
      bool equal = p->mValue != 0;
      const int32_t result = process->CompareActiveChunk(&record, &equal);
      p->mValue = equal ? 1 : 0;
      return result;
    }
    default: return kPIErr_BadRequest;
  }
}

int32_t DispatchLocked(int32_t request, void* params)
{
  std::lock_guard<std::recursive_mutex> lock(gModuleLock);
  if (!gGroup) return gLoadResult != kPIErr_NoErr ? gLoadResult : kPIErr_NotOpen;

  switch (request)
  {
    case kPIReq_GetGroupInfo:
    {
      auto* info = static_cast<PI_GroupInfo*>(params);
      CopyText(info->mMfrNames, gGroup->GetManufacturerNames());
      info->mMfrID = gGroup->GetManufacturerID();
      CopyText(info->mProductNames, gGroup->GetProductNames());
      info->mVersion = gGroup->GetVersion();
      info->mNumGestalts = CopyGestalts(info->mGestalts, gGroup->GetGestalts());
      info->mNumTypes = gGroup->GetNumTypes();
      CopyText(info->mViewClass, gGroup->GetViewClass());
      return kPIErr_NoErr;
    }
    case kPIReq_GetTypeInfo:
    {
      auto* info = static_cast<PI_TypeInfo*>(params);
      const CEffectType* type = gGroup->GetType(info->mIndex);
      if (!type) return kPIErr_BadRequest;
      info->mTypeID = type->GetTypeID();
      info->mPlugInID = type->GetPlugInID();
      info->mCategory = type->GetCategory();
      CopyText(info->mNames, type->GetTypeNames());
      info->mSupport = type->GetSupportValue();
      info->mInputStem = type->GetInputStem();
      info->mOutputStem = type->GetOutputStem();
      info->mInputChannels = type->GetNumInputs();
      info->mOutputChannels = type->GetNumOutputs();
      info->mNumGestalts = CopyGestalts(info->mGestalts, type->GetGestalts());
      return kPIErr_NoErr;
    }
    case kPIReq_NewProcess:
    {
      auto* p = static_cast<PI_NewProcessParams*>(params);
      const CEffectType* type = gGroup->GetType(p->mTypeIndex);
      if (!type) return kPIErr_BadRequest;
      CEffectProcess* process = gGroup->AdoptProcess(type->CreateProcess());
      p->mProcess = reinterpret_cast<PI_Process*>(process);
      return kPIErr_NoErr;
    }
    case kPIReq_DeleteProcess:
    {
      auto* p = static_cast<PI_ProcessInfo*>(params);
      return gGroup->DeleteProcess(FindProcess(p->mProcess)) ? kPIErr_NoErr : kPIErr_BadRequest;
    }
    case kPIReq_GetProcessInfo:
    {
      auto* p = static_cast<PI_ProcessInfo*>(params);
      const CEffectProcess* process = FindProcess(p->mProcess);
      p->mProcessType = process->GetProcessType();
      p->mNumInputs = process->GetNumInputs();
      p->mNumOutputs = process->GetNumOutputs();
      p->mNumControls = process->GetNumControls();
      p->mCompareStateChanges = process->GetCompareStateChanges();
      return kPIErr_NoErr;
    }
    case kPIReq_PrepareProcess:
    {
      auto* p = static_cast<PI_PrepareParams*>(params);
      if (!(p->mSampleRate > 0.0) || p->mMaxFrames <= 0) return kPIErr_BadRequest;
      FindProcess(p->mProcess)->Prepare(p->mSampleRate, p->mMaxFrames);
      return kPIErr_NoErr;
    }
    case kPIReq_SetControlValue:
    {
      auto* p = static_cast<PI_ControlParams*>(params);
      return FindProcess(p->mProcess)->SetControlValue(p->mIndex, p->mValue);
    }
    case kPIReq_GetControlValue:
    {
      auto* p = static_cast<PI_ControlParams*>(params);
      return FindProcess(p->mProcess)->GetControlValue(p->mIndex, &p->mValue);
    }
    case kPIReq_GetNumChunks:
    case kPIReq_GetChunkID:
    case kPIReq_GetChunkSize:
    case kPIReq_GetChunk:
    case kPIReq_SetChunk:
    case kPIReq_CompareChunk: return ChunkRequest(request, static_cast<PI_ChunkParams*>(params));
    case kPIReq_SetViewPort:
    {
      auto* p = static_cast<PI_ViewParams*>(params);
      return FindProcess(p->mProcess)->SetViewPort(p->mWindow);
    }
    default: return kPIErr_BadRequest;
  }
}

// Every request is guarded: nothing the plug-in throws reaches the host.
int32_t Dispatch(int32_t request, void* params)
{
  if (!params) return kPIErr_BadRequest;
  try
  {
    if (request == kPIReq_Render) return Render(static_cast<PI_RenderParams*>(params));
    return DispatchLocked(request, params);
  }
  catch (const std::bad_alloc&)
  {
    return kPIErr_OutOfMemory;
  }
  catch (const CDAEError& e)
  {
    return e.GetError();
  }
  catch (...)
  {
    return kPIErr_Generic;
  }
}

const PI_RoutineDescriptor kMainRoutine = {kPIRoutineVersion, Dispatch};

// Defined last, after everything it uses in this file.
ModuleLifetime gModuleLifetime;

} // namespace

// Open procedure, on the thread ProTools opens the module on: makes the
// module's group and initialises it once.
extern "C" int32_t NewPlugIn(void)
{
  std::lock_guard<std::recursive_mutex> lock(gModuleLock);
  if (gGroup) return kPIErr_NoErr;
  int32_t result = kPIErr_NoErr;
  try
  {
    gGroup = CreateProcessGroup();
    if (!gGroup) return kPIErr_NoGroup;
    gGroup->Initialize();
  }
  catch (const CDAEError& e)
  {
    result = e.GetError();
  }
  catch (...)
  {
    result = kPIErr_Generic;
  }
  if (result != kPIErr_NoErr) DeleteGroup();
  return result;
}

// Host, any thread: the dispatcher for routine 0, null for any other.
extern "C" const PI_RoutineDescriptor* _PI_GetRoutineDescriptor(int32_t routine)
{
  return routine == kPIMainRoutine ? &kMainRoutine : nullptr;
}

// Host, on its opening thread: opens the module when given 73.
extern "C" int32_t WinPlugInOpen(int32_t selector)
{
  if (selector != kPIOpenSelector) return -1;
  return OpenProc();
}

// Host, on its opening thread: one close for each successful open.
extern "C" void WinPlugInClose(void) { CloseProc(); }
