#include "Sound/SoundBoxes/Effects/Chorus.h"

#include "Sound/ParameterTable.h"
#include "utils/TouchPages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace OMVELA
{

namespace
{
struct LagrangeTable
{
    float rows[1024][4];
    LagrangeTable()
    {
        const long double sixth = 0.1666667L;
        for (int k = 0; k < 1024; ++k)
        {
            const long double f = static_cast<long double>(k) / 1024.0L;
            rows[k][0] = static_cast<float>(-f * (1.0L - f) * (2.0L - f) * sixth);
            rows[k][1] = static_cast<float>((1.0L - f) * (2.0L - f) * (1.0L + f) / 2.0L);
            rows[k][2] = static_cast<float>((2.0L - f) * (1.0L + f) * f / 2.0L);
            rows[k][3] = static_cast<float>(-f * (1.0L - f) * (1.0L + f) * sixth);
        }
    }
};

struct HannTable
{
    float values[8192];
    HannTable()
    {
        const double step = 0.0007669903940429688;
        for (int i = 0; i < 8192; ++i)
            values[i] = static_cast<float>(0.5 - 0.5 * std::cos(static_cast<double>(i) * step));
    }
};

constexpr uint32_t kParkMillerModulus = 0x7FFFFFFFu;

std::atomic<uint32_t>& parkMillerState()
{
    static std::atomic<uint32_t> state{1u};
    return state;
}

uint32_t normaliseSeed(uint32_t seed)
{
    return seed % (kParkMillerModulus - 1u) + 1u; // 1 .. 2^31 - 2
}

// Seeds the generator from the clock once, when the first chorus is built.
void seedParkMillerOnce()
{
    static const bool seeded = [] {
        parkMillerState().store(normaliseSeed(static_cast<uint32_t>(std::time(nullptr))),
                                std::memory_order_relaxed);
        return true;
    }();
    (void)seeded;
}

double uniform()
{
    return static_cast<double>(nextParkMillerRandom()) / 2147483647.0;
}

// Grains made resident when a kernel is configured: more than a note played
// at the highest analysed pitch keeps in use.
constexpr int32_t kTouchedGrains = 128;

template <typename T>
T* allocZeroed(std::size_t n)
{
    return static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T)));
}
} // namespace

const float (&lagrangeTable())[1024][4]
{
    static const LagrangeTable table;
    return table.rows;
}

const float (&hannTable())[8192]
{
    static const HannTable table;
    return table.values;
}

int32_t nextParkMillerRandom()
{
    std::atomic<uint32_t>& state = parkMillerState();
    const uint32_t seed = state.load(std::memory_order_relaxed);
    // 16807 x seed mod (2^31 - 1) on 16-bit halves, without overflow.
    uint32_t lo = 16807u * (seed & 0xFFFFu);
    const uint32_t hi = 16807u * (seed >> 16);
    lo += (hi & 0x7FFFu) << 16;
    lo += hi >> 15;
    if (lo > kParkMillerModulus)
        lo -= kParkMillerModulus;
    state.store(lo, std::memory_order_relaxed);
    return static_cast<int32_t>(lo);
}

void setParkMillerSeed(uint32_t seed)
{
    seedParkMillerOnce();
    parkMillerState().store(normaliseSeed(seed == 0 ? 0u : seed - 1u), std::memory_order_relaxed);
}

// ---------------------------------------------------------------- kernel

EnsembleKernel* ensemble_init(double rate)
{
    EnsembleKernel* k = new (std::nothrow) EnsembleKernel{};
    if (k == nullptr)
        return nullptr;
    k->rate = rate;
    // The pitch analysis runs at about 22-26 kHz whatever the host's rate: the
    // input is averaged in groups of 2, 4, 8 or 16 samples (2 at 44.1 and
    // 48 kHz, 4 at 88.2 and 96 kHz). Its cost grows with the square of the
    // window in analysed samples, which this keeps the same at every rate.
    k->decimationShift = 1;
    while (k->decimationShift < 4 && rate / static_cast<double>(1 << k->decimationShift) > 26000.0)
        ++k->decimationShift;
    k->fmin = std::min(rate / 10.0, 70.0);
    k->fmax = rate / 10.0 < 2100.0 ? rate / 10.0 : 2100.0;
    k->historyMs = rate / 10.0 <= 1000.0 ? 400.0 : 1000.0;
    k->pitchLegMin = rate;
    k->pitchLegMax = 2.0 * rate;
    return k;
}

namespace
{
void freeBuffers(EnsembleKernel* k)
{
    std::free(k->inputStorage);
    std::free(k->decimatedStorage);
    std::free(k->correlation);
    for (EnsembleVoice& v : k->voices)
    {
        std::free(v.storage);
        v.storage = nullptr;
        v.output = nullptr;
    }
    std::free(k->grainMemory);
    delete[] k->grains;
    k->input = nullptr;
    k->decimated = nullptr;
    k->inputStorage = nullptr;
    k->decimatedStorage = nullptr;
    k->correlation = nullptr;
    k->grainMemory = nullptr;
    k->grains = nullptr;
}
} // namespace

