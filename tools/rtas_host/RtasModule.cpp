/*
 * Loads a plug-in shared library with dlopen, resolves its four exported entry points and the
 * dispatcher of its main routine, and opens it in one of two modes. After that, RtasModule and
 * RtasInstance send every request through that one dispatcher as a request code plus a parameter
 * record. In hand-over mode the DAE library is loaded and drained first, so the procedures the
 * module registers there while it loads can be collected after dlopen and then called. In at-load
 * mode the DAE library must not already be resident. Each RtasInstance wraps one process handle,
 * puts it into every record it dispatches, and deletes the process when it is destroyed.
 */
#include "RtasModule.h"

#include <dlfcn.h>

#include <cstring>

namespace rtas_host {

namespace {

// Casts the dlsym result to the wanted function type. A missing symbol gives null, which every
// caller checks.
template <typename F>
F Symbol(void* lib, const char* name)
{
  return reinterpret_cast<F>(dlsym(lib, name));
}

// Appends the pending dlerror text to what, giving for example "cannot load module: <reason>". The
// text is read once, because dlerror clears it.
std::string DlError(const char* what)
{
  const char* e = dlerror();
  return std::string(what) + (e ? std::string(": ") + e : std::string());
}

} // namespace

// Writes the most significant byte first, so id >> 24 becomes character 0. Zero bytes go in as NUL
// characters, and the string always stays four characters long.
std::string FourCCText(uint32_t id)
{
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((id >> (24 - 8 * i)) & 0xFF);
  return s;
}

std::unique_ptr<RtasModule> RtasModule::Load(const std::string& modulePath, OpenMode mode, std::string* error,
                                             int32_t* openResult)
{
  // Both error and openResult are optional; a local string takes the message when error is null.
  // On every early return below, the unique_ptr destructor closes whatever libraries were already
  // opened.
  std::string ignored;
  if (!error) error = &ignored;
  if (openResult) *openResult = kPIErr_NoErr;
  std::unique_ptr<RtasModule> m(new RtasModule);
  m->mMode = mode;

  if (mode == OpenMode::kHandOver)
  {
    // The DAE library is loaded before the module, so its SetPlugInOpenAndCloseProcs is resident
    // when the module's load code calls it.
    m->mDae = dlopen(RTAS_HOST_DAE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!m->mDae)
    {
      *error = DlError("cannot load " RTAS_HOST_DAE_PATH);
      return nullptr;
    }
    auto take = Symbol<void (*)(PI_OpenProc*, PI_CloseProc*)>(m->mDae, "DAE_TakePlugInProcs");
    if (!take)
    {
      *error = DlError("DAE has no DAE_TakePlugInProcs");
      return nullptr;
    }
    // Drains any procedures an earlier module left in the DAE library, so the take after dlopen
    // can only yield this module's.
    PI_OpenProc stale;
    PI_CloseProc staleClose;
    take(&stale, &staleClose);
  }
  else if (void* dae = dlopen(PI_DAE_MODULE_NAME, RTLD_NOW | RTLD_NOLOAD))
  {
    // RTLD_NOLOAD only tests whether a DAE library is already resident, and dlclose drops the
    // reference that test took. At-load mode refuses to go on while one is present.
    dlclose(dae);
    *error = "DAE is loaded by another module: cannot load without it";
    return nullptr;
  }

  // RTLD_NOW resolves all of the module's symbols here, so missing imports fail the load instead
  // of a later call.
  m->mModule = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->mModule)
  {
    *error = DlError("cannot load module");
    return nullptr;
  }
  // All four exports must resolve even though loading uses only the routine descriptor; the others
  // are reached through the Call accessors.
  m->mNewPlugIn = Symbol<int32_t (*)()>(m->mModule, "NewPlugIn");
  m->mGetRoutine = Symbol<const PI_RoutineDescriptor* (*)(int32_t)>(m->mModule, "_PI_GetRoutineDescriptor");
  m->mWinOpen = Symbol<int32_t (*)(int32_t)>(m->mModule, "WinPlugInOpen");
  m->mWinClose = Symbol<void (*)()>(m->mModule, "WinPlugInClose");
  if (!m->mNewPlugIn || !m->mGetRoutine || !m->mWinOpen || !m->mWinClose)
  {
    *error = "the module lacks an entry point";
    return nullptr;
  }
  const PI_RoutineDescriptor* routine = m->mGetRoutine(kPIMainRoutine);
  if (!routine || !routine->mDispatch)
  {
    *error = "the module has no dispatcher";
    return nullptr;
  }
  // Cached here; every later request of the module and its instances goes through this pointer.
  m->mDispatch = routine->mDispatch;

