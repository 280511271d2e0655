/*
 * Reads the quoted facts of a voicing parameter set and builds complete tables that agree with
 * them. readVoicingFacts parses and cross-checks the entries, with LayoutCheck testing table
 * names, layers and notes against the layout read first. makeVoicingData gathers quoted cells,
 * runs and anchors into one map and fills each table by one of three routes: a full list of
 * values, generated shapes for tables with several zeta layers, or monotone interpolation within
 * each register. Tables are flat arrays with notes fastest, then intensity layers, then zeta
 * layers; layers count from 0 and notes from 1. Anchored entries are written after the filling, so
 * they keep their exact values.
 */
#include "Voicing.h"

#include "Params.h"
#include "TubeData.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace saxdata {

// Returns null for an unknown name. The pointer leads into the tables vector, so it is good only
// until that vector grows or is reassigned.
const VoicingTable* VoicingData::find(const std::string& name) const
{
    for (const auto& t : tables)
        if (t.name == name)
            return &t;
    return nullptr;
}

// Shares the const lookup. The cast only takes back the const added on the same line, since this
// overload runs on a non-const object.
VoicingTable* VoicingData::find(const std::string& name)
{
    return const_cast<VoicingTable*>(static_cast<const VoicingData*>(this)->find(name));
}

// The first listed range that covers the layer wins, so overlapping register_break_layers entries
// depend on their order. A layer that no range covers uses the set's general break.
int VoicingFacts::breakOf(const std::string& table, int layer) const
{
    for (const auto& b : breaks)
        if (b.table == table && layer >= b.from && layer <= b.to)
            return b.note;
    return registerBreak;
}

namespace {

// For messages only: with six significant digits, two values that differ further down print alike.
std::string str(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
}

// Holds references to the parameters and the facts, so it sees entries added to the facts after it
// was made. The layout has to be filled before any of its table checks is used.
struct LayoutCheck {
    const Params& p;
    const VoicingFacts& f;
    // Gives {intensity layers, zeta layers} for a table. It also serves as the test that the table
    // exists, which is why some callers ignore the result.
    std::vector<int> shape(const std::string& key, const std::string& table) const
    {
        for (const auto& [name, s] : f.layout)
            if (name == table)
                return s;
        p.fail(key, "table \"" + table + "\" is not in the layout");
    }
    // Layers are counted across all zeta layers: a table of 9 intensity layers and 3 zeta layers
    // accepts 0..26.
    void checkLayer(const std::string& key, const std::string& table, int layer) const
    {
        auto s = shape(key, table);
        if (layer < 0 || layer >= s[0] * s[1])
            p.fail(key, table + ": layer " + std::to_string(layer) + " outside 0.." + std::to_string(s[0] * s[1] - 1));
    }
    void checkNote(const std::string& key, int note) const
    {
        if (note < 1 || note > f.notes)
            p.fail(key, "note " + std::to_string(note) + " outside 1.." + std::to_string(f.notes));
    }
};

// Monotone cubic (Fritsch-Carlson) through (x, y), evaluated at every integer of [from, to].
std::vector<double> pchip(const std::vector<double>& x, const std::vector<double>& y, int from, int to)
{
    // x must be strictly ascending and as long as y, with at least one point; equal neighbours in
    // x would divide by zero below. The result's first element belongs to `from`, so callers index
    // it by note minus `from`.
    const std::size_t n = x.size();
    std::vector<double> out;
    if (n == 1) {
        for (int i = from; i <= to; ++i)
            out.push_back(y[0]);
        return out;
    }
    std::vector<double> d(n - 1), m(n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    // The end points take the slope of their only segment. An inner point takes the mean of its
    // two secants, or 0 where they differ in sign or one is flat, so a quoted peak stays the peak
    // of the curve.
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i)
        m[i] = (d[i - 1] * d[i] <= 0.0) ? 0.0 : 0.5 * (d[i - 1] + d[i]);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // Two equal neighbouring values must be joined by a flat line, so both end slopes are
        // cleared; any other slope would make the curve bulge past them.
        if (d[i] == 0.0) {
            m[i] = m[i + 1] = 0.0;
            continue;
        }
        // Slopes are measured in units of the segment's secant and pulled back onto a circle of
        // radius 3, which keeps the segment from overshooting. With unit spacing and secants 7, 1,
        // 5 the middle segment starts with slopes 4 and 3; s is 25, t is 0.6, and they become 2.4
        // and 1.8.
        double a = m[i] / d[i], b = m[i + 1] / d[i];
        double s = a * a + b * b;
        if (s > 9.0) {
            double t = 3.0 / std::sqrt(s);
            m[i] = t * a * d[i];
            m[i + 1] = t * b * d[i];
        }
    }
    for (int xi = from; xi <= to; ++xi) {
        double xv = xi;
        // Beyond the outermost points the curve holds the end value and does not extrapolate.
        // These two exits also keep the segment search below inside the array.
        if (xv <= x.front()) {
            out.push_back(y.front());
            continue;
        }
        if (xv >= x.back()) {
            out.push_back(y.back());
            continue;
        }
        std::size_t k = 0;
        while (x[k + 1] < xv)
            ++k;
        // Hermite form on the segment with x[k] < xv <= x[k + 1]. At a data point t is 1, where
        // only h01 is non-zero, so the curve passes through the given value.
        double h = x[k + 1] - x[k], t = (xv - x[k]) / h;
        double h00 = (1 + 2 * t) * (1 - t) * (1 - t), h10 = t * (1 - t) * (1 - t);
        double h01 = t * t * (3 - 2 * t), h11 = t * t * (t - 1);
        out.push_back(h00 * y[k] + h10 * h * m[k] + h01 * y[k + 1] + h11 * h * m[k + 1]);
    }
    return out;
}

