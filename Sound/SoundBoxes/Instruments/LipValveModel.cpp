// Lip-valve model: life cycle, per-sample computation and the steady stages.
// Notes, transitions, envelopes and modulation are in LipValveNotes.cpp.

#include "Sound/SoundBoxes/Instruments/LipValveModel.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include <immintrin.h>

#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"
#include "Sound/SoundBoxes/Instruments/LipValveInternal.h"
#include "Sound/SoundBoxes/Instruments/LipValveTanh.h"

namespace OMVELA {

namespace {

constexpr double kTwoPi = 6.2831853;

struct RadiationRow {
    int rate;
    float b0, b1, b2, a1, a2;
};

// Bell radiation filters by the integer part of the rate (the last row serves
// every other rate).
constexpr RadiationRow kRadiation[] = {
    {8000, 0.8138f, -1.0054f, 0.1915f, -0.8231f, 0.1876f},
    {11025, 0.8616f, -1.1892f, 0.3275f, -1.0757f, 0.3027f},
    {32000, 0.9517f, -1.6483f, 0.6966f, -1.6297f, 0.6670f},
    {44100, 0.9651f, -1.7353f, 0.7702f, -1.7249f, 0.7456f},
    {48000, 0.9651f, -1.7353f, 0.7702f, -1.7249f, 0.7456f},
    {0, 0.9035f, -1.3799f, 0.4764f, -1.3174f, 0.4424f},
};

void choose_radiation(LipValveModel* m)
{
    const int r = static_cast<int>(m->fs);
    const RadiationRow* row = &kRadiation[5];
    for (int i = 0; i < 5; ++i)
        if (kRadiation[i].rate == r)
            row = &kRadiation[i];
    m->radB[0] = row->b0;
    m->radB[1] = row->b1;
    m->radB[2] = row->b2;
    m->radA[0] = 1.0;
    m->radA[1] = row->a1;
    m->radA[2] = row->a2;
    for (int i = 0; i < 3; ++i) {
        m->radX[i] = 0.0;
        m->radY[i] = 0.0;
    }
}

void radiation_filter(LipValveModel* m)
{
    double* x = m->radX;
    double* y = m->radY;
    x[0] = (m->pb + m->lips->flow) / m->lips->areaScale * 100.0;
    double v = m->radB[0] * x[0] + m->radB[1] * x[1] + m->radB[2] * x[2] - m->radA[1] * y[1]
        - m->radA[2] * y[2];
    if (m->radA[0] != 1.0) // a division by 1 changes nothing
        v /= m->radA[0];
    if (std::fabs(v) < 1e-300)
        v = 0.0;
    y[0] = v;
    // The current output stays readable in y[0] for the output stage; the
    // histories shift at the start of the next step.
}

void shift_radiation(LipValveModel* m)
{
    m->radX[2] = m->radX[1];
    m->radX[1] = m->radX[0];
    m->radY[2] = m->radY[1];
    m->radY[1] = m->radY[0];
}

float output_scaler(LipValveModel* m)
{
    const double y = m->radY[0];
    double s = 0.0;
    if (std::fabs(y) >= 1e-15) {
        s = m->noteGain * m->outputGain * (y + m->smootherWeight * m->previousOutput) * 0.005;
        if (std::fabs(s) < 1e-15)
            s = 0.0;
    }
    m->previousOutput = y;
    return static_cast<float>(s);
}

void noisy_injection(LipValveModel* m)
{
    const int r = m->random.next() % 1000;
    double v = (1.0 - r * (m->noiseLevel + m->noiseModulation) * 0.00001)
        * (m->lips->flow + m->mouthpiecePressure);
    if (std::fabs(v) < 1e-15)
        v = 0.0;
    fractionalDelayLineAppend(m->history, static_cast<float>(v));
}

void lip_update(LipValveModel* m, double Q, double pb, double pm)
{
    LipOscillator* l = m->lips;
    const double x = l->x;
    double F;
    if (x > 0.0) {
        const double T = lip_valve_tanh(l->tanhSteepness * x);
        const double E = T * (Q - pb) * lip_valve_tanh(100000.0 * x * x * std::sqrt(std::fabs(pm - pb)));
        const double v = E / (l->width * l->areaScale * x);
        const double B = 0.5 * m->rho * v * v;
        const double P = E > 0.0 ? pm - B : pm + B;
        F = l->g1 * (l->buzzForce + l->surface * (pm - Q) + l->bernoulliWeight * l->forceGain * T * P)
            + l->a1 * l->x1 + l->minusD * l->x2;
        l->flow = E;
    } else {
        F = l->g2 * l->surface * (pm - Q) + l->b1 * l->x1 + l->b2 * l->x2;
        l->flow = 0.0;
    }
    double nx = F + l->rest;
    if (std::fabs(nx) < 1e-37)
        nx = 0.0;
    l->x = nx;
    if (nx > 0.01)
        l->width = l->maxWidth * lip_valve_tanh(6.0 * nx / l->maxWidth);
}

} // namespace

void lip_valve_clip(LipOscillator* l)
{
    if (std::fabs(l->x) > 0.57) {
        l->x = l->x > 0.0 ? 0.57 : -0.57;
        if (l->clipCounter == 0)
            l->savedDamping = l->dampingCopy;
        l->damping = 0.9;
        l->clipCounter = l->clipCounter >= 29999 ? 2 : l->clipCounter + 1;
    } else if (l->clipCounter > 0) {
        l->clipCounter = 0;
        l->damping = l->savedDamping;
    }
}

// ---- shared helpers (LipValveInternal.h) ------------------------------------

void lip_valve_lip_coefficients(LipValveModel* m)
{
    LipOscillator* l = m->lips;
    const double F = l->baseFrequency + l->frequencyOffset;
    const double d = l->damping;
    const double T = m->period;
    l->dampingCopy = d;
    if (F == l->cachedF && d == l->cachedD && T == l->cachedT)
        return;
    l->cachedF = F;
    l->cachedD = d;
    l->cachedT = T;
    l->a1 = 2.0 * std::sqrt(d) * std::cos(kTwoPi * F * T);
    l->minusD = -d;
    l->g1 = F * 0.002056655160191701 * 6666.666666666667 * d * T * T;
    const double e5 = d * d * d * d * d;
    l->b1 = 2.0 * e5 * std::cos(kTwoPi * T * F * l->secondModeRatio);
    l->b2 = -(e5 * e5);
    l->g2 = F * 0.002056655160191701 * 6666.666666666667 * e5 * e5 * T * T;
}

void lip_valve_set_bore_delay(LipValveModel* m, LipValveNoteSet* set, double f)
{
    double freq = f + set->boreBend;
    // The same bore frequency at the same rate and kernel gives the same
    // delay: the usual case of the steady stage, sample after sample.
    if (freq == set->delayOfFrequency && m->fs == set->delayOfRate && set->delayInt == set->delayOfInt
        && set->delayFrac == set->delayOfFrac && set->farStart == m->kernelSplit + set->delayInt
        && set->farEnd == m->kernelLength + set->delayInt) {
        set->boreFrequency = f;
        return;
    }
    // Longest delay the history can hold behind the far part of the kernel.
    const double maxDelay = kLipValveHistoryCapacity - kLipValveKernelCapacity - 8;
    double D = freq > 0.0 ? m->fs / (2.0 * freq) : maxDelay;
    if (!(D <= maxDelay))
        D = maxDelay;
    if (D < 0.0)
        D = 0.0;
    const int n = static_cast<int>(D);
    set->boreFrequency = f;
    set->delayInt = n;
    set->delayFrac = D - n;
    set->farStart = m->kernelSplit + n;
    set->farEnd = m->kernelLength + n;
    set->farEndInverse = 1.0 / set->farEnd;
    set->farEndOfInverse = set->farEnd;
    set->delayOfFrequency = freq;
    set->delayOfRate = m->fs;
    set->delayOfInt = n;
    set->delayOfFrac = set->delayFrac;
}

void lip_valve_copy_kernel(LipValveModel* m, LipValveNoteSet* set)
{
    const int c = m->kernelSplit;
    const int N = m->kernelLength;
    std::memset(set->kernel, 0, sizeof set->kernel);
    std::memset(set->kernelReversed, 0, sizeof set->kernelReversed);
    for (int k = c; k < N; ++k)
        set->kernel[k - c] = m->kernel[k];
    const int count = N - c - 1;
    for (int i = 0; i < count; ++i)
        set->kernelReversed[i] = set->kernel[count - i];
    set->farSumCount = 0;
}

namespace {

// Sums of w[k] x h[j + k] for k < n at consecutive history positions j < L,
// in one pass over the weights (the weights in double, the history in float).
// Each sum runs two lanes at a time in two pairs of partial sums: lane r holds
// the products of the entries k with k % 4 == r, in order; the pairs are then
// added lane by lane, the two lanes added, and the leftover entries (summed in
// order) added last.
template <int L>
void dot_run(const double* w, const float* h, int n, double* out)
{
    __m128d s0[L], s1[L];
    for (int j = 0; j < L; ++j) {
        s0[j] = _mm_setzero_pd();
        s1[j] = _mm_setzero_pd();
    }
    int i = 0;
    for (; i + 3 < n; i += 4) {
        const __m128d w0 = _mm_loadu_pd(w + i);
        const __m128d w1 = _mm_loadu_pd(w + i + 2);
        for (int j = 0; j < L; ++j) {
            const __m128 f = _mm_loadu_ps(h + j + i);
            s0[j] = _mm_add_pd(s0[j], _mm_mul_pd(w0, _mm_cvtps_pd(f)));
            s1[j] = _mm_add_pd(s1[j], _mm_mul_pd(w1, _mm_cvtps_pd(_mm_movehl_ps(f, f))));
        }
    }
    for (int j = 0; j < L; ++j) {
        double tail = 0.0;
        for (int k = i; k < n; ++k)
            tail += w[k] * h[j + k];
        const __m128d s = _mm_add_pd(s0[j], s1[j]);
        out[j] = (_mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s))) + tail;
    }
}

