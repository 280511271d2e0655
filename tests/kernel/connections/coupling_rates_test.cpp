// Glues between modal objects make one coupling at every sample rate: the
// resonances of a tube coupled as a reed instrument's is (a glue, hard or
// weighted, to a tone-hole oscillator; a weighted glue holding a vent point)
// stay where 44.1 kHz puts them at 48, 96 and 192 kHz.
#include "valve_fixture.h"

#include "connections/ConnectionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using namespace conntest;

namespace {

constexpr int kPoints = 188;

struct CoupledTube {
    Access* mouthpiece = nullptr;
    objtest::HeldForce* drive = nullptr;
};

// A closed-open tube of 150 Hz with every odd harmonic below 20 kHz (the same
// modes at every rate), a hole oscillator of 4600 Hz glued at point 120 with
// the weight `hole` (hard at 1, none at 0) and point 60 held by a glue of
// weight `vent` (none at 0).
CoupledTube coupledTube(double vent, double hole)
{
    std::vector<double> f, g;
    std::vector<Controller*> shapes;
    for (int k = 0; (2 * k + 1) * 150.0 < 20000.0; ++k) {
        const double fk = (2 * k + 1) * 150.0;
        f.push_back(fk);
        g.push_back(20.0 + 0.6 * std::sqrt(fk));
        std::vector<double> s(kPoints);
        for (int i = 0; i < kPoints; ++i)
            s[std::size_t(i)] = std::cos((2 * k + 1) * std::numbers::pi * i / (kPoints - 1) / 2);
        shapes.push_back(constant(s));
    }
    auto* tube = new MultiplePoints(constant({double(f.size())}), constant(f), constant(g), shapes);
    auto point = [&](int i) {
        std::vector<double> at(kPoints, 0.0);
        at[std::size_t(i)] = 1.0;
        return new Access(tube, constant(at), kAccessDecoded);
    };
    CoupledTube t;
    t.mouthpiece = point(0);
    if (hole > 0.0)
        new AdhereConnection(point(120), accessOn(objtest::singlePoint({4600.0}, {6000.0}, {2.0})),
                             hole >= 1.0 ? nullptr : constant({hole}));
    if (vent > 0.0) new AdhereConnection(point(60), constant({vent}));
    t.drive = objtest::holdForce(t.mouthpiece);
    return t;
}

// The mouthpiece's speed after a force impulse, until it has died away.
std::vector<double> impulseResponse(const char* precision, double fs, double vent, double hole)
{
    Context* ctx = pherin_make_context();
    EXPECT_EQ(pherin_set_precision(ctx, precision), 0);
    EXPECT_EQ(pherin_set_sample_rate(ctx, fs), 0);
    CoupledTube t = coupledTube(vent, hole);
    std::vector<double> v;
    const int n = int(0.6 * fs);
    v.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        t.drive->set(i == 0 ? fs : 0.0);
        EXPECT_EQ(ctx->runBlock(1), 0);
        v.push_back(t.mouthpiece->getSpeed());
    }
    EXPECT_EQ(ctx->lastError(), 0) << ctx->errors().detail();
    pherin_destroy_context(ctx);
    return v;
}

double magnitude(const std::vector<double>& h, double fs, double hz)
{
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
    std::complex<double> z = 1.0, sum = 0.0;
    for (double x : h) {
        sum += x * z;
        z *= step;
    }
    return std::abs(sum) / fs;
}

// The peak of |H| between lo and hi (golden section).
double peak(const std::vector<double>& h, double fs, double lo, double hi)
{
    const double r = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = lo, b = hi, x1 = b - r * (b - a), x2 = a + r * (b - a);
    double v1 = magnitude(h, fs, x1), v2 = magnitude(h, fs, x2);
    while (b - a > 1e-4 * a) {
        if (v1 > v2) {
            b = x2;
            x2 = x1;
            v2 = v1;
            x1 = b - r * (b - a);
            v1 = magnitude(h, fs, x1);
        } else {
            a = x1;
            x1 = x2;
            v1 = v2;
            x2 = a + r * (b - a);
            v2 = magnitude(h, fs, x2);
        }
    }
    return 0.5 * (a + b);
}

// The local maxima of |H| on a grid of 10 cents from 100 Hz to 3 kHz, refined.
std::vector<double> peaks(const std::vector<double>& h, double fs)
{
    const double step = std::pow(2.0, 10.0 / 1200.0);
    std::vector<double> grid, value;
    for (double f = 100.0; f < 3000.0; f *= step) {
        grid.push_back(f);
        value.push_back(magnitude(h, fs, f));
    }
    std::vector<double> out;
    for (std::size_t i = 1; i + 1 < grid.size(); ++i)
        if (value[i] > value[i - 1] && value[i] >= value[i + 1]) out.push_back(peak(h, fs, grid[i - 1], grid[i + 1]));
    return out;
}

double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

} // namespace

TEST(CouplingRates, CoupledResonancesStayPutAtEveryRate)
{
    struct Case {
        double vent, hole;
        const char* what;
    };
    const Case cases[] = {
        {0.9, 0.0, "a strong vent"}, {0.0, 1.0, "a hard hole"}, {0.3, 0.5, "a weighted hole and a light vent"}};
    for (const char* precision : {"double", "float"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(precision) + ", " + c.what);
            const std::vector<double> ref = peaks(impulseResponse(precision, 44100.0, c.vent, c.hole), 44100.0);
            ASSERT_GE(ref.size(), 3u);
            for (const double fs : {48000.0, 96000.0, 192000.0}) {
                if (std::string(precision) == "float" && fs != 96000.0) continue;
                const std::vector<double> h = impulseResponse(precision, fs, c.vent, c.hole);
                for (std::size_t k = 0; k < 3; ++k) {
                    const double f = peak(h, fs, ref[k] * 0.97, ref[k] * 1.03);
                    EXPECT_NEAR(cents(f, ref[k]), 0.0, 2.5)
                        << "peak " << k << " of " << ref[k] << " Hz at " << fs << " Hz";
                }
            }
        }
    }
}