bool ensemble_configure(EnsembleKernel* k, int32_t blockSize, double rate)
{
    const int s = k->decimationShift;
    const int32_t step = 1 << s;
    const int32_t W = step * static_cast<int32_t>(std::ceil(rate / (step * k->fmin) + 2.0));
    const int32_t inputCapacity = 3 * W + step + blockSize;
    const int32_t grainCount = static_cast<int32_t>(std::ceil(k->fmax * k->historyMs / 1000.0)) + 1;
    // Two periods of at most W + 1 samples each, 4 leading and 3 trailing zeros.
    const int32_t grainCapacity = 2 * W + 16;

    freeBuffers(k);
    k->W = W;
    k->blockSize = blockSize;
    k->inputCapacity = inputCapacity;
    k->voiceLength = 5 * W;
    k->outputCapacity = 2 * k->voiceLength;
    k->grainCount = grainCount;
    k->grainCapacity = grainCapacity;
    // Room for the window to slide over four of its lengths between two moves back.
    k->inputAllocation = 5 * inputCapacity;
    k->inputStorage = allocZeroed<float>(static_cast<std::size_t>(k->inputAllocation));
    k->decimatedStorage = allocZeroed<float>(static_cast<std::size_t>(k->inputAllocation / 2 + 1));
    k->input = k->inputStorage;
    k->decimated = k->decimatedStorage;
    k->correlation = allocZeroed<double>(static_cast<std::size_t>(W));
    bool ok = k->input && k->decimated && k->correlation;
    for (EnsembleVoice& v : k->voices)
    {
        v.storage = allocZeroed<float>(static_cast<std::size_t>(k->outputCapacity));
        v.output = v.storage;
        ok = ok && v.storage;
    }
    k->grainMemory = allocZeroed<float>(static_cast<std::size_t>(grainCount) * static_cast<std::size_t>(grainCapacity));
    k->grains = new (std::nothrow) EnsembleGrain[static_cast<std::size_t>(grainCount)];
    ok = ok && k->grainMemory && k->grains && grainCount >= 2;
    if (!ok)
    {
        freeBuffers(k);
        return false;
    }
    for (int32_t g = 0; g < grainCount; ++g)
        k->grains[g].samples = k->grainMemory + static_cast<std::size_t>(g) * static_cast<std::size_t>(grainCapacity) + 4;
    // The first grain is the initial newest complete grain, the last the open one,
    // the others wait in the free queue.
    k->newest = k->oldest = &k->grains[0];
    k->open = &k->grains[grainCount - 1];
    k->freeHead = nullptr;
    for (int32_t g = grainCount - 2; g >= 1; --g)
    {
        k->grains[g].freeNext = k->freeHead;
        k->freeHead = &k->grains[g];
    }
    k->buffered = 0;
    k->received = 0.0;
    k->bufferStart = 0.0;
    k->T = 0.0;
    // Resident before the audio thread writes them: the input, the voices and
    // the grains a played note cycles through (the list's start).
    touchPages(k->inputStorage, sizeof(float) * static_cast<std::size_t>(k->inputAllocation));
    touchPages(k->decimatedStorage, sizeof(float) * static_cast<std::size_t>(k->inputAllocation / 2 + 1));
    touchPages(k->correlation, sizeof(double) * static_cast<std::size_t>(W));
    for (EnsembleVoice& v : k->voices)
        touchPages(v.storage, sizeof(float) * static_cast<std::size_t>(k->outputCapacity));
    const int32_t touched = std::min(grainCount, kTouchedGrains);
    touchPages(k->grainMemory, sizeof(float) * static_cast<std::size_t>(touched) * static_cast<std::size_t>(grainCapacity));
    touchPages(k->grains[grainCount - 1].samples - 4, sizeof(float) * static_cast<std::size_t>(grainCapacity));
    return true;
}

void ensemble_set_detune(EnsembleKernel* k, int voice, double cents)
{
    if (voice < 0 || voice >= EnsembleKernel::kVoices)
        return;
    double ratio;
    if (cents < -1200.0)
        ratio = 0.5;
    else if (cents > 1200.0)
        ratio = 2.0;
    else
        ratio = std::exp(cents * 0.69314718055994530942 / 1200.0);
    k->voices[voice].ratio = ratio;
}

void ensemble_destroy(EnsembleKernel* k)
{
    if (k == nullptr)
        return;
    freeBuffers(k);
    delete k;
}