// The same with four-lane vectors: lane r of a sum is lane r % 2 of the first
// (r < 2) or second pair above, and the halves are combined in the same
// order, so every result is bit for bit the two-lane one.
template <int L>
__attribute__((target("avx"))) void dot_run_avx(const double* w, const float* h, int n, double* out)
{
    __m256d acc[L];
    for (int j = 0; j < L; ++j)
        acc[j] = _mm256_setzero_pd();
    int i = 0;
    for (; i + 3 < n; i += 4) {
        const __m256d wv = _mm256_loadu_pd(w + i);
        for (int j = 0; j < L; ++j)
            acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(wv, _mm256_cvtps_pd(_mm_loadu_ps(h + j + i))));
    }
    for (int j = 0; j < L; ++j) {
        double tail = 0.0;
        for (int k = i; k < n; ++k)
            tail += w[k] * h[j + k];
        const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(acc[j]), _mm256_extractf128_pd(acc[j], 1));
        out[j] = (_mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s))) + tail;
    }
}

// Keeps a product from being fused into the sum that follows it: every
// product and every sum rounds on its own, as in the forms above.
#define STRELO_UNFUSED(v) asm("" : "+v"(v))

// dot_run_avx<8> over a history already widened to double (the widening is
// exact, so the results are bit for bit the same), with 512-bit vectors:
// one vector carries the four lanes of sum j in its low half and those of
// sum j + 4 in its high half, which read the history at j + i and j + 4 + i,
// so one unaligned load of eight doubles feeds both.
__attribute__((target("avx512f"))) void dot_run8_avx512(const double* w, const double* h, int n, double* out)
{
    __m512d acc[4];
    for (int j = 0; j < 4; ++j)
        acc[j] = _mm512_setzero_pd();
    int i = 0;
    for (; i + 3 < n; i += 4) {
        const __m256d w4 = _mm256_loadu_pd(w + i);
        const __m512d wv = __builtin_shufflevector(w4, w4, 0, 1, 2, 3, 0, 1, 2, 3);
        for (int j = 0; j < 4; ++j) {
            __m512d product = _mm512_mul_pd(wv, _mm512_loadu_pd(h + j + i));
            STRELO_UNFUSED(product);
            acc[j] = _mm512_add_pd(acc[j], product);
        }
    }
    alignas(64) double lanes[4][8];
    for (int j = 0; j < 4; ++j)
        _mm512_store_pd(lanes[j], acc[j]);
    for (int j = 0; j < 8; ++j) {
        double tail = 0.0;
        for (int k = i; k < n; ++k) {
            double product = w[k] * h[j + k];
            STRELO_UNFUSED(product);
            tail += product;
        }
        const double* a = lanes[j & 3] + 4 * (j >> 2);
        out[j] = ((a[0] + a[2]) + (a[1] + a[3])) + tail;
    }
}

