// The harmoniser in the live kit: chords held on the chord side, notes
// played on the melody side, and what each slot's instrument is asked to play.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeKitEngine.h"
#include "FakeModel.h"
#include "Sound/ModeManagers/Live/LiveMidiManager.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/FakeMode.h"

namespace OMVELA {
namespace {

// A play mode that hands notes to the kit, as the live mode does.
class KitMode : public test::FakeMode {
public:
    SoundBoxKit* kit = nullptr;
    void playNote(int note, int velocity, int channel) override { kit->noteOn(note, velocity, channel); }
    void releaseNote(int note, int channel) override { kit->noteOff(note, channel); }
    void stop() override { kit->allNotesOff(); }
};

struct SlotVoice {
    int algorithm;
    int parameter;
};

class HarmonisedKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SoundBoxInstrument::setModelFactory(&test::makeFakeModel);
        engine.lock = &lock;
        kit = std::make_unique<SoundBoxKit>();
        kit->setEngine(&engine);
        kit->startEngine(nullptr, test::fakeContext(), nullptr, nullptr, nullptr, nullptr, 44100.0f, 64, &lock, false);
        for (int s = 0; s < 4; ++s)
            kit->setSlotInstrument(s, 0, true);
        mode.kit = kit.get();
        midi.setOwner(&mode, kit.get());
        kit->setParameter(521, 59.0f);
    }
    void TearDown() override
    {
        kit.reset();
        SoundBoxInstrument::setModelFactory(nullptr);
    }

    void voices(const SlotVoice (&v)[4], int zone = 1, int channel = 0)
    {
        for (int s = 0; s < 4; ++s) {
            kit->setParameter(523 + s, static_cast<float>(v[s].algorithm));
            kit->setParameter(539 + s, static_cast<float>(v[s].parameter));
            kit->setParameter(527 + s, static_cast<float>(zone));
            kit->setParameter(531 + s, static_cast<float>(channel));
        }
        clearLogs();
    }
    // One MIDI message, played at once.
    void send(std::initializer_list<uint8_t> bytes)
    {
        uint8_t m[3] = {};
        int32_t n = 0;
        for (uint8_t b : bytes)
            if (n < 3)
                m[n++] = b;
        midi.handleMidiMessage(m, n, 0);
        for (int k = 0; k < 4; ++k)
            midi.processNextEvent(1 << 20);
    }
    void on(int note, int channel = 1) { send({static_cast<uint8_t>(0x90 | (channel - 1)), static_cast<uint8_t>(note), 100}); }
    void off(int note, int channel = 1) { send({static_cast<uint8_t>(0x80 | (channel - 1)), static_cast<uint8_t>(note), 0}); }

    test::FakeModel& model(int slot) { return *static_cast<test::FakeModel*>(kit->slot(slot).activeModel()); }
    // The notes slot `slot`'s instrument was asked to start, since the last call.
    std::vector<std::string> take(int slot) { return std::exchange(model(slot).log, {}); }
    void clearLogs()
    {
        for (int s = 0; s < 4; ++s)
            take(s);
    }

    std::mutex lock;
    test::FakeKitEngine engine;
    std::unique_ptr<SoundBoxKit> kit;
    KitMode mode;
    LiveMidiManager midi;
};

