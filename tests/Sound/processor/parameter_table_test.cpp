// The parameter id space through one table: every id has one descriptor, and
// the host parameters and a sample of every range travel from setParameter
// to the sound side, back through getParameter, into the editor's mirror and
// from the mirror back into the processor.
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Sound/GuiState.h"
#include "Sound/ParameterTable.h"
#include "TestEnvironment.h"

namespace OMVELA {
namespace {

using ParamId::Owner;
using ParamId::Range;

// The mirror's field for id, as the editor reads it; NAN where the mirror
// keeps no copy of the id.
float mirrored(const GuiState& s, int id)
{
    const ParamId::Descriptor& d = ParamId::describe(id);
    const int slot = d.slot;
    switch (d.range) {
    case Range::InstrumentKind: return s.slots[slot].parameter(d.index);
    case Range::MasterVolume: return s.masterVolume;
    case Range::Position: {
        const int n = id - d.first;
        return static_cast<float>(n % 8 < 4 ? s.slots[slot].horizontal[n / 8] : s.slots[slot].depth[n / 8]);
    }
    case Range::TransitionTime: return s.slots[slot].transitionTime;
    case Range::ReleaseTime: return s.slots[slot].releaseTime;
    case Range::Humanization: return s.slots[slot].humanization;
    case Range::PitchBendQuality: return s.slots[slot].pitchBendQuality ? 1.0f : 0.0f;
    case Range::Squeals: return s.slots[slot].squeals ? 1.0f : 0.0f;
    case Range::LowExpressivity: return s.slots[slot].lowExpressivity;
    case Range::HighExpressivity: return s.slots[slot].highExpressivity;
    case Range::AutoSlide: return s.slots[slot].autoSlide ? 1.0f : 0.0f;
    case Range::EffectInstances: return static_cast<float>(s.slots[slot].effectInstances);
    case Range::MuteKind: return static_cast<float>(s.slots[slot].muteKind);
    case Range::Material: return static_cast<float>(s.slots[slot].material);
    case Range::MasterEqType: return static_cast<float>(s.masterEqType);
    case Range::AttackEnvelope: return static_cast<float>(s.slots[slot].attackEnvelope);
    case Range::ControllerValue: return s.slots[slot].controllerValue(d.index);
    case Range::ControllerKind: return static_cast<float>(s.controllerKind);
    case Range::AutomationValue: return s.slots[slot].automationValue(d.index);
    case Range::AutomationField: {
        const GuiAutomation& a = s.slots[slot].automation[d.index % ParamId::kInstrumentKinds];
        const float fields[6] = {a.on ? 1.0f : 0.0f, a.amplitude, a.delayTime, a.speedTime,
                                 a.loop ? 1.0f : 0.0f, a.sync ? 1.0f : 0.0f};
        return fields[d.index / ParamId::kInstrumentKinds];
    }
    case Range::MidiLow: return s.slots[slot].midiLimit(d.index).lowest;
    case Range::MidiHigh: return s.slots[slot].midiLimit(d.index).highest;
    case Range::SlotType: return static_cast<float>(s.slots[slot].instrumentType);
    case Range::ChordChannel: return static_cast<float>(s.chordChannel);
    case Range::HarmonySpacing: return s.harmony.spacing;
    case Range::PropagateAccidentals: return s.harmony.propagateAccidentals ? 1.0f : 0.0f;
    case Range::SplitNote: return static_cast<float>(s.harmony.splitNote);
    case Range::ExpertMode: return s.expertMode ? 1.0f : 0.0f;
    case Range::VoiceAlgorithm: return s.harmony.voices[slot].algorithm;
    case Range::VoiceZone: return static_cast<float>(s.harmony.voices[slot].zone);
    case Range::VoiceChannel: return static_cast<float>(s.harmony.voices[slot].channel);
    case Range::VoiceOctave: return s.harmony.voices[slot].octave;
    case Range::VoiceParameter: return s.harmony.voices[slot].parameter;
    case Range::MasterEqualizer: return d.index == 0 ? s.masterEqualizer.generalGain : NAN;
    case Range::CurrentSlot: return static_cast<float>(s.currentSlot);
    case Range::SlotMute: return s.slots[slot].mute ? 1.0f : 0.0f;
    default: return NAN;
    }
}

TEST(ParameterTable, EveryIdHasOneDescriptorInItsRange)
{
    std::set<int> seen;
    for (int id = 0; id < ParamId::kCount; ++id) {
        const ParamId::Descriptor& d = ParamId::describe(id);
        if (d.range == Range::Other)
            continue;
        const int first = ParamId::firstId(d.range);
        EXPECT_EQ(d.first, first) << id;
        EXPECT_GE(id, first) << id;
        EXPECT_LE(id, ParamId::lastId(d.range)) << id;
        if (d.slot >= 0) {
            EXPECT_EQ(ParamId::slotId(d.range, d.slot, d.index), id) << id << " " << ParamId::rangeName(d.range);
            EXPECT_EQ((id - first) % ParamId::kSlots, d.slot) << id;
        } else {
            EXPECT_EQ(d.index, id - first) << id;
        }
        seen.insert(static_cast<int>(d.range));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(Range::Other)) << "every named range has ids";
    // Outside the space: no owner, no slot.
    for (int id : {-1, ParamId::kCount, 100000}) {
        EXPECT_EQ(ParamId::describe(id).range, Range::Other);
        EXPECT_EQ(ParamId::describe(id).owner, Owner::Unused);
    }
}

// A processor with trumpets in slots 0 to 2 and a trombone in slot 3, its
// mirror filled the way the editor fills it on a refresh.
class ParameterWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        p = Testing::makeProcessor();
        for (int slot = 0; slot < ParamId::kSlots; ++slot)
            p->setParameter(ParamId::slotId(Range::SlotType, slot), slot == 3 ? 2.0f : 0.0f);
        Testing::renderBlocks(*p, 512, 2); // the slots take their new models and effect sections
        refresh();
    }
    void refresh()
    {
        p->deliverPendingNotices();
        p->soundManager().currentMode()->fillGuiState(p->guiState());
    }
    std::unique_ptr<OmvelaAudioFilter> p;
};

