#include "PointCalibration.h"

#include "CalibrationLoop.h"
#include "Params.h"
#include "RunJobs.h"
#include "TubeData.h"
#include "Voicing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace saxdata {

namespace {

constexpr const char* kPositions = "holes-positions-table";
constexpr const char* kDelta = "holes-positions-delta-table";
constexpr int kIntensityLayers = 9;
constexpr double kCentsPerLog = 1200.0 / 0.69314718055994530942;
// A search step travels at most this far in the log of the effective position
// (about 170 cents); a scan steps this far (about 26 cents), this many times each way.
constexpr double kLargestLogStep = 0.1;
constexpr double kScanLogStep = 0.015;
constexpr int kScanSteps = 10;
// How far a position clipped to keep the falling order stays from its
// neighbour (in the log; about 3.5 cents).
constexpr double kOrderMargin = 0.002;
// The smallest change a shift makes to give a zero delta entry a value.
constexpr double kSmallestShift = 1e-6;
// Between the layers: below this intensity a note may stay silent; what a
// point, a halfway point and a velocity point may miss by before it counts
// against a value, and how much each counts: a cent of the point's own
// beyond 5 counts 1, a halfway point's beyond 10 a fifth, a velocity point's
// beyond 10 a twenty-fifth by default (an entry is judged with up to six
// halfway points and thirty velocity points, which so weigh alike; the setup
// may weigh velocity points otherwise), and a point out of its register 600
// (as far as the register reaches).
constexpr double kSilentBelow = 0.25;
constexpr double kPointCents = 5.0;
constexpr double kHalfwayCents = 10.0;
constexpr double kHalfwayWeight = 0.2;
constexpr double kIslandCost = 600.0;
// A velocity point further off than this plays another note to a player (the
// per-note level trims take such a note as out of its register): it counts
// as out of its register.
constexpr double kVelocityRegisterCents = 150.0;
// Where none of the values a search heard misses nothing, values this many
// cents either way from the one it found are tried too.
constexpr double kBetweenOffsets[] = {4.0, 8.0, 16.0, 32.0, 64.0, 128.0};

bool usable(const CalibrationPoint& p)
{
    return p.speaks && p.inRegister;
}

EntryKey positionKey(int layer, int note)
{
    return {kPositions, layer, note};
}

EntryKey deltaKey(int zeta, int layer, int note)
{
    return {kDelta, zeta * kIntensityLayers + layer, note};
}

std::string entryName(const EntryKey& k)
{
    return format("%s[%d,%d]", std::get<0>(k).c_str(), std::get<1>(k), std::get<2>(k));
}

// Every value a run works on: the start values, then what it moves.
struct Tables {
    const PointLoopSetup& setup;
    std::map<EntryKey, double> moved;
    double at(const EntryKey& k) const
    {
        if (auto it = moved.find(k); it != moved.end())
            return it->second;
        return startValue(setup, k);
    }
    double position(int layer, int note) const { return at(positionKey(layer, note)); }
    double delta(int zeta, int layer, int note) const { return at(deltaKey(zeta, layer, note)); }
    // The entries a point at (layer, zeta) of `note` reads, as edits.
    std::vector<TableEdit> edits(int note, const PointSpec& p) const
    {
        std::vector<TableEdit> out;
        const bool between = p.half || p.plain > 0;
        for (int l = p.layer; l <= std::min(p.layer + (between ? 1 : 0), kIntensityLayers - 1); ++l) {
            out.push_back({kPositions, l, note, position(l, note)});
            out.push_back({kDelta, p.zeta * kIntensityLayers + l, note, delta(p.zeta, l, note)});
        }
        for (const auto& [k, v] : setup.start)
            if (std::get<2>(k) == note && std::get<0>(k) != kPositions && std::get<0>(k) != kDelta)
                out.push_back({std::get<0>(k), std::get<1>(k), note, v});
        return out;
    }
};

CalibrationPoint renderPoint(const PointLoopSetup& setup, int note, const PointSpec& p,
                             const std::vector<TableEdit>& edits)
{
    VoiceRenderSetup s;
    s.mouthpiece = setup.mouthpiece;
    s.rate = setup.rate;
    s.seconds = setup.seconds;
    s.edits = edits;
    const int midi = setup.firstMidi + note - 1;
    // The settings run for the processor's four blocks of expert-mode set-up
    // before the take starts; the note comes a block into the take.
    const int lead = 4 * 64;
    s.seconds = setup.seconds + double(lead) / setup.rate;
    std::vector<float> x = renderVoice(s, pointScript(midi, p, setup.rate));
    x.erase(x.begin(), x.begin() + std::min<long>(lead, long(x.size())));
    CalibrationPoint c = measureNote(x, setup.rate, midi, setup.steadyFrom, 64.0 / setup.rate, setup.silentBelowDb);
    c.mouthpiece = setup.mouthpiece;
    c.note = note;
    c.velocity = pointVelocity(p);
    c.layer = p.layer;
    return c;
}

// One entry's search: its value moves within [lo, hi]; the point's effective
// position is `base` + value.
struct Search {
    int note = 0;
    PointSpec point;
    EntryKey entry;
    double lo = 0.0, hi = 0.0, base = 0.0;
    bool neighbours = false;      // lo and hi are the neighbours' positions (the falling order)
    std::vector<TableEdit> edits; // what the point reads, the searched entry among them
};

struct Found {
    double value = 0.0;
    bool moved = false;
    CalibrationPoint first, best;
    std::string blocked;
    std::string log;
    std::vector<std::pair<double, CalibrationPoint>> heard; // every value rendered, in order
};

// The search of one entry. From the best of its start values (the entry as it
// stands first), secant steps on the pitch, which falls as the effective
// position grows: the answer lies between the largest value heard sharp and the
// smallest heard flat, and a value heard out of its register or silent is a
// wall the steps stay inside. Where that ends more than 5 cents off (the pitch
// jumps between regimes, or the start was far off), the values around the best
// so far are scanned and the steps start again from the best of them.
Found runSearch(const PointLoopSetup& setup, const Search& s, const std::vector<double>& starts)
{
    struct Heard {
        double value;
        CalibrationPoint point;
    };
    std::vector<Heard> heard;
    std::string trail;
    auto measure = [&](double v) -> const CalibrationPoint& {
        for (const Heard& h : heard)
            if (h.value == v)
                return h.point;
        std::vector<TableEdit> edits = s.edits;
        for (TableEdit& e : edits)
            if (e.table == std::get<0>(s.entry) && e.layer == std::get<1>(s.entry) && e.note == s.note)
                e.value = v;
        heard.push_back({v, renderPoint(setup, s.note, s.point, edits)});
        const CalibrationPoint& m = heard.back().point;
        trail += format("%s %.6g: %s%+.1f", trail.empty() ? "" : ",", v,
                        usable(m) ? "" : m.speaks ? "off " : "silent ", m.cents);
        return m;
    };
    const double v0 = starts.front();
    Found f;
    f.value = v0;
    f.first = f.best = measure(v0);
    bool placed = usable(f.best);
    auto consider = [&](double v, const CalibrationPoint& m) {
        if (usable(m) && (!placed || std::fabs(m.cents) < std::fabs(f.best.cents))) {
            f.best = m;
            f.value = v;
            placed = true;
        }
    };
    if (setup.iterations > 1)
        for (std::size_t k = 1; k < starts.size(); ++k) {
            const double v = round6(std::clamp(starts[k], s.lo, s.hi));
            consider(v, measure(v));
        }
    bool atBound = false;
    // Secant steps from the best value heard, at most `iterations` renders.
    auto refine = [&] {
        if (!placed)
            return;
        double lo = s.lo, hi = s.hi, v = f.value;
        CalibrationPoint cur = f.best;
        double sharp = -std::numeric_limits<double>::infinity(), flat = std::numeric_limits<double>::infinity();
        for (const Heard& h : heard)
            if (usable(h.point))
                (h.point.cents > 0.0 ? sharp : flat) =
                    h.point.cents > 0.0 ? std::max(sharp, h.value) : std::min(flat, h.value);
        if (!(sharp < flat))
            sharp = -std::numeric_limits<double>::infinity(), flat = std::numeric_limits<double>::infinity();
        double slope = -kCentsPerLog / (s.base + v); // cents per unit of the value
        for (int i = 1; i < setup.iterations && std::fabs(f.best.cents) > setup.toleranceCents; ++i) {
            const double e = s.base + v;
            double next = v + std::clamp(-cur.cents / slope, -e * kLargestLogStep, e * kLargestLogStep);
            if (std::isfinite(sharp) && std::isfinite(flat) && !(next > sharp && next < flat))
                next = 0.5 * (sharp + flat);
            else if (next <= lo || next >= hi) {
                // A wall: go halfway to it; a bound of the table: onto it.
                const double wall = next <= lo ? lo : hi;
                const bool tableBound = next <= lo ? lo == s.lo : hi == s.hi;
                next = tableBound ? wall : 0.5 * (v + wall);
            }
            next = round6(std::clamp(next, lo, hi));
            if (next == v) {
                atBound = next == s.lo || next == s.hi;
                break;
            }
            const CalibrationPoint m = measure(next);
            if (!usable(m)) {
                (next > v ? hi : lo) = next;
                continue;
            }
            const double measured = (m.cents - cur.cents) / (next - v);
            const double model = -kCentsPerLog / (s.base + next);
            if (measured < 0.2 * model && measured > 5.0 * model)
                slope = measured;
            if (m.cents > 0.0)
                sharp = std::max(sharp, next);
            else
                flat = std::min(flat, next);
            consider(next, m);
            v = next;
            cur = m;
        }
    };
    refine();
    if (setup.iterations > 1 && !(placed && std::fabs(f.best.cents) <= 5.0)) {
        // The scan: effective positions around the best so far (or the start), both ways.
        const double centre = s.base + f.value;
        for (int k = 1; k <= kScanSteps; ++k)
            for (const int sign : {-1, 1}) {
                const double v = round6(std::clamp(centre * std::exp(sign * k * kScanLogStep) - s.base, s.lo, s.hi));
                consider(v, measure(v));
            }
        refine();
    }
    // A point that started in its register keeps a move only where it improved.
    if (usable(f.first) && !(std::fabs(f.best.cents) < std::fabs(f.first.cents))) {
        f.value = v0;
        f.best = f.first;
    }
    f.moved = f.value != v0;
    const bool wantsBeyond = (f.value == s.lo && f.best.cents < 0.0) || (f.value == s.hi && f.best.cents > 0.0);
    // The nearest value heard on the side the pitch wants: out of its register
    // (or silent) there, the note leaves its register before it reaches its pitch.
    bool walled = false;
    double nearest = std::numeric_limits<double>::infinity();
    for (const Heard& h : heard) {
        const double d = (h.value - f.value) * (f.best.cents > 0.0 ? 1.0 : -1.0);
        if (d > 0.0 && d < nearest) {
            nearest = d;
            walled = !usable(h.point);
        }
    }
    f.blocked = placed && std::fabs(f.best.cents) <= 5.0 ? std::string()
                : !f.first.speaks && !placed          ? "silent"
                : !placed || walled                   ? "register"
                : (atBound || wantsBeyond) && s.neighbours &&
                        f.value != setup.positionMin && f.value != setup.positionMax
                    ? "order"
                : atBound || wantsBeyond ? "bound"
                                         : "search";
    f.log = format("%s: ", entryName(s.entry).c_str()) + trail +
            format(" -> %.6g: %+.1f cents (%zu renders)%s%s", f.value, f.best.cents, heard.size(),
                   f.blocked.empty() ? "" : ", ", f.blocked.c_str());
    for (const Heard& h : heard)
        f.heard.push_back({h.value, h.point});
    return f;
}

// The points between the layers an entry is read at (its layer's neighbours),
// at the zetas it plays: a position at the setup's (all three by default), a
// delta entry at its own.
std::vector<PointSpec> betweenPoints(const PointLoopSetup& setup, const Search& s)
{
    const bool position = std::get<0>(s.entry) == kPositions;
    const int layer = std::get<1>(s.entry) % kIntensityLayers;
    std::vector<int> zetas = setup.betweenZetas;
    if (!position)
        zetas = {std::get<1>(s.entry) / kIntensityLayers};
    const std::vector<PointSpec> halves = halfwayPoints();
    std::vector<PointSpec> out;
    for (const int z : zetas) {
        for (const int h : {layer - 1, layer})
            if (std::find(halves.begin(), halves.end(), PointSpec{h, z, true}) != halves.end())
                out.push_back({h, z, true});
        for (const PointSpec& p : plainVelocityPoints()) {
            const double i = pointIntensity(p);
            if (p.zeta == z && i > (layer - 1) / 8.0 && i < (layer + 1) / 8.0)
                out.push_back(p);
        }
    }
    return out;
}

// How a value of an entry plays: its point and the points between the layers.
struct Verdict {
    double value = 0.0;
    CalibrationPoint point;
    int failures = 0;      // points out of their register (or silent from intensity 1/4 on)
    double miss = 0.0;     // the point's cents beyond 5
    double between = 0.0;  // halfway points' cents beyond 10 (a fifth), velocity points' (a twenty-fifth)
    double worstHalfway = 0.0, worstVelocity = 0.0;
    bool beaten = false;   // judged only as far as needed to lose to the best before it
    bool perfect() const { return !beaten && failures == 0 && miss == 0.0 && between == 0.0; }
    double cost() const { return kIslandCost * failures + miss + between; }
    bool better(const Verdict& o) const { return cost() < o.cost(); }
};

// With `rival`, the judging stops as soon as the value cannot beat it (its
// cost so far above the rival's; costs only grow): the verdict is then marked
// `beaten`, its counts partial.
Verdict judge(const PointLoopSetup& setup, const Tables& t, const Search& s, double value,
              const CalibrationPoint& point, const std::vector<PointSpec>& between, const Verdict* rival)
{
    Verdict j;
    j.value = value;
    j.point = point;
    if (usable(point))
        j.miss = std::max(0.0, std::fabs(point.cents) - kPointCents);
    else
        ++j.failures;
    auto lost = [&] { return rival != nullptr && j.cost() > rival->cost(); };
    for (const PointSpec& c : between) {
        if (lost()) {
            j.beaten = true;
            return j;
        }
        std::vector<TableEdit> edits = t.edits(s.note, c);
        for (TableEdit& e : edits)
            if (e.table == std::get<0>(s.entry) && e.layer == std::get<1>(s.entry) && e.note == s.note)
                e.value = value;
        const CalibrationPoint m = renderPoint(setup, s.note, c, edits);
        if (!usable(m) || (c.plain > 0 && std::fabs(m.cents) > kVelocityRegisterCents)) {
            if (m.speaks || pointIntensity(c) >= kSilentBelow)
                ++j.failures;
            continue;
        }
        const double miss = std::fabs(m.cents);
        if (c.half) {
            j.between += kHalfwayWeight * std::max(0.0, miss - kHalfwayCents);
            j.worstHalfway = std::max(j.worstHalfway, miss);
        } else {
            j.between += setup.velocityWeight * std::max(0.0, miss - setup.velocityCents);
            j.worstVelocity = std::max(j.worstVelocity, miss);
        }
    }
    j.beaten = lost();
    return j;
}

// The value a search keeps, judged with the points between the layers: the
// value it found first, then the other values it heard in the point's
// register (nearest the pitch first), then the value it started from, then,
// unless one of them misses nothing, values from 4 to 128 cents either way of
// the one found. The first value that misses nothing ends the trial; else the
// one of the smallest cost is kept (the first of equal ones).
void chooseBetween(const PointLoopSetup& setup, const Tables& t, const Search& s, double start, Found& f)
{
    const std::vector<PointSpec> between = betweenPoints(setup, s);
    if (between.empty())
        return;
    std::vector<std::pair<double, CalibrationPoint>> order;
    auto add = [&](double v, const CalibrationPoint& p) {
        for (const auto& o : order)
            if (o.first == v)
                return;
        order.push_back({v, p});
    };
    add(f.value, f.best);
    std::vector<std::pair<double, CalibrationPoint>> heard;
    for (const auto& h : f.heard)
        if (usable(h.second))
            heard.push_back(h);
    std::stable_sort(heard.begin(), heard.end(),
                     [](const auto& a, const auto& b) { return std::fabs(a.second.cents) < std::fabs(b.second.cents); });
    for (std::size_t k = 0; k < heard.size() && int(order.size()) < 1 + setup.betweenCandidates; ++k)
        add(heard[k].first, heard[k].second);
    add(start, f.first);
    std::vector<Verdict> verdicts;
    std::size_t best = 0;
    auto consider = [&](double v, const CalibrationPoint& p) {
        verdicts.push_back(judge(setup, t, s, v, p, between, verdicts.empty() ? nullptr : &verdicts[best]));
        if (!verdicts.back().beaten && verdicts.back().better(verdicts[best]))
            best = verdicts.size() - 1;
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
        consider(order[k].first, order[k].second);
        if (verdicts.back().perfect())
            break;
    }
    if (!verdicts[best].perfect()) {
        // Values a little sharper and flatter than the one found, nearest first.
        const double centre = s.base + f.value;
        for (const double cents : kBetweenOffsets)
            for (const int sign : {-1, 1}) {
                const double v =
                    round6(std::clamp(centre * std::exp(-sign * cents / kCentsPerLog) - s.base, s.lo, s.hi));
                if (std::any_of(verdicts.begin(), verdicts.end(), [&](const Verdict& d) { return d.value == v; }))
                    continue;
                std::vector<TableEdit> edits = s.edits;
                for (TableEdit& e : edits)
                    if (e.table == std::get<0>(s.entry) && e.layer == std::get<1>(s.entry) && e.note == s.note)
                        e.value = v;
                consider(v, renderPoint(setup, s.note, s.point, edits));
            }
    }
    const Verdict* kept = &verdicts[best];
    const bool changed = kept->value != f.value;
    f.log += format(" | between: %zu points, %zu values tried, kept %.6g (%+.1f cents, %d out of register, "
                    "halfway %.1f, velocities %.1f cents at worst)",
                    between.size(), verdicts.size(), kept->value, kept->point.cents, kept->failures,
                    kept->worstHalfway, kept->worstVelocity);
    f.value = kept->value;
    f.best = kept->point;
    f.moved = f.value != start;
    if (kept->failures > 0)
        f.blocked = "island";
    else if (usable(f.best) && std::fabs(f.best.cents) <= kPointCents)
        f.blocked.clear();
    else if (changed)
        f.blocked = "between";
}

bool isZeroLayer(const PointLoopSetup& setup, int layer)
{
    return std::find(setup.zeroLayers.begin(), setup.zeroLayers.end(), layer) != setup.zeroLayers.end();
}

// The register [first, last] of a note.
std::pair<int, int> registerOf(const PointLoopSetup& setup, int note)
{
    return note <= setup.registerBreak ? std::pair{1, setup.registerBreak} : std::pair{setup.registerBreak + 1, setup.notes};
}

// The search a point gets, or why it gets none.
bool searchFor(const PointLoopSetup& setup, const Tables& t, int note, const PointSpec& p, Search& s,
               std::string& blocked, bool withinNeighbours = false)
{
    s.note = note;
    s.point = p;
    s.edits = t.edits(note, p);
    const bool quoted = setup.fixedPositions.count({p.layer, note}) != 0;
    if (p.zeta == 1 && !quoted) {
        // The position itself, within the table's range (and between its neighbours).
        s.entry = positionKey(p.layer, note);
        s.base = t.delta(1, p.layer, note);
        const auto [first, last] = registerOf(setup, note);
        s.lo = setup.positionMin;
        s.hi = setup.positionMax;
        s.neighbours = withinNeighbours;
        if (withinNeighbours && note > first)
            s.hi = std::min(s.hi, round6(t.position(p.layer, note - 1) * std::exp(-kOrderMargin)));
        if (withinNeighbours && note < last)
            s.lo = std::max(s.lo, round6(t.position(p.layer, note + 1) * std::exp(kOrderMargin)));
        if (!(s.lo < s.hi)) {
            blocked = "order";
            return false;
        }
        return true;
    }
    if (isZeroLayer(setup, p.layer)) {
        blocked = "quoted";
        return false;
    }
    if (p.zeta < 0 || p.zeta >= int(setup.delta.size())) {
        blocked = "no delta layer";
        return false;
    }
    s.entry = deltaKey(p.zeta, p.layer, note);
    s.base = t.position(p.layer, note);
    s.lo = setup.delta[std::size_t(p.zeta)].lo;
    s.hi = setup.delta[std::size_t(p.zeta)].hi;
    return true;
}

// Shifts a position and its delta entries against each other, leaving every
// effective position as it was: position + d, every delta entry - d. With
// `exact`, the delta entry `exactZeta` takes exactly `target`.
struct Shift {
    int layer = 0, note = 0;
    double d = 0.0;
    int exactZeta = -1;
    double target = 0.0;
};

class Repair {
public:
    Repair(const PointLoopSetup& setup, Tables& t, std::vector<std::string>& log) : setup_(setup), t_(t), log_(log) {}

