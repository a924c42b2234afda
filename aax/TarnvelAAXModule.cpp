// Load code of the AAX module: first thing at load, the module hands in its
// own handle, from which every editor loads its images.

#include "EmbeddedImages.h"

namespace {
__attribute__((constructor(101))) void AttachModule() { gHInstance = GetThisModuleInstance(); }
} // namespace
