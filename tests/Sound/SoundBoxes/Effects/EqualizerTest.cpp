/*
 * Measures single filter bands with sine waves, then the equaliser that runs four such bands per
 * material. The band tests design a coefficient set, activate it and compare the settled gain with
 * theory. The equaliser tests fill the material tables directly or through parameters, call
 * prepare, and feed blocks. A material change passes through one block fading out, one silent
 * block and one block fading in, so several tests first run 192 zeros in blocks of 64 to get the
 * swap done before they measure.
 */
#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/XOFilter.h"

#include "Measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace OMVELA;
using namespace fxtest;

namespace
{
constexpr float kRate = 44100.0f;

// Steady-state gain of a designed and activated band at freq.
double bandGain(XOFilter& f, double freq)
{
    // One second of signal goes in and the first half is left out of both levels, so the filter's
    // start-up transient does not colour the ratio.
    std::vector<float> x = sine(freq, kRate, 44100, 0.25);
    std::vector<float> y(x.size());
    f.processMono(x.data(), y.data(), static_cast<int32_t>(x.size()));
    const std::size_t tail = 22050;
    return rms(y.data() + tail, y.size() - tail) / rms(x.data() + tail, x.size() - tail);
}

// The fields are plain stores, so they must hold their values before setSampleRate and
// activateCoefficients, which together design the band and put it in use.
XOFilter designed(int type, float gainDb, float freq, float q)
{
    XOFilter f;
    f.m_type = type;
    f.m_gain_db = gainDb;
    f.m_frequency = freq;
    f.m_q = q;
    f.setSampleRate(kRate);
    f.activateCoefficients();
    return f;
}
} // namespace

TEST(XOFilter, NoteTableEndpoints)
{
    EXPECT_FLOAT_EQ(NOTE_FREQUENCY_TABLE[0], 16.35f);
    EXPECT_FLOAT_EQ(NOTE_FREQUENCY_TABLE[48], 261.63f);
    EXPECT_FLOAT_EQ(NOTE_FREQUENCY_TABLE[57], 440.0f);
    EXPECT_FLOAT_EQ(NOTE_FREQUENCY_TABLE[99], 4978.03f);
    // Entries 100 to 126 hold zero, so the usable notes end at index 99.
    for (int i = 100; i < 127; ++i)
        EXPECT_EQ(NOTE_FREQUENCY_TABLE[i], 0.0f);
}

TEST(XOFilter, UnityBellIsIdentity)
{
    // At 0 dB the numerator equals the denominator: coefficient 0 is 1, and 1 and 2 match the
    // feedback terms 4 and 5. The transfer function then cancels to 1 at any frequency.
    XOFilter f = designed(XOFilter::kBell, 0.0f, 1000.0f, 0.7f);
    EXPECT_FLOAT_EQ(f.m_active[0], 1.0f);
    EXPECT_FLOAT_EQ(f.m_active[1], f.m_active[4]);
    EXPECT_FLOAT_EQ(f.m_active[2], f.m_active[5]);
    for (double freq : {50.0, 1000.0, 15000.0})
        EXPECT_NEAR(bandGain(f, freq), 1.0, 1e-3) << freq;
}

// Response measured with sines against the prototype's promise (no prewarping,
// so the bell centre sits slightly below the design frequency at high f).
TEST(XOFilter, MeasuredResponses)
{
    // The band is designed from type, gainDb, freq and q, then measured at probe. An inverted bell
    // of +12 dB is expected to read -12 dB at its centre, and shelves are probed far to either
    // side of their corner.
    struct Case { int type; float gainDb; float freq; float q; double probe; double expectDb; double tolDb; };
    const Case cases[] = {
        {XOFilter::kBell, 12.0f, 1000.0f, 1.0f, 1000.0, 12.0, 0.3},
        {XOFilter::kBell, 12.0f, 1000.0f, 1.0f, 60.0, 0.0, 0.3},
        {XOFilter::kBell, 12.0f, 1000.0f, 1.0f, 16000.0, 0.0, 0.5},
        {XOFilter::kBell, -9.0f, 500.0f, 2.0f, 500.0, -9.0, 0.3},
        {XOFilter::kInvertedBell, 12.0f, 1000.0f, 1.0f, 1000.0, -12.0, 0.3},
        {XOFilter::kInvertedBell, 12.0f, 1000.0f, 1.0f, 60.0, 0.0, 0.3},
        {XOFilter::kLowShelf, 12.0f, 1000.0f, 0.7f, 20.0, 12.0, 0.2},
        {XOFilter::kLowShelf, 12.0f, 1000.0f, 0.7f, 20000.0, 0.0, 0.3},
        {XOFilter::kHighShelf, 12.0f, 1000.0f, 0.7f, 20.0, 0.0, 0.2},
        {XOFilter::kHighShelf, 12.0f, 1000.0f, 0.7f, 20000.0, 12.0, 0.3},
        {XOFilter::kHighShelf, -6.0f, 2000.0f, 0.7f, 21000.0, -6.0, 0.3},
    };
    for (const Case& c : cases)
    {
        XOFilter f = designed(c.type, c.gainDb, c.freq, c.q);
        EXPECT_NEAR(dB(bandGain(f, c.probe)), c.expectDb, c.tolDb)
            << "type " << c.type << " gain " << c.gainDb << " probe " << c.probe;
    }
}

