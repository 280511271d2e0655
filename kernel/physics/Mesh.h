// A finite-element mesh: nodes (one row of x, y, z per node) and elements
// (each the list of its node indices). Registered with its context, which
// deletes it at a clear.
#pragma once

#include "core/Root.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"

#include <vector>

namespace Pherin {

class PHERIN_API Nodes {
public:
    Nodes() = default;
    explicit Nodes(const std::vector<double>& xyz);
    unsigned count() const { return coordinates_.getRows(); }
    double coordinate(unsigned node, unsigned axis) const { return coordinates_.element(node, axis); }
    void add(double x, double y, double z);
    // The smallest and largest x, y and z over the nodes (zeros when there is none).
    void findMinMax(DoubleVector& min, DoubleVector& max) const;
    const DoubleMatrix& getCoordinates() const { return coordinates_; }

private:
    DoubleMatrix coordinates_{0, 3};
};

class PHERIN_API Mesh : public Root {
public:
    Mesh();
    ~Mesh() override;
    const char* getClassName() const override { return "Mesh"; }

    Nodes& nodes() { return nodes_; }
    const Nodes& nodes() const { return nodes_; }
    // Appends an element over the given nodes; false (nothing added) when a
    // node index is outside the node set.
    bool addElement(const std::vector<int>& nodeIndices);
    unsigned getNumElements() const { return unsigned(elements_.size()); }
    const std::vector<int>& element(unsigned i) const { return elements_[i]; }

private:
    Nodes nodes_;
    std::vector<std::vector<int>> elements_;
};

} // namespace Pherin
