// The chorus's autocorrelation and pitch detector against their plain
// one-sum-at-a-time forms, kept here as the reference.

#include "Sound/SoundBoxes/Effects/Chorus.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
constexpr double kRate = 44100.0;
constexpr double kDecimatedRate = kRate / 2.0;
// The sums read up to two windows from their start. At 22050 Hz, 317 samples are about 14.4 ms, so
// periods of tones below roughly 70 Hz do not fit.
constexpr int32_t kWindow = 317; // decimated analysis window at 44100 Hz

// ---- reference: one running single-precision sum per lag, in order

double referenceAutocorrelation(const float* x, int32_t n, double* r)
{
    for (int32_t k = 0; k < n; ++k)
    {
        // Single precision and ascending j are part of the reference: another order or a wider sum
        // rounds differently, and the tests below ask for equal bits.
        float sum = 0.0f;
        for (int32_t j = 0; j < n; ++j)
            sum += x[j] * x[j + k];
        r[k] = sum;
    }
    return n > 0 ? r[0] : 0.0;
}

// Finds the lag at which the window best matches itself. The squared difference d(k) comes from
// the autocorrelation and the energy of the shifted window, and is divided by the mean of d(1) to
// d(k), so that small lags do not win just by being small. Minima below the threshold become
// candidates. Needs n of at least 3, since r[2] is read before the loop, and fills r as a
// by-product.
double referenceDetect(const float* x, int32_t n, double margin, double threshold, double* r, double* value)
{
    referenceAutocorrelation(x, n, r);
    const double r0 = r[0];
    auto energyStep = [&](double E, int32_t k) {
        // Slides the energy window from start k to k + 1: x[k] leaves and x[n + k] enters. With k
        // at most n - 2, the last sample touched is x[2n - 2].
        return E - static_cast<double>(x[k]) * x[k] + static_cast<double>(x[n + k]) * x[n + k];
    };
    auto d = [&](int32_t k, double Ek) { return r0 + Ek - 2.0 * r[k]; };
    const double E1 = energyStep(r0, 0);
    double dkm1 = d(1, E1);
    // S is the sum of d(1) to d(k) when the loop body tests lag k; that is why d(2) is added
    // before the loop and dk1 only at the end of each turn.
    double S = dkm1;
    double Ek = energyStep(E1, 1);
    double dk = d(2, Ek);
    S += dk;
    int candidates = 0;
    double bestValue = 0.0, bestLag = static_cast<double>(n);
    bool haveBest = false;
    double candLag[64], candValue[64];
    for (int32_t k = 2; k <= n - 2; ++k)
    {
        const double Ek1 = energyStep(Ek, k);
        const double dk1 = d(k + 1, Ek1);
        // A minimum has to be strict on both sides, which keeps w above zero in the divisions
        // below. In silence d is 0 throughout, so no lag passes.
        if (dkm1 > dk && dk < dk1 && S > 0.0)
        {
            // Parabola through the three values around k. With 4, 1, 2 the curvature w is 4 and
            // the slope h is -1, so the minimum lies at k + 0.25 with the depth 1 - 1/8 = 0.875.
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
                // The arrays are full; the scan stops and the choice is made among the 64 shortest
                // candidate lags.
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
        // The shortest lag that is nearly as good as the best wins, because multiples of a period
        // match about as well as the period itself. With a margin of 0.1, a candidate of 0.05 at
        // lag 100 beats the best one of 0.02 at lag 200, since 0.05 < 0.12.
        if (candValue[c] < bestValue + margin)
        {
            *value = candValue[c];
            return candLag[c];
        }
    }
    *value = haveBest ? bestValue : 1.0;
    // With no candidate this is the lag n with the value 1.0, which callers see as unvoiced for a
    // threshold below 1.
    return bestLag;
}

// ---- reference kernel steps: grains, resynthesis and a voice output buffer
// of voiceLength floats moved down by count samples after every block. They run
// on an EnsembleKernel whose voice outputs stay at the start of their storage.

EnsembleGrain* referenceTakeGrain(EnsembleKernel* k)
{
    // Hands out a grain from the free list, or else recycles the oldest complete one. The caller
    // owns the links and lengths of what it gets; a null result means that there was at most one
    // complete grain and nothing free.
    EnsembleGrain* g = k->freeHead;
    if (g != nullptr)
    {
        k->freeHead = g->freeNext;
        g->freeNext = nullptr;
    }
    else
    {
        // The oldest complete grain; the newest complete one is never recycled.
        g = k->oldest;
        if (g == k->newest)
            return nullptr;
        k->oldest = g->next;
        if (g->next != nullptr)
            g->next->prev = nullptr;
        // A voice still pointing at the recycled grain would play samples about to be overwritten;
        // with null it starts its next search from the newest grain.
        for (EnsembleVoice& v : k->voices)
            if (v.grain == g)
                v.grain = nullptr;
    }
    g->next = nullptr;
    g->prev = nullptr;
    return g;
}

// Steps the analysis mark T forward one detected period at a time. Each step fades the period out
// into the open grain, completing it, and fades the same samples in as the start of a new open
// grain, so a finished grain spans two periods around its mark.
void referenceAnalyse(EnsembleKernel* k)
{
    const int s = k->decimationShift;
    const int32_t W = k->W;
    const float* hann = hannTable();
    // The detector reads two windows onwards from the start of the buffer, so a step waits until
    // that much has been received after T.
    while (k->T + 2.0 * W < k->received)
    {
        double value = 0.0;
        double P = static_cast<double>(1 << s) *
                   referenceDetect(k->decimated, W >> s, k->margin, k->voicingThreshold, k->correlation, &value);
        // Without a clear pitch the detected lag means nothing, and the marks advance by a fixed
        // period instead.
        if (value > k->voicingThreshold)
            P = k->unvoicedPeriod;

        EnsembleGrain* g = referenceTakeGrain(k);
        // T has not moved yet, so the same step is tried again with the next block.
        if (g == nullptr)
            return;

        const double T = k->T;
        const double Tn = T + P;
        // Counts the whole samples from T up to but not including Tn: for T = 100.3 and P = 50.5
        // these are 101 to 150, L = 50. Rounding both ends the same way leaves no gap or overlap
        // between neighbouring periods.
        const int32_t L = static_cast<int32_t>(std::ceil(Tn) - std::ceil(T));
        const int32_t k0 = static_cast<int32_t>(std::ceil(T) - k->bufferStart);
        const double scale = 1073741824.0 / L; // 2^30 / L
        // The window phase runs to 2^30 over the period, and its top bits (>> 18) index 4096 table
        // entries. The first sample lies less than one step after the mark and L - 1 steps follow,
        // so the phase stays below 2^30 and the index at 4095 or less.
        const uint32_t phase0 = static_cast<uint32_t>(scale * (std::ceil(T) - T));
        const uint32_t step = static_cast<uint32_t>(scale);
        EnsembleGrain* open = k->open;
        float* rising = g->samples;
        // Goes right behind the rising half that the open grain received one step earlier.
        float* falling = open->samples + open->length;
        const float* x = k->input + k0;
        for (int32_t j = 0; j < L; ++j)
        {
            const uint32_t phase = phase0 + static_cast<uint32_t>(j) * step;
            const float w = hann[phase >> 18];
            rising[j] = x[j] * w;
            // The weights w and 1 - w add up to one, so overlapping grains at their original
            // spacing give the input back.
            falling[j] = x[j] * (1.0f - w);
        }
        // Three zeros behind the samples let the four-point interpolation run past the end of a
        // grain. Those behind the rising half are overwritten when its falling half arrives.
        falling[L] = falling[L + 1] = falling[L + 2] = 0.0f;
        rising[L] = rising[L + 1] = rising[L + 2] = 0.0f;

        g->mark = Tn;
        // Distance from the grain's first sample to its mark, with the fraction kept: the mark
        // seldom falls on a whole sample.
        g->rise = Tn - std::ceil(T);
        g->nextPeriod = 0.0;
        g->length = L;

        // The open grain now has both halves and the distance to its successor, so it joins the
        // end of the list as the newest; g takes its place with nextPeriod still unknown.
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

        // Drops what lies before the new mark, in whole decimation groups so that input and
        // decimated still start at the same instant. With s = 1 and 151.8 samples before Tn, 150
        // go.
        const int32_t consumed = (static_cast<int32_t>(Tn - k->bufferStart) >> s) << s;
        if (consumed > 0)
        {
            const int32_t keep = k->buffered - consumed;
            if (keep > 0)
            {
                std::memmove(k->input, k->input + consumed, sizeof(float) * static_cast<std::size_t>(keep));
                std::memmove(k->decimated, k->decimated + (consumed >> s),
                             sizeof(float) * static_cast<std::size_t>(keep >> s));
            }
            k->buffered = std::max(0, keep);
            k->bufferStart += consumed;
        }
        k->T = Tn;
    }
}

// Lays grains into the voice's buffer, one every spacing samples, until the voice time reaches the
// analysis mark. The grain is looked up by time, read at the voice's ratio and added to what is
// already there; the two walks then move pitch and timing for the next one.
void referenceSynthesise(EnsembleKernel* k, EnsembleVoice& v, double t0)
{
    const int32_t W = k->W;
    const float(*lagrange)[4] = lagrangeTable();
    while (v.t < k->T)
    {
        const double target = v.t - v.timingValue;
        EnsembleGrain* g = v.grain != nullptr ? v.grain : k->newest;
        if (g != nullptr)
        {
            // Searching from the grain used last keeps the walk short. Back, then forward, it ends
            // at the latest grain whose mark is not after the target, or at the oldest one if they
            // are all later.
            while (g->mark > target && g->prev != nullptr)
                g = g->prev;
            while (g->next != nullptr && !(g->next->mark > target))
                g = g->next;
        }
        double spacing;
        // Without a grain, or with one that has no predecessor, nothing is written; the voice
        // moves on by 128 samples and its walks go on.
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
            // Time t0 sits 4W samples into the buffer, not at its start, so a grain that begins
            // before the block still has room. The voices therefore come out 4W samples late.
            const int32_t first = static_cast<int32_t>(c) + 4 * W;
            const int32_t n = static_cast<int32_t>(g->length / r);
            // Read position: integer part and 32-bit fraction.
            const double start = c - pos;
            int32_t ip = static_cast<int32_t>(start);
            // Fixed point with 2^32 as one. start is the distance from pos up to the next whole
            // output sample, so it is below 1 and the product fits 32 bits.
            uint32_t frac = static_cast<uint32_t>((start - ip) * 4294967296.0);
            const int32_t stepInt = static_cast<int32_t>(r);
            const uint32_t stepFrac = static_cast<uint32_t>((r - stepInt) * 4294967296.0);
            const float* src = g->samples;
            for (int32_t j = 0; j < n; ++j)
            {
                const int32_t o = first + j;
                // Samples outside the buffer are skipped, but the read position below still
                // advances, so a grain that is cut off at the front stays in phase.
                if (o >= 0 && o < k->voiceLength && ip < g->length + 2)
                {
                    // The top six bits of the fraction choose one of 64 interpolation phases, 16
                    // table rows apart: a fraction of one half gives 32 and row 512.
                    const float* w = lagrange[16 * (frac >> 26)];
                    // At ip = 0 the first tap is samples[-1], so a grain needs one readable float
                    // ahead of its samples.
                    float y = src[ip - 1] * w[0] + src[ip] * w[1] + src[ip + 1] * w[2] + src[ip + 2] * w[3];
                    // Values this close to the bottom of the float range are dropped before they
                    // can leave denormals in the buffer.
                    if (y > -1e-37f && y < 1e-37f)
                        y = 0.0f;
                    v.output[o] += y;
                }
                const uint32_t before = frac;
                // The unsigned sum wraps at one whole sample, and a result below the old value is
                // the carry: 0.75 + 0.5 leaves 0.25, so ip takes one extra step.
                frac += stepFrac;
                ip += stepInt + (frac < before ? 1 : 0);
            }
            v.grain = g;
            // The grain's own period divided by the pitch factor: a factor of 2 sets grains twice
            // as densely.
            spacing = g->nextPeriod / v.pitchValue;
        }
        // Written as a negation so that NaN is caught too. Without a floor, a spacing of zero
        // would keep the loop from ever reaching T.
        if (!(spacing >= 1.0))
            spacing = 1.0;
        v.t += spacing;
        ensemble_pitch_walk(&v, spacing, k->pitchDepth, k->pitchLegMin, k->pitchLegMax);
        ensemble_timing_walk(&v, spacing, k->timingRange, k->timingSlopeMin, k->timingSlopeMax);
    }
}

