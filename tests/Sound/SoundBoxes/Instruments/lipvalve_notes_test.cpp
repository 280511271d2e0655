// Lip-valve model: note loading, legato transitions, envelopes, vibrato and bends.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "tools/voicing/LipValveProbe.h"

using namespace OMVELA;

namespace {

// Destroys the model through its own function whenever a test ends, including an early return from
// a failed ASSERT.
struct ModelDeleter {
    void operator()(LipValveModel* m) const { lip_valve_destroy(m); }
};
using ModelPtr = std::unique_ptr<LipValveModel, ModelDeleter>;

// Prepares a model with a 300-sample attack but starts no note, so a test can still change tables,
// envelopes or flags before its first note-on.
ModelPtr voice_model(int crossfade = 100, int glide = 0)
{
    voicing::ProbeSettings s;
    s.attack = 300;
    s.crossfade = crossfade;
    ModelPtr m(voicing::make_probe_model(s));
    voicing::probe_prepare_note(m.get(), s);
    m->glideFlag = glide;
    return m;
}

// Throws the audio away; these tests read the model's state afterwards.
void run(LipValveModel* m, int samples, int block = 64)
{
    std::vector<float> out;
    voicing::probe_render(m, out, static_cast<std::size_t>(samples), block);
}

// Stops at an exact sample: after N calls the last sample ran with a counter that started at zero
// standing at N - 1. Many expected values below rest on this offset.
void run_one_by_one(LipValveModel* m, int samples)
{
    float buf[1];
    for (int i = 0; i < samples; ++i)
        lip_valve_render(m, buf, 1);
}

} // namespace

TEST(LipValveNotes, NotesOutsideTheTableUseTheEdgeRows)
{
    const LipValveNoteTable& t = lip_valve_note_table();
    struct Case {
        int note;
        int row;
    };
    // Rows start at note 40, so note 62 is row 22. Notes below 40 are held at row 0 and notes
    // above 84 at row 44.
    for (const Case c : {Case{10, 0}, Case{39, 0}, Case{40, 0}, Case{62, 22}, Case{84, 44}, Case{85, 44}, Case{127, 44}}) {
        ModelPtr m = voice_model();
        lip_valve_note_on(m.get(), c.note);
        EXPECT_EQ(m->current->lipFrequency, t.rows[c.row].lipFrequency) << c.note;
        EXPECT_EQ(m->current->boreFrequency, t.rows[c.row].boreFrequency) << c.note;
        EXPECT_EQ(m->current->modesFlag, t.rows[c.row].modesFlag) << c.note;
    }
}

TEST(LipValveNotes, FreshNoteLoadsBoreDelayAndRestartsTheAttack)
{
    ModelPtr m = voice_model();
    lip_valve_note_on(m.get(), 48); // row 8: bore 140 Hz
    EXPECT_EQ(m->releaseFlag, 0);
    EXPECT_EQ(m->noteControl->sounding, 1);
    EXPECT_EQ(m->envelopeCounter, 0);
    // The delay is 44100 / 280 = 157.5 samples, stored as 157 and a fraction of 0.5. The far part
    // of the kernel then spans 94 + 157 = 251 to 278 + 157 = 435.
    const double D = 44100.0 / (2.0 * 140.0);
    EXPECT_EQ(m->current->delayInt, static_cast<int>(D));
    EXPECT_NEAR(m->current->delayFrac, D - static_cast<int>(D), 1e-12);
    EXPECT_EQ(m->current->farStart, 94 + static_cast<int>(D));
    EXPECT_EQ(m->current->farEnd, 278 + static_cast<int>(D));
    // The note's kernel begins at the split, so its entry 1 is entry 95 of the full table.
    EXPECT_EQ(m->current->kernel[1], m->kernel[95]);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady);
    // Bend range: 100 Hz above the highest lip frequency of fingering 0 from row 8 on.
    EXPECT_DOUBLE_EQ(m->noteControl->bendRange.upperLimit, 100.0 + 1453.4);
    EXPECT_EQ(m->noteControl->bendRange.noteBoreFrequency, 140.0);
}