// dot_run_avx<8> over a history already widened to double.
__attribute__((target("avx"))) void dot_run8_avx_double(const double* w, const double* h, int n, double* out)
{
    __m256d acc[8];
    for (int j = 0; j < 8; ++j)
        acc[j] = _mm256_setzero_pd();
    int i = 0;
    for (; i + 3 < n; i += 4) {
        const __m256d wv = _mm256_loadu_pd(w + i);
        for (int j = 0; j < 8; ++j) {
            __m256d product = _mm256_mul_pd(wv, _mm256_loadu_pd(h + j + i));
            STRELO_UNFUSED(product);
            acc[j] = _mm256_add_pd(acc[j], product);
        }
    }
    for (int j = 0; j < 8; ++j) {
        double tail = 0.0;
        for (int k = i; k < n; ++k)
            tail += w[k] * h[j + k];
        const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(acc[j]), _mm256_extractf128_pd(acc[j], 1));
        out[j] = (_mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s))) + tail;
    }
}

// Vector parts of Count consecutive near sums: lanes and their combination
// as in dot_run_avx, without the tail (n is a multiple of four). They read
// the float history directly: the newest samples were stored a moment ago.
template <int Count>
__attribute__((target("avx"))) void near_parts(const double* w, const float* h, int n, double* out)
{
    __m256d acc[Count];
    for (int j = 0; j < Count; ++j)
        acc[j] = _mm256_setzero_pd();
    for (int i = 0; i < n; i += 4) {
        const __m256d wv = _mm256_loadu_pd(w + i);
        for (int j = 0; j < Count; ++j) {
            __m256d product = _mm256_mul_pd(wv, _mm256_cvtps_pd(_mm_loadu_ps(h + j + i)));
            STRELO_UNFUSED(product);
            acc[j] = _mm256_add_pd(acc[j], product);
        }
    }
    for (int j = 0; j < Count; ++j) {
        const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(acc[j]), _mm256_extractf128_pd(acc[j], 1));
        out[j] = _mm_cvtsd_f64(s) + _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
    }
}