void referenceShift(EnsembleKernel* k, EnsembleVoice& v, int32_t count)
{
    // count must not exceed voiceLength. The cleared tail matters because grains are added to the
    // buffer, not stored over it.
    const int32_t keep = k->voiceLength - count;
    std::memmove(v.output, v.output + count, sizeof(float) * static_cast<std::size_t>(keep));
    std::fill(v.output + keep, v.output + k->voiceLength, 0.0f);
}
// One block in the order the kernel needs: store and decimate the input, analyse it, then let each
// running voice synthesise, copy its first count samples out and shift.
void referenceProcess(EnsembleKernel* k, const float* x, int32_t count, int nv, float* const* outputs)
{
    const int s = k->decimationShift;
    // Input: raw samples and their pairwise averages (one decimated sample per complete group).
    const int32_t room = k->inputCapacity - k->buffered;
    // Input beyond the room left is not stored, although received below still counts the whole
    // block.
    const int32_t n = std::min(count, room);
    const int32_t before = k->buffered;
    std::memcpy(k->input + before, x, sizeof(float) * static_cast<std::size_t>(n));
    k->buffered += n;
    const int32_t group = 1 << s;
    // Starts at the group the previous block left incomplete and stops before one that is
    // incomplete now: with s = 1, going from 5 to 9 samples fills entries 2 and 3.
    for (int32_t j = before >> s; j < (k->buffered >> s); ++j)
    {
        float sum = 0.0f;
        for (int32_t i = 0; i < group; ++i)
            sum += k->input[j * group + i];
        k->decimated[j] = sum / static_cast<float>(group);
    }
    // Time of the block's first sample; taken before received grows, while the analysis needs the
    // grown value.
    const double t0 = k->received;
    k->received += count;

    referenceAnalyse(k);

    nv = std::clamp(nv, 0, EnsembleKernel::kVoices);
    for (int v = 0; v < nv; ++v)
    {
        EnsembleVoice& voice = k->voices[v];
        referenceSynthesise(k, voice, t0);
        std::memcpy(outputs[v], voice.output, sizeof(float) * static_cast<std::size_t>(count));
        referenceShift(k, voice, count);
    }
    for (int v = nv; v < EnsembleKernel::kVoices; ++v)
    {
        // An idle voice is kept at the current mark and its buffer moves along, so if it starts
        // later it begins at the present instead of catching up from an old time.
        k->voices[v].t = k->T;
        referenceShift(k, k->voices[v], count);
    }
}

