// Load code of the AAX module: before the host calls anything, the module
// learns its own handle, from which every editor loads its images.

#include "ModuleResources.h"

namespace {
__attribute__((constructor)) void AttachModule()
{
  gHInstance = GetThisModuleInstance();
}
} // namespace
