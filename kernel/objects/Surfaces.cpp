/*
 * Builds the modes of a rectangular plate and a circular membrane from their physical controllers,
 * and turns user positions into weights over the object's points. compute checks the values, picks
 * a grid or takes the points in compiledAccess_, then fills frequencies, modal matrix and losses
 * in that order. Unscaled shapes stay in cache_, so a change that moves only the frequencies skips
 * the matrix. userToObjCoords and the matrix builders must number points alike; limitInterpolation
 * reads positions back from such weights. adjustPitch solves the lowest mode's formula for one
 * parameter.
 */
#include "objects/Surfaces.h"

#include "controllers/ActionController.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"
#include "objects/ModalControllers.h"
#include "objects/Vector.h"
#include "physics/Physical.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace Pherin {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kDegree = 0.017453292519943295;
// The polar grid's angles and the point angles are offset by this much.
constexpr double kAngleOffset = 0.1;
// Stands for "no limit" in the sample counts that limitInterpolation returns.
constexpr int kNoLimit = 999999999;
constexpr int kErrPitchParameter = 21;
constexpr int kErrBadGeometryHeader = 14;
constexpr int kErrInternalObject = 74;
constexpr int kErrModesTooHigh = 95;
constexpr int kErrNoData = 102;

// False for NaN and infinity as well as for zero and negatives, so a value that passes can be
// divided by.
bool positive(double x) { return x > 0.0 && std::isfinite(x); }

// A missing or empty controller reads as 0, which the positive() checks in the compute paths then
// refuse.
double firstOf(const Controller* c) { return (c && c->getDimension() > 0) ? c->component(0) : 0.0; }

// Writes weight w at index i of a projection and lists i among its support
// (up to four indices; a fifth marks the projection dense).
void put(Vector* out, int i, double w)
{
    // Points off the vector are dropped silently, so callers may pass neighbours that do not
    // exist.
    if (i < 0 || unsigned(i) >= out->size()) return;
    // Adds instead of overwriting: the innermost circle cell gives the same point a share of the
    // centre and a share of its own.
    out->set(i, out->element(i) + w);
    if (!(out->hintFlags & 1u)) return;
    for (int k = 0; k < out->supportCount; ++k)
        if (out->supportIndices[k] == i) return;
    // Bit 0 of hintFlags says that the support list is complete. A fifth index cannot be listed,
    // so the bit is cleared, and the count with it, and later calls stop listing.
    if (out->supportCount == 4) {
        out->hintFlags &= ~1u;
        out->supportCount = 0;
        return;
    }
    out->supportIndices[out->supportCount++] = i;
}

// Has to run before the first put, which adds to whatever the vector holds and trusts the flag and
// count set here.
void startProjection(Vector* out, bool sparse)
{
    out->zero();
    out->hintFlags = sparse ? 1u : 0u;
    out->supportCount = 0;
}

// The cell of a coordinate: between its floor and ceiling, one unit toward
// `toward` when it is whole (downward when toward is the same).
void cellOf(double x, double toward, double& lo, double& hi)
{
    // For example 2.5 gives the cell 2 to 3, while 2.0 gives 2 to 3 when heading for 3.5 and 1 to
    // 2 when heading for 1.5.
    lo = std::floor(x);
    hi = std::ceil(x);
    if (lo == hi) {
        if (toward > x) hi = lo + 1.0;
        else lo = hi - 1.0;
    }
}

int samplesTo(int samples, double clipped, double from, double to)
{
    const double n = std::floor(double(samples) * (clipped - from) / (to - from));
    // Written as a negation so that NaN ends here as well and never reaches the conversion to int.
    if (!(n >= 0.0)) return 0;
    return n >= double(samples) ? samples : int(n);
}

} // namespace

double besselJ(int n, double x) { return std::cyl_bessel_j(double(n), x); }

// ---------------------------------------------------------------- surface

bool SurfaceObject::calcVerticalIntersection(double x1, double y1, double x2, double y2, double X, double& out)
{
    // A vertical line has no single y at X; out is then left untouched. The line is taken as
    // endless, so X may lie outside x1 to x2.
    if (x2 == x1) return false;
    out = y1 + (X - x1) * (y2 - y1) / (x2 - x1);
    return true;
}

bool SurfaceObject::calcHorizontalIntersection(double x1, double y1, double x2, double y2, double Y, double& out)
{
    if (y2 == y1) return false;
    out = x1 + (Y - y1) * (x2 - x1) / (y2 - y1);
    return true;
}

// Moves only the second end; the first must already lie within the bounds. Each step works on the
// end as the previous one left it: from (1, 1) to (4, 3) with both bounds 1 to 2, the y step gives
// (2.5, 2) and the x step (2, 1.667). Note the argument order: yMax comes before yMin, unlike x.
void SurfaceObject::clipLine(double x1, double y1, double x2, double y2, double xMin, double xMax, double yMax,
                             double yMin, double& outX, double& outY)
{
    double X = x2, Y = y2, v = 0.0;
    if (Y > yMax && calcHorizontalIntersection(x1, y1, X, Y, yMax, v)) {
        X = v;
        Y = yMax;
    }
    if (Y < yMin && calcHorizontalIntersection(x1, y1, X, Y, yMin, v)) {
        X = v;
        Y = yMin;
    }
    if (X > xMax && calcVerticalIntersection(x1, y1, X, Y, xMax, v)) {
        Y = v;
        X = xMax;
    }
    if (X < xMin && calcVerticalIntersection(x1, y1, X, Y, xMin, v)) {
        Y = v;
        X = xMin;
    }
    outX = X;
    outY = Y;
}

// Accepts the stream before or after an '@' and leaves it behind the kind word, where the
// constructors scan for the point counts. Anything not starting with 'g' is taken as having no
// such line, and its first character is put back.
void SurfaceObject::skipToGeometry(std::FILE* file)
{
    if (!file) return;
    int c = std::fgetc(file);
    while (c != EOF && std::isspace(c)) c = std::fgetc(file);
    if (c == '@') {
        c = std::fgetc(file);
        while (c != EOF && std::isspace(c)) c = std::fgetc(file);
    }
    if (c == 'g') {
        // "geometry info: kind": on to the kind word's end.
        if (skipPast(file, ':')) {
            char word[256];
            if (std::fscanf(file, " %255s", word) != 1) return;
        }
        return;
    }
    if (c != EOF) std::ungetc(c, file);
}

// ---------------------------------------------------------------- rectangle

RectObject::RectObject() = default;

RectObject::RectObject(Controller* constLoss, Controller* freqLoss)
    : SurfaceObject(constLoss, freqLoss), frequencyLoss_(freqLoss), constantLoss_(constLoss)
{
}

