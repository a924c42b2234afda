/*
 * Plays the host side of an AAX plug-in in one process. RunRegistration hands the module a
 * HostObject whose only interface is a HostCollection. The module asks the collection for
 * HostDescriptors, asks each descriptor for HostComponents, and asks each component for
 * HostPropertyMaps. Each of these objects logs every call into Registration::log and copies what
 * it was given into Registration when AddComponent or AddEffect names it. AaxModule::Load opens
 * the library and resolves its entry points. AaxInstance turns one recorded Component into a
 * processing context and a Controller, ChunkRecord reads and writes header fields little-endian,
 * and Describe prints a Registration.
 */
#include "AaxModule.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace aax_host {

std::string FourCCText(uint32_t id)
{
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i)
  {
    const auto c = static_cast<unsigned char>(id >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7f) s[i] = static_cast<char>(c);
  }
  return s;
}

// A linear search where the first entry with a matching id wins when the module added the same
// property twice.
int32_t Component::PropertyValue(uint32_t id, int32_t fallback) const
{
  for (const Property& p : properties)
    if (p.id == id) return p.value;
  return fallback;
}

bool Component::HasProperty(uint32_t id) const
{
  return std::any_of(properties.begin(), properties.end(), [id](const Property& p) { return p.id == id; });
}

// effectIDs and effects are appended together in AddEffect, so index i of one matches index i of
// the other; with a repeated id the first effect is returned.
const Effect* Registration::FindEffect(const std::string& id) const
{
  for (size_t i = 0; i < effectIDs.size(); ++i)
    if (effectIDs[i] == id) return &effects[i];
  return nullptr;
}

namespace {

// Null names are stored and logged as "(null)", so the records never hold a null pointer.
std::string Str(const char* s) { return s ? s : "(null)"; }

// Keeps every property in call order, duplicates included; mProperties is public so the owning
// HostComponent can copy it.
class HostPropertyMap final : public AAX_IACFHostPropertyMap
{
public:
  explicit HostPropertyMap(std::vector<std::string>& log) : mLog(log) {}
  AAX_Result AddProperty(uint32_t property, AAX_CPropertyValue value) override
  {
    mLog.push_back("property " + std::to_string(property) + " " + std::to_string(value));
    mProperties.push_back({property, value});
    return AAX_SUCCESS;
  }
  std::vector<Property> mProperties;

private:
  std::vector<std::string>& mLog;
};

// Collects one component's fields, stems and properties in mData, which the descriptor copies when
// the module calls AddComponent. Anything added after that copy does not reach the Registration.
class HostComponent final : public AAX_IACFHostComponentDescriptor
{
public:
  explicit HostComponent(std::vector<std::string>& log) : mLog(log) {}

  AAX_Result AddAudioIn(AAX_CFieldIndex field) override { return Add({Field::kAudioIn, field}, "AddAudioIn"); }
  AAX_Result AddAudioOut(AAX_CFieldIndex field) override { return Add({Field::kAudioOut, field}, "AddAudioOut"); }
  AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) override
  {
    return Add({Field::kBufferLength, field}, "AddAudioBufferLength");
  }
  AAX_Result AddMIDINode(AAX_CFieldIndex field, uint32_t nodeType, const char* name, uint32_t mask) override
  {
    Field f{Field::kMIDINode, field};
    f.nodeType = nodeType;
    f.name = Str(name);
    f.mask = mask;
    return Add(f, "AddMIDINode");
  }
  AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t bytes) override
  {
    // A negative size is rejected here before Add, so unlike other rejected fields it leaves no
    // log entry.
    if (bytes < 0) return AAX_ERROR_NULL_OBJECT;
    Field f{Field::kPrivateData, field};
    f.bytes = bytes;
    return Add(f, "AddPrivateData");
  }
  AAX_Result AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* ids, uint32_t count) override
  {
    Field f{Field::kMeters, field};
    // With a null ids pointer the count is ignored and the field has no meter ids.
    if (ids) f.meterIDs.assign(ids, ids + count);
    return Add(f, "AddMeters");
  }
  AAX_Result AddAuxOutputStem(uint32_t stemFormat, const char* name) override
  {
    mLog.push_back("component.AddAuxOutputStem " + Str(name));
    mData.auxOutputStems.emplace_back(stemFormat, Str(name));
    return AAX_SUCCESS;
  }
  // The map is owned by this component and lives as long as it; the module only gets a pointer.
  AAX_IACFHostPropertyMap* NewPropertyMap() override
  {
    mLog.push_back("component.NewPropertyMap");
    mMaps.push_back(std::make_unique<HostPropertyMap>(mLog));
    return mMaps.back().get();
  }
  AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IACFHostPropertyMap* properties) override
  {
    mLog.push_back("component.AddProcessProc_Native");
    // A null procedure is logged but not recorded.
    if (!proc) return AAX_ERROR_NULL_OBJECT;
    mData.processProc = proc;
    // The map is matched by pointer identity. A map from another component, or an unknown pointer,
    // leaves properties unchanged. The copy is taken now, so properties added to the map
    // afterwards are not seen.
    for (const auto& m : mMaps)
      if (m.get() == properties) mData.properties = m->mProperties;
    return AAX_SUCCESS;
  }

  Component mData;

