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
#include <complex>
#include <iterator>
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

// Candidate centres of a model note, best first.
std::vector<Centre> find_centres(int modelNote)
{
    constexpr int np = static_cast<int>(std::size(kPressures));
    constexpr int ng = static_cast<int>(std::size(kGains));
    double c[np][ng];
    for (int i = 0; i < np; ++i)
        for (int j = 0; j < ng; ++j)
            c[i][j] = bare_cents(modelNote, kPressures[i], kGains[j]);
    std::vector<std::pair<double, Centre>> ranked;
    for (int i = 0; i < np; ++i)
        for (int j = 0; j < ng; ++j) {
            if (std::isnan(c[i][j]))
                continue;
            // A centre whose neighbours sound the same partial keeps the whole
            // pressure and timbre range of the note in one regime; the edge of
            // the grid counts as unknown ground.
            int unsteady = 0;
            const int di[4] = {-1, 1, 0, 0}, dj[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; ++k) {
                const int a = i + di[k], b = j + dj[k];
                unsteady += a < 0 || a >= np || b < 0 || b >= ng || std::isnan(c[a][b])
                    || std::fabs(c[a][b] - c[i][j]) > 25.0;
            }
            // Distance to the target first; then stay near the middle of the grid.
            const double score = std::fabs(c[i][j]) + 40.0 * unsteady + 3.0 * std::fabs(kPressures[i] - 18000.0) / 2000.0
                + 20.0 * std::fabs(kGains[j] - 0.1);
            ranked.push_back({score, Centre{kPressures[i], kGains[j], c[i][j], true}});
        }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Centre> out;
    for (std::size_t k = 0; k < ranked.size() && k < 8; ++k)
        out.push_back(ranked[k].second);
    if (out.empty())
        out.push_back(Centre{});
    return out;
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
        this->m_tab_timbre[0][n] = std::max(-0.2f, g - 0.03f);
        this->m_tab_timbre[1][n] = g + 0.03f;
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
    void setVibratoDepth(int n, float amplitude) { this->m_tab_vibrato_pressure_amplitude[1][n] = amplitude; }
    float vibratoDepth(int n) const { return this->m_tab_vibrato_pressure_amplitude[1][n]; }
    void setVibratoTotal(float v) { this->m_base[InstrumentClass::kVibrato] = v; }
    void copyTablesFrom(const Authoring& other)
    {
        static_cast<InstrumentNoteTables&>(*this) = static_cast<const InstrumentNoteTables&>(other);
    }
};

int harmonics_within_40db(const std::vector<float>& x, std::size_t start, std::size_t length, double f);

template <class Voice>
double voice_hz(Authoring<Voice>& v, int midi, double* spreadOut = nullptr, int* harmonicsOut = nullptr,
    double rate = kRate)
{
    v.noteOn(midi, 100);
    std::vector<float> x(static_cast<std::size_t>(1.5 * rate));
    float block[64];
    float* channels[1] = {block};
    for (std::size_t i = 0; i + 64 <= x.size(); i += 64) {
        v.renderBlock(channels, 64);
        std::memcpy(x.data() + i, block, sizeof block);
    }
    v.noteOff(midi);
    v.allNotesOff();
    const voicing::PitchResult p = voicing::measure_pitch(x, rate, static_cast<std::size_t>(0.5 * rate),
        static_cast<std::size_t>(rate));
    if (spreadOut)
        *spreadOut = voicing::level_spread_db(x, 22050, 44100, 4410);
    if (harmonicsOut)
        *harmonicsOut = p.finite && p.acfHz > 0.0 ? harmonics_within_40db(x, 22050, 44100, p.acfHz) : 0;
    if (!p.finite || p.acfPeak < 0.8 || p.acfHz <= 0.0)
        return 0.0;
    return p.acfHz;
}

