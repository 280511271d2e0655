#pragma once
// The trombone voice: MIDI notes 48..84 played on the lip-valve model at their
// own number and read back at half step (an octave down); legato notes glide
// the bore (the slide). MIDI notes 0..3 are key switches: short or long
// interpolation, Bend1 or Bend2.

#include "Sound/SoundBoxes/Instruments/LipValveVoice.h"

namespace OMVELA {

class TromboneClass : public LipValveVoice {
public:
    TromboneClass();

    void noteOn(int midiNote, int velocity) override;
    int getLowestNote() override { return 48; }
    int getHighestNote() override { return 84; }
    char* getDisplayName(char* out) override;
    int getKeySwitch(int midiNote) override;

    float getExpertMinimum(int id) override;
    float getExpertMaximum(int id) override;
    void getExpertParameterName(int id, char* out) override;
    void getExpertParameterText(int id, char* out) override;

protected:
    bool glides() const override { return true; }
    float beginnerPressure(float v) const override { return (v + 1.0f) * 0.5f; }
    void attackBuzz(float a, int note) override;
};

} // namespace OMVELA
