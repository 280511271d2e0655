// The modal object of a finite-element model: its mesh, boundary
// conditions and computed modal data (a Field), synthesised as a simple
// object from its own modes. Analytic tubes derive from it with no mesh; mesh
// tubes attach theirs and compute their modes through the context's solver
// front. Its saved file is a modal data file whose geometry text is the
// object text: the mesh, the first boundary condition's Dirichlet sections,
// and a line saying the object is a fluid.
#pragma once

#include "objects/SimpleObject.h"
#include "physics/FiniteElementManager.h"

#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

namespace Pherin {

class BoundaryCondition;
class Element;
class Mesh;

class PHERIN_API ContinuousMediaMechanicsObject : public SimpleObject {
public:
    ContinuousMediaMechanicsObject() = default;
    // The loss law runs whenever either coefficient changes.
    ContinuousMediaMechanicsObject(Controller* constLoss, Controller* freqLoss) : SimpleObject(constLoss, freqLoss) {}
    ContinuousMediaMechanicsObject(const ContinuousMediaMechanicsObject&) = default;
    // An object read from a saved object file (its mesh parsed back; the
    // boundary conditions written after the mesh are not read). A file
    // without usable modal data reports error 20 and leaves the object
    // without modes.
    explicit ContinuousMediaMechanicsObject(std::FILE* file);

    const char* getClassName() const override { return "ContinuousMediaMechanicsObject"; }
    // The object's own computation does nothing (tubes override it).
    void compute(unsigned) override {}
    // No static displacement: an empty vector.
    virtual DoubleVector computeStatic() { return DoubleVector(); }
    // Fluid: a + b sqrt(f); otherwise c (a + b f^2 1e-6), c 1 with a mesh and
    // pi without.
    void computeLosses(double constLoss, double freqLoss) override;
    // Takes the field's modes into the synthesis state.
    void initialize();
    using SimpleObject::initialize;
    // The modal data file with the object text as its geometry (the
    // second argument is not used).
    void save(const char* path, const char* geometry) override;
    void print() override;
    // A mesh with nodes and elements.
    bool isValid() const;

    void setRequestedNumModes(int n) { requestedModes_ = unsigned(n < 0 ? 0 : n); }
    unsigned getRequestedModes() const { return requestedModes_; }
    Mesh* getMesh() const { return mesh_; }
    // Attaches a mesh of the context (not owned; null detaches).
    void setMesh(Mesh* mesh) { mesh_ = mesh; }
    const Field& getField() const { return field_; }
    Field& field() { return field_; }
    bool isFluid() const { return fluid_; }
    void setFluid(bool on) { fluid_ = on; }
    const std::vector<BoundaryCondition*>& getBoundaryConditions() const { return boundaryConditions_; }

    // The first add makes the object's boundary condition; every add goes
    // to the last one.
    void addDirichlet(Mesh& subMesh, unsigned long mask);
    int addForceNeuman(int node, unsigned long mask, double value);
    void setDim(int dim);
    void setNumDegreesOfFreedomPerNodeForBoundaryCondition(int n);

    // Access types of this object and their location values: "trans0",
    // "trans1" (node, direction node), "normal" (node), "xyz" (a point),
    // "point-at-quad" (element, u, v), "basic" (node, direction); node and
    // element numbers count from 1. Other types: -1.
    int getAccessDimension(int type) const override;
    // Weights over the object's degrees of freedom for a location; on any
    // failure (reported) the weights stay zero.
    void userToObjCoords(int type, const Vector* location, Vector* weights) override;
    // A node's position displaced by the object's current modal motion.
    void getPhysicalPosition(int node, DoubleVector& position) const;
    // The unit normal of a quadrilateral at its centre, from its displaced
    // corners.
    void quadrilateralNormal(const Element& quad, DoubleVector& normal) const;