private:
  // Logs before checking, so rejected calls still appear in the log. It refuses a negative index
  // and an index this component already has: AddAudioIn(0) followed by AddAudioOut(0) makes the
  // second call fail.
  AAX_Result Add(const Field& f, const char* what)
  {
    mLog.push_back(std::string("component.") + what + " " + std::to_string(f.index));
    const bool taken =
      std::any_of(mData.fields.begin(), mData.fields.end(), [&](const Field& g) { return g.index == f.index; });
    if (f.index < 0 || taken) return AAX_ERROR_NULL_OBJECT;
    mData.fields.push_back(f);
    return AAX_SUCCESS;
  }

  std::vector<std::string>& mLog;
  std::vector<std::unique_ptr<HostPropertyMap>> mMaps;
};

// mComponentsAdded refers to the collection's counter, so failComponent counts AddComponent calls
// across all descriptors of one registration, not per descriptor.
class HostDescriptor final : public AAX_IACFHostEffectDescriptor
{
public:
  HostDescriptor(std::vector<std::string>& log, const HostOptions& options, int& componentsAdded)
    : mLog(log), mOptions(options), mComponentsAdded(componentsAdded)
  {}

  AAX_Result AddName(const char* name) override
  {
    mLog.push_back("descriptor.AddName " + Str(name));
    // The exception is thrown after the call is logged and leaves through the module's own code.
    if (mOptions.throwInAddName) throw std::runtime_error("host fault");
    mData.names.push_back(Str(name));
    return AAX_SUCCESS;
  }
  AAX_Result AddCategory(uint32_t category) override
  {
    mLog.push_back("descriptor.AddCategory " + std::to_string(category));
    mData.categories.push_back(category);
    return AAX_SUCCESS;
  }
  AAX_IACFHostComponentDescriptor* NewComponentDescriptor() override
  {
    mLog.push_back("descriptor.NewComponentDescriptor");
    mComponents.push_back(std::make_unique<HostComponent>(mLog));
    return mComponents.back().get();
  }
  AAX_Result AddComponent(AAX_IACFHostComponentDescriptor* component) override
  {
    mLog.push_back("descriptor.AddComponent");
    // The counter advances on every call, failing or not. With failComponent 1, call 0 succeeds,
    // call 1 returns failResult without recording its component, and call 2 succeeds again. The
    // default of -1 never matches a counter that starts at 0.
    if (mComponentsAdded++ == mOptions.failComponent) return mOptions.failResult;
    for (const auto& c : mComponents)
      if (c.get() == component)
      {
        // A copy of the component as it is now.
        mData.components.push_back(c->mData);
        return AAX_SUCCESS;
      }
    return AAX_ERROR_NULL_OBJECT;
  }
  AAX_Result AddProcPtr(void* proc, int32_t id) override
  {
    mLog.push_back("descriptor.AddProcPtr " + std::to_string(id));
    if (!proc) return AAX_ERROR_NULL_OBJECT;
    // A second procedure with the same id replaces the first.
    mData.procs[id] = proc;
    return AAX_SUCCESS;
  }

  Effect mData;

private:
  std::vector<std::string>& mLog;
  const HostOptions& mOptions;
  int& mComponentsAdded;
  std::vector<std::unique_ptr<HostComponent>> mComponents;
};