// Stored tables hold a Q of 0 (and frequencies of 0): every type designs a
// stable band that answers as the smallest Q the parameters give, never NaN.
TEST(XOFilter, AQBelowTheSmallestDesignsAsTheSmallest)
{
    for (int type : {XOFilter::kBell, XOFilter::kLowShelf, XOFilter::kHighShelf, XOFilter::kInvertedBell})
    {
        for (float q : {0.0f, -0.5f, -9.8f})
        {
            for (float freq : {0.0f, 1000.0f})
            {
                XOFilter f = designed(type, 12.0f, freq, q);
                // The reference differs from the band under test in its Q alone, so equal gains
                // show that 0, -0.5 and -9.8 are all raised to 0.1.
                XOFilter smallest = designed(type, 12.0f, freq, 0.1f);
                const double gain = bandGain(f, 1000.0);
                EXPECT_TRUE(std::isfinite(gain)) << "type " << type << " q " << q << " f " << freq;
                EXPECT_NEAR(gain, bandGain(smallest, 1000.0), 1e-6) << "type " << type << " q " << q;
            }
        }
    }
}

TEST(XOFilter, LowShelfDcGainIsExact)
{
    XOFilter f = designed(XOFilter::kLowShelf, 12.0f, 1000.0f, 0.7f);
    const float* c = f.m_active;
    // At DC z is 1, so the response is the sum of the feedforward terms over 1 plus the feedback
    // terms. 12 dB is a ratio of 10^(12/20) = 10^0.6, about 3.98.
    EXPECT_NEAR((c[0] + c[1] + c[2]) / (1.0f + c[4] + c[5]), std::pow(10.0, 0.6), 2e-3);
}

TEST(XOFilter, PendingSetChangesOnlyOnActivation)
{
    XOFilter f = designed(XOFilter::kBell, 12.0f, 1000.0f, 1.0f);
    const double before = bandGain(f, 1000.0);
    float active[6];
    std::memcpy(active, f.m_active, sizeof active);
    // The new rate and note go into the pending set alone. The active six floats must stay bit for
    // bit the same, or a running voice would change its sound before the owner swaps the sets.
    f.setSampleRate(48000.0f);
    f.m_note = 57;
    f.computeCoefficients();
    EXPECT_EQ(std::memcmp(active, f.m_active, sizeof active), 0);
    EXPECT_NEAR(bandGain(f, 1000.0), before, 1e-4);
    // Type 0 leaves the pending set as it was.
    float pending[6];
    std::memcpy(pending, f.m_pending, sizeof pending);
    f.m_type = 0;
    f.m_gain_db = -20.0f;
    f.computeCoefficients();
    EXPECT_EQ(std::memcmp(pending, f.m_pending, sizeof pending), 0);
    // Key follow: note 57 adds 440 Hz to the base frequency.
    f.m_type = XOFilter::kBell;
    f.m_gain_db = 12.0f;
    f.setSampleRate(kRate);
    // m_note still holds 57 from above, so the design frequency is 1000 + 440 = 1440 Hz and the
    // bell's 12 dB peak is now looked for there.
    f.activateCoefficients();
    EXPECT_NEAR(f.m_omega, 2.0 * kPi * 1440.0, 0.1);
    EXPECT_NEAR(dB(bandGain(f, 1440.0)), 12.0, 0.3);
}

