/*
 * Looks up an embedded resource by walking the resource table a module handle points at, once its
 * magic number matches.
 */
#include "ModuleResources.h"

#include <strings.h>

HINSTANCE gHInstance = nullptr;

ResourceData FindModuleResource(HINSTANCE module, const char* type, int id)
{
  if (!module || !type) return {};
  const auto* table = static_cast<const ModuleResourceTable*>(module);
  if (table->magic != kModuleResourceMagic) return {};
  for (size_t i = 0; i < table->count; ++i)
  {
    const ModuleResource& r = table->entries[i];
    // The first matching entry wins, so a repeated type and id pair yields the earlier one.
    if (r.id == id && strcasecmp(r.type, type) == 0) return {r.data, r.size};
  }
  return {};
}
