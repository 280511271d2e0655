// The saxophone played through the processor as a host plays it: MIDI in
// 64-sample host blocks at 44.1 kHz, one saxophone slot with the classic
// mouthpiece, vibrato off. The slot's class turns the MIDI into engine
// messages and the engine patch makes the sound; these tests check that the
// whole road works by measuring what comes out (level, pitch, timing), and
// the lower register is held to equal temperament at its calibration points.
// Then the factory saxophone as a player meets it (its kits, sounds and MIDI
// set-ups in a fresh data folder): dynamics, level, bends, vibrato, the
// sounds' characters and clipping. Pitches there are measured against the
// note played alone, not against equal temperament.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sound/SoundBoxes/Instruments/SaxophoneNoteVoicing.h"
#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"
#include "Sound/SoundBoxes/SoundBoxInstrument.h"
#include "TestEnvironment.h"
#include "tests/support/EngineMessageRecorder.h"
#include "tests/support/SoundMeasure.h"
#include "tests/support/TempDataFolder.h"
#if defined(STRELO_HAVE_SAXDATA)
#include "tools/saxdata/PointCalibration.h"
#endif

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
// holds its time; returns (left + right) / 2, and the peak of either channel
// when asked.
std::vector<float> play(OmvelaAudioFilter& p, double seconds, const std::vector<Event>& events,
                        float* peak = nullptr)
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
        for (int i = 0; i < kHostBlock; ++i) {
            mono.push_back(0.5f * (l[i] + r[i]));
            if (peak != nullptr)
                *peak = std::max({*peak, std::fabs(l[i]), std::fabs(r[i])});
        }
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

constexpr int kExpertModeId = 522;
constexpr int kMasterVolumeId = 36;
constexpr int kLowExpressivityId = 93;  // + slot
constexpr int kHighExpressivityId = 97; // + slot
// Expressivities that make expert mode's velocity v play intensity v / 128
// (velocity 1 intensity 0, 127 intensity 1).
constexpr float kOpenLowExpressivity = 1.0f;
constexpr float kOpenHighExpressivity = 5.0f / 6.0f;

// Renders one note held from the start of `seconds` through a fresh processor
// at `rate`, slot 0 a saxophone at pressure 0.5, the given timbre and vibrato
// off, with `expert` in expert mode with the open expressivities; returns
// (left + right) / 2, empty when no processor was made.
std::vector<float> playNoteAt(double rate, int midi, int velocity, float timbre, double seconds, bool expert = false)
{
    auto p = Testing::makeProcessor(rate, kHostBlock);
    if (!p)
        return {};
    for (int s = 1; s < 4; ++s)
        p->setParameter(500 + s, -1.0f);
    p->setParameter(500, static_cast<float>(kSaxophone));
    p->setParameter(4, 0.5f);
    p->setParameter(12, timbre);
    p->setParameter(20, 0.0f);
    const int blocks = static_cast<int>(seconds * rate) / kHostBlock;
    std::vector<float> x;
    x.reserve(static_cast<std::size_t>(blocks) * kHostBlock);
    juce::AudioBuffer<float> buffer(2, kHostBlock);
    juce::MidiBuffer events;
    if (expert) {
        // The breath mapping's extension must reach the patch before the
        // note: arriving in the note's own block, it makes the patch take
        // the intensity from the expression in place of the velocity.
        p->setParameter(kExpertModeId, 1.0f);
        p->setParameter(kLowExpressivityId, kOpenLowExpressivity);
        p->setParameter(kHighExpressivityId, kOpenHighExpressivity);
        for (int b = 0; b < 4; ++b) {
            buffer.clear();
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, events);
        }
    }
    for (int b = 0; b < blocks; ++b) {
        buffer.clear();
        events.clear();
        if (b == 0)
            events.addEvent(on(midi, velocity), 0);
        {
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, events);
        }
        for (int i = 0; i < kHostBlock; ++i)
            x.push_back(0.5f * (buffer.getReadPointer(0)[i] + buffer.getReadPointer(1)[i]));
    }
    return x;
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

// Note-on (the take's first sample) to 90 % of the steady envelope, as the
// calibration loop reads it: the end of the first 5 ms window (1 ms hops)
// whose RMS reaches 0.9 of the RMS from 0.4 s to the end; -1 when none does
// before 0.4 s or the take is silent.
double onsetMs(const std::vector<float>& x, double rate)
{
    const auto start = static_cast<std::size_t>(0.4 * rate);
    if (x.size() < start + static_cast<std::size_t>(rate / 10))
        return -1.0;
    const double steady = Measure::rms(x.data() + start, x.size() - start);
    if (!(steady > 1e-6))
        return -1.0;
    const auto window = static_cast<std::size_t>(rate / 200), hop = static_cast<std::size_t>(rate / 1000);
    for (std::size_t from = 0; from + window <= start; from += hop)
        if (Measure::rms(x.data() + from, window) >= 0.9 * steady)
            return 1000.0 * static_cast<double>(from + window) / rate;
    return -1.0;
}

