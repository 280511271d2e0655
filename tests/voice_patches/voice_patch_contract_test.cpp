// The messages the saxophone instrument class sends, against the built patch:
// every name it addresses is held with room for its values, and raw messages
// as the class sends them play the voice, measured at its output.
#include "voice_patches/SaxophoneSteps.h"
#include "voice_patches/VoicePatch.h"

#include "pherin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace OMVELA;

constexpr double kRate = 44100.0;
constexpr int kChannels = 4;

class Contract : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!saxophonePatchComplete() || !enginePherinCalls().makesValve())
            GTEST_SKIP() << "the builder does not build the whole voice yet";
        previous = pherin_get_current_context();
        ctx = pherin_make_context();
        ASSERT_NE(ctx, nullptr);
        pherin_set_precision(ctx, "float");
        pherin_set_sample_rate(ctx, kRate);
        pherin_set_current_context(previous);
    }
    void TearDown() override
    {
        if (ctx) pherin_destroy_context(ctx);
        pherin_set_current_context(previous);
    }

    // The whole patch of `voice`, with its handle table kept for reading
    // controllers back.
    void build(int voice)
    {
        Pherin_Context* own = pherin_get_current_context();
        pherin_set_current_context(ctx);
        const StepRun run = runPatchSteps(enginePherinCalls(), ctx, saxophonePatchSteps(), voice,
                                          &handles[std::size_t(voice)]);
        pherin_set_current_context(own);
        ASSERT_EQ(run.firstFailedStep, 0) << "error " << run.firstFailedCode;
        ASSERT_EQ(run.result, 0);
    }

    // A message as the class sends it: the stem, "_t" and the voice number
    // from 1 in two digits.
    void send(int voice, const char* stem, std::vector<double> values)
    {
        char name[96];
        std::snprintf(name, sizeof name, "%s_t%02i", stem, voice + 1);
        pherin_message(ctx, name, int(values.size()), values.data());
    }
    // The preparation: the two time scales, then the eight messages in order.
    void prepare(int voice)
    {
        send(voice, "pressure-scaler-automation-attack-info-time-scale", {0.05});
        send(voice, "pressure-scaler-automation-release-info-time-scale", {0.05});
        const struct {
            const char* stem;
            double value;
        } prep[] = {{"zeta-automation-gate", 0.0},         {"pressure-automation-gate", 0.0},
                    {"noise-automation-gate", 0.0},        {"pitch-automation-gate", 0.0},
                    {"vibrato-automation-gate", 1.0},      {"vibrato-ampl-automation-gate", 0.0},
                    {"vibrato-freq-automation-gate", 0.0}, {"vibrato-noisiness", double(0.7f)}};
        for (const auto& p : prep) send(voice, p.stem, {p.value});
    }

    // `seconds` of the four output channels.
    std::vector<std::vector<float>> render(double seconds)
    {
        const unsigned frames = unsigned(seconds * kRate + 0.5);
        std::vector<std::vector<float>> out(kChannels, std::vector<float>(frames, 0.0f));
        for (unsigned done = 0; done < frames; done += 64) {
            const unsigned n = std::min(64u, frames - done);
            float* channels[kChannels];
            for (int c = 0; c < kChannels; ++c) channels[c] = out[std::size_t(c)].data() + done;
            EXPECT_EQ(pherin_max_synthesis(ctx, n, 0, kChannels, nullptr, channels), 0);
        }
        return out;
    }

    double value(int voice, int slot, int component = 0)
    {
        Pherin_Context* own = pherin_get_current_context();
        pherin_set_current_context(ctx);
        const double v = pherin_get_value(handles[std::size_t(voice)][std::size_t(slot)], component);
        pherin_set_current_context(own);
        return v;
    }

    Pherin_Context* previous = nullptr;
    Pherin_Context* ctx = nullptr;
    std::vector<Pherin_Root*> handles[kChannels];
};

