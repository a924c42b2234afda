// The LV2 processing module: one descriptor per channel configuration, each
// instance a plug-in made through MakePlug and driven by the LV2 adapter.

#include "TarnvelLV2.h"

#include "EmbeddedImages.h"
#include "IPlugLV2.h"
#include "Tarnvel.h"

#include <lv2/core/lv2.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

__attribute__((constructor(101))) void AttachModule() { gHInstance = GetThisModuleInstance(); }

IPlugLV2* PlugOf(LV2_Handle h) { return static_cast<IPlugLV2*>(h); }

struct Descriptors
{
  std::vector<std::string> uris;
  std::vector<LV2_Descriptor> list;
};

const Descriptors& AllDescriptors();

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char* /*bundlePath*/,
                       const LV2_Feature* const* /*features*/)
{
  const Descriptors& all = AllDescriptors();
  const int config = static_cast<int>(descriptor - all.list.data());
  try
  {
    std::unique_ptr<IPlugBase> plug(MakePlug());
    auto* lv2 = dynamic_cast<IPlugLV2*>(plug.get());
    if (!lv2 || !lv2->PrepareLV2(config, sampleRate)) return nullptr;
    plug.release();
    return lv2;
  }
  catch (...)
  {
    return nullptr; // out of memory: the host is told the instance could not be made
  }
}

void ConnectPort(LV2_Handle h, uint32_t port, void* data) { PlugOf(h)->ConnectPort(port, data); }
void Activate(LV2_Handle h) { PlugOf(h)->Activate(); }
void Run(LV2_Handle h, uint32_t nFrames) { PlugOf(h)->Run(nFrames); }
void Deactivate(LV2_Handle /*h*/) {}
void Cleanup(LV2_Handle h) { delete PlugOf(h); }
// The control ports are the whole state: no state interface.
const void* ExtensionData(const char* /*uri*/) { return nullptr; }

const Descriptors& AllDescriptors()
{
  static const Descriptors all = [] {
    Descriptors d;
    for (const ChannelIO& io : ParseChannelIOStr(PLUG_CHANNEL_IO)) d.uris.push_back(TarnvelLV2PluginURI(io));
    for (const std::string& uri : d.uris)
      d.list.push_back(LV2_Descriptor{uri.c_str(), Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup,
                                      ExtensionData});
    return d;
  }();
  return all;
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
  const Descriptors& all = AllDescriptors();
  return index < all.list.size() ? &all.list[index] : nullptr;
}