// The loudest 5 ms window (1 ms hops) before 0.4 s over the RMS from 0.4 s to
// the end: above 1, the attack's burst is louder than the note it starts; 0
// for a silent or short take.
double burstRatio(const std::vector<float>& x, double rate)
{
    const auto start = static_cast<std::size_t>(0.4 * rate);
    if (x.size() < start + static_cast<std::size_t>(rate / 10))
        return 0.0;
    const double steady = Measure::rms(x.data() + start, x.size() - start);
    if (!(steady > 1e-6))
        return 0.0;
    const auto window = static_cast<std::size_t>(rate / 200), hop = static_cast<std::size_t>(rate / 1000);
    double loudest = 0.0;
    for (std::size_t from = 0; from + window <= start; from += hop)
        loudest = std::max(loudest, Measure::rms(x.data() + from, window));
    return loudest / steady;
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
// Once a released note's tail has stayed under -90 dBFS for half a second,
// the slot's voice rests in the engine (it computes nothing); the next note
// wakes it and starts on time, at the level and in tune, as the same note on
// a voice never played.
TEST(SaxophoneThroughProcessor, ANoteAfterTheRestStartsOnTimeAndInTune)
{
    constexpr int kMidi = 64;
    constexpr double kNoteSeconds = 1.5, kSecondAt = 6.0;
    auto rested = makeSaxophoneProcessor();
    auto fresh = makeSaxophoneProcessor();
    ASSERT_TRUE(rested && fresh);
    const KitEngineLink& link = rested->soundManager().liveMode().kit().engineLink();
    const std::vector<float> first = play(*rested, kSecondAt - 0.1, {{0.0, on(kMidi, 100)}, {0.5, off(kMidi)}});
    const std::vector<float> tail(first.begin() + static_cast<long>(at(3.0)), first.end());
    EXPECT_LT(Measure::toDb(Measure::rms(tail.data(), tail.size())), -90.0);
    EXPECT_TRUE(link.resting(0)) << "the voice rests once its tail has died away";
    const std::vector<float> after = play(*rested, kNoteSeconds, {{0.0, on(kMidi, 100)}});
    EXPECT_FALSE(link.resting(0));
    const std::vector<float> reference = play(*fresh, kNoteSeconds, {{0.0, on(kMidi, 100)}});
    const double pitchAfter = pitchOf(after, 0.6, 0.8, kMidi), pitchFresh = pitchOf(reference, 0.6, 0.8, kMidi);
    EXPECT_NEAR(Measure::cents(pitchAfter, pitchFresh), 0.0, 0.5) << pitchAfter << " Hz against " << pitchFresh;
    EXPECT_NEAR(levelDb(after, 0.6, 0.8), levelDb(reference, 0.6, 0.8), 0.2);
    const double onsetAfter = onsetMs(after, kRate), onsetFresh = onsetMs(reference, kRate);
    EXPECT_GT(onsetAfter, 0.0);
    EXPECT_NEAR(onsetAfter, onsetFresh, 2.0);
}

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
    // The quietest 10 ms around each step (heard the processor's fixed
    // latency after its event) against the held level.
    auto dip = [&](double event) {
        const double step = event + OmvelaAudioFilter::latencySamplesAt(kRate) / kRate;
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

// ---- the whole intensity range: expert mode and the expressivities ---------

// The saxophone classes the processor makes send through a recorder on their
// way to the engine; the other instruments are made as usual.
test::EngineMessageRecorder* g_sent = nullptr;
SoundBoxInstrument::ModelFactory g_usualModels = nullptr;

int recordAndSend(void*, Pherin::Context* context, const char* name, int count, const double* values)
{
    if (g_sent != nullptr) {
        EngineMessageSink r = g_sent->sink();
        r.send(r.user, context, name, count, values);
    }
    return pherin_message(context, name, count, values);
}

InstrumentClass* recordedSaxophones(int code, Pherin::Context* context)
{
    if (code == kSaxophone)
        return new ZaviVuzClass(context, {&recordAndSend, nullptr});
    return g_usualModels(code, context);
}

// While it lives, the processors made send their saxophones' messages
// through `r` too.
struct RecordedSaxophones {
    explicit RecordedSaxophones(test::EngineMessageRecorder& r)
    {
        g_sent = &r;
        g_usualModels = SoundBoxInstrument::modelFactory();
        SoundBoxInstrument::setModelFactory(&recordedSaxophones);
    }
    ~RecordedSaxophones()
    {
        SoundBoxInstrument::setModelFactory(nullptr);
        g_sent = nullptr;
    }
    RecordedSaxophones(const RecordedSaxophones&) = delete;
    RecordedSaxophones& operator=(const RecordedSaxophones&) = delete;
};

// Saxophones whose rest after a release never reaches the patch: the
// messages setting the dead and speaker holes back are dropped (the voice
// as it was before it set them back), all others sent.
bool g_restMessagesKept = true;
int g_restMessagesSeen = 0;

int restFilteredSend(void*, Pherin::Context* context, const char* name, int count, const double* values)
{
    const std::string n = name;
    if (n.rfind("hole-weight-1_t", 0) == 0 || n.rfind("hole-weight-4_t", 0) == 0) {
        ++g_restMessagesSeen;
        if (!g_restMessagesKept)
            return 0;
    }
    return pherin_message(context, name, count, values);
}

InstrumentClass* restFilteredSaxophones(int code, Pherin::Context* context)
{
    if (code == kSaxophone)
        return new ZaviVuzClass(context, {&restFilteredSend, nullptr});
    return g_usualModels(code, context);
}

// The intensity the patch plays a note at: the note-on's velocity value w
// (1 and 127 standing for the ends) placed between the two ends of the
// breath mapping, 0.25 x e1 and 0.75 x e2, where (e1, e2) is the extension
// last sent.
double patchIntensity(double w, double e1, double e2)
{
    const double u = (w == 1.0 ? 0.0 : w == 127.0 ? 128.0 : w) / 128.0;
    return (1.0 - u) * 0.25 * e1 + u * 0.75 * e2;
}

// The extension last sent (1, 1 when none was sent) and the velocity value
// of the last note-on.
struct NoteIntensity {
    double velocityValue = -1.0, e1 = 1.0, e2 = 1.0;
    double intensity() const { return patchIntensity(velocityValue, e1, e2); }
};

NoteIntensity lastNoteIntensity(const test::EngineMessageRecorder& r)
{
    NoteIntensity n;
    for (const auto& m : r.messages) {
        if (m.name == "gamma-mapping-extension-factor_t01" && m.values.size() == 2) {
            n.e1 = m.values[0];
            n.e2 = m.values[1];
        } else if (m.name == "midi-note-on_t01" && m.values.size() == 3) {
            n.velocityValue = m.values[2];
        }
    }
    return n;
}

// Velocity spans the whole intensity range once expert mode is on and the
// expressivities are opened: low expressivity 1 takes velocity 1 to intensity
// 0 and high expressivity 5/6 takes velocity 127 to intensity 1, where
// outside expert mode velocities 1 .. 127 stay within 0.378 .. 0.747. It holds
// in whichever order the two settings come once the slot holds a saxophone,
// and after they went through a saved state; the expressivities read back as
// set. The level follows: far quieter at
// velocity 1 and louder at 127 than the same velocities outside expert mode.
// The note comes 0.1 s after the settings, as a player's would.
TEST(SaxophoneThroughProcessor, ExpertModeAndExpressivitiesOpenTheWholeIntensityRange)
{
    enum class Order { Plain, ExpertFirst, ExpressivitiesFirst, ThroughSavedState };
    struct Case {
        const char* name;
        Order order;
        double atVelocity1, atVelocity127; // intensities the settings give
    };
    const double plainLow = patchIntensity(1 * 0.75 + 32, 1, 1), plainHigh = patchIntensity(127 * 0.75 + 32, 1, 1);
    const Case cases[] = {
        {"expert mode off", Order::Plain, plainLow, plainHigh},
        {"expert mode, then expressivities", Order::ExpertFirst, 0.0, 1.0},
        {"expressivities, then expert mode", Order::ExpressivitiesFirst, 0.0, 1.0},
        {"through a saved state", Order::ThroughSavedState, 0.0, 1.0},
    };
    constexpr float kLow = kOpenLowExpressivity, kHigh = kOpenHighExpressivity;
    // A note whose level still rises well from intensity 0.75 to 1 (MIDI 52
    // rises only some 3 dB there since the mouthpiece reads its whole band,
    // less than a saved state takes away, noted elsewhere).
    constexpr int kNote = 44;

    test::EngineMessageRecorder recorder;
    const RecordedSaxophones recording(recorder);

    const auto expressivities = [&](OmvelaAudioFilter& p) {
        p.setParameter(kLowExpressivityId, kLow);
        p.setParameter(kHighExpressivityId, kHigh);
    };
    double plainDb[2] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double db[2] = {};
        const int velocities[2] = {1, 127};
        const double expected[2] = {c.atVelocity1, c.atVelocity127};
        for (int k = 0; k < 2; ++k) {
            recorder.clear();
            auto p = Testing::makeProcessor(kRate, kHostBlock);
            ASSERT_NE(p, nullptr);
            for (int s = 1; s < 4; ++s)
                p->setParameter(500 + s, -1.0f);
            p->setParameter(500, static_cast<float>(kSaxophone));
            p->setParameter(4, 0.5f);
            p->setParameter(12, 0.5f);
            p->setParameter(20, 0.0f);
            if (c.order == Order::ExpertFirst || c.order == Order::ThroughSavedState) {
                p->setParameter(kExpertModeId, 1.0f);
                expressivities(*p);
            } else if (c.order == Order::ExpressivitiesFirst) {
                expressivities(*p);
                p->setParameter(kExpertModeId, 1.0f);
            }
            if (c.order == Order::ThroughSavedState) {
                play(*p, 0.1, {});
                const std::vector<char> state = Testing::saveState(*p);
                p = Testing::makeProcessor(kRate, kHostBlock);
                ASSERT_NE(p, nullptr);
                recorder.clear();
                Testing::loadState(*p, state);
                // Reading a kit sets the master volume to 0.66; the levels are
                // compared at the others' master volume.
                p->setParameter(kMasterVolumeId, 1.0f);
            }
            if (c.order != Order::Plain) {
                EXPECT_FLOAT_EQ(p->getParameter(kLowExpressivityId), kLow);
                EXPECT_FLOAT_EQ(p->getParameter(kHighExpressivityId), kHigh);
            }
            const std::vector<float> x = play(*p, 1.5, {{0.1, on(kNote, velocities[k])}});
            ASSERT_TRUE(finiteAndNormal(x));
            const NoteIntensity n = lastNoteIntensity(recorder);
            EXPECT_NEAR(n.intensity(), expected[k], 1e-6)
                << "velocity " << velocities[k] << " sent as " << n.velocityValue << " with extension " << n.e1
                << ", " << n.e2;
            db[k] = std::max(levelDb(x, 0.6, 0.8), -150.0);
        }
        std::printf("SAX note %d, %s: velocity 1 %.1f dB, velocity 127 %.1f dB\n", kNote, c.name, db[0], db[1]);
        if (c.order == Order::Plain) {
            plainDb[0] = db[0];
            plainDb[1] = db[1];
        } else {
            EXPECT_LT(db[0], plainDb[0] - 20.0) << "velocity 1 plays no softer than outside expert mode";
            EXPECT_GT(db[1], plainDb[1] + 3.0) << "velocity 127 plays no louder than outside expert mode";
        }
    }
}

// ---- the factory saxophone, as a player meets it ---------------------------

// A fresh data folder with the factory content; processors with a factory
// kit loaded (by name, then prepared again as hosts do after a program
// change) or a factory sound in slot 0.
class FactorySaxophone : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.ok()); }

    std::unique_ptr<OmvelaAudioFilter> kit(const std::string& name)
    {
        auto p = Testing::makeProcessor(kRate, kHostBlock);
        if (!p)
            return p;
        for (int k = 0; k < p->getNumPrograms(); ++k)
            if (p->getProgramName(k).toStdString() == name) {
                p->setCurrentProgram(k);
                p->prepareToPlay(kRate, kHostBlock);
                return p;
            }
        ADD_FAILURE() << "no kit named " << name;
        return nullptr;
    }

    std::unique_ptr<OmvelaAudioFilter> sound(const std::string& name)
    {
        auto p = Testing::makeProcessor(kRate, kHostBlock);
        if (!p)
            return p;
        LiveManager& live = p->soundManager().liveMode();
        for (int s = 0; s < 4; ++s)
            p->setParameter(500 + s, -1.0f);
        p->setParameter(500, static_cast<float>(kSaxophone));
        for (const std::string& id : live.getSoundPresetIds(kSaxophone))
            if (live.getSoundPresetName(id) == name) {
                live.loadSoundPreset(0, id);
                return p;
            }
        ADD_FAILURE() << "no sound named " << name;
        return nullptr;
    }

    Testing::FreshDataFolder m_folder;
};

constexpr int kKeyboard = 0;
constexpr int kBreath = 1;
constexpr int kControllerKindId = 171;

