/*
 * Predicts the impedance peaks of the tube with its holes coupled in, and solves open-hole
 * positions that bring the chosen peak onto each note. Constants come from Params; ImpedanceModel
 * turns them and the tube modes into one-sample coefficients, couplings() turns a HoleSetting into
 * mode weights, and impedance() solves the hole forces at one frequency. notePeaks lists the peaks
 * around chosen notes, while tuneOpenHoles runs a root search over peak() and then writes the
 * report and the anchors. Note indices start at 1, and the model and NoteTables keep references,
 * so the tube and voicing data must outlive them.
 */
#include "LinearTuner.h"

#include "Params.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace saxdata {

namespace {

// Positive means sharp of the target: 880 against 440 gives +1200. Both arguments must be
// positive.
double cents(double f, double target) { return 1200.0 * std::log2(f / target); }

// Value of a layered table at an intensity, as the patch's lookups read it.
double layered(const VoicingTable& t, int notes, double intensity, int note)
{
    if (t.layers == 1)
        return t.values[note - 1];
    // Intensity 0..1 is spread over the layers: with 4 layers, 0.5 gives x = 1.5, so layers 1 and
    // 2 count half each. Holding l to layers - 2 makes intensity 1 read the last layer with weight
    // 1 instead of reaching past the table.
    double x = (t.layers - 1) * intensity;
    int l = std::min(t.layers - 2, static_cast<int>(std::floor(x)));
    double w = x - l;
    return (1.0 - w) * t.values[static_cast<std::size_t>(l) * notes + note - 1] +
           w * t.values[static_cast<std::size_t>(l + 1) * notes + note - 1];
}

// The delta table at one intensity layer and a zeta value.
double delta(const VoicingTable& t, int notes, int layer, double zeta, int note)
{
    // Zeta layers stand 0.2 apart from 0.5 upwards: zeta 0.6 gives y = 0.5, the middle between
    // layers 0 and 1, and 0.9 gives y = 2, which is layer 2 in full. Only z is limited, not u, so
    // a zeta outside 0.5..0.9 continues the nearest line segment.
    double y = (zeta - 0.5) * 5.0;
    int z = std::min(1, std::max(0, static_cast<int>(std::floor(y))));
    double u = y - z;
    // The zeta layer is the outermost index, then the intensity layer, then the note, which is why
    // the 1-based note is reduced by one.
    auto at = [&](int zz) { return t.values[(static_cast<std::size_t>(zz) * t.layers + layer) * notes + note - 1]; };
    return (1.0 - u) * at(z) + u * at(std::min(z + 1, t.zetaLayers - 1));
}

// Turns a missing table into a ParamError, so callers can bind the result to a reference without a
// check. The reference points into v.
const VoicingTable& table(const VoicingData& v, const char* name)
{
    const VoicingTable* t = v.find(name);
    if (!t)
        throw ParamError(std::string("voicing data: table \"") + name + "\" missing");
    return *t;
}

// The tables the note mapping reads for a note's hole couplings.
struct NoteTables {
    // Looking up all the tables here makes a missing one fail before any note is computed.
    explicit NoteTables(const VoicingData& v)
        : notes(v.notes), positions(table(v, "holes-positions-table")), deltas(table(v, "holes-positions-delta-table")),
          breakpoints(table(v, "mouthpiece-breakpoint-table")), speakerPos(table(v, "speaker-hole-positions-table")),
          speakerWeight(table(v, "speaker-hole-weights-table")), silentPos(table(v, "silent-hole-positions-table")),
          silentWeight(table(v, "silent-hole-weights-table"))
    {
    }
    double intensity(int layer) const
    {
        // The layers are spread evenly over 0..1: with 5 layers, layer 2 stands for 0.5. A single
        // layer would divide by zero, so it counts as intensity 0.
        return positions.layers > 1 ? static_cast<double>(layer) / (positions.layers - 1) : 0.0;
    }
    double position(int layer, int note) const { return positions.values[static_cast<std::size_t>(layer) * notes + note - 1]; }
    // Note `note` at open-hole layer `layer`, its open hole where that layer puts it before the delta entry.
    HoleSetting setting(int note, int layer) const
    {
        HoleSetting s;
        // The breakpoint table may have another number of layers than the positions table, so it
        // is read by intensity and not by layer index. The speaker and silent hole tables are read
        // by note alone.
        s.breakpoint = layered(breakpoints, notes, intensity(layer), note);
        s.speakerPosition = speakerPos.values[note - 1];
        s.speakerWeight = speakerWeight.values[note - 1];
        s.silentPosition = silentPos.values[note - 1];
        s.silentWeight = silentWeight.values[note - 1];
        s.openPosition = position(layer, note);
        return s;
    }

