#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"

#include <cstdio>

namespace OMVELA {

TrumpetClass::TrumpetClass() : LipValveVoice(-12)
{
    m_model_kind = kTrumpet;
    m_instrument_name = "trumpet";
}

void TrumpetClass::noteOn(int midiNote, int)
{
    if (!m_model)
        return;
    if (midiNote >= 52 && midiNote <= 91) {
        startNote(midiNote - 12);
    } else {
        m_note_out_of_range = true;
        allNotesOff();
    }
}

char* TrumpetClass::getDisplayName(char* out)
{
    std::snprintf(out, kTextSize, "%s", "Trumpet");
    return out;
}

} // namespace OMVELA