// The facts of further sets: per-layer register breaks, reference layers,
// bounds, sign and zero counts per zeta layer.
void readFurtherVoicingFacts(const Params& p, VoicingFacts& f, const LayoutCheck& check)
{
    // Reads two words as an inclusive layer range. Each end is checked against the table before
    // their order, and a range of one layer is allowed.
    auto layers = [&](const char* key, const Params::Entry& e, std::size_t a, std::size_t b) {
        const int from = p.integerIn(key, e, a), to = p.integerIn(key, e, b);
        check.checkLayer(key, e.words[0], from);
        check.checkLayer(key, e.words[0], to);
        if (from > to)
            p.fail(key, e.words[0] + ": layers " + std::to_string(from) + " to " + std::to_string(to) + " run backwards");
        return std::pair{from, to};
    };
    auto notes = [&](const char* key, const Params::Entry& e, std::size_t a, std::size_t b) {
        const int from = p.integerIn(key, e, a), to = p.integerIn(key, e, b);
        check.checkNote(key, from);
        check.checkNote(key, to);
        if (from > to)
            p.fail(key, e.words[0] + ": notes " + std::to_string(from) + " to " + std::to_string(to) + " run backwards");
        return std::pair{from, to};
    };
    // Called first for each entry: the word count has to be settled before the code below indexes
    // into e.words, and the table must exist before its layers can be checked.
    auto width = [&](const char* key, const Params::Entry& e, std::size_t n, const char* form) {
        if (e.words.size() != n)
            p.fail(key, "line " + std::to_string(e.line) + ": expected " + form);
        check.shape(key, e.words[0]);
    };
    for (const auto& e : p.entries("register_break_layers")) {
        width("register_break_layers", e, 4, "NAME FROM_LAYER TO_LAYER LAST_LOWER_NOTE");
        const auto [from, to] = layers("register_break_layers", e, 1, 2);
        const int note = p.integerIn("register_break_layers", e, 3);
        // The break is the last note of the lower register, so it must stay below the top note to
        // leave the upper register at least one note.
        if (note < 1 || note >= f.notes)
            p.fail("register_break_layers", e.words[0] + ": break after note " + std::to_string(note) + " outside 1.." +
                                                std::to_string(f.notes - 1));
        f.breaks.push_back({e.words[0], from, to, note});
    }
    for (const auto& e : p.entries("reference")) {
        width("reference", e, 4, "NAME FROM_LAYER TO_LAYER REFERENCE_LAYER");
        const auto [from, to] = layers("reference", e, 1, 2);
        const int ref = p.integerIn("reference", e, 3);
        check.checkLayer("reference", e.words[0], ref);
        // followReference overwrites the following layers while it still reads the reference
        // layer, so the reference may not be one of them.
        if (ref >= from && ref <= to)
            p.fail("reference", e.words[0] + ": the reference layer lies among the layers that follow it");
        f.references.push_back({e.words[0], from, to, ref});
    }
    for (const auto& e : p.entries("bounds")) {
        width("bounds", e, 6, "NAME LAYER FROM_NOTE TO_NOTE MIN MAX");
        const int layer = p.integerIn("bounds", e, 1);
        check.checkLayer("bounds", e.words[0], layer);
        const auto [from, to] = notes("bounds", e, 2, 3);
        const double lo = p.numberIn("bounds", e, 4), hi = p.numberIn("bounds", e, 5);
        // Written as a negation so that a NaN bound fails as well as an equal or reversed pair.
        if (!(lo < hi))
            p.fail("bounds", e.words[0] + ": minimum " + str(lo) + " is not below maximum " + str(hi));
        f.bounds.push_back({e.words[0], layer, from, to, lo, hi});
    }
    for (const auto& e : p.entries("within")) {
        width("within", e, 7, "NAME FROM_LAYER TO_LAYER FROM_NOTE TO_NOTE MIN MAX");
        const auto [lf, lt] = layers("within", e, 1, 2);
        const auto [from, to] = notes("within", e, 3, 4);
        const double lo = p.numberIn("within", e, 5), hi = p.numberIn("within", e, 6);
        if (!(lo < hi))
            p.fail("within", e.words[0] + ": minimum " + str(lo) + " is not below maximum " + str(hi));
        f.withins.push_back({e.words[0], lf, lt, from, to, lo, hi});
    }
    for (const auto& e : p.entries("nonrising")) {
        width("nonrising", e, 1, "one table name");
        f.nonRising.push_back(e.words[0]);
    }
    for (const auto& e : p.entries("sign_count")) {
        width("sign_count", e, 4, "NAME ZETA_LAYER negative|positive COUNT");
        const auto s = check.shape("sign_count", e.words[0]);
        const int z = p.integerIn("sign_count", e, 1);
        // Here the index is a zeta layer, not a layer counted over the whole table, so it is held
        // against the second part of the shape.
        if (z < 0 || z >= s[1])
            p.fail("sign_count", e.words[0] + ": zeta layer " + std::to_string(z) + " out of range");
        if (e.words[2] != "negative" && e.words[2] != "positive")
            p.fail("sign_count", e.words[0] + ": expected negative or positive, found " + e.words[2]);
        const int count = p.integerIn("sign_count", e, 3);
        if (count < 0 || count > s[0] * f.notes)
            p.fail("sign_count", e.words[0] + ": " + std::to_string(count) + " values do not fit the zeta layer");
        f.signCounts.push_back({e.words[0], z, e.words[2] == "negative" ? -1 : 1, count});
    }
}

