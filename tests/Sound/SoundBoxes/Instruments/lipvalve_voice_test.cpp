// Trumpet and trombone voices over the lip-valve model: note mapping, rates,
// parameter updates, expert parameters, key switches, model hand-over, and
// the pitch of a note rendered through the voice.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "instrument_test_env.h"
#include "instrument_test_model.h"
#include "tools/voicing/PitchEstimate.h"

using namespace OMVELA;

namespace {

// Opens the per-note tables and a few base values to the tests.
template <class Voice>
struct Open : Voice {
    // The first index runs along the pressure axis: c00 and c01 belong to its low end, c10 and c11
    // to its high end. The note is a column of the model's table, which for the trumpet lies
    // twelve below the key, so key 60 reads column 48.
    void setCorners(int note, float c00, float c01, float c10, float c11)
    {
        // The base class depends on the template parameter, so its members are found only through
        // this->; a bare name would not compile.
        this->m_tab_pressure[0][0][note] = c00;
        this->m_tab_pressure[0][1][note] = c01;
        this->m_tab_pressure[1][0][note] = c10;
        this->m_tab_pressure[1][1][note] = c11;
    }
    // Tables that make every model note speak: pressure 18000, timbre 0.1,
    // attack of 1000 samples, interpolation of 2000 samples.
    void voiceAllNotes()
    {
        // Filling every column lets a test strike a key without working out which model note it
        // reads.
        for (int n = 0; n < InstrumentClass::kNoteCount; ++n) {
            setCorners(n, 18000.0f, 18000.0f, 18000.0f, 18000.0f);
            this->m_tab_timbre[0][n] = 0.1f;
            this->m_tab_timbre[1][n] = 0.1f;
            this->m_tab_noise[0][0][n] = this->m_tab_noise[0][1][n] = 2.0f;
            this->m_tab_noise[1][0][n] = this->m_tab_noise[1][1][n] = 2.0f;
            for (int k = 0; k < InstrumentClass::kAttackKinds; ++k)
                for (int q = 0; q < 2; ++q) {
                    // These are sample counts at the model's rate, not seconds: 1000 samples last
                    // about 23 ms at 44100 Hz.
                    this->m_tab_attack_pressure_time[k][q][n] = 1000;
                    this->m_tab_attack_damping_time[k][q][n] = 1000;
                    this->m_tab_attack_noise_time[k][q][n] = 1000;
                }
            for (int q = 0; q < 2; ++q) {
                this->m_tab_interpolation[0][q][n] = 2000;
                this->m_tab_interpolation[1][q][n] = 2000;
            }
        }
    }
    int* interpolation(int kind, int q, int note) { return &this->m_tab_interpolation[kind][q][note]; }
    // Writes the stored value only. The model sees it at the next noteOn or the matching update
    // call, so a test has to make one of those before it looks at the model.
    void setBase(int kind, float v) { this->m_base[kind] = v; }
    void setFactor1(float v) { this->m_modulation_factor1 = v; }
    void setExpert(bool e) { this->m_expert_mode = e; }
    float* vibratoRows(int row, int note) { return &this->m_tab_vibrato_pressure_amplitude[row][note]; }
    float* highBendMax(int set, int note) { return &this->m_tab_high_bend_max[set][note]; }
    // Force and samples describe the note's own kick. The two slur values are factors on them:
    // force 10 with 0.5 gives 5, and 6000 samples with 0.25 gives 1500.
    void setKick(int note, float force, int samples, float slurForce, float slurTime)
    {
        for (int k = 0; k < InstrumentClass::kAttackKinds; ++k)
            for (int q = 0; q < 2; ++q) {
                this->m_tab_lips_force_start[k][q][note] = force;
                this->m_tab_lips_force_time[k][q][note] = samples;
            }
        this->m_tab_slur_kick[0][note] = slurForce;
        this->m_tab_slur_kick[1][note] = slurTime;
    }
};

using Trumpet = Open<TrumpetClass>;
using Trombone = Open<TromboneClass>;

template <class Voice>
void prepare(Voice& v, float rate = 44100.0f, test::RecordingListener* listener = nullptr)
{
    // The 64 here matches the block length that render_voice passes to renderBlock.
    v.prepare(listener, 0, rate, 64, 0);
}

// Renders whole blocks of 64 only, and samples left over at the end stay zero. For 0.1 s at 44100
// Hz that is 68 blocks, or 4352 of 4410 samples, with the last 58 silent.
std::vector<float> render_voice(InstrumentClass& v, double seconds, double rate)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    float block[64];
    float* channels[1] = {block};
    for (std::size_t i = 0; i + 64 <= out.size(); i += 64) {
        v.renderBlock(channels, 64);
        std::memcpy(out.data() + i, block, sizeof block);
    }
    return out;
}

} // namespace

