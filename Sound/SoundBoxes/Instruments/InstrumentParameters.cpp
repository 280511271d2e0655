// Instrument parameters: set and read by id, names and texts, MIDI limits,
// expert parameters over the per-note tables, and the sound chunk.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Sound/GuiListener.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/InstrumentEffects.h"

namespace OMVELA {

namespace {

constexpr int kTextSize = InstrumentClass::kTextSize;

const char* const kKindNames[InstrumentClass::kKindCount] = {
    "Attack", "Pressure", "Pitch", "Timbre", "Noise", "Vibrato", "Vibrato Frequency", "Mute Position",
    "Volume"};

// Chunk keys of the nine parameter values, in kind order.
const char* const kValueKeys[InstrumentClass::kKindCount] = {
    "SORVEL_ATTAQUE", "SORVEL_PARAM_MOUTH_PRESSURE", "SORVEL_PARAM_PITCH", "SORVEL_PARAM_TIMBRE",
    "SORVEL_PARAM_NOISE", "SORVEL_PARAM_VIBRATO", "SORVEL_PARAM_VIBRATO_FREQ", "SORVEL_MUTE_POSITION",
    "SORVEL_VOLUME"};

// Order in which the nine values are written and read.
const int kValueOrder[InstrumentClass::kKindCount] = {0, 1, 4, 3, 2, 7, 6, 5, 8};
const int kValueReadOrder[InstrumentClass::kKindCount] = {0, 1, 4, 3, 2, 5, 6, 7, 8};
const float kValueDefaults[InstrumentClass::kKindCount] = {-1.0f, 0.0f, 0.5f, 0.5f, 0.0f,
                                                           0.0f,  0.0f, 0.0f, 1.0f};

// Limits in chunk order: attack, pressure, noise, timbre, pitch, vibrato,
// vibrato frequency, mute position, volume.
const int kLimitOrder[InstrumentClass::kKindCount] = {0, 1, 4, 3, 2, 5, 6, 7, 8};

// A value read from a file: not a number or infinite falls back to the default.
float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

void copyText(char* out, const char* text)
{
    std::snprintf(out, kTextSize, "%s", text);
}

bool inRange(int id, int first, int last)
{
    return id >= first && id <= last;
}

} // namespace

// ---- mute rule ---------------------------------------------------------------

bool InstrumentClass::muteAccepts(int id)
{
    if (m_model_kind == kSaxophone)
        return true;
    int muteId = -1;
    if (inRange(id, 28, 31))
        muteId = id + 83;
    else if (inRange(id, 152, 155))
        muteId = id - 41;
    else if (inRange(id, 200, 203))
        muteId = id - 89;
    else if (inRange(id, 456, 459))
        muteId = id - 345;
    else if (inRange(id, 492, 495))
        muteId = id - 381;
    if (muteId < 0)
        return true;
    return m_mute->getParameter(muteId) != 0.0f;
}

// ---- setParameter ------------------------------------------------------------

void InstrumentClass::setParameter(int id, float value)
{
    // Updates a kind's change runs, for its base and controller ids.
    auto runKindUpdates = [this](int kind) {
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

    if (inRange(id, 0, 35)) {
        const int kind = id / 4;
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_base[kind] = 0.0f;
            return;
        }
        m_base[kind] = value;
        if (kind == kPressure || kind == kNoise)
            m_automation[kind] = 0.0f;
        runKindUpdates(kind);
        m_changed = true;
        return;
    }
    if (inRange(id, 73, 76)) {
        m_transition_time = value;
        updateTransitionTime();
        m_changed = true;
        return;
    }
    if (inRange(id, 77, 80)) {
        m_release_time = value;
        updateReleaseTime();
        m_changed = true;
        return;
    }
    if (inRange(id, 81, 84)) {
        m_humanisation = value;
        updateHumanization();
        return;
    }
    if (inRange(id, 111, 114))
        m_changed = true;
    if (inRange(id, 111, 114) || id == 673) {
        setMuteParameter(id, value);
        report(id, value);
        updateMuteOrGrowl();
        return;
    }
    if (inRange(id, 115, 118)) {
        const int material = truncIndex(value, -1, 1 << 20); // units ignore what they do not hold
        m_materiau->applyMaterial(material);
        m_equalizer->selectMaterial(material);
        report(id, value);
        m_changed = true;
        return;
    }
    if (inRange(id, 120, 123)) {
        // The attack kind indexes the attack tables: keep it inside them.
        m_attack_kind = truncIndex(value, 0, kAttackKinds - 1);
        setAttackEnvelopeChoice(m_attack_kind);
        m_changed = true;
        return;
    }
    if (inRange(id, 124, 159)) {
        const int kind = (id - 124) / 4;
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_controller[kind] = 0.0f;
            return;
        }
        m_controller[kind] = value;
        runKindUpdates(kind);
        m_changed = true;
        return;
    }
    if (inRange(id, 160, 167)) {
        const int kind = id - 160;
        m_base[kind] = value;
        runKindUpdates(kind);
        return;
    }
    if (id == 168) {
        m_modulation_factor1 = getModulationScale1() * value + 1.0f;
        updatePitch();
        return;
    }
    if (id == 169) {
        m_modulation_factor2 = getModulationScale2() * value + 1.0f;
        updateTimbre();
        return;
    }
    if (id == 170) {
        m_modulation_factor3 = getModulationScale3() * value * 0.1f;
        updateVibrato();
        return;
    }
    if (inRange(id, 176, 207)) {
        const int kind = (id - 172) / 4;
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_automation[kind] = 0.0f;
            return;
        }
        m_automation[kind] = value;
        switch (kind) {
        case kPressure: updatePressure(); updateToneTable(); break;
        case kTimbre: updateTimbre(); updateToneTable(); break;
        case kNoise: updatePressure(); updateNoise(); break;
        default: runKindUpdates(kind); break;
        }
        m_changed = true;
        return;
    }
    if (inRange(id, 428, 463)) {
        const int kind = (id - 428) / 4;
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_midi_min[kind] = 0.0f;
            return;
        }
        m_midi_min[kind] = value;
        if (value > m_midi_max[kind])
            m_midi_max[kind] = value;
        report(id, value);
        m_changed = true;
        return;
    }
    if (inRange(id, 464, 499)) {
        const int kind = (id - 464) / 4;
        if (kind == kAttack && m_breath_controller) {
            m_midi_max[kind] = 1.0f;
            return;
        }
        if (kind == kMutePosition && !muteAccepts(id)) {
            m_midi_max[kind] = 1.0f;
            return;
        }
        m_midi_max[kind] = value;
        if (value < m_midi_min[kind])
            m_midi_min[kind] = value;
        report(id, value);
        m_changed = true;
        return;
    }
    setExpertParameter(id, value);
}

