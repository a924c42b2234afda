/*
 * Describes the effect to the RTAS library. The constructor hands the module handle to the
 * editors, then sets names and the group gestalt. AddEffectTypes turns each parsed channel
 * configuration into one effect type while type ids last, each sharing category, support value,
 * gestalts and process creator. Initialize runs the base initialisation before registering the
 * view class.
 */
#include "IPlugGroup.h"

#include "IPlugProcessRTAS.h"
#include "ModuleResources.h"
#include "config.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {
constexpr int32_t kGroupGestalt = 14;
constexpr int32_t kTypeSupport = 6;
constexpr int32_t kTypeGestalts[] = {8, 48, 55};
// Worked out at compile time from the configured category name; the assertion stops the build if
// that name maps to anything else.
constexpr uint32_t kCategory = RtasCategoryFromName(PLUG_CATEGORY);
static_assert(kCategory == 0x2000, "the product's category is Effect");
} // namespace

IPlugGroup::IPlugGroup()
{
  // The editors of this module find their images through the module handle.
  gHInstance = static_cast<HINSTANCE>(gThisModule);
  SetManufacturerNames(PLUG_MFR_NAMES_FOR_HOST, kPlugMfrID);
  SetProductNames(PLUG_NAMES_FOR_HOST, kPlugVersionValue);
  AddGestalt(kGroupGestalt);
}

void IPlugGroup::AddEffectTypes()
{
  AddEffectTypesFromConfig(*this, PLUG_CHANNEL_IO, kPlugTypeIDs, static_cast<int>(std::size(kPlugTypeIDs)));
}

void IPlugGroup::Initialize()
{
  CEffectGroup::Initialize();
  RegisterViewClass("IPlugDigiView");
}

int32_t StemCodeForChannels(int nChannels)
{
  static constexpr int32_t kStems[] = {0, 1, 2, 3, 5, 6, 8, 12}; // 1 to 8 channels
  // Example: 2 channels reads kStems[1], which is 1; 0 or 9 channels give -1 without indexing the
  // table.
  return nChannels >= 1 && nChannels <= 8 ? kStems[nChannels - 1] : -1;
}

void AddEffectTypesFromConfig(CEffectGroup& group, const char* channelIO, const uint32_t* typeIDs, int nTypeIDs)
{
  int nextID = 0;
  for (const ChannelIO& io : ParseChannelIOStr(channelIO))
  {
    // Types added for earlier configurations stay in the group.
    if (nextID >= nTypeIDs) return; // no id left for this configuration
    auto type = std::make_unique<CEffectTypeRTAS>(typeIDs[nextID], kPlugUniqueID, kCategory);
    type->SetTypeNames(PLUG_NAMES_FOR_HOST);
    type->SetSupportValue(kTypeSupport);
    type->SetStemFormats(StemCodeForChannels(io.mIn), StemCodeForChannels(io.mOut), 0);
    for (int32_t gestalt : kTypeGestalts) type->AddGestalt(gestalt);
    type->SetProcessCreator(CreateRtasProcess, 0);
    group.AddEffectType(type.release());
    ++nextID;
  }
}

CEffectProcess* CreateRtasProcess() { return new (std::nothrow) IPlugProcessRTAS(kPlugUniqueID); }

// The framework's group factory, called by NewPlugIn.
CEffectGroup* CreateProcessGroup() { return new (std::nothrow) IPlugGroup; }
