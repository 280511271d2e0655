// The sixteen-wide forms of the float modal loops (WidestKernels.h). Built
// without contraction of multiplies and adds (kernel/CMakeLists.txt): the
// recursion and the forces round every product as the narrower forms do, and
// only the speed sums fuse, as wide::fusedDot fuses them. The functions that
// use the wide registers are marked for them one by one; the library calls
// them only where present() says so.
#include "objects/WidestKernels.h"

#include <cstdint>

namespace Pherin::widest {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

#define PHERIN_WIDEST __attribute__((target("avx512f,fma")))

// The speed sums are 32 running sums in the lanes of wide::fusedDot (term k
// in sum k mod 32): two registers of sixteen per weight vector, `first` for
// the first sixteen of every 32 modes.

// The arrays of one pass in locals: the stores of a pass may alias anything
// as far as the compiler knows, which would reload every pointer from memory
// after each of them.
template <unsigned S> struct Arrays {
    float *x, *y, *xl, *yl;
    const float *a, *low, *b, *c, *d, *bx, *bv;
    const float* in[kInlineInputs];
    const float* w[S == 0 ? 1 : S];
};

// One register of sixteen modes from i (mask: the modes that exist), with
// everything else read as zero, so that a term left out adds exactly nothing
// to a running sum (none is ever -0).
template <bool Step, unsigned M, unsigned S>
PHERIN_WIDEST inline __attribute__((always_inline)) void sixteen(const Arrays<S>& r, unsigned i, __mmask16 mask,
                                                                  __mmask16 lowMask, unsigned inputs, const __m512* wv,
                                                                  __m512* sums)
{
    const __m512 x0 = _mm512_maskz_loadu_ps(mask, r.x + i);
    const __m512 y0 = _mm512_maskz_loadu_ps(mask, r.y + i);
    __m512 dx = _mm512_setzero_ps(), dy = _mm512_setzero_ps();
    if constexpr (Step) {
        dx = _mm512_add_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(mask, r.a + i), x0),
                           _mm512_add_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(mask, r.low + i), x0),
                                         _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, r.b + i), y0)));
        dy = _mm512_add_ps(_mm512_mul_ps(_mm512_maskz_loadu_ps(mask, r.c + i), x0),
                           _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, r.d + i), y0));
    }
    if (inputs != 0) {
        __m512 s = _mm512_mul_ps(wv[0], _mm512_maskz_loadu_ps(mask, r.in[0] + i));
#pragma GCC unroll 8
        for (unsigned j = 1; j < inputs; ++j) s = _mm512_add_ps(s, _mm512_mul_ps(wv[j], _mm512_maskz_loadu_ps(mask, r.in[j] + i)));
        const __m512 px = _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, r.bx + i), s);
        const __m512 py = _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, r.bv + i), s);
        if constexpr (Step) {
            dx = _mm512_add_ps(dx, px);
            dy = _mm512_add_ps(dy, py);
        } else {
            dx = px;
            dy = py;
        }
    }
    __m512 x1, y1;
    if constexpr (Step) {
        if (lowMask != 0) {
            // The modes with low parts take them into their increments and
            // keep what the new sums leave out; the others step plainly.
            const __m512 xl = _mm512_maskz_loadu_ps(lowMask, r.xl + i);
            const __m512 yl = _mm512_maskz_loadu_ps(lowMask, r.yl + i);
            const __m512 lx = _mm512_add_ps(dx, xl), ly = _mm512_add_ps(dy, yl);
            const __m512 lx1 = _mm512_add_ps(x0, lx), ly1 = _mm512_add_ps(y0, ly);
            _mm512_mask_storeu_ps(r.xl + i, lowMask, _mm512_sub_ps(lx, _mm512_sub_ps(lx1, x0)));
            _mm512_mask_storeu_ps(r.yl + i, lowMask, _mm512_sub_ps(ly, _mm512_sub_ps(ly1, y0)));
            x1 = _mm512_mask_blend_ps(lowMask, _mm512_add_ps(x0, dx), lx1);
            y1 = _mm512_mask_blend_ps(lowMask, _mm512_add_ps(y0, dy), ly1);
        } else {
            x1 = _mm512_add_ps(x0, dx);
            y1 = _mm512_add_ps(y0, dy);
        }
    } else if (inputs == 0) {
        // No force: the state stays as it is (not even -0 turned into +0).
        x1 = x0;
        y1 = y0;
    } else {
        x1 = _mm512_add_ps(x0, dx);
        y1 = _mm512_add_ps(y0, dy);
        if (lowMask != 0) {
            const __m512 xl = _mm512_maskz_loadu_ps(lowMask, r.xl + i);
            const __m512 yl = _mm512_maskz_loadu_ps(lowMask, r.yl + i);
            _mm512_mask_storeu_ps(r.xl + i, lowMask, _mm512_add_ps(xl, _mm512_sub_ps(dx, _mm512_sub_ps(x1, x0))));
            _mm512_mask_storeu_ps(r.yl + i, lowMask, _mm512_add_ps(yl, _mm512_sub_ps(dy, _mm512_sub_ps(y1, y0))));
        }
    }
    if (Step || inputs != 0) {
        _mm512_mask_storeu_ps(r.x + i, mask, x1);
        _mm512_mask_storeu_ps(r.y + i, mask, y1);
    }
