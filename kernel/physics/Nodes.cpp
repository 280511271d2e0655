/*
 * Holds mesh nodes as rows of coordinates with a parallel list of domain numbers, and searches,
 * orders, moves and streams them. Lookups by position rest on a tolerant row comparison, lookups
 * by nearness on a Euclidean distance; both treat components missing from the given position as
 * zero. The sorted flag decides whether a lookup bisects or scans, so it must be true only while
 * the rows really are in ascending order. The size is fixed before text is read, because the text
 * carries no node count.
 */
#include "physics/Nodes.h"

#include "core/Context.h"
#include "core/Errors.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <istream>
#include <numeric>
#include <ostream>
#include <vector>

namespace Pherin {

namespace {
// Falls back to the current context when ctx is null, and drops the message when there is none
// either. The text goes through "%s" so that a percent sign in it is not taken as a format.
void reportOn(Context* ctx, int code, const char* text)
{
    if (!ctx) ctx = getCurrentContext();
    if (ctx) ctx->errors().error(code, "%s", text);
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// out must not overlap a or b, since out[0] is written before a[0] and b[0] are read for the other
// components.
void cross3(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The first three components of v (zeros beyond its end).
void three(const DoubleVector& v, double out[3])
{
    for (unsigned i = 0; i < 3; ++i) out[i] = i < v.size() ? v.element(int(i)) : 0.0;
}
} // namespace

// Rodrigues' formula: the part of y across the axis turns, the part along it is kept. With k =
// (0,0,1), t = pi/2 and y = (1,0,0), the cross product is (0,1,0) and ky is 0, so out is (0,1,0)
// up to rounding. k must have unit length, or the result is scaled as well as turned.
void rotateAbout(const double k[3], double t, const double y[3], double out[3])
{
    const double c = std::cos(t), s = std::sin(t), ky = dot3(k, y);
    double kxy[3];
    cross3(k, y, kxy);
    for (int i = 0; i < 3; ++i) out[i] = y[i] * c + kxy[i] * s + k[i] * ky * (1.0 - c);
}

Nodes::Nodes() : Root() {}

// Negative sizes count as 0, and a null ctx is replaced by CurrentContext. Every node starts at
// the origin in domain 0.
Nodes::Nodes(Context* ctx, int count, int dimension)
    : Root(ctx ? ctx : CurrentContext), domainNumbers_(std::max(count, 0)),
      coordinates_(std::max(count, 0), std::max(dimension, 0))
{
    domainNumbers_.zero();
    coordinates_.zero();
}

// Root is built afresh, so the copy does not take over the other set's context; the assignment
// below leaves the context alone too.
Nodes::Nodes(const Nodes& other)
    : Root(), sorted_(other.sorted_), domainNumbers_(other.domainNumbers_), coordinates_(other.coordinates_)
{
}

Nodes& Nodes::operator=(const Nodes& other)
{
    if (this == &other) return *this;
    sorted_ = other.sorted_;
    domainNumbers_ = other.domainNumbers_;
    coordinates_ = other.coordinates_;
    return *this;
}

void Nodes::getRow(int row, DoubleVector& out) const
{
    const int D = dimension();
    out.resize(unsigned(D), false);
    for (int a = 0; a < D; ++a) out.set(a, coordinate(row, a));
}

// A position shorter than the dimension leaves the remaining coordinates of the row as they were;
// surplus components are ignored.
void Nodes::setCoordinate(int row, const DoubleVector& position)
{
    const int D = std::min(dimension(), int(position.size()));
    for (int a = 0; a < D; ++a) coordinates_.set(unsigned(row), unsigned(a), position.element(a));
}

// The array must hold at least dimension() values, as its length cannot be checked here.
void Nodes::setCoordinate(int row, const double* position)
{
    for (int a = 0; a < dimension(); ++a) coordinates_.set(unsigned(row), unsigned(a), position[a]);
}

// The first axis that differs by more than the tolerance decides. With tolerance 0.1, (1.0, 5)
// against (1.05, 3) passes the first axis and gives 1 on the second. Equality is not transitive
// for a positive tolerance: 0 equals 0.08 and 0.08 equals 0.16, but 0 is less than 0.16.
int Nodes::compareRows(const double* a, const double* b, int n, double tolerance)
{
    for (int i = 0; i < n; ++i) {
        const double d = a[i] - b[i];
        if (d > tolerance) return 1;
        if (d < -tolerance) return -1;
    }
    return 0;
}

int Nodes::compareRow(int row, const DoubleVector& position, double tolerance) const
{
    const int D = dimension();
    for (int a = 0; a < D; ++a) {
        const double p = unsigned(a) < position.size() ? position.element(a) : 0.0;
        const double d = coordinate(row, a) - p;
        if (d > tolerance) return 1;
        if (d < -tolerance) return -1;
    }
    return 0;
}

double Nodes::distanceTo(int row, const DoubleVector& position) const
{
    double s = 0.0;
    for (int a = 0; a < dimension(); ++a) {
        const double p = unsigned(a) < position.size() ? position.element(a) : 0.0;
        const double d = coordinate(row, a) - p;
        s += d * d;
    }
    return std::sqrt(s);
}

int Nodes::find(const DoubleVector& position) const { return find(position, DoubleVector::epsilon); }

int Nodes::find(const DoubleVector& position, double tolerance) const
{
    const int N = count();
    if (N == 0) return -1;
    // Without a known order each row has to be tested, and the first match wins.
    if (!sorted_) {
        for (int i = 0; i < N; ++i)
            if (compareRow(i, position, tolerance) == 0) return i;
        return -1;
    }
    int lo = 0, hi = N - 1;
    // A position before the first row or after the last one cannot be found, which lets the
    // bisection start with the position between lo and hi.
    if (compareRow(lo, position, tolerance) > 0 || compareRow(hi, position, tolerance) < 0) return -1;
    for (;;) {
        // With at most two candidates left both ends are tested, because the loop itself compares
        // only midpoints. This also covers a single row, where lo and hi are both 0.
        if (hi - lo < 2) {
            if (compareRow(lo, position, tolerance) == 0) return lo;
            if (compareRow(hi, position, tolerance) == 0) return hi;
            return -1;
        }
        // Here hi - lo is at least 2, so mid lies strictly between them and the interval shrinks
        // each time. With several matching rows the one returned is whichever is met first, not
        // necessarily the lowest.
        const int mid = lo + (hi - lo) / 2;
        const int c = compareRow(mid, position, tolerance);
        if (c == 0) return mid;
        if (c < 0) lo = mid;
        else hi = mid;
    }
}

int Nodes::findClosest(const DoubleVector& position) const
{
    const int N = count();
    if (N == 0) return -1;
    int best = 0;
    double dmin = distanceTo(0, position);
    for (int i = 1; i < N; ++i) {
        const double d = distanceTo(i, position);
        if (d < dmin) {
            dmin = d;
            best = i;
        }
    }
    // Ties are looked for in a second pass, since only the final minimum matters: distances 3, 3,
    // 1 are no ambiguity, while 3, 1, 1 are. The comparison is exact, so nearly equal distances
    // still give a winner.
    for (int i = 0; i < N; ++i)
        if (i != best && distanceTo(i, position) == dmin) {
            reportOn(context_, -1, "Ambiguity in function findClosest");
            return -1;
        }
    return best;
}

void Nodes::findFourClosest(const DoubleVector& position, int indices[4], double distances[4]) const
{
    for (int k = 0; k < 4; ++k) {
        indices[k] = -1;
        distances[k] = 0.0;
    }
    const int N = count();
    if (N == 0) return;
    indices[0] = 0;
    distances[0] = distanceTo(0, position);
    // The first held entries stay in ascending order of distance throughout the scan.
    int held = 1;
    for (int j = 1; j < N; ++j) {
        const double d = distanceTo(j, position);
        int p = 0;
        while (p < held && !(distances[p] > d)) ++p;
        if (p < held) {
            // Opens slot p by shifting the later entries up, dropping the fourth if all are taken.
            // With 1, 3, 5 held and d = 2, p is 1, so 5 and 3 move to slots 3 and 2 and the list
            // becomes 1, 2, 3, 5.
            for (int k = std::min(held, 3); k > p; --k) {
                indices[k] = indices[k - 1];
                distances[k] = distances[k - 1];
            }
            indices[p] = j;
            distances[p] = d;
            held = std::min(held + 1, 4);
        } else if (held < 4) {
            indices[held] = j;
            distances[held] = d;
            ++held;
        }
    }
}

void Nodes::findMinMax(DoubleVector& minimum, DoubleVector& maximum) const
{
    const int D = dimension();
    minimum.resize(unsigned(D), false);
    maximum.resize(unsigned(D), false);
    minimum.zero();
    maximum.zero();
    if (count() == 0) return;
    for (int a = 0; a < D; ++a) {
        minimum.set(a, coordinate(0, a));
        maximum.set(a, coordinate(0, a));
    }
    for (int i = 1; i < count(); ++i)
        for (int a = 0; a < D; ++a) {
            const double x = coordinate(i, a);
            if (x < minimum.element(a)) minimum.set(a, x);
            if (x > maximum.element(a)) maximum.set(a, x);
        }
}

// Row numbers change here, so indices into this set taken beforehand no longer name the same
// nodes.
void Nodes::sort()
{
    const int N = count(), D = dimension();
    std::vector<int> order(std::size_t(std::max(N, 0)));
    std::iota(order.begin(), order.end(), 0);
    // Exact lexicographic order (a strict weak ordering); rows equal
    // within the tolerance may come in any order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return compareRows(coordinates_.row(unsigned(a)), coordinates_.row(unsigned(b)), D, 0.0) < 0;
    });
    // The rows are gathered in a separate matrix because coordinate() must keep reading the old
    // order until the last row is copied.
    DoubleMatrix sortedRows(N, D);
    for (int i = 0; i < N; ++i)
        for (int a = 0; a < D; ++a) sortedRows.set(unsigned(i), unsigned(a), coordinate(order[std::size_t(i)], a));
    coordinates_ = sortedRows;
    sorted_ = true;
}

// Works in three dimensions whatever the set's own: missing axes enter as 0 and their results are
// discarded, and axes beyond the third stay untouched.
void Nodes::transform(Transformation type, const DoubleVector& v, const DoubleVector& c, double t)
{
    double V[3], C[3], k[3] = {0.0, 0.0, 0.0};
    three(v, V);
    three(c, C);
    if (type == kRotation || type == kReflection || type == kHelix) {
        const double n = std::sqrt(dot3(V, V));
        if (n != 0.0 && n < DoubleVector::epsilon) reportOn(context_, -1, "division by 0");
        if (n != 0.0)
            for (int i = 0; i < 3; ++i) k[i] = V[i] / n;
    }
    if (type < kTranslation || type > kHelix) return;
    const int N = count(), D = dimension();
    for (int r = 0; r < N; ++r) {
        double x[3] = {0.0, 0.0, 0.0}, y[3], out[3];
        for (int a = 0; a < std::min(D, 3); ++a) x[a] = coordinate(r, a);
        switch (type) {
        case kTranslation:
            for (int i = 0; i < 3; ++i) out[i] = x[i] + t * V[i];
            break;
        case kRotation:
            for (int i = 0; i < 3; ++i) y[i] = x[i] - C[i];
            rotateAbout(k, t, y, out);
            for (int i = 0; i < 3; ++i) out[i] += C[i];
            break;
        case kHomothety:
            for (int i = 0; i < 3; ++i) out[i] = C[i] + t * (x[i] - C[i]);
            break;
        case kReflection: {
            for (int i = 0; i < 3; ++i) y[i] = x[i] - C[i];
            // f is minus twice the signed distance to the plane through C. With C at the origin, k
            // = (1,0,0) and x = (2,3,0), f is -4 and the image is (-2,3,0).
            const double f = -2.0 * dot3(y, k);
            for (int i = 0; i < 3; ++i) out[i] = x[i] + f * k[i];
            break;
        }
        case kHelix:
            // V serves both as the shift and, normalized, as the axis. Being parallel to the axis,
            // the shift is unchanged by the turn, so each call advances the nodes by the full
            // length of V whatever the angle t.
            for (int i = 0; i < 3; ++i) y[i] = x[i] + V[i] - C[i];
            rotateAbout(k, t, y, out);
            for (int i = 0; i < 3; ++i) out[i] += C[i];
            break;
        }
        for (int a = 0; a < std::min(D, 3); ++a) coordinates_.set(unsigned(r), unsigned(a), out[a]);
    }
}

void Nodes::add(const DoubleMatrix& displacement)
{
    // The shape is checked before anything is added, so a mismatch leaves all coordinates as they
    // were.
    if (displacement.getRows() != coordinates_.getRows() || displacement.getColumns() != coordinates_.getColumns()) {
        reportOn(getCurrentContext(), 54, "");
        return;
    }
    coordinates_.add(displacement);
}

std::ostream& operator<<(std::ostream& out, const Nodes& nodes)
{
    for (int i = 0; i < nodes.count(); ++i) {
        // The space after the padded field keeps numbers wider than ten characters apart, so the
        // text can be read back.
        for (int a = 0; a < nodes.dimension(); ++a) out << std::setw(10) << nodes.coordinate(i, a) << ' ';
        out << nodes.getDomain(i) << '\n';
    }
    return out;
}

// Fills the rows the set already has; an empty set consumes nothing.
std::istream& operator>>(std::istream& in, Nodes& nodes)
{
    if (!in || nodes.count() == 0) return in;
    const int D = nodes.dimension();
    std::vector<double> row(std::size_t(std::max(D, 0)));
    for (int i = 0; i < nodes.count(); ++i) {
        for (int a = 0; a < D; ++a) {
            double x = 0.0;
            in >> x;
            row[std::size_t(a)] = in ? x : 0.0;
        }
        int domain = 0;
        in >> domain;
        nodes.setCoordinate(i, row.data());
        nodes.setDomain(i, in ? domain : 0);
        // A bad row is stored with zeros for the values that could not be read, then reading stops
        // with the stream failed. Earlier rows keep their new values and later ones their old; the
        // message counts vertices from 1.
        if (!in) {
            Context* ctx = nodes.context_ ? nodes.context_ : getCurrentContext();
            if (ctx) ctx->errors().error(-1, "invalid data for the %i th vertex", i + 1);
            return in;
        }
    }
    return in;
}

} // namespace Pherin
