// Instrument parameters: set and read by id, names and texts, MIDI limits,
// expert parameters over the per-note tables, and the sound chunk.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "Sound/GuiListener.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/InstrumentEffects.h"

namespace OMVELA {

namespace {

// Routes each parameter id through its descriptor: setParameter stores the value in the field its
// range names, runs the updates that depend on it and, for some ranges, tells the listener. Ids
// without a case of their own go on to the expert methods, which map a value to a per-note table
// entry chosen by the selector rows, the attack kind and the current note. Names and texts are
// built from the same descriptors and from getParameter. The sound chunk is written from current
// values and read back largely through setParameter, so loading obeys the same mute and limit
// rules as a live change, and a final round of updates rebuilds what direct stores skipped.
constexpr int kTextSize = InstrumentClass::kTextSize;

// Chunk keys of the nine parameter values, in kind order.
const char* const kValueKeys[InstrumentClass::kKindCount] = {
    "SORVEL_ATTAQUE", "SORVEL_PARAM_MOUTH_PRESSURE", "SORVEL_PARAM_PITCH", "SORVEL_PARAM_TIMBRE",
    "SORVEL_PARAM_NOISE", "SORVEL_PARAM_VIBRATO", "SORVEL_PARAM_VIBRATO_FREQ", "SORVEL_MUTE_POSITION",
    "SORVEL_VOLUME"};

// Order in which the nine values are written and read.
const int kValueOrder[InstrumentClass::kKindCount] = {0, 1, 4, 3, 2, 7, 6, 5, 8};
// Holds each kind exactly once, so the array of values read from a chunk is completely filled
// before the mute position is compared again.
const int kValueReadOrder[InstrumentClass::kKindCount] = {0, 1, 4, 3, 2, 5, 6, 7, 8};
// Indexed by kind, not by reading order: attack -1, pitch and timbre 0.5, volume 1 and the other
// kinds 0.
const float kValueDefaults[InstrumentClass::kKindCount] = {-1.0f, 0.0f, 0.5f, 0.5f, 0.0f,
                                                           0.0f,  0.0f, 0.0f, 1.0f};

// Limits in chunk order: attack, pressure, noise, timbre, pitch, vibrato,
// vibrato frequency, mute position, volume.
const int kLimitOrder[InstrumentClass::kKindCount] = {0, 1, 4, 3, 2, 5, 6, 7, 8};

// A value read from a file: not a number or infinite falls back to the default.
float finiteOr(float value, float fallback)
{
    // Only infinities and NaN are replaced; a finite value outside 0..1 passes through unchanged.
    return std::isfinite(value) ? value : fallback;
}

// The caller's buffer must hold kTextSize characters; a longer text is cut to fit and still ends
// with a null.
void copyText(char* out, const char* text)
{
    std::snprintf(out, kTextSize, "%s", text);
}

using ParamId::Range;

// The slot model's equaliser ids that have a name and a text: the general
// gain and the band values.
bool namedEqualizerId(const ParamId::Descriptor& d)
{
    // Indexes 1 to 5 hold switches and follows rather than gains, so they get no name here;
    // setExpertParameter reports them as a separate group for the same reason.
    constexpr int kFirstBandValue = 6;
    return d.range == Range::SlotEqualizer && (d.index == 0 || d.index >= kFirstBandValue);
}

// Selector of each row selector id, from kSelectRowQ.
constexpr int kRowOfSelector[] = {InstrumentClass::kRowQ, InstrumentClass::kRowA, InstrumentClass::kRowB,
                                  InstrumentClass::kRowT, InstrumentClass::kRowV, InstrumentClass::kRowF,
                                  InstrumentClass::kRowS};
// The table is indexed by the distance of an id from kSelectRowQ, so a selector id added to that
// span without a table entry stops the build instead of reading past the end.
static_assert(std::size(kRowOfSelector) == ParamId::kSelectRowS - ParamId::kSelectRowQ + 1);

// Must be checked before kRowOfSelector is indexed; it is what keeps that subtraction inside the
// table.
bool isSelector(int id)
{
    return id >= ParamId::kSelectRowQ && id <= ParamId::kSelectRowS;
}

} // namespace

// ---- mute rule ---------------------------------------------------------------

// A mute position (of any range that holds one) is taken only with a mute in
// the bell of its slot; the saxophone's growl always.
bool InstrumentClass::muteAccepts(int id)
{
    if (m_model_kind == kSaxophone)
        return true;
    // The slot comes from the id itself, not from m_slot_index, so the mute asked below is the one
    // of the slot being set.
    const ParamId::Descriptor& d = ParamId::describe(id);
    if (d.slot < 0 || d.index != kMutePosition)
        return true;
    // The index alone is not enough, since other ranges may use the same number for something
    // else. Controller settings fall under the default and so escape the mute rule.
    switch (d.range) {
    case Range::InstrumentKind:
    case Range::ControllerValue:
    case Range::AutomationValue:
    case Range::MidiLow:
    case Range::MidiHigh: break;
    default: return true;
    }
    // Mute kind 0 stands for an open bell. The kind therefore has to be set before a position, or
    // the position is refused; readSoundChunk has to allow for this.
    return m_mute->getParameter(ParamId::slotId(Range::MuteKind, d.slot)) != 0.0f;
}

// ---- setParameter ------------------------------------------------------------

void InstrumentClass::setParameter(int id, float value)
{
    // Updates a kind's change runs, for its base and controller ids.
    auto runKindUpdates = [this](int kind) {
        // Pressure and noise refresh each other's results, and pressure and timbre also rebuild
        // the tone table. Dropping one of these calls leaves a derived value based on the old
        // setting.
        switch (kind) {
        case kAttack: updateAttack(); break;
        case kPressure: updatePressure(); updateNoise(); updateToneTable(); break;
        case kPitch: updatePitch(); break;
        case kTimbre: updateTimbre(); updateToneTable(); break;
        case kNoise: updatePressure(); updateNoise(); break;
        case kVibrato: updateVibrato(); break;
        case kVibratoFrequency: updateVibratoFrequency(); break;
        case kMutePosition: updateMuteOrGrowl(); break;
        case kVolume: updateVolume(); break;
        default: break;
        }
    };
    // The mute is stored before updateMuteOrGrowl runs, so the update works from the new mute.
    // Used by both the plain mute kind and the advanced mute choice.
    auto setMute = [&] {
        setMuteParameter(id, value);
        report(id, value);
        updateMuteOrGrowl();
    };

    const ParamId::Descriptor& d = ParamId::describe(id);
    const int kind = d.index;
    // Cases that finish the work return; a break leads to the advanced mute choice and then to the
    // expert parameters.
    switch (d.range) {
    case Range::InstrumentKind:
        // A refused position is stored as 0 and nothing else happens: no update and no change
        // mark. Reading a chunk relies on this to notice that its position was not taken.
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_base[kind] = 0.0f;
            return;
        }
        m_base[kind] = value;
        // A new base pressure or noise discards the automation offset, which would otherwise still
        // be added in the sum getParameter returns. It has to happen before the updates run.
        if (kind == kPressure || kind == kNoise)
            m_automation[kind] = 0.0f;
        runKindUpdates(kind);
        m_changed = true;
        return;
    case Range::TransitionTime:
        m_transition_time = value;
        updateTransitionTime();
        m_changed = true;
        return;
    case Range::ReleaseTime:
        m_release_time = value;
        updateReleaseTime();
        m_changed = true;
        return;
    case Range::Humanization:
        // Unlike the two times above, this does not set m_changed.
        m_humanisation = value;
        updateHumanization();
        return;
    case Range::MuteKind:
        m_changed = true;
        setMute();
        return;
    case Range::Material: {
        const int material = truncIndex(value, -1, 1 << 20); // units ignore what they do not hold
        // Both units receive the same number, so that resonator and equaliser always describe one
        // material. The expert material choice does the same.
        m_materiau->applyMaterial(material);
        m_equalizer->selectMaterial(material);
        report(id, value);
        m_changed = true;
        return;
    }
    case Range::AttackEnvelope:
        // The attack kind indexes the attack tables: keep it inside them.
        m_attack_kind = truncIndex(value, 0, kAttackKinds - 1);
        setAttackEnvelopeChoice(m_attack_kind);
        m_changed = true;
        return;
    case Range::ControllerValue:
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_controller[kind] = 0.0f;
            return;
        }
        m_controller[kind] = value;
        runKindUpdates(kind);
        m_changed = true;
        return;
    // None of these settings marks the instrument as changed.
    case Range::ControllerSetting:
        switch (id) {
        case ParamId::kModulation1:
            // The first two factors rest at 1 when the value is 0, the third at 0. With a scale of
            // 0.2 and a value of 0.5 the first two give 1.1 and the third gives 0.01.
            m_modulation_factor1 = getModulationScale1() * value + 1.0f;
            updatePitch();
            return;
        case ParamId::kModulation2:
            m_modulation_factor2 = getModulationScale2() * value + 1.0f;
            updateTimbre();
            return;
        case ParamId::kModulation3:
            m_modulation_factor3 = getModulationScale3() * value * 0.1f;
            updateVibrato();
            return;
        default: // a kind's base value, without the mute rule and unmarked
            m_base[kind] = value;
            runKindUpdates(kind);
            return;
        }
    case Range::AutomationValue:
        // Leaves the switch, so the id is passed on like one without a case; getParameter treats
        // it the same way.
        if (kind == kAttack) // the attack has no automation value
            break;
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_automation[kind] = 0.0f;
            return;
        }
        m_automation[kind] = value;
        // Pressure is the one kind that differs from runKindUpdates: its automation does not run
        // updateNoise.
        switch (kind) {
        case kPressure: updatePressure(); updateToneTable(); break;
        case kTimbre: updateTimbre(); updateToneTable(); break;
        case kNoise: updatePressure(); updateNoise(); break;
        default: runKindUpdates(kind); break;
        }
        m_changed = true;
        return;
    case Range::MidiLow:
        // A refused low limit becomes 0 and a refused high limit becomes 1, which leaves the full
        // range open for when a mute is fitted.
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_midi_min[kind] = 0.0f;
            return;
        }
        m_midi_min[kind] = value;
        // Keeps low at or below high by moving the other limit along. With limits 0.2 and 0.6,
        // setting the low one to 0.8 makes both 0.8. Only the id that was set is reported.
        if (value > m_midi_max[kind])
            m_midi_max[kind] = value;
        report(id, value);
        m_changed = true;
        return;
    case Range::MidiHigh:
        // With a breath controller the upper attack limit is pinned to 1, whatever value is asked
        // for, and the listener is not told.
        if (kind == kAttack && m_breath_controller) {
            m_midi_max[kind] = 1.0f;
            return;
        }
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_midi_max[kind] = 1.0f;
            return;
        }
        m_midi_max[kind] = value;
        // The mirror of the low limit's rule: the limit set last wins and pulls the other one down
        // with it.
        if (value < m_midi_min[kind])
            m_midi_min[kind] = value;
        report(id, value);
        m_changed = true;
        return;
    default: break;
    }
    if (id == ParamId::kAdvancedMuteChoice) {
        setMute();
        return;
    }
    setExpertParameter(id, value);
}

