#pragma once
// Names the LV2 bundle, its modules and its description share: the URIs of
// the two plug-ins (one per channel configuration), the editor and the
// default preset, and the files of the bundle.

#include "IPlugStructs.h"

#include <string>

#define TARNVEL_LV2_URI "urn:hollowfen:tarnvel"
#define TARNVEL_LV2_UI_URI TARNVEL_LV2_URI ":ui"
#define TARNVEL_LV2_PRESET_URI TARNVEL_LV2_URI ":preset:default"
#define TARNVEL_LV2_BINARY "Tarnvel.so"
#define TARNVEL_LV2_UI_BINARY "Tarnvel_ui.so"

// "urn:hollowfen:tarnvel:2-2" for two inputs and two outputs.
inline std::string TarnvelLV2PluginURI(const ChannelIO& io)
{
  return std::string(TARNVEL_LV2_URI ":") + std::to_string(io.mIn) + "-" + std::to_string(io.mOut);
}