// xPoints_ is the row length of the point numbering; 0 means no grid, and userToObjCoords then
// yields an all-zero projection.
void RectObject::setGeometry(bool pointsGiven, int xPoints)
{
    pointsGiven_ = pointsGiven;
    xPoints_ = xPoints > 0 ? unsigned(xPoints) : 0u;
}

void RectObject::save(const char* path, const char* header)
{
    if (!context_) return;
    if (!header) {
        context_->errors().error(kErrInternalObject);
        return;
    }
    // Freely given points form no grid, so no point count is written for them.
    if (pointsGiven_) {
        SimpleObject::save(path, nullptr);
        return;
    }
    char name[512];
    // The text after the header word has to match the format that the file constructor of
    // RectPlate scans; change both together.
    std::snprintf(name, sizeof name, "%s x_points = %d", header, int(xPoints_));
    SimpleObject::save(path, name);
}

// Returns how many modes of the grid lie below half the sample rate, which may be more than the
// keep rows written; the caller uses it to report a shortage. Frequencies are always written,
// matrix rows only when a shape or the norm has changed.
unsigned RectObject::computeFrequenciesAndModalMatrix(Controller* frequencies, Matrix* modalMatrix, double a,
                                                      double norm, double Lx, double Ly, const int gridSize[3],
                                                      bool membrane, unsigned keep)
{
    if (!context_ || !frequencies || !modalMatrix) return 0;
    // A norm of 0 would be divided by below, so the object is emptied instead.
    if (norm == 0.0) {
        context_->messages().print(16, "to zero\n");
        modalMatrix->resize(0, 0, false);
        frequencies->resize(0);
        return 0;
    }
    modeCells_.clear();
    const double nyquist = context_->time().getSampleRate() * 0.5;
    const int nx = gridSize[0], ny = gridSize[1];
    for (int m = 0; m < nx; ++m) {
        for (int n = 0; n < ny; ++n) {
            double f = a * (double(n + 1) * double(n + 1) / (Ly * Ly) + double(m + 1) * double(m + 1) / (Lx * Lx));
            if (membrane) f = std::sqrt(f) * 0.5;
            // f rises with n, so once one is too high the rest of this row is too; the next m
            // still has to be tried. NaN also stops here.
            if (!(f < nyquist)) break;
            // The list stays ascending while it is built. On a square plate the cells (0, 1) and
            // (1, 0) both have 5a; (0, 1) is made first and stays first, so the row order is the
            // same on every run.
            const SparseMatrix_Cell cell{std::uint32_t(m), std::uint32_t(n), f};
            // Behind every cell of the same frequency.
            modeCells_.insert(std::upper_bound(modeCells_.begin(), modeCells_.end(), cell,
                                               SparseMatrix_Cell::compare_values),
                              cell);
        }
    }
    const unsigned made = unsigned(modeCells_.size());
    const unsigned K = std::min(made, keep);
    const DoubleMatrix* points = compiledAccess_;
    const unsigned P = points ? points->getRows() : unsigned(std::max(gridSize[2], 0));
    // Has to be read before the resize below, which would make it true every time.
    const bool sized = modalMatrix->getRows() == K && modalMatrix->getColumns() == P;
    frequencies->resize(int(K));
    Vector* fv = frequencies->getValue();
    for (unsigned i = 0; i < K; ++i) fv->set(int(i), modeCells_[i].value);
    if (losses_) losses_->resize(int(K));
    modalMatrix->resize(K, P, false);

    // The shapes before their division by the norm depend on the cells and
    // the grid alone.
    ShapeCache& c = cache_;
    // A larger cache also serves a smaller request: with the same P, row i starts at i * P
    // whatever the number of rows, so only the first K cells need to agree.
    bool same = c.nx == nx && c.ny == ny && c.points == P && c.pointMatrix == (points != nullptr) &&
                c.cells.size() >= K && c.shapes.size() >= std::size_t(K) * P;
    for (unsigned i = 0; same && i < K; ++i)
        same = c.cells[i].row == modeCells_[i].row && c.cells[i].column == modeCells_[i].column;
    if (!same) {
        c.shapes.assign(std::size_t(K) * P, 0.0);
        if (points) {
            for (unsigned i = 0; i < K; ++i) {
                const double mx = double(modeCells_[i].row + 1) * kPi, ny1 = double(modeCells_[i].column + 1) * kPi;
                for (unsigned j = 0; j < P; ++j) {
                    // Points are given as fractions of the sides, x in column 0 and y in column 1.
                    // A missing column reads as 0, the edge, where the sine is 0.
                    const double x = points->getColumns() > 0 ? points->element(j, 0) : 0.0;
                    const double y = points->getColumns() > 1 ? points->element(j, 1) : 0.0;
                    c.shapes[std::size_t(i) * P + j] = std::sin(y * ny1) * std::sin(x * mx);
                }
            }
        } else {
            // The grid holds inner points only, at k / (nx + 1) of the side, because every shape
            // is 0 on the edges. With nx = 3 they lie at 0.25, 0.5 and 0.75.
            gridPhaseX_.resize(std::size_t(std::max(nx, 0)));
            gridPhaseY_.resize(std::size_t(std::max(ny, 0)));
            for (int k = 1; k <= nx; ++k) gridPhaseX_[std::size_t(k - 1)] = double(k) * kPi / double(nx + 1);
            for (int l = 1; l <= ny; ++l) gridPhaseY_[std::size_t(l - 1)] = double(l) * kPi / double(ny + 1);
            modeShapeX_.resize(gridPhaseX_.size());
            modeShapeY_.resize(gridPhaseY_.size());
            for (unsigned i = 0; i < K; ++i) {
                const double m1 = double(modeCells_[i].row + 1), n1 = double(modeCells_[i].column + 1);
                // The shape is a product of one sine in x and one in y, so a mode takes nx + ny
                // sines instead of nx * ny.
                for (std::size_t k = 0; k < gridPhaseX_.size(); ++k) modeShapeX_[k] = std::sin(m1 * gridPhaseX_[k]);
                for (std::size_t l = 0; l < gridPhaseY_.size(); ++l) modeShapeY_[l] = std::sin(n1 * gridPhaseY_[l]);
                double* row = &c.shapes[std::size_t(i) * P];
                for (std::size_t l = 0; l < gridPhaseY_.size(); ++l)
                    for (std::size_t k = 0; k < gridPhaseX_.size(); ++k) {
                        // x runs fastest. userToObjCoords and gridLocation use the same numbering,
                        // so a change here has to be made there too.
                        const std::size_t p = l * gridPhaseX_.size() + k;
                        if (p < P) row[p] = modeShapeX_[k] * modeShapeY_[l];
                    }
            }
        }
        c.cells.assign(modeCells_.begin(), modeCells_.begin() + K);
        c.nx = nx;
        c.ny = ny;
        c.points = P;
        c.pointMatrix = points != nullptr;
        // The shapes are new, so no row of the modal matrix matches them until it is written
        // again.
        c.written = 0;
    }
    // A new modulus leaves every shape as it was.
    if (same && sized && modalMatrix == modalMatrix_ && c.written == K && c.norm == norm) {
        // The frequencies were already set above. Young's modulus and the Poisson ratio enter
        // neither the shapes nor the norm, so the matrix can stay.
        shapesKept_ = true;
        return made;
    }
    const double inverse = 1.0 / norm;
    row_.resize(P);
    for (unsigned i = 0; i < K; ++i) {
        for (unsigned j = 0; j < P; ++j) row_[j] = c.shapes[std::size_t(i) * P + j] * inverse;
        writeMatrixRow(modalMatrix, i, row_.data());
    }
    c.norm = norm;
    // Only the object's own matrix is tracked; after filling another one, the next call writes its
    // rows again.
    c.written = modalMatrix == modalMatrix_ ? K : 0;
    return made;
}

