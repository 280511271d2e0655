// lipvalve-voicing: authors the factory configuration of the brass voices and
// calibrates their pitch-correction tables.
//
//   lipvalve-voicing OUTDIR [THREADS]
//   lipvalve-voicing OUTDIR THREADS t|b KEY   one note again, the rest as shipped
//   lipvalve-voicing OUTDIR slurs t|b SAMPLES  the shipped configuration with
//       every note's slur time (short interpolation) set, at 44.1 kHz
//   lipvalve-voicing OUTDIR rises t|b FACTOR LOW HIGH  the shipped
//       configuration with the attack rise times of MIDI LOW..HIGH scaled
//   lipvalve-voicing OUTDIR kicks t|b FORCE:TIME|KEY=FORCE:TIME,...  the
//       shipped configuration with the kick of slurs into every note (or
//       into the keys listed) set, as factors on the note's own kick
//       (STRELO_VOICING_CENTRES="32000:0.20,..." tries those centres only)
//
// For every note of the trumpet (MIDI 52..91) and the trombone (MIDI 48..84):
//   1. the bare lip-valve model is rendered over a grid of breath pressures and
//      log reflection gains; the points that sustain closest to the note's
//      target (preferring the middle of the grid) become its candidate centres;
//   2. the candidates are heard through the voice (with the factory equaliser
//      materials, fresh voice per rendering): the note's centre is the best
//      steady one, preferring 8 harmonics within 40 dB up to MIDI 72, the same
//      pitch at 48 kHz and the same partial at the corners of the pressure and
//      timbre range; then legato arrivals from the neighbours are checked and
//      a note whose arrivals land in another regime takes another centre;
//   3. the note's pressure corners and timbre rows are spread around that
//      centre, with short attacks, a lip-buzz kick at note-on, a 100-sample
//      slur (short interpolation), a 6000-sample long one, a 5 Hz vibrato row, and the
//      configuration is saved
//      through the voice;
//   4. every (pressure, timbre) point of the 10 x 10 correction grid is played
//      through the voice in beginner mode and its pitch measured; the
//      correction is target / measured (trombone: read at half step, so
//      2 x target / measured), kept within what the resampler follows.
// OUTDIR receives the configuration presets (save/config/...) and a report.

#include <algorithm>
#include <array>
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
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "EqualizerVoicing.h"
#include "LegatoSurvey.h"
#include "LipValveProbe.h"
#include "PitchEstimate.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"
#include "utils/FileIO.h"
#include "tools/ToolHelp.h"

