#pragma once
// Growable byte buffer that carries plug-in state. Values are stored as
// their little-endian bytes.

#include <cstdint>
#include <cstring>
#include <vector>

class ByteChunk
{
public:
  // Appends the 8 bytes of v; returns the new size.
  int Put(const double* v) { return PutBytes(v, sizeof(double)); }
  // Copies the 8 bytes at pos into *v and returns pos + 8, or returns -1 and
  // leaves *v untouched when pos is negative or fewer than 8 bytes remain.
  int Get(double* v, int pos) const { return GetBytes(v, sizeof(double), pos); }

  int PutBytes(const void* buf, int size);
  int GetBytes(void* buf, int size, int pos) const;

  int Size() const { return static_cast<int>(mBytes.size()); }
  void Resize(int size) { mBytes.resize(size > 0 ? static_cast<size_t>(size) : 0); }
  void Clear() { mBytes.clear(); }
  uint8_t* GetBytes() { return mBytes.data(); }
  const uint8_t* GetBytes() const { return mBytes.data(); }
  bool IsEqual(const ByteChunk& other) const { return mBytes == other.mBytes; }

private:
  std::vector<uint8_t> mBytes;
};