// Key 52 less twelve is model note 40, the first row of the note table. Keys 51 and 92 fall
// outside the range.
TEST(LipValveVoice, TrumpetPlaysAnOctaveDownInTheModel)
{
    Trumpet t;
    prepare(t);
    ASSERT_NE(t.model(), nullptr);
    t.noteOn(52, 100);
    EXPECT_EQ(t.getCurrentNote(), 52);
    EXPECT_EQ(t.model()->current->lipFrequency, lip_valve_note_table().rows[0].lipFrequency);
    EXPECT_EQ(t.model()->noteControl->sounding, 1);
    // A key beyond the range does not leave the old note playing: the current note becomes -1 and
    // the model's sounding flag drops to 0.
    t.noteOn(92, 100);
    EXPECT_TRUE(t.isNoteOutOfRange());
    EXPECT_EQ(t.getCurrentNote(), -1);
    EXPECT_EQ(t.model()->noteControl->sounding, 0);
    t.noteOn(51, 100);
    EXPECT_TRUE(t.isNoteOutOfRange());
    char name[InstrumentClass::kTextSize];
    EXPECT_STREQ(t.getDisplayName(name), "Trumpet");
    EXPECT_EQ(t.getInstrumentName(), "trumpet");
}

// A slur into a note plays its slur kick (factors on its own kick's force
// and time); the same note from rest, or from keys struck with it, gets its
// full kick.
TEST(LipValveVoice, ASlurPlaysTheNewNotesSlurKick)
{
    Trombone t;
    prepare(t);
    ASSERT_NE(t.model(), nullptr);
    t.voiceAllNotes();
    t.setKick(60, 10.0f, 6000, 0.5f, 0.25f);
    // The reference points into the current model, so it holds only while that model stays in
    // place; nothing in this test rebuilds it.
    const ThreeSegmentEnvelope& buzz = t.model()->lips->buzzEnvelope;
    // No block is rendered between these two strikes, so no time passes and the second counts as
    // struck together with the first. The slur further down needs the 0.1 s of rendering before
    // it.
    t.noteOn(55, 100);
    t.noteOn(60, 100); // struck with 55
    EXPECT_FLOAT_EQ(buzz.firstTarget, 10.0);
    EXPECT_EQ(buzz.rise, 6000);
    t.noteOn(55, 100);
    render_voice(t, 0.1, 44100.0);
    t.noteOn(60, 100); // slurred
    // Half of the force 10 and a quarter of the 6000 samples, from the factors given to setKick.
    EXPECT_FLOAT_EQ(buzz.firstTarget, 5.0);
    EXPECT_EQ(buzz.rise, 1500);
    t.noteOff(60);
    render_voice(t, 0.1, 44100.0);
    t.noteOn(60, 100); // from rest
    EXPECT_FLOAT_EQ(buzz.firstTarget, 10.0);
    EXPECT_EQ(buzz.rise, 6000);
}