// Chord, melody, algorithm and parameter to the note each slot's instrument receives.
TEST_F(HarmonisedKitTest, EachSlotPlaysWhatItsAlgorithmDerives)
{
    struct Case {
        const char* what;
        std::vector<int> chord; // held on channel 16 (or below the split with chords from the Low zone)
        bool lowZoneChords;
        int melody;
        int zone;
        bool propagate;
        SlotVoice voices[4];
        int expected[4]; // note the instrument receives; -1: none
    };
    const Case cases[] = {
        {"section over C7", {48, 52, 55, 58}, false, 72, 1, true, {{0, 0}, {3, 0}, {3, 1}, {3, 2}}, {72, 70, 67, 64}},
        {"section over F", {53, 57, 60}, false, 74, 1, true, {{0, 0}, {3, 0}, {3, 1}, {3, 2}}, {74, 72, 69, 65}},
        {"transpositions and bass over C7", {48, 52, 55, 58}, false, 72, 1, true, {{1, -5}, {2, 2}, {2, -7}, {5, 0}},
         {67, 76, 60, 36}},
        {"an accidental kept", {48, 52, 55}, false, 61, 1, true, {{2, 2}, {2, 0}, {1, 0}, {0, 0}}, {64, 61, 61, 61}},
        {"an accidental dropped", {48, 52, 55}, false, 61, 1, false, {{2, 2}, {2, 0}, {1, 0}, {0, 0}}, {65, 62, 61, 61}},
        {"held notes", {48, 52, 55}, false, 72, 1, true, {{4, 0}, {4, 3}, {5, 0}, {3, 0}}, {72, 72, 36, 67}},
        {"low zone: up four octaves", {50, 53, 57}, false, 55, 0, true, {{0, 0}, {3, 0}, {1, 2}, {5, 0}},
         {103, 101, 105, 86}},
        {"chords from the Low zone", {43, 47, 50, 53}, true, 72, 1, true, {{0, 0}, {3, 0}, {3, 1}, {3, 2}},
         {72, 71, 67, 65}},
        {"no chord", {}, false, 72, 1, true, {{3, 0}, {5, 0}, {2, 2}, {0, 0}}, {-1, -1, 76, 72}},
    };
    for (const Case& c : cases) {
        SetUp();
        send({0xB0, 123, 0}); // the chord side starts empty
        // Low-zone voices listen on channel 1 so that the chord on channel 16 stays silent.
        voices(c.voices, c.zone, c.zone == 0 ? 1 : 0);
        kit->setParameter(520, c.propagate ? 1.0f : 0.0f);
        midi.setParameter(0, c.lowZoneChords ? 1.0f : 0.0f);
        for (int n : c.chord)
            on(n, c.lowZoneChords ? 2 : 16);
        if (c.chord.empty()) {
            on(48, 16); // a chord side that held a note and let it go: no chord
            off(48, 16);
        }
        // A voice that sounds the chord's bass follows the chord itself.
        std::vector<std::string> chordSide[4];
        for (int s = 0; s < 4; ++s)
            if (c.voices[s].algorithm == 5)
                chordSide[s] = take(s);
        clearLogs(); // chord notes at or below the split reach no High voice
        on(c.melody);
        for (int s = 0; s < 4; ++s) {
            const std::vector<std::string> log = take(s);
            if (c.voices[s].algorithm == 5) {
                EXPECT_TRUE(log.empty()) << c.what << " slot " << s << ": the bass sounds from the chord on";
                if (c.expected[s] == -1) {
                    EXPECT_TRUE(chordSide[s].empty() || chordSide[s].back().rfind("off", 0) == 0) << c.what << " slot " << s;
                } else {
                    ASSERT_FALSE(chordSide[s].empty()) << c.what << " slot " << s;
                    EXPECT_EQ(chordSide[s].back(), "on " + std::to_string(c.expected[s]) + " 64") << c.what << " slot " << s;
                }
                continue;
            }
            if (c.expected[s] == -1) {
                EXPECT_TRUE(log.empty()) << c.what << " slot " << s;
                continue;
            }
            ASSERT_EQ(log.size(), 1u) << c.what << " slot " << s;
            EXPECT_EQ(log[0], "on " + std::to_string(c.expected[s]) + (c.voices[s].algorithm == 5 ? " 64" : " 100"))
                << c.what << " slot " << s;
        }
        TearDown();
    }
}

