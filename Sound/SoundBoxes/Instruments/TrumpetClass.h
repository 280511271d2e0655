#pragma once
// The trumpet voice: MIDI notes 52..91 played one octave down on the
// lip-valve model (model notes 40..79), with crossfaded bores in legato.

#include "Sound/SoundBoxes/Instruments/LipValveVoice.h"

namespace OMVELA {

class TrumpetClass : public LipValveVoice {
public:
    TrumpetClass();

    void noteOn(int midiNote, int velocity) override;
    int getLowestNote() override { return 52; }
    int getHighestNote() override { return 91; }
    char* getDisplayName(char* out) override;

protected:
    float beginnerPressure(float v) const override { return 0.8f + 0.2f * v; }
};

} // namespace OMVELA