// ---- getParameter ------------------------------------------------------------

float InstrumentClass::getParameter(int id)
{
    const ParamId::Descriptor& d = ParamId::describe(id);
    const int kind = d.index;
    switch (d.range) {
    case Range::InstrumentKind:
        // Only the volume is clamped to 0..1; the other kinds return their value as it is, so
        // callers can see numbers outside that range.
        return kind == kVolume ? clamp01(getBaseAndController(kVolume)) : getBaseAndController(kind);
    case Range::TransitionTime: return m_transition_time;
    case Range::ReleaseTime: return m_release_time;
    case Range::MuteKind: return getMuteParameter(id);
    // Asks the unit for the material it holds, which can differ from the number last passed in
    // when the unit ignored it.
    case Range::Material: return static_cast<float>(m_materiau->m_materiau_id);
    case Range::AttackEnvelope: return static_cast<float>(m_attack_kind);
    case Range::AutomationValue:
        if (kind == kAttack)
            break;
        // The sum is not clamped; the automation part is an offset on top of base and controller.
        return m_base[kind] + m_controller[kind] + m_automation[kind];
    case Range::MidiLow: return m_midi_min[kind];
    case Range::MidiHigh: return m_midi_max[kind];
    default: break;
    }
    if (id == ParamId::kAdvancedMuteChoice)
        return getMuteParameter(id);
    return getExpertParameter(id);
}

