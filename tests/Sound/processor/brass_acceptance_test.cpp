// Trumpet and trombone played through the processor as a host plays them:
// MIDI in 64-sample host blocks, the shipped configuration presets, one slot
// at pressure 0.5, timbre 0.5 and vibrato off. Every note of both ranges is
// measured for pitch (two independent estimators that must agree), the same
// pitch at 48 and 96 kHz, harmonic richness, a steady held level and a quick
// release.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TestEnvironment.h"
#include "tests/support/SoundMeasure.h"

namespace OMVELA {
namespace {

constexpr int kHostBlock = 64;
constexpr int kTrumpet = 0;
constexpr int kTrombone = 2;

struct Voice {
    int code;
    const char* name;
};

// Parameter ids of slot 0 (id = 4 x kind + slot).
constexpr int kPressureId = 4;
constexpr int kTimbreId = 12;
constexpr int kVibratoId = 20;

struct Take {
    double rate = 0.0;
    std::vector<float> mono;   // (left + right) / 2
    std::size_t noteOffAt = 0; // first sample after the block that carried the note-off
};

// A processor at `rate` with only slot 0 occupied by `code`, at the given
// pressure and timbre and vibrato off; whatever kit it started with is cleared.
std::unique_ptr<OmvelaAudioFilter> makeBrassProcessor(double rate, int code, float pressure, float timbre = 0.5f)
{
    auto p = Testing::makeProcessor(rate, kHostBlock);
    if (!p)
        return p;
    for (int slot = 1; slot < 4; ++slot)
        p->setParameter(500 + slot, -1.0f);
    p->setParameter(500, -1.0f);
    p->setParameter(500, static_cast<float>(code));
    p->setParameter(kPressureId, pressure);
    p->setParameter(kTimbreId, timbre);
    p->setParameter(kVibratoId, 0.0f);
    return p;
}

// Renders `held` seconds of the note, then `after` seconds after its note-off,
// in host blocks of 64 samples with the MIDI given in the blocks as a host does.
Take playNote(OmvelaAudioFilter& p, double rate, int midi, double held, double after)
{
    Take take;
    take.rate = rate;
    const int heldBlocks = static_cast<int>(held * rate) / kHostBlock;
    const int afterBlocks = static_cast<int>(after * rate) / kHostBlock;
    take.mono.reserve(static_cast<std::size_t>(heldBlocks + afterBlocks) * kHostBlock);
    juce::AudioBuffer<float> buffer(2, kHostBlock);
    juce::MidiBuffer events;
    for (int b = 0; b < heldBlocks + afterBlocks; ++b) {
        buffer.clear();
        events.clear();
        if (b == 0)
            events.addEvent(juce::MidiMessage::noteOn(1, midi, static_cast<juce::uint8>(100)), 0);
        if (b == heldBlocks)
            events.addEvent(juce::MidiMessage::noteOff(1, midi), 0);
        {
            const juce::ScopedLock lock(p.getCallbackLock());
            p.processBlock(buffer, events);
        }
        if (b == heldBlocks)
            take.noteOffAt = take.mono.size() + kHostBlock;
        const float* l = buffer.getReadPointer(0);
        const float* r = buffer.getReadPointer(1);
        for (int i = 0; i < kHostBlock; ++i)
            take.mono.push_back(0.5f * (l[i] + r[i]));
    }
    return take;
}

struct Pitch {
    double acf = 0.0;
    double fft = 0.0;
};

// Pitch of the held note: drop the first 0.5 s, estimate over 1 s.
Pitch measurePitch(const Take& t, int midi)
{
    const double target = Measure::noteFrequency(midi);
    const auto start = static_cast<std::size_t>(0.5 * t.rate);
    const auto n = static_cast<std::size_t>(1.0 * t.rate);
    Pitch p;
    p.acf = Measure::autocorrelationPitch(t.mono, start, n, t.rate, target / 2.5, std::min(target * 2.5, t.rate / 4));
    p.fft = Measure::spectralPeakPitch(t.mono, start, n, t.rate, target / 1.5, target * 1.5);
    return p;
}

// Finite and free of denormals (which would make the audio thread crawl).
bool finite(const std::vector<float>& x)
{
    for (float s : x)
        if (!std::isfinite(s) || std::fpclassify(s) == FP_SUBNORMAL)
            return false;
    return true;
}

struct NoteCase {
    Voice voice;
    int midi;
};

// Test listings show "trumpet 64" rather than the bytes of the case.
void PrintTo(const NoteCase& c, std::ostream* os)
{
    *os << c.voice.name << ' ' << c.midi;
}

std::string caseName(const ::testing::TestParamInfo<NoteCase>& info)
{
    return std::string(info.param.voice.name) + "_" + std::to_string(info.param.midi);
}

std::vector<NoteCase> range(Voice v, int lowest, int highest)
{
    std::vector<NoteCase> cases;
    for (int m = lowest; m <= highest; ++m)
        cases.push_back({v, m});
    return cases;
}

#define EXPECT_TRUE_WHY(condition, what) EXPECT_TRUE(condition) << (what)

class BrassNote : public ::testing::TestWithParam<NoteCase> {};

// Held 2 s: in tune after the first 0.5 s (both estimators agreeing), the same
// pitch at 48 and 96 kHz, rich in harmonics up to MIDI 72, a steady level, and
// 60 dB down 150 ms after the note-off.
TEST_P(BrassNote, SustainsInTuneSteadyAndStops)
{
    const NoteCase c = GetParam();
    const double target = Measure::noteFrequency(c.midi);

    auto p = makeBrassProcessor(44100.0, c.voice.code, 0.5f);
    ASSERT_NE(p, nullptr);
    const Take t = playNote(*p, 44100.0, c.midi, 2.0, 0.3);
    ASSERT_TRUE(finite(t.mono));
    const Pitch pitch = measurePitch(t, c.midi);
    ASSERT_GT(pitch.acf, 0.0) << "no pitch found";
    const double error = Measure::cents(pitch.acf, target);
    const double agreement = Measure::cents(pitch.fft, pitch.acf);

    const auto heldStart = static_cast<std::size_t>(0.5 * t.rate);
    const auto heldLength = t.noteOffAt - heldStart;
    const double swing = Measure::levelSwingDb(t.mono, heldStart, heldLength, static_cast<std::size_t>(0.1 * t.rate));
    const double heldDb = Measure::toDb(Measure::rms(t.mono.data() + heldStart, heldLength));
    // 150 ms after the note-off is heard (the processor's fixed latency
    // delays it).
    const auto tailStart = t.noteOffAt + static_cast<std::size_t>(OmvelaAudioFilter::latencySamplesAt(t.rate)) +
                           static_cast<std::size_t>(0.15 * t.rate);
    const double tailDb =
        Measure::toDb(Measure::rms(t.mono.data() + tailStart, static_cast<std::size_t>(0.05 * t.rate)));
    const auto levels = Measure::harmonicLevelsDb(t.mono, heldStart, static_cast<std::size_t>(t.rate), t.rate, pitch.acf);
    const int harmonics = Measure::harmonicsWithinDb(levels, 40.0);

    double across[2] = {NAN, NAN};
    const double rates[2] = {48000.0, 96000.0};
    for (int k = 0; k < 2; ++k) {
        auto q = makeBrassProcessor(rates[k], c.voice.code, 0.5f);
        ASSERT_NE(q, nullptr);
        const Take u = playNote(*q, rates[k], c.midi, 1.5, 0.0);
        ASSERT_TRUE(finite(u.mono)) << rates[k];
        across[k] = Measure::cents(measurePitch(u, c.midi).acf, pitch.acf);
    }

    std::printf("BRASS %s %d: %+.2f cents (fft-acf %+.3f), 48k %+.2f, 96k %+.2f, harmonics %d, swing %.2f dB, "
                "held %.1f dB, release %.1f dB\n",
                c.voice.name, c.midi, error, agreement, across[0], across[1], harmonics, swing, heldDb,
                tailDb - heldDb);

    EXPECT_LT(std::fabs(agreement), 1.0) << "estimators disagree: acf " << pitch.acf << " Hz, fft " << pitch.fft << " Hz";
    EXPECT_LT(std::fabs(error), 5.0) << pitch.acf << " Hz against " << target << " Hz";
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE_WHY(std::fabs(across[k]) < 5.0,
                        std::to_string(across[k]) + " cents at " + std::to_string(rates[k]) + " Hz against 44.1 kHz");
    }
    if (c.midi <= 72) {
        EXPECT_TRUE_WHY(harmonics >= 8, std::to_string(harmonics) + " harmonics within 40 dB");
    }
    EXPECT_TRUE_WHY(swing < 1.0, "level swings " + std::to_string(swing) + " dB while held");
    EXPECT_TRUE_WHY(tailDb - heldDb < -60.0,
                   "release only " + std::to_string(tailDb - heldDb) + " dB down after 150 ms");
}

INSTANTIATE_TEST_SUITE_P(Trumpet, BrassNote, ::testing::ValuesIn(range({kTrumpet, "trumpet"}, 52, 91)), caseName);
INSTANTIATE_TEST_SUITE_P(Trombone, BrassNote, ::testing::ValuesIn(range({kTrombone, "trombone"}, 48, 84)), caseName);

class BrassPressure : public ::testing::TestWithParam<NoteCase> {};

// Blowing harder brightens the tone: the spectral centroid at high pressure
// lies above the one at low pressure.
TEST_P(BrassPressure, CentroidRisesWithPressure)
{
    const NoteCase c = GetParam();
    double centroids[3] = {};
    int k = 0;
    for (float pressure : {0.1f, 0.5f, 0.9f}) {
        auto p = makeBrassProcessor(44100.0, c.voice.code, pressure);
        ASSERT_NE(p, nullptr);
        const Take t = playNote(*p, 44100.0, c.midi, 1.5, 0.0);
        ASSERT_TRUE(finite(t.mono));
        const double centroid =
            Measure::spectralCentroid(t.mono, static_cast<std::size_t>(0.5 * t.rate), static_cast<std::size_t>(t.rate), t.rate);
        std::printf("BRASS %s %d pressure %.1f: centroid %.0f Hz\n", c.voice.name, c.midi, pressure, centroid);
        centroids[k++] = centroid;
    }
    EXPECT_GT(centroids[2], centroids[0] * 1.01) << "0.1 -> 0.5 -> 0.9: " << centroids[0] << ", " << centroids[1] << ", "
                                                 << centroids[2] << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Notes, BrassPressure,
                         ::testing::Values(NoteCase{{kTrumpet, "trumpet"}, 55}, NoteCase{{kTrumpet, "trumpet"}, 67},
                                           NoteCase{{kTrumpet, "trumpet"}, 79}, NoteCase{{kTrombone, "trombone"}, 50},
                                           NoteCase{{kTrombone, "trombone"}, 62}, NoteCase{{kTrombone, "trombone"}, 74}),
                         caseName);

class BrassBetweenGridPoints : public ::testing::TestWithParam<NoteCase> {};

// The pitch correction is tabled on a 10 x 10 grid of pressure and timbre;
// between its points the note stays within 10 cents.
TEST_P(BrassBetweenGridPoints, StaysInTune)
{
    const NoteCase c = GetParam();
    const double target = Measure::noteFrequency(c.midi);
    const float settings[][2] = {{0.3f, 0.3f}, {0.3f, 0.7f}, {0.7f, 0.3f}, {0.7f, 0.7f}, {0.61f, 0.39f}};
    for (const auto& s : settings) {
        auto p = makeBrassProcessor(44100.0, c.voice.code, s[0], s[1]);
        ASSERT_NE(p, nullptr);
        const Take t = playNote(*p, 44100.0, c.midi, 1.6, 0.0);
        ASSERT_TRUE(finite(t.mono));
        const Pitch pitch = measurePitch(t, c.midi);
        const double error = Measure::cents(pitch.acf, target);
        std::printf("BRASS %s %d pressure %.2f timbre %.2f: %+.2f cents\n", c.voice.name, c.midi, s[0], s[1], error);
        const std::string where = "pressure " + std::to_string(s[0]) + ", timbre " + std::to_string(s[1]);
        EXPECT_TRUE_WHY(std::fabs(error) < 10.0, std::to_string(error) + " cents at " + where);
        EXPECT_TRUE_WHY(std::fabs(Measure::cents(pitch.fft, pitch.acf)) < 1.0,
                       "estimators disagree at " + where + ": the pitch is not steady");
    }
}

INSTANTIATE_TEST_SUITE_P(Notes, BrassBetweenGridPoints,
                         ::testing::Values(NoteCase{{kTrumpet, "trumpet"}, 52}, NoteCase{{kTrumpet, "trumpet"}, 60},
                                           NoteCase{{kTrumpet, "trumpet"}, 67}, NoteCase{{kTrumpet, "trumpet"}, 76},
                                           NoteCase{{kTrumpet, "trumpet"}, 86}, NoteCase{{kTrombone, "trombone"}, 48},
                                           NoteCase{{kTrombone, "trombone"}, 55}, NoteCase{{kTrombone, "trombone"}, 64},
                                           NoteCase{{kTrombone, "trombone"}, 72}, NoteCase{{kTrombone, "trombone"}, 81}),
                         caseName);

class BrassRateChange : public ::testing::TestWithParam<NoteCase> {};

// A host that prepares the processor again at another rate gets the same
// sound as a processor made at that rate: same pitch and level, finite; and
// the note speaks in tune at every usual rate up to 192 kHz.
TEST_P(BrassRateChange, PreparedAgainSoundsLikeAFreshProcessor)
{
    const NoteCase c = GetParam();
    auto p = makeBrassProcessor(44100.0, c.voice.code, 0.5f);
    ASSERT_NE(p, nullptr);
    for (double rate : {44100.0, 96000.0, 48000.0, 192000.0, 44100.0}) {
        p->setPlayConfigDetails(0, 2, rate, kHostBlock);
        p->prepareToPlay(rate, kHostBlock);
        const Take again = playNote(*p, rate, c.midi, 1.5, 0.2);
        auto fresh = makeBrassProcessor(rate, c.voice.code, 0.5f);
        ASSERT_NE(fresh, nullptr);
        const Take first = playNote(*fresh, rate, c.midi, 1.5, 0.2);
        ASSERT_TRUE(finite(again.mono)) << rate;
        const double a = measurePitch(again, c.midi).acf;
        const double f = measurePitch(first, c.midi).acf;
        const auto start = static_cast<std::size_t>(0.5 * rate);
        const auto n = static_cast<std::size_t>(rate);
        const double levelAgain = Measure::toDb(Measure::rms(again.mono.data() + start, n));
        const double levelFirst = Measure::toDb(Measure::rms(first.mono.data() + start, n));
        std::printf("BRASS %s %d prepared again at %.0f Hz: %+.2f cents, %+.2f dB against a fresh processor\n",
                    c.voice.name, c.midi, rate, Measure::cents(a, f), levelAgain - levelFirst);
        ASSERT_GT(f, 0.0) << rate;
        EXPECT_GT(levelFirst, -50.0) << rate; // the note speaks at every rate
        EXPECT_LT(std::fabs(Measure::cents(a, f)), 1.0) << rate;
        EXPECT_LT(std::fabs(Measure::cents(a, Measure::noteFrequency(c.midi))), 10.0) << rate;
        EXPECT_LT(std::fabs(levelAgain - levelFirst), 0.2) << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(Notes, BrassRateChange,
                         ::testing::Values(NoteCase{{kTrumpet, "trumpet"}, 64}, NoteCase{{kTrombone, "trombone"}, 60}),
                         caseName);

// A rate change while a note is held: the held note stops (its model is
// replaced), nothing blows up, and the next note plays in tune at the new rate.
TEST(BrassRateChangeWhilePlaying, NextNoteInTune)
{
    for (const Voice v : {Voice{kTrumpet, "trumpet"}, Voice{kTrombone, "trombone"}}) {
        auto p = makeBrassProcessor(44100.0, v.code, 0.5f);
        ASSERT_NE(p, nullptr);
        juce::AudioBuffer<float> buffer(2, kHostBlock);
        juce::MidiBuffer events;
        float loudest = 0.0f;
        auto run = [&](int blocks, const juce::MidiMessage* message) {
            for (int b = 0; b < blocks; ++b) {
                buffer.clear();
                events.clear();
                if (b == 0 && message != nullptr)
                    events.addEvent(*message, 0);
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, events);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < kHostBlock; ++i) {
                        const float x = buffer.getSample(ch, i);
                        ASSERT_TRUE(std::isfinite(x));
                        loudest = std::max(loudest, std::fabs(x));
                    }
            }
        };
        const auto on = juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100));
        const auto off = juce::MidiMessage::noteOff(1, 60);
        run(700, &on);
        const float before = loudest;
        p->setPlayConfigDetails(0, 2, 96000.0, kHostBlock);
        p->prepareToPlay(96000.0, kHostBlock);
        run(700, nullptr);
        run(10, &off);
        EXPECT_LT(loudest, 2.0f * before + 1e-3f) << v.name;
        const Take t = playNote(*p, 96000.0, 60, 1.5, 0.0);
        ASSERT_TRUE(finite(t.mono)) << v.name;
        const double cents = Measure::cents(measurePitch(t, 60).acf, Measure::noteFrequency(60));
        std::printf("BRASS %s 60 after a rate change while held: %+.2f cents\n", v.name, cents);
        EXPECT_LT(std::fabs(cents), 5.0) << v.name;
    }
}

