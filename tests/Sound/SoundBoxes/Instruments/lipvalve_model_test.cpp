// Lip-valve model: life cycle, kernels, filters, pressure ramps, release,
// clipping, the history ring stepping back and denormal safety.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Sound/SoundBoxes/Effects/FractionalDelayLine.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "tools/voicing/LipValveProbe.h"

using namespace OMVELA;

namespace {

// Frees the model through lip_valve_destroy, the counterpart of lip_valve_new, so it is released
// even when a failed ASSERT leaves a test early.
struct ModelDeleter {
    void operator()(LipValveModel* m) const { lip_valve_destroy(m); }
};
using ModelPtr = std::unique_ptr<LipValveModel, ModelDeleter>;

// Gives a bare model with its rate set but no note started, for tests that read the state and
// tables as setup leaves them.
ModelPtr make_model(double rate)
{
    ModelPtr m(lip_valve_new());
    // EXPECT is used because the fatal ASSERT macros return without a value and so don't compile
    // in a function that returns one.
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(lip_valve_init(m.get(), rate), 0);
    EXPECT_EQ(lip_valve_set_rate(m.get(), rate, 64), 0);
    return m;
}

// A model set up as a voice does, with a note sounding after its attack.
ModelPtr sounding_model(double rate, int note, int attack = 500)
{
    voicing::ProbeSettings s;
    s.rate = rate;
    s.note = note;
    s.attack = attack;
    ModelPtr m(voicing::make_probe_model(s));
    voicing::probe_prepare_note(m.get(), s);
    lip_valve_note_on(m.get(), note);
    return m;
}

void render(LipValveModel* m, std::vector<float>& out, int samples, int block = 64)
{
    voicing::probe_render(m, out, static_cast<std::size_t>(samples), block);
}

// Zero passes but subnormal values fail: they are finite, yet can slow arithmetic badly on many
// processors, which matters while a tone dies away.
bool clean(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL)
            return false;
    return true;
}

} // namespace

TEST(LipValveModel, KernelTablesByRate)
{
    struct Case {
        double rate;
        int length;
        int split;
    };
    // Four rates here share the 204-entry table, and 44100.7 picks the 44100 table, so a rate need
    // not match a table's rate exactly.
    const Case cases[] = {{8000, 54, 17}, {11025, 74, 24}, {16000, 107, 34}, {44100, 278, 94}, {48000, 304, 103},
        {32000, 204, 68}, {22050, 204, 68}, {24000, 204, 68}, {96000, 204, 68}, {44100.7, 278, 94}};
    for (const Case& c : cases) {
        ModelPtr m = make_model(c.rate);
        EXPECT_EQ(m->kernelLength, c.length) << c.rate;
        EXPECT_EQ(m->kernelSplit, c.split) << c.rate;
        EXPECT_EQ(m->kernel[0], 48.8296) << c.rate;
        EXPECT_EQ(m->kernel[c.split], 0.0) << c.rate;
        // Past the split no entry may come near zero, so the exact zero at the split can't be
        // confused with a later entry.
        for (int k = c.split + 1; k < c.length; ++k)
            EXPECT_GE(std::fabs(m->kernel[k]), 1e-10) << c.rate << " entry " << k;
    }
}

TEST(LipValveModel, Kernel44100HoldsItsKnownValues)
{
    int n = 0;
    const double* k = lip_valve_kernel_for_rate(44100.0, &n);
    ASSERT_EQ(n, 278);
    const double head[10] = {48.8296, 73.0629, 51.549, 34.3988, 20.9143, 10.4507, 2.46275, -3.50958, -7.85298, -10.891};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(k[i], head[i]) << i;
    // The last six of the 278 entries, indices 272 to 277.
    const double tail[6] = {0.400533, 0.334012, 0.274508, 0.223061, 0.180281, 0.146382};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(k[272 + i], tail[i]) << i;
    double sum = 0.0;
    int minIndex = 0;
    for (int i = 0; i < n; ++i) {
        sum += k[i];
        if (k[i] < k[minIndex])
            minIndex = i;
    }
    EXPECT_EQ(minIndex, 13);
    EXPECT_EQ(k[13], -14.7226);
    EXPECT_NEAR(sum, 40.2, 0.05);
    // The zero stands alone: its left neighbour is checked here and the entries after it in
    // KernelTablesByRate.
    EXPECT_EQ(k[94], 0.0);
    EXPECT_GE(std::fabs(k[93]), 1e-10);
}

