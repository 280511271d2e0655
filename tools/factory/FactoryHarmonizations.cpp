#include "FactoryHarmonizations.h"

namespace OMVELA::Factory {

const std::vector<HarmonizationSpec>& factoryHarmonizations()
{
    static const std::vector<HarmonizationSpec> harmonizations = {
        {"0_factory_harm_01", "section_close.hrm", "Section Close",
         "Four-part close harmony under the melody. Chords: hold them on MIDI channel 16 at or below B3 "
         "(they are recognised, not played); play the melody above B3 on any channel.",
         59, true,
         {{kMelody, 0}, {kChordNoteBelow, 0}, {kChordNoteBelow, 1}, {kChordNoteBelow, 2}}},
        {"0_factory_harm_02", "scale_thirds.hrm", "Scale Thirds and Fifths",
         "The melody with a third and a fifth below it in the scale of the chord, and an octave below. "
         "Chords: hold them on MIDI channel 16 (without chords the key is C major); play the melody above B3.",
         59, true,
         {{kMelody, 0}, {kScaleSteps, -2}, {kScaleSteps, -4}, {kChromatic, -12}}},
        {"0_factory_harm_03", "block_chords_bass.hrm", "Block Chords and Bass",
         "Play chords above B3: the top voice takes the highest note, the next two the second and third "
         "note; the fourth voice plays the bass of the chord held on MIDI channel 16.",
         59, true,
         {{kHeldNote, 0}, {kHeldNote, 1}, {kHeldNote, 2}, {kChordBass, 0}}},
    };
    return harmonizations;
}

std::string factoryKitHarmonization(const std::string& kitId)
{
    // The brass section and the saxophone quartet voice the melody in close harmony.
    return kitId == "0_factory_kit_03" || kitId == "0_factory_kit_07" ? "0_factory_harm_01" : std::string();
}

} // namespace OMVELA::Factory