double rms(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

bool finite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The fundamental in Hz of a steady stretch, by autocorrelation over periods
// of 1.5 to 25 ms, refined between lags.
double pitch(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    const std::size_t lo = std::size_t(kRate / 700.0), hi = std::size_t(kRate / 40.0);
    std::vector<double> r(hi + 2, 0.0);
    for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag)
        for (std::size_t i = from; i + lag < to; ++i) r[lag] += double(v[i]) * v[i + lag];
    std::size_t best = lo;
    const double top = *std::max_element(r.begin() + std::ptrdiff_t(lo), r.begin() + std::ptrdiff_t(hi));
    // The first lag whose correlation comes near the best: the period, not a multiple.
    for (std::size_t lag = lo; lag <= hi; ++lag)
        if (r[lag] >= 0.9 * top && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            best = lag;
            break;
        }
    const double a = r[best - 1], b = r[best], c = r[best + 1];
    const double shift = (a - c) / (2.0 * (a - 2.0 * b + c));
    return kRate / (double(best) + (std::isfinite(shift) ? shift : 0.0));
}

// The relative strength of the `hz` component of the level envelope (RMS per
// 5 ms) of a stretch: how much the level swings at that rate.
double levelSwing(const std::vector<float>& v, std::size_t from, std::size_t to, double hz)
{
    const std::size_t hop = std::size_t(0.005 * kRate);
    std::vector<double> level;
    for (std::size_t i = from; i + hop <= to; i += hop) level.push_back(rms(v, i, i + hop));
    double mean = 0.0;
    for (double l : level) mean += l;
    mean /= double(level.size());
    std::complex<double> sum = 0.0;
    for (std::size_t k = 0; k < level.size(); ++k)
        sum += (level[k] - mean) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(k) * 0.005);
    return 2.0 * std::abs(sum) / double(level.size()) / mean;
}

// How periodic a stretch is: the normalised autocorrelation at its period
// (1 for a steady tone, lower when the tone is roughened).
double periodicity(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    const std::size_t lag = std::size_t(kRate / pitch(v, from, to) + 0.5);
    double r = 0.0, e0 = 0.0, e1 = 0.0;
    for (std::size_t i = from; i + lag < to; ++i) {
        r += double(v[i]) * v[i + lag];
        e0 += double(v[i]) * v[i];
        e1 += double(v[i + lag]) * v[i + lag];
    }
    return r / std::sqrt(e0 * e1);
}

