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

fs::path source_dir()
{
    if (const char* dir = std::getenv("STRELO_SOURCE_DIR"))
        return dir;
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path();
}

// Puts the shipped presets into the test data folder for the time of a test.
class FactoryVoicing : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::path(test::testDataFolder()) / "data" / "save" / "config";
        fs::create_directories(m_folder);
        const fs::path shipped = source_dir() / "data" / "voicing" / "config";
        for (const char* name : {"trumpet", "trumpet_pitch_correction_0", "trombone", "trombone_pitch_correction_0"}) {
            const fs::path from = shipped / (std::string(name) + ".cfg");
            ASSERT_TRUE(fs::exists(from)) << from;
            const fs::path to = m_folder / ("voicing_" + std::string(name) + ".cfg");
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
            m_copies.push_back(to);
        }
        InstrumentConfigurationStore::reset();
    }
    void TearDown() override
    {
        for (const fs::path& p : m_copies)
            fs::remove(p);
        InstrumentConfigurationStore::reset();
    }

    fs::path m_folder;
    std::vector<fs::path> m_copies;
};

struct Played {
    std::vector<float> held;    // 2 s held
    std::vector<float> release; // 0.2 s after note-off
};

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

// Harmonics of f within 40 dB of the strongest.
int harmonics(const std::vector<float>& x, std::size_t start, std::size_t n, double f)
{
    std::size_t size = 1;
    while (size < n)
        size <<= 1;
    std::vector<std::complex<double>> a(size, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
    voicing::fft_in_place(a);
    const double bin = kRate / static_cast<double>(size);
    std::vector<double> peaks;
    for (int h = 1; h * f < kRate / 2 - 100.0; ++h) {
        double m = 0.0;
        for (auto k = static_cast<std::size_t>((h - 0.3) * f / bin); k <= static_cast<std::size_t>((h + 0.3) * f / bin); ++k)
            m = std::max(m, std::abs(a[k]));
        peaks.push_back(m);
    }
    const double top = *std::max_element(peaks.begin(), peaks.end());
    int count = 0;
    for (double m : peaks)
        count += m > 0.0 && 20.0 * std::log10(m / top) > -40.0;
    return count;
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
        EXPECT_LT(voicing::level_spread_db(p.held, 22050, 44100, 4410), 1.0) << midi;
        if (midi <= richUpTo) {
            EXPECT_GE(harmonics(p.held, 22050, 44100, r.acfHz), 8) << midi;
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
    for (const Case c : {Case{false, 60, 67}, Case{false, 62, 65}, Case{true, 50, 52}, Case{true, 58, 53}}) {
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
    check_notes(*t, {53, 62, 70, 79, 86}, 72);
}

TEST_F(FactoryVoicing, TromboneNotesPlayInTune)
{
    auto t = std::make_unique<TromboneClass>();
    t->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
    // The trombone's top octave is thinner: from MIDI 63 up the model's spectrum
    // keeps 5 to 7 harmonics within 40 dB.
    check_notes(*t, {50, 58, 65, 72, 80}, 62);
}
