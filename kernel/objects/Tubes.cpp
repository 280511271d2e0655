/*
 * Computes the vibration modes of air in a tube: frequencies, losses and shapes at grid points.
 * compute sends a tube with a mesh to compute_fem and others to the derived compute_analyticaly,
 * which calls computeAnalytic. That solves for the wavenumbers k through the class's
 * findEigenValues, drops those too high for the sampling rate, fills the shapes, then frequencies,
 * then losses, which read the frequencies. The shapes and k L of a full computation stay in
 * cache_, so a change of length alone skips the search. adjustPitch runs the same equations
 * backwards, from a frequency to a length.
 */
#include "objects/Tubes.h"

#include "controllers/ActionController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"
#include "objects/ModalControllers.h"
#include "objects/SparseMatrix.h"
#include "objects/Vector.h"
#include "physics/FiniteElementManager.h"
#include "physics/Mesh.h"
#include "physics/Physical.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace Pherin {

namespace {

constexpr double kPi = 3.14159265358979323846;
// pi enlarged and reduced by 1e-9: brackets that keep clear of the tangent's poles.
constexpr double kPiAbove = 3.141592656731386;
constexpr double kPiBelow = 3.1415926504482004;

// NaN fails the comparison and infinity fails isfinite, so both are refused along with zero and
// negative values.
bool positive(double x) { return x > 0.0 && std::isfinite(x); }

// tan(k x) - k x / (1 + y (k x)^2) and its derivative in k (p1 = x, p2 = y).
void conicalFunction(double k, double x, double y, void*, double& f, double& df)
{
    // k and x enter only as the product k x, so the two can swap roles: findEigenValues searches
    // for k with x = L, while adjustLength searches for a length with x = k.
    const double t = std::tan(k * x);
    const double v = y * (k * x) * (k * x);
    const double w = 1.0 / (1.0 + v);
    f = t - k * x * w;
    df = x * (t * t + 1.0 - w + 2.0 * v * w * w);
}

// tan(k L) + k x0 and its derivative (p1 = L, p2 = x0).
void closedOpenFunction(double k, double L, double x0, void*, double& f, double& df)
{
    const double t = std::tan(k * L);
    f = t + k * x0;
    df = (t * t + 1.0) * L + x0;
}

// tan(k l) + q k l as a function of the length l (p1 = k, p2 = q).
void closedOpenLengthFunction(double l, double k, double q, void*, double& f, double& df)
{
    const double t = std::tan(k * l);
    f = t + q * k * l;
    df = (1.0 + t * t + q) * k;
}

// tan(k L) + X k (p1 = L, p2 = X).
void asymptoteFunction(double k, double L, double X, void*, double& f, double& df)
{
    const double t = std::tan(k * L);
    f = t + X * k;
    df = L * (1.0 + t * t) + X;
}

struct QuarpelData {
    double L, E, A, rho1;
};

// (k L tan(k L) + E) / (E tan(k L) + k L) - A rho1 / (L k) and its derivative.
void quarpelFunction(double k, double, double, void* data, double& f, double& df)
{
    // The search passes this function's constants through data, which must therefore point to a
    // QuarpelData; the two plain parameters are ignored. k must not be 0, since the last term
    // divides by it.
    const auto* q = static_cast<const QuarpelData*>(data);
    const double t = std::tan(k * q->L), dt = q->L * (1.0 + t * t);
    const double N = k * q->L * t + q->E, dN = q->L * t + k * q->L * dt;
    const double D = q->E * t + k * q->L, dD = q->E * dt + q->L;
    f = N / D - q->A * q->rho1 / (q->L * k);
    df = (dN * D - N * dD) / (D * D) + q->A * q->rho1 / (q->L * k * k);
}

// The starting point of a bracketed search (lo, hi) from two guesses.
double startingPoint(double lo, double hi, double g1, double g2)
{
    // A guess inside its own limit is used, and both are averaged when both qualify. With lo =
    // 0.5, hi = 1.5, g1 = 0.75 and g2 = 1.125 the result is 0.9375. The midpoint is taken when g1
    // is below lo and g2 is above hi.
    if (g1 > lo) return g2 > hi ? g1 : 0.5 * (g1 + g2);
    if (g1 == lo) return 0.5 * (g1 + g2);
    if (g2 < hi) return g2;
    if (g2 == hi) return 0.5 * (g1 + g2);
    return 0.5 * (lo + hi);
}

// One doubled Newton step from k0, kept off k0.
double doubledStep(double k0, double f0, double df0)
{
    // A plain Newton step lands near the root, on either side. Doubling it aims past the root, so
    // that k0 and k1 enclose it. A step under 1e-10 would give a bracket of almost no width, so k1
    // is then moved off k0 by one part in 1e9.
    double k1 = k0 - 2.0 * f0 / df0;
    if (std::fabs(k1 - k0) < 1e-10) k1 = k1 - k0 > 0.0 ? k0 * 1.000000001 : k0 * 0.999999999;
    return k1;
}

} // namespace

// ---- line object

void LineObject::userToObjCoords(int, const Vector* in, Vector* out)
{
    // Clearing comes first, so a refused location leaves all weights zero and no support entries.
    out->zero();
    out->hintFlags = 0;
    out->supportCount = 0;
    const double s = in && in->size() > 0 ? in->element(0) : 0.0;
    // Written as a negated range test so that NaN is refused too.
    if (!(s >= 0.0 && s <= 1.0)) {
        if (context_) context_->errors().error(-1, "access location is beyond allowable range");
        return;
    }
    const int P = int(getNumPoints());
    // The P points sit at (j + 1) / (P + 1), with both ends left out. For P = 4 and s = 0.5, x =
    // 2.5 and f = 2, so points 1 and 2, at 0.4 and 0.6, each get weight 0.5.
    const double x = double(P + 1) * s;
    const int f = int(std::floor(x));
    const double w = double(f) + 1.0 - x;
    int written = 0;
    // Next to an end one neighbour is the end itself, which has no entry; its share of the weight
    // is dropped.
    if (f >= 1 && f <= P && unsigned(f - 1) < out->size()) {
        out->set(f - 1, w);
        out->supportIndices[written++] = f - 1;
    }
    if (f < P && f >= 0 && unsigned(f) < out->size()) {
        out->set(f, 1.0 - w);
        out->supportIndices[written++] = f;
    }
    out->hintFlags |= 1u;
    out->supportCount = written;
}