TEST(XOFilter, DenormalGuardAndChannelZeroOnly)
{
    XOFilter f;
    f.m_active[0] = 1.0f; // pass-through
    // 5e-36 is still a normal float, so the guard acts before values become denormal. The third
    // sample shows that ordinary signal passes untouched.
    float in[3] = {5e-36f, -5e-36f, 1.0f};
    float out0[3] = {7, 7, 7};
    // The 9s are markers: process gets two channels, and the second output must keep them because
    // the band writes channel 0 alone.
    float out1[3] = {9, 9, 9};
    float* ins[2] = {in, in};
    float* outs[2] = {out0, out1};
    f.process(ins, outs, 3);
    EXPECT_EQ(out0[0], 0.0f);
    EXPECT_EQ(out0[1], 0.0f);
    EXPECT_EQ(out0[2], 1.0f);
    EXPECT_EQ(out1[0], 9.0f);
}

TEST(XOFilter, OutOfRangeTypeAndNoteStaySafe)
{
    // Type 7 lies outside the known types and ends up as type 0, the one without a filter. Note
    // 500 lies far past the note table, so the design must not take a frequency from there.
    XOFilter f = designed(7, 12.0f, 1000.0f, 1.0f);
    EXPECT_EQ(f.m_active_type, 0);
    XOFilter g = designed(XOFilter::kBell, 6.0f, 1000.0f, 1.0f);
    g.m_note = 500;
    g.computeCoefficients();
    for (float c : g.m_pending)
        EXPECT_TRUE(std::isfinite(c));
    // The band adds no bytes of its own to a chunk, even when asked to count with a null buffer.
    EXPECT_EQ(g.writeChunk(nullptr, Serializable::kCountingCapacity), 0);
}

namespace
{
// An equaliser with material 0 set to a 12 dB bell at 1 kHz.
Equalizer bellEqualizer()
{
    // The first index is the material and the second the band. The tables are filled before
    // prepare, so the first selection already finds the bell, and a general gain of 1 keeps the
    // output gain down to the external volume.
    Equalizer eq;
    eq.m_materiau_filter_type[0][0] = XOFilter::kBell;
    eq.m_materiau_filter_gain[0][0] = 12.0f;
    eq.m_materiau_filter_freq[0][0] = 1000.0f;
    eq.m_materiau_filter_Q[0][0] = 1.0f;
    eq.m_materiau_general_gain[0] = 1.0f;
    return eq;
}

// Only whole blocks are processed; samples left over at the end stay zero in the result, so
// callers pass lengths that divide by the block size. The input is copied first, which leaves x
// intact for comparing levels.
std::vector<float> runBlocks(Equalizer& eq, const std::vector<float>& x, int block)
{
    std::vector<float> in(x), out(x.size());
    for (std::size_t i = 0; i + static_cast<std::size_t>(block) <= x.size(); i += static_cast<std::size_t>(block))
    {
        float* ip = in.data() + i;
        float* op = out.data() + i;
        eq.process(&ip, &op, block);
    }
    return out;
}
} // namespace