#if defined(__SSE2__)
namespace
{
// r[k + i] for i < 4 L: one running single-precision sum per lag, taken over j
// in order (so each r[k + i] is rounded exactly like the plain one-lag loop),
// with the 4 L lags side by side in L registers. Reads x[0 .. n - 1 + k + 4 L - 1].
template <int L>
inline void lagBlock(const float* x, int32_t n, int32_t k, double* r)
{
    __m128 acc[L];
    for (int i = 0; i < L; ++i)
        acc[i] = _mm_setzero_ps();
    const float* y = x + k;
    for (int32_t j = 0; j < n; ++j)
    {
        const __m128 xj = _mm_set1_ps(x[j]);
        for (int i = 0; i < L; ++i)
            acc[i] = _mm_add_ps(acc[i], _mm_mul_ps(xj, _mm_loadu_ps(y + j + 4 * i)));
    }
    alignas(16) float sums[4 * L];
    for (int i = 0; i < L; ++i)
        _mm_store_ps(sums + 4 * i, acc[i]);
    for (int i = 0; i < 4 * L; ++i)
        r[k + i] = sums[i];
}

#if defined(__x86_64__) && defined(__GNUC__)
#define STRELO_CHORUS_WIDE 1
// The same sums eight lanes wide, for processors that have them (multiplies
// and adds only, so every lane rounds as the narrow form does).
__attribute__((target("avx"))) void lagBlockWide(const float* x, int32_t n, int32_t k, double* r)
{
    constexpr int L = 8;
    __m256 acc[L];
    for (int i = 0; i < L; ++i)
        acc[i] = _mm256_setzero_ps();
    const float* y = x + k;
    for (int32_t j = 0; j < n; ++j)
    {
        const __m256 xj = _mm256_set1_ps(x[j]);
        for (int i = 0; i < L; ++i)
            acc[i] = _mm256_add_ps(acc[i], _mm256_mul_ps(xj, _mm256_loadu_ps(y + j + 8 * i)));
    }
    alignas(32) float sums[8 * L];
    for (int i = 0; i < L; ++i)
        _mm256_store_ps(sums + 8 * i, acc[i]);
    for (int i = 0; i < 8 * L; ++i)
        r[k + i] = sums[i];
}

// And sixteen lanes wide: 16 L lags per pass over the window (multiplies and
// adds only, as above): 128 at a time, and the last 64 in a block of four
// registers (two cycles of four multiplies and four adds per term, where
// eight-lane vectors take about three).
template <int L>
__attribute__((target("avx512f"))) void lagBlockWidest(const float* x, int32_t n, int32_t k, double* r)
{
    __m512 acc[L];
    for (int i = 0; i < L; ++i)
        acc[i] = _mm512_setzero_ps();
    const float* y = x + k;
    for (int32_t j = 0; j < n; ++j)
    {
        const __m512 xj = _mm512_set1_ps(x[j]);
        for (int i = 0; i < L; ++i)
        {
            // These processors can fuse the multiply into the add, which would
            // round once where the other forms round twice: the product passes
            // through a register the compiler cannot see into.
            __m512 product = _mm512_mul_ps(xj, _mm512_loadu_ps(y + j + 16 * i));
            __asm__("" : "+v"(product));
            acc[i] = _mm512_add_ps(acc[i], product);
        }
    }
    alignas(64) float sums[16 * L];
    for (int i = 0; i < L; ++i)
        _mm512_store_ps(sums + 16 * i, acc[i]);
    for (int i = 0; i < 16 * L; ++i)
        r[k + i] = sums[i];
}

// The fused form: each lag's terms still summed one by one in order, but each
// product added without being rounded first (one multiply-add per term, half
// the operations of the plain form); the sums differ from the plain ones in
// their last bits. The shifted rows come from aligned loads moved into place
// in registers: a row starting anywhere would straddle two cache lines and
// cost two loads. Terms S of a pass of sixteen read the rows at offset S.
template <int L, int S>
__attribute__((target("avx512f"), always_inline)) inline void fusedTerm(const __m512* rows, float xj, __m512* acc)
{
    const __m512 v = _mm512_set1_ps(xj);
    for (int i = 0; i < L; ++i)
    {
        const __m512 shifted =
            S == 0 ? rows[i]
                   : _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(static_cast<__mmask16>(0xFFFF),
                                                                   _mm512_castps_si512(rows[i + 1]),
                                                                   _mm512_castps_si512(rows[i]), S));
        acc[i] = _mm512_fmadd_ps(v, shifted, acc[i]);
    }
}

template <int L, int... S>
__attribute__((target("avx512f"), always_inline)) inline void fusedPass(const __m512* rows, const float* x,
                                                                         __m512* acc, std::integer_sequence<int, S...>)
{
    (fusedTerm<L, S>(rows, x[S], acc), ...);
}

// One term from rows loaded where they start.
template <int L>
__attribute__((target("avx512f"), always_inline)) inline void fusedTermUnaligned(const float* y, float xj, __m512* acc)
{
    const __m512 v = _mm512_set1_ps(xj);
    for (int i = 0; i < L; ++i)
        acc[i] = _mm512_fmadd_ps(v, _mm512_loadu_ps(y + 16 * i), acc[i]);
}

// r[k + i] for i < 16 L. Reads x[0 .. n - 1 + k + 16 L - 1], as the plain forms.
template <int L>
__attribute__((target("avx512f"))) void lagBlockFused(const float* x, int32_t n, int32_t k, double* r)
{
    __m512 acc[L];
    for (int i = 0; i < L; ++i)
        acc[i] = _mm512_setzero_ps();
    const float* y = x + k;
    // One term at a time until y + j lies on a 64-byte boundary.
    const auto misaligned = static_cast<int32_t>((reinterpret_cast<std::uintptr_t>(y) & 63u) / sizeof(float));
    int32_t j = 0;
    for (const int32_t lead = std::min(n, (16 - misaligned) & 15); j < lead; ++j)
        fusedTermUnaligned<L>(y + j, x[j], acc);
    // Sixteen terms per pass from L + 1 aligned rows; the pass's last row ends
    // at y + j + 16 L + 15, which j + 17 <= n keeps within the reads above.
    for (; j + 17 <= n; j += 16)
    {
        __m512 rows[L + 1];
        for (int i = 0; i <= L; ++i)
            rows[i] = _mm512_load_ps(y + j + 16 * i);
        fusedPass<L>(rows, x + j, acc, std::make_integer_sequence<int, 16>{});
    }
    for (; j < n; ++j)
        fusedTermUnaligned<L>(y + j, x[j], acc);
    alignas(64) float sums[16 * L];
    for (int i = 0; i < L; ++i)
        _mm512_store_ps(sums + 16 * i, acc[i]);
    for (int i = 0; i < 16 * L; ++i)
        r[k + i] = sums[i];
}

