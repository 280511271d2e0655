// Shell models for the finite-element tests: rectangular plates and strips
// made with the mesh C API, their stiffness and mass assembled from the
// elements, unknowns removed, and modes solved through the context's front.
#pragma once

#include "../controllers/fixture.h"
#include "physics_fixture.h"

#include "objects/SparseMatrix.h"
#include "physics/FiniteElementManager.h"

#include <cmath>
#include <functional>
#include <vector>

namespace phystest {

using ctrltest::Arg;
using ctrltest::Close;
using ctrltest::D;
using ctrltest::I;
using ctrltest::Open;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

inline std::vector<Arg> cat(std::vector<Arg> a, const std::vector<Arg>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<Arg> triple(double x, double y, double z) { return {Open(), D(x), D(y), D(z), Close()}; }

// An a x b plate of nx x ny quadrilaterals in the x-y plane from the origin,
// swept from one point through the C API.
inline Mesh* plateMesh(double a, double b, int nx, int ny)
{
    Rec point(cat({S("single-point")}, triple(0, 0, 0)));
    auto* m = static_cast<Mesh*>(static_cast<Root*>(pherin_make_mesh(point.a)));
    if (!m) return nullptr;
    Rec alongX(cat({S("translation"), P(m), I(nx)}, triple(a / nx, 0, 0)));
    if (!pherin_duplicate(alongX.a)) return nullptr;
    Rec alongY(cat({S("translation"), P(m), I(ny)}, triple(0, b / ny, 0)));
    if (!pherin_duplicate(alongY.a)) return nullptr;
    return m;
}

// Turns a mesh about an axis through the origin (degrees).
inline bool turn(Mesh* m, double ax, double ay, double az, double degrees)
{
    Rec r(cat(cat({S("rotation"), P(m)}, cat(triple(ax, ay, az), triple(0, 0, 0))), {D(degrees)}));
    return pherin_transform(r.a) != nullptr;
}

inline Domains material(double E, double nu, double rho, double h)
{
    Domains d;
    d.physicals.push_back(Physical(E, nu, rho, h));
    return d;
}

// Global stiffness and mass (upper triangles) of every element of a mesh.
struct Assembly {
    int unknowns = 0;
    SparseMatrix K, M;
};

inline Assembly assemble(const Mesh& mesh, const Domains& domains)
{
    Assembly a;
    a.unknowns = 6 * mesh.getNumNodes();
    a.K = SparseMatrix(a.unknowns, a.unknowns, 0);
    a.M = SparseMatrix(a.unknowns, a.unknowns, 0);
    DoubleVector rest(24u);
    rest.zero();
    for (int e = 0; e < mesh.getNumElements(); ++e) {
        const Element* el = mesh.element(e);
        el->computeStiffness(a.K, *mesh.getNodes(), domains, rest);
        el->computeMass(a.M, *mesh.getNodes(), domains, rest);
    }
    return a;
}

// The matrix over the unknowns kept (free[i] true), renumbered in order.
inline SparseMatrix keep(SparseMatrix& s, const std::vector<bool>& free, std::vector<int>& index)
{
    index.assign(free.size(), -1);
    int n = 0;
    for (std::size_t i = 0; i < free.size(); ++i)
        if (free[i]) index[i] = n++;
    SparseMatrix out(n, n, 0);
    const int count = s.num();
    for (int k = 0; k < count; ++k) {
        unsigned r = 0, c = 0;
        double v = 0.0;
        s.get(unsigned(k), r, c, v);
        if (index[r] >= 0 && index[c] >= 0) out.add(unsigned(index[r]), unsigned(index[c]), v);
    }
    return out;
}

struct Modes {
    int count = -1;
    std::vector<double> hz;
    DoubleMatrix shapes;   // over the kept unknowns
    std::vector<int> index; // global unknown -> kept unknown, or -1
};

// Unknown c of node k is kept when fixed(k, c) is false.
inline Modes solveModes(Context* ctx, const Mesh& mesh, const Domains& domains, unsigned n,
                        const std::function<bool(int node, int component)>& fixed)
{
    Assembly a = assemble(mesh, domains);
    std::vector<bool> free(static_cast<std::size_t>(a.unknowns));
    for (int k = 0; k < mesh.getNumNodes(); ++k)
        for (int c = 0; c < 6; ++c) free[std::size_t(6 * k + c)] = !fixed(k, c);
    Modes m;
    SparseMatrix K = keep(a.K, free, m.index), M = keep(a.M, free, m.index);
    DoubleVector f;
    m.count = ctx->finiteElements().solve(n, K, M, &f, &m.shapes);
    for (unsigned i = 0; i < f.size(); ++i) m.hz.push_back(f.element(int(i)));
    return m;
}

inline double relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

} // namespace phystest