using Anchors = std::map<std::pair<std::string, int>, std::map<int, double>>; // (table, layer) -> note -> value

// Layers r.from..r.to of `t` as the reference layer plus, in each register, a
// correction through their own anchors (monotone between them, constant beyond);
// a register without anchors takes the correction of the nearest layers around
// that have one (the reference's is 0).
void followReference(VoicingTable& t, const VoicingFacts::Reference& r, Anchors& anchors, const VoicingFacts& f)
{
    // Works on a table whose layers are already filled, since it reads the reference layer's
    // finished values. The two registers are handled apart, each in two passes: first the
    // corrections of layers with anchors of their own, then the values of every following layer.
    const int N = f.notes;
    auto value = [&](int layer, int n) -> double& { return t.values[static_cast<std::size_t>(layer) * N + (n - 1)]; };
    std::map<int, std::vector<double>> correction; // layer -> per note, for the layers with anchors in a register
    for (int reg = 0; reg < 2; ++reg) {
        std::map<int, std::vector<double>> own; // layer -> correction over the register
        std::map<int, std::pair<int, int>> span;
        for (int layer = r.from; layer <= r.to; ++layer) {
            // Each layer may have its own register break, so the note span is looked up per layer
            // and kept for the second pass.
            const int split = f.breakOf(t.name, layer);
            const int from = reg == 0 ? 1 : split + 1, to = reg == 0 ? split : N;
            span[layer] = {from, to};
            std::vector<double> xs, ys;
            // Indexing the map adds an empty entry for a layer without anchors, which is why the
            // anchors are passed as non-const.
            for (const auto& [n, v] : anchors[{t.name, layer}])
                if (n >= from && n <= to) {
                    // The interpolated quantity is the distance from the reference, not the value
                    // itself, so the reference's shape carries through between anchors.
                    xs.push_back(n);
                    ys.push_back(v - value(r.layer, n));
                }
            if (!xs.empty())
                own[layer] = pchip(xs, ys, from, to);
        }
        for (int layer = r.from; layer <= r.to; ++layer) {
            const auto [from, to] = span[layer];
            std::vector<double> c(static_cast<std::size_t>(to - from + 1), 0.0);
            if (own.count(layer)) {
                c = own[layer];
            } else {
                // The nearest layers with a correction here, the reference counting as one of 0.
                int below = -1, above = -1;
                // The search reaches past the range as far as the reference layer when that lies
                // outside it, and stops at the first hit. Only layers with a correction from their
                // own anchors count, so a borrowed correction is never borrowed again.
                for (int l = layer - 1; l >= std::min(r.from, r.layer) && below < 0; --l)
                    if (own.count(l) || l == r.layer)
                        below = l;
                for (int l = layer + 1; l <= std::max(r.to, r.layer) && above < 0; ++l)
                    if (own.count(l) || l == r.layer)
                        above = l;
                // Index i counts from the first note of the register. The reference gives 0, and
                // so does a neighbour whose register, because of a different break, has no note at
                // that index.
                auto at = [&](int l, std::size_t i) {
                    return l == r.layer || !own.count(l) || i >= own[l].size() ? 0.0 : own[l][i];
                };
                for (std::size_t i = 0; i < c.size(); ++i) {
                    // Linear in the layer number. With the reference at layer 4 and a correction
                    // of 0.3 at layer 7, layer 5 gets 0.1 and layer 6 gets 0.2. With a neighbour
                    // on one side only, its correction is taken unchanged.
                    if (below >= 0 && above >= 0)
                        c[i] = at(below, i) + (at(above, i) - at(below, i)) * (layer - below) / double(above - below);
                    else if (below >= 0 || above >= 0)
                        c[i] = at(below >= 0 ? below : above, i);
                }
            }
            for (int n = from; n <= to; ++n)
                value(layer, n) = round6(value(r.layer, n) + c[static_cast<std::size_t>(n - from)]);
        }
    }
    // Runs last because the fill above passes every note through round6, the anchored ones
    // included.
    for (int layer = r.from; layer <= r.to; ++layer)
        for (const auto& [n, v] : anchors[{t.name, layer}])
            value(layer, n) = v; // exact
}

