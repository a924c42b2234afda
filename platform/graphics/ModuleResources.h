#pragma once
// Resources embedded in a module (the application, a plug-in library or a test
// program), the way a Windows module carries its "PNG" resources.
//
// A module that carries resources defines its own table, with hidden
// visibility so that every shared library sees its own.
//
// On this platform an HINSTANCE is the address of the module's resource
// table: the module hands its table to ModuleInstance() for its handle, and
// FindModuleResource() reads the table a handle points at. The module's load
// code stores its handle in gHInstance, from which the editor of each plug-in
// instance takes it.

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

struct ResourceData
{
  const unsigned char* data = nullptr;
  size_t size = 0;
  explicit operator bool() const { return data != nullptr && size > 0; }
};

// The handle of the module that owns the table. Any thread.
inline HINSTANCE ModuleInstance(const ModuleResourceTable& table) { return const_cast<ModuleResourceTable*>(&table); }

// The resource of the given type (letter case ignored) and id in the module,
// or an empty result when the handle is null, not a resource table, or the
// module has no such resource. Any thread.
ResourceData FindModuleResource(HINSTANCE module, const char* type, int id);

// The module's own handle, set by the module's load code (or by a test
// program) before any editor is made. Null until then.
extern HINSTANCE gHInstance;