// ---- test signals (at the decimated rate unless said otherwise)

// Harmonics 1..12 falling off as 1/h, fixed phases, the way a bright brass tone looks.
std::vector<float> brassTone(double f0, double rate, std::size_t length, double amp)
{
    std::vector<float> v(length);
    for (std::size_t i = 0; i < length; ++i)
    {
        double s = 0.0;
        // Stops below half the sample rate, so no harmonic folds back.
        for (int h = 1; h <= 12 && h * f0 < rate / 2.0; ++h)
            s += std::sin(2.0 * kPi * h * f0 * static_cast<double>(i) / rate + 0.7 * h) / h;
        // The weights 1 + 1/2 + ... + 1/12 come to about 3.1, so dividing by 3 keeps the peak near
        // amp at most.
        v[i] = static_cast<float>(amp * s / 3.0);
    }
    return v;
}

std::vector<float> noise(std::size_t length, double amp, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(length);
    for (float& s : v)
        s = static_cast<float>(amp) * u(gen);
    return v;
}

struct Signal
{
    std::string name;
    std::vector<float> x; // at least 2 x kWindow + 64 samples
};

std::vector<Signal> signals()
{
    // Room for two windows (634 samples) and the start offsets the tests use, up to 196.
    const std::size_t length = 2 * kWindow + 200;
    std::vector<Signal> out;
    for (double f : {110.0, 220.0, 441.0, 880.0})
        for (double a : {1e-3, 0.25, 1.0})
            out.push_back({"sine " + std::to_string(f) + " x " + std::to_string(a), sine(f, kDecimatedRate, length, a)});
    // At 58.3 Hz the period is about 378 decimated samples, longer than the window, so the
    // detectors must also agree where the true period is out of reach.
    for (double f : {58.3, 116.5, 233.1, 466.2})
        for (double a : {0.05, 0.9})
            out.push_back({"brass " + std::to_string(f) + " x " + std::to_string(a), brassTone(f, kDecimatedRate, length, a)});
    out.push_back({"noise 0.5", noise(length, 0.5, 3)});
    out.push_back({"noise 1e-4", noise(length, 1e-4, 4)});
    out.push_back({"silence", std::vector<float>(length, 0.0f)});
    return out;
}