TEST(LipValveModel, RadiationFilterByRate)
{
    struct Case {
        double rate;
        float b0, a2;
    };
    // Neighbouring rates share coefficients: 22050 and 96000 use the 16000 set, and 48000 uses the
    // 44100 set.
    const Case cases[] = {{8000, 0.8138f, 0.1876f}, {11025, 0.8616f, 0.3027f}, {16000, 0.9035f, 0.4424f},
        {22050, 0.9035f, 0.4424f}, {32000, 0.9517f, 0.6670f}, {44100, 0.9651f, 0.7456f}, {48000, 0.9651f, 0.7456f},
        {96000, 0.9035f, 0.4424f}};
    for (const Case& c : cases) {
        ModelPtr m = make_model(c.rate);
        // The model holds float-rounded coefficients in doubles. Widening the float literal gives
        // the same rounding, so exact equality works; a double literal such as 0.8138 would differ
        // in its low digits.
        EXPECT_EQ(m->radB[0], static_cast<double>(c.b0)) << c.rate;
        EXPECT_EQ(m->radA[2], static_cast<double>(c.a2)) << c.rate;
        EXPECT_EQ(m->radA[0], 1.0);
    }
}

TEST(LipValveModel, SilentBeforeTheFirstNote)
{
    ModelPtr m = make_model(44100.0);
    // A new model starts in the released state, so rendering before a note must stay near silence
    // and not blow the lips.
    EXPECT_EQ(m->releaseFlag, 1);
    std::vector<float> out;
    render(m.get(), out, 4096);
    EXPECT_TRUE(clean(out));
    EXPECT_LE(m->mouthPressure, 1.0);
    double peak = 0.0;
    for (float v : out)
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    EXPECT_LT(peak, 1e-3);
}

TEST(LipValveModel, PressureToGainCoupling)
{
    ModelPtr m = make_model(44100.0);
    lip_valve_set_pressure(m.get(), 30000.0);
    // 30000 / 75000 - 0.2 = 0.2, so the reflection gain becomes -exp(0.2), about -1.221.
    EXPECT_NEAR(m->logGain, 30000.0 / 75000.0 - 0.2, 1e-8);
    EXPECT_DOUBLE_EQ(m->reflectionGain, -std::exp(m->logGain));
    EXPECT_EQ(m->logGainMemory, m->logGain);
    // With the coupling off, the pressure target still moves but the gain keeps its value.
    // Coupled, 5000 would have given about -0.133, so the 0.2 checked below shows that it was left
    // alone.
    m->noteControl->pressureToGain = 0;
    lip_valve_set_pressure(m.get(), 5000.0);
    EXPECT_EQ(m->targetPressure, 5000.0);
    EXPECT_NEAR(m->logGain, 0.2, 1e-8);
}

TEST(LipValveModel, NewTargetPressureIsReachedInOneBlock)
{
    ModelPtr m = sounding_model(44100.0, 57, 200);
    std::vector<float> out;
    render(m.get(), out, 1024); // attack over
    // Guards the premise of the test: the pressure should be moved by the ramp alone, not by an
    // attack envelope that is still running.
    ASSERT_GT(m->envelopeCounter, m->envelopeLength);
    float buf[64];
    // Blocks of different lengths: the ramp spans exactly the next block.
    for (int n : {64, 37, 1}) {
        const double to = m->mouthPressure + 3000.0;
        lip_valve_set_pressure(m.get(), to);
        // Setting the pressure only stores a target; mouthPressure moves while rendering. The next
        // block must land on the target exactly, and with n = 1 a single sample takes the whole
        // step of 3000.
        EXPECT_NE(m->mouthPressure, to);
        lip_valve_render(m.get(), buf, n);
        EXPECT_EQ(m->mouthPressure, to) << n;
        EXPECT_EQ(m->rampTarget, to);
    }
}