// ---- names and texts -----------------------------------------------------------

void InstrumentClass::getParameterName(int id, char* out)
{
    const char* word = m_model_kind == kTrumpet ? "Trumpet " : m_model_kind == kSaxophone ? "Saxophone " : "Trombone ";
    char prefix[kTextSize];
    // Slots are counted from 1 for the reader, and an instrument without a slot counts as the
    // first: slot index 2 on a trumpet gives "Trumpet 3 ".
    std::snprintf(prefix, sizeof prefix, "%s%d ", word, (m_slot_index < 0 ? 0 : m_slot_index) + 1);

    const ParamId::Descriptor& d = ParamId::describe(id);
    const char* tail = nullptr;
    switch (d.range) {
    case Range::InstrumentKind:
        // The saxophone uses the mute position parameter for its growl, so only the shown name
        // changes, not the id.
        tail = (d.index == kMutePosition && m_model_kind == kSaxophone) ? "Growl" : d.name;
        break;
    case Range::MidiLow:
    case Range::MidiHigh: tail = d.name; break;
    default:
        if (id == ParamId::kAdvancedMuteChoice || id == ParamId::kFineTune)
            tail = d.name;
        break;
    }

    if (tail != nullptr)
        copyText(out, (std::string(prefix) + tail).c_str());
    else
        out[0] = '\0';

    // These names come from the units and replace the text without the instrument prefix. The
    // buffer is emptied first so that it holds a valid string even if the unit writes nothing.
    if (d.range == Range::SlotMaterialSetting) {
        out[0] = '\0';
        m_materiau->getParameterName(id, out);
    } else if (namedEqualizerId(d)) {
        out[0] = '\0';
        m_equalizer->getParameterName(id, out);
    }
}

