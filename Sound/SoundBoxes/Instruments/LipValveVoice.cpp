/*
 * Drives one lip-valve model as a one-note voice, turning controller totals and per-note tables
 * into its pressure, gain, noise, vibrato, bend and attack envelopes. The update methods report
 * their values before they test for a model, so reporting does not depend on one. A model for a
 * new rate is built aside, waits in m_pending and is swapped in by adoptRateChange; the old one
 * goes into m_retired, to be deleted by a later prepare, rebuild or release call. Most controls
 * work by blending two or four table values of the current note, and the expert parameters are
 * held as values from 0 to 1 mapped to real units.
 */
#include "Sound/SoundBoxes/Instruments/LipValveVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "Sound/GuiListener.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/Instruments/InstrumentEffects.h"

namespace OMVELA {

namespace {

// Upper limit, in samples, of the crossfade length that updateAttack gives the model; at 48 kHz it
// is about 1.6 s.
constexpr int kMaxCrossfade = 75000;
// Notes started within this of each other count as struck together.
constexpr float kStruckTogetherSeconds = 0.010f;

// Cuts toward zero, so 7.9 gives 7 and -7.9 gives -7; values an int cannot hold give 0.
int truncated(float v)
{
    // The test is written negated so that a NaN, which fails both comparisons, also returns 0. The
    // limit is the largest float below 2^31; casting anything larger to int would be undefined.
    if (!(v > -2147483520.0f && v < 2147483520.0f))
        return 0;
    return static_cast<int>(v);
}

} // namespace

LipValveVoice::LipValveVoice(int noteOffset) : m_note_offset(noteOffset)
{
    // breathInUse tests this pointer, so breath control counts as not in use until a listener is
    // given.
    mp_listener = nullptr;
}

LipValveVoice::~LipValveVoice()
{
    lip_valve_destroy(m_model);
    // Either slot may still hold a handover that was not adopted or not collected, so both are
    // emptied here; deleting null does nothing.
    delete m_pending.exchange(nullptr);
    delete m_retired.exchange(nullptr);
}

// ---- model life cycle -----------------------------------------------------------

LipValveModel* LipValveVoice::makeModel(float modelRate, int block)
{
    LipValveModel* m = lip_valve_new();
    if (!m)
        return nullptr;
    // A model that fails to initialise is destroyed here, so callers get either a ready model or
    // null and have nothing to clean up.
    if (lip_valve_init(m, modelRate) != 0) {
        lip_valve_destroy(m);
        return nullptr;
    }
    m->noteControl->pressureToGain = 0;
    if (glides()) {
        m->glideFlag = 1;
        lip_valve_set_pressure(m, 0.0);
    }
    lip_valve_set_rate(m, modelRate, block);
    m->blockHook = lip_valve_vibrato_stage;
    m->noteControl->noteGainSwitch = 0;
    // The model starts unblown; updatePressure gives it pressure only while a note sounds, and
    // updateAttack later fills the envelope targets zeroed below.
    lip_valve_set_pressure(m, 0.0);
    m->pressureEnvelope->firstTarget = 0.0;
    m->noiseEnvelope->firstTarget = 0.0;
    return m;
}

// Does the slow work of a rate change, building the model, on the calling thread, so that the
// audio thread has only pointers to swap.
void LipValveVoice::stageModel(float rate, int block)
{
    auto h = std::make_unique<Handover>();
    // The model is built for rates.modelRate, not for the rate passed in; the rates travel with it
    // so that adoptRateChange hands out both together.
    h->rates = rateChangeFor(rate, m_model_kind);
    h->model = makeModel(h->rates.modelRate, block);
    // On failure the handover is freed by its unique_ptr and m_newest_rate keeps its old value, so
    // a later rebuildModel at this rate tries again.
    if (!h->model)
        return;
    m_newest_rate = rate;
    // A model still waiting from an earlier change is replaced (never taken).
    delete m_pending.exchange(h.release(), std::memory_order_acq_rel);
}

void LipValveVoice::prepare(GuiListener* listener, int slotIndex, float rate, int blockSize, int)
{
    prepareBase(listener, slotIndex, rate, blockSize);
    // Until the expert sets another, a note's lips are buzzed at the pitch the
    // note is tuned to sound at in the model: its tempered frequency over its
    // pitch correction at mid pressure and timbre.
    for (int n = 0; n < kNoteCount; ++n) {
        const auto& t = m_tune_data[n][0];
        // The mean of the four cells at indices 4 and 5 on both axes, which is what bilinear
        // interpolation gives halfway between them.
        const float tune = 0.25f * (t[4][4] + t[4][5] + t[5][4] + t[5][5]);
        // Stored as 0 to 1 over 50 to 10000 Hz, the inverse of lipsForceFrequency: 440 Hz with a
        // correction of 1 gives 390 / 9950 = 0.0392. Pitches under 50 Hz are held at 50 Hz.
        m_lips_force_frequency[n] = clamp01((m_note_frequency[n] / tune - 50.0f) / 9950.0f);
    }
    // Gliding voices use half the host's block, but at least 1, since a block of one sample would
    // halve to 0.
    const int block = glides() ? std::max(1, blockSize / 2) : 64;
    // With no model yet there is nothing to swap out, so the first one is stored directly. If it
    // cannot be made, m_model stays null and renderModel writes silence.
    if (!m_model) {
        m_model = makeModel(m_model_rate, block);
        m_newest_rate = rate;
    } else if (m_model->fs != static_cast<double>(m_model_rate)) {
        // Prepared again at another rate: the model follows at the next block.
        delete m_retired.exchange(nullptr);
        // The retired slot is emptied first because adoptRateChange refuses a waiting model while
        // an older one still sits there.
        stageModel(rate, block);
    }
}

// Compares with the newest rate staged, not the rate of the model in use, so a second call while a
// model for that rate is still waiting does not build another.
void LipValveVoice::rebuildModel(float rate)
{
    delete m_retired.exchange(nullptr);
    // A host prepares again at the rate it had (after a program change, say):
    // the model stays, with the note it may just have been given.
    if (m_model != nullptr && rate == m_newest_rate)
        return;
    // The rendering stage takes the new rates with the new model, at the
    // start of a block on the audio thread (adoptRateChange).
    stageModel(rate, glides() ? 32 : 64);
}

void LipValveVoice::releaseModel()
{
    // Frees only what was swapped out. The current model and a waiting one stay, so a later
    // prepare at the same model rate goes on with the current model.
    delete m_retired.exchange(nullptr);
}

// Returns true only when a model was swapped in; otherwise change is left as it was.
bool LipValveVoice::adoptRateChange(RateChange& change)
{
    // Take over a model made for a new rate once the previous one was freed.
    if (!m_pending.load(std::memory_order_acquire) || m_retired.load(std::memory_order_acquire))
        return false;
    // stageModel may replace the waiting handover between the test above and this exchange; the
    // exchange takes whichever is there now, and only one side can obtain it.
    Handover* next = m_pending.exchange(nullptr, std::memory_order_acq_rel);
    if (!next)
        return false;
    change = next->rates;
    LipValveModel* previous = m_model;
    m_model = next->model;
    // The same handover carries the old model back, so the swap neither allocates nor frees
    // memory.
    next->model = previous;
    // This must come last: once the pointer is in the retired slot another thread may delete it,
    // so next must not be touched afterwards.
    m_retired.store(next, std::memory_order_release);
    return true;
}

void LipValveVoice::renderModel(float* out, int n)
{
    if (!m_model) {
        // The whole buffer is written even without a model, so the caller does not play stale
        // samples.
        std::fill(out, out + n, 0.0f);
    } else {
        lip_valve_render(m_model, out, n);
    }
}

void LipValveVoice::silenceModel()
{
    if (m_model)
        lip_valve_set_pressure(m_model, 0.0);
}

// ---- notes ----------------------------------------------------------------------

void LipValveVoice::startNote(int modelNote)
{
    // Rate changes are taken before anything below reads m_model, so that the note is tested and
    // started on one and the same model.
    takeRateChange();
    m_note_out_of_range = false;
    // Keys struck together (a chord into this one-note voice, its notes a few
    // samples apart) start the last of them afresh: the earlier ones have not
    // spoken, so there is nothing to slur from (a slur there began the note on
    // the first key's pressure and lips and burst about 3 dB over the note
    // played alone).
    if (m_note_sounding && m_model->noteControl && m_model->lips
        && static_cast<float>(m_model->lips->buzzCounter) < kStruckTogetherSeconds * m_model_rate) {
        // Both flags are cleared so that voice and model agree that this is a new note. At a model
        // rate of 48000 the limit is 480 samples: a buzz counter of 300 restarts the note, one of
        // 600 slurs.
        m_note_sounding = false;
        m_model->noteControl->sounding = 0;
    }
    // Set only around beginNoteTransition: an attackBuzz call made during it applies the slur
    // kick, while later attack updates use factors of 1.
    m_slur_start = m_note_sounding;
    beginNoteTransition(modelNote);
    m_slur_start = false;
    lip_valve_note_on(m_model, modelNote);
    publishExpertParameters();
}

// The key number is ignored, since the voice holds one note. Unlike allNotesOff, this does not
// itself reset m_current_note.
void LipValveVoice::noteOff(int)
{
    if (!m_model)
        return;
    lip_valve_release(m_model);
    endNoteTransition();
}

void LipValveVoice::allNotesOff()
{
    if (!m_model)
        return;
    m_current_note = -1;
    lip_valve_release(m_model);
}

int LipValveVoice::getCurrentNote()
{
    // Turns the model's note number back into the key's: with an offset of 12, note 60 is reported
    // as 48. Any negative note means none and gives -1.
    return m_current_note < 0 ? -1 : m_current_note - m_note_offset;
}

void LipValveVoice::setBreathController(bool inUse)
{
    // updatePressure reads this flag to leave the pressure unshaped; breathInUse asks the listener
    // instead.
    m_breath_controller = inUse;
}

void LipValveVoice::setAutomationEnvelope(int, AutomationEnvelope envelope)
{
    envelope.points.clear();
}

float LipValveVoice::getMuteParameter(int id)
{
    return m_mute->getParameter(id);
}

void LipValveVoice::setMuteParameter(int id, float value)
{
    m_mute->setParameter(id, value);
}

bool LipValveVoice::breathInUse()
{
    return mp_listener != nullptr && mp_listener->usesBreathController();
}

// ---- parameter updates ----------------------------------------------------------

void LipValveVoice::updatePressure()
{
    // The reported values are the unshaped ones; beginnerPressure changes only what goes to the
    // model.
    const float total = getTotal(kPressure);
    report(kindId(kPressure), getBaseAndController(kPressure));
    report(automationId(kPressure), total);
    if (!m_model)
        return;
    float v = total;
    if (!m_expert_mode && !m_breath_controller)
        v = beginnerPressure(v);
    const float m = getTotal(kNoise);
    const int n = noteColumn();
    if (m_note_sounding) {
        const float* c = m_glide_current; // P[0][0], P[0][1], P[1][0], P[1][1]
        // Bilinear blend of the four corner pressures over pressure v and noise m. Corners 0, 10,
        // 100 and 130 at v = m = 0.5 give 0 + 50 + 0.5 * (10 + 0.5 * 20) = 60, their mean.
        const float p = c[0] + v * (c[2] - c[0]) + m * ((c[1] - c[0]) + v * (c[3] + c[0] - c[1] - c[2]));
        lip_valve_set_pressure(m_model, p);
    }
    // The lip buzz level follows the same shaped pressure, so blowing pressure and buzz move
    // together; under breath control it is scaled by the pressure base as well.
    float level = blend(m_tab_lips_force_target[0][n], m_tab_lips_force_target[1][n], v);
    if (breathInUse())
        level *= m_base[kPressure];
    if (m_note_sounding)
        m_model->lips->buzzEnvelope.level = level;
}

void LipValveVoice::updatePitch()
{
    const float total = getTotal(kPitch);
    report(kindId(kPitch), getBaseAndController(kPitch));
    report(automationId(kPitch), total);
    if (!m_model)
        return;
    // Bend position from 0 (fully down) to 1 (fully up), with 0.5 as no bend; 0.75 is half the
    // upward bend in both modes.
    const float m = clamp01(total * m_modulation_factor1);
    if (!m_expert_mode) {
        // The wheel bends the sounding pitch evenly, by resampling, so the
        // note keeps its partial and its level; the lips and the tube bend
        // (the per-note limits and kinds) are the expert's.
        setBend((m - 0.5f) * 2.0f * kWheelBendCents);
        return;
    }
    // Clears any resampling bend left from the other mode, which would otherwise add to the bend
    // of the lips and tube.
    setBend(0.0f);
    const int n = noteColumn();
    const int set = m_bend_set == 1 ? 1 : 0;
    float v;
    bool lipsAndTube;
    if (m > 0.5f) {
        const float high = m_tab_high_bend_max[set][n];
        // Both halves give 64 at the centre, so the bend has no jump there. With a high limit of
        // 127, m = 0.75 gives 64 + 63 * 0.25 * 2 = 95.5.
        v = 64.0f + (high - 64.0f) * (m - 0.5f) * 2.0f;
        lipsAndTube = m_tab_high_bend_kind[set][n] != 0.0f;
    } else {
        const float low = m_tab_low_bend_min[set][n];
        v = low + (64.0f - low) * m * 2.0f;
        lipsAndTube = m_tab_low_bend_kind[set][n] != 0.0f;
    }
    // A nonzero kind bends lips and tube with the unrounded value; otherwise the hook chosen by
    // kPitchBendKind gets it cut to a whole number, 95.5 becoming 95.
    LipBendRange* range = &m_model->noteControl->bendRange;
    if (lipsAndTube)
        lip_valve_bend_lips_and_tube(range, m_model, v);
    else if (m_model->noteControl->bendHook)
        m_model->noteControl->bendHook(range, m_model, static_cast<float>(truncated(v)));
}

void LipValveVoice::updateTimbre()
{
    const float total = getTotal(kTimbre);
    report(kindId(kTimbre), getBaseAndController(kTimbre));
    report(automationId(kTimbre), total);
    if (!m_model || !m_note_sounding)
        return;
    const float x = clamp01(total * m_modulation_factor2);
    const int n = noteColumn();
    // The blend is made on the log gain; the reflection gain is minus the exponential of it, as
    // the release steps of lip_valve_steady_run show.
    lip_valve_set_log_gain(m_model, blend(m_tab_timbre[0][n], m_tab_timbre[1][n], x));
}

void LipValveVoice::updateNoise()
{
    const float total = getTotal(kNoise);
    report(kindId(kNoise), getBaseAndController(kNoise));
    report(automationId(kNoise), total);
    if (!m_model)
        return;
    // This is the plain pressure total, not passed through beginnerPressure as it is in
    // updatePressure.
    const float p = getTotal(kPressure);
    const int n = noteColumn();
    const float c00 = m_tab_noise[0][0][n], c01 = m_tab_noise[0][1][n];
    const float c10 = m_tab_noise[1][0][n], c11 = m_tab_noise[1][1][n];
    // Bilinear, the first table index for pressure and the second for noise; with both at 1 the
    // terms cancel down to c11.
    const float level = c00 + p * (c10 - c00) + total * ((c01 - c00) + p * (c11 + c00 - c01 - c10));
    // The level is written twice: noiseLevel is what the rendering reads for each sample, and the
    // envelope's level keeps a running attack from heading for the older value.
    m_model->noiseLevel = level;
    m_model->noiseEnvelope->level = level;
}

void LipValveVoice::updateVibrato()
{
    const float total = getTotal(kVibrato);
    report(kindId(kVibrato), getBaseAndController(kVibrato));
    report(automationId(kVibrato), total);
    if (!m_model)
        return;
    // The depth is not clamped and can pass 1: a factor of 0.05 gives exactly the total, a factor
    // of 0.5 gives 1.9 times it.
    const float h = (m_modulation_factor3 * 2.0f + 0.9f) * total;
    const int n = noteColumn();
    m_model->vibratoB->amplitude = blend(m_tab_vibrato_noise_amplitude[0][n], m_tab_vibrato_noise_amplitude[1][n], h);
    if (!m_expert_mode) {
        // A player's vibrato swings the pitch by the same depth on every
        // note (the resampler swings it); the breath noise still follows.
        setVibratoDepth(clamp01(total) * kFullVibratoCents);
        // The model's own pressure and pitch swings are switched off here, or the vibrato would be
        // made twice, once in the model and once by the resampler.
        m_model->vibratoA->amplitude = 0.0;
        m_model->vibratoC->amplitude = 0.0;
        return;
    }
    // In expert mode the model makes the vibrato, so the resampler's share is removed.
    setVibratoDepth(0.0f);
    m_model->vibratoA->amplitude = blend(m_tab_vibrato_pressure_amplitude[0][n], m_tab_vibrato_pressure_amplitude[1][n], h);
    m_model->vibratoC->amplitude = blend(m_tab_vibrato_pm_amplitude[0][n], m_tab_vibrato_pm_amplitude[1][n], h);
}

void LipValveVoice::updateVibratoFrequency()
{
    const float total = getTotal(kVibratoFrequency);
    report(kindId(kVibratoFrequency), getBaseAndController(kVibratoFrequency));
    report(automationId(kVibratoFrequency), total);
    if (!m_model)
        return;
    const float h = (m_modulation_factor3 * 2.0f + 0.9f) * total;
    const int n = noteColumn();
    const float hz = blend(m_tab_vibrato_freq[0][n], m_tab_vibrato_freq[1][n], h);
    lip_valve_set_vibrato_frequency(m_model, hz);
    // The voice's own copy is held to 0 to 20 Hz, while the model gets the blended value as it is.
    m_vibrato_hz = std::clamp(hz, 0.0f, 20.0f);
}

void LipValveVoice::updateMuteOrGrowl()
{
    const float total = getTotal(kMutePosition);
    report(kindId(kMutePosition), getBaseAndController(kMutePosition));
    report(automationId(kMutePosition), total);
    // The mute position runs against the controller: a total of 0.2 sets 0.8. No model is needed,
    // since only the mute object changes.
    m_mute->setMutePosition(1.0f - total);
}

// Sets how the lip buzz begins: its first target, its rise time and its frequency. The level that
// follows is updatePressure's.
void LipValveVoice::attackBuzz(float a, int n)
{
    const int k = m_attack_kind;
    ThreeSegmentEnvelope& buzz = m_model->lips->buzzEnvelope;
    const float force = blend(m_tab_lips_force_start[k][0][n], m_tab_lips_force_start[k][1][n], a);
    const float time = blend(m_tab_lips_force_time[k][0][n], m_tab_lips_force_time[k][1][n], a);
    // A slur reaches lips that already buzz: the note's slur kick.
    const float forceFactor = m_slur_start ? m_tab_slur_kick[0][n] : 1.0f;
    const float timeFactor = m_slur_start ? m_tab_slur_kick[1][n] : 1.0f;
    // The rise is at least one sample. In a slur, a time of 400 with a kick factor of 0.5 gives
    // 200 samples.
    buzz.rise = std::max(1, truncated(time * timeFactor));
    buzz.firstTarget = force * forceFactor;
    m_model->lips->buzzFrequency = lipsForceFrequency(n);
}

void LipValveVoice::updateAttack()
{
    // The control is turned round, so 0.3 gives 0.7, and a control at 0 selects the second entry
    // of each table pair.
    const float a = 1.0f - (m_base[kAttack] + m_controller[kAttack]);
    report(kindId(kAttack), a);
    if (!m_model)
        return;
    const int n = noteColumn();
    const int k = std::clamp(m_attack_kind, 0, kAttackKinds - 1);
    const bool breath = breathInUse();
    LipValveModel* m = m_model;

    ThreeSegmentEnvelope* pe = m->pressureEnvelope;
    // The integer table times are blended as floats and cut back to whole samples. Each rise is
    // kept at 1 or more, while a fall may be 0.
    pe->rise = std::max(1, truncated(blend(static_cast<float>(m_tab_attack_pressure_time[k][0][n]),
                               static_cast<float>(m_tab_attack_pressure_time[k][1][n]), a)));
    pe->fall = std::max(0, truncated(blend(static_cast<float>(m_tab_attack_pressure_decay[k][0][n]),
                               static_cast<float>(m_tab_attack_pressure_decay[k][1][n]), a)));
    pe->firstTarget = blend(m_tab_attack_pressure_start[k][0][n], m_tab_attack_pressure_start[k][1][n], a);
    pe->overshoot = blend(m_tab_attack_pressure_over[k][0][n], m_tab_attack_pressure_over[k][1][n], a);
    if (breath) {
        // Under breath control the start and overshoot pressures are scaled by the pressure base;
        // the damping and noise envelopes below are not.
        pe->firstTarget *= m_base[kPressure];
        pe->overshoot *= m_base[kPressure];
    }

    ThreeSegmentEnvelope* de = m->dampingEnvelope;
    de->rise = std::max(1, truncated(blend(static_cast<float>(m_tab_attack_damping_time[k][0][n]),
                               static_cast<float>(m_tab_attack_damping_time[k][1][n]), a)));
    de->fall = std::max(0, truncated(blend(static_cast<float>(m_tab_attack_damping_decay[k][0][n]),
                               static_cast<float>(m_tab_attack_damping_decay[k][1][n]), a)));
    de->firstTarget = blend(m_tab_attack_damping_start[k][0][n], m_tab_attack_damping_start[k][1][n], a);
    de->overshoot = blend(m_tab_attack_damping_over[k][0][n], m_tab_attack_damping_over[k][1][n], a);

    ThreeSegmentEnvelope* ne = m->noiseEnvelope;
    ne->rise = std::max(1, truncated(blend(static_cast<float>(m_tab_attack_noise_time[k][0][n]),
                               static_cast<float>(m_tab_attack_noise_time[k][1][n]), a)));
    ne->fall = std::max(0, truncated(blend(static_cast<float>(m_tab_attack_noise_decay[k][0][n]),
                               static_cast<float>(m_tab_attack_noise_decay[k][1][n]), a)));
    // Only the start of the noise is scaled by the noise base; the overshoot is taken from the
    // table unscaled.
    ne->firstTarget = blend(m_tab_attack_noise_start[k][0][n], m_tab_attack_noise_start[k][1][n], a) * m_base[kNoise];
    ne->overshoot = blend(m_tab_attack_noise_over[k][0][n], m_tab_attack_noise_over[k][1][n], a);

    attackBuzz(a, n);

    // Any kind other than 1 uses the first table, which keeps the index in range.
    const int kind = m_interpolation_kind == 1 ? 1 : 0;
    const float length = blend(static_cast<float>(m_tab_interpolation[kind][0][n]),
        static_cast<float>(m_tab_interpolation[kind][1][n]), a);
    m->crossfadeLength = std::clamp(truncated(length), 0, kMaxCrossfade);
    // Comes after the rise and fall times are written: rendering steps the attack envelopes only
    // up to envelopeLength, which has to fit the new times.
    lip_valve_update_envelope_length(m);
}

// ---- expert parameters ------------------------------------------------------------

float LipValveVoice::lipsForceFrequency(int note) const
{
    // Maps 0 to 50 Hz and 1 to 10000 Hz; notes outside the table use its nearest end.
    return m_lips_force_frequency[std::clamp(note, 0, kNoteCount - 1)] * 9950.0f + 50.0f;
}

float LipValveVoice::getExpertParameter(int id)
{
    switch (id) {
    case ParamId::kLipsForceFrequency: return m_lips_force_frequency[tableNote()];
    // Kinds 0 to 3 are spread over 0 to 1. The factor lies slightly above a third, so that a value
    // read here and set again is not truncated to the kind below.
    case ParamId::kPitchBendKind: return static_cast<float>(m_bend_kind) * 0.33333334f;
    case ParamId::kDampingOffset: return (m_damping_offset + 0.005f) * 100.0f;
    default: return InstrumentClass::getExpertParameter(id);
    }
}

void LipValveVoice::setExpertParameter(int id, float value)
{
    switch (id) {
    case ParamId::kLipsForceFrequency:
        m_lips_force_frequency[tableNote()] = clamp01(value);
        report(id, m_lips_force_frequency[tableNote()]);
        return;
    case ParamId::kPitchBendKind:
        m_bend_kind = truncIndex(value * 3.0f, 0, 3);
        // Kinds 0 and 3 both end up with the lips-only hook.
        if (m_model)
            m_model->noteControl->bendHook = m_bend_kind == 1 ? lip_valve_bend_tube
                : m_bend_kind == 2                          ? lip_valve_bend_lips_and_tube
                                                            : lip_valve_bend_lips;
        return;
    case ParamId::kDampingOffset:
        // Maps 0 to 1 onto -0.005 to 0.005, so 0.5 is no offset and 0.75 gives 0.0025;
        // getExpertParameter undoes this.
        m_damping_offset = clamp01(value) * 0.01f - 0.005f;
        if (m_model)
            m_model->lipDampingOffset = m_damping_offset;
        return;
    default:
        InstrumentClass::setExpertParameter(id, value);
    }
}

// Names and entry limits of the expert values come from the parameter table;
// every other id spans 0..1 and has no name here.
float LipValveVoice::getExpertMinimum(int id)
{
    const ParamId::Descriptor& d = ParamId::describe(id);
    return d.owner == ParamId::Owner::Expert ? d.minimum : 0.0f;
}

float LipValveVoice::getExpertMaximum(int id)
{
    if (id == ParamId::kHighBend1Max || id == ParamId::kHighBend2Max) {
        // The limit depends on the note being played, not on the table note; with no note (-1) it
        // is 127.
        const int note = m_current_note;
        if (note == 49)
            return 254.0f;
        if (note == 62)
            return 508.0f;
        return note < 70 ? 127.0f : 254.0f;
    }
    const ParamId::Descriptor& d = ParamId::describe(id);
    return d.owner == ParamId::Owner::Expert ? d.maximum : 1.0f;
}

void LipValveVoice::getExpertParameterName(int id, char* out)
{
    // The mute choice and the fine tune are named with the model's prefix.
    if (id == ParamId::kAdvancedMuteChoice || id == ParamId::kFineTune)
        return;
    // An id without an expert name leaves out untouched, so the caller has to fill it beforehand.
    // The buffer must hold kTextSize characters.
    const ParamId::Descriptor& d = ParamId::describe(id);
    if (d.owner == ParamId::Owner::Expert && d.name[0] != '\0')
        std::snprintf(out, kTextSize, "%s", d.name);
}

void LipValveVoice::getExpertParameterText(int id, char* out)
{
    namespace P = ParamId;
    const double v = getExpertParameter(id);
    // Times are counted in samples of the model, so they are divided by the model's rate and not
    // the host's.
    const double rate = m_model_rate;
    const int n = tableNote();
    // Picks the second bend table for the four ids of the second set; the other ids use 0 or
    // ignore it.
    const int set = (id == P::kHighBend2Kind || id == P::kHighBend2Max || id == P::kLowBend2Kind || id == P::kLowBend2Min)
        ? 1 : 0;
    switch (id) {
    case P::kExpertPressure: std::snprintf(out, kTextSize, "%.0f", v * 120000.0); break;
    case P::kExpertNoise: std::snprintf(out, kTextSize, "%.2f", v * 55.0); break;
    case P::kExpertPitchOffset: std::snprintf(out, kTextSize, "%.2f", v * 126.0 + 1.0); break;
    case P::kAttackPressureTime: case P::kAttackPressureDecay: case P::kAttackDampingTime:
    case P::kAttackDampingDecay: case P::kAttackNoiseTime: case P::kAttackNoiseDecay:
    case P::kShortInterpolation: case P::kLongInterpolation:
        // The value spans 100 to 10000 samples: 0.5 is 5050 samples, shown as 0.1052 s at 48000.
        std::snprintf(out, kTextSize, "%.4f s", (v * 9900.0 + 100.0) / rate);
        break;
    case P::kAttackPressureStart: std::snprintf(out, kTextSize, "%.0f", v * 142000.0 + 8000.0); break;
    case P::kAttackPressureOver: std::snprintf(out, kTextSize, "%.1f%%", v * 400.0); break;
    case P::kAttackDampingStart: std::snprintf(out, kTextSize, "%.3f", v * 3.0); break;
    case P::kAttackDampingOver: std::snprintf(out, kTextSize, "%.1f%%", v * 100.0); break;
    case P::kAttackNoiseStart: std::snprintf(out, kTextSize, "%.1f %%", v * 100000.0); break;
    case P::kAttackNoiseOver: std::snprintf(out, kTextSize, "%.1f %%", (v + 1.0) * 100.0); break;
    case P::kLipsForceTime: std::snprintf(out, kTextSize, "%.4f s", (v * 9990.0 + 10.0) / rate); break;
    case P::kLipsForceStart: std::snprintf(out, kTextSize, "%.1f", v * 1000.0); break;
    case P::kLipsForceTarget: std::snprintf(out, kTextSize, "%.1f", v * 3000.0); break;
    case P::kLipsForceFrequency: std::snprintf(out, kTextSize, "%.0f Hz", v * 9950.0 + 50.0); break;
    case P::kVibratoAmplitude: case P::kVibratoNoiseAmplitude: case P::kVibratoDecayAmplitude:
        std::snprintf(out, kTextSize, "%.3f", v);
        break;
    case P::kVibratoRate: std::snprintf(out, kTextSize, "%.2f Hz", v * 19.9 + 0.1); break;
    case P::kPitchBendKind: {
        static const char* const kinds[3] = {"Lips Only", "Tube Only", "Tube and Lips"};
        // Kind 3 can be stored but has no name here, so the text is then left as it was.
        if (m_bend_kind >= 0 && m_bend_kind < 3)
            std::snprintf(out, kTextSize, "%s", kinds[m_bend_kind]);
        break;
    }
    case P::kDampingOffset: std::snprintf(out, kTextSize, "%.2f", v * 0.01 - 0.005); break;
    case P::kHighBend1Kind: case P::kHighBend2Kind:
        std::snprintf(out, kTextSize, "%s", m_tab_high_bend_kind[set][n] == 0.0f ? "Lips Only" : "Lips & Tube");
        break;
    case P::kLowBend1Kind: case P::kLowBend2Kind:
        std::snprintf(out, kTextSize, "%s", m_tab_low_bend_kind[set][n] == 0.0f ? "Lips Only" : "Lips & Tube");
        break;
    case P::kHighBend1Max: case P::kHighBend2Max:
        // Shows the table entry itself, in the same units as the bend value of updatePitch, where
        // 64 is no bend.
        std::snprintf(out, kTextSize, "%.2f", static_cast<double>(m_tab_high_bend_max[set][n]));
        break;
    case P::kLowBend1Min: case P::kLowBend2Min:
        std::snprintf(out, kTextSize, "%.2f", static_cast<double>(m_tab_low_bend_min[set][n]));
        break;
    default: break;
    }
}

} // namespace OMVELA
