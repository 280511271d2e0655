/*
 * Turns chord masks and whole chords into display names, using one constant table that is put in
 * mask order at compile time. Chord::getName puts the root before the type's name and the bass
 * after it. The type's name comes from ChordMask::getName, which looks up the whole mask first and
 * joins the names of its parts when that fails.
 */
#include "harmony/Chord.h"

#include <array>

#include "harmony/MaskTable.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

// A missing row would be filled with mask 0, the same as CHORD_NONE, and so fail the uniqueness
// check below.
constexpr std::array<ChordNameEntry, CHORD_NAME_COUNT> kNames = {{
    {CHORD_NONE, ""},
    {CHORD_MINOR, "min"},
    {CHORD_MAJOR, ""},
    {CHORD_SUS4, "sus4"},
    {CHORD_DIMINISHED, "min b5"},
    {CHORD_FLAT5, " b5"},
    {CHORD_AUGMENTED, " #5"},
    {CHORD_MINOR6, "min6"},
    {CHORD_SIXTH, "6"},
    {CHORD_MINOR7, "min7"},
    {CHORD_SEVENTH, "7"},
    {CHORD_MAJOR7, "Maj7"},
    {CHORD_7SUS4, "7sus4"},
    {CHORD_DIMINISHED7, "\xC2\xB0"}, // degree sign
    {CHORD_MINOR7_FLAT5, "min7 b5"},
    {CHORD_7_FLAT5, "7 b5"},
    {CHORD_MINOR_MAJOR7, "minMaj7"},
    {CHORD_7_SHARP5, "7 #5"},
    {EXT_9, " 9"},
    {EXT_FLAT9, " b9"},
    {EXT_SHARP9, " #9"},
    {EXT_11, " 11"},
    {EXT_FLAT11, " b11"},
    {EXT_SHARP11, " #11"},
    {EXT_13, " 13"},
    {EXT_FLAT13, " b13"},
    {EXT_SHARP13, " #13"},
    {CHORD_MAJOR7_SHARP5, "Maj7#5"},
    {CHORD_SUS2, "sus2"},
    {CHORD_NINTH, "9"},
    {CHORD_MINOR9, "min9"},
    {CHORD_MAJOR9, "Maj9"},
    {EXT_FLAT9 | CHORD_SEVENTH, " b9"},
    {EXT_SHARP9 | CHORD_SEVENTH, " #9"},
    {EXT_11 | EXT_9 | CHORD_SEVENTH, "11"},
    {EXT_11 | EXT_9 | CHORD_MINOR7, "min11"},
    {EXT_SHARP11 | EXT_9 | CHORD_MAJOR7, "Maj#11"},
    {EXT_13 | EXT_11 | EXT_9 | CHORD_SEVENTH, "13"},
    {EXT_13 | EXT_11 | EXT_9 | CHORD_MINOR7, "min13"},
    {EXT_13 | EXT_SHARP11 | EXT_9 | CHORD_MAJOR7, "Maj13#11"},
}};

constexpr std::array<ChordNameEntry, CHORD_NAME_COUNT> kSortedNames = MaskTable::sortedByMask(kNames);
static_assert(MaskTable::masksUnique(kSortedNames), "every chord name has its own mask");

} // namespace

const ChordNameEntry* chordNameMap() { return kSortedNames.data(); }

bool findChordName(ChordMask mask, std::string& name)
{
    const ChordNameEntry* e = MaskTable::find(kSortedNames, mask);
    if (e == nullptr)
        return false;
    name = e->name;
    return true;
}

std::string ChordMask::getName() const
{
    std::string name;
    // The whole mask goes first so that a seventh with a ninth reads "9" and not "7(add 9)".
    if (findChordName(*this, name))
        return name;
    if (!findChordName(withoutExtensions(), name))
        name = "???";
    name += "(add";
    for (int field : {FIELD_NINTH, FIELD_ELEVENTH, FIELD_THIRTEENTH}) {
        const ChordFieldLayout& f = CHORD_FIELD_LAYOUT[field];
        // For the ninth, width 2 and first bit 8 give 3 << 8 = 0x300.
        const uint16_t fieldBits = static_cast<uint16_t>(((1u << f.width) - 1u) << f.firstBit);
        std::string part;
        if (findChordName(ChordMask(static_cast<uint16_t>(bits & fieldBits)), part))
            name += part;
    }
    name += ")";
    return name;
}

std::string Chord::getName() const
{
    std::string name;
    // The remainder keeps its sign in C++, so 12 is added: a root of -1 gives 11.
    if (!isNone())
        name = PITCH_CLASS_NAMES[(root % 12 + 12) % 12];
    name += mask.getName();
    // The bass is an interval, so the root is added: root 9 and bass 3 give 132 % 12 = 0.
    if (bass > 0)
        name += std::string("/") + PITCH_CLASS_NAMES[(root + bass + 120) % 12];
    return name;
}

} // namespace OMVELA
