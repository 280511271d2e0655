#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <string>

#include "harmony/ChordRecognizer.h"
#include "harmony/ChordTable.h"

using namespace OMVELA;

namespace {

unsigned indexOf(std::initializer_list<int> classes)
{
    unsigned set = 0;
    for (int c : classes)
        set |= 1u << c;
    return set >> 1;
}

struct Held {
    ChordRecognizer r;
    Held(std::initializer_list<int> notes)
    {
        for (int n : notes)
            r.setNote(n, true);
    }
    std::string chord() const { return findChordRoot(r).getName(); }
    std::string scale() const { return ScaleKey::getName(scaleForChord(findChordRoot(r))); }
};

} // namespace

TEST(ChordTable, EntriesOfEachKind)
{
    const Chord* t = ChordLookupTable::getEntries();
    ASSERT_EQ(t, ChordLookupTable::getEntries()); // one table, built before any lookup
    struct Case { std::initializer_list<int> set; int root; ChordMask mask; };
    const Case cases[] = {
        {{0}, 0, CHORD_MAJOR},                            // a single class: major, third and fifth not held
        {{0, 3}, 0, CHORD_MINOR},                          // minor third
        {{0, 4}, 0, CHORD_MAJOR},                          // major third
        {{0, 5}, 5, CHORD_MAJOR},                          // a fourth: major on the upper note
        {{0, 7}, 0, CHORD_MAJOR},                          // a fifth
        {{0, 8}, 8, CHORD_MAJOR},                          // a minor sixth: the lower note is the third
        {{0, 1}, 0, CHORD_NONE}, {{0, 2}, 0, CHORD_NONE}, {{0, 6}, 0, CHORD_NONE},
        {{0, 9}, 0, CHORD_NONE}, {{0, 10}, 0, CHORD_NONE}, {{0, 11}, 0, CHORD_NONE},
        {{0, 1, 2}, 0, CHORD_NONE},                        // cluster
        {{0, 4, 7, 10}, 0, CHORD_SEVENTH},                 // dominant seventh and its inversions
        {{0, 3, 6, 8}, 8, CHORD_SEVENTH},
        {{0, 3, 5, 9}, 5, CHORD_SEVENTH},
        {{0, 2, 6, 9}, 2, CHORD_SEVENTH},
        {{0, 4, 8}, 0, CHORD_AUGMENTED},                   // symmetric chords read on the lowest note
        {{0, 3, 6, 9}, 0, CHORD_DIMINISHED7},
        {{0, 2, 7, 11}, 7, CHORD_MAJOR},                   // G major over C
        {{0, 3, 6, 11}, 11, CHORD_MAJOR},                  // B major over C
        {{0, 2, 5, 8, 10}, 10, CHORD_SEVENTH | EXT_9},     // the ninth in the bass
        {{0, 4, 7, 10, 13 % 12}, 0, CHORD_SEVENTH | EXT_FLAT9},
        {{0, 2, 4, 5, 7, 9, 11}, 0, CHORD_MAJOR7 | EXT_9 | EXT_11 | EXT_13}, // a major scale: every degree
        {{0, 1, 2, 3, 4, 5, 7, 9}, 0, CHORD_NONE},          // eight classes are never a chord
    };
    for (const Case& c : cases) {
        const Chord& e = t[indexOf(c.set)];
        EXPECT_EQ(e.mask, c.mask) << indexOf(c.set);
        EXPECT_EQ(e.root, c.root) << indexOf(c.set);
        EXPECT_EQ(e.bass, (12 - e.root) % 12) << indexOf(c.set);
    }
}

TEST(ChordTable, PropertiesOfTheWholeTable)
{
    const Chord* t = ChordLookupTable::getEntries();
    int chords[13] = {};
    int total[13] = {};
    int rootPosition = 0;
    int lowestNotATone = 0;
    for (unsigned index = 0; index < 2048; ++index) {
        const unsigned classes = (index << 1) | 1u;
        const int held = std::popcount(classes);
        ++total[held];
        const Chord& e = t[index];
        ASSERT_GE(e.root, 0);
        ASSERT_LT(e.root, 12);
        ASSERT_EQ(e.bass, (120 - e.root) % 12);
        ASSERT_NE(e.mask, CHORD_SUS2);
        ASSERT_NE(e.mask, CHORD_FLAT5);
        ASSERT_NE(e.mask.getField(FIELD_ELEVENTH), -1); // no flat eleventh
        if (e.mask == CHORD_NONE) {
            ASSERT_EQ(e.root, 0);
            continue;
        }
        ++chords[held];
        ASSERT_TRUE(classes & (1u << e.root)) << index; // the root is always held
        // At most one degree of the reading is not held (two only for the single note).
        const uint32_t set = e.mask.toIntervalSet();
        const unsigned tones = (set & 0xFFFu) | ((set >> 12) & 0xFFFu);
        const unsigned rotated = ((tones << e.root) | (tones >> (12 - e.root))) & 0xFFFu;
        const int missing = std::popcount(rotated & ~classes);
        ASSERT_LE(missing, held == 1 ? 2 : 1) << index;
        ASSERT_EQ(classes & ~rotated & ~1u, 0u) << index; // every held class above the lowest is a chord tone
        lowestNotATone += (rotated & 1u) == 0;
        if (e.root == 0)
            ++rootPosition;
    }
    const int expectedChords[] = {0, 1, 5, 31, 85, 148, 135, 60, 0, 0, 0, 0, 0};
    for (int held = 1; held <= 12; ++held)
        EXPECT_EQ(chords[held], expectedChords[held]) << held << " of " << total[held];
    EXPECT_EQ(lowestNotATone, 31);
    EXPECT_EQ(rootPosition, ChordLookupTable::kRootPositionEntries + ChordLookupTable::kIncompleteEntries);
}

