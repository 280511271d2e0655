// The trumpet and trombone as a player meets them: the factory kits and
// sounds in a fresh data folder, played through the processor as a host
// plays them (MIDI at sample positions inside host blocks of any size).
// Measured: notes after a kit load, keys struck again, onset timing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA {
namespace {

constexpr double kRate = 44100.0;

struct Event {
    int at; // sample position from the start of the render
    juce::MidiMessage message;
};

struct Stereo {
    std::vector<float> left, right;
    std::vector<float> mono() const
    {
        std::vector<float> m(left.size());
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] = 0.5f * (left[i] + right[i]);
        return m;
    }
};

int seconds(double s)
{
    return static_cast<int>(std::lround(s * kRate));
}

juce::MidiMessage on(int key, int velocity = 100, int channel = 1)
{
    return juce::MidiMessage::noteOn(channel, key, static_cast<juce::uint8>(velocity));
}

juce::MidiMessage off(int key, int channel = 1)
{
    return juce::MidiMessage::noteOff(channel, key);
}

// A fresh data folder with the factory content, and processors that play it.
class FactoryBrass : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.ok()); }

    // A processor as a host makes it, with the kit at `program` loaded and
    // then prepared again (hosts prepare after a program change).
    std::unique_ptr<OmvelaAudioFilter> processor(int program, int block = 64, double rate = kRate)
    {
        auto p = Testing::makeProcessor(rate, block);
        if (p && program >= 0) {
            p->setCurrentProgram(program);
            p->prepareToPlay(rate, block);
        }
        return p;
    }

    // Renders `length` samples in host blocks of `block`, each event in the
    // block that holds its position, at its offset there.
    static Stereo render(OmvelaAudioFilter& p, int block, int length, const std::vector<Event>& events)
    {
        Stereo out;
        out.left.reserve(static_cast<std::size_t>(length));
        out.right.reserve(static_cast<std::size_t>(length));
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += block) {
            const int n = std::min(block, length - start);
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            midi.clear();
            for (const Event& e : events)
                if (e.at >= start && e.at < start + n)
                    midi.addEvent(e.message, e.at - start);
            {
                const juce::ScopedLock lock(p.getCallbackLock());
                p.processBlock(buffer, midi);
            }
            out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
            out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + n);
        }
        return out;
    }

    static double levelDb(const std::vector<float>& x, double from, double to)
    {
        const auto a = static_cast<std::size_t>(seconds(from));
        const auto b = std::min(x.size(), static_cast<std::size_t>(seconds(to)));
        return a < b ? Measure::toDb(Measure::rms(x.data() + a, b - a)) : -600.0;
    }

    Testing::FreshDataFolder m_folder;
};

// Program numbers of the factory kits (their order in the kit library).
constexpr int kSoloTrumpet = 0;
constexpr int kBrassSection = 2;

// Every kit speaks at the first note after it is loaded, even one in the
// very first block, as loud as later.
TEST_F(FactoryBrass, FirstNoteAfterAKitLoadSounds)
{
    auto probe = processor(-1);
    ASSERT_NE(probe, nullptr);
    const int kits = probe->getNumPrograms();
    ASSERT_GE(kits, 5);
    probe.reset();
    for (int k = 0; k < kits; ++k) {
        auto p = processor(k);
        ASSERT_NE(p, nullptr);
        const int key = 67;
        const Stereo s = render(*p, 64, seconds(2.2),
                                {{0, on(key)}, {seconds(0.9), off(key)},
                                 {seconds(1.3), on(key)}, {seconds(2.1), off(key)}});
        const auto m = s.mono();
        const double first = levelDb(m, 0.4, 0.85);
        const double second = levelDb(m, 1.6, 2.05);
        std::printf("BRASS kit %d first note %.1f dB, second %.1f dB\n", k, first, second);
        EXPECT_GT(first, -40.0) << "kit " << k;
        EXPECT_NEAR(first, second, 3.0) << "kit " << k;
    }
}

// A key struck again before its note-off (sequenced parts do this) sounds on
// after the earlier strike's note-off, and stops at its own.
TEST_F(FactoryBrass, AReStruckKeySoundsUntilItsOwnNoteOff)
{
    for (const int program : {kSoloTrumpet, kBrassSection}) {
        auto p = processor(program);
        ASSERT_NE(p, nullptr);
        const int key = 65;
        const Stereo s = render(*p, 64, seconds(2.0),
                                {{seconds(0.1), on(key)}, {seconds(0.6), on(key, 90)},
                                 {seconds(0.8), off(key)}, {seconds(1.5), off(key)}});
        const auto m = s.mono();
        const double held = levelDb(m, 0.3, 0.55);
        const double after = levelDb(m, 1.0, 1.45);
        const double tail = levelDb(m, 1.8, 2.0);
        std::printf("BRASS program %d struck again: %.1f dB, after the first note-off %.1f dB, after the last %.1f dB\n",
                    program, held, after, tail);
        EXPECT_NEAR(after, held, 3.0) << "program " << program;
        EXPECT_LT(tail, held - 40.0) << "program " << program;
    }
}

// First sample from `from` on whose magnitude reaches `fraction` of the
// largest in the next `span` samples (the previous note has died away).
int onsetAfter(const std::vector<float>& x, int from, int span, float fraction)
{
    float top = 0.0f;
    for (int i = from; i < from + span && i < static_cast<int>(x.size()); ++i)
        top = std::max(top, std::fabs(x[static_cast<std::size_t>(i)]));
    for (int i = from; i < from + span && i < static_cast<int>(x.size()); ++i)
        if (std::fabs(x[static_cast<std::size_t>(i)]) >= fraction * top)
            return i;
    return -1;
}

// Notes start at their MIDI sample offset, whatever the host's block size:
// the delay from event to onset varies by at most one kit block (64 samples),
// and the fixed part of it is what the processor reports as latency.
TEST_F(FactoryBrass, OnsetsLandAtTheirSampleOffsetAtEveryBlockSize)
{
    const int key = 67;
    int fewest = 1 << 30, most = -(1 << 30);
    for (const int block : {16, 64, 100, 256, 512, 1000, 2048, 4096}) {
        auto p = processor(kSoloTrumpet, block);
        ASSERT_NE(p, nullptr);
        std::vector<Event> events;
        std::vector<int> starts;
        for (int k = 0; k < 6; ++k) {
            const int at = seconds(0.05) + k * seconds(0.5) + 37 * k * k + 11 * k;
            starts.push_back(at);
            events.push_back({at, on(key)});
            events.push_back({at + seconds(0.25), off(key)});
        }
        const Stereo s = render(*p, block, starts.back() + seconds(0.5), events);
        const auto m = s.mono();
        for (const int at : starts) {
            const int onset = onsetAfter(m, at - 16, seconds(0.2), 0.01f);
            ASSERT_GE(onset, 0) << "block " << block;
            const int delay = onset - at - p->getLatencySamples();
            std::printf("BRASS block %d: note at %d starts %d samples later (latency %d)\n", block, at, onset - at,
                        p->getLatencySamples());
            fewest = std::min(fewest, delay);
            most = std::max(most, delay);
        }
    }
    EXPECT_LE(most - fewest, 64) << "onsets wobble with the block size or the event's place in it";
    EXPECT_GE(fewest, 0) << "a note sounds before its event";
}

} // namespace
} // namespace OMVELA