    // The values the shift gives, or false where it leaves a bound, the order
    // or a locked cell.
    bool apply(const Shift& s, bool commit)
    {
        if (setup_.fixedPositions.count({s.layer, s.note}) || isZeroLayer(setup_, s.layer))
            return false;
        const double p = round6(t_.position(s.layer, s.note) + s.d);
        if (p < setup_.positionMin || p > setup_.positionMax)
            return false;
        const auto [first, last] = registerOf(setup_, s.note);
        if ((s.note > first && !(p < t_.position(s.layer, s.note - 1))) ||
            (s.note < last && !(p > t_.position(s.layer, s.note + 1))))
            return false;
        double d[3];
        for (int z = 0; z < 3; ++z) {
            d[z] = z == s.exactZeta ? s.target : round6(t_.delta(z, s.layer, s.note) - s.d);
            if (z >= int(setup_.delta.size()))
                return false;
            if (d[z] < setup_.delta[std::size_t(z)].lo || d[z] > setup_.delta[std::size_t(z)].hi)
                return false;
            if (locked_.count({z, s.layer, s.note}) && d[z] != t_.delta(z, s.layer, s.note))
                return false;
        }
        if (commit) {
            t_.moved[positionKey(s.layer, s.note)] = p;
            for (int z = 0; z < 3; ++z)
                t_.moved[deltaKey(z, s.layer, s.note)] = d[z];
        }
        return true;
    }

