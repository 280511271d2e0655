// The per-mode loops of the modal step on plain arrays: the recursion, with
// or without low parts, with the known forces in the same pass, and the
// solved forces added on their own. Built twice for float: four modes at a
// time everywhere and eight at a time where the processor has the wider
// registers (WideKernels.cpp, chosen at run time). Both forms make the same
// operations in the same order on every mode, so they give the same bits.
//
// Everything here has internal linkage: each translation unit that includes
// it keeps its own copies, compiled for its own instruction set, and the
// linker never mixes a wide copy into the narrow code.
#pragma once

#include <type_traits>

#if defined(__SSE2__) || defined(__x86_64__)
#include <immintrin.h>
#define PHERIN_FOUR_WIDE 1
#else
#define PHERIN_FOUR_WIDE 0
#endif

namespace Pherin {

// The arrays of one pass (bx and bv may be null when no force enters).
template <class T> struct StateArrays {
    T *x, *y, *xl, *yl;
    const T *a, *low, *b, *c, *d, *bx, *bv;
};

// Force inputs a pass takes inline; more go through block-wise sums first.
inline constexpr unsigned kInlineInputs = 8;

namespace {

// Two-state filters stepped in increments; the arrays never overlap (restrict
// parameters let the compiler vectorise without checking it at run time).
template <class T>
void stepFilters(T* __restrict x, T* __restrict y, const T* __restrict a, const T* __restrict b,
                 const T* __restrict c, const T* __restrict d, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        const T x0 = x[i], y0 = y[i];
        x[i] = x0 + (a[i] * x0 + b[i] * y0);
        y[i] = y0 + (c[i] * x0 + d[i] * y0);
    }
}

template <class T>
void stepFilters(T* __restrict x, T* __restrict y, const T* __restrict a, const T* __restrict low,
                 const T* __restrict b, const T* __restrict c, const T* __restrict d, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        const T x0 = x[i], y0 = y[i];
        x[i] = x0 + (a[i] * x0 + (low[i] * x0 + b[i] * y0));
        y[i] = y0 + (c[i] * x0 + d[i] * y0);
    }
}

// ---- states with low parts
//
// A state carried with a low part (x + xl, y + yl) rounds no more than its
// increments do, instead of once per sample: an increment takes in the low
// part left by the last sum, and what the new sum x + dx leaves out becomes
// the low part (dx - (x1 - x), exact while |dx| <= |x|, and still a close
// estimate otherwise). A mode of zero frequency, whose position is a long
// sum of small steps, or a slow mode held off its rest by a force, whose
// state is far larger than its steps, then keeps the precision of its
// steps. The increments are formed from the rounded states alone: the
// products of the low parts are far below the increments' own rounding.
//
// Only the leading modes [0, k) carry low parts; the others step plainly
// (their state changes by a large part of itself every sample, and its
// rounding does not build up). The recursion takes the known forces into
// the same increments (bx s, bv s, s the weighted sum of the force inputs),
// so that the state rounds once per sample. In float, a register of modes
// at a time, the force sum formed in the same pass.

