/*
 * Keeps the held notes as one 12-bit word per octave and turns them into a chord and a scale.
 * findChordRoot reduces the words to the pitch classes above the lowest held note, reads that
 * set's entry in the generated chord table and makes its relative root absolute. scaleForChord
 * then looks up the chord's mask in a map sorted at compile time.
 */
#include "harmony/ChordRecognizer.h"

#include <algorithm>
#include <array>

#include "harmony/ChordTable.h"
#include "harmony/MaskTable.h"

namespace OMVELA {

void ChordRecognizer::setNote(int note, bool on)
{
    if (note < 0 || note >= 12 * kOctaves)
        return;
    const uint16_t bit = static_cast<uint16_t>(1u << (note % 12));
    uint16_t& word = m_octaveNotes[note / 12];
    word = on ? static_cast<uint16_t>(word | bit) : static_cast<uint16_t>(word & ~bit);
}

void ChordRecognizer::clear()
{
    std::fill(std::begin(m_octaveNotes), std::end(m_octaveNotes), uint16_t{0});
}

bool ChordRecognizer::empty() const
{
    return std::all_of(std::begin(m_octaveNotes), std::end(m_octaveNotes), [](uint16_t w) { return w == 0; });
}

Chord findChordRoot(const ChordRecognizer& recognizer)
{
    const uint16_t* words = recognizer.octaveNotes();
    int o = 0;
    while (o < ChordRecognizer::kOctaves && (words[o] & 0xFFFu) == 0)
        ++o;
    if (o == ChordRecognizer::kOctaves)
        return Chord{0, 0, CHORD_NONE};
    // The lowest occupied octave alone decides how far to rotate. Testing all instead could stop
    // at a smaller class that is held only in a higher octave.
    unsigned low = words[o] & 0xFFFu;
    unsigned all = 0;
    for (int k = o; k < ChordRecognizer::kOctaves; ++k)
        all |= words[k] & 0xFFFu;
    int r = 0;
    while ((low & 1u) == 0) {
        low = (low >> 1) | ((low & 1u) << 11);
        all = (all >> 1) | ((all & 1u) << 11);
        ++r;
    }
    // Notes 52, 55 and 60 give classes 4, 7 and 0; four rotations turn them into 0, 3 and 8, so
    // the index is 265 >> 1 = 132. That entry has root 8, and (8 + 4) % 12 gives root 0.
    const Chord& e = ChordLookupTable::getEntries()[all >> 1];
    return Chord{static_cast<int8_t>((e.root + r) % 12), e.bass, e.mask};
}

namespace {

constexpr std::array<ChordScaleEntry, CHORD_SCALE_COUNT> kScales = {{
    {CHORD_SIXTH, {0, 0}},
    {CHORD_MAJOR7, {0, 0}},
    {CHORD_MAJOR, {0, 0}},
    {CHORD_MAJOR7 | EXT_SHARP11, {0, 3}},
    {CHORD_MAJOR7 | EXT_9 | EXT_SHARP11, {0, 3}},
    {CHORD_MINOR7, {0, 1}},
    {CHORD_MINOR, {0, 1}},
    {CHORD_MINOR_MAJOR7, {0, 7}},
    {CHORD_MINOR7 | EXT_FLAT9, {0, 2}},
    {CHORD_SEVENTH, {0, 4}},
    {CHORD_7SUS4, {0, 4}},
    {CHORD_SUS4, {0, 4}},
    {CHORD_SEVENTH | EXT_SHARP11, {0, 10}},
    {CHORD_SEVENTH | EXT_9 | EXT_SHARP11, {0, 10}},
    {CHORD_7_SHARP5 | EXT_SHARP9, {5, 14}},
    {CHORD_SEVENTH | EXT_SHARP9, {5, 14}},
    {CHORD_7_FLAT5 | EXT_FLAT9, {5, 14}},
    {CHORD_SEVENTH | EXT_FLAT9, {5, 14}},
    {CHORD_MINOR7_FLAT5, {0, 6}},
    {CHORD_MAJOR7_SHARP5, {0, 9}},
    {CHORD_7SUS4 | EXT_FLAT9, {0, 2}},
    {CHORD_DIMINISHED, {7, 14}},
    {CHORD_FLAT5, {0, 3}},
    {CHORD_AUGMENTED, {9, 14}},
    {CHORD_MINOR6, {0, 1}},
    {CHORD_DIMINISHED7, {7, 14}},
    {CHORD_7_FLAT5, {0, 3}},
    {CHORD_7_SHARP5, {9, 14}},
}};

constexpr std::array<ChordScaleEntry, CHORD_SCALE_COUNT> kSortedScales = MaskTable::sortedByMask(kScales);
static_assert(MaskTable::masksUnique(kSortedScales), "one scale per chord mask");

} // namespace

const ChordScaleEntry* chordScaleMap() { return kSortedScales.data(); }

ScaleKey scaleForChord(const Chord& chord)
{
    // The exact mask goes first because an extension can change the scale: CHORD_SEVENTH maps to
    // offset 0, mode 4, but with EXT_FLAT9 to offset 5, mode 14.
    const ChordScaleEntry* e = MaskTable::find(kSortedScales, chord.mask);
    if (e == nullptr)
        e = MaskTable::find(kSortedScales, chord.mask.withoutExtensions());
    const ScaleKey value = e ? e->scale : DEFAULT_SCALE;
    return ScaleKey{static_cast<int8_t>((value.root + chord.root + 120) % 12), value.mode};
}

} // namespace OMVELA