  if (mode == OpenMode::kHandOver)
  {
    // The module's load code ran during the dlopen above, so the DAE library now holds what it
    // handed over. Taking it also clears the slots for the next module.
    auto take = Symbol<void (*)(PI_OpenProc*, PI_CloseProc*)>(m->mDae, "DAE_TakePlugInProcs");
    take(&m->mOpen, &m->mClose);
    if (!m->mOpen || !m->mClose)
    {
      *error = "the module handed over no open and close procedures";
      return nullptr;
    }
    const int32_t result = m->mOpen();
    if (openResult) *openResult = result;
    if (result != kPIErr_NoErr)
    {
      *error = "opening failed: " + std::to_string(result);
      return nullptr;
    }
    // Set only after open succeeds, so the destructor calls the close procedure only for a module
    // that was actually opened.
    m->mOpened = true;
  }
  else
  {
    // The module opened itself while loading; a refusal shows in its answers.
    PI_GroupInfo info{};
    const int32_t result = m->GetGroupInfo(&info);
    if (openResult) *openResult = result;
    if (result != kPIErr_NoErr)
    {
      *error = "the module refused to load: " + std::to_string(result);
      return nullptr;
    }
  }
  return m;
}

// Tears down in reverse order of loading: close the module, unload it, then unload the DAE
// library. Instances dispatch through this object, so they must be destroyed first.
RtasModule::~RtasModule()
{
  if (mOpened && mClose) mClose();
  if (mModule) dlclose(mModule);
  if (mDae) dlclose(mDae);
}

int32_t RtasModule::GetGroupInfo(PI_GroupInfo* info) const { return Dispatch(kPIReq_GetGroupInfo, info); }

int32_t RtasModule::GetTypeInfo(int32_t index, PI_TypeInfo* info) const
{
  // Only the index is filled in here; the caller's record supplies everything else.
  info->mIndex = index;
  return Dispatch(kPIReq_GetTypeInfo, info);
}

std::unique_ptr<RtasInstance> RtasModule::CreateInstance(int32_t typeIndex, int32_t* result)
{
  // The process starts out null. A success code that comes with no process is still treated as a
  // refusal: the result is null and *result holds the success code.
  PI_NewProcessParams p{typeIndex, nullptr};
  const int32_t r = Dispatch(kPIReq_NewProcess, &p);
  if (result) *result = r;
  if (r != kPIErr_NoErr || !p.mProcess) return nullptr;
  return std::make_unique<RtasInstance>(*this, p.mProcess);
}

// Deletes the process through the module's dispatcher, which is why the module must outlive the
// instance. The result code is dropped.
RtasInstance::~RtasInstance()
{
  PI_ProcessInfo p{};
  p.mProcess = mProcess;
  mModule.Dispatch(kPIReq_DeleteProcess, &p);
}

int32_t RtasInstance::GetInfo(PI_ProcessInfo* info) const
{
  info->mProcess = mProcess;
  return mModule.Dispatch(kPIReq_GetProcessInfo, info);
}

int32_t RtasInstance::Prepare(double sampleRate, int32_t maxFrames) const
{
  PI_PrepareParams p{mProcess, sampleRate, maxFrames};
  return mModule.Dispatch(kPIReq_PrepareProcess, &p);
}

int32_t RtasInstance::Render(float* const* inputs, float* const* outputs, int32_t nFrames) const
{
  PI_RenderParams p{mProcess, inputs, outputs, nFrames};
  return mModule.Dispatch(kPIReq_Render, &p);
}