TEST(LipValveNotes, LegatoChoosesItsTransition)
{
    struct Case {
        int from, to, glide;
        LipValveBoreStageKind kind;
    };
    // The bores are compared first: two notes with the same bore are crossfaded even with the
    // glide flag set. The flag only decides between a crossfade and a glide when the bores differ.
    const Case cases[] = {
        {48, 60, 0, LipValveBoreStageKind::SameBoreCrossfade}, // both bore 140
        {61, 69, 0, LipValveBoreStageKind::SameBoreCrossfade}, // 100.1 Hz both
        {48, 50, 0, LipValveBoreStageKind::TwoBoreCrossfade},  // 140 -> 80
        {48, 50, 1, LipValveBoreStageKind::BoreGlide},
        {48, 60, 1, LipValveBoreStageKind::SameBoreCrossfade},
    };
    for (const Case& c : cases) {
        ModelPtr m = voice_model(100, c.glide);
        lip_valve_note_on(m.get(), c.from);
        // The first note has to be sounding, or the second would start fresh instead of being
        // joined to it.
        run(m.get(), 2048);
        lip_valve_note_on(m.get(), c.to);
        EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), c.kind) << c.from << "->" << c.to;
        EXPECT_EQ(m->crossfadeCounter, 0);
        // Ninety-nine of the 100 transition samples leave the stage as it was; the hundredth ends
        // it.
        run_one_by_one(m.get(), 99);
        EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), c.kind);
        run_one_by_one(m.get(), 1);
        EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady);
        // The last transition sample ran at 99/100 of the way, so the lips reach the new note's
        // own frequency only on the first steady sample.
        run_one_by_one(m.get(), 1);
        EXPECT_EQ(m->lips->baseFrequency, m->current->lipFrequency);
    }
}

TEST(LipValveNotes, SameBoreLegatoSwitchesTheDelayAtOnce)
{
    ModelPtr m = voice_model(100);
    lip_valve_note_on(m.get(), 48);
    run(m.get(), 1024);
    // Rows 8 and 20 both have a 140 Hz bore, so the whole-sample delay of 157 must hold straight
    // after the note-on, before any sample is rendered.
    const int n = m->current->delayInt;
    lip_valve_note_on(m.get(), 60);
    EXPECT_EQ(m->current->delayInt, n);
    run_one_by_one(m.get(), 50);
    // Halfway: the lips are halfway between the two notes' lip frequencies.
    const LipValveNoteTable& t = lip_valve_note_table();
    // The fiftieth sample ran with the counter at 49, hence 49/100 and not 50/100.
    const double mid = t.rows[8].lipFrequency + 49.0 / 100.0 * (t.rows[20].lipFrequency - t.rows[8].lipFrequency);
    EXPECT_NEAR(m->lips->baseFrequency, mid, 1e-9);
}

// A slur into a note marked for it (bistable when slurred into) starts the
// note afresh: no crossfade, the attack restarted from the pressure blown.
// An unmarked note is crossfaded and keeps the attack where it is.
TEST(LipValveNotes, SlurIntoAMarkedNoteStartsItAfresh)
{
    // Note 60 shares the bore of note 48, so a marked note must also win over the same-bore
    // crossfade.
    for (const int to : {40, 54, 60})
        for (const int marked : {0, 1}) {
            ModelPtr m = voice_model(100);
            // The mark is set before the first note-on, on the row reached by subtracting the
            // lowest note: 54 is row 14.
            m->noteControl->table.rows[to - kLipValveLowestNote].slurAttack = marked;
            lip_valve_note_on(m.get(), 48);
            run(m.get(), 2048);
            // Taken before the second note-on, which must use this pressure as the start of the
            // new attack so that the blowing does not jump.
            const double blown = m->mouthPressure;
            const auto counter = m->envelopeCounter;
            // A counter already at zero could not show the difference between a restart and an
            // attack left running.
            ASSERT_GT(counter, 0);
            lip_valve_note_on(m.get(), to);
            if (marked) {
                EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady) << to;
                EXPECT_EQ(m->envelopeCounter, 0) << to;
                EXPECT_EQ(m->pressureEnvelope->start, blown) << to;
            } else {
                EXPECT_NE(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady) << to;
                EXPECT_EQ(m->envelopeCounter, counter) << to;
            }
        }
}

