// The eight-wide forms of the float modal loops and the free-value sums.
// This unit alone is built for 256-bit registers (see kernel/CMakeLists.txt)
// and holds nothing but its own internal copies of the loops, so no code
// built for those registers is shared with the rest of the library; the
// library calls in only after checking the processor (Vector.cpp).
#include "objects/WideKernels.h"

namespace Pherin::wide {

#if defined(__AVX__)
using Lanes = EightLanes;
#elif PHERIN_FOUR_WIDE
using Lanes = FourLanes;
#else
using Lanes = void;
#endif

void step(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in)
{
    passInline<float, true, Lanes>(r, n, k, m, w, in);
}

void add(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in)
{
    passInline<float, false, Lanes>(r, n, k, m, w, in);
}

float dot(const float* a, const float* b, std::size_t n) { return laneDot(a, b, n); }

} // namespace Pherin::wide
