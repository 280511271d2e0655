// The inner sums of the connection solver: a row of the influence matrix
// times the forces in single precision, four products at a time, and the
// free values at the accesses (an object's speeds or positions times an
// access's weights) in independent lanes.
#pragma once

#include <cstddef>

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace Pherin {

// Sum of a[k] * b[k] over k < n: the leading multiple of four in four lanes,
// then the one to three entries left.
inline float dotFour(const float* a, const float* b, std::size_t n) noexcept
{
    const std::size_t whole = n & ~std::size_t(3);
    float sum = 0.0f;
#if defined(__SSE2__) || defined(__x86_64__)
    __m128 lanes = _mm_setzero_ps();
    for (std::size_t k = 0; k < whole; k += 4)
        lanes = _mm_add_ps(lanes, _mm_mul_ps(_mm_loadu_ps(a + k), _mm_loadu_ps(b + k)));
    alignas(16) float part[4];
    _mm_store_ps(part, lanes);
    sum = (part[0] + part[1]) + (part[2] + part[3]);
#else
    float part[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t k = 0; k < whole; k += 4)
        for (std::size_t l = 0; l < 4; ++l) part[l] += a[k + l] * b[k + l];
    sum = (part[0] + part[1]) + (part[2] + part[3]);
#endif
    for (std::size_t k = whole; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

// Sum of a[k] * b[k] over k < n in 16 (float) or 8 (double) independent
// running sums, added pairwise at the end, then the entries left. A single
// running sum waits on every addition before the next: over the hundreds of
// modes of a tube that chain, not the arithmetic, is what costs; the lanes
// let the compiler use whole vector registers without reordering any sum.
template <class T> inline T dotLanes(const T* a, const T* b, std::size_t n) noexcept
{
    constexpr std::size_t L = sizeof(T) == 4 ? 16 : 8;
    const std::size_t whole = n - n % L;
    T lane[L] = {};
    for (std::size_t k = 0; k < whole; k += L)
        for (std::size_t l = 0; l < L; ++l) lane[l] += a[k + l] * b[k + l];
    for (std::size_t width = L / 2; width > 0; width /= 2)
        for (std::size_t l = 0; l < width; ++l) lane[l] += lane[l + width];
    T sum = lane[0];
    for (std::size_t k = whole; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

} // namespace Pherin