// Runs x through a chorus at 44100 Hz in 64-sample blocks.
std::vector<std::vector<float>> runChorus(const std::vector<float>& x, int instances, PitchDetector detector)
{
    // Reseeding before each run gives two runs the same random sequence, so that outputs can
    // differ through the detector or the sums alone.
    setParkMillerSeed(12345);
    Chorus c;
    c.prepare(64, static_cast<float>(kRate));
    c.kernel()->detector = detector;
    c.setParameter(81, 0.5f);
    c.m_nb_instances = instances;
    std::vector<std::vector<float>> out(static_cast<std::size_t>(instances), std::vector<float>(x.size()));
    std::vector<float> in(64);
    // Whole blocks only: of 88200 samples the last 8 are not processed and stay zero in the
    // output.
    for (std::size_t i = 0; i + 64 <= x.size(); i += 64)
    {
        std::copy(x.begin() + static_cast<long>(i), x.begin() + static_cast<long>(i) + 64, in.begin());
        float* ip = in.data();
        float* ops[4];
        for (int k = 0; k < instances; ++k)
            ops[k] = out[static_cast<std::size_t>(k)].data() + i;
        c.process(&ip, ops, 64);
    }
    return out;
}
// The plain sums (each product rounded before it is added) for the tests
// that hold every plain form to the reference exactly; the fused sums, the
// default where the processor has them, are held to bounds of their own below.
struct PlainSums
{
    PlainSums() { setChorusFusedSums(false); }
    // The setting is global, so leaving the scope restores it, also when an ASSERT returns early.
    // Copying is ruled out because the copy's destructor would switch the fused sums back on too
    // soon.
    ~PlainSums() { setChorusFusedSums(true); }
    PlainSums(const PlainSums&) = delete;
    PlainSums& operator=(const PlainSums&) = delete;
};
} // namespace