TEST(LipValveModel, EmptyBlockChangesNothing)
{
    ModelPtr m = sounding_model(44100.0, 57, 200);
    std::vector<float> out;
    render(m.get(), out, 1024);
    lip_valve_set_pressure(m.get(), 25000.0);
    const double pm = m->mouthPressure;
    // A non-empty block advances the vibrato by a fixed amount whatever its length, so an empty
    // one has to be recognised and skipped for the phase to stay put.
    const int phase = m->vibratoA->phaseCounter;
    // A marker value that shows whether the call writes to the buffer.
    float none[1] = {7.0f};
    EXPECT_EQ(lip_valve_render(m.get(), none, 0), 0);
    EXPECT_EQ(none[0], 7.0f);
    EXPECT_EQ(m->mouthPressure, pm);
    EXPECT_EQ(m->vibratoA->phaseCounter, phase);
    // The next real block still ramps to the new target.
    float buf[64];
    lip_valve_render(m.get(), buf, 64);
    EXPECT_EQ(m->mouthPressure, 25000.0);
}

TEST(LipValveModel, ReleaseRampsPressureAndGain)
{
    ModelPtr m = sounding_model(44100.0, 57, 200);
    std::vector<float> out;
    render(m.get(), out, 2048);
    const double ps = m->mouthPressure;
    const double gs = m->logGain;
    lip_valve_release(m.get());
    EXPECT_EQ(m->noteControl->sounding, 0);
    const int L = static_cast<int>(44100.0 / 30.0);
    ASSERT_EQ(L, 1470);
    float buf[1];
    // Blocks of one sample expose every step of the ramp. Sample k = 0 still has the starting
    // values, and k = 735 is halfway toward pressure 1.0 and log gain -0.3.
    for (int k = 0; k < L; ++k) {
        lip_valve_render(m.get(), buf, 1);
        ASSERT_NEAR(m->mouthPressure, ps + k * (1.0 - ps) / L, 1e-6) << k;
        ASSERT_NEAR(m->logGain, gs + k * (-0.3 - gs) / L, 1e-12) << k;
    }
    // The ramp heads for 1.0, but the first sample after its 1470 steps sets the pressure to
    // exactly 0.
    lip_valve_render(m.get(), buf, 1);
    EXPECT_EQ(m->mouthPressure, 0.0);
    // The tone dies away to exact silence without denormals.
    out.clear();
    render(m.get(), out, 44100 * 2);
    EXPECT_TRUE(clean(out));
    double tailPeak = 0.0;
    // Only the last 4410 of the 88200 samples are measured, a tenth of a second at the end of two
    // seconds of decay.
    for (std::size_t i = out.size() - 4410; i < out.size(); ++i)
        tailPeak = std::max(tailPeak, static_cast<double>(std::fabs(out[i])));
    EXPECT_LT(tailPeak, 1e-4);
}

TEST(LipValveModel, LipsBeyondTheLimitAreClipped)
{
    ModelPtr m = sounding_model(44100.0, 57, 200);
    std::vector<float> out;
    render(m.get(), out, 512);
    m->lips->rest = 2.0; // every new opening is pushed far beyond the limit
    float buf[64];
    lip_valve_render(m.get(), buf, 64);
    // Clipping holds the opening at 0.57 and raises the damping to 0.9. The counter still reads 64
    // after 64 samples because each clipped sample sets it again.
    EXPECT_EQ(m->lips->x, 0.57);
    EXPECT_EQ(m->lips->damping, 0.9);
    EXPECT_EQ(m->lips->clipCounter, 64);
    // The note's own damping is kept aside while 0.9 is in force.
    const double saved = m->lips->savedDamping;
    EXPECT_NEAR(saved, m->current->lipDamping, 1e-12);
    m->lips->rest = 0.0;
    // Stepping by single samples stops right where the counter runs out; the bound of 400 turns a
    // stuck counter into a failure instead of an endless loop.
    for (int i = 0; i < 400 && m->lips->clipCounter > 0; ++i)
        lip_valve_render(m.get(), buf, 1);
    EXPECT_EQ(m->lips->clipCounter, 0);
    EXPECT_LE(std::fabs(m->lips->x), 0.57);
}

