// The two-part saxophone patch on the real engine (44.1 kHz, float): what
// the build leaves, the reed and its per-note tables, the tube, the
// mouthpiece coupling, the holes and outputs, the fingering tables and the
// reed's couplings, read through the controllers and entities the halves make.
#include "JazzVoice.h"

#include <cstring>
#include <numbers>
#include <set>

namespace {

using namespace jazztest;

// The reed's frequency and loss for note index `ni` at intensity `I`, bent by
// `bend` semitones (|bend| <= 0.5), as the fingering script looks them up.
std::pair<double, double> reedFor(int ni, double I, double bend)
{
    const double x = 2.0 * std::max(I, 0.0);
    const int i = std::min(1, int(std::floor(x)));
    const double w = std::min(1.0, x - i);
    auto loss = [&](int n) { return (1 - w) * table("reed-loss-table", i, n) + w * table("reed-loss-table", i + 1, n); };
    double f = table("reed-freq-table", 0, ni), l = loss(ni);
    if (bend > 0 && ni < 41) {
        f = (1 - bend) * f + bend * table("reed-freq-table", 0, ni + 1);
        l = (1 - bend) * l + bend * loss(ni + 1);
    } else if (bend <= 0 && ni > 1) {
        f = (1 + bend) * f - bend * table("reed-freq-table", 0, ni - 1);
        l = (1 + bend) * l - bend * loss(ni - 1);
    }
    return {f, l};
}

// ------------------------------------------------------------- after the build

TEST_F(JazzVoice, TheBuildLeavesWhatItsScriptsMadeWhenTheyWereMade)
{
    // The frequency and index scripts run when made, on MIDI note 0; the
    // fingering script, made after them, remembers what they wrote.
    EXPECT_TRUE(near(named("note-freq"), 8.1757989));
    EXPECT_EQ(named("note-index"), -43.0);
    const double fingering[7] = {-43.0, 0.0, 0.0, 8.1757989, 0.0, 0.0, 0.7};
    for (int k = 0; k < 7; ++k) EXPECT_TRUE(near(value(kFingering, k), fingering[k])) << "output " << k + 1;
    const double armed[5] = {0, 0, 0, 0, 1};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(value(kNoteActivity, k), armed[k]) << "output " << k + 1;

    // The reed at note index 1, half intensity; the engine's view of it.
    EXPECT_EQ(named("reed-freq"), 1200.0);
    EXPECT_EQ(named("reed-loss"), 9000.0);
    EXPECT_TRUE(near(exciterValue(kJazzReedStiffnessEntry), std::pow(2 * std::numbers::pi * 1200.0, 2), 1e-6));
    EXPECT_NEAR(exciterValue(kJazzReedAdmittanceEntry), 1.8528e-5, 1e-8);
    EXPECT_TRUE(near(exciterValue(kJazzSamplePeriodEntry), 1.0 / kRate));
    EXPECT_EQ(named("num-notes"), 41.0);
    // The corrector's literals in the context's precision, not 2/47 and 45/47.
    EXPECT_EQ(exciterValue(kJazzPositionCorrectorEntry, 0), double(float(0.0425532)));
    EXPECT_EQ(exciterValue(kJazzPositionCorrectorEntry, 1), double(float(0.957447)));
    EXPECT_NE(float(0.0425532), float(2.0 / 47.0));

    // Holes at 0.9, hole 2 radiating alone; the mouthpiece weights even.
    for (int s : {kPosition1, kPosition2, kPosition3, kPosition4}) EXPECT_TRUE(near(value(s), 0.9));
    EXPECT_EQ(value(kWeight2), 1.0);
    for (int s : {kWeight1, kWeight3, kWeight4}) EXPECT_EQ(value(s), 0.0);
    EXPECT_TRUE(near(value(kGain2), 0.00291036));
    EXPECT_EQ(value(kGain3), 0.0);
    EXPECT_EQ(value(kBreakpoint), 1.0);
    for (int k = 0; k < 188; ++k) EXPECT_EQ(value(kLocation, k), k < 8 ? 0.125 : 0.0) << k;
    // Products with the location read its first 8 components only.
    _Pherin_Arguments* limit = pherin_alloc_arguments("spi"); // the keyword's record, its count unread
    pherin_fill_arguments(limit, "VECTOR-LIMIT", step(kLocation), 0);
    char kind = 0;
    double leading = 0.0;
    EXPECT_EQ(pherin_get_info(ctx, &kind, &leading, int(sizeof leading), limit), 0);
    EXPECT_EQ(leading, 8.0);
    pherin_free_arguments(limit);

    // Silent until a note: no pressure, no gamma, no modulation.
    EXPECT_EQ(value(kPressure), 0.0);
    EXPECT_EQ(named("gamma"), 0.0);
    EXPECT_EQ(value(kValvePressure), 0.0);
    EXPECT_EQ(value(kVibratoSignal), 0.0);
    EXPECT_EQ(value(kGrowlSignal), 0.0);
    EXPECT_TRUE(near(value(kZetaProduct), 0.7 * 1.42));
    for (float v : render(16384)) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(value(kNoiseSignal), 0.0) << "the noise runs, but the intensity is 0";
}

// Both halves name their controllers with the voice's digit, so that the
// patches of two slots stand side by side in one context.
TEST_F(JazzVoice, TwoVoicesInOneContextKeepTheirOwnNames)
{
    VoicePatchHandles* handles = block.get();
    pherin_set_current_context(own);
    ASSERT_EQ(buildVoicePatchExciter(ctx, &handles, 2), 0);
    ASSERT_EQ(buildVoicePatchResonator(ctx, &handles, 2), 0);
    pherin_set_current_context(ctx);
    std::vector<std::string> names;
    char buffer[256];
    for (int i = 0; i < pherin_num_ctrllist(ctx); ++i)
        if (pherin_get_ctrllist(ctx, i, buffer, int(sizeof buffer)) >= 0) names.emplace_back(buffer);
    std::size_t ones = 0, threes = 0;
    for (const std::string& n : names) {
        ones += n.size() > 4 && n.compare(n.size() - 4, 4, "_t01") == 0;
        threes += n.size() > 4 && n.compare(n.size() - 4, 4, "_t03") == 0;
    }
    EXPECT_EQ(ones, 6u + 105u) << "the exciter's six names and the resonator's 105";
    EXPECT_EQ(threes, ones);
    EXPECT_EQ(std::count(names.begin(), names.end(), "tube_freqs"), 2);
    EXPECT_EQ(names.size(), 2 * ones + 2);
    for (const char* stem : {"num-notes", "reed-freq", "reed-loss", "reed-ampl", "reed-freq-table", "reed-loss-table"}) {
        EXPECT_NE(pherin_get_controller_for_message(ctx, (std::string(stem) + "_t03").c_str()), nullptr) << stem;
        EXPECT_EQ(pherin_get_controller_for_message(ctx, (std::string(stem) + "_t02").c_str()), nullptr) << stem;
    }
}

// ---------------------------------------------------------------------- tube

TEST_F(JazzVoice, TheTubeHasItsFiveHundredAndOneModesWithTheirLosses)
{
    const SaxophoneTubeData& data = jazzTubeData();
    const struct {
        int mode;
        double frequency, loss;
    } modes[] = {{0, 0.0, 0.1},           {1, 138.492, 2.94792},     {10, 1120.99, 0.1 + 0.242 * std::sqrt(1120.99)},
                 {269, 16313.0, 31.0085}, {270, 16313.0, 31.0085},   {279, 16567.9, 0.1 + 0.242 * std::sqrt(16567.9)},
                 {280, 16611.0, 31.2898}, {500, 20264.4, 34.5494}};
    Pherin_Root* tube = step(kTube);
    for (const auto& m : modes) {
        EXPECT_TRUE(near(pherin_get_frequency(tube, unsigned(m.mode)), m.frequency)) << "mode " << m.mode;
        EXPECT_TRUE(near(pherin_get_loss(tube, unsigned(m.mode)), m.loss, 2e-5)) << "mode " << m.mode;
        EXPECT_EQ(data.frequencies[m.mode], m.frequency) << "mode " << m.mode;
    }
    // 501 modes, though the mode count asks for 600.
    EXPECT_EQ(named("tube-num-modes"), 600.0);
    for (unsigned k = 0; k < 501; ++k) ASSERT_TRUE(std::isfinite(pherin_get_frequency(tube, k)));
    EXPECT_EQ(pherin_get_controller_for_message(ctx, "tube_freqs") != nullptr, true);
    EXPECT_EQ(pherin_get_controller_for_message(ctx, "tube_freqs_t01"), nullptr);
}

// --------------------------------------------------------- mouthpiece coupling

TEST_F(JazzVoice, TheMouthpieceWeightsFollowTheBreakpoint)
{
    const struct {
        double c;
        double w[4];
    } profiles[] = {
        {1.0, {0.125, 0.125, 0.125, 0.125}},
        {0.75, {0.11547, 0.11547, 0.11547, 0.0866025}},
        {0.5, {0.141421, 0.106066, 0.0707107, 0.0353553}},
        {0.375, {0.153093, 0.102062, 0.051031, 0.0}},
        {0.25, {0.166667, 0.0833333, 0.0, 0.0}},
        {0.125, {0.176777, 0.0, 0.0, 0.0}},
        {0.0730435, {0.135133, 0.0, 0.0, 0.0}},
    };
    double admittance = value(kMouthpieceAdmittance);
    EXPECT_GT(admittance, 0.0);
    std::set<double> admittances{admittance};
    for (const auto& p : profiles) {
        SCOPED_TRACE(p.c);
        send("mouthpiece-breakpoint", {p.c});
        render(2);
        double sum = 0.0;
        for (int k = 0; k < 188; ++k) {
            const double w = value(kLocation, k);
            sum += w;
            if (k < 8) {
                EXPECT_TRUE(near(w, p.w[k % 4], 2e-5)) << "point " << k << ": " << w;
            } else {
                ASSERT_EQ(w, 0.0) << "point " << k;
            }
        }
        EXPECT_TRUE(near(sum, std::sqrt(p.c), 1e-5));
        admittances.insert(value(kMouthpieceAdmittance));
    }
    EXPECT_EQ(admittances.size(), 7u) << "the admittance follows each change of the breakpoint";
}

// ---------------------------------------------------------------------- reed

// The reed retunes at every note from its tables: per note index, between
// intensity layers, part of the way to the neighbour under a bend; a pitch
// outside the tables' notes leaves it as it was.
TEST_F(JazzVoice, TheReedRetunesFromItsTablesAtEachNote)
{
    const struct {
        const char* what;
        int midi;
        double velocity, a, b; // the velocity and the mapping factors give the intensity
        double bend;           // semitones
    } cases[] = {
        {"84 at intensity 1", 84, 127, 1.0, 4.0 / 3.0, 0.0},
        {"84 at intensity 0", 84, 1, 0.0, 1.0, 0.0},
        {"64 at intensity 0.75: between layers 1 and 2", 64, 127, 1.0, 1.0, 0.0},
        {"60 bent up a quarter at 0.5", 60, 64, 1.0, 1.0, 0.25},
        {"44 bent down keeps its own", 44, 100, 1.0, 1.0, -0.4},
        {"84 bent up keeps its own", 84, 100, 1.0, 1.0, 0.4},
        {"71 bent down 0.3 at 0.6", 71, 89.6, 1.0, 1.0, -0.3},
        {"56, its frequency above its neighbours", 56, 64, 1.0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rebuild(0);
        send("gamma-mapping-extension-factor", {c.a, c.b});
        send("midi-pitch-bend", {0.0, c.bend / 2.0});
        render(64);
        press(c.midi, c.velocity);
        render(256);
        const double I = intensityOf(c.velocity, c.a, c.b);
        EXPECT_TRUE(near(named("intensity"), I)) << named("intensity");
        const auto [f, l] = reedFor(c.midi - 43, I, c.bend);
        EXPECT_TRUE(near(named("reed-freq"), f, 1e-5)) << named("reed-freq") << " for " << f;
        EXPECT_TRUE(near(named("reed-loss"), l, 1e-5)) << named("reed-loss") << " for " << l;
        // The engine's stiffness of the retuned one-mode reed.
        EXPECT_TRUE(near(exciterValue(kJazzReedStiffnessEntry), std::pow(2 * std::numbers::pi * named("reed-freq"), 2),
                         2e-5));
    }
    EXPECT_TRUE(near(reedFor(41, 1.0, 0.0).first, 1804.35) && near(reedFor(41, 1.0, 0.0).second, 834.783));
    EXPECT_TRUE(near(reedFor(41, 0.0, 0.0).second, 8973.91));
    EXPECT_TRUE(near(reedFor(21, 0.75, 0.0).second, (9000.0 + 486.957) / 2));
    EXPECT_TRUE(near(reedFor(17, 0.5, 0.25).first, 1200.0) && near(reedFor(17, 0.5, 0.25).second, 9000.0));

    // MIDI 84 bent up past half a semitone: no table row, the reed stays.
    rebuild(0);
    press(84, 127);
    render(256);
    const double f = named("reed-freq"), l = named("reed-loss");
    const double stiffness = exciterValue(kJazzReedStiffnessEntry);
    send("midi-pitch-bend", {0.0, 0.35});
    render(256);
    EXPECT_EQ(named("note-index"), 42.0);
    EXPECT_EQ(named("reed-freq"), f);
    EXPECT_EQ(named("reed-loss"), l);
    EXPECT_EQ(exciterValue(kJazzReedStiffnessEntry), stiffness) << "no new value while the reed keeps its own";
}

// ---------------------------------------------------------- holes and outputs

TEST_F(JazzVoice, TheVoiceSoundsOnItsOwnChannelThroughItsRadiatingHoles)
{
    rebuild(2);
    press(60, 90);
    std::vector<float> out(std::size_t(4) * 8192);
    for (unsigned done = 0; done < 8192; done += 64) {
        float* channels[4];
        for (int k = 0; k < 4; ++k) channels[k] = out.data() + std::size_t(k) * 8192 + done;
        ASSERT_EQ(pherin_max_synthesis(ctx, 64, 0, 4, nullptr, channels), 0);
    }
    for (int k = 0; k < 4; ++k) {
        double energy = 0.0;
        for (std::size_t i = 4096; i < 8192; ++i) energy += double(out[std::size_t(k) * 8192 + i]) * out[std::size_t(k) * 8192 + i];
        if (k == 2) {
            EXPECT_GT(energy, 0.0);
        } else {
            EXPECT_EQ(energy, 0.0) << "channel " << k;
        }
    }
    // The radiating holes' gains are the output scale times their weights.
    for (int i = 0; i < 256; ++i) {
        render(1);
        ASSERT_TRUE(near(value(kGain2), 0.00291036 * value(kWeight2), 1e-5));
        ASSERT_TRUE(near(value(kGain3), 0.00291036 * value(kWeight3), 1e-5));
    }
    // Named and never read: changing them changes nothing.
    for (const char* stem : {"hole-radius", "hole-angle", "silent-hole-freq", "silent-hole-loss", "silent-hole-ampl"})
        EXPECT_NE(controller(stem), nullptr) << stem;
}

TEST_F(JazzVoice, TheFingeringTablesHoldTheirLayersNoteByNote)
{
    const struct {
        const char* stem;
        int layer, note;
        double want;
    } entries[] = {
        {"holes-positions-table", 0, 1, 0.95211},  {"holes-positions-table", 8, 41, 0.10476},
        {"holes-positions-table", 0, 19, 0.602013}, {"holes-positions-table", 1, 21, 0.485217},
        {"speaker-hole-positions-table", 0, 39, 0.0}, {"speaker-hole-positions-table", 0, 41, 0.0},
        {"silent-hole-positions-table", 0, 19, 0.405217}, {"silent-hole-positions-table", 0, 20, 0.530435},
        {"mouthpiece-breakpoint-table", 0, 1, 0.203478}, {"mouthpiece-breakpoint-table", 2, 2, 1.0},
        {"mouthpiece-breakpoint-table", 2, 41, 0.52}, {"zeta-scaler-table", 1, 19, 1.56522},
        {"gamma-range-table", 3, 19, 1.02609},
    };
    for (const auto& e : entries) {
        const int component = e.layer * 41 + e.note - 1;
        EXPECT_TRUE(near(named(e.stem, component), e.want)) << e.stem << " layer " << e.layer << " note " << e.note;
    }
    for (int n = 35; n <= 41; ++n)
        for (int layer : {0, 1}) EXPECT_TRUE(near(named("holes-positions-table", layer * 41 + n - 1), 0.176637));
}

// ------------------------------------------------------------- reed coupling

TEST_F(JazzVoice, TheValveAndTheForceFollowTheAdmittances)
{
    auto check = [&] {
        const double k = exciterValue(kJazzReedStiffnessEntry), ym = value(kMouthpieceAdmittance);
        const double yr = exciterValue(kJazzReedAdmittanceEntry);
        EXPECT_TRUE(near(value(kValveArea), 58.8 * k / (ym * ym), 1e-4));
        EXPECT_TRUE(near(value(kClosingPressure), 0.005 * ym * ym / 58.8, 1e-4));
        EXPECT_TRUE(near(value(kReedForceGain), -1e4 * yr * ym, 1e-4));
    };
    check();
    for (double w : {1.0, -1.0, 0.0}) {
        send("reed-force-weight", {w});
        render(2);
        EXPECT_TRUE(near(value(kReedForceSignal), 1.5 * w)) << w;
    }
    press(67, 100);
    render(4096);
    check(); // on the note's reed and breakpoint
    for (int i = 0; i < 64; ++i) {
        render(1);
        const double want = value(kClosingPressure) * value(kPressure) * value(kPressureUserControl) * named("gamma") *
                            (1 + value(kNoiseSignal) + value(kGrowlSignal));
        ASSERT_TRUE(near(value(kValvePressure), want, 1e-4)) << value(kValvePressure) << " for " << want;
    }
    EXPECT_GT(value(kValvePressure), 0.0);
}

} // namespace