// Every name the class sends is a controller of the voice, one per name, with
// room for the values it sends; the two names the class sends that the patch
// does not hold stay unknown.
TEST_F(Contract, EveryNameTheClassSendsIsHeldWithRoomForItsValues)
{
    for (int voice = 0; voice < kChannels; ++voice) build(voice);
    std::vector<std::string> names;
    char buffer[256];
    for (int i = 0; i < pherin_num_ctrllist(ctx); ++i)
        if (pherin_get_ctrllist(ctx, i, buffer, int(sizeof buffer)) >= 0) names.emplace_back(buffer);

    // stem, the values the class sends, the controller's dimension, its slot
    const struct {
        const char* stem;
        int values, dimension, slot;
    } rows[] = {
        {"midi-note-on", 3, 3, 535},
        {"midi-note-off", 3, 3, 540},
        {"midi-expression-coarse", 2, 2, 509},
        {"midi-pitch-bend", 2, 2, 520},
        {"reed-force-weight", 1, 1, 704},
        {"zeta", 1, 1, 545},
        {"noise-level", 1, 1, 679},
        {"vibrato-ampl", 1, 1, 637},
        {"vibrato-freq", 1, 1, 638},
        {"growl-gate", 1, 1, 690},
        {"growl-noisiness", 1, 1, 697},
        {"growl-ampl", 1, 1, 699},
        {"transition-time-scaler", 1, 1, 631},
        {"transition-time-scaler-mode", 1, 1, 630},
        {"pressure-scaler-automation-attack-info-time-scale", 1, 1, 597},
        {"pressure-scaler-automation-release-info-time-scale", 1, 1, 609},
        {"pressure-automation-attack-envelope-choice", 1, 1, 585},
        {"gamma-auto-gate", 1, 1, 570},
        {"continuous-pitch-update", 1, 1, 544},
        {"gamma-mapping-extension-factor", 2, 2, 572},
        {"pressure-user-automation-gate", 1, 1, 612},
        {"zeta-automation-gate", 1, 1, 554},
        {"pressure-user-automation-info", 5, 7, 620},
        {"zeta-automation-info", 5, 7, 559},
        {"pressure-user-automation-envelope", 600, 600, 617},
        {"zeta-automation-envelope", 600, 600, 550},
        {"noise-automation-gate", 1, 1, 681},
        {"pitch-automation-gate", 1, 1, 521},
        {"vibrato-automation-gate", 1, 1, 648},
        {"vibrato-ampl-automation-gate", 1, 1, 661},
        {"vibrato-freq-automation-gate", 1, 1, 640},
        {"vibrato-noisiness", 1, 1, 657},
    };
    Pherin_Context* own = pherin_get_current_context();
    pherin_set_current_context(ctx);
    // The probes past the last component are refused with a printed error.
    pherin_redirect_stdout_to_function([](const char*) {});
    pherin_redirect_stderr_to_function([](const char*) {});
    for (int voice = 0; voice < kChannels; ++voice) {
        for (const auto& r : rows) {
            char name[96];
            std::snprintf(name, sizeof name, "%s_t%02i", r.stem, voice + 1);
            SCOPED_TRACE(name);
            EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
            Pherin_Root* h = handles[std::size_t(voice)][std::size_t(r.slot)];
            ASSERT_NE(h, nullptr);
            pherin_get_value(h, r.dimension - 1);
            EXPECT_EQ(pherin_error_get_code(), 0);
            pherin_get_value(h, r.dimension);
            EXPECT_LT(pherin_error_get_code(), 0) << "no component " << r.dimension;
            EXPECT_LE(r.values, r.dimension);
        }
        // Two controllers bear each of these names; a message reaches one of them.
        for (const char* twice : {"vibrato-control", "noise-control"}) {
            char name[96];
            std::snprintf(name, sizeof name, "%s_t%02i", twice, voice + 1);
            EXPECT_EQ(std::count(names.begin(), names.end(), name), 2) << name;
        }
        for (const char* unheld : {"pressure-automation-gate", "reed-loss-scaler"}) {
            char name[96];
            std::snprintf(name, sizeof name, "%s_t%02i", unheld, voice + 1);
            EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
        }
    }
    pherin_redirect_stdout_to_function(nullptr);
    pherin_redirect_stderr_to_function(nullptr);
    pherin_set_current_context(own);
}

// The class's preparation and a note at middle velocity, sent raw: silence
// before, a tone at the note's pitch that sustains, and quiet after the
// release; on the voice's own channel only.
TEST_F(Contract, ThePreparationAndANoteSpeakAndSustain)
{
    const int voice = 1;
    build(voice);
    for (const std::vector<float>& c : render(0.05))
        for (float x : c) ASSERT_EQ(x, 0.0f);
    prepare(voice);
    send(voice, "midi-note-on", {0.0, 60.0, 0.75 * 100 + 32});
    const std::vector<std::vector<float>> held = render(1.0);
    const std::vector<float>& out = held[std::size_t(voice)];
    ASSERT_TRUE(finite(out));
    const std::size_t n = out.size();
    const double sustain = rms(out, n / 2, n);
    EXPECT_GT(sustain, 1e-3);
    EXPECT_GT(rms(out, n / 2, 3 * n / 4), 0.8 * rms(out, 3 * n / 4, n)) << "it sustains";
    // A steady tone in the note's register (its tuning is the voicing data's).
    const double f = pitch(out, n / 2, n);
    EXPECT_LT(std::abs(12.0 * std::log2(f / 261.6256)), 4.0) << f << " Hz";
    EXPECT_NEAR(pitch(out, n / 4, n / 2), f, 0.01 * f);
    EXPECT_GT(periodicity(out, n / 2, n), 0.95);
    for (int c = 0; c < kChannels; ++c)
        if (c != voice) {
            EXPECT_EQ(rms(held[std::size_t(c)], 0, n), 0.0) << c;
        }

    send(voice, "midi-note-off", {0.0, 60.0, 0.0});
    const std::vector<float> after = render(0.5)[std::size_t(voice)];
    ASSERT_TRUE(finite(after));
    EXPECT_LT(rms(after, after.size() * 4 / 5, after.size()), 0.01 * sustain);
}