// Peak-to-peak pitch swing (cents) of a held note, from a pitch track of
// 40 ms windows every 10 ms over 0.5 .. 2 s; 0 when the track breaks.
template <class Voice>
double vibrato_swing_cents(Authoring<Voice>& v, int midi)
{
    v.noteOn(midi, 100);
    std::vector<float> x(static_cast<std::size_t>(2.0 * kRate) / 64 * 64);
    float block[64];
    float* channels[1] = {block};
    for (std::size_t i = 0; i < x.size(); i += 64) {
        v.renderBlock(channels, 64);
        std::memcpy(x.data() + i, block, sizeof block);
    }
    v.noteOff(midi);
    v.allNotesOff();
    const double target = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
    double lo = 1e9, hi = -1e9;
    for (std::size_t s0 = 22050; s0 + 1764 <= x.size(); s0 += 441) {
        const voicing::PitchResult r = voicing::measure_pitch(x, kRate, s0, 1764, target * 0.7, target * 1.4);
        if (r.acfHz <= 0.0)
            return 0.0;
        const double c = voicing::cents(r.acfHz, target);
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    return hi - lo;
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
            auto v = std::make_unique<Authoring<Voice>>();
            v->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
            auto v48 = std::make_unique<Authoring<Voice>>();
            v48->prepare(nullptr, 0, 48000.0f, 64, 0);
            for (int i = next++; i < count; i = next++) {
                const int midi = lowMidi + i;
                const std::vector<Centre> candidates = find_centres(midi + modelOffset);
                centres[static_cast<std::size_t>(i)] = candidates.front();
                // The first candidate whose middle cell of the correction grid
                // plays one steady pitch through the voice.
                // Among the steady ones, prefer one that keeps its pitch at 48 kHz
                // (one correction table serves every rate) and is rich in
                // harmonics (8 within 40 dB up to MIDI 72).
                int steady = -1, rich = -1, both = -1, portable = -1;
                for (std::size_t k = 0; k < candidates.size() && both < 0; ++k) {
                    v->setNote(midi + modelOffset, candidates[k]);
                    double lo = 1e9, hi = -1e9, spread = 0.0;
                    int fewest = 1000;
                    for (int pi : {4, 5})
                        for (int ti : {4, 5}) {
                            v->setTotals(static_cast<float>(pi) / 9.0f, static_cast<float>(ti) / 9.0f);
                            double sp = 0.0;
                            int hs = 0;
                            const double hz = voice_hz(*v, midi, &sp, &hs);
                            spread = std::max(spread, sp);
                            fewest = std::min(fewest, hs);
                            const double cts = hz > 0.0 ? voicing::cents(hz, 440.0 * std::pow(2.0, (midi - 69) / 12.0)) : 1e6;
                            lo = std::min(lo, cts);
                            hi = std::max(hi, cts);
                        }
                    if (!(hi - lo < 20.0 && std::fabs(lo) < 150.0 && spread < 1.0))
                        continue;
                    const int at = static_cast<int>(k);
                    if (steady < 0)
                        steady = at;
                    const bool isRich = midi > 72 || fewest >= 8;
                    v->setTotals(0.5f, 0.5f);
                    v48->setNote(midi + modelOffset, candidates[k]);
                    v48->setTotals(0.5f, 0.5f);
                    const double hz44 = voice_hz(*v, midi);
                    const double hz48 = voice_hz(*v48, midi, nullptr, nullptr, 48000.0);
                    const bool isPortable = hz44 > 0.0 && hz48 > 0.0 && std::fabs(voicing::cents(hz48, hz44)) < 4.0;
                    if (isRich && rich < 0)
                        rich = at;
                    if (isPortable && portable < 0)
                        portable = at;
                    if (isRich && isPortable)
                        both = at;
                }
                if (both >= 0)
                    rich = both;
                else if (portable >= 0)
                    rich = portable;
                const int chosen = rich >= 0 ? rich : steady;
                if (chosen >= 0)
                    centres[static_cast<std::size_t>(i)] = candidates[static_cast<std::size_t>(chosen)];
            }
        });
    for (std::thread& t : pool)
        t.join();

    auto master = std::make_unique<Authoring<Voice>>();
    master->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
    for (int i = 0; i < count; ++i)
        master->setNote(lowMidi + i + modelOffset, centres[static_cast<std::size_t>(i)]);
    // Vibrato depth: the lip-frequency swing that gives about 30 cents peak
    // to peak at full vibrato differs a lot from note to note (the bore holds
    // the pitch of some notes firmly), so each note's row is scaled by a trial.
    std::vector<float> depth(static_cast<std::size_t>(count), 0.0f);
    next = 0;
    pool.clear();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            auto v = std::make_unique<Authoring<Voice>>();
            v->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
            v->copyTablesFrom(*master);
            for (int i = next++; i < count; i = next++) {
                const int midi = lowMidi + i;
                const int n = midi + modelOffset;
                float a = 0.03f;
                for (int attempt = 0; attempt < 3; ++attempt) {
                    v->setVibratoDepth(n, a);
                    v->setTotals(0.5f, 0.5f);
                    v->setVibratoTotal(1.0f);
                    const double pp = vibrato_swing_cents(*v, midi);
                    if (!(pp > 1.0) || pp > 300.0) { // lost the note: back off
                        a *= 0.5f;
                        continue;
                    }
                    a = std::clamp(static_cast<float>(a * 30.0 / pp), 0.003f, 0.08f);
                    if (std::fabs(pp - 30.0) < 10.0)
                        break;
                }
                depth[static_cast<std::size_t>(i)] = a;
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (int i = 0; i < count; ++i)
        master->setVibratoDepth(lowMidi + i + modelOffset, depth[static_cast<std::size_t>(i)]);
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
                    tune[static_cast<std::size_t>(k)] = v->clampTuneValue(static_cast<float>(correction));
                }
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (int k = 0; k < count * 100; ++k)
        master->setTune(lowMidi + k / 100 + modelOffset, (k % 100) / 10, k % 10, tune[static_cast<std::size_t>(k)]);
    const bool saved = master->writePitchCorrection(0);

    std::fprintf(report, "\n%s: configuration and pitch correction %s\n", label, saved ? "saved" : "NOT SAVED");
    std::fprintf(report, "midi row  centre_p centre_g  bare_cents  voice_cents(P=0.5,T=0.5 nearest grid)  corr_min corr_max  vib_depth\n");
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
        std::fprintf(report, "%3d %3d %8.0f %6.2f %+9.1f%s  %+9.1f  %.3f %.3f  %.4f%s\n", midi, midi + modelOffset - 40,
            c.pressure, c.gain, c.cents, c.speaks ? "" : " (none)", hz > 0.0 ? voicing::cents(hz, target) : NAN, lo, hi,
            depth[static_cast<std::size_t>(i)], dead ? (" silent grid points: " + std::to_string(dead)).c_str() : "");
    }
    std::fflush(report);
    return silent;
}