// With this constant location, limitInterpolation sees a = b = 0 and returns n capped at 100.
double LineObject::findNonNormalizedBor(const Vector*) const { return 0.0; }

// Shortens an interpolation of n steps so that it ends at the next grid point on the way, since
// the weights are linear only between neighbouring points. A start without a location (negative)
// leaves n as it is.
int LineObject::limitInterpolation(const Vector* from, const Vector* to, int n, Controller*, int)
{
    const double a = findNonNormalizedBor(from);
    const double b = findNonNormalizedBor(to);
    if (a < 0.0) return n;
    if (a < b) {
        // The extra 0.0005 passes over a grid point that a has practically reached, which would
        // otherwise give a stretch of almost no steps. From a = 2.5 to b = 4.5 with n = 100, c = 3
        // and the result is 100 * 0.5 / 2 = 25.
        const double c = std::floor(a + 1.0005);
        if (c >= b) return std::min(n, 100);
        return int(std::floor(double(n) * (c - a) / (b - a)));
    }
    // The same going down: from 2.5 the next point is 2. Both differences below are negative, so
    // the quotient stays positive.
    const double c = std::ceil(a - 1.0005);
    if (c <= b) return std::min(n, 100);
    return int(std::floor(double(n) * (c - a) / (b - a)));
}

// ---- tube base

Tube::Tube() = default;

Tube::Tube(Controller* constLoss, Controller* freqLoss)
    : LineObject(constLoss, freqLoss), freqLoss_(freqLoss), constLoss_(constLoss)
{
}

Tube::Tube(Controller* modes, Mesh* mesh, Controller* airElasticity, Controller* airDensity, Controller* freqLoss,
           Controller* constLoss)
    : LineObject(constLoss, freqLoss), airElasticity_(airElasticity), airDensity_(airDensity), freqLoss_(freqLoss),
      constLoss_(constLoss)
{
    // Set before the checks, so compute still takes the mesh path when the constructor returns
    // early. In that case the mode count and length stay unset, and buildMeshModeComputer stops on
    // them.
    mesh_ = mesh;
    if (!context_ || !modes || !mesh || !mesh->getNodes()) return;
    modeCountController_ = new RedimensionController(this, modes);
    DoubleVector lo(3u), hi(3u);
    mesh->getNodes()->findMinMax(lo, hi);
    auto extent = [&](int a) { return unsigned(a) < lo.size() ? hi.element(a) - lo.element(a) : 0.0; };
    const double ex = extent(0), ey = extent(1), ez = extent(2);
    // The tube's axis is the direction in which the mesh extends furthest, and that extent is its
    // length. On a tie between the first two, the second wins; if all three are equal, the third
    // is taken. compute_fem later measures radii across this axis.
    axis_ = (ex > ey && ex > ez) ? 0 : (ey >= ex && ey > ez) ? 1 : 2;
    length_ = new ConstantController(DoubleVector(axis_ == 0 ? ex : axis_ == 1 ? ey : ez));
}

void Tube::buildAnalytic(Controller* modes, Controller* length, Controller* airElasticity, Controller* airDensity,
                         Controller* radius0, Controller* radius1, Controller* freqLoss, Controller* constLoss)
{
    length_ = length;
    airElasticity_ = airElasticity;
    airDensity_ = airDensity;
    radius0_ = radius0;
    radius1_ = radius1;
    freqLoss_ = freqLoss;
    constLoss_ = constLoss;
    physicalParameters_ = {kPhysLength, kPhysAirElasticity, kPhysAirDensity, kPhysRadius0, kPhysRadius1};
    if (!context_) return;
    // One missing controller ends the set-up with an error, before the mode count, mean radius and
    // mode computer exist. The fields above have been stored by then, null ones included.
    for (Controller* c : {modes, length, airElasticity, airDensity, radius0, radius1, freqLoss, constLoss})
        if (!c) {
            context_->errors().error(kErrInvalidArgumentType, "%s needs its eight controllers", getClassName());
            return;
        }
    modeCountController_ = modes;
    // The mean follows both radius controllers through compute_mean, which receives this tube as
    // its data. computeLosses reads it.
    meanRadius_ = new ActionController(1, radius0, radius1, &Tube::compute_mean, nullptr, this);
    std::vector<Controller*> inputs{modes, length, airElasticity, airDensity, radius0, radius1};
    makeModeComputer(inputs);
}

// Called from the derived constructors' bodies, after the Tube constructor has derived the length
// from the mesh. The radii are not among the inputs, because compute_fem works them out from the
// nodes. If anything is missing it returns without a message.
void Tube::buildMeshModeComputer()
{
    physicalParameters_ = {kPhysLength, kPhysAirElasticity, kPhysAirDensity, kPhysFreqLoss, kPhysConstLoss};
    if (!context_ || !modeCountController_ || !length_ || !airElasticity_ || !airDensity_ || !freqLoss_ ||
        !constLoss_)
        return;
    std::vector<Controller*> inputs{modeCountController_, length_, airElasticity_, airDensity_, freqLoss_, constLoss_};
    makeModeComputer(inputs);
}

