// Load code of the RTAS module: first thing at load (the library's own load
// code may already open the module), the module hands in its own handle. The
// RTAS library keeps it in gThisModule; the group passes it on to the editors.

#include "CEffectGroup.h"
#include "EmbeddedImages.h"

namespace {
__attribute__((constructor(101))) void AttachModule() { gThisModule = GetThisModuleInstance(); }
} // namespace