namespace {

using namespace OMVELA;

constexpr double kRate = 44100.0;
// The slur time at 44.1 kHz (the short interpolation) of each voice: of
// those scripts/brass-retime tries (data/voicing/README.md, "Slur time"),
// the one with which the fewest slurs miss a bound (with 2000 649 of the
// trombone's 732 slurs landed after 90 ms, the lips holding the old partial
// while the slide glided); the trumpet keeps 2000, with which the legato
// sweep's slurs played by hand all land.
constexpr int kTrumpetSlurSamples = 2000;
constexpr int kTromboneSlurSamples = 100;
// The trombone's lowest notes (MIDI LOW..HIGH) rise in `factor` of the
// others' attack times: of those scripts/brass-retime tries (data/voicing/
// README.md, "Quick rises"), the largest with which every note speaks within
// 45 ms at velocity 100 (with the others' times 48..53 took 52 to 60 ms);
// not 54, which a slur starts afresh and which then landed low.
struct QuickRise {
    int low, high;
    float factor;
};
constexpr QuickRise kTromboneQuickRise{48, 53, 0.35f};
// The kick a slur gives the trombone's lips, which already buzz, as factors
// on the note's own kick (force, time), by the slur's new note (MIDI 48..84):
// of those scripts/brass-retime tries (data/voicing/README.md, "Slur kicks"),
// for each note the one with which the fewest slurs into it miss a bound
// (with the full kick about half the slurs burst, the kick's long fall
// holding the new note up to 5 dB over its level for 0.2 s); the trumpet's
// likewise (MIDI 52..91).
struct SlurKick {
    float force, time;
};
constexpr SlurKick kFullKick{1.0f, 1.0f};
constexpr SlurKick kTromboneSlurKicks[37] = {
    {1.0f, 0.3f}, {1.0f, 0.5f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {0.7f, 1.0f},  // 48..53
    {1.0f, 1.0f}, {1.0f, 1.0f}, {0.5f, 1.0f}, {0.7f, 1.0f}, {0.7f, 0.3f}, {1.0f, 0.1f},  // 54..59
    {1.0f, 0.1f}, {1.0f, 1.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}, {0.7f, 1.0f}, {0.7f, 0.1f},  // 60..65
    {0.5f, 0.3f}, {0.0f, 1.0f}, {0.3f, 0.3f}, {0.3f, 1.0f}, {0.7f, 0.3f}, {1.0f, 1.0f},  // 66..71
    {1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {0.3f, 1.0f},  // 72..77
    {1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {0.3f, 1.0f}, {0.0f, 1.0f},  // 78..83
    {0.5f, 1.0f},                                                                        // 84
};
constexpr SlurKick kTrumpetSlurKicks[40] = {
    {0.0f, 1.0f}, {0.7f, 0.3f}, {1.0f, 0.1f}, {1.0f, 0.3f}, {1.0f, 0.5f}, {1.0f, 0.3f},   // 52..57
    {1.0f, 0.5f}, {1.0f, 0.5f}, {1.0f, 0.5f}, {1.0f, 0.5f}, {1.0f, 1.0f}, {1.0f, 0.5f},   // 58..63
    {1.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {0.7f, 1.0f}, {0.5f, 1.0f}, {1.0f, 1.0f},   // 64..69
    {1.0f, 1.0f}, {1.0f, 1.0f}, {0.7f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.5f}, {0.7f, 1.0f},   // 70..75
    {1.0f, 1.0f}, {0.3f, 1.0f}, {0.5f, 0.5f}, {1.0f, 0.5f}, {0.3f, 1.0f}, {0.3f, 1.0f},   // 76..81
    {0.5f, 1.0f}, {0.5f, 1.0f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {0.3f, 1.0f}, {0.3f, 1.0f},   // 82..87
    {0.7f, 0.3f}, {1.0f, 1.0f}, {0.3f, 1.0f}, {0.5f, 0.5f},                               // 88..91
};
const double kPressures[] = {14000, 16000, 18000, 20000, 22000, 25000, 28000, 32000};
const double kGains[] = {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3};
constexpr std::size_t kCandidates = 14;      // heard first
constexpr std::size_t kMoreCandidates = 48;  // heard while none of the first is rich and portable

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
    for (std::size_t k = 0; k < ranked.size() && k < kMoreCandidates; ++k)
        out.push_back(ranked[k].second);
    if (out.empty())
        out.push_back(Centre{});
    return out;
}

template <class T>
std::array<T, InstrumentClass::kNoteCount> make_filled(T v)
{
    std::array<T, InstrumentClass::kNoteCount> a;
    a.fill(v);
    return a;
}

// Voice with its tables open to the tool.
template <class Voice>
struct Authoring : Voice {
    // Prepares the voice at a rate and gives it the factory equaliser materials.
    void prepareAt(float rate)
    {
        this->prepare(nullptr, 0, rate, 64, 0);
        const bool trombone = this->m_model_kind == InstrumentClass::kTrombone;
        voicing::apply_equalizer_voicing(*this->m_equalizer,
            trombone ? voicing::trombone_equalizer() : voicing::trumpet_equalizer());
    }
    // Lip-buzz kick of each note (force, samples at 44.1 kHz).
    // Shared by every voice of the tool (a note's kick is the same everywhere).
    static inline std::array<float, InstrumentClass::kNoteCount> kickForce = make_filled(10.0f);
    static inline std::array<int, InstrumentClass::kNoteCount> kickTime = make_filled(6000);
    // The tool's voices take their tables from the tool, never from the store
    // (which is shared and not meant for several threads at once).
    bool readConfiguration(float) override { return false; }
    void setNote(int n, const Centre& c)
    {
        // Sample counts are given at 44.1 kHz (the presets keep them in seconds).
        const float r = this->m_model_rate / 44100.0f;
        auto at = [r](int samples) { return static_cast<int>(static_cast<float>(samples) * r); };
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
                const int plainRise = 600 + 400 * k + 800 * q;
                const bool quick = trombone && n >= kTromboneQuickRise.low && n <= kTromboneQuickRise.high;
                const int rise = quick ? std::max(1, static_cast<int>(std::lround(static_cast<float>(plainRise)
                                                          * kTromboneQuickRise.factor)))
                                       : plainRise;
                this->m_tab_attack_pressure_time[k][q][n] = at(rise);
                this->m_tab_attack_pressure_decay[k][q][n] = at(100);
                this->m_tab_attack_pressure_start[k][q][n] = 0.0f;
                this->m_tab_attack_pressure_over[k][q][n] = 0.0f;
                this->m_tab_attack_damping_time[k][q][n] = at(rise);
                this->m_tab_attack_damping_decay[k][q][n] = at(100);
                this->m_tab_attack_noise_time[k][q][n] = at(rise);
                this->m_tab_attack_noise_decay[k][q][n] = at(100);
                this->m_tab_attack_noise_start[k][q][n] = 0.0f;
                // A lip-buzz kick at the note's own frequency starts the lips at
                // once and in the note's own regime, fresh or legato (without it
                // some low trombone notes take half a second to speak, and a few
                // bistable notes land a semitone or two off after a legato
                // move): force 10 falling to 0 over 6000 samples.
                this->m_tab_lips_force_time[k][q][n] = at(kickTime[n]);
                this->m_tab_lips_force_start[k][q][n] = kickForce[n];
                this->m_tab_release[k][q][n] = static_cast<float>(at(2000));
            }
        for (int q = 0; q < 2; ++q) {
            this->m_tab_interpolation[0][q][n] = at(trombone ? kTromboneSlurSamples : kTrumpetSlurSamples);
            this->m_tab_interpolation[1][q][n] = at(6000);
        }
        this->m_tab_vibrato_pressure_amplitude[0][n] = 0.0f;
        this->m_tab_vibrato_pressure_amplitude[1][n] = 0.012f;
        this->m_tab_vibrato_noise_amplitude[0][n] = 0.0f;
        this->m_tab_vibrato_noise_amplitude[1][n] = 0.2f;
        this->m_tab_vibrato_pm_amplitude[0][n] = 0.0f;
        this->m_tab_vibrato_pm_amplitude[1][n] = 0.1f;
        this->m_tab_vibrato_freq[0][n] = 4.5f;
        this->m_tab_vibrato_freq[1][n] = 5.5f;
        this->m_tab_lips_force_target[0][n] = this->m_tab_lips_force_target[1][n] = 0.0f;
        // The trumpet plays an octave down in the model (model note n is MIDI n + 12).
        const SlurKick slurKick = trombone ? (n >= 48 && n <= 84 ? kTromboneSlurKicks[n - 48] : kFullKick)
                                           : (n >= 40 && n <= 79 ? kTrumpetSlurKicks[n - 40] : kFullKick);
        setSlurKick(n, slurKick.force, slurKick.time);
        // The voice buzzes a note at the frequency its model sounds before
        // correction (its note frequency over its correction); here the bare
        // model's pitch at the centre stands for the correction.
        setBuzzCents(n, c.cents);
    }
    // The buzz frequency the voice itself derives at prepare: the note
    // frequency over the mean correction of the middle grid cells.
    void buzzFromCorrection(int n)
    {
        const auto& t = this->m_tune_data[n][0];
        const float tune = 0.25f * (t[4][4] + t[4][5] + t[5][4] + t[5][5]);
        this->m_lips_force_frequency[n] = std::clamp((this->m_note_frequency[n] / tune - 50.0f) / 9950.0f, 0.0f, 1.0f);
    }
    float tuneAt(int n, int i, int j) const { return this->m_tune_data[n][0][i][j]; }
    // The shipped configuration and pitch correction, as a voice reads them.
    bool readShipped() { return InstrumentClass::readConfiguration(static_cast<float>(kRate)); }
    // The kick a note's tables hold (attack kind 0, first row).
    std::pair<float, int> kickOf(int n) const
    {
        return {this->m_tab_lips_force_start[0][0][n], this->m_tab_lips_force_time[0][0][n]};
    }
    void setBuzzCents(int n, double cents)
    {
        const double buzz = static_cast<double>(this->m_note_frequency[n]) * std::pow(2.0, cents / 1200.0);
        this->m_lips_force_frequency[n] = std::clamp(static_cast<float>((buzz - 50.0) / 9950.0), 0.0f, 1.0f);
    }
    void setTotals(float pressure, float timbre)
    {
        this->m_base[InstrumentClass::kPressure] = pressure;
        this->m_base[InstrumentClass::kTimbre] = timbre;
        this->m_base[InstrumentClass::kVibrato] = 0.0f;
    }
    void setTune(int n, int i, int j, float v) { this->m_tune_data[n][0][i][j] = v; }
    void setVibratoDepth(int n, float amplitude) { this->m_tab_vibrato_pressure_amplitude[1][n] = amplitude; }
    // The attack's rise times (pressure, lip damping, noise; every attack
    // kind and row) scaled by `factor`.
    void scaleRises(int n, float factor)
    {
        for (int k = 0; k < InstrumentClass::kAttackKinds; ++k)
            for (int q = 0; q < 2; ++q)
                for (int* t : {&this->m_tab_attack_pressure_time[k][q][n], &this->m_tab_attack_damping_time[k][q][n],
                               &this->m_tab_attack_noise_time[k][q][n]})
                    *t = std::max(1, static_cast<int>(std::lround(static_cast<float>(*t) * factor)));
    }
    // The kick a slur into the note gives (factors on its own kick's force and time).
    void setSlurKick(int n, float force, float time)
    {
        this->m_tab_slur_kick[0][n] = force;
        this->m_tab_slur_kick[1][n] = time;
    }
    // The slur time (short interpolation, both rows), given at 44.1 kHz.
    void setSlurTime(int n, int samples)
    {
        for (int q = 0; q < 2; ++q)
            this->m_tab_interpolation[0][q][n] = static_cast<int>(static_cast<float>(samples) * this->m_model_rate / 44100.0f);
    }
    float vibratoDepth(int n) const { return this->m_tab_vibrato_pressure_amplitude[1][n]; }
    void setVibratoTotal(float v) { this->m_base[InstrumentClass::kVibrato] = v; }
    double getOutputRate() const { return this->m_half_rate ? 2.0 * this->m_model_rate : this->m_model_rate; }
    void copyTablesFrom(const Authoring& other)
    {
        std::copy(std::begin(other.m_lips_force_frequency), std::end(other.m_lips_force_frequency),
            std::begin(this->m_lips_force_frequency));
        static_cast<InstrumentNoteTables&>(*this) = static_cast<const InstrumentNoteTables&>(other);
    }
};

// One note played on a fresh voice that has the tables of `tables`: pitch,
// level steadiness and harmonics over 0.5 s .. the end (pitch and harmonics
// over 1 s from 0.5 s). With `from` >= 0 the note arrives legato from that
// note, held 0.6 s first. hz is 0 when no steady pitch is found.
struct Heard {
    double hz = 0.0;
    double spread = 0.0;
    int harmonics = 0;
};

template <class Voice>
Heard hear(const Authoring<Voice>& tables, int midi, float pressure, float timbre, double seconds = 1.5,
    int from = -1)
{
    auto v = std::make_unique<Authoring<Voice>>();
    const double rate = tables.getOutputRate();
    v->prepareAt(static_cast<float>(rate));
    v->copyTablesFrom(tables);
    v->setTotals(pressure, timbre);
    float block[64];
    float* channels[1] = {block};
    if (from >= 0) {
        v->noteOn(from, 100);
        for (int b = 0; b < static_cast<int>(0.6 * rate) / 64; ++b)
            v->renderBlock(channels, 64);
    }
    v->noteOn(midi, 100);
    std::vector<float> x(static_cast<std::size_t>(seconds * rate) / 64 * 64);
    for (std::size_t i = 0; i < x.size(); i += 64) {
        v->renderBlock(channels, 64);
        std::memcpy(x.data() + i, block, sizeof block);
    }
    const auto start = static_cast<std::size_t>(0.5 * rate);
    const auto length = std::min(static_cast<std::size_t>(rate), x.size() - start);
    const voicing::PitchResult p = voicing::measure_pitch(x, rate, start, length);
    Heard h;
    h.spread = voicing::level_spread_db(x, start, x.size() - start, static_cast<std::size_t>(0.1 * rate));
    if (!p.finite || p.acfPeak < 0.8 || p.acfHz <= 0.0)
        return h;
    h.hz = p.acfHz;
    h.harmonics = voicing::harmonics_within_40db(x, rate, start, length, p.acfHz);
    return h;
}

double midi_hz(int midi)
{
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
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

// A candidate centre of a note as heard through the voice.
struct Judged {
    int candidate = -1;
    double penalty = 1e9;
};

template <class Voice>
int voice_instrument(const char* label, int lowMidi, int highMidi, int modelOffset, int threads, std::FILE* report)
{
    const int count = highMidi - lowMidi + 1;
    std::vector<Centre> centres(static_cast<std::size_t>(count));
    std::vector<std::vector<Centre>> candidateLists(static_cast<std::size_t>(count));
    std::vector<std::vector<Judged>> judged(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    // Pass 1: per note, the best of its candidate centres heard through the
    // voice (fresh voice for every rendering, as a note played from rest).
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            auto v = std::make_unique<Authoring<Voice>>();
            v->prepareAt(static_cast<float>(kRate));
            auto v48 = std::make_unique<Authoring<Voice>>();
            v48->prepareAt(48000.0f);
            for (int i = next++; i < count; i = next++) {
                const int midi = lowMidi + i;
                const std::vector<Centre> candidates = find_centres(midi + modelOffset);
                candidateLists[static_cast<std::size_t>(i)] = candidates;
                centres[static_cast<std::size_t>(i)] = candidates.front();
                // Steady: one pitch over the middle cells of the correction grid
                // and at pressure 0.5 / timbre 0.5, level within 1 dB while held.
                // Then, best first: rich in harmonics (8 within 40 dB up to
                // MIDI 72), the same pitch at 48 kHz (one correction table
                // serves every rate; 96 kHz runs the model at 48 kHz), rank.
                std::vector<Judged>& list = judged[static_cast<std::size_t>(i)];
                // No candidate steady and robust with the full kick: a gentle
                // kick, and the buzz-frequency robustness is not asked for.
                for (int attempt = 0; attempt < 2 && list.empty(); ++attempt) {
                if (attempt == 1) {
                    Authoring<Voice>::kickForce[static_cast<std::size_t>(midi + modelOffset)] = 1.0f;
                    Authoring<Voice>::kickTime[static_cast<std::size_t>(midi + modelOffset)] = 2000;
                }
                for (std::size_t k = 0; k < candidates.size(); ++k) {
                    const bool goodFound = std::any_of(list.begin(), list.end(), [](const Judged& j) { return j.penalty < 20.0; });
                    if (k >= kCandidates && goodFound)
                        break;
                    v->setNote(midi + modelOffset, candidates[k]);
                    v48->setNote(midi + modelOffset, candidates[k]);
                    double lo = 1e9, hi = -1e9, spread = 0.0;
                    int fewest = 1000;
                    const float points[5][2] = {{4, 4}, {4, 5}, {5, 4}, {5, 5}, {4.5f, 4.5f}};
                    for (const auto& pt : points) {
                        const Heard h = hear(*v, midi, pt[0] / 9.0f, pt[1] / 9.0f, 2.2);
                        spread = std::max(spread, h.spread);
                        fewest = std::min(fewest, h.harmonics);
                        const double cts = h.hz > 0.0 ? voicing::cents(h.hz, midi_hz(midi)) : 1e6;
                        lo = std::min(lo, cts);
                        hi = std::max(hi, cts);
                    }
                    if (!(hi - lo < 20.0 && std::fabs(lo) < 150.0 && spread < 1.0))
                        continue;
                    const Heard h44 = hear(*v, midi, 0.5f, 0.5f, 1.5);
                    const Heard h48 = hear(*v48, midi, 0.5f, 0.5f, 1.5);
                    // The regime must not hang on the exact buzz frequency (the
                    // voice derives it from the correction measured later).
                    bool robust = h44.hz > 0.0;
                    for (double shift : {-12.0, 12.0}) {
                        if (!robust)
                            break;
                        v->setBuzzCents(midi + modelOffset, candidates[k].cents + shift);
                        const Heard h = hear(*v, midi, 0.5f, 0.5f, 1.5);
                        robust = h.hz > 0.0 && std::fabs(voicing::cents(h.hz, h44.hz)) < 5.0;
                    }
                    v->setBuzzCents(midi + modelOffset, candidates[k].cents);
                    if (!robust && attempt == 0)
                        continue;
                    const double apart = h44.hz > 0.0 && h48.hz > 0.0 ? std::fabs(voicing::cents(h48.hz, h44.hz)) : 100.0;
                    const bool rich = midi > 72 || fewest >= 8;
                    // The corners of the pressure and timbre range stay on the
                    // same partial (a jump there spoils the correction around it).
                    const double mid = 0.5 * (lo + hi);
                    bool cornersHold = true;
                    for (const auto& pt : {std::pair{0.0f, 0.0f}, std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}, std::pair{1.0f, 1.0f}}) {
                        if (!cornersHold)
                            break;
                        const Heard h = hear(*v, midi, pt.first, pt.second, 1.5);
                        cornersHold = h.hz > 0.0 && std::fabs(voicing::cents(h.hz, midi_hz(midi)) - mid) < 60.0;
                    }
                    Judged j;
                    j.candidate = static_cast<int>(k);
                    j.penalty = 0.25 * static_cast<double>(k) + (rich ? 0.0 : 100.0)
                        + (apart < 2.5 ? 0.0 : apart < 4.0 ? 20.0 : 60.0) + (cornersHold ? 0.0 : 40.0);
                    list.push_back(j);
                }
                }
                std::sort(list.begin(), list.end(), [](const Judged& a, const Judged& b) { return a.penalty < b.penalty; });
                if (!list.empty())
                    centres[static_cast<std::size_t>(i)] = candidates[static_cast<std::size_t>(list.front().candidate)];
            }
        });
    for (std::thread& t : pool)
        t.join();

    // Pass 2: legato arrivals. A note whose centre lets a legato arrival from
    // a neighbour settle in another regime than a fresh attack (some notes
    // are bistable) takes the next acceptable candidate that does not.
    std::vector<int> legatoMisses(static_cast<std::size_t>(count), 0);
    {
        auto base = std::make_unique<Authoring<Voice>>();
        base->prepareAt(static_cast<float>(kRate));
        for (int i = 0; i < count; ++i)
            base->setNote(lowMidi + i + modelOffset, centres[static_cast<std::size_t>(i)]);
        next = 0;
        pool.clear();
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                auto v = std::make_unique<Authoring<Voice>>();
                v->prepareAt(static_cast<float>(kRate));
                v->copyTablesFrom(*base);
                for (int i = next++; i < count; i = next++) {
                    const int midi = lowMidi + i;
                    const std::vector<Judged>& list = judged[static_cast<std::size_t>(i)];
                    auto misses = [&](const Centre& c) {
                        v->setNote(midi + modelOffset, c);
                        const Heard fresh = hear(*v, midi, 0.5f, 0.5f, 1.5);
                        if (fresh.hz <= 0.0)
                            return 100;
                        int bad = 0;
                        for (int d : {-7, -5, -2, -1, 1, 2, 5, 7}) {
                            const int from = midi + d;
                            if (from < lowMidi || from > highMidi)
                                continue;
                            const Heard h = hear(*v, midi, 0.5f, 0.5f, 1.5, from);
                            bad += !(h.hz > 0.0) || std::fabs(voicing::cents(h.hz, fresh.hz)) > 5.0;
                        }
                        return bad;
                    };
                    Centre best = centres[static_cast<std::size_t>(i)];
                    int fewest = misses(best);
                    // Only candidates that stay rich, hold their corners and keep
                    // their pitch within 4 cents at 48 kHz are tried.
                    const double limit = list.empty() ? 0.0 : std::max(40.0, std::floor(list.front().penalty / 20.0) * 20.0 + 20.0);
                    for (std::size_t k = 1; k < list.size() && fewest > 0; ++k) {
                        if (list[k].penalty >= limit)
                            break;
                        const Centre c = candidateLists[static_cast<std::size_t>(i)][static_cast<std::size_t>(list[k].candidate)];
                        const int m = misses(c);
                        if (m < fewest) {
                            fewest = m;
                            best = c;
                        }
                    }
                    v->setNote(midi + modelOffset, centres[static_cast<std::size_t>(i)]); // neighbours see pass 1
                    centres[static_cast<std::size_t>(i)] = best;
                    legatoMisses[static_cast<std::size_t>(i)] = fewest;
                }
            });
        for (std::thread& t : pool)
            t.join();
    }

    auto master = std::make_unique<Authoring<Voice>>();
    master->prepareAt(static_cast<float>(kRate));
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
            v->prepareAt(static_cast<float>(kRate));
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

    // Calibration: one voice per thread, each with the master's tables.
    std::vector<float> tune(static_cast<std::size_t>(count * 100), 1.0f);
    std::vector<double> measured(static_cast<std::size_t>(count * 100), 0.0);
    next = 0;
    pool.clear();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int k = next++; k < count * 100; k = next++) {
                const int i = k / 100, pi = (k % 100) / 10, ti = k % 10;
                const int midi = lowMidi + i;
                const double hz = hear(*master, midi, static_cast<float>(pi) / 9.0f, static_cast<float>(ti) / 9.0f).hz;
                const double target = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
                measured[static_cast<std::size_t>(k)] = hz;
                if (hz > 0.0) {
                    // The voice's output already includes the trombone's half step.
                    const double correction = target / hz;
                    tune[static_cast<std::size_t>(k)] = master->clampTuneValue(static_cast<float>(correction));
                }
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (int k = 0; k < count * 100; ++k)
        master->setTune(lowMidi + k / 100 + modelOffset, (k % 100) / 10, k % 10, tune[static_cast<std::size_t>(k)]);
    for (int i = 0; i < count; ++i)
        master->buzzFromCorrection(lowMidi + i + modelOffset);

    // Read-back check: every note as the voice will play it from the presets
    // (pressure 0.5, timbre 0.5, buzz from its correction). A note that does
    // not land within 3 cents takes its next acceptable centre, calibrated on
    // its own, until one does.
    std::vector<int> retried(static_cast<std::size_t>(count), 0);
    {
        auto lands = [&](Authoring<Voice>& tables, int midi) {
            const Heard h = hear(tables, midi, 0.5f, 0.5f, 1.5);
            return h.hz > 0.0 && std::fabs(voicing::cents(h.hz, midi_hz(midi))) < 3.0;
        };
        std::mutex masterLock;
        next = 0;
        pool.clear();
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                auto v = std::make_unique<Authoring<Voice>>();
                v->prepareAt(static_cast<float>(kRate));
                {
                    std::lock_guard<std::mutex> hold(masterLock);
                    v->copyTablesFrom(*master);
                }
                for (int i = next++; i < count; i = next++) {
                    const int midi = lowMidi + i;
                    const int n = midi + modelOffset;
                    if (lands(*v, midi))
                        continue;
                    const std::vector<Judged>& list = judged[static_cast<std::size_t>(i)];
                    for (std::size_t k = 0; k < list.size() && retried[static_cast<std::size_t>(i)] < 6; ++k) {
                        const Centre c = candidateLists[static_cast<std::size_t>(i)][static_cast<std::size_t>(list[k].candidate)];
                        if (c.pressure == centres[static_cast<std::size_t>(i)].pressure && c.gain == centres[static_cast<std::size_t>(i)].gain)
                            continue;
                        ++retried[static_cast<std::size_t>(i)];
                        v->setNote(n, c);
                        for (int g = 0; g < 100; ++g) {
                            const double hz = hear(*v, midi, static_cast<float>(g / 10) / 9.0f, static_cast<float>(g % 10) / 9.0f).hz;
                            v->setTune(n, g / 10, g % 10, hz > 0.0 ? v->clampTuneValue(static_cast<float>(midi_hz(midi) / hz)) : 1.0f);
                            measured[static_cast<std::size_t>(i * 100 + g)] = hz;
                        }
                        v->buzzFromCorrection(n);
                        if (lands(*v, midi)) {
                            std::lock_guard<std::mutex> hold(masterLock);
                            centres[static_cast<std::size_t>(i)] = c;
                            master->setNote(n, c);
                            for (int g = 0; g < 100; ++g) {
                                master->setTune(n, g / 10, g % 10, v->tuneAt(n, g / 10, g % 10));
                                tune[static_cast<std::size_t>(i * 100 + g)] = v->tuneAt(n, g / 10, g % 10);
                            }
                            master->buzzFromCorrection(n);
                            break;
                        }
                    }
                }
            });
        for (std::thread& t : pool)
            t.join();
    }
    master->writeConfiguration();
    bool saved = master->writePitchCorrection(0);

    // The same check through the voice as it plays from the saved presets;
    // a few notes are chaotic enough to land elsewhere there. One at a time:
    // the configuration store is shared.
    {
        auto productLands = [&](int midi) {
            InstrumentConfigurationStore::reset();
            auto p = std::make_unique<Voice>();
            p->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
            p->setParameter(4 * InstrumentClass::kPressure, 0.5f);
            p->setParameter(4 * InstrumentClass::kTimbre, 0.5f);
            p->noteOn(midi, 100);
            std::vector<float> x(static_cast<std::size_t>(1.5 * kRate) / 64 * 64);
            float block[64];
            float* channels[1] = {block};
            for (std::size_t k = 0; k < x.size(); k += 64) {
                p->renderBlock(channels, 64);
                std::memcpy(x.data() + k, block, sizeof block);
            }
            const voicing::PitchResult r = voicing::measure_pitch(x, kRate, 22050, 44100);
            return r.acfHz > 0.0 && r.acfPeak > 0.8 && std::fabs(voicing::cents(r.acfHz, midi_hz(midi))) < 3.0;
        };
        auto v = std::make_unique<Authoring<Voice>>();
        v->prepareAt(static_cast<float>(kRate));
        for (int i = 0; i < count; ++i) {
            const int midi = lowMidi + i;
            const int n = midi + modelOffset;
            if (productLands(midi))
                continue;
            const Centre original = centres[static_cast<std::size_t>(i)];
            std::vector<float> originalTune(100);
            for (int g = 0; g < 100; ++g)
                originalTune[static_cast<std::size_t>(g)] = master->tuneAt(n, g / 10, g % 10);
            bool fixed = false;
            // The acceptable candidates first, then the others in rank order.
            std::vector<int> order;
            for (const Judged& j : judged[static_cast<std::size_t>(i)])
                order.push_back(j.candidate);
            for (int k = 0; k < static_cast<int>(candidateLists[static_cast<std::size_t>(i)].size()); ++k)
                if (std::find(order.begin(), order.end(), k) == order.end())
                    order.push_back(k);
            // A note that no centre saves with its kick tries a gentler one.
            const std::pair<float, int> firstKick{master->kickForce[static_cast<std::size_t>(n)], master->kickTime[static_cast<std::size_t>(n)]};
            const std::pair<float, int> kicks[3] = {firstKick, {1.0f, 2000}, {0.0f, 100}};
            for (std::size_t t = 0; t < 3 * order.size() && retried[static_cast<std::size_t>(i)] < 48 && !fixed; ++t) {
                const std::size_t k = t % order.size();
                if (k == 0) {
                    master->kickForce[static_cast<std::size_t>(n)] = v->kickForce[static_cast<std::size_t>(n)] = kicks[t / order.size()].first;
                    master->kickTime[static_cast<std::size_t>(n)] = v->kickTime[static_cast<std::size_t>(n)] = kicks[t / order.size()].second;
                }
                if (k >= 16) // the first 16 of each kick
                    continue;
                const Centre c = candidateLists[static_cast<std::size_t>(i)][static_cast<std::size_t>(order[k])];
                if (t < order.size() && c.pressure == original.pressure && c.gain == original.gain)
                    continue;
                ++retried[static_cast<std::size_t>(i)];
                v->copyTablesFrom(*master);
                v->setNote(n, c);
                for (int g = 0; g < 100; ++g) {
                    const double hz = hear(*v, midi, static_cast<float>(g / 10) / 9.0f, static_cast<float>(g % 10) / 9.0f).hz;
                    v->setTune(n, g / 10, g % 10, hz > 0.0 ? v->clampTuneValue(static_cast<float>(midi_hz(midi) / hz)) : 1.0f);
                    measured[static_cast<std::size_t>(i * 100 + g)] = hz;
                }
                master->setNote(n, c);
                for (int g = 0; g < 100; ++g)
                    master->setTune(n, g / 10, g % 10, v->tuneAt(n, g / 10, g % 10));
                master->buzzFromCorrection(n);
                master->writeConfiguration();
                master->writePitchCorrection(0);
                fixed = productLands(midi);
                if (fixed)
                    centres[static_cast<std::size_t>(i)] = c;
            }
            if (!fixed) { // back to the first choice
                master->kickForce[static_cast<std::size_t>(n)] = firstKick.first;
                master->kickTime[static_cast<std::size_t>(n)] = firstKick.second;
                master->setNote(n, original);
                for (int g = 0; g < 100; ++g)
                    master->setTune(n, g / 10, g % 10, originalTune[static_cast<std::size_t>(g)]);
                master->buzzFromCorrection(n);
            }
            for (int g = 0; g < 100; ++g)
                tune[static_cast<std::size_t>(i * 100 + g)] = master->tuneAt(n, g / 10, g % 10);
        }
        master->writeConfiguration();
        saved = master->writePitchCorrection(0);
        InstrumentConfigurationStore::reset();
    }

    std::fprintf(report, "\n%s: configuration and pitch correction %s\n", label, saved ? "saved" : "NOT SAVED");
    std::fprintf(report, "midi row  centre_p centre_g  bare_cents  voice_cents(P=0.5,T=0.5 nearest grid)  corr_min corr_max  vib_depth  legato_misses  retried\n");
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
        std::fprintf(report, "%3d %3d %8.0f %6.2f %+9.1f%s  %+9.1f  %.3f %.3f  %.4f  %d  %d%s\n", midi,
            midi + modelOffset - 40, c.pressure, c.gain, c.cents, c.speaks ? "" : " (none)",
            hz > 0.0 ? voicing::cents(hz, target) : NAN, lo, hi, depth[static_cast<std::size_t>(i)],
            legatoMisses[static_cast<std::size_t>(i)], retried[static_cast<std::size_t>(i)],
            dead ? (" silent grid points: " + std::to_string(dead)).c_str() : "");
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