TEST_F(HarmonisedKitTest, ChordNotesAtOrBelowTheSplitAreNotSounded)
{
    voices({{0, 0}, {3, 0}, {3, 1}, {3, 2}});
    for (int n : {47, 50, 53, 59})
        on(n, 16);
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(take(s).empty()) << s;
    on(60, 16); // above the split: a melody note on any channel
    EXPECT_EQ(take(0), (std::vector<std::string>{"on 60 100"}));
}

TEST_F(HarmonisedKitTest, OneOccupiedSlotPlaysTheKeyItself)
{
    voices({{3, 2}, {3, 0}, {3, 0}, {3, 0}});
    for (int s = 1; s < 4; ++s)
        kit->setSlotInstrument(s, -1, true);
    for (int n : {48, 52, 55})
        on(n, 16);
    on(72);
    EXPECT_EQ(take(0), (std::vector<std::string>{"on 72 100"}));
}

// Releasing the melody ends every slot's note, whatever the chord did meanwhile.
TEST_F(HarmonisedKitTest, ChordChangesUnderAHeldNoteLeaveNothingSounding)
{
    voices({{0, 0}, {3, 0}, {5, 0}, {2, 2}});
    for (int n : {48, 52, 55})
        on(n, 16);
    on(72);
    for (int n : {48, 52, 55})
        off(n, 16); // the chord ends under the melody
    for (int n : {43, 47, 50, 53})
        on(n, 16); // G7
    off(72);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(model(s).sounding, s == 2 ? 43 : -1) << s; // the chord bass holds G2 while G7 is held
    for (int n : {43, 47, 50, 53})
        off(n, 16);
    on(76); // the chord side is empty: the bass ends at the next routed note
    off(76);
    EXPECT_EQ(model(2).sounding, -1);
}

TEST_F(HarmonisedKitTest, StillHeldNoteIsReplayedInTheNewChord)
{
    voices({{0, 0}, {3, 0}, {3, 0}, {3, 0}});
    for (int n : {48, 52, 55})
        on(n, 16); // C
    on(72);
    on(76);
    EXPECT_EQ(model(1).sounding, 72);
    for (int n : {50, 53, 57})
        on(n, 16);
    for (int n : {48, 52, 55})
        off(n, 16); // D minor remains
    off(76);         // 72 sounds again, now over D minor: A below C
    EXPECT_EQ(model(1).sounding, 69);
    off(72);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(model(s).sounding, -1) << s;
        EXPECT_EQ(kit->slot(s).heldNoteCount(), 0) << s;
    }
}

TEST_F(HarmonisedKitTest, AllNotesOffSilencesAndKeepsTheChord)
{
    voices({{0, 0}, {3, 0}, {3, 1}, {4, 0}});
    for (int n : {48, 52, 55, 58})
        on(n, 16);
    on(72);
    send({0xB0, 123, 0});
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(model(s).sounding, -1) << s;
    EXPECT_TRUE(midi.chordRecognizer().empty());
    clearLogs();
    off(72); // already silenced: nothing more is sent
    for (int s = 0; s < 4; ++s)
        EXPECT_TRUE(take(s).empty()) << s;
    on(72); // the processors keep the last chord until the next chord-side note
    EXPECT_EQ(take(1), (std::vector<std::string>{"on 70 100"}));
}

// A new processor (algorithm change, harmonisation loaded) keeps the chord
// and releases nothing twice; the one it replaces ends its notes.
TEST_F(HarmonisedKitTest, AlgorithmChangesKeepTheChordAndEndTheOldNotes)
{
    voices({{0, 0}, {3, 0}, {0, 0}, {0, 0}});
    for (int n : {50, 53, 57})
        on(n, 16); // D minor
    on(72);
    EXPECT_EQ(model(1).sounding, 69);
    kit->setParameter(523 + 1, 3.0f); // re-created under the held note and chord
    kit->setParameter(539 + 1, 1.0f);
    on(74);
    EXPECT_EQ(model(1).sounding, 65); // F: second tone below D in D minor
    off(74);
    off(72);
    EXPECT_EQ(model(1).sounding, -1);

    // Algorithm values outside 0..5 play the melody and are kept.
    for (float a : {-1.0f, 99.0f}) {
        kit->setParameter(523 + 1, a);
        EXPECT_EQ(kit->getParameter(523 + 1), a);
        on(67);
        EXPECT_EQ(model(1).sounding, 67);
        off(67);
    }
}