// Writes straight into the caller's Registration and owns every descriptor it hands out, so those
// pointers stay valid until it is destroyed.
class HostCollection final : public AAX_IACFHostCollection
{
public:
  HostCollection(Registration& reg, const HostOptions& options) : mReg(reg), mOptions(options) {}

  AAX_Result QueryInterface(const AAX_UID& iid, void** out) override
  {
    // out is cleared first, so an unanswered interface always leaves it null.
    if (!out) return AAX_ERROR_NULL_OBJECT;
    *out = nullptr;
    if (iid == IID_AAX_HostCollection) *out = static_cast<AAX_IACFHostCollection*>(this);
    // The collection, now filled, is the plug-in definition the host keeps.
    else if (iid == IID_AAX_PluginDefinition && mOptions.giveDefinition)
      *out = static_cast<IACFUnknown*>(this);
    return *out ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
  }
  AAX_IACFHostEffectDescriptor* NewDescriptor() override
  {
    mReg.log.push_back("collection.NewDescriptor");
    // With giveDescriptor off, the request is still logged but the module gets null.
    if (!mOptions.giveDescriptor) return nullptr;
    mDescriptors.push_back(std::make_unique<HostDescriptor>(mReg.log, mOptions, mComponentsAdded));
    return mDescriptors.back().get();
  }
  AAX_Result AddEffect(const char* effectID, AAX_IACFHostEffectDescriptor* descriptor) override
  {
    mReg.log.push_back("collection.AddEffect " + Str(effectID));
    // The descriptor is matched by pointer; its data is copied at this moment, so later additions
    // to it are not recorded. An unknown pointer records nothing.
    for (const auto& d : mDescriptors)
      if (d.get() == descriptor)
      {
        mReg.effectIDs.push_back(Str(effectID));
        mReg.effects.push_back(d->mData);
        return AAX_SUCCESS;
      }
    return AAX_ERROR_NULL_OBJECT;
  }
  AAX_Result SetManufacturerName(const char* name) override
  {
    mReg.log.push_back("collection.SetManufacturerName " + Str(name));
    // Repeated calls are all kept, in order.
    mReg.manufacturerNames.push_back(Str(name));
    return AAX_SUCCESS;
  }
  AAX_Result AddPackageName(const char* name) override
  {
    mReg.log.push_back("collection.AddPackageName " + Str(name));
    mReg.packageNames.push_back(Str(name));
    return AAX_SUCCESS;
  }
  AAX_Result SetPackageVersion(uint32_t version) override
  {
    mReg.log.push_back("collection.SetPackageVersion " + std::to_string(version));
    // versionSet tells a version explicitly set to 0 apart from no call at all.
    mReg.versionSet = true;
    mReg.packageVersion = version;
    return AAX_SUCCESS;
  }

private:
  Registration& mReg;
  const HostOptions& mOptions;
  int mComponentsAdded = 0;
  std::vector<std::unique_ptr<HostDescriptor>> mDescriptors;
};

// The object the host hands to the module: it knows only the collection.
class HostObject final : public IACFUnknown
{
public:
  HostObject(HostCollection& collection, const HostOptions& options) : mCollection(collection), mOptions(options) {}
  // Answers only the collection interface, and only when giveCollection is set; with it off, the
  // module gets null for every request.
  AAX_Result QueryInterface(const AAX_UID& iid, void** out) override
  {
    if (!out) return AAX_ERROR_NULL_OBJECT;
    *out = nullptr;
    if (iid == IID_AAX_HostCollection && mOptions.giveCollection)
      *out = static_cast<AAX_IACFHostCollection*>(&mCollection);
    return *out ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
  }

private:
  HostCollection& mCollection;
  const HostOptions& mOptions;
};

// Writes *error only on failure, and only when error is non-null.
template <typename T>
bool Resolve(void* handle, const char* name, T* out, std::string* error)
{
  *out = reinterpret_cast<T>(dlsym(handle, name));
  if (!*out && error) *error = std::string("missing entry point ") + name;
  return *out != nullptr;
}

} // namespace

