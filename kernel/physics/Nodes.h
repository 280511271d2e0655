// The node set of a finite-element mesh: one row of coordinates and one
// domain number per node. Rows compare within a tolerance (the vector
// epsilon unless a caller passes its own): equal when every coordinate
// differs by no more than it, "less" lexicographically beyond it. Searches
// on an empty set answer -1 (or leave their outputs as they are).
#pragma once

#include "core/Root.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"

#include <iosfwd>

namespace Pherin {

// The node transformations (v a vector, c a point, t a number):
//   translation  x + t v
//   rotation     c + R(k, t)(x - c), k = v / |v|
//   homothety    c + t (x - c)
//   reflection   x - 2 ((x - c) . n) n, n = v / |v|
//   helix        c + R(k, t)(x + v - c), k = v / |v|
// R(k, t) turns by t radians about k (right-hand rule). Other values move
// nothing.
enum Transformation : int {
    kTranslation = 0,
    kRotation = 1,
    kHomothety = 2,
    kReflection = 3,
    kHelix = 4,
};

class PHERIN_API Nodes : public Root {
public:
    Nodes();
    Nodes(Context* ctx, int count, int dimension);
    Nodes(const Nodes& other);
    Nodes& operator=(const Nodes& other);
    ~Nodes() override = default;

    const char* getClassName() const override { return "Nodes"; }

    int count() const { return int(coordinates_.getRows()); }
    int dimension() const { return int(coordinates_.getColumns()); }
    double coordinate(int row, int axis) const { return coordinates_.element(unsigned(row), unsigned(axis)); }
    const DoubleMatrix& getCoordinates() const { return coordinates_; }
    int getDomain(int row) const { return domainNumbers_[row]; }
    const IntVector& getDomains() const { return domainNumbers_; }
    bool isSorted() const { return sorted_; }
    // The coordinates of a row as a vector of the set's dimension.
    void getRow(int row, DoubleVector& out) const;

    // The first `dimension` values of `position` into the row.
    void setCoordinate(int row, const DoubleVector& position);
    void setCoordinate(int row, const double* position);
    void setDomain(int row, int domain) { domainNumbers_[row] = domain; }
    void setSortState(bool sorted) { sorted_ = sorted; }

    // The row equal to `position` (the lowest on an unsorted set), or -1.
    int find(const DoubleVector& position) const;
    int find(const DoubleVector& position, double tolerance) const;
    // The nearest row, or -1 when two rows share the nearest distance
    // ("Ambiguity in function findClosest").
    int findClosest(const DoubleVector& position) const;
    // The four nearest rows, nearest first (earlier rows first among equal
    // distances); -1 and 0 where the set has fewer.
    void findFourClosest(const DoubleVector& position, int indices[4], double distances[4]) const;
    // The per-axis smallest and largest coordinates (both vectors take the
    // dimension; zeros for an empty set).
    void findMinMax(DoubleVector& minimum, DoubleVector& maximum) const;

    // Rows in ascending order (domain numbers stay by position).
    void sort();
    void transform(Transformation type, const DoubleVector& v, const DoubleVector& c, double t);
    // Coordinates plus a matrix of their shape (else error 54, nothing changed).
    void add(const DoubleMatrix& displacement);

    // -1, 0 or 1: a against b within the tolerance.
    static int compareRows(const double* a, const double* b, int n, double tolerance);

    friend PHERIN_API std::ostream& operator<<(std::ostream& out, const Nodes& nodes);
    friend PHERIN_API std::istream& operator>>(std::istream& in, Nodes& nodes);

private:
    int compareRow(int row, const DoubleVector& position, double tolerance) const;
    double distanceTo(int row, const DoubleVector& position) const;

    bool sorted_ = false;
    IntVector domainNumbers_;
    DoubleMatrix coordinates_;
};

// R(k, t) y for a unit axis k.
PHERIN_API void rotateAbout(const double k[3], double t, const double y[3], double out[3]);

} // namespace Pherin
