// Objects in a context of either precision: constant controllers, a
// connection stand-in whose force the test holds, and the closed-form motion
// of one mode x'' + 2g x' + w^2 x = F.
#pragma once

#include "../controllers/fixture.h"

#include "connections/Access.h"
#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "connections/KinematicConnections.h"
#include "controllers/DynamicEnvelopeController.h"
#include "objects/Matrix.h"
#include "objects/Object.h"
#include "objects/PointObjects.h"
#include "physics/Physical.h"
#include "../../support/SoundMeasure.h"

#include <cmath>
#include <complex>
#include <vector>

namespace objtest {

using namespace Pherin;
using ctrltest::Engine;

inline Controller* constant(std::vector<double> v)
{
    DoubleVector d(unsigned(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) d.set(int(i), v[i]);
    return new ConstantController(d);
}

// A connection whose force the test sets.
class HeldForce : public Connection {
public:
    using Connection::Connection;
    void set(double f) { getContext()->connections().setForce(getForceSlot(), f); }
};

// Registers a held force at an access (sign +1 or -1), active.
inline HeldForce* holdForce(Access* a, bool known = true, int sign = 1, Access** record = nullptr)
{
    auto* c = new HeldForce(a->getContext());
    Access* r = a->registerConnection(c, sign, known);
    a->getObject()->activateForce(r);
    if (record) *record = r;
    return c;
}

// A single-point object of given modes (frequency, loss, shape each).
inline SinglePoint* singlePoint(std::vector<double> f, std::vector<double> g, std::vector<double> shape)
{
    return new SinglePoint(constant({double(f.size())}), constant(f), constant(g), constant(shape));
}

// The speed at `ear` after a unit force impulse at `at`, n samples.
inline std::vector<double> struckAt(Access* at, Access* ear, int n)
{
    auto* force = new DynamicEnvelopeController(1, -1.0, nullptr, nullptr);
    force->resize(1);
    new ForceConnection(at, force, nullptr);
    std::vector<double> out;
    Context* ctx = at->getContext();
    for (int i = 0; i < n; ++i) {
        force->changeBreakpoint(0u, i == 0 ? 1.0 : 0.0);
        EXPECT_EQ(ctx->runBlock(1), 0);
        out.push_back(ear->getSpeed());
    }
    return out;
}

// The magnitude spectrum of x under a Hann window.
inline std::vector<double> hannMagnitudes(const std::vector<double>& x)
{
    const std::size_t n = x.size();
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = x[i] * 0.5 * (1 - std::cos(2 * 3.14159265358979323846 * double(i) / double(n)));
    OMVELA::Measure::fft(a);
    std::vector<double> m(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) m[k] = std::abs(a[k]);
    return m;
}

// The frequency of the spectral peak nearest f (Hann window, Gaussian
// interpolation of the bin magnitudes).
inline double peakNear(const std::vector<double>& x, double f, double rate)
{
    const std::vector<double> a = hannMagnitudes(x);
    const std::size_t n = x.size();
    const double bin = rate / double(n);
    std::size_t k = std::size_t(std::lround(f / bin));
    for (int step = 0; step < 3; ++step) {
        if (k > 1 && a[k - 1] > a[k]) --k;
        else if (k + 2 < n / 2 && a[k + 1] > a[k]) ++k;
    }
    const double l = std::log(a[k - 1]), c = std::log(a[k]), r = std::log(a[k + 1]);
    return (double(k) + 0.5 * (l - r) / (l - 2 * c + r)) * bin;
}

struct State {
    long double x, v;
};

// Exact motion of one mode from (x0, v0) under a force F held from t = 0.
inline State closedForm(long double f, long double g, long double x0, long double v0, long double F, long double t)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double w = 2 * pi * f;
    if (w == 0) {
        if (g == 0) return {x0 + v0 * t + F * t * t / 2, v0 + F * t};
        const long double E = std::exp(-2 * g * t);
        return {x0 + v0 * (1 - E) / (2 * g) + F * (2 * g * t - 1 + E) / (4 * g * g), v0 * E + F * (1 - E) / (2 * g)};
    }
    const long double xp = F / (w * w);
    const long double y0 = x0 - xp;
    const long double d2 = (w - g) * (w + g);
    const long double W = std::exp(-g * t);
    long double K, S; // cos or cosh of wd t, and sin or sinh over wd (t at critical damping)
    if (d2 > 0) {
        const long double wd = std::sqrt(d2);
        K = std::cos(wd * t);
        S = std::sin(wd * t) / wd;
    } else if (d2 < 0) {
        const long double wd = std::sqrt(-d2);
        K = std::cosh(wd * t);
        S = std::sinh(wd * t) / wd;
    } else {
        K = 1;
        S = t;
    }
    return {xp + W * (y0 * K + (v0 + g * y0) * S), W * (v0 * K - (g * v0 + w * w * y0) * S)};
}

} // namespace objtest
