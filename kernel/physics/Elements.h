// Finite elements: the base (node indices into a mesh's node set and a
// domain number), the reference-counted element list of a mesh, and the
// kinds: point, beam, quadrilateral shell, the trilinear brick and its
// elastic form, and the tetrahedron.
//
// Degrees of freedom: component c of global node n is n x (degrees of
// freedom per node) + c. Element matrices are ordered component-major (all
// nodes' first component, then the second, ...); global matrices hold their
// upper triangle only. Element text lines give the node numbers counted
// from 1, each followed by a blank, then the domain (counted from 0).
#pragma once

#include "core/Root.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"
#include "physics/Physical.h"

#include <iosfwd>
#include <vector>

namespace Pherin {

class Nodes;
class SparseMatrix;

enum Element_Type : int {
    kElementNone = 0,
    kElementPoint = 1,
    kElementBeam = 2,
    kElementQuadrilateral = 3,
    kElementHexahedra = 4,
    kElementHexahedra24 = 7,
    kElementTetrahedron = 8,
    kElementTetrahedron10 = 10,
};

class PHERIN_API Element : public Root {
public:
    Element();
    explicit Element(int count);
    Element(int count, int domain);
    Element(int domain, const IntVector& indices);
    Element(const Element& other);
    Element& operator=(const Element& other);
    ~Element() override = default;

    const char* getClassName() const override { return "Element"; }
    virtual void write(std::ostream& out) const;
    virtual Element_Type getType() const { return kElementNone; }
    virtual int getNumNodes() const = 0;
    // Degrees of freedom per node, and displacement components per node.
    virtual int getNumDimensions() const = 0;
    virtual int getNumDisplacement() const = 0;
    virtual int getDegreeOfFreedom(int node, int component) const { return node * getNumDimensions() + component; }
    virtual int getNumDegreesOfFreedom() const { return getNumDimensions() * getNumNodes(); }

    // Add the element's matrices into a global one (the last argument is
    // passed through to the kinds that read one).
    virtual void computeStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                  const DoubleVector& v) const = 0;
    virtual void computeMass(SparseMatrix& M, const Nodes& nodes, const Domains& domains,
                             const DoubleVector& v) const = 0;
    virtual void computeGeometricalStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                             const DoubleVector& v) const
    {
        (void)K, (void)nodes, (void)domains, (void)v;
    }
    // The strain at a point given by local coordinates (nothing here).
    virtual void computeStrain(DoubleVector& strain, const Nodes& nodes, double r, double s, double t) const
    {
        (void)strain, (void)nodes, (void)r, (void)s, (void)t;
    }
    // A new elasticity matrix of a domain, owned by the caller (none here).
    virtual DoubleMatrix* computeHook(const Domains& domains, int domain) const
    {
        (void)domains, (void)domain;
        return nullptr;
    }
    // Whether local nodes i and j are joined by an edge of the element.
    virtual bool isContiguous(int i, int j) const = 0;
    virtual double computeVolume(const Nodes& nodes) const
    {
        (void)nodes;
        return 0.0;
    }
    // Distance from a point, the nearest point and its two local
    // coordinates; kinds that cannot compute it report so and leave the
    // outputs as they are.
    virtual void computeClosestDistance(const Nodes& nodes, DoubleVector& point, double& distance,
                                        DoubleVector& nearest, double& r, double& s) const;
    // Reorders the indices so that the element is oriented as its kind
    // wants, comparing coordinates within `tolerance` (a mesh merge passes
    // its own).
    virtual void rearrange(const Nodes& nodes, double tolerance) = 0;
    void rearrange(const Nodes& nodes) { rearrange(nodes, DoubleVector::epsilon); }

    // The local position of a global node, or -1.
    int getIndex(int node) const;
    bool isIncluded(int node) const { return getIndex(node) >= 0; }
    bool isAdjacent(int a, int b) const;
    void setDomain(int d) { domain = d; }
    // Elements of another kind: -1; else the first difference of the
    // sorted index lists (0 for the same set of nodes).
    int compare(const Element& other) const;
    bool operator<(const Element& other) const { return compare(other) < 0; }
    bool operator==(const Element& other) const { return this == &other || compare(other) == 0; }
    // Nulls after every element; elements of different kinds by kind.
    static bool less_than_ptr(const Element* a, const Element* b);
    static bool equal_ptr(const Element* a, const Element* b);
    // Adds the upper triangle of an element matrix (component-major) into a
    // global one.
    void addGlobal(SparseMatrix& global, const DoubleMatrix& local) const;
    // The stored node count (a kind may store more indices than it has
    // nodes, a tetrahedron converted to ten nodes).
    int storedNodes() const { return indices.size(); }

    int domain = 0;
    IntVector indices;

