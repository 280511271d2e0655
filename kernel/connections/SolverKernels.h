// The inner sum of the connection solver in single precision: a row of the
// influence matrix times the forces, four products at a time.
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

} // namespace Pherin