// The host object, collection, descriptors, components and maps exist only during this call, so
// only the copies in reg outlive it.
Registration RunRegistration(const RegisterFn& registerPlugin, const HostOptions& options)
{
  Registration reg;
  HostCollection collection(reg, options);
  HostObject host(collection, options);
  IACFUnknown* definition = reinterpret_cast<IACFUnknown*>(&reg); // any non-null value: must be cleared
  reg.result = registerPlugin(&host, &definition);
  // True only when the module wrote back exactly the collection as IACFUnknown, the pointer
  // QueryInterface hands out for the definition. Leaving the sentinel in place or writing null
  // both give false.
  reg.definitionGiven = definition == static_cast<IACFUnknown*>(&collection);
  return reg;
}

std::unique_ptr<AaxModule> AaxModule::Load(const std::string& path, std::string* error)
{
  // RTLD_NOW resolves every undefined symbol at load, so a library that cannot be linked fails
  // here. RTLD_LOCAL keeps its symbols out of the global namespace.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
  {
    if (error) *error = dlerror();
    return nullptr;
  }
  // The handle is owned by m from here on, so every early return below closes the library through
  // the destructor.
  std::unique_ptr<AaxModule> m(new AaxModule);
  m->mHandle = handle;
  // The || chain stops at the first missing symbol, so *error names that symbol.
  if (!Resolve(handle, "ACFCanUnloadNow", &m->CanUnloadNow, error) ||
      !Resolve(handle, "ACFGetClassFactory", &m->GetClassFactory, error) ||
      !Resolve(handle, "ACFGetSDKVersion", &m->GetSDKVersion, error) ||
      !Resolve(handle, "ACFRegisterComponent", &m->RegisterComponent, error) ||
      !Resolve(handle, "ACFRegisterPlugin", &m->RegisterPlugin, error) ||
      !Resolve(handle, "ACFShutdown", &m->Shutdown, error) || !Resolve(handle, "ACFStartup", &m->Startup, error))
    return nullptr;
  return m;
}

AaxModule::~AaxModule()
{
  if (mHandle) dlclose(mHandle);
}

Registration AaxModule::Register(const HostOptions& options) const
{
  return RunRegistration([this](IACFUnknown* host, IACFUnknown** def) { return RegisterPlugin(host, def); }, options);
}

// Looks up the creation procedure by id, calls it and takes ownership of what it returns. A null
// result gives an empty pointer.
std::unique_ptr<AAX_IEffectParameters> CreateParameters(const Effect& effect)
{
  auto it = effect.procs.find(kAAX_ProcPtrID_Create_EffectParameters);
  if (it == effect.procs.end()) return nullptr;
  return std::unique_ptr<AAX_IEffectParameters>(reinterpret_cast<AAX_CreateParametersProc>(it->second)());
}

std::unique_ptr<AAX_IEffectGUI> CreateGUI(const Effect& effect)
{
  auto it = effect.procs.find(kAAX_ProcPtrID_Create_EffectGUI);
  if (it == effect.procs.end()) return nullptr;
  return std::unique_ptr<AAX_IEffectGUI>(reinterpret_cast<AAX_CreateGUIProc>(it->second)());
}

class AaxInstance::Controller final : public AAX_IController
{
public:
  // Reports the sample rate given at construction, and stem formats from the component's
  // properties, with AAX_eStemFormat_None when a property is absent.
  Controller(AaxInstance& instance, double sampleRate) : mInstance(instance), mSampleRate(sampleRate) {}
  AAX_Result GetSampleRate(double* sampleRate) const override
  {
    if (!sampleRate) return AAX_ERROR_NULL_OBJECT;
    *sampleRate = mSampleRate;
    return AAX_SUCCESS;
  }
  AAX_Result GetInputStemFormat(uint32_t* f) const override
  {
    if (!f) return AAX_ERROR_NULL_OBJECT;
    *f = static_cast<uint32_t>(
      mInstance.mComponent.PropertyValue(AAX_eProperty_InputStemFormat, int32_t(AAX_eStemFormat_None)));
    return AAX_SUCCESS;
  }
  AAX_Result GetOutputStemFormat(uint32_t* f) const override
  {
    if (!f) return AAX_ERROR_NULL_OBJECT;
    *f = static_cast<uint32_t>(
      mInstance.mComponent.PropertyValue(AAX_eProperty_OutputStemFormat, int32_t(AAX_eStemFormat_None)));
    return AAX_SUCCESS;
  }
  // Copies only into a private-data field with that index, only when data is non-null and bytes is
  // at most the declared size. The buffer holds at least that many bytes: with 4 declared, posting
  // 4 works and posting 6 fails.
  AAX_Result PostPacket(AAX_CFieldIndex field, const void* data, uint32_t bytes) override
  {
    for (const Field& f : mInstance.mComponent.fields)
      if (f.index == field && f.kind == Field::kPrivateData && data && bytes <= uint32_t(f.bytes))
      {
        std::memcpy(mInstance.mFieldData[size_t(field)].data(), data, bytes);
        return AAX_SUCCESS;
      }
    return AAX_ERROR_NULL_OBJECT;
  }

private:
  AaxInstance& mInstance;
  double mSampleRate;
};