TEST(LipValveVoice, TrombonePlaysItsOwnNumberAndGlides)
{
    Trombone t;
    prepare(t);
    ASSERT_NE(t.model(), nullptr);
    EXPECT_EQ(t.model()->glideFlag, 1);
    t.noteOn(48, 100);
    EXPECT_EQ(t.getCurrentNote(), 48);
    // The trombone's key is the model note itself. Row 0 is model note 40, so key 48 finds row 8.
    EXPECT_EQ(t.model()->current->lipFrequency, lip_valve_note_table().rows[8].lipFrequency);
    render_voice(t, 0.1, 44100.0); // held long enough to slur from
    t.noteOn(50, 100); // 140 Hz -> 80 Hz bore: the slide moves
    // Read before any further block is rendered, so noteOn itself must have chosen the glide.
    EXPECT_EQ(lip_valve_bore_stage_kind(t.model()), LipValveBoreStageKind::BoreGlide);
    for (int note : {47, 85}) {
        t.noteOn(note, 100);
        EXPECT_TRUE(t.isNoteOutOfRange()) << note;
    }
}

// Rates of 88200 and 96000 run the model at half, and higher multiples divide further: 176400 by 4
// and 384000 by 8. The half-rate flag is set for a divisor of two alone. Rates of 22050 to 32000
// run the model at 44100, above the output rate, while 16000 and 100000 keep their own.
TEST(LipValveVoice, HighAndLowRatesRunTheModelNearWhereItIsVoiced)
{
    struct Case {
        float rate;
        double modelRate;
        bool half;
    };
    for (const Case c : {Case{44100.0f, 44100.0, false}, Case{48000.0f, 48000.0, false}, Case{88200.0f, 44100.0, true},
             Case{96000.0f, 48000.0, true}, Case{176400.0f, 44100.0, false}, Case{192000.0f, 48000.0, false},
             Case{384000.0f, 48000.0, false}, Case{100000.0f, 100000.0, false}, Case{22050.0f, 44100.0, false},
             Case{24000.0f, 44100.0, false}, Case{32000.0f, 44100.0, false}, Case{16000.0f, 16000.0, false}}) {
        Trumpet t;
        prepare(t, c.rate);
        EXPECT_EQ(t.model()->fs, c.modelRate) << c.rate;
        EXPECT_EQ(t.isHalfRate(), c.half) << c.rate;
        // Where the model runs faster than the output, the quotient is below one and would
        // truncate to 0 (22050 / 44100 = 0.5), so the divisor is compared only for the other
        // cases.
        if (c.modelRate <= c.rate) {
            EXPECT_EQ(t.getRateDivisor(), static_cast<int>(c.rate / static_cast<float>(c.modelRate))) << c.rate;
        }
    }
}

// The expert's total is the position on the pressure axis itself. Otherwise the trumpet uses only
// the top fifth and the trombone the top half: a total of 0.5 lands at 0.8 + 0.2 * 0.5 = 0.9 on
// the trumpet, giving 19000, and at 0.5 + 0.5 * 0.5 = 0.75 on the trombone, giving 17500.
TEST(LipValveVoice, BeginnerPressureMapping)
{
    struct Case {
        bool trombone;
        bool expert;
        float total;
        double pressure; // corners 10000 .. 20000 along the pressure axis
    };
    const Case cases[] = {{false, false, 0.5f, 19000.0}, {true, false, 0.5f, 17500.0}, {false, true, 0.5f, 15000.0},
        {false, false, 0.0f, 18000.0}, {true, false, 0.0f, 15000.0}, {false, true, 0.0f, 10000.0}};
    for (const Case& c : cases) {
        Trumpet tp;
        Trombone tb;
        // With the cast, both arms name an object of the same base type, so the reference binds to
        // tb or tp itself and not to a copy.
        InstrumentClass& v = c.trombone ? static_cast<InstrumentClass&>(tb) : tp;
        LipValveVoice& lv = c.trombone ? static_cast<LipValveVoice&>(tb) : tp;
        // The setters live in Open, separately for each voice type, and no shared base offers
        // them; hence the two parallel branches.
        if (c.trombone) {
            prepare(tb);
            for (int n = 0; n < 128; ++n)
                tb.setCorners(n, 10000, 10000, 20000, 20000);
            tb.setExpert(c.expert);
            tb.setBase(InstrumentClass::kPressure, c.total);
        } else {
            prepare(tp);
            for (int n = 0; n < 128; ++n)
                tp.setCorners(n, 10000, 10000, 20000, 20000);
            tp.setExpert(c.expert);
            tp.setBase(InstrumentClass::kPressure, c.total);
        }
        // Corners, mode and total must all be in place by now, because no update call follows
        // before the target is read.
        v.noteOn(60, 100);
        EXPECT_NEAR(lv.model()->targetPressure, c.pressure, 0.01) << c.trombone << c.expert << c.total;
    }
}

