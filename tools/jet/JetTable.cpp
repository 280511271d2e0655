/*
 * Turns four known filter rows into a full table through three steps that run in order. makeTable
 * takes each known row to centre, quality and gain with analog, runs a Monotone curve through each
 * of these over velocity, and returns to coefficients with digital. check then compares the rows
 * with the known ones and with the limits a stable band-pass section must meet, and source prints
 * them as C++ text. The functions share no state beyond the constant kGiven.
 */
#include "JetTable.h"

#include <cmath>
#include <cstdio>

namespace jettable {

// Indexes must rise strictly, since Monotone divides by the velocity steps. The first and last are
// rows 0 and kRows - 1, so the table is interpolated and never extrapolated.
const GivenRow kGiven[4] = {
    {0, 6.1590435e-05, -6.1590435e-05, -1.989337, 0.98942141},
    {100, 6.6182431e-05, -6.6182431e-05, -1.8624682, 0.87494687},
    {200, 6.2790412e-05, -6.2790412e-05, -1.7304896, 0.77348049},
    {389, 5.7156831e-05, -5.7156831e-05, -1.4697543, 0.6081979},
};

namespace {

// A band-pass section b0 (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2) as the bilinear
// image of G (W/Q) s / (s^2 + (W/Q) s + W^2): centre W = tan(w0 / 2) in
// units of twice the design rate, quality Q, peak gain G.
struct Analog {
    double W, Q, G;
};

// Solves digital's formulas backwards: a2 gives alpha, a1 then gives w0, and b0 gives the gain.
// For row 0, alpha is 0.01057859 / 1.98942141 = 0.005317, w0 about 0.00921, Q about 0.866 and G
// about 0.01164.
Analog analog(double b0, double a1, double a2)
{
    const double alpha = (1.0 - a2) / (1.0 + a2);
    const double w0 = std::acos(-a1 * (1.0 + alpha) / 2.0);
    return {std::tan(w0 / 2.0), std::sin(w0) / (2.0 * alpha), b0 * (1.0 + alpha) / alpha};
}

Row digital(const Analog& a)
{
    const double w0 = 2.0 * std::atan(a.W);
    const double alpha = std::sin(w0) / (2.0 * a.Q);
    const double b0 = a.G * alpha / (1.0 + alpha);
    // b2 is the exact negation of b0, which check tests without a tolerance.
    return {b0, 0.0, -b0, -2.0 * std::cos(w0) / (1.0 + alpha), (1.0 - alpha) / (1.0 + alpha)};
}

// Monotone piecewise cubic Hermite interpolation (Fritsch-Carlson slopes,
// three-point ends): it never overshoots the given values.
class Monotone {
public:
    // Needs at least three points with x strictly increasing, because the end slopes read two
    // neighbouring intervals.
    Monotone(const std::vector<double>& x, const std::vector<double>& y) : x_(x), y_(y), m_(x.size(), 0.0)
    {
        const std::size_t n = x.size();
        std::vector<double> h(n - 1), d(n - 1);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            h[i] = x[i + 1] - x[i];
            d[i] = (y[i + 1] - y[i]) / h[i];
        }
        for (std::size_t i = 1; i + 1 < n; ++i) {
            // A slope of zero stays where the data turns or is flat; this prevents overshoot and
            // keeps zero out of the divisions below.
            if (d[i - 1] * d[i] <= 0.0) continue;
            const double w1 = 2 * h[i] + h[i - 1], w2 = h[i] + 2 * h[i - 1];
            // Weighted harmonic mean, which leans to the flatter side: with equal steps, slopes 1
            // and 3 give 1.5, not 2.
            m_[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i]);
        }
        auto end = [](double h0, double h1, double d0, double d1) {
            const double m = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
            if (m * d0 <= 0.0) return 0.0;
            if (d0 * d1 <= 0.0 && std::fabs(m) > std::fabs(3 * d0)) return 3 * d0;
            return m;
        };
        m_[0] = end(h[0], h[1], d[0], d[1]);
        // Mirrored order: the interval touching the end comes first.
        m_[n - 1] = end(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    }
    double operator()(double x) const
    {
        // A knot belongs to the interval on its left, where t is exactly 1 and the cubic returns
        // the knot's own y.
        std::size_t i = 0;
        while (i + 2 < x_.size() && x > x_[i + 1]) ++i;
        const double h = x_[i + 1] - x_[i], t = (x - x_[i]) / h;
        const double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
        const double h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
        return h00 * y_[i] + h10 * h * m_[i] + h01 * y_[i + 1] + h11 * h * m_[i + 1];
    }

private:
    std::vector<double> x_, y_, m_;
};

// Whether two numbers agree to the digits the given one was printed with
// (eight significant digits).
bool sameDigits(double a, double given)
{
    char x[32], y[32];
    std::snprintf(x, sizeof x, "%.7e", a);
    std::snprintf(y, sizeof y, "%.7e", given);
    return std::string(x) == std::string(y);
}

// The poles are r e^(±iθ) with a2 = r² and a1 = -2r cos θ. Real poles of unequal size give NaN,
// which fails the comparison in check.
double poleAngle(const Row& r) { return std::acos(-r[3] / (2.0 * std::sqrt(r[4]))); }

} // namespace