    int zeros() const
    {
        int n = 0;
        for (int z = 0; z < int(setup_.delta.size()); ++z)
            for (int l = 0; l < kIntensityLayers; ++l)
                for (int note = 1; note <= setup_.notes; ++note)
                    n += t_.delta(z, l, note) == 0.0;
        return n;
    }

    // Every quoted extreme held by some entry of its zeta layer, placed by the
    // smallest shift where none holds it.
    void extremes()
    {
        for (int z = 0; z < int(setup_.delta.size()); ++z)
            for (const bool top : {true, false}) {
                const double target = top ? setup_.delta[std::size_t(z)].quotedMax : setup_.delta[std::size_t(z)].quotedMin;
                if (std::isnan(target))
                    continue;
                bool held = false;
                for (int l = 0; l < kIntensityLayers; ++l)
                    for (int n = 1; n <= setup_.notes; ++n)
                        if (t_.delta(z, l, n) == target) {
                            locked_.insert({z, l, n});
                            held = true;
                        }
                if (held)
                    continue;
                Shift best;
                bool found = false;
                for (int l = 0; l < kIntensityLayers; ++l)
                    for (int n = 1; n <= setup_.notes; ++n) {
                        const Shift s{l, n, t_.delta(z, l, n) - target, z, target};
                        const bool better = !found || inRun(n) > inRun(best.note) ||
                                            (inRun(n) == inRun(best.note) && std::fabs(s.d) < std::fabs(best.d));
                        if (better && apply(s, false)) {
                            best = s;
                            found = true;
                        }
                    }
                if (!found) {
                    log_.push_back(format("extreme %.7g of zeta layer %d: no shift can place it", target, z));
                    continue;
                }
                apply(best, true);
                locked_.insert({z, best.layer, best.note});
                log_.push_back(format("extreme %.7g of zeta layer %d placed at layer %d note %d (shift %+.6g)", target,
                                      z, best.layer, best.note, best.d));
            }
    }

