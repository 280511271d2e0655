#include "physics/Mesh.h"

#include "core/Context.h"
#include "core/PherinManager.h"

#include <algorithm>

namespace Pherin {

Nodes::Nodes(const std::vector<double>& xyz)
{
    for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) add(xyz[i], xyz[i + 1], xyz[i + 2]);
}

void Nodes::add(double x, double y, double z)
{
    const unsigned n = coordinates_.getRows();
    coordinates_.resize(n + 1, 3, true);
    coordinates_.set(n, 0, x);
    coordinates_.set(n, 1, y);
    coordinates_.set(n, 2, z);
}

void Nodes::findMinMax(DoubleVector& min, DoubleVector& max) const
{
    min.resize(3, false);
    max.resize(3, false);
    min.zero();
    max.zero();
    for (unsigned i = 0; i < count(); ++i)
        for (unsigned a = 0; a < 3; ++a) {
            const double x = coordinate(i, a);
            if (i == 0 || x < min.element(int(a))) min.set(int(a), x);
            if (i == 0 || x > max.element(int(a))) max.set(int(a), x);
        }
}

Mesh::Mesh() : Root()
{
    if (context_) context_->registry().meshes().push_back(this);
}

Mesh::~Mesh()
{
    if (!context_) return;
    auto& list = context_->registry().meshes();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool Mesh::addElement(const std::vector<int>& nodeIndices)
{
    for (int n : nodeIndices)
        if (n < 0 || unsigned(n) >= nodes_.count()) return false;
    elements_.push_back(nodeIndices);
    return true;
}

} // namespace Pherin
