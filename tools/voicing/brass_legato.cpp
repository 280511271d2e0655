// brass-legato: surveys of the legato of the shipped trumpet and trombone
// presets (the data behind their legato voicing).
//
//   brass-legato sweep [REPORT]    every slur of 1 to 12 semitones up and down
//                                  and every fresh note; REPORT gets the table
//                                  (data/voicing/legato_report.txt, which a
//                                  test reads)
//   brass-legato centres t|b KEY   operating points of one note
//   brass-legato robust t|b KEY    one note's arrivals under small changes of
//                                  the kick (STRELO_LEGATO_GS, _PSCALE,
//                                  _INTERP, _LEVEL, _FACTORS, _START)
//   brass-legato trace t|b FROM TO one slur every 50 ms
//
// t is the trumpet, b the trombone; keys are MIDI notes. The presets are the
// configuration library's (STRELO_DATA_DIR, a fresh folder gets the factory
// presets); voicing tried on top of them comes from the environment (see
// LegatoSurvey.h; STRELO_LEGATO_RETUNE=1 measures the pitch corrections again
// before a sweep, STRELO_LEGATO_THREADS the threads, 8 at most).

#include <fstream>
#include <string>
#include <vector>


#include "LegatoSurvey.h"
#include "Sound/SoundBoxes/Instruments/LipValveVoice.h"