// Level (dB), spectral centroid (Hz) and peak (dBFS) of a note held from
// 0.5 s to 1.5 s, and the note's pitch there.
struct Held {
    double levelDb = -600.0;
    double centroid = 0.0;
    double peakDb = -600.0;
    double hz = 0.0;
};

Held measureHeld(const std::vector<float>& x, int midi)
{
    Held h;
    if (x.size() < at(1.5))
        return h;
    h.levelDb = levelDb(x, 0.5, 1.0);
    h.centroid = Measure::spectralCentroid(x, at(0.5), at(1.0), kRate);
    float top = 0.0f;
    for (float v : x)
        top = std::max(top, std::fabs(v));
    h.peakDb = Measure::toDb(top);
    h.hz = pitchOf(x, 0.5, 1.0, midi);
    return h;
}

// The note held at `velocity` after controller 2 at `breath` (below 0: none).
Held playHeld(OmvelaAudioFilter& p, int kind, int midi, int velocity, int breath = -1)
{
    p.setParameter(kControllerKindId, static_cast<float>(kind));
    std::vector<Event> events;
    if (breath >= 0)
        events.push_back({0.0, juce::MidiMessage::controllerEvent(1, 2, breath)});
    events.push_back({0.01, on(midi, velocity)});
    return measureHeld(play(p, 1.6, events), midi);
}

// Notes of the lower and the middle register that speak in their register
// with the voicing data as it stands.
constexpr int kNotes[] = {50, 58, 60};

// From velocity 20 to 127 (keyboard), or controller 2 from 20 to 127 (breath
// controller), a note gets at least 18 dB louder and its spectral centroid
// rises by at least 40 %.
TEST_F(FactorySaxophone, VelocityAndBreathShapeLevelAndColour)
{
    for (const int midi : kNotes) {
        for (const int kind : {kKeyboard, kBreath}) {
            const bool keyboard = kind == kKeyboard;
            auto soft = kit("Solo Saxophone"), loud = kit("Solo Saxophone");
            ASSERT_TRUE(soft && loud);
            const Held a = keyboard ? playHeld(*soft, kind, midi, 20) : playHeld(*soft, kind, midi, 100, 20);
            const Held b = keyboard ? playHeld(*loud, kind, midi, 127) : playHeld(*loud, kind, midi, 100, 127);
            std::printf("SAX %d controller kind %d: soft %.1f dB %.0f Hz, loud %.1f dB %.0f Hz: %+.1f dB, "
                        "centroid x %.2f\n",
                        midi, kind, a.levelDb, a.centroid, b.levelDb, b.centroid, b.levelDb - a.levelDb,
                        b.centroid / a.centroid);
            EXPECT_GE(b.levelDb - a.levelDb, 18.0) << midi << " controller kind " << kind;
            EXPECT_GE(b.centroid, 1.4 * a.centroid) << midi << " controller kind " << kind;
        }
    }
}

// At velocity 100 the saxophone plays at the trumpet's level: the mean of
// its notes within 3 dB of the solo trumpet's note in the same run.
TEST_F(FactorySaxophone, PlaysAtTheBrassLevel)
{
    auto trumpet = kit("Solo Trumpet");
    ASSERT_NE(trumpet, nullptr);
    const double reference = playHeld(*trumpet, kKeyboard, 67, 100).levelDb;
    double sum = 0.0;
    for (const int midi : kNotes) {
        auto p = kit("Solo Saxophone");
        ASSERT_NE(p, nullptr);
        const double level = playHeld(*p, kKeyboard, midi, 100).levelDb;
        std::printf("SAX %d at velocity 100: %.1f dB (trumpet 67: %.1f dB)\n", midi, level, reference);
        sum += level;
    }
    EXPECT_NEAR(sum / std::size(kNotes), reference, 3.0);
}

// At velocity 100 the notes that speak in their register with today's data
// (the lower register and the middle up to C#5; 54 sounds an octave low and
// keeps its untrimmed level) make an even scale: adjacent notes within 2 dB,
// all within 8 dB. The per-note trims (sax-scale voice) do it.
TEST_F(FactorySaxophone, ScaleIsEvenFromNoteToNote)
{
    double lowest = 1e9, highest = -1e9, worstStep = 0.0, previous = 0.0;
    for (int midi = 48; midi <= 61; ++midi) {
        auto p = kit("Solo Saxophone");
        ASSERT_NE(p, nullptr);
        const double level = playHeld(*p, kKeyboard, midi, 100).levelDb;
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
        if (midi > 48) {
            worstStep = std::max(worstStep, std::fabs(level - previous));
            EXPECT_LE(std::fabs(level - previous), 2.0) << midi - 1 << " to " << midi;
        }
        previous = level;
    }
    std::printf("SAX scale 48-61 at velocity 100: %.2f .. %.2f dB, largest step %.2f dB\n", lowest, highest, worstStep);
    EXPECT_LE(highest - lowest, 8.0);
}

juce::MidiMessage wheel(int value)
{
    return juce::MidiMessage::pitchWheel(1, value);
}

// With the factory keyboard set-up the wheel bends a held note along a
// straight line to two semitones: a held note is bent to a quarter, a half,
// three quarters and all of the wheel's travel in turn, each position
// measured against the unbent note, and its level stays within 2 dB. Bends up start on notes whose upper
// neighbours speak in tune, bends down on notes whose lower ones do (the bend
// moves the fingering with the note, so a bend towards a mistuned or
// out-of-register neighbour lands on that neighbour's pitch: 53 up or 55 down
// into 54, 61 up, 44 and 46 up, with today's data).
TEST_F(FactorySaxophone, WheelBendsEvenlyToTwoSemitones)
{
    struct Bend {
        int midi;
        int direction;
    };
    for (const Bend b : {Bend{50, 1}, Bend{52, -1}, Bend{55, 1}, Bend{58, 1}, Bend{59, 1}, Bend{60, -1}, Bend{61, -1}}) {
        auto p = kit("Solo Saxophone");
        ASSERT_NE(p, nullptr);
        std::vector<Event> events = {{0.0, wheel(8192)}, {0.01, on(b.midi, 100)}};
        for (int k = 1; k <= 4; ++k)
            events.push_back({0.6 * k, wheel(std::clamp(8192 + b.direction * 2048 * k, 0, 16383))});
        const std::vector<float> x = play(*p, 3.0, events);
        const double centre = pitchOf(x, 0.3, 0.25, b.midi);
        ASSERT_GT(centre, 0.0) << b.midi;
        const double level = levelDb(x, 0.3, 0.25);
        double worst = 0.0, worstLevel = 0.0;
        for (int k = 1; k <= 4; ++k) {
            const double expected = b.direction * 50.0 * k * (k == 4 ? 8191.0 / 8192.0 : 1.0);
            const double heard = Measure::cents(pitchOf(x, 0.6 * k + 0.25, 0.3, b.midi), centre);
            worst = std::max(worst, std::fabs(heard - expected));
            EXPECT_NEAR(heard, expected, 15.0) << b.midi << " at " << k << " quarters";
            // The level follows the notes' trims across the bend: the
            // scale's evenness holds between them.
            const double moved = levelDb(x, 0.6 * k + 0.25, 0.3) - level;
            worstLevel = std::max(worstLevel, std::fabs(moved));
            EXPECT_LE(std::fabs(moved), 2.0) << b.midi << " at " << k << " quarters";
        }
        std::printf("SAX %d wheel %+d: largest distance from the line %.1f cents, level moved by %.2f dB at most\n",
                    b.midi, b.direction, worst, worstLevel);
    }
}