    int notes;
    const VoicingTable &positions, &deltas, &breakpoints, &speakerPos, &speakerWeight, &silentPos, &silentWeight;
};

} // namespace

// Each key must be present exactly once, since the Params readers throw otherwise; the defaults in
// PatchConstants never stand in for a missing key. The range checks protect later divisions and
// logarithms, such as 1 / sampleRate.
PatchConstants readPatchConstants(const Params& p)
{
    PatchConstants k;
    k.sampleRate = p.number("sample_rate");
    k.constLoss = p.number("tube_const_loss");
    k.freqLoss = p.number("tube_freq_loss");
    k.modesInUse = p.integer("tube_num_modes");
    auto corrector = p.numbers("position_corrector", 2);
    k.correctorOffset = corrector[0];
    k.correctorScale = corrector[1];
    k.holeFrequency = p.number("hole_freq");
    k.holeLoss = p.number("hole_loss");
    k.holeAmplitude = p.number("hole_ampl");
    auto decoded = p.numbers("tube_decoded", 2);
    k.decodedSections = decoded[0];
    k.decodedChannels = decoded[1];
    k.openHoleWeight = p.number("open_hole_weight");
    k.zeta = p.number("zeta");
    k.firstMidiNote = p.integer("first_midi_note");
    k.registerBreak = p.integer("register_break");
    k.tuningReference = p.number("tuning_reference");
    if (!(k.sampleRate > 0.0))
        p.fail("sample_rate", format("must be positive, found %.6g", k.sampleRate));
    if (k.modesInUse < 1)
        p.fail("tube_num_modes", format("must be at least 1, found %d", k.modesInUse));
    if (!(k.holeFrequency > 0.0) || k.holeLoss < 0.0)
        p.fail("hole_freq", "the hole oscillator needs a positive frequency and a loss of at least 0");
    // The section count is later cut to an integer and divided by, so a value below 1 would become
    // zero there.
    if (k.decodedSections < 1.0 || k.decodedChannels < 1.0)
        p.fail("tube_decoded", format("sections and channels must be at least 1, found %.6g %.6g", k.decodedSections,
                                      k.decodedChannels));
    if (!(k.tuningReference > 0.0))
        p.fail("tuning_reference", format("must be positive, found %.6g", k.tuningReference));
    return k;
}

double noteFrequency(const PatchConstants& k, int note)
{
    // Note index 1 is firstMidiNote itself, hence the - 1. With first note 44 and reference 440,
    // index 1 lies 25 semitones under MIDI 69, about 103.8 Hz.
    return k.tuningReference * std::pow(2.0, (note + k.firstMidiNote - 1 - 69) / 12.0);
}

