// The two-part saxophone patch's control network on the real engine (44.1 kHz,
// float): note tracking sample by sample, the automation lanes, the pitch, the
// embouchure, the breath pressure and the fingering transitions, each as a
// table of cases measured through the controllers they move.
#include "JazzVoice.h"

#include <functional>

namespace {

using namespace jazztest;

// --------------------------------------------------------------- note tracking

// A note-on takes three samples to reach the note path: the sender, the
// stack, the activity and the note's frequency and index.
TEST_F(JazzVoice, ANoteReachesThePatchInThreeSamples)
{
    press(60, 80);
    struct Seen {
        double pending, midiNote, velocity, active, noteCount, index;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < 4; ++i) {
        render(1);
        seen.push_back({named("midi-note-on", 1), named("midi-note"), named("velocity"), value(kNoteActivity),
                        named("note-count"), named("note-index")});
    }
    EXPECT_EQ(seen[0].pending, 0.0) << "sample 0: the sender takes the note and resets it";
    EXPECT_EQ(seen[0].midiNote, 0.0);
    EXPECT_EQ(seen[1].midiNote, 60.0) << "sample 1: the stack";
    EXPECT_EQ(seen[1].velocity, 80.0);
    EXPECT_EQ(seen[1].active, 0.0);
    EXPECT_EQ(seen[2].active, 1.0) << "sample 2: the activity, the frequency and the index";
    EXPECT_EQ(seen[2].noteCount, 1.0);
    EXPECT_EQ(seen[2].index, 17.0);
    const double outputs[5] = {1, 1, 1, 80, 1};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(value(kNoteActivity, k), outputs[k]) << k;
    EXPECT_TRUE(near(named("note-freq"), 261.626, 1e-5));

    release(60);
    render(4);
    const double after[5] = {0, 0, -1, 80, 1};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(value(kNoteActivity, k), after[k]) << k;
    EXPECT_EQ(named("velocity"), 0.0);
    EXPECT_EQ(named("midi-note"), 60.0);
}

// Worked sequences, one message a block: the stack (oldest first), the note
// played, the active count and the starts counted.
TEST_F(JazzVoice, TheHeldNoteStackFallsBackAndCountsEveryStart)
{
    enum Kind { On, Off, Together, Same };
    struct Event {
        Kind kind;
        int note, other;
    };
    const struct {
        const char* what;
        std::vector<Event> events;
        std::vector<double> stack;
        double midiNote, active, starts;
    } cases[] = {
        {"A on, A off", {{On, 60, 0}, {Off, 60, 0}}, {}, 60, 0, 1},
        {"legato A, B, release B", {{On, 60, 0}, {On, 64, 0}, {Off, 64, 0}}, {60}, 60, 1, 3},
        {"legato A, B, release B, release A", {{On, 60, 0}, {On, 64, 0}, {Off, 64, 0}, {Off, 60, 0}}, {}, 60, 0, 3},
        {"release of the lower of two", {{On, 60, 0}, {On, 64, 0}, {Off, 60, 0}}, {64}, 64, 1, 2},
        {"A held, A off and B on together", {{On, 60, 0}, {Together, 64, 60}}, {64}, 64, 1, 2},
        {"on and off of one note together", {{Same, 60, 0}}, {}, 0, 0, 0},
        {"a note-off of a note never pressed", {{On, 60, 0}, {Off, 62, 0}}, {60}, 60, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rebuild(0);
        for (const Event& e : c.events) {
            switch (e.kind) {
            case On: press(e.note, 90); break;
            case Off: release(e.note); break;
            case Together:
                press(e.note, 90);
                release(e.other);
                break;
            case Same:
                press(e.note, 90);
                release(e.note);
                break;
            }
            if (e.kind == Together) {
                // The start is handled one sample before the release: the voice never falls silent.
                for (double active : traceStep(kNoteActivity, 8)) EXPECT_EQ(active, 1.0);
            }
            render(64);
        }
        for (std::size_t k = 0; k < 14; ++k)
            EXPECT_EQ(value(kHeldNotes, int(k)), k < c.stack.size() ? c.stack[k] : 0.0) << "stack position " << k + 1;
        EXPECT_EQ(named("midi-note"), c.midiNote);
        EXPECT_EQ(value(kNoteActivity, 1), c.active);
        EXPECT_EQ(named("note-count"), c.starts);
    }

    // A fifteenth note while fourteen are counted is no start: no push.
    rebuild(0);
    for (int k = 0; k < 14; ++k) {
        press(50 + k, 90);
        render(16);
    }
    EXPECT_EQ(value(kNoteActivity, 1), 14.0);
    press(70, 90);
    render(16);
    EXPECT_EQ(value(kNoteActivity, 1), 13.0);
    EXPECT_EQ(named("velocity"), 0.0);
    EXPECT_EQ(named("midi-note"), 63.0);
    EXPECT_EQ(value(kHeldNotes, 13), 63.0);
}

// ------------------------------------------------------------ automation lanes

TEST_F(JazzVoice, TheLanesPlayTheirEnvelopesFromAPhraseStart)
{
    const struct {
        const char* what;
        const char* gate; // the lane's gate, opened before the note
        int control;      // the control's step
        std::vector<double> info; // sent before the note when not empty
        std::vector<std::pair<double, double>> at; // (seconds after the note, value)
    } lanes[] = {
        {"pitch: 1 to 1.5 over a second", "pitch-automation-gate", kPitchControl, {},
         {{0.002, 1.0}, {0.5, 1.25}, {1.0, 1.5}, {1.5, 1.5}}},
        {"zeta: 1 up to 2 and back", "zeta-automation-gate", kZetaControl, {},
         {{0.002, 1.0}, {0.25, 1.5}, {0.5, 2.0}, {0.75, 1.5}, {1.2, 1.0}}},
        {"pressure-user: 1 at once", "pressure-user-automation-gate", kPressureUserControl, {}, {{0.002, 1.0}}},
        {"vibrato depth: 0.1 in 0.3 s, then 1", "vibrato-ampl-automation-gate", kVibratoAmplControl, {},
         {{0.15, 0.05}, {0.3, 0.1}, {0.45, 0.55}, {0.7, 1.0}}},
        {"zeta delayed by 0.2 s", "zeta-automation-gate", kZetaControl, {3, 1, 1, 0.2, 0},
         {{0.1, 1.0}, {0.19, 1.0}, {0.45, 1.5}, {0.7, 2.0}}},
        {"zeta looping", "zeta-automation-gate", kZetaControl, {3, 1, 1, 0, 1},
         {{0.5, 2.0}, {1.0, 1.0}, {1.5, 2.0}, {2.0, 1.0}}},
        {"no point", "zeta-automation-gate", kZetaControl, {0, 1, 1, 0, 0}, {{0.3, 1.0}, {0.6, 1.0}}},
    };
    for (const auto& l : lanes) {
        SCOPED_TRACE(l.what);
        rebuild(0);
        send(l.gate, {1.0});
        if (!l.info.empty()) {
            const std::string info = std::string(l.gate).replace(std::string(l.gate).find("gate"), 4, "info");
            send(info, l.info);
        }
        render(64);
        press(62, 90);
        render(2);
        double t = 0.0;
        for (const auto& [seconds, want] : l.at) {
            render(unsigned(samples(seconds - t)));
            t = seconds;
            EXPECT_NEAR(value(l.control), want, 0.01) << "at " << seconds << " s";
        }
    }

    // The noise lane (its gate open by default) draws its one point at random.
    for (int k = 0; k < 5; ++k) {
        rebuild(0);
        press(60, 90);
        render(16);
        const double v = value(kNoiseLaneControl);
        EXPECT_GE(v, 0.9);
        EXPECT_LE(v, 1.1);
    }
}

TEST_F(JazzVoice, LanesFollowPhrasesNotNotes)
{
    // Zeta: a legato note does not restart it; it keeps playing after the
    // phrase ends; a note after a release restarts it.
    send("zeta-automation-gate", {1.0});
    press(60, 90);
    render(unsigned(samples(0.25)));
    press(64, 90);
    render(unsigned(samples(0.25)));
    EXPECT_NEAR(value(kZetaControl), 2.0, 0.01) << "the legato note went on with the lane";
    release(64);
    release(60);
    render(unsigned(samples(0.25)));
    EXPECT_NEAR(value(kZetaControl), 1.5, 0.01) << "still playing after the phrase";
    press(62, 90);
    render(4);
    EXPECT_EQ(value(kZetaControl), 1.0) << "restarted: its first point, at once";
    render(unsigned(samples(0.25)));
    EXPECT_NEAR(value(kZetaControl), 1.5, 0.01);

    // Pitch: the phrase end stops the lane after the move under way.
    rebuild(0);
    send("pitch-automation-gate", {1.0});
    press(60, 90);
    render(unsigned(samples(0.5)));
    release(60);
    render(unsigned(samples(0.9)));
    EXPECT_NEAR(value(kPitchControl), 1.5, 0.01) << "the move under way completes";
    EXPECT_EQ(value(kPitchControl + 6, 0), 0.0) << "the player is idle";

    // Pressure-user: the phrase end sets the control to 1 at once.
    rebuild(0);
    send("pressure-user-automation-info", {1, 1, 1, 0, 0});
    send("pressure-user-automation-envelope", {0.0, 0.3});
    send("pressure-user-automation-gate", {1.0});
    press(60, 90);
    render(64);
    EXPECT_NEAR(value(kPressureUserControl), 0.3, 1e-6);
    release(60);
    render(8);
    EXPECT_EQ(value(kPressureUserControl), 1.0);

    // A gate opened during a phrase waits for the next one.
    rebuild(0);
    press(60, 90);
    render(64);
    send("zeta-automation-gate", {1.0});
    render(unsigned(samples(0.3)));
    EXPECT_EQ(value(kZetaControl), 1.0);
}

// ------------------------------------------------------------------ pitch

TEST_F(JazzVoice, TheSoundingFrequencyFollowsTheNoteTheBendAndThePitchLane)
{
    const struct {
        int midi;
        double bend; // the bend message's value, -1..1 for two semitones
        double frequency, index;
    } cases[] = {
        {44, 0.0, 103.826, 1}, {69, 0.0, 440.0, 26}, {84, 0.0, 1046.5, 41},
        {60, 1.0, 293.665, 19}, {60, -1.0, 233.082, 15}, {44, -1.0, 92.4986, -1}, {84, 1.0, 1174.66, 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("MIDI " + std::to_string(c.midi) + " bend " + std::to_string(c.bend));
        rebuild(0);
        send("midi-pitch-bend", {0.0, c.bend});
        press(c.midi, 90);
        render(8);
        EXPECT_TRUE(near(named("note-freq"), c.frequency, 1e-5)) << named("note-freq");
        EXPECT_EQ(named("note-index"), c.index);
    }

    // The lane's control reaches the frequency through the quantiser, in steps
    // of 221 samples while the gate is open.
    rebuild(0);
    send("pitch-automation-gate", {1.0});
    press(60, 90);
    render(8);
    std::vector<double> q = traceStep(kQuantised, 2000);
    int changes = 0;
    for (std::size_t i = 1; i < q.size(); ++i) changes += q[i] != q[i - 1];
    EXPECT_GE(changes, 8);
    EXPECT_LE(changes, 10) << "one copy every 221 samples";
    render(unsigned(samples(1.0)));
    EXPECT_TRUE(near(value(kQuantised), 1.5, 1e-5));
    EXPECT_TRUE(near(named("note-freq"), 1.5 * 261.626, 1e-4));
    EXPECT_EQ(named("note-index"), 24.0) << "seven semitones up";
    // With the gate closed the quantised control keeps its last copy.
    send("pitch-automation-gate", {0.0});
    release(60);
    press(60, 90);
    render(unsigned(samples(0.5)));
    EXPECT_TRUE(near(value(kQuantised), 1.5, 1e-5));
}

// --------------------------------------------------------------- embouchure

// The zeta scaler and gamma a note-on sets, from the intensity layers at the note.
std::pair<double, double> embouchureFor(int ni, double I)
{
    const double x5 = 4 * I, x3 = 2 * I;
    const int i5 = std::min(3, int(std::floor(x5))), i3 = std::min(1, int(std::floor(x3)));
    const double w5 = x5 - i5, w3 = x3 - i3;
    const double gamma =
        std::max(0.0, 1 - w5) * table("gamma-range-table", i5, ni) + w5 * table("gamma-range-table", i5 + 1, ni);
    const double zeta =
        std::max(0.0, 1 - w3) * table("zeta-scaler-table", i3, ni) + w3 * table("zeta-scaler-table", i3 + 1, ni);
    return {zeta, gamma};
}

TEST_F(JazzVoice, ANoteOnSetsTheIntensityTheZetaScalerAndGammaFromItsTables)
{
    const struct {
        const char* what;
        int midi;
        double velocity, a, b;
    } cases[] = {
        {"44 at velocity 64: layers 1 and 2 exactly", 44, 64, 1, 1},
        {"62 at 127: gamma layer 3, zeta between layers 1 and 2", 62, 127, 1, 1},
        {"velocity 1: intensity 0.25", 55, 1, 1, 1},
        {"53 at 100: intensity 0.640625", 53, 100, 1, 1},
        {"breath mapping, velocity 1: intensity 0", 62, 1, 0, 1},
        {"high expressivity, 127: intensity 1.05", 70, 127, 1, 1.4},
        {"84 at 127 with 1.4: the tables' last entries", 84, 127, 1, 1.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rebuild(0);
        send("gamma-mapping-extension-factor", {c.a, c.b});
        render(4);
        press(c.midi, c.velocity);
        render(256);
        const double I = intensityOf(c.velocity, c.a, c.b);
        const auto [zeta, gamma] = embouchureFor(c.midi - 43, I);
        EXPECT_TRUE(near(named("intensity"), I)) << named("intensity");
        EXPECT_TRUE(near(named("zeta-scaler"), zeta, 1e-5)) << named("zeta-scaler") << " for " << zeta;
        EXPECT_TRUE(near(named("gamma"), gamma, 1e-5)) << named("gamma") << " for " << gamma;
        EXPECT_TRUE(near(value(kZetaProduct), 0.7 * zeta * 1.42, 1e-5));
    }
    EXPECT_TRUE(near(embouchureFor(1, 0.5).first, 1.0) && near(embouchureFor(1, 0.5).second, 0.4));
    EXPECT_TRUE(near(embouchureFor(19, 0.75).second, 1.02609));
    EXPECT_TRUE(near(embouchureFor(19, 0.0).first, 0.0));
    EXPECT_TRUE(near(embouchureFor(41, 1.05).second, 1.2 * table("gamma-range-table", 4, 41)));
}

TEST_F(JazzVoice, GammaFollowsItsGateAndTheExpression)
{
    // Gate 0 and no expression: the zeta scaler and the intensity change, gamma does not.
    send("gamma-auto-gate", {0.0});
    press(60, 90);
    render(256);
    EXPECT_EQ(named("gamma"), 0.0);
    EXPECT_TRUE(near(named("intensity"), intensityOf(90)));
    release(60);
    render(64);
    // With an expression value the note-on sets gamma from the velocity.
    send("midi-expression-coarse", {0.0, 100.0});
    render(4);
    press(60, 90);
    render(256);
    EXPECT_TRUE(near(named("gamma"), embouchureFor(17, intensityOf(90)).second, 1e-5));
    // While the note sounds, the expression drives all three; gamma over 4 ms.
    send("midi-expression-coarse", {0.0, 40.0});
    const std::vector<double> g = traceNamed("gamma", 400);
    EXPECT_TRUE(near(g.back(), embouchureFor(17, intensityOf(40)).second, 1e-5));
    EXPECT_EQ(rampLength(g, embouchureFor(17, intensityOf(90)).second, g.back()), samples(0.004));
    EXPECT_TRUE(near(named("intensity"), intensityOf(40)));
    // An expression of 0 takes gamma to 0; the zeta scaler and intensity stay.
    const double zeta = named("zeta-scaler");
    send("midi-expression-coarse", {0.0, 0.0});
    render(256);
    EXPECT_EQ(named("gamma"), 0.0);
    EXPECT_EQ(named("zeta-scaler"), zeta);
    // No note: the expression changes nothing.
    release(60);
    render(64);
    send("midi-expression-coarse", {0.0, 120.0});
    render(256);
    EXPECT_EQ(named("gamma"), 0.0);

    // The gate closing sets gamma to 0 at once; opening it waits for a note.
    rebuild(0);
    press(60, 90);
    render(256);
    EXPECT_GT(named("gamma"), 0.0);
    send("gamma-auto-gate", {0.0});
    render(4);
    EXPECT_EQ(named("gamma"), 0.0);
    // Opening it again with no note held leaves gamma until the next note-on;
    // with a note held, the note-on script (which takes the gate among its
    // inputs) sets gamma from that note's velocity at once.
    release(60);
    render(64);
    send("gamma-auto-gate", {1.0});
    render(64);
    EXPECT_EQ(named("gamma"), 0.0);
    press(60, 90);
    render(256);
    const double held = named("gamma");
    EXPECT_GT(held, 0.0);
    send("gamma-auto-gate", {0.0});
    render(64);
    send("gamma-auto-gate", {1.0});
    render(64);
    EXPECT_EQ(named("gamma"), held);
}

// A pitch bent past the range's ends reads no table entry, and an intensity
// that would fall below 0 is held at 0, so that no lookup leaves its table.
TEST_F(JazzVoice, NoLookupLeavesItsTable)
{
    for (const auto& [midi, bend] : std::vector<std::pair<int, double>>{{44, -1.0}, {84, 1.0}}) {
        SCOPED_TRACE(midi);
        rebuild(0);
        send("midi-pitch-bend", {0.0, bend});
        press(midi, 90);
        render(256);
        EXPECT_TRUE(named("note-index") < 1 || named("note-index") > 41);
        EXPECT_EQ(named("zeta-scaler"), 1.0);
        EXPECT_EQ(named("intensity"), 0.0);
        EXPECT_EQ(named("gamma"), 0.0);
        EXPECT_EQ(named("reed-freq"), 1200.0);
        for (int s : {kPosition2, kPosition3}) EXPECT_TRUE(near(value(s), 0.9));
        // With a note active and the expression at 0, gamma still goes to 0.
        send("midi-expression-coarse", {0.0, 50.0});
        render(64);
        send("midi-expression-coarse", {0.0, 0.0});
        render(256);
        EXPECT_EQ(named("gamma"), 0.0);
        EXPECT_EQ(named("intensity"), 0.0);
    }
    // Mapping factors below 0: the intensity is 0, the layers read are layer 0.
    for (const std::vector<double>& mapping : {std::vector<double>{-4.0, 1.0}, std::vector<double>{1.0, -3.0},
                                               std::vector<double>{kNaN, kNaN}}) {
        rebuild(0);
        send("gamma-mapping-extension-factor", mapping);
        press(mapping[1] < 0 ? 70 : 50, mapping[1] < 0 ? 127 : 1);
        render(256);
        EXPECT_EQ(named("intensity"), 0.0);
        const int ni = (mapping[1] < 0 ? 70 : 50) - 43;
        EXPECT_TRUE(near(named("gamma"), table("gamma-range-table", 0, ni), 1e-5));
        EXPECT_TRUE(near(named("zeta-scaler"), table("zeta-scaler-table", 0, ni), 1e-5));
    }
}

// ----------------------------------------------------------- breath pressure

TEST_F(JazzVoice, TheAttackPlaysTheChosenPresetFromAPhraseStart)
{
    const std::vector<double> preset1 = {0.0046, 0.0,      0.0032,    0.126513, 0.0032,     0.480749, 0.004,
                                         0.792814, 0.0038, 1.00367,   0.0022,   1.10488,    0.0015,   1.12596,
                                         0.00192426, 1.13512, 0.00161924, 1.06458, 0.000487865, 1.0};
    const struct {
        double scale;
        double endsAfter; // seconds, each move rounded to whole samples
    } scales[] = {{1.0, 0.0265}, {0.05, 0.0265 * 0.05}};
    for (const auto& s : scales) {
        SCOPED_TRACE(s.scale);
        rebuild(0);
        send("pressure-scaler-automation-attack-info-time-scale", {s.scale});
        render(4);
        press(60, 90);
        const std::vector<double> p = traceStep(kPressure, 2000);
        // Every point's value in turn.
        std::size_t at = 0;
        for (std::size_t k = 1; k < preset1.size(); k += 2) {
            while (at < p.size() && !near(p[at], preset1[k], 1e-5)) ++at;
            EXPECT_LT(at, p.size()) << "point " << (k + 1) / 2 << " at " << preset1[k];
        }
        int end = 0;
        while (end < int(p.size()) && !(near(p[std::size_t(end)], 1.0) && end > 10 && near(p[std::size_t(end) - 1], 1.0)))
            ++end;
        EXPECT_NEAR(end / kRate, s.endsAfter, 0.0012 * s.scale + 0.0003) << end << " samples";
    }

    // The record's value scale halves every point; its lead-in holds the
    // scaler at 0 for that long before the first point.
    const struct {
        std::vector<double> info;
        double end, firstSound; // the last value, seconds to the first non-zero one
    } records[] = {{{10, 1, 0.5, 0, 0}, 0.5, 0.0046}, {{10, 1, 1, 0.01, 0}, 1.0, 0.01 + 0.0046}};
    for (const auto& r : records) {
        rebuild(0);
        send("pressure-scaler-automation-attack-info", r.info);
        render(4);
        press(60, 90);
        const std::vector<double> q = traceStep(kPressure, 2000);
        EXPECT_TRUE(near(q.back(), r.end, 1e-6));
        const auto first = std::find_if(q.begin(), q.end(), [](double v) { return v > 0.0; });
        // (The note takes four samples to reach the player.)
        EXPECT_NEAR(double(first - q.begin()), r.firstSound * kRate + 4.0, 1.0);
    }

    // A time scale of 0 or below: the points follow one a sample.
    rebuild(0);
    send("pressure-scaler-automation-attack-info-time-scale", {-0.4});
    render(4);
    press(60, 90);
    std::vector<double> p = traceStep(kPressure, 40);
    EXPECT_EQ(p.back(), 1.0);
    const auto first = std::find_if(p.begin(), p.end(), [](double v) { return v != 0.0; });
    const auto last = std::find(p.begin(), p.end(), 1.0);
    EXPECT_LE(last - first, 10);

    // Choice 2: five points, its last two 1.33766 and 1.
    rebuild(0);
    send("pressure-automation-attack-envelope-choice", {2.0});
    render(4);
    EXPECT_EQ(named("pressure-scaler-automation-attack-info"), 5.0);
    press(60, 90);
    p = traceStep(kPressure, 1200);
    EXPECT_TRUE(std::any_of(p.begin(), p.end(), [](double v) { return near(v, 1.33766, 1e-5); }));
    EXPECT_EQ(p.back(), 1.0);
}

// A choice that is not a whole number from 1 to 6 names no preset.
TEST_F(JazzVoice, AChoiceOfNoPresetChangesNothing)
{
    send("pressure-automation-attack-envelope-choice", {3.0});
    render(4);
    std::vector<double> envelope;
    for (int k = 0; k < 600; ++k) envelope.push_back(named("pressure-scaler-automation-attack-envelope", k));
    EXPECT_EQ(named("pressure-scaler-automation-attack-info"), 10.0);
    for (double bad : {0.0, 7.0, 2.5, -1.0, 6.000001, 1e9, -kInf, kInf, kNaN}) {
        SCOPED_TRACE(bad);
        send("pressure-automation-attack-envelope-choice", {bad});
        render(4);
        for (int k = 0; k < 600; ++k) ASSERT_EQ(named("pressure-scaler-automation-attack-envelope", k), envelope[std::size_t(k)]);
        EXPECT_EQ(named("pressure-scaler-automation-attack-info"), 10.0);
    }
    press(60, 90);
    for (float v : render(4096)) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(JazzVoice, TheReleasePlaysWhenTheLastNoteEnds)
{
    press(60, 90);
    render(unsigned(samples(0.1)));
    EXPECT_EQ(value(kPressure), 1.0);
    press(64, 90); // legato: no new attack
    const std::vector<double> legato = traceStep(kPressure, 512);
    for (double v : legato) ASSERT_EQ(v, 1.0);
    release(60); // one of two: nothing
    render(256);
    EXPECT_EQ(value(kPressure), 1.0);
    release(64);
    const std::vector<double> p = traceStep(kPressure, 3000);
    EXPECT_NE(std::find_if(p.begin(), p.end(), [](double v) { return near(v, 0.397163, 1e-5); }), p.end());
    EXPECT_EQ(p.back(), 0.0);
    // The release's two moves: 0.01 s then 0.03 s.
    EXPECT_NEAR(std::find(p.begin(), p.end(), 0.0) - p.begin(), samples(0.04), 8);

    // Gates at 0 set the scaler to 1 at a start and at an end.
    rebuild(0);
    send("pressure-automation-attack-gate", {0.0});
    send("pressure-automation-release-gate", {0.0});
    press(60, 90);
    render(8);
    EXPECT_EQ(value(kPressure), 1.0);
    release(60);
    render(8);
    EXPECT_EQ(value(kPressure), 1.0);

    // A note end during the attack: the release starts from where the attack got.
    rebuild(0);
    press(60, 90);
    render(unsigned(samples(0.011)));
    const double reached = value(kPressure);
    EXPECT_GT(reached, 0.1);
    EXPECT_LT(reached, 0.99);
    release(60);
    const std::vector<double> r = traceStep(kPressure, 8);
    EXPECT_TRUE(near(r[3], reached, 0.05)) << "the release moves on from " << reached;
}

// -------------------------------------------------------- fingering transitions

struct Fingering {
    double active, speaker, silent, deadWeight, speakerWeight, breakpoint;
};

// What the fingering script gives note index `ni` at intensity `I` and zeta,
// bent by `bend` semitones.
Fingering fingeringFor(int ni, double I, double zeta, double bend)
{
    const double li = std::max(I, 0.0);
    const double x9 = 8 * li, x3 = 2 * li;
    const int i9 = std::min(7, int(std::floor(x9))), i3 = std::min(1, int(std::floor(x3)));
    const double w9 = std::min(1.0, x9 - i9), w3 = std::min(1.0, x3 - i3);
    const double zy = (zeta - 0.5) * 5;
    const int iz = std::min(1, std::max(0, int(std::floor(zy))));
    const double wz = zy - iz;
    auto pos = [&](int n) {
        return (1 - w9) * table("holes-positions-table", i9, n) + w9 * table("holes-positions-table", i9 + 1, n);
    };
    auto three = [&](const char* t, int n) { return (1 - w3) * table(t, i3, n) + w3 * table(t, i3 + 1, n); };
    auto delta = [&](int n) {
        auto d = [&](int z, int l) { return table("holes-positions-delta-table", z * 9 + l, n); };
        return (1 - wz) * ((1 - w9) * d(iz, i9) + w9 * d(iz, i9 + 1)) + wz * ((1 - w9) * d(iz + 1, i9) + w9 * d(iz + 1, i9 + 1));
    };
    double p = pos(ni), sp = table("speaker-hole-positions-table", 0, ni), sw = table("speaker-hole-weights-table", 0, ni);
    double sil = table("silent-hole-positions-table", 0, ni), dw = table("silent-hole-weights-table", 0, ni);
    double mb = three("mouthpiece-breakpoint-table", ni), de = delta(ni);
    const bool up = bend > 0 && ni < 41, down = bend <= 0 && ni > 1;
    if (up || down) {
        const int nb = up ? ni + 1 : ni - 1;
        const double b = std::fabs(bend);
        const bool across = (up && ni == 18) || (down && ni == 19);
        const double k = up ? 1 / 1.054 : 1.054;
        const double pn = across ? p * k : pos(nb), spn = across ? sp * k : table("speaker-hole-positions-table", 0, nb);
        const double swn = across ? sw : table("speaker-hole-weights-table", 0, nb);
        const double siln = across ? sil * k : table("silent-hole-positions-table", 0, nb);
        const double den = across ? de : delta(nb);
        p = (1 - b) * p + b * pn;
        sp = (1 - b) * sp + b * spn;
        sw = (1 - b) * sw + b * swn;
        sil = (1 - b) * sil + b * siln;
        de = (1 - b) * de + b * den;
        mb = (1 - b) * mb + b * three("mouthpiece-breakpoint-table", nb);
        dw = (1 - b) * dw + b * table("silent-hole-weights-table", 0, nb);
    }
    const double a = 0.0425532, s = 0.957447;
    return {a + std::clamp(p + de, 0.001, 0.999) * s, std::min(0.999, a + s * sp), a + sil * s, dw, sw, mb};
}

TEST_F(JazzVoice, TheHolesMoveToTheNotesFingering)
{
    const struct {
        const char* what;
        int midi;
        double velocity, a, b, zeta, bend; // bend in semitones
    } cases[] = {
        {"60 at half intensity", 60, 64, 1, 1, 0.7, 0.0},
        {"61 bent up 0.3 semitone: the register's own positions over 1.054", 61, 64, 1, 1, 0.7, 0.3},
        {"62 bent down 0.3 semitone: times 1.054", 62, 64, 1, 1, 0.7, -0.3},
        {"70 bent up 0.2", 70, 100, 1, 1, 0.6, 0.2},
        {"84 bent up: its own", 84, 90, 1, 1, 0.7, 0.45},
        {"44 bent down: its own", 44, 90, 1, 1, 0.7, -0.45},
        {"intensity 1: layer 8 alone", 66, 127, 1, 4.0 / 3.0, 0.7, 0.0},
        {"intensity 0.0625: between layers 0 and 1", 66, 1, 0.25, 1, 0.7, 0.0},
        {"zeta 0.95 extrapolates past layer 2", 72, 110, 1, 1, 0.95, 0.0},
        {"zeta 0.4 extrapolates below layer 0", 52, 80, 1, 1, 0.4, 0.0},
        {"83: the speaker hole at the corrector's offset", 83, 90, 1, 1, 0.7, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rebuild(0);
        send("gamma-mapping-extension-factor", {c.a, c.b});
        send("zeta", {c.zeta});
        send("midi-pitch-bend", {0.0, c.bend / 2.0});
        render(8);
        press(c.midi, c.velocity);
        render(2048);
        const Fingering f = fingeringFor(c.midi - 43, intensityOf(c.velocity, c.a, c.b), c.zeta, c.bend);
        EXPECT_EQ(value(kFingering, 1), 1.0) << "the first note makes hole 3 the active one";
        EXPECT_TRUE(near(value(kPosition3), f.active, 2e-5)) << value(kPosition3) << " for " << f.active;
        EXPECT_TRUE(near(value(kPosition2), 0.9)) << "the other hole stays where it was";
        EXPECT_TRUE(near(value(kPosition1), f.speaker, 2e-5)) << value(kPosition1) << " for " << f.speaker;
        EXPECT_TRUE(near(value(kPosition4), f.silent, 2e-5)) << value(kPosition4) << " for " << f.silent;
        EXPECT_TRUE(near(value(kWeight4), f.deadWeight, 2e-5));
        EXPECT_TRUE(near(value(kWeight1), f.speakerWeight, 2e-5));
        EXPECT_TRUE(near(value(kBreakpoint), f.breakpoint, 2e-5));
        EXPECT_EQ(value(kWeight3), 1.0);
        EXPECT_EQ(value(kWeight2), 0.0);
    }
    EXPECT_TRUE(near(fingeringFor(40, 0.5, 0.7, 0.0).speaker, 0.0425532));
}

TEST_F(JazzVoice, TransitionTimesScaleWithTheStepBetweenNotes)
{
    // The first note: weights cross over 0.0032 s, the active position moves
    // over 0.0024 s, the breakpoint over 0.0005 s.
    press(60, 90);
    render(2);
    {
        const std::vector<double> w = traceStep(kWeight3, 400);
        EXPECT_EQ(rampLength(w, 0.0, 1.0), samples(0.0032));
    }
    rebuild(0);
    press(60, 90);
    render(2);
    {
        const std::vector<double> p = traceStep(kPosition3, 400);
        EXPECT_EQ(rampLength(p, 0.9, p.back()), samples(0.0024));
    }
    // Mode 1: the time scale grows with the step in note indexes, from the
    // build's index -43 for the first note; the breakpoint keeps its 0.0005 s.
    rebuild(0);
    send("transition-time-scaler-mode", {1.0});
    send("transition-time-scaler", {1.0});
    render(4);
    press(60, 90);
    render(2);
    {
        const std::vector<double> w = traceStep(kWeight3, 1200);
        EXPECT_EQ(rampLength(w, 0.0, 1.0), samples(0.0032 * (1 + 60.0 / 12.0)));
    }
    press(72, 90); // legato, twelve indexes up: s = 2
    render(2);
    {
        const std::vector<double> w = traceStep(kWeight2, 600);
        EXPECT_EQ(rampLength(w, 0.0, 1.0), samples(0.0032 * 2));
    }
    press(74, 90);
    render(2);
    const std::vector<double> b = traceStep(kBreakpoint, 100);
    EXPECT_EQ(rampLength(b, b.front(), b.back()), samples(0.0005));
}

TEST_F(JazzVoice, TheActiveHoleChangesAtANewNoteOnAnotherIndexOnly)
{
    // Before any note a frequency change moves nothing; the outputs record it.
    send("note-freq", {300.0});
    render(64);
    EXPECT_TRUE(near(value(kFingering, 3), 300.0));
    EXPECT_TRUE(near(value(kPosition2), 0.9));
    EXPECT_TRUE(near(value(kPosition3), 0.9));

    press(60, 90);
    render(1024);
    EXPECT_EQ(value(kFingering, 1), 1.0);
    release(60);
    render(1024);
    press(60, 64); // the same index: no swap
    render(1024);
    EXPECT_EQ(value(kFingering, 1), 1.0);
    EXPECT_EQ(value(kWeight3), 1.0);
    press(62, 90); // another index: the other hole
    render(1024);
    EXPECT_EQ(value(kFingering, 1), 0.0);
    EXPECT_EQ(value(kWeight2), 1.0);
    EXPECT_EQ(value(kWeight3), 0.0);
    // A bend across half a semitone changes the index, not the note count:
    // the active hole moves, no swap.
    const double before = value(kPosition2);
    send("midi-pitch-bend", {0.0, 0.4});
    render(1024);
    EXPECT_EQ(named("note-index"), 20.0);
    EXPECT_EQ(value(kFingering, 1), 0.0);
    EXPECT_NE(value(kPosition2), before);
    EXPECT_EQ(value(kWeight2), 1.0);
}

} // namespace