TEST(Equalizer, ParameterMappingsAndTexts)
{
    Equalizer eq;
    eq.prepare(kRate, true);
    char text[Effect::kParameterTextSize];
    // Ids count from 626: offset 0 is the general gain, and band k (from 0) has type, gain,
    // frequency and Q at offsets 6 + 4k to 9 + 4k. The type is the value times 5, cut to a whole
    // number: 0.5 gives 2.
    eq.setParameter(632, 0.5f);
    EXPECT_EQ(eq.m_materiau_filter_type[0][0], 2);
    EXPECT_EQ(eq.m_bands[0].m_active_type, 2);
    text[0] = 0;
    eq.getParameterText(632, text);
    EXPECT_STREQ(text, "Low Shelf");
    // Full scale would give 5 and is held at 4, so it reads back as 4 / 5 = 0.8 and not as the 1.0
    // that was set.
    eq.setParameter(632, 1.0f);
    EXPECT_EQ(eq.m_materiau_filter_type[0][0], 4);
    EXPECT_FLOAT_EQ(eq.getParameter(632), 0.8f);
    // The text is emptied first, so the check below holds whether type 4 writes an empty string or
    // leaves the buffer alone.
    text[0] = 0;
    eq.getParameterText(632, text);
    EXPECT_STREQ(text, "");
    eq.setParameter(634, 1.0f);
    EXPECT_FLOAT_EQ(eq.m_materiau_filter_freq[0][0], 20000.0f);
    EXPECT_FLOAT_EQ(eq.getParameter(634), 1.0f);
    eq.setParameter(658, 0.0f); // second range, same offset
    EXPECT_FLOAT_EQ(eq.m_materiau_filter_freq[0][0], 40.0f);
    EXPECT_FLOAT_EQ(eq.getParameter(634), 0.0f);
    // Gain spans -30 to +30 dB, so 0.75 becomes 0.75 * 60 - 30 = 15.
    eq.setParameter(633, 0.75f);
    EXPECT_FLOAT_EQ(eq.m_materiau_filter_gain[0][0], 15.0f);
    eq.setParameter(635, 1.0f);
    EXPECT_FLOAT_EQ(eq.m_materiau_filter_Q[0][0], 10.0f);
    eq.getParameterText(635, text);
    EXPECT_STREQ(text, "10.000");
    eq.getParameterText(626, text);
    EXPECT_STREQ(text, "50.0 %");
    eq.getParameterName(633, text);
    EXPECT_STREQ(text, "Filter 1 Gain");
    eq.getParameterName(626, text);
    EXPECT_STREQ(text, "General Gain");
    // The marker "x" must survive both calls: these two ids have no name and leave the caller's
    // buffer as it was.
    std::strcpy(text, "x");
    eq.getParameterName(650, text);
    eq.getParameterName(627, text);
    EXPECT_STREQ(text, "x");
    // The output gain follows at once, as general gain times external volume, which is 0.7 on a
    // new unit: 0.56.
    eq.setParameter(626, 0.8f);
    EXPECT_FLOAT_EQ(eq.m_output_gain, 0.7f * 0.8f);
}

