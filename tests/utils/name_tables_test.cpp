/*
 * Pins the texts of the name tables and the offsets between a table index and the MIDI number it
 * stands for. The first test compares chosen rows of many tables, and the second checks that the
 * mappable controller numbers and their names stay in step row by row.
 */
#include "utils/NameTables.h"

#include <gtest/gtest.h>

#include <string>

using namespace OMVELA;

TEST(NameTables, RowsUsersRelyOn)
{
    struct Row
    {
        const char* const* table;
        size_t index;
        const char* text;
    };
    // Row 0 of NOTE_NAMES is "n/a", so MIDI note n sits at index n + 1: middle C, note 60, is row
    // 61, and the highest note, 127, is row 128. Texts must match exactly, double spaces included.
    const Row rows[] = {
        {NOTE_NAMES, 0, "n/a"},
        {NOTE_NAMES, 1, "C-1"},
        {NOTE_NAMES, 61, "C4"},
        {NOTE_NAMES, 70, "A4"},
        {NOTE_NAMES, 121, "C9"},
        {NOTE_NAMES, 128, "G9"},
        {NOTE_NAMES, 129, "Ab9"},
        {NOTE_NAMES, 132, "B9"},
        {KEY_NAMES, 0, "C"},
        {KEY_NAMES, 31, "Bbm"},
        {KEY_NAMES, 35, "BM"},
        {INSTRUMENT_PARAMETER_NAMES, 7, "Mute Pos"},
        {INSTRUMENT_PARAMETER_NAMES, 16, "Growl"},
        {INSTRUMENT_PARAMETER_NAMES, 25, "Mute Pos"},
        {INSTRUMENT_PARAMETER_NAMES, 34, "-"},
        {INSTRUMENT_PARAMETER_NAMES, 62, "Volume"},
        {SOUND_PRESET_NAMES, 7, "Piccolo Trumpet"},
        {SOUND_PRESET_NAMES, 45, "OFF"},
        {SOUND_PRESET_NAMES, 59, "Formant2"},
        {CC_NAMES_MAPPABLE, 0, "CC 4   Foot controller"},
        {CC_NAMES_MAPPABLE, 2, "CC 6   Data entry MSB"},
        {CC_NAMES_MAPPABLE, 5, "CC 10  Pan"},
        {CC_NAMES_MAPPABLE, 87, "CC 95  Phaser Level"},
        {CC_NAMES, 0, "CC 1   Modulation Wheel"},
        {CC_NAMES, 2, "CC 3"},
        {CC_NAMES, 5, "CC 6   Data entry (MSB)"},
        {CC_NAMES, 63, "CC 64  Hold Pedal"},
        {CC_NAMES, 65, "CC 66  Sustenuto Pedal"},
        {CC_NAMES, 97, "CC 98 NRPN LSB"},
        {CC_NAMES, 98, "CC 99 NRPN MSB"},
        {CC_NAMES, 99, "CC 100 RPN LSB"},
        {CC_NAMES, 100, "CC 101 RPN MSB"},
        {CC_NAMES, 118, "CC 119"},
        {CONTROLLER_SETUP_NAMES, 2, "Keyboard & Breath Controller"},
        {ARTICULATION_NAMES, 6, "Pressure&Noise&Timbre"},
        {ARTICULATION_NAMES, 27, "new sax part 3"},
        {MUTE_NAMES, 5, "WahWah"},
        {INPUT_DEVICE_NAMES, 1, "KeyboardBC"},
        {NO_YES_NAMES, 1, "Yes"},
        {INSTRUMENT_SHORT_NAMES, 5, "Basson"},
        {INSTRUMENT_NAMES, 4, "Clarinet"},
        {INSTRUMENT_CODES, 6, "FL"},
        {MOUTHPIECE_NAMES, 1, "Jazz Mouth Piece"},
        {PITCH_CLASS_NAMES, 3, "Eb"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(row.table[row.index], row.text) << row.text;
}

TEST(NameTables, MappableControllersPairWithTheirNames)
{
    ASSERT_EQ(CC_NAMES_MAPPABLE_COUNT, 88u);
    int previous = 0;
    for (size_t k = 0; k < CC_NAMES_MAPPABLE_COUNT; ++k)
    {
        const int n = MAPPABLE_CC_NUMBERS[k];
        EXPECT_GT(n, previous);
        // The range 4 to 95 has 92 numbers, and leaving out four gives the 88 asserted above. As
        // the numbers also rise strictly, each allowed controller occurs exactly once.
        EXPECT_TRUE(n >= 4 && n <= 95 && n != 9 && n != 32 && n != 35 && n != 41) << n;
        // Each row starts with its own controller number.
        const std::string prefix = "CC " + std::to_string(n);
        const std::string text = CC_NAMES_MAPPABLE[k];
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        // Without this check "CC 1" would also accept a row for controller 10.
        EXPECT_TRUE(text.size() == prefix.size() || text[prefix.size()] == ' ') << text;
        previous = n;
    }
    // The full table has no gaps and starts at controller 1, so row k belongs to controller k + 1.
    for (size_t k = 0; k < CC_NAMES_COUNT; ++k)
        EXPECT_EQ(std::string(CC_NAMES[k]).rfind("CC " + std::to_string(k + 1), 0), 0u);
}