// Side by side in one context, the same note on four voices: plain, with
// vibrato, with growl, with breath noise. The vibrato swings the level at its
// rate, growl and noise roughen the tone; none of them runs away. A vibrato
// rate falling to 0 stops the swing and keeps the tone as it was. (MIDI 52:
// at MIDI 60 the vibrato moves the pitch but hardly the level.)
TEST_F(Contract, ModulationMessagesShapeTheTone)
{
    enum { Plain, Vibrato, Growl, Noise };
    for (int voice = 0; voice < kChannels; ++voice) {
        build(voice);
        prepare(voice);
        send(voice, "midi-note-on", {0.0, 52.0, 107.0});
    }
    // A full vibrato setting at half rate, as the class computes them.
    send(Vibrato, "vibrato-ampl", {0.25 * 1.0 * 0.9});
    send(Vibrato, "vibrato-freq", {10.0 * 0.5});
    send(Growl, "growl-gate", {1.0});
    send(Growl, "growl-noisiness", {0.5});
    send(Growl, "growl-ampl", {0.8});
    send(Noise, "noise-level", {double(0.7f) * 1.0});
    std::vector<std::vector<float>> out = render(1.0);
    std::size_t n = out[0].size();
    const std::size_t from = n / 3;
    for (const std::vector<float>& o : out) {
        ASSERT_TRUE(finite(o));
        EXPECT_NEAR(rms(o, from, n), rms(out[Plain], from, n), 0.3 * rms(out[Plain], from, n));
    }
    const double plainSwing = levelSwing(out[Plain], from, n, 5.0);
    EXPECT_GT(levelSwing(out[Vibrato], from, n, 5.0), 10.0 * plainSwing);
    EXPECT_GT(levelSwing(out[Vibrato], from, n, 5.0), 2.0 * levelSwing(out[Vibrato], from, n, 7.3));
    const double plainPeriodicity = periodicity(out[Plain], from, n);
    EXPECT_GT(plainPeriodicity, 0.95);
    // How far the growl roughens the tone depends on the voicing data; that it
    // does is the contract.
    EXPECT_LT(periodicity(out[Growl], from, n), plainPeriodicity - 0.05);
    EXPECT_LT(periodicity(out[Noise], from, n), plainPeriodicity - 0.05);

    send(Vibrato, "vibrato-freq", {0.0});
    render(0.05);
    out = render(0.8);
    n = out[0].size();
    ASSERT_TRUE(finite(out[Vibrato]));
    EXPECT_LT(levelSwing(out[Vibrato], 0, n, 5.0), 3.0 * levelSwing(out[Plain], 0, n, 5.0) + 0.002);
    EXPECT_NEAR(rms(out[Vibrato], 0, n), rms(out[Plain], 0, n), 0.3 * rms(out[Plain], 0, n));
}

// An automation of the pressure or the timbre as the class sends it: the gate,
// the record, then the envelope of (distance to the previous point, y + 1)
// pairs closed by (0.01, 1.0).
struct Curve {
    std::vector<std::pair<double, double>> points;
    double speed = 0.5, amplitude = 0.5;
};

void sendAutomation(Contract& c, int voice, const char* kind, const Curve& curve)
{
    const std::string stem = std::string(kind) + "-automation-";
    c.send(voice, (stem + "gate").c_str(), {1.0});
    c.send(voice, (stem + "info").c_str(),
              {double(curve.points.size()), 10.0 * curve.speed, curve.amplitude, 0.0, 0.0});
    std::vector<double> envelope;
    double x = 0.0;
    for (const auto& [px, py] : curve.points) {
        envelope.push_back(px - x);
        envelope.push_back(py + 1.0);
        x = px;
    }
    envelope.push_back(0.01);
    envelope.push_back(1.0);
    c.send(voice, (stem + "envelope").c_str(), envelope);
}