// Settings no editor offers (files and parameters can hold them): no note
// outside 0..127 reaches an instrument, and nothing is left sounding.
TEST_F(HarmonisedKitTest, HostileSettingsSendOnlyMidiNotes)
{
    struct Wild { float algorithm, parameter, octave, zone, channel, split; };
    const Wild cases[] = {
        {-1, 32767, 100, 1, 0, -5},  {99, -32768, -100, 0, 99, 1000}, {2, 32767, 3, 1, 0, 0},
        {2, -32768, -4, 0, 0, 127},  {3, 32767, 100, 7, 0, 59},        {3, -32768, -100, 1, 1, 59},
        {4, 32767, 100, 1, 0, 59},   {5, 0, -100, 1, 0, 59},           {1, -32768, 0, 1, 0, -1000},
        {1, 32767, 0, 0, 0, 200},
    };
    for (const Wild& w : cases) {
        for (int s = 0; s < 4; ++s) {
            kit->setParameter(523 + s, w.algorithm);
            kit->setParameter(539 + s, w.parameter);
            kit->setParameter(535 + s, w.octave);
            kit->setParameter(527 + s, w.zone);
            kit->setParameter(531 + s, w.channel);
        }
        kit->setParameter(521, w.split);
        clearLogs();
        for (int n : {0, 12, 36, 48, 52, 55, 58, 127})
            on(n, 16);
        for (int n : {0, 1, 60, 64, 100, 126, 127}) {
            on(n);
            on(n, 5);
        }
        for (int n : {0, 36, 48, 52})
            off(n, 16);
        for (int n : {0, 1, 60, 64, 100, 126, 127}) {
            off(n);
            off(n, 5);
        }
        for (int n : {12, 55, 58, 127})
            off(n, 16);
        for (int s = 0; s < 4; ++s) {
            for (const std::string& line : take(s)) {
                if (line == "all off")
                    continue;
                const int note = std::stoi(line.substr(line.find(' ') + 1));
                EXPECT_TRUE(note >= 0 && note <= 127) << line << " in slot " << s << ", algorithm " << w.algorithm;
            }
            EXPECT_EQ(model(s).sounding, -1) << "slot " << s << ", algorithm " << w.algorithm;
        }
    }
}

// The audio thread's harmonising takes no memory, the first chord included.
TEST_F(HarmonisedKitTest, HarmonisingAllocatesNothing)
{
    if (!test::AllocationCounter::plainAllocator())
        GTEST_SKIP() << "allocation counting needs the plain allocator";
    test::FakeModel::logging() = false;
    for (int a = 0; a < 6; ++a) {
        voices({{a, 0}, {a, 1}, {a, 2}, {(a + 3) % 6, 1}});
        for (int k = 0; k < 4; ++k) // hand-overs of the new processors
            kit->slot(k).noteProcessorForAudio();
        for (int k = 0; k < 4; ++k)
            kit->slot(k).releaseReplacedInstruments();
        test::AllocationCounter allocations(test::AllocationCounter::Threads::All);
        for (int round = 0; round < 20; ++round) {
            for (int n : {48, 52, 55, 58, 61})
                on(n, 16);
            on(72);
            on(76);
            off(72);
            for (int n : {48, 52, 55, 58, 61})
                off(n, 16);
            off(76);
            for (int n : {45, 48, 52})
                on(n, 16);
            on(69);
            send({0xB0, 123, 0});
        }
        EXPECT_EQ(allocations.stop(), 0) << "algorithm " << a;
    }
    test::FakeModel::logging() = true;
}

} // namespace
} // namespace OMVELA
