// Instrument model base: construction, note lifecycle and legato glide,
// small helpers shared by the models.

#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "Sound/GuiListener.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/Instruments/InstrumentEffects.h"

namespace OMVELA {

InstrumentClass::InstrumentClass()
    : m_mute(std::make_unique<Mute>()),
      m_materiau(std::make_unique<Materiau>()),
      m_equalizer(std::make_unique<Equalizer>()),
      m_network(std::make_unique<OversampledFilterNetwork>())
{
    m_scratch_channels[0] = m_scratch;

    // Until prepare fills them with the model's defaults, the tables hold
    // zeros and an identity pitch correction; nothing reads garbage.
    std::fill_n(&m_tab_attack_pressure_time[0][0][0], kAttackKinds * 2 * kNoteCount, 0);
    std::fill_n(&m_tab_attack_pressure_decay[0][0][0], kAttackKinds * 2 * kNoteCount, 0);
    std::fill_n(&m_tab_attack_pressure_start[0][0][0], kAttackKinds * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_attack_pressure_over[0][0][0], kAttackKinds * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_attack_damping_time[0][0][0], kAttackKinds * 2 * kNoteCount, 0);
    std::fill_n(&m_tab_attack_damping_decay[0][0][0], kAttackKinds * 2 * kNoteCount, 0);
    std::fill_n(&m_tab_attack_damping_start[0][0][0], kAttackKinds * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_attack_damping_over[0][0][0], kAttackKinds * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_attack_noise_time[0][0][0], kAttackKinds * 2 * kNoteCount, 0);
    std::fill_n(&m_tab_attack_noise_decay[0][0][0], kAttackKinds * 2 * kNoteCount, 0);
    std::fill_n(&m_tab_attack_noise_start[0][0][0], kAttackKinds * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_attack_noise_over[0][0][0], kAttackKinds * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_lips_force_time[0][0][0], kAttackKinds * 2 * kNoteCount, 0);
    std::fill_n(&m_tab_lips_force_start[0][0][0], kAttackKinds * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_release[0][0][0], kAttackKinds * 2 * kNoteCount, 0.0f);
    // 100 is also the lower bound applyRateChange() enforces when it converts this table.
    std::fill_n(&m_tab_interpolation[0][0][0], 2 * 2 * kNoteCount, 100);
    std::fill_n(&m_tab_lips_force_target[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_slur_kick[0][0], 2 * kNoteCount, 1.0f);
    std::fill_n(&m_tab_pressure[0][0][0], 2 * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_noise[0][0][0], 2 * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_timbre[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_pitch_offset[0][0][0], 2 * 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_humanisation_amplitude[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_humanisation_random_freq[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_humanisation_low_pass_filter[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_vibrato_pressure_amplitude[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_vibrato_noise_amplitude[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_vibrato_pm_amplitude[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_vibrato_freq[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_high_bend_kind[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_low_bend_kind[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_high_bend_max[0][0], 2 * kNoteCount, 127.0f);
    std::fill_n(&m_tab_low_bend_min[0][0], 2 * kNoteCount, 1.0f);
    std::fill_n(&m_tab_slap_length[0][0], 2 * kNoteCount, 0.001f);
    std::fill_n(&m_tab_slap_gain[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(&m_tab_click_gain[0][0], 2 * kNoteCount, 0.0f);
    std::fill_n(m_tab_click_sample, kNoteCount, 0);
    std::fill_n(m_fine_tune, kNoteCount, 0.5f);
    // 1.0 is the neutral correction, the same value getTuneValue() answers for indices outside the
    // grid.
    std::fill_n(&m_tune_data[0][0][0][0], kNoteCount * kTuneSets * kTuneGrid * kTuneGrid, 1.0f);
    // Numbering matches NOTE_FREQUENCY_TABLE, with A = 440 Hz at 57, but the values are cut to
    // whole hertz: note 58 is 466 instead of 466.16, and note 0 is 16.
    for (int n = 0; n < kNoteCount; ++n)
        m_note_frequency[n] = std::trunc(440.0f * std::pow(2.0f, static_cast<float>(n - 57) / 12.0f));
}

// Defaulted here because the unique pointers need the complete effect types to delete them, and
// this source file has them.
InstrumentClass::~InstrumentClass() = default;

// ---- helpers --------------------------------------------------------------

float InstrumentClass::getTotal(int kind) const
{
    if (kind < 0 || kind >= kKindCount)
        return 0.0f;
    // The attack leaves automation out: its total is the base value plus the controller. For the
    // other kinds the three parts add up before clamping, so 0.6 + 0.3 + 0.3 ends at 1.
    const float automation = kind == kAttack ? 0.0f : m_automation[kind];
    return clamp01(m_base[kind] + m_controller[kind] + automation);
}

float InstrumentClass::getMidiLimitMin(int index) const
{
    if (!ParamId::isHostParameter(index) || index == ParamId::kMasterVolume)
        return 0.0f;
    // Ids run through all slots of one parameter before the next parameter starts, so the division
    // gives the same limit to each slot: ids 0 to kSlots - 1 share entry 0.
    return m_midi_min[index / ParamId::kSlots];
}

float InstrumentClass::getMidiLimitMax(int index) const
{
    if (!ParamId::isHostParameter(index) || index == ParamId::kMasterVolume)
        return 1.0f;
    return m_midi_max[index / ParamId::kSlots];
}

bool InstrumentClass::takeChanged()
{
    // Reading and clearing in one atomic step means a change flagged in between cannot be lost.
    // The relaxed order covers the flag alone; it does not publish other data written before it.
    return m_changed.exchange(false, std::memory_order_relaxed);
}

int InstrumentClass::tableNote() const
{
    // The current note is -1 after a rate change and may lie outside the tables. Falling back to
    // the last valid note keeps the per-note lookups in range.
    if (m_current_note >= 0 && m_current_note < kNoteCount)
        return m_current_note;
    return m_last_table_note;
}

float InstrumentClass::clampTuneValue(float value) const
{
    // NaN has to be caught first, since std::clamp compares and would hand it back unchanged.
    if (!(value == value)) // NaN
        return 1.0f;
    const float highest = m_model_kind == kTrombone    ? kMaxTromboneTuneValue
                          : m_model_kind == kSaxophone ? kMaxSaxophoneTuneValue
                                                       : kMaxTuneValue;
    return std::clamp(value, kMinTuneValue, highest);
}

float InstrumentClass::getTuneValue(int note, int set, int pressure, int timbre) const
{
    // Indices outside the grid answer the neutral factor, so a caller can multiply by the result
    // without checking.
    if (note < 0 || note >= kNoteCount || set < 0 || set >= kTuneSets || pressure < 0 ||
        pressure >= kTuneGrid || timbre < 0 || timbre >= kTuneGrid)
        return 1.0f;
    return m_tune_data[note][set][pressure][timbre];
}

void InstrumentClass::setTuneValue(int note, int set, int pressure, int timbre, float value)
{
    if (note < 0 || note >= kNoteCount || set < 0 || set >= kTuneSets || pressure < 0 ||
        pressure >= kTuneGrid || timbre < 0 || timbre >= kTuneGrid)
        return;
    // Values are clamped on the way in, so getTuneValue() can return the stored number as it is.
    m_tune_data[note][set][pressure][timbre] = clampTuneValue(value);
}

float InstrumentClass::getNoteFrequency(int note) const
{
    if (note < 0 || note >= kNoteCount)
        return 0.0f;
    return m_note_frequency[note];
}

void InstrumentClass::report(int id, float value)
{
    if (mp_listener != nullptr)
        mp_listener->parameterChanged(id, value);
}

void InstrumentClass::setOutputRate(float rate, int blockSize)
{
    m_equalizer->prepare(rate, true);
    m_materiau->prepare(rate, blockSize);
    m_mute->setSampleRate(rate);
}

// Works out how the model's rate relates to the host rate and changes no state. At 96000 Hz the
// model runs at 48000 with half a model sample per output sample. The rate comparisons are exact,
// so a rate slightly off a listed one does not match.
InstrumentClass::RateChange InstrumentClass::rateChangeFor(float rate, int modelKind)
{
    RateChange c;
    c.outputRate = rate;
    if (rate == 88200.0f || rate == 96000.0f) {
        c.halfRate = true;
        c.divisor = 2;
    } else if (modelKind == kTrumpet || modelKind == kTrombone) {
        // Trumpet and trombone also come down from the higher multiples: 176400 and 192000 Hz
        // divide by 4, 352800 and 384000 Hz by 8. Other models are not divided at these rates.
        for (int d : {4, 8})
            if (rate / static_cast<float>(d) == 44100.0f || rate / static_cast<float>(d) == 48000.0f)
                c.divisor = d;
        // Low host rates run these two models faster than the output: at 32000 Hz the model stays
        // at 44100 and 1.378125 model samples pass per output sample. The early return keeps the
        // division below from overwriting this.
        if (rate >= 22050.0f && rate < 44100.0f) {
            c.modelRate = 44100.0f;
            c.modelPerOutput = static_cast<double>(c.modelRate) / static_cast<double>(rate);
            return c;
        }
    }
    c.modelRate = rate / static_cast<float>(c.divisor);
    c.modelPerOutput = 1.0 / static_cast<double>(c.divisor);
    return c;
}

// The base has no waiting change to hand over, so takeRateChange() does nothing for a model
// without its own version.
bool InstrumentClass::adoptRateChange(RateChange&)
{
    return false;
}

namespace {

// Per-note times are sample counts at the model rate; they are kept in
// seconds in the configuration, so a new rate converts them the same way.
void retime(int* samples, int count, float from, float to, int minimum)
{
    for (int i = 0; i < count; ++i) {
        // The duration stays and the count changes: 441 samples at 44100 Hz are 0.01 s, which is
        // 480 samples at 48000 Hz.
        const float seconds = InstrumentConfigurationChunk::samplesToSeconds(samples[i], from);
        // The minimum is applied after the conversion, so going to a lower rate cannot push a
        // count below it.
        samples[i] = std::max(InstrumentConfigurationChunk::secondsToSamples(seconds, to), minimum);
    }
}

// For tables that hold sample counts as floats. The result passes through an integer count, so a
// fractional part does not survive, and there is no lower bound.
void retime(float* samples, int count, float from, float to)
{
    for (int i = 0; i < count; ++i) {
        const float seconds = InstrumentConfigurationChunk::samplesToSeconds(samples[i], from);
        samples[i] = static_cast<float>(InstrumentConfigurationChunk::secondsToSamples(seconds, to));
    }
}

} // namespace

// Moves the model to a new rate: per-note times first, while m_model_rate still holds the old
// rate, then the rate fields, the resampler, the output effects and the note state.
void InstrumentClass::applyRateChange(const RateChange& change)
{
    const float from = m_model_rate;
    const float to = change.modelRate;
    // An unset rate has no durations to convert from, and an equal rate is skipped so that the
    // counts are not rounded again for nothing.
    if (from > 0.0f && to > 0.0f && from != to) {
        // The lowest int as minimum switches the lower bound off for the attack and lips tables.
        constexpr int kAny = std::numeric_limits<int>::min();
        constexpr int kPerKind = kAttackKinds * 2 * kNoteCount;
        retime(&m_tab_attack_pressure_time[0][0][0], kPerKind, from, to, kAny);
        retime(&m_tab_attack_pressure_decay[0][0][0], kPerKind, from, to, kAny);
        retime(&m_tab_attack_damping_time[0][0][0], kPerKind, from, to, kAny);
        retime(&m_tab_attack_damping_decay[0][0][0], kPerKind, from, to, kAny);
        retime(&m_tab_attack_noise_time[0][0][0], kPerKind, from, to, kAny);
        retime(&m_tab_attack_noise_decay[0][0][0], kPerKind, from, to, kAny);
        retime(&m_tab_lips_force_time[0][0][0], kPerKind, from, to, kAny);
        retime(&m_tab_release[0][0][0], kPerKind, from, to);
        retime(&m_tab_interpolation[0][0][0], 2 * 2 * kNoteCount, from, to, 100);
    }
    m_model_rate = to;
    m_half_rate = change.halfRate;
    m_rate_divisor = change.divisor;
    m_model_per_output = change.modelPerOutput;
    // The buffered samples were made at the old rate; clearing them and the phase keeps them from
    // being interpolated into the new output.
    std::fill(std::begin(m_resample_buffer), std::end(m_resample_buffer), 0.0f);
    m_resample_phase = 0.0;
    if (change.outputRate > 0.0f) {
        // The bands are designed anew for the rate and used at once (the new
        // generator starts silent, so the switch is not heard).
        m_equalizer->setSampleRate(change.outputRate);
        // Setting the rate only fills a band's pending coefficients. Activating them here also
        // clears the filter history.
        for (XOFilter& band : m_equalizer->m_bands)
            band.activateCoefficients();
        m_materiau->setSampleRate(change.outputRate);
        m_mute->setSampleRate(change.outputRate);
    }
    // With no note sounding, the next beginNoteTransition() jumps to its pressures instead of
    // gliding from old ones. m_last_table_note is kept, so tableNote() still answers a usable
    // index.
    m_note_sounding = false;
    m_current_note = -1;
}

void InstrumentClass::takeRateChange()
{
    RateChange change;
    // adoptRateChange() fills the local change and answers true when there is one to take;
    // otherwise the half-filled structure is dropped unused.
    if (adoptRateChange(change))
        applyRateChange(change);
}

// The model kind must be set before this call, because rateChangeFor() chooses the model rate by
// it. The rate passed in is the host's.
void InstrumentClass::prepareBase(GuiListener* listener, int slotIndex, float rate, int blockSize)
{
    m_slot_index = slotIndex;
    const RateChange rates = rateChangeFor(rate, m_model_kind);
    m_model_rate = rates.modelRate;
    m_half_rate = rates.halfRate;
    m_rate_divisor = rates.divisor;
    m_model_per_output = rates.modelPerOutput;
    initNoteTables();
    // Read at the model rate, not the host's, because the per-note times are stored as model
    // samples. At a host rate of 96000 Hz they are counted at 48000. If the read fails, the
    // defaults take its place.
    if (!readConfiguration(m_model_rate))
        applyDefaultConfiguration();
    // The output stages run after the resampler, at the host rate.
    setOutputRate(rate, blockSize);
    // A material that was already current keeps its old bands through the
    // selection above: reload them from the tables just read.
    const int material = m_equalizer->m_materiau_id;
    if (material >= 0 && material < Equalizer::kMaterialCount)
        m_equalizer->setParameter(ParamId::kSlotEqualizerFirst, m_equalizer->getParameter(ParamId::kSlotEqualizerFirst));
    // Assigned last, so a new listener is not sent reports for the values set while the tables and
    // effects load.
    mp_listener = listener;
}

// ---- empty operations of the base ------------------------------------------

void InstrumentClass::setAttackEnvelopeChoice(int) {}
void InstrumentClass::updateMuteOrGrowl() {}
void InstrumentClass::reservedHook20() {}
void InstrumentClass::silenceModel() {}
void InstrumentClass::setBreathController(bool) {}
void InstrumentClass::setPitchBendQuality(bool) {}
void InstrumentClass::setSqueals(bool) {}
void InstrumentClass::setLowExpressivity(float) {}
void InstrumentClass::setHighExpressivity(float) {}
bool InstrumentClass::getPitchBendQuality() { return false; }
bool InstrumentClass::getSqueals() { return false; }
float InstrumentClass::getLowExpressivity() { return 0.0f; }
float InstrumentClass::getHighExpressivity() { return 0.0f; }
void InstrumentClass::trackMeasuredPitch() {}
// Not an empty operation: it gives the raw note, which is -1 after a rate change and still the
// last note after endNoteTransition().
int InstrumentClass::getCurrentNote() { return m_current_note; }
void InstrumentClass::setBreathValue(float) {}
// A count of zero tells a caller there are no tables to walk. The name is an empty string, not
// null, so it can be used as text.
int InstrumentClass::getEngineTableCount() { return 0; }
int InstrumentClass::getEngineTableSize(int) { return 0; }
const char* InstrumentClass::getEngineTableName(int) { return ""; }
float InstrumentClass::getEngineTableValue(int, int) { return 0.0f; }
void InstrumentClass::setEngineTableValue(int, int, float) {}
int InstrumentClass::getKeySwitch(int) { return 0; }
bool InstrumentClass::getExtraFlag() { return false; }

// ---- note lifecycle ---------------------------------------------------------

void InstrumentClass::beginNoteTransition(int modelNote)
{
    // The raw note is stored even if it is out of range, while m_last_table_note takes valid notes
    // only. The table reads below therefore use tableNote(), which falls back to the previous
    // valid note.
    m_current_note = modelNote;
    if (modelNote >= 0 && modelNote < kNoteCount)
        m_last_table_note = modelNote;
    const int note = tableNote();

    m_equalizer->setKeyFollowNote(modelNote);
    updateAttack();

    // r counts through the four pressure entries of the note: 0 to 3 stand for [0][0], [0][1],
    // [1][0] and [1][1]. stepNoteTransition() uses the same mapping, so the two must change
    // together.
    for (int r = 0; r < 4; ++r) {
        const float target = m_tab_pressure[r >> 1][r & 1][note];
        if (m_note_sounding) {
            // A note begun while another sounds glides from wherever the pressure is now, even in
            // the middle of an earlier glide. From 0.2 to 0.6 with a divisor of 1000, the step is
            // 0.0004 per sample.
            m_glide_step[r] = (target - m_glide_current[r]) / m_glide_divisor;
        } else {
            // A note from silence starts at its target, and the zero step makes
            // stepNoteTransition() pass over it.
            m_glide_current[r] = target;
            m_glide_step[r] = 0.0f;
        }
    }

    m_materiau->setFrequency(static_cast<double>(m_note_frequency[note]));
    // Set after the loop, which needs to know whether the previous note was still sounding.
    m_note_sounding = true;

    // These refreshes come after the note and the glide values are in place; run earlier, they
    // would work from the previous note's state.
    updatePitch();
    updatePressure();
    updateNoise();
    updateTimbre();
    updateVibrato();
    updateVibratoFrequency();
    updateMuteOrGrowl();
    updateToneTable();
    updateVolume();
}

void InstrumentClass::endNoteTransition()
{
    // Only the flag falls. The current note and glide values remain, so lookups for the release
    // still find their note, and the next note starts without a glide.
    m_note_sounding = false;
}

// Advances the pressure glide by n samples in one go. The target is read from the table on each
// call, so an edited table value moves the end point while the step keeps its size.
void InstrumentClass::stepNoteTransition(int n)
{
    const int note = tableNote();
    bool moved = false;
    for (int r = 0; r < 4; ++r) {
        const float target = m_tab_pressure[r >> 1][r & 1][note];
        const float step = m_glide_step[r];
        if (m_glide_current[r] == target || step == 0.0f)
            continue;
        m_glide_current[r] += static_cast<float>(n) * step;
        // A block's worth of steps can pass the target, so the test depends on the direction. From
        // 0.59 with a step of 0.0004 and n = 64 the sum is 0.6156, which is set back to 0.6 and
        // ends the glide.
        if ((step > 0.0f && m_glide_current[r] >= target) ||
            (step < 0.0f && m_glide_current[r] <= target)) {
            m_glide_current[r] = target;
            m_glide_step[r] = 0.0f;
        }
        moved = true;
    }
    // One refresh after all four values have moved, so the pressure is not updated from a
    // half-stepped set; the call that lands on the target still counts as a move.
    if (moved)
        updatePressure();
}

} // namespace OMVELA