protected:
    // Keeps the first n indices (zeros where fewer were given).
    void keepFirst(int n);
    // The three coordinates of local node k.
    void corner(const Nodes& nodes, int k, double out[3]) const;
};

PHERIN_API std::ostream& operator<<(std::ostream& out, const Element& e);
// Reads the element's node count of numbers (counted from 1) and a domain.
PHERIN_API std::istream& operator>>(std::istream& in, Element& e);

// Drops one reference of a root, deleting it when none is left.
PHERIN_API void releaseRoot(Root* r);

// A mesh's element list: each entry holds one reference.
class PHERIN_API Elements {
public:
    Elements() = default;
    explicit Elements(int count) : list_(std::size_t(count > 0 ? count : 0), nullptr) {}
    Elements(const Elements& other);
    Elements& operator=(const Elements&) = delete;
    virtual ~Elements();

    void push_back(Element* e);
    int size() const { return int(list_.size()); }
    Element* operator[](int i) const { return list_[std::size_t(i)]; }
    const std::vector<Element*>& list() const { return list_; }
    // Takes the list's entries in a new order (each kept once, its
    // reference moving with it); entries dropped are released.
    void reorder(std::vector<Element*> kept);
    void coerce2D() {}
    void convert(Element_Type from, Element_Type to, Nodes* nodes) { (void)from, (void)to, (void)nodes; }

private:
    std::vector<Element*> list_;
};

// A mass on one node.
class PHERIN_API Point : public Element {
public:
    Point(int domain, const IntVector& indices);
    Point(int domain, int node, double mass);
    Point(const Point& other) = default;
    Element_Type getType() const override { return kElementPoint; }
    using Element::rearrange;
    int getNumNodes() const override { return 1; }
    int getNumDimensions() const override { return 1; }
    int getNumDisplacement() const override { return 1; }
    void computeStiffness(SparseMatrix&, const Nodes&, const Domains&, const DoubleVector&) const override {}
    // density(domain) x mass on the node's diagonal.
    void computeMass(SparseMatrix& M, const Nodes& nodes, const Domains& domains,
                     const DoubleVector& v) const override;
    bool isContiguous(int, int) const override { return false; }
    void rearrange(const Nodes&, double) override {}

    double mass = 0.0;
};

// The two-node line element: meshes carry edges with it; it computes
// nothing.
class PHERIN_API Beam : public Element {
public:
    Beam();
    Beam(int domain, const IntVector& indices);
    Beam(const Beam& other) = default;
    Element_Type getType() const override { return kElementBeam; }
    using Element::rearrange;
    int getNumNodes() const override { return 2; }
    int getNumDimensions() const override { return 6; }
    int getNumDisplacement() const override { return 3; }
    void computeStiffness(SparseMatrix&, const Nodes&, const Domains&, const DoubleVector&) const override {}
    void computeMass(SparseMatrix&, const Nodes&, const Domains&, const DoubleVector&) const override {}
    bool isContiguous(int i, int j) const override { return (i == 0 && j == 1) || (i == 1 && j == 0); }
    void rearrange(const Nodes&, double) override {}
};

