/*
 * Feeds generated sines, impulses and silence through two effects, Materiau and Mute, and through
 * the biquad cascade, then checks the resulting samples, parameters and internal state. runEffect
 * drives an effect block by block, because crossfades advance by blocks. The Materiau expectations
 * follow from a loop delay of rate / (2 x note), while those for the cascade and Mute come from
 * BIQUAD_CASCADE_PRESETS. Materiau objects share one global table, so a test that edits it has to
 * hold a TableGuard first, or later tests would see the edit.
 */
#include "Sound/SoundBoxes/Effects/Materiau.h"
#include "Sound/SoundBoxes/Effects/Mute.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
// Runs the whole signal through fx in consecutive blocks; fx keeps its state between blocks and
// after the call. The last block may be shorter: 100 samples in blocks of 64 give calls of 64 and
// 36. block must be at least 1, or the loop would not advance.
std::vector<float> runEffect(Effect& fx, std::vector<float> x, int block)
{
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); i += static_cast<std::size_t>(block))
    {
        float* ip = x.data() + i;
        float* op = y.data() + i;
        fx.process(&ip, &op, static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - i)));
    }
    return y;
}

std::vector<float> impulse(std::size_t n)
{
    std::vector<float> v(n, 0.0f);
    v[0] = 1.0f;
    return v;
}

// Restores the shared material table after a test that edits it.
struct TableGuard
{
    // Copied when the guard is constructed, so the guard has to be declared before the first edit;
    // the destructor then restores the table even if a fatal assertion leaves the test early.
    MateriauTable saved = materiauTable();
    ~TableGuard() { materiauTable() = saved; }
};
} // namespace