// Plays every note with the saved configuration (pressure 0.5, timbre 0.5,
// vibrato off) at 44.1, 48 and 96 kHz and reports the pitch, harmonics and
// level: the voice's own output and, with the kit's mix gain for the
// instrument (x 128 trumpet, x 8 trombone, then x 2), the slot's level in the
// kit's mix before its effect section and master stage.
template <class Voice>
void verify(const char* label, int lowMidi, int highMidi, double mixGain, std::FILE* report)
{
    std::fprintf(report, "\n%s with the saved configuration, pressure 0.5, timbre 0.5, vibrato off:\n", label);
    std::fprintf(report,
        "midi  cents@44.1k  cents@48k  cents@96k  harmonics(40dB)  level_dB  in_mix_dB  spread_dB\n");
    int within5 = 0, total = 0, portable = 0, rich = 0, richTotal = 0, steady = 0;
    double worst = 0.0, worstApart = 0.0, levelSum = 0.0;
    for (int midi = lowMidi; midi <= highMidi; ++midi) {
        double cents[3] = {NAN, NAN, NAN};
        int harmonics = 0;
        double level = -300.0, spread = 0.0;
        const double rates[3] = {44100.0, 48000.0, 96000.0};
        for (int r = 0; r < 3; ++r) {
            auto v = std::make_unique<Voice>();
            v->prepare(nullptr, 0, static_cast<float>(rates[r]), 64, 0);
            v->setParameter(4 * InstrumentClass::kPressure, 0.5f);
            v->setParameter(4 * InstrumentClass::kTimbre, 0.5f);
            v->noteOn(midi, 100);
            std::vector<float> x(static_cast<std::size_t>(2.2 * rates[r]));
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
                spread = voicing::level_spread_db(x, start, x.size() - start, static_cast<std::size_t>(0.1 * rates[r]));
                if (p.acfHz > 0.0)
                    harmonics = voicing::harmonics_within_40db(x, rates[r], start, length, p.acfHz);
            }
        }
        ++total;
        within5 += std::fabs(cents[0]) <= 5.0;
        if (!std::isnan(cents[0]))
            worst = std::max(worst, std::fabs(cents[0]));
        const double apart = std::max(std::fabs(cents[1] - cents[0]), std::fabs(cents[2] - cents[0]));
        portable += apart <= 5.0;
        if (!std::isnan(apart))
            worstApart = std::max(worstApart, apart);
        if (midi <= 72) {
            ++richTotal;
            rich += harmonics >= 8;
        }
        steady += spread <= 1.0;
        const double inMix = level + 20.0 * std::log10(2.0 * mixGain);
        levelSum += inMix;
        std::fprintf(report, "%3d  %+9.1f  %+9.1f  %+9.1f  %3d  %7.1f  %7.1f  %5.2f\n", midi, cents[0], cents[1],
            cents[2], harmonics, level, inMix, spread);
    }
    std::fprintf(report, "%s: %d of %d notes within 5 cents at 44.1 kHz (worst sounding %.1f cents)\n", label,
        within5, total, worst);
    std::fprintf(report, "%s: %d of %d notes within 5 cents of their 44.1 kHz pitch at 48 and 96 kHz (worst %.1f)\n",
        label, portable, total, worstApart);
    std::fprintf(report, "%s: %d of %d notes up to MIDI 72 with 8 or more harmonics within 40 dB\n", label, rich,
        richTotal);
    std::fprintf(report, "%s: %d of %d notes with a level steady within 1 dB; mean level in the mix %.1f dB\n", label,
        steady, total, levelSum / total);
    std::fflush(report);
}