// The "Instrument" attribute of a configuration preset file ("trumpet",
// "trombone_pitch_correction_0", ...), found by its text; empty when none.
std::string preset_instrument(const std::filesystem::path& file)
{
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return "";
    std::string head(4096, '\0');
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    for (const char* name : {"trumpet_pitch_correction_0", "trombone_pitch_correction_0", "trumpet", "trombone"})
        if (head.find(name) != std::string::npos)
            return name;
    return "";
}

// Harmonics of f within 40 dB of the strongest one (peak magnitudes of a
// Hann-windowed spectrum near each multiple of f).
int harmonics_within_40db(const std::vector<float>& x, std::size_t start, std::size_t length, double f)
{
    std::size_t size = 1;
    while (size < length)
        size <<= 1;
    std::vector<std::complex<double>> a(size, 0.0);
    for (std::size_t i = 0; i < length; ++i)
        a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(length - 1)));
    voicing::fft_in_place(a);
    const double bin = kRate / static_cast<double>(size);
    std::vector<double> peaks;
    for (int h = 1; h * f < kRate / 2 - 100.0; ++h) {
        const auto lo = static_cast<std::size_t>((h * f - 0.3 * f) / bin);
        const auto hi = static_cast<std::size_t>((h * f + 0.3 * f) / bin);
        double m = 0.0;
        for (std::size_t k = lo; k <= hi && k < size / 2; ++k)
            m = std::max(m, std::abs(a[k]));
        peaks.push_back(m);
    }
    const double top = peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end());
    int count = 0;
    for (double m : peaks)
        count += m > 0.0 && 20.0 * std::log10(m / top) > -40.0;
    return count;
}