// Over one step of length T the state moves as x' = a x + b v + bx F and v' = c x + d v + bv F,
// with the force F held constant during the step. The cases below are the same solution for
// different damping; they are split because the general formula divides by wd or by w, which can
// be zero.
ImpedanceModel::Mode ImpedanceModel::coefficients(double f, double g, double T)
{
    // The exact one-sample response of x'' + 2g x' + w^2 x = F (unit modal mass).
    Mode m{};
    double w = 2.0 * std::numbers::pi * f;
    if (w != 0.0) {
        double W = std::exp(-g * T), a = 1.0 - g * g / (w * w);
        // A positive a is an underdamped mode that oscillates (sin, cos), a negative one is
        // overdamped and only decays (sinh, cosh). At exactly zero wd vanishes, so the last branch
        // uses the limits S = T and K = 1.
        if (a > 0.0 || a < 0.0) {
            double wd = w * std::sqrt(std::fabs(a));
            double S = a > 0.0 ? std::sin(wd * T) / wd : std::sinh(wd * T) / wd;
            double K = a > 0.0 ? std::cos(wd * T) : std::cosh(wd * T);
            m.a = W * (K + g * S);
            m.b = W * S;
            m.c = -w * w * W * S;
            m.d = W * (K - g * S);
            m.bx = (1.0 - m.a) / (w * w);
            m.bv = m.b;
        } else {
            m.a = W * (1.0 + g * T);
            m.b = T * W;
            m.c = -w * w * T * W;
            m.d = W * (1.0 - g * T);
            m.bx = (1.0 - W * (1.0 + g * T)) / (w * w);
            m.bv = T * W;
        }
    } else {
        // Without a restoring force the mass only drifts and slows down, so position keeps its
        // full value (a = 1) and does not act on speed (c = 0). With g = 0 as well, the quotients
        // are replaced by their limits T and T * T / 2.
        double E = std::exp(-2.0 * g * T);
        double P = g != 0.0 ? (1.0 - E) / (2.0 * g) : T;
        m.bx = g != 0.0 ? (E - 1.0 + 2.0 * g * T) / (4.0 * g * g) : T * T / 2.0;
        m.a = 1.0;
        m.b = P;
        m.c = 0.0;
        m.d = E;
        m.bv = P;
    }
    return m;
}

// Keeps a reference to the tube but a copy of the constants. Changing the tube's frequencies
// afterwards does not update modes_, since the coefficients are computed once here.
ImpedanceModel::ImpedanceModel(const TubeData& tube, const PatchConstants& k) : tube_(tube), k_(k)
{
    const double T = 1.0 / k.sampleRate;
    // Never takes more modes than the tube data holds, even when the constants ask for more.
    int used = std::min<int>(k.modesInUse, static_cast<int>(tube.frequencies.size()));
    for (int m = 0; m < used; ++m) {
        double f = tube.frequencies[m];
        // Loss rises with the root of the frequency: with the default constants a 400 Hz mode gets
        // 0.1 + 0.6 * 20 = 12.1.
        modes_.push_back(coefficients(f, k.constLoss + k.freqLoss * std::sqrt(f), T));
    }
    hole_ = coefficients(k.holeFrequency, k.holeLoss, T);
}

// Gives each section the weight 2c - o / n, limited to 0..1, and scales the set so that it sums to
// sqrt(c) when all the weighted points exist. Every channel repeats the same section weights.
std::vector<double> ImpedanceModel::decodedWeights(double c, double sectionsN, double channelsM, int points)
{
    std::vector<double> w(points, 0.0);
    int n = static_cast<int>(sectionsN);
    double f = 1.0 / n;
    double G = std::max(std::floor(n * (2.0 * c - 1.0)) + 1.0, 0.0);
    double H = std::min(static_cast<double>(n - 1), std::floor(2.0 * c * n));
    // D is the sum of the unscaled weights in closed form. For c = 0.5 with 4 sections and 2
    // channels, G = 1 and H = 3, so D = 2 * (1 + 0.5 * 3 * 1) = 5, which matches two channels of
    // 1, 0.75, 0.5 and 0.25.
    double D = channelsM * (G + 0.5 * (1.0 + H - G) * (4.0 * c - H * f - G * f));
    double S = std::sqrt(c) / D;
    for (int o = 0; o < sectionsN; ++o) {
        double weight = std::min(std::max(2.0 * c - o * f, 0.0), 1.0);
        // Channels follow one another in blocks of n points: with 4 sections, channel 1 starts at
        // point 4. Entries past the last point are dropped.
        for (int i = 0; i < channelsM; ++i)
            if (o + i * n < points)
                w[o + i * n] = weight * S;
    }
    return w;
}

std::vector<double> ImpedanceModel::accessShape(double u) const
{
    std::vector<double> out(modes_.size());
    const int P = tube_.points;
    double x = std::clamp(u, 0.0, 1.0) * (P - 1);
    // Stopping at P - 2 keeps k + 1 inside the shape. With 101 points, u = 0.505 gives x = 50.5
    // and half of points 50 and 51; u = 1 gives k = 99 with the full weight on point 100.
    int k = std::min(P - 2, static_cast<int>(std::floor(x)));
    double wk = k + 1 - x, wk1 = x - k;
    for (std::size_t m = 0; m < modes_.size(); ++m)
        out[m] = wk * tube_.shapes[m][k] + wk1 * tube_.shapes[m][k + 1];
    return out;
}

