/*
 * Turns quoted facts about a tube into modal data in two runs: one fits the geometry to the facts,
 * the other solves the modes at that geometry and bends them until the facts hold. The first
 * returns its result as key and value text, which the second takes back as a parameter set, so the
 * two share key names. Both read the facts through the same checks, which stop at the first
 * contradiction. In the second run the order matters: frequencies, then shapes on one channel,
 * then the channels, then scaling into the value range, and rounding last.
 */
#include "TubeData.h"

#include "Params.h"
#include "TubeChannels.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <numbers>

namespace saxdata {

namespace {

// Interval between two positive quantities, above zero when the model is the larger: 442 against
// 440 gives about 7.85. The fit uses it for amplitudes too, so frequency and value errors add up
// in one unit. A zero or negative input gives 0, so such a pair adds nothing to the cost and the
// logarithm is not taken.
double cents(double model, double target)
{
    if (model <= 0.0 || target <= 0.0)
        return 0.0;
    return 1200.0 * std::log2(model / target);
}

// The data points in column order: mouthpiece sections by station, then the bore.
struct Sequence {
    // Section indices sorted by station. An entry number below the size of this list is a
    // mouthpiece section, and the bore entries follow.
    std::vector<int> sectionOrder;       // sections, tip first
    std::vector<double> positions;       // m, per sequence entry
    // Several mouthpiece points may map to one entry, since the points of a section share its
    // place along the tube. A bore point has an entry of its own.
    std::vector<int> entryOfPoint;       // per data point
};

// Reduces the data points to a one-dimensional column, so that a correction is solved once per
// place and then copied to the points there. Stations are fractions of the mouthpiece length and
// become metres here, which makes the positions depend on the geometry passed in.
Sequence makeSequence(const Geometry& g, const Layout& l)
{
    Sequence s;
    std::vector<int> sections(l.stations.size());
    for (std::size_t i = 0; i < sections.size(); ++i)
        sections[i] = static_cast<int>(i);
    // A stable sort keeps sections of equal station in layout order, so the sequence is the same
    // on every run.
    std::stable_sort(sections.begin(), sections.end(),
                     [&](int a, int b) { return l.stations[a] < l.stations[b]; });
    s.sectionOrder = sections;
    for (int sec : sections)
        s.positions.push_back(l.stations[sec] * g.mouthpieceLength);
    s.entryOfPoint.resize(l.points());
    for (int p = 0; p < l.firstBorePoint(); ++p) {
        int sec = l.mouthpiecePoints[p];
        // The entry is the rank of the section in the sorted list, not its number in the layout:
        // with stations 0.5, 0.0, 1.0 a point of section 0 gets entry 1.
        s.entryOfPoint[p] = static_cast<int>(std::find(sections.begin(), sections.end(), sec) - sections.begin());
    }
    for (int p = l.firstBorePoint(); p < l.points(); ++p) {
        s.entryOfPoint[p] = static_cast<int>(s.positions.size());
        s.positions.push_back(l.pointPosition(g, p));
    }
    return s;
}

// Smallest-curvature correction delta over the sequence meeting rows of C delta = d.
// With a length l > 0 the correction's own size counts too (weight 4 / l^4 against the
// curvature), so that it fades within about l of the values it meets instead of
// tilting the whole mode.
std::vector<double> smoothCorrection(const std::vector<double>& x, const std::vector<std::vector<double>>& C,
                                     const std::vector<double>& d, double length)
{
    // Minimises the quadratic form of H over delta under the constraints, by one linear system in
    // n corrections and m multipliers. The multipliers are thrown away at the end. With no
    // constraints the right-hand side is zero and so is the correction.
    const int n = static_cast<int>(x.size()), m = static_cast<int>(C.size());
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(n, n);
    for (int i = 1; i + 1 < n; ++i) {
        double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
        // Two entries at the same place have no curvature between them and would divide by zero,
        // so the triple is left out of the sum.
        if (h0 <= 0.0 || h1 <= 0.0)
            continue;
        // Second derivative on an uneven grid. With equal spacing h the three weights become 1/h²,
        // -2/h² and 1/h². Multiplying the square by the mean spacing makes the sum approximate an
        // integral, so densely placed points don't count for more than sparse ones.
        Eigen::Vector3d row(2.0 / (h0 * (h0 + h1)), -2.0 / (h0 * h1), 2.0 / (h1 * (h0 + h1)));
        double weight = 0.5 * (h0 + h1);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                H(i - 1 + a, i - 1 + b) += weight * row[a] * row[b];
    }
    if (length > 0.0) {
        const double lambda = 4.0 / std::pow(length, 4.0);
        for (int i = 0; i < n; ++i) {
            // Each entry stands for half the interval on either side, and the two ends for one
            // half interval. The size term is thereby an integral over length like the curvature
            // term, and the two can be weighed against each other.
            double h = 0.5 * ((i > 0 ? x[i] - x[i - 1] : 0.0) + (i + 1 < n ? x[i + 1] - x[i] : 0.0));
            H(i, i) += lambda * h;
        }
    }
    // Constant and linear corrections have no curvature, so without a length H alone can't tell
    // them apart. The small ridge gives them a slight cost, which makes the answer unique even
    // when the constraints don't fix the offset or tilt. It follows the size of H, so it stays
    // negligible beside the curvature.
    double ridge = 1e-12 * std::max(1.0, H.diagonal().maxCoeff());
    H.diagonal().array() += ridge;
    Eigen::MatrixXd kkt = Eigen::MatrixXd::Zero(n + m, n + m);
    kkt.topLeftCorner(n, n) = H;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(n + m);
    // The constraint rows scaled to the curvature terms: closely spaced points give
    // those terms a size that would otherwise leave the constraints met only loosely.
    const double scale = H.diagonal().maxCoeff();
    for (int r = 0; r < m; ++r) {
        for (int i = 0; i < n; ++i) {
            // The factor stands in both the row and its mirrored column, which keeps the matrix
            // symmetric, and the right-hand side carries it too. It changes the multipliers but
            // not the correction.
            kkt(n + r, i) = scale * C[r][i];
            kkt(i, n + r) = scale * C[r][i];
        }
        rhs[n + r] = scale * d[r];
    }
    Eigen::VectorXd sol = kkt.fullPivLu().solve(rhs);
    return std::vector<double>(sol.data(), sol.data() + n);
}

// Fractional point (in sequence units past `from`) where the values first cross zero.
double firstCrossing(const std::vector<double>& v, int from, int to)
{
    // The result counts from index 0 of the vector: values 3 and -1 at points 10 and 11 give 10 +
    // 3/4 = 10.75. A zero counts as not positive, so the two values tested differ and the division
    // is by a nonzero number. Without a crossing the answer is `to`, which the fit sees as a
    // crossing at the far end.
    for (int p = from; p < to; ++p)
        if ((v[p] > 0.0) != (v[p + 1] > 0.0))
            return p + v[p] / (v[p] - v[p + 1]);
    return to;
}

// One geometry value the fit may move, with its bounds. The member pointer lets the search read
// and write the value without knowing which one it is.
struct FitVariable {
    std::string name;
    double low, high;
    double Geometry::*field;
};

// Maps a parameter name to the field it sets, so that the fit ranges and the fitted values go
// through one table. A name added to either list of names below needs an entry here, or reading it
// ends in the failure.
double Geometry::*geometryField(const Params& p, const std::string& name)
{
    static const std::pair<const char*, double Geometry::*> table[] = {
        {"mouthpiece_length", &Geometry::mouthpieceLength}, {"mouthpiece_radius", &Geometry::mouthpieceRadius},
        {"bore_length", &Geometry::boreLength},             {"bore_radius_in", &Geometry::boreRadiusIn},
        {"bore_radius_out", &Geometry::boreRadiusOut},      {"flare_length", &Geometry::flareLength},
        {"bell_radius", &Geometry::bellRadius},             {"flare_power", &Geometry::flarePower},
    };
    for (const auto& [key, field] : table)
        if (name == key)
            return field;
    p.fail("fit", "unknown geometry value \"" + name + "\"");
}

// Overwrites the eight named fields of the starting geometry; what else it holds stays as it was.
// The geometry comes in by value, so the caller's copy is not changed.
Geometry readGeometryFrom(const Params& fitted, Geometry g)
{
    static const char* const names[] = {"mouthpiece_length", "mouthpiece_radius", "bore_length", "bore_radius_in",
                                        "bore_radius_out",   "flare_length",      "bell_radius", "flare_power"};
    for (const char* name : names) {
        double v = fitted.number(name);
        // Written as a negated comparison so that a value that is not a number fails too. A flare
        // length of zero is let through, and its own test follows.
        if (!(v > 0.0) && std::string(name) != "flare_length")
            fitted.fail(name, format("must be positive, found %.6g", v));
        g.*geometryField(fitted, name) = v;
    }
    // Tested after the loop because it compares two fields, which must both hold their fitted
    // values by then.
    if (g.flareLength < 0.0 || g.flareLength >= g.boreLength)
        fitted.fail("flare_length", format("must lie in [0, bore_length), found %.6g", g.flareLength));
    return g;
}

// Collects the geometry values that have a `fit_` range; one without a range stays at its start
// value during the fit. The order of the list is the order of the search's coordinates.
std::vector<FitVariable> readFitVariables(const Params& p, const Geometry& g)
{
    std::vector<FitVariable> out;
    static const char* const names[] = {"mouthpiece_length", "mouthpiece_radius", "bore_length", "bore_radius_in",
                                        "bore_radius_out",   "flare_length",      "bell_radius", "flare_power"};
    for (const char* name : names) {
        std::string key = std::string("fit_") + name;
        if (!p.has(key))
            continue;
        auto range = p.numbers(key, 2);
        // A strict comparison, since the caller divides by high minus low to place the start in
        // the unit interval. The start test below then keeps that coordinate between 0 and 1.
        if (!(range[0] < range[1]))
            p.fail(key, format("low %.6g is not below high %.6g", range[0], range[1]));
        double start = g.*geometryField(p, name);
        if (start < range[0] || start > range[1])
            p.fail(key, format("start value %.6g lies outside [%.6g, %.6g]", start, range[0], range[1]));
        out.push_back({name, range[0], range[1], geometryField(p, name)});
    }
    return out;
}

// Deterministic Nelder-Mead over the unit cube (a fixed start, a fixed number of evaluations).
std::vector<double> nelderMead(const std::function<double(const std::vector<double>&)>& f, std::vector<double> start,
                               int evaluations, double& best)
{
    // The simplex has n + 1 corners. The budget is tested once per round, so the starting corners
    // are evaluated whatever it is, and a round that shrinks may run past it by several
    // evaluations. With no coordinates the start is evaluated and returned.
    const std::size_t n = start.size();
    auto clampUnit = [](std::vector<double> u) {
        for (double& x : u)
            x = std::clamp(x, 0.0, 1.0);
        return u;
    };
    std::vector<std::vector<double>> simplex{clampUnit(start)};
    for (std::size_t i = 0; i < n; ++i) {
        auto v = start;
        // The step turns inward near the upper end: 0.84 goes to 0.96 but 0.90 goes to 0.78.
        // Stepping up from 1.0 would be clamped back onto the start and leave the simplex flat in
        // that coordinate.
        v[i] += v[i] < 0.85 ? 0.12 : -0.12;
        simplex.push_back(clampUnit(v));
    }
    std::vector<double> values;
    int used = 0;
    for (auto& v : simplex) {
        values.push_back(f(v));
        ++used;
    }
    while (used < evaluations && n > 0) {
        std::vector<std::size_t> order(simplex.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // After sorting, corner 0 is the best and corner n the worst. Equal values keep their
        // order, which keeps the search repeatable.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
        std::vector<std::vector<double>> s2;
        std::vector<double> v2;
        for (auto i : order) {
            s2.push_back(simplex[i]);
            v2.push_back(values[i]);
        }
        simplex = s2;
        values = v2;
        // The centre of the n better corners; the worst one is left out because it is about to be
        // moved through this point.
        std::vector<double> centroid(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                centroid[j] += simplex[i][j] / n;
        // Points on the line through the centre and the worst corner: t = 1 is that corner, 0 the
        // centre, -1 its reflection and -2 twice as far. Clamping keeps trial points inside the
        // fit ranges, at the price that a point near a wall leaves the line.
        auto along = [&](double t) {
            std::vector<double> v(n);
            for (std::size_t j = 0; j < n; ++j)
                v[j] = centroid[j] + t * (simplex[n][j] - centroid[j]);
            return clampUnit(v);
        };
        auto reflected = along(-1.0);
        double fr = f(reflected);
        ++used;
        if (fr < values[0]) {
            auto expanded = along(-2.0);
            double fe = f(expanded);
            ++used;
            if (fe < fr) {
                simplex[n] = expanded;
                values[n] = fe;
            } else {
                simplex[n] = reflected;
                values[n] = fr;
            }
        } else if (fr < values[n - 1]) {
            simplex[n] = reflected;
            values[n] = fr;
        } else {
            // Contracts to the side that looked better: beyond the centre when the reflection beat
            // the worst corner, otherwise between the centre and that corner.
            auto contracted = along(fr < values[n] ? -0.5 : 0.5);
            double fc = f(contracted);
            ++used;
            if (fc < std::min(fr, values[n])) {
                simplex[n] = contracted;
                values[n] = fc;
            } else {
                // No trial helped, so the other corners move halfway to the best one and are
                // evaluated again. The best corner keeps its place and value, so the best result
                // found is not lost.
                for (std::size_t i = 1; i <= n; ++i) {
                    for (std::size_t j = 0; j < n; ++j)
                        simplex[i][j] = simplex[0][j] + 0.5 * (simplex[i][j] - simplex[0][j]);
                    values[i] = f(simplex[i]);
                    ++used;
                }
            }
        }
    }
    // The last round may have replaced a corner after the sort, so the best one has to be looked
    // up again.
    std::size_t bestIndex = static_cast<std::size_t>(std::min_element(values.begin(), values.end()) - values.begin());
    best = values[bestIndex];
    return simplex[bestIndex];
}

} // namespace

// Rounds through decimal text, so the result is the double nearest to a number of six significant
// digits: 440.1234567 becomes 440.123 and 1234567 becomes 1234570. A value that has been rounded
// once comes back unchanged, so repeated calls do no harm.
double round6(double v)
{
    if (v == 0.0 || !std::isfinite(v))
        return v;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    double r = std::strtod(buffer, nullptr);
    return r == 0.0 ? 0.0 : r; // no negative zero
}

// Reads the facts and checks them against the layout and each other, so that later code can index
// modes and points without testing again. The reading order matters: repeated pairs come before
// the frequencies that may use them, and the channel facts come last, when the rest is filled in.
TubeFacts readTubeFacts(const Params& p, const Layout& l)
{
    TubeFacts f;
    const int first = l.firstModeNumber, last = l.firstModeNumber + l.modes - 1;
    // Takes a mode number as quoted, counted from the layout's first number; code that indexes a
    // vector subtracts that first number. A fraction such as 2.5 is refused before the cast could
    // cut it to 2.
    auto checkMode = [&](const char* key, double m) {
        if (m != std::floor(m) || m < first || m > last)
            p.fail(key, format("mode %.6g outside %d..%d", m, first, last));
        return static_cast<int>(m);
    };
    auto checkPoint = [&](const char* key, double pt, int limit) {
        if (pt != std::floor(pt) || pt < 0 || pt > limit)
            p.fail(key, format("point %.6g outside 0..%d", pt, limit));
        return static_cast<int>(pt);
    };
    for (const auto& r : p.rows("repeated_frequency", 2)) {
        const int a = checkMode("repeated_frequency", r[0]), b = checkMode("repeated_frequency", r[1]);
        if (b != a + 1)
            p.fail("repeated_frequency", format("modes %d and %d are not neighbours", a, b));
        f.repeated.push_back({a, b});
    }
    auto repeatedPair = [&](int a, int b) {
        return std::find(f.repeated.begin(), f.repeated.end(), std::pair{a, b}) != f.repeated.end();
    };
    for (const auto& r : p.rows("quoted_frequency", 2)) {
        TubeFacts::Frequency q{checkMode("quoted_frequency", r[0]), r[1]};
        if (q.hz < 0.0)
            p.fail("quoted_frequency", format("mode %d: negative frequency %.6g", q.mode, q.hz));
        if (!f.frequencies.empty()) {
            const auto& prev = f.frequencies.back();
            if (q.mode <= prev.mode)
                p.fail("quoted_frequency", format("mode %d listed after mode %d", q.mode, prev.mode));
            // Equal neighbours pass when their pair was declared as repeated. Otherwise the quoted
            // frequencies must rise strictly with the mode number.
            if (q.hz == prev.hz && repeatedPair(prev.mode, q.mode))
                ;
            else if (q.hz <= prev.hz)
                p.fail("quoted_frequency",
                       format("mode %d at %.6g Hz is not above mode %d at %.6g Hz", q.mode, q.hz, prev.mode, prev.hz));
        }
        f.frequencies.push_back(q);
    }
    if (f.frequencies.empty())
        p.fail("quoted_frequency", "missing");
    for (const auto& r : p.rows("quoted_value", 3))
        f.values.push_back({checkMode("quoted_value", r[0]), checkPoint("quoted_value", r[1], l.points() - 1), r[2]});
    // Points that carry one section must be quoted alike.
    for (const auto& a : f.values)
        for (const auto& b : f.values)
            if (a.mode == b.mode && a.point < b.point && b.point < l.firstBorePoint() &&
                l.mouthpiecePoints[a.point] == l.mouthpiecePoints[b.point] &&
                l.channelOf(a.point) == l.channelOf(b.point) && a.value != b.value)
                p.fail("quoted_value", format("mode %d: points %d and %d share a section but are quoted %.6g and %.6g",
                                              a.mode, a.point, b.point, a.value, b.value));
    // The upper limit is one less than for a value, because the change lies between this point and
    // the next one, which must exist.
    for (const auto& r : p.rows("sign_change", 2))
        f.signChanges.push_back({checkMode("sign_change", r[0]),
                                 checkPoint("sign_change", r[1], l.points() - 2)});
    for (const auto& s : f.signChanges)
        if (s.after < l.firstBorePoint())
            p.fail("sign_change", format("mode %d: point %d is not a bore point", s.mode, s.after));
    auto uniform = p.numbers("uniform_mode", 2);
    f.uniformMode = checkMode("uniform_mode", uniform[0]);
    f.uniformValue = uniform[1];
    f.signCountUpTo = checkMode("sign_changes_up_to", p.number("sign_changes_up_to"));
    auto range = p.numbers("value_range", 2);
    f.minValue = range[0];
    f.maxValue = range[1];
    if (!(f.minValue < 0.0 && f.maxValue > 0.0))
        p.fail("value_range", format("expected a negative minimum and a positive maximum, found %.6g %.6g",
                                     f.minValue, f.maxValue));
    for (const auto& v : f.values)
        if (v.value < f.minValue || v.value > f.maxValue)
            p.fail("quoted_value", format("mode %d point %d: %.6g outside value_range", v.mode, v.point, v.value));
    // A tube that quotes its widest gap (and equal frequencies) quotes no smallest one.
    f.minGap = p.has("min_gap") || !p.has("max_gap") ? p.number("min_gap") : 0.0;
    if (p.has("min_gap") && !(f.minGap > 0.0))
        p.fail("min_gap", format("must be positive, found %.6g", f.minGap));
    // Modes that are not neighbours need room for the ones between them: with a gap of 2 Hz, modes
    // 3 and 6 must be at least 6 Hz apart. The gap pass in the data generation relies on this to
    // fit the unquoted modes in. The small allowance absorbs rounding of decimal input.
    for (std::size_t i = 1; i < f.frequencies.size() && f.minGap > 0.0; ++i) {
        const auto& a = f.frequencies[i - 1];
        const auto& b = f.frequencies[i];
        if (b.hz - a.hz < f.minGap * (b.mode - a.mode) - 1e-9)
            p.fail("quoted_frequency", format("modes %d and %d are %.6g Hz apart, too close for %d gaps of %.6g Hz",
                                              a.mode, b.mode, b.hz - a.hz, b.mode - a.mode, f.minGap));
    }
    for (const auto& count : p.rows("count_below", 2)) {
        if (count[1] != std::floor(count[1]) || count[1] < 0 || count[1] > l.modes)
            p.fail("count_below", format("count %.6g outside 0..%d", count[1], l.modes));
        const TubeFacts::Count c{count[0], static_cast<int>(count[1])};
        if (!f.counts.empty() && !(c.limit > f.counts.back().limit && c.below >= f.counts.back().below))
            p.fail("count_below", format("%d modes below %.6g Hz listed after %d below %.6g Hz", c.below, c.limit,
                                         f.counts.back().below, f.counts.back().limit));
        // Frequencies rise with the mode number, so the modes below a limit are the first ones.
        // With numbering from 1 and a count of 5, a quoted mode 5 must lie below the limit and a
        // quoted mode 6 at or above it. A frequency equal to the limit does not count as below.
        for (const auto& q : f.frequencies) {
            bool below = q.hz < c.limit;
            bool shouldBe = q.mode - first < c.below;
            if (below != shouldBe)
                p.fail("count_below", format("mode %d at %.6g Hz contradicts %d modes below %.6g Hz", q.mode, q.hz,
                                             c.below, c.limit));
        }
        f.counts.push_back(c);
    }
    if (f.counts.empty())
        p.fail("count_below", "missing");
    // The lowest limit is kept by itself for the report and for the path that handles a single
    // count.
    f.countLimit = f.counts.front().limit;
    f.countBelow = f.counts.front().below;
    readChannelFacts(p, l, f);
    return f;
}

namespace {

// What both runs start from: the unfitted geometry, the layout and the facts checked against that
// layout.
struct FitSetup {
    Geometry start;
    Layout layout;
    TubeFacts facts;
};

// The layout reader is a parameter because the fit uses another layout than the data generation.
// The facts are read after it, since their mode and point ranges depend on it.
FitSetup readSetup(const Params& p, Layout (*layout)(const Params&) = readLayout)
{
    FitSetup s{readGeometry(p), layout(p), {}};
    s.facts = readTubeFacts(p, s.layout);
    return s;
}

} // namespace

// Searches the geometry whose modes come closest to the facts and returns it as parameter text.
// The cost adds squared errors in cents, with weaker weights for the less decisive facts. Without
// fit ranges or evaluations the starting geometry is written out and the two costs are equal.
std::string fitTubeGeometry(const Params& p)
{
    const FitSetup setup = readSetup(p, readFitLayout);
    Geometry g = setup.start;
    const Layout& l = setup.layout;
    const TubeFacts& facts = setup.facts;
    const int fitEvaluations = p.integer("fit_evaluations");
    const auto variables = readFitVariables(p, g);
    const int first = l.firstModeNumber;
    // How many modes, from the first, are compared with the plane solution; quoted ones above that
    // are compared with the full mode list.
    const int lowCount = std::min(l.modes, facts.signCountUpTo - first + 1);
    const double topQuoted = facts.frequencies.back().hz;
    const TubeFacts::SignChange* mainCrossing = facts.signChanges.empty() ? nullptr : &facts.signChanges.front();
    // The fit: quoted frequencies (low ones in cents, high ones weaker), the uniform mode's value,
    // and the first quoted sign change's place.
    auto objective = [&](const Geometry& geo) {
        double cost = 0.0;
        // Asks for enough modes to reach the one with the first sign change, even if it lies above
        // the low range, because its values are indexed further down.
        auto plane = solvePlaneModes(geo, l, std::max(lowCount, mainCrossing ? mainCrossing->mode - first + 1 : 1), true);
        for (const auto& q : facts.frequencies) {
            int index = q.mode - first;
            if (index < static_cast<int>(plane.size()) && q.hz > 0.0) {
                double c = cents(plane[index].frequency, q.hz);
                cost += c * c;
            }
        }
        // A mode's sign is free, so magnitudes are compared. An error of 5 % is about 84.5 cents
        // and adds some 7100 to the cost.
        double c = cents(std::fabs(plane[facts.uniformMode - first].values[0]), facts.uniformValue);
        cost += c * c;
        for (const auto& q : facts.values) {
            int index = q.mode - first;
            if (index >= static_cast<int>(plane.size()) || q.mode == facts.uniformMode)
                continue;
            double model = plane[index].values[q.point];
            // A cent needs a ratio above zero, so a model value of the opposite sign, or zero,
            // adds nothing here. The factor 0.5 gives a quoted value a quarter of the weight of a
            // low frequency with the same error.
            if (model * q.value > 0.0) {
                double cv = 0.5 * cents(std::fabs(model), std::fabs(q.value));
                cost += cv * cv;
            }
        }
        if (mainCrossing) {
            const auto& v = plane[mainCrossing->mode - first].values;
            // The aim is the middle of the quoted interval. The factor 10 makes a miss of one
            // whole point cost 100, as much as a low frequency that is 10 cents off.
            double x = firstCrossing(v, l.firstBorePoint(), l.points() - 1);
            double d = (x - (mainCrossing->after + 0.5)) * 10.0;
            cost += d * d;
        }
        auto all = solveModes(geo, l, topQuoted * 1.05, false);
        for (const auto& q : facts.frequencies) {
            int index = q.mode - first;
            if (index < lowCount)
                continue;
            // If the solver finds too few modes, a missing one is given a frequency above the
            // search limit, 1 % higher per mode short. For a top quoted frequency of 2000 Hz the
            // limit is 2100 Hz, and the first missing modes count as 2121 and 2142 Hz. The cost
            // then grows with the shortfall and the search still has a direction.
            double model = index < static_cast<int>(all.size()) ? all[index].frequency
                                                                : topQuoted * 1.05 * (1.0 + 0.01 * (index - all.size() + 1));
            double cc = cents(model, q.hz);
            cost += 0.25 * cc * cc;
        }
        return cost;
    };
    // Maps unit coordinates to the fit ranges, 0 being the low end and 1 the high end. Fields
    // without a range keep the starting value.
    auto apply = [&](const std::vector<double>& u) {
        Geometry geo = g;
        for (std::size_t i = 0; i < variables.size(); ++i)
            geo.*(variables[i].field) = variables[i].low + u[i] * (variables[i].high - variables[i].low);
        return geo;
    };
    // The inverse of that mapping. The start becomes the first corner of the simplex, so apart
    // from rounding in the mapping the end cost can't be above the start cost.
    std::vector<double> u0;
    for (const auto& v : variables)
        u0.push_back((g.*(v.field) - v.low) / (v.high - v.low));
    double startCost = objective(g), bestCost = startCost;
    if (!variables.empty() && fitEvaluations > 0) {
        auto best = nelderMead([&](const std::vector<double>& u) { return objective(apply(u)); }, u0, fitEvaluations,
                               bestCost);
        g = apply(best);
    }
    std::string out = "# Fitted geometry of " + std::filesystem::path(p.origin()).filename().string() +
                      ", written by `saxdata fit`; the data generation reads it.\n";
    // Seventeen significant digits bring a double back unchanged when the text is read, so the
    // data is generated at the very geometry the fit ended on.
    out += format("fit_cost_start %.17g\nfit_cost_end %.17g\nfit_evaluations_used %d\n", startCost, bestCost, fitEvaluations);
    for (const GeometryField& f : kGeometryFields)
        if (f.fitted)
            out += format("%s %.17g\n", f.key, g.*f.value);
    return out;
}

// Builds the data set and a report of what was changed. The solved modes are a starting point: the
// quoted facts replace or bend them, and each step leaves alone what an earlier one fixed exactly.
// The geometry of the parameter set is mainly there for the report, as the fitted values overwrite
// it.
TubeData makeTubeData(const Params& p, const Params& fitted)
{
    const FitSetup setup = readSetup(p);
    Geometry g = readGeometryFrom(fitted, setup.start);
    const Layout& l = setup.layout;
    const TubeFacts& facts = setup.facts;
    const int first = l.firstModeNumber;
    const double topQuoted = facts.frequencies.back().hz;

    std::string report;
    report += "Saxophone tube modal data: model report\n";
    report += "parameters: " + std::filesystem::path(p.origin()).filename().string() +
              ", fitted geometry: " + std::filesystem::path(fitted.origin()).filename().string() + "\n";
    report += format("layout: %d modes numbered from %d, %d points (%d mouthpiece, %d bore), %d transverse orders\n\n",
                     l.modes, first, l.points(), l.firstBorePoint(), l.borePoints, l.transverseOrders);
    report += "starting geometry:\n";
    writeGeometry(report, setup.start);
    report += format("\nfit: cost %.6g -> %.6g in %d evaluations\n", fitted.number("fit_cost_start"),
                     fitted.number("fit_cost_end"), fitted.integer("fit_evaluations_used"));
    report += "fitted geometry:\n";
    writeGeometry(report, g);

    // The model's modes at the fitted geometry.
    double maxF = topQuoted * 1.1;
    std::vector<ModelMode> modes;
    // The search limit starts 10 % above the top quoted frequency and grows by a quarter per
    // attempt, up to about 5.2 times that frequency in the eighth. Surplus modes are cut off
    // afterwards, so that a mode's index is its number minus the first number.
    for (int attempt = 0; attempt < 8; ++attempt, maxF *= 1.25) {
        modes = solveModes(g, l, maxF, true);
        if (static_cast<int>(modes.size()) >= l.modes)
            break;
    }
    if (static_cast<int>(modes.size()) < l.modes)
        throw ParamError(p.origin() + ": modes: the model gives only " + std::to_string(modes.size()) + " modes up to " +
                         format("%.6g", maxF) + " Hz");
    modes.resize(l.modes);
    int modelBelow = 0;
    for (const auto& m : modes)
        modelBelow += m.frequency < facts.countLimit;
    std::vector<int> perOrder(l.transverseOrders, 0);
    for (const auto& m : modes)
        ++perOrder[m.order];

    report += "\nmodel modes (before imposing the quoted facts):\n";
    report += format("  %d below %.6g Hz (quoted %d); per transverse order:", modelBelow, facts.countLimit,
                     facts.countBelow);
    for (int o = 0; o < l.transverseOrders; ++o)
        report += format(" %d", perOrder[o]);
    report += "\n  quoted frequencies:\n    mode    quoted Hz     model Hz    cents  order\n";
    for (const auto& q : facts.frequencies) {
        const auto& m = modes[q.mode - first];
        report += format("    %4d  %11.6g  %11.6g  %7.2f  %5d\n", q.mode, q.hz, m.frequency, cents(m.frequency, q.hz),
                         m.order);
    }
    {
        double v = modes[facts.uniformMode - first].values[0];
        report += format("  uniform mode %d: model %.6g, quoted %.6g (%.3f %%)\n", facts.uniformMode, v,
                         facts.uniformValue, 100.0 * (v / facts.uniformValue - 1.0));
    }
    for (const auto& s : facts.signChanges) {
        double x = firstCrossing(modes[s.mode - first].values, l.firstBorePoint(), l.points() - 1);
        report += format("  mode %d: model sign change at point %.2f, quoted between %d and %d\n", s.mode, x, s.after,
                         s.after + 1);
    }
    for (const auto& v : facts.values)
        report += format("  mode %d point %d: model %.6g, quoted %.6g\n", v.mode, v.point,
                         modes[v.mode - first].values[v.point], v.value);

    TubeData out;
    out.firstModeNumber = first;
    out.points = l.points();
    report += "\noverrides imposed:\n";

    // Frequencies: the quoted ones exactly, a smooth ratio between them, then gaps and count
    // (with several counts quoted: anchors where a count would fail).
    std::vector<double> f(l.modes);
    const ChannelRules rules = readChannelRules(p);
    // With several counts the whole frequency step is handed to `fitCounts`. The single-count path
    // below also moves modes for the minimum gap.
    if (facts.counts.size() > 1) {
        std::vector<double> model(static_cast<std::size_t>(l.modes));
        for (int i = 0; i < l.modes; ++i)
            model[static_cast<std::size_t>(i)] = modes[static_cast<std::size_t>(i)].frequency;
        report += fitCounts(f, model, facts, first);
    } else {
        std::vector<int> anchor;
        std::vector<double> logRatio;
        for (const auto& q : facts.frequencies) {
            int i = q.mode - first;
            double model = modes[i].frequency;
            // A zero frequency has no logarithm, so such a mode is no anchor; its quoted value is
            // still written in after the interpolation.
            if (q.hz > 0.0 && model > 0.0) {
                anchor.push_back(i);
                logRatio.push_back(std::log(q.hz / model));
            }
        }
        for (int i = 0; i < l.modes; ++i) {
            double lr = 0.0;
            if (!anchor.empty()) {
                // Outside the anchors the nearest ratio is kept instead of being extended, so a
                // trend between two quoted modes can't run away at the ends.
                if (i <= anchor.front())
                    lr = logRatio.front();
                else if (i >= anchor.back())
                    lr = logRatio.back();
                else {
                    std::size_t k = 1;
                    // The index lies strictly between the first and last anchors here, so the
                    // search stops inside the list. Anchors rise strictly, which keeps the divisor
                    // below above zero.
                    while (anchor[k] < i)
                        ++k;
                    // Interpolating the logarithm gives a geometric mean: with ratio 1.00 at index
                    // 2 and 1.02 at index 6, index 4 gets the square root of 1.02, about 1.00995.
                    double t = static_cast<double>(i - anchor[k - 1]) / (anchor[k] - anchor[k - 1]);
                    lr = (1.0 - t) * logRatio[k - 1] + t * logRatio[k];
                }
            }
            f[i] = round6(modes[i].frequency * std::exp(lr));
        }
        for (const auto& q : facts.frequencies)
            f[q.mode - first] = q.hz;
        report += "  frequencies: every quoted frequency set exactly; the others scaled by a ratio interpolated\n"
                  "  between the quoted modes' model/quoted ratios (per mode index)\n";
        // Quoted modes are marked because the count and gap steps may move the modes around them
        // but not these.
        std::vector<bool> fixed(l.modes, false);
        for (const auto& q : facts.frequencies)
            fixed[q.mode - first] = true;
        // The count below the limit: squeeze the unquoted modes that must lie below it.
        int below = 0;
        for (double x : f)
            below += x < facts.countLimit;
        if (below != facts.countBelow) {
            int lastBelow = facts.countBelow - 1;
            // The nearest quoted mode at or below the last one that must count, or index 0, is the
            // fixed end of the squeeze.
            int from = lastBelow;
            while (from > 0 && !fixed[from])
                --from;
            double target = round6(facts.countLimit - facts.minGap);
            double scale = (target - f[from]) / (f[lastBelow] - f[from]);
            if (below > facts.countBelow) {
                // Too many below: lift the first unquoted modes above the limit.
                for (int i = facts.countBelow; i < l.modes && f[i] < facts.countLimit; ++i)
                    if (!fixed[i])
                        f[i] = round6(facts.countLimit + facts.minGap * (i - facts.countBelow + 1));
            } else {
                // A linear squeeze that keeps the order. With the fixed end at 900 Hz, the last
                // mode at 1050 Hz, a limit of 1000 Hz and a gap of 10 Hz the target is 990 Hz and
                // the scale 0.6, so a mode at 1000 Hz goes to 960 Hz.
                for (int i = from + 1; i <= lastBelow; ++i)
                    f[i] = round6(f[from] + (f[i] - f[from]) * scale);
            }
            report += format("  count: the model had %d modes below %.6g Hz; modes moved so that %d are\n", below,
                             facts.countLimit, facts.countBelow);
        }
        // Gaps: never closer than the minimum, upward first, then back down from quoted modes.
        int moved = 0;
        std::string movedList;
        // The upward pass can push a mode against a quoted one, which the downward pass repairs.
        // Between quoted modes at 100 and 106 Hz with a gap of 2 Hz, modes at 103 and 103.5 Hz
        // first become 103 and 105 Hz, then 102 and 104 Hz.
        for (int i = 1; i < l.modes; ++i)
            if (!fixed[i] && f[i] < f[i - 1] + facts.minGap - 1e-9) {
                double before = f[i];
                f[i] = round6(f[i - 1] + facts.minGap);
                ++moved;
                movedList += format(" %d (%.6g -> %.6g)", i + first, before, f[i]);
            }
        for (int i = l.modes - 2; i >= 0; --i)
            if (!fixed[i] && f[i] > f[i + 1] - facts.minGap + 1e-9) {
                double before = f[i];
                f[i] = round6(f[i + 1] - facts.minGap);
                ++moved;
                movedList += format(" %d (%.6g -> %.6g)", i + first, before, f[i]);
            }
        // The smallest gap is exactly the minimum.
        int closest = -1;
        double smallest = 1e300;
        // A pair of two quoted modes is skipped, since neither may move.
        for (int i = 1; i < l.modes; ++i)
            if (f[i] - f[i - 1] < smallest && (!fixed[i] || !fixed[i - 1])) {
                smallest = f[i] - f[i - 1];
                closest = i;
            }
        if (closest > 0 && std::fabs(smallest - facts.minGap) > 1e-9) {
            // The unquoted member of the pair moves towards its partner: 300 and 303 Hz with a gap
            // of 2 Hz become 300 and 302 Hz, or 301 and 303 Hz if the upper one is quoted. Closing
            // this pair widens the gap on the mover's other side, so it brings no other pair too
            // close.
            int i = fixed[closest] ? closest - 1 : closest;
            double before = f[i];
            f[i] = i == closest ? round6(f[closest - 1] + facts.minGap) : round6(f[closest] - facts.minGap);
            ++moved;
            movedList += format(" %d (%.6g -> %.6g, the closest pair set to the minimum gap)", i + first, before, f[i]);
        }
        report += format("  gaps: %d frequencies moved to keep at least %.6g Hz between neighbours:%s\n", moved,
                         facts.minGap, moved ? movedList.c_str() : " none");
    }
    out.frequencies = f;

    // Shapes: the uniform mode, then quoted values and sign changes by the smoothest correction.
    const Sequence seq = makeSequence(g, l);
    // How far a shape correction reaches from the values it meets (m; 0: the whole column).
    const double correctionLength = p.has("correction_length") ? p.number("correction_length") : 0.0;
    if (correctionLength < 0.0)
        p.fail("correction_length", format("must not be negative, found %.6g", correctionLength));
    out.shapes.resize(l.modes);
    for (int i = 0; i < l.modes; ++i)
        out.shapes[i] = modes[i].values;
    {
        // The uniform mode gets one value at every point in place of the model's small variations.
        // Its quoted values therefore add no constraint to the corrections below.
        auto& u = out.shapes[facts.uniformMode - first];
        double before = u[0];
        std::fill(u.begin(), u.end(), facts.uniformValue);
        report += format("  mode %d: every point set to %.6g (model %.6g)\n", facts.uniformMode, facts.uniformValue,
                         before);
    }
    // Quoted values of a second channel are set once the channels are made.
    auto channelZero = [&](const TubeFacts::Value& v) { return l.channelOf(v.point) == 0; };
    std::vector<int> constrainedModes;
    for (const auto& v : facts.values)
        if (v.mode != facts.uniformMode)
            constrainedModes.push_back(v.mode);
    for (const auto& s : facts.signChanges)
        constrainedModes.push_back(s.mode);
    // Each mode is corrected once with its values and sign changes together; a second solve for
    // the same mode could undo what the first one met.
    std::sort(constrainedModes.begin(), constrainedModes.end());
    constrainedModes.erase(std::unique(constrainedModes.begin(), constrainedModes.end()), constrainedModes.end());
    const int seqLength = static_cast<int>(seq.positions.size());
    for (int mode : constrainedModes) {
        auto& shape = out.shapes[mode - first];
        int quotedBore = 0;
        for (const auto& v : facts.values)
            quotedBore += v.mode == mode && v.point >= l.firstBorePoint();
        if (rules.prescale && quotedBore >= 4) {
            // The model's shape scaled to the quoted values first (least squares), so that the
            // correction meets them with the least change.
            double qm = 0.0, mm = 0.0;
            // The factor is the sum of quoted times model over the sum of model squared: quoted 2
            // and 4 against model 1 and 2 give 10 / 5 = 2. It may be negative, which turns the
            // mode to the sign of its quoted values.
            for (const auto& v : facts.values)
                if (v.mode == mode && channelZero(v)) {
                    qm += v.value * shape[v.point];
                    mm += shape[v.point] * shape[v.point];
                }
            double qq = 0.0;
            for (const auto& v : facts.values)
                if (v.mode == mode && channelZero(v))
                    qq += v.value * v.value;
            // Only a mode quoted along the bore, and a model shape that has a say at the quoted
            // points: one that is all but zero there (a mode of the bell) is corrected alone.
            if (mm > 1e-6 * qq && qm != 0.0) {
                for (double& x : shape)
                    x *= qm / mm;
                report += format("  mode %d: model shape scaled by %.6g to its quoted values\n", mode, qm / mm);
            }
        }
        // Shapes still hold the same channel at every point of a section here, so it doesn't
        // matter which point of a section fills the entry.
        std::vector<double> seqValues(seqLength);
        for (int pt = 0; pt < l.points(); ++pt)
            seqValues[seq.entryOfPoint[pt]] = shape[pt];
        std::vector<std::vector<double>> C;
        std::vector<double> d;
        std::vector<int> used;
        for (const auto& v : facts.values) {
            if (v.mode != mode || !channelZero(v))
                continue;
            // Two quoted points of one section would give the same row twice and make the system
            // singular. Dropping the second loses nothing, because the reading step has required
            // their values to be equal.
            int e = seq.entryOfPoint[v.point];
            if (std::find(used.begin(), used.end(), e) != used.end())
                continue;
            used.push_back(e);
            std::vector<double> row(seqLength, 0.0);
            row[e] = 1.0;
            C.push_back(row);
            // The unknown is the change, so the target is the distance from the model's value and
            // not the quoted value itself.
            d.push_back(v.value - seqValues[e]);
            if (e == seqLength - 1) {
                // A value at the rigid far end keeps the model's slope there: the correction is flat.
                std::vector<double> flat(seqLength, 0.0);
                flat[e] = 1.0;
                flat[e - 1] = -1.0;
                C.push_back(flat);
                d.push_back(0.0);
            }
        }
        for (const auto& s : facts.signChanges) {
            if (s.mode != mode)
                continue;
            int a = seq.entryOfPoint[s.after], b = seq.entryOfPoint[s.after + 1];
            std::vector<double> row(seqLength, 0.0);
            // Makes the mean of the two corrected values zero, so they end up equal in size and
            // opposite in sign. For model values 0.3 and 0.1 the mean change must be -0.2, as in
            // 0.1 and -0.1. Which side is positive is left to the smoothest solution.
            row[a] = 0.5;
            row[b] = 0.5;
            C.push_back(row);
            d.push_back(-0.5 * (seqValues[a] + seqValues[b]));
        }
        auto delta = smoothCorrection(seq.positions, C, d, correctionLength);
        // A mode with bounds on its bore rms: the correction's reach is halved until the
        // corrected mode keeps them (a correction at the mouthpiece alone spreads into the bore).
        double rmsLow = 0.0, rmsHigh = 1e300;
        // Several bounds may cover one mode; the tightest minimum and maximum are kept, so the
        // mode has to meet them together.
        for (const auto& b : facts.boreRms)
            if (mode >= b.from && mode <= b.to) {
                rmsLow = std::max(rmsLow, b.min);
                rmsHigh = std::min(rmsHigh, b.max);
            }
        // Needs a positive reach to halve. The bounds are met here because a corrected mode is
        // locked against the later scaling, which would alter its quoted values.
        if (rmsHigh < 1e300 && correctionLength > 0.0) {
            auto rmsWith = [&](const std::vector<double>& dv) {
                double sum = 0.0;
                for (int pt = l.firstBorePoint(); pt < l.points(); ++pt) {
                    const int e = seq.entryOfPoint[pt];
                    sum += (seqValues[e] + dv[e]) * (seqValues[e] + dv[e]);
                }
                return std::sqrt(sum / l.borePoints);
            };
            double length = correctionLength;
            // Solves again from the same model values and constraints, so the quoted values are
            // still met at a shorter reach. Starting at 0.4 m, eight halvings come down to about
            // 0.0016 m; the last correction is then kept whatever its rms.
            for (int halving = 0; halving < 8; ++halving) {
                const double r = rmsWith(delta);
                if (r >= rmsLow && r <= rmsHigh)
                    break;
                length *= 0.5;
                delta = smoothCorrection(seq.positions, C, d, length);
                report += format("  mode %d: bore rms %.6g outside %.6g .. %.6g: correction reach %.6g m\n", mode, r,
                                 rmsLow, rmsHigh, length);
            }
        }
        double peak = 0.0, change = 0.0;
        for (int e = 0; e < seqLength; ++e) {
            peak = std::max(peak, std::fabs(seqValues[e]));
            change = std::max(change, std::fabs(delta[e]));
            seqValues[e] += delta[e];
        }
        for (const auto& v : facts.values)
            if (v.mode == mode && channelZero(v))
                seqValues[seq.entryOfPoint[v.point]] = v.value; // exact, not up to solver rounding
        // Spreads the corrected entries back over the points, so that a section again holds one
        // value throughout, as `makeChannels` expects.
        for (int pt = 0; pt < l.points(); ++pt)
            shape[pt] = seqValues[seq.entryOfPoint[pt]];
        report += format("  mode %d: smoothest correction meeting %zu quoted values and sign changes, largest change "
                         "%.6g (%.2f %% of the mode's peak)\n",
                         mode, C.size(), change, 100.0 * change / peak);
    }

    // Comes after the corrections because channel 1 is derived from the finished channel 0, and
    // before the range steps so that these see the extremes of both channels.
    report += makeChannels(out.shapes, out.frequencies, l, facts, rules);

    // Range: modes beyond the quoted extremes are scaled into them; the two modes nearest the
    // extremes are scaled to reach them exactly (unless a quoted value is the extreme).
    {
        auto extremes = [](const std::vector<double>& v) {
            auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            return std::pair{*lo, *hi};
        };
        // Scaling a mode would move its quoted values, so the uniform mode and the corrected ones
        // are kept out of the steps below.
        std::vector<bool> locked(l.modes, false);
        locked[facts.uniformMode - first] = true;
        for (int mode : constrainedModes)
            locked[mode - first] = true;
        report += imposeBounds(out.shapes, l, facts, locked);
        int scaledDown = 0;
        for (int i = 0; i < l.modes; ++i) {
            if (locked[i])
                continue;
            auto [lo, hi] = extremes(out.shapes[i]);
            // The largest factor up to 1 that brings both ends inside. For a range of -3 to 4, a
            // mode from -4 to 2 allows 0.75 at the bottom and 2 at the top, so it is scaled by
            // 0.75. The tiny limits keep the divisors nonzero: a mode without positive values
            // gives a huge ratio that has no effect.
            double s = std::min({1.0, facts.maxValue / std::max(hi, 1e-300), facts.minValue / std::min(lo, -1e-300)});
            if (s < 1.0) {
                for (double& v : out.shapes[i])
                    v *= s;
                ++scaledDown;
                report += format("  mode %d: scaled by %.6g into the value range (peak %.6g, trough %.6g)\n", i + first,
                                 s, hi, lo);
            }
        }
        for (int pass = 0; pass < 2; ++pass) {
            // The mode whose largest magnitude needs the smallest scaling to reach the extreme
            // (a mode's sign is free: one whose largest value has the other sign is negated).
            double target = pass == 0 ? facts.maxValue : facts.minValue;
            if (std::any_of(facts.values.begin(), facts.values.end(), [&](const auto& v) { return v.value == target; }))
                continue;
            int chosen = -1;
            double chosenScale = 0.0, bestDistance = 1e300;
            for (int i = 0; i < l.modes; ++i) {
                if (locked[i])
                    continue;
                auto [lo, hi] = extremes(out.shapes[i]);
                // The extreme of larger magnitude, with its sign. For a range of -3 to 4 in the
                // first pass, a mode from -2 to 1 has peak -2 and factor -2, which turns it into
                // -2 to 4. A mode whose other end would then leave the range is passed over.
                double peak = std::fabs(hi) >= std::fabs(lo) ? hi : lo;
                if (peak == 0.0)
                    continue;
                double s = target / peak;
                double otherLo = std::min(lo * s, hi * s), otherHi = std::max(lo * s, hi * s);
                if (otherLo < facts.minValue - 1e-9 || otherHi > facts.maxValue + 1e-9)
                    continue;
                // The logarithm measures the change alike in both directions, so doubling and
                // halving are equally far. On a tie the lower mode wins.
                double distance = std::fabs(std::log(std::fabs(s)));
                if (distance < bestDistance) {
                    bestDistance = distance;
                    chosen = i;
                    chosenScale = s;
                }
            }
            if (chosen < 0)
                continue;
            for (double& v : out.shapes[chosen])
                v *= chosenScale;
            // Locked so that the second pass can't rescale the mode that has just been given the
            // maximum.
            locked[chosen] = true;
            report += format("  mode %d: scaled by %.6g so that its %s is the quoted %s %.6g\n", chosen + first,
                             chosenScale, pass == 0 ? "peak" : "trough", pass == 0 ? "maximum" : "minimum", target);
        }
        if (scaledDown == 0)
            report += "  no mode lay outside the quoted value range\n";
    }
    // Rounding waits until the scaling is done, since a later factor would bring back further
    // digits.
    for (auto& shape : out.shapes)
        for (double& v : shape)
            v = round6(v);
    // Writes the quoted values back exactly as read, in both channels, so that neither rounding
    // nor the steps before can leave a trace in them.
    for (const auto& v : facts.values)
        out.shapes[v.mode - first][v.point] = v.value;
    for (int i = 0; i < l.modes; ++i)
        out.frequencies[i] = round6(out.frequencies[i]);

    // A tally for the report that changes no data. It leaves out the first mode, stops at the last
    // mode of the channel facts, and counts a tie between mouthpiece and bore for the mouthpiece.
    if (l.channels() == 2) {
        int mouthpieceHeld = 0;
        for (int i = 1; i < l.modes && i + first <= facts.channelTo; ++i) {
            const auto& s = out.shapes[i];
            double bore = 0.0;
            for (int pt = l.firstBorePoint(); pt < l.points(); ++pt)
                bore = std::max(bore, std::fabs(s[pt]));
            mouthpieceHeld += mouthpiecePeak(s, l) >= bore;
        }
        report += format("\nmodes %d to %d whose largest magnitude lies among the mouthpiece points: %d\n", first + 1,
                         facts.channelTo, mouthpieceHeld);
    }
    report += "\nevery value rounded once to six significant digits\n";
    out.report = report;
    return out;
}

} // namespace saxdata
