/*
 * Copies raw bytes into and out of the buffer with range checks. Values go in by their native
 * bytes, so the static assertion ties the stored order to little-endian.
 */
#include "ByteChunk.h"

#include <bit>
#include <new>

static_assert(std::endian::native == std::endian::little, "state bytes are little-endian");

int ByteChunk::PutBytes(const void* buf, int size)
{
  if (size < 0 || (size > 0 && !buf)) return Size();
  try
  {
    const auto* p = static_cast<const uint8_t*>(buf);
    mBytes.insert(mBytes.end(), p, p + size);
  }
  catch (const std::bad_alloc&)
  {
    // A bad argument returns the unchanged size, but a failed allocation returns 0.
    return 0; // could not grow
  }
  return Size();
}

int ByteChunk::GetBytes(void* buf, int size, int pos) const
{
  // The sum is taken in size_t, so pos 2147483000 with size 1000 is refused instead of wrapping.
  if (pos < 0 || size < 0 || static_cast<size_t>(pos) + static_cast<size_t>(size) > mBytes.size()) return -1;
  if (size > 0) std::memcpy(buf, mBytes.data() + pos, static_cast<size_t>(size));
  return pos + size;
}