    bool inRun(int note) const { return playsNote(setup_, note); }

    // The count of zeros brought to the table's, by zeroing the smallest delta
    // entries or giving zeros the smallest value: the notes of the run and the
    // zeta-0.7 layer first.
    void zeroCount()
    {
        if (setup_.zeroCount < 0)
            return;
        for (int now = zeros(); now != setup_.zeroCount; now = zeros()) {
            const bool fewer = now > setup_.zeroCount;
            Shift best;
            bool found = false;
            double bestSize = 0.0;
            int bestRank = 9;
            for (const int z : {1, 0, 2})
                for (int l = 0; l < kIntensityLayers; ++l)
                    for (int n = 1; n <= setup_.notes; ++n) {
                        const double v = t_.delta(z, l, n);
                        if (fewer ? v != 0.0 : v == 0.0)
                            continue;
                        for (const double d : fewer ? std::vector<double>{-kSmallestShift, kSmallestShift}
                                                    : std::vector<double>{v}) {
                            const Shift s{l, n, d, fewer ? -1 : z, 0.0};
                            const double size = std::fabs(d);
                            const int rank = (inRun(n) ? 0 : 2) + (z == 1 ? 0 : 1);
                            const bool better = !found || rank < bestRank || (rank == bestRank && size < bestSize);
                            if (!better)
                                continue;
                            // Exactly one zero gained or lost.
                            const auto saved = t_.moved;
                            if (!apply(s, true))
                                continue;
                            const int after = zeros();
                            t_.moved = saved;
                            if (after != now + (fewer ? -1 : 1))
                                continue;
                            best = s;
                            bestSize = size;
                            bestRank = rank;
                            found = true;
                        }
                    }
            if (!found) {
                log_.push_back(format("zero count: %d zeros, %d wanted, and no shift changes it", now, setup_.zeroCount));
                return;
            }
            apply(best, true);
            log_.push_back(format("zero count %d -> %d: layer %d note %d shifted %+.6g", now, zeros(), best.layer,
                                  best.note, best.d));
        }
    }

private:
    const PointLoopSetup& setup_;
    Tables& t_;
    std::vector<std::string>& log_;
    std::set<std::tuple<int, int, int>> locked_; // (zeta, layer, note) holding an extreme
};

} // namespace