TEST(LipValveNotes, ThirdNoteDuringATransitionFinishesTheWayFirst)
{
    ModelPtr m = voice_model(100);
    lip_valve_note_on(m.get(), 48);
    run(m.get(), 2048);
    lip_valve_note_on(m.get(), 50); // two bores
    // Stops 30 samples into a 100-sample crossfade, so the third note finds a transition still
    // running.
    run_one_by_one(m.get(), 30);
    lip_valve_note_on(m.get(), 52); // 80 -> 98.1 Hz: re-entry, two bores
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::ReentryTwoBores);
    // The way back in lasts 64 samples, 63 here and one more below. Only then does the crossfade
    // to note 52 begin, with its full 100 samples, making 164 from the third note-on.
    run_one_by_one(m.get(), 63);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::ReentryTwoBores);
    run_one_by_one(m.get(), 1);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::TwoBoreCrossfade);
    run_one_by_one(m.get(), 99);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::TwoBoreCrossfade);
    run_one_by_one(m.get(), 1);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady);
}

TEST(LipValveNotes, BoreGlideMovesDelayLipsAndDampingTogether)
{
    ModelPtr m = voice_model(100, 1);
    // A non-zero offset shows that it is added on top of the interpolated damping.
    m->lipDampingOffset = 0.001;
    lip_valve_note_on(m.get(), 48); // row 8: bore 140 Hz
    run(m.get(), 2048);
    lip_valve_note_on(m.get(), 50); // row 10: bore 80 Hz
    ASSERT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::BoreGlide);
    const LipValveNoteRow& a = lip_valve_note_table().rows[8];
    const LipValveNoteRow& b = lip_valve_note_table().rows[10];
    int done = 0;
    for (int k : {1, 25, 50, 100}) {
        run_one_by_one(m.get(), k - done);
        done = k;
        // The last step ran with the counter at k - 1.
        const double t = (k - 1) / 100.0;
        // The bore frequency moves linearly and the delay is derived from it. At k = 50, t = 0.49,
        // f = 140 - 0.49 * 60 = 110.6 Hz and D is about 199.37, so the whole part is 199.
        // Interpolating the delay itself would give other values.
        const double f = a.boreFrequency + t * (b.boreFrequency - a.boreFrequency);
        const double D = 44100.0 / (2.0 * f);
        EXPECT_EQ(m->glide->delayInt, static_cast<int>(D)) << k;
        EXPECT_NEAR(m->glide->delayFrac, D - static_cast<int>(D), 1e-9) << k;
        EXPECT_NEAR(m->lips->baseFrequency, a.lipFrequency + t * (b.lipFrequency - a.lipFrequency), 1e-9) << k;
        EXPECT_NEAR(m->lips->damping, a.lipDamping + t * (b.lipDamping - a.lipDamping) + 0.001, 1e-12) << k;
        // The blend record follows the lips, so an interrupted glide has a known point to continue
        // from.
        EXPECT_NEAR(m->blend->lipFrequency, m->lips->baseFrequency, 1e-12) << k;
    }
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady);
    // The note's own delay was set at the note-on; the glide ends on it.
    EXPECT_EQ(m->current->delayInt, static_cast<int>(44100.0 / 160.0));
}

TEST(LipValveNotes, ThirdNoteDuringAGlideReturnsAlongTheSlide)
{
    ModelPtr m = voice_model(100, 1);
    lip_valve_note_on(m.get(), 48);
    run(m.get(), 2048);
    lip_valve_note_on(m.get(), 50); // 140 -> 80 Hz
    run_one_by_one(m.get(), 40);
    // Read before the next note-on, as the frequency from which the re-entry has to start.
    const double reached = m->blend->lipFrequency;
    lip_valve_note_on(m.get(), 52); // 80 -> 98.1 Hz, while the first glide runs
    ASSERT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::ReentryGlide);
    run_one_by_one(m.get(), 1);
    // From what the interrupted glide reached toward the note it was going to.
    EXPECT_NEAR(m->lips->baseFrequency, reached, 1e-9);
    // With the sample above this makes the 64 samples of the re-entry; the glide to note 52 then
    // takes its own 100.
    run_one_by_one(m.get(), 63);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::BoreGlide);
    run_one_by_one(m.get(), 100);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady);
    EXPECT_EQ(m->current->boreFrequency, lip_valve_note_table().rows[12].boreFrequency);
}

