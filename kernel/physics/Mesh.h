// A finite-element mesh: a node set (shared, through its reference count,
// with the meshes restricted from it) and an element list. Merges fuse
// nodes within 1e-7 per coordinate and drop duplicate elements; restrictions
// pick lower-dimensional elements out of a mesh; sweeps repeat a
// transformation and join the copies by elements of the next dimension.
// The text form is the ASCII mesh format outside viewers read (and this
// engine reads back).
#pragma once

#include "core/Root.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"
#include "physics/Elements.h"
#include "physics/Nodes.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace Pherin {

class ContinuousMediaMechanicsObject;

enum Restriction : int {
    kRestrictPoints = 0,
    kRestrictEdges = 1,
    kRestrictPlane = 2,
    kRestrictQuadrilaterals = 3,
    kRestrictLine = 4,
};

class PHERIN_API Mesh : public Root {
public:
    // Nodes of two merged meshes fuse within this much per coordinate.
    static constexpr double kMergeTolerance = 1e-7;

    Mesh();
    Mesh(const Nodes& nodes, const Elements& elements);
    Mesh(const Mesh& other);
    Mesh(int count, Mesh** meshes);
    // One node at `position` carrying a Point of mass 1.
    Mesh(int domain, const DoubleVector& position);
    // Restrictions: plane (normal a, point b) or line (direction a, point b).
    Mesh(const Mesh& source, Restriction r, const DoubleVector& a, const DoubleVector& b);
    // Restrictions by node indices (0-based): points, edges, plane through
    // three nodes, quadrilaterals. Indices outside the node set: error 86
    // and no element.
    Mesh(const Mesh& source, Restriction r, const IntVector& indices);
    Mesh& operator=(const Mesh& other);
    ~Mesh() override;

    const char* getClassName() const override { return "Mesh"; }
    virtual bool isValid() const { return nodes_ != nullptr; }

    Nodes* getNodes() const { return nodes_; }
    Elements* getElements() const { return elements_; }
    int getNumNodes() const { return nodes_ ? nodes_->count() : 0; }
    int getNumElements() const { return elements_ ? elements_->size() : 0; }
    Element* element(int i) const { return (*elements_)[i]; }

    void add(Element* element);
    void add(const DoubleMatrix& displacement);
    // Marks (domain -1) the first element on the given element's nodes.
    void replace(Element* element, int unused);
    void coerce2D();
    double computeVolume() const;
    // Degrees of freedom per node of the first element times the node count
    // (0 without elements).
    int getNumDegreesOfFreedom() const;
    // Four-node tetrahedra (from 8 or 9) to ten-node ones (to 10): the six
    // edge midpoints become nodes 4 to 9.
    void convertElements(Element_Type from, Element_Type to);
    void merge(unsigned count, Mesh** meshes);

    // Reads a mesh written in the text format; a file that cannot be read
    // ("could not read mesh from file '%s'") or holds no mesh ("problem
    // reading mesh from file '%s'") leaves the mesh as it was.
    void load(const char* path);
    // Reads the text format into this mesh (an empty one): false, the mesh
    // unchanged, when the text is not a whole mesh.
    bool read(std::istream& in);
    // Writes the mesh to a new temporary ".mesh" file for a viewer; its
    // name, or empty when it could not be written.
    std::string view() const;
    // Writes the mesh text to a file: 0, or error 42 (reported) when the
    // file cannot be written.
    int save(const char* path) const;
    void hashSelf(double, ContinuousMediaMechanicsObject*) {}

    void transform(Transformation t, const DoubleVector& v, const DoubleVector& c, double value);
    // Sweeps in place: count steps of the transformation. Nothing changes on
    // a failure (vectors not of 0 or 3 components: error 85; no elements;
    // an element of another kind than point, beam or quadrilateral; more
    // nodes than 2^31: error 79).
    void duplicate(Transformation t, unsigned count, const DoubleVector& v, const DoubleVector& c, double value);
    void computeClosestDistance(const DoubleVector& point, double& distance, DoubleVector& closestPoint, double& u,
                                double& w, unsigned& elementIndex) const;
    void computeClosestDistanceField(Mesh& master, DoubleVector& distances, DoubleMatrix& closestPoints,
                                     std::vector<unsigned>& elementOfNode, DoubleMatrix& localCoordinates,
                                     Mesh** linkMesh);

    void restrictPoints(const IntVector& indices);
    void restrictEdges(const Mesh& source, const IntVector& indices);
    void restrictPlane(const Mesh& source, const DoubleVector& normal, const DoubleVector& point);
    void restrictPlane(const Mesh& source, const IntVector& indices);
    void restrictLine(const Mesh& source, const DoubleVector& direction, const DoubleVector& point);
    void restrictQuadrilaterals(const Mesh& source, const IntVector& indices);

    friend PHERIN_API std::ostream& operator<<(std::ostream& out, const Mesh& mesh);
    friend PHERIN_API std::istream& operator>>(std::istream& in, Mesh& mesh);

private:
    void enterList();
    void share(Nodes* nodes);
    void dropParts();
    bool indicesInside(const IntVector& indices) const;

    Elements* elements_ = nullptr;
    Nodes* nodes_ = nullptr;
};

// The section keyword of an element kind in the text format ("" for points
// and kinds without one).
PHERIN_API const char* meshSectionKeyword(int type);

} // namespace Pherin
