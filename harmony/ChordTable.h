#pragma once
// The chord of every set of held pitch classes, as one table of 2048 entries.

#include "harmony/Chord.h"

namespace OMVELA {

// Index: the pitch classes held above the lowest held note, bit k set when
// the class k + 1 semitones above it is held (the lowest note has no bit).
// Entry: root = semitones from the lowest note up to the chord root, bass =
// the interval from the root back up to the lowest note, mask = chord type
// with its extensions, or CHORD_NONE.
//
// The entries are compile-time constants generated from the chord readings
// listed in ChordTable.cpp: they exist before the first note and are never
// built or changed at run time.
struct ChordLookupTable {
    static constexpr int kEntryCount = 2048;
    static const Chord* getEntries();
    // Number of table entries in each step of the generation: root position
    // with every chord tone, root position with tones left out, other roots.
    static constexpr int kRootPositionEntries = 261;
    static constexpr int kIncompleteEntries = 84;
    static constexpr int kOtherRootEntries = 120;
};

} // namespace OMVELA
