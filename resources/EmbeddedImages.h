#pragma once
// The editor images embedded in this module by tarnvel_embed_resources()
// (cmake/Resources.cmake), and the module handle they give.

#include "ModuleResources.h"

// Defined by the generated source; hidden, so each module has its own.
extern "C" __attribute__((visibility("hidden"))) const ModuleResourceTable gTarnvelModuleResources;

// The handle of the module this code is compiled into. Any thread.
inline HINSTANCE GetThisModuleInstance() { return ModuleInstance(gTarnvelModuleResources); }