// Spreads a position, given as fractions of the sides, over the four surrounding grid points by
// bilinear weights. On a 3 x 3 grid (0.3, 0.5) lies 1.2 steps along x and 2 along y, so point 3
// gets 0.8 and point 4 gets 0.2.
void RectObject::userToObjCoords(int, const Vector* in, Vector* out)
{
    if (!out) return;
    startProjection(out, true);
    const unsigned P = getNumPoints();
    const unsigned nx = xPoints_;
    if (!in || in->size() < 2 || nx == 0 || P < nx) return;
    const double x = in->element(0), y = in->element(1);
    if (!std::isfinite(x) || !std::isfinite(y)) {
        if (context_) context_->errors().error(1, "value is (%lf, %lf), object is %s", x, y, getID());
        return;
    }
    const unsigned ny = P / nx;
    const double c = 1.0 / double(nx + 1), d = 1.0 / double(ny + 1);
    const double h = std::floor(x / c), m = std::floor(y / d);
    const double t = x - h * c, w = y - m * d;
    const double cd = c * d;
    // Point (k, l), 1 <= k <= nx, 1 <= l <= ny, at (l - 1) nx + (k - 1).
    auto weigh = [&](double k, double l, double weight) {
        // Neighbours on the edge have no point, as the shapes are 0 there. The test is made on
        // doubles, before the conversion to int, so a position far outside cannot overflow the
        // index.
        if (k < 1.0 || k > double(nx) || l < 1.0 || l > double(ny)) return;
        put(out, int((l - 1.0) * double(nx) + (k - 1.0)), weight);
    };
    weigh(h, m, (d - w) * (c - t) / cd);
    weigh(h + 1.0, m, (d - w) * t / cd);
    weigh(h, m + 1.0, (c - t) * w / cd);
    weigh(h + 1.0, m + 1.0, w * t / cd);
}

bool RectObject::gridLocation(const Vector* v, double& x, double& y) const
{
    const unsigned nx = xPoints_;
    if (!v || nx == 0) return false;
    const unsigned P = v->size();
    const unsigned ny = P / nx;
    for (unsigned p = 0; p < P; ++p) {
        const double w0 = v->element(int(p));
        if (w0 == 0.0) continue;
        const unsigned r = p / nx, q = p % nx;
        // The tests keep the neighbour inside the grid: the point after a row's last one belongs
        // to the next row.
        const double down = (r + 1 < ny && p + nx < P) ? v->element(int(p + nx)) : 0.0;
        const double right = (q + 1 < nx && p + 1 < P) ? v->element(int(p + 1)) : 0.0;
        x = double(q) + 2.0 - down - w0;
        y = double(r) + 2.0 - right - w0;
        return true;
    }
    return false;
}

// Tells how many samples a straight move can run before it leaves the grid cell it starts in. From
// x = 1.5 to 3.5 at constant y the cell ends at 2, so 1000 samples give 250.
int RectObject::limitInterpolation(const Vector* from, const Vector* to, int samples, Controller*, int)
{
    double x1 = -1.0, y1 = -1.0, x2 = -1.0, y2 = -1.0;
    if (!gridLocation(from, x1, y1)) {
        if (context_) context_->messages().print(1, "access is on limit, sound will be zero\n");
        x1 = y1 = -1.0;
    }
    // -1 marks a start without weight; there is no cell to leave then, and the full count is
    // returned.
    if (x1 == -1.0) return samples;
    if (!gridLocation(to, x2, y2)) {
        if (context_) context_->messages().print(1, "access is on limit, sound will be zero\n");
        x2 = y2 = -1.0;
    }
    double xMin, xMax, yMin, yMax;
    cellOf(x1, x2, xMin, xMax);
    cellOf(y1, y2, yMin, yMax);
    double cx = x2, cy = y2;
    clipLine(x1, y1, x2, y2, xMin, xMax, yMax, yMin, cx, cy);
    if (x1 != x2) return samplesTo(samples, cx, x1, x2);
    return kNoLimit;
}

// ---------------------------------------------------------------- plate

RectPlate::RectPlate(Controller* modeCount, Controller* lengthX, Controller* lengthY, Controller* thickness,
                     Controller* density, Controller* young, Controller* poisson, Controller* frequencyLoss,
                     Controller* constantLoss, const DoubleMatrix* points)
    : RectObject(constantLoss, frequencyLoss), thickness_(thickness), density_(density), young_(young),
      poisson_(poisson)
{
    // These belong to the base class and cannot go in the initialiser list. They have to be set
    // before the mode computer is made, since compute reads them.
    lengthX_ = lengthX;
    lengthY_ = lengthY;
    physicalParameters_ = {kPhysLength, kPhysLength1, kPhysThickness, kPhysDensity, kPhysYoung, kPhysPoisson};
    if (!context_) return;
    for (Controller* c : {modeCount, lengthX, lengthY, thickness, density, young, poisson, frequencyLoss, constantLoss})
        if (!c) {
            context_->errors().error(kErrInvalidArgumentType, "RectPlate needs its nine controllers");
            return;
        }
    // The object keeps its own copy, so the caller's matrix may go. It has to be in place before a
    // computation, which takes its points from here when there are any.
    if (points) compiledAccess_ = new DoubleMatrix(*points);
    modeCountController_ = modeCount;
    // The mode count has to stay first: makeModeComputer takes input 0 as the count.
    std::vector<Controller*> inputs{modeCount, lengthX, lengthY, thickness, density, young, poisson};
    makeModeComputer(inputs);
}

