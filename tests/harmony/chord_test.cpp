/*
 * The tests pin down how a chord packs into a 16-bit ChordMask and what is derived from that word:
 * its fields, its set of intervals and its name. Chord then puts a root and a bass around the
 * mask's name. The tables of words and names hold exact values, so a change to the bit layout or
 * to the naming shows up here first.
 */
#include <gtest/gtest.h>

#include <string>

#include "harmony/Chord.h"

using namespace OMVELA;

TEST(ChordMask, ConstantsHaveTheirWordsAndIntervals)
{
    // The word is a sum of field values: CHORD_SEVENTH is 0x4000 for the root, 0x04 for the major
    // third, 0x10 for the fifth and 0x80 for the minor seventh, 0x4094 in all. Bit n of the
    // intervals stands for n semitones above the root, with ninths and up in the second octave. An
    // extension alone has no root, so its bit 0 stays clear.
    struct Case { ChordMask mask; uint16_t word; uint32_t intervals; };
    auto set = [](std::initializer_list<int> bits) {
        uint32_t s = 0;
        for (int b : bits)
            s |= 1u << b;
        return s;
    };
    const Case cases[] = {
        {CHORD_NONE, 0x0000, 0},
        {CHORD_MAJOR, 0x4014, set({0, 4, 7})},
        {CHORD_MINOR, 0x4013, set({0, 3, 7})},
        {CHORD_SUS4, 0x4015, set({0, 5, 7})},
        {CHORD_SUS2, 0x4012, set({0, 2, 7})},
        {CHORD_DIMINISHED, 0x400B, set({0, 3, 6})},
        {CHORD_FLAT5, 0x400C, set({0, 4, 6})},
        {CHORD_AUGMENTED, 0x401C, set({0, 4, 8})},
        {CHORD_MINOR6, 0x4033, set({0, 3, 7, 9})},
        {CHORD_SIXTH, 0x4034, set({0, 4, 7, 9})},
        {CHORD_MINOR7, 0x4093, set({0, 3, 7, 10})},
        {CHORD_SEVENTH, 0x4094, set({0, 4, 7, 10})},
        {CHORD_MAJOR7, 0x40D4, set({0, 4, 7, 11})},
        {CHORD_7SUS4, 0x4095, set({0, 5, 7, 10})},
        {CHORD_DIMINISHED7, 0x404B, set({0, 3, 6, 9})},
        {CHORD_MINOR7_FLAT5, 0x408B, set({0, 3, 6, 10})},
        {CHORD_7_FLAT5, 0x408C, set({0, 4, 6, 10})},
        {CHORD_MINOR_MAJOR7, 0x40D3, set({0, 3, 7, 11})},
        {CHORD_7_SHARP5, 0x409C, set({0, 4, 8, 10})},
        {EXT_9, 0x0200, set({14})},
        {EXT_FLAT9, 0x0100, set({13})},
        {EXT_SHARP9, 0x0300, set({15})},
        {EXT_11, 0x0800, set({17})},
        {EXT_FLAT11, 0x0400, set({16})},
        {EXT_SHARP11, 0x0C00, set({18})},
        {EXT_13, 0x2000, set({21})},
        {EXT_FLAT13, 0x1000, set({20})},
        {EXT_SHARP13, 0x3000, set({22})},
        {CHORD_NINTH, 0x4294, set({0, 4, 7, 10, 14})},
        {CHORD_MAJOR9, 0x42D4, set({0, 4, 7, 11, 14})},
        {CHORD_MINOR9, 0x4293, set({0, 3, 7, 10, 14})},
        {CHORD_MAJOR7_SHARP5, 0x40FC, set({0, 4, 8, 9, 11})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mask.bits, c.word) << std::hex << c.word;
        EXPECT_EQ(c.mask.toIntervalSet(), c.intervals) << std::hex << c.word;
    }
}