// mComponent is a reference, so the Component passed in must outlive the instance.
AaxInstance::AaxInstance(const Effect& effect, const Component& component, double sampleRate)
  : mComponent(component), mController(std::make_unique<Controller>(*this, sampleRate))
{
  // A missing stem property reads as 0. Negative channel counts are clamped to 0.
  mNumIn = std::max(0, AAX_STEM_FORMAT_CHANNEL_COUNT(uint32_t(component.PropertyValue(AAX_eProperty_InputStemFormat))));
  mNumOut =
    std::max(0, AAX_STEM_FORMAT_CHANNEL_COUNT(uint32_t(component.PropertyValue(AAX_eProperty_OutputStemFormat))));
  mIn.assign(size_t(mNumIn), nullptr);
  mOut.assign(size_t(mNumOut), nullptr);

  // The context: one pointer per field number, each at the field's data.
  AAX_CFieldIndex maxField = -1;
  for (const Field& f : component.fields) maxField = std::max(maxField, f.index);
  // Both vectors are indexed by field number and may have gaps: fields 0 and 3 give size 4, and
  // slots 1 and 2 stay null with no data.
  mFieldData.resize(size_t(maxField + 1));
  mContext.assign(size_t(maxField + 1), nullptr);
  for (const Field& f : component.fields)
  {
    auto& data = mFieldData[size_t(f.index)];
    switch (f.kind)
    {
      // The slot points at mIn's array. mIn is never resized after the assign above, so the
      // pointer stays valid while Render overwrites the entries each block.
      case Field::kAudioIn: mContext[size_t(f.index)] = mIn.data(); break;
      case Field::kAudioOut: mContext[size_t(f.index)] = mOut.data(); break;
      // Points at mLength, which Render sets before each call.
      case Field::kBufferLength: mContext[size_t(f.index)] = &mLength; break;
      case Field::kPrivateData:
        // Private data gets at least 8 bytes, MIDI nodes a fixed 64, and meters one float per
        // meter id with a minimum of one; all start zeroed.
        data.assign(size_t(std::max(f.bytes, 8)), 0);
        mContext[size_t(f.index)] = data.data();
        break;
      case Field::kMIDINode:
        data.assign(64, 0);
        mContext[size_t(f.index)] = data.data();
        break;
      case Field::kMeters:
        data.assign(sizeof(float) * std::max<size_t>(f.meterIDs.size(), 1), 0);
        mContext[size_t(f.index)] = data.data();
        break;
    }
  }

  // The parameter object is created after the context is built. Without a creation procedure
  // mInitResult keeps AAX_ERROR_NULL_OBJECT and ok() is false.
  mParams = CreateParameters(effect);
  if (mParams) mInitResult = mParams->Initialize(mController.get());
}

AaxInstance::~AaxInstance() = default;

// Does nothing when the component has no processing procedure. The caller must supply at least
// NumInputs() and NumOutputs() pointers, which are copied into the arrays the context already
// points at.
void AaxInstance::Render(double* const* inputs, double* const* outputs, int32_t nFrames)
{
  if (!mComponent.processProc) return;
  std::copy(inputs, inputs + mNumIn, mIn.begin());
  std::copy(outputs, outputs + mNumOut, mOut.begin());
  mLength = nFrames;
  void* context = mContext.data();
  // The procedure gets a range of exactly one context pointer: this single instance.
  mComponent.processProc(&context, &context + 1);
}

