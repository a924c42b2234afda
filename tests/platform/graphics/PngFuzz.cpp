// Arbitrary bytes as a PNG: decoding either succeeds or reports an error.

#include "PngImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const PngResult r = LoadPngMemory(data, size);
  if (r && r.image->pixels.size() != static_cast<size_t>(r.image->w) * r.image->h * 4) __builtin_trap();
  return 0;
}
