#pragma once
// The AAX library's basic types and the binary contract between the AAX host
// and a plug-in module: identifiers, results, the host's interfaces, the
// plug-in objects the host talks to, the chunk record and the processing
// procedure. Host and module are built with the same compiler; interfaces are
// classes of pure virtual operations, as in COM.

#include <cstdint>
#include <cstring>

using AAX_Result = int32_t;
using AAX_CTypeID = uint32_t; // four characters, the first in the top byte
using AAX_CBoolean = uint8_t;
using AAX_CFieldIndex = int32_t;
using AAX_CPropertyValue = int32_t;

enum AAX_EError : AAX_Result
{
  AAX_SUCCESS = 0,
  AAX_ERROR_INVALID_PARAMETER_ID = -20001,
  AAX_ERROR_NULL_OBJECT = -20004, // the host's side is missing
  AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
  AAX_ERROR_INVALID_CHUNK_ID = -20007, // also: a chunk record that cannot hold what it claims
  AAX_ERROR_UNIMPLEMENTED = -20009,
};
constexpr AAX_Result AAX_E_UNEXPECTED = static_cast<AAX_Result>(0x8000FFFFu);
constexpr AAX_Result AAX_S_FALSE = 1;

// Stem formats: the channel count sits in the low 16 bits.
enum AAX_EStemFormat : uint32_t
{
  AAX_eStemFormat_Mono = 0x00000001,
  AAX_eStemFormat_Stereo = 0x00010002,
  AAX_eStemFormat_LCR = 0x00020003,
  AAX_eStemFormat_Quad = 0x00040004,
  AAX_eStemFormat_5_0 = 0x00050005,
  AAX_eStemFormat_5_1 = 0x00060006,
  AAX_eStemFormat_6_1 = 0x00080007,
  AAX_eStemFormat_7_1_DTS = 0x000C0008,
  AAX_eStemFormat_None = 0xFF9C0000,
};
inline int AAX_STEM_FORMAT_CHANNEL_COUNT(uint32_t stemFormat) { return static_cast<int>(stemFormat & 0xFFFF); }

// Component properties; what the host makes of them is its own affair.
enum AAX_EProperty : uint32_t
{
  AAX_eProperty_ManufacturerID = 11,
  AAX_eProperty_ProductID = 12,
  AAX_eProperty_PlugInID_Native = 13,
  AAX_eProperty_PlugInID_AudioSuite = 14,
  AAX_eProperty_InputStemFormat = 51,
  AAX_eProperty_OutputStemFormat = 52,
  AAX_eProperty_56 = 56,
  AAX_eProperty_CanBypass = 60,
  AAX_eProperty_151 = 151,
};

enum AAX_EMIDINodeType : uint32_t
{
  AAX_eMIDINodeType_LocalInput = 0,
  AAX_eMIDINodeType_Global = 2,
  AAX_eMIDINodeType_Transport = 3,
};

// Ids of the creation procedures a description registers.
enum AAX_EProcPtrID : int32_t
{
  kAAX_ProcPtrID_Create_EffectParameters = 0, // AAX_CreateParametersProc
  kAAX_ProcPtrID_Create_EffectGUI = 1, // AAX_CreateGUIProc
};

constexpr AAX_CTypeID AAX_FourCC(const char (&s)[5])
{
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
constexpr AAX_CTypeID AAX_ID_None = AAX_FourCC("none");

struct AAX_UID
{
  uint32_t data1;
  uint16_t data2, data3;
  uint8_t data4[8];
  bool operator==(const AAX_UID& o) const
  {
    return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
  }
};
// The host's collection, asked of the host object at registration.
constexpr AAX_UID IID_AAX_HostCollection = {
  0x382B6A96, 0x7FD0, 0x11D6, {0xBC, 0xFE, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};
// The plug-in definition the host keeps, asked of the host's collection once described.
constexpr AAX_UID IID_AAX_PluginDefinition = {
  0x00EEF015, 0x7FD0, 0x11D6, {0x84, 0x85, 0x00, 0x30, 0x65, 0x42, 0xA0, 0x24}};

// Root of the objects the host hands over. Objects are owned by the host.
class IACFUnknown
{
public:
  // Stores the object's interface iid in *out and returns 0, or stores null
  // and returns a nonzero result when the object has no such interface.
  virtual AAX_Result QueryInterface(const AAX_UID& iid, void** out) = 0;

protected:
  ~IACFUnknown() = default;
};

// ---- Host side: what the AAX host implements -------------------------------

class AAX_IACFHostPropertyMap
{
public:
  virtual AAX_Result AddProperty(uint32_t property, AAX_CPropertyValue value) = 0;

protected:
  ~AAX_IACFHostPropertyMap() = default;
};

// void proc(void* const* contextsBegin, void* const* contextsEnd). Each
// context is an array of pointers indexed by field: 0 the input channel
// pointers (double* const*), 1 the output channel pointers, 2 the buffer
// length (int32_t*), other fields their node or private data.
using AAX_CProcessProc = void (*)(void* const* contextsBegin, void* const* contextsEnd);

class AAX_IACFHostComponentDescriptor
{
public:
  virtual AAX_Result AddAudioIn(AAX_CFieldIndex field) = 0;
  virtual AAX_Result AddAudioOut(AAX_CFieldIndex field) = 0;
  virtual AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) = 0;
  virtual AAX_Result AddMIDINode(AAX_CFieldIndex field, uint32_t nodeType, const char* name, uint32_t channelMask) = 0;
  virtual AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t bytes) = 0;
  virtual AAX_Result AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* ids, uint32_t count) = 0;
  virtual AAX_Result AddAuxOutputStem(uint32_t stemFormat, const char* name) = 0;
  // Null when the host gives none.
  virtual AAX_IACFHostPropertyMap* NewPropertyMap() = 0;
  virtual AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IACFHostPropertyMap* properties) = 0;

