// Lip-valve model: pitch, level and steadiness of notes rendered through the
// bare model, measured by autocorrelation and by a spectral peak.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "tools/voicing/LipValveProbe.h"
#include "tools/voicing/PitchEstimate.h"

namespace {

constexpr double kRate = 44100.0;

// A brass-like test tone: ten harmonics with falling amplitude.
std::vector<float> harmonic_tone(double hz, double fs, double seconds)
{
    std::vector<float> x(static_cast<std::size_t>(fs * seconds));
    for (std::size_t i = 0; i < x.size(); ++i) {
        double v = 0.0;
        // Harmonics at or above half the sampling rate are left out, since they would fold back as
        // false tones. At 2093 Hz the tenth is 20930 Hz, still below 22050.
        for (int h = 1; h <= 10 && h * hz < fs / 2; ++h)
            v += std::sin(2.0 * M_PI * hz * h * static_cast<double>(i) / fs + 0.3 * h) / h;
        // The ten amplitudes sum to about 2.93, so the factor 0.2 keeps the signal under 0.6.
        x[i] = static_cast<float>(0.2 * v);
    }
    return x;
}

// cents stays 0 when no pitch was found, so check pitch.acfHz before relying on it.
struct NoteMeasure {
    voicing::PitchResult pitch;
    double cents = 0.0;
    double spreadDb = 0.0;
};

NoteMeasure measure_note(int note, double rate = kRate)
{
    voicing::ProbeSettings s;
    s.rate = rate;
    s.note = note;
    const std::vector<float> x = voicing::probe_note(s);
    NoteMeasure m;
    // The window runs from 0.5 s to 1.5 s, past the attack. The level spread is taken over the
    // same second in steps of 0.1 s.
    const auto start = static_cast<std::size_t>(0.5 * rate);
    const auto length = static_cast<std::size_t>(1.0 * rate);
    m.pitch = voicing::measure_pitch(x, rate, start, length);
    if (m.pitch.acfHz > 0.0)
        m.cents = voicing::cents(m.pitch.acfHz, voicing::model_note_hz(note));
    m.spreadDb = voicing::level_spread_db(x, start, length, static_cast<std::size_t>(0.1 * rate));
    return m;
}

} // namespace

TEST(LipValvePitch, EstimatorsAgreeOnKnownTones)
{
    for (double hz : {82.4, 164.81, 440.0, 987.77, 2093.0}) {
        const std::vector<float> x = harmonic_tone(hz, kRate, 1.5);
        // Start 22050 plus length 44100 ends exactly at the tone's 66150 samples.
        const voicing::PitchResult p = voicing::measure_pitch(x, kRate, 22050, 44100);
        EXPECT_NEAR(voicing::cents(p.acfHz, hz), 0.0, 0.2) << hz;
        EXPECT_NEAR(voicing::cents(p.fftHz, hz), 0.0, 0.2) << hz;
        EXPECT_GT(p.acfPeak, 0.99);
    }
}

TEST(LipValvePitch, EstimatorRejectsSilenceAndNaN)
{
    std::vector<float> silent(66150, 0.0f);
    EXPECT_EQ(voicing::measure_pitch(silent, kRate, 22050, 44100).acfHz, 0.0);
    std::vector<float> bad = harmonic_tone(440.0, kRate, 1.5);
    // Sample 30000 lies inside the measured window, so the NaN has to be noticed.
    bad[30000] = std::nanf("");
    EXPECT_FALSE(voicing::measure_pitch(bad, kRate, 22050, 44100).finite);
}

// Rows of the note table that the shipped kernel voices within 100 cents of
// their target at the normal blowing pressure (the per-note configuration and
// the pitch-correction tables take them the rest of the way).
TEST(LipValvePitch, NoteRowsSustainNearTheirTarget)
{
    const int rows[] = {1, 4, 10, 13, 17, 20, 22, 25, 28, 31, 34, 37, 40, 44};
    for (int row : rows) {
        const NoteMeasure m = measure_note(40 + row);
        // Fatal, because the comparisons below mean nothing for non-finite audio.
        ASSERT_TRUE(m.pitch.finite) << row;
        EXPECT_GT(m.pitch.rmsDb, -40.0) << row;
        EXPECT_GT(m.pitch.acfPeak, 0.9) << row;
        // Agreement within one cent also rules out an octave error in either estimate, which would
        // show as 1200 cents.
        EXPECT_LT(std::fabs(voicing::cents(m.pitch.fftHz, m.pitch.acfHz)), 1.0) << row;
        EXPECT_LT(std::fabs(m.cents), 100.0) << row;
        EXPECT_LT(m.spreadDb, 1.0) << row;
        std::printf("row %2d  %8.2f Hz  %+6.1f cents  %6.1f dB  spread %.2f dB\n", row, m.pitch.acfHz, m.cents,
            m.pitch.rmsDb, m.spreadDb);
    }
}

TEST(LipValvePitch, SameNoteAtTheTwoMainRates)
{
    for (int note : {50, 64, 76}) {
        const NoteMeasure a = measure_note(note, 44100.0);
        const NoteMeasure b = measure_note(note, 48000.0);
        // A rate without a detected pitch would make the ratio between the two meaningless, so the
        // test stops here.
        ASSERT_GT(a.pitch.acfHz, 0.0);
        ASSERT_GT(b.pitch.acfHz, 0.0);
        std::printf("note %d: 44.1 kHz %+.1f cents, 48 kHz %+.1f cents\n", note, a.cents, b.cents);
        // The rates are compared with each other and not with the target pitch, which allows a
        // limit of 10 cents.
        EXPECT_LT(std::fabs(voicing::cents(b.pitch.acfHz, a.pitch.acfHz)), 10.0) << note;
    }
}
