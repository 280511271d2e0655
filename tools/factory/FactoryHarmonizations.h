#pragma once
// The factory harmonisations: how the four voices of a kit follow the melody
// and the chords, as a user would set them on the harmonisation page.
#include <string>
#include <vector>

namespace OMVELA::Factory {

// Voice algorithms.
enum Algorithm { kMelody = 0, kChromatic = 1, kScaleSteps = 2, kChordNoteBelow = 3, kHeldNote = 4, kChordBass = 5 };

struct VoiceSpec {
    int algorithm = kMelody;
    int parameter = 0;
    int octave = 0;
    int zone = 1;    // 0 Low (below the split), 1 High
    int channel = 0; // 0 all
};

struct HarmonizationSpec {
    std::string id;       // "presetuid"
    std::string fileName; // file in Harmonization/Factory
    std::string name;
    std::string comment;  // says where the chords come from
    int split = 59;
    bool propagate = true;
    VoiceSpec voices[4];
};

const std::vector<HarmonizationSpec>& factoryHarmonizations();
// The factory harmonisation a factory kit carries (by ids); empty: none, every voice plays the melody.
std::string factoryKitHarmonization(const std::string& kitId);

} // namespace OMVELA::Factory