TEST(Materiau, StartTable)
{
    const MateriauTable& t = materiauTable();
    const float bw[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    const float c[4] = {1.0f, -1.0f, 2.0f, -2.0f};
    const bool a[4] = {false, true, true, true};
    // Ids 4 to 14 must be zero and inactive; the m < 4 test also keeps the index inside the
    // four-element arrays.
    for (int m = 0; m < 15; ++m)
    {
        EXPECT_EQ(t.m_materiau_bw[m], m < 4 ? bw[m] : 0.0f) << m;
        EXPECT_EQ(t.m_materiau_coeff[m], m < 4 ? c[m] : 0.0f) << m;
        EXPECT_EQ(t.m_materiau_active[m], m < 4 ? a[m] : false) << m;
    }
}

TEST(Materiau, InactiveMaterialCopiesInput)
{
    Materiau m;
    m.prepare(44100.0f, 64);
    EXPECT_EQ(m.m_materiau_id, 0);
    EXPECT_FALSE(m.m_material_active);
    std::vector<float> x = sine(300.0, 44100.0, 256);
    EXPECT_EQ(runEffect(m, x, 64), x);
}

TEST(Materiau, ImpulseGivesHalfThenEchoesAtTheNotePeriod)
{
    TableGuard guard;
    materiauTable().m_materiau_active[0] = true; // c = 1, p = 0.6
    Materiau m;
    m.prepare(44100.0f, 64);
    m.setFrequency(441.0); // d = 50 samples
    std::vector<float> y = runEffect(m, impulse(4096), 64);
    EXPECT_FLOAT_EQ(y[0], 0.5f);
    // The comb delay is d - 1 samples after the one-pole filter: the first echo
    // peaks close to 50 samples and later ones keep that spacing.
    auto argmax = [&](std::size_t a, std::size_t b) {
        std::size_t best = a;
        for (std::size_t i = a; i < b; ++i)
            if (std::fabs(y[i]) > std::fabs(y[best]))
                best = i;
        return best;
    };
    // The first window starts at 10 to skip the direct sample at 0, and the windows meet at 75,
    // about halfway between the echoes expected near 50 and 99.
    const std::size_t e1 = argmax(10, 75), e2 = argmax(75, 125);
    EXPECT_NEAR(static_cast<double>(e1), 50.0, 3.0);
    EXPECT_NEAR(static_cast<double>(e2 - e1), 49.0, 2.0);
    EXPECT_GT(std::fabs(y[e1]), 0.01);
    EXPECT_TRUE(allFiniteNormal(y.data(), y.size()));
    EXPECT_LT(peak(y.data() + 3000, 1096), 1e-3);
}

// The comb's loop delay is fs / (2 f): a negative coefficient (material 1)
// resonates at the note and its odd harmonics, a positive one at the even
// harmonics. Measured with steady sines at f and 2 f.
TEST(Materiau, ResonanceFollowsTheNote)
{
    TableGuard guard;
    materiauTable().m_materiau_active[0] = true; // c = 1
    for (int material : {0, 1})
    {
        for (double f : {220.5, 441.0})
        {
            Materiau m;
            m.prepare(44100.0f, 64);
            m.applyMaterial(material);
            m.setFrequency(f);
            // 600 blocks are run and only the last 300 are measured, so the start-up transient and
            // what the previous probe left in m have died away. The ratio of the two levels is the
            // gain at that frequency.
            auto gainAt = [&](double probe) {
                std::vector<float> x = sine(probe, 44100.0, 64 * 600, 0.25);
                std::vector<float> y = runEffect(m, x, 64);
                return rms(y.data() + 64 * 300, 64 * 300) / rms(x.data() + 64 * 300, 64 * 300);
            };
            const double atF = gainAt(f), at2F = gainAt(2.0 * f);
            // With f = 441 the loop delay is 50 samples: half a period at 441 Hz but a whole
            // period at 882 Hz, so the sign of the coefficient decides which of the two is
            // reinforced. The factor 1.15 demands a clear difference.
            if (material == 1)
                EXPECT_GT(atF, 1.15 * at2F) << f;
            else
                EXPECT_GT(at2F, 1.15 * atF) << f;
        }
    }
}

// A new note's delay glides over the next block, then holds.
TEST(Materiau, DelayChangeIsSpreadOverOneBlock)
{
    Materiau m;
    m.prepare(44100.0f, 64);
    m.applyMaterial(1);
    m.setFrequency(441.0);
    runEffect(m, sine(441.0, 44100.0, 64), 64);
    EXPECT_EQ(m.m_resonator.dPrevious, m.m_resonator.d);
    m.setFrequency(220.5);
    // setFrequency moves only the target, 44100 / (2 x 220.5) = 100; dPrevious stays at 50 until a
    // block has been processed.
    EXPECT_FLOAT_EQ(m.m_resonator.dPrevious, 50.0f);
    EXPECT_FLOAT_EQ(m.m_resonator.d, 100.0f);
    std::vector<float> y = runEffect(m, sine(441.0, 44100.0, 64), 64);
    EXPECT_EQ(m.m_resonator.dPrevious, m.m_resonator.d);
    EXPECT_TRUE(allFiniteNormal(y.data(), y.size()));
}

TEST(Materiau, CoefficientTwoSilencesAndLowNotesAreClamped)
{
    TableGuard guard;
    Materiau m;
    m.prepare(44100.0f, 64);
    m.applyMaterial(2); // c = 2: g = 0
    std::vector<float> y = runEffect(m, sine(200.0, 44100.0, 512), 64);
    EXPECT_EQ(peak(y.data(), y.size()), 0.0);
    m.applyMaterial(1);
    m.setFrequency(3.0); // delay 7350 samples: beyond the history, clamped
    y = runEffect(m, sine(200.0, 44100.0, 8192), 64);
    EXPECT_TRUE(allFiniteNormal(y.data(), y.size()));
    EXPECT_GT(rms(y.data(), y.size()), 0.01);
}

TEST(Materiau, ParametersEditTheSharedTable)
{
    TableGuard guard;
    Materiau a, b;
    char text[Effect::kParameterTextSize] = "x";
    a.setParameter(618, 0.5f); // before any material: ignored
    EXPECT_EQ(materiauTable().m_materiau_bw[3], 0.6f);
    a.getParameterText(618, text);
    EXPECT_STREQ(text, "x");
    a.prepare(44100.0f, 64);
    b.prepare(44100.0f, 64);
    a.applyMaterial(3);
    b.applyMaterial(3);
    // With material 3 selected the edit goes into entry 3 of the table, where 0.5 is stored as 0.
    // b has the same material and therefore reads the new value back.
    a.setParameter(618, 0.5f);
    EXPECT_EQ(materiauTable().m_materiau_bw[3], 0.0f);
    EXPECT_EQ(a.getParameter(618), 0.5f);
    EXPECT_EQ(b.getParameter(618), 0.5f);
    a.getParameterText(618, text);
    EXPECT_STREQ(text, "0.00");
    a.setParameter(620, 1.0f);
    EXPECT_EQ(materiauTable().m_materiau_coeff[3], 3.0f);
    a.getParameterName(620, text);
    EXPECT_STREQ(text, "Coeff");
    a.setParameter(621, 0.4f);
    EXPECT_FALSE(a.m_material_active);
    EXPECT_EQ(a.getParameter(621), 0.0f);
    // Ids run from 0 to 14, so -1 and 15 fall just outside and must leave material 3 selected.
    a.applyMaterial(-1);
    a.applyMaterial(15);
    EXPECT_EQ(a.m_materiau_id, 3);
}

TEST(Materiau, ChunkRoundTrip)
{
    Materiau a;
    a.prepare(44100.0f, 64);
    a.applyMaterial(2);
    std::vector<char> bytes = a.toBytes();
    Materiau b;
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(b.m_materiau_id, 2);
    EXPECT_EQ(b.toBytes(), bytes);
    Materiau c;
    c.readChunk(bytes.data(), 0);
    EXPECT_EQ(c.m_materiau_id, 0);
}

// Impulse response of every preset through the cascade: the first sample is
// gain x product of the b0s, and the response stays finite and dies away
// (presets 0..10 are all stable filters).
TEST(BiquadCascade, PresetImpulseResponses)
{
    for (int p = 0; p < kBiquadPresetCount; ++p)
    {
        BiquadCascade c;
        biquad_cascade_init(&c);
        ASSERT_EQ(biquad_cascade_load_preset(&c, p), 0);
        std::vector<float> x = impulse(44100), y(x.size());
        biquad_cascade_process(static_cast<int32_t>(x.size()), &c, x.data(), y.data());
        // After init the delay states are zero, so the first output depends only on the gain and
        // each section's leading coefficient.
        double first = BIQUAD_CASCADE_PRESETS[p].gain;
        for (const auto& s : BIQUAD_CASCADE_PRESETS[p].coeff)
            first *= s[0];
        EXPECT_NEAR(y[0], first, 1e-5 * std::fabs(first) + 1e-7) << p;
        for (float v : y)
            ASSERT_TRUE(std::isfinite(v)) << p;
        // The last 4100 of 44100 samples must stay below a thousandth of the peak in the first
        // 4000, so the limit scales with each preset's gain.
        EXPECT_LT(peak(y.data() + 40000, 4100), 1e-3 * peak(y.data(), 4000)) << p;
    }
}

TEST(BiquadCascade, PresetTableSpotValues)
{
    EXPECT_EQ(BIQUAD_CASCADE_PRESETS[0].gain, 9.6015);
    EXPECT_EQ(BIQUAD_CASCADE_PRESETS[1].coeff[3][3], -0.535818);
    EXPECT_EQ(BIQUAD_CASCADE_PRESETS[7].coeff[0][3], 0.647229);
    EXPECT_EQ(BIQUAD_CASCADE_PRESETS[9].coeff[3][4], -0.514052);
    EXPECT_EQ(BIQUAD_CASCADE_PRESETS[10].coeff[3][2], -3.504907);
    EXPECT_EQ(BIQUAD_CASCADE_PRESETS[2].coeff[4][0], 1.0);
    EXPECT_EQ(BIQUAD_CASCADE_PRESETS[2].coeff[4][3], 0.0);
}

TEST(BiquadCascade, OutOfRangePresetChangesNothing)
{
    BiquadCascade c;
    biquad_cascade_init(&c);
    biquad_cascade_load_preset(&c, 3);
    float x[4] = {1, 0.5f, -0.2f, 0.1f}, y[4];
    // Some samples are run first so that the cascade holds history; a rejected load that cleared
    // it would then show in the byte comparison.
    biquad_cascade_process(4, &c, x, y);
    BiquadCascade before = c;
    EXPECT_EQ(biquad_cascade_load_preset(&c, 11), -1);
    EXPECT_EQ(biquad_cascade_load_preset(&c, -1), -1);
    EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
}

// A kind written through parameter 112 counts as the current one for 111 and reads back through
// 113. The history in section[0][7] shows whether a write reloaded the filter, since a reload
// clears it.
TEST(Mute, KindSelection)
{
    Mute m;
    EXPECT_FALSE(m.m_activated);
    std::vector<float> x = sine(500.0, 44100.0, 128);
    EXPECT_EQ(runEffect(m, x, 64), x); // off: copy
    m.setParameter(112, 2.0f);
    EXPECT_TRUE(m.m_activated);
    EXPECT_TRUE(m.m_changed);
    EXPECT_EQ(m.m_fixed.gain, BIQUAD_CASCADE_PRESETS[1].gain);
    runEffect(m, x, 64);
    const double state = m.m_fixed.section[0][7];
    EXPECT_NE(state, 0.0);
    m.setParameter(111, 2.0f); // same kind again: nothing reloaded
    EXPECT_EQ(m.m_fixed.section[0][7], state);
    EXPECT_EQ(m.getParameter(113), 2.0f);
    m.m_changed = false;
    m.setParameter(111, 0.0f);
    EXPECT_FALSE(m.m_activated);
    EXPECT_TRUE(m.m_changed);
    EXPECT_EQ(m.m_current_mute_kind, 2);
    EXPECT_EQ(m.getParameter(111), 0.0f);
    m.setParameter(111, 2.0f); // back on: reloaded, state cleared
    EXPECT_EQ(m.m_fixed.section[0][7], 0.0);
    for (float bad : {6.0f, -1.0f, 100.0f})
    {
        m.setParameter(111, bad);
        EXPECT_EQ(m.m_current_mute_kind, 2);
    }
}

TEST(Mute, AdvancedChoice)
{
    Mute m;
    // 0.5 x 11 = 5.5 truncates to choice 5, which reads back as 5 / 11, about 0.4545, and not as
    // the 0.5 that was written. In the same way 0.95 becomes 10.45 and then 10.
    m.setParameter(673, 0.5f);
    EXPECT_TRUE(m.m_activated);
    EXPECT_EQ(m.m_current_mute_kind, 1);
    EXPECT_EQ(m.m_advanced_mute, 5);
    EXPECT_EQ(m.m_fixed.gain, BIQUAD_CASCADE_PRESETS[5].gain);
    EXPECT_NEAR(m.getParameter(673), 5.0 / 11.0, 1e-6);
    EXPECT_FALSE(m.m_changed);
    m.setParameter(673, 0.95f); // 10
    EXPECT_EQ(m.m_fixed.gain, BIQUAD_CASCADE_PRESETS[10].gain);
    // v = 1.0 truncates to the current kind 1: nothing happens.
    m.setParameter(673, 1.0f);
    EXPECT_EQ(m.m_advanced_mute, 10);
    // From off, v = 1.0 chooses 11, which loads nothing.
    m.setParameter(111, 0.0f);
    m.setParameter(673, 1.0f);
    EXPECT_TRUE(m.m_activated);
    EXPECT_EQ(m.m_advanced_mute, 11);
    EXPECT_EQ(m.m_fixed.gain, BIQUAD_CASCADE_PRESETS[10].gain);
}

TEST(Mute, PlungerCrossfadeTakes101Blocks)
{
    Mute m;
    m.setParameter(111, 4.0f);
    m.setMutePosition(1.0f);
    std::vector<float> block(64, 0.1f), out(64);
    float* ip = block.data();
    float* op = out.data();
    m.process(&ip, &op, 64);
    EXPECT_EQ(m.m_plunger.wB, 0.0); // block 1 still at the old value
    for (int b = 2; b <= 50; ++b)
        m.process(&ip, &op, 64);
    // The weight after block b is (b - 1) / 100: 0 after block 1, 0.49 after block 50 and 1 after
    // block 101.
    EXPECT_NEAR(m.m_plunger.wB, 0.49, 1e-9);
    // A new position halfway starts from the value reached.
    m.setMutePosition(0.0f);
    EXPECT_NEAR(m.m_plunger.ramp.start, 0.5, 1e-9);
    // This restart from 0.5 takes the full 101 blocks again, although only half the distance is
    // left: the weight is still below 1 after 100 blocks.
    m.setMutePosition(1.0f);
    for (int b = 1; b <= 100; ++b)
        m.process(&ip, &op, 64);
    EXPECT_LT(m.m_plunger.wB, 1.0);
    m.process(&ip, &op, 64);
    EXPECT_EQ(m.m_plunger.wB, 1.0);
    EXPECT_FALSE(m.m_plunger.fading);
}

// The plunger's two cascades: position 0 sounds like preset 6 alone, 1 like preset 7.
TEST(Mute, PlungerEndsMatchTheirPresets)
{
    for (int pos : {0, 1})
    {
        Mute m;
        m.setMutePosition(static_cast<float>(pos));
        m.setParameter(111, 4.0f);
        // 110 blocks of silence outlast the 101-block crossfade, so the impulse meets a settled
        // weight.
        std::vector<float> warm(64 * 110, 0.0f);
        runEffect(m, warm, 64);
        std::vector<float> x = impulse(64 * 20);
        std::vector<float> y = runEffect(m, x, 64);
        BiquadCascade ref;
        biquad_cascade_init(&ref);
        biquad_cascade_load_preset(&ref, pos == 0 ? 6 : 7);
        std::vector<float> r(x.size());
        biquad_cascade_process(static_cast<int32_t>(x.size()), &ref, x.data(), r.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], r[i], 1e-6) << pos << " " << i;
    }
}

