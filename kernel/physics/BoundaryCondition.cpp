/*
 * Gathers the fixed nodes and nodal forces of a finite-element model and turns them into
 * constraint vectors and text output. Unknowns are numbered node by node, so bit b of a node
 * stands at node * per + b, where per is the degree-of-freedom count; that count must therefore be
 * set before forces are added or constraints computed. The addDirichlet calls fill a mesh list
 * that the constraint and output methods walk in insertion order. The meshes are held as plain
 * pointers and read again on each walk, so they must outlive those calls.
 */
#include "physics/BoundaryCondition.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "physics/Elements.h"
#include "physics/FiniteElementManager.h"
#include "physics/Mesh.h"
#include "physics/Nodes.h"

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>

namespace Pherin {

BoundaryCondition::BoundaryCondition()
{
    if (context_) context_->registry().boundaryConditions().push_back(this);
}

BoundaryCondition::~BoundaryCondition()
{
    if (context_) context_->registry().unregisterRoot(this);
}

void BoundaryCondition::setDim(unsigned n)
{
    forceNeuman_.resize(n, false);
    forceNeuman_.zero();
}

void BoundaryCondition::setNumDegreesOfFreedomPerNode(int n)
{
    numDegreesOfFreedomPerNode_ = n;
    if (direction_.size() > 0 && int(direction_.size()) != n && context_)
        context_->errors().error(-1,
                                 "the dimension of the vector (%i) does not correpond to the number of degree of "
                                 "freedom of the element (%i)",
                                 int(direction_.size()), n);
}

int BoundaryCondition::addForceNeuman(int node, unsigned long mask, double value)
{
    const int n = numDegreesOfFreedomPerNode_;
    // Without a degree-of-freedom count there is no numbering, so the call succeeds and writes
    // nothing.
    if (n <= 0) return 0;
    const long long first = (long long)node * n, last = first + n - 1;
    // Only the bits asked for must fit; check them all before writing any.
    for (int b = 0; b < n && b < 64; ++b)
        if ((mask >> b) & 1ul) {
            // With 3 unknowns per node, node 2 and mask 5 (bits 0 and 2) address entries 6 and 8,
            // so the vector needs at least 9 entries. Mask bits at or above n are ignored.
            const long long at = first + b;
            if (node < 0 || at >= (long long)forceNeuman_.size()) {
                if (context_)
                    return context_->errors().error(6, "node %d has no place in the force vector of %u entries",
                                                    node, forceNeuman_.size());
                return -6;
            }
        }
    (void)last;
    for (int b = 0; b < n && b < 64; ++b)
        if ((mask >> b) & 1ul) forceNeuman_.set(int(first + b), value);
    return 0;
}

void BoundaryCondition::addDirichlet(Mesh* mesh, unsigned long mask)
{
    dirichlet_.push_back(mesh);
    // writeConstraintField pairs masks with meshes by index, so both lists must grow together
    // here.
    masks_.push_back(unsigned(mask));
}

void BoundaryCondition::addDirichlet(Mesh* mesh, const DoubleVector& v)
{
    dirichlet_.push_back(mesh);
    // There is one direction for the whole condition: a later call replaces it for the meshes
    // added earlier too.
    direction_ = v;
}

std::vector<DoubleVector> BoundaryCondition::computeConstraint(unsigned n) const
{
    std::vector<DoubleVector> out;
    const int per = numDegreesOfFreedomPerNode_;
    DoubleVector work(n);
    double r = 0.0;
    // r scales the first non-zero component to 1: direction (0, 2, 4) gives r = 0.5 and the
    // entries 0, 1, 2. An all-zero direction leaves r at 0 and yields zero vectors.
    for (unsigned d = 0; d < direction_.size(); ++d)
        if (direction_.element(int(d)) != 0.0) {
            r = 1.0 / direction_.element(int(d));
            break;
        }
    // An entry out of range is dropped but its vector is still pushed, so the number of vectors
    // does not depend on n.
    auto put = [&](long long at, double v) {
        if (at >= 0 && at < (long long)n) work.set(int(at), v);
    };
    for (const Mesh* mesh : dirichlet_) {
        if (!mesh || !mesh->getElements()) continue;
        for (int e = 0; e < mesh->getNumElements(); ++e) {
            const Element* el = mesh->element(e);
            if (!el) continue;
            for (int k = 0; k < el->getNumNodes() && k < el->indices.size(); ++k) {
                const long long node = el->indices[k];
                if (direction_.size() == 0) {
                    for (int b = 0; b < per; ++b) {
                        work.zero();
                        put(node * per + b, 1.0);
                        // The push stores a copy, which lets work be cleared and reused. A node
                        // shared by two elements yields its vectors twice.
                        out.push_back(work);
                    }
                } else {
                    work.zero();
                    for (unsigned d = 0; d < direction_.size(); ++d)
                        if (direction_.element(int(d)) != 0.0) put(node * per + d, direction_.element(int(d)) * r);
                    out.push_back(work);
                }
            }
        }
    }
    return out;
}

void BoundaryCondition::writeConstraintField(std::ostream& os, int mode, const Field& field, double scale) const
{
    const unsigned N = field.modeShapes.getColumns();
    if (N == 0 || dirichlet_.empty() || direction_.size() > 0) return;
    if (mode < 0 || unsigned(mode) >= field.fullModeShapes.getRows()) return;
    DoubleVector v(N);
    v.zero();
    // Columns 0 to N-1 belong to the free unknowns, so the constrained ones start at column N.
    unsigned c = N;
    std::vector<std::pair<int, unsigned>> seen;
    const int per = numDegreesOfFreedomPerNode_;
    for (std::size_t i = 0; i < dirichlet_.size(); ++i) {
        const Mesh* mesh = dirichlet_[i];
        if (!mesh || !mesh->getElements()) continue;
        const unsigned mask = i < masks_.size() ? masks_[i] : 0u;
        for (int e = 0; e < mesh->getNumElements(); ++e) {
            const Element* el = mesh->element(e);
            if (!el) continue;
            for (int k = 0; k < el->getNumNodes() && k < el->indices.size(); ++k) {
                const int node = el->indices[k];
                // A node shared by elements takes its columns once per mask; the same node under
                // another mask is counted again.
                const std::pair<int, unsigned> dof{node, mask};
                if (std::find(seen.begin(), seen.end(), dof) != seen.end()) continue;
                seen.push_back(dof);
                for (int b = 0; b < per && b < 32; ++b) {
                    if (!((mask >> b) & 1u)) continue;
                    // The model's numbering (not that of the constraint
                    // mesh's own elements, points of one unknown each).
                    const long long at = (long long)node * per + b;
                    // Values the field does not hold, or unknowns past the
                    // free ones, are left out.
                    if (c < field.fullModeShapes.getColumns() && at >= 0 && at < (long long)N)
                        v.set(int(at), field.fullModeShapes.element(unsigned(mode), c));
                    // The column advances even when no value was stored, so later unknowns keep
                    // their places. With N = 6, 3 unknowns per node, node 1 and mask 5, columns 6
                    // and 7 go to entries 3 and 5.
                    ++c;
                }
            }
        }
    }
    for (unsigned i = 0; i < N; ++i) v.set(int(i), v.element(int(i)) * scale);
    const Mesh* first = dirichlet_.front();
    // The dimension comes from the first mesh alone; if that is null or has no nodes, nothing is
    // written.
    const int dim = first && first->getNodes() ? first->getNodes()->dimension() : 0;
    if (dim <= 0) return;
    os << dim << " " << dim << " " << (N / unsigned(dim)) << " 2 \n";
    os << v;
}

int BoundaryCondition::saveConstraintField(const char* name, int mode, const Field& field, double scale) const
{
    std::string path = name ? name : "";
    // Everything from the first ".mesh" on is cut, so "plate.mesh" becomes "plate.bb"; a name
    // without it just gains ".bb".
    const auto cut = path.find(".mesh");
    if (cut != std::string::npos) path.erase(cut);
    path += ".bb";
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        if (context_) return context_->errors().error(42, "%s: %s", "cannot open the constraint field file", path.c_str());
        return -42;
    }
    // The file is already truncated here, so when the writer has nothing to write an empty file
    // remains and the result is still 0.
    writeConstraintField(out, mode, field, scale);
    return 0;
}

void BoundaryCondition::writeDirichlet(std::ostream& os) const
{
    for (const Mesh* mesh : dirichlet_) {
        if (!mesh || mesh->getNumElements() == 0 || !mesh->element(0)) continue;
        const int count = mesh->getNumElements();
        // The first element decides the section for the whole mesh.
        const Element_Type kind = mesh->element(0)->getType();
        if (kind == kElementPoint) {
            os << "Corners\n" << count << "\n";
            for (int e = 0; e < count; ++e) {
                const Element* el = mesh->element(e);
                // Indices are zero-based in memory and one-based in the file. A missing element
                // writes 0, which keeps the number of lines equal to the count above.
                os << (el && el->indices.size() > 0 ? el->indices[0] + 1 : 0) << "\n";
            }
        } else if (kind == kElementBeam) {
            os << "Edges\n" << count << "\n";
            for (int e = 0; e < count; ++e)
                if (mesh->element(e)) os << *mesh->element(e);
            os << "Ridges\n" << count << "\n";
            // Each edge is listed as a ridge by its one-based position in this mesh: 3 beams give
            // 1, 2, 3.
            for (int e = 1; e <= count; ++e) os << e << "\n";
        }
    }
}

} // namespace Pherin