std::vector<Row> makeTable()
{
    std::vector<double> v, W, Q, GW;
    for (const GivenRow& g : kGiven) {
        const Analog a = analog(g.b0, g.a1, g.a2);
        v.push_back(velocity(g.index));
        W.push_back(a.W);
        Q.push_back(a.Q);
        // The gain over the centre frequency follows the velocity gently
        // (the peak gain alone falls as 1 / W).
        GW.push_back(a.G * a.W);
    }
    const Monotone fW(v, W), fQ(v, Q), fGW(v, GW);
    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i) {
        // The interpolated W stays between positive knots, so dividing by w is defined and undoes
        // the product stored in GW.
        const double x = velocity(i), w = fW(x);
        rows.push_back(digital({w, fQ(x), fGW(x) / w}));
    }
    return rows;
}

std::vector<std::string> check(const std::vector<Row>& rows)
{
    std::vector<std::string> misses;
    char line[160];
    if (rows.size() != std::size_t(kRows)) misses.push_back("the table does not hold 390 rows");
    for (const GivenRow& g : kGiven) {
        const Row& r = rows[std::size_t(g.index)];
        if (!sameDigits(r[0], g.b0) || !sameDigits(r[2], g.b2) || !sameDigits(r[3], g.a1) || !sameDigits(r[4], g.a2)) {
            std::snprintf(line, sizeof line, "row %d is not the given one (%.9g %.9g %.9g %.9g)", g.index, r[0], r[2],
                          r[3], r[4]);
            misses.push_back(line);
        }
    }
    for (int i = 0; i < int(rows.size()); ++i) {
        const Row& r = rows[std::size_t(i)];
        // Negated range tests like this one also report NaN, which a plain "outside" comparison
        // would let pass.
        if (!(r[0] >= 5.7e-5 && r[0] <= 6.8e-5)) {
            std::snprintf(line, sizeof line, "row %d: b0 %.9g outside 5.7e-5..6.8e-5", i, r[0]);
            misses.push_back(line);
        }
        if (!(std::fabs(r[1]) < 3e-18) || r[2] != -r[0]) {
            std::snprintf(line, sizeof line, "row %d is not a band-pass section", i);
            misses.push_back(line);
        }
        // a2 is the squared pole radius, and a1² < 4 a2 makes the poles a complex pair; row 0
        // passes narrowly, with 3.95746 against 3.95769.
        if (!(r[4] > 0.0 && r[4] < 1.0 && r[3] * r[3] < 4.0 * r[4])) {
            std::snprintf(line, sizeof line, "row %d: poles not a pair inside the unit circle", i);
            misses.push_back(line);
        }
        if (i > 0 && !(poleAngle(r) > poleAngle(rows[std::size_t(i - 1)]))) {
            std::snprintf(line, sizeof line, "row %d: pole angle does not rise", i);
            misses.push_back(line);
        }
    }
    return misses;
}

std::string source(const std::vector<Row>& rows)
{
    std::string out =
        "// Made by jet-table (tools/jet): the jet's receptivity sections, one per jet\n"
        "// velocity 1.0, 1.1 ... 39.9 m/s: b0, b1, b2, a0, a1, a2.\n"
        "#include \"objects/JetReceptivityTable.h\"\n\n"
        "namespace Pherin {\n\n"
        "const double kJetReceptivity[kJetReceptivityRows][6] = {\n";
    char line[200];
    for (const Row& r : rows) {
        // Seventeen significant digits bring back the same double when compiled. The literal 1 is
        // a0, which Row leaves out.
        std::snprintf(line, sizeof line, "    {%.17g, %.17g, %.17g, 1, %.17g, %.17g},\n", r[0], r[1], r[2], r[3], r[4]);
        out += line;
    }
    out += "};\n\n} // namespace Pherin\n";
    return out;
}

} // namespace jettable
