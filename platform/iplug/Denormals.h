#pragma once
// Flushes subnormal numbers to zero on this thread while in scope.
// The framework's processing entries use it so that decaying filter tails
// cost no more than loud signal; the DSP code itself stays exact.

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define IPLUG_HAVE_MXCSR 1
#endif

class ScopedFlushDenormals
{
public:
  ScopedFlushDenormals()
  {
#ifdef IPLUG_HAVE_MXCSR
    mSaved = _mm_getcsr();
    _mm_setcsr(mSaved | 0x8040); // flush-to-zero and denormals-are-zero
#endif
  }
  ~ScopedFlushDenormals()
  {
#ifdef IPLUG_HAVE_MXCSR
    _mm_setcsr(mSaved);
#endif
  }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
#ifdef IPLUG_HAVE_MXCSR
  unsigned int mSaved = 0;
#endif
};