// ---- getParameter ------------------------------------------------------------

float InstrumentClass::getParameter(int id)
{
    if (inRange(id, 0, 31))
        return getBaseAndController(id / 4);
    if (inRange(id, 32, 35))
        return clamp01(getBaseAndController(kVolume));
    if (inRange(id, 73, 76))
        return m_transition_time;
    if (inRange(id, 77, 80))
        return m_release_time;
    if (inRange(id, 111, 114) || id == 673)
        return getMuteParameter(id);
    if (inRange(id, 115, 118))
        return static_cast<float>(m_materiau->m_materiau_id);
    if (inRange(id, 120, 123))
        return static_cast<float>(m_attack_kind);
    if (inRange(id, 176, 207)) {
        const int kind = (id - 172) / 4;
        return m_base[kind] + m_controller[kind] + m_automation[kind];
    }
    if (inRange(id, 428, 463))
        return m_midi_min[(id - 428) / 4];
    if (inRange(id, 464, 499))
        return m_midi_max[(id - 464) / 4];
    return getExpertParameter(id);
}

// ---- names and texts -----------------------------------------------------------

void InstrumentClass::getParameterName(int id, char* out)
{
    const char* word = m_model_kind == kTrumpet ? "Trumpet " : m_model_kind == kSaxophone ? "Saxophone " : "Trombone ";
    char prefix[kTextSize];
    std::snprintf(prefix, sizeof prefix, "%s%d ", word, (m_slot_index < 0 ? 0 : m_slot_index) + 1);

    const char* tail = nullptr;
    char buffer[kTextSize];
    if (inRange(id, 0, 35)) {
        const int kind = id / 4;
        tail = (kind == kMutePosition && m_model_kind == kSaxophone) ? "Growl" : kKindNames[kind];
    } else if (inRange(id, 428, 463) || inRange(id, 464, 499)) {
        const bool minimum = id < 464;
        const int kind = (id - (minimum ? 428 : 464)) / 4;
        std::snprintf(buffer, sizeof buffer, "%s %s MIDI Limit", kKindNames[kind], minimum ? "Minimum" : "Maximum");
        tail = buffer;
    } else if (id == 673) {
        tail = "Advanced Mute Choice";
    } else if (id == 683) {
        tail = "Fine Tune (Note)";
    }

    if (tail != nullptr)
        copyText(out, (std::string(prefix) + tail).c_str());
    else
        out[0] = '\0';

    if (inRange(id, 618, 621)) {
        out[0] = '\0';
        m_materiau->getParameterName(id, out);
        if (id == 618)
            copyText(out, "Pole");
        else if (id == 620)
            copyText(out, "Coeff");
    } else if (id == 626 || inRange(id, 632, 647)) {
        out[0] = '\0';
        m_equalizer->getParameterName(id, out);
    }
}

