// The saxophone played through the processor as a host plays it: MIDI in
// 64-sample host blocks at 44.1 kHz, one saxophone slot with the classic
// mouthpiece, vibrato off. The slot's class turns the MIDI into engine
// messages and the engine patch makes the sound; these tests check that the
// whole road works by measuring what comes out (level, pitch, timing).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA {
namespace {

constexpr double kRate = 44100.0;
constexpr int kHostBlock = 64;
constexpr int kSaxophone = 1;

// A processor whose only occupied slot is `slot`, holding a saxophone, at
// pressure 0.5, timbre 0.5 and vibrato off (parameter id = 4 x kind + slot).
std::unique_ptr<OmvelaAudioFilter> makeSaxophoneProcessor(int slot = 0)
{
    auto p = Testing::makeProcessor(kRate, kHostBlock);
    if (!p)
        return p;
    for (int s = 0; s < 4; ++s)
        p->setParameter(500 + s, -1.0f);
    p->setParameter(500 + slot, static_cast<float>(kSaxophone));
    p->setParameter(4 + slot, 0.5f);
    p->setParameter(12 + slot, 0.5f);
    p->setParameter(20 + slot, 0.0f);
    return p;
}

struct Event {
    double at; // seconds
    juce::MidiMessage message;
};

// Renders `seconds` of audio in host blocks, each event in the block that
// holds its time; returns (left + right) / 2.
std::vector<float> play(OmvelaAudioFilter& p, double seconds, const std::vector<Event>& events)
{
    const int blocks = static_cast<int>(seconds * kRate) / kHostBlock;
    std::vector<float> mono;
    mono.reserve(static_cast<std::size_t>(blocks) * kHostBlock);
    juce::AudioBuffer<float> buffer(2, kHostBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b) {
        buffer.clear();
        midi.clear();
        for (const Event& e : events) {
            const auto sample = static_cast<long>(e.at * kRate);
            if (sample / kHostBlock == b)
                midi.addEvent(e.message, static_cast<int>(sample % kHostBlock));
        }
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(buffer, midi);
        }
        const float* l = buffer.getReadPointer(0);
        const float* r = buffer.getReadPointer(1);
        for (int i = 0; i < kHostBlock; ++i)
            mono.push_back(0.5f * (l[i] + r[i]));
    }
    return mono;
}

juce::MidiMessage on(int note, int velocity)
{
    return juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(velocity));
}

juce::MidiMessage off(int note)
{
    return juce::MidiMessage::noteOff(1, note);
}

std::size_t at(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

// Level of [from, from + length), or NaN when the take is shorter.
double levelDb(const std::vector<float>& x, double from, double length)
{
    if (at(from) + at(length) > x.size())
        return std::nan("");
    return Measure::toDb(Measure::rms(x.data() + at(from), at(length)));
}

// Pitch over [from, from + length), searched from two octaves below to an
// octave and a half above `midi`, so a note in the wrong register shows as such.
double pitchOf(const std::vector<float>& x, double from, double length, int midi)
{
    if (at(from) + at(length) > x.size())
        return std::nan("");
    const double f = Measure::noteFrequency(midi);
    return Measure::autocorrelationPitch(x, at(from), at(length), kRate, f / 4.2, std::min(f * 2.9, kRate / 4));
}

bool finiteAndNormal(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(),
                       [](float s) { return std::isfinite(s) && std::fpclassify(s) != FP_SUBNORMAL; });
}

struct SlotNote {
    int slot;
    int midi;
};