std::vector<double> ImpedanceModel::mouthpieceShape(double breakpoint) const
{
    // The weights depend only on the breakpoint, so they are built once and applied to every mode.
    // The sum below reads at most the first 8 points, which is exactly what 4 sections by 2
    // channels fill.
    auto w = decodedWeights(breakpoint, k_.decodedSections, k_.decodedChannels, tube_.points);
    std::vector<double> out(modes_.size(), 0.0);
    for (std::size_t m = 0; m < modes_.size(); ++m)
        for (int p = 0; p < 8 && p < tube_.points; ++p)
            out[m] += w[p] * tube_.shapes[m][p];
    return out;
}

ImpedanceModel::Couplings ImpedanceModel::couplings(const HoleSetting& s) const
{
    // Accesses: 0 mouthpiece, 1 open hole (tube side), 2 speaker hole, 3 silent hole.
    const double corr0 = k_.correctorOffset, corr1 = k_.correctorScale;
    // The corrector comes after the clamp: with the default constants, 0.5 becomes 0.04255 +
    // 0.47872 = 0.52128. tuneOpenHoles derives its search limits from the same 0.001 and 0.999, so
    // the two places must change together.
    double open = corr0 + corr1 * std::clamp(s.openPosition, 0.001, 0.999);
    double speaker = std::min(0.999, corr0 + corr1 * s.speakerPosition);
    double silent = corr0 + corr1 * s.silentPosition;
    return {{mouthpieceShape(s.breakpoint), accessShape(open), accessShape(speaker), accessShape(silent)},
            {k_.openHoleWeight, s.speakerWeight, s.silentWeight}};
}

std::complex<double> ImpedanceModel::impedance(const HoleSetting& s, double hz) const
{
    // Rebuilds the couplings on each call. Loops over many frequencies, as in peak() and
    // notePeaks, build them once and use the other overload.
    return impedance(couplings(s), hz);
}

// Puts a unit force on the mouthpiece, finds the forces that the three hole couplings answer with,
// and returns the resulting speed at the mouthpiece. G(a, b) is the speed at access a per unit
// force at access b, with the tube's modes summed.
std::complex<double> ImpedanceModel::impedance(const Couplings& cp, double hz) const
{
    const auto& phi = cp.phi;
    const std::complex<double> zi = std::polar(1.0, -2.0 * std::numbers::pi * hz / k_.sampleRate); // z^-1
    auto response = [&](const Mode& m) {
        // Solves the two state equations of a mode for its speed, with zi as the delay of one
        // sample. The force acts within the same sample, so bx and bv carry no delay of their own.
        std::complex<double> det = (1.0 - zi * m.a) * (1.0 - zi * m.d) - zi * zi * m.b * m.c;
        return (zi * m.c * m.bx + (1.0 - zi * m.a) * m.bv) / det;
    };
    Eigen::Matrix4cd G = Eigen::Matrix4cd::Zero();
    Eigen::Vector4d self = Eigen::Vector4d::Zero();
    for (std::size_t m = 0; m < modes_.size(); ++m) {
        std::complex<double> h = response(modes_[m]);
        for (int a = 0; a < 4; ++a) {
            for (int b = a; b < 4; ++b)
                G(a, b) += phi[a][m] * phi[b][m] * h;
            // self is the part of the response that appears at once, within the sample in which
            // the force acts. It is the Y of the coupling equation further down.
            self[a] += phi[a][m] * phi[a][m] * modes_[m].bv;
        }
    }
    // Swapping the two accesses leaves each product unchanged, so only the upper half was summed.
    // The mirror is needed because the system below also reads the lower half.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < a; ++b)
            G(a, b) = G(b, a);
    // The open hole's adhere joins the tube to the hole oscillator: its relative speed
    // adds the oscillator's own response.
    double amp2 = k_.holeAmplitude * k_.holeAmplitude;
    // The amplitude counts twice, once for the force going into the oscillator and once for the
    // speed read back. The oscillator touches only access 1, so no other entry changes.
    G(1, 1) += amp2 * response(hole_);
    self[1] += amp2 * hole_.bv;
    // Weighted adheres (per sample: F = -w x / Y): w v + (1 - w) Y F = 0 at each coupling.
    const double* weights = cp.weights;
    Eigen::Matrix3cd A;
    Eigen::Vector3cd rhs;
    // One row per coupling; the speed caused by the unit force at the mouthpiece moves to the
    // right-hand side. A weight of 0 leaves self * F = 0, so that hole exerts no force and drops
    // out, while a weight of 1 forces the relative speed at the coupling to zero.
    for (int c = 0; c < 3; ++c) {
        for (int d = 0; d < 3; ++d)
            A(c, d) = weights[c] * G(c + 1, d + 1);
        A(c, c) += (1.0 - weights[c]) * self[c + 1];
        rhs[c] = -weights[c] * G(c + 1, 0);
    }
    Eigen::Vector3cd F = A.fullPivLu().solve(rhs);
    // The mouthpiece's direct response plus what the three coupling forces send back to it.
    std::complex<double> z = G(0, 0);
    for (int c = 0; c < 3; ++c)
        z += G(0, c + 1) * F[c];
    return z;
}