void InstrumentClass::getParameterText(int id, char* out)
{
    const float v = getParameter(id);
    if (inRange(id, 0, 3)) {
        copyText(out, v < 0.25f ? "very soft" : v < 0.5f ? "soft" : v < 0.75f ? "hard" : "very hard");
    } else if (inRange(id, 8, 11)) {
        std::snprintf(out, kTextSize, "%.2f", static_cast<double>(2.0f * v - 1.0f));
    } else if (inRange(id, 20, 23)) {
        const float x = clamp01(m_base[kVibrato] + m_automation[kVibrato]);
        const int note = tableNote();
        const float a = blend(m_tab_vibrato_pressure_amplitude[0][note], m_tab_vibrato_pressure_amplitude[1][note], x);
        std::snprintf(out, kTextSize, "%.0f %%", static_cast<double>(200.0f * a));
    } else if (inRange(id, 24, 27)) {
        const float lo = getExpertMinimum(id);
        const float hi = getExpertMaximum(id);
        std::snprintf(out, kTextSize, "%.2f Hz", static_cast<double>(lo + (hi - lo) * v));
    } else if (inRange(id, 618, 621)) {
        out[0] = '\0';
        m_materiau->getParameterText(id, out);
    } else if (id == 626 || inRange(id, 632, 647)) {
        out[0] = '\0';
        m_equalizer->getParameterText(id, out);
    } else if (id == 673) {
        std::snprintf(out, kTextSize, "nmr %d", truncIndex(getMuteParameter(673) * 11.0f, -1000, 1000));
    } else if (id == 683) {
        std::snprintf(out, kTextSize, "%f", static_cast<double>(2.0f * m_fine_tune[tableNote()] - 1.0f));
    } else {
        std::snprintf(out, kTextSize, "%.0f %%", static_cast<double>(100.0f * v));
    }

    getExpertParameterText(id, out);

    const int material = m_materiau->m_materiau_id;
    if (material >= 0 && material < MateriauTable::kCount) {
        if (id == 618)
            std::snprintf(out, kTextSize, "%.2f", static_cast<double>(materiauTable().m_materiau_bw[material]));
        else if (id == 620)
            std::snprintf(out, kTextSize, "%.2f", static_cast<double>(materiauTable().m_materiau_coeff[material]));
    }
}

// ---- expert parameters ---------------------------------------------------------

InstrumentClass::ExpertEntry InstrumentClass::expertEntry(int id)
{
    const int n = tableNote();
    const int k = m_attack_kind;
    const int a = m_expert_row[kRowA];
    const int b = m_expert_row[kRowB];
    const int q = m_expert_row[kRowQ];
    const int t = m_expert_row[kRowT];
    const int vr = m_expert_row[kRowV];
    const int f = m_expert_row[kRowF];
    const int s = m_expert_row[kRowS];
    ExpertEntry e;
    switch (id) {
    case 561: e.f = &m_tab_pressure[a][b][n]; break;
    case 562: e.f = &m_tab_noise[a][b][n]; break;
    case 563: e.f = &m_tab_timbre[t][n]; break;
    case 564: e.f = &m_tab_pitch_offset[a][t][n]; break;
    case 566: e.i = &m_tab_attack_pressure_time[k][q][n]; break;
    case 567: e.i = &m_tab_attack_pressure_decay[k][q][n]; break;
    case 568: e.f = &m_tab_attack_pressure_start[k][q][n]; break;
    case 569: e.f = &m_tab_attack_pressure_over[k][q][n]; break;
    case 570: e.i = &m_tab_attack_damping_time[k][q][n]; break;
    case 571: e.i = &m_tab_attack_damping_decay[k][q][n]; break;
    case 572: e.f = &m_tab_attack_damping_start[k][q][n]; break;
    case 573: e.f = &m_tab_attack_damping_over[k][q][n]; break;
    case 574: e.i = &m_tab_attack_noise_time[k][q][n]; break;
    case 575: e.i = &m_tab_attack_noise_decay[k][q][n]; break;
    case 576: e.f = &m_tab_attack_noise_start[k][q][n]; break;
    case 577: e.f = &m_tab_attack_noise_over[k][q][n]; break;
    case 578: e.i = &m_tab_lips_force_time[k][q][n]; break;
    case 579: e.f = &m_tab_lips_force_start[k][q][n]; break;
    case 580: e.f = &m_tab_lips_force_target[a][n]; break;
    case 582: e.f = &m_tab_release[k][q][n]; break;
    case 583: e.i = &m_tab_interpolation[0][q][n]; break;
    case 584: e.i = &m_tab_interpolation[1][q][n]; break;
    case 586: e.f = &m_tab_vibrato_pressure_amplitude[vr][n]; break;
    case 587: e.f = &m_tab_vibrato_noise_amplitude[vr][n]; break;
    case 588: e.f = &m_tab_vibrato_pm_amplitude[vr][n]; break;
    case 589: e.f = &m_tab_vibrato_freq[f][n]; break;
    case 610: e.f = &m_tab_slap_length[s][n]; break;
    case 611: e.f = &m_tab_slap_gain[s][n]; break;
    case 612: e.f = &m_tab_click_gain[s][n]; break;
    case 613: e.i = &m_tab_click_sample[n]; break;
    case 676: e.f = &m_tab_high_bend_max[0][n]; break;
    case 680: e.f = &m_tab_high_bend_max[1][n]; break;
    case 678: e.f = &m_tab_low_bend_min[0][n]; break;
    case 682: e.f = &m_tab_low_bend_min[1][n]; break;
    default: break;
    }
    return e;
}

