// Modal air columns. A tube's modes come from its length, two radii (a
// cylinder, or a truncated cone) and two air constants c_e and c_d (wave
// speed 1 / sqrt(c_e c_d)), or, given a mesh, from finite elements along
// the mesh's longest axis. Frequencies stop below half the sample rate;
// losses are const-loss + freq-loss sqrt(f) 340 (3e-5 / mean radius).
// Accesses are "long": a position from 0 to 1 along the tube, read
// between the two grid points around it.
//
//   ClosedClosedTube  closed at both ends: modes i pi / L (a cylinder), the
//                     first at 0 Hz; points at j / (P - 1).
//   ClosedOpenTube    closed at 0, open at L: (2i + 1) pi / 2L; points at j / P.
//   OpenOpenTube      open at both ends: (i + 1) pi / L whatever the taper;
//                     points at (j + 1) / (P + 1).
//
// Lengths, radii and air constants must be positive and finite: otherwise
// the tube reports error 79 and has no modes. Pitch is set by "length" only.
#pragma once

#include "objects/LookupTable.h"
#include "physics/ContinuousMediaMechanicsObject.h"

#include <cstdio>
#include <vector>

namespace Pherin {

class ActionController;
class Mesh;

class PHERIN_API LineObject : public ContinuousMediaMechanicsObject {
public:
    LineObject() = default;
    LineObject(Controller* constLoss, Controller* freqLoss) : ContinuousMediaMechanicsObject(constLoss, freqLoss) {}

    const char* getClassName() const override { return "LineObject"; }
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    int limitInterpolation(const Vector* from, const Vector* to, int samples, Controller* location,
                           int type) override;
    // The grid position of a weight vector (index of the first non-zero
    // weight i answers i - w_i + 2), -1 when every weight is 0.
    virtual double findNonNormalizedBor(const Vector* v) const;
};

class PHERIN_API Tube : public LineObject {
public:
    Tube();
    Tube(Controller* constLoss, Controller* freqLoss);
    // A finite-element tube over a mesh: the length is the mesh's extent
    // along its longest axis.
    Tube(Controller* modes, Mesh* mesh, Controller* airElasticity, Controller* airDensity, Controller* freqLoss,
         Controller* constLoss);
    Tube(const Tube& other) = default;

    const char* getClassName() const override { return "Tube"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    void save(const char* path, const char* name) override;
    int getAccessDimension(int type) const override;
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    void compute(unsigned n) override;
    void adjustPitch(double value, int parameter) override;
    void computeLosses(double constLoss, double freqLoss) override;
    double findNonNormalizedBor(const Vector* v) const override;

    // The root of tan(k x) - k x / (1 + y (k x)^2) in the n-th bracket
    // [(n + 0.5) pi / x, (n + 1.5) pi / x]; 0 and the root, or -1 (reported).
    virtual int findEigenValue(unsigned n, double x, double y, double& root);
    virtual void findEigenValues(Vector* k, double r0, double r1, double L);
    // The length at which the first non-zero mode sounds f.
    virtual double adjustLength(double f, double L, double ce, double cd, double r0, double r1);
    virtual void computeModalMatrix(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce,
                                    double cd) = 0;
    virtual void compute_fem(unsigned n);
    virtual void compute_analyticaly(unsigned n) = 0;
    // 0 open at both ends, 2 closed at 0 and open at L, 3 closed at both.
    virtual int closeness() const = 0;

    static void getAllowedPitchParameters(std::vector<int>& list);
    static void compute_mean(Controller* self, void* tube);

    // Frequencies k / (2 pi sqrt(c_e c_d)).
    static void computeFrequencies(Vector* frequencies, const Vector* k, double ce, double cd);
    // n lowered to the leading wave numbers below pi sqrt(c_e c_d) times the rate.
    void reduce(unsigned* n, const Vector* k, double ce, double cd) const;

    Controller* getLengthController() const { return length_; }
    Controller* getMeanRadiusController() const { return meanRadius_; }
    int getAxis() const { return axis_; }

protected:
    // The analytic steps common to every kind: wave numbers, the Nyquist
    // cut (answers whether it lowered n), shapes, frequencies, losses.
    bool computeAnalytic(unsigned n);
    // The eight-controller form: parameters stored, mean radius and the
    // mode computer made; `modes` is the mode count controller to use.
    void buildAnalytic(Controller* modes, Controller* length, Controller* airElasticity, Controller* airDensity,
                       Controller* radius0, Controller* radius1, Controller* freqLoss, Controller* constLoss);
    void buildMeshModeComputer();
    // Every parameter positive and finite (error 79 otherwise).
    bool parametersUsable(double L, double ce, double cd, double r0, double r1) const;
    // Scales each mode to (L pi c_e / P) sum (r(s_j) phi_ij)^2 = 1.
    void normaliseShapes(Matrix* shapes, double r0, double r1, double L, double ce) const;
    static void scaleRow(double* row, const double* radii, unsigned P, double L, double ce);
    // Every mode's shape on the grid from shape(k, sin k x, cos k x, x, r(x)), scaled.
    template <class Shape>
    void fillShapes(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce, Shape shape) const;
    // The grid position s_j of point j of P.
    double gridPosition(unsigned j, unsigned P) const;
    // A root of f between a and b with the finder's reports counted: false
    // when the finder reported.
    bool rootBetween(RootFunction f, double a, double b, double tolerance, double p1, double p2, double& root);

    // The model variant the shapes were computed under (0 for the usual model).
    virtual int variant() const { return 0; }

    int axis_ = 0;
    Controller* length_ = nullptr;
    Controller* airElasticity_ = nullptr;
    Controller* airDensity_ = nullptr;
    Controller* radius0_ = nullptr;
    Controller* radius1_ = nullptr;
    Controller* meanRadius_ = nullptr;
    Controller* freqLoss_ = nullptr;
    Controller* constLoss_ = nullptr;

private:
    // The last full analytic computation: its radii, request and variant,
    // each asked mode's k L, and the shapes at L c_e.
    struct ShapeCache {
        bool valid = false;
        double r0 = 0.0, r1 = 0.0;
        unsigned requested = 0, kept = 0;
        int variant = 0;
        double Lce = 0.0;
        std::vector<double> kL;
        std::vector<double> shapes;
    };
    ShapeCache cache_;
};

class PHERIN_API ClosedClosedTube : public Tube {
public:
    // Two alternative models for programs that link the class.
    static bool ovrel;
    static bool quarpel;