#if PHERIN_FOUR_WIDE
// Four float modes in a register.
struct FourLanes {
    using V = __m128;
    static constexpr unsigned kWidth = 4;
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V sub(V a, V b) { return _mm_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V all(float x) { return _mm_set1_ps(x); }
};
#endif

#if defined(__AVX__)
// Eight float modes in a register (only where the unit is built for them).
struct EightLanes {
    using V = __m256;
    static constexpr unsigned kWidth = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V all(float x) { return _mm256_set1_ps(x); }
};
#endif

// Mode i's force sum over the inputs, in input order.
template <class T> inline T inputSum(unsigned i, unsigned m, const T* w, const T* const* in)
{
    T s = w[0] * in[0][i];
    for (unsigned j = 1; j < m; ++j) s = s + w[j] * in[j][i];
    return s;
}

// One mode of the step; the same operations, in the same order, as the lanes do.
template <class T, bool Low>
inline void stepOne(const StateArrays<T>& r, unsigned i, unsigned m, const T* w, const T* const* in)
{
    const T x0 = r.x[i], y0 = r.y[i];
    T dx = r.a[i] * x0 + (r.low[i] * x0 + r.b[i] * y0);
    T dy = r.c[i] * x0 + r.d[i] * y0;
    if (m != 0) {
        const T s = inputSum<T>(i, m, w, in);
        dx = dx + r.bx[i] * s;
        dy = dy + r.bv[i] * s;
    }
    if constexpr (Low) {
        dx = dx + r.xl[i];
        dy = dy + r.yl[i];
    }
    const T x1 = x0 + dx, y1 = y0 + dy;
    if constexpr (Low) {
        r.xl[i] = dx - (x1 - x0);
        r.yl[i] = dy - (y1 - y0);
    }
    r.x[i] = x1;
    r.y[i] = y1;
}

template <class T, bool Low>
inline void addOne(const StateArrays<T>& r, unsigned i, unsigned m, const T* w, const T* const* in)
{
    const T s = inputSum<T>(i, m, w, in);
    const T px = r.bx[i] * s, py = r.bv[i] * s;
    const T x0 = r.x[i], y0 = r.y[i];
    const T x1 = x0 + px, y1 = y0 + py;
    if constexpr (Low) {
        r.xl[i] = r.xl[i] + (px - (x1 - x0));
        r.yl[i] = r.yl[i] + (py - (y1 - y0));
    }
    r.x[i] = x1;
    r.y[i] = y1;
}

// The step of modes [from, to) with the force sum of m > 0 inputs (M != 0:
// exactly M, the sum unrolled), a register of float modes at a time (Lanes;
// void: one mode at a time). The register loops keep every pointer in a
// local: their stores may alias anything as far as the compiler knows, which
// would reload each pointer from memory every register.
template <class T, bool Low, unsigned M, class Lanes>
void stepModes(const StateArrays<T>& r, unsigned from, unsigned to, unsigned m, const T* w, const T* const* in)
{
    if constexpr (M != 0) m = M;
    unsigned i = from;
    if constexpr (std::is_same_v<T, float> && !std::is_void_v<Lanes>) {
        using L = Lanes;
        using V = typename L::V;
        constexpr unsigned W = L::kWidth;
        float *x = r.x, *y = r.y, *xl = r.xl, *yl = r.yl;
        const float *a = r.a, *low = r.low, *b = r.b, *c = r.c, *d = r.d, *bx = r.bx, *bv = r.bv;
        V wv[kInlineInputs];
        const float* p[kInlineInputs];
        for (unsigned j = 0; j < m; ++j) {
            wv[j] = L::all(w[j]);
            p[j] = in[j];
        }
        for (; i + W <= to; i += W) {
            const V x0 = L::load(x + i), y0 = L::load(y + i);
            V dx = L::add(L::mul(L::load(a + i), x0), L::add(L::mul(L::load(low + i), x0), L::mul(L::load(b + i), y0)));
            V dy = L::add(L::mul(L::load(c + i), x0), L::mul(L::load(d + i), y0));
            {
                V s = L::mul(wv[0], L::load(p[0] + i));
                for (unsigned j = 1; j < m; ++j) s = L::add(s, L::mul(wv[j], L::load(p[j] + i)));
                dx = L::add(dx, L::mul(L::load(bx + i), s));
                dy = L::add(dy, L::mul(L::load(bv + i), s));
            }
            if constexpr (Low) {
                dx = L::add(dx, L::load(xl + i));
                dy = L::add(dy, L::load(yl + i));
            }
            const V x1 = L::add(x0, dx), y1 = L::add(y0, dy);
            if constexpr (Low) {
                L::store(xl + i, L::sub(dx, L::sub(x1, x0)));
                L::store(yl + i, L::sub(dy, L::sub(y1, y0)));
            }
            L::store(x + i, x1);
            L::store(y + i, y1);
        }
    }
    for (; i < to; ++i) stepOne<T, Low>(r, i, m, w, in);
}

// x += bx s, y += bv s on modes [from, to), s the force sum of m > 0 inputs
// (M != 0: exactly M, the sum unrolled). One pass reads each input once and
// the state once: forming the sums a block at a time first would go over
// the block once per input.
template <class T, bool Low, unsigned M, class Lanes>
void addModes(const StateArrays<T>& r, unsigned from, unsigned to, unsigned m, const T* w, const T* const* in)
{
    if constexpr (M != 0) m = M;
    unsigned i = from;
    if constexpr (std::is_same_v<T, float> && !std::is_void_v<Lanes>) {
        using L = Lanes;
        using V = typename L::V;
        constexpr unsigned W = L::kWidth;
        float *x = r.x, *y = r.y, *xl = r.xl, *yl = r.yl;
        const float *bx = r.bx, *bv = r.bv;
        V wv[kInlineInputs];
        const float* p[kInlineInputs];
        for (unsigned j = 0; j < m; ++j) {
            wv[j] = L::all(w[j]);
            p[j] = in[j];
        }
        for (; i + W <= to; i += W) {
            V s = L::mul(wv[0], L::load(p[0] + i));
            for (unsigned j = 1; j < m; ++j) s = L::add(s, L::mul(wv[j], L::load(p[j] + i)));
            const V px = L::mul(L::load(bx + i), s), py = L::mul(L::load(bv + i), s);
            const V x0 = L::load(x + i), y0 = L::load(y + i);
            const V x1 = L::add(x0, px), y1 = L::add(y0, py);
            if constexpr (Low) {
                L::store(xl + i, L::add(L::load(xl + i), L::sub(px, L::sub(x1, x0))));
                L::store(yl + i, L::add(L::load(yl + i), L::sub(py, L::sub(y1, y0))));
            }
            L::store(x + i, x1);
            L::store(y + i, y1);
        }
    }
    for (; i < to; ++i) addOne<T, Low>(r, i, m, w, in);
}

// The step without forces on states with low parts, in a form the compiler
// vectorises (the same operations, in the same order, as stepOne).
template <class T>
void stepFiltersLow(T* __restrict x, T* __restrict y, T* __restrict xl, T* __restrict yl, const T* __restrict a,
                    const T* __restrict low, const T* __restrict b, const T* __restrict c, const T* __restrict d,
                    unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        const T x0 = x[i], y0 = y[i];
        const T dx = (a[i] * x0 + (low[i] * x0 + b[i] * y0)) + xl[i];
        const T dy = (c[i] * x0 + d[i] * y0) + yl[i];
        const T x1 = x0 + dx, y1 = y0 + dy;
        xl[i] = dx - (x1 - x0);
        yl[i] = dy - (y1 - y0);
        x[i] = x1;
        y[i] = y1;
    }
}

