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

// Passes the work to passInline with the lane type picked by the macros above, so how this unit is
// built decides whether the loop runs eight lanes, four lanes or with void. The second template
// argument is the one difference from add: true keeps the recursion, false leaves only the forces.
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
    // Stays zero when n is below 16, so short inputs are summed entirely by the loop at the end.
    // With n = 35, whole is 32: two rounds fill the registers, the fold gives one number, and
    // terms 32 to 34 are added to it one by one.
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
    // The leftover terms join after the fold, in order of k. Float addition is not associative, so
    // putting them into the lanes instead would change the low bits of the result.
    for (std::size_t k = whole; k < n; ++k) sum += a[k] * b[k];
    return sum;
#else
    return laneDot(a, b, n);
#endif
}

// Both branches multiply a by b first, round, and then multiply by c. Another grouping of the
// three factors could round differently, so the register form, the plain form and the tail loop
// must keep the same one.
float dot3(const float* a, const float* b, const float* c, std::size_t n)
{
    const std::size_t whole = n - n % 16;
    float sum = 0.0f;
#if defined(__AVX__)
    if (whole != 0) {
        __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
        for (std::size_t k = 0; k < whole; k += 16) {
            lo = _mm256_add_ps(lo, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k)),
                                                 _mm256_loadu_ps(c + k)));
            hi = _mm256_add_ps(hi, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8)),
                                                 _mm256_loadu_ps(c + k + 8)));
        }
        const __m256 eight = _mm256_add_ps(lo, hi);
        __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
        four = _mm_add_ps(four, _mm_movehl_ps(four, four));
        four = _mm_add_ss(four, _mm_shuffle_ps(four, four, 1));
        sum = _mm_cvtss_f32(four);
    }
#else
    float lane[16] = {};
    for (std::size_t k = 0; k < whole; k += 16)
        for (std::size_t l = 0; l < 16; ++l) lane[l] += a[k + l] * b[k + l] * c[k + l];
    // Width runs 8, 4, 2, 1, so lane 0 first takes lane 8, then lanes 4, 2 and 1, each already
    // holding its own partial sums. This is the same pairing as the register fold in the other
    // branch, which keeps the two in step.
    for (std::size_t width = 8; width > 0; width /= 2)
        for (std::size_t l = 0; l < width; ++l) lane[l] += lane[l + width];
    if (whole != 0) sum = lane[0];
#endif
    for (std::size_t k = whole; k < n; ++k) sum += a[k] * b[k] * c[k];
    return sum;
}

namespace {
#if defined(__AVX__)
// The eight lanes of lo and the eight of hi added pairwise as dot adds them.
inline float foldSixteen(__m256 lo, __m256 hi)
{
    const __m256 eight = _mm256_add_ps(lo, hi);
    // Lanes 4 to 7 are added onto lanes 0 to 3. The next line brings lanes 2 and 3 down onto 0 and
    // 1, and the shuffle with 1 then puts lane 1 under lane 0, so the lowest lane ends up with the
    // whole sum.
    __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
    four = _mm_add_ps(four, _mm_movehl_ps(four, four));
    four = _mm_add_ss(four, _mm_shuffle_ps(four, four, 1));
    return _mm_cvtss_f32(four);
}

// Runs N sums over one shared vector a, each with its own lo and hi pair. N is a template argument
// so that the arrays have a fixed size and the inner loops a fixed length. Every sum sees the same
// operations in the same order as dot, so taking sums together does not alter their values.
template <unsigned N> void dotsAvx(const float* a, const float* const* b, std::size_t n, float* out)
{
    const std::size_t whole = n - n % 16;
    __m256 lo[N], hi[N];
    for (unsigned j = 0; j < N; ++j) lo[j] = hi[j] = _mm256_setzero_ps();
    for (std::size_t k = 0; k < whole; k += 16) {
        // The shared vector is loaded once per sixteen terms and reused for all N sums; only the
        // loads from b[j] are repeated.
        const __m256 al = _mm256_loadu_ps(a + k), ah = _mm256_loadu_ps(a + k + 8);
        for (unsigned j = 0; j < N; ++j) {
            lo[j] = _mm256_add_ps(lo[j], _mm256_mul_ps(al, _mm256_loadu_ps(b[j] + k)));
            hi[j] = _mm256_add_ps(hi[j], _mm256_mul_ps(ah, _mm256_loadu_ps(b[j] + k + 8)));
        }
    }
    for (unsigned j = 0; j < N; ++j) {
        float sum = whole != 0 ? foldSixteen(lo[j], hi[j]) : 0.0f;
        for (std::size_t k = whole; k < n; ++k) sum += a[k] * b[j][k];
        out[j] = sum;
    }
}
#endif
} // namespace

