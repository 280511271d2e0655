#include "Sound/SoundBoxes/Instruments/TromboneClass.h"

#include <cstdio>

namespace OMVELA {

TromboneClass::TromboneClass() : LipValveVoice(0)
{
    m_model_kind = kTrombone;
    m_instrument_name = "trombone";
}

void TromboneClass::noteOn(int midiNote, int)
{
    if (!m_model)
        return;
    if (midiNote >= 48 && midiNote <= 84) {
        startNote(midiNote);
        return;
    }
    switch (midiNote) {
    case 0: m_interpolation_kind = 0; break;
    case 1: m_interpolation_kind = 1; break;
    case 2: m_bend_set = 0; break;
    case 3: m_bend_set = 1; break;
    default:
        m_note_out_of_range = true;
        allNotesOff();
        break;
    }
    publishExpertParameters();
}

char* TromboneClass::getDisplayName(char* out)
{
    std::snprintf(out, kTextSize, "%s", "Trombone");
    return out;
}

int TromboneClass::getKeySwitch(int midiNote)
{
    switch (midiNote) {
    case 0: return m_interpolation_kind == 0 ? 65 : 64;
    case 1: return m_interpolation_kind == 1 ? 65 : 64;
    case 2: return m_bend_set == 0 ? 129 : 128;
    case 3: return m_bend_set == 1 ? 129 : 128;
    default: return 0;
    }
}

void TromboneClass::attackBuzz(float a, int note)
{
    if (m_interpolation_kind == 1 && m_note_sounding) {
        m_model->lips->buzzEnvelope.firstTarget = 0.0;
        return;
    }
    LipValveVoice::attackBuzz(a, note);
}

float TromboneClass::getExpertMinimum(int id)
{
    namespace P = ParamId;
    switch (id) {
    case P::kExpertPitchOffset: case P::kExpertAttackKind: return 0.0f;
    case P::kAttackPressureTime: case P::kAttackPressureDecay: case P::kAttackDampingTime:
    case P::kAttackDampingDecay: case P::kAttackNoiseTime: case P::kAttackNoiseDecay:
    case P::kShortInterpolation: case P::kLongInterpolation:
    case P::kAttackPressureStart: case P::kLipsForceTime:
        return 0.1f;
    default: return LipValveVoice::getExpertMinimum(id);
    }
}

float TromboneClass::getExpertMaximum(int id)
{
    namespace P = ParamId;
    switch (id) {
    // Pressure corners are stored in the model's pressure unit (a normal
    // blowing pressure is about 18000) and shown as v x 60000: the range
    // must be that same 60000, or an edit would clamp the corner to a few
    // units and silence the note.
    case P::kExpertPressure: return 60000.0f;
    case P::kExpertPitchOffset: return 1.0f;
    case P::kExpertAttackKind: return 0.0f;
    case P::kAttackPressureTime: case P::kAttackPressureDecay: case P::kAttackDampingTime:
    case P::kAttackDampingDecay: case P::kAttackNoiseTime: case P::kAttackNoiseDecay:
    case P::kShortInterpolation: case P::kLongInterpolation:
    case P::kAttackPressureStart: case P::kLipsForceTime:
        return 150000.0f;
    case P::kAttackNoiseStart: return 10.0f;
    default: return LipValveVoice::getExpertMaximum(id);
    }
}

void TromboneClass::getExpertParameterName(int id, char* out)
{
    namespace P = ParamId;
    switch (id) {
    case P::kExpertPressure: std::snprintf(out, kTextSize, "%s", "Pressure"); return;
    case P::kExpertNoise: std::snprintf(out, kTextSize, "%s", "Noise"); return;
    case P::kExpertPitchOffset: case P::kExpertAttackKind: return;
    case P::kLipsForceTarget: std::snprintf(out, kTextSize, "%s", "Lips Force Target"); return;
    default: LipValveVoice::getExpertParameterName(id, out);
    }
}

void TromboneClass::getExpertParameterText(int id, char* out)
{
    namespace P = ParamId;
    const double v = getExpertParameter(id);
    switch (id) {
    case P::kExpertPressure: std::snprintf(out, kTextSize, "%.0f", v * 60000.0); return;
    case P::kExpertPitchOffset: case P::kExpertAttackKind: return;
    case P::kLipsForceTime:
        std::snprintf(out, kTextSize, "%.4f s", (v * 9900.0 + 100.0) / static_cast<double>(m_model_rate));
        return;
    default: LipValveVoice::getExpertParameterText(id, out);
    }
}

} // namespace OMVELA