// Widens n history samples to double (exactly), for sums that read every
// sample several times.
__attribute__((target("avx"))) void widen(const float* h, int n, double* out)
{
    int i = 0;
    for (; i + 3 < n; i += 4)
        _mm256_storeu_pd(out + i, _mm256_cvtps_pd(_mm_loadu_ps(h + i)));
    for (; i < n; ++i)
        out[i] = h[i];
}

double dot(const double* w, const float* h, int n, bool wide)
{
    double r;
    if (wide)
        dot_run_avx<1>(w, h, n, &r);
    else
        dot_run<1>(w, h, n, &r);
    return r;
}

bool detect_wide_vectors()
{
    __builtin_cpu_init(); // may run before the runtime library's own initialisation
    return __builtin_cpu_supports("avx");
}

bool detect_widest_vectors()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

bool detect_steady_kernels()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool kWideVectors = detect_wide_vectors();
const bool kWidestVectors = detect_widest_vectors();
const bool kSteadyKernels = detect_steady_kernels();

// Far sum of the set's kernel at history position p (count entries), from the
// set's stored sums when they hold it. A stored sum is exact: its samples were
// all written when it was computed, the history only appends after them, and
// the stored sums are dropped when the ring stepped back or was remade (the
// write index went back), when more than 64 samples passed, or when the
// kernel changed.
double far_sum(const LipValveModel* m, const LipValveNoteSet* set, const float* p, int count)
{
    const float* items = m->history->items;
    const int w = m->history->writeIndex;
    if (set->farSumItems == items && set->farSumLength == count) {
        const int age = w - set->farSumWrite;
        if (age >= 0 && age <= 64) {
            const std::ptrdiff_t j = p - set->farSumStart;
            if (j >= 0 && j < set->farSumCount)
                return set->farSums[j];
        }
    }
    // Positions from p on whose samples are all in the history already.
    const std::ptrdiff_t ready = (items + w) - (p + count) + 1;
    const bool wide = m->wideSums;
    const int run = wide ? 8 : 4;
    if (ready < run)
        return dot(set->kernelReversed, p, count, wide);
    if (wide) {
        // The eight sums read count + 7 samples: widened once, not once per sum.
        double* h = m->sumScratch;
        widen(p, count + 7, h);
        if (m->widestSums)
            dot_run8_avx512(set->kernelReversed, h, count, set->farSums);
        else
            dot_run8_avx_double(set->kernelReversed, h, count, set->farSums);
    } else
        dot_run<4>(set->kernelReversed, p, count, set->farSums);
    set->farSumItems = items;
    set->farSumStart = p;
    set->farSumWrite = w;
    set->farSumLength = count;
    set->farSumCount = run;
    return set->farSums[0];
}

} // namespace