void InstrumentClass::reportExpert(int id)
{
    report(id, getExpertParameter(id));
}

void InstrumentClass::setExpertParameter(int id, float value)
{
    if (value != value) // NaN: nothing sensible to store
        return;
    const float lo = getExpertMinimum(id);
    const float hi = getExpertMaximum(id);
    const float x = lo + value * (hi - lo);

    float* bendKind = nullptr;
    switch (id) {
    case 675: bendKind = &m_tab_high_bend_kind[0][tableNote()]; break;
    case 677: bendKind = &m_tab_low_bend_kind[0][tableNote()]; break;
    case 679: bendKind = &m_tab_high_bend_kind[1][tableNote()]; break;
    case 681: bendKind = &m_tab_low_bend_kind[1][tableNote()]; break;
    default: break;
    }

    if (bendKind != nullptr) {
        *bendKind = value > 0.5f ? 1.0f : 0.0f;
        report(id, value);
    } else if (id == 565) {
        m_attack_kind = truncIndex(value, 0, kAttackKinds - 1);
        if (mp_listener != nullptr)
            for (int i = 566; i <= 579; ++i)
                reportExpert(i);
    } else if (inRange(id, 592, 598)) {
        static const int kRowOfId[7] = {kRowQ, kRowA, kRowB, kRowT, kRowV, kRowF, kRowS};
        m_expert_row[kRowOfId[id - 592]] = value > 0.5f ? 1 : 0;
        if (mp_listener != nullptr) {
            report(id, value);
            switch (id) {
            case 592:
                for (int i = 566; i <= 579; ++i)
                    reportExpert(i);
                reportExpert(583);
                reportExpert(584);
                break;
            case 593:
                for (int i : {561, 562, 580, 604, 564})
                    reportExpert(i);
                break;
            case 594: reportExpert(561); reportExpert(562); break;
            case 595: reportExpert(563); reportExpert(564); break;
            case 596: reportExpert(586); reportExpert(587); break;
            case 597: reportExpert(589); break;
            case 598:
                for (int i = 610; i <= 613; ++i)
                    reportExpert(i);
                break;
            default: break;
            }
        }
    } else if (id == 683) {
        m_fine_tune[tableNote()] = value;
        report(id, value);
    } else if (id == 616) {
        writeConfiguration();
    } else if (id == 625) {
        const int material = truncIndex(value, -1, 1 << 20); // units ignore what they do not hold
        m_materiau->applyMaterial(material);
        m_equalizer->selectMaterial(material);
        if (mp_listener != nullptr) {
            report(115 + (m_slot_index < 0 ? 0 : m_slot_index), value);
            for (int i : {627, 628, 629, 630, 631, 621, 618, 620, 648, 626})
                report(i, getExpertParameter(i));
            for (int i = 632; i <= 647; ++i)
                report(i, getExpertParameter(i));
        }
    } else {
        const ExpertEntry e = expertEntry(id);
        if (e.f != nullptr)
            *e.f = x;
        else if (e.i != nullptr)
            *e.i = truncIndex(x, -1000000000, 1000000000);
        if (id == 676 || id == 678 || id == 680 || id == 682)
            report(id, value);
    }

    // The units take their own ids.
    if (inRange(id, 618, 621))
        m_materiau->setParameter(id, value);
    if (inRange(id, 626, 647) || inRange(id, 650, 671))
        m_equalizer->setParameter(id, value);
}

