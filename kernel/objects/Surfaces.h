// Modal objects on a two-dimensional shape whose modes come from closed
// formulas: the thin rectangular plate simply supported on its four edges
// (Kirchhoff bending) and the ideal circular membrane clamped at its rim.
//
//   RectPlate     f(m, n) = (pi / 2) beta (m^2 / Lx^2 + n^2 / Ly^2), m, n >= 1,
//                 beta = h sqrt(E / (12 rho (1 - nu^2))); shapes
//                 sin(m pi x) sin(n pi y) over the square root of the modal
//                 mass rho h Lx Ly / 4. Points on a grid (x runs fastest) or
//                 given as (x, y) rows, both from 0 to 1.
//   CircMembrane  f = j_ns sqrt(F / (2 pi R sigma)) / (2 pi R), sigma = M / (pi R^2),
//                 from the table of Bessel zeros; orders n >= 1 twice (cos and
//                 sin). Points on a polar grid (the radius runs fastest) or
//                 given as (radius fraction, angle in degrees) rows.
//
// Both keep their modes at unit modal mass, as every modal object does.
// Parameters must be positive and finite (the plate's Poisson ratio within
// (-1, 1)): otherwise error 79 (95 for a plate of zero size or density) and
// no modes. Mode counts beyond kMaxModes, or a modal matrix beyond
// kMaxSurfaceEntries numbers, are refused before anything is sized.
#pragma once

#include "objects/BesselZeros.h"
#include "objects/SimpleObject.h"
#include "objects/SparseMatrix.h"

#include <cstdio>
#include <vector>

namespace Pherin {

class Vector;

// Most numbers a surface's modal matrix may hold (modes times points).
inline constexpr double kMaxSurfaceEntries = double(1 << 24);

class PHERIN_API SurfaceObject : public SimpleObject {
public:
    SurfaceObject() = default;
    SurfaceObject(Controller* constLoss, Controller* freqLoss) : SimpleObject(constLoss, freqLoss) {}
    SurfaceObject(const SurfaceObject& other) = default;
    const char* getClassName() const override { return "SurfaceObject"; }

    // The y of the line through (x1, y1) and (x2, y2) at x = X (false, out
    // untouched, when the line is vertical).
    static bool calcVerticalIntersection(double x1, double y1, double x2, double y2, double X, double& out);
    // The x of that line at y = Y (false when it is horizontal).
    static bool calcHorizontalIntersection(double x1, double y1, double x2, double y2, double Y, double& out);
    // Moves the end (x2, y2) of the segment from (x1, y1) back onto the
    // rectangle along the segment's line: above yMax, below yMin, right of
    // xMax, left of xMin, in this order.
    static void clipLine(double x1, double y1, double x2, double y2, double xMin, double xMax, double yMax,
                         double yMin, double& outX, double& outY);

protected:
    // Skips a modal data file's header up to its kind word when the stream
    // stands at the header ("@ geometry info: kind" or " geometry info:
    // kind"); a stream already past the kind word is left as it is.
    static void skipToGeometry(std::FILE* file);
};

class PHERIN_API RectObject : public SurfaceObject {
public:
    RectObject();
    RectObject(Controller* constLoss, Controller* freqLoss);
    RectObject(const RectObject& other) = default;

    const char* getClassName() const override { return "RectObject"; }
    void save(const char* path, const char* header) override;
    int getAccessDimension(int type) const override { return type == kAccessNormal ? 2 : -1; }
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    int limitInterpolation(const Vector* from, const Vector* to, int samples, Controller* location,
                           int type) override;

    void adjustCompiledAccess(const DoubleMatrix& points) override;
    void setGeometry(bool pointsGiven, int xPoints);
    // Frequencies a ((n + 1)^2 / Ly^2 + (m + 1)^2 / Lx^2) (their square root
    // halved for a membrane) below half the rate, in ascending order (equal
    // ones in the order made), and their shapes over 1 / norm. Answers the
    // number of modes made.
    // At most `keep` of them (the lowest) are kept; the answer counts all.
    unsigned computeFrequenciesAndModalMatrix(Controller* frequencies, Matrix* modalMatrix, double a, double norm,
                                              double lengthX, double lengthY, const int gridSize[3], bool membrane,
                                              unsigned keep = 0xffffffffu);

    const std::vector<SparseMatrix_Cell>& getModeCells() const { return modeCells_; }
    const int* getGridSize() const { return gridSize_; }
    bool getPointsGiven() const { return pointsGiven_; }
    unsigned getXPoints() const { return xPoints_; }

protected:
    // Location (x, y) in grid units from a weight vector: false when every
    // weight is 0.
    bool gridLocation(const Vector* v, double& x, double& y) const;

    int gridSize_[3] = {0, 0, 0};
    Controller* lengthX_ = nullptr;
    Controller* lengthY_ = nullptr;
    Controller* frequencyLoss_ = nullptr;
    Controller* constantLoss_ = nullptr;
    std::vector<SparseMatrix_Cell> modeCells_;
    bool pointsGiven_ = true;
    unsigned xPoints_ = 0;
    // Work rows of the grid computation: each grid column's and row's phase
    // k pi / (nx + 1), l pi / (ny + 1), and one mode's sines along them.
    std::vector<double> gridPhaseX_, modeShapeX_, gridPhaseY_, modeShapeY_;
    std::vector<double> row_;

private:
    // The last shapes made, before their division by the norm, with what
    // they were made from: a change that keeps the cells and the grid (a
    // new thickness, density or modulus) only rescales them.
    struct ShapeCache {
        std::vector<SparseMatrix_Cell> cells;
        int nx = -1, ny = -1;
        unsigned points = 0;
        bool pointMatrix = false;
        std::vector<double> shapes;
        // The norm the matrix was last written with, for how many rows (0:
        // not written since).
        double norm = 0.0;
        unsigned written = 0;
    };
    ShapeCache cache_;
};

class PHERIN_API RectPlate : public RectObject {
public:
    // points: one (x, y) row per point, or null for the grid.
    RectPlate(Controller* modeCount, Controller* lengthX, Controller* lengthY, Controller* thickness,
              Controller* density, Controller* young, Controller* poisson, Controller* frequencyLoss,
              Controller* constantLoss, const DoubleMatrix* points);
    // Reads a plate saved by save: the stream stands at its header (or just
    // past its kind word); a header without " x_points = %d" is error 14 and
    // the modes that follow its '@' are read all the same.
    explicit RectPlate(std::FILE* file);
    RectPlate(const RectPlate& other) = default;

