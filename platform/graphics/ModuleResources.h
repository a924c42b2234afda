#pragma once
// Resources embedded in a module (the application, a plug-in library or a test
// program), the way a Windows module carries its "PNG" resources.
//
// A module's resource table is generated at build time by
// tarnvel_embed_resources(<target>) (cmake/Resources.cmake) and compiled into
// that module with hidden visibility, so every shared library sees its own.
//
// On this platform an HINSTANCE is the address of the module's resource
// table: GetThisModuleInstance() returns it, and FindModuleResource() reads
// the table it points at. The module's load code stores it in gHInstance,
// from which the editor of each plug-in instance takes it.

#include <cstddef>

typedef void* HINSTANCE;

struct ModuleResource
{
  const char* type; // "PNG"
  int id;
  const unsigned char* data;
  size_t size;
};

struct ModuleResourceTable
{
  unsigned magic; // kModuleResourceMagic, so a stray handle is refused
  const ModuleResource* entries;
  size_t count;
};

constexpr unsigned kModuleResourceMagic = 0x54524553; // 'TRES'

// Defined by the generated source of the module that embeds resources.
extern "C" __attribute__((visibility("hidden"))) const ModuleResourceTable gTarnvelModuleResources;

struct ResourceData
{
  const unsigned char* data = nullptr;
  size_t size = 0;
  explicit operator bool() const { return data != nullptr && size > 0; }
};

// The handle of the module this code is compiled into. Any thread.
inline HINSTANCE GetThisModuleInstance()
{
  return const_cast<ModuleResourceTable*>(&gTarnvelModuleResources);
}

// The resource of the given type (letter case ignored) and id in the module,
// or an empty result when the handle is null, not a resource table, or the
// module has no such resource. Any thread.
ResourceData FindModuleResource(HINSTANCE module, const char* type, int id);

// The module's own handle, set by the module's load code (or by a test
// program) before any editor is made. Null until then.
extern HINSTANCE gHInstance;
