#pragma once
// Chord types as 16-bit degree masks, chords (root, bass, mask) and their names.

#include <compare>
#include <cstdint>
#include <string>

namespace OMVELA {

// One degree field of a chord mask: first bit, width in bits, bias.
struct ChordFieldLayout {
    int firstBit;
    int width;
    int bias;
};

// Fields in index order: root, third, fifth, sixth, seventh, ninth, eleventh, thirteenth.
inline constexpr int CHORD_FIELD_COUNT = 8;
inline constexpr ChordFieldLayout CHORD_FIELD_LAYOUT[CHORD_FIELD_COUNT] = {
    {14, 1, 1}, {0, 3, 4}, {3, 2, 2}, {5, 1, 1}, {6, 2, 3}, {8, 2, 2}, {10, 2, 2}, {12, 2, 2},
};
// Semitones above the root of each field's natural position.
inline constexpr int CHORD_FIELD_OFFSET[CHORD_FIELD_COUNT] = {0, 4, 7, 9, 11, 14, 17, 21};
// A field value meaning "degree absent".
inline constexpr int CHORD_ABSENT = -12;

enum ChordField { FIELD_ROOT, FIELD_THIRD, FIELD_FIFTH, FIELD_SIXTH, FIELD_SEVENTH, FIELD_NINTH, FIELD_ELEVENTH, FIELD_THIRTEENTH };

// Eight degree fields packed into 16 bits; each holds the degree's offset in
// semitones from its natural position, or nothing when the degree is absent.
// Masks of different degrees combine with |.
struct ChordMask {
    uint16_t bits = 0;

    constexpr ChordMask() = default;
    constexpr explicit ChordMask(uint16_t value) : bits(value) {}
    // Eight field values (CHORD_ABSENT for an absent degree).
    constexpr ChordMask(int root, int third, int fifth, int sixth, int seventh, int ninth, int eleventh, int thirteenth)
    {
        const int v[CHORD_FIELD_COUNT] = {root, third, fifth, sixth, seventh, ninth, eleventh, thirteenth};
        for (int i = 0; i < CHORD_FIELD_COUNT; ++i)
            setField(i, v[i]);
    }

    // The field's value; CHORD_ABSENT when the degree is absent or the index is not a field.
    constexpr int getField(int index) const
    {
        if (index < 0 || index >= CHORD_FIELD_COUNT)
            return CHORD_ABSENT;
        const ChordFieldLayout& f = CHORD_FIELD_LAYOUT[index];
        const int stored = (bits >> f.firstBit) & ((1 << f.width) - 1);
        return stored == 0 ? CHORD_ABSENT : stored - f.bias;
    }

    // Stores value + bias reduced to the field's width; CHORD_ABSENT clears the
    // field. A value out of the field's range wraps (and may read back absent).
    constexpr void setField(int index, int value)
    {
        if (index < 0 || index >= CHORD_FIELD_COUNT)
            return;
        const ChordFieldLayout& f = CHORD_FIELD_LAYOUT[index];
        const int fieldMask = ((1 << f.width) - 1) << f.firstBit;
        int word = bits & ~fieldMask;
        if (value != CHORD_ABSENT)
            word |= (((value + f.bias) & ((1 << f.width) - 1)) << f.firstBit);
        bits = static_cast<uint16_t>(word);
    }

    // Semitones above the root (bit n = n semitones): the root at bit 0 and every
    // other present degree at its natural position plus its value (up to bit 22).
    constexpr uint32_t toIntervalSet() const
    {
        uint32_t set = 0;
        for (int i = 0; i < CHORD_FIELD_COUNT; ++i) {
            const int v = getField(i);
            if (v != CHORD_ABSENT)
                set |= 1u << (CHORD_FIELD_OFFSET[i] + (i == FIELD_ROOT ? 0 : v));
        }
        return set;
    }

    // The chord type without its ninth, eleventh and thirteenth.
    constexpr ChordMask withoutExtensions() const { return ChordMask(static_cast<uint16_t>(bits & ~0x3F00u)); }