bool detectFusedSums()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

// Decided once at load time, as the widths below.
const bool kFusedSumsPresent = detectFusedSums();
std::atomic<bool> g_fusedSums{kFusedSumsPresent};

int detectVectorLanes()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return 16;
    return __builtin_cpu_supports("avx") ? 8 : 4;
}

// Decided once at load time, so the audio thread never takes an initialisation guard.
const int kVectorLanesPresent = detectVectorLanes();
std::atomic<int> g_vectorLanes{kVectorLanesPresent};
#endif
} // namespace
#endif

int setChorusVectorLanes(int lanes)
{
#if defined(STRELO_CHORUS_WIDE)
    const int used = lanes >= 16 ? kVectorLanesPresent : (lanes >= 8 ? std::min(8, kVectorLanesPresent) : 4);
    g_vectorLanes.store(used, std::memory_order_relaxed);
    return used;
#else
    (void)lanes;
    return 4;
#endif
}

bool setChorusFusedSums(bool enabled)
{
#if defined(STRELO_CHORUS_WIDE)
    const bool used = enabled && kFusedSumsPresent;
    g_fusedSums.store(used, std::memory_order_relaxed);
    return used;
#else
    (void)enabled;
    return false;
#endif
}

bool setChorusWideVectors(bool enabled)
{
    return setChorusVectorLanes(enabled ? 16 : 4) > 4;
}

double ensemble_autocorrelation(const float* x, int32_t n, double* r)
{
    // Reads x[0 .. 2n - 2]: every block stays within the lags k < n.
    int32_t k = 0;
#if defined(STRELO_CHORUS_WIDE)
    const int lanes = g_vectorLanes.load(std::memory_order_relaxed);
    if (n >= 128 && g_fusedSums.load(std::memory_order_relaxed))
    {
        for (; k + 128 <= n; k += 128)
            lagBlockFused<8>(x, n, k, r);
        if (k < n && n - k <= 64)
            lagBlockFused<4>(x, n, n - 64, r);
        else if (k < n)
            lagBlockFused<8>(x, n, n - 128, r);
        return r[0];
    }
    if (n >= 128 && lanes == 16)
    {
        for (; k + 128 <= n; k += 128)
            lagBlockWidest<8>(x, n, k, r);
        // The last lags as one more block ending at n - 1, overlapping the one
        // before, as below; up to 64 of them go on a block of half the
        // registers, which costs less than a full one of mostly repeated lags.
        if (k < n && n - k <= 64)
            lagBlockWidest<4>(x, n, n - 64, r);
        else if (k < n)
            lagBlockWidest<8>(x, n, n - 128, r);
        return r[0];
    }
    if (n >= 64 && lanes >= 8)
    {
        for (; k + 64 <= n; k += 64)
            lagBlockWide(x, n, k, r);
        if (k < n)
            lagBlockWide(x, n, n - 64, r); // overlaps the block before, as below
        return r[0];
    }
#endif
#if defined(__SSE2__)
    for (; k + 32 <= n; k += 32)
        lagBlock<8>(x, n, k, r);
    if (k > 0 && k < n)
    {
        // The last lags as one more full block ending at n - 1; the lags it
        // shares with the block before come out the same again.
        lagBlock<8>(x, n, n - 32, r);
        k = n;
    }
    for (; k + 4 <= n; k += 4)
        lagBlock<1>(x, n, k, r);
#endif
    for (; k < n; ++k)
    {
        float sum = 0.0f;
        for (int32_t j = 0; j < n; ++j)
            sum += x[j] * x[j + k];
        r[k] = sum;
    }
    return n > 0 ? r[0] : 0.0;
}

double detectPitchPeriod(const float* x, int32_t n, double margin, double threshold, double* r, double* value)
{
    ensemble_autocorrelation(x, n, r);
    const double r0 = r[0];
    // Energies of the shifted windows and the difference function, kept incrementally.
    auto energyStep = [&](double E, int32_t k) {
        return E - static_cast<double>(x[k]) * x[k] + static_cast<double>(x[n + k]) * x[n + k];
    };
    double E = r0; // E(0)
    // d(k) for k = 0 .. n-1 computed on the fly; we need d(k-1), d(k), d(k+1) and S(k).
    auto d = [&](int32_t k, double Ek) { return r0 + Ek - 2.0 * r[k]; };

    double Eprev = E;           // E(1) below
    Eprev = energyStep(E, 0);   // E(1)
    double dkm1 = d(1, Eprev);  // d(1)
    double S = dkm1;            // S(1)
    double Ek = energyStep(Eprev, 1); // E(2)
    double dk = d(2, Ek);       // d(2)
    S += dk;                    // S(2)

    int candidates = 0;
    double bestValue = 0.0, bestLag = static_cast<double>(n);
    bool haveBest = false;
    double candLag[64], candValue[64];
    for (int32_t k = 2; k <= n - 2; ++k)
    {
        const double Ek1 = energyStep(Ek, k);
        const double dk1 = d(k + 1, Ek1);
        if (dkm1 > dk && dk < dk1 && S > 0.0)
        {
            const double w = dkm1 + dk1 - 2.0 * dk;
            const double h = (dk1 - dkm1) / 2.0;
            const double v = k * (dk - h * h / (2.0 * w)) / S;
            const double lag = k - h / w;
            if (v < threshold)
            {
                candLag[candidates] = lag;
                candValue[candidates] = v;
                ++candidates;
                if (!haveBest || v < bestValue)
                {
                    bestValue = v;
                    bestLag = lag;
                    haveBest = true;
                }
                if (candidates == 64)
                    break;
            }
        }
        dkm1 = dk;
        dk = dk1;
        Ek = Ek1;
        S += dk1;
    }
    for (int c = 0; c < candidates; ++c)
    {
        if (candValue[c] < bestValue + margin)
        {
            *value = candValue[c];
            return candLag[c];
        }
    }
    *value = haveBest ? bestValue : 1.0;
    return bestLag;
}