// Zeta layer `z` of a correction table shaped by a quoted row (a layer anchored at
// every note): the layers below it that row scaled down in even steps, the layers
// above it growing to the top layer, which reaches the zeta layer's bound in the
// row's sign (exactly, at the row's peak). False when no layer of `z` is quoted in full.
bool shapeFromRow(VoicingTable& t, int z, int firstActive, const std::vector<int>& zero, Anchors& anchors,
                  const VoicingFacts& f, double lo, double hi, std::vector<std::pair<int, int>>& extremeCells)
{
    // Reads the anchors but does not write them into the table; the caller does that once all zeta
    // layers are shaped.
    const int N = f.notes;
    int row = -1;
    // Takes the lowest active layer that has an anchor at all N notes, whether they came from a
    // layer_values entry or were put together from other entries.
    for (int l = firstActive; l < t.layers && row < 0; ++l)
        if (static_cast<int>(anchors[{t.name, z * t.layers + l}].size()) == N)
            row = l;
    if (row < 0)
        return false;
    const auto& quoted = anchors[{t.name, z * t.layers + row}];
    int peakNote = 1;
    // The strict comparison keeps the lowest note when several share the largest magnitude.
    for (const auto& [n, v] : quoted)
        if (std::fabs(v) > std::fabs(quoted.at(peakNote)))
            peakNote = n;
    const double peak = quoted.at(peakNote);
    const double extreme = peak > 0.0 ? hi : lo;
    const int top = t.layers - 1;
    // The factor that brings the row's peak to the bound: a peak of -0.2 with a minimum of -0.5
    // gives 2.5. Without a bound on that side, or with a row of zeros, it is 1 and the layers
    // above repeat the row.
    const double topScale = peak != 0.0 && extreme != 0.0 ? extreme / peak : 1.0;
    for (int l = firstActive; l < t.layers; ++l) {
        if (std::find(zero.begin(), zero.end(), l) != zero.end())
            continue;
        // With the first active layer 1, the row at layer 4, the top at 8 and a top scale of 2.5,
        // layers 1 to 4 get 0.25, 0.5, 0.75 and 1, and layer 6 gets 1 + 1.5 x 2/4 = 1.75. If the
        // row is the top layer, the second branch is never taken, so its zero divisor does not
        // matter.
        const double w = l <= row ? double(l - firstActive + 1) / (row - firstActive + 1)
                                  : 1.0 + (topScale - 1.0) * (l - row) / double(top - row);
        for (int n = 1; n <= N; ++n)
            t.values[static_cast<std::size_t>(z * t.layers + l) * N + (n - 1)] = round6(w * quoted.at(n));
    }
    // The scaled and rounded peak may miss the bound by a little, so the bound itself is stored.
    // The cell is recorded to keep the later zeroing away from it.
    if (row < top && extreme != 0.0) {
        t.values[static_cast<std::size_t>(z * t.layers + top) * N + (peakNote - 1)] = extreme;
        extremeCells.push_back({z * t.layers + top, peakNote});
    }
    return true;
}

} // namespace

