/*
 * Holds the mode names, indexed by mode number, and joins one to a tonic name for display.
 */
#include "harmony/ScaleKey.h"

#include "utils/NameTables.h"

namespace OMVELA {

const char* const MODE_NAMES[MODE_COUNT] = {
    "Ionian",           "Dorian",        "Phrygian",    "Lydian",          "Mixolydian",
    "Aeolian",          "Locrian",       "Melodic Minor", "Phrygian #6",   "Lydian Augmented",
    "Lydian Dominant",  "Mixolydian b6", "Locrian #2",  "Altered Scale",   "Harmonic Minor",
};

std::string ScaleKey::getName(ScaleKey key)
{
    // Both fields are signed, so negatives are rejected too before they index the tables.
    if (key.root < 0 || key.root > 11 || key.mode < 0 || key.mode >= MODE_COUNT)
        return "?";
    return std::string(PITCH_CLASS_NAMES[key.root]) + " " + MODE_NAMES[key.mode];
}

} // namespace OMVELA