std::vector<PointSpec> allCalibrationPoints()
{
    std::vector<PointSpec> out{{0, 1}, {1, 1}};
    for (int l = 2; l <= 8; ++l)
        for (int z = 0; z < 3; ++z)
            out.push_back({l, z});
    return out;
}

int pointVelocity(int layer)
{
    return std::clamp(16 * layer, 1, 127);
}

int pointVelocity(const PointSpec& point)
{
    if (point.plain > 0)
        return point.plain;
    return point.half ? std::clamp(16 * point.layer + 8, 1, 127) : pointVelocity(point.layer);
}

namespace {
// The velocity value the class sends for a velocity outside expert mode.
double plainVelocityValue(int velocity)
{
    return static_cast<double>(static_cast<float>(velocity) * 0.75f + 32.0f);
}
} // namespace

double pointIntensity(const PointSpec& point)
{
    if (point.plain > 0) {
        // The patch's breath mapping with the extension 1, 1 (outside expert mode).
        const double u = plainVelocityValue(point.plain) / 128.0;
        return (1.0 - u) * 0.25 + u * 0.75;
    }
    return point.half ? (2.0 * point.layer + 1.0) / 16.0 : point.layer / 8.0;
}

PointSpec plainPoint(int velocity, int zeta)
{
    PointSpec p;
    p.zeta = zeta;
    p.plain = std::clamp(velocity, 1, 127);
    p.layer = std::clamp(int(std::floor(8.0 * pointIntensity(p))), 0, kIntensityLayers - 1);
    return p;
}

std::vector<PointSpec> plainVelocityPoints()
{
    std::vector<PointSpec> out;
    for (int z = 0; z < 3; ++z) {
        for (int v = 20; v <= 124; v += 8)
            out.push_back(plainPoint(v, z));
        out.push_back(plainPoint(127, z));
    }
    return out;
}

std::vector<PointSpec> halfwayPoints()
{
    std::vector<PointSpec> out{{0, 1, true}, {1, 1, true}};
    for (int l = 2; l < 8; ++l)
        for (int z = 0; z < 3; ++z)
            out.push_back({l, z, true});
    return out;
}

double pointTimbre(int zeta)
{
    return 0.5 * zeta;
}

double pointZeta(int zeta)
{
    // As the class sends it: timbre x 0.4 + 0.5 in single precision.
    return static_cast<double>(static_cast<float>(pointTimbre(zeta)) * 0.4f + 0.5f);
}

std::vector<TimedMessage> pointScript(int midi, const PointSpec& point, int rate)
{
    const double noteAt = (4 * 64 + 64) / double(rate);
    const double timeScale = static_cast<double>(0.05f);
    const double extension = static_cast<double>((5.0f / 6.0f) * 0.4f + 1.0f);
    const double envelopeStep = static_cast<double>(0.01f);
    // A slot's release time 0.35 and transition time 0.1 (scaler 0.1 x 20 + 1).
    const double releaseScale = static_cast<double>(0.35f);
    const double transitionScaler = static_cast<double>(0.1f * 20.0f + 1.0f);
    std::vector<TimedMessage> out;
    auto send = [&](double at, const char* name, std::vector<double> values) {
        out.push_back({at, name, std::move(values)});
    };
    // The class's preparation, then its options.
    auto preparation = [&] {
        send(0.0, "pressure-scaler-automation-attack-info-time-scale", {timeScale});
        send(0.0, "pressure-scaler-automation-release-info-time-scale", {timeScale});
        send(0.0, "zeta-automation-gate", {0.0});
        send(0.0, "noise-automation-gate", {0.0});
        send(0.0, "pitch-automation-gate", {0.0});
        send(0.0, "vibrato-automation-gate", {1.0});
        send(0.0, "vibrato-ampl-automation-gate", {0.0});
        send(0.0, "vibrato-freq-automation-gate", {0.0});
        send(0.0, "vibrato-noisiness", {static_cast<double>(0.7f)});
    };
    preparation();
    send(0.0, "gamma-auto-gate", {1.0});
    send(0.0, "continuous-pitch-update", {0.0});
    // A new voice completes the patch it meets: its own attack, release and
    // transition times and its transition-time mode.
    send(0.0, "pressure-scaler-automation-attack-info-time-scale", {-1.0});
    send(0.0, "pressure-scaler-automation-release-info-time-scale", {releaseScale});
    send(0.0, "transition-time-scaler", {transitionScaler});
    send(0.0, "transition-time-scaler-mode", {1.0});
    // The slot loads its sound: a voice of the sound's settings, prepared,
    // every setting at its sound's value, the options, then its own times.
    preparation();
    send(0.0, "pressure-scaler-automation-attack-info-time-scale", {-1.0});
    send(0.0, "midi-expression-coarse", {0.0, 127.0});
    send(0.0, "reed-force-weight", {0.0});
    send(0.0, "noise-level", {0.0});
    send(0.0, "zeta", {pointZeta(1)});
    send(0.0, "vibrato-ampl", {0.0});
    send(0.0, "vibrato-freq", {static_cast<double>(4.5f)});
    send(0.0, "transition-time-scaler-mode", {1.0});
    send(0.0, "gamma-mapping-extension-factor", {1.0, 1.0});
    send(0.0, "gamma-mapping-extension-factor", {1.0, 1.0});
    send(0.0, "gamma-auto-gate", {1.0});
    send(0.0, "continuous-pitch-update", {0.0});
    send(0.0, "pressure-scaler-automation-release-info-time-scale", {releaseScale});
    send(0.0, "transition-time-scaler", {transitionScaler});
    send(0.0, "pressure-user-automation-gate", {0.0});
    send(0.0, "pressure-user-automation-info", {0.0, 0.0, 0.5, 0.5, 0.0});
    send(0.0, "pressure-user-automation-envelope", {envelopeStep, 1.0});
    send(0.0, "zeta-automation-gate", {0.0});
    send(0.0, "zeta-automation-info", {0.0, 0.0, 0.5, 0.5, 0.0});
    send(0.0, "zeta-automation-envelope", {envelopeStep, 1.0});
    // The slot's pressure 0.5 and timbre, then expert mode with the open expressivities.
    send(0.0, "midi-expression-coarse", {0.0, 63.0});
    if (point.zeta != 1)
        send(0.0, "zeta", {pointZeta(point.zeta)});
    if (point.plain > 0) {
        // As the factory keyboard set-up plays the factory sound: its noise
        // (0.1), the velocity setting the pressure (linear) and the attack
        // (its square root) as the note starts.
        const float attack = static_cast<float>(std::sqrt(point.plain / 127.0));
        send(0.0, "noise-level", {static_cast<double>(0.1f * 0.7f)});
        send(0.0, "midi-expression-coarse", {0.0, double(point.plain)});
        send(noteAt, "pressure-scaler-automation-attack-info-time-scale", {static_cast<double>((attack - 0.5f) * 2.0f)});
        send(noteAt, "midi-note-on", {0.0, double(midi), plainVelocityValue(point.plain)});
        return out;
    }
    send(0.0, "gamma-mapping-extension-factor", {1.0, 1.0});
    send(0.0, "gamma-mapping-extension-factor", {0.0, 1.0});
    send(0.0, "gamma-mapping-extension-factor", {0.0, extension});
    send(noteAt, "midi-note-on", {0.0, double(midi), double(pointVelocity(point))});
    return out;
}