// Every lag equal to the reference's, at every vector width, for the analysis
// window and for window lengths around the unrolled widths (tails of 0..7
// terms and 0..3 lags).
TEST(ChorusEquivalence, AutocorrelationMatchesTheReference)
{
    const PlainSums plain;
    std::vector<double> r(1024), ref(1024);
    double worst = 0.0;
    for (int lanes : {4, 8, 16})
    for (const Signal& s : signals())
    {
        // The setter returns the width in force, which differs from the request where the
        // processor lacks it.
        if (setChorusVectorLanes(lanes) != lanes)
            continue; // no vectors that wide here
        for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 200, kWindow})
        {
            for (int32_t offset : {0, 3, 64})
            {
                const float* x = s.x.data() + offset;
                ASSERT_LE(static_cast<std::size_t>(offset + 2 * n), s.x.size());
                const double r0 = ensemble_autocorrelation(x, n, r.data());
                referenceAutocorrelation(x, n, ref.data());
                EXPECT_EQ(r0, r[0]);
                for (int32_t k = 0; k < n; ++k)
                {
                    const double diff = std::fabs(r[static_cast<std::size_t>(k)] - ref[static_cast<std::size_t>(k)]);
                    if (ref[0] > 0.0)
                        worst = std::max(worst, diff / ref[0]);
                    // Each lag is one running sum in order whatever the width: equal, not merely close.
                    ASSERT_EQ(diff, 0.0)
                        << s.name << " n " << n << " offset " << offset << " lag " << k << " lanes " << lanes;
                }
            }
        }
    }
    // The width is global as well; the widest request is put back for the tests that follow.
    setChorusVectorLanes(16);
    RecordProperty("worst_difference_of_r0", std::to_string(worst));
}