TEST(ChordRecognizer, HeldNotesToChordAndScale)
{
    struct Case { std::initializer_list<int> notes; const char* chord; const char* scale; };
    const Case cases[] = {
        {{}, "", "C Ionian"},
        {{64}, "E", "E Ionian"},
        {{48, 53}, "F/C", "F Ionian"},
        {{52, 60, 67}, "C/E", "C Ionian"},
        {{48, 64, 67}, "C", "C Ionian"},
        {{48, 49, 50}, "", "C Ionian"},                  // cluster: no chord, rooted on the lowest note
        {{40, 64, 76}, "E", "E Ionian"},                 // one class in three octaves
        {{43, 47, 50, 53}, "G7", "G Mixolydian"},
        {{47, 50, 53, 55}, "G7/B", "G Mixolydian"},      // first inversion
        {{48, 52, 55, 58, 61}, "C b9", "F Harmonic Minor"},
        {{48, 52, 55, 58, 62}, "C9", "C Mixolydian"},    // a ninth chord falls back to its seventh
        {{48, 52, 55, 59, 66, 69}, "CMaj7(add #11 13)", "C Ionian"}, // not in the map: falls back
        {{43, 46, 49}, "Gmin b5", "D Harmonic Minor"},
        {{45, 49, 53}, "A #5", "F# Harmonic Minor"},
        {{48, 51, 55, 58}, "Cmin7", "C Dorian"},
        {{50, 53, 56, 59}, "D\xC2\xB0", "A Harmonic Minor"},
        {{48, 120, 124}, "C", "C Ionian"},                // octave 10 is never recorded
        {{43, 47, 50, 53, 57, 60, 64}, "G13", "G Mixolydian"},
        {{48, 49, 50, 51, 52, 53, 54, 55}, "", "C Ionian"}, // eight classes: no chord
    };
    for (const Case& c : cases) {
        const Held h(c.notes);
        EXPECT_EQ(h.chord(), c.chord);
        EXPECT_EQ(h.scale(), c.scale) << c.chord;
    }
}

TEST(ChordRecognizer, ReleasesAndClearing)
{
    ChordRecognizer r;
    r.setNote(60, true);
    r.setNote(60, true); // held twice: one bit
    r.setNote(72, true);
    r.setNote(60, false);
    EXPECT_EQ(findChordRoot(r), (Chord{0, 0, CHORD_MAJOR})); // 72 still held
    r.setNote(127, true);
    r.setNote(-1, true);
    r.setNote(72, false);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(findChordRoot(r), (Chord{0, 0, CHORD_NONE}));
    r.setNote(67, true);
    r.clear();
    EXPECT_TRUE(r.empty());
}

TEST(ChordScaleMap, EntriesAndFallbacks)
{
    for (int i = 1; i < CHORD_SCALE_COUNT; ++i)
        EXPECT_LT(chordScaleMap()[i - 1].mask, chordScaleMap()[i].mask);
    // Every chord the table gives finds a scale, at the latest without its extensions.
    const Chord* t = ChordLookupTable::getEntries();
    for (unsigned index = 0; index < 2048; ++index) {
        const ChordMask m = t[index].mask;
        if (m == CHORD_NONE)
            continue;
        bool found = false;
        for (int i = 0; i < CHORD_SCALE_COUNT; ++i)
            found = found || chordScaleMap()[i].mask == m || chordScaleMap()[i].mask == m.withoutExtensions();
        EXPECT_TRUE(found) << std::hex << m.bits;
    }
    struct Case { Chord chord; ScaleKey scale; };
    const Case cases[] = {
        {{0, 0, CHORD_SEVENTH | EXT_FLAT9}, {5, 14}},
        {{0, 0, CHORD_SEVENTH | EXT_9}, {0, 4}},
        {{0, 0, CHORD_MAJOR7 | EXT_SHARP11 | EXT_13}, {0, 0}},
        {{7, 0, CHORD_DIMINISHED}, {2, 14}},
        {{9, 0, CHORD_AUGMENTED}, {6, 14}},
        {{4, 0, CHORD_NONE}, {4, 0}},
        {{2, 0, CHORD_MAJOR7_SHARP5}, {2, 9}},
        {{10, 0, CHORD_SEVENTH | EXT_SHARP11}, {10, 10}},
        {{3, 0, ChordMask(uint16_t{0x40DC})}, {3, 0}}, // not from the table: the default scale
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaleForChord(c.chord), c.scale) << c.chord.getName();
}