TEST_F(ParameterWalk, EveryHostParameterRoundTrips)
{
    for (int id = 0; id < ParamId::kHostParameterCount; ++id) {
        const ParamId::Descriptor& d = ParamId::describe(id);
        if (id == ParamId::kMasterVolume) {
            EXPECT_EQ(d.owner, Owner::Kit);
        } else {
            EXPECT_EQ(d.owner, Owner::Instrument) << id;
            EXPECT_EQ(d.slot, id % ParamId::kSlots) << id;
            EXPECT_EQ(d.index, id / ParamId::kSlots) << id;
        }
        EXPECT_EQ(d.minimum, 0.0f);
        EXPECT_EQ(d.maximum, 1.0f);
        // The mute position needs a mute in the bell.
        if (d.owner == Owner::Instrument && d.index == ParamId::kMutePositionOrGrowl)
            p->setParameter(ParamId::slotId(Range::MuteKind, d.slot), 1.0f);
        const float v = 0.05f + 0.025f * static_cast<float>(id);
        p->setParameter(id, v);
        refresh();
        EXPECT_FLOAT_EQ(p->getParameter(id), v) << id;
        const float inMirror = mirrored(p->guiState(), id);
        EXPECT_FLOAT_EQ(inMirror, v) << id;
        p->setParameter(id, inMirror); // and back from the editor
        refresh();
        EXPECT_FLOAT_EQ(p->getParameter(id), v) << id;
    }
}