// Writes a default text by kind or range first, then lets the expert texts and the material table
// have the last word on the same buffer. The order matters: moving the general cases down would
// overwrite the special ones.
void InstrumentClass::getParameterText(int id, char* out)
{
    const float v = getParameter(id);
    const ParamId::Descriptor& d = ParamId::describe(id);
    // Other ranges get -1, so an index they share with a kind cannot pick that kind's text.
    const int kind = d.range == Range::InstrumentKind ? d.index : -1;
    if (kind == kAttack) {
        // Each bound belongs to the harder word: 0.25 reads "soft" and 0.75 reads "very hard".
        copyText(out, v < 0.25f ? "very soft" : v < 0.5f ? "soft" : v < 0.75f ? "hard" : "very hard");
    } else if (kind == kPitch) {
        // Shows 0..1 as -1..1 with the centre at zero, so 0.75 reads 0.50.
        std::snprintf(out, kTextSize, "%.2f", static_cast<double>(2.0f * v - 1.0f));
    } else if (kind == kVibrato) {
        // Clamped because base plus automation may leave 0..1, and x is the position between the
        // two vibrato rows of the current note. A blended amplitude of 0.25 is shown as 50 %.
        const float x = clamp01(m_base[kVibrato] + m_automation[kVibrato]);
        const int note = tableNote();
        const float a = blend(m_tab_vibrato_pressure_amplitude[0][note], m_tab_vibrato_pressure_amplitude[1][note], x);
        std::snprintf(out, kTextSize, "%.0f %%", static_cast<double>(200.0f * a));
    } else if (kind == kVibratoFrequency) {
        const float lo = getExpertMinimum(id);
        const float hi = getExpertMaximum(id);
        // Places the value between the id's expert limits: with limits 4 and 8, a value of 0.25
        // reads 5.00 Hz.
        std::snprintf(out, kTextSize, "%.2f Hz", static_cast<double>(lo + (hi - lo) * v));
    } else if (d.range == Range::SlotMaterialSetting) {
        out[0] = '\0';
        m_materiau->getParameterText(id, out);
    } else if (namedEqualizerId(d)) {
        out[0] = '\0';
        m_equalizer->getParameterText(id, out);
    } else if (id == ParamId::kAdvancedMuteChoice) {
        // The stored choice is a fraction, turned into a number by truncation: 0.5 times 11 is 5.5
        // and reads "nmr 5".
        std::snprintf(out, kTextSize, "nmr %d", truncIndex(getMuteParameter(id) * 11.0f, -1000, 1000));
    } else if (id == ParamId::kFineTune) {
        std::snprintf(out, kTextSize, "%f", static_cast<double>(2.0f * m_fine_tune[tableNote()] - 1.0f));
    } else {
        std::snprintf(out, kTextSize, "%.0f %%", static_cast<double>(100.0f * v));
    }

    getExpertParameterText(id, out);

    const int material = m_materiau->m_materiau_id;
    // The material id can be outside the table, for example when none is selected, so it is
    // checked before it is used as an index.
    if (material >= 0 && material < MateriauTable::kCount) {
        if (id == ParamId::kMaterialPole)
            std::snprintf(out, kTextSize, "%.2f", static_cast<double>(materiauTable().m_materiau_bw[material]));
        else if (id == ParamId::kMaterialCoefficient)
            std::snprintf(out, kTextSize, "%.2f", static_cast<double>(materiauTable().m_materiau_coeff[material]));
    }
}

// ---- expert parameters ---------------------------------------------------------