// Where the reference finds a period, the detector finds the same one within
// 0.01 samples with nearly the same value; voicing decisions agree everywhere.
TEST(ChorusEquivalence, DetectedPeriodMatchesTheReference)
{
  for (const bool fused : {false, true})
  {
    if (setChorusFusedSums(fused) != fused)
        continue; // no fused sums here
    std::vector<double> r(kWindow), ref(kWindow);
    const double margin = 0.1, threshold = 0.3;
    double worstLag = 0.0;
    for (int lanes : {4, 8, 16})
    for (const Signal& s : signals())
    {
        if (setChorusVectorLanes(lanes) != lanes)
            continue;
        for (int32_t offset = 0; offset < 200; offset += 7)
        {
            const float* x = s.x.data() + offset;
            double value = 0.0, refValue = 0.0;
            const double lag = detectPitchPeriod(x, kWindow, margin, threshold, r.data(), &value);
            const double refLag = referenceDetect(x, kWindow, margin, threshold, ref.data(), &refValue);
            EXPECT_EQ(value > threshold, refValue > threshold) << s.name << " offset " << offset;
            // Lags are compared only where the reference finds a pitch. Elsewhere it returns the
            // window length with the value 1.0, and the analysis replaces the lag by the unvoiced
            // period anyway.
            if (refValue < threshold)
            {
                EXPECT_NEAR(lag, refLag, 0.01) << s.name << " offset " << offset;
                EXPECT_NEAR(value, refValue, 1e-3) << s.name << " offset " << offset;
                worstLag = std::max(worstLag, std::fabs(lag - refLag));
            }
        }
    }
    setChorusVectorLanes(16);
    RecordProperty(fused ? "worst_lag_difference_fused" : "worst_lag_difference", std::to_string(worstLag));
  }
    setChorusFusedSums(true);
}

// The fused sums: every lag within twice the first-order rounding bound of a
// running float sum of its n terms (n x 2^-24 x the sum of the terms' sizes)
// of the exact sum, as the plain sums are; and the same bits wherever the
// window lies in memory (the sums take their rows in other ways on other
// alignments).
TEST(ChorusEquivalence, FusedAutocorrelationStaysWithinTheRoundingBound)
{
    if (!setChorusFusedSums(true))
        GTEST_SKIP() << "no fused multiply-adds on 512-bit vectors here";
    std::vector<double> r(1024), plain(1024);
    double worst = 0.0;
    for (const Signal& s : signals())
    {
        for (int32_t n : {128, 129, 191, 192, 200, 255, 256, 257, kWindow})
        {
            std::vector<double> first;
            // Sixteen floats fill a 512-bit vector, so these offsets cover each position a window
            // can have within one.
            for (int32_t offset = 0; offset < 16; ++offset)
            {
                const float* x = s.x.data() + offset;
                ASSERT_LE(static_cast<std::size_t>(offset + 2 * n), s.x.size());
                ensemble_autocorrelation(x, n, r.data());
                {
                    // Confined to this block: the fused sums must be back on before the shifted
                    // copies are summed below.
                    const PlainSums sums;
                    ensemble_autocorrelation(x, n, plain.data());
                }
                for (int32_t k = 0; k < n; ++k)
                {
                    double exact = 0.0, size = 0.0;
                    for (int32_t j = 0; j < n; ++j)
                    {
                        // The product of two floats is exact in double, and the rounding of the
                        // double sum is far below the bound being tested.
                        exact += static_cast<double>(x[j]) * x[j + k];
                        size += std::fabs(static_cast<double>(x[j]) * x[j + k]);
                    }
                    // For n = 317 the bound is 634 / 2^24, about 3.8e-5 of the summed sizes; the
                    // small constant keeps it above zero for silence.
                    const double bound = 2.0 * n * std::ldexp(1.0, -24) * size + 1e-37;
                    const auto kk = static_cast<std::size_t>(k);
                    ASSERT_LE(std::fabs(r[kk] - exact), bound) << s.name << " n " << n << " lag " << k;
                    ASSERT_LE(std::fabs(plain[kk] - exact), bound) << s.name << " n " << n << " lag " << k;
                    if (size > 0.0)
                        worst = std::max(worst, std::fabs(r[kk] - exact) / bound);
                }
                // The same window at another alignment: the same sums.
                std::vector<float> moved(s.x.begin() + offset, s.x.begin() + offset + 2 * n);
                // Sixteen spare floats leave room for shifts up to 15.
                std::vector<float> storage(moved.size() + 16);
                for (int32_t shift = 0; shift < 16; shift += 5)
                {
                    std::copy(moved.begin(), moved.end(), storage.begin() + shift);
                    std::vector<double> again(1024);
                    ensemble_autocorrelation(storage.data() + shift, n, again.data());
                    for (int32_t k = 0; k < n; ++k)
                        ASSERT_EQ(again[static_cast<std::size_t>(k)], r[static_cast<std::size_t>(k)])
                            << s.name << " n " << n << " lag " << k << " shift " << shift;
                }
            }
        }
    }
    RecordProperty("worst_error_over_bound", std::to_string(worst));
}