TEST(LipValveNotes, LipBuzzFollowsItsEnvelopeAndStopsAtZero)
{
    ModelPtr m = voice_model();
    ThreeSegmentEnvelope& e = m->lips->buzzEnvelope;
    e.rise = 300;      // from the start force down to the level
    e.firstTarget = 4.0;
    e.level = 0.0;
    m->lips->buzzFrequency = 330.0;
    // The envelope is set up before the note-on, which restarts the counter, so n - 1 below counts
    // samples from the start of the note.
    lip_valve_note_on(m.get(), 52);
    const double T = 1.0 / 44100.0;
    for (int n = 1; n <= 500; ++n) {
        run_one_by_one(m.get(), 1);
        // The hook ran once this sample, with the counter at n - 1.
        const double a = three_segment_envelope_value(e, n - 1);
        // The sine starts at phase zero with the note and is scaled by the envelope. The 500
        // samples run past the end of the envelope, so its held level is covered too.
        EXPECT_NEAR(m->lips->buzzForce, a * std::sin(330.0 * T * 6.283185307179586 * (n - 1)), 1e-12) << n;
    }
    EXPECT_EQ(m->lips->buzzForce, 0.0); // past 100 + 300 samples the level 0 holds
}

TEST(LipValveNotes, NoteAfterReleaseIsFresh)
{
    ModelPtr m = voice_model(100);
    lip_valve_note_on(m.get(), 48);
    run(m.get(), 1024);
    lip_valve_release(m.get());
    // 128 samples are far fewer than the release ramp takes, so the new note arrives while the old
    // one is still fading. It must start fresh all the same, without a crossfade.
    run(m.get(), 128);
    lip_valve_note_on(m.get(), 50);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady);
    EXPECT_EQ(m->envelopeCounter, 0);
    EXPECT_EQ(m->outputGain, m->defaultOutputGain);
}

TEST(LipValveNotes, ZeroCrossfadeTakesOverAtOnce)
{
    ModelPtr m = voice_model(0);
    lip_valve_note_on(m.get(), 48);
    run(m.get(), 1024);
    lip_valve_note_on(m.get(), 50);
    // With no crossfade length, a single sample completes the change of bore.
    run_one_by_one(m.get(), 1);
    EXPECT_EQ(lip_valve_bore_stage_kind(m.get()), LipValveBoreStageKind::Steady);
}

TEST(LipValveNotes, ThreeSegmentEnvelopeShape)
{
    // Three straight segments: 10 to 110 over 100 samples, up to the peak 1000 * 1.5 = 1500 over
    // 200, then down to the level 1000 over 50. Sample 200 is halfway up the second, 110 + 695 =
    // 805; past 350 the level holds.
    ThreeSegmentEnvelope e;
    e.start = 10.0;
    e.firstTarget = 110.0;
    e.firstLength = 100;
    e.rise = 200;
    e.fall = 50;
    e.level = 1000.0;
    e.overshoot = 0.5;
    struct Case {
        int n;
        double v;
    };
    for (const Case c : {Case{0, 10.0}, Case{50, 60.0}, Case{100, 110.0}, Case{200, 110.0 + 100.0 * 1390.0 / 200.0},
             Case{300, 1500.0}, Case{325, 1250.0}, Case{350, 1000.0}, Case{100000, 1000.0}})
        EXPECT_NEAR(three_segment_envelope_value(e, c.n), c.v, 1e-9) << c.n;
}

TEST(LipValveNotes, LinearRampSteps)
{
    // The last field is the step per sample, (15 - 5) / 10 = 1, so sample 4 gives 9. Counts below
    // zero hold the start and counts past the length hold the end.
    LinearRamp r{5.0, 15.0, 10, 1.0};
    EXPECT_EQ(linear_ramp_value(r, -3), 5.0);
    EXPECT_EQ(linear_ramp_value(r, 0), 5.0);
    EXPECT_EQ(linear_ramp_value(r, 4), 9.0);
    EXPECT_EQ(linear_ramp_value(r, 10), 15.0);
    EXPECT_EQ(linear_ramp_value(r, 1000), 15.0);
}

TEST(LipValveNotes, EnvelopeLengthIsTheLongestAttack)
{
    ModelPtr m = voice_model();
    // Rise and fall are added per envelope: 500, 700 and 150 samples. The largest sum, 700,
    // becomes the length.
    m->pressureEnvelope->rise = 300;
    m->pressureEnvelope->fall = 200;
    m->dampingEnvelope->rise = 700;
    m->dampingEnvelope->fall = 0;
    m->noiseEnvelope->rise = 100;
    m->noiseEnvelope->fall = 50;
    lip_valve_update_envelope_length(m.get());
    EXPECT_EQ(m->envelopeLength, 700);
}