InstrumentClass::ExpertEntry InstrumentClass::expertEntry(int id)
{
    namespace P = ParamId;
    // The entry found depends on the current note, attack kind and selector rows at the time of
    // the call. The pointer leads into the live tables, so writing through it changes the
    // instrument; fetch it anew each time, since a note or row change moves the id to another
    // entry.
    const int n = tableNote();
    // Not checked here: whoever writes m_attack_kind must keep it within 0..kAttackKinds - 1, as
    // the setters and the chunk reader in this code do.
    const int k = m_attack_kind;
    const int a = m_expert_row[kRowA];
    const int b = m_expert_row[kRowB];
    const int q = m_expert_row[kRowQ];
    const int t = m_expert_row[kRowT];
    const int vr = m_expert_row[kRowV];
    const int f = m_expert_row[kRowF];
    const int s = m_expert_row[kRowS];
    // At most one of the two pointers is filled, f for real tables and i for integer ones. Both
    // stay null for an id without a table, which callers must test.
    ExpertEntry e;
    switch (id) {
    case P::kExpertPressure: e.f = &m_tab_pressure[a][b][n]; break;
    case P::kExpertNoise: e.f = &m_tab_noise[a][b][n]; break;
    case P::kExpertDecay: e.f = &m_tab_timbre[t][n]; break;
    case P::kExpertPitchOffset: e.f = &m_tab_pitch_offset[a][t][n]; break;
    case P::kAttackPressureTime: e.i = &m_tab_attack_pressure_time[k][q][n]; break;
    case P::kAttackPressureDecay: e.i = &m_tab_attack_pressure_decay[k][q][n]; break;
    case P::kAttackPressureStart: e.f = &m_tab_attack_pressure_start[k][q][n]; break;
    case P::kAttackPressureOver: e.f = &m_tab_attack_pressure_over[k][q][n]; break;
    case P::kAttackDampingTime: e.i = &m_tab_attack_damping_time[k][q][n]; break;
    case P::kAttackDampingDecay: e.i = &m_tab_attack_damping_decay[k][q][n]; break;
    case P::kAttackDampingStart: e.f = &m_tab_attack_damping_start[k][q][n]; break;
    case P::kAttackDampingOver: e.f = &m_tab_attack_damping_over[k][q][n]; break;
    case P::kAttackNoiseTime: e.i = &m_tab_attack_noise_time[k][q][n]; break;
    case P::kAttackNoiseDecay: e.i = &m_tab_attack_noise_decay[k][q][n]; break;
    case P::kAttackNoiseStart: e.f = &m_tab_attack_noise_start[k][q][n]; break;
    case P::kAttackNoiseOver: e.f = &m_tab_attack_noise_over[k][q][n]; break;
    case P::kLipsForceTime: e.i = &m_tab_lips_force_time[k][q][n]; break;
    case P::kLipsForceStart: e.f = &m_tab_lips_force_start[k][q][n]; break;
    // Chosen by row A and independent of the attack kind, unlike the lip force time and start
    // above. That is why a change of row A reports it again.
    case P::kLipsForceTarget: e.f = &m_tab_lips_force_target[a][n]; break;
    case P::kExpertRelease: e.f = &m_tab_release[k][q][n]; break;
    case P::kShortInterpolation: e.i = &m_tab_interpolation[0][q][n]; break;
    case P::kLongInterpolation: e.i = &m_tab_interpolation[1][q][n]; break;
    case P::kVibratoAmplitude: e.f = &m_tab_vibrato_pressure_amplitude[vr][n]; break;
    case P::kVibratoNoiseAmplitude: e.f = &m_tab_vibrato_noise_amplitude[vr][n]; break;
    case P::kVibratoDecayAmplitude: e.f = &m_tab_vibrato_pm_amplitude[vr][n]; break;
    case P::kVibratoRate: e.f = &m_tab_vibrato_freq[f][n]; break;
    case P::kSlapLength: e.f = &m_tab_slap_length[s][n]; break;
    case P::kSlapGain: e.f = &m_tab_slap_gain[s][n]; break;
    case P::kClickGain: e.f = &m_tab_click_gain[s][n]; break;
    // One entry per note, with no selector row.
    case P::kClickSample: e.i = &m_tab_click_sample[n]; break;
    case P::kHighBend1Max: e.f = &m_tab_high_bend_max[0][n]; break;
    case P::kHighBend2Max: e.f = &m_tab_high_bend_max[1][n]; break;
    case P::kLowBend1Min: e.f = &m_tab_low_bend_min[0][n]; break;
    case P::kLowBend2Min: e.f = &m_tab_low_bend_min[1][n]; break;
    default: break;
    }
    return e;
}

// Reads the value back through getExpertParameter, so the listener gets the normalised form of
// what is stored now.
void InstrumentClass::reportExpert(int id)
{
    report(id, getExpertParameter(id));
}