RectPlate::RectPlate(std::FILE* file)
{
    if (!context_ || !file) return;
    skipToGeometry(file);
    int x = 0;
    if (std::fscanf(file, " x_points = %d", &x) != 1 || x < 1) {
        // A bad point count is reported but the modes are still read; xPoints_ stays 0, so the
        // object ends up without a grid.
        context_->errors().error(kErrBadGeometryHeader);
    } else {
        setGeometry(false, x);
    }
    if (!skipPast(file, '@')) return;
    if (initialize(file) < 0) return;
    const int P = int(getNumPoints());
    if (xPoints_ > 0) {
        gridSize_[0] = int(xPoints_);
        // The number of rows follows from the points in the file, as the header gives only the x
        // count.
        gridSize_[1] = P / int(xPoints_);
        gridSize_[2] = P;
    }
}

void RectPlate::save(const char* path, const char*) { RectObject::save(path, "rect_plate"); }

double RectPlate::getPhysical(int parameter)
{
    if (parameter == kPhysMass)
        return firstOf(thickness_) * firstOf(density_) * firstOf(lengthX_) * firstOf(lengthY_);
    return SimpleObject::getPhysical(parameter);
}

// Square root of bending stiffness E h^3 / (12 (1 - nu^2)) over mass per area rho h. compute
// multiplies it by pi / 2 and by (m / Lx)^2 + (n / Ly)^2 to get a mode's frequency.
double RectPlate::beta(double h, double rho, double E, double nu)
{
    return std::sqrt(h * (h * E) / ((1.0 - nu * nu) * 12.0 * rho));
}

void RectPlate::compute(unsigned M)
{
    if (!context_) return;
    // Turned on again only when computeFrequenciesAndModalMatrix leaves the matrix untouched; a
    // failed computation must not keep the old answer.
    shapesKept_ = false;
    const double Lx = firstOf(lengthX_), Ly = firstOf(lengthY_), h = firstOf(thickness_), rho = firstOf(density_),
                 E = firstOf(young_), nu = firstOf(poisson_);
    // Leaves an empty object and still tells the dependents, so they do not go on with the old
    // sizes.
    auto fail = [&] {
        modeCells_.clear();
        resizeModes(0, 0);
        modalMatrix_->resize(0, 0, false);
        adjustFieldDependents();
    };
    // Exact zeros get an error of their own. NaN passes this test, as it differs from 0, and is
    // caught by the next one.
    if (!(Ly != 0.0) || !(Lx != 0.0) || !(rho != 0.0)) {
        context_->errors().error(kErrModesTooHigh);
        return fail();
    }
    if (!positive(Lx) || !positive(Ly) || !positive(rho) || !positive(h) || !positive(E) || !(nu > -1.0 && nu < 1.0)) {
        context_->errors().error(kErrInvalidArguments,
                                 "RectPlate: sizes, thickness, density and modulus must be positive and the Poisson "
                                 "ratio within (-1, 1) (sizes %g %g, thickness %g, density %g, modulus %g, ratio %g)",
                                 Lx, Ly, h, rho, E, nu);
        return fail();
    }
    // (a whole grid size is not raised by the rounding of the sizes, which
    // may be stored in single precision)
    const double gx = std::ceil(std::sqrt(Lx * double(M) / Ly) * (1.0 - 1e-6));
    // The grid follows the proportions of the plate and is rounded up to hold at least about M
    // cells: for M = 20, Lx = 1 and Ly = 0.5, gx = ceil(6.32) = 7 and gy = ceil(3.5) = 4, which
    // makes 28.
    const double gy = std::ceil(Ly * gx / Lx * (1.0 - 1e-6));
    const double n = gx * gy;
    const double columns = compiledAccess_ ? double(compiledAccess_->getRows()) : n;
    // Checked while the sizes are still doubles, because the conversions to int below are only
    // defined for values that fit. The second test counts matrix entries, which given points can
    // push up even for few modes.
    if (M > unsigned(kMaxModes) || !(n <= double(kMaxModes)) ||
        !(std::min(double(M), n) * columns <= kMaxSurfaceEntries)) {
        context_->errors().error(kErrInvalidArguments, "RectPlate: %u modes on a %gx%g grid are more than it can hold",
                                 M, gx, gy);
        return fail();
    }
    gridSize_[0] = int(gx);
    gridSize_[1] = int(gy);
    gridSize_[2] = int(n);
    setGeometry(compiledAccess_ != nullptr, gridSize_[0]);
    const double b = beta(h, rho, E, nu);
    // The right side is twice the frequency of the lowest mode, so when it exceeds the sample rate
    // not a single mode fits below half of it.
    if (context_->time().getSampleRate() < b * kPi * (1.0 / (Ly * Ly) + 1.0 / (Lx * Lx))) {
        context_->messages().print(1, "%s\n", errorText(kErrModesTooHigh));
        return fail();
    }
    // pi / 2 times beta is the frequency factor. The norm is the root of a quarter of the plate's
    // mass, because the squared product of two sines averages 1/4 over the area; dividing by it
    // gives each mode unit mass.
    const unsigned K = computeFrequenciesAndModalMatrix(frequencies_, modalMatrix_, 1.5707963267948966 * b,
                                                        std::sqrt(Ly * Lx * h * rho * 0.25), Lx, Ly, gridSize_,
                                                        false, M);
    computeLosses(firstOf(constantLoss_), firstOf(frequencyLoss_));
    if (K < M) context_->messages().print(1, "reduced number of modes to %d on RectPlate", int(K));
    adjustFieldDependents();
}

// Has to agree with the cases of adjustPitch, which reports an error for anything else.
void RectPlate::getAllowedPitchParameters(std::vector<int>& list)
{
    list.push_back(kPhysDensity);
    list.push_back(kPhysYoung);
    list.push_back(kPhysThickness);
    list.push_back(kPhysSize);
}

// Solves f = pi / 2 * beta * (1 / Lx^2 + 1 / Ly^2), the lowest mode, for the modulus; s is beta /
// h. Doubling f needs four times the modulus.
double RectPlate::adjustYoung(double f, double h, double rho, double nu, double Lx, double Ly)
{
    const double s = 2.0 * f / (kPi * h * (1.0 / (Ly * Ly) + 1.0 / (Lx * Lx)));
    return s * s * 12.0 * (1.0 - nu * nu) * rho;
}

