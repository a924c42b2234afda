// Arbitrary bytes as host chunk records for the write and compare requests.

#include "EmbeddedImages.h"
#include "Tarnvel.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static Tarnvel* plug = [] {
    gHInstance = GetThisModuleInstance();
    return static_cast<Tarnvel*>(MakePlug());
  }();
  // An exact-size copy, so that reading past the record is caught.
  std::unique_ptr<unsigned char[]> record(new unsigned char[size ? size : 1]);
  if (size) std::memcpy(record.get(), data, size);
  AAX_SPlugInChunk chunk{record.get(), static_cast<uint32_t>(size)};
  AAX_CIPlugParameters* params = plug;
  AAX_CBoolean equal = 0;
  params->CompareActiveChunk(&chunk, &equal);
  params->SetChunk(static_cast<AAX_CTypeID>(plug->GetUniqueID()), &chunk);
  params->CompareActiveChunk(&chunk, &equal);
  return 0;
}
