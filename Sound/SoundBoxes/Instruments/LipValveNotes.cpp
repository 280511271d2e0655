// Lip-valve model: note table and note loading, legato transitions, attack
// envelopes, vibrato, pitch bends and the lip buzz.

#include <algorithm>
#include <cmath>
#include <new>

#include "Sound/SoundBoxes/Instruments/LipValveInternal.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "Sound/SoundBoxes/Instruments/LipValveSlurAttacks.h"

namespace OMVELA {

namespace {

constexpr double kTwoPi = 6.2831853;

// clang-format off
constexpr LipValveNoteTable kRowTable = {{
    // modes, lip f, bore f, mode1 amp, mode2 amp, mode1 f, mode2 f, damping, gain, fingering
    {1, 110, 127.5, 68, 35.7, 126.4, 643.62, 0.9997, 1, 2},
    {1, 109.35, 140, 82.9, 46.86, 163.04, 160.1564, 0.9997, 1, 0},
    {1, 130, 110, 29, 69.84, 47.128, 161.5, 0.9988, 1, 7},
    {1, 144, 80, 50.72, 98.34, 38.79, 89.41, 0.9987, 1, 5},
    {1, 140, 90, 75.7, 70.7, 165.5, 428.1, 0.996, 1, 6},
    {1, 159, 100, 64, 76.38, 138.9, 58.7, 0.9978, 1, 3},
    {1, 162.5, 110, 18.25, 87.8, 73.71, 174.4, 0.997, 0.723037, 1},
    {1, 160, 127.5, 60, 67, 92, 200, 0.995, 0.568992, 2},
    {1, 166, 140, 46, 36.650002, 261.290009, 392, 0.996, 0.453558, 0},
    {1, 180, 75, 32.700001, 20.4, 277.299988, 544, 0.997, 0.633945, 7},
    {1, 184, 80, 56.400002, 20.4, 293.299988, 392.299988, 0.997, 0.538506, 5},
    {1, 189.5, 90, 40, 0, 311.799988, 580, 0.998, 0.494063, 6},
    {1, 208.4, 98.1, 40, 16, 330.899994, 439, 0.996, 0.549097, 3},
    {1, 215, 110, 33, 6.799999, 349, 698, 0.996, 0.358744, 1},
    {1, 230, 127.5, 25, 0, 378.600006, 0, 0.9993, 0.418633, 2},
    {1, 243, 140, 18, 2.62, 396.899994, 528, 0.9993, 0.421604, 0},
    {1, 265, 90, 20, 0, 415.700012, 0, 0.997, 0.616503, 6},
    {1, 280, 100.099998, 19.5, 0, 439.299988, 0, 0.997, 0.55939, 3},
    {1, 283, 110, 27.5, 0, 465.5, 0, 0.997, 0.477289, 1},
    {0, 335, 122.5, 0, 0, 0, 0, 0.997, 0.642854, 2},
    {0, 344, 140, 0, 0, 0, 0, 0.997, 0.544693, 0},
    {0, 373, 100.099998, 0, 0, 0, 0, 0.997, 0.683035, 3},
    {0, 416, 110, 0, 0, 0, 0, 0.996, 0.79471, 5},
    {0, 410, 90, 0, 0, 0, 0, 0.995, 0.795654, 2},
    {0, 465, 140, 0, 0, 0, 0, 0.99, 0.916615, 0},
    {0, 509, 158, 0, 0, 0, 0, 0.995, 0.79238, 1},
    {0, 515, 127.5, 0, 0, 0, 0, 0.995, 0.731073, 2},
    {0, 554, 140, 0, 0, 0, 0, 0.99, 0.809377, 0},
    {0, 585, 90, 0, 0, 0, 0, 0.996, 0.877022, 6},
    {0, 625, 100.099998, 0, 0, 0, 0, 0.99, 1, 3},
    {0, 650, 110, 0, 0, 0, 0, 0.99, 0.875694, 1},
    {0, 690, 127.5, 0, 0, 0, 0, 0.99, 0.762805, 2},
    {0, 755, 140, 0, 0, 0, 0, 0.99, 0.77524, 0},
    {0, 817.8, 100.5, 0, 0, 0, 0, 0.9949, 0.877022, 6},
    {0, 876.25, 110, 0, 0, 0, 0, 0.992349, 1, 3},
    {0, 902.061, 90, 0, 0, 0, 0, 0.9936415, 0.875694, 1},
    {0, 975.42, 116.2, 0, 0, 0, 0, 0.993172, 0.762805, 2},
    {0, 1044.257, 110, 0, 0, 0, 0, 0.9954862, 0.77524, 0},
    {0, 1093.6, 106.325, 0, 0, 0, 0, 0.993882, 0.877022, 6},
    {0, 1181.54, 137.17, 0, 0, 0, 0, 0.99485, 1, 3},
    {0, 1264.79, 99.606, 0, 0, 0, 0, 0.98992, 0.875694, 1},
    {0, 1362.87, 109.751, 0, 0, 0, 0, 0.986861, 0.762805, 2},
    {0, 1453.4, 99.7728, 0, 0, 0, 0, 0.989467, 0.77524, 0},
    {0, 1556.5, 123.844, 0, 0, 0, 0, 0.98451, 0.877022, 6},
    {0, 1650.76, 118.618, 0, 0, 0, 0, 0.989594, 1, 3},
}};
// clang-format on

// The rows with the slur attacks the legato sweep chose.
constexpr LipValveNoteTable with_slur_attacks(LipValveNoteTable t)
{
    // This runs at compile time through kNoteTable, so a flag array shorter than the table would
    // stop the build.
    for (int r = 0; r < kLipValveNoteRows; ++r)
        t.rows[r].slurAttack = kLipValveSlurAttack[r];
    return t;
}

constexpr LipValveNoteTable kNoteTable = with_slur_attacks(kRowTable);

// Copy of a set's values, kernel and modes, keeping the target's bend ramp.
void copy_set(LipValveNoteSet* dst, const LipValveNoteSet* src)
{
    // The struct assignment below overwrites everything, so the target's ramp and step are set
    // aside first and put back after it.
    const LinearRamp ramp = dst->bendRamp;
    const int step = dst->bendStep;
    *dst = *src;
    dst->bendRamp = ramp;
    dst->bendStep = step;
}

// The reflection sum without the resonant modes. Callers add the modes themselves, so a transition
// with one shared bore computes this costly part once for both notes.
double bore_of(LipValveModel* m, const LipValveNoteSet* set)
{
    return lip_valve_near(m, set) + lip_valve_far(m, set);
}

void call_lip_hook(LipValveModel* m)
{
    if (m->lips->lipHook)
        m->lips->lipHook(m, m->period);
}

// Advances the crossfade counter; installs the successor when done.
void finish_transition_step(LipValveModel* m, LipValveBoreStage successor)
{
    // With a length of 100 the blending calls see k = 0 to 99, so t ends at 0.99. The last of them
    // raises the counter to 100 and the successor takes over on the next sample. Note-on reads a
    // counter below the length as a transition still running.
    ++m->crossfadeCounter;
    if (m->crossfadeCounter >= m->crossfadeLength)
        m->boreStage = successor;
}

// For notes whose bores differ by at most 1: one bore sum, taken from the new note, serves both
// ends, and only the modes, lip frequency and gain are blended.
double same_bore_crossfade(LipValveModel* m)
{
    const int k = m->crossfadeCounter;
    const int A = m->crossfadeLength;
    // A length of 0 skips the division and leaves pb as it was; the call then just installs the
    // steady stage.
    if (k < A) {
        const double t = static_cast<double>(k) / A;
        LipValveNoteSet* cur = m->current;
        LipValveNoteSet* prev = m->previous;
        const double bore = bore_of(m, cur);
        const double P0 = bore + lip_valve_modes(m, prev);
        const double P1 = bore + lip_valve_modes(m, cur);
        m->pb = P0 + t * (P1 - P0);
        const double F = prev->lipFrequency + t * (cur->lipFrequency - prev->lipFrequency);
        const double gain = prev->noteGain + t * (cur->noteGain - prev->noteGain);
        // Lip frequency and gain move linearly, while the damping takes the new note's value from
        // the first sample.
        lip_valve_lips_to(m, F, cur->lipDamping, gain);
        call_lip_hook(m);
        // The values reached are kept in the blend set, so a note arriving in mid-transition can
        // start its re-entry from where the lips are now instead of from either note.
        m->blend->lipFrequency = F;
        m->blend->lipDamping = cur->lipDamping;
        m->blend->noteGain = gain;
    }
    finish_transition_step(m, lip_valve_steady_bore_stage);
    return m->pb;
}

// For bores further apart without glide: both notes get their own complete sum on each sample,
// about twice the convolution work of the shared-bore version.
double two_bore_crossfade(LipValveModel* m)
{
    const int k = m->crossfadeCounter;
    const int A = m->crossfadeLength;
    if (k < A) {
        const double t = static_cast<double>(k) / A;
        LipValveNoteSet* cur = m->current;
        LipValveNoteSet* prev = m->previous;
        const double P0 = bore_of(m, prev) + lip_valve_modes(m, prev);
        const double P1 = bore_of(m, cur) + lip_valve_modes(m, cur);
        m->pb = P0 + t * (P1 - P0);
        const double F = prev->lipFrequency + t * (cur->lipFrequency - prev->lipFrequency);
        const double gain = prev->noteGain + t * (cur->noteGain - prev->noteGain);
        lip_valve_lips_to(m, F, cur->lipDamping, gain);
        call_lip_hook(m);
        m->blend->lipFrequency = F;
        m->blend->lipDamping = cur->lipDamping;
        m->blend->noteGain = gain;
    }
    finish_transition_step(m, lip_valve_steady_bore_stage);
    return m->pb;
}

// Moves the bore itself instead of mixing two. The glide set holds the new note's kernel, and its
// delay is recomputed on each sample for a bore frequency between the notes: from 110 to 140,
// halfway through, it is 125.
double bore_glide(LipValveModel* m)
{
    const int k = m->crossfadeCounter;
    const int A = m->crossfadeLength;
    if (k < A) {
        const double t = static_cast<double>(k) / A;
        LipValveNoteSet* cur = m->current;
        LipValveNoteSet* prev = m->previous;
        LipValveNoteSet* gl = m->glide;
        lip_valve_set_bore_delay(m, gl, prev->boreFrequency + t * (cur->boreFrequency - prev->boreFrequency));
        const double bore = bore_of(m, gl);
        const double P0 = bore + lip_valve_modes(m, prev);
        const double P1 = bore + lip_valve_modes(m, cur);
        m->pb = P0 + t * (P1 - P0);
        const double F = prev->lipFrequency + t * (cur->lipFrequency - prev->lipFrequency);
        // Damping is interpolated here too, unlike in the two crossfades.
        const double d = prev->lipDamping + t * (cur->lipDamping - prev->lipDamping);
        const double gain = prev->noteGain + t * (cur->noteGain - prev->noteGain);
        lip_valve_lips_to(m, F, d, gain);
        m->blend->lipFrequency = F;
        m->blend->lipDamping = d;
        m->blend->noteGain = gain;
    }
    finish_transition_step(m, lip_valve_steady_bore_stage);
    return m->pb;
}

// Re-entry: blend -> previous in 64 steps, then the ordinary transition.
double reentry_step(LipValveModel* m, int which, LipValveBoreStage successor)
{
    // `which` selects both the blending rule and the counter: 0 same bore, 1 two bores, 2 glide.
    // The counter is a reference into the model, as the step has to survive from one sample's call
    // to the next.
    int& j = m->reentryCounter[which];
    const double t = j / 64.0;
    LipValveNoteSet* prev = m->previous;
    LipValveNoteSet* bl = m->blend;
    double P0, P1, d;
    if (which == 0) {
        const double bore = bore_of(m, prev);
        P0 = bore + lip_valve_modes(m, bl);
        P1 = bore + lip_valve_modes(m, prev);
        d = prev->lipDamping;
    } else if (which == 1) {
        P0 = bore_of(m, bl) + lip_valve_modes(m, bl);
        P1 = bore_of(m, prev) + lip_valve_modes(m, prev);
        d = prev->lipDamping;
    } else {
        // As in the ordinary glide, one moving delay serves both ends, here between the blend
        // set's bore and the previous note's.
        LipValveNoteSet* gl = m->glide;
        lip_valve_set_bore_delay(m, gl, bl->boreFrequency + t * (prev->boreFrequency - bl->boreFrequency));
        const double bore = bore_of(m, gl);
        P0 = bore + lip_valve_modes(m, bl);
        P1 = bore + lip_valve_modes(m, prev);
        d = bl->lipDamping + t * (prev->lipDamping - bl->lipDamping);
    }
    m->pb = P0 + t * (P1 - P0);
    const double F = bl->lipFrequency + t * (prev->lipFrequency - bl->lipFrequency);
    const double gain = bl->noteGain + t * (prev->noteGain - bl->noteGain);
    lip_valve_lips_to(m, F, d, gain);
    // Started from 0, j runs to 63, so t ends at 63/64. The crossfade counter stays at 0
    // throughout, because only the ordinary transitions advance it; the successor therefore begins
    // at t = 0, which is the previous note this blend has been heading for.
    if (j >= 63) {
        j = 0;
        m->boreStage = successor;
    } else {
        ++j;
    }
    return m->pb;
}

// A stage pointer takes only the model, so each variant needs a function of its own.
// lip_valve_bore_stage_kind also tells them apart by address.
double reentry_same_bore(LipValveModel* m) { return reentry_step(m, 0, same_bore_crossfade); }
double reentry_two_bores(LipValveModel* m) { return reentry_step(m, 1, two_bore_crossfade); }
double reentry_glide(LipValveModel* m) { return reentry_step(m, 2, bore_glide); }

void init_oscillator(VibratoOscillator* o)
{
    *o = VibratoOscillator{};
}

// Samples in one vibrato cycle, at least 1 because the vibrato stage uses it as a divisor: 5 Hz at
// 44100 gives 8820. Frequencies near zero or negative get the default 10.
int oscillator_period(double rate, double hz)
{
    if (hz < 1e-7)
        return 10;
    const double p = rate / hz;
    // Written as a negated comparison so that NaN is caught as well; converting such a value to
    // int would be undefined.
    if (!(p < 2147483647.0))
        return 2147483647;
    return std::max(1, static_cast<int>(p));
}

void set_envelope_defaults(ThreeSegmentEnvelope* env, int rise, double level, double first)
{
    *env = ThreeSegmentEnvelope{};
    env->rise = rise;
    // With no fall and no overshoot the peak equals the level, so the envelope is just the first
    // ramp and the rise.
    env->fall = 0;
    env->overshoot = 0.0;
    env->level = level;
    env->firstTarget = first;
    env->start = 0.0;
    env->firstLength = 100;
}

} // namespace

LipValveBoreStageKind lip_valve_bore_stage_kind(const LipValveModel* m)
{
    // A null model, an unset stage or a stage from elsewhere matches none of the comparisons and
    // ends as Other.
    const LipValveBoreStage s = m ? m->boreStage : nullptr;
    if (s == lip_valve_steady_bore_stage)
        return LipValveBoreStageKind::Steady;
    if (s == same_bore_crossfade)
        return LipValveBoreStageKind::SameBoreCrossfade;
    if (s == two_bore_crossfade)
        return LipValveBoreStageKind::TwoBoreCrossfade;
    if (s == bore_glide)
        return LipValveBoreStageKind::BoreGlide;
    if (s == reentry_same_bore)
        return LipValveBoreStageKind::ReentrySameBore;
    if (s == reentry_two_bores)
        return LipValveBoreStageKind::ReentryTwoBores;
    if (s == reentry_glide)
        return LipValveBoreStageKind::ReentryGlide;
    return LipValveBoreStageKind::Other;
}

const LipValveNoteTable& lip_valve_note_table()
{
    return kNoteTable;
}

// With S = 0, P = 15000, B = 100, A = 1000, L = 18000 and no overshoot or fall, n = 50 gives 7500,
// n = 600 gives 16500, and from n = 1100 on the value is 18000.
double three_segment_envelope_value(const ThreeSegmentEnvelope& e, std::int64_t n)
{
    const double nd = static_cast<double>(n);
    const std::int64_t B = e.firstLength;
    const std::int64_t A = e.rise;
    const std::int64_t H = e.fall;
    const double peak = e.level * (1.0 + e.overshoot);
    // For n from 0 up, B = 0 never enters this branch, so it cannot divide by zero.
    if (n < B)
        return e.start + (e.firstTarget - e.start) * nd / static_cast<double>(B);
    // The upper bound is inclusive so that the peak is hit exactly at n = B + A. A rise of 0
    // returns the peak directly instead of dividing by zero.
    if (n <= B + A)
        return A > 0 ? e.firstTarget + (nd - B) * (peak - e.firstTarget) / static_cast<double>(A) : peak;
    // Past the rise this holds only when H is above 0, which keeps the division valid. With L =
    // 18000, o = 0.1 and H = 200 the value falls from 19800 through 18900 at the halfway point.
    if (n < B + A + H)
        return peak + (nd - B - A) * (e.level - peak) / static_cast<double>(H);
    return e.level;
}

double linear_ramp_value(const LinearRamp& r, int step)
{
    if (step <= 0)
        return r.start;
    if (step < r.steps)
        return r.start + step * r.increment;
    // Returns the target itself, so no rounding from the increments remains once the ramp is over.
    return r.target;
}

void lip_valve_vibrato_set_rate(VibratoOscillator* o, double rate)
{
    if (!o)
        return;
    o->rate = rate;
    o->phaseIncrement = o->frequency / rate * kTwoPi;
    o->period = oscillator_period(rate, o->frequency);
    // The counter is a position in samples at the old rate, so it starts again from 0.
    o->phaseCounter = 0;
}

// The pressure, noise level, envelope length and rate must already be in the model, since they are
// copied from it here. Records that exist are reused and reset, so it can run again on the same
// model. A failed allocation returns 1 and leaves what was already made attached to the model.
int lip_valve_init_notes(LipValveModel* m)
{
    ThreeSegmentEnvelope** envs[3] = {&m->pressureEnvelope, &m->dampingEnvelope, &m->noiseEnvelope};
    for (ThreeSegmentEnvelope** e : envs) {
        if (!*e)
            *e = new (std::nothrow) ThreeSegmentEnvelope{};
        if (!*e)
            return 1;
    }
    const int rise = std::max(1, m->envelopeLength);
    set_envelope_defaults(m->pressureEnvelope, rise, m->rampTarget, 15000.0);
    set_envelope_defaults(m->dampingEnvelope, rise, 0.9, 0.9);
    set_envelope_defaults(m->noiseEnvelope, rise, m->noiseLevel, m->noiseLevel);
    m->envelopeStage = lip_valve_attack_envelope_stage;

    if (!m->noteControl)
        m->noteControl = new (std::nothrow) LipValveNoteControl{};
    if (!m->noteControl)
        return 1;
    *m->noteControl = LipValveNoteControl{};
    // The reset above cleared the back pointer, table, rate and hook, so they are filled in after
    // it.
    m->noteControl->model = m;
    // The model gets its own copy of the rows, and note-on reads that copy, not the factory table.
    m->noteControl->table = kNoteTable;
    m->noteControl->sampleRate = m->fs;
    m->noteControl->bendHook = lip_valve_bend_lips;

    VibratoOscillator** osc[3] = {&m->vibratoA, &m->vibratoB, &m->vibratoC};
    for (VibratoOscillator** o : osc) {
        if (!*o)
            *o = new (std::nothrow) VibratoOscillator{};
        if (!*o)
            return 1;
        init_oscillator(*o);
    }
    return 0;
}

int lip_valve_update_envelope_length(LipValveModel* m)
{
    if (!m || !m->pressureEnvelope)
        return 1;
    const ThreeSegmentEnvelope* envs[3] = {m->pressureEnvelope, m->dampingEnvelope, m->noiseEnvelope};
    int len = 0;
    // Takes the longest rise plus fall of the three envelopes; the first ramp is not counted.
    for (const ThreeSegmentEnvelope* e : envs)
        len = std::max(len, e->rise + e->fall);
    m->envelopeLength = len;
    return 0;
}

void lip_valve_attack_envelope_stage(LipValveModel* m)
{
    // Counting comes first, so the first sample after a fresh note evaluates the envelopes at 1,
    // not 0.
    ++m->envelopeCounter;
    m->mouthPressure = three_segment_envelope_value(*m->pressureEnvelope, m->envelopeCounter);
    m->noiseLevel = three_segment_envelope_value(*m->noiseEnvelope, m->envelopeCounter);
}

// Loads a note and picks how the sound gets there: a slur installs a transition stage and lets the
// pressure envelope run on, a fresh note installs the steady stage and restarts the attack.
// Returns 1 without changing anything when the note control or current set does not exist yet.
int lip_valve_note_on(LipValveModel* m, int note)
{
    if (!m || !m->noteControl || !m->current)
        return 1;
    LipValveNoteControl* nc = m->noteControl;
    // 1. pressure targets
    m->rampTarget = m->targetPressure;
    m->pressureEnvelope->level = m->targetPressure;
    // 2. load the row
    const int r = std::clamp(note - kLipValveLowestNote, 0, kLipValveNoteRows - 1);
    // Notes outside the table use its nearest end: 30 plays the row of note 40, and 90 that of
    // note 84.
    const LipValveNoteRow& row = nc->table.rows[r];
    // Has to precede the writes below, because the transition stages read the old note, with its
    // ringing modes, from the previous set.
    copy_set(m->previous, m->current);
    LipValveNoteSet* cur = m->current;
    cur->lipFrequency = row.lipFrequency;
    cur->lipDamping = row.lipDamping;
    cur->modesFlag = row.modesFlag;
    cur->noteGain = nc->noteGainSwitch ? row.gain : m->noteGain;
    for (BoreMode& mode : cur->modes) {
        // The new note's resonators start silent; the old note's state lives on in the previous
        // set.
        mode.y1 = 0.0;
        mode.y2 = 0.0;
    }
    lip_valve_set_bore_delay(m, cur, row.boreFrequency);
    lip_valve_copy_kernel(m, cur);
    cur->modes[0].amplitude = row.mode1Amplitude;
    cur->modes[1].amplitude = row.mode2Amplitude;
    lip_valve_set_mode_frequency(m, 0, row.mode1Frequency);
    lip_valve_set_mode_frequency(m, 1, row.mode2Frequency);
    if (nc->noteGainSwitch)
        m->noteGain = row.gain;
    // A row flagged with slurAttack counts as a fresh note even while another one is sounding.
    const bool legato = nc->sounding == 1 && row.slurAttack == 0;
    if (legato) {
        // Notes 60 and 64 both have bore 140, so J is 0 and a slur between them shares one bore.
        // From 60 to 61 the bore goes to about 100.1, which is a jump.
        const double J = row.boreFrequency - m->previous->boreFrequency;
        // Must be read before the counter is cleared below. During a re-entry the counter is still
        // 0, so a further note then also counts as interrupting a transition.
        const bool running = m->crossfadeCounter < m->crossfadeLength;
        const bool jump = std::fabs(J) > 1.0;
        // From rest the ordinary transition can start at the previous note. When one is
        // interrupted, the lips are between two notes, so a re-entry first leads from the blend
        // set to the previous one.
        if (!running)
            m->boreStage = !jump ? same_bore_crossfade : (m->glideFlag ? bore_glide : two_bore_crossfade);
        else
            m->boreStage = !jump ? reentry_same_bore : (m->glideFlag ? reentry_glide : reentry_two_bores);
        m->crossfadeCounter = 0;
    } else {
        // Gives the blend set a complete note, bore and modes included, for a later re-entry to
        // start from.
        copy_set(m->blend, cur);
        m->boreStage = lip_valve_steady_bore_stage;
        m->outputGain = m->defaultOutputGain;
    }
    // Done for slurs and fresh notes alike, so bore_glide finds the new note's kernel in place and
    // has only the delay to move.
    copy_set(m->glide, cur);
    nc->sounding = 1;
    // Finds the highest lip frequency reachable with the same fingering from this row up. Note 60
    // has fingering 0, whose highest row is 1453.4, so the upper bend limit becomes 1553.4.
    double upper = row.lipFrequency;
    for (int i = r; i < kLipValveNoteRows; ++i)
        if (nc->table.rows[i].fingering == row.fingering)
            upper = std::max(upper, nc->table.rows[i].lipFrequency);
    nc->bendRange.upperLimit = 100.0 + upper;
    nc->bendRange.baseLipFrequency = row.lipFrequency;
    nc->bendRange.noteBoreFrequency = row.boreFrequency;
    // 3. leave release
    m->releaseFlag = 0;
    // 4. fresh note: restart the attack
    if (!legato) {
        // A fresh note takes its reflection gain from the remembered log gain, dropping whatever
        // logGain had become since.
        m->logGain = m->logGainMemory;
        m->envelopeCounter = 0;
        // The exponential keeps G negative for any g: 0 gives -1, and -0.3 gives about -0.74.
        m->reflectionGain = -std::exp(m->logGain);
        // The attack starts from the pressure and noise present now, so a note played over a
        // sounding or fading one does not jump to 0 first.
        m->pressureEnvelope->start = m->mouthPressure;
        m->noiseEnvelope->start = m->noiseLevel;
        m->pressureEnvelope->firstLength = 100;
        m->noiseEnvelope->firstLength = 100;
    }
    // 5. lip buzz
    m->lips->buzzCounter = 0;
    // Slurred notes restart the buzz as well, since this lies outside the fresh-note branch.
    m->lips->lipHook = lip_valve_lip_buzz;
    return 0;
}

int lip_valve_set_vibrato_frequency(LipValveModel* m, double hz)
{
    if (!m || !m->vibratoA)
        return 1;
    // All three oscillators share the frequency, while each keeps its amplitude and phase counter.
    // Setting the rate later recomputes increment and period from the stored frequency, so the two
    // calls may come in either order.
    VibratoOscillator* osc[3] = {m->vibratoA, m->vibratoB, m->vibratoC};
    for (VibratoOscillator* o : osc) {
        o->frequency = hz;
        o->angularFrequency = kTwoPi * hz;
        o->phaseIncrement = o->angularFrequency / o->rate;
        o->period = oscillator_period(o->rate, hz);
    }
    return 0;
}

int lip_valve_set_mode_frequency(LipValveModel* m, int mode, double hz)
{
    if (!m || !m->current || mode < 0 || mode > 1)
        return 1;
    BoreMode& bm = m->current->modes[mode];
    bm.frequency = hz;
    // Depends on the rate at the time of the call, so it has to be set again after fs changes. At
    // 44100, 441 Hz gives cos(0.0628), about 0.998. Only the current set is touched.
    bm.cw = std::cos(kTwoPi * hz / m->fs);
    return 0;
}

// Works in steps of 64 samples: each call evaluates the three oscillators once and moves their
// counters on by 64.
void lip_valve_vibrato_stage(LipValveModel* m)
{
    VibratoOscillator* osc[3] = {m->vibratoA, m->vibratoB, m->vibratoC};
    double v[3];
    for (int i = 0; i < 3; ++i) {
        VibratoOscillator* o = osc[i];
        // Shifts the phase by 0 to 19 samples at random. A number is drawn even at zero amplitude,
        // so each call takes three from the generator that all of the model's noise shares.
        const int r = m->random.next() % 20;
        v[i] = o->amplitude * std::cos(o->phaseOffset + o->phaseIncrement * (o->phaseCounter + r));
        // The sum is made in 64 bits because a very slow vibrato can have a period near the int
        // limit, where adding 64 would overflow.
        o->phaseCounter = static_cast<int>((static_cast<std::int64_t>(o->phaseCounter) + 64) % o->period);
    }
    m->lips->frequencyOffset += v[0] * m->lips->baseFrequency;
    m->noiseModulation = v[1] * m->noiseLevel;
    m->vibratoLogGain += v[2] * m->logGain;
}

// Maps the wheel to an offset from B, with 64 giving exactly 0. For B = 344 and an upper limit of
// 1553.4, value 96 gives +604.7, value 32 gives -147, and value 0 gives -294, which brings the
// lips to 50. The lower half meets 0 at the centre because lowerLimit is 50 as well.
void lip_valve_bend_lips(LipBendRange* range, LipValveModel* m, float value)
{
    if (!range || !m)
        return;
    const double v = value;
    const double B = m->lips->bendMemory + range->baseLipFrequency;
    double offset = 0.0;
    if (v > 64.0)
        offset = (v - 64.0) / 64.0 * (range->upperLimit - B);
    else if (v < 64.0)
        offset = (B - range->lowerLimit) * v / 64.0 + 50.0 - B;
    m->lips->bendOffset = offset;
}

void lip_valve_bend_tube(LipBendRange* range, LipValveModel* m, float value)
{
    if (!range || !m)
        return;
    const double target = static_cast<double>(value) - 64.0;
    LipValveNoteSet* cur = m->current;
    LinearRamp& ramp = cur->bendRamp;
    // Read before the ramp is overwritten, so a new bend starts from where the running one has got
    // to. From rest, value 96 makes the target 32, reached in 1000 steps of 0.032.
    const double present = linear_ramp_value(ramp, cur->bendStep);
    ramp.start = present;
    ramp.target = target;
    ramp.increment = (target - present) / ramp.steps;
    cur->bendStep = 0;
    cur->boreBend = target;
    // The glide set gets the same bend, so a glide in progress follows the wheel too.
    m->glide->boreBend = target;
    // Both delays are recomputed from the note's unbent bore frequency, so repeated bends do not
    // add up.
    lip_valve_set_bore_delay(m, cur, range->noteBoreFrequency);
    lip_valve_set_bore_delay(m, m->glide, range->noteBoreFrequency);
}

void lip_valve_bend_lips_and_tube(LipBendRange* range, LipValveModel* m, float value)
{
    if (!range || !m)
        return;
    // Must run first: it sets the boreBend that the lip offset is computed from.
    lip_valve_bend_tube(range, m, value);
    // The offset has the sign of the bend and is 0 at the centre. With bore 140, a kernel of 360
    // entries and a base frequency of 486, value 127 gives 2 / 500 * 63 * 486, about 122.5.
    const double offset = (static_cast<double>(value) / 127.0 + 1.0)
        / (range->noteBoreFrequency + m->kernelLength) * m->current->boreBend * m->lips->baseFrequency;
    m->lips->bendOffset = offset;
    // lip_valve_bend_lips adds this memory to its base, so a later lip bend is measured from here.
    m->lips->bendMemory = offset;
}

void lip_valve_lip_buzz(LipValveModel* m, double period)
{
    LipOscillator* l = m->lips;
    // The sine's phase comes from the sample count since note-on, not from a running sum, so each
    // buzz starts at phase 0 and gathers no rounding error.
    const std::int64_t n = l->buzzCounter;
    const double a = three_segment_envelope_value(l->buzzEnvelope, n);
    l->buzzCounter = n + 1;
    // No buzz (the usual case once the attack is over) costs no sine.
    l->buzzForce = a == 0.0 ? 0.0 : a * std::sin(l->buzzFrequency * period * 6.283185307179586 * static_cast<double>(n));
}

} // namespace OMVELA