// The wheel swept as a player sweeps it on a held note: from the centre to
// the end of its travel in a second and back in another, a position every
// 5 ms. The pitch, tracked in 30 ms windows 10 ms apart, follows the wheel's
// line (two semitones at the end, followed some milliseconds late: the lag
// that fits best) within 18 cents everywhere, and from one window to the next
// it moves at most 10 cents more or less than the wheel did; no 50 ms window's
// level falls 3 dB below the unbent note's. 62 down and 61 up bend across the
// register break, where the bend keeps the register of the note played
// (changing the fingering there made the pitch leap by some 300 cents for
// 30 ms and land 20 cents off the wheel); 50 and 76 are a low and a high
// note. (50 is swept up: a bend down to 48 and back, like a legato from 48
// or 49, leaves 50 sounding 43 cents sharp.)
TEST_F(FactorySaxophone, WheelSweepFollowsTheWheelWithoutJumps)
{
    constexpr double kStart = 0.5, kTravel = 1.0, kWindow = 0.03, kHop = 0.01, kLevelWindow = 0.05;
    struct Sweep {
        int midi;
        int direction;
    };
    for (const Sweep s : {Sweep{62, -1}, Sweep{61, 1}, Sweep{50, 1}, Sweep{76, -1}}) {
        auto p = kit("Solo Saxophone");
        ASSERT_NE(p, nullptr);
        // The wheel's position (-1..1) at `t` seconds.
        const auto position = [&](double t) {
            const double u = (t - kStart) / kTravel;
            return u <= 0.0 || u >= 2.0 ? 0.0 : s.direction * (u < 1.0 ? u : 2.0 - u);
        };
        std::vector<Event> events = {{0.0, wheel(8192)}, {0.01, on(s.midi, 100)}};
        for (int k = 0; k * 0.005 <= 2.0 * kTravel + 1e-9; ++k) {
            const double t = kStart + k * 0.005;
            events.push_back({t, wheel(std::clamp(static_cast<int>(std::lround(8192.0 * (1.0 + position(t)))), 0, 16383))});
        }
        const std::vector<float> x = play(*p, kStart + 2.0 * kTravel + 0.3, events);
        const double hz = Measure::noteFrequency(s.midi);
        const auto heardAt = [&](double from) {
            return Measure::cents(Measure::spectralPeakPitch(x, at(from), at(kWindow), kRate, hz / 1.3, hz * 1.3), hz);
        };
        double unbent = 0.0;
        int count = 0;
        for (double t = 0.25; t + kWindow <= kStart; t += kHop, ++count)
            unbent += heardAt(t);
        unbent /= count;
        const double unbentLevel = levelDb(x, 0.25, kStart - 0.25);
        ASSERT_TRUE(std::isfinite(unbent) && std::isfinite(unbentLevel)) << s.midi;

        // The windows over the sweep (until 0.1 s after it): where they
        // start, the pitch heard, and the wheel's cents over the window.
        std::vector<double> from, heard;
        for (double t = kStart - kWindow; t + kWindow <= kStart + 2.0 * kTravel + 0.1; t += kHop) {
            from.push_back(t);
            heard.push_back(heardAt(t) - unbent);
        }
        const auto wheelCents = [&](double t, double lag) {
            double sum = 0.0;
            for (int i = 0; i < 16; ++i)
                sum += 200.0 * position(t + kWindow * (i + 0.5) / 16.0 - lag);
            return sum / 16.0;
        };
        double lag = 0.0, best = 1e300;
        for (int ms = 0; ms <= 20; ++ms) {
            double sum = 0.0;
            for (std::size_t i = 0; i < from.size(); ++i)
                sum += std::isfinite(heard[i]) ? std::pow(heard[i] - wheelCents(from[i], ms * 1e-3), 2.0) : 1e6;
            if (sum < best) {
                best = sum;
                lag = ms * 1e-3;
            }
        }
        double worst = 0.0, worstJump = 0.0, lowest = 0.0;
        for (std::size_t i = 0; i < from.size(); ++i) {
            const double expected = wheelCents(from[i], lag);
            const double error = std::isfinite(heard[i]) ? std::fabs(heard[i] - expected) : 1e9;
            worst = std::max(worst, error);
            EXPECT_LE(error, 18.0) << s.midi << " at " << from[i] + kWindow / 2 << " s: heard " << heard[i]
                                   << " cents, the wheel " << expected;
            if (i > 0) {
                const double jump = std::fabs((heard[i] - heard[i - 1]) - (expected - wheelCents(from[i - 1], lag)));
                worstJump = std::max(worstJump, std::isfinite(jump) ? jump : 1e9);
                EXPECT_LE(jump, 10.0) << s.midi << " at " << from[i] + kWindow / 2 << " s";
            }
            const double level = levelDb(x, from[i] + (kWindow - kLevelWindow) / 2, kLevelWindow) - unbentLevel;
            lowest = std::min(lowest, level);
            EXPECT_GE(level, -3.0) << s.midi << " at " << from[i] + kWindow / 2 << " s";
        }
        std::printf("SAX %d wheel sweep %+d: %.0f ms behind the wheel, largest distance from it %.1f cents, largest "
                    "jump beyond it %.1f cents, level down by %.2f dB at most\n",
                    s.midi, s.direction, lag * 1e3, worst, worstJump, -lowest);
    }
}

// With the modulation wheel full up, a held note swings its pitch by 40 to
// 60 cents peak to peak, on notes across both registers that speak in them
// with today's data. Each note's vibrato factor (sax-scale voice) evens out
// what the same push on the reed does to each note (39 to 154 cents without
// it); 53, on the edge of its register, leaves its pitch under the vibrato
// and is left out.
TEST_F(FactorySaxophone, FullModulationWheelGivesAVibratoOfHalfASemitone)
{
    for (const int midi : {44, 46, 47, 49, 50, 51, 52, 55, 57, 59, 61}) {
        auto p = kit("Solo Saxophone");
        ASSERT_NE(p, nullptr);
        const std::vector<float> x =
            play(*p, 2.0, {{0.0, juce::MidiMessage::controllerEvent(1, 1, 127)}, {0.01, on(midi, 100)}});
        const double swing = Measure::pitchSwing(x, 0.5, 2.0, kRate, Measure::noteFrequency(midi));
        std::printf("SAX %d full vibrato: %.1f cents peak to peak\n", midi, swing);
        EXPECT_GE(swing, 40.0) << midi;
        EXPECT_LE(swing, 60.0) << midi;
    }
}

// Periodicity of x[from, from + length): the largest normalised
// autocorrelation at a lag between a third of the note's period and four
// periods (1 for a strictly periodic tone, lower for a rough one).
double periodicity(const std::vector<float>& x, double from, double length, int midi)
{
    const double period = kRate / Measure::noteFrequency(midi);
    const auto r = Measure::normalisedAutocorrelation(x.data() + at(from), at(length),
                                                      static_cast<std::size_t>(4.2 * period));
    double best = 0.0;
    for (auto lag = static_cast<std::size_t>(period / 3.0); lag < r.size(); ++lag)
        best = std::max(best, r[lag]);
    return best;
}

// The factory sounds differ as named, note by note against the plain sound:
// "Soft" about 6 dB quieter, "Bright" a spectral centroid at least 25 %
// higher, "Vibrato" a pitch swing a listener hears, "Growl" a rougher tone.
TEST_F(FactorySaxophone, FactorySoundsDifferAsNamed)
{
    for (const int midi : kNotes) {
        const auto heard = [&](const char* name) {
            auto p = sound(name);
            return p ? play(*p, 2.0, {{0.01, on(midi, 100)}}) : std::vector<float>{};
        };
        const std::vector<float> plain = heard("Saxophone"), soft = heard("Saxophone Soft"),
                                 bright = heard("Saxophone Bright"), vibrato = heard("Saxophone Vibrato"),
                                 growl = heard("Saxophone Growl");
        ASSERT_TRUE(!plain.empty() && !soft.empty() && !bright.empty() && !vibrato.empty() && !growl.empty());
        const double quieter = levelDb(plain, 0.5, 1.0) - levelDb(soft, 0.5, 1.0);
        const double brighter = Measure::spectralCentroid(bright, at(0.5), at(1.0), kRate)
            / Measure::spectralCentroid(plain, at(0.5), at(1.0), kRate);
        const double swingPlain = Measure::pitchSwing(plain, 0.5, 2.0, kRate, Measure::noteFrequency(midi)),
                     swing = Measure::pitchSwing(vibrato, 0.5, 2.0, kRate, Measure::noteFrequency(midi));
        const double smooth = periodicity(plain, 0.5, 1.0, midi), rough = periodicity(growl, 0.5, 1.0, midi);
        std::printf("SAX %d sounds: soft %.1f dB quieter, bright centroid x %.2f, vibrato %.1f cents (plain %.1f), "
                    "periodicity growl %.3f (plain %.3f)\n",
                    midi, quieter, brighter, swing, swingPlain, rough, smooth);
        EXPECT_NEAR(quieter, 6.0, 2.0) << midi;
        EXPECT_GE(brighter, 1.25) << midi;
        EXPECT_GE(swing, 20.0) << midi;
        EXPECT_LT(swingPlain, 10.0) << midi;
        // The growl's aperiodic part is several times the plain tone's.
        EXPECT_GT(1.0 - rough, std::max(0.01, 5.0 * (1.0 - smooth))) << midi;
    }
}

// The factory sounds whose timbre puts the reed on a tuned zeta layer, or
// near it, play in tune across the range at velocity 100, each note on a
// fresh processor: "Soft" at timbre 0.4 (zeta 0.66, between the layers)
// played notes 60 and 81 11 and 10 cents off, "Growl" at depth 0.5 note 46
// 10 cents sharp (its sine on the breath pulls the pitch up with its depth).
// "Bright" (zeta 0.8) and "Vibrato" (whose swing the window averages) are
// left to the factory check.
TEST_F(FactorySaxophone, SoundsOnTheTunedLayerPlayInTune)
{
    for (const char* name : {"Saxophone", "Saxophone Soft", "Saxophone Growl"})
        for (const int midi : {46, 53, 60, 67, 74, 81}) {
            auto p = sound(name);
            ASSERT_NE(p, nullptr);
            const Held h = playHeld(*p, kKeyboard, midi, 100);
            ASSERT_GT(h.hz, 0.0) << name << " " << midi;
            const double cents = Measure::cents(h.hz, Measure::noteFrequency(midi));
            std::printf("SAX %s %d at velocity 100: %+.1f cents\n", name, midi, cents);
            EXPECT_NEAR(cents, 0.0, 8.0) << name << " " << midi;
        }
}