TEST(LipValveModel, HistoryCompactionDoesNotChangeTheSound)
{
    // Same note twice: once with the normal history (its ring steps back after
    // 125000 samples), once with a history too long to step back in this span.
    ModelPtr a = sounding_model(44100.0, 52, 500);
    ModelPtr b = sounding_model(44100.0, 52, 500);
    // The ring is replaced before anything is rendered, so no history is lost, and 300000 entries
    // outlast the 130000 samples below.
    ASSERT_EQ(fractionalDelayLineMake(b->history, 300000, 1.0f), 0);
    std::vector<float> xa, xb;
    render(a.get(), xa, 130000);
    render(b.get(), xb, 130000);
    ASSERT_EQ(xa.size(), xb.size());
    // The steady path's runs are cut where the ring steps back, and a run's
    // start decides which near terms are summed in single precision, so the
    // two agree to rounding rather than bit for bit: the difference stays
    // under -100 dB of the note (it measures about -166 dB; a ring that steps
    // back one sample off measures -39 dB).
    double signal = 0.0, difference = 0.0;
    for (std::size_t i = 0; i < xa.size(); ++i) {
        signal += static_cast<double>(xb[i]) * xb[i];
        const double d = static_cast<double>(xa[i]) - xb[i];
        difference += d * d;
    }
    ASSERT_GT(signal, 0.0);
    // Both sums are energies, hence the factor 10. The tiny addend keeps the logarithm finite if
    // the outputs are identical, giving -3000 dB.
    const double db = 10.0 * std::log10(difference / signal + 1e-300);
    std::printf("history compaction: difference %.1f dB\n", db);
    EXPECT_LT(db, -100.0);
}

TEST(LipValveModel, OtherRatesRenderCleanly)
{
    for (double rate : {8000.0, 22050.0, 32000.0, 48000.0, 96000.0}) {
        ModelPtr m = sounding_model(rate, 60, 500);
        std::vector<float> out;
        render(m.get(), out, static_cast<int>(rate * 0.5));
        EXPECT_TRUE(clean(out)) << rate;
    }
}

TEST(LipValveModel, LoadKernelRejectsBadTables)
{
    ModelPtr m = make_model(44100.0);
    std::vector<double> noSplit(100, 1.0);
    EXPECT_EQ(lip_valve_load_kernel(m.get(), noSplit.data(), 100), 1);
    // One entry more than the capacity, to test the length limit.
    std::vector<double> tooLong(kLipValveKernelCapacity + 1, 0.0);
    EXPECT_EQ(lip_valve_load_kernel(m.get(), tooLong.data(), static_cast<int>(tooLong.size())), 1);
    EXPECT_EQ(m->kernelLength, 278); // unchanged
    std::vector<double> ok(50, 1.0);
    // The zero marks the split, so this table is accepted with kernelSplit 20. Loading also moves
    // the end of the far part to the new length plus the current delay.
    ok[20] = 0.0;
    EXPECT_EQ(lip_valve_load_kernel(m.get(), ok.data(), 50), 0);
    EXPECT_EQ(m->kernelSplit, 20);
    EXPECT_EQ(m->current->farEnd, 50 + m->current->delayInt);
}

TEST(LipValveModel, NullModelIsHarmless)
{
    // Filled with ones so that the zeros written for a null model are visible.
    float out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_NE(lip_valve_render(nullptr, out, 8), 0);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    EXPECT_NE(lip_valve_destroy(nullptr), 0);
    EXPECT_NE(lip_valve_note_on(nullptr, 60), 0);
}
