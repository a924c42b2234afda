/*
 * Wrappers over the host's description objects: the collection owns its descriptors, each
 * descriptor its components, each component its property maps, all held in vectors of unique
 * pointers. A pointer handed out stays valid until its owner is destroyed, since growing a vector
 * moves only the unique pointers, not the wrappers.
 */
#pragma once
// The library's collection over the host's, with the descriptor, component
// and property-map wrappers it hands out. Wrappers own what they hand out;
// the host's objects stay the host's.

#include "AAX_ICollection.h"

#include <memory>
#include <vector>

// Holds the host's map, possibly null, without owning it.
class AAX_VPropertyMap final : public AAX_IPropertyMap
{
public:
  explicit AAX_VPropertyMap(AAX_IACFHostPropertyMap* host) : mHost(host) {}
  AAX_Result AddProperty(AAX_EProperty property, AAX_CPropertyValue value) override;
  AAX_IACFHostPropertyMap* Host() const { return mHost; }

private:
  AAX_IACFHostPropertyMap* mHost;
};

// Wraps one host component, possibly null; the host pointer is not released here.
class AAX_VComponentDescriptor final : public AAX_IComponentDescriptor
{
public:
  explicit AAX_VComponentDescriptor(AAX_IACFHostComponentDescriptor* host) : mHost(host) {}
  AAX_Result AddAudioIn(AAX_CFieldIndex field) override;
  AAX_Result AddAudioOut(AAX_CFieldIndex field) override;
  AAX_Result AddAudioBufferLength(AAX_CFieldIndex field) override;
  AAX_Result AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name,
                         uint32_t channelMask) override;
  AAX_Result AddPrivateData(AAX_CFieldIndex field, int32_t bytes) override;
  AAX_Result AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* ids, uint32_t count) override;
  AAX_Result AddAuxOutputStem(uint32_t stemFormat, const char* name) override;
  AAX_IPropertyMap* NewPropertyMap() override;
  AAX_Result AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties) override;
  AAX_IACFHostComponentDescriptor* Host() const { return mHost; }

private:
  AAX_IACFHostComponentDescriptor* mHost;
  // Every map NewPropertyMap made, searched by AddProcessProc_Native to recognise its own maps.
  std::vector<std::unique_ptr<AAX_VPropertyMap>> mPropertyMaps;
};

class AAX_VEffectDescriptor final : public AAX_IEffectDescriptor
{
public:
  explicit AAX_VEffectDescriptor(AAX_IACFHostEffectDescriptor* host) : mHost(host) {}
  AAX_Result AddName(const char* name) override;
  AAX_Result AddCategory(uint32_t category) override;
  AAX_IComponentDescriptor* NewComponentDescriptor() override;
  AAX_Result AddComponent(AAX_IComponentDescriptor* component) override;
  AAX_Result AddProcPtr(void* proc, AAX_EProcPtrID id) override;
  // Lets the collection hand the host its own descriptor in AddEffect.
  AAX_IACFHostEffectDescriptor* Host() const { return mHost; }

private:
  AAX_IACFHostEffectDescriptor* mHost;
  // Every component NewComponentDescriptor made; AddComponent accepts only these.
  std::vector<std::unique_ptr<AAX_VComponentDescriptor>> mComponents;
};

// Built per registration by ACFRegisterPlugin and destroyed when it returns, which frees every
// wrapper below it.
class AAX_VCollection final : public AAX_ICollection
{
public:
  // Asks the host object for its collection interface; without one every
  // operation reports -20004.
  explicit AAX_VCollection(IACFUnknown* host);
  AAX_IEffectDescriptor* NewDescriptor() override;
  AAX_Result AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor) override;
  AAX_Result SetManufacturerName(const char* name) override;
  AAX_Result AddPackageName(const char* name) override;
  AAX_Result SetPackageVersion(uint32_t version) override;
  // The host's collection interface, or null.
  AAX_IACFHostCollection* HostCollection() const { return mHost; }

private:
  AAX_IACFHostCollection* mHost = nullptr;
  // Only descriptors that have a host descriptor are stored here.
  std::vector<std::unique_ptr<AAX_VEffectDescriptor>> mDescriptors;
};