void ensemble_timing_walk(EnsembleVoice* v, double a, double b, double c, double d)
{
    const double g = v->timingSlope * a + v->timingValue;
    if (v->timingSlope > 0.0 && g >= b)
    {
        v->timingSlope = -(c + uniform() * (d - c));
        v->timingValue = b;
    }
    else if (v->timingSlope < 0.0 && g <= 0.0)
    {
        v->timingSlope = c + uniform() * (d - c);
        v->timingValue = 0.0;
    }
    else if (v->timingSlope == 0.0 && b != 0.0)
    {
        v->timingSlope = c + uniform() * (d - c);
        v->timingValue = g;
    }
    else
    {
        v->timingValue = g;
    }
}

void ensemble_pitch_walk(EnsembleVoice* v, double a, double b, double c, double d)
{
    const double g = v->pitchSlope * a + v->pitchValue;
    if ((v->pitchSlope > 0.0 && g >= v->pitchTarget) || (v->pitchSlope < 0.0 && g <= v->pitchTarget))
    {
        const double u1 = uniform();
        const double u2 = uniform();
        const double duration = c + u1 * (d - c);
        const double target = std::pow(2.0, (-b + 2.0 * b * u2) / 1200.0);
        v->pitchSlope = (target - v->pitchTarget) / duration;
        v->pitchValue = v->pitchTarget;
        v->pitchTarget = target;
    }
    else if (v->pitchValue == 1.0 && b != 0.0)
    {
        const double u1 = uniform();
        const double u2 = uniform();
        v->pitchTarget = std::pow(2.0, (2.0 * b * u2 - b) / 1200.0);
        v->pitchSlope = (v->pitchTarget - 1.0) / (c + u1 * (d - c));
        v->pitchValue = g;
    }
    else
    {
        v->pitchValue = g;
    }
}

