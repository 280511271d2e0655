#include "FactoryHarmonizations.h"

namespace OMVELA::Factory {

const std::vector<HarmonizationSpec>& factoryHarmonizations()
{
    // The voices listen to the melody on channel 1 alone: chords on channel
    // 16 are recognised wherever they are played, and held above the split
    // they would otherwise reach every voice as melody notes too.
    constexpr int kMelodyChannel = 1;
    static const std::vector<HarmonizationSpec> harmonizations = {
        {"0_factory_harm_01", "section_close.hrm", "Section Close",
         "Four-part close harmony under the melody. Chords: hold them on MIDI channel 16 (they are recognised, "
         "not played); play the melody above B3 on MIDI channel 1.",
         59, true,
         {{kMelody, 0, 0, 1, kMelodyChannel},
          {kChordNoteBelow, 0, 0, 1, kMelodyChannel},
          {kChordNoteBelow, 1, 0, 1, kMelodyChannel},
          {kChordNoteBelow, 2, 0, 1, kMelodyChannel}}},
        {"0_factory_harm_02", "scale_thirds.hrm", "Scale Thirds and Fifths",
         "The melody with a third and a fifth below it in the scale of the chord, and an octave below. "
         "Chords: hold them on MIDI channel 16 (without chords the key is C major); play the melody above B3 "
         "on MIDI channel 1.",
         59, true,
         {{kMelody, 0, 0, 1, kMelodyChannel},
          {kScaleSteps, -2, 0, 1, kMelodyChannel},
          {kScaleSteps, -4, 0, 1, kMelodyChannel},
          {kChromatic, -12, 0, 1, kMelodyChannel}}},
        // Block chords: the melody on top, the two chord notes next under it
        // and the chord's root in C3..B3 (an octave or more under a melody
        // above B3), which follows the chord as it changes.
        {"0_factory_harm_03", "block_chords_bass.hrm", "Block Chords and Bass",
         "The melody on top, the two notes of the chord next under it, and the root of the chord in the bass, "
         "which follows each chord as it changes. Chords: hold them on MIDI channel 16; play the melody above B3 "
         "on MIDI channel 1.",
         59, true,
         {{kMelody, 0, 0, 1, kMelodyChannel},
          {kChordNoteBelow, 0, 0, 1, kMelodyChannel},
          {kChordNoteBelow, 1, 0, 1, kMelodyChannel},
          {kChordBass, 0, 1, 1, kMelodyChannel}}},
    };
    return harmonizations;
}

std::string factoryKitHarmonization(const std::string& kitId)
{
    // The brass section and the saxophone quartet voice the melody in close harmony.
    return kitId == "0_factory_kit_03" || kitId == "0_factory_kit_07" ? "0_factory_harm_01" : std::string();
}

} // namespace OMVELA::Factory