double startValue(const PointLoopSetup& setup, const EntryKey& key)
{
    if (auto it = setup.start.find(key); it != setup.start.end())
        return it->second;
    return compiledTableValue(setup.mouthpiece, std::get<0>(key), std::get<1>(key), std::get<2>(key));
}

std::vector<std::string> restoreDeltaFacts(const PointLoopSetup& setup, std::map<EntryKey, double>& values)
{
    std::vector<std::string> log;
    Tables t{setup, values};
    Repair repair(setup, t, log);
    repair.extremes();
    repair.zeroCount();
    values = std::move(t.moved);
    return log;
}

PointLoopSetup pointLoopSetupFrom(const Params& voicing, int firstMidi)
{
    PointLoopSetup s;
    const VoicingFacts f = readVoicingFacts(voicing);
    s.notes = f.notes;
    s.registerBreak = f.registerBreak;
    s.firstMidi = firstMidi;
    s.firstNote = 1;
    s.lastNote = f.notes;
    for (const auto& e : fixedEntries(voicing, kPositions))
        s.fixedPositions.insert(e);
    for (const auto& r : f.ranges)
        if (r.table == kPositions) {
            s.positionMin = r.min;
            s.positionMax = r.max;
        }
    int zetaLayers = 0;
    for (const auto& [name, shape] : f.layout)
        if (name == kDelta)
            zetaLayers = shape[1];
    const double none = std::numeric_limits<double>::quiet_NaN();
    s.delta.assign(std::size_t(zetaLayers), {0.0, 0.0, none, none});
    for (const auto& b : f.zetaMins)
        if (b.table == kDelta)
            s.delta[std::size_t(b.zeta)].quotedMin = b.value;
    for (const auto& b : f.zetaMaxs)
        if (b.table == kDelta)
            s.delta[std::size_t(b.zeta)].quotedMax = b.value;
    bool mostlyNegative = false;
    for (int z = 0; z < zetaLayers; ++z) {
        auto& d = s.delta[std::size_t(z)];
        const bool nonNegative = std::any_of(f.nonNegative.begin(), f.nonNegative.end(),
                                             [&](const auto& m) { return m.first == kDelta && m.second == z; });
        const bool negative = std::any_of(f.mostlyNegative.begin(), f.mostlyNegative.end(),
                                          [&](const auto& m) { return m.first == kDelta && m.second == z; });
        mostlyNegative = mostlyNegative || (negative && z == 2);
        // A layer's free entries stay within its quoted extremes; a layer of
        // positive corrections from 0, one of mostly negative ones up to 0.
        d.lo = !std::isnan(d.quotedMin) ? d.quotedMin : 0.0;
        d.hi = !std::isnan(d.quotedMax) ? d.quotedMax : 0.0;
        if (nonNegative)
            d.lo = 0.0;
        if (negative && std::isnan(d.quotedMax))
            d.hi = 0.0;
    }
    s.mostlyNegative2 = mostlyNegative;
    s.zeroLayers.clear();
    for (const auto& [name, layers] : f.zeroLayers)
        if (name == kDelta)
            s.zeroLayers = layers;
    for (const auto& [name, count] : f.zeroCounts)
        if (name == kDelta)
            s.zeroCount = count;
    return s;
}

bool playsNote(const PointLoopSetup& setup, int note)
{
    return note >= setup.firstNote && note <= setup.lastNote && (setup.onlyNotes.empty() || setup.onlyNotes.count(note));
}