TEST(Mute, WahWahMorphsBetweenPresets)
{
    Mute m;
    EXPECT_EQ(m.m_wahwah.c.gain, BIQUAD_CASCADE_PRESETS[4].gain);
    m.setParameter(111, 5.0f); // position 0: towards preset 5
    // Twelve blocks are enough for the morph to finish. Further down, the way back is cut into 5
    // and 7 blocks so that the gain can be looked at between the two presets.
    std::vector<float> x(64 * 12, 0.0f);
    runEffect(m, x, 64);
    EXPECT_DOUBLE_EQ(m.m_wahwah.c.gain, BIQUAD_CASCADE_PRESETS[5].gain);
    EXPECT_DOUBLE_EQ(m.m_wahwah.c.section[1][3], BIQUAD_CASCADE_PRESETS[5].coeff[1][3]);
    m.setMutePosition(1.0f);
    runEffect(m, std::vector<float>(64 * 5, 0.0f), 64);
    const double mid = m.m_wahwah.c.gain;
    EXPECT_GT(mid, BIQUAD_CASCADE_PRESETS[5].gain);
    EXPECT_LT(mid, BIQUAD_CASCADE_PRESETS[4].gain);
    runEffect(m, std::vector<float>(64 * 7, 0.0f), 64);
    EXPECT_DOUBLE_EQ(m.m_wahwah.c.gain, BIQUAD_CASCADE_PRESETS[4].gain);
    std::vector<float> y = runEffect(m, sine(700.0, 44100.0, 4096), 64);
    EXPECT_TRUE(allFiniteNormal(y.data(), y.size()));
}