int32_t RtasInstance::SetControl(int32_t index, int32_t value) const
{
  PI_ControlParams p{mProcess, index, value};
  return mModule.Dispatch(kPIReq_SetControlValue, &p);
}

int32_t RtasInstance::SetViewPort(void* window) const
{
  PI_ViewParams p{mProcess, window};
  return mModule.Dispatch(kPIReq_SetViewPort, &p);
}

int32_t RtasInstance::GetControl(int32_t index, int32_t* value) const
{
  PI_ControlParams p{mProcess, index, 0};
  const int32_t r = mModule.Dispatch(kPIReq_GetControlValue, &p);
  // *value is written only on success; otherwise it keeps the caller's value.
  if (r == kPIErr_NoErr) *value = p.mValue;
  return r;
}

int32_t RtasInstance::ChunkRequest(int32_t request, PI_ChunkParams* p) const
{
  // All chunk requests share one record type, so the process handle is stamped in here and callers
  // fill only their own fields.
  p->mProcess = mProcess;
  return mModule.Dispatch(request, p);
}

int32_t RtasInstance::GetNumChunks(int32_t* n) const
{
  PI_ChunkParams p{};
  const int32_t r = ChunkRequest(kPIReq_GetNumChunks, &p);
  if (r == kPIErr_NoErr) *n = p.mValue;
  return r;
}

int32_t RtasInstance::GetChunkID(int32_t index, uint32_t* id) const
{
  PI_ChunkParams p{};
  p.mIndex = index;
  // *id works both ways. Its incoming value is sent in mChunkID, and whatever the module leaves
  // there is written back, even when the request fails.
  p.mChunkID = *id;
  const int32_t r = ChunkRequest(kPIReq_GetChunkID, &p);
  *id = p.mChunkID;
  return r;
}

int32_t RtasInstance::GetChunkSize(uint32_t id, int32_t* size) const
{
  PI_ChunkParams p{};
  p.mChunkID = id;
  const int32_t r = ChunkRequest(kPIReq_GetChunkSize, &p);
  if (r == kPIErr_NoErr) *size = p.mValue;
  return r;
}

int32_t RtasInstance::ReadChunk(uint32_t id, unsigned char* record, int32_t length) const
{
  PI_ChunkParams p{};
  p.mChunkID = id;
  p.mRecord = record;
  p.mRecordLength = length;
  return ChunkRequest(kPIReq_GetChunk, &p);
}

int32_t RtasInstance::WriteChunk(uint32_t id, unsigned char* record, int32_t length) const
{
  PI_ChunkParams p{};
  p.mChunkID = id;
  p.mRecord = record;
  p.mRecordLength = length;
  return ChunkRequest(kPIReq_SetChunk, &p);
}

int32_t RtasInstance::CompareChunk(unsigned char* record, int32_t length, bool* equal) const
{
  PI_ChunkParams p{};
  p.mRecord = record;
  p.mRecordLength = length;
  // *equal brings in a starting flag as 1 or 0, and is overwritten with the module's answer
  // whatever the result code is.
  p.mValue = *equal ? 1 : 0;
  const int32_t r = ChunkRequest(kPIReq_CompareChunk, &p);
  *equal = p.mValue != 0;
  return r;
}

int32_t RtasInstance::SaveChunk(uint32_t id, std::vector<unsigned char>* record) const
{
  int32_t size = 0;
  int32_t r = GetChunkSize(id, &size);
  if (r != kPIErr_NoErr) return r;
  // Sizes below the 56-byte header are refused as an unknown chunk. Otherwise the record gets
  // exactly the size asked for; for example, an answer of 100 gives 100 zeroed bytes.
  if (size < kHeaderSize) return kPIErr_UnknownChunk;
  record->assign(static_cast<size_t>(size), 0);
  // The id goes in little-endian at bytes 20 to 23 before the read, so the module finds its own id
  // in the header.
  for (int i = 0; i < 4; ++i)
    (*record)[static_cast<size_t>(kChunkIDOffset + i)] = static_cast<unsigned char>(id >> (8 * i));
  return ReadChunk(id, record->data(), size);
}

} // namespace rtas_host