// The voicing table with every trim lowered by `db`, in use while it lives:
// the output stage and everything after it but the kit's limiter are linear
// in the trim, so a peak heard with it, `db` higher, is the peak the limiter
// meets.
struct LoweredTrims {
    SaxophoneNoteVoicing table[kSaxophoneVoicingNotes];
    explicit LoweredTrims(float db)
    {
        const SaxophoneNoteVoicing* shipped = saxophoneNoteVoicing(0);
        for (int n = 0; n < kSaxophoneVoicingNotes; ++n)
            table[n] = {shipped[n].trimDb - db, shipped[n].vibratoDepth};
        overrideSaxophoneNoteVoicing(0, table);
    }
    ~LoweredTrims() { overrideSaxophoneNoteVoicing(0, nullptr); }
    LoweredTrims(const LoweredTrims&) = delete;
    LoweredTrims& operator=(const LoweredTrims&) = delete;
};

// Peak (dBFS, either channel) of notes played hard, velocity 127 with full
// breath, from `first` to 84 every `step`, on the set-up `kind`, as the kit's
// limiter (which acts on peaks over -3 dBFS) meets them: the trims 12 dB
// down and the peak taken 12 dB up. The processor first rests 0.6 s (a
// slot's volume glides to its own from full when its model is made).
double peakPlayedHard(OmvelaAudioFilter& p, int kind, int first, int step, const std::string& what)
{
    constexpr float kProbeDb = 12.0f;
    const LoweredTrims probe(kProbeDb);
    double worst = -600.0;
    p.setParameter(kControllerKindId, static_cast<float>(kind));
    play(p, 0.6, {});
    for (int midi = first; midi <= 84; midi += step) {
        const std::vector<Event> events = {{0.0, juce::MidiMessage::controllerEvent(1, 2, 127)},
                                           {0.01, on(midi, 127)},
                                           {0.6, off(midi)}};
        float top = 0.0f;
        play(p, 0.7, events, &top);
        const double db = Measure::toDb(top) + kProbeDb;
        worst = std::max(worst, db);
        EXPECT_LE(db, -3.0) << what << " " << midi << " controller kind " << kind;
    }
    return worst;
}

// No factory saxophone sound alone in a slot goes over -3 dBFS played hard
// on the keyboard or the breath controller set-up, across the range, and the
// kit's limiter is not what keeps it there.
TEST_F(FactorySaxophone, NoSoundClipsPlayedHard)
{
    for (const char* name : {"Saxophone", "Saxophone Soft", "Saxophone Bright", "Saxophone Vibrato",
                             "Saxophone Growl"}) {
        double worst = -600.0;
        for (const int kind : {kKeyboard, kBreath}) {
            auto p = sound(name);
            ASSERT_NE(p, nullptr);
            worst = std::max(worst, peakPlayedHard(*p, kind, 44, 5, name));
        }
        std::printf("SAX sound %s played hard: loudest peak %.2f dBFS before the limiter\n", name, worst);
    }
}

// Nor do the saxophone kits: the solo kit on the keyboard, the quartet (four
// voices from its melody's 60 up) on both set-ups.
TEST_F(FactorySaxophone, NoKitClipsPlayedHard)
{
    struct Case {
        const char* kit;
        int kind, first, step;
    } const cases[] = {{"Solo Saxophone", kKeyboard, 44, 5},
                       {"Saxophone Quartet", kKeyboard, 61, 3},
                       {"Saxophone Quartet", kBreath, 61, 3}};
    for (const Case& c : cases) {
        auto p = kit(c.kit);
        ASSERT_NE(p, nullptr);
        const double worst = peakPlayedHard(*p, c.kind, c.first, c.step, c.kit);
        std::printf("SAX kit %s played hard (controller kind %d): loudest peak %.2f dBFS before the limiter\n",
                    c.kit, c.kind, worst);
    }
}

// The settings a saxophone slot leaves in its patch: the last values sent to
// each controller, notes left out.
std::map<std::string, std::vector<double>> settledSettings(const test::EngineMessageRecorder& r)
{
    std::map<std::string, std::vector<double>> out = r.lastValues();
    for (auto it = out.begin(); it != out.end();)
        it = it->first.rfind("midi-note-", 0) == 0 ? out.erase(it) : std::next(it);
    return out;
}

// Options the patch builds with the values a new voice starts with (slot 1's
// names): a slot that does not send them plays as one that does.
const std::map<std::string, std::vector<double>> kBuiltOptions = {
    {"pressure-automation-attack-envelope-choice_t01", {1.0}},
    {"gamma-mapping-extension-factor_t01", {1.0, 1.0}},
    {"reed-loss-scaler_t01", {0.0}}, // a name the patch does not hold
};

// The names whose settled values differ between two recordings, or that only
// one holds (with another value than the patch's build value).
std::string settingsDifference(const std::map<std::string, std::vector<double>>& a,
                               const std::map<std::string, std::vector<double>>& b)
{
    const auto holds = [](const std::map<std::string, std::vector<double>>& m, const std::string& name,
                          const std::vector<double>& values) {
        const auto it = m.find(name);
        if (it != m.end())
            return it->second == values;
        const auto built = kBuiltOptions.find(name);
        return built != kBuiltOptions.end() && built->second == values;
    };
    std::string out;
    for (const auto& [name, values] : a)
        if (!holds(b, name, values))
            out += " " + name;
    for (const auto& [name, values] : b)
        if (!holds(a, name, values))
            out += " " + name + " (second)";
    return out;
}

// A data folder's first saxophone slot finds no saxophone sound there and
// makes one from its own settings; every later slot loads that sound. Both
// leave their patches the same settings and play a note the same (MIDI 46 at
// intensity 1/4, zeta 0.7, where the patch's build values of the transition
// time and mode moved the pitch by some 37 cents).
TEST(SaxophoneThroughProcessor, FirstSlotOfADataFolderPlaysAsEveryLaterSlot)
{
    test::TempDataFolder folder("strelo-sax-first", test::TempDataFolder::Factory::Unchanged);
    ASSERT_TRUE(folder.ok());
    std::filesystem::create_directories(folder.data() / "save" / "sounds");
    std::filesystem::create_directories(folder.data() / "save" / "kits");
    test::EngineMessageRecorder recorder;
    const RecordedSaxophones recording(recorder);
    std::map<std::string, std::vector<double>> settled[2];
    double hz[2] = {}, db[2] = {};
    for (int k = 0; k < 2; ++k) {
        recorder.clear();
        const std::vector<float> x = playNoteAt(kRate, 46, 32, 0.5f, 1.0, true);
        ASSERT_FALSE(x.empty());
        settled[k] = settledSettings(recorder);
        hz[k] = pitchOf(x, 0.5, 0.49, 46);
        db[k] = levelDb(x, 0.5, 0.49);
    }
    std::printf("SAX MIDI 46 at intensity 1/4, zeta 0.7: first slot %+.2f cents %.2f dB, later slot %+.2f cents "
                "%.2f dB\n",
                Measure::cents(hz[0], Measure::noteFrequency(46)), db[0],
                Measure::cents(hz[1], Measure::noteFrequency(46)), db[1]);
    EXPECT_EQ(settingsDifference(settled[0], settled[1]), "");
    ASSERT_GT(hz[0], 0.0);
    ASSERT_GT(hz[1], 0.0);
    EXPECT_NEAR(Measure::cents(hz[0], hz[1]), 0.0, 0.5);
    EXPECT_NEAR(db[0] - db[1], 0.0, 0.2);
}

// A new saxophone slot sends its patch every setting a slot loaded from a
// saved state sends (its release time 0.35 and transition time among them,
// where the patch would keep its build values 0.05 and 1).
TEST(SaxophoneThroughProcessor, NewSlotSendsWhatASlotLoadedFromItsStateSends)
{
    test::EngineMessageRecorder recorder;
    const RecordedSaxophones recording(recorder);
    auto p = makeSaxophoneProcessor();
    ASSERT_NE(p, nullptr);
    play(*p, 0.1, {});
    const auto fresh = settledSettings(recorder);
    const std::vector<char> state = Testing::saveState(*p);
    p = Testing::makeProcessor(kRate, kHostBlock);
    ASSERT_NE(p, nullptr);
    recorder.clear();
    Testing::loadState(*p, state);
    play(*p, 0.1, {});
    const auto loaded = settledSettings(recorder);
    EXPECT_EQ(settingsDifference(fresh, loaded), "");
    const auto release = fresh.find("pressure-scaler-automation-release-info-time-scale_t01");
    ASSERT_TRUE(release != fresh.end());
    EXPECT_EQ(release->second, std::vector<double>{static_cast<double>(0.35f)});
    const auto transition = fresh.find("transition-time-scaler_t01");
    ASSERT_TRUE(transition != fresh.end());
    EXPECT_EQ(transition->second, std::vector<double>{static_cast<double>(0.1f * 20.0f + 1.0f)});
}