// The four-corner shell: the bilinear map of the square [-1, 1]^2 (corners
// (-1, -1), (1, -1), (1, 1), (-1, 1) in order) onto its nodes; six degrees
// of freedom per node (x, y, z displacements, then rotations).
class PHERIN_API Quadrilateral : public Element {
public:
    Quadrilateral();
    Quadrilateral(int domain, const IntVector& indices);
    Quadrilateral(const Quadrilateral& other) = default;
    Element_Type getType() const override { return kElementQuadrilateral; }
    using Element::rearrange;
    int getNumNodes() const override { return 4; }
    int getNumDimensions() const override { return 6; }
    int getNumDisplacement() const override { return 3; }
    // A flat shell: membrane and thick plate in the element's own frame
    // (e1 along the first edge, e2 towards the fourth corner), with a small
    // drilling term on the rotation about the normal. The matrices are added
    // in global axes; the mass (v: the element's displacement, its first
    // twelve entries the corners' x, y, z, giving the rest shape) is that of
    // the rest shape, the geometrical stiffness that of the stresses of the
    // 24-entry displacement v. A degenerate element reports error -1 and
    // adds nothing.
    void computeStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                          const DoubleVector& v) const override;
    void computeMass(SparseMatrix& M, const Nodes& nodes, const Domains& domains,
                     const DoubleVector& v) const override;
    void computeGeometricalStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                     const DoubleVector& v) const override;
    // Plane-stress elasticity with the shear terms (xx, yy, zz, xy, yz, xz).
    DoubleMatrix* computeHook(const Domains& domains, int domain) const override;
    // kind 0 stiffness, 1 mass, 2 geometrical stiffness; any other kind is
    // reported as degenerate and adds nothing.
    virtual void computeGeneric(int kind, SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                const DoubleVector& v) const;
    // The 24 x 24 matrix of one kind in global axes, element order, before
    // assembly; false (reported) when there is none.
    bool computeElementMatrix(int kind, const Nodes& nodes, const Domains& domains, const DoubleVector& v,
                              DoubleMatrix& out) const;
    bool isContiguous(int a, int b) const override;
    void computeClosestDistance(const Nodes& nodes, DoubleVector& point, double& distance, DoubleVector& closest,
                                double& r, double& s) const override;
    // Consecutive corners joined by edges (the widest angle at corner 0
    // spans the second and fourth corners); a corner on corner 0 becomes
    // the second.
    void rearrange(const Nodes& nodes, double tolerance) override;

    static void fromIndexToRST(int corner, int& r, int& s);
    static void computeInterpolation(DoubleMatrix* n, double r, double s);
    static void computeInterpolationDerivative(DoubleMatrix* d, double r, double s);
    static double computeInterpolationFunctionDerivativeWithRespectToCoordinateForIndex(int coordinate, int corner,
                                                                                         double r, double s);
    // The reference coordinates of a point of the element (the point's
    // components may be left rotated).
    void physicalToRST(const Nodes& nodes, DoubleVector& point, double& r, double& s) const;
    // The rotation of the element's edge directions from a 4 x 3 corner matrix.
    static void computeLambda(const DoubleMatrix& corners, DoubleMatrix& rotation);
};

// The eight-node trilinear brick on [-1, 1]^3 (nodes 0-3 the face t = -1 in
// cyclic order, node k + 4 above node k); its matrices are empty.
class PHERIN_API Hexahedra : public Element {
public:
    Hexahedra();
    Hexahedra(int domain, const IntVector& indices);
    Hexahedra(const Hexahedra& other) = default;
    Element_Type getType() const override { return kElementHexahedra; }
    using Element::rearrange;
    int getNumNodes() const override { return 8; }
    int getNumDimensions() const override { return 3; }
    int getNumDisplacement() const override { return 3; }
    void computeStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                          const DoubleVector& v) const override;
    void computeMass(SparseMatrix& M, const Nodes& nodes, const Domains& domains,
                     const DoubleVector& v) const override;
    void computeGeometricalStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                     const DoubleVector& v) const override;
    bool isContiguous(int i, int j) const override;
    // Twelve tetrahedra about the centre: never negative.
    double computeVolume(const Nodes& nodes) const override;
    // Exchanges the faces t = -1 and t = +1 of a mirrored brick; error 113
    // (the list kept) for one without orientation.
    void rearrange(const Nodes& nodes, double tolerance) override;
    // kind 0 stiffness, 1 mass, 2 geometrical stiffness.
    virtual void computeGeneric(int kind, SparseMatrix& K, const Nodes& nodes, const Domains& domains) const;
    virtual void computeInterpolationDerivative(DoubleMatrix* dN, double r, double s, double t) const;
    virtual void computeInterpolation(DoubleMatrix* N, double r, double s, double t) const;

    static void fromIndexToRST(int node, int& r, int& s, int& t);
};