void InstrumentClass::setExpertParameter(int id, float value)
{
    namespace P = ParamId;
    if (value != value) // NaN: nothing sensible to store
        return;
    const float lo = getExpertMinimum(id);
    const float hi = getExpertMaximum(id);
    // Turns the normalised value into table units: with limits -2 and 2, a value of 0.75 stores 1.
    // The value is not clamped, so one outside 0..1 lands outside the limits. The branches for
    // switches, kinds and choices use the raw value instead.
    const float x = lo + value * (hi - lo);
    // Ids reported again after a change of the attack kind or row Q.
    auto reportAttackTables = [this] {
        for (int i = P::kAttackPressureTime; i <= P::kLipsForceStart; ++i)
            reportExpert(i);
    };

    // Bend kinds are on/off values held as 1 or 0, so they are picked out here and skip the
    // scaling by limits.
    float* bendKind = nullptr;
    switch (id) {
    case P::kHighBend1Kind: bendKind = &m_tab_high_bend_kind[0][tableNote()]; break;
    case P::kLowBend1Kind: bendKind = &m_tab_low_bend_kind[0][tableNote()]; break;
    case P::kHighBend2Kind: bendKind = &m_tab_high_bend_kind[1][tableNote()]; break;
    case P::kLowBend2Kind: bendKind = &m_tab_low_bend_kind[1][tableNote()]; break;
    default: break;
    }

    if (bendKind != nullptr) {
        *bendKind = value > 0.5f ? 1.0f : 0.0f;
        report(id, value);
    } else if (id == P::kExpertAttackKind) {
        // The value is the index of the kind itself, not a fraction. Since the kind selects the
        // attack rows, the entries behind the attack ids change and a listener needs them again.
        m_attack_kind = truncIndex(value, 0, kAttackKinds - 1);
        if (mp_listener != nullptr)
            reportAttackTables();
    } else if (isSelector(id)) {
        // Selectors have two rows, 0 and 1, so the result is always a valid first index for the
        // tables in expertEntry.
        m_expert_row[kRowOfSelector[id - P::kSelectRowQ]] = value > 0.5f ? 1 : 0;
        // No table value has changed, but the ids that use this selector now point at other
        // entries. A new table that uses a row has to be added to that row's reports, or the
        // display keeps showing the old row.
        if (mp_listener != nullptr) {
            report(id, value);
            switch (id) {
            case P::kSelectRowQ:
                reportAttackTables();
                reportExpert(P::kShortInterpolation);
                reportExpert(P::kLongInterpolation);
                break;
            case P::kSelectRowA:
                for (int i : {P::kExpertPressure, P::kExpertNoise, P::kLipsForceTarget, P::kExpertValue604,
                              P::kExpertPitchOffset})
                    reportExpert(i);
                break;
            case P::kSelectRowB:
                reportExpert(P::kExpertPressure);
                reportExpert(P::kExpertNoise);
                break;
            case P::kSelectRowT:
                reportExpert(P::kExpertDecay);
                reportExpert(P::kExpertPitchOffset);
                break;
            case P::kSelectRowV:
                reportExpert(P::kVibratoAmplitude);
                reportExpert(P::kVibratoNoiseAmplitude);
                break;
            case P::kSelectRowF: reportExpert(P::kVibratoRate); break;
            case P::kSelectRowS:
                // Relies on the slap and click ids being consecutive; an id inserted between them
                // would be reported too.
                for (int i = P::kSlapLength; i <= P::kClickSample; ++i)
                    reportExpert(i);
                break;
            default: break;
            }
        }
    } else if (id == P::kFineTune) {
        // Stored per note as the raw 0..1 value, with 0.5 as the centre; it is widened to -1..1
        // only for the text.
        m_fine_tune[tableNote()] = value;
        report(id, value);
    } else if (id == P::kWriteConfiguration) {
        writeConfiguration();
    } else if (id == P::kMaterialChoice) {
        const int material = truncIndex(value, -1, 1 << 20); // units ignore what they do not hold
        m_materiau->applyMaterial(material);
        m_equalizer->selectMaterial(material);
        if (mp_listener != nullptr) {
            // Also reports the ordinary material id of this instrument's slot, so that control
            // follows a choice made through the expert id.
            report(P::slotId(Range::Material, m_slot_index < 0 ? 0 : m_slot_index), value);
            // The parallel switch and key follows, the resonator, then the gain and the bands.
            for (int i = 1; i < 6; ++i)
                reportExpert(P::kSlotEqualizerFirst + i);
            for (int i : {P::kMaterialActive, P::kMaterialPole, P::kMaterialCoefficient, P::kSlotMaterialGain})
                reportExpert(i);
            reportExpert(P::kSlotEqualizerFirst);
            for (int i = 6; i < P::kEqualizerLength; ++i)
                reportExpert(P::kSlotEqualizerFirst + i);
        }
    } else {
        // An id without a table entry stores nothing here, but still reaches the units below.
        const ExpertEntry e = expertEntry(id);
        if (e.f != nullptr)
            *e.f = x;
        else if (e.i != nullptr)
            *e.i = truncIndex(x, -1000000000, 1000000000);
        // Of the table entries stored in this branch, only the four bend limits are echoed to the
        // listener.
        if (id == P::kHighBend1Max || id == P::kLowBend1Min || id == P::kHighBend2Max || id == P::kLowBend2Min)
            report(id, value);
    }

    // The units take their own ids.
    const Range range = P::describe(id).range;
    // Stands outside the chain above because unit ids have no branch there. The units get the raw
    // value, not the one scaled by the limits.
    if (range == Range::SlotMaterialSetting)
        m_materiau->setParameter(id, value);
    if (range == Range::SlotEqualizer || range == Range::MasterEqualizer)
        m_equalizer->setParameter(id, value);
}