// A legato slur of the shipped voice played through the product path:
// every slur of 1 to 12 semitones into and out of `midi` lands within
// 10 cents of the note played (and starts within 5), and so does every slur
// of the hand shape (see hand_moves).
template <class Voice>
int product_slur_misses(int midi, int lowMidi, int highMidi, std::string* detail)
{
    const bool trombone = std::is_same_v<Voice, TromboneClass>;
    std::vector<voicing::legato::Move> moves;
    for (int s = 1; s <= 12; ++s)
        for (int d : {-1, 1}) {
            const int other = midi + d * s;
            if (other < lowMidi || other > highMidi)
                continue;
            moves.push_back({trombone, other, midi});
            moves.push_back({trombone, midi, other});
        }
    // Then as a player tries it: held short and long, soft and full (the
    // first note is judged on its landing only, a short one is still settling).
    const std::size_t surveyed = moves.size();
    const std::vector<voicing::legato::Move> byHand = voicing::legato::hand_moves(trombone, midi);
    moves.insert(moves.end(), byHand.begin(), byHand.end());
    InstrumentConfigurationStore::reset();
    const std::vector<voicing::legato::Landing> got = voicing::legato::play_all(moves, 0.6, 0.5, 0.5);
    int bad = 0;
    for (std::size_t i = 0; i < moves.size(); ++i)
        if (!(std::fabs(got[i].after) < 10.0 && (i >= surveyed || std::fabs(got[i].before) < 5.0))) {
            ++bad;
            if (detail) {
                char buf[64];
                if (moves[i].velocity > 0)
                    std::snprintf(buf, sizeof buf, " %d->%d(%.1fs,v%d):%+.0f", moves[i].from, moves[i].to,
                        moves[i].hold, moves[i].velocity, got[i].after);
                else
                    std::snprintf(buf, sizeof buf, " %d->%d:%+.0f", moves[i].from, moves[i].to, got[i].after);
                *detail += buf;
            }
        }
    return bad;
}

