// The live mode's fill of the editor's mirror: every field it writes holds
// what the processor answers for the same value, for each kind of field.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Sound/GuiState.h"
#include "Sound/ParameterTable.h"
#include "TestEnvironment.h"

namespace OMVELA {
namespace {

using ParamId::Range;

constexpr int kSlots = ParamId::kSlots;
constexpr int kKinds = ParamId::kInstrumentKinds;

// Fixture giving each test a kit with two trumpets, a trombone and an empty slot, loaded with
// values that differ between slots and kinds. A test takes a snapshot with filled() and compares
// it with what the processor or the kit answers. Expected values are read back rather than
// repeated from SetUp, so a value the processor limits or rounds still compares correctly.
class GuiFill : public ::testing::Test {
protected:
    void SetUp() override
    {
        p = Testing::makeProcessor();
        // Trumpet, trombone, nothing, trumpet.
        const float codes[kSlots] = {0.0f, 2.0f, -1.0f, 0.0f};
        // Code -1 leaves slot 2 empty, which is why later checks expect three occupied slots and
        // no effects there.
        for (int s = 0; s < kSlots; ++s)
            p->setParameter(ParamId::slotId(Range::SlotType, s), codes[s]);
        Testing::renderBlocks(*p, 512, 2);
        // A value of its own for every per-slot, per-kind id.
        for (int s = 0; s < kSlots; ++s) {
            for (int k = 0; k < kKinds; ++k) {
                // Kinds are 0.04 apart and slots 0.01 apart, so with four slots no two pairs share
                // a value, and a mixed-up index shows as a mismatch. Slot 1, kind 2 gets 0.05 +
                // 0.08 + 0.01 = 0.14. The low limit, v * 0.5, stays below the high one, 0.5 + v.
                const float v = 0.05f + 0.04f * static_cast<float>(k) + 0.01f * static_cast<float>(s);
                set(ParamId::slotId(Range::MidiLow, s, k), v * 0.5f);
                set(ParamId::slotId(Range::MidiHigh, s, k), 0.5f + v);
                set(ParamId::slotId(Range::InstrumentKind, s, k), v);
                set(ParamId::slotId(Range::ControllerValue, s, k), v * 0.25f);
                // Kind 0 has no automation value, so it is left out here and in the comparison.
                if (k > 0)
                    set(ParamId::slotId(Range::AutomationValue, s, k), v * 0.75f);
            }
            set(ParamId::slotId(Range::TransitionTime, s), 0.3f + 0.1f * static_cast<float>(s));
            set(ParamId::slotId(Range::ReleaseTime, s), 0.2f + 0.1f * static_cast<float>(s));
            set(ParamId::slotId(Range::Humanization, s), 0.1f * static_cast<float>(s + 1));
            set(ParamId::slotId(Range::AttackEnvelope, s), static_cast<float>(s % 3));
            set(ParamId::slotId(Range::VoiceOctave, s), static_cast<float>(s - 1));
            set(ParamId::slotId(Range::VoiceChannel, s), static_cast<float>(s + 2));
        }
        set(ParamId::slotId(Range::SlotMute, 3), 1.0f);
        set(ParamId::kMasterVolume, 0.7f);
        set(ParamId::kHarmonySpacing, 2.0f);
        set(ParamId::kPropagateAccidentals, 1.0f);
        set(ParamId::kExpertMode, 1.0f);
        set(ParamId::kChordChannel, 9.0f);
        // Both ends of the id range are included, hence the + 1. Each setting gets its own value,
        // counting up from 3, so that neighbouring fields cannot be swapped unnoticed.
        for (int i = 0; i < ParamId::lastId(Range::LiveMidiSetting) - ParamId::firstId(Range::LiveMidiSetting) + 1; ++i)
            set(ParamId::firstId(Range::LiveMidiSetting) + i, static_cast<float>(3 + i));
        set(ParamId::kCurrentSlot, 1.0f);
    }

    void set(int id, float value) { p->setParameter(id, value); }
    float get(int id) { return p->getParameter(id); }
    // What the kit answers for a per-slot id asked of that slot.
    float slotValue(int slot, int id) { return live().kit().getSlotParameter(slot, id); }
    LiveManager& live() { return p->soundManager().liveMode(); }