// The same sum as self[0] in impedance(), which does not depend on frequency. notePeaks divides by
// it to make heights comparable between settings.
double ImpedanceModel::mouthpieceSelf(const Couplings& cp) const
{
    double self = 0.0;
    for (std::size_t m = 0; m < modes_.size(); ++m)
        self += cp.phi[0][m] * cp.phi[0][m] * modes_[m].bv;
    return self;
}

double ImpedanceModel::peak(const HoleSetting& setting, int which, double floorHz, double ceilingHz) const
{
    // The setting stays the same during the search, so its couplings are computed once for the
    // several hundred evaluations.
    const Couplings s = couplings(setting);
    // Local maxima of |Z| on a 4-cent grid, the chosen one refined by golden section.
    const double step = std::pow(2.0, 4.0 / 1200.0);
    std::vector<double> grid, value;
    for (double f = floorHz; f <= ceilingHz; f *= step) {
        grid.push_back(f);
        value.push_back(std::abs(impedance(s, f)));
    }
    int chosen = -1, found = 0;
    for (std::size_t i = 1; i + 1 < grid.size(); ++i) {
        // Strict on the left and not on the right, so two equal samples at the top count as one
        // peak. The first and last grid points lack a neighbour and are never taken, hence a peak
        // right at a limit of the range is not found.
        if (!(value[i] > value[i - 1] && value[i] >= value[i + 1]))
            continue;
        ++found;
        if (which > 0 && found == which) {
            chosen = static_cast<int>(i);
            break;
        }
        // Equal heights keep the lower peak, because the comparison is strict.
        if (which == 0 && (chosen < 0 || value[i] > value[static_cast<std::size_t>(chosen)]))
            chosen = static_cast<int>(i);
    }
    // Reached when there is no peak, or fewer than which. Since frequencies are positive, callers
    // can use 0 as the sign for none.
    if (chosen < 0)
        return 0.0;
    // The chosen index is always an inner one, so both neighbours exist and enclose the top.
    double lo = grid[static_cast<std::size_t>(chosen) - 1], hi = grid[static_cast<std::size_t>(chosen) + 1];
    // With this ratio one of the two inner points can be reused after each cut, so a round costs
    // one new evaluation. Thirty rounds shrink the 8-cent bracket by about 0.618^30, far below a
    // thousandth of a cent.
    const double r = (std::sqrt(5.0) - 1.0) / 2.0;
    double x1 = hi - r * (hi - lo), x2 = lo + r * (hi - lo);
    double v1 = std::abs(impedance(s, x1)), v2 = std::abs(impedance(s, x2));
    for (int i = 0; i < 30; ++i) {
        if (v1 > v2) {
            hi = x2;
            x2 = x1;
            v2 = v1;
            x1 = hi - r * (hi - lo);
            v1 = std::abs(impedance(s, x1));
        } else {
            lo = x1;
            x1 = x2;
            v1 = v2;
            x2 = lo + r * (hi - lo);
            v2 = std::abs(impedance(s, x2));
        }
    }
    return 0.5 * (lo + hi);
}

