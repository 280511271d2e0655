/*
 * Feeds raw MIDI bytes to a LiveMidiManager and checks what reaches a recording mode and listener.
 * Controllers, bends and pressure act inside the message call, so their effect shows in mode.sets
 * at once. Notes and all-notes-off wait in a queue until processNextEvent hands them to the mode,
 * so those tests must play blocks before looking at mode.played. The first fixture has no kit and
 * takes slot occupancy from the fake mode. The second adds a real SoundBoxKit with fake models,
 * for listening channels, note ranges and chords.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "FakeKitEngine.h"
#include "tests/support/FakeMode.h"
#include "FakeModel.h"
#include "Sound/ModeManagers/Live/LiveMidiManager.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"

namespace OMVELA {
namespace {

using test::FakeMode;
using Played = FakeMode::Played;

// Makes one connection through the mapper's indexed parameters. 504 has to be written first, since
// the four values after it describe the connection it opens. A second call on the same mapper adds
// another connection, which the on-screen wheel test relies on.
void connect(LiveMidiMapper& m, int source, int parameter, int curve, float amount)
{
    m.setParameter(504, 0.0f);
    m.setParameter(507, static_cast<float>(source));
    m.setParameter(508, static_cast<float>(parameter));
    m.setParameter(509, static_cast<float>(curve));
    m.setParameter(510, amount);
}

class LiveMidiManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With a null kit the manager has no slot settings to consult, so the mode and the
        // manager's own defaults decide what happens.
        midi.setOwner(&mode, nullptr);
        midi.attach(&listener, nullptr);
    }
    // Takes ints so that tests can write 0xB0 | channel without casts. The time is the one the
    // queue orders and releases notes by.
    void send(std::initializer_list<int> bytes, int time = 0)
    {
        std::vector<uint8_t> b;
        for (int x : bytes)
            b.push_back(static_cast<uint8_t>(x));
        midi.handleMidiMessage(b.data(), static_cast<int32_t>(b.size()), time);
    }
    // Plays kit blocks as the live mode does, up to `blocks` of them.
    void playBlocks(int blocks)
    {
        // A call plays at most one note, so a test needs as many blocks as it queued events. The
        // limit grows by 64 a call: an event at time 200 waits for the fourth.
        for (int k = 0; k < blocks; ++k)
            midi.processNextEvent(64 + 64 * k);
    }

    FakeMode mode;
    test::RecordingListener listener;
    LiveMidiManager midi;
};

TEST_F(LiveMidiManagerTest, NoteOnWithVelocityZeroIsANoteOff)
{
    send({0x90, 60, 100});
    send({0x90, 60, 0}, 5);
    send({0x80, 62, 40}, 6);
    playBlocks(3);
    // The recording mode marks a release with velocity -1. The release velocity 40 of the last
    // message is not passed on.
    EXPECT_EQ(mode.played, (std::vector<Played>{{60, 100, 1}, {60, -1, 1}, {62, -1, 1}}));
    EXPECT_EQ(listener.sounds, 3);
    EXPECT_EQ(listener.count(552), 3); // slot 0 hears every channel and every note
}

TEST_F(LiveMidiManagerTest, OneNotePerKitBlockEarliestFirst)
{
    send({0x91, 64, 90}, 200);
    send({0x91, 60, 90}, 10);
    // Shares time 10 with note 60. Notes due at the same time keep their order of arrival, so 60
    // sounds first and 62 a block later.
    send({0x91, 62, 90}, 10);
    midi.processNextEvent(64);
    EXPECT_EQ(mode.played, (std::vector<Played>{{60, 90, 2}}));
    midi.processNextEvent(128);
    midi.processNextEvent(192); // 200 is not due yet
    EXPECT_EQ(mode.played.size(), 2u);
    midi.processNextEvent(256);
    EXPECT_EQ(mode.played, (std::vector<Played>{{60, 90, 2}, {62, 90, 2}, {64, 90, 2}}));
}

TEST_F(LiveMidiManagerTest, ControllerMappingOnAnyChannel)
{
    connect(midi.getMapper(0, 0), 7, 32, LiveMidiMapper::kLinear, 0.5f);
    // Listens to the same controller 7 from the mapper of another kind. The single entry expected
    // in mode.sets shows that this mapper stays silent while kind 0 is current.
    connect(midi.getMapper(0, 1), 7, 28, LiveMidiMapper::kLinear, 1.0f); // another controller kind
    mode.minimum = 0.2f;
    mode.maximum = 1.2f;
    for (int channel = 0; channel < 16; ++channel) {
        mode.sets.clear();
        send({0xB0 | channel, 7, 127});
        ASSERT_EQ(mode.sets.size(), 1u);
        EXPECT_EQ(mode.sets[0].first, 32);
        // Minimum plus range times curve times amount: 0.2 + 1.0 * 1.0 * 0.5 = 0.7. An amount of
        // 0.5 therefore reaches half the range at full controller.
        EXPECT_NEAR(mode.sets[0].second, 0.2f + 1.0f * 1.0f * 0.5f, 1e-6);
    }
    mode.sets.clear();
    send({0xB0, 7, 64});
    // 64 / 127 is about 0.504, which gives about 0.452 and not the exact middle of the reachable
    // range.
    EXPECT_NEAR(mode.sets.at(0).second, 0.2f + 1.0f * (64.0f / 127.0f) * 0.5f, 1e-6);
}

TEST_F(LiveMidiManagerTest, TargetIsSlotPlusParameterForOccupiedSlotsOnly)
{
    // Occupies slot 2 next to slot 0; slots 1 and 3 stay empty. All four are connected below, yet
    // the controller sets just 28 + 0 and 28 + 2.
    mode.types[2] = 2;
    for (int s = 0; s < 4; ++s)
        connect(midi.getMapper(s, 0), 11, 28, LiveMidiMapper::kLinear, 1.0f);
    send({0xB3, 11, 127});
    ASSERT_EQ(mode.sets.size(), 2u);
    EXPECT_EQ(mode.sets[0].first, 28);
    EXPECT_EQ(mode.sets[1].first, 30);
}

TEST_F(LiveMidiManagerTest, AllNotesOffControllers)
{
    // 126 is kept apart from its neighbours 124, 125 and 127: like 122 it goes through the
    // connections and stops nothing.
    const struct {
        int controller;
        bool stops;
    } cases[] = {{123, true}, {124, true}, {125, true}, {127, true}, {126, false}, {122, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controller);
        mode.played.clear();
        mode.sets.clear();
        connect(midi.getMapper(0, 0), c.controller, 12, LiveMidiMapper::kLinear, 1.0f);
        send({0xB4, c.controller, 0});
        playBlocks(1);
        if (c.stops) {
            // A stop is recorded as note -1, velocity -2, channel 0. It passes through the queue
            // like a note, hence the block played before this check.
            EXPECT_EQ(mode.played, (std::vector<Played>{{-1, -2, 0}}));
            EXPECT_TRUE(mode.sets.empty());
        } else {
            EXPECT_TRUE(mode.played.empty());
            EXPECT_EQ(mode.sets.size(), 1u); // an ordinary controller
        }
        midi.getMapper(0, 0).setParameter(505, 0.0f);
    }
}

TEST_F(LiveMidiManagerTest, BreathAndModulationIndicators)
{
    send({0xB0, 2, 100});
    send({0xB0, 1, 33});
    // The mode gets the raw controller value, 100 and not 100 / 127, and no connection is needed
    // for it. Controller 1 adds nothing here.
    EXPECT_EQ(mode.breath, (std::vector<float>{100.0f}));
    EXPECT_EQ(listener.count(557), 1);
    EXPECT_EQ(listener.count(691), 1);
}

TEST_F(LiveMidiManagerTest, PitchBendCentreGivesZeroOffset)
{
    connect(midi.getMapper(0, 0), LiveMidiMapper::SOURCE_PITCH_BEND, 8, LiveMidiMapper::kSquare, 1.0f);
    mode.values[8] = 0.4f;
    send({0xE0, 0x00, 0x40}); // 8192
    ASSERT_EQ(mode.sets.size(), 1u);
    // A bend does not overwrite parameter 8. It writes an offset to the parameter 124 places
    // higher, 132 here, so that the set value 0.4 survives the bend.
    EXPECT_EQ(mode.sets[0].first, 8 + 124);
    EXPECT_FLOAT_EQ(mode.sets[0].second, 0.0f);
    EXPECT_EQ(listener.changes.back(), (std::pair<int, float>{690, 0.5f}));
    send({0xE0, 0x00, 0x00}); // full down: towards the minimum
    // The offset spans the room left on either side of the current value: with 0.4 in a range of 0
    // to 1, down to about -0.4 and up to about 0.6.
    EXPECT_LT(mode.sets.back().second, -0.39f);
    send({0xE0, 0x7F, 0x7F});
    EXPECT_GT(mode.sets.back().second, 0.55f);
}

TEST_F(LiveMidiManagerTest, PressureMovesTheControllerValueUpwards)
{
    connect(midi.getMapper(0, 0), LiveMidiMapper::SOURCE_AFTERTOUCH, 4, LiveMidiMapper::kLinear, 1.0f);
    mode.values[4] = 0.5f;
    send({0xD0, 0});
    send({0xD0, 127});
    send({0xA0, 60, 127}); // polyphonic: the last data byte is the pressure
    ASSERT_EQ(mode.sets.size(), 3u);
    // Pressure uses the same offset parameters as the bend: 4 + 124 = 128.
    EXPECT_EQ(mode.sets[0].first, 128);
    EXPECT_FLOAT_EQ(mode.sets[0].second, 0.0f);
    // Full pressure covers the distance from the current value to the maximum, 1.0 - 0.5 = 0.5.
    // Zero pressure adds nothing, so a resting key leaves the sound as set.
    EXPECT_NEAR(mode.sets[1].second, 0.5f, 1e-6);
    EXPECT_NEAR(mode.sets[2].second, 0.5f, 1e-6);
}

TEST_F(LiveMidiManagerTest, VelocityConnectionsOnNoteOns)
{
    connect(midi.getMapper(0, 0), LiveMidiMapper::SOURCE_VELOCITY, 0, LiveMidiMapper::kLinear, 1.0f);
    send({0x90, 60, 127});
    ASSERT_EQ(mode.sets.size(), 1u);
    EXPECT_FLOAT_EQ(mode.sets[0].second, 1.0f);
    // Unlike a MIDI note on with velocity 0, this stays a note on: the mode later receives
    // velocity 0, not the release mark -1.
    midi.keyboardNoteOn(62, 0);
    EXPECT_FLOAT_EQ(mode.sets.back().second, 0.0f);
    playBlocks(2);
    EXPECT_EQ(mode.played.back(), (Played{62, 0, 1})); // keyboard channel
}

TEST_F(LiveMidiManagerTest, MalformedAndOtherMessagesAreIgnored)
{
    connect(midi.getMapper(0, 0), 7, 32, LiveMidiMapper::kLinear, 1.0f);
    // Starts the record empty, so that the final check counts just what the messages below cause.
    listener.changes.clear();
    const std::vector<std::vector<int>> messages = {
        {0x3C, 0x40},             // running status: data bytes only
        {0x7F},                   // stray data byte
        {0x90},                   // truncated note on
        {0x90, 60},               // truncated note on
        {0xB0, 7},                // truncated controller
        {0xE0, 1},                // truncated bend
        {0xD0},                   // truncated pressure
        {0xC0, 5},                // program change
        {0xF0, 0x7E, 0x7F, 0xF7}, // system exclusive
        {0xF8},                   // clock
        {0xFF},                   // reset
        {0xF2, 1, 2},             // song position
    };
    for (const auto& m : messages) {
        std::vector<uint8_t> b(m.begin(), m.end());
        midi.handleMidiMessage(b.data(), static_cast<int32_t>(b.size()), 0);
    }
    // A null pointer with a positive length must be refused before a byte is read.
    midi.handleMidiMessage(nullptr, 3, 0);
    playBlocks(4);
    EXPECT_TRUE(mode.played.empty());
    EXPECT_TRUE(mode.sets.empty());
    EXPECT_TRUE(mode.breath.empty());
    EXPECT_TRUE(listener.changes.empty());
}

TEST_F(LiveMidiManagerTest, DataBytesAreTakenModulo128)
{
    // 0x80 | 60 is 188, and 188 modulo 128 is 60 again; likewise 228 becomes 100.
    const uint8_t noteOn[] = {0x90, 0x80 | 60, 0x80 | 100};
    midi.handleMidiMessage(noteOn, 3, 0);
    playBlocks(1);
    EXPECT_EQ(mode.played, (std::vector<Played>{{60, 100, 1}}));
}

TEST_F(LiveMidiManagerTest, NotesOutside128AreRefused)
{
    EXPECT_FALSE(midi.queueNoteOn(128, 100, 1, 0));
    EXPECT_FALSE(midi.queueNoteOn(-1, 100, 1, 0));
    EXPECT_FALSE(midi.queueNoteOff(200, 1, 0));
    midi.keyboardNoteOn(300, 100);
    midi.keyboardNoteOn(-20, 100);
    midi.handleNoteOn(-1, 100, 1, 0);
    midi.handleNoteOn(60, 100, -1, 0);
    playBlocks(3);
    EXPECT_TRUE(mode.played.empty());
    // The -1 that a note on refuses is accepted for a release. It is queued after the check above,
    // since the stop would otherwise appear in mode.played.
    EXPECT_TRUE(midi.queueNoteOff(-1, 1, 0)); // all notes
}

TEST_F(LiveMidiManagerTest, AFloodOfNotesLeavesNothingStuck)
{
    // Far more notes than the queue holds arrive before any block is played.
    for (int k = 0; k < 300; ++k) {
        // The note on and its release share time k, and note numbers repeat after 128 pairs, so a
        // lost release could also be hidden or exposed by a later pair of the same note.
        send({0x90, k % 128, 100}, k);
        send({0x80, k % 128, 0}, k);
    }
    playBlocks(400);
    int sounding[128] = {};
    // Replays the record as an instrument would hear it. A release clears its note and a stop
    // clears all 128, so the queue may answer an overflow with either one.
    for (const Played& p : mode.played) {
        if (p.velocity > 0)
            ++sounding[p.note];
        else if (p.velocity == -1)
            sounding[p.note] = 0;
        else
            for (int& s : sounding)
                s = 0;
    }
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(sounding[n], 0) << n;
}

TEST_F(LiveMidiManagerTest, SettingsByIndex)
{
    // Channel 3.7 is cut to 3, and the indices 7, 300 and -5 hold no setting: writing them is
    // harmless and reading gives 0.
    const struct {
        int index;
        float value;
        float expected;
    } cases[] = {{0, 1, 1}, {1, 3.7f, 3}, {2, 5, 5}, {3, 40, 40}, {4, 0, 0}, {5, 2, 2}, {6, 9, 9}, {10, 1, 1}, {7, 4, 0}, {300, 4, 0}, {-5, 1, 0}};
    for (const auto& c : cases) {
        midi.setParameter(c.index, c.value);
        EXPECT_EQ(midi.getParameter(c.index), c.expected) << c.index;
    }
    LiveMidiManager fresh;
    EXPECT_EQ(fresh.getParameter(1), 16.0f);
    EXPECT_EQ(fresh.getParameter(2), 1.0f);
    EXPECT_EQ(fresh.getParameter(3), 35.0f);
    EXPECT_EQ(fresh.getParameter(4), 1.0f);
    EXPECT_EQ(fresh.getLiveMidiTarget(), -1);
    // Converting NaN to an integer is undefined in C++, so it has to be caught first. The 3 left
    // by the table above must remain.
    midi.setParameter(1, NAN); // not a channel: kept
    EXPECT_EQ(midi.getParameter(1), 3.0f);
}

TEST_F(LiveMidiManagerTest, OnScreenWheelsSetTheRawValue)
{
    connect(midi.getMapper(0, 0), LiveMidiMapper::SOURCE_PITCH_BEND, 8, LiveMidiMapper::kLinear, 0.2f);
    connect(midi.getMapper(0, 0), 1, 20, LiveMidiMapper::kLinear, 0.2f);
    midi.setParameter(178, 0.25f);
    midi.setParameter(179, 0.75f);
    // The wheel value lands on parameters 8 and 20 as it is: neither the amount 0.2 nor the bend's
    // shift of 124 is applied.
    EXPECT_EQ(mode.sets, (std::vector<std::pair<int, float>>{{8, 0.25f}, {20, 0.75f}}));
}

TEST_F(LiveMidiManagerTest, ChunkHoldsTheCurrentMapperAndComment)
{
    // toBytes writes the mapper of the current slot and kind, so both are chosen before it is
    // called. The reader names its own destination, and the data from slot 2, kind 1 lands in slot
    // 3, kind 2.
    midi.setCurrentSlot(2);
    midi.setControllerKind(1);
    connect(midi.getMapper(2, 1), 2, 6, LiveMidiMapper::kSquareRoot, 0.8f);
    midi.setComment(2, 1, "breath on pressure");
    const std::vector<char> bytes = midi.toBytes();

    LiveMidiManager other;
    other.readMapperChunk(bytes.data(), static_cast<int32_t>(bytes.size()), 3, 2);
    EXPECT_EQ(other.getMapper(3, 2).getConnectionCount(), 1);
    EXPECT_EQ(other.getMapper(3, 2).getConnection(0).parameter, 6);
    EXPECT_EQ(other.getComment(3, 2), "breath on pressure");
    EXPECT_EQ(other.getMapper(0, 0).getConnectionCount(), 0);
    EXPECT_EQ(other.getCurrentSlot(), 0);

    test::RecordingListener l2;
    other.attach(&l2, nullptr);
    const char junk[] = "midi_mapper\0\xff\xff\xff\x7f";
    // An exception and a quiet return are both accepted. What matters is that the mapper, the
    // current slot and the idle state are unchanged afterwards.
    try {
        other.readMapperChunk(junk, sizeof junk, 1, 1); // an entry longer than the chunk
    } catch (const ChunkException&) {
    }
    EXPECT_EQ(other.getMapper(1, 1).getConnectionCount(), 0);
    EXPECT_EQ(other.getCurrentSlot(), 0);
    EXPECT_TRUE(other.isIdle());
}

TEST_F(LiveMidiManagerTest, ConfigurationDataRoundTripAndBareMapperEntries)
{
    connect(midi.getMapper(1, 2), 2, 4, LiveMidiMapper::kLinear, 0.6f);
    midi.setComment(1, 2, "wind");
    const std::vector<char> record = midi.writeMapperChunk(1, 2);
    // The mapper's own bytes carry no comment, while the record above does. Both forms must load,
    // the bare one leaving an empty comment.
    const std::vector<char> bare = midi.getMapper(1, 2).toBytes();
    LiveMidiManager other;
    other.readMapperChunk(record.data(), static_cast<int32_t>(record.size()), 0, 0);
    other.readMapperChunk(bare.data(), static_cast<int32_t>(bare.size()), 3, 1);
    EXPECT_EQ(other.getComment(0, 0), "wind");
    for (auto [slot, kind] : {std::pair{0, 0}, std::pair{3, 1}}) {
        const LiveMidiMapper& m = other.getMapper(slot, kind);
        ASSERT_EQ(m.getConnectionCount(), 1);
        EXPECT_EQ(m.getConnection(0).source, 2);
        EXPECT_FLOAT_EQ(m.getConnection(0).amount, 0.6f);
    }
    EXPECT_EQ(other.getComment(3, 1), "");
}

// Any byte stream, cut into messages of any length: every event the mode is
// given carries a real note and channel, and nothing is left sounding after
// an all-notes-off.
TEST_F(LiveMidiManagerTest, RandomByteStreamsGiveOnlyWellFormedEvents)
{
    for (int s = 0; s < 4; ++s) {
        mode.types[s] = s % 3;
        connect(midi.getMapper(s, 0), 2, 4, LiveMidiMapper::kFourthRoot, 1.0f);
        connect(midi.getMapper(s, 0), LiveMidiMapper::SOURCE_PITCH_BEND, 8, LiveMidiMapper::kSquare, 1.0f);
        connect(midi.getMapper(s, 0), LiveMidiMapper::SOURCE_AFTERTOUCH, 16, LiveMidiMapper::kLinear, 1.0f);
    }
    // The fixed seed makes a failing stream repeat from run to run.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 5), time(-100, 5000);
    for (int k = 0; k < 20000; ++k) {
        uint8_t bytes[5];
        const int n = length(random);
        for (int i = 0; i < n; ++i)
            bytes[i] = static_cast<uint8_t>(byte(random));
        midi.handleMidiMessage(bytes, n, time(random));
        // The limit rises and falls between 0 and 79 * 64 = 5056, so notes that are due and notes
        // that are not stay mixed in the queue.
        if (k % 7 == 0)
            midi.processNextEvent(64 * (k % 80));
    }
    // 1 << 20 lies beyond the latest random time, 5000, so no event can be held back as not yet
    // due and the queue drains.
    for (int k = 0; k < 200; ++k)
        midi.processNextEvent(1 << 20);
    EXPECT_TRUE(midi.queue().empty());
    send({0xB0, 123, 0});
    midi.processNextEvent(64);
    ASSERT_FALSE(mode.played.empty());
    for (const Played& p : mode.played) {
        // A stop carries note -1 and channel 0, which the range checks below would reject.
        if (p.velocity == -2)
            continue;
        ASSERT_GE(p.note, 0);
        ASSERT_LT(p.note, 128);
        ASSERT_GE(p.channel, 1);
        ASSERT_LE(p.channel, 16);
    }
    EXPECT_EQ(mode.played.back(), (Played{-1, -2, 0}));
    for (const auto& set : mode.sets)
        ASSERT_TRUE(std::isfinite(set.second)) << set.first;
}

// With a real kit: listening channels, note ranges and the chord hand-off.
class LiveMidiKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the kit exists, so that the slots' instruments are built with fake models.
        SoundBoxInstrument::setModelFactory(&test::makeFakeModel);
        engine.lock = &lock;
        kit = std::make_unique<SoundBoxKit>();
        kit->setEngine(&engine);
        kit->startEngine(nullptr, test::fakeContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &lock, false);
        for (int s = 0; s < 4; ++s) {
            kit->setSlotInstrument(s, 0, true);
            // The manager asks the mode which slots are occupied, so the fake has to agree with
            // the instruments just put in the kit.
            mode.types[s] = 0;
        }
        midi.setOwner(&mode, kit.get());
        midi.attach(&listener, nullptr);
    }
    void TearDown() override
    {
        // The kit goes first, while the fake factory is still in place. The factory is static and
        // would otherwise carry over into other tests.
        kit.reset();
        SoundBoxInstrument::setModelFactory(nullptr);
    }

    // The lock and engine are declared before the kit, which holds pointers to them, so they are
    // destroyed after it.
    std::mutex lock;
    test::FakeKitEngine engine;
    std::unique_ptr<SoundBoxKit> kit;
    FakeMode mode;
    test::RecordingListener listener;
    LiveMidiManager midi;
};

TEST_F(LiveMidiKitTest, ChordChannelUpdatesEverySlotsHarmoniser)
{
    for (int s = 0; s < 4; ++s)
        ASSERT_NE(kit->slot(s).noteProcessorForAudio(), nullptr) << s;
    midi.handleNoteOn(62, 90, 3, 0); // not the chord channel
    midi.processNextEvent(64);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(kit->slot(s).harmonicChord(), (Chord{0, 0, CHORD_MAJOR})) << s; // untouched
    EXPECT_EQ(listener.count(556), 0);
    midi.handleNoteOn(67, 90, 16, 0);
    midi.handleNoteOn(71, 90, 16, 0);
    midi.handleNoteOn(74, 90, 16, 0);
    // Three chord notes need three blocks: the chord follows the notes as they leave the queue,
    // not as they arrive.
    for (int k = 0; k < 3; ++k)
        midi.processNextEvent(64);
    for (int s = 0; s < 4; ++s) {
        // 67, 71 and 74 are 7, 11 and 2 modulo 12, that is G, B and D, so the root is 7.
        EXPECT_EQ(kit->slot(s).harmonicChord(), (Chord{7, 0, CHORD_MAJOR})) << s; // G
        EXPECT_EQ(kit->slot(s).harmonicKey(), (ScaleKey{7, 0})) << s;       // G Ionian
    }
    EXPECT_EQ(listener.count(556), 3);
    // 0xBF is a controller on channel 16. The temporary vector lives until the end of the full
    // expression, so its bytes remain valid during the call.
    midi.handleMidiMessage(std::vector<uint8_t>{0xBF, 123, 0}.data(), 3, 0);
    midi.processNextEvent(64);
    EXPECT_TRUE(midi.chordRecognizer().empty());
}

TEST_F(LiveMidiKitTest, ListeningChannelAndRangeDecideTheIndicators)
{
    kit->setParameter(531 + 1, 5.0f); // slot 1 hears channel 5 only
    listener.changes.clear();
    midi.handleNoteOn(60, 90, 2, 0);
    // The indicators are reported while the note is being handled, so no block is played in this
    // test.
    EXPECT_EQ(listener.count(552 + 0), 1);
    EXPECT_EQ(listener.count(552 + 1), 0);
    midi.handleNoteOn(60, 90, 5, 0);
    EXPECT_EQ(listener.count(552 + 1), 1);
    listener.changes.clear();
    // The channel matches slot 1, so the range alone keeps this note from lighting an indicator.
    midi.handleNoteOn(10, 90, 5, 0); // below every slot's range
    EXPECT_TRUE(listener.changes.empty());
    EXPECT_FALSE(midi.isNoteInSlotRange(10));
    EXPECT_TRUE(midi.isNoteInSlotRange(60));
}

} // namespace
} // namespace OMVELA
