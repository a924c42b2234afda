#pragma once
// A small AAX host: loads a plug-in module, registers it while recording
// everything the module describes, creates its objects by procedure id,
// renders audio through a component's processing procedure and moves state
// chunks in host records. Used by the aax_host tool, the module tests and
// the validator.

#include "AAX.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace aax_host {

// 'Trnv' -> "Trnv"; bytes outside printable ASCII show as '?'.
std::string FourCCText(uint32_t id);

struct Field
{
  enum Kind
  {
    kAudioIn,
    kAudioOut,
    kBufferLength,
    kMIDINode,
    kPrivateData,
    kMeters
  };
  Field(Kind k, AAX_CFieldIndex i) : kind(k), index(i) {}
  Kind kind;
  AAX_CFieldIndex index;
  uint32_t nodeType = 0; // MIDI nodes
  std::string name; // MIDI nodes
  uint32_t mask = 0; // MIDI nodes
  int32_t bytes = 0; // private data
  std::vector<AAX_CTypeID> meterIDs;
};

struct Property
{
  uint32_t id;
  int32_t value;
};

struct Component
{
  std::vector<Field> fields; // in the order registered
  std::vector<std::pair<uint32_t, std::string>> auxOutputStems;
  std::vector<Property> properties; // the map given with the processing procedure
  AAX_CProcessProc processProc = nullptr;
  // The value of a property, or fallback when the map lacks it.
  int32_t PropertyValue(uint32_t id, int32_t fallback = 0) const;
  bool HasProperty(uint32_t id) const;
};

struct Effect
{
  std::vector<std::string> names;
  std::vector<uint32_t> categories;
  std::vector<Component> components; // those added to the descriptor
  std::map<int32_t, void*> procs; // creation procedures by id
};

// What the host learnt from one registration.
struct Registration
{
  AAX_Result result = 0;
  bool definitionGiven = false; // the module handed back the plug-in definition
  std::vector<std::string> packageNames;
  std::vector<std::string> manufacturerNames;
  bool versionSet = false;
  uint32_t packageVersion = 0;
  std::vector<std::string> effectIDs; // effects added to the collection
  std::vector<Effect> effects; // their descriptors, same order
  std::vector<std::string> log; // every call the module made, in order

  const Effect* FindEffect(const std::string& id) const;
};

// How the host answers, for tests of the module's failure handling.
struct HostOptions
{
  bool giveCollection = true; // the host object answers the collection interface
  bool giveDefinition = true; // the collection answers the plug-in definition interface
  bool giveDescriptor = true; // the collection makes effect descriptors
  int failComponent = -1; // this AddComponent call (from 0) fails with failResult
  AAX_Result failResult = -20030;
  bool throwInAddName = false; // the descriptor throws when given a name
};

using RegisterFn = std::function<AAX_Result(IACFUnknown* host, IACFUnknown** pluginDefinition)>;

// Runs one registration against a fresh host collection.
Registration RunRegistration(const RegisterFn& registerPlugin, const HostOptions& options = {});

// A loaded module and its seven entry points.
class AaxModule
{
public:
  // Null with *error set when the file cannot be loaded or lacks an entry point.
  static std::unique_ptr<AaxModule> Load(const std::string& path, std::string* error);
  ~AaxModule();
  AaxModule(const AaxModule&) = delete;
  AaxModule& operator=(const AaxModule&) = delete;

  Registration Register(const HostOptions& options = {}) const;

  ACFCanUnloadNowProc CanUnloadNow = nullptr;
  ACFGetClassFactoryProc GetClassFactory = nullptr;
  ACFGetSDKVersionProc GetSDKVersion = nullptr;
  ACFRegisterComponentProc RegisterComponent = nullptr;
  ACFRegisterPluginProc RegisterPlugin = nullptr;
  ACFShutdownProc Shutdown = nullptr;
  ACFStartupProc Startup = nullptr;

private:
  AaxModule() = default;
  void* mHandle = nullptr;
};

// Objects the creation procedures make; null when the effect has no such
// procedure or the procedure made none. The caller owns them.
std::unique_ptr<AAX_IEffectParameters> CreateParameters(const Effect& effect);
std::unique_ptr<AAX_IEffectGUI> CreateGUI(const Effect& effect);

// One plug-in instance on one component: its parameter object, the
// controller the host gives it, and its processing context.
class AaxInstance
{
public:
  // Creates and initialises the parameter object; ok() tells whether both worked.
  AaxInstance(const Effect& effect, const Component& component, double sampleRate = 48000.0);
  ~AaxInstance();
  AaxInstance(const AaxInstance&) = delete;
  AaxInstance& operator=(const AaxInstance&) = delete;

  bool ok() const { return mParams && mInitResult == AAX_SUCCESS; }
  AAX_Result InitResult() const { return mInitResult; }
  AAX_IEffectParameters* Parameters() const { return mParams.get(); }
  int NumInputs() const { return mNumIn; }
  int NumOutputs() const { return mNumOut; }

  // Runs one block through the component's processing procedure: inputs
  // and outputs hold NumInputs() and NumOutputs() channel pointers.
  void Render(double* const* inputs, double* const* outputs, int32_t nFrames);

private:
  class Controller;
  const Component& mComponent;
  std::unique_ptr<Controller> mController;
  std::vector<std::vector<unsigned char>> mFieldData; // per field number
  std::vector<void*> mContext; // per field number
  std::vector<double*> mIn, mOut;
  int32_t mLength = 0;
  int mNumIn = 0, mNumOut = 0;
  std::unique_ptr<AAX_IEffectParameters> mParams;
  AAX_Result mInitResult = AAX_ERROR_NULL_OBJECT;
};

// A host chunk record: header of 56 bytes, then the data.
struct ChunkRecord
{
  explicit ChunkRecord(size_t dataBytes = 0) : bytes(kAAX_ChunkHeaderBytes + dataBytes, 0) {}
  std::vector<unsigned char> bytes;

  AAX_SPlugInChunk View() { return {bytes.data(), static_cast<uint32_t>(bytes.size())}; }
  int32_t SizeField() const;
  void SetSizeField(int32_t size);
  AAX_CTypeID ChunkID() const;
  void SetChunkID(AAX_CTypeID id);
  unsigned char* Data() { return bytes.data() + kAAX_ChunkHeaderBytes; }
};

// The host's save: asks the size, makes a record of that size, stamps the
// chunk id and lets the plug-in fill it.
AAX_Result SaveChunk(AAX_IEffectParameters* params, AAX_CTypeID chunkID, ChunkRecord* record);

// The registration as text, one item a line (what the aax_host tool prints).
std::string Describe(const Registration& reg);

} // namespace aax_host