// Onset, held level and pitch of a note, and the largest step between two
// samples over its first 20 ms (a click shows there).
struct Onset {
    double at = -1.0;    // seconds from the note-on to 10 % of the held peak
    double levelDb = 0.0;
    double hz = 0.0;
    float largestStep = 0.0f;
};

Onset measureOnset(const Take& t, int midi)
{
    Onset o;
    const auto heldFrom = static_cast<std::size_t>(0.3 * t.rate);
    const auto heldTo = t.noteOffAt;
    // On the wave as the voice made it: where one sample of a rising wave
    // first crosses a threshold moves with the phases of its harmonics, which
    // the kit's output stage disperses.
    const std::vector<float> x = Testing::withoutDispersion(t.mono, t.rate);
    float peak = 0.0f;
    for (std::size_t i = heldFrom; i < heldTo; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    for (std::size_t i = 0; i < heldTo && o.at < 0.0; ++i)
        if (std::fabs(x[i]) >= 0.1f * peak)
            o.at = static_cast<double>(i) / t.rate;
    for (std::size_t i = 1; i < static_cast<std::size_t>(0.02 * t.rate); ++i)
        o.largestStep = std::max(o.largestStep, std::fabs(t.mono[i] - t.mono[i - 1]));
    o.levelDb = Measure::toDb(Measure::rms(t.mono.data() + heldFrom, heldTo - heldFrom));
    const double target = Measure::noteFrequency(midi);
    o.hz = Measure::autocorrelationPitch(t.mono, heldFrom, heldTo - heldFrom, t.rate, target / 2.5, target * 2.5);
    return o;
}

// A slot whose note and tails have died away goes idle (the kit stops
// computing it) and wakes with the next note, on time and without a click.
// A note's start depends on what came before it (the very first note of a
// processor starts earlier, a note 0.2 s after another one comes out louder),
// so the woken note's onset is compared with a second note played while the
// slot was still awake, and its level, pitch and first steps with the first
// note, which like it starts from silence.
TEST(BrassIdleSlot, SleepsWhenSilentAndWakesOnTime)
{
    for (const Voice v : {Voice{kTrumpet, "trumpet"}, Voice{kTrombone, "trombone"}}) {
        auto p = makeBrassProcessor(44100.0, v.code, 0.5f);
        auto awake = makeBrassProcessor(44100.0, v.code, 0.5f);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(awake, nullptr);
        SoundBoxInstrument& slot = p->soundManager().liveMode().kit().slot(0);
        const Take first = playNote(*p, 44100.0, 60, 0.8, 0.2);
        EXPECT_TRUE(slot.isEffectRinging()) << v.name << ": the tail is still followed 0.2 s after the note";
        const Take silence = playNote(*p, 44100.0, 60, 0.0, 1.5);
        EXPECT_FALSE(slot.isEffectRinging()) << v.name << ": idle after 1.5 s of silence";
        float tail = 0.0f;
        for (std::size_t i = silence.mono.size() / 2; i < silence.mono.size(); ++i)
            tail = std::max(tail, std::fabs(silence.mono[i]));
        EXPECT_EQ(tail, 0.0f) << v.name;
        const Take again = playNote(*p, 44100.0, 60, 0.8, 0.2);
        ASSERT_TRUE(finite(again.mono));

        playNote(*awake, 44100.0, 60, 0.8, 0.2);
        playNote(*awake, 44100.0, 60, 0.0, 0.2);
        ASSERT_TRUE(awake->soundManager().liveMode().kit().slot(0).isEffectRinging()) << v.name;
        const Take reference = playNote(*awake, 44100.0, 60, 0.8, 0.2);

        const Onset r = measureOnset(reference, 60), a = measureOnset(first, 60), b = measureOnset(again, 60);
        std::printf("BRASS %s idle wake: onset %.4f s (awake %.4f), level %.2f dB (first note %.2f), %+.3f cents, "
                    "largest step %.4f (first note %.4f)\n",
                    v.name, b.at, r.at, b.levelDb, a.levelDb, Measure::cents(b.hz, a.hz), b.largestStep, a.largestStep);
        EXPECT_GE(b.at, 0.0) << v.name;
        EXPECT_LT(std::fabs(b.at - r.at), 0.001) << v.name << ": onset moved";
        EXPECT_LT(std::fabs(b.levelDb - a.levelDb), 0.2) << v.name;
        EXPECT_LT(std::fabs(Measure::cents(b.hz, a.hz)), 0.5) << v.name;
        EXPECT_LT(b.largestStep, 1.5f * a.largestStep + 1e-4f) << v.name << ": click at the wake";
    }
}

// A rate change made while the slot idles is taken over with the next note,
// which sounds at once at about the level of a fresh processor's first note at
// the new rate (its start may differ by a kit block), with the room on and off.
TEST(BrassIdleSlot, RateChangeWhileIdleLetsTheNextNoteSound)
{
    for (const float room : {0.0f, 1.0f}) {
        auto p = makeBrassProcessor(44100.0, kTrumpet, 0.5f);
        auto fresh = makeBrassProcessor(48000.0, kTrumpet, 0.5f);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(fresh, nullptr);
        p->setParameter(40, room);
        fresh->setParameter(40, room);
        playNote(*p, 44100.0, 60, 0.3, 1.5);
        ASSERT_FALSE(p->soundManager().liveMode().kit().slot(0).isEffectRinging());
        p->setPlayConfigDetails(0, 2, 48000.0, kHostBlock);
        p->prepareToPlay(48000.0, kHostBlock);
        const Onset o = measureOnset(playNote(*p, 48000.0, 60, 0.8, 0.1), 60);
        const Onset f = measureOnset(playNote(*fresh, 48000.0, 60, 0.8, 0.1), 60);
        std::printf("BRASS trumpet 60 after a rate change while idle (room %g): onset %.4f s (fresh %.4f), %.2f dB "
                    "(fresh %.2f)\n",
                    room, o.at, f.at, o.levelDb, f.levelDb);
        EXPECT_GE(o.at, 0.0) << "room " << room;
        EXPECT_LT(std::fabs(o.at - f.at), 0.002) << "room " << room;
        EXPECT_LT(std::fabs(o.levelDb - f.levelDb), 2.0) << "room " << room;
    }
}

} // namespace
} // namespace OMVELA
