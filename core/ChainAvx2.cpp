// The wide chain for CPUs with AVX2: this file alone is built for that
// instruction set (core/CMakeLists.txt), and it runs only where
// ProcessPathAvailable finds it.
#include "WaveChain.h"

namespace {
struct Avx2
{};
} // namespace

void ProcessChainAvx2(const ChainSections& sections, const double* const inputs[2], double* const outputs[2],
                      int nFrames)
{
  WaveChain<Avx2>::Process(sections, inputs, outputs, nFrames);
}