// A total of zero is a value to apply, not a sign that nothing changed. If an update skipped it,
// the model would keep the last pressure or vibrato after the controller had gone back to rest.
TEST(LipValveVoice, UpdatesApplyWhenATotalReturnsToZero)
{
    Trumpet t;
    prepare(t);
    // Expert mode makes a total of 0 reach the low corner exactly. The trumpet's other mapping
    // starts at 0.8 of the axis and would leave 24000 here.
    t.setExpert(true);
    for (int n = 0; n < 128; ++n)
        t.setCorners(n, 0, 0, 30000, 30000);
    *t.vibratoRows(0, 48) = 0.0f;
    *t.vibratoRows(1, 48) = 0.2f;
    t.noteOn(60, 100); // model note 48
    t.setBase(InstrumentClass::kPressure, 0.5f);
    t.updatePressure();
    EXPECT_NEAR(t.model()->targetPressure, 15000.0, 0.01);
    t.setBase(InstrumentClass::kPressure, 0.0f);
    t.updatePressure();
    EXPECT_EQ(t.model()->targetPressure, 0.0);
    t.setBase(InstrumentClass::kVibrato, 1.0f);
    t.updateVibrato();
    EXPECT_GT(t.model()->vibratoA->amplitude, 0.0);
    t.setBase(InstrumentClass::kVibrato, 0.0f);
    t.updateVibrato();
    EXPECT_EQ(t.model()->vibratoA->amplitude, 0.0);
}

TEST(LipValveVoice, PitchTotalPicksTheBendValue)
{
    Trumpet t;
    prepare(t);
    t.setFactor1(1.0f);
    for (int n = 0; n < 128; ++n)
        *t.highBendMax(0, n) = 127.0f;
    t.noteOn(60, 100);
    t.setBase(InstrumentClass::kPitch, 0.75f);
    // A player's wheel bends the output evenly and leaves the lips alone.
    t.updatePitch();
    // The wheel is away from its centre of 0.5, so a zero offset shows that the bend did not go
    // through the lips.
    EXPECT_EQ(t.model()->lips->bendOffset, 0.0);
    // The expert's bend goes through the lips: v = 95.5, the lips-only hook receives 95.
    t.setExpertMode(true);
    t.updatePitch();
    const LipBendRange& r = t.model()->noteControl->bendRange;
    // The bend value is centred on 64: 64 + (127 - 64) * (0.75 - 0.5) * 2 = 95.5, and the fraction
    // is dropped before the hook gets it. The lips then move 31/64 of the way from the note's base
    // frequency to its upper limit, which is why the range is read after noteOn.
    const double expected = (95.0 - 64.0) / 64.0 * (r.upperLimit - r.baseLipFrequency);
    EXPECT_NEAR(t.model()->lips->bendOffset, expected, 1e-9);
}

TEST(LipValveVoice, LongInterpolationIsCapped)
{
    Trumpet t;
    prepare(t);
    // Both rows of column 48 are set above the cap, so the result does not depend on which of them
    // the note reads.
    for (int q = 0; q < 2; ++q)
        *t.interpolation(0, q, 48) = 100000;
    t.noteOn(60, 100);
    EXPECT_EQ(t.model()->crossfadeLength, 75000);
}

