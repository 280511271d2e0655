#pragma once
// Legato of the brass voices with the shipped configuration, as the survey
// tool (brass-legato) and the legato tests play it: a voice made from the
// presets (with voicing tried on top of them), a note held and then another
// slurred to, and the pitch and level each settles at.
//
// Voicing tried on top of the shipped presets, from the environment (every
// voice made):
//   STRELO_LEGATO_KICK="10 6000"   lip buzz kick on every note at its tuned model pitch
//   STRELO_LEGATO_TIMBRE="54:0.05" timbre centres of model notes
//   STRELO_LEGATO_GLIDE=2000       samples of the pressure-corner glide
//   STRELO_LEGATO_LONG=1           the trombone in long interpolation

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PitchEstimate.h"
#include "tests/support/SoundMeasure.h"
#include "Sound/SoundBoxes/Instruments/InstrumentClass.h"
#include "Sound/SoundBoxes/Instruments/LipValveModel.h"
#include "Sound/SoundBoxes/Instruments/LipValveVoice.h"
#include "Sound/SoundBoxes/Instruments/TromboneClass.h"
#include "Sound/SoundBoxes/Instruments/TrumpetClass.h"

namespace voicing::legato {

using namespace OMVELA;

inline constexpr double kRate = 44100.0;

struct Move {
    bool trombone;
    int from, to;
    double hold = 0.0; // seconds the first note is held (0: the survey's own)
    int velocity = 0;  // key velocity as the factory keyboard set-up plays it (0: mid pressure)
};

// A key velocity as the factory keyboard set-up plays it: the velocity sets
// the blowing pressure (linearly, 0 to 1) and the attack (its square root).
inline void play_velocity(InstrumentClass& v, int velocity)
{
    const float x = static_cast<float>(velocity) / 127.0f;
    v.setParameter(4 * InstrumentClass::kPressure, x);
    v.setParameter(4 * InstrumentClass::kAttack, std::sqrt(x));
}

struct Landing {
    double before = NAN; // cents of the first note against its target
    double after = NAN;  // cents of the landed note against its target
    double level = -300; // dB of the landed note
    double swell = 0;    // dB of the first 150 ms after the move against the landed level
    double low = -300;   // dB of the energy below 0.7 x the new pitch in those 150 ms, against all of it
    double levelBefore = -300; // dB of the first note
};


// Energy of x[0..n) below `hz`, in dB against the whole.
inline double low_energy_db(const float* x, std::size_t n, double hz)
{
    std::size_t size = 1;
    while (size < n)
        size <<= 1;
    std::vector<std::complex<double>> a(size, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
    voicing::fft_in_place(a);
    double lo = 0.0, all = 1e-300;
    for (std::size_t k = 1; k < size / 2; ++k) {
        const double e = std::norm(a[k]);
        all += e;
        if (static_cast<double>(k) * kRate / static_cast<double>(size) < hz)
            lo += e;
    }
    return lo > 0.0 ? 10.0 * std::log10(lo / all) : -300.0;
}

inline double target_hz(int midi)
{
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Pitch of a note in the model, before the pitch correction (the trombone's
// model plays an octave up and is read at half speed).
inline double v_model_hz(int midi, bool trombone)
{
    return target_hz(midi) * (trombone ? 2.0 : 1.0);
}

inline void hold(InstrumentClass& v, std::vector<float>& x, double seconds)
{
    x.resize(static_cast<std::size_t>(seconds * kRate) / 64 * 64);
    float block[64];
    float* channels[1] = {block};
    for (std::size_t i = 0; i < x.size(); i += 64) {
        v.renderBlock(channels, 64);
        std::memcpy(x.data() + i, block, sizeof block);
    }
}

inline double cents_of(const std::vector<float>& x, std::size_t start, std::size_t n, int midi)
{
    const voicing::PitchResult r = voicing::measure_pitch(x, kRate, start, n);
    return r.acfHz > 0.0 && r.finite ? voicing::cents(r.acfHz, target_hz(midi)) : NAN;
}

// The voices with their per-note tables open to the survey.
template <class Voice>
class Tunable : public Voice {
public:
    void setInterpolation(int modelNote, int samples)
    {
        for (auto& kind : this->m_tab_interpolation)
            for (auto& row : kind)
                row[modelNote] = samples;
    }
    // Lip buzz of a note: the force starts at `start`, falls to `level` over
    // `time` samples and stays there; it drives the lips at `hz`.
    void setBuzz(int modelNote, float start, int time, float level, float hz)
    {
        for (auto& kind : this->m_tab_lips_force_start)
            for (auto& row : kind)
                row[modelNote] = start;
        for (auto& kind : this->m_tab_lips_force_time)
            for (auto& row : kind)
                row[modelNote] = time;
        for (auto& row : this->m_tab_lips_force_target)
            row[modelNote] = level;
        this->m_lips_force_frequency[modelNote] = (hz - 50.0f) / 9950.0f;
    }
    // Pitch correction at mid pressure and timbre.
    void setGlideSamples(float samples) { this->m_glide_divisor = samples; }
    float tune(int modelNote)
    {
        const auto& t = this->m_tune_data[modelNote][0];
        return 0.25f * (t[4][4] + t[4][5] + t[5][4] + t[5][5]);
    }
    // Moves a note's operating point: pressure corners scaled by `pressureScale`,
    // timbre rows centred on `logGain`, one pitch correction everywhere.
    void setCentre(int modelNote, float pressureScale, float logGain, float tuneValue)
    {
        for (auto& a : this->m_tab_pressure)
            for (auto& b : a)
                b[modelNote] *= pressureScale;
        this->m_tab_timbre[0][modelNote] = logGain - 0.03f;
        this->m_tab_timbre[1][modelNote] = logGain + 0.03f;
        for (auto& p : this->m_tune_data[modelNote][0])
            for (float& t : p)
                t = tuneValue;
    }
    InstrumentNoteTables& tables() { return *this; }
};

template <class F>
inline void with_tunable(InstrumentClass& v, bool trombone, F f)
{
    if (trombone)
        f(static_cast<Tunable<TromboneClass>&>(v));
    else
        f(static_cast<Tunable<TrumpetClass>&>(v));
}

// Voicing tried on top of the shipped presets (the survey reads it from the
// environment; the legato check uses the one measured for the presets).
struct Voicing {
    std::vector<std::pair<int, float>> timbre; // model note -> timbre centre (log gain)
    float kickStart = 0.0f;                    // lip buzz kick on every note (0: as shipped)
    int kickTime = 0;                          // samples from the start down to 0
    std::vector<std::pair<int, float>> kickStarts; // model note -> its own kick start
    bool exactPitch = false;                   // kick at the tempered pitch, not the whole-Hz table
    float glideSamples = 0.0f;                 // pressure-corner glide (0: as shipped)
    bool longInterpolation = false;            // the trombone's key switch 1
    float tune[2][InstrumentClass::kNoteCount] = {}; // measured pitch corrections (0: as shipped)
};

inline std::vector<std::pair<int, float>> note_list(const char* spec)
{
    std::vector<std::pair<int, float>> out;
    int note = 0, used = 0;
    float value = 0.0f;
    for (const char* q = spec; q && std::sscanf(q, "%d:%f%n", &note, &value, &used) == 2; q += used) {
        if (note >= 0 && note < InstrumentClass::kNoteCount)
            out.emplace_back(note, value);
        if (q[used] == ',')
            ++used;
    }
    return out;
}

inline Voicing& survey_voicing()
{
    static Voicing v = [] {
        Voicing r;
        r.timbre = note_list(std::getenv("STRELO_LEGATO_TIMBRE"));
        if (const char* kick = std::getenv("STRELO_LEGATO_KICK")) {
            if (std::sscanf(kick, "%f %d", &r.kickStart, &r.kickTime) != 2)
                r.kickStart = 0.0f;
            r.exactPitch = std::strstr(kick, "exact") != nullptr;
        }
        r.kickStarts = note_list(std::getenv("STRELO_LEGATO_KICK_NOTES"));
        if (const char* glide = std::getenv("STRELO_LEGATO_GLIDE"))
            r.glideSamples = static_cast<float>(std::atof(glide));
        r.longInterpolation = std::getenv("STRELO_LEGATO_LONG") != nullptr;
        return r;
    }();
    return v;
}

inline void apply_voicing(InstrumentClass& v, bool trombone, const Voicing& o)
{
    with_tunable(v, trombone, [&](auto& t) {
        for (const auto& [note, g] : o.timbre)
            t.setCentre(note, 1.0f, g, t.tune(note));
        for (int n = 0; n < InstrumentClass::kNoteCount; ++n)
            if (o.tune[trombone][n] > 0.0f)
                t.setCentre(n, 1.0f, 0.5f * (t.tables().m_tab_timbre[0][n] + t.tables().m_tab_timbre[1][n]),
                    o.tune[trombone][n]);
        if (o.glideSamples > 0.0f)
            t.setGlideSamples(o.glideSamples);
        if (o.kickStart > 0.0f)
            for (int midi = v.getLowestNote(); midi <= v.getHighestNote(); ++midi) {
                const int n = trombone ? midi : midi - 12;
                const double hz = o.exactPitch ? v_model_hz(midi, trombone) : v.getNoteFrequency(n);
                float start = o.kickStart;
                for (const auto& [note, value] : o.kickStarts)
                    if (note == n)
                        start = value;
                t.setBuzz(n, start, o.kickTime, 0.0f, static_cast<float>(hz / t.tune(n)));
            }
    });
}

inline std::unique_ptr<InstrumentClass> make_voice(bool trombone, const Voicing& o = survey_voicing())
{
    std::unique_ptr<InstrumentClass> v;
    if (trombone)
        v = std::make_unique<Tunable<TromboneClass>>();
    else
        v = std::make_unique<Tunable<TrumpetClass>>();
    v->prepare(nullptr, 0, static_cast<float>(kRate), 64, 0);
    apply_voicing(*v, trombone, o);
    if (trombone && o.longInterpolation)
        v->noteOn(1, 100);
    // Slot 0: parameter id of kind k is 4k.
    v->setParameter(4 * InstrumentClass::kPressure, 0.5f);
    v->setParameter(4 * InstrumentClass::kTimbre, 0.5f);
    // A slot renders silence before its first note (the model's mouth
    // pressure has then fallen to 0, as in the kit).
    float block[64];
    float* channels[1] = {block};
    for (int b = 0; b < 4 && !std::getenv("STRELO_LEGATO_NO_SILENCE"); ++b)
        v->renderBlock(channels, 64);
    return v;
}

// Measures every note of the voicing fresh and corrects its pitch correction
// (`passes` times, as the kick follows the correction).
inline void retune(bool trombone, Voicing& o, int passes, double seconds)
{
    const int lo = trombone ? 48 : 52, hi = trombone ? 84 : 91;
    for (int pass = 0; pass < passes; ++pass) {
        std::vector<float> next(InstrumentClass::kNoteCount, 0.0f);
        std::vector<std::thread> pool;
        std::mutex store;
        for (int th = 0; th < 8; ++th)
            pool.emplace_back([&, th] {
                for (int midi = lo + th; midi <= hi; midi += 8) {
                    std::unique_ptr<InstrumentClass> v;
                    {
                        std::lock_guard<std::mutex> lock(store);
                        v = make_voice(trombone, o);
                    }
                    const int n = trombone ? midi : midi - 12;
                    float old = 0.0f;
                    with_tunable(*v, trombone, [&](auto& t) { old = t.tune(n); });
                    std::vector<float> x;
                    v->noteOn(midi, 100);
                    hold(*v, x, seconds);
                    const std::size_t window = x.size() / 2;
                    const voicing::PitchResult r = voicing::measure_pitch(x, kRate, x.size() - window, window);
                    if (r.acfHz > 0.0)
                        next[n] = static_cast<float>(old * target_hz(midi) / r.acfHz);
                }
            });
        for (std::thread& th : pool)
            th.join();
        for (int n = 0; n < InstrumentClass::kNoteCount; ++n)
            if (next[n] > 0.0f)
                o.tune[trombone][n] = next[n];
    }
}

inline void retune_all(bool trombone)
{
    retune(trombone, survey_voicing(), 2, 1.0);
}

// Plays `from`, then `to` legato; measures both after they settled.
inline Landing play_move(InstrumentClass& v, const Move& m, double firstSeconds, double settleSeconds, double measureSeconds)
{
    Landing l;
    std::vector<float> a, b;
    if (m.velocity > 0)
        play_velocity(v, m.velocity);
    v.noteOn(m.from, m.velocity > 0 ? m.velocity : 100);
    hold(v, a, m.hold > 0.0 ? m.hold : firstSeconds);
    if (m.velocity > 0)
        play_velocity(v, m.velocity); // each key played sets them again
    v.noteOn(m.to, m.velocity > 0 ? m.velocity : 100);
    hold(v, b, settleSeconds + measureSeconds);
    const auto settle = static_cast<std::size_t>(settleSeconds * kRate);
    const std::size_t window = std::min(static_cast<std::size_t>(measureSeconds * kRate), b.size() - settle);
    // A short first note is measured over its second half.
    const std::size_t before = std::min(window, a.size() / 2);
    l.before = cents_of(a, a.size() - before, before, m.from);
    l.levelBefore = voicing::rms_db(a.data() + a.size() - before, before);
    l.after = cents_of(b, settle, window, m.to);
    l.level = voicing::rms_db(b.data() + settle, window);
    l.swell = voicing::rms_db(b.data(), 6615) - l.level;
    l.low = low_energy_db(b.data(), 6615, 0.7 * target_hz(m.to));
    v.noteOff(m.to);
    return l;
}

// How soon a note speaks from rest, played at a key velocity as the factory
// keyboard set-up plays it: milliseconds until its level first reaches 10 %
// and 50 % of the level it holds from 0.4 to 0.7 s (-1: not within 0.3 s).
struct Rise {
    double tenth = -1.0;
    double half = -1.0;
};

inline Rise fresh_rise(bool trombone, int midi, int velocity, const Voicing& o = Voicing{})
{
    std::unique_ptr<InstrumentClass> v = make_voice(trombone, o);
    play_velocity(*v, velocity);
    v->noteOn(midi, velocity);
    std::vector<float> x;
    hold(*v, x, 0.7);
    v->noteOff(midi);
    const auto at = [](double s) { return static_cast<std::size_t>(s * kRate); };
    const double held = OMVELA::Measure::rms(x.data() + at(0.4), at(0.3));
    const auto ms = [](long samples) { return samples < 0 ? -1.0 : 1000.0 * static_cast<double>(samples) / kRate; };
    Rise r;
    r.tenth = ms(OMVELA::Measure::riseSamples(x, 0, held, 0.1, at(0.005), at(0.3)));
    r.half = ms(OMVELA::Measure::riseSamples(x, 0, held, 0.5, at(0.005), at(0.3)));
    return r;
}

// The velocities a fresh note must speak promptly at, and how promptly.
inline constexpr int kRiseVelocities[] = {40, 64, 100, 127};
inline constexpr double kRiseTenthMs = 15.0;
inline constexpr double kRiseHalfMs = 25.0;

// Slurs as a player tries a fragile note by hand: into and out of `midi`
// from 1, 2, 3, 5, 7 and 12 semitones either side, the first note held
// 0.3, 1 and 2 s, at a soft and a full velocity.
inline constexpr double kHandHolds[] = {0.3, 1.0, 2.0};
inline constexpr int kHandVelocities[] = {40, 127};

inline std::vector<Move> hand_moves(bool trombone, int midi)
{
    const int lo = trombone ? 48 : 52;
    const int hi = trombone ? 84 : 91;
    std::vector<Move> out;
    for (int s : {1, 2, 3, 5, 7, 12})
        for (int dir : {1, -1}) {
            const int other = midi + dir * s;
            if (other < lo || other > hi)
                continue;
            for (double h : kHandHolds)
                for (int vel : kHandVelocities) {
                    out.push_back({trombone, other, midi, h, vel});
                    out.push_back({trombone, midi, other, h, vel});
                }
        }
    return out;
}

inline std::vector<Move> moves_of_steps(bool trombone, std::initializer_list<int> steps)
{
    const int lo = trombone ? 48 : 52;
    const int hi = trombone ? 84 : 91;
    std::vector<Move> out;
    for (int from = lo; from <= hi; ++from)
        for (int s : steps)
            for (int dir : {1, -1}) {
                const int to = from + dir * s;
                if (to >= lo && to <= hi)
                    out.push_back({trombone, from, to});
            }
    return out;
}

// Slur attacks of the lip-valve note table (one flag per row, model notes
// from kLipValveLowestNote) put into a voice's model in place of the table's.
using SlurAttacks = std::array<int, kLipValveNoteRows>;

inline void set_slur_attacks(InstrumentClass& v, const SlurAttacks& rows)
{
    if (auto* lv = dynamic_cast<LipValveVoice*>(&v); lv && lv->model() && lv->model()->noteControl)
        for (int r = 0; r < kLipValveNoteRows; ++r)
            lv->model()->noteControl->table.rows[r].slurAttack = rows[static_cast<std::size_t>(r)];
}

// Plays every move on a fresh voice, spread over a few threads (with the
// slur attacks `rows` when given, else the table's).
inline std::vector<Landing> play_all(const std::vector<Move>& moves, double first, double settle, double measure,
    const SlurAttacks* rows = nullptr)
{
    std::vector<Landing> out(moves.size());
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    if (const char* t = std::getenv("STRELO_LEGATO_THREADS"))
        threads = static_cast<unsigned>(std::clamp(std::atoi(t), 1, 8));
    std::vector<std::thread> pool;
    std::mutex store; // the configuration store reads one preset at a time
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (std::size_t i = t; i < moves.size(); i += threads) {
                std::unique_ptr<InstrumentClass> v;
                {
                    std::lock_guard<std::mutex> lock(store);
                    v = make_voice(moves[i].trombone);
                }
                if (rows)
                    set_slur_attacks(*v, *rows);
                out[i] = play_move(*v, moves[i], first, settle, measure);
            }
        });
    for (std::thread& th : pool)
        th.join();
    return out;
}


} // namespace voicing::legato