// The same equation solved for the density, with s = h / beta. Here doubling f needs a quarter of
// the density.
double RectPlate::adjustDensity(double f, double h, double E, double nu, double Lx, double Ly)
{
    const double s = (1.0 / (Ly * Ly) + 1.0 / (Lx * Lx)) * kPi * h / (2.0 * f);
    return s * s * E / (12.0 * (1.0 - nu * nu));
}

// beta is proportional to the thickness, so the result grows linearly with f.
double RectPlate::adjustThickness(double f, double rho, double E, double nu, double Lx, double Ly)
{
    return 2.0 * f / ((1.0 / (Ly * Ly) + 1.0 / (Lx * Lx)) * kPi) * std::sqrt(12.0 * (1.0 - nu * nu) * rho / E);
}

// Scales both sides and keeps their ratio r. Frequency goes with the inverse square of the size,
// so a pitch four times lower doubles both sides.
void RectPlate::adjustSize(double f, double b, double Lx, double Ly, double& newLx, double& newLy)
{
    const double r = Lx / Ly;
    newLy = std::sqrt((r * r + 1.0) * b * kPi / (2.0 * f)) / r;
    newLx = r * newLy;
}

void RectPlate::adjustPitch(double f, int parameter)
{
    if (!context_) return;
    modeCells_.clear();
    const double Lx = firstOf(lengthX_), Ly = firstOf(lengthY_), h = firstOf(thickness_), rho = firstOf(density_),
                 E = firstOf(young_), nu = firstOf(poisson_);
    MessageManager& m = context_->messages();
    // Guards each change: a zero or negative pitch, or a result that is not finite, leaves the
    // controllers as they were.
    auto usable = [&](double v) {
        if (positive(v) && positive(f)) return true;
        context_->errors().error(kErrPitchParameter, "pitch %g cannot be reached with this parameter", f);
        return false;
    };
    switch (parameter) {
    case kPhysYoung: {
        const double v = adjustYoung(f, h, rho, nu, Lx, Ly);
        if (!usable(v)) return;
        m.print(2, "new Young's modulus = %f", v);
        young_->changeBreakpoint(0u, v);
        return;
    }
    case kPhysDensity: {
        const double v = adjustDensity(f, h, E, nu, Lx, Ly);
        if (!usable(v)) return;
        m.print(2, "new density = %f", v);
        density_->changeBreakpoint(0u, v);
        return;
    }
    case kPhysThickness: {
        const double v = adjustThickness(f, rho, E, nu, Lx, Ly);
        if (!usable(v)) return;
        m.print(2, "new thickness = %f", v);
        thickness_->changeBreakpoint(0u, v);
        return;
    }
    case kPhysSize: {
        double x = 0.0, y = 0.0;
        // beta does not depend on the sides, so the current value holds for the new size as well.
        adjustSize(f, beta(h, rho, E, nu), Lx, Ly, x, y);
        if (!usable(x) || !usable(y)) return;
        m.print(2, "new size = (%f, %f)", x, y);
        lengthY_->changeBreakpoint(0u, y);
        lengthX_->changeBreakpoint(0u, x);
        return;
    }
    default: context_->errors().error(kErrPitchParameter);
    }
}

// ---------------------------------------------------------------- circle

CircObject::CircObject(Controller* constLoss, Controller* freqLoss)
    : SurfaceObject(constLoss, freqLoss), frequencyLoss_(freqLoss), constantLoss_(constLoss)
{
}

void CircObject::setGeometry(int pointsGiven, int radialOffset, int radialPoints, int angularPoints)
{
    pointsGiven_ = pointsGiven;
    radialOffset_ = radialOffset;
    radialPoints_ = radialPoints;
    angularPoints_ = angularPoints;
}

// Given points replace the polar grid. The zero counts make userToObjCoords return an empty
// projection and gridLocation report (0, 0).
void CircObject::adjustCompiledAccess(const DoubleMatrix& points)
{
    SimpleObject::adjustCompiledAccess(points);
    setGeometry(1, 0, 0, 0);
}

// Does nothing here; CircMembrane supplies the shapes that compute asks for.
void CircObject::computeFrequenciesAndModalMatrix(Controller*, Matrix*, unsigned, unsigned) {}

void CircMembrane::adjustCompiledAccess(const DoubleMatrix& points)
{
    // The cache is compared by the number of points, not by their coordinates, so it has to be
    // dropped whenever the points change.
    cache_ = ShapeCache{};
    CircObject::adjustCompiledAccess(points);
}

void RectObject::adjustCompiledAccess(const DoubleMatrix& points)
{
    // As for the membrane: new points of the same number would otherwise pass for the cached ones.
    cache_ = ShapeCache{};
    SimpleObject::adjustCompiledAccess(points);
}

void CircObject::save(const char* path, const char* header)
{
    if (!context_) return;
    if (!header) {
        context_->errors().error(kErrInternalObject);
        return;
    }
    if (pointsGiven_) {
        SimpleObject::save(path, nullptr);
        return;
    }
    char name[512];
    // CircMembrane's file constructor scans these two counts in exactly this wording.
    std::snprintf(name, sizeof name, "%s r_points = %d phi_points = %d", header, radialPoints_, angularPoints_);
    SimpleObject::save(path, name);
}

void CircObject::compute(unsigned M)
{
    if (!context_) return;
    shapesKept_ = false;
    const double asked = requestedCount();
    // The first test refuses NaN and negative counts. The requested value is looked at as well as
    // M, since the conversion to an unsigned count could hide either.
    if (!(asked >= 0.0) || asked > double(kMaxModes) || M > unsigned(kMaxModes)) {
        context_->errors().error(kErrInvalidArguments, "%s: a mode count of %g cannot be built", getClassName(),
                                 asked);
        resizeModes(0, 0);
        adjustFieldDependents();
        return;
    }
    // Twice as many angles as rings gives 2 nr^2 points, never fewer than M: M = 20 gives nr =
    // ceil(3.16) = 4, nphi = 8 and 32 points.
    const unsigned nr = unsigned(std::ceil(std::sqrt(double(M) * 0.5)));
    const unsigned nphi = 2 * nr;
    unsigned n = nr * nphi;
    // The rows needed: one per zero of order 0, two per other zero, up to M
    // and the points.
    unsigned i = 0;
    auto orderAt = [&](unsigned k) { return (zeros_ && k < unsigned(kBesselZeroCount)) ? zeros_[k].order : -1; };
    while (i < n) {
        const int o = orderAt(i);
        if (o < 0) {
            context_->errors().error(kErrNoData);
            break;
        }
        ++i;
        if (i >= M) break;
        if (o != 0) {
            if (i >= n) break;
            ++i;
            if (i >= M) break;
        }
    }
    if (compiledAccess_) n = compiledAccess_->getRows();
    if (!(double(i) * double(n) <= kMaxSurfaceEntries)) {
        context_->errors().error(kErrInvalidArguments, "%s: %u modes at %u points are more than it can hold",
                                 getClassName(), i, n);
        resizeModes(0, 0);
        adjustFieldDependents();
        return;
    }
    // Has to come before the next call, which takes the number of modes wanted from the size of
    // the frequencies and the number of points from the matrix columns.
    resizeModes(i, n);
    computeFrequenciesAndModalMatrix(frequencies_, modalMatrix_, nr, nphi);
    // Read back because modes at or above half the sample rate are left out; the losses must have
    // the same size.
    const unsigned K = frequencies_->getDimension();
    losses_->resize(int(K));
    computeLosses(firstOf(constantLoss_), firstOf(frequencyLoss_));
    if (K < M) context_->messages().print(1, "reduced number of modes to %d", int(K));
    adjustFieldDependents();
}