// One sample of every range: where its descriptor places it, what the live
// mode keeps of a value sent to it, and what the mirror shows. NAN: the
// mirror keeps no copy of the range. The ids the kit routes to its current
// slot (automation fields) and the slot values its current slot's pages show
// are sampled in the current slot.
TEST_F(ParameterWalk, ASampleOfEveryRange)
{
    struct Case {
        Range range;
        Owner owner;
        int slot;     // per-slot ranges: the slot; else -1
        int k;        // kind or field; offset for ranges without slots
        float value;
        float got;    // getParameter afterwards, NAN when not checked
        float mirror; // mirror afterwards, NAN when not mirrored
    };
    const float none = NAN;
    const int current = p->soundManager().liveMode().kit().getCurrentSlot();
    ASSERT_EQ(p->guiState().currentSlot, current);
    const Case cases[] = {
        {Range::InstrumentKind, Owner::Instrument, 2, 1, 0.4f, 0.4f, 0.4f},
        {Range::MasterVolume, Owner::Kit, -1, 0, 0.4f, 0.4f, 0.4f},
        {Range::Room, Owner::Effects, -1, 0, 0.4f, 0.4f, none},
        {Range::Position, Owner::Effects, current, 1, 1.0f, 1.0f, 1.0f},
        {Range::TransitionTime, Owner::Instrument, current, 0, 0.4f, 0.4f, 0.4f},
        {Range::ReleaseTime, Owner::Instrument, current, 0, 0.4f, 0.4f, 0.4f},
        {Range::Humanization, Owner::Slot, current, 0, 0.4f, 0.4f, 0.4f},
        // The saxophone's own settings: a trumpet keeps none of them.
        {Range::PitchBendQuality, Owner::Instrument, 2, 0, 1.0f, 0.0f, 0.0f},
        {Range::Squeals, Owner::Instrument, 2, 0, 1.0f, 0.0f, 0.0f},
        {Range::LowExpressivity, Owner::Instrument, 2, 0, 0.4f, 0.0f, 0.0f},
        {Range::HighExpressivity, Owner::Instrument, 2, 0, 0.4f, 0.0f, 0.0f},
        {Range::AutoSlide, Owner::Slot, 2, 0, 1.0f, 0.0f, 0.0f},
        // Two chorus instances: the host reads (n - 1) / 3.
        {Range::EffectInstances, Owner::Effects, 2, 0, 2.0f, 1.0f / 3.0f, 2.0f},
        {Range::MuteKind, Owner::Instrument, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::Material, Owner::Instrument, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::MasterEqType, Owner::Kit, -1, 0, 2.0f, 2.0f, 2.0f},
        {Range::AttackEnvelope, Owner::Instrument, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::ControllerKind, Owner::Mode, -1, 0, 2.0f, 2.0f, 2.0f},
        {Range::AutomationField, Owner::Automation, current, 1, 1.0f, 1.0f, 1.0f},
        {Range::MidiLow, Owner::Instrument, 2, 1, 0.4f, 0.4f, 0.4f},
        {Range::MidiHigh, Owner::Instrument, 2, 1, 0.4f, 0.4f, 0.4f},
        {Range::SlotType, Owner::Slot, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::ProgramCache, Owner::Processor, -1, 0, 2.0f, 2.0f, none},
        {Range::ChordChannel, Owner::Mode, -1, 0, 2.0f, 2.0f, 2.0f},
        {Range::LiveMidiSetting, Owner::Mode, -1, 0, 2.0f, 2.0f, none},
        {Range::HarmonySpacing, Owner::Harmoniser, -1, 0, 2.0f, 2.0f, 2.0f},
        {Range::PropagateAccidentals, Owner::Harmoniser, -1, 0, 1.0f, 1.0f, 1.0f},
        {Range::SplitNote, Owner::Harmoniser, -1, 0, 2.0f, 2.0f, 2.0f},
        {Range::ExpertMode, Owner::Mode, -1, 0, 1.0f, 1.0f, 1.0f},
        {Range::VoiceAlgorithm, Owner::Harmoniser, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::VoiceZone, Owner::Harmoniser, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::VoiceChannel, Owner::Harmoniser, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::VoiceOctave, Owner::Harmoniser, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::VoiceParameter, Owner::Harmoniser, 2, 0, 2.0f, 2.0f, 2.0f},
        {Range::SlotMaterialSetting, Owner::Instrument, -1, 0, 0.4f, 0.4f, none},
        {Range::HumanizationCutoff, Owner::Kit, -1, 0, 0.4f, 0.4f, none},
        {Range::HumanizationRate, Owner::Kit, -1, 0, 0.4f, 0.4f, none},
        {Range::HumanizationAmplitude, Owner::Kit, -1, 0, 0.4f, 0.4f, none},
        {Range::SlotEqualizer, Owner::Instrument, -1, 0, 0.4f, 0.4f, none},
        {Range::MasterEqualizer, Owner::Kit, -1, 0, 0.4f, 0.4f, 0.4f},
        {Range::CurrentSlot, Owner::Mode, -1, 0, 2.0f, 2.0f, 2.0f},
        {Range::SlotMute, Owner::Mode, 2, 0, 1.0f, 1.0f, 1.0f},
        // The live mode keeps nothing of the riff player's values, nor of
        // the wheels (read from MIDI) and the refresh-only ids.
        {Range::RiffLoopLength, Owner::Riff, -1, 0, 2.0f, 0.0f, none},
        {Range::RiffTempo, Owner::Riff, -1, 0, 2.0f, 0.0f, none},
        {Range::RiffTune, Owner::Riff, -1, 0, 2.0f, 0.0f, none},
        {Range::FirstWheel, Owner::Mode, -1, 0, 1.0f, 0.0f, none},
        {Range::SecondWheel, Owner::Mode, -1, 0, 1.0f, 0.0f, none},
        {Range::RiffPlaying, Owner::Riff, -1, 0, 1.0f, 0.0f, none},
        {Range::PlayerLoop, Owner::Riff, -1, 0, 1.0f, 0.0f, none},
        {Range::RefreshOnly, Owner::Refresh, -1, 0, 1.0f, 0.0f, none},
        {Range::PlayerTempoMode, Owner::Riff, -1, 0, 1.0f, 0.0f, none},
        {Range::RiffSetting, Owner::Riff, -1, 0, 1.0f, 0.0f, none},
        {Range::RiffSwitch, Owner::Riff, -1, 0, 1.0f, 0.0f, none},
    };
    std::set<Range> walked;
    for (const Case& c : cases) {
        const int id = c.slot >= 0 ? ParamId::slotId(c.range, c.slot, c.k) : ParamId::firstId(c.range) + c.k;
        const ParamId::Descriptor& d = ParamId::describe(id);
        SCOPED_TRACE(std::string(ParamId::rangeName(c.range)) + " id " + std::to_string(id));
        ASSERT_EQ(d.range, c.range);
        EXPECT_EQ(d.owner, c.owner);
        if (c.slot >= 0) {
            EXPECT_EQ(d.slot, c.slot);
            EXPECT_EQ(d.index, c.k);
        } else {
            EXPECT_LT(d.slot, 0);
            EXPECT_EQ(d.index, c.k);
        }
        p->setParameter(id, c.value);
        refresh();
        if (!std::isnan(c.got)) {
            EXPECT_NEAR(p->getParameter(id), c.got, 1e-6f);
        }
        const float inMirror = mirrored(p->guiState(), id);
        if (std::isnan(c.mirror)) {
            EXPECT_TRUE(std::isnan(inMirror));
        } else {
            EXPECT_NEAR(inMirror, c.mirror, 1e-6f);
            p->setParameter(id, inMirror); // and back from the editor
            refresh();
            EXPECT_NEAR(mirrored(p->guiState(), id), c.mirror, 1e-6f);
            if (!std::isnan(c.got)) {
                EXPECT_NEAR(p->getParameter(id), c.got, 1e-6f);
            }
        }
        walked.insert(c.range);
    }
    // The ranges the sound side writes itself (meters, expert tables and
    // values, material writes, note ranges) are placed by the table alone.
    for (int r = 0; r < static_cast<int>(Range::Other); ++r) {
        const Range range = static_cast<Range>(r);
        if (walked.count(range) == 0) {
            const ParamId::Descriptor& d = ParamId::describe(ParamId::firstId(range));
            EXPECT_EQ(d.range, range);
            EXPECT_NE(d.owner, Owner::Unused) << ParamId::rangeName(range);
        }
    }
}