#if defined(STRELO_HAVE_SAXDATA)
// The calibration plays every point with the messages a processor's slot
// sends in expert mode with the open expressivities: the script it renders
// leaves the patch the settings the slot leaves (every name the patch holds),
// and its note-on carries the slot's values.
TEST(SaxophoneThroughProcessor, CalibrationPlaysThePointsAsASlotDoes)
{
    struct Case {
        int midi, layer, zeta;
        bool half;
    };
    for (const Case c : {Case{46, 2, 1, false}, Case{51, 5, 0, true}, Case{58, 8, 2, false}}) {
        const saxdata::PointSpec point{c.layer, c.zeta, c.half};
        SCOPED_TRACE("MIDI " + std::to_string(c.midi) + " at layer " + std::to_string(c.layer) + (c.half ? ".5" : "")
                     + ", zeta layer " + std::to_string(c.zeta));
        test::EngineMessageRecorder recorder;
        {
            const RecordedSaxophones recording(recorder);
            const std::vector<float> x = playNoteAt(kRate, c.midi, saxdata::pointVelocity(point),
                                                    static_cast<float>(saxdata::pointTimbre(c.zeta)), 0.1, true);
            ASSERT_FALSE(x.empty());
        }
        std::map<std::string, std::vector<double>> script;
        std::vector<double> scriptNote;
        for (const saxdata::TimedMessage& m : saxdata::pointScript(c.midi, point)) {
            const std::string name = m.controller + "_t01";
            if (m.controller == "midi-note-on")
                scriptNote = m.values;
            else
                script[name] = m.values;
        }
        std::map<std::string, std::vector<double>> slot = settledSettings(recorder);
        // Names no controller of the patch holds: the engine drops them.
        slot.erase("pressure-automation-gate_t01");
        slot.erase("reed-loss-scaler_t01");
        EXPECT_EQ(settingsDifference(slot, script), "");
        const auto notes = recorder.to("midi-note-on");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes.front().values, scriptNote);
    }
}
#endif

// The voicing tables hold at every rate: a note played at 48 and 96 kHz keeps
// the pitch (and so the register) and the level it has at 44.1 kHz, where it is
// in tune (velocity 43 plays intensity 0.501, next to the calibration point at
// 1/2; timbre 0.5, zeta 0.7). The notes are ones whose pitch or register moved
// with the rate when the patch read the engine's per-sample admittance as it stands.
TEST(SaxophoneThroughProcessor, PitchAndLevelHoldAtOtherSampleRates)
{
    struct Take {
        double hz, db;
    };
    const auto take = [](double rate, int midi) {
        const std::vector<float> x = playNoteAt(rate, midi, 43, 0.5f, 1.0);
        const auto from = static_cast<std::size_t>(0.5 * rate);
        if (x.size() <= from + static_cast<std::size_t>(0.2 * rate))
            return Take{std::nan(""), std::nan("")};
        const std::size_t length = x.size() - from;
        const double f = Measure::noteFrequency(midi);
        return Take{Measure::autocorrelationPitch(x, from, length, rate, f / 4.2, std::min(f * 2.9, rate / 4)),
                    Measure::toDb(std::max(Measure::rms(x.data() + from, length), 1e-9))};
    };
    for (const int midi : {52, 58}) {
        const Take reference = take(kRate, midi);
        ASSERT_GT(reference.hz, 0.0) << "MIDI " << midi << " speaks at 44.1 kHz";
        ASSERT_GT(reference.db, -80.0) << "MIDI " << midi << " speaks at 44.1 kHz";
        EXPECT_NEAR(Measure::cents(reference.hz, Measure::noteFrequency(midi)), 0.0, 5.0) << "MIDI " << midi;
        for (const double rate : {48000.0, 96000.0}) {
            SCOPED_TRACE("MIDI " + std::to_string(midi) + " at " + std::to_string(static_cast<int>(rate)) + " Hz");
            const Take t = take(rate, midi);
            ASSERT_GT(t.hz, 0.0);
            EXPECT_NEAR(Measure::cents(t.hz, reference.hz), 0.0, 5.0);
            // Coarse: the first note a process plays can sit 1.6 dB under the
            // same note played later, at any rate.
            EXPECT_NEAR(t.db - reference.db, 0.0, 3.0);
        }
    }
}


// The lower register in tune through the processor, as the calibration measures
// it: expert mode with the open expressivities (velocity v plays intensity
// v / 128), timbre 0, 0.5 or 1 (zeta 0.5, 0.7, 0.9), pitch after 0.5 s against
// equal temperament. Calibration points within 5 cents, across notes, layers
// and zetas (intensity 1/4 to 1), and three points halfway between calibration
// points within 10.
TEST(SaxophoneThroughProcessor, LowerRegisterInTuneAtItsCalibrationPoints)
{
    struct Point {
        int midi;
        int sixteenths; // intensity / 16
        float timbre;
        double cents;   // the tolerance
    };
    const Point points[] = {
        {45, 10, 1.0f, 5.0}, {46, 16, 0.0f, 5.0}, {46, 4, 0.0f, 5.0},  {46, 10, 0.0f, 5.0}, {47, 6, 1.0f, 5.0},
        {49, 6, 0.0f, 5.0},  {49, 10, 1.0f, 5.0}, {51, 6, 1.0f, 5.0},  {52, 8, 0.5f, 5.0},  {53, 10, 1.0f, 5.0},
        {53, 12, 0.5f, 5.0}, {61, 10, 0.5f, 5.0}, {46, 11, 0.0f, 10.0}, {47, 9, 1.0f, 10.0}, {62, 15, 1.0f, 10.0},
    };
    for (const Point& p : points) {
        const int velocity = std::clamp(8 * p.sixteenths, 1, 127);
        const std::vector<float> x = playNoteAt(kRate, p.midi, velocity, p.timbre, 1.0, true);
        ASSERT_FALSE(x.empty());
        const double hz = pitchOf(x, 0.5, static_cast<double>(x.size()) / kRate - 0.5, p.midi);
        const double cents = Measure::cents(hz, Measure::noteFrequency(p.midi));
        std::printf("SAX MIDI %d at intensity %d/16, zeta %.1f: %+.2f cents\n", p.midi, p.sixteenths,
                    0.5 + 0.4 * p.timbre, cents);
        EXPECT_GT(hz, 0.0) << p.midi;
        EXPECT_NEAR(cents, 0.0, p.cents) << "MIDI " << p.midi << " at intensity " << p.sixteenths << "/16, timbre "
                                         << p.timbre;
    }
}
// With a breath controller, controller 2 plays the whole range without expert
// mode: a note starts at the breath value b (0 .. 127) as velocity value
// b + 1, on a breath mapping whose low end is 0, and the high expressivity
// sets the top (5/6 reaches intensity 1, 0 stops at 0.75). Checked by what is
// sent (to 0.02: breath 1 starts at 2 / 128 of the top) and by the level: the
// opened top plays louder, the bottom is silent.
TEST(SaxophoneThroughProcessor, BreathControllerReachesTheTopThroughTheHighExpressivity)
{
    constexpr int kNote = 52;
    struct Case {
        float high;
        int breath; // controller 2
        double intensity;
    };
    const Case cases[] = {{0.0f, 127, 0.75}, {kOpenHighExpressivity, 127, 1.0}, {kOpenHighExpressivity, 1, 0.0}};
    test::EngineMessageRecorder recorder;
    const RecordedSaxophones recording(recorder);
    double db[3] = {};
    for (int k = 0; k < 3; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE("high expressivity " + std::to_string(c.high) + ", breath " + std::to_string(c.breath));
        recorder.clear();
        auto p = makeSaxophoneProcessor();
        ASSERT_NE(p, nullptr);
        p->setParameter(kControllerKindId, static_cast<float>(kBreath));
        p->setParameter(kHighExpressivityId, c.high);
        const std::vector<float> x =
            play(*p, 1.5, {{0.05, juce::MidiMessage::controllerEvent(1, 2, c.breath)}, {0.1, on(kNote, 100)}});
        ASSERT_TRUE(finiteAndNormal(x));
        EXPECT_NEAR(lastNoteIntensity(recorder).intensity(), c.intensity, 0.02);
        db[k] = std::max(levelDb(x, 0.6, 0.8), -150.0);
    }
    std::printf("SAX note %d with a breath controller at 127: %.1f dB (high expressivity 0), %.1f dB (5/6); "
                "at 1: %.1f dB\n",
                kNote, db[0], db[1], db[2]);
    EXPECT_GT(db[1], db[0] + 3.0);
    EXPECT_LT(db[2], -80.0);
}

// A point played in expert mode (intensity velocity / 128, zeta 0.5 + 0.4
// timbre) as a processor's first note: in its register, its onset within
// 100 ms, read as the survey reads it, and with `noClick` no 5 ms of its
// attack louder than twice its steady level.
struct ExpertPoint {
    int midi, velocity;
    float timbre;
};