float InstrumentClass::getExpertParameter(int id)
{
    if (id == 560)
        return m_note_out_of_range ? -1.0f : static_cast<float>(m_current_note);
    if (id == 565)
        return static_cast<float>(m_attack_kind);
    if (inRange(id, 592, 598)) {
        static const int kRowOfId[7] = {kRowQ, kRowA, kRowB, kRowT, kRowV, kRowF, kRowS};
        return m_expert_row[kRowOfId[id - 592]] == 1 ? 0.5f : 0.0f;
    }
    switch (id) {
    case 675: return m_tab_high_bend_kind[0][tableNote()] == 1.0f ? 0.5f : 0.0f;
    case 677: return m_tab_low_bend_kind[0][tableNote()] == 1.0f ? 0.5f : 0.0f;
    case 679: return m_tab_high_bend_kind[1][tableNote()] == 1.0f ? 0.5f : 0.0f;
    case 681: return m_tab_low_bend_kind[1][tableNote()] == 1.0f ? 0.5f : 0.0f;
    case 683: return m_fine_tune[tableNote()];
    default: break;
    }
    if (inRange(id, 618, 621))
        return m_materiau->getParameter(id);
    if (inRange(id, 626, 647))
        return m_equalizer->getParameter(id);

    const ExpertEntry e = expertEntry(id);
    if (e.f == nullptr && e.i == nullptr)
        return 0.0f;
    const float entry = e.f != nullptr ? *e.f : static_cast<float>(*e.i);
    const float lo = getExpertMinimum(id);
    const float hi = getExpertMaximum(id);
    if (hi == lo)
        return 0.0f;
    return (entry - lo) / (hi - lo);
}

void InstrumentClass::publishExpertParameters()
{
    if (mp_listener == nullptr)
        return;
    reportExpert(592);
    reportExpert(564);
    reportExpert(563);
    for (int id = 566; id <= 579; ++id)
        reportExpert(id);
    for (int id : {580, 581, 583, 584, 582, 593, 594, 561, 562, 596, 597, 586, 587, 588, 589})
        reportExpert(id);
}

// ---- sound chunk -----------------------------------------------------------------

std::int32_t InstrumentClass::writeChunk(char* buffer, std::int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeSoundChunk();
    return scope.finish();
}

void InstrumentClass::writeSoundChunk()
{
    const int slot = m_slot_index < 0 ? 0 : m_slot_index;
    for (int kind : kValueOrder)
        writeFloatRecord(kValueKeys[kind], getParameter(slot + 4 * kind));
    writeObject("m_materiau", *m_materiau);
    writeObject("m_equalizer", *m_equalizer);
    writeInt("m_attack_kind", m_attack_kind);
    writeFloat("optionVal", getMuteParameter(slot + 111));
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
        values[kind] = finiteOr(readFloatRecord(kValueKeys[kind], kValueDefaults[kind]), kValueDefaults[kind]);
        setParameter(slot + 4 * kind, values[kind]);
    }
    readObject("m_materiau", *m_materiau);
    readObject("m_equalizer", *m_equalizer);
    m_attack_kind = std::clamp(static_cast<int>(readInt("m_attack_kind", 0)), 0, kAttackKinds - 1);
    setMuteParameter(slot + 111, finiteOr(readFloat("optionVal", 0.0f), 0.0f));
    // The mute position is read before the mute kind it depends on; once the
    // kind is known, give the position another chance so it is not lost.
    if (m_base[kMutePosition] != values[kMutePosition])
        setParameter(slot + 4 * kMutePosition, values[kMutePosition]);

    char key[96];
    for (int kind : kLimitOrder) {
        std::snprintf(key, sizeof key, "%s_MIN", kValueKeys[kind]);
        setParameter(slot + 428 + 4 * kind, finiteOr(readFloat(key, 0.0f), 0.0f));
        std::snprintf(key, sizeof key, "%s_MAX", kValueKeys[kind]);
        setParameter(slot + 464 + 4 * kind, finiteOr(readFloat(key, 1.0f), 1.0f));
    }

    updatePitch();
    updateAttack();
    updatePressure();
    updateNoise();
    updateTimbre();
    updateVibrato();
    updateVibratoFrequency();
    updateMuteOrGrowl();
    silenceModel();
}

} // namespace OMVELA
