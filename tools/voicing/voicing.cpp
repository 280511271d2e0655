// lipvalve-voicing: authors the factory configuration of the brass voices and
// calibrates their pitch-correction tables.
//
//   lipvalve-voicing OUTDIR [THREADS]
//
// For every note of the trumpet (MIDI 52..91) and the trombone (MIDI 48..84):
//   1. the bare lip-valve model is rendered over a grid of breath pressures and
//      log reflection gains; the point that sustains closest to the note's
//      target (preferring the middle of the grid) becomes the note's centre;
//   2. the note's pressure corners and timbre rows are spread around that
//      centre, with short attacks, a 2000-sample interpolation and a 5 Hz
//      vibrato row, and the configuration is saved through the voice;
//   3. every (pressure, timbre) point of the 10 x 10 correction grid is played
//      through the voice in beginner mode and its pitch measured; the
//      correction is target / measured (trombone: read at half step, so
//      2 x target / measured), kept within what the resampler follows.
// OUTDIR receives the configuration presets (save/config/...) and a report.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LipValveProbe.h"
#include "PitchEstimate.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"

namespace {

using namespace OMVELA;

constexpr double kRate = 44100.0;
const double kPressures[] = {14000, 16000, 18000, 20000, 22000, 25000};
const double kGains[] = {0.0, 0.05, 0.1, 0.15, 0.2, 0.25};

struct Centre {
    double pressure = 18000.0;
    double gain = 0.1;
    double cents = 0.0;
    bool speaks = false;
};

// Bare-model pitch of a model note at one point, in cents off its target
// (NAN when it does not sustain a clear pitch).
double bare_cents(int modelNote, double pressure, double gain)
{
    voicing::ProbeSettings s;
    s.note = modelNote;
    s.pressure = pressure;
    s.logGain = gain;
    const std::vector<float> x = voicing::probe_note(s);
    const voicing::PitchResult p = voicing::measure_pitch(x, kRate, 22050, 44100);
    if (!p.finite || p.rmsDb < -40.0 || p.acfPeak < 0.9 || p.acfHz <= 0.0)
        return NAN;
    return voicing::cents(p.acfHz, voicing::model_note_hz(modelNote));
}

Centre find_centre(int modelNote)
{
    Centre best;
    double bestScore = 1e9;
    for (double p : kPressures)
        for (double g : kGains) {
            const double c = bare_cents(modelNote, p, g);
            if (std::isnan(c))
                continue;
            // Distance to the target first; then stay near the middle of the grid.
            const double score = std::fabs(c) + 3.0 * std::fabs(p - 18000.0) / 2000.0 + 20.0 * std::fabs(g - 0.1);
            if (score < bestScore) {
                bestScore = score;
                best = Centre{p, g, c, true};
            }
        }
    return best;
}

// Voice with its tables open to the tool.
template <class Voice>
struct Authoring : Voice {
    void setNote(int n, const Centre& c)
    {
        const float p = static_cast<float>(c.pressure);
        // Beginner mode drives v = 0.8 .. 1.0 (trumpet) or 0.5 .. 1.0
        // (trombone): the centre sits at a pressure total of 0.5, and the
        // pressure rises by 10 % of the centre over the beginner range.
        const bool trombone = this->m_model_kind == InstrumentClass::kTrombone;
        const float vMid = trombone ? 0.75f : 0.9f;
        const float slope = trombone ? 0.2f * p : 0.5f * p;
        const float c0 = p - vMid * slope;
        const float c1 = c0 + slope;
        for (int b = 0; b < 2; ++b) {
            this->m_tab_pressure[0][b][n] = c0;
            this->m_tab_pressure[1][b][n] = c1;
        }
        const float g = static_cast<float>(c.gain);
        this->m_tab_timbre[0][n] = std::max(-0.2f, g - 0.04f);
        this->m_tab_timbre[1][n] = g + 0.04f;
        this->m_tab_noise[0][0][n] = 1.0f;
        this->m_tab_noise[0][1][n] = 6.0f;
        this->m_tab_noise[1][0][n] = 2.0f;
        this->m_tab_noise[1][1][n] = 8.0f;
        for (int k = 0; k < InstrumentClass::kAttackKinds; ++k)
            for (int q = 0; q < 2; ++q) {
                const int rise = 600 + 400 * k + 800 * q;
                this->m_tab_attack_pressure_time[k][q][n] = rise;
                this->m_tab_attack_pressure_decay[k][q][n] = 100;
                this->m_tab_attack_pressure_start[k][q][n] = 0.0f;
                this->m_tab_attack_pressure_over[k][q][n] = 0.0f;
                this->m_tab_attack_damping_time[k][q][n] = rise;
                this->m_tab_attack_damping_decay[k][q][n] = 100;
                this->m_tab_attack_noise_time[k][q][n] = rise;
                this->m_tab_attack_noise_decay[k][q][n] = 100;
                this->m_tab_attack_noise_start[k][q][n] = 0.0f;
                this->m_tab_lips_force_time[k][q][n] = 100;
                this->m_tab_lips_force_start[k][q][n] = 0.0f;
                this->m_tab_release[k][q][n] = 2000.0f;
            }
        for (int q = 0; q < 2; ++q) {
            this->m_tab_interpolation[0][q][n] = 2000;
            this->m_tab_interpolation[1][q][n] = 6000;
        }
        this->m_tab_vibrato_pressure_amplitude[0][n] = 0.0f;
        this->m_tab_vibrato_pressure_amplitude[1][n] = 0.012f;
        this->m_tab_vibrato_noise_amplitude[0][n] = 0.0f;
        this->m_tab_vibrato_noise_amplitude[1][n] = 0.2f;
        this->m_tab_vibrato_pm_amplitude[0][n] = 0.0f;
        this->m_tab_vibrato_pm_amplitude[1][n] = 0.1f;
        this->m_tab_vibrato_freq[0][n] = 4.5f;
        this->m_tab_vibrato_freq[1][n] = 5.5f;
    }
    void setTotals(float pressure, float timbre)
    {
        this->m_base[InstrumentClass::kPressure] = pressure;
        this->m_base[InstrumentClass::kTimbre] = timbre;
        this->m_base[InstrumentClass::kVibrato] = 0.0f;
    }
    void setTune(int n, int i, int j, float v) { this->m_tune_data[n][0][i][j] = v; }
    void copyTablesFrom(const Authoring& other)
    {
        static_cast<InstrumentNoteTables&>(*this) = static_cast<const InstrumentNoteTables&>(other);
    }
};

template <class Voice>
double voice_hz(Authoring<Voice>& v, int midi)
{
    v.noteOn(midi, 100);
    std::vector<float> x(static_cast<std::size_t>(1.5 * kRate));
    float block[64];
    float* channels[1] = {block};
    for (std::size_t i = 0; i + 64 <= x.size(); i += 64) {
        v.renderBlock(channels, 64);
        std::memcpy(x.data() + i, block, sizeof block);
    }
    v.noteOff(midi);
    v.allNotesOff();
    const voicing::PitchResult p = voicing::measure_pitch(x, kRate, 22050, 44100);
    if (!p.finite || p.acfPeak < 0.8 || p.acfHz <= 0.0)
        return 0.0;
    return p.acfHz;
}

template <class Voice>
int voice_instrument(const char* label, int lowMidi, int highMidi, int modelOffset, int threads, std::FILE* report)
{
    const int count = highMidi - lowMidi + 1;
    std::vector<Centre> centres(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                centres[static_cast<std::size_t>(i)] = find_centre(lowMidi + i + modelOffset);
        });
    for (std::thread& t : pool)
        t.join();