// One pass over n modes, the first k <= n with low parts, with m <= kInlineInputs
// force inputs. Step: the recursion with the forces (none: the plain loops,
// which the compiler vectorises as well as by hand); else the forces alone.
template <class T, bool Step, class Lanes>
void passInline(const StateArrays<T>& r, unsigned n, unsigned k, unsigned m, const T* w, const T* const* in)
{
    if constexpr (Step) {
        if (m == 0) {
            stepFiltersLow<T>(r.x, r.y, r.xl, r.yl, r.a, r.low, r.b, r.c, r.d, k);
            stepFilters<T>(r.x + k, r.y + k, r.a + k, r.low + k, r.b + k, r.c + k, r.d + k, n - k);
            return;
        }
        // The common counts of inputs with the sum unrolled.
        switch (m) {
        case 1:
            stepModes<T, true, 1, Lanes>(r, 0, k, m, w, in);
            stepModes<T, false, 1, Lanes>(r, k, n, m, w, in);
            break;
        case 2:
            stepModes<T, true, 2, Lanes>(r, 0, k, m, w, in);
            stepModes<T, false, 2, Lanes>(r, k, n, m, w, in);
            break;
        default:
            stepModes<T, true, 0, Lanes>(r, 0, k, m, w, in);
            stepModes<T, false, 0, Lanes>(r, k, n, m, w, in);
        }
    } else {
        if (m == 0) return;
        switch (m) {
        case 1:
            addModes<T, true, 1, Lanes>(r, 0, k, m, w, in);
            addModes<T, false, 1, Lanes>(r, k, n, m, w, in);
            break;
        case 2:
            addModes<T, true, 2, Lanes>(r, 0, k, m, w, in);
            addModes<T, false, 2, Lanes>(r, k, n, m, w, in);
            break;
        default:
            addModes<T, true, 0, Lanes>(r, 0, k, m, w, in);
            addModes<T, false, 0, Lanes>(r, k, n, m, w, in);
        }
    }
}

// Sum of a[k] * b[k] over k < n in 16 independent running sums, added
// pairwise at the end, then the entries left: the same sums as dotLanes
// for float (connections/SolverKernels.h), for the wide unit's own copy.
inline float laneDot(const float* a, const float* b, unsigned long n)
{
    constexpr unsigned long L = 16;
    const unsigned long whole = n - n % L;
    float lane[L] = {};
    for (unsigned long k = 0; k < whole; k += L)
        for (unsigned long l = 0; l < L; ++l) lane[l] += a[k + l] * b[k + l];
    for (unsigned long width = L / 2; width > 0; width /= 2)
        for (unsigned long l = 0; l < width; ++l) lane[l] += lane[l + width];
    float sum = lane[0];
    for (unsigned long k = whole; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

} // namespace
} // namespace Pherin