TEST(Mute, ChunkRestoresKindButNotPreset)
{
    Mute a;
    a.setParameter(111, 2.0f);
    std::vector<char> bytes = a.toBytes();
    Mute b;
    b.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(b.m_activated);
    EXPECT_EQ(b.m_current_mute_kind, 2);
    // Choosing kind 2 by parameter loads preset 1, but reading the chunk brings back only the flag
    // and the kind, so the fixed filter still has preset 0's gain.
    EXPECT_EQ(b.m_fixed.gain, BIQUAD_CASCADE_PRESETS[0].gain);
    EXPECT_EQ(b.toBytes(), bytes);

    // On with kind 0 (only possible from a chunk): the input passes.
    struct Odd : Mute
    {
        // Sets the members directly, since writing 0 through parameter 111 switches the mute off
        // and keeps the old kind.
        std::vector<char> bytes()
        {
            m_activated = true;
            m_current_mute_kind = 0;
            return toBytes();
        }
    } odd;
    std::vector<char> oddBytes = odd.bytes();
    Mute c;
    c.readChunk(oddBytes.data(), static_cast<int32_t>(oddBytes.size()));
    std::vector<float> x = sine(300.0, 44100.0, 64);
    EXPECT_EQ(runEffect(c, x, 64), x);
}

TEST(Materiau, UnusableRatesAndNotesKeepTheOutputFinite)
{
    TableGuard guard;
    Materiau m;
    // The rates are zero, negative and NaN, and the notes would give an infinite, negative, tiny
    // or undefined delay. Whatever values the effect settles on, the output must remain finite.
    m.prepare(0.0f, 64);
    m.applyMaterial(1);
    m.setSampleRate(-5.0f);
    m.setSampleRate(std::nanf(""));
    for (double f : {0.0, -100.0, 1e9, static_cast<double>(std::nanf(""))})
    {
        m.setFrequency(f);
        std::vector<float> y = runEffect(m, sine(300.0, 44100.0, 256), 64);
        for (float v : y)
            ASSERT_TRUE(std::isfinite(v)) << f;
    }
}
