// The shipped configuration of the trumpet and trombone: notes read back from
// the configuration presets play in tune, steady and brass-like, and stop
// after note-off.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "instrument_test_env.h"
#include "tools/voicing/PitchEstimate.h"

using namespace OMVELA;
namespace fs = std::filesystem;

namespace {

constexpr double kRate = 44100.0;

// Puts the shipped presets into the test data folder for the time of a test.
class FactoryVoicing : public test::ShippedBrassTest<&InstrumentConfigurationStore::reset> {};

struct Played {
    std::vector<float> held;    // 2 s held
    std::vector<float> release; // 0.2 s after note-off
};

// A held mf note: pressure 0.5, timbre 0.5, vibrato off.
void set_mf(InstrumentClass& v)
{
    v.setParameter(4 * InstrumentClass::kPressure, 0.5f);
    v.setParameter(4 * InstrumentClass::kTimbre, 0.5f);
    v.setParameter(4 * InstrumentClass::kVibrato, 0.0f);
}

Played play(InstrumentClass& v, int midi)
{
    Played out;
    float block[64];
    float* channels[1] = {block};
    auto run = [&](std::vector<float>& x, double seconds) {
        x.resize(static_cast<std::size_t>(seconds * kRate) / 64 * 64);
        for (std::size_t i = 0; i < x.size(); i += 64) {
            v.renderBlock(channels, 64);
            std::memcpy(x.data() + i, block, sizeof block);
        }
    };
    v.noteOn(midi, 100);
    run(out.held, 2.0);
    v.noteOff(midi);
    run(out.release, 0.2);
    return out;
}

// Notes up to `richUpTo` must show at least 8 harmonics within 40 dB.
void check_notes(InstrumentClass& v, std::initializer_list<int> notes, int richUpTo)
{
    for (int midi : notes) {
        const Played p = play(v, midi);
        const voicing::PitchResult r = voicing::measure_pitch(p.held, kRate, 22050, 44100);
        const double target = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
        ASSERT_TRUE(r.finite) << midi;
        ASSERT_GT(r.acfHz, 0.0) << midi;
        EXPECT_LT(std::fabs(voicing::cents(r.fftHz, r.acfHz)), 1.0) << midi;
        EXPECT_LT(std::fabs(voicing::cents(r.acfHz, target)), 5.0) << midi << ": " << r.acfHz << " Hz";
        EXPECT_LT(voicing::level_spread_db(p.held, 22050, p.held.size() - 22050, 4410), 1.0) << midi;
        if (midi <= richUpTo) {
            EXPECT_GE(voicing::harmonics_within_40db(p.held, kRate, 22050, 44100, r.acfHz), 8) << midi;
        }
        // Release: 150 ms after note-off the tone is 60 dB below the held level.
        const double tail = voicing::rms_db(p.release.data() + 6615, p.release.size() - 6615);
        EXPECT_LT(tail - r.rmsDb, -60.0) << midi;
        std::printf("%d: %+.2f cents, %.1f dB, release tail %.1f dB\n", midi, voicing::cents(r.acfHz, target), r.rmsDb,
            tail - r.rmsDb);
    }
}

std::vector<float> hold(InstrumentClass& v, double seconds)
{
    std::vector<float> x(static_cast<std::size_t>(seconds * kRate) / 64 * 64);
    float block[64];
    float* channels[1] = {block};
    for (std::size_t i = 0; i < x.size(); i += 64) {
        v.renderBlock(channels, 64);
        std::memcpy(x.data() + i, block, sizeof block);
    }
    return x;
}

// Spectral centroid (Hz) of x[start .. start + n).
double centroid(const std::vector<float>& x, std::size_t start, std::size_t n)
{
    std::size_t size = 1;
    while (size < n)
        size <<= 1;
    std::vector<std::complex<double>> a(size, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
    voicing::fft_in_place(a);
    double num = 0.0, den = 0.0;
    for (std::size_t k = 1; k < size / 2; ++k) {
        const double m = std::abs(a[k]);
        num += m * static_cast<double>(k);
        den += m;
    }
    return den > 0.0 ? num / den * kRate / static_cast<double>(size) : 0.0;
}

double pitch_cents(const std::vector<float>& x, std::size_t start, std::size_t n, int midi)
{
    const voicing::PitchResult r = voicing::measure_pitch(x, kRate, start, n);
    return r.acfHz > 0.0 ? voicing::cents(r.acfHz, 440.0 * std::pow(2.0, (midi - 69) / 12.0)) : NAN;
}

} // namespace

TEST_F(FactoryVoicing, LegatoMovesReachTheNewNote)
{
    struct Case {
        bool trombone;
        int from, to;
    };
    // Trumpet: same fingering (bore crossfade) and a valve change; trombone: slide moves.
    for (const Case c : {Case{false, 62, 67}, Case{false, 62, 65}, Case{false, 65, 66}, Case{true, 50, 52},
             Case{true, 58, 53}, Case{true, 57, 55}}) {
        std::unique_ptr<InstrumentClass> v;
        if (c.trombone)
            v = std::make_unique<TromboneClass>();
        else
            v = std::make_unique<TrumpetClass>();
        v->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
        v->noteOn(c.from, 100);
        const std::vector<float> a = hold(*v, 1.0);
        v->noteOn(c.to, 100); // legato: no note-off in between
        const std::vector<float> b = hold(*v, 1.5);
        EXPECT_EQ(v->getCurrentNote(), c.to);
        EXPECT_LT(std::fabs(pitch_cents(a, 22050, 22050, c.from)), 5.0) << c.from;
        const double reached = pitch_cents(b, 22050, 44100, c.to);
        EXPECT_LT(std::fabs(reached), 10.0) << c.from << " -> " << c.to << ": " << reached;
        EXPECT_GT(voicing::rms_db(b.data() + 22050, b.size() - 22050), -70.0) << c.from << " -> " << c.to;
    }
}

TEST_F(FactoryVoicing, VibratoModulatesThePitchNearFiveHertz)
{
    auto v = std::make_unique<TrumpetClass>();
    v->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
    v->setParameter(4 * InstrumentClass::kVibrato, 1.0f);
    v->noteOn(65, 100);
    const std::vector<float> x = hold(*v, 2.5);
    // Pitch track in 20 ms windows every 10 ms over 0.5 .. 2.5 s.
    std::vector<double> track;
    for (std::size_t s0 = 22050; s0 + 1764 <= x.size(); s0 += 441) {
        const voicing::PitchResult r = voicing::measure_pitch(x, kRate, s0, 1764, 200.0, 800.0);
        ASSERT_GT(r.acfHz, 0.0);
        track.push_back(voicing::cents(r.acfHz, 349.23));
    }
    double mean = 0.0;
    for (double c : track)
        mean += c;
    mean /= static_cast<double>(track.size());
    double lo = 1e9, hi = -1e9;
    int crossings = 0;
    for (std::size_t i = 0; i < track.size(); ++i) {
        lo = std::min(lo, track[i] - mean);
        hi = std::max(hi, track[i] - mean);
        if (i > 0 && (track[i - 1] - mean) * (track[i] - mean) < 0.0)
            ++crossings;
    }
    const double seconds = static_cast<double>(track.size()) * 0.01;
    const double rate = crossings / 2.0 / seconds;
    std::printf("vibrato: %.2f Hz, %.1f cents peak to peak, mean %+.1f cents\n", rate, hi - lo, mean);
    EXPECT_NEAR(rate, 5.4, 0.8);
    EXPECT_GT(hi - lo, 10.0);
    EXPECT_LT(hi - lo, 200.0);
}

TEST_F(FactoryVoicing, CentroidRisesWithPressure)
{
    for (bool trombone : {false, true}) {
        double last = 0.0;
        for (float pressure : {0.1f, 0.5f, 0.9f}) {
            std::unique_ptr<InstrumentClass> v;
            if (trombone)
                v = std::make_unique<TromboneClass>();
            else
                v = std::make_unique<TrumpetClass>();
            v->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
            v->setExpertMode(true); // the whole pressure range
            v->setParameter(4 * InstrumentClass::kPressure, pressure);
            const int midi = trombone ? 53 : 65;
            v->noteOn(midi, 100);
            const std::vector<float> x = hold(*v, 1.5);
            const double c = centroid(x, 22050, 32768);
            std::printf("%s pressure %.1f: centroid %.0f Hz\n", trombone ? "trombone" : "trumpet", pressure, c);
            EXPECT_GT(c, last) << trombone << " " << pressure;
            last = c;
        }
    }
}

TEST_F(FactoryVoicing, TrumpetNotesPlayInTune)
{
    auto t = std::make_unique<TrumpetClass>();
    t->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
    set_mf(*t);
    check_notes(*t, {53, 62, 66, 70, 79, 86}, 72);
}

TEST_F(FactoryVoicing, TromboneNotesPlayInTune)
{
    auto t = std::make_unique<TromboneClass>();
    t->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
    set_mf(*t);
    // Up to MIDI 72 at least 8 harmonics; the top octave is thinner.
    check_notes(*t, {50, 56, 58, 65, 68, 71, 72, 80}, 72);
}

// The same note at 44.1, 48 and 96 kHz: one correction table serves every rate.
TEST_F(FactoryVoicing, NotesKeepTheirPitchAtOtherRates)
{
    struct Case {
        bool trombone;
        int midi;
    };
    for (const Case c : {Case{false, 60}, Case{false, 78}, Case{true, 56}, Case{true, 66}, Case{true, 68}}) {
        double hz[3] = {};
        const double rates[3] = {44100.0, 48000.0, 96000.0};
        for (int r = 0; r < 3; ++r) {
            std::unique_ptr<InstrumentClass> v;
            if (c.trombone)
                v = std::make_unique<TromboneClass>();
            else
                v = std::make_unique<TrumpetClass>();
            v->prepare(nullptr, 0, static_cast<float>(rates[r]), 64, 0);
            set_mf(*v);
            v->noteOn(c.midi, 100);
            std::vector<float> x(static_cast<std::size_t>(1.5 * rates[r]) / 64 * 64);
            float block[64];
            float* channels[1] = {block};
            for (std::size_t i = 0; i < x.size(); i += 64) {
                v->renderBlock(channels, 64);
                std::memcpy(x.data() + i, block, sizeof block);
            }
            const voicing::PitchResult p = voicing::measure_pitch(x, rates[r], static_cast<std::size_t>(0.5 * rates[r]),
                static_cast<std::size_t>(rates[r]));
            ASSERT_GT(p.acfHz, 0.0) << c.midi << " at " << rates[r];
            hz[r] = p.acfHz;
        }
        EXPECT_LT(std::fabs(voicing::cents(hz[1], hz[0])), 5.0) << c.trombone << " " << c.midi;
        EXPECT_LT(std::fabs(voicing::cents(hz[2], hz[0])), 5.0) << c.trombone << " " << c.midi;
    }
}

// A held note at mid pressure sits where the kit's mix needs it: the kit
// multiplies a trumpet slot by 128 and a trombone slot by 8 (then both by 2),
// so the trombone's own output is about 24 dB above the trumpet's and both
// land in the mix near -17 dB (the slot's effects and the kit's master stage
// then take about 12 dB more). Mid pressure is a mezzo piano: blowing harder
// (velocity, breath) drives the voice up to about 12 dB louder.
TEST_F(FactoryVoicing, HeldNotesSitAtTheLevelTheKitMixExpects)
{
    double mean[2] = {};
    int counted[2] = {};
    for (bool trombone : {false, true}) {
        const std::vector<int> notes = trombone ? std::vector<int>{50, 57, 64, 71, 78} : std::vector<int>{55, 62, 69, 76, 83};
        for (int midi : notes) {
            std::unique_ptr<InstrumentClass> v;
            if (trombone)
                v = std::make_unique<TromboneClass>();
            else
                v = std::make_unique<TrumpetClass>();
            v->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
            set_mf(*v);
            v->noteOn(midi, 100);
            const std::vector<float> x = hold(*v, 1.5);
            const double level = voicing::rms_db(x.data() + 22050, x.size() - 22050);
            const double inMix = level + 20.0 * std::log10(2.0 * (trombone ? 8.0 : 128.0));
            std::printf("%s %d: %.1f dB, %.1f dB in the mix\n", trombone ? "trombone" : "trumpet", midi, level, inMix);
            EXPECT_GT(inMix, -29.0) << midi;
            EXPECT_LT(inMix, -9.0) << midi;
            mean[trombone] += inMix;
            ++counted[trombone];
        }
    }
    mean[0] /= counted[0];
    mean[1] /= counted[1];
    EXPECT_NEAR(mean[0], -17.0, 4.0);
    EXPECT_NEAR(mean[1], -17.0, 4.0);
    EXPECT_NEAR(mean[0], mean[1], 4.0); // the two voices balanced
}
