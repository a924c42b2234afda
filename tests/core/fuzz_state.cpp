/*
 * Fuzz entry that loads arbitrary bytes as saved state into one instance kept across runs. It
 * requires an all-or-nothing read of 96 bytes, every parameter within its range, and finite output
 * from 64 sine frames.
 */
#include "Tarnvel.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static std::unique_ptr<IPlugBase> plug(MakePlug(nullptr, nullptr));
  ByteChunk chunk;
  chunk.PutBytes(data, static_cast<int>(size));
  // The start offset is 0..15, taken from the first byte.
  const int start = size > 0 ? data[0] % 16 : 0;
  const int pos = plug->UnserializeState(&chunk, start);
  if (pos != -1 && pos != start + 96) std::abort();
  for (int i = 0; i < plug->NParams(); ++i)
  {
    const IParam* p = plug->GetParam(i);
    if (!(p->Value() >= p->GetMin() && p->Value() <= p->GetMax())) std::abort();
  }
  if (size >= 96) plug->CompareState(data, 0);

  double l[64], r[64];
  for (int s = 0; s < 64; ++s) l[s] = r[s] = std::sin(s * 0.2);
  double* io[2] = {l, r};
  plug->ProcessBuffers(io, 2, io, 2, 64);
  for (int s = 0; s < 64; ++s)
    if (!std::isfinite(l[s]) || !std::isfinite(r[s])) std::abort();
  return 0;
}