TEST(Equalizer, MaterialChangeFadesOutSilencesAndFadesIn)
{
    Equalizer eq = bellEqualizer();
    eq.m_materiau_general_gain[1] = 1.0f; // material 1: no bands
    eq.prepare(kRate, true);
    std::vector<float> ones(64 * 8, 1.0f);
    runBlocks(eq, ones, 64); // crossfade of the first selection done
    EXPECT_EQ(eq.m_fade_state, 0);
    eq.selectMaterial(1);
    EXPECT_EQ(eq.m_fade_state, 1);
    std::vector<float> out = runBlocks(eq, std::vector<float>(64 * 3, 1.0f), 64);
    // Read after the swap, so this is the gain of material 1, the one the third block fades in
    // with.
    const float g = eq.m_output_gain;
    // Block 1: old bell filters a fading input; starts near full level.
    EXPECT_GT(out[0], 0.0f);
    // The bell still rings while its input fades, so the bound on the last sample is loose and
    // does not ask for silence.
    EXPECT_LT(std::fabs(out[63]), std::fabs(out[0]) + 0.5f);
    // Block 2: silence.
    EXPECT_EQ(peak(out.data() + 64, 64), 0.0);
    // Block 3: new material (no bands) fades the input in linearly.
    for (int i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ(out[128 + i], g * static_cast<float>(i) / 64.0f);
    // Re-selecting the current material starts nothing.
    eq.m_changed = false;
    // The flag is cleared by hand just before, so a repeated selection that marked the unit as
    // changed would show up here.
    eq.selectMaterial(1);
    EXPECT_EQ(eq.m_fade_state, 0);
    EXPECT_FALSE(eq.m_changed);
}

TEST(Equalizer, SeriesAndParallelTopologies)
{
    // All types 0: series and parallel both pass input x output gain.
    for (bool parallel : {false, true})
    {
        Equalizer eq;
        eq.m_materiau_is_parallel[0] = parallel;
        eq.prepare(kRate, true);
        // These zeros carry the first selection through its fade without putting any signal into
        // the bands, so the sine that follows meets full gain from its first sample.
        runBlocks(eq, std::vector<float>(192, 0.0f), 64);
        std::vector<float> x = sine(300.0, kRate, 128);
        std::vector<float> y = runBlocks(eq, x, 128);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_FLOAT_EQ(y[i], x[i] * eq.m_output_gain) << parallel;
    }
    // Two bells of +6 dB in series add to +12 dB; in parallel pairs (1-2 and 3-4,
    // bands 3 and 4 empty) the mix is (A^2 + 1) / 2.
    for (bool parallel : {false, true})
    {
        Equalizer eq = bellEqualizer();
        for (int k = 0; k < 2; ++k)
        {
            eq.m_materiau_filter_type[0][k] = XOFilter::kBell;
            eq.m_materiau_filter_gain[0][k] = 6.0f;
            eq.m_materiau_filter_freq[0][k] = 1000.0f;
            eq.m_materiau_filter_Q[0][k] = 1.0f;
        }
        eq.m_materiau_is_parallel[0] = parallel;
        // With external volume and general gain both 1 the output gain is 1, and the measured
        // ratio belongs to the bands alone.
        eq.m_external_volume = 1.0f;
        eq.prepare(kRate, true);
        std::vector<float> x = sine(1000.0, kRate, 128 * 200, 0.25);
        std::vector<float> y = runBlocks(eq, x, 128);
        // The second half starts at block 100, long after the three fade blocks and the bells'
        // settling.
        const std::size_t tail = 128 * 100;
        const double g = rms(y.data() + tail, y.size() - tail) / rms(x.data() + tail, x.size() - tail);
        // 12 dB is a ratio of about 3.98. In parallel the empty pair passes the input at 1, so the
        // mix is (3.98 + 1) / 2, about 2.49.
        const double A2 = std::pow(10.0, 12.0 / 20.0);
        EXPECT_NEAR(g, parallel ? (A2 + 1.0) / 2.0 : A2, 0.05 * A2) << parallel;
    }
}

TEST(Equalizer, InPlaceMatchesSeparateBuffers)
{
    Equalizer a = bellEqualizer(), b = bellEqualizer();
    a.prepare(kRate, true);
    b.prepare(kRate, true);
    std::vector<float> x = sine(800.0, kRate, 64 * 10);
    std::vector<float> sep = runBlocks(a, x, 64);
    std::vector<float> inplace(x);
    for (std::size_t i = 0; i < x.size(); i += 64)
    {
        float* p = inplace.data() + i;
        // Input and output are the same memory, so each input sample must be read before its
        // output is stored. The run starts straight after prepare and therefore covers the fade
        // blocks as well.
        b.process(&p, &p, 64);
    }
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_FLOAT_EQ(sep[i], inplace[i]);
}

TEST(Equalizer, ChunkRoundTripAndDefaults)
{
    Equalizer eq;
    eq.m_materiau_general_gain[3] = 0.8f;
    eq.prepare(kRate, true);
    eq.selectMaterial(3);
    eq.setExternalVolume(0.6f);
    std::vector<char> bytes = eq.toBytes();
    Equalizer back;
    // The receiver gets the same gain for material 3 by hand, since the output gain expected after
    // loading is worked out from it.
    back.m_materiau_general_gain[3] = 0.8f;
    back.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(back.m_materiau_id, 3);
    EXPECT_FLOAT_EQ(back.m_external_volume, 0.6f);
    // Here the gain carries the external volume plus 0.5 as a further factor: 1.1 * 0.8 * 0.6 =
    // 0.528.
    EXPECT_FLOAT_EQ(back.m_output_gain, (0.6f + 0.5f) * 0.8f * 0.6f);
    EXPECT_EQ(back.toBytes(), bytes);

    Equalizer empty;
    Equalizer none;
    std::vector<char> nothing = none.toBytes();
    nothing.clear();
    // A chunk of length zero is a valid load: it selects material 0, gives an output gain of 1.5 *
    // 0.5 = 0.75 and marks the unit as changed.
    empty.readChunk(nothing.data(), 0);
    EXPECT_EQ(empty.m_materiau_id, 0);
    EXPECT_FLOAT_EQ(empty.m_output_gain, 1.5f * 0.5f);
    EXPECT_TRUE(empty.m_changed);
}

TEST(Equalizer, OutOfRangeMaterialsAndUnselectedStateAreIgnored)
{
    Equalizer eq;
    eq.setParameter(626, 0.9f); // no material yet: nothing indexed
    EXPECT_EQ(eq.getParameter(626), 0.0f);
    eq.setKeyFollowNote(60);
    std::vector<float> x(64, 1.0f);
    std::vector<float> y = runBlocks(eq, x, 64);
    EXPECT_FLOAT_EQ(y[10], 0.5f); // unselected: input x 0.5
    eq.prepare(kRate, true);
    // Materials run from 0 to 14, so 15 is the first index past the end.
    for (int bad : {-1, 15, 1000})
    {
        eq.selectMaterial(bad);
        EXPECT_EQ(eq.m_materiau_id, 0);
    }
    // A chunk naming material 99 keeps the current material.
    Equalizer other;
    other.prepare(kRate, true);
    other.m_materiau_id = 0;
    // selectMaterial refuses such an index, so the writer sets the field itself to get a chunk
    // with an id the reader has to turn down.
    struct Writer : Equalizer
    {
        std::vector<char> bad()
        {
            m_materiau_id = 99;
            return toBytes();
        }
    } w;
    std::vector<char> bytes = w.bad();
    other.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(other.m_materiau_id, 0);
}

TEST(Equalizer, MaterialTablesReadWithoutTouchingTheRunningUnit)
{
    Equalizer eq = bellEqualizer();
    eq.prepare(kRate, true);
    runBlocks(eq, std::vector<float>(192, 0.0f), 64);
    // The second argument is the offset from id 626. Material 7 is not the current one, so its
    // table changes while the selected material and the fade state stay put.
    eq.setMaterialParameter(7, 0, 0.3f);
    eq.setMaterialParameter(7, 10, 0.25f); // band 2 type
    eq.setMaterialParameter(7, 20, 0.5f);  // band 4 frequency
    EXPECT_FLOAT_EQ(eq.getMaterialParameter(7, 0), 0.3f);
    // 0.25 * 5 = 1.25 is cut to type 1, which reads back as 1 / 5 = 0.2.
    EXPECT_FLOAT_EQ(eq.getMaterialParameter(7, 10), 0.2f);
    EXPECT_FLOAT_EQ(eq.getMaterialParameter(7, 20), 0.5f);
    EXPECT_FLOAT_EQ(eq.getMaterialParameter(0, 7), (12.0f + 30.0f) / 60.0f);
    EXPECT_EQ(eq.m_materiau_id, 0);
    EXPECT_EQ(eq.m_fade_state, 0);
    // Reads past the last material or past offset 21, the Q of band 4, answer 0.
    EXPECT_EQ(eq.getMaterialParameter(15, 0), 0.0f);
    EXPECT_EQ(eq.getMaterialParameter(0, 22), 0.0f);
}

TEST(Equalizer, UnknownIdStillReloadsBands)
{
    Equalizer eq = bellEqualizer();
    eq.prepare(kRate, true);
    EXPECT_EQ(eq.m_bands[0].m_active_type, 0); // pending until the crossfade
    // Id 5 belongs to no parameter and changes no table, yet the call still puts the pending
    // designs in use at once, without waiting for the fade.
    eq.setParameter(5, 0.0f);
    EXPECT_EQ(eq.m_bands[0].m_active_type, XOFilter::kBell);
}

// Key follow moves a band by the note's frequency, audibly only at the next swap.
TEST(Equalizer, KeyFollowWaitsForTheNextSwap)
{
    Equalizer eq = bellEqualizer();
    eq.m_materiau_filter_kf[0][0] = true;
    eq.m_materiau_filter_freq[0][0] = 500.0f;
    eq.m_external_volume = 1.0f;
    eq.prepare(kRate, true);
    runBlocks(eq, std::vector<float>(192, 0.0f), 64);
    // Measures over the last 150 of 300 blocks, in dB. Volume and general gain are 1, so 12 dB is
    // the bell's own peak.
    auto gainAt = [&](double f) {
        std::vector<float> x = sine(f, kRate, 128 * 300, 0.25);
        std::vector<float> y = runBlocks(eq, x, 128);
        return dB(rms(y.data() + 128 * 150, 128 * 150) / rms(x.data() + 128 * 150, 128 * 150));
    };
    EXPECT_NEAR(gainAt(500.0), 12.0, 0.5);
    // The note reaches the band and its pending design, which moves to 500 + 440 = 940 Hz, while
    // the active design stays at 500 Hz.
    eq.setKeyFollowNote(57); // + 440 Hz
    EXPECT_EQ(eq.m_bands[0].m_note, 57);
    EXPECT_NEAR(gainAt(500.0), 12.0, 0.5); // still the old design
    eq.setParameter(0, 0.0f);              // any parameter swaps the designs in
    EXPECT_NEAR(gainAt(940.0), 12.0, 0.5);
    EXPECT_LT(gainAt(500.0), 9.0);
}

// The table reader answers exactly what the parameters answer for the current material.
TEST(Equalizer, TableReaderMatchesParameters)
{
    Equalizer eq;
    eq.prepare(kRate, true);
    eq.selectMaterial(4);
    // The values cycle through 0.1, 0.3, 0.5, 0.7 and 0.9, so neighbouring offsets differ and a
    // reader that mixed them up would be caught.
    for (int d = 0; d < Equalizer::kParameterCount; ++d)
        eq.setParameter(626 + d, static_cast<float>(d % 5) * 0.2f + 0.1f);
    for (int d = 0; d < 24; ++d)
    {
        // Equality is exact, so both readers must use the same arithmetic. Ids from 650 repeat the
        // 24 offsets of the first range.
        EXPECT_EQ(eq.getMaterialParameter(4, d), eq.getParameter(626 + d)) << d;
        EXPECT_EQ(eq.getMaterialParameter(4, d), eq.getParameter(650 + d)) << d;
    }
}

TEST(Equalizer, UnusableRatesKeepTheDesign)
{
    Equalizer eq = bellEqualizer();
    // Zero, negative and NaN rates surround one usable rate. The design made for 44100 Hz has to
    // outlast the NaN that follows it, as a NaN coefficient would stay in the filter's state.
    eq.prepare(0.0f, true);
    eq.setSampleRate(-1.0f);
    eq.prepare(kRate, false);
    eq.setSampleRate(std::nanf(""));
    runBlocks(eq, std::vector<float>(192, 0.0f), 64);
    for (float c : eq.m_bands[0].m_active)
        EXPECT_TRUE(std::isfinite(c));
    std::vector<float> y = runBlocks(eq, sine(1000.0, kRate, 1280), 128);
    EXPECT_TRUE(allFiniteNormal(y.data(), y.size()));
}

// At rest (no fade under way, every band's state zero) a block of zeros comes
// out as zeros and leaves it at rest; a signal takes it out of rest, and
// silence long enough brings it back.
TEST(Equalizer, RestsAfterSilenceAndStaysSilentThere)
{
    Equalizer eq;
    eq.m_materiau_filter_type[1][0] = XOFilter::kBell;
    eq.m_materiau_filter_gain[1][0] = 6.0f;
    eq.m_materiau_filter_freq[1][0] = 1000.0f;
    eq.m_materiau_filter_Q[1][0] = 0.7f;
    eq.m_materiau_filter_kf[1][0] = false;
    eq.prepare(kRate, false);
    eq.selectMaterial(1);
    float block[64] = {};
    float* io[1] = {block};
    EXPECT_FALSE(eq.isAtRest()) << "the material's fade-in runs first";
    // Three blocks complete the fade out, the silence and the fade in; the fourth is a spare.
    for (int b = 0; b < 4; ++b)
        eq.process(io, io, 64);
    EXPECT_TRUE(eq.isAtRest());
    std::vector<float> x = sine(440.0, kRate, 64);
    std::memcpy(block, x.data(), sizeof block);
    eq.process(io, io, 64);
    EXPECT_FALSE(eq.isAtRest());
    int blocks = 0;
    // Rest needs a band state of exactly zero, which a decaying tail reaches only once tiny values
    // are flushed. The limit, about 145 seconds of sound, ends the loop if that does not happen.
    while (!eq.isAtRest() && blocks < 100000)
    {
        // Processing is in place, so the block holds the last output and must be cleared again, or
        // the tail would be fed back in.
        std::memset(block, 0, sizeof block);
        eq.process(io, io, 64);
        ++blocks;
    }
    ASSERT_TRUE(eq.isAtRest()) << "after " << blocks << " blocks of silence";
    std::memset(block, 0, sizeof block);
    eq.process(io, io, 64);
    EXPECT_TRUE(eq.isAtRest());
    for (float v : block)
        EXPECT_EQ(v, 0.0f);
}