// Spreads a polar position, the radius as a fraction of the rim, over two rings and two angles. It
// starts as dense because the innermost cell touches every angle.
void CircObject::userToObjCoords(int, const Vector* in, Vector* out)
{
    if (!out) return;
    startProjection(out, false);
    const int nr = radialPoints_, nphi = angularPoints_;
    if (!in || in->size() < 2 || nr <= 0 || nphi <= 0 || !context_) return;
    const double r = in->element(0), a = in->element(1);
    if (!(r >= 0.0) || !std::isfinite(r) || !std::isfinite(a)) {
        context_->errors().error(1, "value is (%lf, %lf), object is %s", r, a, getID());
        return;
    }
    double theta = context_->registry().getAccessNormalised() ? a * kTwoPi : a * kDegree + kAngleOffset;
    // Brings any angle into one turn, negative ones included: -90 degrees becomes 270, apart from
    // the offset.
    theta -= kTwoPi * std::floor(theta / kTwoPi);
    // Adding a turn to a tiny negative angle can round to exactly 2 pi, which is the same place as
    // 0.
    if (!(theta < kTwoPi)) theta = 0.0;
    if (theta < 0.0) theta = 0.0;
    const double g = kTwoPi / double(nphi);
    // The limit catches a quotient that rounds up to nphi just below a full turn.
    const int h = std::min(int(std::trunc(theta / g)), nphi - 1);
    const double t = theta - double(h) * g;
    const double m = radialOffset_ ? 1.0 / double(nr) : 1.0 / double(nr + 1);
    const double oo = std::trunc(r / m);
    const double u = r - oo * m;
    // Angular index k lies at (k + 1) steps, so a position between steps h and h + 1 has index h -
    // 1 before it and h after it. For h = 0 the one before is the last index, at the full turn.
    const int hp = h % nphi, hm = (h - 1 + nphi) % nphi;
    // There is no point at the centre, so its value is taken as the mean of the innermost ring. At
    // r = 0 with 8 angles each gets 1/8; further out the share u / m moves over to the two nearest
    // angles, and the weights still sum to 1.
    if (oo < 1.0) {
        const double D = (m - u) / (double(nphi) * m);
        for (int k = 0; k < nphi; ++k) put(out, nr * k, D);
        put(out, nr * hp, (t / g) * (u / m));
        put(out, nr * hm, ((g - t) / g) * (u / m));
        return;
    }
    // From here on at most four points are touched, so they can be listed. This has to be set
    // before the first put.
    out->hintFlags = 1u;
    if (oo > double(nr)) return; // beyond the rim: no ring there
    const int o = int(oo);
    const double A = m * g;
    auto ring = [&](int q, int k, double w) {
        // Past the last ring lies the rim, where the membrane does not move, so that share is
        // dropped.
        if (q < 0 || q >= nr) return;
        put(out, nr * k + q, w);
    };
    ring(o - 1, hm, (g - t) * (m - u) / A);
    ring(o, hm, (g - t) * u / A);
    ring(o - 1, hp, t * (m - u) / A);
    ring(o, hp, t * u / A);
}

// The inverse of the four-point weights, in steps of ring and angle counted from 1. The two angles
// of the inner ring together weigh 1 minus the radial fraction, and their proportion gives the
// angular one.
bool CircObject::gridLocation(const Vector* v, double& r, double& a) const
{
    const int nr = radialPoints_, nphi = angularPoints_;
    if (!v) return false;
    // Without a grid every position reads as (0, 0), so limitInterpolation sees no movement and
    // returns no limit.
    if (nr <= 0 || nphi <= 0 || v->size() == 0) {
        r = a = 0.0;
        return true;
    }
    for (unsigned i = 0; i < v->size(); ++i) {
        const double w1 = v->element(int(i));
        if (w1 == 0.0) continue;
        int d = int(i) / nr;
        const int q = int(i) - nr * d;
        auto at = [&](int k) {
            const unsigned j = unsigned(((k % nphi + nphi) % nphi) * nr + q);
            return j < v->size() ? v->element(int(j)) : 0.0;
        };
        double lo = w1, hi = at(d + 1);
        // A location just past the angle 0 has its pair around the turn:
        // the last angular index, then index 0.
        if (d == 0 && hi == 0.0 && nphi > 1 && at(nphi - 1) != 0.0) {
            // With 8 angles, a quarter step past angle 0 has 0.75 at index 7 and 0.25 at index 0,
            // and gives a = 7 + 1 + 0.25 = 8.25.
            d = nphi - 1;
            lo = at(nphi - 1);
            hi = w1;
        }
        r = double(q) + 2.0 - lo - hi;
        a = double(d) + 1.0 + hi / (lo + hi);
        return true;
    }
    return false;
}

int CircObject::limitInterpolation(const Vector* from, const Vector* to, int samples, Controller*, int)
{
    double r1 = 0.0, a1 = 0.0, r2 = 0.0, a2 = 0.0;
    if (!gridLocation(from, r1, a1) || !gridLocation(to, r2, a2)) {
        if (context_) context_->errors().error(1, "access is all zero");
        return samples;
    }
    const double nphi = double(angularPoints_);
    // Takes the shorter way round: the target is first moved to at or below the start, then a turn
    // is added back if that is nearer. With 8 angles, from 1.5 to 8.25 becomes 1.5 to 0.25, a way
    // of 1.25 instead of 6.75.
    if (a2 > a1) a2 -= nphi;
    if (std::fabs(a2 + nphi - a1) < std::fabs(a2 - a1)) a2 += nphi;
    double rMin, rMax, aMin, aMax;
    cellOf(r1, r2, rMin, rMax);
    cellOf(a1, a2, aMin, aMax);
    double cr = r2, ca = a2;
    clipLine(r1, a1, r2, a2, rMin, rMax, aMax, aMin, cr, ca);
    if (r1 == r2) return kNoLimit;
    return samplesTo(samples, cr, r1, r2);
}