std::vector<LayerPeaks> notePeaks(const TubeData& tube, const VoicingData& voicing, const PatchConstants& k,
                                  const std::vector<int>& notes, const std::vector<double>& zetas)
{
    const NoteTables tables(voicing);
    const int N = tables.notes;
    // The tables are indexed by note - 1, so every index is checked before any work starts. The
    // message gives the MIDI number, as callers pass indices.
    for (int n : notes)
        if (n < 1 || n > N)
            throw ParamError(format("peaks: MIDI note %d has no note index (1..%d)", n + k.firstMidiNote - 1, N));
    ImpedanceModel model(tube, k);
    std::vector<LayerPeaks> out;
    const double step = std::pow(2.0, 2.0 / 1200.0);
    for (int n : notes) {
        const double target = noteFrequency(k, n);
        const double floorHz = target * std::pow(2.0, -21.0 / 12.0), ceilingHz = target * std::pow(2.0, 9.0 / 12.0);
        // Rows come out by note, then zeta, then layer. Only the delta entry depends on zeta; the
        // rest of the setting is fixed by note and layer.
        for (double zeta : zetas)
            for (int l = 0; l < tables.positions.layers; ++l) {
                LayerPeaks r;
                r.note = n;
                r.zeta = zeta;
                r.layer = l;
                r.intensity = tables.intensity(l);
                HoleSetting s = tables.setting(n, l);
                s.openPosition += delta(tables.deltas, N, l, zeta, n);
                r.setting = s;
                const auto cp = model.couplings(s);
                r.characteristic = model.mouthpieceSelf(cp);
                r.atNote = std::abs(model.impedance(cp, target)) / r.characteristic;
                // Local maxima on a 2-cent grid.
                double before = 0.0, here = 0.0, fHere = 0.0;
                // Runs one step past the ceiling because a peak is recognised only when the next
                // sample is known. The test on before skips the start, where fewer than two
                // samples have been read. The recorded peak is the grid sample itself, so its
                // position is only as fine as the 2-cent step.
                for (double f = floorHz; f <= ceilingHz * step; f *= step) {
                    double v = std::abs(model.impedance(cp, f));
                    if (before > 0.0 && here > before && here >= v)
                        r.peaks.push_back({cents(fHere, target), here / r.characteristic});
                    before = here;
                    here = v;
                    fHere = f;
                }
                out.push_back(std::move(r));
            }
    }
    return out;
}

std::string formatPeaks(const std::vector<LayerPeaks>& rows, const PatchConstants& k)
{
    std::string out = "Impedance at the mouthpiece access over its one-sample response Zc (the valve's characteristic\n"
                      "impedance): at the note, and every local maximum from an octave and 9 semitones below the note\n"
                      "to 9 semitones above it (cents against the note: height)\n";
    for (const LayerPeaks& r : rows) {
        out += format("midi %d zeta %.2f layer %d (intensity %.3f) open %.5f breakpoint %.4f Zc %.4g at note %.3g:",
                      r.note + k.firstMidiNote - 1, r.zeta, r.layer, r.intensity, r.setting.openPosition,
                      r.setting.breakpoint, r.characteristic, r.atNote);
        for (const auto& p : r.peaks)
            out += format("  %+.0fc: %.3g", p.cents, p.height);
        out += "\n";
    }
    return out;
}