namespace
{
// The earliest time any voice will look for a grain at from now on, or -inf
// when that cannot be bounded. A voice looks at t - timingValue, and both
// move forward together: t by a spacing a >= 1 per step, timingValue by at
// most slope x a (it only ever snaps back to 0 or down to the range). With
// every slope at most 1 in size that time never decreases, so the bound is
// where each voice looks now; a voice not playing takes up the kernel's time
// when it starts.
double earliestLookup(const EnsembleKernel* k)
{
    if (!(k->timingSlopeMin <= 1.0 && k->timingSlopeMax <= 1.0))
        return -HUGE_VAL;
    double earliest = HUGE_VAL;
    for (const EnsembleVoice& v : k->voices)
    {
        if (!(std::fabs(v.timingSlope) <= 1.0 && v.timingValue >= 0.0))
            return -HUGE_VAL;
        earliest = std::min(earliest, std::min(v.t, k->T) - v.timingValue);
    }
    return earliest;
}

// Unlinks the oldest complete grain; the newest complete one is never recycled.
EnsembleGrain* recycleOldest(EnsembleKernel* k)
{
    EnsembleGrain* g = k->oldest;
    if (g == nullptr || g == k->newest)
        return nullptr;
    k->oldest = g->next;
    if (g->next != nullptr)
        g->next->prev = nullptr;
    for (EnsembleVoice& v : k->voices)
        if (v.grain == g)
            v.grain = nullptr;
    return g;
}

EnsembleGrain* takeGrain(EnsembleKernel* k)
{
    // A voice looking at time t plays the last grain marked at or before t,
    // and only when an older grain precedes it. Once every look-up to come is
    // at or after the third oldest grain's mark, the oldest is never played
    // or needed again: it comes back first, while its memory is still in the
    // caches, and the list keeps what the voices can reach, as it would with
    // every never-used grain taken before it.
    EnsembleGrain* g = nullptr;
    const EnsembleGrain* o = k->oldest;
    if (o != nullptr && o->next != nullptr && o->next->next != nullptr && o->next->next->mark <= earliestLookup(k))
        g = recycleOldest(k);
    if (g == nullptr && k->freeHead != nullptr)
    {
        g = k->freeHead;
        k->freeHead = g->freeNext;
        g->freeNext = nullptr;
    }
    if (g == nullptr)
        g = recycleOldest(k);
    if (g == nullptr)
        return nullptr;
    g->next = nullptr;
    g->prev = nullptr;
    return g;
}

void analyse(EnsembleKernel* k)
{
    const int s = k->decimationShift;
    const int32_t W = k->W;
    const float* hann = hannTable();
    while (k->T + 2.0 * W < k->received)
    {
        double value = 0.0;
        double P = static_cast<double>(1 << s) *
                   k->detector(k->decimated, W >> s, k->margin, k->voicingThreshold, k->correlation, &value);
        if (value > k->voicingThreshold)
            P = k->unvoicedPeriod;

        EnsembleGrain* g = takeGrain(k);
        if (g == nullptr)
            return;

        const double T = k->T;
        const double Tn = T + P;
        const int32_t L = static_cast<int32_t>(std::ceil(Tn) - std::ceil(T));
        const int32_t k0 = static_cast<int32_t>(std::ceil(T) - k->bufferStart);
        const double scale = 1073741824.0 / L; // 2^30 / L
        const uint32_t phase0 = static_cast<uint32_t>(scale * (std::ceil(T) - T));
        const uint32_t step = static_cast<uint32_t>(scale);
        EnsembleGrain* open = k->open;
        float* rising = g->samples;
        float* falling = open->samples + open->length;
        const float* x = k->input + k0;
        for (int32_t j = 0; j < L; ++j)
        {
            const uint32_t phase = phase0 + static_cast<uint32_t>(j) * step;
            const float w = hann[phase >> 18];
            rising[j] = x[j] * w;
            falling[j] = x[j] * (1.0f - w);
        }
        falling[L] = falling[L + 1] = falling[L + 2] = 0.0f;
        rising[L] = rising[L + 1] = rising[L + 2] = 0.0f;

        g->mark = Tn;
        g->rise = Tn - std::ceil(T);
        g->nextPeriod = 0.0;
        g->length = L;

        open->length += L;
        open->nextPeriod = P;
        open->prev = k->newest;
        open->next = nullptr;
        if (k->newest != nullptr)
            k->newest->next = open;
        else
            k->oldest = open;
        k->newest = open;
        k->open = g;

        const int32_t consumed = (static_cast<int32_t>(Tn - k->bufferStart) >> s) << s;
        if (consumed > 0)
        {
            const int32_t keep = k->buffered - consumed;
            if (keep > 0)
            {
                // The window moves forward over what was consumed (a whole
                // number of groups), and back to the start of its allocation
                // when a full window would no longer fit after it.
                k->input += consumed;
                k->decimated += consumed >> s;
                if ((k->input - k->inputStorage) + k->inputCapacity > k->inputAllocation)
                {
                    std::memmove(k->inputStorage, k->input, sizeof(float) * static_cast<std::size_t>(keep));
                    std::memmove(k->decimatedStorage, k->decimated, sizeof(float) * static_cast<std::size_t>(keep >> s));
                    k->input = k->inputStorage;
                    k->decimated = k->decimatedStorage;
                }
            }
            else
            {
                k->input = k->inputStorage;
                k->decimated = k->decimatedStorage;
            }
            k->buffered = std::max(0, keep);
            k->bufferStart += consumed;
        }
        k->T = Tn;
    }
}

void synthesiseVoice(EnsembleKernel* k, EnsembleVoice& v, double t0)
{
    const int32_t W = k->W;
    const float(*lagrange)[4] = lagrangeTable();
    while (v.t < k->T)
    {
        const double target = v.t - v.timingValue;
        EnsembleGrain* g = v.grain != nullptr ? v.grain : k->newest;
        if (g != nullptr)
        {
            while (g->mark > target && g->prev != nullptr)
                g = g->prev;
            while (g->next != nullptr && !(g->next->mark > target))
                g = g->next;
        }
        double spacing;
        if (g == nullptr || g->prev == nullptr)
        {
            spacing = 128.0;
            v.grain = nullptr;
        }
        else
        {
            const double r = v.ratio;
            const double pos = (v.t - t0) - r * g->rise;
            const double c = std::ceil(pos);
            const int32_t first = static_cast<int32_t>(c) + 4 * W;
            const int32_t n = static_cast<int32_t>(g->length / r);
            // Read position: integer part and 32-bit fraction.
            const double start = c - pos;
            int32_t ip = static_cast<int32_t>(start);
            uint32_t frac = static_cast<uint32_t>((start - ip) * 4294967296.0);
            const int32_t stepInt = static_cast<int32_t>(r);
            const uint32_t stepFrac = static_cast<uint32_t>((r - stepInt) * 4294967296.0);
            const float* src = g->samples;
            float* out = v.output + first;
            const int32_t end = std::min(n, k->voiceLength - first); // o = first + j < voiceLength
            const int32_t limit = g->length + 2;
            auto advance = [&] {
                const uint32_t before = frac;
                frac += stepFrac;
                ip += stepInt + (frac < before ? 1 : 0);
            };
            int32_t j = 0;
            for (; j < end && j < -first; ++j) // o < 0: before the buffer
                advance();
            // The read position only moves forward: once past the grain it stays past.
#if defined(__SSE2__)
            // Four output samples at a time while all four read inside the grain.
            // Each lane multiplies and sums as the one-sample form below does.
            for (; j + 4 <= end; j += 4)
            {
                int32_t lanes[4];
                const float* rows[4];
                const int32_t ipStart = ip;
                const uint32_t fracStart = frac;
                for (int l = 0; l < 4; ++l)
                {
                    lanes[l] = ip;
                    rows[l] = lagrange[16 * (frac >> 26)];
                    advance();
                }
                if (lanes[3] >= limit)
                {
                    ip = ipStart;
                    frac = fracStart;
                    break;
                }
                __m128 p0 = _mm_mul_ps(_mm_loadu_ps(src + lanes[0] - 1), _mm_loadu_ps(rows[0]));
                __m128 p1 = _mm_mul_ps(_mm_loadu_ps(src + lanes[1] - 1), _mm_loadu_ps(rows[1]));
                __m128 p2 = _mm_mul_ps(_mm_loadu_ps(src + lanes[2] - 1), _mm_loadu_ps(rows[2]));
                __m128 p3 = _mm_mul_ps(_mm_loadu_ps(src + lanes[3] - 1), _mm_loadu_ps(rows[3]));
                _MM_TRANSPOSE4_PS(p0, p1, p2, p3); // p_k: term k of the four samples
                __m128 y = _mm_add_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), p3);
                const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), y);
                y = _mm_andnot_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(1e-37f)), y);
                _mm_storeu_ps(out + j, _mm_add_ps(_mm_loadu_ps(out + j), y));
            }