#pragma GCC unroll 8
    for (unsigned j = 0; j < S; ++j) sums[j] = _mm512_fmadd_ps(y1, _mm512_maskz_loadu_ps(mask, r.w[j] + i), sums[j]);
}

// The 32 lanes of a sum added as wide::fusedDot adds them: lane l takes
// lane l + 16, then l + 8, l + 4, l + 2 and l + 1.
PHERIN_WIDEST inline float fold(__m512 first, __m512 second)
{
    // (Through memory: the compiler's lane extractions warn of their
    // undefined fill.)
    alignas(64) float sixteen[16];
    _mm512_store_ps(sixteen, _mm512_add_ps(first, second));
    const __m256 eight = _mm256_add_ps(_mm256_load_ps(sixteen), _mm256_load_ps(sixteen + 8));
    __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
    four = _mm_add_ps(four, _mm_movehl_ps(four, four));
    four = _mm_add_ss(four, _mm_shuffle_ps(four, four, 1));
    return _mm_cvtss_f32(four);
}

inline __mmask16 firstLanes(unsigned count) { return count >= 16 ? __mmask16(0xffff) : __mmask16((1u << count) - 1u); }

template <bool Step, unsigned M, unsigned S>
PHERIN_WIDEST void pass(const StateArrays<float>& q, unsigned n, unsigned k, unsigned m, const float* w,
                        const float* const* in, const float* const* weights, float* out)
{
    const unsigned inputs = M == 255 ? m : M;
    Arrays<S> r{q.x, q.y, q.xl, q.yl, q.a, q.low, q.b, q.c, q.d, q.bx, q.bv, {}, {}};
    __m512 wv[kInlineInputs];
    for (unsigned j = 0; j < inputs; ++j) {
        wv[j] = _mm512_set1_ps(w[j]);
        r.in[j] = in[j];
    }
    for (unsigned j = 0; j < S; ++j) r.w[j] = weights[j];
    __m512 first[S == 0 ? 1 : S], second[S == 0 ? 1 : S];
#pragma GCC unroll 8
    for (unsigned j = 0; j < S; ++j) first[j] = second[j] = _mm512_setzero_ps();
    // Whole registers of modes without low parts, then the rest under masks.
    // (Each register of sums named as such, never through a chosen pointer,
    // so that the sums stay in registers.)
    const auto lanes = [n, k](unsigned at, __mmask16& mask, __mmask16& lowMask) {
        mask = at < n ? firstLanes(n - at) : __mmask16(0);
        lowMask = k > at ? __mmask16(mask & firstLanes(k - at)) : __mmask16(0);
        return mask != 0;
    };
    unsigned i = 0;
    for (; i < n && (i < k || i + 32 > n); i += 32) {
        __mmask16 mask, lowMask;
        if (lanes(i, mask, lowMask)) sixteen<Step, M, S>(r, i, mask, lowMask, inputs, wv, first);
        if (lanes(i + 16, mask, lowMask)) sixteen<Step, M, S>(r, i + 16, mask, lowMask, inputs, wv, second);
    }
    for (; i + 32 <= n; i += 32) {
        sixteen<Step, M, S>(r, i, 0xffff, 0, inputs, wv, first);
        sixteen<Step, M, S>(r, i + 16, 0xffff, 0, inputs, wv, second);
    }
    if (i < n) {
        __mmask16 mask, lowMask;
        if (lanes(i, mask, lowMask)) sixteen<Step, M, S>(r, i, mask, lowMask, inputs, wv, first);
        if (lanes(i + 16, mask, lowMask)) sixteen<Step, M, S>(r, i + 16, mask, lowMask, inputs, wv, second);
    }
#pragma GCC unroll 8
    for (unsigned j = 0; j < S; ++j) out[j] = fold(first[j], second[j]);
}