// The order of reading matters: the note count and the layout come first because every later entry
// is checked against them, and the cells are compared with the ranges only after both are read.
// The first contradiction ends the read through p.fail.
VoicingFacts readVoicingFacts(const Params& p)
{
    VoicingFacts f;
    f.notes = p.integer("notes");
    f.registerBreak = p.integer("register_break");
    if (f.notes < 2)
        p.fail("notes", "need at least 2, found " + std::to_string(f.notes));
    // Both registers must hold at least one note, or the interpolation of a register would have
    // nothing to fill.
    if (f.registerBreak < 1 || f.registerBreak >= f.notes)
        p.fail("register_break", "must lie in 1.." + std::to_string(f.notes - 1) + ", found " +
                                     std::to_string(f.registerBreak));
    for (const auto& e : p.entries("table")) {
        if (e.words.size() < 2 || e.words.size() > 3)
            p.fail("table", "line " + std::to_string(e.line) + ": expected NAME LAYERS [ZETA_LAYERS]");
        int layers = p.integerIn("table", e, 1);
        // An omitted zeta count means 1. makeVoicingData relies on this number to choose between
        // interpolation and generated shapes.
        int zeta = e.words.size() == 3 ? p.integerIn("table", e, 2) : 1;
        if (layers < 1 || zeta < 1)
            p.fail("table", e.words[0] + ": layer counts must be positive");
        for (const auto& [name, s] : f.layout)
            if (name == e.words[0])
                p.fail("table", e.words[0] + " listed twice");
        f.layout.push_back({e.words[0], {layers, zeta}});
    }
    if (f.layout.empty())
        p.fail("table", "missing");
    LayoutCheck check{p, f};
    for (const auto& e : p.entries("values")) {
        auto s = check.shape("values", e.words.empty() ? std::string() : e.words[0]);
        int expected = s[0] * s[1] * f.notes;
        if (static_cast<int>(e.words.size()) - 1 != expected)
            p.fail("values", e.words[0] + ": " + std::to_string(e.words.size() - 1) + " values, expected " +
                                 std::to_string(expected));
        std::vector<double> v;
        for (std::size_t i = 1; i < e.words.size(); ++i)
            v.push_back(p.numberIn("values", e, i));
        f.fullValues.push_back({e.words[0], v});
    }
    // Row, cell and layer_values entries all end up here, so a contradiction between two forms of
    // quoting is found too. Quoting a cell twice with the same value is allowed and stores it
    // twice.
    auto readCell = [&](const char* key, const Params::Entry& e, int layer, int note, double value) {
        check.checkLayer(key, e.words[0], layer);
        check.checkNote(key, note);
        for (const auto& c : f.cells)
            if (c.table == e.words[0] && c.layer == layer && c.note == note && c.value != value)
                p.fail(key, e.words[0] + ": layer " + std::to_string(layer) + " note " + std::to_string(note) +
                                " quoted as " + str(c.value) + " and " + str(value));
        f.cells.push_back({e.words[0], layer, note, value});
    };
    for (const auto& e : p.entries("row")) {
        auto s = check.shape("row", e.words.empty() ? std::string() : e.words[0]);
        // A row gives one note across every layer of the table, zeta layers included: the name,
        // the note, then one value per layer.
        if (static_cast<int>(e.words.size()) != 2 + s[0] * s[1])
            p.fail("row", e.words[0] + ": line " + std::to_string(e.line) + ": expected a note and " +
                              std::to_string(s[0] * s[1]) + " values");
        int note = p.integerIn("row", e, 1);
        for (int l = 0; l < s[0] * s[1]; ++l)
            readCell("row", e, l, note, p.numberIn("row", e, 2 + l));
    }
    for (const auto& e : p.entries("cell")) {
        if (e.words.size() != 4)
            p.fail("cell", "line " + std::to_string(e.line) + ": expected NAME LAYER NOTE VALUE");
        readCell("cell", e, p.integerIn("cell", e, 1), p.integerIn("cell", e, 2), p.numberIn("cell", e, 3));
    }
    // The counterpart of a row: one layer across all notes, with note 1 in word 2. In a table with
    // zeta layers, such a fully quoted layer is what shapeFromRow looks for.
    for (const auto& e : p.entries("layer_values")) {
        if (e.words.size() != static_cast<std::size_t>(2 + f.notes))
            p.fail("layer_values", "line " + std::to_string(e.line) + ": expected NAME LAYER and " +
                                       std::to_string(f.notes) + " values");
        const int layer = p.integerIn("layer_values", e, 1);
        for (int n = 1; n <= f.notes; ++n)
            readCell("layer_values", e, layer, n, p.numberIn("layer_values", e, std::size_t(1 + n)));
    }
    for (const auto& e : p.entries("range")) {
        if (e.words.size() != 3)
            p.fail("range", "line " + std::to_string(e.line) + ": expected NAME MIN MAX");
        check.shape("range", e.words[0]);
        double lo = p.numberIn("range", e, 1), hi = p.numberIn("range", e, 2);
        if (!(lo < hi))
            p.fail("range", e.words[0] + ": minimum " + str(lo) + " is not below maximum " + str(hi));
        f.ranges.push_back({e.words[0], lo, hi});
    }
    // A run gives one value to a whole stretch of notes in one layer, both ends included.
    for (const auto& e : p.entries("run")) {
        if (e.words.size() != 5)
            p.fail("run", "line " + std::to_string(e.line) + ": expected NAME LAYER FROM TO VALUE");
        VoicingFacts::Run r{e.words[0], p.integerIn("run", e, 1), p.integerIn("run", e, 2), p.integerIn("run", e, 3),
                            p.numberIn("run", e, 4)};
        check.checkLayer("run", r.table, r.layer);
        check.checkNote("run", r.from);
        check.checkNote("run", r.to);
        if (r.from > r.to)
            p.fail("run", r.table + ": notes " + std::to_string(r.from) + " to " + std::to_string(r.to) + " run backwards");
        f.runs.push_back(r);
    }
    auto names = [&](const char* key, std::vector<std::string>& out) {
        for (const auto& e : p.entries(key)) {
            if (e.words.size() != 1)
                p.fail(key, "line " + std::to_string(e.line) + ": expected one table name");
            check.shape(key, e.words[0]);
            out.push_back(e.words[0]);
        }
    };
    names("falling", f.falling);
    names("unit_interval", f.unitInterval);
    for (const auto& e : p.entries("zero_layers")) {
        auto s = check.shape("zero_layers", e.words.empty() ? std::string() : e.words[0]);
        std::vector<int> layers;
        for (std::size_t i = 1; i < e.words.size(); ++i) {
            int l = p.integerIn("zero_layers", e, i);
            // These are intensity layers, below s[0]; makeVoicingData leaves each of them at zero
            // in every zeta layer.
            if (l < 0 || l >= s[0])
                p.fail("zero_layers", e.words[0] + ": intensity layer " + std::to_string(l) + " out of range");
            layers.push_back(l);
        }
        f.zeroLayers.push_back({e.words[0], layers});
    }
    for (const auto& e : p.entries("zero_count")) {
        auto s = check.shape("zero_count", e.words.empty() ? std::string() : e.words[0]);
        int n = p.integerIn("zero_count", e, 1);
        // A third word narrows the count to one zeta layer, whose limit is intensity layers x
        // notes. Without it the count covers the whole table, and the two kinds are kept in
        // separate lists because they are applied one after the other.
        if (e.words.size() == 3) {
            // The zeros of one zeta layer.
            const int z = p.integerIn("zero_count", e, 2);
            if (z < 0 || z >= s[1])
                p.fail("zero_count", e.words[0] + ": zeta layer " + std::to_string(z) + " out of range");
            if (n < 0 || n > s[0] * f.notes)
                p.fail("zero_count", e.words[0] + ": " + std::to_string(n) + " zeros do not fit the zeta layer");
            f.zetaZeroCounts.push_back({e.words[0], z, n});
            continue;
        }
        if (n < 0 || n > s[0] * s[1] * f.notes)
            p.fail("zero_count", e.words[0] + ": " + std::to_string(n) + " zeros do not fit the table");
        f.zeroCounts.push_back({e.words[0], n});
    }
    auto zetaBounds = [&](const char* key, std::vector<VoicingFacts::ZetaBound>& out) {
        for (const auto& e : p.entries(key)) {
            auto s = check.shape(key, e.words.empty() ? std::string() : e.words[0]);
            int z = p.integerIn(key, e, 1);
            if (z < 0 || z >= s[1])
                p.fail(key, e.words[0] + ": zeta layer " + std::to_string(z) + " out of range");
            out.push_back({e.words[0], z, p.numberIn(key, e, 2)});
        }
    };
    zetaBounds("zeta_min", f.zetaMins);
    zetaBounds("zeta_max", f.zetaMaxs);
    auto zetaFlags = [&](const char* key, std::vector<std::pair<std::string, int>>& out) {
        for (const auto& e : p.entries(key)) {
            auto s = check.shape(key, e.words.empty() ? std::string() : e.words[0]);
            int z = p.integerIn(key, e, 1);
            if (z < 0 || z >= s[1])
                p.fail(key, e.words[0] + ": zeta layer " + std::to_string(z) + " out of range");
            out.push_back({e.words[0], z});
        }
    };
    zetaFlags("nonnegative", f.nonNegative);
    zetaFlags("mostly_negative", f.mostlyNegative);
    // Comes after the layout is known, since these entries go through the same checks.
    readFurtherVoicingFacts(p, f, check);
    // Cells against ranges.
    for (const auto& c : f.cells)
        for (const auto& r : f.ranges)
            if (r.table == c.table && (c.value < r.min || c.value > r.max))
                p.fail("range", c.table + ": layer " + std::to_string(c.layer) + " note " + std::to_string(c.note) +
                                    " is quoted " + str(c.value) + ", outside " + str(r.min) + " .. " + str(r.max));
    return f;
}

