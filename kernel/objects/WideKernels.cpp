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

float dot(const float* a, const float* b, std::size_t n)
{
#if defined(__AVX__)
    // The sixteen running sums in two registers, then added pairwise in
    // registers (lane l takes lane l + 8, then l + 4, l + 2, l + 1), as the
    // lane sum adds them through memory.
    const std::size_t whole = n - n % 16;
    float sum = 0.0f;
    if (whole != 0) {
        __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
        for (std::size_t k = 0; k < whole; k += 16) {
            lo = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k)));
            hi = _mm256_add_ps(hi, _mm256_mul_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8)));
        }
        const __m256 eight = _mm256_add_ps(lo, hi);
        __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
        four = _mm_add_ps(four, _mm_movehl_ps(four, four));
        four = _mm_add_ss(four, _mm_shuffle_ps(four, four, 1));
        sum = _mm_cvtss_f32(four);
    }
    for (std::size_t k = whole; k < n; ++k) sum += a[k] * b[k];
    return sum;
#else
    return laneDot(a, b, n);
#endif
}

} // namespace Pherin::wide
