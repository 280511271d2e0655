// The trumpet and trombone as a player meets them: the factory kits and
// sounds in a fresh data folder, played through the processor as a host
// plays them (MIDI at sample positions inside host blocks of any size).
// Measured: notes after a kit load, keys struck again, onset timing,
// dynamics, clipping, bends, vibrato and the evenness of the scale.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Sound/SoundBoxes/Effects/Chorus.h"
#include "Sound/SoundBoxes/OutputLimiter.h"
#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"
#include "tests/support/TransitionMeasure.h"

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

public:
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

protected:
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


// Level (dB RMS), spectral centroid (Hz) and peak (dBFS, either channel) of
// a held note, measured from 0.3 s to 0.8 s after its start.
struct Held {
    double levelDb = -600.0;
    double centroid = 0.0;
    double peakDb = -600.0;
};

Held measureHeld(const Stereo& s, double start)
{
    Held h;
    const auto m = s.mono();
    const auto a = static_cast<std::size_t>(seconds(start + 0.3));
    const auto n = static_cast<std::size_t>(seconds(0.5));
    if (a + n > m.size())
        return h;
    h.levelDb = Measure::toDb(Measure::rms(m.data() + a, n));
    h.centroid = Measure::spectralCentroid(m, a, n, kRate);
    float top = 0.0f;
    for (std::size_t i = 0; i < s.left.size(); ++i)
        top = std::max({top, std::fabs(s.left[i]), std::fabs(s.right[i])});
    h.peakDb = Measure::toDb(top);
    return h;
}

// Controller kinds of the live MIDI set-up.
constexpr int kKeyboard = 0;
constexpr int kBreath = 1;
constexpr int kWindController = 2;
constexpr int kControllerKindId = 171;

struct DynamicsCase {
    int program;
    const char* kit;
    int key;
};

void PrintTo(const DynamicsCase& c, std::ostream* os)
{
    *os << c.kit << ' ' << c.key;
}

class BrassDynamics : public FactoryBrass, public ::testing::WithParamInterface<DynamicsCase> {
protected:
    // The note held for 0.9 s at `velocity`, with controller 2 at `breath`
    // first when the controller kind blows through it.
    Held play(int kind, int velocity, int breath)
    {
        auto p = processor(GetParam().program);
        if (!p)
            return {};
        p->setParameter(kControllerKindId, static_cast<float>(kind));
        const int key = GetParam().key;
        std::vector<Event> events;
        if (kind != kKeyboard)
            events.push_back({0, juce::MidiMessage::controllerEvent(1, 2, breath)});
        events.push_back({64, on(key, velocity)});
        events.push_back({seconds(0.9), off(key)});
        return measureHeld(render(*p, 64, seconds(1.0), events), 64.0 / kRate);
    }
};

// From velocity 20 to 127 (keyboard), or controller 2 from 20 to 127 (breath
// and wind controller), a note gets at least 18 dB louder and its spectral
// centroid rises by at least 40 %.
TEST_P(BrassDynamics, VelocityAndBreathShapeLevelAndColour)
{
    const DynamicsCase c = GetParam();
    for (const int kind : {kKeyboard, kBreath, kWindController}) {
        const Held soft = kind == kKeyboard ? play(kind, 20, 0) : play(kind, 100, 20);
        const Held loud = kind == kKeyboard ? play(kind, 127, 0) : play(kind, 100, 127);
        std::printf("BRASS %s %d controller kind %d: soft %.1f dB %.0f Hz, loud %.1f dB %.0f Hz peak %.1f dBFS: "
                    "%+.1f dB, centroid x %.2f\n",
                    c.kit, c.key, kind, soft.levelDb, soft.centroid, loud.levelDb, loud.centroid, loud.peakDb,
                    loud.levelDb - soft.levelDb, loud.centroid / soft.centroid);
        EXPECT_GE(loud.levelDb - soft.levelDb, 18.0) << "controller kind " << kind;
        EXPECT_GE(loud.centroid, 1.4 * soft.centroid) << "controller kind " << kind;
    }
}