TEST(LipValveVoice, BendKindAndDampingOffset)
{
    Trumpet t;
    prepare(t);
    EXPECT_EQ(t.model()->noteControl->bendHook, &lip_valve_bend_lips); // a new model bends the lips only
    struct Case {
        float value;
        int kind;
        LipValveBendHook hook;
    };
    // The kind is the value counted in whole thirds, rounded down: 0.5 gives 1 and 0.7 gives 2.
    // Only exactly 1.0 reaches kind 3, which bends the lips alone as kind 0 does.
    for (const Case c : {Case{0.5f, 1, &lip_valve_bend_tube}, Case{0.7f, 2, &lip_valve_bend_lips_and_tube},
             Case{0.1f, 0, &lip_valve_bend_lips}, Case{1.0f, 3, &lip_valve_bend_lips}}) {
        t.setExpertParameter(614, c.value);
        EXPECT_EQ(t.bendKind(), c.kind) << c.value;
        EXPECT_EQ(t.model()->noteControl->bendHook, c.hook) << c.value;
        // Reading back yields the start of the kind's third, not the value written: 0.7 comes back
        // as about 0.667.
        EXPECT_FLOAT_EQ(t.getExpertParameter(614), c.kind * 0.33333334f);
    }
    // The parameter's full travel of 0 to 1 covers an offset up to 0.005, and the model receives
    // it at once, without a new note.
    t.setExpertParameter(615, 1.0f);
    EXPECT_FLOAT_EQ(t.dampingOffset(), 0.005f);
    EXPECT_FLOAT_EQ(static_cast<float>(t.model()->lipDampingOffset), 0.005f);
    EXPECT_FLOAT_EQ(t.getExpertParameter(615), 1.0f);
    char text[InstrumentClass::kTextSize] = "";
    t.getExpertParameterText(614, text); // kind 3 has no text
    EXPECT_STREQ(text, "");
    t.setExpertParameter(614, 0.7f);
    t.getExpertParameterText(614, text);
    EXPECT_STREQ(text, "Tube and Lips");
}

TEST(LipValveVoice, ExpertNamesAndLimits)
{
    Trumpet tp;
    Trombone tb;
    prepare(tp);
    prepare(tb);
    char name[InstrumentClass::kTextSize] = "";
    tp.getExpertParameterName(561, name);
    EXPECT_STREQ(name, "Pressure (Note, Pressure, Noise)");
    tb.getExpertParameterName(561, name);
    EXPECT_STREQ(name, "Pressure");
    EXPECT_EQ(tp.getExpertMaximum(561), 120000.0f);
    EXPECT_EQ(tb.getExpertMaximum(561), 60000.0f);
    EXPECT_EQ(tb.getExpertMinimum(566), 0.1f);
    EXPECT_EQ(tb.getExpertMaximum(566), 150000.0f);
    // These limits depend on the note last struck, so each noteOn must come before the question.
    // Parameter 676 allows 127 at model note 48, twice that at 49 and four times that at 62.
    tp.noteOn(74, 100); // model note 62
    EXPECT_EQ(tp.getExpertMaximum(676), 508.0f);
    tp.noteOn(82, 100); // model note 70
    EXPECT_EQ(tp.getExpertMaximum(680), 254.0f);
    tp.noteOn(61, 100); // model note 49
    EXPECT_EQ(tp.getExpertMaximum(676), 254.0f);
    tp.noteOn(60, 100);
    EXPECT_EQ(tp.getExpertMaximum(676), 127.0f);
}