PointLoopResult runPointLoop(const PointLoopSetup& setup)
{
    PointLoopResult result;
    Tables t{setup, {}};
    std::vector<std::pair<int, PointSpec>> all;
    for (int n = setup.firstNote; n <= setup.lastNote; ++n) {
        if (!playsNote(setup, n))
            continue;
        for (const PointSpec& p : setup.points)
            all.push_back({n, p});
        // The points a player's velocities reach outside expert mode, measured only.
        if (setup.velocities)
            for (const PointSpec& v : plainVelocityPoints())
                all.push_back({n, v});
        // The points halfway between two of the run's points of one zeta, measured only.
        if (setup.halfway)
            for (const PointSpec& h : halfwayPoints()) {
                const auto has = [&](int l) {
                    return std::find(setup.points.begin(), setup.points.end(), PointSpec{l, h.zeta}) != setup.points.end();
                };
                if (has(h.layer) && has(h.layer + 1) &&
                    std::find(setup.points.begin(), setup.points.end(), h) == setup.points.end())
                    all.push_back({n, h});
            }
    }

    auto measureAll = [&](const Tables& on) {
        std::vector<std::function<PointResult()>> jobs;
        for (const auto& [n, p] : all)
            jobs.push_back([&setup, &on, n = n, p = p] {
                PointResult r;
                r.note = n;
                r.point = p;
                r.measured = renderPoint(setup, n, p, on.edits(n, p));
                return r;
            });
        return runJobs<PointResult>(jobs, setup.threads);
    };
    result.before = measureAll(t);

    std::map<std::pair<int, PointSpec>, std::pair<std::string, std::string>> searched; // entry, blocked
    // Runs the searches side by side and keeps what they found.
    auto runSearches = [&](const std::vector<Search>& searches, const std::vector<std::vector<double>>& starts) {
        std::vector<std::function<Found()>> jobs;
        for (std::size_t i = 0; i < searches.size(); ++i)
            jobs.push_back([&setup, &t, &s = searches[i], &from = starts[i]] {
                Found f = runSearch(setup, s, from);
                if (setup.between)
                    chooseBetween(setup, t, s, from.front(), f);
                return f;
            });
        const std::vector<Found> found = runJobs<Found>(jobs, setup.threads);
        for (std::size_t i = 0; i < searches.size(); ++i) {
            const Search& s = searches[i];
            searched[{s.note, s.point}] = {entryName(s.entry), found[i].blocked};
            result.log.push_back(format("note %d layer %d zeta %d: ", s.note, s.point.layer, s.point.zeta) +
                                 found[i].log);
            if (setup.progress)
                setup.progress(result.log.back());
            if (found[i].moved)
                t.moved[s.entry] = found[i].value;
        }
    };
    auto wanted = [&](int layer, int zeta) {
        return std::find(setup.points.begin(), setup.points.end(), PointSpec{layer, zeta}) != setup.points.end();
    };

    for (int pass = 0; pass < setup.passes; ++pass) {
        if (setup.passes > 1)
            result.log.push_back(format("pass %d", pass + 1));
        // Zeta 0.7 first, layer by layer from intensity 1/4 up, then down to 0: each
        // position starts from where it stands and from where the layer done before
        // placed the same note (an untuned layer's column can be far off as a whole).
        const int layerOrder[] = {2, 3, 4, 5, 6, 7, 8, 1, 0};
        int previous = -1;
        for (const int l : layerOrder) {
            if (!wanted(l, 1))
                continue;
            std::vector<Search> searches;
            std::vector<std::vector<double>> starts;
            for (int n = setup.firstNote; n <= setup.lastNote; ++n) {
                if (!playsNote(setup, n))
                    continue;
                Search s;
                std::string blocked;
                if (!searchFor(setup, t, n, {l, 1}, s, blocked)) {
                    searched[{n, {l, 1}}] = {"", blocked};
                    continue;
                }
                std::vector<double> from{t.at(s.entry)};
                // Where the layers beside it placed the note (the one done just before first).
                for (const int beside : {previous, l == previous + 1 ? l + 1 : l - 1}) {
                    const auto it = searched.find({n, {beside, 1}});
                    if (beside >= 0 && beside < kIntensityLayers && std::get<0>(s.entry) == kPositions &&
                        it != searched.end() && it->second.second.empty() && !setup.fixedPositions.count({beside, n}))
                        from.push_back(t.position(beside, n) + t.delta(1, beside, n) - s.base);
                }
                searches.push_back(s);
                starts.push_back(from);
            }
            runSearches(searches, starts);
            previous = l;
        }
        // The falling order: where two neighbours crossed, the one that moved further
        // from where it started stops just short of the other, and is searched again
        // between its neighbours; a last pass clips without searching.
        auto clipOrder = [&] {
            std::set<std::pair<int, int>> clipped;
            for (int l = 0; l < kIntensityLayers; ++l)
                for (int guard = 0; guard < 4 * setup.notes; ++guard) {
                    int at = 0;
                    for (int n = 2; n <= setup.notes && at == 0; ++n)
                        if (n != setup.registerBreak + 1 && !(t.position(l, n) < t.position(l, n - 1)))
                            at = n;
                    if (at == 0)
                        break;
                    auto travel = [&](int note) {
                        const EntryKey k = positionKey(l, note);
                        return setup.fixedPositions.count({l, note}) || !t.moved.count(k)
                                   ? -1.0
                                   : std::fabs(std::log(t.position(l, note) / startValue(setup, k)));
                    };
                    // Where neither moved, one moved back to where it started crosses the
                    // other: then that one is clipped.
                    int moving = travel(at) >= travel(at - 1) ? at : at - 1;
                    if (travel(moving) < 0.0) {
                        result.log.push_back(format("order: layer %d notes %d, %d cross where neither moved", l, at - 1, at));
                        break;
                    }
                    double v = moving == at ? t.position(l, at - 1) * std::exp(-kOrderMargin)
                                            : t.position(l, at) * std::exp(kOrderMargin);
                    if (v < setup.positionMin || v > setup.positionMax) {
                        const int other = moving == at ? at - 1 : at;
                        if (travel(other) < 0.0) {
                            result.log.push_back(format("order: layer %d notes %d, %d cannot fall within the table's range",
                                                        l, at - 1, at));
                            break;
                        }
                        moving = other;
                        v = moving == at ? t.position(l, at - 1) * std::exp(-kOrderMargin)
                                         : t.position(l, at) * std::exp(kOrderMargin);
                    }
                    t.moved[positionKey(l, moving)] = round6(std::clamp(v, setup.positionMin, setup.positionMax));
                    clipped.insert({l, moving});
                }
            return clipped;
        };
        for (int round = 0; round < 3; ++round) {
            const std::set<std::pair<int, int>> clipped = clipOrder();
            if (clipped.empty())
                break;
            std::vector<Search> searches;
            std::vector<std::vector<double>> starts;
            for (const auto& [l, n] : clipped) {
                // Searched again between its neighbours, from where it was clipped.
                if (!wanted(l, 1) || !playsNote(setup, n))
                    continue;
                Search s;
                std::string blocked;
                if (!searchFor(setup, t, n, {l, 1}, s, blocked, true)) {
                    result.log.push_back(format("order: layer %d note %d held at %.6g, no room between its neighbours", l, n,
                                                t.position(l, n)));
                    searched[{n, {l, 1}}] = {entryName(positionKey(l, n)), "order"};
                    continue;
                }
                searches.push_back(s);
                starts.push_back({round6(std::clamp(t.at(s.entry), s.lo, s.hi))});
                result.log.push_back(format("order: layer %d note %d searched again within %.6g .. %.6g", l, n, s.lo, s.hi));
            }
            runSearches(searches, starts);
        }
        for (const auto& [l, n] : clipOrder())
            result.log.push_back(format("order: layer %d note %d clipped to %.6g", l, n, t.position(l, n)));

        // Zeta 0.5 and 0.9 on the positions zeta 0.7 left, each delta entry from
        // where it stands and from where it gives zeta 0.7's effective position:
        // the even layers, then the odd ones, so that every layer between two
        // others is judged beside its neighbours as they end.
        for (const int parity : {0, 1}) {
            std::vector<Search> searches;
            std::vector<std::vector<double>> starts;
            for (int n = setup.firstNote; n <= setup.lastNote; ++n)
                for (const PointSpec& p : setup.points) {
                    if (!playsNote(setup, n) || p.zeta == 1 || p.half || p.plain > 0 || p.layer % 2 != parity)
                        continue;
                    Search s;
                    std::string blocked;
                    if (!searchFor(setup, t, n, p, s, blocked)) {
                        searched[{n, p}] = {"", blocked};
                        continue;
                    }
                    searches.push_back(s);
                    starts.push_back({t.at(s.entry), std::clamp(t.delta(1, p.layer, n), s.lo, s.hi)});
                }
            runSearches(searches, starts);
        }
    }

    Repair repair(setup, t, result.log);
    repair.extremes();
    repair.zeroCount();

    result.after = measureAll(t);
    for (PointResult& r : result.after) {
        const auto& [entry, blocked] = searched[{r.note, r.point}];
        r.entry = entry;
        if (r.point.plain > 0) {
            const bool near = usable(r.measured) && std::fabs(r.measured.cents) <= kVelocityRegisterCents;
            r.blocked = near ? "" : "register";
        } else {
            const bool placed =
                usable(r.measured) && std::fabs(r.measured.cents) <= (r.point.half ? kHalfwayCents : kPointCents);
            r.blocked = placed ? std::string() : r.point.half ? "halfway" : !blocked.empty() ? blocked : "search";
        }
        if (!r.measured.speaks && r.blocked != "silent")
            r.blocked = "silent";
    }
    for (const auto& [k, v] : t.moved)
        if (v != startValue(setup, k))
            result.values[k] = v;
    return result;
}