// Re-voices one note from the shipped presets, keeping every other note as it
// ships: the note's candidate centres (and kicks: its own, full, gentle, none,
// short ones) are tried in rank order; each is calibrated over the correction
// grid and saved, and the first that plays from the saved presets in tune
// (within 3 cents fresh, the same pitch at 48 and 96 kHz within 4.5 cents, 8
// harmonics within 40 dB up to MIDI 72, level steady within 1 dB), speaks
// promptly from rest (10 % of its held level within 15 ms, 50 % within 25 ms,
// at velocities 40, 64, 100 and 127) and lands every slur of 1 to 12
// semitones into and out of it is kept. OUTDIR receives the
// presets under factory/ and voicing_report.txt: the shipped report with the
// note's row replaced and the read-back check made again.
template <class Voice>
int revoice_note(const char* label, int midi, int lowMidi, int highMidi, int modelOffset, int threads,
    const std::filesystem::path& out)
{
    const int n = midi + modelOffset;
    const bool trombone = std::is_same_v<Voice, TromboneClass>;
    const std::filesystem::path shippedReport = getFactoryDataFolder() / "voicing" / "voicing_report.txt";
    auto master = std::make_unique<Authoring<Voice>>();
    master->prepareAt(static_cast<float>(kRate));
    if (!master->readShipped()) {
        std::fprintf(stderr, "lipvalve-voicing: no shipped configuration of the %s\n", label);
        return 1;
    }
    for (int k = 0; k < InstrumentClass::kNoteCount; ++k)
        master->buzzFromCorrection(k);
    const float depth = master->vibratoDepth(n);
    const std::pair<float, int> own = master->kickOf(n);
    // Its own kick first, then the full one, gentle ones, none, and short
    // strong ones (which start the lips at once and are gone before a slur
    // that follows can pull on them).
    const std::pair<float, int> kicks[] = {own, {10.0f, 6000}, {1.0f, 2000}, {0.0f, 100}, {3.0f, 2000},
        {10.0f, 2000}, {10.0f, 1000}, {3.0f, 1000}, {30.0f, 500}, {3.0f, 6000}};
    constexpr int kKicks = static_cast<int>(std::size(kicks));
    // The centres to try: the ranked candidates, or those listed in
    // STRELO_VOICING_CENTRES ("pressure:gain,..."), in that order.
    std::vector<Centre> candidates;
    if (const char* listed = std::getenv("STRELO_VOICING_CENTRES")) {
        double pressure = 0.0, gain = 0.0;
        int used = 0;
        for (const char* q = listed; std::sscanf(q, "%lf:%lf%n", &pressure, &gain, &used) == 2; q += used) {
            const double cents = bare_cents(n, pressure, gain);
            if (!std::isnan(cents))
                candidates.push_back(Centre{pressure, gain, cents, true});
            else
                std::printf("%s %d: centre %.0f / %.2f does not sustain in the bare model\n", label, midi, pressure, gain);
            if (q[used] == ',')
                ++used;
        }
    } else
        candidates = find_centres(n);
    std::vector<double> measured(100, 0.0);
    Centre chosen;
    bool found = false;
    int tried = 0;
    for (std::size_t k = 0; k < candidates.size() && !found; ++k)
        for (int q = 0; q < kKicks && !found; ++q) {
            if (q > 0 && kicks[q] == own)
                continue;
            const Centre& c = candidates[k];
            ++tried;
            Authoring<Voice>::kickForce[static_cast<std::size_t>(n)] = kicks[q].first;
            Authoring<Voice>::kickTime[static_cast<std::size_t>(n)] = kicks[q].second;
            master->setNote(n, c);
            master->setVibratoDepth(n, depth);
            // The correction grid, every point on a fresh voice that plays
            // the note uncorrected.
            for (int g = 0; g < 100; ++g)
                master->setTune(n, g / 10, g % 10, 1.0f);
            std::atomic<int> next{0};
            std::vector<std::thread> pool;
            std::vector<float> tune(100, 1.0f);
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&] {
                    for (int g = next++; g < 100; g = next++) {
                        const double hz = hear(*master, midi, static_cast<float>(g / 10) / 9.0f,
                            static_cast<float>(g % 10) / 9.0f).hz;
                        measured[static_cast<std::size_t>(g)] = hz;
                        tune[static_cast<std::size_t>(g)] = hz > 0.0
                            ? master->clampTuneValue(static_cast<float>(midi_hz(midi) / hz)) : 1.0f;
                    }
                });
            for (std::thread& t : pool)
                t.join();
            for (int g = 0; g < 100; ++g)
                master->setTune(n, g / 10, g % 10, tune[static_cast<std::size_t>(g)]);
            // The whole pressure and timbre range on one regime (a jump inside
            // the grid spoils the correction between its points).
            const auto [lowest, highest] = std::minmax_element(tune.begin(), tune.end());
            const double gridCents = 1200.0 * std::log2(static_cast<double>(*highest) / static_cast<double>(*lowest));
            if (!(gridCents < 60.0) || std::count(measured.begin(), measured.end(), 0.0) > 0) {
                std::printf("%s %d: centre %.0f / %.2f, kick %.0f over %d: corrections span %.0f cents\n", label, midi,
                    c.pressure, c.gain, kicks[q].first, kicks[q].second, gridCents);
                continue;
            }
            master->buzzFromCorrection(n);
            master->writeConfiguration();
            master->writePitchCorrection(0);
            // Heard from the saved presets as a player gets them: in tune,
            // the same pitch at 48 and 96 kHz, rich and steady.
            double cents[3] = {NAN, NAN, NAN};
            int harmonics = 0;
            double spread = 99.0;
            const float rates[3] = {44100.0f, 48000.0f, 96000.0f};
            for (int r = 0; r < 3; ++r) {
                InstrumentConfigurationStore::reset();
                auto p = std::make_unique<Voice>();
                p->prepare(nullptr, 0, rates[r], 64, 0);
                p->setParameter(4 * InstrumentClass::kPressure, 0.5f);
                p->setParameter(4 * InstrumentClass::kTimbre, 0.5f);
                p->noteOn(midi, 100);
                std::vector<float> x(static_cast<std::size_t>(2.2 * rates[r]) / 64 * 64);
                float block[64];
                float* channels[1] = {block};
                for (std::size_t i = 0; i < x.size(); i += 64) {
                    p->renderBlock(channels, 64);
                    std::memcpy(x.data() + i, block, sizeof block);
                }
                const auto start = static_cast<std::size_t>(0.5 * rates[r]);
                const auto length = static_cast<std::size_t>(1.0 * rates[r]);
                const voicing::PitchResult pr = voicing::measure_pitch(x, rates[r], start, length);
                if (pr.acfHz > 0.0 && pr.acfPeak > 0.8)
                    cents[r] = voicing::cents(pr.acfHz, midi_hz(midi));
                if (r == 0 && pr.acfHz > 0.0) {
                    harmonics = voicing::harmonics_within_40db(x, rates[r], start, length, pr.acfHz);
                    spread = voicing::level_spread_db(x, start, x.size() - start, static_cast<std::size_t>(0.1 * rates[r]));
                }
            }
            std::string detail;
            const bool inTune = std::fabs(cents[0]) < 3.0 && std::fabs(cents[1] - cents[0]) < 4.5
                && std::fabs(cents[2] - cents[0]) < 4.5 && (midi > 72 || harmonics >= 8) && spread < 1.0;
            // Speaks from rest as promptly as its neighbours, soft or full.
            double slowest10 = -1.0, slowest50 = -1.0;
            if (inTune)
                for (const int velocity : voicing::legato::kRiseVelocities) {
                    InstrumentConfigurationStore::reset();
                    const voicing::legato::Rise rise = voicing::legato::fresh_rise(trombone, midi, velocity);
                    slowest10 = std::max(slowest10, rise.tenth < 0.0 ? 1e9 : rise.tenth);
                    slowest50 = std::max(slowest50, rise.half < 0.0 ? 1e9 : rise.half);
                }
            const bool prompt = slowest10 >= 0.0 && slowest10 <= voicing::legato::kRiseTenthMs && slowest50 <= voicing::legato::kRiseHalfMs;
            const int misses = inTune && prompt ? product_slur_misses<Voice>(midi, lowMidi, highMidi, &detail) : -1;
            std::printf("%s %d: centre %.0f / %.2f, kick %.0f over %d: fresh %+.1f cents (48 kHz %+.1f, 96 kHz %+.1f), "
                        "%d harmonics, spread %.2f dB, speaks in %.1f / %.1f ms, %d slurs off%s\n",
                label, midi, c.pressure, c.gain, kicks[q].first, kicks[q].second, cents[0], cents[1], cents[2],
                harmonics, spread, slowest10, slowest50, misses, detail.c_str());
            std::fflush(stdout);
            found = misses == 0;
            if (found)
                chosen = c;
        }
    InstrumentConfigurationStore::reset();
    if (!found) {
        std::fprintf(stderr, "lipvalve-voicing: no centre of %s %d lands every slur (%d tried)\n", label, midi, tried);
        return 1;
    }
    // The saved presets, under the factory names.
    const std::filesystem::path factory = out / "factory" / "save" / "config" / "Factory";
    std::filesystem::create_directories(factory);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out / "data" / "save" / "config")) {
        if (entry.path().extension() != ".cfg")
            continue;
        const std::string name = preset_instrument(entry.path());
        if (!name.empty())
            std::filesystem::copy_file(entry.path(), factory / (name + ".cfg"),
                std::filesystem::copy_options::overwrite_existing);
    }
    // The shipped report with the note's row made again, then the read-back
    // check of both voices from the new presets.
    std::FILE* in = std::fopen(shippedReport.c_str(), "r");
    std::FILE* report = std::fopen((out / "voicing_report.txt").c_str(), "w");
    if (!in || !report) {
        if (in)
            std::fclose(in);
        if (report)
            std::fclose(report);
        std::fprintf(stderr, "lipvalve-voicing: cannot read %s or write the report\n", shippedReport.c_str());
        return 1;
    }
    char line[512];
    bool inLabel = false;
    bool blank = false; // a blank line waits for the next line (the check brings its own)
    while (std::fgets(line, sizeof line, in)) {
        if (std::strstr(line, "with the saved configuration"))
            break;
        if (blank)
            std::fputs("\n", report);
        blank = line[0] == '\n';
        if (blank)
            continue;
        if (std::strncmp(line, label, std::strlen(label)) == 0 && std::strstr(line, "configuration and pitch correction"))
            inLabel = true;
        else if (std::strstr(line, "configuration and pitch correction"))
            inLabel = false;
        int key = 0, row = 0;
        if (inLabel && std::sscanf(line, "%d %d", &key, &row) == 2 && key == midi) {
            float lo = 9.0f, hi = 0.0f;
            for (int g = 0; g < 100; ++g) {
                lo = std::min(lo, master->tuneAt(n, g / 10, g % 10));
                hi = std::max(hi, master->tuneAt(n, g / 10, g % 10));
            }
            const double hz = measured[44];
            std::fprintf(report, "%3d %3d %8.0f %6.2f %+9.1f  %+9.1f  %.3f %.3f  %.4f  %d  %d (re-voiced alone)\n", midi,
                n - 40, chosen.pressure, chosen.gain, chosen.cents, hz > 0.0 ? voicing::cents(hz, midi_hz(midi)) : NAN,
                lo, hi, depth, 0, tried);
            continue;
        }
        std::fputs(line, report);
    }
    std::fclose(in);
    std::fclose(report);
    return 0;
}