// Before any note the slot is silent; a note speaks within 100 ms, holds a
// steady level near its pitch, and dies away after the note-off. Slots 0 and 3
// check that the class addresses its own slot's patch.
TEST(SaxophoneThroughProcessor, SilentThenSpeaksSustainsAndReleases)
{
    const SlotNote cases[] = {{0, 46}, {0, 52}, {0, 58}, {3, 52}};
    for (const SlotNote c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot) + ", note " + std::to_string(c.midi));
        auto p = makeSaxophoneProcessor(c.slot);
        ASSERT_NE(p, nullptr);
        const std::vector<float> x = play(*p, 2.4, {{0.2, on(c.midi, 100)}, {1.8, off(c.midi)}});
        ASSERT_TRUE(finiteAndNormal(x));

        const bool silentBefore = std::all_of(x.begin(), x.begin() + static_cast<long>(at(0.2)), [](float s) { return s == 0.0f; });
        const double onset = levelDb(x, 0.25, 0.05);
        const double held = levelDb(x, 0.8, 0.9);
        const double swing = Measure::levelSwingDb(x, at(0.8), at(0.9), at(0.1));
        const double tail = levelDb(x, 2.2, 0.15);
        const double pitch = pitchOf(x, 0.8, 0.9, c.midi);
        const double error = Measure::cents(pitch, Measure::noteFrequency(c.midi));
        std::printf("SAX slot %d note %d: onset %.1f dB, held %.1f dB (swing %.2f dB), release %.1f dB, "
                    "%.2f Hz (%+.0f cents)\n",
                    c.slot, c.midi, onset, held, swing, tail - held, pitch, error);

        EXPECT_TRUE(silentBefore) << "output before any note";
        EXPECT_GT(onset, held - 20.0) << "not speaking 50 to 100 ms after the note-on";
        EXPECT_GT(held, -80.0) << "the held note is silent";
        EXPECT_LT(swing, 3.0) << "the held level wanders";
        EXPECT_LT(tail - held, -40.0) << "the note goes on after its note-off";
        // The note sounds in its own register (not an octave off): the note
        // mapping reached the tube.
        EXPECT_LT(std::fabs(error), 400.0) << pitch << " Hz";
    }
}

// A harder attack plays louder: the velocity reaches the patch's intensity.
TEST(SaxophoneThroughProcessor, VelocityRaisesLevel)
{
    double held[2] = {};
    const int velocities[2] = {30, 127};
    for (int k = 0; k < 2; ++k) {
        auto p = makeSaxophoneProcessor();
        ASSERT_NE(p, nullptr);
        const std::vector<float> x = play(*p, 1.7, {{0.0, on(52, velocities[k])}});
        ASSERT_TRUE(finiteAndNormal(x));
        held[k] = levelDb(x, 0.6, 1.0);
    }
    std::printf("SAX note 52: velocity 30 %.1f dB, velocity 127 %.1f dB\n", held[0], held[1]);
    EXPECT_GT(held[1] - held[0], 3.0);
}

// Legato: a second note pressed over a held one moves the pitch to where that
// note sounds when played alone, without a break in the sound; releasing it
// returns to the first note, still sounding.
TEST(SaxophoneThroughProcessor, LegatoMovesThePitchBothWays)
{
    constexpr int kLow = 46, kHigh = 51;
    double alone[2] = {};
    const int notes[2] = {kLow, kHigh};
    for (int k = 0; k < 2; ++k) {
        auto p = makeSaxophoneProcessor();
        ASSERT_NE(p, nullptr);
        const std::vector<float> x = play(*p, 1.0, {{0.0, on(notes[k], 100)}});
        alone[k] = pitchOf(x, 0.5, 0.45, notes[k]);
    }
    auto p = makeSaxophoneProcessor();
    ASSERT_NE(p, nullptr);
    const std::vector<float> x =
        play(*p, 3.0, {{0.0, on(kLow, 100)}, {1.0, on(kHigh, 100)}, {2.0, off(kHigh)}});
    ASSERT_TRUE(finiteAndNormal(x));
    const double first = pitchOf(x, 0.5, 0.45, kLow);
    const double second = pitchOf(x, 1.5, 0.45, kHigh);
    const double back = pitchOf(x, 2.5, 0.45, kLow);
    // The quietest 10 ms around each step against the held level.
    auto dip = [&](double step) {
        double lowest = 0.0;
        for (double t = step - 0.02; t < step + 0.1; t += 0.01)
            lowest = std::min(lowest, levelDb(x, t, 0.01));
        return lowest - levelDb(x, step - 0.3, 0.25);
    };
    const double dipUp = dip(1.0), dipDown = dip(2.0);
    std::printf("SAX legato %d -> %d -> %d: %.2f, %.2f, %.2f Hz (alone %.2f, %.2f Hz); dips %+.1f, %+.1f dB\n", kLow,
                kHigh, kLow, first, second, back, alone[0], alone[1], dipUp, dipDown);
    EXPECT_NEAR(Measure::cents(first, alone[0]), 0.0, 5.0);
    EXPECT_NEAR(Measure::cents(second, alone[1]), 0.0, 5.0);
    EXPECT_NEAR(Measure::cents(back, alone[0]), 0.0, 5.0);
    EXPECT_GT(Measure::cents(second, first), 300.0);
    EXPECT_GT(dipUp, -12.0) << "the sound broke off at the step up";
    EXPECT_GT(dipDown, -12.0) << "the sound broke off at the step down";
}