namespace {

using namespace voicing::legato;

// Every slur of 1 to 12 semitones up and down on both voices, and every
// fresh note: printed, and written as the report `reportPath` when given.
int sweep(const std::string& reportPath)
{
    // The whole report is gathered in memory and written after both voices are done, so a run that
    // stops halfway leaves an existing report file as it was. The column names must stay in step
    // with the format of the rows below: first_cents is the landing's `before`, landed_cents its
    // `after`.
    std::string report = "# Legato sweep of the shipped brass presets (brass-legato sweep): every slur of\n"
                         "# 1 to 12 semitones up and down, held 0.6 s, settled 0.5 s, measured 0.5 s.\n"
                         "# voice from to first_cents landed_cents level_dB\n";
    // One buffer shared by the whole sweep: `say` sends whatever was formatted last, so it has to
    // be called after one snprintf and before the next overwrites the text. A longer text is cut
    // at 199 characters.
    char line[200];
    const auto say = [&](bool toReport) {
        std::fputs(line, stdout);
        if (toReport)
            report += line;
    };
    for (bool trombone : {false, true}) {
        const char* name = trombone ? "trombone" : "trumpet";
        // Done before this voice's moves are played, so that the sweep measures with the new
        // corrections. An empty value of the variable counts as set too, since only its presence
        // is tested.
        if (std::getenv("STRELO_LEGATO_RETUNE"))
            retune_all(trombone);
        const std::vector<Move> moves = moves_of_steps(trombone, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        // The landings are matched to the moves by index from here on: got[i] belongs to moves[i].
        const std::vector<Landing> got = play_all(moves, 0.6, 0.5, 0.5);
        int bad = 0;
        // Maxima start far below any real level so that the first landing replaces them. The worst
        // case is the greatest value for both figures, and the sums become averages over the
        // landings.
        double swell = -1e9, low = -1e9, swellSum = 0, lowSum = 0;
        for (std::size_t i = 0; i < moves.size(); ++i) {
            const Landing& l = got[i];
            // Written as a negated "less than" so that a landing without a pitch (NaN) counts as
            // off; `fabs >= 10` would let it pass. A landing of exactly 10.0 cents is off as well.
            const bool off = !(std::fabs(l.after) < 10.0);
            bad += off;
            swell = std::max(swell, l.swell);
            low = std::max(low, l.low);
            swellSum += l.swell;
            lowSum += l.low;
            std::snprintf(line, sizeof line, "%s %d %d %+.1f %+.1f %.1f\n", name, moves[i].from, moves[i].to, l.before,
                          l.after, l.level);
            say(true);
            // This line goes to the console only. The report keeps to one row for each slur and
            // the # lines.
            if (off)
                std::printf("  ^ %s %d -> %d lands %+.1f cents off\n", name, moves[i].from, moves[i].to, l.after);
        }
        std::snprintf(line, sizeof line, "# %s: %d of %zu slurs off by 10 cents or more\n", name, bad, moves.size());
        say(true);
        std::snprintf(line, sizeof line,
                      "# %s: first 150 ms after a slur: level %+.1f dB on average (worst %+.1f), energy below the "
                      "note %.1f dB on average (worst %.1f)\n",
                      name, swellSum / static_cast<double>(got.size()), swell, lowSum / static_cast<double>(got.size()),
                      low);
        say(true);
        int freshBad = 0;
        // The playing range of each voice: MIDI 48 to 84 for the trombone, 52 to 91 for the
        // trumpet. The same limits are written out in `neighbours` and `robust`, so a change here
        // belongs there too.
        for (int midi = trombone ? 48 : 52; midi <= (trombone ? 84 : 91); ++midi) {
            // A new voice for every key, so that no sound of the previous key turns the attack
            // into a slur. The note is held for 1 s and its pitch read over 22050 samples from
            // sample 22050, the second half second at 44.1 kHz, after the attack has passed.
            auto v = make_voice(trombone);
            std::vector<float> x;
            v->noteOn(midi, 100);
            hold(*v, x, 1.0);
            const double c = cents_of(x, 22050, 22050, midi);
            // Fresh notes are held to 5 cents, half the limit for slurs, and again NaN counts as
            // off. The keys that fail are named on the console; the report gets their number.
            if (!(std::fabs(c) < 5.0)) {
                ++freshBad;
                std::printf("%s fresh %d: %+.1f cents\n", name, midi, c);
            }
        }
        std::snprintf(line, sizeof line, "# %s: %d fresh notes off by 5 cents or more\n", name, freshBad);
        say(true);
    }
    if (!reportPath.empty()) {
        std::ofstream out(reportPath);
        out << report;
        // A file that could not be opened leaves the stream failed through the write, so this one
        // test covers that case too. Notes that are off do not change the exit status.
        if (!out) {
            std::fprintf(stderr, "brass-legato: cannot write %s\n", reportPath.c_str());
            return 1;
        }
        std::printf("wrote %s\n", reportPath.c_str());
    }
    return 0;
}

// Keys 1, 2, 5, 7 and 12 semitones either side of `to` within the voice.
std::vector<int> neighbours(bool trombone, int to)
{
    // Limits the starting notes, not `to` itself. For the trumpet and to = 53 the result is 54,
    // 52, 55, 58, 60, 65: the upper neighbour comes first at each step, and 51, 48, 46 and 41 fall
    // below 52. Near the edges there are thus fewer than ten, which is why callers print
    // froms.size().
    const int lo = trombone ? 48 : 52, hi = trombone ? 84 : 91;
    std::vector<int> froms;
    for (int s : {1, 2, 5, 7, 12})
        for (int d : {1, -1})
            if (to + d * s >= lo && to + d * s <= hi)
                froms.push_back(to + d * s);
    return froms;
}

// Operating points (pressure, timbre) of one note, with and without a lip buzz
// kick, where fresh attacks and legato arrivals from its neighbours (+-1, 2,
// 5, 7, 12) agree.
int centres(char kind, int to)
{
    const bool trombone = kind == 'b';
    // The voicing entries are addressed by model note, while noteOn and the moves take the played
    // key. The trumpet's entry lies an octave below its key (key 72 uses entry 60); the trombone's
    // has the same number.
    const int modelNote = trombone ? to : to - 12;
    const std::vector<int> froms = neighbours(trombone, to);
    // The first three values are the settings under trial, the rest is filled in by the worker
    // that owns the candidate. `off` counts arrivals more than 5 cents away, and `detail` lists
    // them as starting key and error in cents.
    struct Candidate {
        float pressure = 0, logGain = 0, kick = 0;
        double freshHz = 0, freshDb = -300, kickedHz = 0;
        int off = 0;
        std::string detail;
    };
    // The grid is 4 pressures by 8 timbres by 2 kicks, 64 candidates. The list is complete before
    // the threads start and is not resized afterwards, so references into it stay valid.
    std::vector<Candidate> cands;
    for (float p : {16500.f, 18000.f, 19500.f, 21000.f})
        for (float g : {-0.05f, 0.0f, 0.05f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f})
            for (float kick : {0.0f, 10.0f}) {
                Candidate c;
                c.pressure = p;
                c.logGain = g;
                c.kick = kick;
                cands.push_back(c);
            }
    // Held while a voice is built and tuned, so the workers do that one at a time. Playing and
    // measuring, the long part, happen after `voice` has returned and run in parallel.
    std::mutex store;
    // Voicing of the note: the centre, one pitch correction, a kick at `kickHz`.
    auto voice = [&](const Candidate& c, float tuneValue, double kickHz) {
        std::unique_ptr<InstrumentClass> v;
        std::lock_guard<std::mutex> lock(store);
        v = make_voice(trombone);
        with_tunable(*v, trombone, [&](auto& t) {
            // The pressure is passed as a ratio to 18000: 18000 gives 1.0, 19500 gives about
            // 1.083.
            t.setCentre(modelNote, c.pressure / 18000.f, c.logGain, tuneValue);
            t.setBuzz(modelNote, c.kick, 6000, 0.0f, static_cast<float>(kickHz));
        });
        return v;
    };
    // Model pitch of a fresh note (the trombone's model plays an octave up).
    auto fresh = [&](const Candidate& c, double kickHz, double* db) {
        // Played with a pitch correction of 1, so the result is the pitch this centre gives by
        // itself. The correction worked out from it below relies on that.
        auto f = voice(c, 1.0f, kickHz);
        std::vector<float> x;
        f->noteOn(to, 100);
        hold(*f, x, 1.0);
        const voicing::PitchResult r = voicing::measure_pitch(x, kRate, 22050, 22050);
        if (db)
            *db = r.rmsDb;
        return r.acfHz * (trombone ? 2.0 : 1.0);
    };
    std::vector<std::thread> pool;
    const unsigned threads = 8;
    for (unsigned th = 0; th < threads; ++th)
        pool.emplace_back([&, th] {
            // Worker th takes candidates th, th + 8, th + 16 and so on, eight of the 64 each. No
            // candidate is shared between two workers, so the results are written without a lock.
            for (std::size_t i = th; i < cands.size(); i += threads) {
                Candidate& c = cands[i];
                // The order matters: the note is measured without a kick first, and the pitch
                // found becomes the frequency of the kick for the second measurement. A candidate
                // without a kick reuses the first pitch instead of playing again.
                Candidate plain = c;
                plain.kick = 0.0f;
                c.freshHz = fresh(plain, 50.0, &c.freshDb);
                if (!(c.freshHz > 0.0))
                    continue;
                c.kickedHz = c.kick > 0.0f ? fresh(c, c.freshHz, nullptr) : c.freshHz;
                if (!(c.kickedHz > 0.0))
                    continue;
                // The pitch aimed at over the pitch measured: a model pitch of 436 Hz where 440 Hz
                // is wanted gives about 1.009. It is taken from the kicked note because the
                // arrivals below are played with the kick.
                const auto tuneValue = static_cast<float>(v_model_hz(to, trombone) / c.kickedHz);
                for (int from : froms) {
                    auto v = voice(c, tuneValue, c.kickedHz);
                    const Landing l = play_move(*v, {trombone, from, to}, 0.6, 0.5, 0.5);
                    // A NaN compares false with the limit below and would pass as a good arrival;
                    // 9999 makes it count as off and stand out in the printed list.
                    const double e = std::isnan(l.after) ? 9999.0 : l.after;
                    if (std::fabs(e) > 5.0) {
                        ++c.off;
                        char buf[64];
                        std::snprintf(buf, sizeof buf, " %d:%+.0f", from, e);
                        c.detail += buf;
                    }
                }
            }
        });
    for (std::thread& th : pool)
        th.join();
    // Printed after the join, so rows come out in grid order whichever worker finished first.
    for (const Candidate& c : cands)
        std::printf("P %6.0f g %+.2f kick %4.1f: model pitch %+6.1f c (kicked %+6.1f c), %6.1f dB, %d of %zu "
                    "arrivals off%s\n",
            c.pressure, c.logGain, c.kick, voicing::cents(c.freshHz, v_model_hz(to, trombone)),
            voicing::cents(c.kickedHz, c.freshHz), c.freshDb, c.off, froms.size(), c.detail.c_str());
    return 0;
}

// Trace of one move every 50 ms.
int trace(char kind, int from, int to)
{
    auto v = make_voice(kind == 'b');
    // The trace reads the lip model's inner values, which only this class of voice offers; with
    // another kind of voice the command ends with status 1.
    auto* lv = dynamic_cast<LipValveVoice*>(v.get());
    if (lv == nullptr)
        return 1;
    auto report = [&](const char* what, int note, double seconds) {
        std::vector<float> span, one;
        // Whole blocks only: 0.6 s at 44.1 kHz is 413.4 blocks, so 413 are played.
        const int blocks = static_cast<int>(seconds * kRate / 64);
        for (int b = 0; b < blocks; ++b) {
            hold(*v, one, 64.0 / kRate);
            span.insert(span.end(), one.begin(), one.end());
            // A row is due once 2205 samples, 50 ms at 44.1 kHz, have gathered. Level and pitch
            // describe that span, whereas the model's values are those at its end. What is left
            // over when the note's time is up is not printed.
            if (span.size() >= 2205) {
                const LipValveModel* m = lv->model();
                std::printf("%s %5.3f s: %6.1f dB, pitch %+7.1f c, pm %.0f pb %.0f x %.4f F0 %.1f stage %d\n", what,
                    (b + 1) * 64 / kRate, voicing::rms_db(span.data(), span.size()),
                    cents_of(span, 0, span.size(), note), m->mouthPressure, m->pb, m->lips->x, m->lips->baseFrequency,
                    static_cast<int>(lip_valve_bore_stage_kind(m)));
                span.clear();
            }
        }
    };
    v->noteOn(from, 100);
    report("from", from, 0.6);
    // The second note starts on the same voice with no note-off in between, which makes it a slur.
    // The times printed start again from zero for it.
    v->noteOn(to, 100);
    report("to  ", to, 1.0);
    return 0;
}

// How firmly one note's legato arrivals land with a kick, against its timbre
// centre, under small changes of the kick and of the first note's length.
int robust(char kind, int to)
{
    const bool trombone = kind == 'b';
    const int modelNote = trombone ? to : to - 12;
    const int lo = trombone ? 48 : 52, hi = trombone ? 84 : 91;
    const std::vector<int> froms = neighbours(trombone, to);
    std::mutex store;
    // STRELO_LEGATO_LEVEL: the lips force left on the note after its kick.
    const char* levelSpec = std::getenv("STRELO_LEGATO_LEVEL");
    const float level = levelSpec ? static_cast<float>(std::atof(levelSpec)) : 0.0f;
    std::vector<float> centres = {-0.1f, -0.05f, 0.0f, 0.05f};
    if (const char* gs = std::getenv("STRELO_LEGATO_GS")) {
        centres.clear();
        float g = 0.0f;
        int used = 0;
        // %n stores how many characters were read, and `q` moves on by that much; it does not add
        // to the count sscanf returns, hence the comparison with 1. Reading stops at the first
        // thing that is not a number, so values are separated by spaces: "0.1,0.2" yields 0.1
        // alone.
        for (const char* q = gs; std::sscanf(q, "%f%n", &g, &used) == 1; q += used)
            centres.push_back(g);
    }
    for (float g : centres) {
        auto voice = [&](float tuneValue, float freqFactor, int time) {
            std::unique_ptr<InstrumentClass> v;
            std::lock_guard<std::mutex> lock(store);
            v = make_voice(trombone);
            with_tunable(*v, trombone, [&](auto& t) {
                const char* ps = std::getenv("STRELO_LEGATO_PSCALE");
                // A tuneValue of 0 keeps the correction the voice already has. The centre has to
                // be set before the kicks below, because their frequency is divided by the
                // correction then in force.
                t.setCentre(modelNote, ps ? static_cast<float>(std::atof(ps)) : 1.0f, g,
                    tuneValue > 0.0f ? tuneValue : t.tune(modelNote));
                if (const char* interp = std::getenv("STRELO_LEGATO_INTERP"))
                    t.setInterpolation(modelNote, std::atoi(interp));
                // Every key of the range gets a kick, since the first note of a move is played
                // with one too. The start strength and the level left afterwards can be changed
                // for the surveyed note alone; the others use 10 and 0.
                for (int midi = lo; midi <= hi; ++midi) {
                    const int n = trombone ? midi : midi - 12;
                    const char* st = std::getenv("STRELO_LEGATO_START"); // kick start of the note surveyed
                    const float start = n == modelNote && st ? static_cast<float>(std::atof(st)) : 10.0f;
                    t.setBuzz(n, start, time, n == modelNote ? level : 0.0f,
                        static_cast<float>(freqFactor * v->getNoteFrequency(n) / t.tune(n)));
                }
            });
            return v;
        };
        // Pitch correction of the note at this centre, with the kick (twice).
        float tune = 0.0f;
        // The first pass starts from the voice's own correction, the second from the result of the
        // first. Each multiplies the value in use by wanted over measured pitch: 1.01 with a note
        // at 438 Hz instead of 440 becomes about 1.0146. The fresh note's figures are printed from
        // the second pass, which already plays with a correction for this centre.
        for (int pass = 0; pass < 2; ++pass) {
            auto v = voice(tune, 1.0f, 6000);
            float old = v->getTuneValue(modelNote, 0, 4, 4);
            std::vector<float> x;
            v->noteOn(to, 100);
            hold(*v, x, 1.0);
            const voicing::PitchResult r = voicing::measure_pitch(x, kRate, 22050, 22050);
            tune = static_cast<float>(old * target_hz(to) / r.acfHz);
            if (pass == 1)
                std::printf("g %+.2f fresh: %.1f dB, %d harmonics within 40 dB\n", g, r.rmsDb,
                    voicing::harmonics_within_40db(x, kRate, 22050, 22050, r.acfHz));
        }
        struct Variant {
            float factor;
            int time;
            double first;
        };
        std::vector<Variant> variants;
        std::vector<float> factors = {0.997f, 1.0f, 1.003f};
        if (const char* fs = std::getenv("STRELO_LEGATO_FACTORS")) {
            factors.clear();
            float f = 0.0f;
            int used = 0;
            for (const char* q = fs; std::sscanf(q, "%f%n", &f, &used) == 1; q += used)
                factors.push_back(f);
        }
        // With the default factors this makes 3 by 3 by 2 = 18 variants, so a note with ten
        // neighbours is slurred to 180 times for each centre.
        for (float f : factors)
            for (int time : {6000, 8000, 10000})
                for (double first : {0.35, 0.6})
                    variants.push_back({f, time, first});
        // Sized before the threads start: each worker adds to the entries of its own variants and
        // nothing is resized while they run.
        std::vector<int> off(variants.size(), 0);
        std::vector<std::string> detail(variants.size());
        std::vector<std::thread> pool;
        for (unsigned th = 0; th < 8; ++th)
            pool.emplace_back([&, th] {
                for (std::size_t i = th; i < variants.size(); i += 8)
                    for (int from : froms) {
                        auto v = voice(tune, variants[i].factor, variants[i].time);
                        const Landing l = play_move(*v, {trombone, from, to}, variants[i].first, 0.5, 0.3);
                        // The limit is 10 cents here against 5 in `centres`, and an arrival
                        // without a pitch counts as off.
                        if (!(std::fabs(l.after) < 10.0)) {
                            ++off[i];
                            char buf[48];
                            std::snprintf(buf, sizeof buf, " %d:%+.0f", from, l.after);
                            detail[i] += buf;
                        }
                    }
            });
        for (std::thread& th : pool)
            th.join();
        int total = 0;
        for (std::size_t i = 0; i < variants.size(); ++i) {
            total += off[i];
            if (off[i])
                std::printf("  g %+.2f kick x%.3f time %d first %.2f:%s\n", g, variants[i].factor, variants[i].time,
                    variants[i].first, detail[i].c_str());
        }
        std::printf("g %+.2f (tune %.4f): %d of %zu arrivals off\n", g, tune, total, variants.size() * froms.size());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Checked before the command is looked at, so even the usage text appears only once the
    // variable is set.
    if (std::getenv("STRELO_DATA_DIR") == nullptr) {
        std::fprintf(stderr, "brass-legato: set STRELO_DATA_DIR to a data folder (a fresh one gets the factory presets)\n");
        return 2;
    }
    // Gives 't' or 'b', or a null character that reads as false when the argument is absent or
    // something else. The commands test for 'b' alone and would take any other letter as the
    // trumpet.
    const auto kind = [&](std::size_t i) { return args.size() > i && (args[i] == "t" || args[i] == "b") ? args[i][0] : '\0'; };
    // atoi gives 0 for text that is not a number, as does an absent argument, so the `> 0` tests
    // below turn both away.
    const auto key = [&](std::size_t i) { return args.size() > i ? std::atoi(args[i].c_str()) : 0; };
    if (!args.empty() && args[0] == "sweep" && args.size() <= 2)
        return sweep(args.size() == 2 ? args[1] : std::string());
    if (args.size() == 3 && args[0] == "centres" && kind(1) && key(2) > 0)
        return centres(kind(1), key(2));
    if (args.size() == 3 && args[0] == "robust" && kind(1) && key(2) > 0)
        return robust(kind(1), key(2));
    if (args.size() == 4 && args[0] == "trace" && kind(1) && key(2) > 0 && key(3) > 0)
        return trace(kind(1), key(2), key(3));
    // Reached when no command matched by name, number of arguments and their values. Status 2
    // stands for wrong use, 1 for a command that failed.
    std::fprintf(stderr, "usage: brass-legato sweep [REPORT] | centres t|b KEY | robust t|b KEY | trace t|b FROM TO\n");
    return 2;
}