    ClosedClosedTube(Controller* modes, Controller* length, Controller* airElasticity, Controller* airDensity,
                     Controller* radius0, Controller* radius1, Controller* freqLoss, Controller* constLoss);
    ClosedClosedTube(Controller* modes, Mesh* mesh, Controller* airElasticity, Controller* airDensity,
                     Controller* freqLoss, Controller* constLoss);
    explicit ClosedClosedTube(std::FILE* file);
    ClosedClosedTube(const ClosedClosedTube& other) = default;

    const char* getClassName() const override { return "ClosedClosedTube"; }
    Object* clone() override { return new ClosedClosedTube(*this); }
    void findEigenValues(Vector* k, double r0, double r1, double L) override;
    void computeModalMatrix(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce,
                            double cd) override;
    void compute_analyticaly(unsigned n) override;
    int closeness() const override { return 3; }
    virtual int findEigenValues_quarpel(Vector* k, double r0, double r1, double L);

protected:
    int variant() const override { return (ovrel ? 1 : 0) | (quarpel ? 2 : 0); }
};

class PHERIN_API ClosedOpenTube : public Tube {
public:
    ClosedOpenTube(Controller* modes, Controller* length, Controller* airElasticity, Controller* airDensity,
                   Controller* radius0, Controller* radius1, Controller* freqLoss, Controller* constLoss);
    ClosedOpenTube(Controller* modes, Mesh* mesh, Controller* airElasticity, Controller* airDensity,
                   Controller* freqLoss, Controller* constLoss);
    explicit ClosedOpenTube(std::FILE* file);
    ClosedOpenTube(const ClosedOpenTube& other) = default;

    const char* getClassName() const override { return "ClosedOpenTube"; }
    Object* clone() override { return new ClosedOpenTube(*this); }
    void findEigenValues(Vector* k, double r0, double r1, double L) override;
    double adjustLength(double f, double L, double ce, double cd, double r0, double r1) override;
    void computeModalMatrix(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce,
                            double cd) override;
    void compute_analyticaly(unsigned n) override;
    int closeness() const override { return 2; }
};

class PHERIN_API OpenOpenTube : public Tube {
public:
    OpenOpenTube(Controller* modes, Controller* length, Controller* airElasticity, Controller* airDensity,
                 Controller* radius0, Controller* radius1, Controller* freqLoss, Controller* constLoss);
    explicit OpenOpenTube(std::FILE* file);
    OpenOpenTube(const OpenOpenTube& other) = default;

    const char* getClassName() const override { return "OpenOpenTube"; }
    Object* clone() override { return new OpenOpenTube(*this); }
    void findEigenValues(Vector* k, double r0, double r1, double L) override;
    // Modes (i + 1) pi / L for every taper: pi / k.
    double adjustLength(double f, double L, double ce, double cd, double r0, double r1) override;
    void computeModalMatrix(Matrix* shapes, const Vector* k, double r0, double r1, double L, double ce,
                            double cd) override;
    void compute_analyticaly(unsigned n) override;
    int closeness() const override { return 0; }
};

} // namespace Pherin
