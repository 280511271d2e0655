// Instrument parameters: values by id, MIDI limits, the mute rule, names and
// texts, expert parameters over the note tables, and the sound chunk.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "instrument_test_env.h"
#include "instrument_test_model.h"

namespace OMVELA::test {
namespace {

// Most ids are a base plus the slot, in groups of four. A slot other than 0 exposes code that
// forgets to add it.
constexpr int kSlot = 2;

// Prepares a trumpet in slot 2 with a recording listener. Tests set values by id and then look at
// three traces: the model's log of the updates it ran, the listener's record of reported ids, and
// the changed flag. The log and the listener keep growing, so tests clear them just before the
// step they judge.
class InstrumentParameters : public ::testing::Test {
protected:
    void SetUp() override { model.prepare(&listener, kSlot, 44100.0f, 64, 1); }
    // The buffer starts as "x", so an id without a name has to be answered with a written empty
    // string; leaving the buffer alone would return "x".
    std::string name(int id)
    {
        char out[InstrumentClass::kTextSize] = "x";
        model.getParameterName(id, out);
        return out;
    }
    std::string text(int id)
    {
        char out[InstrumentClass::kTextSize] = "x";
        model.getParameterText(id, out);
        return out;
    }
    RecordingListener listener;
    TestModel model{InstrumentClass::kTrumpet};
};

// A value has three parts. Id 4 reads base plus controller, 0.4 + 0.3 = 0.7. Id 176 sets the
// automation alone but reads the sum of all three, 1.2. The total the sound uses is clamped to 1.
TEST_F(InstrumentParameters, BaseControllerAndAutomationAddUp)
{
    model.setParameter(4 + kSlot, 0.4f);          // pressure base
    model.setParameter(124 + 4 + kSlot, 0.3f);    // pressure controller
    model.setParameter(172 + 4 + kSlot, 0.5f);    // pressure automation
    EXPECT_FLOAT_EQ(model.getParameter(4 + kSlot), 0.7f);
    EXPECT_FLOAT_EQ(model.getParameter(176 + kSlot), 1.2f); // not clamped
    EXPECT_FLOAT_EQ(model.getTotal(InstrumentClass::kPressure), 1.0f);

    // The pressure base id clears the automation; id 161 does not.
    model.setParameter(161, 0.4f);
    EXPECT_FLOAT_EQ(model.getAutomationValue(InstrumentClass::kPressure), 0.5f);
    model.setParameter(4 + kSlot, 0.4f);
    EXPECT_FLOAT_EQ(model.getAutomationValue(InstrumentClass::kPressure), 0.0f);
}

// Pins which updates an id triggers, in what order, and whether it marks the sound as changed. Ids
// 161 and 168 run the same updates as the pressure and pitch bases but leave the flag alone.
// Pressure automation, 176, leaves out the noise update that the base and 161 run.
TEST_F(InstrumentParameters, UpdatesAndChangeFlagPerId)
{
    struct Case {
        int id;
        std::vector<std::string> updates;
        bool changed;
    };
    const Case cases[] = {
        {0 + kSlot, {"attack"}, true},
        {4 + kSlot, {"pressure", "noise", "tone"}, true},
        {8 + kSlot, {"pitch"}, true},
        {12 + kSlot, {"timbre", "tone"}, true},
        {16 + kSlot, {"pressure", "noise"}, true},
        {32 + kSlot, {"volume"}, true},
        {73 + kSlot, {"transition"}, true},
        {81 + kSlot, {"humanization"}, false},
        {124 + 12 + kSlot, {"timbre", "tone"}, true},
        {160 + 1, {"pressure", "noise", "tone"}, false},
        {168, {"pitch"}, false},
        {176 + kSlot, {"pressure", "tone"}, true},
        {188 + kSlot, {"pressure", "noise"}, true},
    };
    for (const Case& c : cases) {
        // Both records are cleared for each case, since an update or flag from the previous id
        // would otherwise count for this one.
        model.log.clear();
        model.clearChanged();
        model.setParameter(c.id, 0.5f);
        EXPECT_EQ(model.log, c.updates) << c.id;
        EXPECT_EQ(model.takeChanged(), c.changed) << c.id;
    }
}

// Minimum limits sit at 428 plus the kit id and maximum limits at 464 plus it, so pitch, kit id 8,
// uses 436 and 472. Whichever limit is written last wins and drags the other along: a minimum of
// 0.8 lifts the maximum from 0.6, then a maximum of 0.2 pulls the minimum down.
TEST_F(InstrumentParameters, MidiLimitsStayOrdered)
{
    model.setParameter(472 + kSlot, 0.6f); // pitch maximum
    model.setParameter(436 + kSlot, 0.8f); // pitch minimum above it
    EXPECT_FLOAT_EQ(model.getMidiLimitMin(8 + kSlot), 0.8f);
    EXPECT_FLOAT_EQ(model.getMidiLimitMax(8 + kSlot), 0.8f);
    model.setParameter(472 + kSlot, 0.2f); // maximum below the minimum
    EXPECT_FLOAT_EQ(model.getMidiLimitMin(8 + kSlot), 0.2f);
    EXPECT_FLOAT_EQ(model.getParameter(436 + kSlot), 0.2f);
    EXPECT_FLOAT_EQ(listener.last(472 + kSlot), 0.2f);
    // Indexes outside the 36 kit parameters answer 0 and 1.
    EXPECT_EQ(model.getMidiLimitMin(36), 0.0f);
    EXPECT_EQ(model.getMidiLimitMax(-1), 1.0f);
}

// While the breath flag is on, a write to the attack maximum is dropped: the limit stays at 1 and
// the listener hears nothing.
TEST_F(InstrumentParameters, BreathControllerPinsAttackMaximum)
{
    model.setBreathFlag(true);
    // Cleared after the flag is set, so the check for an empty list covers only the refused write.
    listener.changes.clear();
    model.setParameter(464 + kSlot, 0.3f);
    EXPECT_EQ(model.getMidiLimitMax(kSlot), 1.0f);
    EXPECT_TRUE(listener.changes.empty());
}

// A mute position makes sense only with a mute fitted. A refused value must also leave no trace:
// no update runs and the sound is not marked as changed.
TEST_F(InstrumentParameters, MuteRuleNeedsAMuteOnTrumpet)
{
    // Mute kind 0: the position is refused and stored as 0.
    model.log.clear();
    model.clearChanged();
    model.setParameter(28 + kSlot, 0.7f);
    EXPECT_EQ(model.getBaseValue(InstrumentClass::kMutePosition), 0.0f);
    EXPECT_TRUE(model.log.empty());
    EXPECT_FALSE(model.takeChanged());
    // 492 is 464 + 28, the maximum limit of the mute position, which is held at 1 under the same
    // rule.
    model.setParameter(492 + kSlot, 0.4f); // maximum refused: 1.0
    EXPECT_EQ(model.getMidiLimitMax(28 + kSlot), 1.0f);

    // With a mute chosen the same values are taken.
    model.setParameter(111 + kSlot, 4.0f); // plunger
    model.setParameter(28 + kSlot, 0.7f);
    EXPECT_FLOAT_EQ(model.getBaseValue(InstrumentClass::kMutePosition), 0.7f);

    // On the saxophone the same id is the growl, always taken.
    TestModel sax(InstrumentClass::kSaxophone);
    sax.prepare(nullptr, kSlot, 44100.0f, 64, 1);
    sax.setParameter(28 + kSlot, 0.7f);
    EXPECT_FLOAT_EQ(sax.getBaseValue(InstrumentClass::kMutePosition), 0.7f);
}

// Base and automation are 0.9 and 0.5 here by way of the controller id 156: their sum of 1.4 reads
// as 1 through id 34. Adding 0.2 of automation makes 1.6, which id 206 returns unclamped.
TEST_F(InstrumentParameters, VolumeReadIsClampedButAutomationSumIsNot)
{
    model.setParameter(32 + kSlot, 0.9f);
    model.setParameter(156 + kSlot, 0.5f);
    EXPECT_FLOAT_EQ(model.getParameter(32 + kSlot), 1.0f);
    model.setParameter(204 + kSlot, 0.2f);
    EXPECT_FLOAT_EQ(model.getParameter(204 + kSlot), 1.6f);
}

// The number in a name is the slot plus one, so slot 2 reads as 3. The limit names are built from
// the kit parameter: 440 is 428 + 12, hence timbre. Material ids such as 618 carry no instrument
// prefix, and ids without a name give an empty text.
TEST_F(InstrumentParameters, Names)
{
    EXPECT_EQ(name(0 + kSlot), "Trumpet 3 Attack");
    EXPECT_EQ(name(24 + kSlot), "Trumpet 3 Vibrato Frequency");
    EXPECT_EQ(name(440 + kSlot), "Trumpet 3 Timbre Minimum MIDI Limit");
    EXPECT_EQ(name(496 + kSlot), "Trumpet 3 Volume Maximum MIDI Limit");
    EXPECT_EQ(name(673), "Trumpet 3 Advanced Mute Choice");
    EXPECT_EQ(name(683), "Trumpet 3 Fine Tune (Note)");
    EXPECT_EQ(name(618), "Pole");
    EXPECT_EQ(name(620), "Coeff");
    EXPECT_EQ(name(619), "");
    EXPECT_EQ(name(600), "");

    TestModel sax(InstrumentClass::kSaxophone);
    sax.prepare(nullptr, 0, 44100.0f, 64, 1);
    char out[InstrumentClass::kTextSize];
    sax.getParameterName(28, out);
    EXPECT_STREQ(out, "Saxophone 1 Growl");
}

TEST_F(InstrumentParameters, Texts)
{
    struct Case {
        int id;
        float value;
        const char* text;
    };
    // Attack has one sample for each of its four words. Pitch is shown as 2v - 1, so 0.75 reads
    // 0.50; the fine tune of id 683 below follows the same rule with six decimals.
    const Case cases[] = {
        {0 + kSlot, 0.1f, "very soft"}, {0 + kSlot, 0.3f, "soft"}, {0 + kSlot, 0.6f, "hard"},
        {0 + kSlot, 0.9f, "very hard"}, {8 + kSlot, 0.75f, "0.50"},   {4 + kSlot, 0.42f, "42 %"},
        {24 + kSlot, 0.5f, "10.05 Hz"},
    };
    for (const Case& c : cases) {
        model.setParameter(c.id, c.value);
        EXPECT_EQ(text(c.id), c.text) << c.id;
    }
    model.setExpertParameter(683, 0.75f);
    EXPECT_EQ(text(683), "0.500000");
}

// The text shows the amplitude the note really gets. Amplitudes scale by 0.5, so the two rows hold
// 0.1 and 0.3. A vibrato of 0.5 lies halfway between them, at 0.2, which is 40 % of the full 0.5.
TEST_F(InstrumentParameters, VibratoTextBlendsTheNotesAmplitudeRows)
{
    model.noteOn(60, 100);
    model.setExpertParameter(586, 0.2f); // row V 0: 0.1
    model.setExpertParameter(596, 1.0f); // row V 1
    model.setExpertParameter(586, 0.6f); // row V 1: 0.3
    model.setParameter(20 + kSlot, 0.5f);
    EXPECT_EQ(text(20 + kSlot), "40 %");
}

// Expert ids write into the current note's column, 48 here, in the rows picked by the selectors.
// Times follow 100 + 9900 v, so 0.25 gives 2575.
TEST_F(InstrumentParameters, ExpertValuesScaleIntoTheTables)
{
    model.noteOn(60, 100);
    model.setExpertParameter(566, 0.5f); // int table: truncated
    EXPECT_EQ(model.tables().m_tab_attack_pressure_time[0][0][48], 5050);
    model.setExpertParameter(566, 0.25f);
    EXPECT_EQ(model.tables().m_tab_attack_pressure_time[0][0][48], 2575);

    // Id 565 takes the attack kind unscaled, and later edits land in its rows.
    model.setExpertParameter(565, 2.0f);
    EXPECT_EQ(model.getAttackKind(), 2);
    EXPECT_EQ(model.getExpertParameter(565), 2.0f);
    // The attack kind chosen just above is the first index, so this edit lands in row 2.
    model.setExpertParameter(568, 1.0f);
    EXPECT_FLOAT_EQ(model.tables().m_tab_attack_pressure_start[2][0][48], 150000.0f);
    // Kinds outside the four attack rows are kept inside them.
    model.setExpertParameter(565, 7.0f);
    EXPECT_EQ(model.getAttackKind(), 3);
    model.setParameter(120 + kSlot, -3.0f);
    EXPECT_EQ(model.getAttackKind(), 0);

    // Selectors read 0.5 when set; bend kinds read 0.5 when 1.
    model.setExpertParameter(593, 0.9f);
    EXPECT_EQ(model.getExpertParameter(593), 0.5f);
    EXPECT_EQ(model.getExpertRow(InstrumentClass::kRowA), 1);
    model.setExpertParameter(675, 0.7f);
    EXPECT_EQ(model.tables().m_tab_high_bend_kind[0][48], 1.0f);
    EXPECT_EQ(model.getExpertParameter(675), 0.5f);
    EXPECT_EQ(model.getExpertParameter(999), 0.0f);
}

// Converting NaN, an infinity or 1e30 to int is undefined in C++, so a value has to be limited
// before it becomes a row index or an int table entry. 1e30 is in the list because it is finite,
// and a check for finiteness alone would let it through.
TEST_F(InstrumentParameters, NonFiniteValuesNeitherIndexNorPoisonTables)
{
    model.noteOn(60, 100);
    const float pressureBefore = model.tables().m_tab_pressure[0][0][48];
    for (float bad : {NAN, INFINITY, -INFINITY, 1e30f}) {
        model.setParameter(120 + kSlot, bad);        // attack kind
        EXPECT_GE(model.getAttackKind(), 0);
        EXPECT_LE(model.getAttackKind(), 3);
        model.setParameter(115 + kSlot, bad);        // material: ignored by the units
        model.setParameter(4 + kSlot, bad);          // pressure, tone table
        model.setParameter(12 + kSlot, bad);
        EXPECT_TRUE(std::isfinite(model.getResampleStep()));
        EXPECT_GE(model.getTotal(InstrumentClass::kPressure), 0.0f);
        model.setExpertParameter(566, bad);          // int table entry
        char out[InstrumentClass::kTextSize];
        model.getParameterText(673, out);
    }
    // A NaN for a float table is dropped and the earlier entry stays, so the comparison can be
    // exact.
    model.setExpertParameter(561, NAN);
    EXPECT_EQ(model.tables().m_tab_pressure[0][0][48], pressureBefore);
}

// One material choice must reach both the material unit and the equaliser, and it is reported
// under the id of this slot, 117, not under the bare 115.
TEST_F(InstrumentParameters, MaterialAndEqualiserIdsReachTheirUnits)
{
    model.setExpertParameter(625, 3.0f); // material 3 on both units
    EXPECT_FLOAT_EQ(model.getParameter(115 + kSlot), 3.0f);
    EXPECT_EQ(model.getEqualizer().m_materiau_id, 3);
    EXPECT_FLOAT_EQ(listener.last(115 + kSlot), 3.0f); // reported for this slot
    EXPECT_FALSE(listener.has(115));

    // 4 * 0.65 - 2 is 0.60 and 6 * 0.75 - 3 is 1.50. Reading back inverts the scaling, which costs
    // some float precision, hence the tolerance.
    model.setParameter(618, 0.65f); // pole 4v - 2
    model.setParameter(620, 0.75f); // coefficient 6v - 3
    EXPECT_EQ(text(618), "0.60");
    EXPECT_EQ(text(620), "1.50");
    EXPECT_NEAR(model.getParameter(618), 0.65f, 1e-6f);

    model.setParameter(626, 0.5f);
    EXPECT_EQ(name(626), "General Gain");
    EXPECT_EQ(text(626), "50.0 %");
    // The filter type is kept as a whole step, so 0.5 reads back as 0.4, the start of the step it
    // falls in.
    model.setParameter(632, 0.5f);
    EXPECT_EQ(name(632), "Filter 1 Type");
    EXPECT_EQ(text(632), "Low Shelf");
    EXPECT_FLOAT_EQ(model.getParameter(632), 0.4f);

    // A material outside the table is ignored by both units.
    model.setParameter(115 + kSlot, 15.0f);
    EXPECT_FLOAT_EQ(model.getParameter(115 + kSlot), 3.0f);
}

// Changing a selector switches the row its dependents show, so they are reported right after it.
// The lists are compared exactly, which fixes both the order and the absence of repeats.
TEST_F(InstrumentParameters, SelectorsReportTheirDependents)
{
    listener.changes.clear();
    model.setExpertParameter(595, 1.0f);
    EXPECT_EQ(listener.ids(), (std::vector<int>{595, 563, 564}));
    listener.changes.clear();
    model.publishExpertParameters();
    const std::vector<int> expected = {592, 564, 563, 566, 567, 568, 569, 570, 571, 572, 573, 574, 575, 576,
                                       577, 578, 579, 580, 581, 583, 584, 582, 593, 594, 561, 562, 596, 597,
                                       586, 587, 588, 589};
    EXPECT_EQ(listener.ids(), expected);
}

// Each of the nine kit values is given its own number, so two swapped entries would be noticed.
// The mute kind is set before the mute position, since without a mute the position would be
// refused.
TEST_F(InstrumentParameters, SoundChunkRoundTrip)
{
    model.setParameter(0 + kSlot, 0.2f);
    model.setParameter(4 + kSlot, 0.6f);
    model.setParameter(8 + kSlot, 0.3f);
    model.setParameter(12 + kSlot, 0.7f);
    model.setParameter(16 + kSlot, 0.15f);
    model.setParameter(20 + kSlot, 0.25f);
    model.setParameter(24 + kSlot, 0.35f);
    model.setParameter(111 + kSlot, 4.0f);
    model.setParameter(28 + kSlot, 0.45f);
    model.setParameter(32 + kSlot, 0.8f);
    model.setParameter(120 + kSlot, 2.0f);
    model.setParameter(436 + kSlot, 0.1f);
    model.setParameter(496 + kSlot, 0.9f);
    const std::vector<char> bytes = model.toBytes();
    // The size announced in advance has to match the bytes actually written.
    ASSERT_EQ(static_cast<int>(bytes.size()), model.getChunkSize());

    TestModel copy(InstrumentClass::kTrumpet);
    copy.prepare(nullptr, kSlot, 44100.0f, 64, 1);
    // Cleared after prepare, so the last entry checked at the end comes from the read.
    copy.log.clear();
    copy.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    // Kit ids are four times the kind plus the slot, so kinds 0 to 8 cover attack through volume,
    // the mute position included.
    for (int kind = 0; kind < 9; ++kind)
        EXPECT_FLOAT_EQ(copy.getParameter(4 * kind + kSlot), model.getParameter(4 * kind + kSlot)) << kind;
    EXPECT_EQ(copy.getAttackKind(), 2);
    EXPECT_FLOAT_EQ(copy.getMuteParameter(111 + kSlot), 4.0f);
    EXPECT_FLOAT_EQ(copy.getMidiLimitMin(8 + kSlot), 0.1f);
    EXPECT_FLOAT_EQ(copy.getMidiLimitMax(32 + kSlot), 0.9f);
    // The read ends with the updates and silences the generator.
    EXPECT_EQ(copy.log.back(), "silence");
}

// Entries are a zero-ended name, a length of four bytes with the lowest first, and the payload.
// The names follow the writing order, which is not the id order: noise and timbre come before
// pitch.
TEST_F(InstrumentParameters, SoundChunkEntriesInWritingOrder)
{
    const std::vector<char> bytes = model.toBytes();
    std::vector<std::string> names;
    std::vector<uint32_t> lengths;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::string entry(&bytes[at]);
        at += entry.size() + 1;
        uint32_t length = 0;
        for (int b = 3; b >= 0; --b)
            length = (length << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(b)]);
        at += 4 + length;
        names.push_back(entry);
        lengths.push_back(length);
    }
    const std::vector<std::string> expected = {
        "SORVEL_ATTAQUE", "SORVEL_PARAM_MOUTH_PRESSURE", "SORVEL_PARAM_NOISE", "SORVEL_PARAM_TIMBRE",
        "SORVEL_PARAM_PITCH", "SORVEL_MUTE_POSITION", "SORVEL_PARAM_VIBRATO_FREQ", "SORVEL_PARAM_VIBRATO",
        "SORVEL_VOLUME", "m_materiau", "m_equalizer", "m_attack_kind", "optionVal",
        "SORVEL_ATTAQUE_MIN", "SORVEL_ATTAQUE_MAX", "SORVEL_PARAM_MOUTH_PRESSURE_MIN",
        "SORVEL_PARAM_MOUTH_PRESSURE_MAX", "SORVEL_PARAM_NOISE_MIN", "SORVEL_PARAM_NOISE_MAX",
        "SORVEL_PARAM_TIMBRE_MIN", "SORVEL_PARAM_TIMBRE_MAX", "SORVEL_PARAM_PITCH_MIN", "SORVEL_PARAM_PITCH_MAX",
        "SORVEL_PARAM_VIBRATO_MIN", "SORVEL_PARAM_VIBRATO_MAX", "SORVEL_PARAM_VIBRATO_FREQ_MIN",
        "SORVEL_PARAM_VIBRATO_FREQ_MAX", "SORVEL_MUTE_POSITION_MIN", "SORVEL_MUTE_POSITION_MAX",
        "SORVEL_VOLUME_MIN", "SORVEL_VOLUME_MAX"};
    EXPECT_EQ(names, expected);
    // The nine kit values take 16 bytes each, while the entries from index 11 on are plain 4-byte
    // values. Indexes 9 and 10, the material and the equaliser, are left out of both length
    // checks.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(lengths[static_cast<std::size_t>(i)], 16u) << names[static_cast<std::size_t>(i)]; // encoded floats
    for (std::size_t i = 11; i < names.size(); ++i)
        EXPECT_EQ(lengths[i], 4u) << names[i];
}