// Turns the run-time count into a template argument for one to four sums. Any other count reaches
// the loop at the end, which calls dot for each vector and does nothing for zero. Without AVX that
// loop handles every count.
void dots(const float* a, const float* const* b, unsigned count, std::size_t n, float* out)
{
#if defined(__AVX__)
    switch (count) {
    case 1: dotsAvx<1>(a, b, n, out); return;
    case 2: dotsAvx<2>(a, b, n, out); return;
    case 3: dotsAvx<3>(a, b, n, out); return;
    case 4: dotsAvx<4>(a, b, n, out); return;
    default: break;
    }
#endif
    for (unsigned j = 0; j < count; ++j) out[j] = dot(a, b[j], n);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {
// N fused sums of 32 lanes in four registers each; the terms after the last
// whole group of 32 go eight at a time into the registers their lanes name,
// the last part of eight loaded under a mask (the terms it leaves out are
// none, and adding nothing changes no running sum: none is ever -0).
template <unsigned N>
__attribute__((target("avx2,fma"))) void fused32(const float* a, const float* const* b, std::size_t n, float* out)
{
    // s[j][i] holds running sums 8i to 8i + 7 of vector j, so term k belongs in register (k mod
    // 32) / 8. Both loops below have to keep to this mapping, or the final additions would pair
    // different terms.
    __m256 s[N][4];
    for (unsigned j = 0; j < N; ++j)
        for (unsigned i = 0; i < 4; ++i) s[j][i] = _mm256_setzero_ps();
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32)
        for (unsigned i = 0; i < 4; ++i) {
            const __m256 x = _mm256_loadu_ps(a + k + 8 * i);
            for (unsigned j = 0; j < N; ++j) s[j][i] = _mm256_fmadd_ps(x, _mm256_loadu_ps(b[j] + k + 8 * i), s[j][i]);
        }
    // Fewer than 32 terms are left here, so i stays below 4. With n = 45 the loop above took terms
    // 0 to 31; terms 32 to 39 go into register 0, and the last five go into register 1 under a
    // mask. k may then step past n, which ends the loop before n - k is computed again.
    for (unsigned i = 0; k < n; ++i, k += 8) {
        if (n - k >= 8) {
            const __m256 x = _mm256_loadu_ps(a + k);
            for (unsigned j = 0; j < N; ++j) s[j][i] = _mm256_fmadd_ps(x, _mm256_loadu_ps(b[j] + k), s[j][i]);
        } else {
            // A lane is on when its index is less than the number of terms left: with five left,
            // lanes 0 to 4. The masked loads give zero in the other lanes and do not access their
            // memory, so the arrays need no padding after n.
            const __m256i mask =
                _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n - k)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            const __m256 x = _mm256_maskload_ps(a + k, mask);
            for (unsigned j = 0; j < N; ++j) s[j][i] = _mm256_fmadd_ps(x, _mm256_maskload_ps(b[j] + k, mask), s[j][i]);
        }
    }
    for (unsigned j = 0; j < N; ++j) {
        // Registers 0 and 2 are sixteen sums apart, as are 1 and 3, so this is the step where sum
        // l takes sum l + 16. Adding the two halves next is the l + 8 step, and the 128-bit lines
        // do the remaining three.
        const __m256 sixteen[2] = {_mm256_add_ps(s[j][0], s[j][2]), _mm256_add_ps(s[j][1], s[j][3])};
        const __m256 eight = _mm256_add_ps(sixteen[0], sixteen[1]);
        __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
        four = _mm_add_ps(four, _mm_movehl_ps(four, four));
        four = _mm_add_ss(four, _mm_shuffle_ps(four, four, 1));
        out[j] = _mm_cvtss_f32(four);
    }
}
} // namespace

// Uses the address of the parameter b as a list of one vector, so a single sum goes through the
// same code as the grouped ones and gives the same bits as fusedDots for that vector.
float fusedDot(const float* a, const float* b, std::size_t n)
{
    float out = 0.0f;
    fused32<1>(a, &b, n, &out);
    return out;
}