// Two seconds through two and four instances with the fused sums and with the
// plain ones: the detected periods move by far less than a hundredth of a
// sample, so the outputs keep their level within 0.01 dB and their difference
// stays 50 dB under the signal (measured: 0.0002 dB, 61 dB or more under).
TEST(ChorusEquivalence, FusedSumsKeepTheChorusOutput)
{
    if (!setChorusFusedSums(true))
        GTEST_SKIP() << "no fused multiply-adds on 512-bit vectors here";
    const std::size_t length = static_cast<std::size_t>(2.0 * kRate);
    struct Case
    {
        const char* name;
        std::vector<float> x;
    };
    const Case cases[] = {
        {"sine 110", sine(110.0, kRate, length, 0.5)},
        {"sine 441", sine(441.0, kRate, length, 0.5)},
        {"brass 233", brassTone(233.08, kRate, length, 0.5)},
        {"noise", noise(length, 0.5, 9)},
    };
    for (const Case& c : cases)
    {
        for (int instances : {2, 4})
        {
            const auto fused = runChorus(c.x, instances, detectPitchPeriod);
            std::vector<std::vector<float>> plain;
            {
                // Ends with the block, so the next turn of the loop runs with fused sums again.
                const PlainSums sums;
                plain = runChorus(c.x, instances, detectPitchPeriod);
            }
            for (int i = 0; i < instances; ++i)
            {
                const auto& a = fused[static_cast<std::size_t>(i)];
                const auto& b = plain[static_cast<std::size_t>(i)];
                ASSERT_TRUE(allFiniteNormal(a.data(), a.size()));
                // Leaves out the first quarter, half a second, so that the start-up does not enter
                // the levels.
                const std::size_t from = a.size() / 4;
                const double levelA = rms(a.data() + from, a.size() - from);
                const double levelB = rms(b.data() + from, b.size() - from);
                std::vector<float> difference(a.size() - from);
                for (std::size_t j = from; j < a.size(); ++j)
                    difference[j - from] = a[j] - b[j];
                const double apart = rms(difference.data(), difference.size());
                // Two nearly silent outputs would make the level ratio below meaningless.
                ASSERT_GT(levelB, 0.05) << c.name;
                EXPECT_LT(std::fabs(20.0 * std::log10(levelA / levelB)), 0.01) << c.name << " instance " << i;
                // The tiny addend keeps the logarithm finite if both outputs are identical.
                EXPECT_LT(20.0 * std::log10(apart / levelB + 1e-30), -50.0) << c.name << " instance " << i;
            }
        }
    }
}

// Two seconds through two and four instances: the outputs follow the reference
// detector's outputs closely (peaks near 0.5).
TEST(ChorusEquivalence, ChorusOutputMatchesTheReferenceDetector)
{
    const PlainSums plain;
    const std::size_t length = static_cast<std::size_t>(2.0 * kRate);
    struct Case
    {
        const char* name;
        std::vector<float> x;
    };
    const Case cases[] = {
        {"sine 110", sine(110.0, kRate, length, 0.5)},
        {"sine 441", sine(441.0, kRate, length, 0.5)},
        {"brass 233", brassTone(233.08, kRate, length, 0.5)},
        {"noise", noise(length, 0.5, 9)},
    };
    for (const Case& c : cases)
    {
        for (int instances : {2, 4})
        {
            const auto fast = runChorus(c.x, instances, detectPitchPeriod);
            // Same seed, signal and sums as the run before; the function that picks the period is
            // the one difference.
            const auto ref = runChorus(c.x, instances, referenceDetect);
            double worst = 0.0, level = 0.0;
            for (int i = 0; i < instances; ++i)
            {
                const auto& a = fast[static_cast<std::size_t>(i)];
                const auto& b = ref[static_cast<std::size_t>(i)];
                ASSERT_TRUE(allFiniteNormal(a.data(), a.size()));
                level = std::max(level, peak(b.data(), b.size()));
                for (std::size_t j = 0; j < a.size(); ++j)
                    worst = std::max(worst, std::fabs(static_cast<double>(a[j]) - b[j]));
            }
            // Guards against passing on silence, where the difference would be zero as well.
            EXPECT_GT(level, 0.1) << c.name;
            EXPECT_LE(worst, 1e-4) << c.name << " instances " << instances;
            RecordProperty(std::string("max_difference_") + std::to_string(instances) + "_" + c.name,
                           std::to_string(worst));
        }
    }
}