TEST(ChordMask, FieldsReadBackAndWrapOutOfRange)
{
    EXPECT_EQ(ChordMask(-12, -12, -12, -12, -12, -12, -12, -12), CHORD_NONE);
    for (int i = 0; i < CHORD_FIELD_COUNT; ++i)
        EXPECT_EQ(CHORD_NONE.getField(i), CHORD_ABSENT) << i;
    // A field reads as the distance from its major or perfect degree: this seventh lies at 9
    // semitones, two below 11.
    EXPECT_EQ(CHORD_DIMINISHED7.getField(FIELD_SEVENTH), -2);
    EXPECT_EQ(CHORD_MINOR.getField(FIELD_THIRD), -1);
    EXPECT_EQ(CHORD_MINOR.getField(99), CHORD_ABSENT);
    ChordMask m = CHORD_MAJOR;
    m.setField(FIELD_THIRD, 4); // 4 + bias 4 wraps to 0: absent
    EXPECT_EQ(m.getField(FIELD_THIRD), CHORD_ABSENT);
    m = CHORD_MAJOR;
    // The fifth wraps sooner than the third: its stored values run from 1 (flat) to 3 (sharp), so
    // 2 above perfect would be 4 and becomes 0.
    m.setField(FIELD_FIFTH, 2);
    EXPECT_EQ(m.getField(FIELD_FIFTH), CHORD_ABSENT);
    EXPECT_EQ(m.bits & 0x8000u, 0u);
}

TEST(ChordMask, Names)
{
    struct Case { ChordMask mask; const char* name; };
    const Case cases[] = {
        {CHORD_NONE, ""},
        {CHORD_MAJOR, ""},
        {CHORD_MINOR, "min"},
        {CHORD_DIMINISHED7, "\xC2\xB0"},
        {CHORD_MAJOR7_SHARP5, "Maj7#5"},
        {CHORD_SEVENTH | EXT_FLAT9, " b9"},
        {CHORD_SEVENTH | EXT_SHARP9, " #9"},
        {EXT_13 | EXT_SHARP11 | EXT_9 | CHORD_MAJOR7, "Maj13#11"},
        {CHORD_MAJOR | EXT_9, "(add 9)"},
        {CHORD_SEVENTH | EXT_FLAT9 | EXT_11, "7(add b9 11)"},
        {CHORD_MINOR7 | EXT_9 | EXT_13, "min7(add 9 13)"},
        {CHORD_SEVENTH | EXT_FLAT11, "7(add b11)"},
        {ChordMask(uint16_t{0x40DC}), "?\?\?(add)"}, // sharp fifth and major seventh without the sixth
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.mask.getName(), c.name) << std::hex << c.mask.bits;

    std::string name = "kept";
    // A mask without a name returns false and must leave the caller's string untouched.
    EXPECT_FALSE(findChordName(ChordMask(uint16_t{0x40DC}), name));
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(findChordName(CHORD_SUS2, name));
    EXPECT_EQ(name, "sus2");
    // Strictly rising masks also rule out two entries for one mask.
    for (int i = 1; i < CHORD_NAME_COUNT; ++i)
        EXPECT_LT(chordNameMap()[i - 1].mask, chordNameMap()[i].mask) << i;
}

TEST(Chord, DisplayNames)
{
    struct Case { Chord chord; const char* name; };
    // The bass counts semitones up from the root, not from C: root 9 with bass 3 gives 12, which
    // wraps to C, hence "Amin7/C".
    const Case cases[] = {
        {Chord{}, "C"},
        {Chord{0, 0, CHORD_MAJOR}, "C"},
        {Chord{9, 3, CHORD_MINOR7}, "Amin7/C"},
        {Chord{5, 7, CHORD_MAJOR}, "F/C"},
        {Chord{2, 0, CHORD_SEVENTH | EXT_SHARP9}, "D #9"},
        {Chord{4, 0, CHORD_NONE}, ""},
        {Chord{11, 0, CHORD_DIMINISHED7}, "B\xC2\xB0"},
        {Chord{3, -2, CHORD_MAJOR}, "Eb"}, // a bass of 0 or below adds nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.chord.getName(), c.name);
}