namespace {

// The near sum at write index w: its vector part (the entries in whole groups
// of four, which read h[w-c] .. h[w-1-r] with r = c % 4) comes from the
// model's stored parts when they hold it; the r newest entries are added as
// the plain sum adds them. At w the vector parts of w .. w + r read only
// samples already written, so they are computed together.
double near_sum(const LipValveModel* m, const float* items, int w)
{
    const int c = m->kernelSplit;
    const int whole = c & ~3;
    const int r = c - whole;
    const double* k = m->nearReversed;
    const float* h = items + w - c;
    if (!(m->nearPartItems == items && m->nearPartSplit == c && w - m->nearPartWrite >= 0
            && w - m->nearPartWrite < m->nearPartCount)) {
        // Parts for w .. w + r read h[w-c] .. h[w+r-c+whole-1].
        switch (r) {
        case 0: near_parts<1>(k, h, whole, m->nearParts); break;
        case 1: near_parts<2>(k, h, whole, m->nearParts); break;
        case 2: near_parts<3>(k, h, whole, m->nearParts); break;
        default: near_parts<4>(k, h, whole, m->nearParts); break;
        }
        m->nearPartItems = items;
        m->nearPartSplit = c;
        m->nearPartWrite = w;
        m->nearPartCount = r + 1;
    }
    double tail = 0.0;
    for (int i = whole; i < c; ++i)
        tail += k[i] * h[i];
    return m->nearParts[w - m->nearPartWrite] + tail;
}

// 1 / farEnd, from the set's stored value while farEnd is the one it was made for.
inline double far_end_inverse(const LipValveNoteSet* set)
{
    return set->delayOfInt == set->delayInt && set->farEnd == set->farEndOfInverse ? set->farEndInverse
                                                                                   : 1.0 / set->farEnd;
}

} // namespace

double lip_valve_near(const LipValveModel* m, const LipValveNoteSet* set)
{
    // sum over k < c of kernel[k] x h[w-1-k], run forward from h[w-c]
    const int c = m->kernelSplit;
    const float* items = m->history->items;
    const int w = m->history->writeIndex;
    const double d = m->wideSums ? near_sum(m, items, w) : dot(m->nearReversed, items + w - c, c, false);
    return -far_end_inverse(set) * m->reflectionGain * d;
}

double lip_valve_far(const LipValveModel* m, const LipValveNoteSet* set)
{
    const int c = m->kernelSplit;
    const int count = m->kernelLength - c - 1;
    const double e = set->delayFrac;
    // a = sum over j of K[j] h[base + 1 - j], b = sum of K[j] h[base - j],
    // with base = w - c - n; both run forward through the history. At a
    // steady delay b is the a of the previous sample.
    const float* hA = m->history->items + (m->history->writeIndex - c - set->delayInt) + 1 - count;
    const double b = far_sum(m, set, hA - 1, count);
    const double a = far_sum(m, set, hA, count);
    return -far_end_inverse(set) * m->reflectionGain * ((1.0 - e) * a + e * b);
}

double lip_valve_modes(LipValveModel* m, LipValveNoteSet* set)
{
    if (set->modesFlag != 1)
        return 0.0;
    const float* items = m->history->items;
    const int w = m->history->writeIndex;
    const double h1 = items[w - 1];
    const double h2 = items[w - 2];
    const double pm = m->mouthPressure;
    double sum = 0.0;
    for (BoreMode& mode : set->modes) {
        const double y = 2.0 * mode.radius * mode.cw * mode.y1 - mode.radius * mode.radius * mode.y2
            + 0.0001 * (h1 + mode.inputSign * h2) * 0.00005 * pm * mode.amplitude;
        mode.y2 = mode.y1;
        mode.y1 = y;
        sum += y;
    }
    return sum;
}

void lip_valve_lips_to(LipValveModel* m, double F, double d, double gain)
{
    m->lips->baseFrequency = F;
    m->lips->damping = d + m->lipDampingOffset;
    m->noteGain = gain;
    lip_valve_lip_coefficients(m);
}

