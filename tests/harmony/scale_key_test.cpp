/*
 * Checks the arithmetic between scale keys, notes and scale degrees, first on worked cases and
 * then over every root, mode and note. A key is reduced to its parent scale, whose mode is 0, 7 or
 * 14, and notes are turned into degrees and back relative to that parent.
 */
#include <gtest/gtest.h>

#include "harmony/ScaleKey.h"

using namespace OMVELA;

// The parent root is the key's root minus the mode's distance above the parent, wrapped into 0 to
// 11. G in mode 13 sits 11 semitones up, so 7 - 11 = -4 wraps to 8.
TEST(ScaleKey, NamesAndParents)
{
    struct Case { ScaleKey key; const char* name; ScaleKey parent; };
    const Case cases[] = {
        {{0, 0}, "C Ionian", {0, 0}},
        {{2, 1}, "D Dorian", {0, 0}},
        {{4, 2}, "E Phrygian", {0, 0}},
        {{7, 4}, "G Mixolydian", {0, 0}},
        {{11, 6}, "B Locrian", {0, 0}},
        {{0, 7}, "C Melodic Minor", {0, 7}},
        {{7, 10}, "G Lydian Dominant", {2, 7}},
        {{7, 13}, "G Altered Scale", {8, 7}},
        {{11, 13}, "B Altered Scale", {0, 7}},
        {{9, 14}, "A Harmonic Minor", {9, 14}},
        {{1, 9}, "C# Lydian Augmented", {10, 7}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaleKey::getName(c.key), c.name);
        EXPECT_EQ(ScaleKey::toParentScale(c.key), c.parent) << c.name;
    }
    EXPECT_EQ(ScaleKey::getName({12, 0}), "?");
    EXPECT_EQ(ScaleKey::getName({0, 15}), "?");
}

// A note outside the scale counts as the next scale note above, lowered: 61 in C is degree 1 (62)
// with offset -1.
TEST(ScaleKey, NoteToDegreeCases)
{
    struct Case { int note; ScaleKey parent; ScaleDegree degree; };
    const Case cases[] = {
        {60, {0, 0}, {5, 0, 0}},
        {61, {0, 0}, {5, 1, -1}},
        {71, {0, 0}, {5, 6, 0}},
        {60, {9, 0}, {4, 2, -1}},
        {2, {7, 0}, {0, 0, -5}},   // below the root in the lowest octave
        {66, {2, 7}, {5, 3, -1}},  // F# in D melodic minor
        {68, {9, 14}, {4, 6, 0}},  // G# in A harmonic minor
        {60, {0, 3}, {5, 0, 0}},   // not a parent key: degree 0, offset 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleKey::noteToDegree(c.note, c.parent), c.degree) << c.note;
    EXPECT_EQ(ScaleKey::degreeToNote({2, 7}, 5, 5, 0), 71);
    EXPECT_EQ(ScaleKey::degreeToNote({2, 7}, 5, 5, -1), 70);
    // Mode 4 is no parent mode, so the result is 0 and not a note.
    EXPECT_EQ(ScaleKey::degreeToNote({0, 4}, 5, 0, 0), 0);
}

TEST(ScaleKey, EveryNoteOfEveryModeRoundTrips)
{
    for (int root = 0; root < 12; ++root)
        for (int mode = 0; mode < MODE_COUNT; ++mode) {
            const ScaleKey parent = ScaleKey::toParentScale({static_cast<int8_t>(root), static_cast<int8_t>(mode)});
            ASSERT_TRUE(parent.mode == 0 || parent.mode == 7 || parent.mode == 14);
            ASSERT_TRUE(parent.root >= 0 && parent.root < 12);
            for (int note = 0; note < 128; ++note) {
                const ScaleDegree d = ScaleKey::noteToDegree(note, parent);
                ASSERT_GE(d.degree, 0);
                ASSERT_LE(d.degree, 6);
                ASSERT_LE(d.offset, 0);
                ASSERT_EQ(ScaleKey::degreeToNote(parent, d.octave, d.degree, d.offset), note) << root << " " << mode;
            }
        }
}