std::vector<CalibrationPoint> measurePoints(const PointLoopSetup& setup, int note, const std::vector<PointSpec>& points)
{
    const Tables t{setup, {}};
    std::vector<std::function<CalibrationPoint()>> jobs;
    for (const PointSpec& p : points)
        jobs.push_back([&setup, &t, note, p] { return renderPoint(setup, note, p, t.edits(note, p)); });
    return runJobs<CalibrationPoint>(jobs, setup.threads);
}

std::string formatPointReport(const std::vector<PointResult>& points, int firstMidiNote, int rate)
{
    std::string out = format("# Calibration points at %d Hz: intensity layer / 8, zeta 0.5 + 0.2 x zeta layer, "
                             "played as in expert mode; pitch read after 0.5 s from two octaves below.\n",
                             rate);
    out += "note\tmidi\tlayer\tzeta\tvelocity\tspeaks\tin_register\tcents\tlevel_db\tonset_ms\tentry\tblocked\n";
    struct Count {
        int points = 0, within5 = 0, within10 = 0, inRegister = 0, speaking = 0, prompt = 0;
        int halfway = 0, halfwayWithin10 = 0, halfwayInRegister = 0;
        int velocity = 0, velocityInRegister = 0, velocityWithin50 = 0;
    };
    std::map<int, Count> perNote;
    for (const PointResult& r : points) {
        const CalibrationPoint& m = r.measured;
        out += format("%d\t%d\t%s\t%.1f\t%d\t%s\t%s\t%.1f\t%.2f\t%.1f\t%s\t%s\n", r.note, r.note + firstMidiNote - 1,
                      r.point.plain > 0 ? format("v%d", r.point.plain).c_str()
                                        : format(r.point.half ? "%d.5" : "%d", r.point.layer).c_str(),
                      0.5 + 0.2 * r.point.zeta, m.velocity, m.speaks ? "yes" : "no",
                      m.inRegister ? "yes" : "no", m.cents, m.levelDb, m.onsetMs, r.entry.empty() ? "-" : r.entry.c_str(),
                      r.blocked.empty() ? "-" : r.blocked.c_str());
        Count& c = perNote[r.note];
        const bool placed = m.speaks && m.inRegister;
        if (r.point.plain > 0) {
            ++c.velocity;
            c.velocityInRegister += placed && std::fabs(m.cents) <= kVelocityRegisterCents;
            c.velocityWithin50 += placed && std::fabs(m.cents) <= 50.0;
            continue;
        }
        if (r.point.half) {
            ++c.halfway;
            c.halfwayWithin10 += placed && std::fabs(m.cents) <= 10.0;
            c.halfwayInRegister += placed;
            continue;
        }
        ++c.points;
        c.within5 += placed && std::fabs(m.cents) <= 5.0;
        c.within10 += placed && std::fabs(m.cents) <= 10.0;
        c.inRegister += placed;
        c.speaking += m.speaks;
        c.prompt += placed && m.onsetMs <= 100.0;
    }
    out += "# per note: points, within 5 cents, within 10, in register, speaking, in register within 100 ms; "
           "halfway points, within 10 cents, in register; velocity points (velocities 20 .. 127 outside expert mode, "
           "as the factory keyboard set-up plays), in register (within 150 cents), within 50 cents\n";
    Count total;
    for (const auto& [note, c] : perNote) {
        out += format("# note %d (MIDI %d): %d %d %d %d %d %d; %d %d %d; %d %d %d\n", note, note + firstMidiNote - 1,
                      c.points, c.within5, c.within10, c.inRegister, c.speaking, c.prompt, c.halfway, c.halfwayWithin10,
                      c.halfwayInRegister, c.velocity, c.velocityInRegister, c.velocityWithin50);
        total.points += c.points;
        total.within5 += c.within5;
        total.within10 += c.within10;
        total.inRegister += c.inRegister;
        total.speaking += c.speaking;
        total.prompt += c.prompt;
        total.halfway += c.halfway;
        total.halfwayWithin10 += c.halfwayWithin10;
        total.halfwayInRegister += c.halfwayInRegister;
        total.velocity += c.velocity;
        total.velocityInRegister += c.velocityInRegister;
        total.velocityWithin50 += c.velocityWithin50;
    }
    out += format("# total: %d points, %d within 5 cents, %d within 10, %d in register, %d speaking, %d within 100 ms; "
                  "%d halfway, %d within 10 cents, %d in register; %d velocity points, %d in register (150), %d within 50 cents\n",
                  total.points, total.within5, total.within10, total.inRegister, total.speaking, total.prompt,
                  total.halfway, total.halfwayWithin10, total.halfwayInRegister, total.velocity,
                  total.velocityInRegister, total.velocityWithin50);
    return out;
}

} // namespace saxdata