float InstrumentClass::getExpertParameter(int id)
{
    namespace P = ParamId;
    // Reads -1 while the note played lies outside the range; table lookups go through tableNote()
    // instead.
    if (id == P::kExpertNote)
        return m_note_out_of_range ? -1.0f : static_cast<float>(m_current_note);
    if (id == P::kExpertAttackKind)
        return static_cast<float>(m_attack_kind);
    // An active row reads 0.5, not 1, and so do the bend kinds below.
    if (isSelector(id))
        return m_expert_row[kRowOfSelector[id - P::kSelectRowQ]] == 1 ? 0.5f : 0.0f;
    switch (id) {
    case P::kHighBend1Kind: return m_tab_high_bend_kind[0][tableNote()] == 1.0f ? 0.5f : 0.0f;
    case P::kLowBend1Kind: return m_tab_low_bend_kind[0][tableNote()] == 1.0f ? 0.5f : 0.0f;
    case P::kHighBend2Kind: return m_tab_high_bend_kind[1][tableNote()] == 1.0f ? 0.5f : 0.0f;
    case P::kLowBend2Kind: return m_tab_low_bend_kind[1][tableNote()] == 1.0f ? 0.5f : 0.0f;
    case P::kFineTune: return m_fine_tune[tableNote()];
    default: break;
    }
    const Range range = P::describe(id).range;
    if (range == Range::SlotMaterialSetting)
        return m_materiau->getParameter(id);
    if (range == Range::SlotEqualizer)
        return m_equalizer->getParameter(id);

    const ExpertEntry e = expertEntry(id);
    // Tested before the dereference, and it makes an id nobody knows read as 0.
    if (e.f == nullptr && e.i == nullptr)
        return 0.0f;
    const float entry = e.f != nullptr ? *e.f : static_cast<float>(*e.i);
    const float lo = getExpertMinimum(id);
    const float hi = getExpertMaximum(id);
    // Equal limits would divide by zero below.
    if (hi == lo)
        return 0.0f;
    // Undoes the scaling of setExpertParameter: an entry of 1 between -2 and 2 reads 0.75. Integer
    // entries lose their fraction when set, so with limits 0 and 1000 a value of 0.2505 is stored
    // as 250 and reads back as 0.25.
    return (entry - lo) / (hi - lo);
}

// Sends the current state without changing it, for a listener that needs the values of the current
// note, rows and attack kind.
void InstrumentClass::publishExpertParameters()
{
    namespace P = ParamId;
    if (mp_listener == nullptr)
        return;
    reportExpert(P::kSelectRowQ);
    reportExpert(P::kExpertPitchOffset);
    reportExpert(P::kExpertDecay);
    for (int id = P::kAttackPressureTime; id <= P::kLipsForceStart; ++id)
        reportExpert(id);
    for (int id : {P::kLipsForceTarget, P::kLipsForceFrequency, P::kShortInterpolation, P::kLongInterpolation,
                   P::kExpertRelease, P::kSelectRowA, P::kSelectRowB, P::kExpertPressure, P::kExpertNoise,
                   P::kSelectRowV, P::kSelectRowF, P::kVibratoAmplitude, P::kVibratoNoiseAmplitude,
                   P::kVibratoDecayAmplitude, P::kVibratoRate})
        reportExpert(id);
}