#endif
            for (; j < end && ip < limit; ++j)
            {
                const float* w = lagrange[16 * (frac >> 26)];
                float y = src[ip - 1] * w[0] + src[ip] * w[1] + src[ip + 1] * w[2] + src[ip + 2] * w[3];
                y = std::fabs(y) < 1e-37f ? 0.0f : y; // tiny values (and -0) become 0
                out[j] += y;
                advance();
            }
            v.grain = g;
            spacing = g->nextPeriod / v.pitchValue;
        }
        if (!(spacing >= 1.0))
            spacing = 1.0;
        v.t += spacing;
        ensemble_pitch_walk(&v, spacing, k->pitchDepth, k->pitchLegMin, k->pitchLegMax);
        ensemble_timing_walk(&v, spacing, k->timingRange, k->timingSlopeMin, k->timingSlopeMax);
    }
}

void shiftOutput(EnsembleKernel* k, EnsembleVoice& v, int32_t count)
{
    // Drops the first count samples of the window; the count samples that enter
    // at its end are zero. The window slides forward through its storage and
    // moves back to the start only when it would run past the end.
    if (count <= 0)
        return;
    const int32_t length = k->voiceLength;
    const std::ptrdiff_t offset = v.output - v.storage;
    if (offset + count + length <= k->outputCapacity)
    {
        v.output += count;
        return;
    }
    const int32_t keep = std::max(0, length - count);
    if (keep > 0)
        std::memmove(v.storage, v.output + count, sizeof(float) * static_cast<std::size_t>(keep));
    std::fill(v.storage + keep, v.output + length, 0.0f);
    v.output = v.storage;
}
} // namespace

void ensemble_process(EnsembleKernel* k, const float* x, int32_t count, int nv, float* const* outputs)
{
    const int s = k->decimationShift;
    // Input: raw samples and their pairwise averages (one decimated sample per complete group).
    const int32_t room = k->inputCapacity - k->buffered;
    const int32_t n = std::min(count, room);
    const int32_t before = k->buffered;
    std::memcpy(k->input + before, x, sizeof(float) * static_cast<std::size_t>(n));
    k->buffered += n;
    const int32_t group = 1 << s;
    for (int32_t j = before >> s; j < (k->buffered >> s); ++j)
    {
        float sum = 0.0f;
        for (int32_t i = 0; i < group; ++i)
            sum += k->input[j * group + i];
        k->decimated[j] = sum / static_cast<float>(group);
    }
    const double t0 = k->received;
    k->received += count;

    analyse(k);

    nv = std::clamp(nv, 0, EnsembleKernel::kVoices);
    for (int v = 0; v < nv; ++v)
    {
        EnsembleVoice& voice = k->voices[v];
        synthesiseVoice(k, voice, t0);
        std::memcpy(outputs[v], voice.output, sizeof(float) * static_cast<std::size_t>(count));
        shiftOutput(k, voice, count);
    }
    for (int v = nv; v < EnsembleKernel::kVoices; ++v)
    {
        k->voices[v].t = k->T;
        shiftOutput(k, k->voices[v], count);
    }
}

// ---------------------------------------------------------------- Chorus

Chorus::Chorus()
{
    lagrangeTable();
    hannTable();
    seedParkMillerOnce();
}

Chorus::~Chorus()
{
    ensemble_destroy(m_kernel);
    ensemble_destroy(m_pending.exchange(nullptr));
    collectRetired();
}

void Chorus::collectRetired()
{
    for (auto& slot : m_retired)
        ensemble_destroy(slot.exchange(nullptr, std::memory_order_acquire));
}

void Chorus::adoptPending()
{
    if (m_pending.load(std::memory_order_relaxed) == nullptr)
        return;
    // The old kernel must find a retirement slot first; otherwise try again later.
    for (auto& slot : m_retired)
    {
        EnsembleKernel* expected = nullptr;
        if (m_kernel == nullptr ||
            slot.compare_exchange_strong(expected, m_kernel, std::memory_order_release, std::memory_order_relaxed))
        {
            EnsembleKernel* next = m_pending.exchange(nullptr, std::memory_order_acquire);
            if (next == nullptr)
            {
                // Taken back meanwhile: keep the current kernel.
                if (m_kernel != nullptr)
                {
                    EnsembleKernel* mine = m_kernel;
                    slot.compare_exchange_strong(mine, nullptr);
                }
                return;
            }
            m_kernel = next;
            return;
        }
    }
}

EnsembleKernel* Chorus::kernel()
{
    adoptPending();
    return m_kernel;
}