// ---------------------------------------------------------------- membrane

CircMembrane::CircMembrane(Controller* modeCount, Controller* radius, Controller* tension, Controller* mass,
                           Controller* frequencyLoss, Controller* constantLoss)
    : CircObject(constantLoss, frequencyLoss), requested_(modeCount), tension_(tension)
{
    // compute walks this table, so it has to be set before the mode computer is made.
    zeros_ = circ_membrane_zeros;
    radius_ = radius;
    mass_ = mass;
    physicalParameters_ = {kPhysRadius, kPhysTension, kPhysMass};
    if (!context_) return;
    for (Controller* c : {modeCount, radius, tension, mass, frequencyLoss, constantLoss})
        if (!c) {
            context_->errors().error(kErrInvalidArgumentType, "CircMembrane needs its six controllers");
            return;
        }
    // The requested count goes through a controller tied to this object, while requestedCount
    // reads the caller's own controller.
    modeCountController_ = new RedimensionController(this, modeCount);
    std::vector<Controller*> inputs{modeCountController_, radius, tension, mass};
    makeModeComputer(inputs);
}

CircMembrane::CircMembrane(std::FILE* file)
{
    zeros_ = circ_membrane_zeros;
    if (!context_ || !file) return;
    skipToGeometry(file);
    int radial = 0, angular = 0;
    // Unlike the plate, a bad header ends the reading here, and the object stays without modes.
    if (std::fscanf(file, " r_points = %d phi_points = %d", &radial, &angular) != 2 || radial < 1 || angular < 1) {
        context_->errors().error(kErrBadGeometryHeader);
        return;
    }
    setGeometry(0, 0, radial, angular);
    if (skipPast(file, '@')) initialize(file);
    // The grid places locations on the points the file holds: a header
    // whose grid is not those points would place them nowhere (or loop over
    // a grid of its own size), so the object keeps its modes but no grid.
    if (std::int64_t(radial) * std::int64_t(angular) != std::int64_t(getNumPoints())) {
        context_->errors().error(kErrBadGeometryHeader, "grid of %d x %d points for a file of %u points", radial,
                                 angular, getNumPoints());
        setGeometry(0, 0, 0, 0);
    }
}

double CircMembrane::requestedCount() const { return requested_ ? firstOf(requested_) : 0.0; }

void CircMembrane::save(const char* path, const char*) { CircObject::save(path, "circ_membrane"); }

