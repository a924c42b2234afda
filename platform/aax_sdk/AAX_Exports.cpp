// The module's entry points: the only symbols a plug-in module exports.
// The host calls them on its loading thread.

#include "AAX_CEffectParameters.h"
#include "AAX_VCollection.h"

#include <memory>

AAX_EXPORT AAX_Result ACFRegisterPlugin(IACFUnknown* host, IACFUnknown** pluginDefinition)
{
  AAX_Result result;
  try
  {
    auto collection = std::make_unique<AAX_VCollection>(host);
    result = DescribeAaxEffect(collection.get());
    if (result == AAX_SUCCESS)
    {
      if (pluginDefinition) *pluginDefinition = nullptr;
      void* definition = nullptr;
      AAX_IACFHostCollection* hostCollection = collection->HostCollection();
      if (!pluginDefinition || !hostCollection ||
          hostCollection->QueryInterface(IID_AAX_PluginDefinition, &definition) != AAX_SUCCESS || !definition)
        result = AAX_ERROR_NULL_OBJECT;
      else
        *pluginDefinition = static_cast<IACFUnknown*>(definition);
    }
  }
  catch (...)
  {
    result = AAX_E_UNEXPECTED;
  }
  return result;
}

AAX_EXPORT AAX_Result ACFRegisterComponent(IACFUnknown* /*host*/, uint32_t /*index*/, IACFUnknown** componentDefinition)
{
  if (componentDefinition) *componentDefinition = nullptr;
  return AAX_SUCCESS;
}

AAX_EXPORT AAX_Result ACFGetClassFactory(IACFUnknown* /*host*/, const AAX_UID* /*classID*/, const AAX_UID* /*iid*/,
                                         void** factory)
{
  if (factory) *factory = nullptr;
  return AAX_ERROR_UNIMPLEMENTED;
}

// 0 when no object of this module is alive any more, else S_FALSE.
AAX_EXPORT AAX_Result ACFCanUnloadNow(IACFUnknown* /*host*/)
{
  return AAX_CEffectParameters::LiveObjects() == 0 ? AAX_SUCCESS : AAX_S_FALSE;
}

AAX_EXPORT AAX_Result ACFStartup(IACFUnknown* /*host*/) { return AAX_SUCCESS; }

AAX_EXPORT AAX_Result ACFShutdown(IACFUnknown* /*host*/) { return AAX_SUCCESS; }

AAX_EXPORT AAX_Result ACFGetSDKVersion(uint64_t* version)
{
  if (!version) return AAX_ERROR_NULL_OBJECT;
  *version = kAAX_SDKVersion;
  return AAX_SUCCESS;
}