protected:
  ~AAX_IACFHostComponentDescriptor() = default;
};

class AAX_IACFHostEffectDescriptor
{
public:
  virtual AAX_Result AddName(const char* name) = 0;
  virtual AAX_Result AddCategory(uint32_t category) = 0;
  virtual AAX_IACFHostComponentDescriptor* NewComponentDescriptor() = 0;
  virtual AAX_Result AddComponent(AAX_IACFHostComponentDescriptor* component) = 0;
  // proc is an AAX_CreateParametersProc or AAX_CreateGUIProc, picked by id.
  virtual AAX_Result AddProcPtr(void* proc, int32_t id) = 0;

protected:
  ~AAX_IACFHostEffectDescriptor() = default;
};

class AAX_IACFHostCollection : public IACFUnknown
{
public:
  virtual AAX_IACFHostEffectDescriptor* NewDescriptor() = 0;
  virtual AAX_Result AddEffect(const char* effectID, AAX_IACFHostEffectDescriptor* descriptor) = 0;
  virtual AAX_Result SetManufacturerName(const char* name) = 0;
  virtual AAX_Result AddPackageName(const char* name) = 0;
  virtual AAX_Result SetPackageVersion(uint32_t version) = 0;

protected:
  ~AAX_IACFHostCollection() = default;
};

// The host's services to one plug-in instance.
class AAX_IController
{
public:
  virtual AAX_Result GetSampleRate(double* sampleRate) const = 0;
  virtual AAX_Result GetInputStemFormat(uint32_t* stemFormat) const = 0;
  virtual AAX_Result GetOutputStemFormat(uint32_t* stemFormat) const = 0;
  // Copies bytes into the instance's field of the processing context.
  virtual AAX_Result PostPacket(AAX_CFieldIndex field, const void* data, uint32_t bytes) = 0;

protected:
  ~AAX_IController() = default;
};

// ---- Plug-in side: the objects the creation procedures make ----------------

// The host's chunk record: a 56-byte host header (the 32-bit little-endian
// size field at offset 0, the chunk id at offset 20) followed by the data.
// fByteCount is how many bytes really exist at fRecord, header included.
struct AAX_SPlugInChunk
{
  unsigned char* fRecord = nullptr;
  uint32_t fByteCount = 0;
};
constexpr uint32_t kAAX_ChunkSizeOffset = 0;
constexpr uint32_t kAAX_ChunkIDOffset = 20;
constexpr uint32_t kAAX_ChunkHeaderBytes = 56;

class AAX_IEffectParameters
{
public:
  virtual ~AAX_IEffectParameters() = default;
  virtual AAX_Result Initialize(AAX_IController* controller) = 0;
  virtual AAX_Result GetNumberOfChanges(int32_t* changes) const = 0;
  virtual AAX_Result GetParameterNormalizedValue(const char* paramID, double* value) const = 0;
  virtual AAX_Result SetParameterNormalizedValue(const char* paramID, double value) = 0;
  virtual AAX_Result GetNumberOfChunks(int32_t* count) const = 0;
  virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const = 0;
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) = 0;
  virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) = 0;
  virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) = 0;
  virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) = 0;
};

struct AAX_Point
{
  float vert = 0.0f;
  float horz = 0.0f;
};

class AAX_IEffectGUI
{
public:
  virtual ~AAX_IEffectGUI() = default;
  // The parameter object of the instance this editor belongs to.
  virtual AAX_Result Initialize(AAX_IEffectParameters* parameters) = 0;
  // A native window to show the editor in; null takes it out again.
  virtual AAX_Result SetViewContainer(void* nativeView) = 0;
  virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
};

using AAX_CreateParametersProc = AAX_IEffectParameters* (*)();
using AAX_CreateGUIProc = AAX_IEffectGUI* (*)();

// ---- Module entry points ----------------------------------------------------

#define AAX_EXPORT extern "C" __attribute__((visibility("default")))
using ACFRegisterPluginProc = AAX_Result (*)(IACFUnknown* host, IACFUnknown** pluginDefinition);
using ACFRegisterComponentProc = AAX_Result (*)(IACFUnknown* host, uint32_t index, IACFUnknown** componentDefinition);
using ACFGetClassFactoryProc = AAX_Result (*)(IACFUnknown* host, const AAX_UID* classID, const AAX_UID* iid,
                                              void** factory);
using ACFCanUnloadNowProc = AAX_Result (*)(IACFUnknown* host);
using ACFStartupProc = AAX_Result (*)(IACFUnknown* host);
using ACFShutdownProc = AAX_Result (*)(IACFUnknown* host);
using ACFGetSDKVersionProc = AAX_Result (*)(uint64_t* version);
constexpr uint64_t kAAX_SDKVersion = 0x0002000100000000ull;