// The curve (0.1, 0.2), (0.4, -0.5), (1.0, 0.0) at speed 0.5 and amplitude
// 0.5 plays from the next note start: 0.6 after 0.5 s, then down towards 0.25
// over 1.5 s; the timbre's curve moves "zeta-control" the same way. A curve
// of more points than the envelope holds plays the 300 it holds and stops on
// the last of them.
TEST_F(Contract, AutomationCurvesPlayFromTheNextNote)
{
    const int voice = 2;
    build(voice);
    prepare(voice);
    const Curve curve{{{0.1, 0.2}, {0.4, -0.5}, {1.0, 0.0}}};
    sendAutomation(*this, voice, "pressure-user", curve);
    sendAutomation(*this, voice, "zeta", curve);
    render(0.01);
    const double record[5] = {3.0, 5.0, 0.5, 0.0, 0.0};
    const double envelope[8] = {0.1, 1.2, 0.3, 0.5, 0.6, 1.0, 0.01, 1.0};
    for (int slot : {620, 559}) {
        for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(value(voice, slot, k), record[k]) << slot << " " << k;
        EXPECT_FLOAT_EQ(value(voice, slot, 5), 0.0);
    }
    for (int slot : {617, 550})
        for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(value(voice, slot, k), envelope[k]) << slot << " " << k;

    send(voice, "midi-note-on", {0.0, 60.0, 107.0});
    render(0.5);
    for (int slot : {613, 555}) EXPECT_NEAR(value(voice, slot), 0.6, 0.01) << slot;
    render(0.75);
    for (int slot : {613, 555}) EXPECT_NEAR(value(voice, slot), 0.425, 0.01) << slot;
    send(voice, "midi-note-off", {0.0, 60.0, 0.0});
    render(0.1);

    // 400 points of 0.1 ms each, rising by 0.001 per point: the envelope
    // keeps 300 of them, and the player stops on the 300th.
    Curve many;
    many.amplitude = 1.0;
    many.speed = 0.1;
    for (int k = 1; k <= 400; ++k) many.points.push_back({k * 1e-4, k * 1e-3});
    sendAutomation(*this, voice, "pressure-user", many);
    render(0.01);
    send(voice, "midi-note-on", {0.0, 62.0, 107.0});
    const std::vector<float> out = render(0.3)[std::size_t(voice)];
    ASSERT_TRUE(finite(out));
    EXPECT_FLOAT_EQ(value(voice, 613), 1.3f);
    EXPECT_EQ(value(voice, 619), 0.0) << "the player has stopped";
}

// Raw messages of no finite number to the controllers that weigh the force on
// the reed (the class never sends them): the output stays finite, and the
// voice sounds on once a usable value follows.
TEST_F(Contract, NonFiniteForceWeightsLeaveTheVoiceSounding)
{
    const double nan = std::nan(""), inf = HUGE_VAL;
    const struct {
        const char* stem;
        double bad, good;
    } rows[] = {{"vibrato-ampl", nan, 0.2},       {"vibrato-ampl", inf, 0.2},       {"vibrato-ampl", -inf, 0.2},
                {"reed-force-weight", nan, 0.0}, {"reed-force-weight", inf, 0.0}, {"reed-force-weight", -inf, 0.0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stem);
        SCOPED_TRACE(r.bad);
        TearDown();
        SetUp();
        build(0);
        prepare(0);
        send(0, "vibrato-freq", {5.0});
        send(0, "midi-note-on", {0.0, 60.0, 107.0});
        const double before = rms(render(0.3)[0], 0, std::size_t(0.3 * kRate));
        send(0, r.stem, {r.bad});
        ASSERT_TRUE(finite(render(0.2)[0]));
        send(0, r.stem, {r.good});
        const std::vector<float> after = render(0.3)[0];
        ASSERT_TRUE(finite(after));
        EXPECT_GT(rms(after, after.size() / 2, after.size()), 0.5 * before);
    }
}

} // namespace