    // The object as the mesh viewer reads it: the mesh text (at rest, or
    // displaced by mode `mode`, counted from 0, times scale; scale 0 makes
    // the largest displacement of any mode a tenth of the diagonal of the
    // mesh's bounding box), then the Dirichlet text of its first boundary
    // condition; at rest, the quadrilaterals that condition holds are
    // written marked (domain -1). Empty after a report (no
    // mesh: error 80; a mode it does not have: error 126).
    std::string viewText(bool withMode, int mode, double scale) const;
    // Displaces the nodes of `mesh` by scale times mode `mode` (counted from
    // 0): on a shell mesh by the three displacements of each node, its
    // rotations left out; on a mesh of volume elements by every
    // coordinate; a mesh of points or beams is left as it is (the kind of
    // its first element decides). 0, or the error reported (126: a mode the
    // object does not have; 80: a mesh without nodes or elements; 79: a
    // scale that is not a number), the mesh unchanged.
    int addModeToMesh(int mode, double scale, Mesh& mesh) const;
    // Displaces the nodes of `mesh` by a static displacement over its
    // degrees of freedom: node k, coordinate c at k q + c, q the unknowns
    // per node of its first element; values that are not numbers move
    // nothing. 0, or the error reported (80: a mesh without elements; 85: a
    // displacement shorter than the mesh's unknowns), the mesh unchanged.
    int addPreStressToMesh(const DoubleVector& displacement, Mesh& mesh) const;
    // Reads a mesh in the text format and makes a copy of it the object's
    // mesh; the earlier mesh stays with the context. 0, or error 20 (the
    // object unchanged) when the text holds no whole mesh.
    int readMesh(std::istream& in);
    // The mesh text, then the Dirichlet text of the first boundary
    // condition when there is one.
    void writeMesh(std::ostream& out) const;
    // A solution file of one value per vertex for the viewer: the line
    // "3 1 <count> 2", then the values one a line.
    void writeScalarField(std::ostream& out, const DoubleVector& values) const;
    // The view text in a file: the name as given when ".mesh" first occurs
    // at its end, else with ".mesh" added. 0, or the error reported (131: a
    // mode view of an object without modes; 42: the file cannot be written;
    // 79: no name), nothing written.
    int saveView(const char* name, bool withMode, int mode, double scale) const;
    // The file of motion frame `frame`: "cinema_<identifier>.<frame, at
    // least 3 digits>.mesh" in the output folder (the engine's temporary
    // folder without one); characters of the identifier other than letters,
    // digits, '_', '.' and '-' become '_'. 0, or -1 (reported) for an
    // identifier holding ".." or a name too long; the name is never cut.
    int frameFileName(unsigned frame, std::string& name) const;
    // Writes a motion frame: the mesh displaced by the current motion, then
    // the Dirichlet text. 0, or the error reported (80: no mesh; 42: the
    // file cannot be written; -1: see frameFileName).
    int snapshot(unsigned frame) const;
    // The same text in a new temporary file: its name, or empty after a
    // report.
    std::string view(bool withMode, int mode, double scale) const;
    // Shows a mode in the mesh viewer, displaced at the scale (0: the
    // automatic one); frames and cycles must be at least 1. 0, or the error
    // reported.
    int movie(int mode, int frames, int cycles, double scale) const;

    static constexpr int kAccessXyz = 9;
    static constexpr int kAccessPointAtQuad = 10;
    static constexpr int kAccessBasic = 11;

    friend PHERIN_API std::ostream& operator<<(std::ostream& out, const ContinuousMediaMechanicsObject& o);

protected:
    BoundaryCondition& lastBoundaryCondition();
    // Column of component c of node k, or -1 outside the weights.
    int dof(int node, int c, const Vector* weights) const;
    // The normalised sum of the element normals around a node; false
    // (error 33) when it vanishes.
    bool nodeNormal(int node, DoubleVector& n) const;

    unsigned requestedModes_ = 0;
    Mesh* mesh_ = nullptr;
    Field field_;
    std::vector<BoundaryCondition*> boundaryConditions_;
    bool fluid_ = false;
};

} // namespace Pherin
