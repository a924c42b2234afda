// Arbitrary bytes as the host's chunk record, for the write and compare
// requests of one RTAS process. The record is copied to a buffer of exactly
// its length so that any read past it is caught.

#include "IPlugProcessRTAS.h"
#include "config.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static IPlugProcessRTAS* process = new IPlugProcessRTAS(kPlugUniqueID);
  if (size > (1u << 16)) return 0;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[size ? size : 1]);
  std::vector<unsigned char> copy(data, data + size);
  for (size_t i = 0; i < size; ++i) bytes[i] = copy[i];

  SFicPlugInChunk record(bytes.get(), static_cast<int32_t>(size));
  process->SetChunk(kPlugUniqueID, &record);
  bool equal = false;
  process->CompareActiveChunk(&record, &equal);

  // Whatever was loaded, the state reads back whole.
  std::vector<unsigned char> out(152);
  SFicPlugInChunk saved(out.data(), static_cast<int32_t>(out.size()));
  if (process->GetChunk(kPlugUniqueID, &saved) != 0) __builtin_trap();
  return 0;
}