// Listener traffic: the sound side reports values from the audio thread; the
// editor is told of an id only when its value changed, once per delivery.
TEST(ParameterChanges, HeldNoteNotifiesNothingAndANoteStartOncePerChangedId)
{
    auto p = Testing::makeProcessor(44100.0, 512);
    p->setParameter(ParamId::slotId(Range::SlotType, 0), 0.0f);
    Testing::renderBlocks(*p, 512, 8);
    bool flags[ParamId::kCount];
    p->takeDirtyFlags(flags);
    auto countFlags = [&] {
        p->takeDirtyFlags(flags);
        int n = 0;
        for (bool f : flags)
            n += f ? 1 : 0;
        return n;
    };

    // A note starts: each id whose value changed is delivered once, however
    // often the block reported it.
    juce::MidiBuffer noteOn;
    noteOn.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
    const int before = p->parameterNotifications();
    Testing::renderBlocks(*p, 512, 2, &noteOn);
    const int delivered = p->deliverParameterChanges();
    EXPECT_EQ(p->parameterNotifications() - before, delivered);
    EXPECT_EQ(countFlags(), delivered) << "one dirty flag per delivered id";
    EXPECT_LT(delivered, ParamId::kCount);

    // The note is held: nothing changes, nothing is delivered, block after block.
    for (int b = 0; b < 40; ++b) {
        Testing::renderBlocks(*p, 512, 1);
        EXPECT_EQ(p->deliverParameterChanges(), 0) << "block " << b;
        EXPECT_EQ(countFlags(), 0) << "block " << b;
    }
    EXPECT_GT(p->slotPlayingTime(0), 0.4f) << "the playing time still moves, read when the editor draws";
}

TEST(ParameterChanges, AReportedValueIsDeliveredOnceWithItsLatestValue)
{
    auto p = Testing::makeProcessor();
    p->deliverParameterChanges();
    const int id = ParamId::kMasterVolume;
    std::thread audio([&] {
        for (int i = 0; i < 100; ++i)
            p->parameterChanged(id, 0.5f);
        p->parameterChanged(id, 0.25f);
    });
    audio.join();
    EXPECT_EQ(p->deliverParameterChanges(), 1);
    EXPECT_FLOAT_EQ(p->guiState().masterVolume, 0.25f);
    p->parameterChanged(id, 0.25f); // the same value again: nothing to tell
    EXPECT_EQ(p->deliverParameterChanges(), 0);
    p->stateReloaded(); // the editor reads everything again: any next report counts
    p->parameterChanged(id, 0.25f);
    EXPECT_EQ(p->deliverParameterChanges(), 1);
}

} // namespace
} // namespace OMVELA