// ---- sound chunk -----------------------------------------------------------------

std::int32_t InstrumentClass::writeChunk(char* buffer, std::int32_t capacity)
{
    // The scope ties the writer to the buffer, so the records must be written between its
    // construction and finish().
    WriteScope scope(*this, buffer, capacity);
    writeSoundChunk();
    return scope.finish();
}

void InstrumentClass::writeSoundChunk()
{
    // An instrument without a slot uses the ids of slot 0, both here and when reading.
    const int slot = m_slot_index < 0 ? 0 : m_slot_index;
    // Saves what getParameter returns, not m_base alone: a controller's share becomes part of the
    // saved value and goes into the base when it is read.
    for (int kind : kValueOrder)
        writeFloatRecord(kValueKeys[kind], getParameter(ParamId::instrument(kind, slot)));
    writeObject("m_materiau", *m_materiau);
    writeObject("m_equalizer", *m_equalizer);
    writeInt("m_attack_kind", m_attack_kind);
    // The mute kind is stored under the key "optionVal"; the reader must use the same name.
    writeFloat("optionVal", getMuteParameter(ParamId::slotId(Range::MuteKind, slot)));
    // The longest key has 27 characters, so with "_MIN" or "_MAX" and the null it takes 32.
    char key[96];
    for (int kind : kLimitOrder) {
        std::snprintf(key, sizeof key, "%s_MIN", kValueKeys[kind]);
        writeFloat(key, m_midi_min[kind]);
        std::snprintf(key, sizeof key, "%s_MAX", kValueKeys[kind]);
        writeFloat(key, m_midi_max[kind]);
    }
}

void InstrumentClass::readChunk(const char* buffer, std::int32_t size)
{
    ReadScope scope(*this, buffer, size);
    readSoundChunk();
}

void InstrumentClass::readSoundChunk()
{
    const int slot = m_slot_index < 0 ? 0 : m_slot_index;
    float values[kKindCount];
    for (int kind : kValueReadOrder) {
        // The default serves twice: for a key that is absent and for a stored value that is not
        // finite.
        values[kind] = finiteOr(readFloatRecord(kValueKeys[kind], kValueDefaults[kind]), kValueDefaults[kind]);
        // Runs the updates of each kind while later values are still the old ones; the calls at
        // the end settle the final state.
        setParameter(ParamId::instrument(kind, slot), values[kind]);
    }
    readObject("m_materiau", *m_materiau);
    readObject("m_equalizer", *m_equalizer);
    // Clamped before it is stored because it indexes the attack tables, and a chunk may hold any
    // number.
    m_attack_kind = std::clamp(static_cast<int>(readInt("m_attack_kind", 0)), 0, kAttackKinds - 1);
    // Stored without a report or an update, as is the attack kind above; the updates at the end
    // take account of both. It comes before the limits because the mute position's limits are
    // refused while no mute is set.
    setMuteParameter(ParamId::slotId(Range::MuteKind, slot), finiteOr(readFloat("optionVal", 0.0f), 0.0f));
    // The mute position is read before the mute kind it depends on; once the
    // kind is known, give the position another chance so it is not lost.
    if (m_base[kMutePosition] != values[kMutePosition])
        setParameter(ParamId::instrument(kMutePosition, slot), values[kMutePosition]);

    char key[96];
    for (int kind : kLimitOrder) {
        std::snprintf(key, sizeof key, "%s_MIN", kValueKeys[kind]);
        // Low goes first, then high, so earlier limits are overwritten: from 0..0.5, a stored
        // 0.6..0.9 passes through 0.6..0.6 to 0.6..0.9. If a chunk holds low 0.8 and high 0.3, the
        // high one wins and both become 0.3, except for the attack under a breath controller.
        setParameter(ParamId::slotId(Range::MidiLow, slot, kind), finiteOr(readFloat(key, 0.0f), 0.0f));
        std::snprintf(key, sizeof key, "%s_MAX", kValueKeys[kind]);
        setParameter(ParamId::slotId(Range::MidiHigh, slot, kind), finiteOr(readFloat(key, 1.0f), 1.0f));
    }

    // Rebuilds the derived values once everything is in place, since some fields were stored
    // directly and others were updated while the rest was still old.
    updatePitch();
    updateAttack();
    updatePressure();
    updateNoise();
    updateTimbre();
    updateVibrato();
    updateVibratoFrequency();
    updateMuteOrGrowl();
    // Comes last, after the updates have worked with the new values.
    silenceModel();
}

} // namespace OMVELA
