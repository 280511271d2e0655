// Lip-valve reflection sums: the near and far parts of the stage-by-stage
// form (with their stored far sums and wide vectors) give exactly the plain
// sums, and a model whose stored sums are dropped every sample renders the
// same samples bit for bit. The steady path (LipValveSteady.cpp) sums in
// another order with fused multiply-adds, in single precision, so it is held
// to the stages by tolerance: its output within -80 dB of theirs (it measures
// -102 to -143 dB; a wrong tap, delay or sign measures above -35 dB), and its
// 256- and 512-bit forms exactly alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"
#include "Sound/SoundBoxes/Instruments/LipValveInternal.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "tools/voicing/LipValveProbe.h"

using namespace OMVELA;

namespace {

// ---- plain sums, as the model computed them before its far sums were stored

double plain_dot(const double* w, const float* h, int n)
{
    using V2d = double __attribute__((vector_size(16)));
    using V2f = float __attribute__((vector_size(8)));
    V2d s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
    int i = 0;
    for (; i + 3 < n; i += 4) {
        V2d w0, w1;
        V2f f0, f1;
        std::memcpy(&w0, w + i, sizeof w0);
        std::memcpy(&w1, w + i + 2, sizeof w1);
        std::memcpy(&f0, h + i, sizeof f0);
        std::memcpy(&f1, h + i + 2, sizeof f1);
        s0 += w0 * __builtin_convertvector(f0, V2d);
        s1 += w1 * __builtin_convertvector(f1, V2d);
    }
    double tail = 0.0;
    for (; i < n; ++i)
        tail += w[i] * h[i];
    const V2d s = s0 + s1;
    return (s[0] + s[1]) + tail;
}

double plain_near(const LipValveModel* m, const LipValveNoteSet* set)
{
    const int c = m->kernelSplit;
    const float* h = m->history->items + m->history->writeIndex - c;
    return -(1.0 / set->farEnd) * m->reflectionGain * plain_dot(m->nearReversed, h, c);
}

double plain_far(const LipValveModel* m, const LipValveNoteSet* set)
{
    const int c = m->kernelSplit;
    const int count = m->kernelLength - c - 1;
    const double e = set->delayFrac;
    const float* hA = m->history->items + (m->history->writeIndex - c - set->delayInt) + 1 - count;
    const double a = plain_dot(set->kernelReversed, hA, count);
    const double b = plain_dot(set->kernelReversed, hA - 1, count);
    return -(1.0 / set->farEnd) * m->reflectionGain * ((1.0 - e) * a + e * b);
}

std::uint64_t bits(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

std::uint32_t bits(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

struct ModelDeleter {
    void operator()(LipValveModel* m) const { lip_valve_destroy(m); }
};
using ModelPtr = std::unique_ptr<LipValveModel, ModelDeleter>;

// Bore stage wrapper of the checked model: drops the stored far sums of every
// set, runs the installed stage, then compares the near and far parts of every
// set with the plain sums. The wrapped stage follows the model's own changes.
struct Checker {
    LipValveBoreStage inner = nullptr;
    long long mismatches = 0;
    double maxDifference = 0.0;
    long long checks = 0;
    unsigned stagesSeen = 0; // bit per LipValveBoreStageKind
};
Checker* g_checker = nullptr;

LipValveNoteSet* sets_of(LipValveModel* m, int k)
{
    LipValveNoteSet* s[4] = {m->current, m->previous, m->blend, m->glide};
    return s[k];
}

double checked_stage(LipValveModel* m)
{
    Checker& c = *g_checker;
    for (int k = 0; k < 4; ++k)
        sets_of(m, k)->farSumCount = 0;
    m->boreStage = c.inner;
    c.stagesSeen |= 1u << static_cast<unsigned>(lip_valve_bore_stage_kind(m));
    const double p = c.inner(m);
    if (m->boreStage != c.inner) // the stage handed over to its successor
        c.inner = m->boreStage;
    m->boreStage = checked_stage;
    for (int k = 0; k < 4; ++k) {
        const LipValveNoteSet* set = sets_of(m, k);
        const double pairs[2][2] = {{lip_valve_near(m, set), plain_near(m, set)},
            {lip_valve_far(m, set), plain_far(m, set)}};
        for (const auto& pr : pairs) {
            ++c.checks;
            if (bits(pr[0]) != bits(pr[1])) {
                ++c.mismatches;
                const double d = std::fabs(pr[0] - pr[1]);
                if (!(d <= c.maxDifference))
                    c.maxDifference = d;
            }
        }
    }
    return p;
}

// Installs the wrapper again whenever the model moved to another stage.
void rewrap(LipValveModel* m, Checker& c)
{
    if (m->boreStage != checked_stage) {
        c.inner = m->boreStage;
        m->boreStage = checked_stage;
    }
}

struct Scenario {
    const char* name = "";
    double rate = 44100.0;
    int note = 60;
    std::vector<double> kernel; // empty: built-in
    // Called before each block with the block number; may play, bend, change rate.
    std::function<void(LipValveModel*, int)> events;
    int blocks = 480;
    int historyCapacity = 0; // 0: the model's own
    unsigned stages = 0; // bore stages the scenario must go through
};

Scenario named(const char* name)
{
    Scenario s;
    s.name = name;
    return s;
}

ModelPtr make(const Scenario& sc)
{
    voicing::ProbeSettings s;
    s.rate = sc.rate;
    s.note = sc.note;
    s.attack = 400;
    s.crossfade = 300;
    if (!sc.kernel.empty()) {
        s.kernel = sc.kernel.data();
        s.kernelLength = static_cast<int>(sc.kernel.size());
    }
    ModelPtr m(voicing::make_probe_model(s));
    EXPECT_NE(m, nullptr);
    if (sc.historyCapacity > 0) {
        EXPECT_EQ(fractionalDelayLineMake(m->history, sc.historyCapacity, 1.0f), 0);
    }
    voicing::probe_prepare_note(m.get(), s);
    lip_valve_note_on(m.get(), sc.note);
    return m;
}

// Renders the scenario twice, once as is and once with the checking wrapper;
// returns the largest sample difference (NaN counts as a difference) and the
// number of differing samples.
// The checked model sums with two-lane vectors when `narrow` is set.
void run(const Scenario& sc, bool narrow, double& maxDiff, long long& differing, Checker& checker)
{
    ModelPtr a = make(sc);
    ModelPtr b = make(sc);
    a->steadyKernels = false; // the stage-by-stage form, whose sums are compared here
    if (narrow)
        b->wideSums = false;
    g_checker = &checker;
    float x[64], y[64];
    maxDiff = 0.0;
    differing = 0;
    for (int blk = 0; blk < sc.blocks; ++blk) {
        if (sc.events) {
            sc.events(a.get(), blk);
            sc.events(b.get(), blk);
        }
        rewrap(b.get(), checker);
        lip_valve_render(a.get(), x, 64);
        lip_valve_render(b.get(), y, 64);
        for (int i = 0; i < 64; ++i) {
            if (bits(x[i]) != bits(y[i])) {
                ++differing;
                const double d = std::fabs(static_cast<double>(x[i]) - y[i]);
                maxDiff = std::isnan(d) ? INFINITY : std::fmax(maxDiff, d);
            }
        }
    }
    g_checker = nullptr;
}

// A kernel of n entries with its split at c (entry c is zero, the later ones not).
std::vector<double> custom_kernel(int n, int c)
{
    std::vector<double> k(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        k[static_cast<std::size_t>(i)] = i == c ? 0.0 : (i < c ? 40.0 - i : 0.5 * std::cos(0.37 * i) / (1 + i) + 0.001);
    return k;
}

// Legato moves, glides, bends, rate changes, ring steps, a high note,
// release, custom kernels of every far length modulo 4, and a split at 0 with
// no bore delay.
std::vector<Scenario> scenarios()
{
    Scenario legato = named("legato moves");
    legato.note = 48;
    legato.events = [](LipValveModel* m, int b) {
        const int notes[] = {50, 52, 48, 55, 60, 62, 52};
        if (b > 0 && b % 60 == 0 && b / 60 <= 7)
            lip_valve_note_on(m, notes[b / 60 - 1]);
        if (b == 63) // quick second move: re-entry during a transition
            lip_valve_note_on(m, 57);
    };

    Scenario glide = named("glides");
    glide.note = 48;
    glide.events = [](LipValveModel* m, int b) {
        if (b == 0)
            m->glideFlag = 1;
        if (b == 100)
            lip_valve_note_on(m, 55);
        if (b == 200)
            lip_valve_note_on(m, 45);
        if (b == 203)
            lip_valve_note_on(m, 50); // re-entry while gliding
    };

    Scenario bends = named("bends");
    bends.note = 52;
    bends.events = [](LipValveModel* m, int b) {
        LipBendRange* r = &m->noteControl->bendRange;
        if (b >= 100 && b < 250)
            lip_valve_bend_tube(r, m, static_cast<float>(64 + (b - 100) % 60));
        if (b >= 250 && b < 400)
            lip_valve_bend_lips_and_tube(r, m, static_cast<float>(64 - (b - 250) % 50));
        if (b == 400)
            lip_valve_bend_lips(r, m, 20.0f);
    };

    Scenario rates = named("rate changes");
    rates.note = 57;
    rates.events = [](LipValveModel* m, int b) {
        if (b == 100)
            lip_valve_set_rate(m, 48000.0, 64);
        if (b == 200)
            lip_valve_set_rate(m, 22050.0, 64);
        if (b == 300)
            lip_valve_set_rate(m, 44100.0, 64);
    };

    Scenario compaction = named("history compaction");
    compaction.note = 42; // low row: bore modes on
    compaction.historyCapacity = 15000; // the ring steps back every 15004 samples

    Scenario high = named("high note at 48 kHz");
    high.rate = 48000.0;
    high.note = 79;

    Scenario release = named("release and new note");
    release.note = 62;
    release.events = [](LipValveModel* m, int b) {
        if (b == 200)
            lip_valve_release(m);
        if (b == 350)
            lip_valve_note_on(m, 66);
    };

    const auto bit = [](LipValveBoreStageKind k) { return 1u << static_cast<unsigned>(k); };
    legato.stages = bit(LipValveBoreStageKind::SameBoreCrossfade) | bit(LipValveBoreStageKind::TwoBoreCrossfade)
        | bit(LipValveBoreStageKind::ReentryTwoBores);
    glide.stages = bit(LipValveBoreStageKind::BoreGlide) | bit(LipValveBoreStageKind::ReentryGlide);
    std::vector<Scenario> all = {legato, glide, bends, rates, compaction, high, release};

    // Custom kernels: every remainder of the far length modulo 4 (tails of the
    // sums), and a split at 0 with a zero bore delay, where the far sum reads
    // the sample about to be written and must not be stored.
    for (int tail = 0; tail < 4; ++tail) {
        Scenario k = named("custom kernel");
        k.kernel = custom_kernel(120 + tail, 30);
        k.blocks = 300;
        all.push_back(k);
    }
    Scenario edge = named("split 0, no bore delay");
    edge.kernel = custom_kernel(37, 0);
    edge.blocks = 200;
    edge.events = [](LipValveModel* m, int b) {
        if (b == 20)
            m->current->boreFrequency = 30000.0; // delay below one sample
        if (b == 120)
            m->current->boreFrequency = 300.0;
    };
    all.push_back(edge);
    return all;
}

} // namespace

TEST(LipValveEquivalence, StoredAndWideFarSumsMatchThePlainSums)
{
    const std::vector<Scenario> all = scenarios();
    for (const Scenario& sc : all)
        for (bool narrow : {false, true}) {
            Checker checker;
            double maxDiff = -1.0;
            long long differing = -1;
            run(sc, narrow, maxDiff, differing, checker);
            EXPECT_EQ(differing, 0) << sc.name << (narrow ? " (narrow)" : "") << ": max sample difference " << maxDiff;
            EXPECT_EQ(maxDiff, 0.0) << sc.name;
            EXPECT_EQ(checker.mismatches, 0) << sc.name << ": max part difference " << checker.maxDifference;
            EXPECT_GT(checker.checks, 0) << sc.name;
            EXPECT_EQ(checker.stagesSeen & sc.stages, sc.stages) << sc.name;
        }
}

namespace {

// Renders a scenario with the steady path (as the model chooses it) and with
// the stages alone; returns the energy of the difference over the energy of
// the stages' output, in dB, and counts the samples the steady path took.
double steady_residual_db(const Scenario& sc, bool widest, long long& steadySamples)
{
    ModelPtr a = make(sc);
    ModelPtr b = make(sc);
    a->steadyWidest = widest && a->steadyWidest;
    b->steadyKernels = false;
    float x[64], y[64];
    double signal = 0.0, difference = 0.0;
    for (int blk = 0; blk < sc.blocks; ++blk) {
        if (sc.events) {
            sc.events(a.get(), blk);
            sc.events(b.get(), blk);
        }
        lip_valve_render(a.get(), x, 64);
        lip_valve_render(b.get(), y, 64);
        for (int i = 0; i < 64; ++i) {
            signal += static_cast<double>(y[i]) * y[i];
            const double d = static_cast<double>(x[i]) - y[i];
            difference += std::isnan(d) ? INFINITY : d * d;
        }
    }
    steadySamples = a->steadySamples;
    return 10.0 * std::log10(difference / signal + 1e-300);
}

} // namespace

TEST(LipValveEquivalence, SteadyPathFollowsTheStagesWithinRounding)
{
    {
        ModelPtr probe(lip_valve_new());
        ASSERT_EQ(lip_valve_init(probe.get(), 44100.0), 0);
        if (!probe->steadyKernels)
            GTEST_SKIP() << "no fused multiply-add and 256-bit vectors: the stages take every sample";
    }
    long long steady = 0, total = 0;
    for (const Scenario& sc : scenarios()) {
        long long samples = 0;
        const double db = steady_residual_db(sc, true, samples);
        EXPECT_LT(db, -80.0) << sc.name;
        std::printf("%s: %.1f dB\n", sc.name, db);
        steady += samples;
        total += 64LL * sc.blocks;
    }
    // Most of the scenarios' samples are steady notes.
    EXPECT_GT(steady, total / 2);
}

TEST(LipValveEquivalence, SteadyPathIsTheSameWithEveryVectorWidth)
{
    {
        ModelPtr probe(lip_valve_new());
        ASSERT_EQ(lip_valve_init(probe.get(), 44100.0), 0);
        if (!probe->steadyWidest)
            GTEST_SKIP() << "no 512-bit vectors";
    }
    for (const Scenario& sc : scenarios()) {
        ModelPtr a = make(sc);
        ModelPtr b = make(sc);
        b->steadyWidest = false;
        float x[64], y[64];
        long long differing = 0;
        for (int blk = 0; blk < sc.blocks; ++blk) {
            if (sc.events) {
                sc.events(a.get(), blk);
                sc.events(b.get(), blk);
            }
            lip_valve_render(a.get(), x, 64);
            lip_valve_render(b.get(), y, 64);
            for (int i = 0; i < 64; ++i)
                differing += bits(x[i]) != bits(y[i]);
        }
        EXPECT_EQ(differing, 0) << sc.name;
        EXPECT_GT(a->steadySamples, 0) << sc.name;
    }
}

TEST(LipValveEquivalence, FarAndNearSumsAtEveryDelayAndLength)
{
    // A history of arbitrary samples and kernels of 2 to 42 entries split at
    // 0 to 6 (every remainder of the near length modulo 4), summed with two-,
    // four- and (where the processor has them) eight-lane vectors: the far
    // and near parts equal the plain sums at each delay, whether they come
    // from the stored sums (read in sample order) or are computed afresh.
    for (int lanes : {2, 4, 8}) {
        ModelPtr m(lip_valve_new());
        ASSERT_EQ(lip_valve_init(m.get(), 44100.0), 0);
        m->wideSums = lanes > 2 && m->wideSums;
        m->widestSums = lanes > 4 && m->widestSums;
        Pherin::Rand15 rnd{7};
        for (int i = 0; i < 3000; ++i)
            fractionalDelayLineAppend(m->history, static_cast<float>(rnd.next() - 16384) * 0.37f);
        long long mismatches = 0;
        for (int length = 2; length <= 42; ++length) {
            const int split = std::min(length % 7, length - 1);
            std::vector<double> k(static_cast<std::size_t>(length));
            for (int i = 0; i < length; ++i)
                k[static_cast<std::size_t>(i)] = i == split ? 0.0 : (rnd.next() - 16384.5) * 1e-3;
            ASSERT_EQ(lip_valve_load_kernel(m.get(), k.data(), length), 0);
            ASSERT_EQ(m->kernelSplit, split);
            LipValveNoteSet* set = m->current;
            for (int delay = 0; delay < 30; ++delay) {
                set->delayInt = delay;
                set->delayFrac = 0.25;
                // Several samples in a row at this delay, so stored sums are used.
                for (int step = 0; step < 12; ++step) {
                    if (bits(lip_valve_far(m.get(), set)) != bits(plain_far(m.get(), set)))
                        ++mismatches;
                    if (bits(lip_valve_near(m.get(), set)) != bits(plain_near(m.get(), set)))
                        ++mismatches;
                    fractionalDelayLineAppend(m->history, static_cast<float>(rnd.next()) * 1e-3f);
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << lanes << " lanes";
    }
}
