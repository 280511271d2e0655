// Constraints and loads of a finite-element model: Dirichlet sub-meshes
// whose nodes are fixed (a mask of the fixed degrees of freedom per mesh, or
// one direction for the whole condition) and Neumann nodal forces. The
// constrained parts are written as sections of a mesh file, and a mode's
// values on the constrained unknowns as a solution file (".bb") beside it.
#pragma once

#include "core/Root.h"
#include "objects/Vector.h"

#include <iosfwd>
#include <vector>

namespace Pherin {

class Field;
class Mesh;

class PHERIN_API BoundaryCondition : public Root {
public:
    // Empty, entered in the current context's list (freed with it).
    BoundaryCondition();
    ~BoundaryCondition() override;
    BoundaryCondition(const BoundaryCondition&) = delete;
    BoundaryCondition& operator=(const BoundaryCondition&) = delete;
    const char* getClassName() const override { return "BoundaryCondition"; }

    // A zero force vector of n entries (earlier forces dropped).
    void setDim(unsigned n);
    // Reports error -1 when a direction of another length was given; n is
    // stored all the same.
    void setNumDegreesOfFreedomPerNode(int n);
    int getNumDegreesOfFreedomPerNode() const { return numDegreesOfFreedomPerNode_; }
    // Sets (not adds) the force on every degree of freedom of the node whose
    // mask bit is set. A node whose unknowns lie outside the force vector:
    // error 6 and nothing written.
    int addForceNeuman(int node, unsigned long mask, double value);
    // Mask form: the mesh's nodes fixed on the mask's degrees of freedom.
    void addDirichlet(Mesh* mesh, unsigned long mask);
    // Direction form: the mesh's nodes fixed along v.
    void addDirichlet(Mesh* mesh, const DoubleVector& v);

    int getNumDirichlet() const { return int(dirichlet_.size()); }
    Mesh* getDirichlet(int i) const { return dirichlet_[std::size_t(i)]; }
    unsigned getMask(int i) const { return masks_[std::size_t(i)]; }
    const DoubleVector& getDirection() const { return direction_; }
    const DoubleVector& getForceNeuman() const { return forceNeuman_; }

    // One vector of n entries per constrained unknown of every node
    // occurrence (mask form: every degree of freedom, whatever the mask;
    // direction form: the direction scaled to a first non-zero component of
    // 1). Entries past n are left out.
    std::vector<DoubleVector> computeConstraint(unsigned n) const;
    // The values a mode holds on the constrained unknowns (the columns of
    // the field's full shapes after the free ones), times scale, as a
    // vector field over the nodes. Nothing without a Dirichlet mesh, for a
    // field without free unknowns, or in the direction form.
    void writeConstraintField(std::ostream& os, int mode, const Field& field, double scale) const;
    // The same into "<name without .mesh>.bb"; error 42 when the file
    // cannot be written.
    int saveConstraintField(const char* name, int mode, const Field& field, double scale) const;
    // The mesh-file sections of the Dirichlet meshes: "Corners" for point
    // meshes, "Edges" and "Ridges" for beam meshes; other kinds nothing.
    void writeDirichlet(std::ostream& os) const;

private:
    int numDegreesOfFreedomPerNode_ = 0;
    std::vector<Mesh*> dirichlet_;
    std::vector<unsigned> masks_;
    DoubleVector direction_;
    DoubleVector forceNeuman_;
};

} // namespace Pherin
