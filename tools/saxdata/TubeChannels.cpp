/*
 * Makes tube mode data meet quoted facts and then measures how well it does. readChannelFacts and
 * readChannelRules turn parameters into checked facts, and the later functions index arrays on the
 * strength of those checks. fitCounts adjusts frequencies, makeChannels derives the second
 * mouthpiece channel from the first, and imposeBounds scales whole mode shapes, which leaves the
 * ratio between the channels as it was. validateTubeFacts changes nothing and returns one row per
 * check. Modes are numbered from the layout's firstModeNumber in facts and messages, but from 0 in
 * the arrays, hence the many "- first" and "+ first".
 */
#include "TubeChannels.h"

#include "Params.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace saxdata {

namespace {

std::string num(double v)
{
    return format("%.6g", v);
}

bool contains(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

} // namespace

// Lines up one shape's values for reading along the tube. With signsAlongColumn set, channel 0 of
// the mouthpiece comes first, in order of station, and the bore points follow; otherwise the line
// holds the bore points alone.
std::vector<double> signLine(const std::vector<double>& shape, const Layout& l)
{
    std::vector<double> line;
    if (l.signsAlongColumn) {
        std::vector<int> sections(l.stations.size());
        for (std::size_t i = 0; i < sections.size(); ++i)
            sections[i] = static_cast<int>(i);
        // Sorts section indices rather than stations, since pointOf needs the index. The stable
        // sort keeps sections at equal stations in layout order.
        std::stable_sort(sections.begin(), sections.end(), [&](int a, int b) { return l.stations[a] < l.stations[b]; });
        for (int sec : sections)
            if (int p = l.pointOf(sec, 0); p >= 0)
                line.push_back(shape[p]);
    }
    line.insert(line.end(), shape.begin() + l.firstBorePoint(), shape.end());
    return line;
}

// Largest magnitude over the points before the bore, whatever their channel. validateTubeFacts
// measures channel differences against it.
double mouthpiecePeak(const std::vector<double>& shape, const Layout& l)
{
    double peak = 0.0;
    for (int p = 0; p < l.firstBorePoint(); ++p)
        peak = std::max(peak, std::fabs(shape[p]));
    return peak;
}

double boreRms(const std::vector<double>& shape, const Layout& l)
{
    double sum = 0.0;
    for (int p = l.firstBorePoint(); p < l.points(); ++p)
        sum += shape[p] * shape[p];
    return std::sqrt(sum / l.borePoints);
}

// Fills f from the parameters and fails on the first contradiction. Keys that are absent leave the
// matching facts at their defaults. General facts are read first, because a layout without two
// channels may still have them.
void readChannelFacts(const Params& p, const Layout& l, TubeFacts& f)
{
    const int first = l.firstModeNumber, last = l.firstModeNumber + l.modes - 1;
    auto mode = [&](const char* key, double m) {
        // Mode numbers arrive as doubles, so 3.5 is refused here before the cast could turn it
        // into 3.
        if (m != std::floor(m) || m < first || m > last)
            p.fail(key, format("mode %.6g outside %d..%d", m, first, last));
        return static_cast<int>(m);
    };
    if (p.has("smooth_join")) {
        const std::string w = p.word("smooth_join");
        if (w != "on" && w != "off")
            p.fail("smooth_join", "expected on or off, found " + w);
        f.smoothJoin = w == "on";
    }
    if (p.has("max_gap")) {
        f.maxGap = p.number("max_gap");
        // Written as a negated comparison so that NaN fails too. Once read, the value is above 0,
        // which is what validateTubeFacts tests before it checks gaps.
        if (!(f.maxGap > 0.0))
            p.fail("max_gap", format("must be positive, found %.6g", f.maxGap));
    }
    auto bounds = [&](const char* key, std::vector<TubeFacts::Bound>& out) {
        // A row is FROM TO MIN MAX, with both mode numbers included in the range.
        for (const auto& r : p.rows(key, 4)) {
            TubeFacts::Bound b{mode(key, r[0]), mode(key, r[1]), r[2], r[3]};
            if (b.from > b.to || !(b.min < b.max))
                p.fail(key, format("expected FROM <= TO and MIN < MAX, found %d %d %.6g %.6g", b.from, b.to, b.min,
                                   b.max));
            out.push_back(b);
        }
    };
    bounds("bore_rms", f.boreRms);
    bounds("mode_range", f.modeRanges);
    // imposeBounds divides the maximum by a shape's highest value and the minimum by its lowest.
    // Bounds on either side of zero keep both ratios positive.
    for (const auto& b : f.modeRanges)
        if (!(b.min < 0.0 && b.max > 0.0))
            p.fail("mode_range", format("modes %d to %d: expected a negative minimum and a positive maximum", b.from,
                                        b.to));

    const bool twoChannels = l.channels() == 2;
    const bool quotesChannels = p.has("channel_modes") || p.has("opposite_channels") || p.has("equal_channels") ||
                                p.has("mixed_channels") || p.has("same_channels_within");
    if (!quotesChannels)
        return;
    if (!twoChannels)
        p.fail("channel_modes", "channel facts need a layout of two mouthpiece channels (mouthpiece_channels)");
    // makeChannels and validateTubeFacts use pointOf for both channels of each section as an index
    // without testing it, so a missing point has to be caught here.
    for (int sec = 0; sec < static_cast<int>(l.stations.size()); ++sec)
        if (l.pointOf(sec, 0) < 0 || l.pointOf(sec, 1) < 0)
            p.fail("mouthpiece_channels", format("section %d lacks a point in one of the two channels", sec));
    auto range = p.numbers("channel_modes", 2);
    f.channelFrom = mode("channel_modes", range[0]);
    f.channelTo = mode("channel_modes", range[1]);
    if (f.channelFrom > f.channelTo)
        p.fail("channel_modes", "the range runs backwards");
    // Both tolerances are fractions of a mode's mouthpiece peak: 0.05 allows the channels to
    // differ by 5 % of it.
    f.sameWithin = p.number("same_channels_within");
    f.oppositeWithin = p.number("opposite_channels_within");
    if (!(f.sameWithin > 0.0 && f.sameWithin < 1.0) || !(f.oppositeWithin > 0.0 && f.oppositeWithin < 1.0))
        p.fail("same_channels_within", "tolerances must lie in (0, 1)");
    auto list = [&](const char* key, std::vector<int>& out) {
        if (!p.has(key))
            return;
        // A listed mode must lie in the classified range and appear once in its list. The checks
        // further down also keep the three lists apart, so a mode has one class.
        for (double m : p.numbers(key)) {
            const int k = mode(key, m);
            if (k < f.channelFrom || k > f.channelTo)
                p.fail(key, format("mode %d is not among the classified modes %d..%d", k, f.channelFrom, f.channelTo));
            if (contains(out, k))
                p.fail(key, format("mode %d listed twice", k));
            out.push_back(k);
        }
    };
    list("equal_channels", f.equalChannels);
    list("opposite_channels", f.oppositeChannels);
    for (const auto& r : p.rows("mixed_channels", 2)) {
        const int k = mode("mixed_channels", r[0]);
        if (k < f.channelFrom || k > f.channelTo)
            p.fail("mixed_channels", format("mode %d is not among the classified modes", k));
        // A mixed mode must differ from both other patterns. With sameWithin 0.05 a factor of 1.03
        // is refused, as it is just 0.03 away from a plain repeat; 1.5 passes if it is also clear
        // of -1.
        if (std::fabs(r[1] - 1.0) <= f.sameWithin || std::fabs(r[1] + 1.0) <= f.oppositeWithin)
            p.fail("mixed_channels", format("mode %d: factor %.6g makes a repeat or a negation", k, r[1]));
        f.mixedChannels.push_back({k, r[1]});
    }
    for (int k : f.equalChannels)
        if (contains(f.oppositeChannels, k))
            p.fail("equal_channels", format("mode %d is also listed opposite", k));
    for (const auto& [k, factor] : f.mixedChannels)
        if (contains(f.oppositeChannels, k) || contains(f.equalChannels, k))
            p.fail("mixed_channels", format("mode %d is also listed equal or opposite", k));
}

ChannelRules readChannelRules(const Params& p)
{
    ChannelRules r;
    if (p.has("channel_deviation")) {
        // The share of the tolerance that makeChannels may use up. Below 1 the made values stay
        // inside the tolerance; 0 makes plain repeats and negations exact.
        r.deviation = p.number("channel_deviation");
        if (!(r.deviation >= 0.0 && r.deviation < 1.0))
            p.fail("channel_deviation", format("must lie in [0, 1), found %.6g", r.deviation));
    }
    if (p.has("prescale_quoted"))
        r.prescale = p.integer("prescale_quoted") != 0;
    return r;
}

// Writes adjusted frequencies into f, which must already have room for as many entries as model,
// and returns a report line. Quoted modes become anchors with fixed frequencies; the others follow
// by interpolation. Where a count still fails, the mode next to the limit becomes an anchor too
// and the interpolation runs again.
std::string fitCounts(std::vector<double>& f, const std::vector<double>& model, const TubeFacts& facts, int first)
{
    const int n = static_cast<int>(model.size());
    std::map<int, double> anchors; // index -> frequency
    for (const auto& q : facts.frequencies)
        anchors[q.mode - first] = q.hz;
    // The ratio is interpolated over the model's log frequency, which keeps the order of
    // the model's modes while the ratio changes less than the frequency between anchors.
    auto interpolate = [&] {
        std::vector<double> at, lr;
        // The map iterates by index, so `at` ascends as long as the model's frequencies do. Values
        // of zero or less have no logarithm and are left out.
        for (const auto& [i, hz] : anchors)
            if (hz > 0.0 && model[i] > 0.0) {
                at.push_back(std::log(model[i]));
                lr.push_back(std::log(hz / model[i]));
            }
        for (int i = 0; i < n; ++i) {
            double r = 0.0;
            // A model frequency of zero or less sorts before the anchors and takes the first one's
            // ratio, which leaves a zero at zero.
            const double x = model[i] > 0.0 ? std::log(model[i]) : -1e300;
            if (!at.empty()) {
                // Outside the anchors the nearest ratio holds unchanged. This also guarantees that
                // the search for k below stops, as x is then under the last anchor.
                if (x <= at.front())
                    r = lr.front();
                else if (x >= at.back())
                    r = lr.back();
                else {
                    std::size_t k = 1;
                    while (at[k] < x)
                        ++k;
                    // Suppose the model's 100 Hz is anchored at 110 and its 400 Hz at 400. For 200
                    // Hz, t is 0.5 and r is half of log 1.1, a factor of about 1.0488, so the
                    // result is 209.762 Hz.
                    const double t = (x - at[k - 1]) / (at[k] - at[k - 1]);
                    r = (1.0 - t) * lr[k - 1] + t * lr[k];
                }
            }
            f[i] = round6(model[i] * std::exp(r));
        }
        // Set last, so anchored modes carry their exact value and not a product rounded through
        // the logarithm. Anchors left out of the ratios above get their value here as well.
        for (const auto& [i, hz] : anchors)
            f[i] = hz;
    };
    std::string added;
    // A new anchor shifts its neighbours and can upset another count, so the counts are tested
    // again after each interpolation until a pass adds nothing, with 64 passes as the cap.
    for (int pass = 0; pass < 64; ++pass) {
        interpolate();
        bool changed = false;
        for (const auto& c : facts.counts) {
            // c.below modes lie below the limit: index c.below - 1 below it, c.below at or above.
            if (c.below > 0 && f[c.below - 1] >= c.limit && !anchors.count(c.below - 1)) {
                // Just under the limit, far enough to survive rounding to six digits: for 1000 Hz
                // the mode goes to 999.8, and its counterpart below goes to 1000.2. Modes that are
                // anchors already, quoted ones included, are not moved.
                anchors[c.below - 1] = round6(c.limit * (1.0 - 2e-4));
                added += format(" %d (%.6g Hz)", c.below - 1 + first, anchors[c.below - 1]);
                changed = true;
            }
            if (c.below < n && f[c.below] < c.limit && !anchors.count(c.below)) {
                anchors[c.below] = round6(c.limit * (1.0 + 2e-4));
                added += format(" %d (%.6g Hz)", c.below + first, anchors[c.below]);
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    return "  frequencies: every quoted frequency set exactly; the others scaled by a ratio interpolated\n"
           "  over the model's log frequency between anchors: the quoted modes and, where a count would fail,\n"
           "  the mode at its limit:" +
           (added.empty() ? std::string(" none") : added) + "\n";
}

// Overwrites channel 1 of each shape with channel 0 times a sign and a factor, plus a small
// deviation where the mode's class allows one. Channel 0 is read and not changed, so it has to be
// final by then. Returns an empty string, with the shapes untouched, when the layout or the facts
// give no channels to make.
std::string makeChannels(std::vector<std::vector<double>>& shapes, const std::vector<double>& frequencies,
                         const Layout& l, const TubeFacts& f, const ChannelRules& rules)
{
    if (l.channels() != 2 || f.channelTo < f.channelFrom)
        return "";
    const int first = l.firstModeNumber;
    const int sections = static_cast<int>(l.stations.size());
    // The frequency at which the deviation reaches full size; the floor keeps the division below
    // away from zero.
    const double top = std::max(frequencies[static_cast<std::size_t>(f.channelTo - first)], 1e-9);
    int equal = 0, same = 0, opposite = 0, mixed = 0;
    for (int i = 0; i < static_cast<int>(shapes.size()); ++i) {
        auto& s = shapes[static_cast<std::size_t>(i)];
        const int m = i + first;
        double peak = 0.0;
        // The peak of channel 0 alone. The one used in validation also covers channel 1, so it is
        // at least as large and a stray measured there comes out no larger.
        for (int sec = 0; sec < sections; ++sec)
            peak = std::max(peak, std::fabs(s[l.pointOf(sec, 0)]));
        const bool classified = m >= f.channelFrom && m <= f.channelTo;
        const auto mixedAt = std::find_if(f.mixedChannels.begin(), f.mixedChannels.end(),
                                          [&](const auto& e) { return e.first == m; });
        double sign = 1.0, tolerance = f.sameWithin, factor = 1.0;
        // Modes outside the classified range are copied exactly and counted as equal. An opposite
        // or mixed listing overrides this in the branches below.
        bool exact = !classified || contains(f.equalChannels, m);
        if (contains(f.oppositeChannels, m)) {
            sign = -1.0;
            tolerance = f.oppositeWithin;
            exact = false;
            ++opposite;
        } else if (mixedAt != f.mixedChannels.end()) {
            factor = mixedAt->second;
            exact = true;
            ++mixed;
        } else if (exact) {
            ++equal;
        } else {
            ++same;
        }
        // The deviation grows with the mode's frequency and runs across the sections.
        const double g = std::clamp(frequencies[static_cast<std::size_t>(i)] / top, 0.0, 1.0);
        for (int sec = 0; sec < sections; ++sec) {
            // Runs evenly from -1 at the first section to 1 at the last, so three sections get -1,
            // 0 and 1; a single section gets 0.
            const double across = sections > 1 ? 2.0 * sec / (sections - 1) - 1.0 : 0.0;
            const double c0 = s[l.pointOf(sec, 0)];
            // With deviation 0.5, tolerance 0.04, peak 2, g 1 and across 1 this adds 0.04, which
            // is 2 % of the peak where 4 % is allowed.
            const double deviation = exact ? 0.0 : rules.deviation * tolerance * peak * g * across;
            s[l.pointOf(sec, 1)] = sign * factor * c0 + deviation;
        }
    }
    // Has to follow the loop above, which would otherwise overwrite the quoted values of channel
    // 1.
    for (const auto& v : f.values)
        if (v.point < l.firstBorePoint() && l.channelOf(v.point) == 1)
            shapes[static_cast<std::size_t>(v.mode - first)][v.point] = v.value;
    return format("  channels: channel 1 of modes %d to %d made from channel 0: %d repeated exactly (the listed "
                  "equal modes and the modes outside the range), %d repeated, %d negated (deviating by up to %.3g of "
                  "their tolerance, growing with frequency), %d mixed; quoted values of channel 1 set over them\n",
                  f.channelFrom, f.channelTo, equal, same, opposite, rules.deviation, mixed);
}

// Scales unlocked shapes into the rms bounds first and the value ranges second. A shape is
// multiplied as a whole, mouthpiece included, so its form and the relation between its channels
// survive. `locked` is indexed like shapes, and its marked modes are left alone.
std::string imposeBounds(std::vector<std::vector<double>>& shapes, const Layout& l, const TubeFacts& f,
                         const std::vector<bool>& locked)
{
    const int first = l.firstModeNumber;
    std::string report;
    if (!f.boreRms.empty()) {
        int scaled = 0;
        for (int i = 0; i < static_cast<int>(shapes.size()); ++i) {
            if (locked[static_cast<std::size_t>(i)])
                continue;
            const int m = i + first;
            double lo = 0.0, hi = 1e300;
            // When several rows cover a mode, the tightest bounds of them all apply. If lo and hi
            // keep their start values, no row covers it and the mode is skipped.
            for (const auto& b : f.boreRms)
                if (m >= b.from && m <= b.to) {
                    lo = std::max(lo, b.min);
                    hi = std::min(hi, b.max);
                }
            if (lo == 0.0 && hi == 1e300)
                continue;
            auto& s = shapes[static_cast<std::size_t>(i)];
            const double rms = boreRms(s, l);
            // A shape with no bore motion cannot be scaled to a target, and dividing by its rms
            // would fail.
            if (!(rms > 0.0))
                continue;
            // Inside the bounds by a margin that the rounding to six digits keeps.
            const double target = std::clamp(rms, lo * (1.0 + 1e-4), hi * (1.0 - 1e-4));
            if (target != rms) {
                for (double& v : s)
                    v *= target / rms;
                ++scaled;
            }
        }
        report += format("  bore rms: %d unquoted modes scaled into their bounds\n", scaled);
    }
    for (const auto& b : f.modeRanges) {
        int scaled = 0;
        std::vector<bool> mine(shapes.size(), false);
        for (int m = b.from; m <= b.to; ++m) {
            const auto i = static_cast<std::size_t>(m - first);
            if (locked[i])
                continue;
            mine[i] = true;
            auto& s = shapes[i];
            auto [lo, hi] = std::minmax_element(s.begin(), s.end());
            // The largest factor up to 1 that meets both bounds. For bounds -2 and 4, a shape from
            // -3 to 5 gives 4/5 and 2/3; the smaller wins, and the shape then runs from -2 to
            // 3.33. The tiny constants keep a side without values of its sign from limiting
            // anything.
            const double k = std::min({1.0, b.max / std::max(*hi, 1e-300), b.min / std::min(*lo, -1e-300)});
            if (k < 1.0) {
                for (double& v : s)
                    v *= k;
                ++scaled;
            }
        }
        report += format("  modes %d to %d: %d scaled into %s .. %s\n", b.from, b.to, scaled, num(b.min).c_str(),
                         num(b.max).c_str());
        // The mode whose largest magnitude lies nearest to the bound reaches it.
        for (int pass = 0; pass < 2; ++pass) {
            const double bound = pass == 0 ? b.max : b.min;
            int chosen = -1;
            double best = 1e300, scale = 1.0;
            for (std::size_t i = 0; i < shapes.size(); ++i) {
                if (!mine[i])
                    continue;
                auto [lo, hi] = std::minmax_element(shapes[i].begin(), shapes[i].end());
                // Keeps its sign, so the factor k can be negative and turn the shape over. For
                // bounds -2 and 4, a shape from -1 to 0.5 has peak -1 and k = -4 in the first
                // pass, and ends up running from -2 to 4.
                const double peak = std::fabs(*hi) >= std::fabs(*lo) ? *hi : *lo;
                if (peak == 0.0)
                    continue;
                const double k = bound / peak;
                // A negative k swaps the low and high ends, hence the min and max of both
                // products. A mode that would break the opposite bound is passed over.
                const double otherLo = std::min(*lo * k, *hi * k), otherHi = std::max(*lo * k, *hi * k);
                if (otherLo < b.min - 1e-9 || otherHi > b.max + 1e-9)
                    continue;
                // Distance as a ratio, so halving and doubling count as equally far; the mode that
                // needs the least scaling wins.
                const double d = std::fabs(std::log(std::fabs(k)));
                if (d < best) {
                    best = d;
                    chosen = static_cast<int>(i);
                    scale = k;
                }
            }
            if (chosen < 0)
                continue;
            for (double& v : shapes[static_cast<std::size_t>(chosen)])
                v *= scale;
            // Takes the mode out of the second pass, which could otherwise rescale it and lose the
            // bound it has just reached.
            mine[static_cast<std::size_t>(chosen)] = false;
            report += format("  mode %d: scaled by %.6g so that its %s is %s\n", chosen + first, scale,
                             pass == 0 ? "peak" : "trough", num(bound).c_str());
        }
    }
    return report;
}

// Measures the finished data against the facts without relying on what the other functions did. A
// row holds the description, the verdict, the expected text and the text found. Failures become
// rows too, so the caller gets the full list.
std::vector<Check> validateTubeFacts(const TubeData& d, const Layout& l, const TubeFacts& f)
{
    std::vector<Check> out;
    const int first = l.firstModeNumber;
    const int modes = static_cast<int>(d.frequencies.size());
    // Starts at index 1, so counts[0] gets no row here.
    for (std::size_t k = 1; k < f.counts.size(); ++k) {
        const auto& c = f.counts[k];
        const int below = static_cast<int>(std::count_if(d.frequencies.begin(), d.frequencies.end(),
                                                         [&](double x) { return x < c.limit; }));
        out.push_back({"modes below " + num(c.limit) + " Hz", below == c.below, std::to_string(c.below),
                       std::to_string(below)});
    }
    if (f.maxGap > 0.0) {
        double gap = 0.0;
        int where = 1;
        // i is the upper mode of a pair, so `where` names the gap between modes where - 1 and
        // where.
        for (int i = 1; i < modes; ++i)
            if (d.frequencies[static_cast<std::size_t>(i)] - d.frequencies[static_cast<std::size_t>(i - 1)] > gap) {
                gap = d.frequencies[static_cast<std::size_t>(i)] - d.frequencies[static_cast<std::size_t>(i - 1)];
                where = i;
            }
        out.push_back({"widest gap between neighbouring modes", gap <= f.maxGap + 1e-9, "at most " + num(f.maxGap) + " Hz",
                       format("%.6g Hz (modes %d, %d)", gap, where - 1 + first, where + first)});
    }
    auto shape = [&](int m) -> const std::vector<double>& { return d.shapes[static_cast<std::size_t>(m - first)]; };
    for (const auto& b : f.boreRms) {
        double lo = 1e300, hi = 0.0;
        int atLo = b.from, atHi = b.from;
        for (int m = b.from; m <= b.to; ++m) {
            const double r = boreRms(shape(m), l);
            if (r < lo) {
                lo = r;
                atLo = m;
            }
            if (r > hi) {
                hi = r;
                atHi = m;
            }
        }
        out.push_back({format("bore rms of modes %d to %d", b.from, b.to), lo >= b.min && hi <= b.max,
                       num(b.min) + " .. " + num(b.max),
                       format("%s (mode %d) .. %s (mode %d)", num(lo).c_str(), atLo, num(hi).c_str(), atHi)});
    }
    for (const auto& b : f.modeRanges) {
        double lo = 1e300, hi = -1e300;
        for (int m = b.from; m <= b.to; ++m)
            for (double v : shape(m)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        // The range must stay inside its bounds and also come within 1 % of both. For -2 and 4,
        // the lowest value has to lie between -2 and -1.98 and the highest between 3.96 and 4.
        const bool pass = lo >= b.min && hi <= b.max && lo <= 0.99 * b.min && hi >= 0.99 * b.max;
        out.push_back({format("value range of modes %d to %d", b.from, b.to), pass,
                       "about " + num(b.min) + " .. " + num(b.max), num(lo) + " .. " + num(hi)});
    }
    if (f.channelTo < f.channelFrom || l.channels() != 2)
        return out;
    const int sections = static_cast<int>(l.stations.size());
    // The largest difference between channel 1 and channel 0 times sign, as a fraction of the
    // mouthpiece peak; a mode without mouthpiece motion counts as 0. Sign 1 tests for a repeat, -1
    // for a negation.
    auto strays = [&](int m, double sign) {
        const auto& s = shape(m);
        const double peak = mouthpiecePeak(s, l);
        double worst = 0.0;
        for (int sec = 0; sec < sections; ++sec)
            worst = std::max(worst, std::fabs(s[l.pointOf(sec, 1)] - sign * s[l.pointOf(sec, 0)]));
        return peak > 0.0 ? worst / peak : 0.0;
    };
    {
        std::string found = "all equal";
        bool pass = true;
        for (int m : f.equalChannels)
            if (pass && strays(m, 1.0) != 0.0) {
                pass = false;
                found = format("mode %d strays %.3g of its peak", m, strays(m, 1.0));
            }
        out.push_back({"channels equal in the listed modes", pass, "channel 1 = channel 0", found});
    }
    {
        double worst = 0.0;
        int at = f.channelFrom, count = 0;
        for (int m = f.channelFrom; m <= f.channelTo; ++m) {
            // Modes listed as equal stay in this check and in its count; just the opposite and
            // mixed ones are left out.
            if (contains(f.oppositeChannels, m) ||
                std::any_of(f.mixedChannels.begin(), f.mixedChannels.end(), [&](const auto& e) { return e.first == m; }))
                continue;
            ++count;
            if (strays(m, 1.0) > worst) {
                worst = strays(m, 1.0);
                at = m;
            }
        }
        out.push_back({format("channel 1 repeats channel 0 (%d modes)", count), worst <= f.sameWithin,
                       "within " + num(100.0 * f.sameWithin) + " % of the mouthpiece peak",
                       format("%.4g %% (mode %d)", 100.0 * worst, at)});
    }
    {
        double worst = 0.0;
        // With an empty list the check passes with a worst value of 0 and names mode 0.
        int at = f.oppositeChannels.empty() ? 0 : f.oppositeChannels.front();
        for (int m : f.oppositeChannels)
            if (strays(m, -1.0) > worst) {
                worst = strays(m, -1.0);
                at = m;
            }
        out.push_back({format("channel 1 negates channel 0 (%zu modes)", f.oppositeChannels.size()),
                       worst <= f.oppositeWithin, "within " + num(100.0 * f.oppositeWithin) + " % of the mouthpiece peak",
                       format("%.4g %% (mode %d)", 100.0 * worst, at)});
    }
    for (const auto& [m, factor] : f.mixedChannels) {
        // The peak covers both channels, so a factor of 1.5 strays from a repeat by 0.5 / 1.5,
        // about 0.33, and not by 0.5. This makes the test stricter than the one on the bare factor
        // in readChannelFacts for factors beyond 1.
        const double asRepeat = strays(m, 1.0), asNegation = strays(m, -1.0);
        out.push_back({format("mode %d follows neither channel pattern", m),
                       asRepeat > f.sameWithin && asNegation > f.oppositeWithin, "neither repeat nor negation",
                       format("%.3g of its peak from a repeat, %.3g from a negation", asRepeat, asNegation)});
    }
    return out;
}

} // namespace saxdata