void fusedDots(const float* a, const float* const* b, unsigned count, std::size_t n, float* out)
{
    // count - j is what remains, and three or more takes the default case: a count of 7 is done as
    // 3, 3 and 1. Three sums use twelve accumulators, which leaves room for the shared x among the
    // sixteen 256-bit registers.
    for (unsigned j = 0; j < count; j += 3) {
        switch (count - j) {
        case 1: fused32<1>(a, b + j, n, out + j); break;
        case 2: fused32<2>(a, b + j, n, out + j); break;
        default: fused32<3>(a, b + j, n, out + j);
        }
    }
}

// Asks for both features because fused32 is compiled for both. The init call makes the feature
// query valid even when this runs before the program's constructors.
bool fusedKernelsPresent() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#else
// Here the fused names fall back to the sixteen-lane sum with separate rounding, so the last bits
// can differ from those of the 32-lane fused form. fusedKernelsPresent answers false in this
// build.
float fusedDot(const float* a, const float* b, std::size_t n) { return dot(a, b, n); }
void fusedDots(const float* a, const float* const* b, unsigned count, std::size_t n, float* out)
{
    dots(a, b, count, n, out);
}
bool fusedKernelsPresent() noexcept { return false; }
#endif

// Adds onto what lane already holds, so the caller sets the eight values before the first call and
// can carry a sum across several calls. Elements are read in whole groups of eight, which is why
// count must be a multiple of eight.
void laneProducts(const double* u, const float* o, unsigned count, double* lane)
{
#if defined(__AVX__)
    // This unit has no fused multiply-add: each product is rounded before
    // its addition, as in the plain loop.
    __m256d lo = _mm256_loadu_pd(lane), hi = _mm256_loadu_pd(lane + 4);
    for (unsigned k = 0; k < count; k += 8) {
        lo = _mm256_add_pd(lo, _mm256_mul_pd(_mm256_loadu_pd(u + k), _mm256_cvtps_pd(_mm_loadu_ps(o + k))));
        hi = _mm256_add_pd(hi, _mm256_mul_pd(_mm256_loadu_pd(u + k + 4), _mm256_cvtps_pd(_mm_loadu_ps(o + k + 4))));
    }
    _mm256_storeu_pd(lane, lo);
    _mm256_storeu_pd(lane + 4, hi);
#else
    for (unsigned k = 0; k < count; k += 8)
        for (unsigned l = 0; l < 8; ++l) lane[l] += u[k + l] * static_cast<double>(o[k + l]);
#endif
}

void leadingProducts(const float* const* rows, unsigned count, const float* x, unsigned cols, float* out)
{
    unsigned i = 0;
#if defined(__AVX__)
    __m256 xs[8];
    // The broadcast of each x[j] is done once, ahead of the row loop. The bound of 8 keeps j
    // inside xs here and inside c below.
    for (unsigned j = 0; j < cols && j < 8; ++j) xs[j] = _mm256_set1_ps(x[j]);
    for (; i + 8 <= count; i += 8) {
        // Eight rows' first eight elements, turned so that c[j] holds column j.
        const __m256 r0 = _mm256_loadu_ps(rows[i]), r1 = _mm256_loadu_ps(rows[i + 1]);
        const __m256 r2 = _mm256_loadu_ps(rows[i + 2]), r3 = _mm256_loadu_ps(rows[i + 3]);
        const __m256 r4 = _mm256_loadu_ps(rows[i + 4]), r5 = _mm256_loadu_ps(rows[i + 5]);
        const __m256 r6 = _mm256_loadu_ps(rows[i + 6]), r7 = _mm256_loadu_ps(rows[i + 7]);
        // The unpacks interleave neighbouring rows within each 128-bit half: t0 holds r0[0],
        // r1[0], r0[1], r1[1], then the same for elements 4 and 5.
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
        const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
        // 0x44 joins the low pairs of its two inputs and 0xEE the high pairs. So u0 has element 0
        // of rows 0 to 3 in its low half and element 4 in its high half, and u1 has elements 1 and
        // 5.
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        // 0x20 joins the two low halves, giving columns 0 to 3 over all eight rows; 0x31 joins the
        // high halves, giving columns 4 to 7.
        const __m256 c[8] = {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                             _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                             _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                             _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
        // Starts from zero and adds in order of j, exactly as the row-by-row loop below does, so a
        // row gets the same bits whether it falls in a group of eight or in the remainder.
        __m256 s = _mm256_setzero_ps();
        for (unsigned j = 0; j < cols && j < 8; ++j) s = _mm256_add_ps(s, _mm256_mul_ps(c[j], xs[j]));
        _mm256_storeu_ps(out + i, s);
    }
#endif
    // Takes the rows after the last whole group, or all of them without AVX.
    for (; i < count; ++i) {
        float s = 0;
        for (unsigned j = 0; j < cols; ++j) s += rows[i][j] * x[j];
        out[i] = s;
    }
}

// Each column is contiguous, so eight neighbouring rows load straight from col[j] + i without the
// turning that leadingProducts needs. With count = 19, rows 0 to 15 go through registers and 16 to
// 18 through the last loop. When n is zero the outputs are still written, as zeros.
void columnSums(const float* const* col, const float* x, unsigned n, unsigned count, float* out)
{
    unsigned i = 0;
#if defined(__AVX__)
    __m256 xs[8];
    for (unsigned j = 0; j < n && j < 8; ++j) xs[j] = _mm256_set1_ps(x[j]);
    for (; i + 8 <= count; i += 8) {
        __m256 s = _mm256_setzero_ps();
        for (unsigned j = 0; j < n && j < 8; ++j)
            s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_loadu_ps(col[j] + i), xs[j]));
        _mm256_storeu_ps(out + i, s);
    }
