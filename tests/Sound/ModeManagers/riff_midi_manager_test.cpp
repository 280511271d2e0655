// The riff mode's MIDI front end: split keyboard, riff keys, chord keys,
// hold and trigger options, the key table and the ".rmc" configuration.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "Sound/ModeManagers/Riff/RiffMidiManager.h"
#include "tests/support/TempDataFolder.h"

namespace OMVELA {
namespace {

// Records the manager's events as short words ("key 3", "play", "tr 5" ...).
class Events : public RiffManagerListener {
public:
    std::vector<std::string> log;
    bool keysHoldRiffs = true;
    void riffKeyPressed(int key) override { log.push_back("key " + std::to_string(key)); }
    void riffKeyCleared() override { log.push_back("cleared"); }
    void setTransposition(int code) override { log.push_back("tr " + std::to_string(code)); }
    void clearTransposition() override { log.push_back("untr"); }
    void playRiff() override { log.push_back("play"); }
    void stopRiff() override { log.push_back("stop"); }
    bool isRiffPlaying() override { return false; }
    float getRiffPosition() override { return 0.0f; }
    void addNoteToCurrentTrack(int, float, float) override {}
    bool riffKeyHolds(int) override { return keysHoldRiffs; }
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

using Words = std::vector<std::string>;

class RiffMidi : public ::testing::Test {
protected:
    test::TempDataFolder folder{"strelo-riff-midi"};
    Events events;
    std::unique_ptr<RiffMidiManager> midi = std::make_unique<RiffMidiManager>();
    void SetUp() override { midi->init(&events, nullptr); }
    void send(std::initializer_list<uint8_t> bytes)
    {
        const std::vector<uint8_t> data(bytes);
        midi->handleMidiMessage(data.data(), static_cast<int>(data.size()));
    }
};

TEST_F(RiffMidi, SplitKeyboardZones)
{
    struct Case {
        float split;
        float chordZoneLeft;
        int note;
        int riffKey; // -1: chord key
    };
    const Case cases[] = {
        {30, 0, 30, 30}, {30, 0, 31, -1}, {30, 0, 0, 0}, {30, 0, 127, -1},
        {30, 1, 30, -1}, {30, 1, 31, 1},  {30, 1, 0, -1}, {30, 1, 127, 97},
        {11, 0, 12, -1}, {47, 1, 48, 1},  {30, 0, -1, -1}, {30, 0, 128, -1},
    };
    for (const Case& c : cases) {
        midi->setParameter(717, c.split);
        midi->setParameter(718, c.chordZoneLeft);
        EXPECT_EQ(midi->riffKeyIndex(c.note), c.riffKey) << c.split << " " << c.chordZoneLeft << " " << c.note;
    }
}

TEST_F(RiffMidi, ParametersAreHeldToTheirRanges)
{
    struct Case {
        int id;
        float value;
        float stored;
    };
    const Case cases[] = {
        {717, 60.0f, 47.0f}, {717, 5.0f, 11.0f}, {717, -1.0e9f, 11.0f}, {717, 33.7f, 33.0f},
        {718, 1.0f, 1.0f},   {718, 0.0f, 0.0f},  {719, 1.0f, 1.0f},     {720, 0.3f, 0.0f},
        {720, 0.7f, 1.0f},   {721, 1.0f, 1.0f},  {714, 3.0f, 3.0f},     {714, 1.0e9f, 17.0f},
        {714, 17.0f, 17.0f}, {714, -5.0f, -1.0f}, // 17 is every channel
    };
    for (const Case& c : cases) {
        midi->setParameter(c.id, c.value);
        EXPECT_EQ(midi->getParameter(c.id), c.stored) << c.id << " = " << c.value;
    }
    midi->setParameter(717, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(midi->getParameter(717), 30.0f);
    EXPECT_EQ(midi->getParameter(999), 0.0f);
}

TEST_F(RiffMidi, ChordKeysFollowTheRootAndItsThird)
{
    // Chord zone above the split key 30: C4 = 60.
    struct Case {
        std::vector<int> notes;
        std::string last;
    };
    const Case cases[] = {
        {{60, 63, 67}, "tr 1"},  // C minor
        {{60, 64, 67}, "tr 2"},  // C major
        {{60, 67}, "tr 0"},      // C, no third
        {{67, 62}, "tr 6"},      // a lower key becomes the root: D
        {{69, 72}, "tr 28"},     // A minor (A = 9)
        {{124, 127}, "tr 13"},   // E minor at the top: the scan stays on the keyboard
    };
    for (const Case& c : cases) {
        for (int n : c.notes)
            send({0x91, static_cast<uint8_t>(n), 100});
        const Words got = events.take();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[got.size() - 1], c.last) << c.notes.front();
        for (int n : c.notes)
            send({0x81, static_cast<uint8_t>(n), 0});
        // The last release ends the transposition (chord hold off).
        EXPECT_EQ(events.take().back(), "untr");
    }
    midi->setParameter(721, 1.0f); // chord hold
    events.take();
    send({0x90, 62, 100});
    send({0x80, 62, 0});
    EXPECT_EQ(events.take(), (Words{"tr 6"}));
}

TEST_F(RiffMidi, RiffKeysTriggerHoldAndFallBack)
{
    send({0x90, 20, 100});
    EXPECT_EQ(events.take(), (Words{"key 20", "play"}));
    send({0x90, 20, 90}); // the same key again: only counted
    EXPECT_EQ(events.take(), Words{});
    EXPECT_TRUE(midi->isPressed(20));
    send({0x80, 20, 0});
    send({0x80, 20, 0});
    EXPECT_FALSE(midi->isPressed(20));
    EXPECT_EQ(events.take(), Words{}) << "riff hold keeps the riff";

    midi->setParameter(720, 0.0f);
    EXPECT_EQ(events.take(), (Words{"cleared"}));
    send({0x90, 10, 100});
    send({0x90, 12, 100});
    events.take();
    send({0x80, 12, 0}); // the most recent key: stop, then the older key's riff again
    EXPECT_EQ(events.take(), (Words{"cleared", "stop", "key 10", "play"}));
    send({0x80, 10, 0});
    EXPECT_EQ(events.take(), (Words{"cleared", "stop"}));

    events.keysHoldRiffs = false;
    send({0x90, 5, 100});
    EXPECT_EQ(events.take(), (Words{"cleared", "play"}));
    send({0xB0, 123, 0}); // all notes off: stop and forget every key
    EXPECT_EQ(events.take(), (Words{"stop"}));
    EXPECT_FALSE(midi->isPressed(5));
}

TEST_F(RiffMidi, TriggerOnChordStartsAndStopsFromTheChordZone)
{
    midi->setParameter(719, 1.0f);
    events.take();
    send({0x90, 20, 100});
    EXPECT_EQ(events.take(), (Words{"key 20"}));
    send({0x90, 60, 100});
    EXPECT_EQ(events.take(), (Words{"tr 0", "play"}));
    send({0x80, 60, 0});
    EXPECT_EQ(events.take(), (Words{"untr", "stop"}));
}

TEST_F(RiffMidi, AnyMessageOnAnyChannelIsSafe)
{
    // Every status byte with wild data, short and long messages.
    for (int status = 0; status < 256; ++status)
        for (uint8_t d : {uint8_t{0}, uint8_t{60}, uint8_t{127}, uint8_t{255}}) {
            const uint8_t full[3] = {static_cast<uint8_t>(status), d, d};
            for (int size = 0; size <= 3; ++size)
                midi->handleMidiMessage(full, size);
        }
    midi->handleMidiMessage(nullptr, 3);
    for (int n = 0; n < 128; ++n)
        EXPECT_GE(midi->isPressed(n) ? 1 : 0, 0);
    send({0xB5, 127, 0});
    for (int n = 0; n < 128; ++n)
        EXPECT_FALSE(midi->isPressed(n)) << n;
}

TEST_F(RiffMidi, KeyTableChunkRoundTripsAndCutsLongIds)
{
    midi->setKeyRiff(3, "riff_3");
    midi->setKeyRiff(127, std::string(300, 'x'));
    midi->setKeyRiff(128, "ignored");
    EXPECT_EQ(midi->getKeyRiff(127).size(), 99u);
    EXPECT_TRUE(midi->isRiffOnAnyKey("riff_3"));
    EXPECT_FALSE(midi->isRiffOnAnyKey(""));
    const std::vector<char> bytes = midi->toBytes();
    RiffMidiManager other;
    other.readChunk(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(other.getKeyRiff(3), "riff_3");
    EXPECT_EQ(other.getKeyRiff(127), std::string(99, 'x'));
    EXPECT_EQ(other.toBytes(), bytes);
}

TEST_F(RiffMidi, ConfigurationIsKeptInItsLibraryAndClampedWhenRead)
{
    midi->setParameter(717, 40.0f);
    midi->setParameter(718, 1.0f);
    midi->setParameter(721, 1.0f);
    midi->setParameter(714, 5.0f);
    midi.reset(); // stores the configuration
    midi = std::make_unique<RiffMidiManager>();
    midi->init(&events, nullptr);
    EXPECT_EQ(midi->getParameter(717), 40.0f);
    EXPECT_EQ(midi->getParameter(718), 1.0f);
    EXPECT_EQ(midi->getParameter(721), 1.0f);
    EXPECT_EQ(midi->getParameter(714), 5.0f);
    EXPECT_EQ(midi->configurationLibrary().getPresetCount(), 1);

    // Wild split keys are held to 11..47 (a negative one sent the chord scan
    // before the key counters); any non-zero flag reads as set.
    struct Case {
        int32_t split;
        int32_t stored;
    };
    for (const Case& c : {Case{-5, 11}, Case{-2147483647, 11}, Case{200, 47}, Case{30, 30}}) {
        RiffMidiManager writer;
        writer.setParameter(717, 30.0f);
        std::vector<char> bytes(256);
        const int32_t n = writer.writeConfigChunk(bytes.data(), 256);
        bytes.resize(static_cast<size_t>(n));
        // The split key is the last int of the chunk.
        std::memcpy(bytes.data() + n - 4, &c.split, 4);
        midi->readConfigChunk(bytes.data(), n);
        EXPECT_EQ(midi->splitKey(), c.stored) << c.split;
        send({0x90, 100, 100});
        send({0x90, 5, 100});
        send({0xB0, 123, 0});
    }
    // An empty configuration gives the defaults.
    midi->readConfigChunk("", 0);
    EXPECT_EQ(midi->getParameter(717), 30.0f);
    EXPECT_EQ(midi->getParameter(714), -1.0f);
    EXPECT_EQ(midi->getParameter(720), 1.0f);
    EXPECT_EQ(midi->getParameter(721), 0.0f);
}

} // namespace
} // namespace OMVELA