// A chunk without entries is accepted, and each value takes its read default. Attack becomes -1,
// below its normal range, and the text must still fall into the lowest word.
TEST_F(InstrumentParameters, EmptyChunkGivesTheReadDefaults)
{
    TestModel copy(InstrumentClass::kTrumpet);
    copy.prepare(nullptr, kSlot, 44100.0f, 64, 1);
    copy.readChunk("", 0);
    EXPECT_FLOAT_EQ(copy.getBaseValue(InstrumentClass::kAttack), -1.0f);
    char out[InstrumentClass::kTextSize];
    copy.getParameterText(kSlot, out);
    EXPECT_STREQ(out, "very soft");
    EXPECT_FLOAT_EQ(copy.getBaseValue(InstrumentClass::kVolume), 1.0f);
    EXPECT_FLOAT_EQ(copy.getBaseValue(InstrumentClass::kTimbre), 0.5f);
}

// The model stores these values as given, so they do reach the bytes; it is the read that replaces
// them. Id 442 is the timbre minimum, which falls back to 0.
TEST_F(InstrumentParameters, NonFiniteChunkValuesTakeTheReadDefaults)
{
    model.setParameter(4 + kSlot, NAN);
    model.setParameter(12 + kSlot, INFINITY);
    model.setParameter(440 + kSlot, NAN);
    const std::vector<char> bytes = model.toBytes();
    TestModel copy(InstrumentClass::kTrumpet);
    copy.prepare(nullptr, kSlot, 44100.0f, 64, 1);
    copy.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_FLOAT_EQ(copy.getBaseValue(InstrumentClass::kPressure), 0.0f);
    EXPECT_FLOAT_EQ(copy.getBaseValue(InstrumentClass::kTimbre), 0.5f);
    EXPECT_FLOAT_EQ(copy.getMidiLimitMin(12 + kSlot), 0.0f);
}

TEST_F(InstrumentParameters, TruncatedChunkRaisesAndStaysUsable)
{
    const std::vector<char> bytes = model.toBytes();
    TestModel copy(InstrumentClass::kTrumpet);
    copy.prepare(nullptr, kSlot, 44100.0f, 64, 1);
    // The cuts fall inside the first name, in the middle, and one byte before the end. An
    // exception is accepted but not demanded; what counts is that the model is idle afterwards.
    for (std::size_t cut : {std::size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        try {
            copy.readChunk(bytes.data(), static_cast<int32_t>(cut));
        } catch (const ChunkException&) {
        }
        EXPECT_TRUE(copy.isIdle()) << cut;
    }
    // The same object then takes the full chunk, which shows that the broken reads left nothing
    // behind that disturbs a later one.
    copy.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_FLOAT_EQ(copy.getParameter(4 + kSlot), model.getParameter(4 + kSlot));
}

} // namespace
} // namespace OMVELA::test
