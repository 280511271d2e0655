/*
 * Works out the signed volume of a four-node tetrahedron, puts its nodes in an order that makes
 * the volume positive, and evaluates the mass integrand at one point. The sign convention ties
 * these together: rearrange turns the node list until computeVolume is no longer negative, and
 * computeIntegrandMass reports a negative Jacobian determinant.
 */
#include "physics/Elements.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "physics/Nodes.h"

#include <cmath>

namespace Pherin {

Tetrahedron::Tetrahedron() : Element(4, 0) {}

Tetrahedron::Tetrahedron(int d, const IntVector& list) : Element(d, list) { keepFirst(4); }

void Tetrahedron::computeStiffness(SparseMatrix& K, const Nodes& nodes, const Domains& domains,
                                   const DoubleVector& v) const
{
    computeGeneric(kPhysStiffness, K, nodes, domains, v);
}

void Tetrahedron::computeMass(SparseMatrix& M, const Nodes& nodes, const Domains& domains,
                              const DoubleVector& v) const
{
    computeGeneric(kPhysMass, M, nodes, domains, v);
}

void Tetrahedron::computeGeneric(PhysicalParameter, SparseMatrix&, const Nodes&, const Domains&,
                                 const DoubleVector&) const
{
}

bool Tetrahedron::isContiguous(int i, int j) const
{
    const int d = std::abs(i - j);
    return d == 1 || d == 3;
}

// Positive when nodes 1, 2, 3 seen from node 0 form a right-handed set. The origin and the three
// unit points in x, y, z order give 1/6; swapping two of them gives -1/6. An incomplete element
// gives 0, just as a flat one does.
double Tetrahedron::computeVolume(const Nodes& nodes) const
{
    if (indices.size() < 4) return 0.0;
    double P[4][3];
    for (int k = 0; k < 4; ++k) corner(nodes, k, P[k]);
    // det [1 x y z] by rows = det of the edge vectors from node 0.
    double a[3], b[3], c[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = P[1][i] - P[0][i];
        b[i] = P[2][i] - P[0][i];
        c[i] = P[3][i] - P[0][i];
    }
    const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                       a[2] * (b[0] * c[1] - b[1] * c[0]);
    return det * 0.16666666666666666;
}

void Tetrahedron::rearrange(const Nodes& nodes, double)
{
    if (indices.size() < 4) return;
    // One turn of the four nodes reverses the volume's sign; at most four
    // turns bring the list back.
    for (int turn = 0; turn < 4 && computeVolume(nodes) < 0.0; ++turn) {
        const int first = indices[0];
        for (int i = 0; i < 3; ++i) indices[i] = indices[i + 1];
        indices[3] = first;
    }
}

// Sets Me to N^T N b det / a^2, where det comes from J = dN X. With four shape values of 0.25, b =
// 2, a = 1 and det = 6, each entry is 0.75. The caller must pass a non-zero a.
void Tetrahedron::computeIntegrandMass(DoubleMatrix* Me, DoubleMatrix* X, double a, double b, DoubleMatrix* N,
                                       DoubleMatrix* dN) const
{
    if (!Me || !X || !N || !dN) return;
    const unsigned n = N->getColumns();
    double J[3][3];
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) {
            double s = 0.0;
            for (unsigned k = 0; k < dN->getColumns() && k < X->getRows(); ++k) s += dN->element(i, k) * X->element(k, j);
            J[i][j] = s;
        }
    const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                       J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                       J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    // Only reported: the negative value still goes into Me.
    if (det < 0.0) {
        Context* ctx = context_ ? context_ : getCurrentContext();
        if (ctx) ctx->messages().print(1, "The jacobian determinant is negative, please double check your mesh\n");
    }
    Me->resize(n, n, false);
    for (unsigned i = 0; i < n; ++i)
        for (unsigned j = 0; j < n; ++j) Me->set(i, j, N->element(0, i) * N->element(0, j) * b * det / (a * a));
}

} // namespace Pherin