// The shipped configuration with `change(voice, midi, model note)` made on
// every note and nothing else changed, saved under OUT as the factory
// presets are.
template <class Voice, class Change>
int retime(const char* label, int lowMidi, int highMidi, int modelOffset, const Change& change,
    const std::filesystem::path& out)
{
    auto master = std::make_unique<Authoring<Voice>>();
    master->prepareAt(static_cast<float>(kRate));
    if (!master->readShipped()) {
        std::fprintf(stderr, "lipvalve-voicing: no shipped configuration of the %s\n", label);
        return 1;
    }
    for (int midi = lowMidi; midi <= highMidi; ++midi)
        change(*master, midi, midi + modelOffset);
    master->writeConfiguration();
    InstrumentConfigurationStore::reset();
    const std::filesystem::path factory = out / "factory" / "save" / "config" / "Factory";
    std::filesystem::create_directories(factory);
    int saved = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out / "data" / "save" / "config")) {
        if (entry.path().extension() != ".cfg" || preset_instrument(entry.path()) != label)
            continue;
        std::filesystem::copy_file(entry.path(), factory / (std::string(label) + ".cfg"),
            std::filesystem::copy_options::overwrite_existing);
        ++saved;
    }
    if (saved != 1) {
        std::fprintf(stderr, "lipvalve-voicing: the %s configuration was not saved\n", label);
        return 1;
    }
    std::printf("%s: saved in %s\n", label, (factory / (std::string(label) + ".cfg")).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: lipvalve-voicing OUTDIR [THREADS [t|b KEY]] | OUTDIR slurs t|b SAMPLES | OUTDIR rises t|b "
                              "FACTOR LOW HIGH | OUTDIR kicks t|b FORCE:TIME|KEY=FORCE:TIME,...\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    if (argc < 2 || argc == 4 || argc == 6 || argc > 7) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Every argument is checked before anything is written: a mistyped
    // command leaves no folder behind.
    const bool slurs = argc == 5 && std::strcmp(argv[2], "slurs") == 0;
    const bool rises = argc == 7 && std::strcmp(argv[2], "rises") == 0;
    if (argc == 7 && !rises) {
        std::fputs(usage, stderr);
        return 2;
    }
    const bool trombone = argc >= 5 && std::strcmp(argv[3], "b") == 0;
    if (argc >= 5 && !trombone && std::strcmp(argv[3], "t") != 0) {
        std::fprintf(stderr, "%s: t (trumpet) or b (trombone), not \"%s\"\n", argv[0], argv[3]);
        std::fputs(usage, stderr);
        return 2;
    }
    const int samples = slurs ? std::atoi(argv[4]) : 0;
    if (slurs && (samples < 1 || samples > 75000)) {
        std::fprintf(stderr, "usage: %s OUTDIR slurs t|b SAMPLES (1..75000 at 44.1 kHz)\n", argv[0]);
        return 2;
    }
    const float factor = rises ? static_cast<float>(std::atof(argv[4])) : 0.0f;
    const int riseLow = rises ? std::atoi(argv[5]) : 0, riseHigh = rises ? std::atoi(argv[6]) : 0;
    if (rises && (!(factor > 0.0f && factor <= 4.0f) || riseLow > riseHigh)) {
        std::fprintf(stderr, "usage: %s OUTDIR rises t|b FACTOR LOW HIGH (factor 0..4, MIDI keys)\n", argv[0]);
        return 2;
    }
    const bool kicks = argc == 5 && std::strcmp(argv[2], "kicks") == 0;
    const bool oneNote = argc == 5 && !slurs && !kicks;
    const int noteLow = trombone ? 48 : 52, noteHigh = trombone ? 84 : 91;
    // Each key's slur-kick factors; a lone FORCE:TIME sets every key.
    std::vector<SlurKick> slurKicks(static_cast<std::size_t>(noteHigh - noteLow + 1), kFullKick);
    if (kicks) {
        std::vector<bool> given(slurKicks.size(), false);
        bool ok = true;
        const std::string spec = argv[4];
        for (std::size_t at = 0; ok && at <= spec.size();) {
            const std::size_t comma = std::min(spec.find(',', at), spec.size());
            const std::string item = spec.substr(at, comma - at);
            at = comma + 1;
            int key = -1;
            float force = -1.0f, time = -1.0f;
            char tail = 0;
            if (item.find('=') == std::string::npos)
                ok = std::sscanf(item.c_str(), "%f:%f%c", &force, &time, &tail) == 2;
            else
                ok = std::sscanf(item.c_str(), "%d=%f:%f%c", &key, &force, &time, &tail) == 3 && key >= noteLow &&
                     key <= noteHigh;
            const float most = InstrumentNoteTables::kMaxSlurKickFactor;
            ok = ok && force >= 0.0f && force <= most && time > 0.0f && time <= most;
            for (int k = noteLow; ok && k <= noteHigh; ++k)
                if (key < 0 || k == key) {
                    const auto i = static_cast<std::size_t>(k - noteLow);
                    ok = key < 0 || !given[i]; // a key listed twice is a mistake
                    slurKicks[i] = SlurKick{force, time};
                    given[i] = true;
                }
        }
        if (!ok) {
            std::fprintf(stderr, "usage: %s OUTDIR kicks t|b FORCE:TIME|KEY=FORCE:TIME,... (factors 0..4, time over 0; "
                                 "trumpet keys 52..91, trombone 48..84, each once)\n", argv[0]);
            return 2;
        }
    }
    const int midi = oneNote ? std::atoi(argv[4]) : 0;
    if (oneNote && (midi < noteLow || midi > noteHigh)) {
        std::fprintf(stderr, "usage: %s OUTDIR THREADS t|b KEY (trumpet 52..91, trombone 48..84)\n", argv[0]);
        return 2;
    }

    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    std::error_code made;
    std::filesystem::create_directories(out / "data", made);
    if (!made)
        std::filesystem::create_directories(out / "factory", made);
    if (made) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], out.c_str(), made.message().c_str());
        return 1;
    }
    setenv("STRELO_DATA_DIR", (out / "data").c_str(), 1);
    if (slurs) {
        const auto slur = [samples](auto& v, int, int n) { v.setSlurTime(n, samples); };
        return trombone ? retime<TromboneClass>("trombone", 48, 84, 0, slur, out)
                        : retime<TrumpetClass>("trumpet", 52, 91, -12, slur, out);
    }
    if (kicks) {
        const auto kick = [&slurKicks, noteLow](auto& v, int key, int n) {
            const SlurKick& k = slurKicks[static_cast<std::size_t>(key - noteLow)];
            v.setSlurKick(n, k.force, k.time);
        };
        return trombone ? retime<TromboneClass>("trombone", 48, 84, 0, kick, out)
                        : retime<TrumpetClass>("trumpet", 52, 91, -12, kick, out);
    }
    if (rises) {
        const auto rise = [factor, riseLow, riseHigh](auto& v, int key, int n) {
            if (key >= riseLow && key <= riseHigh)
                v.scaleRises(n, factor);
        };
        return trombone ? retime<TromboneClass>("trombone", 48, 84, 0, rise, out)
                        : retime<TrumpetClass>("trumpet", 52, 91, -12, rise, out);
    }
    if (oneNote) {
        // One note re-voiced from the shipped presets (read from the factory
        // data, so STRELO_FACTORY_DIR stays as it is until the check).
        const int failed = trombone ? revoice_note<TromboneClass>("trombone", midi, noteLow, noteHigh, 0, threads, out)
                                    : revoice_note<TrumpetClass>("trumpet", midi, noteLow, noteHigh, -12, threads, out);
        if (failed)
            return failed;
        std::FILE* report = std::fopen((out / "voicing_report.txt").c_str(), "a");
        if (!report)
            return 1;
        std::filesystem::create_directories(out / "check");
        setenv("STRELO_DATA_DIR", (out / "check").c_str(), 1);
        setenv("STRELO_FACTORY_DIR", (out / "factory").c_str(), 1);
        InstrumentConfigurationStore::reset();
        verify<TrumpetClass>("trumpet", 52, 91, 128.0, report);
        verify<TromboneClass>("trombone", 48, 84, 8.0, report);
        std::fclose(report);
        return 0;
    }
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
    verify<TrumpetClass>("trumpet", 52, 91, 128.0, report);
    verify<TromboneClass>("trombone", 48, 84, 8.0, report);
    std::fclose(report);
    return 0;
}