// ---- steady bore stage -------------------------------------------------------

double lip_valve_steady_bore_stage(LipValveModel* m)
{
    LipValveNoteSet* set = m->current;
    m->crossfadeCounter = 1000000;
    const double nearPart = lip_valve_near(m, set);
    set->boreBend = linear_ramp_value(set->bendRamp, set->bendStep);
    if (set->bendStep < set->bendRamp.steps)
        ++set->bendStep;
    lip_valve_set_bore_delay(m, set, set->boreFrequency);
    double p = nearPart + lip_valve_far(m, set);
    p += lip_valve_modes(m, set);
    if (m->lips->lipHook)
        m->lips->lipHook(m, m->period);
    lip_valve_lips_to(m, set->lipFrequency, set->lipDamping, set->noteGain);
    return p;
}

// ---- life cycle --------------------------------------------------------------

LipValveModel* lip_valve_new()
{
    return new (std::nothrow) LipValveModel{};
}

int lip_valve_load_kernel(LipValveModel* m, const double* values, int length)
{
    if (length <= 0 || length > kLipValveKernelCapacity)
        return 1;
    const int c = lip_valve_kernel_split(values, length);
    if (c < 0)
        return 1;
    std::memset(m->kernel, 0, sizeof(double) * kLipValveKernelCapacity);
    std::memcpy(m->kernel, values, sizeof(double) * static_cast<std::size_t>(length));
    m->kernelLength = length;
    m->kernelSplit = c;
    m->nearPartCount = 0;
    for (int k = 0; k < c; ++k)
        m->nearReversed[k] = m->kernel[c - 1 - k];
    if (m->current) {
        lip_valve_set_bore_delay(m, m->current, m->current->boreFrequency);
        lip_valve_copy_kernel(m, m->current);
    }
    return 0;
}

int lip_valve_kernel_split(const double* values, int length)
{
    for (int k = length - 1; k >= 0; --k)
        if (values[k] > -1e-10 && values[k] < 1e-10)
            return k;
    return -1;
}

static void load_kernel_for_rate(LipValveModel* m)
{
    int length = 0;
    const double* table = lip_valve_kernel_for_rate(m->fs, &length);
    lip_valve_load_kernel(m, table, length);
}

int lip_valve_init(LipValveModel* m, double rate)
{
    if (!m)
        return 1;
    // 1. history and noise
    m->crossfadeLength = 100;
    if (!m->history)
        m->history = new (std::nothrow) FractionalDelayLine{};
    if (!m->history || fractionalDelayLineMake(m->history, kLipValveHistoryCapacity, 1.0f) != 0)
        return 1;
    m->random.seed(1);
    m->wideSums = kWideVectors;
    m->widestSums = kWidestVectors;
    m->steadyKernels = kSteadyKernels;
    m->steadyWidest = kSteadyKernels && kWidestVectors;
    // 2. radiation vectors, kernel, gains
    if (!m->radB) {
        m->radB = new (std::nothrow) double[12]();
        if (!m->radB)
            return 1;
        m->radA = m->radB + 3;
        m->radX = m->radB + 6;
        m->radY = m->radB + 9;
    }
    if (!m->kernel) {
        m->kernel = new (std::nothrow) double[2 * kLipValveKernelCapacity]();
        if (!m->kernel)
            return 1;
        m->nearReversed = m->kernel + kLipValveKernelCapacity;
    }
    m->rampTarget = 0.0;
    m->releaseStartPressure = 0.0;
    m->releaseStartLogGain = 0.0;
    m->kernelSplit = 0;
    m->kernelLength = 0;
    m->releaseLogGain = -0.3;
    m->logGain = 0.0;
    m->logGainMemory = 0.0;
    m->reflectionGain = -std::exp(0.0);
    m->previousOutput = 0.0;
    // 3. lips
    if (!m->lips)
        m->lips = new (std::nothrow) LipOscillator{};
    if (!m->lips)
        return 1;
    *m->lips = LipOscillator{};
    m->lips->flowScale = 0.01 * std::sqrt(1.7543859649122808);
    m->lips->buzzEnvelope = ThreeSegmentEnvelope{100, 0, 0.0, 0.0, 0.0, 0.0, 100};
    // 4. state
    m->pb = 0.0;
    m->rho = 1.14;
    m->releaseFlag = 1;
    m->releaseCounter = 0;
    m->smootherWeight = 1.0;
    m->noiseLevel = 12.0;
    m->noiseModulation = 0.0;
    m->fs = rate;
    m->period = 1.0 / rate;
    m->envelopeCounter = 0;
    m->envelopeLength = static_cast<int>(0.2 * rate);
    m->outputGain = 47.25;
    m->defaultOutputGain = 47.25;
    m->noteGain = 1.0;
    m->mouthPressure = 18000.0;
    m->targetPressure = 18000.0;
    m->boreBaseFrequency = 95.7;
    // 5. kernel
    load_kernel_for_rate(m);
    // 6. note sets
    LipValveNoteSet** sets[4] = {&m->current, &m->previous, &m->blend, &m->glide};
    for (LipValveNoteSet** s : sets) {
        if (!*s)
            *s = new (std::nothrow) LipValveNoteSet{};
        if (!*s)
            return 1;
        **s = LipValveNoteSet{};
    }
    m->current->lipFrequency = 486.0;
    m->current->lipDamping = 0.99;
    lip_valve_set_bore_delay(m, m->current, m->boreBaseFrequency);
    lip_valve_copy_kernel(m, m->current);
    m->lipDampingOffset = 0.0;
    // 7. stages
    m->glideFlag = 0;
    m->boreStage = lip_valve_steady_bore_stage;
    m->radiationStage = radiation_filter;
    m->outputStage = output_scaler;
    m->injectionStage = noisy_injection;
    m->blockHook = nullptr;
    // 8. envelopes, note control, vibrato
    if (lip_valve_init_notes(m) != 0)
        return 1;
    // 9. lip coefficients
    lip_valve_lip_coefficients(m);
    return 0;
}