int32_t Chorus::writeChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeInt("m_nb_instances", m_nb_instances.load());
    if (spread() >= 0.0f)
        writeFloat("m_spread", spread());
    return scope.finish();
}

void Chorus::readChunk(const char* buffer, int32_t size)
{
    ReadScope scope(*this, buffer, size);
    const int32_t instances = readInt("m_nb_instances", 1);
    if (instances < 1 || instances > kMaxInstances)
        throwChunkException("Chorus: instance count out of range");
    m_nb_instances = instances;
    const float spread = readFloat("m_spread", -1.0f);
    storeSpread(spread >= 0.0f && spread <= 1.0f ? spread : -1.0f);
}

void Chorus::setSpread(float value)
{
    storeSpread(value);
    m_changed = true;
}

void Chorus::storeSpread(float value)
{
    if (!(value >= 0.0f))
        value = -1.0f;
    m_spread.store(std::min(value, 1.0f), std::memory_order_relaxed);
    m_spread_pending.store(true, std::memory_order_release);
}

void Chorus::prepare(int32_t blockSize, float rate)
{
    collectRetired();
    m_block_size = blockSize;
    m_sample_rate = rate;
    m_nb_instances = 1;
    const int32_t size = blockSize > 0 ? std::min<int32_t>(blockSize, 1 << 16) : kBlock;
    // Rates the kernel cannot be sized for leave the chorus as it was.
    if (!(rate >= 1000.0f && rate <= 768000.0f))
        return;
    EnsembleKernel* k = ensemble_init(rate);
    if (k == nullptr || !ensemble_configure(k, size, rate))
    {
        ensemble_destroy(k);
        return; // stays as it was (not ready when never prepared)
    }
    applyPreparedSettings(k);
    // A kernel published earlier but never taken up is ours to delete.
    ensemble_destroy(m_pending.exchange(k, std::memory_order_acq_rel));
    m_activated = true;
    // The new kernel takes the stored spread too.
    if (spread() >= 0.0f)
        m_spread_pending.store(true, std::memory_order_release);
}

void Chorus::applyPreparedSettings(EnsembleKernel* k)
{
    for (int v = 0; v < EnsembleKernel::kVoices; ++v)
        ensemble_set_detune(k, v, v == 1 ? -200.0 : 0.0);
    const double rate = k->rate;
    k->timingRange = 120.0;
    k->timingSlopeMin = 0.1;
    k->timingSlopeMax = std::max(0.1, 0.2);
    k->pitchDepth = 20.0;
    k->pitchLegMin = rate;
    k->pitchLegMax = std::max<double>(rate, 2.0 * rate);
}

void Chorus::setSampleRate(float rate)
{
    m_sample_rate = rate;
}

void Chorus::process(float** in, float** out, int32_t count)
{
    adoptPending();
    if (m_kernel != nullptr && m_spread_pending.exchange(false, std::memory_order_acquire))
    {
        const float x = spread();
        if (x >= 0.0f)
            applySpread(x);
        else
            applyPreparedSettings(m_kernel);
    }
    // Ready means a kernel has been handed over (m_activated is the prepare side's view).
    const int nv = std::clamp<int32_t>(m_nb_instances.load(std::memory_order_relaxed), 1, kMaxInstances);
    if (nv < 2 || m_kernel == nullptr)
    {
        m_last_outputs = 1;
        if (in[0] != out[0])
            std::memmove(out[0], in[0], sizeof(float) * static_cast<std::size_t>(count));
        return;
    }
    m_last_outputs = nv;
    const int32_t piece = std::min<int32_t>(kBlock, std::max<int32_t>(1, m_kernel->blockSize));
    float* buffers[kMaxInstances] = {m_instance_buffers[0], m_instance_buffers[1], m_instance_buffers[2],
                                     m_instance_buffers[3]};
    int32_t done = 0;
    while (done < count)
    {
        const int32_t n = std::min(piece, count - done);
        ensemble_process(m_kernel, in[0] + done, n, nv, buffers);
        for (int i = 0; i < nv; ++i)
            std::memcpy(out[i] + done, m_instance_buffers[i], sizeof(float) * static_cast<std::size_t>(n));
        done += n;
    }
}

void Chorus::setParameter(int32_t id, float x)
{
    if (ParamId::describe(id).range != ParamId::Range::Humanization)
        return;
    adoptPending();
    applySpread(x);
    m_changed = true;
}

void Chorus::applySpread(float x)
{
    if (m_kernel != nullptr)
    {
        EnsembleKernel* k = m_kernel;
        for (int v = 0; v < EnsembleKernel::kVoices; ++v)
        {
            const double r = static_cast<double>(m_rand.next()) / 32767.0 * 2.0 - 1.0;
            ensemble_set_detune(k, v, r * 400.0 * x);
        }
        const double R = k->rate;
        k->timingRange = std::max(0.0, 400.0 * x);
        k->timingSlopeMin = std::max(0.001, 0.2 * x + 0.05);
        k->timingSlopeMax = std::max(k->timingSlopeMin, 0.4 * x + 0.1);
        k->pitchDepth = 40.0 * x;
        k->pitchLegMin = (1.5 - x) * R;
        k->pitchLegMax = std::max(k->pitchLegMin, (2.5 - x) * R);
    }
}

float Chorus::getParameter(int32_t)
{
    return 0.0f;
}

void Chorus::getParameterName(int32_t, char*) {}
void Chorus::getParameterText(int32_t, char*) {}

} // namespace OMVELA