// Plays every note with the saved configuration (pressure 0.5, timbre 0.5,
// vibrato off) at 44.1 and 48 kHz and reports the pitch, harmonics and level.
template <class Voice>
void verify(const char* label, int lowMidi, int highMidi, std::FILE* report)
{
    std::fprintf(report, "\n%s with the saved configuration, pressure 0.5, timbre 0.5, vibrato off:\n", label);
    std::fprintf(report, "midi  cents@44.1k  cents@48k  harmonics(40dB)  level_dB  spread_dB\n");
    int within5 = 0, total = 0;
    double worst = 0.0;
    for (int midi = lowMidi; midi <= highMidi; ++midi) {
        double cents[2] = {NAN, NAN};
        int harmonics = 0;
        double level = -300.0, spread = 0.0;
        const double rates[2] = {44100.0, 48000.0};
        for (int r = 0; r < 2; ++r) {
            auto v = std::make_unique<Voice>();
            v->prepare(nullptr, 0, static_cast<float>(rates[r]), 64, 0);
            v->noteOn(midi, 100);
            std::vector<float> x(static_cast<std::size_t>(2.0 * rates[r]));
            float block[64];
            float* channels[1] = {block};
            for (std::size_t i = 0; i + 64 <= x.size(); i += 64) {
                v->renderBlock(channels, 64);
                std::memcpy(x.data() + i, block, sizeof block);
            }
            const auto start = static_cast<std::size_t>(0.5 * rates[r]);
            const auto length = static_cast<std::size_t>(1.0 * rates[r]);
            const voicing::PitchResult p = voicing::measure_pitch(x, rates[r], start, length);
            const double target = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
            if (p.finite && p.acfHz > 0.0 && p.acfPeak > 0.8)
                cents[r] = voicing::cents(p.acfHz, target);
            if (r == 0) {
                level = p.rmsDb;
                spread = voicing::level_spread_db(x, start, length, static_cast<std::size_t>(0.1 * rates[r]));
                if (p.acfHz > 0.0)
                    harmonics = harmonics_within_40db(x, start, length, p.acfHz);
            }
        }
        ++total;
        within5 += std::fabs(cents[0]) <= 5.0;
        if (!std::isnan(cents[0]))
            worst = std::max(worst, std::fabs(cents[0]));
        std::fprintf(report, "%3d  %+9.1f  %+9.1f  %3d  %7.1f  %5.2f\n", midi, cents[0], cents[1], harmonics, level,
            spread);
    }
    std::fprintf(report, "%s: %d of %d notes within 5 cents at 44.1 kHz (worst sounding %.1f cents)\n", label,
        within5, total, worst);
    std::fflush(report);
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
    // Factory copies under telling names, then a fresh data folder that
    // receives them as factory presets, read back as a voice does at prepare.
    const std::filesystem::path saved = out / "data" / "save" / "config";
    const std::filesystem::path factory = out / "factory" / "save" / "config" / "Factory";
    std::filesystem::create_directories(factory);
    std::FILE* marker = std::fopen((factory / ".factory").c_str(), "wb");
    if (marker)
        std::fclose(marker);
    for (const auto& entry : std::filesystem::directory_iterator(saved)) {
        if (entry.path().extension() != ".cfg")
            continue;
        const std::string name = preset_instrument(entry.path());
        if (name.empty())
            continue;
        std::filesystem::copy_file(entry.path(), factory / (name + ".cfg"),
            std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::create_directories(out / "check");
    setenv("STRELO_DATA_DIR", (out / "check").c_str(), 1);
    InstrumentConfigurationStore::reset();
    verify<TrumpetClass>("trumpet", 52, 91, report);
    verify<TromboneClass>("trombone", 48, 84, report);
    std::fclose(report);
    return 0;
}