    const char* getClassName() const override { return "RectPlate"; }
    Object* clone() override { return new RectPlate(*this); }
    void save(const char* path, const char* header) override;
    double getPhysical(int parameter) override;
    void compute(unsigned modes) override;
    void adjustPitch(double frequency, int parameter) override;

    static void getAllowedPitchParameters(std::vector<int>& list);
    // The parameter that puts mode (1, 1) on f, the others as given.
    static double adjustYoung(double f, double h, double rho, double nu, double Lx, double Ly);
    static double adjustDensity(double f, double h, double E, double nu, double Lx, double Ly);
    static double adjustThickness(double f, double rho, double E, double nu, double Lx, double Ly);
    // (Lx, Ly) with Lx / Ly kept.
    static void adjustSize(double f, double beta, double Lx, double Ly, double& newLx, double& newLy);
    static double beta(double h, double rho, double E, double nu);

private:
    Controller* thickness_ = nullptr;
    Controller* density_ = nullptr;
    Controller* young_ = nullptr;
    Controller* poisson_ = nullptr;
};

class PHERIN_API CircObject : public SurfaceObject {
public:
    CircObject() = default;
    CircObject(Controller* constLoss, Controller* freqLoss);
    CircObject(const CircObject& other) = default;

    const char* getClassName() const override { return "CircObject"; }
    void save(const char* path, const char* header) override;
    int getAccessDimension(int type) const override { return type == kAccessNormal ? 2 : -1; }
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    int limitInterpolation(const Vector* from, const Vector* to, int samples, Controller* location,
                           int type) override;
    void compute(unsigned modes) override;
    void adjustCompiledAccess(const DoubleMatrix& points) override;
    // Frequencies and shapes for a grid of radialPoints x angularPoints (or
    // the point matrix); nothing here.
    virtual void computeFrequenciesAndModalMatrix(Controller* frequencies, Matrix* modalMatrix, unsigned radialPoints,
                                                  unsigned angularPoints);

    void setGeometry(int pointsGiven, int radialOffset, int radialPoints, int angularPoints);
    int getRadialPoints() const { return radialPoints_; }
    int getAngularPoints() const { return angularPoints_; }
    bool getPointsGiven() const { return pointsGiven_ != 0; }

protected:
    // Location (radial, angular) in grid units from a weight vector: false
    // when every weight is 0.
    bool gridLocation(const Vector* v, double& r, double& a) const;
    // The mode count asked of compute, as the count controller holds it
    // (before any bound).
    virtual double requestedCount() const { return 0.0; }

    int pointsGiven_ = 1;
    int radialOffset_ = 0;
    int radialPoints_ = 0;
    int angularPoints_ = 0;
    const BesselZero* zeros_ = nullptr;
    Controller* radius_ = nullptr;
    Controller* mass_ = nullptr;
    Controller* frequencyLoss_ = nullptr;
    Controller* constantLoss_ = nullptr;
};

class PHERIN_API CircMembrane : public CircObject {
public:
    CircMembrane(Controller* modeCount, Controller* radius, Controller* tension, Controller* mass,
                 Controller* frequencyLoss, Controller* constantLoss);
    // Reads a membrane saved by save (the stream at its header or just past
    // its kind word); a header without " r_points = %d phi_points = %d" is
    // error 14 and leaves the membrane empty.
    explicit CircMembrane(std::FILE* file);
    CircMembrane(const CircMembrane& other) = default;

    const char* getClassName() const override { return "CircMembrane"; }
    Object* clone() override { return new CircMembrane(*this); }
    void save(const char* path, const char* header) override;
    void adjustPitch(double frequency, int parameter) override;
    void computeFrequenciesAndModalMatrix(Controller* frequencies, Matrix* modalMatrix, unsigned radialPoints,
                                          unsigned angularPoints) override;
    void adjustCompiledAccess(const DoubleMatrix& points) override;

    static void getAllowedPitchParameters(std::vector<int>& list);
    // The parameter that puts the fundamental (the first zero of J_0) on f.
    static double adjustMass(double f, double R, double F);
    static double adjustTension(double f, double R, double sigma);
    static double adjustRadius(double f, double F, double M);

protected:
    double requestedCount() const override;

private:
    Controller* requested_ = nullptr;
    Controller* tension_ = nullptr;
    // The last shapes made, before their division by the norm (see RectObject).
    struct ShapeCache {
        int nr = -1, nphi = -1;
        unsigned points = 0;
        bool pointMatrix = false;
        unsigned rows = 0;
        std::vector<double> shapes;
        // |J_{n+1}(j)| of each record used, and the radius and density the
        // matrix was last written with, for how many rows (0: not since).
        std::vector<double> nextOrder;
        double R = 0.0, sigma = 0.0;
        unsigned written = 0;
    };
    std::vector<double> row_;
    ShapeCache cache_;
    std::vector<double> madeFrequencies_;
};

} // namespace Pherin