std::vector<Root*> Tube::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = SimpleObject::getDependents(all);
    // The tube makes meanRadius_ itself, so its dependents are gathered here, unless the
    // controller is already listed in all.
    if (meanRadius_ && std::find(all.begin(), all.end(), meanRadius_) == all.end()) {
        std::vector<Root*> more = meanRadius_->getDependents(all);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

void Tube::save(const char* path, const char*) { SimpleObject::save(path, getClassName()); }

int Tube::getAccessDimension(int type) const { return type == kAccessLong ? 1 : -1; }

// Maps grid index j to a relative position from 0 to 1. For P = 4, closeness 0 gives 0.2, 0.4,
// 0.6, 0.8 without the ends; closeness 2 gives 0, 0.25, 0.5, 0.75 without the far end; the default
// gives 0, 1/3, 2/3, 1 with both. userToObjCoords must use matching spacing, and the guards on P
// avoid division by zero.
double Tube::gridPosition(unsigned j, unsigned P) const
{
    switch (closeness()) {
    case 0: return double(j + 1) / double(P + 1);
    case 2: return P ? double(j) / double(P) : 0.0;
    default: return P > 1 ? double(j) / double(P - 1) : 0.0;
    }
}

void Tube::userToObjCoords(int, const Vector* in, Vector* out)
{
    out->zero();
    out->hintFlags = 0;
    out->supportCount = 0;
    const double s = in && in->size() > 0 ? in->element(0) : 0.0;
    if (!(s >= 0.0 && s <= 1.0)) {
        if (context_) context_->errors().error(1, "value is %lf, object is %s", s, getID());
        return;
    }
    const int P = int(getNumPoints());
    // g is the location as a fractional grid index, the inverse of gridPosition. For closeness 3,
    // P = 5 and s = 0.3 it is 1.2, so entry 1 gets 0.8 and entry 2 gets 0.2.
    double g = 0.0;
    switch (closeness()) {
    case 3: g = double(P - 1) * s; break;
    case 0: g = double(P + 1) * s - 1.0; break;
    default: g = double(P) * s; break;
    }
    // trunc rounds towards zero, so 1 is added first: g can go down to -1 for closeness 0, and
    // this makes the result a true floor there.
    const int f = int(std::trunc(g + 1.0)) - 1;
    const double w = g - double(f);
    // The weights must fit both the vector and the grid. A neighbour outside this size is an end
    // without an entry: closeness 2 at s = 1 has f = P and writes nothing.
    const int size = int(std::min<unsigned>(out->size(), unsigned(std::max(P, 0))));
    int written = 0;
    if (f >= 0 && f < size) {
        out->set(f, 1.0 - w);
        out->supportIndices[written++] = f;
    }
    if (f + 1 >= 0 && f + 1 < size) {
        out->set(f + 1, w);
        out->supportIndices[written++] = f + 1;
    }
    out->hintFlags |= 1u;
    out->supportCount = written;
}

// Recovers a location from the weights written by userToObjCoords. With 0.8 at entry 1 and 0.2 at
// entry 2 it returns 1 - 0.8 + 2 = 2.2, one more than the fractional index 1.2. A null or all-zero
// vector gives -1, on which limitInterpolation does not shorten a move that starts there.
double Tube::findNonNormalizedBor(const Vector* v) const
{
    if (!v) return -1.0;
    for (unsigned i = 0; i < v->size(); ++i) {
        const double w = v->element(int(i));
        if (w != 0.0) return double(i) - w + 2.0;
    }
    return -1.0;
}

void Tube::compute(unsigned n)
{
    requestedModes_ = n;
    if (mesh_) compute_fem(n);
    else compute_analyticaly(n);
}

// The solvers divide by the length and take the root of the product of the air constants, so
// computeAnalytic asks this first and gives up its modes on false.
bool Tube::parametersUsable(double L, double ce, double cd, double r0, double r1) const
{
    if (positive(L) && positive(ce) && positive(cd) && positive(r0) && positive(r1)) return true;
    if (context_)
        context_->errors().error(kErrInvalidArguments,
                                 "%s: length, radii and air constants must be positive (length %g, radii %g %g, "
                                 "air %g %g)",
                                 getClassName(), L, r0, r1, ce, cd);
    return false;
}

// Runs the bracketed Newton search from a to b; root is written only on success, so callers keep
// their own value on failure. No data pointer is passed, which is why the quarpel search calls
// findRootNewtonRaphson directly.
bool Tube::rootBetween(RootFunction f, double a, double b, double tolerance, double p1, double p2, double& root)
{
    bool failed = false;
    const double r = findRootNewtonRaphson(context_, f, a, b, tolerance, p1, p2, nullptr, &failed);
    if (failed) return false;
    root = r;
    return true;
}

// Finds root n of conicalFunction, returning 0, or -1 after reporting an error. It looks for a
// second point where the function has the opposite sign to k0, then refines between the two.
int Tube::findEigenValue(unsigned n, double x, double y, double& root)
{
    // These limits are neighbouring poles of tan(k x), so one branch of the tangent lies between
    // them. The guesses come to (n + 0.75) pi / x and (n + 1.125) pi / x, so the search starts at
    // their mean, (n + 0.9375) pi / x.
    const double lo = (n + 0.5) * kPi / x, hi = (n + 1.5) * kPi / x;
    const double g1 = 0.5 * ((n + 1) * kPi / x + (2.0 * n + 1) * kPi / (2.0 * x));
    const double g2 = 0.5 * ((2.0 * n + 3) * kPi / (2.0 * x) + g1);
    const double k0 = startingPoint(lo, hi, g1, g2);
    double f0 = 0.0, df0 = 0.0;
    conicalFunction(k0, x, y, nullptr, f0, df0);
    const double k1 = doubledStep(k0, f0, df0);
    double f1 = 0.0, df1 = 0.0;
    auto fail = [&] {
        if (context_) context_->errors().error(-1, "could not bracket root for %s", getClassName());
        return -1;
    };
    if (k1 >= lo && k1 <= hi) {
        conicalFunction(k1, x, y, nullptr, f1, df1);
        if (f1 * f0 < 0.0 && rootBetween(&conicalFunction, k0, k1, 1e-10, x, y, root)) return 0;
        return fail();
    }
    // The doubled step left the branch, so the search walks from k0 towards the limit that was
    // crossed. Each move halves the distance left, so the pole itself is not reached; after nine
    // moves 1/512 of it remains.
    const double bound = k1 < lo ? lo : hi;
    double k = k0;
    for (int move = 0; move < 9; ++move) {
        k += 0.5 * (bound - k);
        conicalFunction(k, x, y, nullptr, f1, df1);
        const double product = f1 * f0;
        if (product < 0.0) return rootBetween(&conicalFunction, k0, k, 1e-10, x, y, root) ? 0 : fail();
        if (product == 0.0) break;
    }
    return fail();
}

void Tube::findEigenValues(Vector* k, double r0, double r1, double L)
{
    for (unsigned i = 0; i < k->size(); ++i) {
        // Equal radii would divide by zero in the cone's parameter below, and a cylinder has the
        // direct answer (i + 1) pi / L.
        if (r0 == r1) {
            k->set(int(i), (i + 1) * kPi / L);
            continue;
        }
        double root = 0.0;
        // The cone parameter depends only on the ratio of the radii: 0.01 and 0.02 give 0.0002 /
        // 0.0001 = 2. A failed search leaves its entry untouched and the loop goes on to the next.
        if (findEigenValue(i, L, r1 * r0 / ((r1 - r0) * (r1 - r0)), root) == 0) k->set(int(i), root);
    }
}

// Gives the length whose first non-zero mode is at f. With ce * cd = 1 / 340^2 and f = 170, k = pi
// and a cylinder gets length 1. Infinity for 0 Hz and 0 for a failed search are both refused by
// adjustPitch.
double Tube::adjustLength(double f, double, double ce, double cd, double r0, double r1)
{
    if (f == 0.0) return std::numeric_limits<double>::infinity();
    const double k = 2.0 * kPi * f * std::sqrt(ce * cd);
    if (r0 == r1) return kPi / k;
    // The first non-zero mode of a closed cone lies between pi/2 and 3 pi/2
    // of k L: the search's first bracket.
    double root = 0.0;
    return findEigenValue(0, k, r1 * r0 / ((r1 - r0) * (r1 - r0)), root) == 0 ? root : 0.0;
}

void Tube::adjustPitch(double value, int parameter)
{
    if (parameter != kPhysLength) {
        if (context_) context_->errors().error(21);
        return;
    }
    if (!length_) return;
    const double L = adjustLength(value, first(length_), first(airElasticity_), first(airDensity_), first(radius0_),
                                  first(radius1_));
    // Nothing is changed until the length has proved finite and positive; the unreachable cases of
    // adjustLength end here with an error.
    if (!positive(L)) {
        if (context_) context_->errors().error(21, "pitch %g cannot be reached with this parameter", value);
        return;
    }
    DoubleVector v(L);
    length_->changeBreakpoint(0.0, &v);
    if (context_) context_->messages().print(2, "new length = %f", L);
}

void Tube::getAllowedPitchParameters(std::vector<int>& list) { list.push_back(kPhysLength); }

void Tube::compute_mean(Controller* self, void* tube)
{
    auto* t = static_cast<Tube*>(tube);
    self->getValue()->set(0, 0.5 * (first(t->radius0_) + first(t->radius1_)));
}

// Turns k into a frequency, k / (2 pi sqrt(ce * cd)), the inverse of the relation used in
// adjustLength. If the vectors differ in size, the surplus entries are left alone.
void Tube::computeFrequencies(Vector* frequencies, const Vector* k, double ce, double cd)
{
    const double scale = 0.15915494309189535 / std::sqrt(ce * cd);
    const unsigned n = std::min(frequencies->size(), k->size());
    for (unsigned i = 0; i < n; ++i) frequencies->set(int(i), k->element(int(i)) * scale);
}

void Tube::reduce(unsigned* n, const Vector* k, double ce, double cd) const
{
    // This is k at half the sampling rate. At 44100 Hz and a sound speed of 340 it is about 407.5,
    // so a closed cylinder of length 1 keeps modes 0 to 129. Counting stops at the first k over
    // the limit, so k must be in ascending order.
    const double limit = std::sqrt(ce * cd) * (context_ ? context_->time().getSampleRate() : 44100.0) * kPi;
    unsigned kept = 0;
    while (kept < *n && kept < k->size() && k->element(int(kept)) < limit) ++kept;
    *n = kept;
}

// Needs the frequencies and mean radius of the current computation, so it runs after both are set.
// With constLoss 1, freqLoss 1, a mean radius of 0.01 and a mode at 100 Hz, the loss is 1 + 10 *
// 340 * 0.003 = 11.2.
void Tube::computeLosses(double constLoss, double freqLoss)
{
    if (!losses_ || !frequencies_) return;
    const double r = first(meanRadius_);
    // Without a mean radius the frequency-dependent part drops out and the constant loss remains.
    const double perRadius = r != 0.0 ? 0.00003 / r : 0.0;
    Vector* l = losses_->getValue();
    const unsigned n = std::min(l->size(), frequencies_->getDimension());
    for (unsigned i = 0; i < n; ++i) {
        const double f = frequencies_->component(i);
        l->set(int(i), constLoss + freqLoss * std::sqrt(std::max(f, 0.0)) * 340.0 * perRadius);
    }
}

void Tube::normaliseShapes(Matrix* shapes, double r0, double r1, double L, double ce) const
{
    const unsigned M = shapes->getRows(), P = shapes->getColumns();
    std::vector<double> row(P), r(P);
    for (unsigned j = 0; j < P; ++j) r[j] = r0 + (r1 - r0) * gridPosition(j, P);
    for (unsigned i = 0; i < M; ++i) {
        for (unsigned j = 0; j < P; ++j) row[j] = shapes->element(i, j);
        scaleRow(row.data(), r.data(), P, L, ce);
        for (unsigned j = 0; j < P; ++j) shapes->set(i, j, row[j]);
    }
}

// Scales one mode so that L pi ce / P times the sum of (radius * shape)^2 equals 1, a sum over the
// grid standing in for an integral along the tube. A zero or non-finite norm gives the factor 0
// instead of a division by it.
void Tube::scaleRow(double* row, const double* radii, unsigned P, double L, double ce)
{
    double sum = 0.0;
    for (unsigned j = 0; j < P; ++j) {
        const double v = radii[j] * row[j];
        sum += v * v;
    }
    const double norm = std::sqrt(L * kPi * ce / double(P) * sum);
    const double scale = norm > 0.0 && std::isfinite(norm) ? 1.0 / norm : 0.0;
    for (unsigned j = 0; j < P; ++j) row[j] *= scale;
}


// Fills one row per mode and one column per grid point. The shape callback gets k, sin(k x), cos(k
// x), x and the radius there, and may ignore constant factors, because scaleRow fixes the size of
// each row. L must not be 0.
template <class Shape>
void Tube::fillShapes(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce, Shape shape) const
{
    const unsigned M = shapes->getRows(), P = shapes->getColumns();
    if (M == 0 || P == 0) return;
    // The grid is linear in j: x_j = x0 + j dx.
    const double x0 = gridPosition(0, P) * L;
    const double dx = P > 1 ? (gridPosition(P - 1, P) * L - x0) / double(P - 1) : 0.0;
    std::vector<double> x(P), r(P), row(P);
    for (unsigned j = 0; j < P; ++j) {
        x[j] = gridPosition(j, P) * L;
        r[j] = r0 + (r1 - r0) * x[j] / L;
    }
    for (unsigned i = 0; i < M; ++i) {
        const double ki = k->element(int(i));
        // sin and cos of k x_j by rotation, taken exactly again every 32 points.
        const double cd = std::cos(ki * dx), sd = std::sin(ki * dx);
        double sn = 0.0, cs = 1.0;
        for (unsigned j = 0; j < P; ++j) {
            // Each rotation adds a little rounding error; the fresh start stops it building up. It
            // also sets the values for j = 0.
            if (j % 32 == 0) {
                sn = std::sin(ki * (x0 + double(j) * dx));
                cs = std::cos(ki * (x0 + double(j) * dx));
            }
            row[j] = shape(ki, sn, cs, x[j], r[j]);
            // Held aside because the cosine on the next line still needs the old sine.
            const double next = sn * cd + cs * sd;
            cs = cs * cd - sn * sd;
            sn = next;
        }
        scaleRow(row.data(), r.data(), P, L, ce);
        writeMatrixRow(shapes, i, row.data());
    }
}

// Returns true when fewer modes were kept than requested. Unusable parameters or too many modes
// leave the tube with no modes, tell the dependents and return false.
bool Tube::computeAnalytic(unsigned n)
{
    if (!context_) return false;
    const double L = first(length_), ce = first(airElasticity_), cd = first(airDensity_), r0 = first(radius0_),
                 r1 = first(radius1_);
    if (!parametersUsable(L, ce, cd, r0, r1)) {
        resizeModes(0, 0);
        adjustFieldDependents();
        return false;
    }
    // No tube holds more modes below half the rate than about 2 L rate / c
    // (plus the mode at 0 Hz): more are never asked of the search.
    const double below = 2.0 * L * std::sqrt(ce * cd) * context_->time().getSampleRate() + 2.0;
    // Kept before n is cut, so that the result also counts modes removed by the limit below.
    const unsigned requested = n;
    // Compared as a double before the conversion. With L = 1, a sound speed of 340 and 44100 Hz,
    // below is 261.4 and n becomes at most 261. The kMaxModes check comes after, so a huge request
    // to a short tube can still pass.
    if (double(n) > below) n = unsigned(below);
    if (n > unsigned(kMaxModes)) {
        context_->errors().error(kErrInvalidArguments, "%s: %u modes are more than a tube can hold", getClassName(), n);
        resizeModes(0, 0);
        adjustFieldDependents();
        return false;
    }
    std::unique_ptr<Vector> k(context_->newVector(n));
    // A change of length alone keeps every mode's k L and scales every shape
    // by sqrt(L' c_e' / L c_e): the last full computation is reused.
    ShapeCache& c = cache_;
    // The air constants are left out on purpose: k depends on the geometry, and the shapes depend
    // on ce only through their scale. The count compared is the one after the cut above, which
    // itself varies with length.
    const bool sameShape = c.valid && c.r0 == r0 && c.r1 == r1 && c.requested == n && c.variant == variant();
    if (sameShape) {
        for (unsigned i = 0; i < n; ++i) k->set(int(i), c.kL[i] / L);
    } else {
        findEigenValues(k.get(), r0, r1, L);
    }
    const unsigned asked = n;
    reduce(&n, k.get(), ce, cd);
    k->resize(n, true);
    // As many grid points as modes, so the matrix is square. This must precede the writes into the
    // modal matrix and frequencies.
    resizeModes(n, n);
    // The stored shapes lie on a grid of c.kept points, so they fit only when the same number of
    // modes survives. Otherwise the shapes are computed anew, though the stored k L still served.
    if (sameShape && c.kept == n) {
        // Going from length 1 to 4 with the same ce gives 0.5, the change scaleRow would have
        // made.
        const double scale = std::sqrt(c.Lce / (L * ce));
        std::vector<double> row(n);
        for (unsigned i = 0; i < n; ++i) {
            for (unsigned j = 0; j < n; ++j) row[j] = c.shapes[std::size_t(i) * n + j] * scale;
            writeMatrixRow(modalMatrix_, i, row.data());
        }
    } else {
        computeModalMatrix(modalMatrix_, k.get(), r0, r1, L, ce, cd);
        // What a change of length alone reuses: every asked mode's k L (the
        // cut may keep more of them at another length) and these shapes.
        if (!sameShape) {
            c.kL.assign(asked, 0.0);
            if (n == asked) {
                for (unsigned i = 0; i < n; ++i) c.kL[i] = k->element(int(i)) * L;
            } else {
                // k has been cut to the kept modes by now, so the full list must be searched again
                // before it is stored.
                std::unique_ptr<Vector> all(context_->newVector(asked));
                findEigenValues(all.get(), r0, r1, L);
                for (unsigned i = 0; i < asked; ++i) c.kL[i] = all->element(int(i)) * L;
            }
            c.r0 = r0;
            c.r1 = r1;
            c.requested = asked;
            c.variant = variant();
            c.valid = true;
        }
        // Refreshed even when k L was reused, because the shapes and their scale belong to this
        // grid and length.
        c.kept = n;
        c.Lce = L * ce;
        c.shapes.resize(std::size_t(n) * n);
        for (unsigned i = 0; i < n; ++i)
            for (unsigned j = 0; j < n; ++j) c.shapes[std::size_t(i) * n + j] = modalMatrix_->element(i, j);
    }
    computeFrequencies(frequencies_->getValue(), k.get(), ce, cd);
    computeLosses(first(constLoss_), first(freqLoss_));
    adjustFieldDependents();
    return n < requested;
}

// Treats the tube as a row of E slices, one per mesh element, and solves K against M for up to n
// modes. Element order is taken as order along the tube: neighbours are coupled, and the first and
// last slices supply the end radii.
void Tube::compute_fem(unsigned n)
{
    if (!context_ || !mesh_ || !mesh_->getNodes()) return;
    const double L = first(length_), ce = first(airElasticity_), cd = first(airDensity_);
    const unsigned E = unsigned(mesh_->getNumElements());
    if (!positive(L) || !positive(ce) || !positive(cd) || E == 0) {
        context_->errors().error(kErrInvalidArguments, "%s: the mesh, its length and the air constants must be usable",
                                 getClassName());
        resizeModes(0, 0);
        adjustFieldDependents();
        return;
    }
    // A slice's radius is the distance of its element's first node from the axis through the
    // origin; the coordinate along axis_ is skipped. An element without a usable first node keeps
    // radius 0.
    std::vector<double> r(E, 0.0);
    const Nodes& nodes = *mesh_->getNodes();
    for (unsigned i = 0; i < E; ++i) {
        const Element* element = mesh_->element(int(i));
        if (!element || element->indices.size() == 0) continue;
        const int node = element->indices[0];
        if (node < 0 || node >= nodes.count()) continue;
        double d2 = 0.0;
        for (int a = 0; a < 3 && a < nodes.dimension(); ++a)
            if (a != axis_) d2 += nodes.coordinate(node, a) * nodes.coordinate(node, a);
        r[i] = std::sqrt(d2);
    }
    radius0_ = new ConstantController(DoubleVector(r.front()));
    radius1_ = new ConstantController(DoubleVector(r.back()));
    double mean = 0.0;
    for (double x : r) mean += x;
    meanRadius_ = new ConstantController(DoubleVector(mean / double(E)));
    const double dx = L / double(E);
    const int order = int(E);
    // M is diagonal with E entries. K links neighbouring slices only, and just its diagonal and
    // the entries above it are filled, 2 E - 1 in all.
    SparseMatrix M(order, order, order), K(order, order, 2 * order);
    for (unsigned i = 0; i < E; ++i) M.add(i, i, kPi * r[i] * r[i] * ce * cd * dx);
    // Index -1 gives area 0, so the first slice has no coupling to its left.
    auto area = [&](int i) { return i < 0 ? 0.0 : kPi * r[std::size_t(i)] * r[std::size_t(i)]; };
    for (unsigned i = 0; i + 1 < E; ++i) {
        K.add(i, i + 1, -area(int(i)) / dx);
        K.add(i, i, (area(int(i) - 1) + area(int(i))) / dx);
    }
    const int last = int(E) - 1;
    // An odd closeness gives the last slice a single coupling, any other gives it two, as if a
    // slice held at zero followed. With equal areas the odd case makes the last row sum to zero,
    // so a uniform shape costs nothing and a mode at 0 Hz exists.
    K.add(unsigned(last), unsigned(last), closeness() % 2 == 1 ? area(last) / dx : (area(last - 1) + area(last)) / dx);
    const int got = context_->finiteElements().solve(n, K, M, frequencies_->getValue(), modalMatrix_);
    if (got < 0) {
        resizeModes(0, 0);
        adjustFieldDependents();
        return;
    }
    Vector* f = frequencies_->getValue();
    // The solver yields the 0 Hz mode only to within rounding, possibly slightly negative; such a
    // value becomes exactly 0. NaN would pass the comparison, hence the second test.
    if (f->size() > 0 && (f->element(0) < 0.01 || !std::isfinite(f->element(0)))) f->set(0, 0.0);
    // Sized from the frequencies the solver delivered, since computeLosses fills only as many
    // entries as both vectors hold.
    losses_->resize(int(f->size()));
    computeLosses(first(constLoss_), first(freqLoss_));
    adjustFieldDependents();
}

// ---- closed at both ends

bool ClosedClosedTube::ovrel = false;
// A static switch, so it changes the eigenvalue search of every closed tube at once. ovrel
// likewise changes the shape of the mode at k = 0.
bool ClosedClosedTube::quarpel = false;

ClosedClosedTube::ClosedClosedTube(Controller* modes, Controller* length, Controller* airElasticity,
                                   Controller* airDensity, Controller* radius0, Controller* radius1,
                                   Controller* freqLoss, Controller* constLoss)
    : Tube(constLoss, freqLoss)
{
    buildAnalytic(modes, length, airElasticity, airDensity, radius0, radius1, freqLoss, constLoss);
}

ClosedClosedTube::ClosedClosedTube(Controller* modes, Mesh* mesh, Controller* airElasticity, Controller* airDensity,
                                   Controller* freqLoss, Controller* constLoss)
    : Tube(modes, mesh, airElasticity, airDensity, freqLoss, constLoss)
{
    buildMeshModeComputer();
}

ClosedClosedTube::ClosedClosedTube(std::FILE* file)
{
    // Without a file or an '@' in it, the object stays default-built.
    if (file && skipPast(file, '@')) initialize(file);
}

// Unlike the base version, entry 0 is the mode at k = 0, so a cylinder gives 0, pi / L, 2 pi / L
// and so on. On a failed search it stops, leaving that entry and the later ones as they were.
void ClosedClosedTube::findEigenValues(Vector* k, double r0, double r1, double L)
{
    const unsigned n = k->size();
    if (n == 0) return;
    if (quarpel) {
        // The alternative model's own search.
        findEigenValues_quarpel(k, r0, r1, L);
        return;
    }
    if (r0 == r1) {
        for (unsigned i = 0; i < n; ++i) k->set(int(i), double(i) * kPi / L);
        return;
    }
    k->set(0, 0.0);
    const double Y = r1 * r0 / ((r0 - r1) * (r0 - r1));
    for (unsigned i = 1; i < n; ++i) {
        double root = 0.0;
        // For i = 1 and L = 1 the bracket runs from just above pi/2 to just below 3 pi/2. The
        // tangent climbs from very negative to very positive between these poles, which gives the
        // sign change the search needs.
        if (!rootBetween(&conicalFunction, (2.0 * i - 1) * kPiAbove / (2.0 * L), (2.0 * i + 1) * kPiBelow / (2.0 * L),
                         1e-10, L, Y, root))
            return;
        k->set(int(i), root);
    }
}

// For each mode it first finds a root of asymptoteFunction, then searches quarpelFunction between
// the previous such root and this one. When radius0 is the smaller radius, these are the zeros of
// that function's denominator, where it jumps, so the brackets are trimmed by 1e-9 on each side.
int ClosedClosedTube::findEigenValues_quarpel(Vector* k, double r0, double r1, double L)
{
    const unsigned n = k->size();
    if (r0 == r1) {
        for (unsigned i = 0; i < n; ++i) k->set(int(i), double(i) * kPi / L);
        return 0;
    }
    const double rmax = std::max(r0, r1), rmin = std::min(r0, r1);
    const double A = (rmax - rmin) / (rmax * rmin), X = L * rmax / (rmax - rmin);
    QuarpelData data{L, A * first(radius0_), A, first(radius1_)};
    double previous = 1e-9;
    for (unsigned i = 0; i < n; ++i) {
        double asymptote = 0.0;
        if (!rootBetween(&asymptoteFunction, (2.0 * i + 1) * kPiAbove / (2.0 * L), (2.0 * i + 3) * kPiBelow / (2.0 * L),
                         1e-10, L, X, asymptote))
            return context_ ? context_->lastError() : -1;
        // The first bracket starts just above 0 because quarpelFunction divides by k.
        const double lo = i == 0 ? 1e-9 : previous * 1.000000001;
        bool failed = false;
        const double root =
            findRootNewtonRaphson(context_, &quarpelFunction, lo, asymptote * 0.999999999, 1e-10, 0, 0, &data, &failed);
        if (failed) return context_ ? context_->lastError() : -1;
        k->set(int(i), root);
        previous = asymptote;
    }
    // The search cannot return exactly 0, but computeModalMatrix picks its uniform mode by testing
    // for exactly 0.
    if (n > 0 && k->element(0) < DoubleVector::epsilon) k->set(0, 0.0);
    return 0;
}

void ClosedClosedTube::computeModalMatrix(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce,
                                          double)
{
    const double taper = (r1 - r0) / L;
    fillShapes(shapes, k, r0, r1, L, ce, [&](double ki, double sn, double cs, double, double r) {
        // The general formula is zero everywhere at k = 0 and would lose the mode. For small k it
        // approaches k times the local radius, divided by that radius, which is constant along the
        // tube; hence 1.
        if (ki == 0.0) return ovrel ? r0 / r : 1.0;
        return (taper * sn + r0 * ki * cs) / r;
    });
}

void ClosedClosedTube::compute_analyticaly(unsigned n) { computeAnalytic(n); }

// ---- closed at 0, open at L

ClosedOpenTube::ClosedOpenTube(Controller* modes, Controller* length, Controller* airElasticity,
                               Controller* airDensity, Controller* radius0, Controller* radius1, Controller* freqLoss,
                               Controller* constLoss)
    : Tube(constLoss, freqLoss)
{
    // The mode count is wrapped in a RedimensionController here. A null count is passed on as it
    // is, so that buildAnalytic reports it.
    Controller* count = (modes && context_) ? new RedimensionController(this, modes) : modes;
    buildAnalytic(count, length, airElasticity, airDensity, radius0, radius1, freqLoss, constLoss);
}

ClosedOpenTube::ClosedOpenTube(Controller* modes, Mesh* mesh, Controller* airElasticity, Controller* airDensity,
                               Controller* freqLoss, Controller* constLoss)
    : Tube(modes, mesh, airElasticity, airDensity, freqLoss, constLoss)
{
    buildMeshModeComputer();
}

ClosedOpenTube::ClosedOpenTube(std::FILE* file)
{
    if (file && skipPast(file, '@')) initialize(file);
}

// A cylinder gives odd multiples of pi / (2 L). A cone needs tan(k L) = -k x0: with radii 0.01 and
// 0.02 and L = 1, x0 is 1 and the first root lies near 2.029. An error ends the loop, leaving that
// entry and the later ones unchanged.
void ClosedOpenTube::findEigenValues(Vector* k, double r0, double r1, double L)
{
    const unsigned n = k->size();
    if (r0 == r1) {
        for (unsigned i = 0; i < n; ++i) k->set(int(i), (2.0 * i + 1) * kPi / (2.0 * L));
        return;
    }
    const double q = r0 / std::fabs(r1 - r0), x0 = q * L;
    for (unsigned i = 0; i < n; ++i) {
        const double lo = (i + 0.5) * kPi / L, hi = (i + 1.5) * kPi / L;
        const double g1 = (i + 1) * kPi / ((q + 1) * L);
        const double g2 = (std::sqrt(((i + 0.5) * kPi) * ((i + 0.5) * kPi) + 4.0 / q) + (i + 0.5) * kPi) / (2.0 * L);
        const double k0 = startingPoint(lo, hi, g1, g2);
        double f0 = 0.0, df0 = 0.0, f1 = 0.0, df1 = 0.0;
        closedOpenFunction(k0, L, x0, nullptr, f0, df0);
        double second = doubledStep(k0, f0, df0);
        // As in findEigenValue, a step off the branch is replaced by up to nine halving moves
        // towards the limit crossed, until the sign changes.
        if (second < lo || second > hi) {
            const double bound = second < lo ? lo : hi;
            double kk = k0;
            bool found = false;
            for (int move = 0; move < 9 && !found; ++move) {
                kk += 0.5 * (bound - kk);
                closedOpenFunction(kk, L, x0, nullptr, f1, df1);
                found = f1 * f0 <= 0.0;
            }
            if (!found) {
                if (context_)
                    context_->errors().error(-1, "could not bracket root for %s, too many attempts", getClassName());
                return;
            }
            second = kk;
        }
        closedOpenFunction(second, L, x0, nullptr, f1, df1);
        // The negated test also catches NaN, which would satisfy neither sign.
        if (!(f0 * f1 < 0.0)) {
            if (context_)
                context_->errors().error(-1, "could not bracket root for %s x0=%lf fx0=%lf x1=%lf fx1=%lf",
                                         getClassName(), k0, f0, second, f1);
            return;
        }
        double root = 0.0;
        if (!rootBetween(&closedOpenFunction, k0, second, 1e-10, L, x0, root)) return;
        k->set(int(i), root);
    }
}

// Solves the same equation for the length. The cone's x0 grows with the length as q l, so the
// condition becomes tan(k l) = -q k l. With k = pi a cylinder gives 0.5, a quarter wavelength,
// half of what the base version returns.
double ClosedOpenTube::adjustLength(double f, double, double ce, double cd, double r0, double r1)
{
    if (f == 0.0) return std::numeric_limits<double>::infinity();
    const double k = 2.0 * kPi * f * std::sqrt(ce * cd);
    if (r0 == r1) return 0.5 * kPi / k;
    const double q = r0 / std::fabs(r1 - r0);
    const double lo = 0.5 * kPi / k, hi = 1.5 * kPi / k;
    const double g1 = kPi / ((1.0 + q) * k);
    const double g2 = (std::sqrt(4.0 / q + kPi * kPi / 4.0) + kPi / 2.0) / (2.0 * k);
    const double l0 = startingPoint(lo, hi, g1, g2);
    double F0 = 0.0, dF0 = 0.0, F1 = 0.0, dF1 = 0.0;
    closedOpenLengthFunction(l0, k, q, nullptr, F0, dF0);
    const double l1 = l0 - 2.0 * F0 / dF0;
    closedOpenLengthFunction(l1, k, q, nullptr, F1, dF1);
    double root = 0.0;
    if (F0 * F1 <= 0.0) return rootBetween(&closedOpenLengthFunction, l0, l1, 1e-5, k, q, root) ? root : 0.0;
    // The root lies where tan(k l) = -q k l, k l between pi/2 and pi: on
    // the side of l0 where F changes sign.
    if (F0 <= 0.0) return rootBetween(&closedOpenLengthFunction, l0, kPi / k, 1e-5, k, q, root) ? root : 0.0;
    // Here F is positive at l0, so the root lies below it. The bracket starts a hair above k l =
    // pi/2, where the tangent is hugely negative; at the pole itself the sign would be unreliable.
    return rootBetween(&closedOpenLengthFunction, 0.5 * kPi / k * (1.0 + 1e-9), l0, 1e-5, k, q, root) ? root : 0.0;
}

void ClosedOpenTube::computeModalMatrix(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce,
                                        double)
{
    const bool cone = r0 != r1;
    // Equal radii would divide by zero, so a cylinder takes 0 and the division by x + x0 is left
    // out as well.
    const double x0 = cone ? L * std::min(r0, r1) / std::fabs(r1 - r0) : 0.0;
    fillShapes(shapes, k, r0, r1, L, ce, [&](double ki, double sn, double cs, double x, double) {
        // sin(k (L - x)) = sin(k L) cos(k x) - cos(k L) sin(k x)
        const double v = std::sin(ki * L) * cs - std::cos(ki * L) * sn;
        return cone ? v / (x + x0) : v;
    });
}

void ClosedOpenTube::compute_analyticaly(unsigned n)
{
    // getNumModes is read after computeAnalytic has resized the tube, so the message gives the
    // kept count.
    if (computeAnalytic(n) && context_) context_->messages().print(1, "reduced number of modes to %d", int(getNumModes()));
}

// ---- open at both ends

OpenOpenTube::OpenOpenTube(Controller* modes, Controller* length, Controller* airElasticity, Controller* airDensity,
                           Controller* radius0, Controller* radius1, Controller* freqLoss, Controller* constLoss)
    : Tube(constLoss, freqLoss)
{
    buildAnalytic(modes, length, airElasticity, airDensity, radius0, radius1, freqLoss, constLoss);
}

OpenOpenTube::OpenOpenTube(std::FILE* file)
{
    if (file && skipPast(file, '@')) initialize(file);
}

// The radii play no part: the taper changes the shapes of this tube, not its k, and there is no
// mode at 0 Hz.
void OpenOpenTube::findEigenValues(Vector* k, double, double, double L)
{
    for (unsigned i = 0; i < k->size(); ++i) k->set(int(i), (i + 1) * kPi / L);
}

// No search is needed, since k L = pi for the first mode at any taper; the result is half a
// wavelength.
double OpenOpenTube::adjustLength(double f, double, double ce, double cd, double, double)
{
    if (f == 0.0) return std::numeric_limits<double>::infinity();
    return kPi / (2.0 * kPi * f * std::sqrt(ce * cd));
}

// The factor taper + r0 k is the same along a whole row, so after scaling the shape is sin(k x)
// divided by the local radius.
void OpenOpenTube::computeModalMatrix(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce,
                                      double)
{
    const double taper = (r1 - r0) / L;
    fillShapes(shapes, k, r0, r1, L, ce,
               [&](double ki, double sn, double, double, double r) { return sn * (taper + r0 * ki) / r; });
}

void OpenOpenTube::compute_analyticaly(unsigned n) { computeAnalytic(n); }

} // namespace Pherin