// With the keyboard, aftertouch blows harder on top of the velocity: a note
// struck softly, at mezzo forte or forte and pressed fully gets louder, and
// brighter below forte (velocity 127 already blows the pressure's top; near
// it the network's colour saturates on some notes).
TEST_P(BrassDynamics, AftertouchKeepsAdding)
{
    const DynamicsCase c = GetParam();
    for (const int velocity : {40, 64, 100}) {
        const auto pressed = [&](int pressure) {
            auto p = processor(c.program);
            if (!p)
                return Held{};
            p->setParameter(kControllerKindId, static_cast<float>(kKeyboard));
            const std::vector<Event> events = {{64, on(c.key, velocity)},
                                               {seconds(0.1), juce::MidiMessage::channelPressureChange(1, pressure)},
                                               {seconds(0.9), off(c.key)}};
            return measureHeld(render(*p, 64, seconds(1.0), events), 64.0 / kRate);
        };
        const Held plain = pressed(0);
        const Held full = pressed(127);
        std::printf("BRASS %s %d velocity %d aftertouch: %+.1f dB, centroid x %.2f\n", c.kit, c.key, velocity,
                    full.levelDb - plain.levelDb, full.centroid / plain.centroid);
        EXPECT_GE(full.levelDb - plain.levelDb, 1.5) << "velocity " << velocity;
        if (velocity < 100) {
            EXPECT_GT(full.centroid, 1.05 * plain.centroid) << "velocity " << velocity;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Notes, BrassDynamics,
                         ::testing::Values(DynamicsCase{0, "trumpet", 55}, DynamicsCase{0, "trumpet", 62},
                                           DynamicsCase{0, "trumpet", 67}, DynamicsCase{0, "trumpet", 74},
                                           DynamicsCase{0, "trumpet", 81}, DynamicsCase{0, "trumpet", 88},
                                           DynamicsCase{1, "trombone", 48}, DynamicsCase{1, "trombone", 55},
                                           DynamicsCase{1, "trombone", 62}, DynamicsCase{1, "trombone", 69},
                                           DynamicsCase{1, "trombone", 76}, DynamicsCase{1, "trombone", 83}),
                         [](const ::testing::TestParamInfo<DynamicsCase>& c) {
                             return std::string(c.param.kit) + "_" + std::to_string(c.param.key);
                         });

// Largest sample magnitude of either channel, in dBFS.
double peakDb(const Stereo& s)
{
    float top = 0.0f;
    for (std::size_t i = 0; i < s.left.size(); ++i)
        top = std::max({top, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return Measure::toDb(top);
}

// What the kit's output stage met while notes were played hard: the peak
// before its limiter (dBFS) and the least gain the limiter applied, and the
// peak of the output with the longest run of samples within 0.1 % of the
// limiter's ceiling.
struct Hard {
    double inputDb = -600.0;
    float leastGain = 1.0f;
    double outputDb = -600.0;
    std::size_t flatTop = 0;
};

// Plays `keys` together at velocity 127, with controller 2 at full breath
// first when the controller kind blows through it; 0.6 s, after 0.3 s of rest.
Hard playHard(OmvelaAudioFilter& p, int kind, const std::vector<int>& keys)
{
    p.setParameter(kControllerKindId, static_cast<float>(kind));
    FactoryBrass::render(p, 256, seconds(0.3), {});
    OutputLimiter& limiter = p.soundManager().liveMode().kit().outputLimiter();
    limiter.resetMeters();
    std::vector<Event> events;
    if (kind != kKeyboard)
        events.push_back({0, juce::MidiMessage::controllerEvent(1, 2, 127)});
    for (const int key : keys) {
        events.push_back({64, on(key, 127)});
        events.push_back({seconds(0.5), off(key)});
    }
    const Stereo out = FactoryBrass::render(p, 256, seconds(0.6), events);
    Hard h;
    h.inputDb = Measure::toDb(limiter.inputPeak());
    h.leastGain = limiter.leastGain();
    h.outputDb = peakDb(out);
    for (const auto* channel : {&out.left, &out.right})
        h.flatTop = std::max(h.flatTop, Measure::longestRunNear(channel->data(), channel->size(), OutputLimiter::kCeiling, 0.001));
    return h;
}

// The sounding range of slot 0 of the processor's kit, as keys: every
// `step`-th from the lowest, and the highest.
std::vector<int> keysOfSlot0(OmvelaAudioFilter& p, int step = 3)
{
    SoundBoxKit& kit = p.soundManager().liveMode().kit();
    const int octave = static_cast<int>(kit.getSlotParameter(0, 535));
    std::vector<int> keys;
    const int low = kit.getSlotLowestNote(0), high = kit.getSlotHighestNote(0);
    for (int n = low; n <= high; n += step)
        keys.push_back(n - 12 * octave);
    if (keys.back() != high - 12 * octave)
        keys.push_back(high - 12 * octave);
    return keys;
}

// No factory kit goes over -1 dBFS at velocity 127 with full breath, on any
// note of its range nor with four-note chords, and its output stage never
// holds a flat top at its limiter's ceiling: where the notes of several
// slots add up over the limiter's threshold it takes them down without
// distortion.
TEST_F(FactoryBrass, NoKitClipsPlayedHard)
{
    const std::vector<std::vector<int>> chords = {{60, 64, 67, 72}, {55, 62, 65, 71}, {67, 71, 74, 79}};
    const int kits = processor(-1)->getNumPrograms();
    for (int k = 0; k < kits; ++k) {
        double worstIn = -600.0, worstOut = -600.0;
        for (const int kind : {kKeyboard, kBreath}) {
            auto p = processor(k, 256);
            ASSERT_NE(p, nullptr);
            std::vector<std::vector<int>> takes;
            for (const int key : keysOfSlot0(*p))
                takes.push_back({key});
            takes.insert(takes.end(), chords.begin(), chords.end());
            for (const auto& keys : takes) {
                const Hard h = playHard(*p, kind, keys);
                worstIn = std::max(worstIn, h.inputDb);
                worstOut = std::max(worstOut, h.outputDb);
                EXPECT_LE(h.outputDb, -1.0) << "kit " << k << " on " << keys.front() << " controller kind " << kind;
                EXPECT_LT(h.flatTop, 3u) << "kit " << k << " on " << keys.front() << " controller kind " << kind;
            }
        }
        std::printf("BRASS kit %d played hard: loudest peak %.2f dBFS before the limiter, %.2f dBFS out\n", k,
                    worstIn, worstOut);
    }
}

// Keys struck together on a one-note brass slot start the last of them as
// if it were pressed alone: a slur from keys that have not spoken began it on
// their pressure and lips and burst about 3 dB over the note alone.
TEST_F(FactoryBrass, KeysStruckTogetherStartTheLastAlone)
{
    struct Case {
        int program;
        std::vector<int> chord;
    };
    for (const Case& c : {Case{kSoloTrumpet, {67, 71, 74, 79}}, Case{1, {67, 71, 74, 79}}, Case{1, {48, 53, 60}}}) {
        for (const int kind : {kKeyboard, kBreath}) {
            auto alone = processor(c.program, 256);
            auto together = processor(c.program, 256);
            ASSERT_NE(alone, nullptr);
            ASSERT_NE(together, nullptr);
            const Hard a = playHard(*alone, kind, {c.chord.back()});
            const Hard t = playHard(*together, kind, c.chord);
            EXPECT_LE(t.inputDb, a.inputDb + 0.5) << "kit " << c.program << " on " << c.chord.front() << " controller kind " << kind;
            EXPECT_GE(t.inputDb, a.inputDb - 3.0) << "kit " << c.program << " on " << c.chord.front() << " controller kind " << kind;
        }
    }
}

// No factory sound alone in a slot goes over -1 dBFS at velocity 127 with
// the keyboard or full breath, on any note of its range, nor holds a flat
// top; the plain, soft, dry-mute, bowl-mute and plunger sounds peak at -3
// dBFS or under before any limiting and the limiter never acts on them (the
// bright, harmony-mute and section sounds may reach it, see
// data/voicing/README.md).
TEST_F(FactoryBrass, NoSoundClipsPlayedHard)
{
    const std::vector<std::string> limited = {"Trumpet Bright", "Trumpet Harmony Mute", "Trumpet Section",
                                              "Trombone Bright", "Trombone Section"};
    auto p = processor(-1, 256);
    ASSERT_NE(p, nullptr);
    LiveManager& live = p->soundManager().liveMode();
    for (const int code : {0, 2}) {
        for (const std::string& id : live.getSoundPresetIds(code)) {
            const std::string name = live.getSoundPresetName(id);
            const bool mayLimit = std::find(limited.begin(), limited.end(), name) != limited.end();
            for (int s = 0; s < 4; ++s)
                p->setParameter(500 + s, -1.0f);
            p->setParameter(500, static_cast<float>(code));
            live.loadSoundPreset(0, id);
            // The limiter back at rest after the sound before.
            for (int b = 0; b < 100 && !live.kit().outputLimiter().atRest(); ++b)
                FactoryBrass::render(*p, 256, seconds(0.1), {});
            double worst = -600.0;
            for (const int kind : {kKeyboard, kBreath})
                for (const int key : keysOfSlot0(*p, 1)) {
                    const Hard h = playHard(*p, kind, {key});
                    worst = std::max(worst, h.inputDb);
                    EXPECT_LE(h.outputDb, -1.0) << name << " key " << key;
                    EXPECT_LT(h.flatTop, 3u) << name << " key " << key;
                    if (!mayLimit) {
                        EXPECT_LE(h.inputDb, -3.0) << name << " key " << key << " controller kind " << kind;
                        EXPECT_EQ(h.leastGain, 1.0f) << name << " key " << key << " controller kind " << kind;
                    }
                }
            std::printf("BRASS sound %s played hard: loudest peak %.2f dBFS before the limiter\n", name.c_str(), worst);
        }
    }
}

juce::MidiMessage wheel(int value)
{
    return juce::MidiMessage::pitchWheel(1, value);
}

// Sounding pitch (Hz) of x[from, from + 0.5 s) near the frequency of `key`.
double pitchNear(const std::vector<float>& x, double from, int key)
{
    const double f = Measure::noteFrequency(key);
    return Measure::autocorrelationPitch(x, static_cast<std::size_t>(seconds(from)),
                                         static_cast<std::size_t>(seconds(0.5)), kRate, f / 1.6, f * 1.6);
}

struct VoiceRange {
    int program;
    const char* kit;
    int lowest, highest;
};

class BrassBend : public FactoryBrass, public ::testing::WithParamInterface<VoiceRange> {};

// With the factory keyboard configuration the wheel moves the pitch along a
// straight line to +-200 cents, on every note: a held note is bent to five
// wheel positions in turn.
TEST_P(BrassBend, WheelMovesThePitchEvenlyToTwoSemitones)
{
    const VoiceRange c = GetParam();
    const int positions[] = {8192, 16383, 12288, 4096, 0};
    auto p = processor(c.program);
    ASSERT_NE(p, nullptr);
    double worst = 0.0;
    for (int key = c.lowest; key <= c.highest; ++key) {
        std::vector<Event> events = {{0, wheel(8192)}, {64, on(key)}};
        for (int k = 1; k < 5; ++k)
            events.push_back({seconds(0.6 * k), wheel(positions[k])});
        events.push_back({seconds(3.0), off(key)});
        events.push_back({seconds(3.0), wheel(8192)});
        const auto m = render(*p, 64, seconds(3.2), events).mono();
        const double centre = pitchNear(m, 0.05, key);
        ASSERT_GT(centre, 0.0) << c.kit << " " << key;
        for (int k = 1; k < 5; ++k) {
            const double expected = (positions[k] - 8192) / 8192.0 * 200.0;
            const double heard = Measure::cents(pitchNear(m, 0.6 * k + 0.05, key), centre);
            worst = std::max(worst, std::fabs(heard - expected));
            EXPECT_NEAR(heard, expected, 15.0) << c.kit << " " << key << " wheel " << positions[k];
        }
    }
    std::printf("BRASS %s wheel: largest distance from the line %.2f cents\n", c.kit, worst);
}

// A wheel swept from full down to full up over one second neither dips the
// level by more than 3 dB nor silences the note.
TEST_P(BrassBend, WheelSweepKeepsTheLevel)
{
    const VoiceRange c = GetParam();
    auto p = processor(c.program);
    ASSERT_NE(p, nullptr);
    for (const int key : {c.lowest, (c.lowest + c.highest) / 2, c.highest}) {
        std::vector<Event> events = {{0, wheel(0)}, {64, on(key)}};
        for (int k = 0; k <= 100; ++k)
            events.push_back({seconds(0.5 + 0.01 * k), wheel(std::min(16383, k * 164))});
        events.push_back({seconds(1.7), off(key)});
        events.push_back({seconds(1.7), wheel(8192)});
        const auto m = render(*p, 64, seconds(1.7), events).mono();
        const double held = levelDb(m, 0.3, 0.5);
        double lowest = 0.0;
        for (double t = 0.5; t < 1.5; t += 0.05)
            lowest = std::min(lowest, levelDb(m, t, t + 0.05) - held);
        std::printf("BRASS %s %d wheel sweep: deepest dip %.2f dB\n", c.kit, key, lowest);
        EXPECT_GT(lowest, -3.0) << c.kit << " " << key;
    }
}

const auto kVoiceRanges = ::testing::Values(VoiceRange{0, "trumpet", 52, 91}, VoiceRange{1, "trombone", 48, 84});

std::string voiceName(const ::testing::TestParamInfo<VoiceRange>& c)
{
    return c.param.kit;
}

INSTANTIATE_TEST_SUITE_P(Voices, BrassBend, kVoiceRanges, voiceName);

// With the modulation wheel full up, a held note swings its pitch by 40 to
// 60 cents peak to peak (pitch tracked in 40 ms windows over 1.5 s).
TEST_P(BrassBend, FullModulationWheelGivesAVibratoOfHalfASemitone)
{
    const VoiceRange c = GetParam();
    auto p = processor(c.program);
    ASSERT_NE(p, nullptr);
    for (int key = c.lowest; key <= c.highest; key += 6) {
        const std::vector<Event> events = {{0, juce::MidiMessage::controllerEvent(1, 1, 127)},
                                           {64, on(key)},
                                           {seconds(2.0), off(key)},
                                           {seconds(2.0), juce::MidiMessage::controllerEvent(1, 1, 0)}};
        const auto m = render(*p, 64, seconds(2.1), events).mono();
        const double f = Measure::noteFrequency(key);
        double lo = 1e9, hi = -1e9;
        for (double t = 0.4; t + 0.04 < 1.9; t += 0.01) {
            const double hz = Measure::spectralPeakPitch(m, static_cast<std::size_t>(seconds(t)),
                                                         static_cast<std::size_t>(seconds(0.04)), kRate, f / 1.3,
                                                         f * 1.3);
            if (hz <= 0.0)
                continue;
            lo = std::min(lo, Measure::cents(hz, f));
            hi = std::max(hi, Measure::cents(hz, f));
        }
        std::printf("BRASS %s %d full vibrato: %.1f cents peak to peak\n", c.kit, key, hi - lo);
        EXPECT_GE(hi - lo, 40.0) << c.kit << " " << key;
        EXPECT_LE(hi - lo, 60.0) << c.kit << " " << key;
    }
}

class BrassScale : public FactoryBrass, public ::testing::WithParamInterface<VoiceRange> {};

// At velocity 100 the scale is even: adjacent notes within 2 dB of each
// other and the whole range within 8 dB; adjacent spectral centroids,
// relative to f0, within 20 %. Trumpet notes up to G5 stay bright: at least
// 6 harmonics within 30 dB of the strongest, the centroid at 1.5 f0 or
// higher, the second harmonic within 10 dB of the fundamental.
TEST_P(BrassScale, EvenLevelAndColourFromNoteToNote)
{
    const VoiceRange c = GetParam();
    auto p = processor(c.program, 256);
    ASSERT_NE(p, nullptr);
    constexpr int kBrightUpTo = 79;
    const bool trumpet = std::string(c.kit) == "trumpet";
    double lowest = 1e9, highest = -1e9, worstStep = 0.0, worstRatio = 1.0;
    Held previous;
    for (int key = c.lowest; key <= c.highest; ++key) {
        const Stereo s = render(*p, 256, seconds(1.0), {{64, on(key)}, {seconds(0.9), off(key)}});
        const Held h = measureHeld(s, 64.0 / kRate);
        const double f0 = Measure::noteFrequency(key);
        const double centroid = h.centroid / f0;
        lowest = std::min(lowest, h.levelDb);
        highest = std::max(highest, h.levelDb);
        if (key > c.lowest) {
            const double step = std::fabs(h.levelDb - previous.levelDb);
            const double ratio = std::max(centroid / previous.centroid, previous.centroid / centroid);
            worstStep = std::max(worstStep, step);
            worstRatio = std::max(worstRatio, ratio);
            EXPECT_LE(step, 2.0) << c.kit << " " << key - 1 << " to " << key;
            EXPECT_LE(ratio, 1.2) << c.kit << " " << key - 1 << " to " << key;
        }
        previous = h;
        previous.centroid = centroid;
        if (trumpet && key <= kBrightUpTo) {
            const auto m = s.mono();
            const auto levels = Measure::harmonicLevelsDb(m, static_cast<std::size_t>(seconds(0.35)),
                                                          static_cast<std::size_t>(seconds(0.5)), kRate, f0);
            ASSERT_GE(levels.size(), 2u);
            EXPECT_GE(Measure::harmonicsWithinDb(levels, 30.0), 6) << key;
            EXPECT_GE(centroid, 1.5) << key;
            EXPECT_GE(levels[1] - levels[0], -10.0) << key;
        }
    }
    std::printf("BRASS %s scale at velocity 100: %.2f .. %.2f dB, largest step %.2f dB, largest centroid step x %.3f\n",
                c.kit, lowest, highest, worstStep, worstRatio);
    EXPECT_LE(highest - lowest, 8.0) << c.kit;
}

// Played softly and hard the scale stays even too: at velocities 20, 40 and
// 127 (and at 64, between them) adjacent notes within 3 dB and their
// spectral centroids, relative to f0, within 30 %. (Without a voicing of its
// own there, the trombone's A#4 to C#5 sounded 10 dB softer and twice as
// bright as their neighbours at 20 to 40, and trumpet notes next to each
// other stepped up to 4.8 dB at 127.)
TEST_P(BrassScale, EvenSoftAndLoud)
{
    const VoiceRange c = GetParam();
    auto p = processor(c.program, 256);
    ASSERT_NE(p, nullptr);
    for (const int velocity : {20, 40, 64, 127}) {
        double worstStep = 0.0, worstRatio = 1.0;
        Held previous;
        for (int key = c.lowest; key <= c.highest; ++key) {
            const Held h = measureHeld(render(*p, 256, seconds(1.0), {{64, on(key, velocity)}, {seconds(0.9), off(key)}}),
                                       64.0 / kRate);
            const double centroid = h.centroid / Measure::noteFrequency(key);
            if (key > c.lowest) {
                const double step = std::fabs(h.levelDb - previous.levelDb);
                const double ratio = std::max(centroid / previous.centroid, previous.centroid / centroid);
                worstStep = std::max(worstStep, step);
                worstRatio = std::max(worstRatio, ratio);
                EXPECT_LE(step, 3.0) << c.kit << " velocity " << velocity << ": " << key - 1 << " to " << key;
                EXPECT_LE(ratio, 1.3) << c.kit << " velocity " << velocity << ": " << key - 1 << " to " << key;
            }
            previous = h;
            previous.centroid = centroid;
        }
        std::printf("BRASS %s scale at velocity %d: largest step %.2f dB, largest centroid step x %.3f\n", c.kit,
                    velocity, worstStep, worstRatio);
    }
}

// Below 44.1 kHz every note sounds at its 44.1 kHz pitch within 5 cents
// (the voices run at 44.1 kHz and are read at the host's rate).
TEST_P(BrassScale, LowRatesKeepThePitch)
{
    const VoiceRange c = GetParam();
    const auto pitches = [&](double rate) {
        std::vector<double> hz;
        auto p = processor(c.program, 256, rate);
        if (!p)
            return hz;
        const auto at = [rate](double s) { return static_cast<int>(std::lround(s * rate)); };
        for (int key = c.lowest; key <= c.highest; ++key) {
            const Stereo s = render(*p, 256, at(0.8), {{64, on(key)}, {at(0.7), off(key)}});
            const double f = Measure::noteFrequency(key);
            hz.push_back(Measure::autocorrelationPitch(s.mono(), static_cast<std::size_t>(at(0.3)),
                                                       static_cast<std::size_t>(at(0.35)), rate, f / 1.6, f * 1.6));
        }
        return hz;
    };
    const std::vector<double> reference = pitches(kRate);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(c.highest - c.lowest + 1));
    for (const double rate : {22050.0, 24000.0, 32000.0}) {
        const std::vector<double> heard = pitches(rate);
        ASSERT_EQ(heard.size(), reference.size()) << rate;
        double worst = 0.0;
        for (std::size_t i = 0; i < heard.size(); ++i) {
            const double cents = Measure::cents(heard[i], reference[i]);
            worst = std::max(worst, std::fabs(cents));
            EXPECT_LT(std::fabs(cents), 5.0) << c.kit << " " << c.lowest + static_cast<int>(i) << " at " << rate;
        }
        std::printf("BRASS %s at %.0f Hz: largest distance from the 44.1 kHz pitch %.2f cents\n", c.kit, rate, worst);
    }
}

// Under each fixed mute (dry, bowl, harmony), whose filters peak and notch
// where a few partials of some notes fall, the scale at velocity 100 stays
// as even as the open one asks: adjacent notes within 2 dB, the range within
// 8 dB.
TEST_P(BrassScale, FixedMutesKeepTheScaleEven)
{
    const VoiceRange c = GetParam();
    constexpr int kMuteKindOfSlot0 = 111;
    for (const int mute : {1, 2, 3}) {
        auto p = processor(c.program, 256);
        ASSERT_NE(p, nullptr);
        p->setParameter(kMuteKindOfSlot0, static_cast<float>(mute));
        double lowest = 1e9, highest = -1e9, worstStep = 0.0, previous = 0.0;
        for (int key = c.lowest; key <= c.highest; ++key) {
            const auto m = render(*p, 256, seconds(0.7), {{64, on(key)}, {seconds(0.6), off(key)}}).mono();
            const double level = Measure::toDb(Measure::rms(m.data() + seconds(0.3), static_cast<std::size_t>(seconds(0.25))));
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
            if (key > c.lowest) {
                worstStep = std::max(worstStep, std::fabs(level - previous));
                EXPECT_LE(std::fabs(level - previous), 2.0) << c.kit << " mute " << mute << ": " << key - 1 << " to " << key;
            }
            previous = level;
        }
        std::printf("BRASS %s under mute %d at velocity 100: %.2f .. %.2f dB, largest step %.2f dB\n", c.kit, mute,
                    lowest, highest, worstStep);
        EXPECT_LE(highest - lowest, 8.0) << c.kit << " mute " << mute;
    }
}

// Every note speaks promptly from rest at velocity 100, each on a fresh
// processor (no tail of an earlier note): the trumpet reaches 10 % of its
// held level within 15 ms of its note-on (less the reported latency) and
// 50 % within 25 ms; the trombone, whose long bore builds up more slowly,
// within 25 and 60 ms. A note whose lips take long to start (a regime
// reached only slowly) fails here.
TEST_P(BrassScale, EveryNoteSpeaksPromptly)
{
    const VoiceRange c = GetParam();
    const bool trumpet = std::string(c.kit) == "trumpet";
    const double bound10 = trumpet ? 15.0 : 25.0, bound50 = trumpet ? 25.0 : 60.0;
    const int at = seconds(0.05);
    const auto window = static_cast<std::size_t>(seconds(0.005)), limit = static_cast<std::size_t>(seconds(0.2));
    double slowest10 = 0.0, slowest50 = 0.0;
    for (int key = c.lowest; key <= c.highest; ++key) {
        auto p = processor(c.program, 256);
        ASSERT_NE(p, nullptr);
        // Read with the output stage's dispersion undone: what is left of
        // the processor's fixed latency is the kit block its output runs
        // behind and the limiter's look-ahead.
        const auto from = static_cast<std::size_t>(at + OmvelaAudioFilter::hostBlockDelaySamples(kRate) +
                                                   OutputLimiter::delaySamples(kRate));
        const auto m = Testing::withoutDispersion(render(*p, 256, seconds(0.9), {{at, on(key)}}).mono(), kRate);
        const double held = Measure::rms(m.data() + seconds(0.35), static_cast<std::size_t>(seconds(0.5)));
        ASSERT_GT(Measure::toDb(held), -40.0) << c.kit << " " << key;
        const auto ms = [](long samples) { return samples < 0 ? 1e9 : 1000.0 * static_cast<double>(samples) / kRate; };
        const double ms10 = ms(Measure::riseSamples(m, from, held, 0.1, window, limit));
        const double ms50 = ms(Measure::riseSamples(m, from, held, 0.5, window, limit));
        EXPECT_LE(ms10, bound10) << c.kit << " " << key << " reaches 10 % of its held level late";
        EXPECT_LE(ms50, bound50) << c.kit << " " << key << " reaches 50 % of its held level late";
        slowest10 = std::max(slowest10, ms10);
        slowest50 = std::max(slowest50, ms50);
    }
    std::printf("BRASS %s at velocity 100: slowest note reaches 10 %% after %.1f ms, 50 %% after %.1f ms\n", c.kit,
                slowest10, slowest50);
}

INSTANTIATE_TEST_SUITE_P(Voices, BrassScale, kVoiceRanges, voiceName);

// The trombone's lowest notes, the slowest to build up in their long bore,
// speak within 50 ms of the note-on at velocity 100 from rest: from then on
// within 20 cents of the note and 6 dB of its held level (MIDI 48 to 53 took
// 52 to 60 ms before their attacks were made quicker).
TEST_F(FactoryBrass, LowTromboneNotesSpeakWithin50Ms)
{
    constexpr int kSoloTrombone = 1;
    const int at = seconds(0.05);
    for (int key = 48; key <= 56; ++key) {
        auto p = processor(kSoloTrombone, 256);
        ASSERT_NE(p, nullptr);
        const auto m = Testing::withoutDispersion(render(*p, 256, seconds(1.0), {{at, on(key)}}).mono(), kRate);
        const Measure::Onset o = Measure::onset(m, static_cast<std::size_t>(at + OutputLimiter::delaySamples(kRate)), key, kRate);
        std::printf("BRASS trombone %d speaks after %.1f ms\n", key, o.speakMs);
        EXPECT_GE(o.speakMs, 0.0) << key << " never speaks";
        EXPECT_LE(o.speakMs, 50.0) << key;
    }
}

// Slurs on the factory solo trombone at velocity 100, up and down, across
// partials and slide positions, from a second to an octave (the first note
// held until 50 ms into the second, as on a keyboard): the new pitch is
// within 10 cents for good by 90 ms, the pitch never strays more than 100
// cents beyond the two notes, the level never dips more than 6 dB under the
// quieter note nor bursts past 1.5 times the new one. With the lips given as
// long as before to move, slurs across partials held the old partial while
// the slide glided: C4 to D4 fell a semitone first, with a 14 dB hole, and
// landed after 120 ms. With the note's full lip-buzz kick at every slur,
// 69 -> 75 and 57 -> 67 burst to 2.5 and 2.1 times the new note's level (its
// long fall held the lips up). The whole table of slurs is brass-scale slurs.
TEST_F(FactoryBrass, TromboneSlursLandPromptly)
{
    constexpr int kSoloTrombone = 1;
    const std::pair<int, int> slurs[] = {{60, 62}, {62, 60}, {48, 60}, {60, 72}, {53, 60},
                                         {55, 62}, {67, 60}, {65, 53}, {69, 75}, {57, 67}};
    const int at = seconds(0.6);
    for (const auto& [from, to] : slurs) {
        auto p = processor(kSoloTrombone, 256);
        ASSERT_NE(p, nullptr);
        const auto m = Testing::withoutDispersion(
            render(*p, 256, seconds(1.5), {{seconds(0.05), on(from)}, {at, on(to)}, {seconds(0.65), off(from)},
                                           {seconds(1.4), off(to)}})
                .mono(),
            kRate);
        const Measure::Slur s = Measure::slur(m, static_cast<std::size_t>(at + OutputLimiter::delaySamples(kRate)), from, to, kRate);
        std::printf("BRASS trombone %d -> %d: lands %.1f ms, %.1f cents beyond, dip %.1f dB, burst %.2f\n", from, to,
                    s.landMs, s.beyondCents, s.dipDb, s.burst);
        EXPECT_GE(s.landMs, 0.0) << from << " -> " << to << " never lands";
        EXPECT_LE(s.landMs, 90.0) << from << " -> " << to;
        EXPECT_LE(s.beyondCents, 100.0) << from << " -> " << to;
        EXPECT_GE(s.dipDb, -6.0) << from << " -> " << to;
        EXPECT_LE(s.burst, 1.5) << from << " -> " << to;
    }
}

// A factory sound alone in slot 0, one note held 6 s at velocity 100: level
// and centroid (relative to f0) from 1.5 to 3 s, the correlation of left and
// right, and how far the sixth harmonic's power spreads around the note
// (power-weighted RMS distance in cents within 25 cents, the mean of three
// windows of 1.5 s), which the players of an ensemble widen by their
// detuning.
struct VariantHeard {
    double levelDb = -600.0;
    double centroid = 0.0;
    double correlation = 1.0;
    double spreadCents = 0.0;
    int players = 1;
};

VariantHeard playFactorySound(OmvelaAudioFilter& p, int code, const std::string& id, int key, bool ensemble = true)
{
    LiveManager& live = p.soundManager().liveMode();
    for (int s = 0; s < 4; ++s)
        p.setParameter(500 + s, -1.0f);
    p.setParameter(500, static_cast<float>(code));
    live.loadSoundPreset(0, id);
    setParkMillerSeed(1);
    const double held = ensemble ? 6.0 : 3.0;
    const Stereo s = FactoryBrass::render(p, 256, seconds(held + 0.1), {{64, on(key)}, {seconds(held), off(key)}});
    VariantHeard h;
    h.players = static_cast<int>(live.kit().getSlotParameter(0, 106));
    const auto m = s.mono();
    const auto a = static_cast<std::size_t>(seconds(1.5));
    const auto n = static_cast<std::size_t>(seconds(1.5));
    const double f0 = Measure::noteFrequency(key);
    h.levelDb = Measure::toDb(Measure::rms(m.data() + a, n));
    h.centroid = Measure::spectralCentroid(m, a, n, kRate) / f0;
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (std::size_t i = a; i < a + n; ++i) {
        lr += static_cast<double>(s.left[i]) * s.right[i];
        ll += static_cast<double>(s.left[i]) * s.left[i];
        rr += static_cast<double>(s.right[i]) * s.right[i];
    }
    h.correlation = ll > 0.0 && rr > 0.0 ? lr / std::sqrt(ll * rr) : 1.0;
    const double centre = 6.0 * f0;
    for (const double from : {1.5, 3.0, 4.5}) {
        if (!ensemble)
            break;
        const auto b = static_cast<std::size_t>(seconds(from));
        const std::vector<double> spectrum = Measure::hannSpectrum(m, b, n, 4 * n);
        const double bin = kRate / static_cast<double>(2 * spectrum.size());
        double power = 0.0, moment = 0.0;
        for (auto k = static_cast<std::size_t>(centre * std::exp2(-25.0 / 1200.0) / bin);
             k <= static_cast<std::size_t>(centre * std::exp2(25.0 / 1200.0) / bin); ++k) {
            const double c = Measure::cents(static_cast<double>(k) * bin, centre);
            power += spectrum[k] * spectrum[k];
            moment += spectrum[k] * spectrum[k] * c * c;
        }
        h.spreadCents += (power > 0.0 ? std::sqrt(moment / power) : 0.0) / 3.0;
    }
    return h;
}

std::string factorySoundId(LiveManager& live, int code, const std::string& name)
{
    for (const std::string& candidate : live.getSoundPresetIds(code))
        if (live.getSoundPresetName(candidate) == name)
            return candidate;
    return {};
}

struct VariantCase {
    int code;
    const char* plain;
    int key;
};

// The factory variants differ as named, on notes of each instrument:
// "Bright" at least 25 % higher centroid at about the plain sound's level;
// "Soft" at least 6 dB quieter and darker; "Section" three or more players
// 3 to 12 cents about the note, spread in stereo (correlation under 0.9).
TEST_F(FactoryBrass, FactoryVariantsDifferAsNamed)
{
    for (const VariantCase c : {VariantCase{0, "Trumpet", 67}, VariantCase{0, "Trumpet", 60},
                                VariantCase{2, "Trombone", 55}, VariantCase{2, "Trombone", 62}}) {
        auto p = processor(-1, 256);
        ASSERT_NE(p, nullptr);
        LiveManager& live = p->soundManager().liveMode();
        const std::string plain = c.plain;
        const std::string names[4] = {plain, plain + " Bright", plain + " Soft", plain + " Section"};
        VariantHeard heard[4];
        for (int v = 0; v < 4; ++v) {
            const std::string id = factorySoundId(live, c.code, names[v]);
            ASSERT_FALSE(id.empty()) << names[v];
            heard[v] = playFactorySound(*p, c.code, id, c.key);
            std::printf("BRASS %s %d: %.1f dB, centroid %.2f f0, correlation %.2f, %d players, spread %.1f cents\n",
                        names[v].c_str(), c.key, heard[v].levelDb, heard[v].centroid, heard[v].correlation,
                        heard[v].players, heard[v].spreadCents);
        }
        const VariantHeard& base = heard[0];
        EXPECT_GE(heard[1].centroid, 1.25 * base.centroid) << names[1];
        EXPECT_NEAR(heard[1].levelDb, base.levelDb, 2.0) << names[1];
        EXPECT_LE(heard[2].levelDb, base.levelDb - 6.0) << names[2];
        EXPECT_LT(heard[2].centroid, base.centroid) << names[2];
        EXPECT_GE(heard[3].players, 3) << names[3];
        EXPECT_GE(heard[3].spreadCents, 3.0) << names[3];
        EXPECT_LE(heard[3].spreadCents, 12.0) << names[3];
        EXPECT_LT(heard[3].correlation, 0.9) << names[3];
    }
}

// "Bright" against the plain sound on every note of both instruments: at
// least 25 % higher centroid at about the same level.
TEST_F(FactoryBrass, BrightIsBrighterOnEveryNote)
{
    struct Range {
        int code;
        const char* plain;
        int lowest, highest;
    };
    for (const Range r : {Range{0, "Trumpet", 52, 91}, Range{2, "Trombone", 48, 84}}) {
        auto p = processor(-1, 256);
        ASSERT_NE(p, nullptr);
        LiveManager& live = p->soundManager().liveMode();
        const std::string plain = factorySoundId(live, r.code, r.plain);
        const std::string bright = factorySoundId(live, r.code, std::string(r.plain) + " Bright");
        ASSERT_FALSE(plain.empty() || bright.empty()) << r.plain;
        double least = 1e9;
        for (int key = r.lowest; key <= r.highest; ++key) {
            const VariantHeard a = playFactorySound(*p, r.code, plain, key, false);
            const VariantHeard b = playFactorySound(*p, r.code, bright, key, false);
            least = std::min(least, b.centroid / a.centroid);
            std::printf("BRASS %s Bright %d: centroid x%.2f, level %+.1f dB\n", r.plain, key, b.centroid / a.centroid,
                        b.levelDb - a.levelDb);
            EXPECT_GE(b.centroid, 1.25 * a.centroid) << r.plain << " Bright " << key;
            EXPECT_NEAR(b.levelDb, a.levelDb, 2.0) << r.plain << " Bright " << key;
        }
        std::printf("BRASS %s Bright: centroid at least x%.2f the plain sound's\n", r.plain, least);
    }
}

} // namespace
} // namespace OMVELA

namespace OMVELA {
namespace {

// Rise (ms) of the note struck at `at` to half its level 0.3..0.5 s later.
double riseMs(const std::vector<float>& m, int at)
{
    const double held = Measure::rms(m.data() + at + seconds(0.3), static_cast<std::size_t>(seconds(0.2)));
    const long rise = Measure::riseSamples(m, static_cast<std::size_t>(at), held, 0.5,
                                           static_cast<std::size_t>(seconds(0.005)),
                                           static_cast<std::size_t>(seconds(0.3)));
    return rise < 0 ? 1e9 : 1000.0 * static_cast<double>(rise) / kRate;
}

// The host's attack, moved while a note sounds, shapes the next note's start
// (a sounding note's attack is over). A slot whose live MIDI mapping connects
// the velocity to the attack (every factory mapping does) takes its attack
// from each note's velocity instead, as it takes its pressure.
TEST_F(FactoryBrass, TheHostsAttackShapesTheNextNote)
{
    const int key = 67;
    double rises[2][2] = {};
    for (int mapped = 0; mapped < 2; ++mapped) {
        for (int hard = 0; hard < 2; ++hard) {
            auto p = processor(kSoloTrumpet);
            ASSERT_NE(p, nullptr);
            if (!mapped) {
                LiveMidiMapper& mapper = p->soundManager().liveMode().liveMidiManager().getMapper(0, 0);
                for (int c = mapper.getConnectionCount() - 1; c >= 0; --c)
                    if (mapper.getConnection(c).source == LiveMidiMapper::SOURCE_VELOCITY
                        && mapper.getConnection(c).parameter == 0)
                        mapper.removeConnection(c);
            }
            auto* attack = p->getParameters()[0];
            const int next = seconds(0.9);
            std::vector<Event> events = {{0, on(key)}, {seconds(0.6), off(key)}, {next, on(key)}};
            const Stereo held = render(*p, 64, seconds(0.3), {events[0]});
            attack->setValue(hard ? 1.0f : 0.0f); // while the first note sounds
            events.erase(events.begin());
            for (Event& e : events)
                e.at -= seconds(0.3);
            const Stereo rest = render(*p, 64, seconds(1.2), events);
            rises[mapped][hard] = riseMs(rest.mono(), next - seconds(0.3));
            std::printf("BRASS attack %s, mapping %s: next note reaches half its level after %.1f ms\n",
                        hard ? "hard" : "soft", mapped ? "with velocity" : "without velocity", rises[mapped][hard]);
        }
    }
    EXPECT_GT(rises[0][0] - rises[0][1], 3.0) << "a soft attack starts the note more slowly";
    EXPECT_NEAR(rises[1][0], rises[1][1], 1.0) << "the velocity sets the attack of each note";
}

// The mute position moves a plunger (and a wah-wah) while the note sounds:
// at 0 the plunger stands off the bell, at 1 it covers it and darkens the
// note.
TEST_F(FactoryBrass, TheMutePositionMovesAPlunger)
{
    double centroid[2] = {};
    for (int covered = 0; covered < 2; ++covered) {
        auto p = processor(1); // Solo Trombone
        ASSERT_NE(p, nullptr);
        LiveManager& live = p->soundManager().liveMode();
        live.loadSoundPreset(0, "0_factory_sound_trombone_05");
        ASSERT_EQ(live.getSlotSoundPresetId(0), "0_factory_sound_trombone_05");
        auto* position = p->getParameters()[28];
        render(*p, 64, seconds(0.2), {});
        const Stereo before = render(*p, 64, seconds(0.5), {{0, on(55)}});
        position->setValue(covered ? 1.0f : 0.0f);
        const Stereo after = render(*p, 64, seconds(0.4), {});
        EXPECT_NEAR(position->getValue(), covered ? 1.0f : 0.0f, 1e-6f);
        const auto m = after.mono();
        // The plunger's cascades cross-fade over 101 blocks of 64 samples.
        centroid[covered] = Measure::spectralCentroid(m, static_cast<std::size_t>(seconds(0.16)),
                                                      static_cast<std::size_t>(seconds(0.2)), kRate);
        std::printf("BRASS plunger %s: centroid %.0f Hz\n", covered ? "covering the bell" : "off the bell",
                    centroid[covered]);
    }
    EXPECT_GT(centroid[0], centroid[1] * 1.2);
}

} // namespace
} // namespace OMVELA