template <bool Step, unsigned M>
void passSums(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in,
              const float* const* weights, unsigned count, float* out)
{
    switch (count) {
    case 0: pass<Step, M, 0>(r, n, k, m, w, in, weights, out); break;
    case 1: pass<Step, M, 1>(r, n, k, m, w, in, weights, out); break;
    case 2: pass<Step, M, 2>(r, n, k, m, w, in, weights, out); break;
    case 3: pass<Step, M, 3>(r, n, k, m, w, in, weights, out); break;
    case 4: pass<Step, M, 4>(r, n, k, m, w, in, weights, out); break;
    case 5: pass<Step, M, 5>(r, n, k, m, w, in, weights, out); break;
    default: pass<Step, M, 6>(r, n, k, m, w, in, weights, out); break;
    }
}

template <bool Step>
void run(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in,
         const float* const* weights, unsigned count, float* out)
{
    if (count > kPassSums) count = kPassSums;
    if (k > n) k = n;
    switch (m) {
    case 0: passSums<Step, 0>(r, n, k, m, w, in, weights, count, out); break;
    case 1: passSums<Step, 1>(r, n, k, m, w, in, weights, count, out); break;
    case 2: passSums<Step, 2>(r, n, k, m, w, in, weights, count, out); break;
    case 3: passSums<Step, 3>(r, n, k, m, w, in, weights, count, out); break;
    case 4: passSums<Step, 4>(r, n, k, m, w, in, weights, count, out); break;
    case 5: passSums<Step, 5>(r, n, k, m, w, in, weights, count, out); break;
    default: passSums<Step, 255>(r, n, k, m > kInlineInputs ? kInlineInputs : m, w, in, weights, count, out); break;
    }
}

} // namespace

bool present() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
}

void step(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in,
          const float* const* weights, unsigned count, float* sums)
{
    run<true>(r, n, k, m, w, in, weights, count, sums);
}

void add(const StateArrays<float>& r, unsigned n, unsigned k, unsigned m, const float* w, const float* const* in,
         const float* const* weights, unsigned count, float* sums)
{
    run<false>(r, n, k, m, w, in, weights, count, sums);
}

#else

bool present() noexcept { return false; }
void step(const StateArrays<float>&, unsigned, unsigned, unsigned, const float*, const float* const*,
          const float* const*, unsigned, float*)
{
}
void add(const StateArrays<float>&, unsigned, unsigned, unsigned, const float*, const float* const*,
         const float* const*, unsigned, float*)
{
}

#endif

} // namespace Pherin::widest
