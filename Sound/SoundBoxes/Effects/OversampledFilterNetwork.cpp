#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <type_traits>

#include <immintrin.h>

namespace OMVELA
{

namespace
{
const double kP8[8] = {0.9985762559135825, 0.9961316529062665, 0.9895117075834055, 0.9717248856207523,
                       0.9249397144736664, 0.8087541217022538, 0.5613428732380543, 0.20787957635076187};

const double kP11[11] = {0.999960070583304,     0.9997963281707215,   0.9989614602140269,
                         0.9947134564355903,    0.9733229634786126,   0.8711567130472798,
                         0.45466662103253586,   0.042733876251090666, 0.0008303049902506647,
                         3.334948657249843e-06, 2.769024512344298e-09};

const double kAq[8] = {8.796311756717524e-05,  -4.3009370097173774e-05, 0.00011850102891060553,
                       5.7150656554233743e-05, 9.294704957031621e-05,   0.00046242216570878175,
                       -0.0003576459518138647, 0.0011016494025319079};
const double kAr[8] = {8.80049028923044e-05,    -4.306497193512092e-05, 0.00011891824035789376,
                       5.769968253645452e-05,   9.539610069555556e-05,  0.0004963136559194279,
                       -0.00043334947707745754, 0.0018424772715175115};

const double kBq[11] = {3.759687572509051e-07, 3.12354204970124e-06, 2.8996455195242947e-05,
                        0.0003547589042113158, 0.0037693701383552363, 0.03108386471347345,
                        0.07502124087218193,   -2.067926438399807,    14.394478187716759,
                        -28.21910924386093,    15.979587988001816};
const double kBr[11] = {3.759737546344894e-07,  3.123754139791924e-06, 2.9006500145521766e-05,
                        0.00035538626590247817, 0.003803497261410969,  0.03254618590318324,
                        0.09744629505587946,    -5.519667094926068,    88.32137704882693,
                        -327.66854846457295,    298.89454702176636};
const double kBdirect = -54.19386254167739;

const double kCq[11] = {2.9667854461901315e-05, -1.4263726391251362e-05, 3.743436554220862e-05,
                        5.549130260963766e-05,  0.0001298313318175823,   3.628704649533058e-05,
                        -0.00042943431767215407, 0.001468812533913493,   -0.004843595001090872,
                        0.005465849183089837,   -0.0019992590837595177};
const double kCr[11] = {2.9668248807499886e-05, -1.4264694905514497e-05, 3.7447333552862315e-05,
                        5.558943437472518e-05,  0.0001310067987191582,   3.7994148153738744e-05,
                        -0.0005577991344917608, 0.003920524473941579,    -0.02971924197489902,
                        0.0634671651919328,     -0.03739568496184839};

const double kEq[11] = {-5.224279003285283e-05, 0.00012812880459393694, -0.0017153700292057558,
                        -0.012971369175371412,  -0.15481533243874834,   -0.2207291241353413,
                        14.926800094834535,     -204.21909151804724,    1515.2361158984334,
                        -3039.8181886253883,    1737.317000342081};
const double kEr[11] = {-5.2243484444971586e-05, 0.000128137504604807, -0.001715964267588935,
                        -0.012994307965648275,   -0.15621699948314127, -0.23111318925673152,
                        19.388660456304596,      -545.0974360964801,   9297.158157804204,
                        -35297.103280458075,     32496.118062640577};
const double kEdirect = -5973.183317952469;

const double kFq[8] = {0.005526885678717269, -0.007351373093579581, 0.05510018000231686, 0.07228990173618131,
                       0.31982877371278096,  4.328586312372604,     -9.107229191457076,  76.31358741965596};
const double kFr[8] = {0.005529511128127522, -0.007360876833218235, 0.0552941734727228, 0.07298436504943605,
                       0.32825590530830884,  4.6458337358538175,    -11.034971842199054, 127.63230298634726};
const double kFdirect = -286.7365394774055;

const double kGp[1] = {0.7304026910486456};
const double kGq[1] = {-2073.5617236468834};
const double kGr[1] = {-2302.305597160471};
const double kGdirect = 16231.123885576051;

const double kChain1[6] = {0.036681502163648017, 0.2746317593794541, 0.5610989697879195,
                           0.769741833862266,    0.8922608180038789, 0.962094548378084};
const double kChain2[6] = {0.13654762463195771, 0.42313861743656667, 0.6775400499741616,
                           0.839889624849638,   0.9315419599631839,  0.9878163707328971};
} // namespace

void FirstOrderBank::set(int sections, const double* poles, const double* qs, const double* rs,
                         double directCoefficient)
{
    n = sections;
    for (int k = 0; k < sections; ++k)
    {
        p[k] = poles[k];
        q[k] = qs[k];
        r[k] = rs[k];
        prevIn[k] = 0.0;
        prevOut[k] = 0.0;
    }
    direct = directCoefficient;
}

void FirstOrderBank::process(double* destination, const double* source, int32_t length, bool clearFirst)
{
    if (clearFirst)
        std::fill(destination, destination + length, 0.0);
    for (int k = 0; k < n; ++k)
    {
        const double pk = p[k], qk = q[k], rk = r[k];
        double xPrev = prevIn[k], yPrev = prevOut[k];
        for (int32_t t = 0; t < length; ++t)
        {
            const double x = source[t];
            const double y = rk * (x + 1e-15) + pk * yPrev + qk * xPrev;
            destination[t] += y;
            xPrev = x;
            yPrev = y;
        }
        prevIn[k] = xPrev;
        prevOut[k] = yPrev;
    }
    if (direct != 0.0)
        for (int32_t t = 0; t < length; ++t)
            destination[t] += direct * source[t];
}

double AllpassChain::process(double x)
{
    for (int k = 0; k < 6; ++k)
    {
        const double y = x2[k] + a[k] * (x - y2[k]);
        x2[k] = x1[k];
        x1[k] = x;
        y2[k] = y1[k];
        y1[k] = y;
        x = y;
    }
    return x;
}

void network_multiply(double* destination, const double* a, const double* b, int32_t length, double scale)
{
    if (scale == 1.0)
        for (int32_t t = 0; t < length; ++t)
            destination[t] = a[t] * b[t];
    else if (scale == -1.0)
        for (int32_t t = 0; t < length; ++t)
            destination[t] = -(a[t] * b[t]);
    else
        for (int32_t t = 0; t < length; ++t)
            destination[t] = scale * (a[t] * b[t]);
}

namespace
{
using Vec2 = double __attribute__((vector_size(16)));
constexpr int kLanes = OversampledFilterNetwork::kLanes;
constexpr double kOffset = 1e-15; // keeps the recursions away from denormals

inline Vec2 splat(double v) { return Vec2{v, v}; }

void placeBank(double* p, double* q, double* r, int firstLane, int sections, const double* poles,
               const double* qs, const double* rs)
{
    for (int k = 0; k < sections; ++k)
    {
        p[firstLane + k] = poles[k];
        q[firstLane + k] = qs[k];
        r[firstLane + k] = rs[k];
    }
}

// Where a section's pair of outputs sits in a pair of rows (see
// OversampledFilterNetwork::kLanes): lane k's outputs at the even and the odd
// sample are stored next to each other, so the sums read them as one vector
// without shuffling. The two-wide kernel stores lane k's pair at 2 k; the
// four-wide one interleaves a vector of lanes 4g .. 4g + 3 at two samples,
// which puts lanes 4g, 4g + 2, 4g + 1, 4g + 3 in that order.
template <bool Wide>
constexpr int pairOffset(int k)
{
    if constexpr (Wide)
        return 8 * (k >> 2) + 4 * (k & 1) + 2 * ((k >> 1) & 1);
    else
        return 2 * k;
}

// Interleaves the outputs y0 (even sample) and y1 (odd sample) of the lanes
// of one vector into the pair layout above, at dst.
template <typename Vec>
[[gnu::always_inline]] inline void storePairs(double* dst, const Vec& y0, const Vec& y1)
{
    constexpr int W = static_cast<int>(sizeof(Vec) / sizeof(double));
#if !defined(__clang__)
    using Mask2 = long long __attribute__((vector_size(16)));
    using Mask4 = long long __attribute__((vector_size(32)));
#endif
    Vec lo, hi;
    if constexpr (W == 2)
    {
#if defined(__clang__)
        lo = __builtin_shufflevector(y0, y1, 0, 2);
        hi = __builtin_shufflevector(y0, y1, 1, 3);
#else
        lo = __builtin_shuffle(y0, y1, Mask2{0, 2});
        hi = __builtin_shuffle(y0, y1, Mask2{1, 3});
#endif
    }
    else
    {
#if defined(__clang__)
        lo = __builtin_shufflevector(y0, y1, 0, 4, 2, 6);
        hi = __builtin_shufflevector(y0, y1, 1, 5, 3, 7);
#else
        lo = __builtin_shuffle(y0, y1, Mask4{0, 4, 2, 6});
        hi = __builtin_shuffle(y0, y1, Mask4{1, 5, 3, 7});
#endif
    }
    __builtin_memcpy(dst, &lo, sizeof(Vec));
    __builtin_memcpy(dst + W, &hi, sizeof(Vec));
}

// Runs the sections in lanes [firstLane, firstLane + Count) over
// source[0, length) (length even), every section taking the same input, in
// vectors of type Vec, two samples per step; writes each section's outputs
// into its place of the pair of rows (pairOffset). Each section computes
// y = r (x + offset) + p y[t-1] + q x[t-1].
template <typename Vec, int Count>
[[gnu::always_inline]] inline void sectionsKernel(const double* source, double xPrev, int32_t length,
                                                  const double* p, const double* q, const double* r,
                                                  double* state, double* rows, int firstLane)
{
    constexpr int W = static_cast<int>(sizeof(Vec) / sizeof(double));
    constexpr int V = Count / W;
    static_assert(V * W == Count, "whole vectors only");
    p += firstLane;
    q += firstLane;
    r += firstLane;
    state += firstLane;
    Vec s[V];
    for (int v = 0; v < V; ++v)
        __builtin_memcpy(&s[v], state + W * v, sizeof(Vec));
    // Lane groups of W start on a multiple of W, so lane firstLane + W v
    // begins a group and its pairs take 2 W consecutive doubles.
    double* row = rows + 2 * firstLane;
    for (int32_t t = 0; t + 1 < length; t += 2, row += 2 * kLanes)
    {
        const double x0 = source[t], x1 = source[t + 1];
        const double xe0 = x0 + kOffset, xe1 = x1 + kOffset;
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
        {
            Vec pv, qv, rv;
            __builtin_memcpy(&pv, p + W * v, sizeof(Vec));
            __builtin_memcpy(&qv, q + W * v, sizeof(Vec));
            __builtin_memcpy(&rv, r + W * v, sizeof(Vec));
            const Vec y0 = rv * xe0 + pv * s[v] + qv * xPrev;
            const Vec y1 = rv * xe1 + pv * y0 + qv * x0;
            s[v] = y1;
            storePairs(row + 2 * W * v, y0, y1);
        }
        xPrev = x1;
    }
    for (int v = 0; v < V; ++v)
        __builtin_memcpy(state + W * v, &s[v], sizeof(Vec));
}

// Same sections, two per vector: runs on every x86-64.
template <int Count>
void runSections(const double* source, double xPrev, int32_t length, const double* p, const double* q,
                 const double* r, double* state, double* rows, int firstLane)
{
    sectionsKernel<Vec2, Count>(source, xPrev, length, p, q, r, state, rows, firstLane);
}

// Same sections, four per vector, for processors with 256-bit vectors. No
// fused multiply-add: every operation rounds exactly as in the two-wide form.
using Vec4 = double __attribute__((vector_size(32)));
template <int Count>
__attribute__((target("avx"))) void runSectionsWide(const double* source, double xPrev, int32_t length,
                                                    const double* p, const double* q, const double* r,
                                                    double* state, double* rows, int firstLane)
{
    sectionsKernel<Vec4, Count>(source, xPrev, length, p, q, r, state, rows, firstLane);
}

// Banks D, E, F in one pass with 256-bit vectors: lanes [0, 12) take T2,
// [12, 24) take T0 and [24, 32) take T1; same sums of products as above, the
// outputs in the same pair layout.
[[gnu::always_inline]] inline void secondBanksKernel(const double* t2, const double* t0, const double* t1,
                                                     double* prev, int32_t length, const double* p, const double* q,
                                                     const double* r, double* state, double* rows)
{
    constexpr int W = 4;
    constexpr int V = kLanes / W;
    Vec4 s[V];
    for (int v = 0; v < V; ++v)
        __builtin_memcpy(&s[v], state + W * v, sizeof(Vec4));
    double xPrev[3] = {prev[0], prev[1], prev[2]};
    double* row = rows;
    for (int32_t t = 0; t + 1 < length; t += 2, row += 2 * kLanes)
    {
        const double x0[3] = {t2[t], t0[t], t1[t]};
        const double x1[3] = {t2[t + 1], t0[t + 1], t1[t + 1]};
        const double xe0[3] = {x0[0] + kOffset, x0[1] + kOffset, x0[2] + kOffset};
        const double xe1[3] = {x1[0] + kOffset, x1[1] + kOffset, x1[2] + kOffset};
#pragma GCC unroll 16
        for (int v = 0; v < V; ++v)
        {
            const int input = v < 3 ? 0 : (v < 6 ? 1 : 2);
            Vec4 pv, qv, rv;
            __builtin_memcpy(&pv, p + W * v, sizeof(Vec4));
            __builtin_memcpy(&qv, q + W * v, sizeof(Vec4));
            __builtin_memcpy(&rv, r + W * v, sizeof(Vec4));
            const Vec4 y0 = rv * xe0[input] + pv * s[v] + qv * xPrev[input];
            const Vec4 y1 = rv * xe1[input] + pv * y0 + qv * x0[input];
            s[v] = y1;
            storePairs(row + 2 * W * v, y0, y1);
        }
        for (int i = 0; i < 3; ++i)
            xPrev[i] = x1[i];
    }
    for (int v = 0; v < V; ++v)
        __builtin_memcpy(state + W * v, &s[v], sizeof(Vec4));
}

__attribute__((target("avx"))) void runSecondBanksWide(const double* t2, const double* t0, const double* t1,
                                                       double* prev, int32_t length, const double* p,
                                                       const double* q, const double* r, double* state,
                                                       double* rows)
{
    secondBanksKernel(t2, t0, t1, prev, length, p, q, r, state, rows);
}

// Bank G (one section) over T3, added to Y, then the polyphase half-band
// decimator. Every allpass section y[t] = x[t-2] + a (x[t] - y[t-2]) splits
// into two independent recursions, one over even and one over odd samples,
// so one vector holds chain 1 even, chain 1 odd, chain 2 even, chain 2 odd
// and steps a whole pair of oversampled samples at once. The output combines
// chain 2 at the even sample (u) with chain 1 at the odd one (v).
template <typename Vec>
[[gnu::always_inline]] inline void decimateKernel(const double* T3, const double* Y, double& gxPrev, double& gyPrev,
                                                  const double* a, double* xs, double* ys, float* out,
                                                  int32_t count, double outScale)
{
    constexpr int W = static_cast<int>(sizeof(Vec) / sizeof(double));
    constexpr int NV = 4 / W; // vectors per section
    const double gp = kGp[0], gq = kGq[0], gr = kGr[0];
    double xPrev = gxPrev, yPrev = gyPrev;
    const auto bankG = [&](int32_t s) {
        const double x = T3[s];
        const double y = gr * (x + kOffset) + gp * yPrev + gq * xPrev;
        xPrev = x;
        yPrev = y;
        return (Y[s] + y) + kGdirect * x;
    };
    Vec av[6][NV], xv[6][NV], yv[6][NV];
    for (int k = 0; k < 6; ++k)
        for (int h = 0; h < NV; ++h)
        {
            __builtin_memcpy(&av[k][h], a + 4 * k + W * h, sizeof(Vec));
            __builtin_memcpy(&xv[k][h], xs + 4 * k + W * h, sizeof(Vec));
            __builtin_memcpy(&yv[k][h], ys + 4 * k + W * h, sizeof(Vec));
        }
    for (int32_t j = 0; j < count; ++j)
    {
        const double even = bankG(2 * j);
        const double odd = bankG(2 * j + 1);
        Vec x[NV];
        for (int h = 0; h < NV; ++h)
        {
            if constexpr (W == 2)
                x[h] = Vec{even, odd};
            else
                x[h] = Vec{even, odd, even, odd};
        }
#pragma GCC unroll 6
        for (int k = 0; k < 6; ++k)
            for (int h = 0; h < NV; ++h)
            {
                const Vec y = xv[k][h] + av[k][h] * (x[h] - yv[k][h]);
                xv[k][h] = x[h];
                yv[k][h] = y;
                x[h] = y;
            }
        const double u = x[2 / W][2 % W], v = x[0][1];
        out[j] = static_cast<float>(outScale * (v + u));
    }
    for (int k = 0; k < 6; ++k)
        for (int h = 0; h < NV; ++h)
        {
            __builtin_memcpy(xs + 4 * k + W * h, &xv[k][h], sizeof(Vec));
            __builtin_memcpy(ys + 4 * k + W * h, &yv[k][h], sizeof(Vec));
        }
    gxPrev = xPrev;
    gyPrev = yPrev;
}

void decimate(const double* T3, const double* Y, double& gxPrev, double& gyPrev, const double* a, double* xs,
              double* ys, float* out, int32_t count, double outScale)
{
    decimateKernel<Vec2>(T3, Y, gxPrev, gyPrev, a, xs, ys, out, count, outScale);
}

__attribute__((target("avx"))) void decimateWide(const double* T3, const double* Y, double& gxPrev,
                                                 double& gyPrev, const double* a, double* xs, double* ys,
                                                 float* out, int32_t count, double outScale)
{
    decimateKernel<Vec4>(T3, Y, gxPrev, gyPrev, a, xs, ys, out, count, outScale);
}


// ---------------------------------------------------------------------------
// The fused form (processors with AVX2 and FMA). Same filter, reordered for
// speed: the r terms of a bank's sections are gathered into one coefficient
// per bank, four samples go through the sections per step and the sections
// are summed in registers right after, pairwise. The order of the additions
// differs from the forms above, so the result differs in its last bits.
// ---------------------------------------------------------------------------
#define STRELO_FUSED_INLINE [[gnu::always_inline]] inline __attribute__((target("avx2,fma")))

// [sum of s0, sum of s1, sum of s2, sum of s3] (each over its four lanes).
STRELO_FUSED_INLINE __m256d sumLanes4(__m256d s0, __m256d s1, __m256d s2, __m256d s3)
{
    const __m256d h01 = _mm256_hadd_pd(s0, s1);
    const __m256d h23 = _mm256_hadd_pd(s2, s3);
    return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
}

// [sum of s0, sum of s1].
STRELO_FUSED_INLINE __m128d sumLanes2(__m256d s0, __m256d s1)
{
    const __m256d h = _mm256_hadd_pd(s0, s1);
    return _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
}

template <int M>
using FusedVec = std::conditional_t<M == 4, Vec4, Vec2>;

template <int M>
STRELO_FUSED_INLINE FusedVec<M> loadM(const double* p)
{
    FusedVec<M> v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

template <int M>
STRELO_FUSED_INLINE void storeM(double* p, FusedVec<M> v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

template <int M>
STRELO_FUSED_INLINE FusedVec<M> sumLanes(const __m256d* s)
{
    if constexpr (M == 4)
        return sumLanes4(s[0], s[1], s[2], s[3]);
    else
        return sumLanes2(s[0], s[1]);
}

// Banks A, B, C over M samples of X from t (even; X holds every input sample
// twice, so the step's inputs are x[t] = x[t+1] and x[t+2] = x[t+3]), then
// the products built from their sums.
template <int M>
STRELO_FUSED_INLINE void fusedFirstStep(const double* X, double* Y, double* T0, double* T1, double* T2,
                                        double* T3, int32_t t, const double* p, const double* g, __m256d* u,
                                        const double* sumR)
{
    // Sums of banks A (vectors 0-1), B (2-4) and C (5-7) per sample, lanes
    // apart. B and C have the same poles and input, so their recursions are
    // the same: vectors 2-4 run once and feed both sums, with B's and C's
    // weights.
    __m256d a[M], b[M], cc[M];
    const __m256d offset = _mm256_set1_pd(kOffset);
    const __m256d xBefore = _mm256_add_pd(_mm256_broadcast_sd(X + t - 1), offset);
    const __m256d x0 = _mm256_add_pd(_mm256_broadcast_sd(X + t), offset);
    const __m256d x2 = _mm256_add_pd(_mm256_broadcast_sd(X + t + M - 2), offset);
#pragma GCC unroll 5
    for (int v = 0; v < 5; ++v)
    {
        const __m256d pv = _mm256_load_pd(p + 4 * v), gv = _mm256_load_pd(g + 4 * v);
        __m256d y[M];
        y[0] = _mm256_fmadd_pd(pv, u[v], xBefore);
        y[1] = _mm256_fmadd_pd(pv, y[0], x0);
        if constexpr (M == 4)
        {
            y[2] = _mm256_fmadd_pd(pv, y[1], x0);
            y[3] = _mm256_fmadd_pd(pv, y[2], x2);
        }
        u[v] = y[M - 1];
        __m256d* sum = v < 2 ? a : b;
        const bool first = v == 0 || v == 2;
#pragma GCC unroll 4
        for (int m = 0; m < M; ++m)
            sum[m] = first ? _mm256_mul_pd(gv, y[m]) : _mm256_fmadd_pd(gv, y[m], sum[m]);
        if (v >= 2)
        {
            const __m256d gc = _mm256_load_pd(g + 4 * (v + 3));
#pragma GCC unroll 4
            for (int m = 0; m < M; ++m)
                cc[m] = v == 2 ? _mm256_mul_pd(gc, y[m]) : _mm256_fmadd_pd(gc, y[m], cc[m]);
        }
    }
    using V = FusedVec<M>;
    const V x = loadM<M>(X + t);
    const V xo = x + kOffset;
    const V A = sumLanes<M>(a) + sumR[0] * xo;
    const V B = sumLanes<M>(b) + sumR[1] * xo + kBdirect * x;
    const V C = sumLanes<M>(cc) + sumR[2] * xo;
    storeM<M>(T2 + t, x * A);
    storeM<M>(T0 + t, A * A);
    storeM<M>(T3 + t, -(B * C));
    storeM<M>(T1 + t, C * C);
    storeM<M>(Y + t, B);
}

// Banks D (over T2, vectors 0-2), E (over T0, 3-5), F (over T1, 6-7) over M
// samples from t, all summed into T3 (the vectors in turn, then each sum's
// lanes pairwise).
template <int M>
STRELO_FUSED_INLINE void fusedSecondStep(const double* T0, const double* T1, const double* T2, double* T3,
                                         int32_t t, const double* p, const double* g, __m256d* u,
                                         const double* sumR)
{
    // Each source's previous samples, offset, as vectors.
    const double* source[3] = {T2, T0, T1};
    __m256d in[3][M];
    for (int i = 0; i < 3; ++i)
        for (int m = 0; m < M; ++m)
            in[i][m] = _mm256_add_pd(_mm256_broadcast_sd(source[i] + t + m - 1), _mm256_set1_pd(kOffset));
    __m256d tot[M];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v)
    {
        const __m256d* x = in[v < 3 ? 0 : (v < 6 ? 1 : 2)];
        const __m256d pv = _mm256_load_pd(p + 4 * v), gv = _mm256_load_pd(g + 4 * v);
        __m256d s = u[v];
#pragma GCC unroll 4
        for (int m = 0; m < M; ++m)
        {
            s = _mm256_fmadd_pd(pv, s, x[m]);
            tot[m] = v == 0 ? _mm256_mul_pd(gv, s) : _mm256_fmadd_pd(gv, s, tot[m]);
        }
        u[v] = s;
    }
    using V = FusedVec<M>;
    const V t2 = loadM<M>(T2 + t), t0 = loadM<M>(T0 + t), t1 = loadM<M>(T1 + t);
    const V sum = loadM<M>(T3 + t) + sumLanes<M>(tot) + (sumR[3] * (t2 + kOffset) + kBdirect * t2) +
                  (sumR[4] * (t0 + kOffset) + kEdirect * t0) + (sumR[5] * (t1 + kOffset) + kFdirect * t1);
    storeM<M>(T3 + t, sum);
}

// Bank G, one section, as the others (y = r (x + offset) + z), over T3,
// added to Y.
STRELO_FUSED_INLINE void fusedBankG(double* Y, const double* T3, int32_t N, double* zG)
{
    const double gp = kGp[0], gr = kGr[0], gg = kGq[0] + kGp[0] * kGr[0], gc = kGp[0] * kGr[0] * kOffset;
    double zg = *zG;
    for (int32_t t = 0; t < N; ++t)
    {
        zg = gp * zg + (gg * T3[t - 1] + gc);
        const double x = T3[t];
        Y[t] = (Y[t] + (gr * (x + kOffset) + zg)) + kGdirect * x;
    }
    *zG = zg;
}

// The half-band decimator over Y (count output samples), keeping only the
// lanes the output reads: [chain 2 at the even sample, chain 1 at the odd
// one]. The six sections run skewed: in one step section k works on output
// sample d - k, taking what section k - 1 produced in the step before, so
// the six are independent within a step and overlap instead of waiting for
// one another.
STRELO_FUSED_INLINE __m128d allpassStep(__m128d in, __m128d a, __m128d& x2, __m128d& y2)
{
    const __m128d y = _mm_fmadd_pd(a, _mm_sub_pd(in, y2), x2);
    x2 = in;
    y2 = y;
    return y;
}

STRELO_FUSED_INLINE void emitPair(float* out, int32_t j, __m128d v, double outScale)
{
    out[j] = static_cast<float>(outScale * (_mm_cvtsd_f64(_mm_unpackhi_pd(v, v)) + _mm_cvtsd_f64(v)));
}

// One step d at the edges of a piece: section k on sample d - k where that
// lies in [0, count).
STRELO_FUSED_INLINE void decimateEdgeStep(const double* Y, const __m128d* a, __m128d* x2, __m128d* y2,
                                          __m128d* latest, float* out, int32_t count, double outScale, int32_t d)
{
    for (int k = 5; k >= 0; --k)
    {
        const int32_t j = d - k;
        if (j < 0 || j >= count)
            continue;
        const __m128d in = k == 0 ? _mm_loadu_pd(Y + 2 * j) : latest[k - 1];
        latest[k] = allpassStep(in, a[k], x2[k], y2[k]);
        if (k == 5)
            emitPair(out, j, latest[5], outScale);
    }
}

__attribute__((target("avx2,fma"))) void decimatePairs(const double* Y, const double* aPairs, double* xPairs,
                                                       double* yPairs, float* out, int32_t count, double outScale)
{
    __m128d a[6], x2[6], y2[6], latest[6] = {};
    for (int k = 0; k < 6; ++k)
    {
        a[k] = _mm_load_pd(aPairs + 2 * k);
        x2[k] = _mm_load_pd(xPairs + 2 * k);
        y2[k] = _mm_load_pd(yPairs + 2 * k);
    }
    int32_t d = 0;
    for (; d < 5 && d < count + 5; ++d)
        decimateEdgeStep(Y, a, x2, y2, latest, out, count, outScale, d);
    for (; d < count; ++d)
    {
        latest[5] = allpassStep(latest[4], a[5], x2[5], y2[5]);
        latest[4] = allpassStep(latest[3], a[4], x2[4], y2[4]);
        latest[3] = allpassStep(latest[2], a[3], x2[3], y2[3]);
        latest[2] = allpassStep(latest[1], a[2], x2[2], y2[2]);
        latest[1] = allpassStep(latest[0], a[1], x2[1], y2[1]);
        latest[0] = allpassStep(_mm_loadu_pd(Y + 2 * d), a[0], x2[0], y2[0]);
        emitPair(out, d - 5, latest[5], outScale);
    }
    for (; d < count + 5; ++d)
        decimateEdgeStep(Y, a, x2, y2, latest, out, count, outScale, d);
    for (int k = 0; k < 6; ++k)
    {
        _mm_store_pd(xPairs + 2 * k, x2[k]);
        _mm_store_pd(yPairs + 2 * k, y2[k]);
    }
}

__attribute__((target("avx2,fma"))) void fusedFirstBanks(const double* X, double* Y, double* T0, double* T1,
                                                         double* T2, double* T3, int32_t N, double* zState,
                                                         const double* p, const double* g, const double* sumR)
{
    __m256d z[8];
    for (int v = 0; v < 8; ++v)
        z[v] = _mm256_load_pd(zState + 4 * v);
    int32_t t = 0;
    for (; t + 4 <= N; t += 4)
        fusedFirstStep<4>(X, Y, T0, T1, T2, T3, t, p, g, z, sumR);
    if (t < N)
        fusedFirstStep<2>(X, Y, T0, T1, T2, T3, t, p, g, z, sumR);
    for (int v = 0; v < 8; ++v)
        _mm256_store_pd(zState + 4 * v, z[v]);
}

__attribute__((target("avx2,fma"))) void fusedSecondBanks(double* Y, const double* T0, const double* T1,
                                                          const double* T2, double* T3, int32_t N, double* zState,
                                                          const double* p, const double* g, const double* sumR,
                                                          double* zG)
{
    __m256d z[8];
    for (int v = 0; v < 8; ++v)
        z[v] = _mm256_load_pd(zState + 4 * v);
    int32_t t = 0;
    for (; t + 4 <= N; t += 4)
        fusedSecondStep<4>(T0, T1, T2, T3, t, p, g, z, sumR);
    if (t < N)
        fusedSecondStep<2>(T0, T1, T2, T3, t, p, g, z, sumR);
    for (int v = 0; v < 8; ++v)
        _mm256_store_pd(zState + 4 * v, z[v]);
    fusedBankG(Y, T3, N, zG);
}
#undef STRELO_FUSED_INLINE

inline Vec2 load2(const double* p)
{
    Vec2 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

inline void store2(double* p, Vec2 v) { __builtin_memcpy(p, &v, sizeof v); }

// For P pairs of consecutive rows starting at rows, adds lanes [First, First +
// Count) in lane order to acc[pair] = (sum for the pair's first row, sum for
// its second row). The pairs are independent, which keeps the adders busy.
template <int First, int Count, int P, bool Wide>
inline void addLanes(Vec2* acc, const double* rows)
{
#pragma GCC unroll 16
    for (int k = First; k < First + Count; ++k)
    {
#pragma GCC unroll 8
        for (int i = 0; i < P; ++i)
            acc[i] += load2(rows + (2 * i) * kLanes + pairOffset<Wide>(k));
    }
}

struct Buffers
{
    const double* rows;
    double *X, *Y, *T0, *T1, *T2, *T3;
};

// Sums of banks A, B, C for samples [t, t + 2P) and the products built from them.
template <int P, bool Wide>
inline void sumFirstBanks(const Buffers& w, int32_t t)
{
    const double* rows = w.rows + t * kLanes;
    Vec2 a[P], b[P], c[P];
    for (int i = 0; i < P; ++i)
        a[i] = b[i] = c[i] = splat(0.0);
    addLanes<0, 8, P, Wide>(a, rows);
    addLanes<8, 11, P, Wide>(b, rows);
    addLanes<20, 11, P, Wide>(c, rows);
    for (int i = 0; i < P; ++i)
    {
        const int32_t u = t + 2 * i;
        const Vec2 x = load2(w.X + u);
        b[i] += splat(kBdirect) * x;
        store2(w.T2 + u, x * a[i]);
        store2(w.T0 + u, a[i] * a[i]);
        store2(w.T3 + u, -(b[i] * c[i]));
        store2(w.T1 + u, c[i] * c[i]);
        store2(w.Y + u, b[i]);
    }
}

// T3 += D(T2) + E(T0) + F(T1) for samples [t, t + 2P), sections then direct path, bank after bank.
template <int P, bool Wide>
inline void sumSecondBanks(const Buffers& w, int32_t t)
{
    const double* rows = w.rows + t * kLanes;
    Vec2 acc[P];
    for (int i = 0; i < P; ++i)
        acc[i] = load2(w.T3 + t + 2 * i);
    addLanes<0, 11, P, Wide>(acc, rows);
    for (int i = 0; i < P; ++i)
        acc[i] += splat(kBdirect) * load2(w.T2 + t + 2 * i);
    addLanes<12, 11, P, Wide>(acc, rows);
    for (int i = 0; i < P; ++i)
        acc[i] += splat(kEdirect) * load2(w.T0 + t + 2 * i);
    addLanes<24, 8, P, Wide>(acc, rows);
    for (int i = 0; i < P; ++i)
        store2(w.T3 + t + 2 * i, acc[i] + splat(kFdirect) * load2(w.T1 + t + 2 * i));
}

constexpr int kPairs = 4;

// The sums over a whole piece of N (even) samples, kPairs pairs of samples at a time.
template <bool Wide>
void sumAllFirstBanks(const Buffers& w, int32_t N)
{
    int32_t t = 0;
    for (; t + 2 * kPairs <= N; t += 2 * kPairs)
        sumFirstBanks<kPairs, Wide>(w, t);
    for (; t < N; t += 2)
        sumFirstBanks<1, Wide>(w, t);
}

template <bool Wide>
void sumAllSecondBanks(const Buffers& w, int32_t N)
{
    int32_t t = 0;
    for (; t + 2 * kPairs <= N; t += 2 * kPairs)
        sumSecondBanks<kPairs, Wide>(w, t);
    for (; t < N; t += 2)
        sumSecondBanks<1, Wide>(w, t);
}
} // namespace

OversampledFilterNetwork::OversampledFilterNetwork(bool allowWideVectors, bool allowFused)
{
    __builtin_cpu_init(); // may run before the library's own initialisation
    m_wide = allowWideVectors && __builtin_cpu_supports("avx");
    m_fused = m_wide && allowFused && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    placeBank(m_first.p, m_first.q, m_first.r, 0, 8, kP8, kAq, kAr);
    placeBank(m_first.p, m_first.q, m_first.r, 8, 11, kP11, kBq, kBr);
    placeBank(m_first.p, m_first.q, m_first.r, 20, 11, kP11, kCq, kCr);
    placeBank(m_second.p, m_second.q, m_second.r, 0, 11, kP11, kBq, kBr);
    placeBank(m_second.p, m_second.q, m_second.r, 12, 11, kP11, kEq, kEr);
    placeBank(m_second.p, m_second.q, m_second.r, 24, 8, kP8, kFq, kFr);
    for (int k = 0; k < 6; ++k)
    {
        m_chainA[4 * k] = m_chainA[4 * k + 1] = kChain1[k];
        m_chainA[4 * k + 2] = m_chainA[4 * k + 3] = kChain2[k];
    }
    m_c = std::pow(1.41, -3.0);

    // The fused form's recursions (see Recursions), starting from the same
    // rest as the sections above: y = 0 and x = 0, so g u = -r offset.
    const auto placeRecursions = [](Recursions& to, const Lanes& from) {
        for (int k = 0; k < kLanes; ++k)
        {
            to.p[k] = from.p[k];
            to.g[k] = from.q[k] + from.p[k] * from.r[k];
            to.u[k] = to.g[k] != 0.0 ? -from.r[k] * kOffset / to.g[k] : 0.0;
        }
    };
    placeRecursions(m_firstZ, m_first);
    placeRecursions(m_secondZ, m_second);
    const auto sumR = [](const Lanes& from, int first, int sections) {
        double sum = 0.0;
        for (int k = first; k < first + sections; ++k)
            sum += from.r[k];
        return sum;
    };
    m_sumR[0] = sumR(m_first, 0, 8);
    m_sumR[1] = sumR(m_first, 8, 11);
    m_sumR[2] = sumR(m_first, 20, 11);
    m_sumR[3] = sumR(m_second, 0, 11);
    m_sumR[4] = sumR(m_second, 12, 11);
    m_sumR[5] = sumR(m_second, 24, 8);
    m_zG = -kGr[0] * kOffset;
    for (int k = 0; k < 6; ++k)
    {
        m_pairA[2 * k] = kChain2[k];
        m_pairA[2 * k + 1] = kChain1[k];
    }
}

void OversampledFilterNetwork::process(const float* in, float* out, int32_t count)
{
    int32_t done = 0;
    while (done < count)
    {
        const int32_t n = std::min<int32_t>(kMaxBlock, count - done);
        processPiece(in + done, out + done, n);
        done += n;
    }
}

// The steps below compute, per oversampled sample and in the same order of
// operations as one bank after the other over the whole buffer:
//   T0 = A(X), Y = B(X), T1 = C(X)
//   T3 = -(Y T1) + D(X T0) + E(T0^2) + F(T1^2), Y += G(T3)
// Sections of a bank run side by side; their outputs are then summed in
// section order, two samples at a time.
void OversampledFilterNetwork::processPiece(const float* in, float* out, int32_t count)
{
    if (m_fused)
    {
        processPieceFused(in, out, count);
        return;
    }
    const double c = m_c;
    const int32_t N = kOversampling * count; // even

    for (int32_t i = 0; i < count; ++i)
        X[2 * i] = X[2 * i + 1] = c * static_cast<double>(in[i]);

    // Banks A, B, C over X.
    if (m_wide)
        runSectionsWide<32>(X, m_prevX, N, m_first.p, m_first.q, m_first.r, m_first.y, m_rows, 0);
    else
    {
        runSections<16>(X, m_prevX, N, m_first.p, m_first.q, m_first.r, m_first.y, m_rows, 0);
        runSections<16>(X, m_prevX, N, m_first.p, m_first.q, m_first.r, m_first.y, m_rows, 16);
    }
    m_prevX = X[N - 1];

    const Buffers w{m_rows, X, Y, T0, T1, T2, T3};
    if (m_wide)
        sumAllFirstBanks<true>(w, N);
    else
        sumAllFirstBanks<false>(w, N);

    // Banks D (over T2), E (over T0), F (over T1).
    if (m_wide)
    {
        double prev[3] = {m_prevT2, m_prevT0, m_prevT1};
        runSecondBanksWide(T2, T0, T1, prev, N, m_second.p, m_second.q, m_second.r, m_second.y, m_rows);
    }
    else
    {
        runSections<12>(T2, m_prevT2, N, m_second.p, m_second.q, m_second.r, m_second.y, m_rows, 0);
        runSections<12>(T0, m_prevT0, N, m_second.p, m_second.q, m_second.r, m_second.y, m_rows, 12);
        runSections<8>(T1, m_prevT1, N, m_second.p, m_second.q, m_second.r, m_second.y, m_rows, 24);
    }
    m_prevT2 = T2[N - 1];
    m_prevT0 = T0[N - 1];
    m_prevT1 = T1[N - 1];

    if (m_wide)
        sumAllSecondBanks<true>(w, N);
    else
        sumAllSecondBanks<false>(w, N);

    // Bank G over T3, added to Y, then the half-band decimator.
    const double outScale = (1.0 / c) * 0.5;
    if (m_wide)
        decimateWide(T3, Y, m_prevT3, m_prevG, m_chainA, m_chainX, m_chainY, out, count, outScale);
    else
        decimate(T3, Y, m_prevT3, m_prevG, m_chainA, m_chainX, m_chainY, out, count, outScale);
}

void OversampledFilterNetwork::processPieceFused(const float* in, float* out, int32_t count)
{
    const double c = m_c;
    const int32_t N = kOversampling * count; // even
    double* const x = m_fX + kLead;
    double* const y = m_fY + kLead;
    double* const t0 = m_fT0 + kLead;
    double* const t1 = m_fT1 + kLead;
    double* const t2 = m_fT2 + kLead;
    double* const t3 = m_fT3 + kLead;
    for (int32_t i = 0; i < count; ++i)
        x[2 * i] = x[2 * i + 1] = c * static_cast<double>(in[i]);
    fusedFirstBanks(x, y, t0, t1, t2, t3, N, m_firstZ.u, m_firstZ.p, m_firstZ.g, m_sumR);
    fusedSecondBanks(y, t0, t1, t2, t3, N, m_secondZ.u, m_secondZ.p, m_secondZ.g, m_sumR, &m_zG);
    decimatePairs(y, m_pairA, m_pairX, m_pairY, out, count, (1.0 / c) * 0.5);
    // Each row's last sample leads the next piece.
    for (double* row : {x, t0, t1, t2, t3})
        row[-1] = row[N - 1];
}

} // namespace OMVELA