    constexpr ChordMask operator|(ChordMask other) const { return ChordMask(static_cast<uint16_t>(bits | other.bits)); }
    constexpr bool operator==(const ChordMask&) const = default;
    constexpr auto operator<=>(const ChordMask&) const = default;

    // The chord-type name: exact from the name map, else the type's name
    // followed by its extensions as "(add ...)", "???" for an unnamed type.
    std::string getName() const;
};

inline constexpr ChordMask CHORD_NONE{uint16_t{0x0000}};
inline constexpr ChordMask CHORD_MAJOR{0, 0, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_MINOR{0, -1, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_SUS4{0, 1, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_SUS2{0, -2, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_DIMINISHED{0, -1, -1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_FLAT5{0, 0, -1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_AUGMENTED{0, 0, 1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_MINOR6{0, -1, 0, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_SIXTH{0, 0, 0, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_MINOR7{0, -1, 0, CHORD_ABSENT, -1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_SEVENTH{0, 0, 0, CHORD_ABSENT, -1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_MAJOR7{0, 0, 0, CHORD_ABSENT, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_7SUS4{0, 1, 0, CHORD_ABSENT, -1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_DIMINISHED7{0, -1, -1, CHORD_ABSENT, -2, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_MINOR7_FLAT5{0, -1, -1, CHORD_ABSENT, -1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_7_FLAT5{0, 0, -1, CHORD_ABSENT, -1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_MINOR_MAJOR7{0, -1, 0, CHORD_ABSENT, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
inline constexpr ChordMask CHORD_7_SHARP5{0, 0, 1, CHORD_ABSENT, -1, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};
// Root, major third, sharp fifth, sixth and major seventh.
inline constexpr ChordMask CHORD_MAJOR7_SHARP5{0, 0, 1, 0, 0, CHORD_ABSENT, CHORD_ABSENT, CHORD_ABSENT};

inline constexpr ChordMask extensionMask(int field, int value)
{
    ChordMask m;
    m.setField(field, value);
    return m;
}
inline constexpr ChordMask EXT_9 = extensionMask(FIELD_NINTH, 0);
inline constexpr ChordMask EXT_FLAT9 = extensionMask(FIELD_NINTH, -1);
inline constexpr ChordMask EXT_SHARP9 = extensionMask(FIELD_NINTH, 1);
inline constexpr ChordMask EXT_11 = extensionMask(FIELD_ELEVENTH, 0);
inline constexpr ChordMask EXT_FLAT11 = extensionMask(FIELD_ELEVENTH, -1);
inline constexpr ChordMask EXT_SHARP11 = extensionMask(FIELD_ELEVENTH, 1);
inline constexpr ChordMask EXT_13 = extensionMask(FIELD_THIRTEENTH, 0);
inline constexpr ChordMask EXT_FLAT13 = extensionMask(FIELD_THIRTEENTH, -1);
inline constexpr ChordMask EXT_SHARP13 = extensionMask(FIELD_THIRTEENTH, 1);
inline constexpr ChordMask CHORD_NINTH = EXT_9 | CHORD_SEVENTH;
inline constexpr ChordMask CHORD_MAJOR9 = EXT_9 | CHORD_MAJOR7;
inline constexpr ChordMask CHORD_MINOR9 = EXT_9 | CHORD_MINOR7;

// A chord: root pitch class, bass interval (semitones from the root up to the
// lowest note, 0 in root position) and type. Mask CHORD_NONE: no chord.
struct Chord {
    int8_t root = 0;
    int8_t bass = 0;
    ChordMask mask = CHORD_MAJOR;

    constexpr bool operator==(const Chord&) const = default;
    bool isNone() const { return mask == CHORD_NONE; }
    // Root name, type name and "/bass" when not in root position; empty for no chord.
    std::string getName() const;
};

// One entry of the chord-name map.
struct ChordNameEntry {
    ChordMask mask;
    const char* name; // UTF-8
};
inline constexpr int CHORD_NAME_COUNT = 40;
// The CHORD_NAME_COUNT named chord types and extensions, ordered by mask.
const ChordNameEntry* chordNameMap();

// Exact lookup in the name map: true and `name` set when found, else false
// with `name` unchanged.
bool findChordName(ChordMask mask, std::string& name);

} // namespace OMVELA