namespace
{
// A kernel set up as the chorus sets up its own with a spread of 0.5, with fixed
// transpositions.
EnsembleKernel* makeKernel(double rate, int32_t block)
{
    // The caller owns the kernel and releases it with ensemble_destroy.
    EnsembleKernel* k = ensemble_init(rate);
    EXPECT_TRUE(k != nullptr && ensemble_configure(k, block, rate));
    const double cents[4] = {37.0, -113.0, 181.0, -5.0};
    for (int v = 0; v < 4; ++v)
        ensemble_set_detune(k, v, cents[v]);
    k->timingRange = 200.0;
    k->timingSlopeMin = 0.15;
    k->timingSlopeMax = 0.3;
    k->pitchDepth = 20.0;
    // Legs are counted in samples, so these are one to two seconds.
    k->pitchLegMin = rate;
    k->pitchLegMax = 2.0 * rate;
    return k;
}
} // namespace

// The whole kernel against the reference steps, block sizes 64 and 17, with a
// gap of silence in the tone: the outputs agree sample for sample. In the
// second variant the timing wander widens to the chorus's largest spread
// half-way and two more voices start three quarters of the way: grains the
// kernel takes back early are still never ones a voice reaches for.
TEST(ChorusEquivalence, KernelOutputMatchesTheReferenceKernel)
{
    const PlainSums plain;
    const double rate = 44100.0;
    const std::size_t length = static_cast<std::size_t>(2.0 * rate);
    std::vector<float> tone = brassTone(233.08, rate, length, 0.5);
    // 6000 samples are about 136 ms, well over two analysis windows, so the analysis sees pure
    // silence and has to find the tone again afterwards.
    std::fill(tone.begin() + 40000, tone.begin() + 46000, 0.0f);
    struct Case
    {
        const char* name;
        std::vector<float> x;
    };
    const Case cases[] = {
        {"sine 110", sine(110.0, rate, length, 0.5)},
        {"brass with a gap", tone},
        {"noise", noise(length, 0.5, 21)},
    };
    for (const Case& c : cases)
    {
        // An odd block of 17 leaves decimation groups half filled at block ends, which 64 does
        // not.
        for (int32_t block : {64, 17})
        {
            for (int nv : {2, 4})
            for (int variant : {0, 1})
            {
                std::vector<std::vector<float>> outs[2];
                for (int pass = 0; pass < 2; ++pass)
                {
                    // Both passes need the same seed and a fresh kernel, because grains, marks and
                    // walk states live in it and would carry over from the first pass.
                    setParkMillerSeed(4242);
                    EnsembleKernel* k = makeKernel(rate, block);
                    std::vector<std::vector<float>>& out = outs[pass];
                    out.assign(4, std::vector<float>(length, 0.0f));
                    for (std::size_t i = 0; i + static_cast<std::size_t>(block) <= length; i += static_cast<std::size_t>(block))
                    {
                        float* o[4] = {out[0].data() + i, out[1].data() + i, out[2].data() + i, out[3].data() + i};
                        int voices = nv;
                        if (variant == 1 && i >= length / 2)
                        {
                            k->timingRange = 400.0;
                            k->timingSlopeMin = 0.25;
                            k->timingSlopeMax = 0.5;
                            // From sample 66150 on. With nv = 4 the voices are already running and
                            // only the wider timing changes.
                            voices = i >= 3 * length / 4 ? 4 : nv;
                        }
                        if (pass == 0)
                            ensemble_process(k, c.x.data() + i, block, voices, o);
                        else
                            referenceProcess(k, c.x.data() + i, block, voices, o);
                    }
                    ensemble_destroy(k);
                }
                double worst = 0.0, level = 0.0;
                // Compares the nv voices that run from the first block.
                for (int v = 0; v < nv; ++v)
                {
                    for (std::size_t j = 0; j < length; ++j)
                        worst = std::max(worst, std::fabs(static_cast<double>(outs[0][v][j]) - outs[1][v][j]));
                    level = std::max(level, peak(outs[1][v].data(), length));
                }
                EXPECT_GT(level, 0.1) << c.name;
                // Every form multiplies and adds as the reference does: equal, not merely close.
                EXPECT_EQ(worst, 0.0) << c.name << " block " << block << " voices " << nv << " variant " << variant;
                RecordProperty(std::string("kernel_difference_") + c.name + "_" + std::to_string(block) + "_" +
                                   std::to_string(nv) + "_" + std::to_string(variant),
                               std::to_string(worst));
            }
        }
    }
}