// The elastic brick: isotropic or orthotropic elasticity from its domain,
// stiffness and mass by a 2 x 2 x 2 Gauss rule.
class PHERIN_API Hexahedra24 : public Hexahedra {
public:
    explicit Hexahedra24(const Hexahedra& brick);
    Hexahedra24(const Hexahedra24& other) = default;
    Element_Type getType() const override { return kElementHexahedra24; }
    using Element::rearrange;
    // At reference point (r, s, t): the element holds no displacements, so
    // the strain is zero.
    void computeStrain(DoubleVector& strain, const Nodes& nodes, double r, double s, double t) const override;
    // 6 x 6 in the order xx, yy, zz, xy, yz, xz. An orthotropic domain needs
    // three moduli, six Poisson ratios and three shear coefficients: else
    // error 85 and no matrix.
    DoubleMatrix* computeHook(const Domains& domains, int domain) const override;
    void computeGeneric(int kind, SparseMatrix& K, const Nodes& nodes, const Domains& domains) const override;
    void computeStress(DoubleVector& stress, const Nodes& nodes, DoubleMatrix* C, double r, double s,
                       double t) const;
    // 24 x 24 integrands at one point: X the 8 x 3 node coordinates, dN and
    // N the shape functions' derivatives and values there, S the strain
    // selector (6 x 9).
    void computeIntegrandStiffness(DoubleMatrix* Ke, DoubleMatrix* X, DoubleMatrix* C, DoubleMatrix* dN,
                                   DoubleMatrix* S) const;
    // False (nothing written) where the Jacobian cannot be inverted.
    bool computeIntegrandMass(DoubleMatrix* Me, DoubleMatrix* X, double density, DoubleMatrix* N,
                              DoubleMatrix* dN) const;
    void computeIntegrandGeometricalStiffness(DoubleMatrix* Kg, DoubleMatrix* X, DoubleMatrix* dN,
                                              DoubleVector* stress) const;
    // The element matrix of one kind (0 stiffness, 1 mass) before assembly.
    bool computeElementMatrix(int kind, const Nodes& nodes, const Domains& domains, DoubleMatrix& out) const;
};

// The four-node scalar tetrahedron (one degree of freedom per node): signed
// volume, orientation by it; its matrices are empty.
class PHERIN_API Tetrahedron : public Element {
public:
    Tetrahedron();
    Tetrahedron(int domain, const IntVector& indices);
    Tetrahedron(const Tetrahedron& other) = default;
    const char* getClassName() const override { return "Tetrahedron"; }
    Element_Type getType() const override { return kElementTetrahedron; }
    using Element::rearrange;
    int getNumNodes() const override { return 4; }
    int getNumDimensions() const override { return 1; }
    int getNumDisplacement() const override { return 1; }
    void computeStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                          const DoubleVector& v) const override;
    void computeMass(SparseMatrix& M, const Nodes& nodes, const Domains& domains,
                     const DoubleVector& v) const override;
    bool isContiguous(int i, int j) const override;
    double computeVolume(const Nodes& nodes) const override;
    void rearrange(const Nodes& nodes, double tolerance) override;
    virtual void computeGeneric(PhysicalParameter parameter, SparseMatrix& K, const Nodes& nodes,
                                const Domains& domains, const DoubleVector& v) const;
    void computeIntegrandMass(DoubleMatrix* Me, DoubleMatrix* X, double a, double b, DoubleMatrix* N,
                              DoubleMatrix* dN) const;
};

} // namespace Pherin