// Works in three stages: solve each cell, write the report from the cells, then pick the solved
// entries that may become anchors. The later stages find a cell at (n - 1) * layers + l, so the
// loops here must stay note first, layer second, with one cell pushed per pass.
TuningResult tuneOpenHoles(const TubeData& tube, const VoicingData& voicing, const PatchConstants& k,
                           const std::vector<std::pair<int, int>>& quoted)
{
    const NoteTables tables(voicing);
    const int N = tables.notes;
    ImpedanceModel model(tube, k);

    TuningResult result;
    const int layers = tables.positions.layers;
    for (int n = 1; n <= N; ++n) {
        const bool upper = n > k.registerBreak;
        const double target = noteFrequency(k, n);
        // Lower register: the first peak from 9 semitones below the note. Upper register: counted
        // from 9 semitones below the octave under the note, the first peak is the vented
        // fundamental and the second the note's.
        const int which = upper ? 2 : 1;
        // For a target of 440 Hz the search runs from 261.6 Hz to 740 Hz in the lower register. In
        // the upper one it starts an octave deeper, at 130.8 Hz, so that the vented fundamental is
        // inside the range and gets counted.
        const double floorHz = target * std::pow(2.0, -9.0 / 12.0) / (upper ? 2.0 : 1.0);
        const double ceilingHz = target * std::pow(2.0, 9.0 / 12.0);
        for (int l = 0; l < layers; ++l) {
            HoleSetting s = tables.setting(n, l);
            const double d = delta(tables.deltas, N, l, k.zeta, n);
            // Takes a table position without the delta, as it would be stored, and adds d itself.
            // NaN signals that no peak was found, which the isfinite tests below rely on.
            auto centsAt = [&](double p) {
                s.openPosition = p + d;
                double f = model.peak(s, which, floorHz, ceilingHz);
                return f > 0.0 ? cents(f, target) : std::nan("");
            };
            TunedCell cell;
            cell.note = n;
            cell.layer = l;
            cell.shipped = tables.position(l, n);
            cell.quoted = std::find(quoted.begin(), quoted.end(), std::pair{l, n}) != quoted.end();
            cell.shippedCents = centsAt(cell.shipped);
            // Starting from the shipped value means a cell that is quoted, already within 0.05
            // cents or without a peak reports the same numbers twice.
            cell.solved = cell.shipped;
            cell.solvedCents = cell.shippedCents;
            if (!cell.quoted && std::isfinite(cell.shippedCents) && std::fabs(cell.shippedCents) > 0.05) {
                // Bracket the root (a longer sounding tube sounds lower), then false position.
                double lo = 0.001 - d, hi = 0.999 - d;
                double a = cell.shipped, fa = cell.shippedCents;
                double stepP = fa > 0.0 ? 0.01 : -0.01, b = a, fb = fa;
                // Walks in steps of 0.01, towards larger positions when sharp and smaller ones
                // when flat, until the cents change sign. It also ends at a limit, when the peak
                // is lost, or after 60 steps. a trails b by one step, so on success the pair
                // encloses the root.
                for (int i = 0; i < 60 && std::isfinite(fb) && (fb > 0.0) == (fa > 0.0); ++i) {
                    a = b;
                    fa = fb;
                    b = std::clamp(b + stepP, lo, hi);
                    fb = centsAt(b);
                    if (b == lo || b == hi)
                        break;
                }
                if (std::isfinite(fb) && (fb > 0.0) != (fa > 0.0)) {
                    int side = 0;
                    for (int i = 0; i < 40; ++i) {
                        // The point where the straight line through both ends crosses zero: a =
                        // 0.50 at +10 cents and b = 0.51 at -5 cents give c = 0.50667.
                        double c = (a * fb - b * fa) / (fb - fa);
                        double fc = centsAt(c);
                        if (!std::isfinite(fc))
                            break;
                        // Keeps the best point seen and not the last one, so a solved entry is
                        // never further off than the shipped one, even if the search stops early.
                        if (std::fabs(fc) < std::fabs(cell.solvedCents)) {
                            cell.solved = c;
                            cell.solvedCents = fc;
                        }
                        if (std::fabs(fc) < 0.01)
                            break;
                        if ((fc > 0.0) == (fb > 0.0)) {
                            b = c;
                            fb = fc;
                            // When the same end moves twice in a row, the stored cents of the
                            // other end are halved. That pulls the next guess towards the end that
                            // stands still, which plain false position could leave in place for
                            // many rounds.
                            if (side == -1)
                                fa *= 0.5;
                            side = -1;
                        } else {
                            a = c;
                            fa = fc;
                            if (side == 1)
                                fb *= 0.5;
                            side = 1;
                        }
                    }
                }
            }
            result.cells.push_back(cell);
        }
    }

    // The committed table: one line per note, shipped and solved cents per layer.
    std::string& t = result.table;
    t += "Linear tuning of the open-hole positions (impedance peak at the mouthpiece access)\n";
    t += format("sample rate %.6g Hz, %d tube modes, zeta %.6g, open hole weight %.6g; the first peak up to note %d, "
                "the second (counted from below the octave under the note) above\n",
                k.sampleRate, k.modesInUse, k.zeta, k.openHoleWeight, k.registerBreak + 1);
    t += "cents of the predicted peak against the note, per intensity layer; '*' marks a quoted entry (kept)\n\n";
    auto row = [&](bool solved) {
        std::string header = solved ? "solved positions" : "shipped positions";
        t += header + ":\nnote midi";
        for (int l = 0; l < layers; ++l)
            t += format("   layer%d", l);
        t += "\n";
        for (int n = 1; n <= N; ++n) {
            t += format("%4d %4d", n, n + k.firstMidiNote - 1);
            for (int l = 0; l < layers; ++l) {
                const auto& c = result.cells[static_cast<std::size_t>(n - 1) * layers + l];
                double v = solved ? c.solvedCents : c.shippedCents;
                // Cells without a peak print n/a and are also left out of the statistics below, so
                // the count can be smaller than the number of cells.
                t += std::isfinite(v) ? format(" %8.1f%s", v, c.quoted ? "*" : " ") : std::string("      n/a ");
            }
            t += "\n";
        }
        double worst = 0.0, sum = 0.0;
        int count = 0;
        for (const auto& c : result.cells) {
            double v = solved ? c.solvedCents : c.shippedCents;
            if (std::isfinite(v)) {
                worst = std::max(worst, std::fabs(v));
                sum += std::fabs(v);
                ++count;
            }
        }
        t += format("largest |cents| %.1f, mean %.2f over %d of %zu entries\n\n", worst, count ? sum / count : 0.0, count,
                    result.cells.size());
    };
    row(false);
    row(true);
    // Anchors for the solved entries that keep each register falling against the fixed entries
    // and the anchors already taken (left to right); the others stay interpolated.
    int dropped = 0;
    std::string droppedList;
    for (int l = 0; l < layers; ++l)
        for (int reg = 0; reg < 2; ++reg) {
            // The registers are checked apart, because positions may rise again where the upper
            // one begins. With a break at 18 they cover notes 1..18 and 19..N.
            int from = reg == 0 ? 1 : k.registerBreak + 1, to = reg == 0 ? k.registerBreak : N;
            auto cellAt = [&](int n) -> const TunedCell& {
                return result.cells[static_cast<std::size_t>(n - 1) * layers + l];
            };
            // left is the lowest position accepted so far in this register; the huge start value
            // lets the first entry pass.
            double left = 1e300;
            for (int n = from; n <= to; ++n) {
                const TunedCell& c = cellAt(n);
                if (c.quoted) {
                    left = c.shipped;
                    continue;
                }
                // An entry that did not come within 1 cent is no candidate. It is passed over
                // without being counted as dropped.
                if (!std::isfinite(c.solvedCents) || std::fabs(c.solvedCents) >= 1.0)
                    continue;
                // The highest quoted position still ahead. Staying above it ensures that a later
                // fixed entry continues the fall.
                double right = -1e300;
                for (int m = n + 1; m <= to; ++m)
                    if (cellAt(m).quoted)
                        right = std::max(right, cellAt(m).shipped);
                // With left = 0.62 and right = 0.40, a solved 0.55 is taken and becomes the new
                // left; a following 0.57 would rise again and is dropped.
                if (c.solved < left && c.solved > right) {
                    result.anchors += format("anchor holes-positions-table %d %d %.6g\n", l, n, c.solved);
                    left = c.solved;
                } else {
                    ++dropped;
                    droppedList += format(" (layer %d, note %d)", l, n);
                }
            }
        }
    result.table += format("solved entries left out of the table (they would break the falling order):%s%s\n",
                           dropped ? "" : " none", droppedList.c_str());
    return result;
}

} // namespace saxdata
