/*
 * Compares finished tube and voicing data with the facts they were made from and renders the
 * outcome as text. Each validator appends one Check after another, holding a name, a pass flag and
 * the expected and found values as text. Both test the layout first and return early when it does
 * not fit, because the later checks index the data without bounds tests of their own. Quoted
 * values are compared for exact equality, so the data has to carry them unchanged. A loop that
 * tests many values under one Check stops at its first miss and reports that one.
 */
#include "Validator.h"

#include "Params.h"
#include "TubeChannels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace saxdata {

namespace {

// Six significant digits, the precision the data is rounded to. The checks compare the doubles
// themselves, so two values that differ further down fail although they print alike.
std::string num(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// Counts the sign changes over the points from..to, both ends included. Zeros are passed over, so
// a sign is compared with that of the last nonzero point. For 2, 0, -1 at points 0 to 2 the result
// is one change and lastAfter is 0, not 1. Without a change lastAfter is left as it was, and an
// empty range gives 0.
int signChanges(const std::vector<double>& v, int from, int to, int* lastAfter = nullptr)
{
    int changes = 0;
    int lastPoint = -1;
    for (int p = from; p <= to; ++p) {
        if (v[p] == 0.0)
            continue;
        if (lastPoint >= 0 && (v[p] > 0.0) != (v[lastPoint] > 0.0)) {
            ++changes;
            if (lastAfter)
                *lastAfter = lastPoint;
        }
        lastPoint = p;
    }
    return changes;
}

} // namespace

// Facts name modes by number, counted from the layout's first mode number, while the data is
// indexed from 0. Every lookup by a fact's mode therefore subtracts first, and every message adds
// it back.
std::vector<Check> validateTube(const TubeData& d, const Layout& l, const TubeFacts& f)
{
    std::vector<Check> out;
    const int first = l.firstModeNumber;
    const int modes = static_cast<int>(d.frequencies.size());
    // Every mode must have a value for every point; testing only the first shape would let a short
    // one through to the indexing below.
    bool shaped = static_cast<int>(d.shapes.size()) == modes &&
                  std::all_of(d.shapes.begin(), d.shapes.end(), [&](const auto& s) { return static_cast<int>(s.size()) == l.points(); });
    out.push_back({"tube layout (modes x points)", modes == l.modes && shaped && d.points == l.points(),
                   format("%d x %d", l.modes, l.points()),
                   format("%d x %d", modes, shaped ? l.points() : (d.shapes.empty() ? 0 : static_cast<int>(d.shapes[0].size())))});
    // From here on modes and points are used as indices unchecked, so a misfit ends the validation
    // with this single entry.
    if (!out.back().pass)
        return out;
    // The return type is spelled out so that the lambda hands back a reference; with a deduced
    // type each call would copy the whole shape.
    auto shape = [&](int mode) -> const std::vector<double>& { return d.shapes[mode - first]; };

    {
        std::string found = "all equal";
        bool pass = true;
        // Mouthpiece points of the same section and channel must hold identical values. Points of
        // one section but different channels are left out here, since the facts allow the channels
        // to differ.
        for (int m = 0; m < modes && pass; ++m)
            for (int a = 0; a < l.firstBorePoint() && pass; ++a)
                for (int b = a + 1; b < l.firstBorePoint() && pass; ++b)
                    if (l.mouthpiecePoints[a] == l.mouthpiecePoints[b] && l.channelOf(a) == l.channelOf(b) &&
                        d.shapes[m][a] != d.shapes[m][b]) {
                        pass = false;
                        found = format("mode %d: point %d = %s, point %d = %s", m + first, a, num(d.shapes[m][a]).c_str(), b,
                                       num(d.shapes[m][b]).c_str());
                    }
        out.push_back({"mouthpiece points mirrored in every mode", pass, "points of one section equal", found});
    }
    {
        // If both the smallest and the largest value equal the quoted one, so does everything
        // between them.
        const auto& u = shape(f.uniformMode);
        auto [lo, hi] = std::minmax_element(u.begin(), u.end());
        out.push_back({format("mode %d uniform", f.uniformMode), *lo == f.uniformValue && *hi == f.uniformValue,
                       num(f.uniformValue) + " at every point", num(*lo) + " .. " + num(*hi)});
    }
    for (const auto& q : f.frequencies) {
        double found = d.frequencies[q.mode - first];
        out.push_back({format("frequency of mode %d", q.mode), found == q.hz, num(q.hz) + " Hz", num(found) + " Hz"});
    }
    {
        // Equal neighbours only where the facts quote a repeated frequency.
        std::string found = "increasing";
        bool pass = true;
        for (int i = 1; i < modes && pass; ++i) {
            // The quoted pairs hold mode numbers, the lower one first. With first mode 1, i = 4
            // compares modes 4 and 5 and looks for the pair (4, 5).
            const bool repeated = std::find(f.repeated.begin(), f.repeated.end(),
                                            std::pair{i - 1 + first, i + first}) != f.repeated.end();
            // A repeated pair may be equal but still may not decrease. Writing the test as a
            // negated greater-than also makes a NaN fail.
            if (!(d.frequencies[i] > d.frequencies[i - 1]) && !(repeated && d.frequencies[i] == d.frequencies[i - 1])) {
                pass = false;
                found = format("mode %d at %s Hz after %s Hz", i + first, num(d.frequencies[i]).c_str(),
                               num(d.frequencies[i - 1]).c_str());
            }
        }
        out.push_back({f.repeated.empty() ? "frequencies strictly increasing"
                                          : "frequencies increasing but for the repeated ones",
                       pass, "increasing", found});
    }
    // A quoted gap of 0 means there is nothing to check.
    if (f.minGap > 0.0) {
        double gap = 1e300;
        int where = 0;
        // The index kept is that of the upper mode of the pair; on a tie the strict comparison
        // keeps the lowest pair.
        for (int i = 1; i < modes; ++i)
            if (d.frequencies[i] - d.frequencies[i - 1] < gap) {
                gap = d.frequencies[i] - d.frequencies[i - 1];
                where = i;
            }
        // A tolerance is needed here, unlike for the quoted frequencies, because the gap comes
        // from a subtraction and carries its rounding error.
        out.push_back({"smallest gap between neighbouring modes", std::fabs(gap - f.minGap) < 1e-6,
                       num(f.minGap) + " Hz", format("%.6g Hz (modes %d, %d)", gap, where - 1 + first, where + first)});
    }
    {
        // Strictly below: a mode exactly at the limit is not counted.
        int below = static_cast<int>(std::count_if(d.frequencies.begin(), d.frequencies.end(),
                                                   [&](double x) { return x < f.countLimit; }));
        out.push_back({"modes below " + num(f.countLimit) + " Hz", below == f.countBelow, std::to_string(f.countBelow),
                       std::to_string(below)});
    }
    {
        auto more = validateTubeFacts(d, l, f);
        out.insert(out.end(), more.begin(), more.end());
    }
    for (const auto& v : f.values) {
        double found = shape(v.mode)[v.point];
        out.push_back({format("mode %d at point %d", v.mode, v.point), found == v.value, num(v.value), num(found)});
    }
    for (const auto& s : f.signChanges) {
        int after = -1;
        // Only the bore points count here. Since zeros are skipped, values 0.2, 0, -0.1 at points
        // 8, 9 and 10 give a change after point 8, so a fact quoting 9 would fail.
        int n = signChanges(shape(s.mode), l.firstBorePoint(), l.points() - 1, &after);
        out.push_back({format("mode %d sign change", s.mode), n == 1 && after == s.after,
                       format("one, between points %d and %d", s.after, s.after + 1),
                       n == 1 ? format("one, between points %d and %d", after, after + 1) : format("%d changes", n)});
    }
    // The expected count grows by one per mode: with first mode 1, mode 1 has no change and mode 3
    // has two. If the limit lies below the first mode, no check is added.
    for (int m = first; m <= f.signCountUpTo; ++m) {
        const std::vector<double> line = signLine(shape(m), l);
        int n = signChanges(line, 0, static_cast<int>(line.size()) - 1);
        out.push_back({format("mode %d sign changes along the %s", m, l.signsAlongColumn ? "column" : "bore"),
                       n == m - first, std::to_string(m - first), std::to_string(n)});
    }
    {
        double lo = 1e300, hi = -1e300;
        for (const auto& s : d.shapes)
            for (double v : s) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        // The values must stay inside the quoted range and also come within one percent of both
        // ends. For -2 .. 3 the minimum must lie in -2 .. -1.98 and the maximum in 2.97 .. 3. The
        // factor 0.99 moves each limit inwards only if the minimum is not positive and the maximum
        // not negative.
        bool pass = lo >= f.minValue && hi <= f.maxValue && lo <= 0.99 * f.minValue && hi >= 0.99 * f.maxValue;
        out.push_back({"shape value range", pass, "about " + num(f.minValue) + " .. " + num(f.maxValue),
                       num(lo) + " .. " + num(hi)});
    }
    {
        // Along the column (sections by station, then the bore) the low modes join without a step:
        // the step into the bore is no larger than twice its neighbouring steps.
        std::vector<int> order;
        std::vector<int> sections(l.stations.size());
        for (std::size_t i = 0; i < sections.size(); ++i)
            sections[i] = static_cast<int>(i);
        // Sorts section indices, not stations, so that they can be matched with mouthpiecePoints;
        // sections at equal stations keep their index order.
        std::stable_sort(sections.begin(), sections.end(), [&](int a, int b) { return l.stations[a] < l.stations[b]; });
        // Takes one point per section, the one with the lowest index. Mirrored points would
        // otherwise put steps of zero into the column and distort the comparison at the junction.
        for (int sec : sections)
            for (int p = 0; p < l.firstBorePoint(); ++p)
                if (l.mouthpiecePoints[p] == sec) {
                    order.push_back(p);
                    break;
                }
        // Position in order of the first bore point, and so also the number of mouthpiece entries
        // before it.
        int junction = static_cast<int>(order.size());
        for (int p = l.firstBorePoint(); p < l.points(); ++p)
            order.push_back(p);
        // The step before the junction reads two mouthpiece entries. With fewer than two the check
        // fails and the loop is never entered, which keeps junction - 2 from going below zero.
        bool pass = junction >= 2;
        std::string found = "smooth";
        for (int m = first; m <= f.signCountUpTo && pass; ++m) {
            const auto& s = shape(m);
            double into = std::fabs(s[order[junction]] - s[order[junction - 1]]);
            double before = std::fabs(s[order[junction - 1]] - s[order[junction - 2]]);
            double after = std::fabs(s[order[junction + 1]] - s[order[junction]]);
            double peak = 0.0;
            for (double v : s)
                peak = std::max(peak, std::fabs(v));
            // The slack of a thousandth of the mode's peak keeps tiny steps in a nearly flat
            // stretch from failing. With steps of 0.1 and 0.15 around the junction and a peak of 1
            // the limit is 0.301, so a step of 0.25 passes and one of 0.31 fails.
            if (into > 2.0 * std::max(before, after) + 1e-3 * peak) {
                pass = false;
                found = format("mode %d: step %s into the bore, %s and %s around it", m, num(into).c_str(),
                               num(before).c_str(), num(after).c_str());
            }
        }
        if (f.smoothJoin)
            out.push_back({"mouthpiece group joins the bore smoothly (low modes)", pass, "no step", found});
        // Only the first quoted sign-change mode is held to this. It must fall strictly from the
        // first section to the last bore point, so two equal neighbours fail as well.
        if (!f.signChanges.empty()) {
            int m = f.signChanges.front().mode;
            const auto& s = shape(m);
            bool falls = true;
            std::string where = "falling";
            for (std::size_t i = 1; i < order.size() && falls; ++i)
                if (!(s[order[i]] < s[order[i - 1]])) {
                    falls = false;
                    where = format("point %d: %s after %s", order[i], num(s[order[i]]).c_str(), num(s[order[i - 1]]).c_str());
                }
            out.push_back({format("mode %d falls along the column", m), falls, "falling", where});
        }
    }
    return out;
}

// Tables are flat: zeta layers outermost, then intensity layers, then notes counted from 1. The
// facts name tables by string, and the checks after the layout test use the found table directly,
// so a table named by any fact has to be listed in the layout too.
std::vector<Check> validateVoicing(const VoicingData& d, const VoicingFacts& f)
{
    std::vector<Check> out;
    const int N = f.notes;
    for (const auto& [name, shape] : f.layout) {
        const VoicingTable* t = d.find(name);
        int expected = shape[0] * shape[1] * N;
        // A missing table counts as -1, which keeps it apart from a table that is present but
        // empty.
        int found = t ? static_cast<int>(t->values.size()) : -1;
        out.push_back({"layout of " + name, found == expected, std::to_string(expected) + " values",
                       t ? std::to_string(found) + " values" : "missing"});
    }
    // Returns only after every table has been looked at, so the report lists all layout misfits at
    // once.
    for (const auto& c : out)
        if (!c.pass)
            return out;
    // The layer here runs over all zeta layers together. With 41 notes, layer 2 and note 5 give
    // index 2 * 41 + 4 = 86.
    auto at = [&](const std::string& table, int layer, int note) {
        return d.find(table)->values[static_cast<std::size_t>(layer) * N + (note - 1)];
    };
    for (const auto& [name, values] : f.fullValues) {
        const auto& v = d.find(name)->values;
        std::string found = "equal";
        bool pass = true;
        // Compares from the start of the table for as many values as are quoted, so i + 1 is the
        // note as long as they cover a single layer.
        for (std::size_t i = 0; i < values.size() && pass; ++i)
            if (v[i] != values[i]) {
                pass = false;
                found = format("note %zu: %s", i + 1, num(v[i]).c_str());
            }
        out.push_back({name + " in full", pass, "the quoted 41 values", found});
    }
    for (const auto& c : f.cells) {
        double v = at(c.table, c.layer, c.note);
        out.push_back({format("%s layer %d note %d", c.table.c_str(), c.layer, c.note), v == c.value, num(c.value), num(v)});
    }
    for (const auto& r : f.ranges) {
        const auto& v = d.find(r.table)->values;
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        out.push_back({r.table + " minimum", *lo == r.min, num(r.min), num(*lo)});
        out.push_back({r.table + " maximum", *hi == r.max, num(r.max), num(*hi)});
    }
    for (const auto& r : f.runs) {
        bool pass = true;
        std::string found = "all " + num(r.value);
        for (int n = r.from; n <= r.to && pass; ++n)
            if (at(r.table, r.layer, n) != r.value) {
                pass = false;
                found = format("note %d: %s", n, num(at(r.table, r.layer, n)).c_str());
            }
        out.push_back({format("%s layer %d notes %d to %d", r.table.c_str(), r.layer, r.from, r.to), pass,
                       num(r.value), found});
    }
    for (const auto& name : f.falling) {
        const VoicingTable* t = d.find(name);
        bool pass = true;
        std::string found = "falling, one jump up";
        for (int l = 0; l < t->totalLayers() && pass; ++l)
            for (int n = 2; n <= N && pass; ++n) {
                double a = at(name, l, n - 1), b = at(name, l, n);
                // Each layer has its own break. If it is at note 15, the step from 15 to 16 must
                // rise and every other step must fall; equal neighbours fail in both cases.
                bool ok = n == f.breakOf(name, l) + 1 ? b > a : b < a;
                if (!ok) {
                    pass = false;
                    found = format("layer %d: note %d %s, note %d %s", l, n - 1, num(a).c_str(), n, num(b).c_str());
                }
            }
        out.push_back({name + " falls in each register", pass,
                       format("falling, up from note %d to %d", f.registerBreak, f.registerBreak + 1), found});
    }
    for (const auto& name : f.unitInterval) {
        const auto& v = d.find(name)->values;
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        // Open at zero and closed at one: a single zero fails, a value of exactly 1 passes.
        out.push_back({name + " in (0, 1]", *lo > 0.0 && *hi <= 1.0, "(0, 1]", num(*lo) + " .. " + num(*hi)});
    }
    for (const auto& [name, layers] : f.zeroLayers) {
        const VoicingTable* t = d.find(name);
        bool pass = true;
        std::string found = "zero";
        // The listed layers are intensity layers, and each must be zero in every zeta layer. With
        // 5 intensity layers, layer 2 of zeta layer 1 is overall layer 7. After a miss the inner
        // loop no longer starts, so the first miss stays in the message.
        for (int z = 0; z < t->zetaLayers && pass; ++z)
            for (int l : layers)
                for (int n = 1; n <= N && pass; ++n)
                    if (double v = at(name, z * t->layers + l, n); v != 0.0) {
                        pass = false;
                        found = format("zeta layer %d layer %d note %d: %s", z, l, n, num(v).c_str());
                    }
        std::string list;
        for (int l : layers)
            list += (list.empty() ? "" : ", ") + std::to_string(l);
        out.push_back({name + " zero intensity layers", pass, "layers " + list + " zero", found});
    }
    for (const auto& [name, count] : f.zeroCounts) {
        const auto& v = d.find(name)->values;
        int zeros = static_cast<int>(std::count(v.begin(), v.end(), 0.0));
        out.push_back({name + " zeros", zeros == count, std::to_string(count), std::to_string(zeros)});
    }
    // Copies out the block of one zeta layer, all its intensity layers and notes. With 5 layers of
    // 41 notes, zeta layer 1 covers indices 205 to 409.
    auto zetaValues = [&](const std::string& name, int z) {
        const VoicingTable* t = d.find(name);
        auto begin = t->values.begin() + static_cast<long>(z) * t->layers * N;
        return std::vector<double>(begin, begin + static_cast<long>(t->layers) * N);
    };
    for (const auto& b : f.zetaMins) {
        auto v = zetaValues(b.table, b.zeta);
        double lo = *std::min_element(v.begin(), v.end());
        out.push_back({format("%s zeta layer %d minimum", b.table.c_str(), b.zeta), lo == b.value, num(b.value), num(lo)});
    }
    for (const auto& b : f.zetaMaxs) {
        auto v = zetaValues(b.table, b.zeta);
        double hi = *std::max_element(v.begin(), v.end());
        out.push_back({format("%s zeta layer %d maximum", b.table.c_str(), b.zeta), hi == b.value, num(b.value), num(hi)});
    }
    for (const auto& [name, z] : f.nonNegative) {
        auto v = zetaValues(name, z);
        double lo = *std::min_element(v.begin(), v.end());
        out.push_back({format("%s zeta layer %d non-negative", name.c_str(), z), lo >= 0.0, ">= 0", "minimum " + num(lo)});
    }
    for (const auto& [name, z] : f.mostlyNegative) {
        auto v = zetaValues(name, z);
        auto negative = std::count_if(v.begin(), v.end(), [](double x) { return x < 0.0; });
        auto positive = std::count_if(v.begin(), v.end(), [](double x) { return x > 0.0; });
        // Zeros count for neither side, and a tie fails.
        out.push_back({format("%s zeta layer %d mostly negative", name.c_str(), z), negative > positive,
                       "more negative than positive values", format("%ld negative, %ld positive", negative, positive)});
    }
    for (const auto& b : f.bounds) {
        // The starting values lie outside any real range, so the first note replaces both; an
        // empty note range keeps them and fails.
        double lo = 1e300, hi = -1e300;
        for (int n = b.from; n <= b.to; ++n) {
            lo = std::min(lo, at(b.table, b.layer, n));
            hi = std::max(hi, at(b.table, b.layer, n));
        }
        // Both bounds must be reached exactly, not merely respected; the check that follows is the
        // one that asks only for containment.
        out.push_back({format("%s layer %d notes %d to %d bounds", b.table.c_str(), b.layer, b.from, b.to),
                       lo == b.min && hi == b.max, num(b.min) + " .. " + num(b.max), num(lo) + " .. " + num(hi)});
    }
    for (const auto& w : f.withins) {
        bool pass = true;
        std::string found = "inside";
        for (int l = w.layerFrom; l <= w.layerTo && pass; ++l)
            for (int n = w.from; n <= w.to && pass; ++n)
                if (double v = at(w.table, l, n); !(v >= w.min && v <= w.max)) {
                    pass = false;
                    found = format("layer %d note %d: %s", l, n, num(v).c_str());
                }
        out.push_back({format("%s layers %d to %d notes %d to %d", w.table.c_str(), w.layerFrom, w.layerTo, w.from, w.to),
                       pass, "within " + num(w.min) + " .. " + num(w.max), found});
    }
    for (const auto& name : f.nonRising) {
        const VoicingTable* t = d.find(name);
        bool pass = true;
        std::string found = "never rising but at the break";
        for (int l = 0; l < t->totalLayers() && pass; ++l)
            for (int n = 2; n <= N && pass; ++n) {
                double a = at(name, l, n - 1), b = at(name, l, n);
                // As for the falling tables, but equal neighbours are allowed away from the break.
                // At the break the value still has to rise strictly.
                bool ok = n == f.breakOf(name, l) + 1 ? b > a : b <= a;
                if (!ok) {
                    pass = false;
                    found = format("layer %d: note %d %s, note %d %s", l, n - 1, num(a).c_str(), n, num(b).c_str());
                }
            }
        out.push_back({name + " never rises but once per layer", pass, "rising only at each layer's register break",
                       found});
    }
    for (const auto& c : f.signCounts) {
        auto v = zetaValues(c.table, c.zeta);
        // Any sign that is not negative asks for the positive values; zeros are left out either
        // way.
        const auto count = std::count_if(v.begin(), v.end(), [&](double x) { return c.sign < 0 ? x < 0.0 : x > 0.0; });
        out.push_back({format("%s zeta layer %d %s values", c.table.c_str(), c.zeta, c.sign < 0 ? "negative" : "positive"),
                       count == c.count, std::to_string(c.count), std::to_string(count)});
    }
    for (const auto& c : f.zetaZeroCounts) {
        auto v = zetaValues(c.table, c.zeta);
        const auto zeros = std::count(v.begin(), v.end(), 0.0);
        out.push_back({format("%s zeta layer %d zeros", c.table.c_str(), c.zeta), zeros == c.count,
                       std::to_string(c.count), std::to_string(zeros)});
    }
    return out;
}

// Writes one line per check and a closing total. The failure count is set afresh on each call, so
// a caller that formats several lists has to add the counts up itself.
std::string formatChecks(const std::vector<Check>& checks, int& failures)
{
    std::string out;
    failures = 0;
    for (const auto& c : checks) {
        failures += !c.pass;
        // Both marks are eight characters wide, which lines the names up.
        out += (c.pass ? "ok      " : "FAILED  ") + c.name + ": expected " + c.expected + ", found " + c.found + "\n";
    }
    out += format("%zu checks, %d failed\n", checks.size(), failures);
    return out;
}

} // namespace saxdata
