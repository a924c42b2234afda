#pragma once
// The module interface between ProTools and an RTAS plug-in: the four entry
// points, the open and close procedures handed to "DAE.DLL", and the requests
// of the dispatcher behind _PI_GetRoutineDescriptor. Plain C layout, so a host
// needs nothing of the library's classes.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes; 0 is success.
enum
{
  kPIErr_NoErr = 0,
  kPIErr_Generic = -7401, // an exception other than the library's own
  kPIErr_NoGroup = -7003, // no group object could be made
  kPIErr_NoProcess = -7053, // the process creator made no process
  kPIErr_OutOfMemory = -9006,
  kPIErr_UnknownChunk = -7157, // chunk id, index or record not accepted
  kPIErr_BadRequest = -7402, // unknown request, routine, type or process
  kPIErr_NotOpen = -7404 // the module is not open
};

// The value WinPlugInOpen accepts.
enum
{
  kPIOpenSelector = 73
};

typedef int16_t (*PI_OpenProc)(void);
typedef void (*PI_CloseProc)(void);
// Exported by ProTools' "DAE.DLL" (here "DAE.so"), looked up when the module loads.
typedef void (*PI_SetPlugInOpenAndCloseProcs)(PI_OpenProc openProc, PI_CloseProc closeProc);
#define PI_DAE_MODULE_NAME "DAE.so"
#define PI_SET_PROCS_NAME "SetPlugInOpenAndCloseProcs"

typedef int32_t (*PI_DispatchProc)(int32_t request, void* params);

typedef struct PI_RoutineDescriptor
{
  uint32_t mVersion;
  PI_DispatchProc mDispatch;
} PI_RoutineDescriptor;

enum
{
  kPIMainRoutine = 0,
  kPIRoutineVersion = 1
};

// Dispatcher requests and the record each one takes.
enum PI_Request
{
  kPIReq_GetGroupInfo = 1, // PI_GroupInfo
  kPIReq_GetTypeInfo, // PI_TypeInfo
  kPIReq_NewProcess, // PI_NewProcessParams
  kPIReq_DeleteProcess, // PI_ProcessInfo (mProcess)
  kPIReq_GetProcessInfo, // PI_ProcessInfo
  kPIReq_PrepareProcess, // PI_PrepareParams
  kPIReq_Render, // PI_RenderParams
  kPIReq_SetControlValue, // PI_ControlParams
  kPIReq_GetControlValue, // PI_ControlParams
  kPIReq_GetNumChunks, // PI_ChunkParams: mValue out
  kPIReq_GetChunkID, // PI_ChunkParams: mIndex in, mChunkID out
  kPIReq_GetChunkSize, // PI_ChunkParams: mChunkID in, mValue out
  kPIReq_GetChunk, // PI_ChunkParams: mChunkID, mRecord, mRecordLength
  kPIReq_SetChunk, // PI_ChunkParams: mChunkID, mRecord, mRecordLength
  kPIReq_CompareChunk, // PI_ChunkParams: mRecord, mRecordLength in, mValue out (1 = equal)
  kPIReq_SetViewPort // PI_ViewParams
};

enum
{
  kPIMaxNames = 256,
  kPIMaxGestalts = 32
};

typedef struct PI_GroupInfo
{
  char mMfrNames[kPIMaxNames];
  uint32_t mMfrID;
  char mProductNames[kPIMaxNames];
  int32_t mVersion;
  int32_t mNumGestalts;
  int32_t mGestalts[kPIMaxGestalts]; // ascending
  int32_t mNumTypes;
  char mViewClass[64]; // the class of the plug-in's window, "" until registered
} PI_GroupInfo;

typedef struct PI_TypeInfo
{
  int32_t mIndex; // in: 0-based, in the order the types were added
  uint32_t mTypeID;
  uint32_t mPlugInID;
  uint32_t mCategory;
  char mNames[kPIMaxNames];
  int32_t mSupport;
  int32_t mInputStem, mOutputStem;
  int32_t mInputChannels, mOutputChannels; // 0 when the stem code is -1
  int32_t mNumGestalts;
  int32_t mGestalts[kPIMaxGestalts]; // ascending
} PI_TypeInfo;

typedef struct PI_Process PI_Process; // opaque to the host

typedef struct PI_NewProcessParams
{
  int32_t mTypeIndex;
  PI_Process* mProcess; // out
} PI_NewProcessParams;

typedef struct PI_ProcessInfo
{
  PI_Process* mProcess;
  uint32_t mProcessType; // the plug-in id the process carries
  int32_t mNumInputs, mNumOutputs;
  int32_t mNumControls; // control numbers run from 1
  int32_t mCompareStateChanges;
} PI_ProcessInfo;

typedef struct PI_PrepareParams
{
  PI_Process* mProcess;
  double mSampleRate;
  int32_t mMaxFrames;
} PI_PrepareParams;

typedef struct PI_RenderParams
{
  PI_Process* mProcess;
  float* const* mInputs; // mNumInputs of the process
  float* const* mOutputs; // mNumOutputs of the process
  int32_t mNumFrames;
} PI_RenderParams;

typedef struct PI_ControlParams
{
  PI_Process* mProcess;
  int32_t mIndex; // 1 is the master bypass
  int32_t mValue;
} PI_ControlParams;

typedef struct PI_ChunkParams
{
  PI_Process* mProcess;
  int32_t mIndex;
  uint32_t mChunkID;
  int32_t mValue;
  unsigned char* mRecord; // the host's chunk record: 56-byte header, then data
  int32_t mRecordLength; // bytes really there at mRecord
} PI_ChunkParams;

typedef struct PI_ViewParams
{
  PI_Process* mProcess;
  void* mWindow; // the host's window for the plug-in's editor; null takes it out again
} PI_ViewParams;

// The module's exports, the only symbols it makes visible.
#define PI_ENTRY __attribute__((visibility("default")))
PI_ENTRY int32_t NewPlugIn(void);
PI_ENTRY const PI_RoutineDescriptor* _PI_GetRoutineDescriptor(int32_t routine);
PI_ENTRY int32_t WinPlugInOpen(int32_t selector);
PI_ENTRY void WinPlugInClose(void);

#ifdef __cplusplus
}
#endif
