#pragma once
// Flush-to-zero and denormals-are-zero for the lifetime of a scope. Denormals in the circuit's
// decaying states would otherwise cost orders of magnitude per operation. Elsewhere than x86
// (where the flags are not part of this build's contract) the guard does nothing.
#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define KESTREL_HAVE_MXCSR 1
#endif

class FlushDenormals {
  public:
    FlushDenormals()
    {
#ifdef KESTREL_HAVE_MXCSR
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u);  // FTZ (bit 15) and DAZ (bit 6)
#endif
    }
    ~FlushDenormals()
    {
#ifdef KESTREL_HAVE_MXCSR
        _mm_setcsr(saved_);
#endif
    }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

  private:
    unsigned saved_ = 0;
};
