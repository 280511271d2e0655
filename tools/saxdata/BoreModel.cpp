/*
 * Computes the pressure modes of a saxophone air column from its geometry and reads them at the
 * data points. The readers check the parameter set first, since the solver indexes its tables and
 * divides by lengths on the strength of those checks. A solve then cuts the column into elements,
 * reduces each transverse order to a symmetric tridiagonal eigenproblem for LAPACK, and turns each
 * eigenpair into a frequency and, on request, a shape interpolated at the points. The mesh is
 * built once per solve and shared by its orders, while `Geometry::radius` supplies the profile to
 * both the mesh and the volume.
 */
#include "BoreModel.h"

#include "Params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

// LAPACK's solver for symmetric tridiagonal matrices. Fortran takes its arguments by address, and
// the routine may overwrite `d` and `e`, so callers hand it arrays they no longer need.
extern "C" void dstevr_(const char* jobz, const char* range, const int* n, double* d, double* e,
                        const double* vl, const double* vu, const int* il, const int* iu,
                        const double* abstol, int* m, double* w, double* z, const int* ldz,
                        int* isuppz, double* work, const int* lwork, int* iwork, const int* liwork,
                        int* info);

namespace saxdata {

namespace {

// Zeros of J1 (the radial orders' transverse eigenvalues) and |J0| there.
constexpr double kBesselZeros[] = {0.0, 3.83170597, 7.01558667, 10.17346814, 13.32369194,
                                   16.47063005, 19.61585851, 22.76008438};
// The mean of J0 squared over a disc whose rim sits at a zero of J1 is J0 squared at that zero.
// Dividing a shape by this value therefore carries the unit compliance over from the plane wave to
// the cross modes, with the result read on the axis.
constexpr double kBesselJ0AtZeros[] = {1.0, 0.40275939, 0.30011575, 0.24970487, 0.21835941,
                                       0.19646987, 0.18006338, 0.16718579};
// Both tables above are indexed by order from 0, so this must not exceed their length;
// `readLayout` refuses larger requests.
constexpr int kMaxOrders = 8;

// Element e lies between nodes e and e + 1, so `areas` and `radii` are one shorter than `nodes`.
struct Mesh {
    std::vector<double> nodes;    // positions
    std::vector<double> areas;    // per element
    std::vector<double> radii;    // per element (mid-point)
};

// The mouthpiece and the bore are divided separately so that a node falls exactly on their
// junction. The step in radius there then lies between two elements and is not smeared across one.
Mesh makeMesh(const Geometry& g, double elementLength)
{
    Mesh m;
    auto addSegment = [&](double from, double to) {
        // Rounding up keeps elements no longer than asked, and a short segment still gets four:
        // 0.01 m at 0.004 gives 3, raised to 4 elements of 0.0025 m.
        int n = std::max(4, static_cast<int>(std::ceil((to - from) / elementLength)));
        // A later segment skips its first node, which the previous one already placed. A repeated
        // node would make an element of zero length, and `solveOrder` divides by that length.
        for (int i = (m.nodes.empty() ? 0 : 1); i <= n; ++i)
            m.nodes.push_back(from + (to - from) * i / n);
    };
    addSegment(0.0, g.mouthpieceLength);
    addSegment(g.mouthpieceLength, g.totalLength());
    for (std::size_t e = 0; e + 1 < m.nodes.size(); ++e) {
        double r = g.radius(0.5 * (m.nodes[e] + m.nodes[e + 1]));
        m.radii.push_back(r);
        m.areas.push_back(std::numbers::pi * r * r);
    }
    return m;
}

struct OrderSolution {
    std::vector<double> omega2;
    std::vector<std::vector<double>> vectors; // nodal shapes, unit compliance, axis values
};

// Eigenpairs of one transverse order: by index range [il, iu] (1-based) or by value up to vu.
OrderSolution solveOrder(const Geometry& g, const Mesh& mesh, int order, bool byIndex, int il, int iu,
                         double vu, bool shapes)
{
    // K is tridiagonal because elements couple only neighbouring nodes, and M is diagonal because
    // each element's mass is split evenly between its two nodes. Nothing is added at the end
    // nodes, which is what makes both ends rigid.
    const int n = static_cast<int>(mesh.nodes.size());
    std::vector<double> K(n, 0.0), Koff(n - 1, 0.0), M(n, 0.0);
    const double rho = g.airDensity, c2 = g.soundSpeed * g.soundSpeed;
    const double j = kBesselZeros[order];
    for (int e = 0; e + 1 < n; ++e) {
        double h = mesh.nodes[e + 1] - mesh.nodes[e];
        double s = mesh.areas[e];
        double stiff = s / rho / h;
        double kt = j / mesh.radii[e];
        double mass = s / (rho * c2) * h * 0.5;
        // Against the mass term this amounts to a squared local cutoff of (kt c)^2. For order 1 at
        // 343 m/s that is about 23.2 kHz at a radius of 0.009 m but 2.99 kHz at 0.07 m. For order
        // 0 the term vanishes and the lowest eigenvalue is 0, uniform pressure.
        double cross = s / rho * kt * kt * h * 0.5;
        K[e] += stiff + cross;
        K[e + 1] += stiff + cross;
        Koff[e] -= stiff;
        M[e] += mass;
        M[e + 1] += mass;
    }
    // Scaling by 1/sqrt(M) on both sides turns K v = omega^2 M v into an ordinary symmetric
    // problem with the same eigenvalues. The eigenvectors come back scaled and are converted
    // below.
    std::vector<double> d(n), sub(n);
    for (int i = 0; i < n; ++i)
        d[i] = K[i] / M[i];
    for (int i = 0; i + 1 < n; ++i)
        sub[i] = Koff[i] / std::sqrt(M[i] * M[i + 1]);
    sub[n - 1] = 0.0;

    const char jobz = shapes ? 'V' : 'N';
    // Without shapes every eigenvalue is cheaper than bisecting for a subset.
    const char range = byIndex ? 'I' : (shapes ? 'V' : 'A');
    // The lower bound sits below zero because the value range excludes its lower end, and the
    // plane wave's zero eigenvalue may come out slightly negative.
    const double vl = -1.0, abstol = 0.0;
    int m = 0, info = 0;
    // The number of modes below `vu` is not known beforehand, so a search by value reserves a
    // column for every node. With 1,500 nodes the shapes take 2.25 million doubles, 18 MB.
    int capacity = byIndex ? (iu - il + 1) : n;
    std::vector<double> w(n), z(shapes ? static_cast<std::size_t>(n) * capacity : 1);
    std::vector<int> isuppz(2 * std::max(1, capacity));
    int ldz = shapes ? n : 1;
    // Lengths of -1 make the first call a query that only reports the workspace sizes; the second
    // call, with the same arguments otherwise, does the solving.
    int lwork = -1, liwork = -1, iworkQuery = 0;
    double workQuery = 0.0;
    dstevr_(&jobz, &range, &n, d.data(), sub.data(), &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(),
            &ldz, isuppz.data(), &workQuery, &lwork, &iworkQuery, &liwork, &info);
    lwork = static_cast<int>(workQuery);
    liwork = iworkQuery;
    std::vector<double> work(lwork);
    std::vector<int> iwork(liwork);
    dstevr_(&jobz, &range, &n, d.data(), sub.data(), &vl, &vu, &il, &iu, &abstol, &m, w.data(), z.data(),
            &ldz, isuppz.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
    if (info != 0)
        throw std::runtime_error("bore model: eigensolver failed (info " + std::to_string(info) + ")");

    OrderSolution out;
    const double norm = kBesselJ0AtZeros[order];
    for (int k = 0; k < m; ++k) {
        // The full spectrum comes back in ascending order, so stopping at the first value above
        // `vu` leaves the same modes a search by value would give.
        if (range == 'A' && w[k] > vu)
            break;
        // Rounding can leave the zero mode slightly negative, and `makeMode` takes the square
        // root.
        out.omega2.push_back(std::max(0.0, w[k]));
        if (!shapes)
            continue;
        // Column k holds a unit vector of the scaled problem. Dividing by sqrt(M) makes the sum of
        // M v^2 equal 1, the unit compliance of the plane wave, and `norm` extends it to the cross
        // orders.
        std::vector<double> v(n);
        for (int i = 0; i < n; ++i)
            v[i] = z[static_cast<std::size_t>(k) * n + i] / std::sqrt(M[i]) / norm;
        out.vectors.push_back(std::move(v));
    }
    return out;
}

std::vector<double> sampleAtPoints(const Geometry& g, const Layout& l, const Mesh& mesh,
                                   const std::vector<double>& nodal)
{
    std::vector<double> out(l.points());
    for (int p = 0; p < l.points(); ++p) {
        double x = l.pointPosition(g, p);
        auto it = std::upper_bound(mesh.nodes.begin(), mesh.nodes.end(), x);
        // A point on the last node would otherwise select an element past the end. With 5 nodes
        // the index 4 is clamped to 3, and t = 1 then yields the last node's value.
        std::size_t i = static_cast<std::size_t>(std::clamp<long>(it - mesh.nodes.begin() - 1, 0,
                                                                  static_cast<long>(mesh.nodes.size()) - 2));
        double t = (x - mesh.nodes[i]) / (mesh.nodes[i + 1] - mesh.nodes[i]);
        out[p] = (1.0 - t) * nodal[i] + t * nodal[i + 1];
    }
    // One sign convention: the tip positive, or the largest value when the tip is quiet.
    double peak = 0.0, largest = 0.0;
    for (double v : out)
        if (std::fabs(v) > peak) {
            peak = std::fabs(v);
            largest = v;
        }
    // An eigenvector's sign is arbitrary, and a tip value under a thousandth of the peak is too
    // small to settle it reliably. The largest value decides instead, so repeated solves of
    // similar geometries agree.
    double reference = std::fabs(out[0]) > 1e-3 * peak ? out[0] : largest;
    if (reference < 0.0)
        for (double& v : out)
            v = -v;
    return out;
}

// `k` can serve as the rank because both callers solve from the lowest eigenvalue of the order
// upwards.
ModelMode makeMode(const Geometry& g, const Layout& l, const Mesh& mesh, const OrderSolution& s,
                   int order, int k, bool shapes)
{
    ModelMode mode;
    mode.frequency = std::sqrt(s.omega2[k]) / (2.0 * std::numbers::pi);
    mode.order = order;
    mode.rank = k;
    if (shapes)
        mode.values = sampleAtPoints(g, l, mesh, s.vectors[k]);
    return mode;
}

} // namespace

// Positions beyond the far end take the radius there, and the junction itself already counts as
// bore.
double Geometry::radius(double x) const
{
    if (x < mouthpieceLength)
        return mouthpieceRadius;
    double xb = std::clamp(x - mouthpieceLength, 0.0, boreLength);
    double r = boreRadiusIn + (boreRadiusOut - boreRadiusIn) * xb / boreLength;
    double flareStart = boreLength - flareLength;
    // The widening is added to a cone that runs on to the far end, so the radius there is exactly
    // `bellRadius`. With the default geometry, halfway along the flare adds 0.019 * 0.5^2 =
    // 0.00475 m. Without a flare the branch is skipped, avoiding a division by zero.
    if (flareLength > 0.0 && xb > flareStart) {
        double t = (xb - flareStart) / flareLength;
        double coneEnd = boreRadiusOut;
        r += (bellRadius - coneEnd) * std::pow(t, flarePower);
    }
    return r;
}

// Sums thin discs with the radius taken at each slice's middle, independently of the
// finite-element mesh.
double Geometry::volume() const
{
    const int steps = 20000;
    double v = 0.0, h = totalLength() / steps;
    for (int i = 0; i < steps; ++i) {
        double r = radius((i + 0.5) * h);
        v += std::numbers::pi * r * r * h;
    }
    return v;
}

double Layout::pointPosition(const Geometry& g, int point) const
{
    int first = firstBorePoint();
    if (point < first)
        return stations[mouthpiecePoints[point]] * g.mouthpieceLength;
    double t = borePoints > 1 ? static_cast<double>(point - first) / (borePoints - 1) : 0.0;
    if (entryStretch > 0.0 && entrySpan > 0.0 && t < entrySpan) {
        double u = 1.0 - t / entrySpan;
        // The shift and its slope both fade to zero at the span's end, so the stretched points
        // join the even ones smoothly. With stretch 1 and span 0.2, t = 0.1 moves to 0.125. The
        // spacing is tightest two thirds into the span, at 1 - stretch/3 of the even one, which is
        // why the stretch must stay below 3.
        t += entryStretch * t * u * u;
    }
    return g.mouthpieceLength + t * g.boreLength;
}

Geometry readGeometry(const Params& p)
{
    Geometry g;
    for (const GeometryField& f : kGeometryFields)
        g.*f.value = p.number(f.key);
    // Every length, radius and constant is positive; the flare may be absent.
    for (const GeometryField& f : kGeometryFields)
        if (f.value != &Geometry::flareLength && !(g.*f.value > 0.0))
            p.fail(f.key, "must be positive, found " + std::to_string(g.*f.value));
    // The strict upper limit leaves some plain cone ahead of the flare.
    if (g.flareLength < 0.0 || g.flareLength >= g.boreLength)
        p.fail("flare_length", "must lie in [0, bore_length), found " + std::to_string(g.flareLength));
    return g;
}

namespace {

// The mouthpiece stations under `key` (the data's own, or the fit's); a
// section of the mouthpiece points without a station is a fault of `pointsKey`.
void readStations(const Params& p, Layout& l, const char* key, const char* pointsKey)
{
    // Replaces any stations already present, so a second call under the fit's key checks the
    // points against the new list.
    l.stations = p.numbers(key);
    for (double s : l.stations)
        if (s < 0.0 || s > 1.0)
            p.fail(key, "value " + std::to_string(s) + " outside [0, 1]");
    for (int s : l.mouthpiecePoints)
        if (s < 0 || s >= static_cast<int>(l.stations.size()))
            p.fail(pointsKey, "section " + std::to_string(s) + " has no station (" +
                                  std::to_string(l.stations.size()) + " given)");
}

// The bore entry's stretch under `key`, when given.
void readEntryStretch(const Params& p, Layout& l, const char* key)
{
    // An absent key leaves the layout's current stretch in place, which is how the fit inherits
    // the data's.
    if (!p.has(key))
        return;
    auto v = p.numbers(key, 2);
    l.entryStretch = v[0];
    l.entrySpan = v[1];
    // Below a stretch of 3 the points keep their order.
    if (!(l.entryStretch >= 0.0 && l.entryStretch < 3.0) || !(l.entrySpan > 0.0 && l.entrySpan <= 1.0))
        p.fail(key, "expected a stretch in [0, 3) and a span in (0, 1], found " + std::to_string(l.entryStretch) +
                        " " + std::to_string(l.entrySpan));
}

} // namespace

int Layout::channels() const
{
    int n = 1;
    for (int c : mouthpieceChannels)
        n = std::max(n, c + 1);
    return n;
}

// Returns the lowest matching point. Once channels are given, `readLayout` has ruled out a second
// match.
int Layout::pointOf(int section, int channel) const
{
    for (int p = 0; p < firstBorePoint(); ++p)
        if (mouthpiecePoints[p] == section && channelOf(p) == channel)
            return p;
    return -1;
}

Layout readLayout(const Params& p)
{
    Layout l;
    l.mouthpiecePoints = p.integers("mouthpiece_points");
    if (p.has("mouthpiece_channels")) {
        l.mouthpieceChannels = p.integers("mouthpiece_channels");
        if (l.mouthpieceChannels.size() != l.mouthpiecePoints.size())
            p.fail("mouthpiece_channels", std::to_string(l.mouthpieceChannels.size()) + " channels for " +
                                              std::to_string(l.mouthpiecePoints.size()) + " mouthpiece points");
        for (int c : l.mouthpieceChannels)
            if (c < 0 || c > 1)
                p.fail("mouthpiece_channels", "channel " + std::to_string(c) + " outside 0..1");
        // Every section has one point in each channel.
        for (std::size_t a = 0; a < l.mouthpiecePoints.size(); ++a)
            for (std::size_t b = a + 1; b < l.mouthpiecePoints.size(); ++b)
                if (l.mouthpiecePoints[a] == l.mouthpiecePoints[b] && l.mouthpieceChannels[a] == l.mouthpieceChannels[b])
                    p.fail("mouthpiece_channels", "points " + std::to_string(a) + " and " + std::to_string(b) +
                                                      " carry one section in one channel");
    }
    if (p.has("sign_changes_along")) {
        const std::string along = p.word("sign_changes_along");
        if (along != "bore" && along != "column")
            p.fail("sign_changes_along", "expected bore or column, found " + along);
        l.signsAlongColumn = along == "column";
    }
    l.borePoints = p.integer("bore_points");
    l.modes = p.integer("modes");
    l.firstModeNumber = p.integer("first_mode_number");
    l.transverseOrders = p.integer("transverse_orders");
    l.elementLength = p.number("element_length");
    // The mouthpiece points must be loaded by now, since this call checks each one against the
    // number of stations.
    readStations(p, l, "mouthpiece_stations", "mouthpiece_points");
    readEntryStretch(p, l, "bore_entry_stretch");
    if (l.borePoints < 2)
        p.fail("bore_points", "need at least 2, found " + std::to_string(l.borePoints));
    if (l.modes < 2)
        p.fail("modes", "need at least 2, found " + std::to_string(l.modes));
    if (l.transverseOrders < 1 || l.transverseOrders > kMaxOrders)
        p.fail("transverse_orders", "must lie in 1.." + std::to_string(kMaxOrders) + ", found " +
                                        std::to_string(l.transverseOrders));
    if (!(l.elementLength > 0.0) || l.elementLength > 0.05)
        p.fail("element_length", "must lie in (0, 0.05], found " + std::to_string(l.elementLength));
    return l;
}

// The data's own entries go through their full checks first, even where the fit then replaces
// them.
Layout readFitLayout(const Params& p)
{
    Layout l = readLayout(p);
    if (p.has("fit_mouthpiece_stations"))
        readStations(p, l, "fit_mouthpiece_stations", "fit_mouthpiece_stations");
    readEntryStretch(p, l, "fit_bore_entry_stretch");
    return l;
}

void writeGeometry(std::string& out, const Geometry& g)
{
    char line[256];
    auto put = [&](const char* name, double v, const char* unit) {
        std::snprintf(line, sizeof line, "  %-20s %.6g %s\n", name, v, unit);
        out += line;
    };
    put("mouthpiece_length", g.mouthpieceLength, "m");
    put("mouthpiece_radius", g.mouthpieceRadius, "m");
    put("bore_length", g.boreLength, "m");
    put("bore_radius_in", g.boreRadiusIn, "m");
    put("bore_radius_out", g.boreRadiusOut, "m");
    put("flare_length", g.flareLength, "m");
    put("bell_radius", g.bellRadius, "m");
    put("flare_power", g.flarePower, "");
    double halfAngle = std::atan((g.boreRadiusOut - g.boreRadiusIn) / g.boreLength) * 180.0 / std::numbers::pi;
    // Similar triangles extend the cone back to zero radius: 0.008 * 1.467 / 0.043 puts the apex
    // about 0.273 m before the bore entry for the default geometry.
    double apex = g.boreRadiusIn * g.boreLength / (g.boreRadiusOut - g.boreRadiusIn);
    put("cone_half_angle", halfAngle, "degrees");
    put("apex_before_bore", apex, "m");
    put("volume", g.volume() * 1000.0, "litres");
}

std::vector<ModelMode> solveModes(const Geometry& g, const Layout& l, double maxFrequency, bool shapes)
{
    Mesh mesh = makeMesh(g, l.elementLength);
    // Eigenvalues are squared angular frequencies, so the limit in Hz is converted to match.
    double vu = std::pow(2.0 * std::numbers::pi * maxFrequency, 2.0);
    std::vector<ModelMode> all;
    for (int order = 0; order < l.transverseOrders; ++order) {
        OrderSolution s = solveOrder(g, mesh, order, false, 0, 0, vu, shapes);
        for (std::size_t k = 0; k < s.omega2.size(); ++k)
            all.push_back(makeMode(g, l, mesh, s, order, static_cast<int>(k), shapes));
    }
    // Within an order the modes were added by rising rank, and the stable sort keeps that sequence
    // when frequencies are equal.
    std::stable_sort(all.begin(), all.end(), [](const ModelMode& a, const ModelMode& b) {
        return a.frequency != b.frequency ? a.frequency < b.frequency : a.order < b.order;
    });
    return all;
}

// `count` must lie between 1 and the number of mesh nodes, the index range LAPACK accepts. The
// zero-frequency mode is included, so a count of 3 gives two modes that sound.
std::vector<ModelMode> solvePlaneModes(const Geometry& g, const Layout& l, int count, bool shapes)
{
    Mesh mesh = makeMesh(g, l.elementLength);
    OrderSolution s = solveOrder(g, mesh, 0, true, 1, count, 0.0, shapes);
    std::vector<ModelMode> out;
    for (std::size_t k = 0; k < s.omega2.size(); ++k)
        out.push_back(makeMode(g, l, mesh, s, 0, static_cast<int>(k), shapes));
    return out;
}

} // namespace saxdata
