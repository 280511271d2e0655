#pragma once
// Chord recognition of the notes held on the chord side, and the scale the
// harmoniser works in while a chord sounds.

#include <cstdint>

#include "harmony/Chord.h"
#include "harmony/ScaleKey.h"

namespace OMVELA {

// The held chord-side notes as ten octave words (bit p of word o: note
// 12 o + p held). Notes of octave 10 (120..127) are not recorded. A note
// held twice sets one bit, and its first release clears it.
class ChordRecognizer {
public:
    static constexpr int kOctaves = 10;

    void setNote(int note, bool on);
    void clear();
    bool empty() const;
    const uint16_t* octaveNotes() const { return m_octaveNotes; }

private:
    uint16_t m_octaveNotes[kOctaves] = {};
};

// The chord of the held notes: an absolute root, the bass as an interval
// above it; root 0, bass 0, CHORD_NONE when nothing is held; the lowest
// note's class as root and CHORD_NONE when the notes form no chord.
Chord findChordRoot(const ChordRecognizer& recognizer);

// One entry of the chord-to-scale map: a scale as root offset above the
// chord root and mode.
struct ChordScaleEntry {
    ChordMask mask;
    ScaleKey scale;
};
inline constexpr int CHORD_SCALE_COUNT = 28;
inline constexpr ScaleKey DEFAULT_SCALE{0, 0};
// The map's entries, ordered by mask.
const ChordScaleEntry* chordScaleMap();

// The scale for a chord: its mask's entry, else that of the mask without
// extensions, else DEFAULT_SCALE; rooted on the chord's root plus the
// entry's offset.
ScaleKey scaleForChord(const Chord& chord);

} // namespace OMVELA