// Works on the sizes that compute has just set and shrinks them to the modes that fit. Each zero
// of order 0 gives one row, each other zero a cosine and a sine row of the same frequency.
void CircMembrane::computeFrequenciesAndModalMatrix(Controller* frequencies, Matrix* modalMatrix, unsigned nr,
                                                    unsigned nphi)
{
    if (!context_ || !frequencies || !modalMatrix) return;
    const double R = firstOf(radius_), F = firstOf(tension_), M = firstOf(mass_);
    const unsigned E = frequencies->getDimension();
    const DoubleMatrix* points = compiledAccess_;
    auto geometry = [&] {
        if (points) setGeometry(1, 0, 0, 0);
        else setGeometry(0, 0, int(nr), int(nphi));
    };
    // Mass per area. A radius of 0 makes it infinite or NaN, which positive() refuses below.
    const double sigma = M / (kPi * R * R);
    // Bad values are an error only when modes were asked for; an empty request is emptied quietly.
    if (E > 0 && (!positive(R) || !positive(F) || !positive(M) || !positive(sigma))) {
        context_->errors().error(kErrInvalidArguments,
                                 "CircMembrane: radius, tension and mass must be positive (radius %g, tension %g, "
                                 "mass %g)",
                                 R, F, M);
    }
    if (!positive(R) || !positive(sigma) || !positive(F) || E == 0) {
        frequencies->resize(0);
        modalMatrix->resize(0, modalMatrix->getColumns(), false);
        geometry();
        return;
    }
    const double nyquist = context_->time().getSampleRate() * 0.5;
    // Wave speed: the tension is spread over the rim, F / (2 pi R), and divided by the mass per
    // area.
    const double v = std::sqrt(F / (kTwoPi * R * sigma));
    std::vector<double>& made = madeFrequencies_;
    made.clear();
    for (const BesselZero* z = zeros_; z && z->order >= 0 && made.size() < E; ++z) {
        // The table holds zeros divided by pi, so this is v * j / (2 pi R). With v = 100, R = 0.25
        // and an entry of 0.76548 the result is 153.1.
        const double f = v * z->value * (1.0 / (2.0 * R));
        // Stopping at the first one too high counts on the table being in ascending order.
        if (!(f < nyquist)) break;
        made.push_back(f);
        // When only one place is left, the pair is cut and its cosine row stands alone.
        if (z->order != 0 && made.size() < E) made.push_back(f);
    }
    const unsigned K = unsigned(made.size());
    frequencies->resize(int(K));
    Vector* fv = frequencies->getValue();
    for (unsigned i = 0; i < K; ++i) fv->set(int(i), made[i]);
    const unsigned P = modalMatrix->getColumns();
    const bool sized = modalMatrix->getRows() == K;
    modalMatrix->resize(K, P, false);

    // Shapes before their division by the norm: they depend on the grid (or
    // the points) and the records alone.
    ShapeCache& c = cache_;
    // Radius, mass and tension are left out on purpose: shapes are stored over the fraction of the
    // radius, and only the norm brings in R and sigma.
    const bool same = c.nr == int(nr) && c.nphi == int(nphi) && c.points == P && c.pointMatrix == (points != nullptr) &&
                      c.rows >= K && c.shapes.size() >= std::size_t(K) * P;
    if (!same) {
        c.shapes.assign(std::size_t(K) * P, 0.0);
        std::vector<double> radial, angle;
        unsigned L = 0;
        for (const BesselZero* z = zeros_; L < K; ++z) {
            const int n = z->order;
            const double j = z->value * kPi;
            double* cosRow = &c.shapes[std::size_t(L) * P];
            // Null when the sine partner would fall behind the last row, which happens to a pair
            // cut short above.
            double* sinRow = (n != 0 && L + 1 < K) ? &c.shapes[std::size_t(L + 1) * P] : nullptr;
            if (points) {
                const unsigned cols = points->getColumns();
                for (unsigned p = 0; p < P && p < points->getRows(); ++p) {
                    // Given points hold the radius as a fraction of the rim in column 0 and the
                    // angle in degrees in column 1.
                    const double rp = cols > 0 ? points->element(p, 0) : 0.0;
                    const double ap = cols > 1 ? points->element(p, 1) : 0.0;
                    const double J = besselJ(n, j * rp);
                    const double phase = double(n) * kDegree * ap + kAngleOffset;
                    cosRow[p] = std::cos(phase) * J;
                    if (sinRow) sinRow[p] = std::sin(phase) * J;
                }
            } else {
                radial.resize(nr);
                // The Bessel values depend on the ring alone, so they are computed once per mode
                // and used again for every angle. The rings stop short of the rim, where the value
                // is 0.
                for (unsigned l = 1; l <= nr; ++l) radial[l - 1] = besselJ(n, j * double(l) / double(nr + 1));
                for (unsigned k = 1; k <= nphi; ++k) {
                    const double phase = double(n) * kTwoPi * double(k) / double(nphi) + kAngleOffset;
                    const double cs = std::cos(phase), sn = std::sin(phase);
                    for (unsigned l = 1; l <= nr; ++l) {
                        // The rings run fastest, as in userToObjCoords, where ring q at angle k is
                        // nr * k + q.
                        const std::size_t p = std::size_t(k - 1) * nr + (l - 1);
                        if (p >= P) continue;
                        cosRow[p] = radial[l - 1] * cs;
                        if (sinRow) sinRow[p] = radial[l - 1] * sn;
                    }
                }
            }
            // Steps by two even for a cut pair; L then passes K and ends the loop.
            L += (n != 0) ? 2 : 1;
        }
        c.nr = int(nr);
        c.nphi = int(nphi);
        c.points = P;
        c.pointMatrix = points != nullptr;
        c.rows = K;
        c.written = 0;
        c.nextOrder.clear();
        unsigned r = 0;
        for (const BesselZero* z = zeros_; r < K; ++z) {
            // One value per table entry, not per row. Keeping them lets a new mass or radius
            // rescale the cached shapes without any Bessel function.
            c.nextOrder.push_back(std::fabs(besselJ(z->order + 1, z->value * kPi)));
            r += (z->order != 0) ? 2 : 1;
        }
    }
    // Has to come before the early return below, so that the grid is set even when the shapes are
    // kept.
    geometry();
    // A new tension leaves every shape as it was.
    if (same && sized && modalMatrix == modalMatrix_ && c.written == K && c.R == R && c.sigma == sigma) {
        // Tension enters only the wave speed, and the frequencies are already written.
        shapesKept_ = true;
        return;
    }
    // Unit modal mass: sigma times the shape's square over the disc is 1,
    // sigma pi R^2 J_1(j)^2 cos^2(0.1) for order 0 and sigma pi R^2
    // J_{n+1}(j)^2 / 2 for the others (cos and sin alike).
    row_.resize(P);
    unsigned L = 0;
    std::size_t record = 0;
    for (const BesselZero* z = zeros_; L < K; ++z, ++record) {
        const int n = z->order;
        const double Jn1 = c.nextOrder[record];
        // The offset in the phase leaves order 0 with the constant factor cos(0.1), which has to
        // be divided out. In the other orders the squared cosine or sine averages 1/2 round the
        // circle whatever the offset.
        const double norm = n == 0 ? R * Jn1 * std::cos(kAngleOffset) * std::sqrt(kPi * sigma)
                                   : R * Jn1 * std::sqrt(0.5 * kPi * sigma);
        const unsigned rows = (n != 0 && L + 1 < K) ? 2 : 1;
        for (unsigned q = 0; q < rows; ++q) {
            for (unsigned p = 0; p < P; ++p) row_[p] = c.shapes[std::size_t(L + q) * P + p] / norm;
            writeMatrixRow(modalMatrix, L + q, row_.data());
        }
        L += (n != 0) ? 2 : 1;
    }
    // The scaling the rows now have, compared at the next call to decide whether they can stay.
    c.R = R;
    c.sigma = sigma;
    c.written = modalMatrix == modalMatrix_ ? K : 0;
}

void CircMembrane::getAllowedPitchParameters(std::vector<int>& list)
{
    list.push_back(kPhysMass);
    list.push_back(kPhysTension);
    list.push_back(kPhysRadius);
}

// s is the inverse of the wave speed that puts the lowest mode at f: 0.38274 is half of 0.76548,
// and pi times 0.76548 is 2.4048, the first zero of J0. Mass falls with the square of f, so
// doubling the pitch needs a quarter of it.
double CircMembrane::adjustMass(double f, double R, double F)
{
    const double s = 0.38274 / (R * f);
    return s * s * R * F * 0.5;
}

// Here s is the wave speed itself, as 2.61274 is 1 / 0.38274. The tension then grows with the
// square of f.
double CircMembrane::adjustTension(double f, double R, double sigma)
{
    const double s = R * f * 2.612739718869206;
    return s * s * R * sigma * kTwoPi;
}

// At fixed total mass the mass per area falls as the radius grows, so the wave speed rises with
// the root of R and f goes with 1 / sqrt(R). Doubling f needs a quarter of the radius.
double CircMembrane::adjustRadius(double f, double F, double M)
{
    const double s = 0.76548 / (2.0 * f);
    return F * s * s / (2.0 * M);
}

void CircMembrane::adjustPitch(double f, int parameter)
{
    if (!context_) return;
    const double R = firstOf(radius_), F = firstOf(tension_), M = firstOf(mass_);
    Controller* target = nullptr;
    double v = 0.0;
    const char* text = nullptr;
    switch (parameter) {
    case kPhysMass:
        v = adjustMass(f, R, F);
        target = mass_;
        text = "new mass = %lf";
        break;
    case kPhysRadius:
        v = adjustRadius(f, F, M);
        target = radius_;
        text = "new radius = %lf";
        break;
    case kPhysTension:
        // Changing the tension keeps radius and mass, so the mass per area comes from their
        // current values.
        v = adjustTension(f, R, M / (kPi * R * R));
        target = tension_;
        text = "new tension = %lf";
        break;
    default: context_->errors().error(kErrPitchParameter); return;
    }
    // Tested before anything is changed. A missing input reads as 0 and mostly shows up here as a
    // zero, infinite or NaN result; the controller to be changed is tested by itself.
    if (!positive(v) || !positive(f) || !target) {
        context_->errors().error(kErrPitchParameter, "pitch %g cannot be reached with this parameter", f);
        return;
    }
    context_->messages().print(2, text, v);
    target->changeBreakpoint(0u, v);
}

} // namespace Pherin