    auto master = std::make_unique<Authoring<Voice>>();
    master->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
    for (int i = 0; i < count; ++i)
        master->setNote(lowMidi + i + modelOffset, centres[static_cast<std::size_t>(i)]);
    master->writeConfiguration();

    // Calibration: one voice per thread, each with the master's tables.
    std::vector<float> tune(static_cast<std::size_t>(count * 100), 1.0f);
    std::vector<double> measured(static_cast<std::size_t>(count * 100), 0.0);
    next = 0;
    pool.clear();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            auto v = std::make_unique<Authoring<Voice>>();
            v->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
            v->copyTablesFrom(*master);
            for (int k = next++; k < count * 100; k = next++) {
                const int i = k / 100, pi = (k % 100) / 10, ti = k % 10;
                const int midi = lowMidi + i;
                v->setTotals(static_cast<float>(pi) / 9.0f, static_cast<float>(ti) / 9.0f);
                const double hz = voice_hz(*v, midi);
                const double target = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
                measured[static_cast<std::size_t>(k)] = hz;
                if (hz > 0.0) {
                    // The voice's output already includes the trombone's half step.
                    const double correction = target / hz;
                    tune[static_cast<std::size_t>(k)] = InstrumentClass::clampTuneValue(static_cast<float>(correction));
                }
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (int k = 0; k < count * 100; ++k)
        master->setTune(lowMidi + k / 100 + modelOffset, (k % 100) / 10, k % 10, tune[static_cast<std::size_t>(k)]);
    const bool saved = master->writePitchCorrection(0);

    std::fprintf(report, "\n%s: configuration and pitch correction %s\n", label, saved ? "saved" : "NOT SAVED");
    std::fprintf(report, "midi row  centre_p centre_g  bare_cents  voice_cents(P=0.5,T=0.5 nearest grid)  corr_min corr_max\n");
    int silent = 0;
    for (int i = 0; i < count; ++i) {
        const Centre& c = centres[static_cast<std::size_t>(i)];
        const int midi = lowMidi + i;
        const double target = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
        // Grid point (4, 4) is the nearest to pressure 0.5 and timbre 0.5.
        const double hz = measured[static_cast<std::size_t>(i * 100 + 44)];
        float lo = 9.0f, hi = 0.0f;
        int dead = 0;
        for (int k = 0; k < 100; ++k) {
            lo = std::min(lo, tune[static_cast<std::size_t>(i * 100 + k)]);
            hi = std::max(hi, tune[static_cast<std::size_t>(i * 100 + k)]);
            dead += measured[static_cast<std::size_t>(i * 100 + k)] <= 0.0;
        }
        silent += dead;
        std::fprintf(report, "%3d %3d %8.0f %6.2f %+9.1f%s  %+9.1f  %.3f %.3f%s\n", midi, midi + modelOffset - 40,
            c.pressure, c.gain, c.cents, c.speaks ? "" : " (none)", hz > 0.0 ? voicing::cents(hz, target) : NAN, lo, hi,
            dead ? (" silent grid points: " + std::to_string(dead)).c_str() : "");
    }
    std::fflush(report);
    return silent;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [THREADS]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    std::filesystem::create_directories(out / "data");
    std::filesystem::create_directories(out / "factory");
    setenv("STRELO_DATA_DIR", (out / "data").c_str(), 1);
    setenv("STRELO_FACTORY_DIR", (out / "factory").c_str(), 1);
    std::FILE* report = std::fopen((out / "voicing_report.txt").c_str(), "w");
    if (!report)
        return 1;
    std::fprintf(report, "Voicing of the brass voices at %.0f Hz (cents off equal temperament, A4 = 440 Hz)\n", kRate);
    voice_instrument<TrumpetClass>("trumpet", 52, 91, -12, threads, report);
    voice_instrument<TromboneClass>("trombone", 48, 84, 0, threads, report);
    std::fclose(report);
    return 0;
}
