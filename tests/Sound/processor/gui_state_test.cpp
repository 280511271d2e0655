/*
 * Pins down how raw float values, addressed by a numeric parameter id, end up in the typed fields
 * of a GuiState. Four of the tests reset a state, send values through storeGuiParameter and read
 * back the field or the returned action; the other two call reset and setNoteRange directly. Some
 * ids carry their slot in the number itself, while the room ids write to whichever slot id 685
 * chose last, so there the order of the calls matters.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Sound/GuiState.h"

namespace OMVELA {
namespace {

TEST(GuiState, ResetLeavesEmptySlotsAndFullMasterVolume)
{
    GuiState s;
    // Fields are dirtied before the reset, so the checks below cannot pass merely on the values a
    // new GuiState starts with.
    s.slots[2].instrumentType = 1;
    s.masterVolume = 0.2f;
    s.kitName = std::string(4, 'k');
    s.reset();
    for (const auto& slot : s.slots)
        EXPECT_EQ(slot.instrumentType, -1);
    EXPECT_FLOAT_EQ(s.masterVolume, 1.0f);
    EXPECT_TRUE(s.kitName.empty());
    EXPECT_EQ(s.harmony.voices[0].highestNote, 0);
    EXPECT_EQ(s.harmony.voices[3].lowestNote, 0);
}

TEST(GuiState, IntegerStoringRules)
{
    struct Case {
        int id;
        float value;
        int32_t expected;
        // Lambdas without captures convert to this plain function pointer. Each returns int32_t,
        // so fields of different widths share one table and one comparison.
        int32_t (*read)(const GuiState&);
    };
    // The 16-bit rows wrap rather than clamp: 70000 - 65536 = 4464, and 65535 is 0xFFFF, which
    // reads as -1 once sign-extended.
    const Case cases[] = {
        // 16 bits, sign-extended into a 32-bit zone
        {527, 70000.0f, 4464, [](const GuiState& s) { return s.harmony.voices[0].zone; }},
        {530, -1.0f, -1, [](const GuiState& s) { return s.harmony.voices[3].zone; }},
        {532, 65535.0f, -1, [](const GuiState& s) { return s.harmony.voices[1].channel; }},
        // note limits clamp to 0..127
        {543, 200.0f, 127, [](const GuiState& s) { return int32_t{s.harmony.voices[0].highestNote}; }},
        {547, -5.0f, 0, [](const GuiState& s) { return int32_t{s.harmony.voices[0].lowestNote}; }},
        {549, 64.9f, 64, [](const GuiState& s) { return int32_t{s.harmony.voices[2].lowestNote}; }},
        // plain ints truncate toward zero
        {106, 2.9f, 2, [](const GuiState& s) { return s.slots[0].effectInstances; }},
        {502, -1.0f, -1, [](const GuiState& s) { return s.slots[2].instrumentType; }},
        {685, 3.99f, 3, [](const GuiState& s) { return s.currentSlot; }},
        {519, 65537.0f, 1, [](const GuiState& s) { return int32_t{s.harmony.spacing}; }},
        // values no int can hold saturate instead of overflowing
        {171, std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max(),
         [](const GuiState& s) { return s.controllerKind; }},
        {171, std::numeric_limits<float>::quiet_NaN(), 0, [](const GuiState& s) { return s.controllerKind; }},
    };
    for (const Case& c : cases) {
        // A new state for each row keeps one stored value from hiding a failure in the next, which
        // matters for the two rows that share id 171.
        GuiState s;
        s.reset();
        storeGuiParameter(s, c.id, c.value);
        EXPECT_EQ(c.read(s), c.expected) << "id " << c.id << " value " << c.value;
    }
}

TEST(GuiState, SlotAddressedIds)
{
    GuiState s;
    s.reset();
    storeGuiParameter(s, 685, 2.0f);
    storeGuiParameter(s, 38, 0.25f);
    storeGuiParameter(s, 40, 1.0f);
    EXPECT_FLOAT_EQ(s.slots[2].roomSize, 0.25f);
    EXPECT_TRUE(s.slots[2].roomSwitch);
    EXPECT_FLOAT_EQ(s.slots[0].roomSize, 0.0f);

    // A current slot no kit has: the room values have nowhere to go.
    storeGuiParameter(s, 685, 9.0f);
    storeGuiParameter(s, 38, 0.9f);
    storeGuiParameter(s, 685, -1.0f);
    storeGuiParameter(s, 39, 0.9f);
    for (const auto& slot : s.slots) {
        EXPECT_NE(slot.roomSize, 0.9f);
        EXPECT_NE(slot.roomColour, 0.9f);
    }

    // 41 + 8j + i horizontal, 45 + 8j + i depth
    storeGuiParameter(s, 41 + 8 * 3 + 1, 0.5f);
    storeGuiParameter(s, 45 + 8 * 2 + 3, -0.5f);
    EXPECT_DOUBLE_EQ(s.slots[1].horizontal[3], 0.5);
    EXPECT_DOUBLE_EQ(s.slots[3].depth[2], -0.5);

    // 208 + 36a + 4k + i: amplitude (a = 1) of kind 5, slot 2
    storeGuiParameter(s, 208 + 36 * 1 + 4 * 5 + 2, 0.75f);
    EXPECT_FLOAT_EQ(s.slots[2].automation[5].amplitude, 0.75f);
    // Sync is a = 5, so the id is 208 + 180 + 32 + 3 = 423. The stride of 36 is nine kinds times
    // four slots.
    storeGuiParameter(s, 208 + 36 * 5 + 4 * 8 + 3, 1.0f);
    EXPECT_TRUE(s.slots[3].automation[8].sync);

    // instrument parameter 4k + i
    storeGuiParameter(s, 4 * 7 + 1, 0.3f);
    EXPECT_FLOAT_EQ(s.slots[1].parameter(ParamId::kMutePositionOrGrowl), 0.3f);
}

TEST(GuiState, ActionsOfSpecialIds)
{
    GuiState s;
    s.reset();
    EXPECT_EQ(storeGuiParameter(s, 37, 1.0f), GuiStoreAction::RefreshAll);
    EXPECT_EQ(storeGuiParameter(s, 710, 1.0f), GuiStoreAction::RefreshAll);
    EXPECT_EQ(storeGuiParameter(s, 557, 64.0f), GuiStoreAction::ChangeMessage);
    EXPECT_EQ(s.breathValue, 64);
    // Unlike 37 and 710 above, this id is expected both to change a field and to ask for the
    // refresh.
    EXPECT_EQ(storeGuiParameter(s, 686, 8.0f), GuiStoreAction::StoredAndRefreshAll);
    EXPECT_EQ(s.riffLoopLength, 8);
    EXPECT_EQ(storeGuiParameter(s, 425, 1.5f), GuiStoreAction::SlotPlayingTime);
    EXPECT_EQ(storeGuiParameter(s, 600, 1.0f), GuiStoreAction::None);
}

TEST(GuiState, WheelAndBoolRules)
{
    GuiState s;
    s.reset();
    storeGuiParameter(s, 691, 127.0f);
    EXPECT_FLOAT_EQ(s.secondWheel, 1.0f);
    // NaN is unequal to zero, so it must switch the flag on; only a zero turns it off again below.
    storeGuiParameter(s, 694, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(s.slots[0].mute);
    storeGuiParameter(s, 694, 0.0f);
    EXPECT_FALSE(s.slots[0].mute);
}

TEST(GuiState, PackedNoteRangeDropsBytesWithTopBit)
{
    GuiVoiceSettings v;
    v.setNoteRange(static_cast<uint16_t>(40 | (90 << 8)));
    EXPECT_EQ(v.lowestNote, 40);
    EXPECT_EQ(v.highestNote, 90);
    // 0x85 and 0x90 are 133 and 144, beyond the highest MIDI note. Each becomes 0, neither clamped
    // to 127 nor masked to 5 and 16.
    v.setNoteRange(static_cast<uint16_t>(0x85 | (0x90 << 8)));
    EXPECT_EQ(v.lowestNote, 0);
    EXPECT_EQ(v.highestNote, 0);
}

} // namespace
} // namespace OMVELA