int32_t ChunkRecord::SizeField() const
{
  uint32_t u = 0;
  // Reads 4 bytes little-endian: bytes 0x10 0x00 0x00 0x00 give 16.
  for (int i = 0; i < 4; ++i) u |= uint32_t(bytes[kAAX_ChunkSizeOffset + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

void ChunkRecord::SetSizeField(int32_t size)
{
  // Writes the low byte first, the same order SizeField reads.
  for (int i = 0; i < 4; ++i) bytes[kAAX_ChunkSizeOffset + i] = static_cast<unsigned char>(uint32_t(size) >> (8 * i));
}

AAX_CTypeID ChunkRecord::ChunkID() const
{
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(bytes[kAAX_ChunkIDOffset + i]) << (8 * i);
  return u;
}

void ChunkRecord::SetChunkID(AAX_CTypeID id)
{
  for (int i = 0; i < 4; ++i) bytes[kAAX_ChunkIDOffset + i] = static_cast<unsigned char>(id >> (8 * i));
}

// When GetChunkSize fails, record is left untouched. Otherwise it is replaced by a zeroed record
// of header plus size bytes and stamped with the chunk id. The size field stays zero unless
// GetChunk writes it.
AAX_Result SaveChunk(AAX_IEffectParameters* params, AAX_CTypeID chunkID, ChunkRecord* record)
{
  uint32_t size = 0;
  AAX_Result err = params->GetChunkSize(chunkID, &size);
  if (err != AAX_SUCCESS) return err;
  *record = ChunkRecord(size);
  record->SetChunkID(chunkID);
  AAX_SPlugInChunk view = record->View();
  return params->GetChunk(chunkID, &view);
}

// Each piece goes through a 256-byte buffer, so a longer piece is cut short.
std::string Describe(const Registration& reg)
{
  std::string out;
  char line[256];
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(line, sizeof line, fmt, args...);
    out += line;
  };
  add("result %d, definition %s\n", reg.result, reg.definitionGiven ? "given" : "not given");
  for (size_t e = 0; e < reg.effects.size(); ++e)
  {
    const Effect& effect = reg.effects[e];
    add("effect \"%s\"\n", reg.effectIDs[e].c_str());
    for (const std::string& n : effect.names) add("  name \"%s\"\n", n.c_str());
    for (uint32_t c : effect.categories) add("  category %u\n", c);
    for (size_t i = 0; i < effect.components.size(); ++i)
    {
      const Component& c = effect.components[i];
      add("  component %zu\n", i);
      for (const Field& f : c.fields)
      {
        // Indexed by Field::Kind, so the entries must stay in the enum's order.
        static const char* const kinds[] = {"audio in",  "audio out",    "buffer length",
                                            "MIDI node", "private data", "meters"};
        add("    field %d: %s", f.index, kinds[f.kind]);
        if (f.kind == Field::kMIDINode) add(" type %u \"%s\" mask 0x%x", f.nodeType, f.name.c_str(), f.mask);
        if (f.kind == Field::kPrivateData) add(" %d bytes", f.bytes);
        out += "\n";
      }
      for (const Property& p : c.properties)
      {
        // Ids in this range are printed as four characters, all others as eight hex digits.
        const bool isID = p.id >= AAX_eProperty_ManufacturerID && p.id <= AAX_eProperty_PlugInID_AudioSuite;
        if (isID)
          add("    property %u = '%s'\n", p.id, FourCCText(uint32_t(p.value)).c_str());
        else
          add("    property %u = 0x%08X\n", p.id, uint32_t(p.value));
      }
    }
    // procs is a std::map, so creation procedures print in ascending id order.
    for (const auto& [id, proc] : effect.procs) add("  creation procedure %d\n", id);
  }
  for (const std::string& n : reg.packageNames) add("package name \"%s\"\n", n.c_str());
  for (const std::string& n : reg.manufacturerNames) add("manufacturer name \"%s\"\n", n.c_str());
  // Printed only when SetPackageVersion was called, even if the version is 0.
  if (reg.versionSet) add("package version 0x%X\n", reg.packageVersion);
  return out;
}

} // namespace aax_host