// Survey, run by a tool (scripts/saxophone-survey, which sets SAX_SURVEY_RATE
// and SAX_SURVEY_NOTES "A-B" and gathers the lines into the committed report):
// every note at every point a velocity reaches, one line each, "SURVEY rate
// midi velocity intensity zeta cents level_db". A velocity v plays 0.75 v + 32,
// which the patch maps to intensity 0.25 + 0.5 x that / 128: velocities 1 .. 127
// cover intensity 0.378 .. 0.747, so the points are intensity 3/8 .. 6/8 and
// the eighths halfway between (velocities 1, 21, 43, 64, 85, 107, 127), each at
// zeta 0.5, 0.7 and 0.9 (timbre t gives zeta 0.5 + 0.4 t). The pitch is read
// from two octaves below to an octave and a half above the note, so a note in
// another register shows as such; a silent point prints "silent".
TEST(SaxophoneThroughProcessor, DISABLED_RegisterSurvey)
{
    const char* rateText = std::getenv("SAX_SURVEY_RATE");
    const double rate = rateText ? std::atof(rateText) : kRate;
    int first = 44, last = 84;
    if (const char* notes = std::getenv("SAX_SURVEY_NOTES")) {
        ASSERT_EQ(std::sscanf(notes, "%d-%d", &first, &last), 2);
    }
    struct Point {
        int velocity;
        float timbre;
    };
    std::vector<Point> points;
    for (const float timbre : {0.0f, 0.5f, 1.0f})
        for (const int velocity : {1, 21, 43, 64, 85, 107, 127})
            points.push_back({velocity, timbre});
    const auto sample = [&](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    for (int midi = first; midi <= last; ++midi)
        for (const Point& point : points) {
            auto p = Testing::makeProcessor(rate, kHostBlock);
            ASSERT_NE(p, nullptr);
            for (int s = 1; s < 4; ++s)
                p->setParameter(500 + s, -1.0f);
            p->setParameter(500, static_cast<float>(kSaxophone));
            p->setParameter(4, 0.5f);
            p->setParameter(12, point.timbre);
            p->setParameter(20, 0.0f);
            const int blocks = static_cast<int>(1.0 * rate) / kHostBlock;
            std::vector<float> x;
            x.reserve(static_cast<std::size_t>(blocks) * kHostBlock);
            juce::AudioBuffer<float> buffer(2, kHostBlock);
            juce::MidiBuffer events;
            for (int b = 0; b < blocks; ++b) {
                buffer.clear();
                events.clear();
                if (b == 0)
                    events.addEvent(on(midi, point.velocity), 0);
                {
                    const juce::ScopedLock lock(p->getCallbackLock());
                    p->processBlock(buffer, events);
                }
                for (int i = 0; i < kHostBlock; ++i)
                    x.push_back(0.5f * (buffer.getReadPointer(0)[i] + buffer.getReadPointer(1)[i]));
            }
            const std::size_t from = sample(0.5), length = x.size() - from;
            const double level = Measure::toDb(std::max(Measure::rms(x.data() + from, length), 1e-9));
            const double f = Measure::noteFrequency(midi);
            const double pitch = Measure::autocorrelationPitch(x, from, length, rate, f / 4.2, std::min(f * 2.9, rate / 4));
            const double intensity = 0.25 + 0.5 * (static_cast<float>(point.velocity) * 0.75f + 32.0f) / 128.0;
            const double zeta = 0.5 + 0.4 * point.timbre;
            if (pitch > 0.0 && level > -90.0)
                std::printf("SURVEY %.0f %d %d %.4f %.1f %+.2f %.1f\n", rate, midi, point.velocity, intensity, zeta,
                            Measure::cents(pitch, f), level);
            else
                std::printf("SURVEY %.0f %d %d %.4f %.1f silent %.1f\n", rate, midi, point.velocity, intensity, zeta,
                            level);
        }
}

} // namespace
} // namespace OMVELA