// An edit of the trombone's pressure corner on the expert page stores what
// its text shows, and the note still speaks afterwards.
TEST(LipValveVoice, TrombonePressureCornerEditKeepsTheNoteSounding)
{
    Trombone t;
    prepare(t);
    t.voiceAllNotes(); // corners at 18000
    t.noteOn(60, 100);
    // The parameter is a fraction of the trombone's maximum of 60000: 18000 / 60000 = 0.3. All
    // corners are equal at this point, so the selected one does not matter.
    EXPECT_NEAR(t.getExpertParameter(561), 0.3f, 1e-6f);
    char text[InstrumentClass::kTextSize] = "";
    t.getExpertParameterText(561, text);
    EXPECT_STREQ(text, "18000");
    for (int a = 0; a < 2; ++a) // every corner of the note edited to 21000
        for (int b = 0; b < 2; ++b) {
            // Parameters 593 and 594 select the corner that 561 reads and writes, so they must be
            // set first. With 0.35 the stored pressure is 0.35 * 60000 = 21000.
            t.setExpertParameter(593, static_cast<float>(a));
            t.setExpertParameter(594, static_cast<float>(b));
            t.setExpertParameter(561, 0.35f);
            EXPECT_NEAR(t.getExpertParameter(561), 0.35f, 1e-6f);
        }
    t.getExpertParameterText(561, text);
    EXPECT_STREQ(text, "21000");
    t.noteOff(60);
    t.allNotesOff();
    t.noteOn(60, 100);
    const std::vector<float> x = render_voice(t, 1.0, 44100.0);
    double sum = 0.0;
    // The first half second is left out so that the attack alone cannot pass the check. The limit
    // on the mean square, 1e-10, corresponds to -100 dB.
    for (std::size_t i = 22050; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    EXPECT_GT(sum / static_cast<double>(x.size() - 22050), 1e-10); // still sounds
}

// Keys 0 and 1 form one pair, 2 and 3 another. A pair reports 64 or 128, plus one on the key
// chosen last; an ordinary key reports 0. Although they lie below the trombone's lowest note,
// these keys are not handled as out of range.
TEST(LipValveVoice, TromboneKeySwitches)
{
    Trombone t;
    prepare(t);
    t.noteOn(55, 100);
    t.noteOn(1, 100);
    EXPECT_EQ(t.getKeySwitch(1), 65);
    EXPECT_EQ(t.getKeySwitch(0), 64);
    EXPECT_EQ(t.getCurrentNote(), 55); // the sounding note keeps sounding
    EXPECT_EQ(t.model()->noteControl->sounding, 1);
    t.noteOn(3, 100);
    EXPECT_EQ(t.getKeySwitch(3), 129);
    EXPECT_EQ(t.getKeySwitch(2), 128);
    t.noteOn(0, 100);
    t.noteOn(2, 100);
    EXPECT_EQ(t.getKeySwitch(0), 65);
    EXPECT_EQ(t.getKeySwitch(2), 129);
    EXPECT_EQ(t.getKeySwitch(60), 0);
}

TEST(LipValveVoice, AfterAllNotesOffTablesStayOnTheLastNote)
{
    Trumpet t;
    prepare(t);
    t.noteOn(60, 100); // model note 48
    t.allNotesOff();
    EXPECT_EQ(t.getCurrentNote(), -1);
    // Controllers keep arriving while no note sounds: every update reads the
    // last note's column, and an expert edit lands there.
    t.setExpertParameter(561, 0.25f);
    // The current note is -1 here, and using that as a column would read outside the tables, so
    // the updates need the remembered column 48.
    t.updatePitch();
    t.updatePressure();
    t.updateNoise();
    t.updateTimbre();
    t.updateVibrato();
    t.updateVibratoFrequency();
    t.updateAttack();
    EXPECT_FLOAT_EQ(t.getExpertParameter(561), 0.25f);
    t.noteOn(62, 100); // another note: its own column
    // Key 62 reads column 50, which the edit did not touch.
    EXPECT_FLOAT_EQ(t.getExpertParameter(561), 0.0f);
    t.noteOn(60, 100);
    EXPECT_FLOAT_EQ(t.getExpertParameter(561), 0.25f);
}

TEST(LipValveVoice, NewRateModelIsTakenOverBetweenBlocks)
{
    Trumpet t;
    prepare(t);
    // Kept for comparing addresses only. It must not be dereferenced once a block has taken over
    // the new model.
    LipValveModel* first = t.model();
    t.setExpertParameter(566, 0.25f); // a pressure time, kept in samples at the model rate
    char before[InstrumentClass::kTextSize] = {};
    t.getExpertParameterText(566, before);
    t.rebuildModel(48000.0f);
    // The later request replaces the waiting one, so the 48000 model never plays and the next
    // block goes straight to 16000.
    t.rebuildModel(16000.0f); // a second change before the audio thread took the first
    ASSERT_NE(t.pendingModel(), nullptr);
    EXPECT_EQ(t.model(), first);
    // The audio thread takes the new model over at the start of a block,
    // and the rendering stage follows its rate.
    float out[32];
    float* channels[1] = {out};
    t.renderBlock(channels, 32);
    EXPECT_NE(t.model(), first);
    EXPECT_EQ(t.pendingModel(), nullptr);
    EXPECT_EQ(t.model()->fs, 16000.0);
    EXPECT_EQ(t.getModelRate(), 16000.0f);
    // The per-note times follow the rate: the same time in seconds.
    char after[InstrumentClass::kTextSize] = {};
    t.getExpertParameterText(566, after);
    // The time is stored in samples, so its count must be rescaled with the rate: 0.1 s would be
    // 4410 samples at 44100 Hz but 1600 at 16000 Hz.
    EXPECT_STREQ(after, before);
    t.releaseModel();
    // A block may be asked for right after releaseModel, and it must still deliver finite samples.
    t.renderBlock(channels, 32);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
    // At 96 kHz the model runs at half the rate.
    t.rebuildModel(96000.0f);
    // The reported rate changes at the takeover, not at the request, so it still shows the old
    // value until the next block.
    EXPECT_EQ(t.getModelRate(), 16000.0f);
    t.renderBlock(channels, 32);
    EXPECT_EQ(t.model()->fs, 48000.0);
    EXPECT_EQ(t.getModelRate(), 48000.0f);
    EXPECT_TRUE(t.isHalfRate());
}

TEST(LipValveVoice, NotesSoundThroughTheVoiceNearTheirPitch)
{
    struct Case {
        bool trombone;
        int midi;
    };
    for (const Case c : {Case{false, 69}, Case{false, 60}, Case{true, 57}, Case{true, 50}}) {
        Trumpet tp;
        Trombone tb;
        InstrumentClass& v = c.trombone ? static_cast<InstrumentClass&>(tb) : tp;
        if (c.trombone) {
            prepare(tb);
            tb.voiceAllNotes();
        } else {
            prepare(tp);
            tp.voiceAllNotes();
        }
        v.noteOn(c.midi, 100);
        const std::vector<float> x = render_voice(v, 1.5, 44100.0);
        const voicing::PitchResult p = voicing::measure_pitch(x, 44100.0, 22050, 44100);
        const double target = 440.0 * std::pow(2.0, (c.midi - 69) / 12.0);
        ASSERT_TRUE(p.finite);
        // A frequency of zero has no distance in cents, so the test stops here before comparing.
        ASSERT_GT(p.acfHz, 0.0) << c.midi;
        // Two independent estimates must agree within a cent before the pitch is compared with the
        // target; an octave error in one of them would show as 1200 cents.
        EXPECT_LT(std::fabs(voicing::cents(p.fftHz, p.acfHz)), 1.0) << c.midi;
        // The target is equal temperament from A = 440 Hz, so MIDI 57 should give 220 Hz. The
        // tolerance is one semitone, enough to catch a wrong table row but not to judge fine
        // tuning.
        EXPECT_LT(std::fabs(voicing::cents(p.acfHz, target)), 100.0) << c.trombone << " " << c.midi << " " << p.acfHz;
        std::printf("%s MIDI %d: %.2f Hz (%+.1f cents), %.1f dB\n", c.trombone ? "trombone" : "trumpet", c.midi,
            p.acfHz, voicing::cents(p.acfHz, target), p.rmsDb);
    }
}