void expectSpeaksPromptly(const ExpertPoint& c, bool noClick)
{
    SCOPED_TRACE("MIDI " + std::to_string(c.midi) + ", intensity " + std::to_string(c.velocity / 128.0) +
                 ", zeta " + std::to_string(0.5 + 0.4 * c.timbre));
    const std::vector<float> x = playNoteAt(kRate, c.midi, c.velocity, c.timbre, 1.0, true);
    ASSERT_FALSE(x.empty());
    const double pitch = pitchOf(x, 0.5, 0.45, c.midi);
    ASSERT_GT(pitch, 0.0);
    EXPECT_LT(std::fabs(Measure::cents(pitch, Measure::noteFrequency(c.midi))), 600.0);
    // From the note-on as heard: the processor's fixed latency (the kit
    // block its output runs behind and the output stage) delays everything.
    // The take is read from there, so that the 1 ms steps of the reading
    // fall where they fall from a note-on.
    const auto latency = static_cast<std::ptrdiff_t>(OmvelaAudioFilter::latencySamplesAt(kRate));
    const double onset = onsetMs(std::vector<float>(x.begin() + latency, x.end()), kRate);
    EXPECT_GT(onset, 0.0);
    EXPECT_LE(onset, 100.0);
    if (noClick) {
        EXPECT_LE(burstRatio(x, kRate), 2.0);
    }
}

// Played softly (expert mode, intensity 0.25 to 0.5, at the three zetas the
// timbre reaches), notes across the range speak in their register within
// 100 ms of the note-on, read as the survey reads the onset (low ones at
// intensity 0.25 and 0.3125 took 105 to 180 ms to grow to their level). The
// points are ones whose level rises to the note's own (20 ms or more to
// 90 %), not ones whose first few milliseconds already pass it by the
// attack's burst.
TEST(SaxophoneThroughProcessor, SoftNotesSpeakPromptlyInTheirRegister)
{
    const ExpertPoint points[] = {{45, 32, 0.0f}, {46, 32, 0.0f}, {48, 48, 0.5f}, {50, 40, 0.5f},
                                  {50, 32, 1.0f}, {54, 48, 0.5f}, {56, 64, 0.0f}, {58, 64, 0.5f},
                                  {75, 48, 0.5f}, {77, 32, 0.5f}, {79, 32, 1.0f}, {81, 48, 0.0f}};
    for (const ExpertPoint& c : points)
        expectSpeaksPromptly(c, false);
}

// The notes that spoke latest or with the loudest click (expert mode, the
// default attack, each a processor's first note): low notes, whose holes used
// to glide for 40 to 55 ms from the build's note before the note could settle
// (onsets of 220 to 370 ms), soft middle notes, whose attack was a
// pressure step with a click of five to six times the note's level, and loud
// notes 49 to 54 at zeta 0.5, which the quickest attack started up to a
// semitone flat (or an octave up) for 100 to 230 ms. Each speaks in its
// register within 100 ms, read as the survey reads the onset, and no 5 ms
// of its attack is louder than twice its steady level.
TEST(SaxophoneThroughProcessor, FirstNotesSpeakWithinATenthOfASecondWithoutAClick)
{
    const ExpertPoint points[] = {{44, 72, 1.0f},  {48, 112, 0.5f}, {49, 80, 0.0f},  {50, 64, 1.0f},
                                  {50, 120, 0.0f}, {50, 127, 0.0f}, {52, 88, 0.0f},  {53, 80, 0.0f},
                                  {53, 112, 0.0f}, {54, 104, 0.0f}, {61, 40, 0.0f},  {62, 32, 0.0f},
                                  {63, 32, 0.5f},  {65, 32, 0.0f},  {66, 32, 0.0f}};
    for (const ExpertPoint& c : points)
        expectSpeaksPromptly(c, true);
}

// Survey, run by a tool (scripts/saxophone-survey, which sets SAX_SURVEY_RATE
// and SAX_SURVEY_NOTES "A-B" and gathers the lines into the committed report):
// every note at every point, one line each, "SURVEY rate midi velocity
// intensity zeta cents level_db". Outside expert mode a velocity v plays
// 0.75 v + 32, which the patch maps to intensity 0.25 + 0.5 x that / 128:
// velocities 1 .. 127 cover intensity 0.378 .. 0.747, so the points are
// intensity 3/8 .. 6/8 and the eighths halfway between (velocities 1, 21, 43,
// 64, 85, 107, 127). With SAX_SURVEY_EXPERT=1 the notes are played in expert
// mode with the open expressivities, where velocity v plays intensity v / 128
// (1 and 127 the ends): the points are intensity 2/8 .. 8/8 and the sixteenths
// between, and, at zeta 0.7 only, intensity 0, 1/16, 1/8 and 3/16. Each point
// is played at zeta 0.5, 0.7 and 0.9 (timbre t gives zeta 0.5 + 0.4 t). The
// pitch is read from two octaves below to an octave and a half above the
// note, so a note in another register shows as such; a silent point prints
// "silent". Every point is played by a processor of its own.
TEST(SaxophoneThroughProcessor, DISABLED_RegisterSurvey)
{
    const char* rateText = std::getenv("SAX_SURVEY_RATE");
    const double rate = rateText ? std::atof(rateText) : kRate;
    const char* expertText = std::getenv("SAX_SURVEY_EXPERT");
    bool expert = expertText != nullptr && std::atoi(expertText) != 0;
    int first = 44, last = 84;
    if (const char* notes = std::getenv("SAX_SURVEY_NOTES")) {
        ASSERT_EQ(std::sscanf(notes, "%d-%d", &first, &last), 2);
    }
    struct Point {
        int velocity;
        float timbre;
    };
    std::vector<Point> points;
    const char* softText = std::getenv("SAX_SURVEY_SOFT");
    if (softText != nullptr && std::atoi(softText) != 0) {
        expert = true;
        for (const float timbre : {0.0f, 0.5f, 1.0f})
            for (const int velocity : {32, 48, 64})
                points.push_back({velocity, timbre});
    } else if (expert) {
        for (const float timbre : {0.0f, 0.5f, 1.0f})
            for (int sixteenth = 0; sixteenth <= 16; ++sixteenth)
                if (sixteenth >= 4 || timbre == 0.5f)
                    points.push_back({std::clamp(8 * sixteenth, 1, 127), timbre});
    } else {
        for (const float timbre : {0.0f, 0.5f, 1.0f})
            for (const int velocity : {1, 21, 43, 64, 85, 107, 127})
                points.push_back({velocity, timbre});
    }
    const auto sample = [&](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    for (int midi = first; midi <= last; ++midi)
        for (const Point& point : points) {
            const std::vector<float> x = playNoteAt(rate, midi, point.velocity, point.timbre, 1.0, expert);
            ASSERT_FALSE(x.empty());
            const std::size_t from = sample(0.5), length = x.size() - from;
            const double level = Measure::toDb(std::max(Measure::rms(x.data() + from, length), 1e-9));
            const double f = Measure::noteFrequency(midi);
            const double pitch = Measure::autocorrelationPitch(x, from, length, rate, f / 4.2, std::min(f * 2.9, rate / 4));
            const double velocityValue =
                expert ? point.velocity : static_cast<double>(static_cast<float>(point.velocity) * 0.75f + 32.0f);
            const double intensity = expert ? patchIntensity(velocityValue, 1.0 - kOpenLowExpressivity,
                                                             static_cast<double>(kOpenHighExpressivity * 0.4f + 1.0f))
                                            : patchIntensity(velocityValue, 1.0, 1.0);
            const double zeta = 0.5 + 0.4 * point.timbre;
            const double onset = onsetMs(x, rate);
            if (pitch > 0.0 && level > -90.0)
                std::printf("SURVEY %.0f %d %d %.4f %.1f %+.2f %.1f %.0f %.2f\n", rate, midi, point.velocity,
                            intensity, zeta, Measure::cents(pitch, f), level, onset, burstRatio(x, rate));
            else
                std::printf("SURVEY %.0f %d %d %.4f %.1f silent %.1f - -\n", rate, midi, point.velocity, intensity,
                            zeta, level);
        }
}

// Survey of a note played after another one, run by hand (SAX_SURVEY_NOTES
// "A-B", default 44-84): the factory solo kit at velocity 100, each note
// played first on a fresh processor, then on fresh processors after each note
// up to two semitones and an octave away (held 0.6 s, then 0.6 s of rest).
// One line each, "AFTER before midi level_db cents" (before 0: the
// processor's first note), the level and pitch from 0.5 s to 2 s as the
// factory tests read them. A note that sounds otherwise after another note
// than as a processor's first note settles by its attack, not by its data.
TEST_F(FactorySaxophone, DISABLED_NoteAfterAnotherSurvey)
{
    int first = 44, last = 84;
    if (const char* notes = std::getenv("SAX_SURVEY_NOTES")) {
        ASSERT_EQ(std::sscanf(notes, "%d-%d", &first, &last), 2);
    }
    for (int midi = first; midi <= last; ++midi)
        for (const int step : {0, -12, -2, -1, 1, 2, 12}) {
            const int before = step == 0 ? 0 : midi + step;
            if (step != 0 && (before < 44 || before > 84))
                continue;
            auto p = kit("Solo Saxophone");
            ASSERT_NE(p, nullptr);
            p->setParameter(kControllerKindId, static_cast<float>(kKeyboard));
            std::vector<Event> events;
            double start = 0.0;
            if (before != 0) {
                events.push_back({0.01, on(before, 100)});
                events.push_back({0.61, off(before)});
                start = 1.2;
            }
            events.push_back({start + 0.01, on(midi, 100)});
            const std::vector<float> x = play(*p, start + 1.6, events);
            const std::vector<float> note(x.begin() + static_cast<std::ptrdiff_t>(at(start)), x.end());
            const Held h = measureHeld(note, midi);
            std::printf("AFTER %d %d %.2f %+.1f\n", before, midi, h.levelDb,
                        Measure::cents(h.hz, Measure::noteFrequency(midi)));
        }
}

// Onset survey of the factory sounds, run by hand (SAX_SURVEY_NOTES "A-B"
// limits the notes): every factory saxophone sound, every note 44-84 at
// velocities 20, 40, 64, 100 and 127, one line each, "ONSET sound|midi
// velocity onset_ms burst level_db cents": the onset as the survey reads it
// (-1 when none), the loudest 5 ms window before 0.4 s over the steady level
// (a burst above 1 is an attack louder than the note it starts), the steady
// level and the pitch after 0.5 s against equal temperament (9999 when none).
TEST_F(FactorySaxophone, DISABLED_OnsetSurvey)
{
    int first = 44, last = 84;
    if (const char* notes = std::getenv("SAX_SURVEY_NOTES")) {
        ASSERT_EQ(std::sscanf(notes, "%d-%d", &first, &last), 2);
    }
    for (const char* name :
         {"Saxophone", "Saxophone Soft", "Saxophone Bright", "Saxophone Vibrato", "Saxophone Growl"})
        for (int midi = first; midi <= last; ++midi)
            for (const int velocity : {20, 40, 64, 100, 127}) {
                auto p = sound(name);
                ASSERT_NE(p, nullptr);
                const std::vector<float> x = play(*p, 1.0, {{0.0, on(midi, velocity)}});
                const double steady = std::max(Measure::rms(x.data() + at(0.4), x.size() - at(0.4)), 1e-12);
                const double pitch = pitchOf(x, 0.5, 0.45, midi);
                std::printf("ONSET %s|%d %d %.0f %.2f %.1f %+.1f\n", name, midi, velocity, onsetMs(x, kRate),
                            burstRatio(x, kRate), Measure::toDb(steady),
                            pitch > 0.0 ? Measure::cents(pitch, Measure::noteFrequency(midi)) : 9999.0);
            }
}

// A host that changes its rate prepares the processor again. Every kit shares
// the one engine, and the riff mode's riffs take the new rate too: a riff
// that is not playing must not set the engine up for its own kit and wipe the
// live kit's patches (the saxophone fell silent until its slot was made again).
TEST(SaxophoneThroughProcessor, KeepsSoundingWhenTheHostChangesItsRate)
{
    auto p = Testing::makeProcessor(kRate, kHostBlock);
    ASSERT_NE(p, nullptr);
    for (int s = 1; s < 4; ++s)
        p->setParameter(500 + s, -1.0f);
    p->setParameter(500, static_cast<float>(kSaxophone));
    struct Take {
        double hz, db;
    };
    const auto note = [&](double rate) {
        const int blocks = static_cast<int>(0.8 * rate) / kHostBlock;
        std::vector<float> x;
        juce::AudioBuffer<float> buffer(2, kHostBlock);
        juce::MidiBuffer events;
        for (int b = 0; b < blocks + 200; ++b) {
            buffer.clear();
            events.clear();
            if (b == 0)
                events.addEvent(on(52, 100), 0);
            if (b == blocks)
                events.addEvent(juce::MidiMessage::noteOff(1, 52), 0);
            {
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, events);
            }
            if (b < blocks)
                for (int i = 0; i < kHostBlock; ++i)
                    x.push_back(0.5f * (buffer.getReadPointer(0)[i] + buffer.getReadPointer(1)[i]));
        }
        const auto from = static_cast<std::size_t>(0.4 * rate);
        const std::size_t length = x.size() - from;
        const double f = Measure::noteFrequency(52);
        return Take{Measure::autocorrelationPitch(x, from, length, rate, f / 4.2, f * 2.9),
                    Measure::toDb(std::max(Measure::rms(x.data() + from, length), 1e-9))};
    };
    const Take before = note(kRate);
    ASSERT_GT(before.db, -60.0);
    for (const double rate : {48000.0, 96000.0, kRate}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz");
        p->prepareToPlay(rate, kHostBlock);
        const Take after = note(rate);
        EXPECT_NEAR(after.db, before.db, 3.0);
        ASSERT_GT(after.hz, 0.0);
        EXPECT_NEAR(Measure::cents(after.hz, before.hz), 0.0, 5.0);
    }
}

} // namespace
} // namespace OMVELA

