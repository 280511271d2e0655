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
    switch (id) {
    case 564: case 565: return 0.0f;
    case 566: case 567: case 570: case 571: case 574: case 575: case 583: case 584:
    case 568: case 578:
        return 0.1f;
    default: return LipValveVoice::getExpertMinimum(id);
    }
}

float TromboneClass::getExpertMaximum(int id)
{
    switch (id) {
    // Pressure corners are stored in the model's pressure unit (a normal
    // blowing pressure is about 18000) and shown as v x 60000: the range
    // must be that same 60000, or an edit would clamp the corner to a few
    // units and silence the note.
    case 561: return 60000.0f;
    case 564: return 1.0f;
    case 565: return 0.0f;
    case 566: case 567: case 570: case 571: case 574: case 575: case 583: case 584:
    case 568: case 578:
        return 150000.0f;
    case 576: return 10.0f;
    default: return LipValveVoice::getExpertMaximum(id);
    }
}

void TromboneClass::getExpertParameterName(int id, char* out)
{
    switch (id) {
    case 561: std::snprintf(out, kTextSize, "%s", "Pressure"); return;
    case 562: std::snprintf(out, kTextSize, "%s", "Noise"); return;
    case 564: case 565: return;
    case 580: std::snprintf(out, kTextSize, "%s", "Lips Force Target"); return;
    default: LipValveVoice::getExpertParameterName(id, out);
    }
}

void TromboneClass::getExpertParameterText(int id, char* out)
{
    const double v = getExpertParameter(id);
    switch (id) {
    case 561: std::snprintf(out, kTextSize, "%.0f", v * 60000.0); return;
    case 564: case 565: return;
    case 578: std::snprintf(out, kTextSize, "%.4f s", (v * 9900.0 + 100.0) / static_cast<double>(m_model_rate)); return;
    default: LipValveVoice::getExpertParameterText(id, out);
    }
}

} // namespace OMVELA