TEST(LipValveNotes, LipsOnlyBendLimits)
{
    ModelPtr m = voice_model();
    lip_valve_note_on(m.get(), 40); // row 0, fingering 2
    LipBendRange* range = &m->noteControl->bendRange;
    const double upper = 100.0 + 1362.87; // highest lip frequency of fingering 2 from row 0 on
    EXPECT_DOUBLE_EQ(range->upperLimit, upper);
    struct Case {
        float v;
        double lipHz;
    };
    // 64 is the centre and gives 110 Hz. Below it the range runs down to 50, so 32 gives 80; above
    // it the range is divided by 64, so 127 reaches 63/64 of the way to the upper limit, about
    // 1441.7 Hz.
    for (const Case c : {Case{0.0f, 50.0}, Case{64.0f, 110.0}, Case{127.0f, 110.0 + 63.0 / 64.0 * (upper - 110.0)},
             Case{32.0f, 80.0}}) {
        lip_valve_bend_lips(range, m.get(), c.v);
        // The bend shows up in the lips only once a block has been rendered.
        run(m.get(), 64);
        EXPECT_NEAR(m->lips->baseFrequency + m->lips->frequencyOffset, c.lipHz, 1e-9) << c.v;
    }
}

TEST(LipValveNotes, TubeBendRampsOverOneThousandSamples)
{
    ModelPtr m = voice_model();
    lip_valve_note_on(m.get(), 48);
    run(m.get(), 256);
    // 74 lies 10 above the centre 64 and asks for 10 Hz of bend, stored as a target in the glide
    // record while the note's own bend climbs toward it.
    lip_valve_bend_tube(&m->noteControl->bendRange, m.get(), 74.0f);
    EXPECT_EQ(m->glide->boreBend, 10.0);
    run_one_by_one(m.get(), 500);
    EXPECT_NEAR(m->current->boreBend, 10.0 * 499.0 / 1000.0, 1e-9);
    // Sample 1001 runs with the counter at 1000 and lands on the target exactly. The bore is then
    // 150 Hz, which gives a delay of 147 samples.
    run_one_by_one(m.get(), 501);
    EXPECT_EQ(m->current->boreBend, 10.0);
    EXPECT_EQ(m->current->delayInt, static_cast<int>(44100.0 / (2.0 * 150.0)));
}

TEST(LipValveNotes, VibratoAdvancesSixtyFourSamplesPerBlock)
{
    ModelPtr m = voice_model();
    lip_valve_set_vibrato_frequency(m.get(), 5.0);
    const int period = static_cast<int>(44100.0 / 5.0);
    EXPECT_EQ(m->vibratoA->period, period);
    lip_valve_note_on(m.get(), 60);
    // The phase moves by 64 per call, not by the samples rendered, so blocks of 17 and 3 advance
    // it just as far. It wraps at the period of 8820.
    for (int block : {17, 64, 3}) {
        const int before = m->vibratoB->phaseCounter;
        float buf[64];
        lip_valve_render(m.get(), buf, block);
        EXPECT_EQ(m->vibratoB->phaseCounter, (before + 64) % period) << block;
    }
    // Zero frequency: period 10; an absurd one keeps the period positive.
    lip_valve_set_vibrato_frequency(m.get(), 0.0);
    EXPECT_EQ(m->vibratoC->period, 10);
    lip_valve_set_vibrato_frequency(m.get(), 1e9);
    EXPECT_GE(m->vibratoC->period, 1);
    // Renders with the very short period still set, to exercise the phase wrapping there.
    run(m.get(), 128);
}

TEST(LipValveNotes, VibratoModulatesTheLipFrequency)
{
    ModelPtr m = voice_model();
    lip_valve_set_vibrato_frequency(m.get(), 5.0);
    // The amplitude is a fraction of the lip frequency, so 0.02 swings the offset by 2 percent
    // either way.
    m->vibratoA->amplitude = 0.02;
    lip_valve_note_on(m.get(), 60);
    run(m.get(), 64); // the lips take the note's frequency from the first sample on
    double lo = 1e9, hi = -1e9;
    // 200 blocks of 64 cover 12800 samples, more than one 8820-sample period, so both extremes are
    // seen.
    for (int b = 0; b < 200; ++b) {
        run(m.get(), 64);
        lo = std::min(lo, m->lips->frequencyOffset);
        hi = std::max(hi, m->lips->frequencyOffset);
    }
    const double F0 = m->lips->baseFrequency;
    EXPECT_NEAR(hi, 0.02 * F0, 0.002 * F0);
    EXPECT_NEAR(lo, -0.02 * F0, 0.002 * F0);
}
