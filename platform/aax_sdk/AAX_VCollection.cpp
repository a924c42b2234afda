/*
 * Wrappers forward each description call to the host's matching object, answer -20004 when that
 * object is missing, and pass an empty string for a null name. Objects handed to the Add calls are
 * matched by address against those the same wrapper created, so the host only receives its own
 * objects back.
 */
#include "AAX_VCollection.h"

AAX_Result AAX_VPropertyMap::AddProperty(AAX_EProperty property, AAX_CPropertyValue value)
{
  return mHost ? mHost->AddProperty(property, value) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddAudioIn(AAX_CFieldIndex field)
{
  return mHost ? mHost->AddAudioIn(field) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddAudioOut(AAX_CFieldIndex field)
{
  return mHost ? mHost->AddAudioOut(field) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddAudioBufferLength(AAX_CFieldIndex field)
{
  return mHost ? mHost->AddAudioBufferLength(field) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddMIDINode(AAX_CFieldIndex field, AAX_EMIDINodeType type, const char* name,
                                                 uint32_t channelMask)
{
  // The node type goes to the host as its plain number; a null name becomes an empty string.
  return mHost ? mHost->AddMIDINode(field, type, name ? name : "", channelMask) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddPrivateData(AAX_CFieldIndex field, int32_t bytes)
{
  return mHost ? mHost->AddPrivateData(field, bytes) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddMeters(AAX_CFieldIndex field, const AAX_CTypeID* ids, uint32_t count)
{
  return mHost ? mHost->AddMeters(field, ids, count) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VComponentDescriptor::AddAuxOutputStem(uint32_t stemFormat, const char* name)
{
  return mHost ? mHost->AddAuxOutputStem(stemFormat, name ? name : "") : AAX_ERROR_NULL_OBJECT;
}

AAX_IPropertyMap* AAX_VComponentDescriptor::NewPropertyMap()
{
  // A wrapper is made even when the host gives no map, so the caller never sees null; its
  // AddProperty then reports -20004.
  mPropertyMaps.push_back(std::make_unique<AAX_VPropertyMap>(mHost ? mHost->NewPropertyMap() : nullptr));
  return mPropertyMaps.back().get();
}

AAX_Result AAX_VComponentDescriptor::AddProcessProc_Native(AAX_CProcessProc proc, AAX_IPropertyMap* properties)
{
  if (!mHost) return AAX_ERROR_NULL_OBJECT;
  // Only maps this component handed out are passed on to the host.
  AAX_IACFHostPropertyMap* hostMap = nullptr;
  // A map from another component, or null, leaves hostMap null, and the host is still called, with
  // a null map.
  for (const auto& map : mPropertyMaps)
    if (map.get() == properties) hostMap = map->Host();
  return mHost->AddProcessProc_Native(proc, hostMap);
}

AAX_Result AAX_VEffectDescriptor::AddName(const char* name)
{
  return mHost ? mHost->AddName(name ? name : "") : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VEffectDescriptor::AddCategory(uint32_t category)
{
  return mHost ? mHost->AddCategory(category) : AAX_ERROR_NULL_OBJECT;
}

AAX_IComponentDescriptor* AAX_VEffectDescriptor::NewComponentDescriptor()
{
  // As with property maps, a wrapper exists even when the host gives no component; AddComponent
  // later refuses it with -20004.
  mComponents.push_back(std::make_unique<AAX_VComponentDescriptor>(mHost ? mHost->NewComponentDescriptor() : nullptr));
  return mComponents.back().get();
}

AAX_Result AAX_VEffectDescriptor::AddComponent(AAX_IComponentDescriptor* component)
{
  if (!mHost) return AAX_ERROR_NULL_OBJECT;
  // A component this descriptor did not create, or null, gets -20004 without reaching the host.
  for (const auto& c : mComponents)
    if (c.get() == component) return c->Host() ? mHost->AddComponent(c->Host()) : AAX_ERROR_NULL_OBJECT;
  return AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VEffectDescriptor::AddProcPtr(void* proc, AAX_EProcPtrID id)
{
  return mHost ? mHost->AddProcPtr(proc, id) : AAX_ERROR_NULL_OBJECT;
}

AAX_VCollection::AAX_VCollection(IACFUnknown* host)
{
  void* collection = nullptr;
  // On failure mHost stays null, which turns every collection operation into -20004.
  if (host && host->QueryInterface(IID_AAX_HostCollection, &collection) == AAX_SUCCESS)
    mHost = static_cast<AAX_IACFHostCollection*>(collection);
}

AAX_IEffectDescriptor* AAX_VCollection::NewDescriptor()
{
  AAX_IACFHostEffectDescriptor* hostDescriptor = mHost ? mHost->NewDescriptor() : nullptr;
  // Unlike the nested wrappers, no descriptor wrapper is made without a host descriptor, so
  // callers must check for null.
  if (!hostDescriptor) return nullptr;
  mDescriptors.push_back(std::make_unique<AAX_VEffectDescriptor>(hostDescriptor));
  return mDescriptors.back().get();
}

AAX_Result AAX_VCollection::AddEffect(const char* effectID, AAX_IEffectDescriptor* descriptor)
{
  if (!mHost) return AAX_ERROR_NULL_OBJECT;
  // Descriptors from elsewhere, or null, are refused; a null effect id becomes an empty string.
  for (const auto& d : mDescriptors)
    if (d.get() == descriptor)
      return d->Host() ? mHost->AddEffect(effectID ? effectID : "", d->Host()) : AAX_ERROR_NULL_OBJECT;
  return AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VCollection::SetManufacturerName(const char* name)
{
  return mHost ? mHost->SetManufacturerName(name ? name : "") : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VCollection::AddPackageName(const char* name)
{
  return mHost ? mHost->AddPackageName(name ? name : "") : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AAX_VCollection::SetPackageVersion(uint32_t version)
{
  return mHost ? mHost->SetPackageVersion(version) : AAX_ERROR_NULL_OBJECT;
}
