#pragma once
// The effect's RTAS description: the module's group with its names, ids and
// gestalt, one effect type per channel configuration, and the process factory.

#include "CEffectGroup.h"

#include <cstdint>
#include <string_view>

class IPlugGroup : public CEffectGroup
{
public:
  // Group factory, inside NewPlugIn on the opening thread.
  IPlugGroup();
  // Library's group initialisation, once: one type per channel configuration.
  void AddEffectTypes() override;
  // Library, inside NewPlugIn: initialises, then registers the view class.
  void Initialize() override;
};

// The stem code ProTools knows a side of a configuration by; -1 for channel
// counts outside 1 to 8.
int32_t StemCodeForChannels(int nChannels);

// The RTAS category value of a framework category name; none for unknown names.
constexpr uint32_t RtasCategoryFromName(std::string_view name)
{
  struct Row
  {
    std::string_view name;
    uint32_t value;
  };
  constexpr Row kRows[] = {
    {"None", kPICategory_None},
    {"EQ", kPICategory_EQ},
    {"Dynamics", kPICategory_Dynamics},
    {"PitchShift", kPICategory_PitchShift},
    {"Reverb", kPICategory_Reverb},
    {"Delay", kPICategory_Delay},
    {"Modulation", kPICategory_Modulation},
    {"Harmonic", kPICategory_Harmonic},
    {"NoiseReduction", kPICategory_NoiseReduction},
    {"Dither", kPICategory_Dither},
    {"SoundField", kPICategory_SoundField},
    {"Effect", kPICategory_Effect},
  };
  for (const Row& row : kRows)
    if (row.name == name) return row.value;
  return kPICategory_None;
}

// Walks blank-separated "in-out" tokens of channelIO and adds one effect type
// per token that reads as two numbers, taking type ids from typeIDs in order;
// tokens beyond the last id are left out. Called by AddEffectTypes.
void AddEffectTypesFromConfig(CEffectGroup& group, const char* channelIO, const uint32_t* typeIDs, int nTypeIDs);

// Process creator of every effect type, on the thread the library creates an
// instance on: a new process owning a new plug-in, or null.
CEffectProcess* CreateRtasProcess();