namespace OMVELA {
namespace {

// A note, its release, a rest of four seconds, and the next note: the same
// note or another, low and high (the speaker hole's register). At rest the
// voice sets its dead and speaker holes back to the build's weights (its
// engine time is then a never-played voice's: saxophone_voice_bench
// release); the next note must not notice: against the voice that keeps the
// last fingering (the same processor with those messages dropped) it speaks
// as soon (10 % and 50 % of its held level within 1 ms), without a click (its
// first 20 ms peak within 1 dB), at the same held level (0.2 dB) and pitch
// (0.5 cent). The notes are ones whose onset lands the same way whatever the
// rest's length: with today's voicing some (50 again, 60 then 53) land in one
// register or another from rests a tenth of a second apart, with or without
// the rest's messages.
TEST(SaxophoneThroughProcessor, RestAfterAReleaseLeavesTheNextNoteAsItWas)
{
    const struct {
        int first, next;
    } cases[] = {{58, 58}, {62, 62}, {64, 59}, {50, 57}};
    g_usualModels = SoundBoxInstrument::modelFactory();
    SoundBoxInstrument::setModelFactory(&restFilteredSaxophones);
    {
        // The first saxophone note a process plays settles some 1.6 dB
        // quieter than later ones (a known fault, looked for elsewhere):
        // one note first, so that both takes of each case are later ones.
        auto warm = makeSaxophoneProcessor();
        ASSERT_TRUE(warm);
        play(*warm, 0.3, {{0.0, on(60, 100)}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.next));
        const double nextAt = 5.0;
        const std::vector<Event> events = {{0.05, on(c.first, 100)}, {0.6, off(c.first)}, {nextAt, on(c.next, 100)},
                                           {nextAt + 0.8, off(c.next)}};
        // [0] the voice as it was (the rest's messages dropped), [1] as it is.
        std::vector<float> take[2];
        int restMessages[2] = {0, 0};
        for (int rests = 0; rests < 2; ++rests) {
            g_restMessagesKept = rests == 1;
            g_restMessagesSeen = 0;
            auto p = makeSaxophoneProcessor();
            ASSERT_TRUE(p);
            take[rests] = play(*p, nextAt + 1.0, events);
            restMessages[rests] = g_restMessagesSeen;
        }
        const std::vector<float>& kept = take[0];
        const std::vector<float>& dropped = take[1];
        // Two at rest, and two more with the next note.
        EXPECT_EQ(restMessages[1], 4);
        ASSERT_EQ(kept.size(), dropped.size());
        EXPECT_TRUE(finiteAndNormal(kept));
        // At rest before the next note in both.
        EXPECT_LT(levelDb(kept, nextAt - 0.5, 0.4), -120.0);
        const double held = levelDb(kept, nextAt + 0.4, 0.3), heldDropped = levelDb(dropped, nextAt + 0.4, 0.3);
        ASSERT_GT(held, -40.0);
        EXPECT_NEAR(heldDropped, held, 0.2);
        EXPECT_NEAR(Measure::cents(pitchOf(dropped, nextAt + 0.4, 0.3, c.next), pitchOf(kept, nextAt + 0.4, 0.3, c.next)),
                    0.0, 0.5);
        const double heldRms = Measure::rms(kept.data() + at(nextAt + 0.4), at(0.3));
        for (const double fraction : {0.1, 0.5}) {
            const long a = Measure::riseSamples(kept, at(nextAt), heldRms, fraction, 64, at(0.3));
            const long b = Measure::riseSamples(dropped, at(nextAt), heldRms, fraction, 64, at(0.3));
            ASSERT_GE(a, 0) << fraction;
            ASSERT_GE(b, 0) << fraction;
            EXPECT_LE(std::abs(a - b), static_cast<long>(at(0.001))) << fraction << ": " << a << " / " << b << " samples";
        }
        const auto peak = [&](const std::vector<float>& x) {
            float m = 0.0f;
            for (std::size_t i = at(nextAt); i < at(nextAt + 0.02); ++i)
                m = std::max(m, std::fabs(x[i]));
            return Measure::toDb(m);
        };
        EXPECT_NEAR(peak(dropped), peak(kept), 1.0);
    }
    SoundBoxInstrument::setModelFactory(nullptr);
    g_restMessagesKept = true;
}

} // namespace
} // namespace OMVELA