int lip_valve_set_rate(LipValveModel* m, double rate, int block)
{
    if (!m || !m->lips || rate <= 0.0)
        return 1;
    if (m->crossfadeLength == 0)
        m->crossfadeLength = block;
    m->crossfadeCounter = m->crossfadeLength;
    m->fs = rate;
    m->period = 1.0 / rate;
    choose_radiation(m);
    load_kernel_for_rate(m);
    lip_valve_set_bore_delay(m, m->current, m->current->boreFrequency);
    lip_valve_copy_kernel(m, m->current);
    VibratoOscillator* osc[3] = {m->vibratoA, m->vibratoB, m->vibratoC};
    for (VibratoOscillator* o : osc)
        lip_valve_vibrato_set_rate(o, rate);
    if (m->noteControl)
        m->noteControl->sampleRate = rate;
    return 0;
}

int lip_valve_destroy(LipValveModel* m)
{
    if (!m)
        return 1;
    fractionalDelayLineFree(&m->history);
    delete[] m->radB;
    delete[] m->kernel;
    delete m->lips;
    delete m->noteControl;
    delete m->vibratoA;
    delete m->vibratoB;
    delete m->vibratoC;
    delete m->current;
    delete m->previous;
    delete m->blend;
    delete m->glide;
    delete m->pressureEnvelope;
    delete m->dampingEnvelope;
    delete m->noiseEnvelope;
    delete m;
    return 0;
}

// ---- control -------------------------------------------------------------------

int lip_valve_set_pressure(LipValveModel* m, double p)
{
    if (!m || !m->noteControl)
        return 1;
    m->targetPressure = p;
    if (m->noteControl->pressureToGain) {
        const double g = p * static_cast<double>(1.3333333532015484e-5f)
            - static_cast<double>(0.20000000298023224f);
        m->logGain = g;
        m->reflectionGain = -std::exp(g);
        m->logGainMemory = g;
    }
    return 0;
}

int lip_valve_set_log_gain(LipValveModel* m, double g)
{
    if (!m)
        return 1;
    m->logGain = g;
    m->reflectionGain = -std::exp(g);
    m->logGainMemory = g;
    return 0;
}

int lip_valve_release(LipValveModel* m)
{
    if (!m || !m->noteControl)
        return 1;
    m->noteControl->sounding = 0;
    m->releaseStartPressure = m->mouthPressure;
    m->releaseCounter = 0;
    m->releaseFlag = 1;
    m->rampTarget = 0.0;
    m->releaseStartLogGain = m->logGain;
    return 0;
}