#endif
    for (; i < count; ++i) {
        float s = 0.0f;
        for (unsigned j = 0; j < n && j < 8; ++j) s += col[j][i] * x[j];
        out[i] = s;
    }
}

namespace {
// Keeps N sets of eight lanes in registers for the whole loop, reading them from lanes at the
// start and writing them back at the end, so earlier contents are added to. The plain branch does
// the same additions directly in memory, finding the lane as k % 8.
template <unsigned N>
void pivotSumsAvx(const float* w, const float* c, const float* const* o, unsigned count, double (*lanes)[8])
{
#if defined(__AVX__)
    __m256d lo[N], hi[N];
    for (unsigned t = 0; t < N; ++t) {
        lo[t] = _mm256_loadu_pd(lanes[t]);
        hi[t] = _mm256_loadu_pd(lanes[t] + 4);
    }
    for (unsigned k = 0; k < count; k += 8) {
        // The product of w and c is formed once per group and shared by all N sums. It is exact in
        // double (two 24-bit significands need at most 48 bits), so only the multiplication by o
        // and the addition round.
        const __m256d ul = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(w + k)), _mm256_cvtps_pd(_mm_loadu_ps(c + k)));
        const __m256d uh =
            _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(w + k + 4)), _mm256_cvtps_pd(_mm_loadu_ps(c + k + 4)));
        for (unsigned t = 0; t < N; ++t) {
            lo[t] = _mm256_add_pd(lo[t], _mm256_mul_pd(ul, _mm256_cvtps_pd(_mm_loadu_ps(o[t] + k))));
            hi[t] = _mm256_add_pd(hi[t], _mm256_mul_pd(uh, _mm256_cvtps_pd(_mm_loadu_ps(o[t] + k + 4))));
        }
    }
    for (unsigned t = 0; t < N; ++t) {
        _mm256_storeu_pd(lanes[t], lo[t]);
        _mm256_storeu_pd(lanes[t] + 4, hi[t]);
    }
#else
    for (unsigned k = 0; k < count; ++k) {
        const double u = static_cast<double>(w[k]) * static_cast<double>(c[k]);
        for (unsigned t = 0; t < N; ++t) lanes[t][k % 8] += u * static_cast<double>(o[t][k]);
    }
#endif
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
template <unsigned N>
__attribute__((target("avx512f"))) void pivotSums512(const float* w, const float* c, const float* const* o,
                                                      unsigned count, double (*lanes)[8])
{
    __m512d acc[N];
    for (unsigned t = 0; t < N; ++t) acc[t] = _mm512_loadu_pd(lanes[t]);
    for (unsigned k = 0; k < count; k += 8) {
        // The mask 0xff keeps all eight lanes, so this is a full conversion to double. u needs no
        // barrier like the one below: it is exact and goes only into another multiplication, never
        // directly into an addition.
        __m512d u = _mm512_mul_pd(_mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(w + k)),
                                  _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(c + k)));
        for (unsigned t = 0; t < N; ++t) {
            // No fused multiply-add: the product passes through a register
            // the compiler cannot see into (see laneProductsWidest).
            __m512d product = _mm512_mul_pd(u, _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(o[t] + k)));
            __asm__("" : "+v"(product));
            acc[t] = _mm512_add_pd(acc[t], product);
        }
    }
    for (unsigned t = 0; t < N; ++t) _mm512_storeu_pd(lanes[t], acc[t]);
}
#endif

} // namespace