    // Returns a copy taken at the moment of the call. Changes to the processor made afterwards do
    // not reach it, so a test must finish its setup first.
    GuiState filled()
    {
        GuiState state;
        // Resetting first gives every comparison a defined starting state, so a field the fill
        // leaves out cannot match through leftover data.
        state.reset();
        live().fillGuiState(state);
        return state;
    }

    // Declared before the processor so that it exists when SetUp creates the processor and is
    // removed only after the processor has been destroyed.
    Testing::FreshDataFolder folder; // presets saved here stay here
    std::unique_ptr<OmvelaAudioFilter> p;
};

TEST_F(GuiFill, PerKindFieldsHoldTheSlotsValues)
{
    const GuiState state = filled();
    for (int s = 0; s < kSlots; ++s) {
        const GuiSlotRecord& r = state.slots[s];
        for (int k = 0; k < kKinds; ++k) {
            SCOPED_TRACE("slot " + std::to_string(s) + " kind " + std::to_string(k));
            // The accessors take a kind number, while the arrays behind them have their own order.
            // This loop checks the accessors' mapping, and the direct array reads at the end of
            // the test pin the stored order itself.
            EXPECT_FLOAT_EQ(r.parameter(k), slotValue(s, ParamId::slotId(Range::InstrumentKind, s, k)));
            EXPECT_FLOAT_EQ(r.controllerValue(k), slotValue(s, ParamId::slotId(Range::ControllerValue, s, k)));
            if (k > 0) {
                EXPECT_FLOAT_EQ(r.automationValue(k), slotValue(s, ParamId::slotId(Range::AutomationValue, s, k)));
            }
            EXPECT_FLOAT_EQ(r.midiLimit(k).lowest, get(ParamId::slotId(Range::MidiLow, s, k)));
            EXPECT_FLOAT_EQ(r.midiLimit(k).highest, get(ParamId::slotId(Range::MidiHigh, s, k)));
            const GuiAutomation& a = r.automation[k];
            const float fields[6] = {a.on ? 1.0f : 0.0f, a.amplitude, a.delayTime, a.speedTime, a.loop ? 1.0f : 0.0f,
                                     a.sync ? 1.0f : 0.0f};
            for (int f = 0; f < 6; ++f) {
                // Automation ids are laid out field by field, nine kinds to a field. Field 2, the
                // delay time, of kind 3 is therefore at offset 9 * 2 + 3 = 21. The order of the
                // fields array above must match this layout.
                const float expected = slotValue(s, ParamId::slotId(Range::AutomationField, s, 9 * f + k));
                // Fields 0, 4 and 5 are switches, so any nonzero answer counts as 1. Fields 1 to 3
                // are compared as the numbers they are.
                EXPECT_FLOAT_EQ(fields[f], f == 0 || f >= 4 ? (expected != 0.0f ? 1.0f : 0.0f) : expected) << f;
            }
        }
    }
    // The record's own order: pressure first, attack fifth; limits attack, pressure, timbre first.
    const GuiSlotRecord& slot1 = state.slots[1];
    // These positions are fixed numbers on purpose: a reordered array would still satisfy the
    // accessors if they were changed along with it, but not these lines.
    EXPECT_FLOAT_EQ(slot1.parameters[0], get(ParamId::slotId(Range::InstrumentKind, 1, ParamId::kPressure)));
    EXPECT_FLOAT_EQ(slot1.parameters[4], get(ParamId::slotId(Range::InstrumentKind, 1, ParamId::kAttack)));
    EXPECT_FLOAT_EQ(slot1.midiLimits[2].lowest, get(ParamId::slotId(Range::MidiLow, 1, ParamId::kTimbre)));
    EXPECT_FLOAT_EQ(slot1.automationValues[3], get(ParamId::slotId(Range::AutomationValue, 1, ParamId::kPitch)));
}

TEST_F(GuiFill, SlotFieldsAndKitFieldsHoldTheProcessorsValues)
{
    const GuiState state = filled();
    EXPECT_EQ(state.occupiedSlots, 3);
    EXPECT_EQ(state.currentSlot, 1);
    EXPECT_TRUE(state.expertMode);
    EXPECT_FLOAT_EQ(state.masterVolume, get(ParamId::kMasterVolume));
    // The processor answers in floats, while the mirror keeps choices such as this one as
    // integers, so the answer is cast before comparing.
    EXPECT_EQ(state.masterEqType, static_cast<int>(get(ParamId::kMasterEqType)));
    EXPECT_EQ(state.harmony.spacing, static_cast<int>(get(ParamId::kHarmonySpacing)));
    EXPECT_TRUE(state.harmony.propagateAccidentals);
    EXPECT_EQ(state.harmony.splitNote, static_cast<int>(get(ParamId::kSplitNote)));
    for (int s = 0; s < kSlots; ++s) {
        SCOPED_TRACE("slot " + std::to_string(s));
        const GuiSlotRecord& r = state.slots[s];
        EXPECT_EQ(r.instrumentType, live().getInstrumentType(s));
        // SetUp muted only slot 3, so this also catches a mute written to the wrong slot.
        EXPECT_EQ(r.mute, s == 3);
        EXPECT_FLOAT_EQ(r.humanization, slotValue(s, ParamId::slotId(Range::Humanization, s)));
        EXPECT_FLOAT_EQ(r.transitionTime, slotValue(s, ParamId::slotId(Range::TransitionTime, s)));
        EXPECT_FLOAT_EQ(r.releaseTime, slotValue(s, ParamId::slotId(Range::ReleaseTime, s)));
        EXPECT_EQ(r.attackEnvelope, static_cast<int>(get(ParamId::slotId(Range::AttackEnvelope, s))));
        EXPECT_EQ(r.material, static_cast<int>(get(ParamId::slotId(Range::Material, s))));
        EXPECT_EQ(r.muteKind, static_cast<int>(get(ParamId::slotId(Range::MuteKind, s))));
        // The empty slot is answered with 0 directly, so effectSection() is dereferenced only for
        // slots that hold an instrument.
        EXPECT_EQ(r.effectInstances, s == 2 ? 0 : live().kit().slot(s).effectSection()->instanceCount);
        const GuiVoiceSettings& v = state.harmony.voices[s];
        // SetUp gave the slots octaves -1 to 2 and channels 2 to 5, so slot 0 also checks that a
        // negative octave survives the conversion.
        EXPECT_EQ(v.octave, static_cast<int>(get(ParamId::slotId(Range::VoiceOctave, s))));
        EXPECT_EQ(v.channel, static_cast<int>(get(ParamId::slotId(Range::VoiceChannel, s))));
        EXPECT_EQ(v.zone, static_cast<int>(get(ParamId::slotId(Range::VoiceZone, s))));
    }
}

TEST_F(GuiFill, LiveMidiFieldsHoldTheFrontEndsValues)
{
    LiveMidiManager& front = live().liveMidiManager();
    // A named mapper with two connections, the second selected.
    LiveMidiMapper& mapper = front.getMapper(1, 2);
    mapper.setName("Wind pressure");
    // The order of writes matters: the first id starts a connection, and the following offsets set
    // the one just started. The second pass therefore adds a connection instead of overwriting the
    // first, and leaves it selected.
    for (int i = 0; i < 2; ++i) {
        mapper.setParameter(ParamId::firstId(Range::MidiMapper), 0.0f);
        mapper.setParameter(ParamId::firstId(Range::MidiMapper) + 3, 2.0f + static_cast<float>(i));
        mapper.setParameter(ParamId::firstId(Range::MidiMapper) + 4, static_cast<float>(ParamId::instrument(i, 0)));
        // Offset 5 carries curve and inversion in one number, with 5 and above meaning inverted.
        // The passes write 6 and 7, which are curves 1 and 2 inverted.
        mapper.setParameter(ParamId::firstId(Range::MidiMapper) + 5, 6.0f + static_cast<float>(i));
        mapper.setParameter(ParamId::firstId(Range::MidiMapper) + 6, 0.25f * static_cast<float>(i + 1));
    }
    // A C major chord held on the chord channel.
    juce::MidiBuffer chord;
    // Channel 9 is the chord channel chosen in SetUp. No note-offs are sent, so the chord is still
    // held when the snapshot is taken.
    for (int note : {48, 52, 55})
        chord.addEvent(juce::MidiMessage::noteOn(9, note, static_cast<juce::uint8>(90)), 0);
    Testing::renderBlocks(*p, 512, 1, &chord);
    Testing::renderBlocks(*p, 512, 2);

    // Saving has to come before the snapshot, which must already show the new preset's id for
    // mapper 1/2. An empty id means that saving failed.
    const std::string savedAs = live().saveControlPresetAs("Wind pressure", 1, 2);
    ASSERT_FALSE(savedAs.empty());

    const GuiState state = filled();
    EXPECT_EQ(state.mapperPresetIds[LiveMidiManager::mapperIndex(1, 2)], savedAs);
    EXPECT_EQ(state.chordChannel, 9);
    EXPECT_EQ(state.controllerKind, front.getControllerKind());
    // The five settings follow one another from this id. The third is a switch in the mirror, so
    // it is compared as zero or nonzero.
    const int first = ParamId::firstId(Range::LiveMidiSetting);
    EXPECT_EQ(state.keyboardChannel, static_cast<int>(get(first)));
    EXPECT_EQ(state.liveMidiSetting3, static_cast<int>(get(first + 1)));
    EXPECT_EQ(state.liveMidiSwitch, get(first + 2) != 0.0f);
    EXPECT_EQ(state.liveMidiSetting5, static_cast<int>(get(first + 3)));
    EXPECT_EQ(state.liveMidiSetting6, static_cast<int>(get(first + 4)));

    // The expected chord is worked out afresh from the recogniser's current state. The isNone
    // check matters because two empty chords would also agree with each other.
    const Chord held = findChordRoot(front.chordRecognizer());
    ASSERT_FALSE(held.isNone());
    EXPECT_EQ(state.chord.root, held.root);
    EXPECT_EQ(state.chord.mask, held.mask.bits);
    EXPECT_NE(state.chord.mask, 0);
    EXPECT_EQ(state.scale.root, scaleForChord(held).root);
    EXPECT_EQ(state.chordName, "C");
    EXPECT_EQ(state.scaleName, "C Ionian");

    for (int slot = 0; slot < kSlots; ++slot) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE("mapper " + std::to_string(slot) + "/" + std::to_string(kind));
            const int index = LiveMidiManager::mapperIndex(slot, kind);
            LiveMidiMapper& m = front.getMapper(slot, kind);
            EXPECT_EQ(state.mapperNames[index], m.getName());
            EXPECT_EQ(state.mapperPresetIds[index], live().getCurrentControlPresetId(slot, kind));
            const GuiMapperTable& table = state.mappers[index];
            // The counts must agree before the loop below, which uses the table's count to index
            // the mapper's connections; the assertion ends the test otherwise.
            ASSERT_EQ(table.count, m.getConnectionCount());
            EXPECT_EQ(table.selected, m.getSelectedConnection());
            for (int c = 0; c < table.count; ++c) {
                const LiveMidiMapper::Connection& from = m.getConnection(c);
                EXPECT_EQ(table.connections[c].source, from.source);
                EXPECT_EQ(table.connections[c].parameter, from.parameter);
                // The mapper holds curve and inversion apart, while the mirror joins them by
                // adding 5 when inverted.
                EXPECT_EQ(table.connections[c].curve, from.curve + (from.inverted ? 5 : 0));
                EXPECT_FLOAT_EQ(table.connections[c].amount, from.amount);
            }
        }
    }
    const GuiMapperTable& ours = state.mappers[LiveMidiManager::mapperIndex(1, 2)];
    EXPECT_EQ(state.mapperNames[LiveMidiManager::mapperIndex(1, 2)], "Wind pressure");
    // The mapper may hold connections of its own beforehand, so the count is only a minimum and
    // ours is looked up as the last entry. The assertion also keeps that index from going
    // negative.
    ASSERT_GE(ours.count, 2);
    EXPECT_EQ(ours.connections[ours.count - 1].curve, 7); // square root, inverted
}

} // namespace
} // namespace OMVELA