int lip_valve_render(LipValveModel* m, float* out, int n)
{
    if (!m || !m->lips || !m->history || !m->history->items) {
        for (int i = 0; i < n; ++i)
            out[i] = 0.0f;
        return 1;
    }
    if (n <= 0)
        return 0; // an empty block changes nothing (no ramp is started)
    LipOscillator* l = m->lips;
    // 1. block start: bend offset, vibrato, reflection gain
    l->frequencyOffset = l->bendOffset;
    m->vibratoLogGain = 0.0;
    if (m->blockHook)
        m->blockHook(m);
    m->reflectionGain = -std::exp(m->logGain + m->vibratoLogGain);

    // 2. pressure ramp toward a new target after the attack
    double s = 0.0;
    const bool attackRunning = m->envelopeCounter <= m->envelopeLength;
    if (!m->releaseFlag && !attackRunning && m->targetPressure != m->rampTarget) {
        m->rampTarget = m->targetPressure;
        s = (m->targetPressure - m->mouthPressure) / n;
    }
    const int releaseLength = static_cast<int>(m->fs * 0.03333333333333333);

    const LipValveBlock block{n, s, attackRunning, releaseLength};
    const bool usualStages = m->injectionStage == noisy_injection && m->radiationStage == radiation_filter
        && m->outputStage == output_scaler;

    // The usual stages are called directly (so they can be inlined), any
    // other through its pointer. Runs of a steady note take the steady path.
    for (int i = 0; i < n; ++i) {
        if (usualStages && m->steadyKernels) {
            const int done = lip_valve_steady_run(m, out + i, i, n - i, block);
            if (done > 0) {
                i += done - 1;
                continue;
            }
        }
        // 3.1 mouth pressure
        if (!m->releaseFlag) {
            if (attackRunning) {
                if (m->envelopeCounter <= m->envelopeLength && m->envelopeStage)
                    m->envelopeStage(m);
            } else if (s != 0.0) {
                m->mouthPressure = i == n - 1 ? m->rampTarget : m->mouthPressure + s;
            } else if (m->mouthPressure != m->rampTarget) {
                m->mouthPressure = m->rampTarget;
            }
        } else if (m->mouthPressure != m->rampTarget) {
            m->mouthPressure = m->rampTarget;
        }
        // 3.2 bore
        double pb = m->boreStage == lip_valve_steady_bore_stage ? lip_valve_steady_bore_stage(m) : m->boreStage(m);
        if (pb > 150000.0)
            pb = 150000.0;
        else if (pb < -150000.0)
            pb = -150000.0;
        else if (std::fabs(pb) < 1e-37)
            pb = 0.0;
        m->pb = pb;
        // 3.3 release ramp
        if (m->releaseFlag && m->releaseCounter < releaseLength) {
            const int k = m->releaseCounter;
            const double gs = m->releaseStartLogGain;
            m->logGain = gs + k * (m->releaseLogGain - gs) / releaseLength;
            m->reflectionGain = -std::exp(m->logGain);
            const double ps = m->releaseStartPressure;
            m->mouthPressure = ps + k * (1.0 - ps) / releaseLength;
            m->releaseCounter = k + 1;
        }
        // 3.4 mouthpiece pressure
        const double pm = m->mouthPressure;
        const double a = l->x > 0.0 ? l->x * l->flowScale * l->areaScale : 0.0;
        double Q;
        if (pm > pb)
            Q = pb + a * (std::sqrt(4.0 * (pm - pb) + a * a) - a) / 2.0;
        else
            Q = pb - a * (std::sqrt(a * a + 4.0 * (pb - pm)) - a) / 2.0;
        m->mouthpiecePressure = Q;
        // 3.5 lips
        lip_update(m, Q, pb, pm);
        // 3.6 injection
        if (m->injectionStage == noisy_injection)
            noisy_injection(m);
        else
            m->injectionStage(m);
        // 3.7 radiation
        shift_radiation(m);
        if (m->radiationStage == radiation_filter)
            radiation_filter(m);
        else
            m->radiationStage(m);
        // 3.8 clipping and coefficients
        lip_valve_clip(l);
        lip_valve_lip_coefficients(m);
        // 3.9 output
        out[i] = m->outputStage == output_scaler ? output_scaler(m) : m->outputStage(m);
        // 3.10 shift the lips
        l->x2 = l->x1;
        l->x1 = l->x;
    }
    return 0;
}

} // namespace OMVELA