// Maps the run-time n to a template instance so that the accumulators can be fixed-size arrays. An
// n of zero or above eight matches no case and leaves lanes untouched.
void pivotSums(const float* w, const float* c, const float* const* o, unsigned n, unsigned count, double (*lanes)[8])
{
    switch (n) {
    case 1: pivotSumsAvx<1>(w, c, o, count, lanes); break;
    case 2: pivotSumsAvx<2>(w, c, o, count, lanes); break;
    case 3: pivotSumsAvx<3>(w, c, o, count, lanes); break;
    case 4: pivotSumsAvx<4>(w, c, o, count, lanes); break;
    case 5: pivotSumsAvx<5>(w, c, o, count, lanes); break;
    case 6: pivotSumsAvx<6>(w, c, o, count, lanes); break;
    case 7: pivotSumsAvx<7>(w, c, o, count, lanes); break;
    case 8: pivotSumsAvx<8>(w, c, o, count, lanes); break;
    default: break;
    }
}

// The same dispatch for the 512-bit instances. Their instructions fault on a processor without
// them, so widestKernelsPresent() has to be true before this is called; in builds for other
// targets the call goes to pivotSums.
void pivotSumsWidest(const float* w, const float* c, const float* const* o, unsigned n, unsigned count,
                     double (*lanes)[8])
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    switch (n) {
    case 1: pivotSums512<1>(w, c, o, count, lanes); break;
    case 2: pivotSums512<2>(w, c, o, count, lanes); break;
    case 3: pivotSums512<3>(w, c, o, count, lanes); break;
    case 4: pivotSums512<4>(w, c, o, count, lanes); break;
    case 5: pivotSums512<5>(w, c, o, count, lanes); break;
    case 6: pivotSums512<6>(w, c, o, count, lanes); break;
    case 7: pivotSums512<7>(w, c, o, count, lanes); break;
    case 8: pivotSums512<8>(w, c, o, count, lanes); break;
    default: break;
    }
#else
    pivotSums(w, c, o, n, count, lanes);
#endif
}

void widenedProducts(const float* w, const float* c, unsigned n, double* u)
{
    unsigned k = 0;
#if defined(__AVX__)
    // Takes any n: whole groups of four go through registers, and up to three products are left
    // for the plain loop. As each product is exact, the split between the loops cannot affect the
    // results.
    for (; k + 4 <= n; k += 4)
        _mm256_storeu_pd(u + k, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(w + k)), _mm256_cvtps_pd(_mm_loadu_ps(c + k))));
#endif
    for (; k < n; ++k) u[k] = static_cast<double>(w[k]) * static_cast<double>(c[k]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Works as widenedProducts does but in groups of eight, with up to seven products left over.
__attribute__((target("avx512f"))) void widenedProductsWidest(const float* w, const float* c, unsigned n, double* u)
{
    unsigned k = 0;
    for (; k + 8 <= n; k += 8)
        _mm512_storeu_pd(u + k, _mm512_mul_pd(_mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(w + k)),
                                              _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(c + k))));
    for (; k < n; ++k) u[k] = static_cast<double>(w[k]) * static_cast<double>(c[k]);
}

__attribute__((target("avx512f"))) void laneProductsWidest(const double* u, const float* o, unsigned count,
                                                            double* lane)
{
    // One register holds all eight lanes, where laneProducts uses two of four. Each lane still
    // adds its own terms in order of k, so the width does not change the sums.
    __m512d acc = _mm512_loadu_pd(lane);
    for (unsigned k = 0; k < count; k += 8) {
        // These processors can fuse the multiply into the add, which would
        // round once where the other forms round twice: the product passes
        // through a register the compiler cannot see into.
        __m512d product = _mm512_mul_pd(_mm512_loadu_pd(u + k), _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(o + k)));
        __asm__("" : "+v"(product));
        acc = _mm512_add_pd(acc, product);
    }
    _mm512_storeu_pd(lane, acc);
}

bool widestKernelsPresent() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
#else
void laneProductsWidest(const double* u, const float* o, unsigned count, double* lane)
{
    laneProducts(u, o, count, lane);
}

void widenedProductsWidest(const float* w, const float* c, unsigned n, double* u) { widenedProducts(w, c, n, u); }

bool widestKernelsPresent() noexcept { return false; }
#endif

} // namespace Pherin::wide