// Lists the (layer, note) pairs of one table that the set itself fixes through cells, runs or
// anchors. The facts are read again on each call, with all their checks, and a pair quoted more
// than once appears more than once. Anchor lines of the wrong length are passed over here;
// makeVoicingData is what refuses them.
std::vector<std::pair<int, int>> fixedEntries(const Params& p, const std::string& table)
{
    const VoicingFacts f = readVoicingFacts(p);
    std::vector<std::pair<int, int>> out;
    for (const auto& c : f.cells)
        if (c.table == table)
            out.push_back({c.layer, c.note});
    for (const auto& r : f.runs)
        if (r.table == table)
            for (int n = r.from; n <= r.to; ++n)
                out.push_back({r.layer, n});
    for (const auto& e : p.entries("anchor"))
        if (e.words.size() == 4 && e.words[0] == table)
            out.push_back({p.integerIn("anchor", e, 1), p.integerIn("anchor", e, 2)});
    return out;
}

// `tuned` may be null; when given, only its anchor entries are used, on top of those in `p`. The
// result holds the tables in layout order.
VoicingData makeVoicingData(const Params& p, const Params* tuned)
{
    const VoicingFacts f = readVoicingFacts(p);
    VoicingData out;
    out.notes = f.notes;
    const int N = f.notes;

    // Anchors: quoted cells, runs, and the set's own anchors (placements of extremes and shapes).
    std::map<std::pair<std::string, int>, std::map<int, double>> anchors; // (table, layer) -> note -> value
    for (const auto& c : f.cells)
        anchors[{c.table, c.layer}][c.note] = c.value;
    // Runs are entered after the cells, so a run's value replaces a cell quoted at the same note.
    for (const auto& r : f.runs)
        for (int n = r.from; n <= r.to; ++n)
            anchors[{r.table, r.layer}][n] = r.value;
    LayoutCheck check{p, f};
    auto readAnchors = [&](const Params& source) {
        for (const auto& e : source.entries("anchor")) {
            if (e.words.size() != 4)
                source.fail("anchor", "line " + std::to_string(e.line) + ": expected NAME LAYER NOTE VALUE");
            int layer = source.integerIn("anchor", e, 1), note = source.integerIn("anchor", e, 2);
            double value = source.numberIn("anchor", e, 3);
            check.checkLayer("anchor", e.words[0], layer);
            check.checkNote("anchor", note);
            auto& slot = anchors[{e.words[0], layer}];
            // An anchor may only fill a place that is still open: repeating a quoted cell, a run
            // or an earlier anchor is refused, even with the same value.
            if (slot.count(note))
                source.fail("anchor", e.words[0] + ": layer " + std::to_string(layer) + " note " + std::to_string(note) +
                                          " is already set to " + str(slot[note]));
            slot[note] = value;
        }
    };
    // The set's own anchors go in first, so a clash with a tuned one is reported against the tuned
    // source.
    readAnchors(p);
    if (tuned)
        readAnchors(*tuned);

    std::vector<std::string> logTables;
    for (const auto& e : p.entries("log_interpolation")) {
        if (e.words.size() != 1)
            p.fail("log_interpolation", "line " + std::to_string(e.line) + ": expected one table name");
        check.shape("log_interpolation", e.words[0]);
        logTables.push_back(e.words[0]);
    }

    for (const auto& [name, shape] : f.layout) {
        VoicingTable t;
        t.name = name;
        t.layers = shape[0];
        t.zetaLayers = shape[1];
        // Everything starts at zero, so a zero layer is produced simply by skipping it in the
        // loops below.
        t.values.assign(static_cast<std::size_t>(t.totalLayers()) * N, 0.0);
        auto full = std::find_if(f.fullValues.begin(), f.fullValues.end(), [&](const auto& v) { return v.first == name; });
        if (full != f.fullValues.end()) {
            // A full list is copied as it stands: no interpolation, rounding, anchors or zeroing
            // are applied to it.
            t.values = full->second;
        } else if (t.zetaLayers > 1) {
            // Correction table: zero layers, then smooth shapes per zeta layer reaching its extremes
            // at the top intensity layer, then the anchors, then the smallest entries zeroed to the
            // quoted count.
            std::vector<int> zero;
            for (const auto& [tn, layers] : f.zeroLayers)
                if (tn == name)
                    zero.insert(zero.end(), layers.begin(), layers.end());
            // A bound that is not quoted comes back as 0, and the shape code below takes 0 to mean
            // that the layer does not reach to that side.
            auto bound = [&](const std::vector<VoicingFacts::ZetaBound>& list, int z, double fallback) {
                for (const auto& b : list)
                    if (b.table == name && b.zeta == z)
                        return b.value;
                return fallback;
            };
            std::vector<std::pair<int, int>> extremeCells; // (flat index) kept away from zeroing
            int firstActive = 0;
            // Finds the lowest layer not held at zero. If all layers are zero layers it ends at
            // t.layers, and every loop that would divide by the active count skips its body.
            while (std::find(zero.begin(), zero.end(), firstActive) != zero.end())
                ++firstActive;
            for (int z = 0; z < t.zetaLayers; ++z) {
                double lo = bound(f.zetaMins, z, 0.0), hi = bound(f.zetaMaxs, z, 0.0);
                bool mostlyNegative = std::any_of(f.mostlyNegative.begin(), f.mostlyNegative.end(),
                                                  [&](const auto& m) { return m.first == name && m.second == z; });
                // A zeta layer with a quoted row takes its shape from it; one whose values of a
                // sign are counted is of the other sign but for its anchored exceptions.
                if (shapeFromRow(t, z, firstActive, zero, anchors, f, lo, hi, extremeCells))
                    continue;
                const auto counted = std::find_if(f.signCounts.begin(), f.signCounts.end(),
                                                  [&](const auto& c) { return c.table == name && c.zeta == z; });
                if (counted != f.signCounts.end()) {
                    // Counting one sign makes it the exception: the bound on that side is dropped,
                    // so the generated shape has the other sign throughout and the counted values
                    // have to come from anchors.
                    if (counted->sign < 0)
                        lo = 0.0; // the negatives are anchored exceptions
                    else
                        hi = 0.0, mostlyNegative = false;
                }
                // Note shapes with exact peaks of 1 (and of -1 for two-signed layers).
                std::vector<double> s(N);
                // x is the middle of the note's slot, inside 0..1. Two-signed layers get three
                // half waves: up, down, up. Mostly negative ones get a hump from near -0.15 at the
                // ends to about 1 in the middle, which a negative bound turns over, leaving small
                // positive ends. The rest peak at about x = 0.29 and fall towards zero at the top
                // notes, without a change of sign.
                for (int n = 1; n <= N; ++n) {
                    double x = (n - 0.5) / N;
                    if (lo < 0.0 && hi > 0.0)
                        s[n - 1] = std::sin(3.0 * std::numbers::pi * (n - 1) / (N - 1));
                    else if (mostlyNegative)
                        s[n - 1] = 1.15 * std::pow(std::sin(std::numbers::pi * x), 2.0) - 0.15;
                    else
                        s[n - 1] = std::pow(std::sin(std::numbers::pi * (0.3 + 0.7 * x)), 2.0);
                }
                // The sampled notes rarely hit the exact crest of the curve, so the largest and
                // smallest samples are used as divisors; this puts the bound on an actual note.
                double sMax = *std::max_element(s.begin(), s.end()), sMin = *std::min_element(s.begin(), s.end());
                for (int l = 0; l < t.layers; ++l) {
                    if (std::find(zero.begin(), zero.end(), l) != zero.end())
                        continue;
                    // Grows in even steps to 1 at the top layer: with 9 layers and the first
                    // active one at 1, layer 1 gets 1/8 and layer 8 gets 1.
                    double w = static_cast<double>(l - firstActive + 1) / (t.layers - firstActive);
                    for (int n = 1; n <= N; ++n) {
                        double v = s[n - 1];
                        double value;
                        // Positive and negative samples are scaled apart, so a layer with bounds
                        // -0.2 and 0.4 reaches both.
                        if (lo < 0.0 && hi > 0.0)
                            value = v >= 0.0 ? hi * v / sMax : lo * v / sMin;
                        else if (mostlyNegative)
                            value = lo * v / sMax;
                        else
                            value = (hi != 0.0 ? hi : lo) * v / sMax;
                        t.values[static_cast<std::size_t>(z * t.layers + l) * N + (n - 1)] = round6(w * value);
                    }
                }
                // The extremes sit at the top layer, where w = 1.
                int top = t.layers - 1;
                for (int n = 1; n <= N; ++n) {
                    double v = t.values[static_cast<std::size_t>(z * t.layers + top) * N + (n - 1)];
                    // The stored values went through round6, so the bounds are rounded the same
                    // way before the comparison; otherwise a bound with more digits would never
                    // match and its cell could be zeroed.
                    if (v == round6(lo) || v == round6(hi))
                        extremeCells.push_back({z * t.layers + top, n});
                }
            }
            // Anchored entries (a tuning run's values) replace the shapes exactly and
            // are never zeroed.
            std::vector<bool> anchored(t.values.size(), false);
            // Follows the shaping of all zeta layers, so an anchor also overrides a zero layer or
            // a generated extreme.
            for (int layer = 0; layer < t.totalLayers(); ++layer)
                for (const auto& [n, v] : anchors[{name, layer}]) {
                    const std::size_t i = static_cast<std::size_t>(layer) * N + (n - 1);
                    t.values[i] = v;
                    anchored[i] = true;
                }
            int wanted = 0;
            for (const auto& [tn, count] : f.zeroCounts)
                if (tn == name)
                    wanted = count;
            // Candidates for zeroing are the entries that are not yet zero, not anchored and not
            // an extreme. Zeros already there, from whatever source, count towards the wanted
            // number.
            std::vector<std::size_t> candidates;
            int zeros = 0;
            for (std::size_t i = 0; i < t.values.size(); ++i) {
                if (t.values[i] == 0.0) {
                    ++zeros;
                    continue;
                }
                // Undoes the flat index: with 30 notes, entry 64 is layer 2, note 5.
                std::pair<int, int> cell{static_cast<int>(i / N), static_cast<int>(i % N) + 1};
                if (!anchored[i] && std::find(extremeCells.begin(), extremeCells.end(), cell) == extremeCells.end())
                    candidates.push_back(i);
            }
            // Smallest magnitude first, so zeroing changes the table as little as possible. The
            // stable sort leaves equal magnitudes in table order, which keeps the output
            // repeatable.
            std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
                return std::fabs(t.values[a]) < std::fabs(t.values[b]);
            });
            if (wanted > 0 && wanted < zeros)
                p.fail("zero_count", name + ": the zero layers alone hold " + std::to_string(zeros) + " zeros, more than " +
                                         std::to_string(wanted));
            // Only the shortfall is zeroed: with 40 zeros present and 100 wanted, the 60 smallest
            // candidates go. Without a zero_count for the table, wanted is 0 and nothing changes.
            for (int k = 0; zeros < wanted && k < static_cast<int>(candidates.size()); ++k, ++zeros)
                t.values[candidates[k]] = 0.0;
            // The zeros of single zeta layers, the smallest entries of the layer zeroed.
            for (const auto& c : f.zetaZeroCounts) {
                if (c.table != name)
                    continue;
                // A zeta layer is one contiguous block: with 9 layers and 30 notes, zeta layer 1
                // covers entries 270 to 539.
                const std::size_t begin = static_cast<std::size_t>(c.zeta) * t.layers * N;
                const std::size_t end = begin + static_cast<std::size_t>(t.layers) * N;
                std::vector<std::size_t> inLayer;
                int zetaZeros = 0;
                // The candidates are still in order of magnitude, so this list is too. Entries
                // zeroed by the table's own count are left out here and counted as zeros in the
                // next loop.
                for (std::size_t i : candidates)
                    if (i >= begin && i < end && t.values[i] != 0.0)
                        inLayer.push_back(i);
                for (std::size_t i = begin; i < end; ++i)
                    zetaZeros += t.values[i] == 0.0;
                if (c.count < zetaZeros)
                    p.fail("zero_count", name + ": zeta layer " + std::to_string(c.zeta) + " holds " +
                                             std::to_string(zetaZeros) + " zeros, more than " + std::to_string(c.count));
                for (std::size_t k = 0; zetaZeros < c.count && k < inLayer.size(); ++k, ++zetaZeros)
                    t.values[inLayer[k]] = 0.0;
            }
        } else {
            for (int layer = 0; layer < t.totalLayers(); ++layer) {
                // This reference stays good while the lookups below add entries for other layers,
                // because std::map does not move its elements. A container that relocates them
                // would break it.
                const auto& a = anchors[{name, layer}];
                // Layers without any anchor at a note borrow from the layers around (per note).
                std::map<int, double> known = a;
                // A missing note is filled only when anchored layers exist on both sides. The
                // borrowed values go into the copy, not into the anchors, so they are not borrowed
                // in turn and do not count as exact.
                for (int n = 1; n <= N; ++n) {
                    if (known.count(n))
                        continue;
                    int below = -1, above = -1;
                    for (int l = layer - 1; l >= 0 && below < 0; --l)
                        if (anchors[{name, l}].count(n))
                            below = l;
                    for (int l = layer + 1; l < t.totalLayers() && above < 0; ++l)
                        if (anchors[{name, l}].count(n))
                            above = l;
                    if (below >= 0 && above >= 0) {
                        double vb = anchors[{name, below}][n], va = anchors[{name, above}][n];
                        // Linear between the two layers: 0.4 at layer 2 and 0.8 at layer 6 give
                        // 0.5 at layer 3.
                        known[n] = vb + (va - vb) * (layer - below) / static_cast<double>(above - below);
                    }
                }
                const int split = f.breakOf(name, layer);
                // Each register is interpolated from its own points, so a jump at the break stays
                // a jump and is not smoothed across it.
                for (int reg = 0; reg < 2; ++reg) {
                    int from = reg == 0 ? 1 : split + 1, to = reg == 0 ? split : N;
                    std::vector<double> xs, ys;
                    for (const auto& [n, v] : known)
                        if (n >= from && n <= to) {
                            xs.push_back(n);
                            ys.push_back(v);
                        }
                    // Each register of every layer needs one known value, quoted or borrowed.
                    // Layers that follow a reference are no exception, as they pass through here
                    // first.
                    if (xs.empty())
                        p.fail("row", name + ": layer " + std::to_string(layer) + " has no value in notes " +
                                          std::to_string(from) + " to " + std::to_string(to));
                    // These tables are interpolated as logarithms, so even steps become even
                    // ratios: halfway between two lone points of 1 and 100 lies 10, not 50.5.
                    // Every known value must therefore be positive.
                    bool logScale = std::find(logTables.begin(), logTables.end(), name) != logTables.end();
                    if (logScale)
                        for (double& y : ys) {
                            if (!(y > 0.0))
                                p.fail("log_interpolation", name + ": value " + str(y) + " is not positive");
                            y = std::log(y);
                        }
                    auto filled = pchip(xs, ys, from, to);
                    if (logScale)
                        for (double& y : filled)
                            y = std::exp(y);
                    for (int n = from; n <= to; ++n)
                        t.values[static_cast<std::size_t>(layer) * N + (n - 1)] = round6(filled[n - from]);
                }
                // Puts the anchors back after round6, and after a log table's trip through log and
                // exp, either of which could shift their last digits.
                for (const auto& [n, v] : a)
                    t.values[static_cast<std::size_t>(layer) * N + (n - 1)] = v; // exact
            }
            // Waits until all layers are filled, since a reference may lie above the layers that
            // follow it. Entries apply in the order listed, so a reference layer that itself
            // follows another must have its own entry earlier.
            for (const auto& r : f.references)
                if (r.table == name)
                    followReference(t, r, anchors, f);
        }
        out.tables.push_back(std::move(t));
    }
    return out;
}

} // namespace saxdata
