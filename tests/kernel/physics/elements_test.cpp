// Elements: comparison and the pointer orders of merges, adjacency, degrees
// of freedom, assembly, the point's mass, text lines, reference counts, and
// the quadrilateral's geometry.
#include "physics_fixture.h"

#include "objects/SparseMatrix.h"

#include <cmath>
#include <sstream>

using namespace phystest;

namespace {
// The tests here build small elements by hand with node numbers chosen so that an expected value
// can come from one place only. What they need from the physics fixture is mainly its context,
// which Nodes takes on construction and which holds the last error.
class ElementKinds : public Physics {};

// The value at (row, column) of a sparse matrix (summed).
double at(SparseMatrix& m, unsigned r, unsigned c)
{
    double v = 0.0;
    // Scans all stored cells and adds up those that repeat a position. A position with no cell
    // reads 0, so an expected 0 covers both an absent cell and cells that cancel.
    for (int i = 0; i < m.getCount(); ++i)
        if (m.cells()[i].row == r && m.cells()[i].column == c) v += m.cells()[i].value;
    return v;
}
} // namespace

TEST_F(ElementKinds, ComparisonAndOrders)
{
    // The same four nodes in two orders: comparison goes by the set of nodes, so merging can
    // recognise an element whatever its numbering.
    Tetrahedron a(0, ints({3, 1, 2, 0})), b(0, ints({0, 1, 2, 3}));
    Quadrilateral q(0, ints({0, 1, 2, 3}));
    EXPECT_EQ(a.compare(b), 0);
    EXPECT_TRUE(a == b);
    // Both directions give -1, so the sign of compare is no ordering between kinds. Sorting has to
    // go through less_than_ptr.
    EXPECT_EQ(a.compare(q), -1);
    EXPECT_EQ(q.compare(a), -1);
    // Null sorts after an element and is not less than itself, as a strict weak ordering requires;
    // otherwise sorting a list with null entries would be undefined.
    EXPECT_TRUE(Element::less_than_ptr(&a, nullptr));
    EXPECT_FALSE(Element::less_than_ptr(nullptr, &a));
    EXPECT_FALSE(Element::less_than_ptr(nullptr, nullptr));
    EXPECT_TRUE(Element::equal_ptr(&a, &a));
    EXPECT_TRUE(Element::equal_ptr(&a, &b));
    // Kinds order consistently (by kind), both ways.
    EXPECT_NE(Element::less_than_ptr(&a, &q), Element::less_than_ptr(&q, &a));
}

TEST_F(ElementKinds, AdjacencyAndDegreesOfFreedom)
{
    // Node numbers far from 0 to 3 show that isAdjacent takes global numbers, while isContiguous
    // takes local positions. Nodes 10 and 13 sit at positions 0 and 3, the edge that closes the
    // loop; 10 and 12 are a diagonal, and 99 is not in the element.
    Quadrilateral q(0, ints({10, 11, 12, 13}));
    EXPECT_TRUE(q.isAdjacent(10, 13));
    EXPECT_FALSE(q.isAdjacent(10, 12));
    EXPECT_FALSE(q.isAdjacent(10, 99));
    Point p(0, 4, 1.0);
    EXPECT_FALSE(p.isAdjacent(4, 4));
    Beam beam;
    Hexahedra brick;
    Tetrahedron tet;
    // The column dof52 is the global number of component 2 at node 5, counted node by node: 5 * 6
    // + 2 = 32 for the quadrilateral and beam, 5 * 3 + 2 = 17 for the brick, 5 * 1 + 2 = 7 for the
    // tetrahedron and point. The total is nodes times unknowns per node, such as 2 * 6 = 12 for
    // the beam.
    const struct {
        const Element* e;
        int total, dof52;
    } cases[] = {{&q, 24, 32}, {&brick, 24, 17}, {&tet, 4, 7}, {&p, 1, 7}, {&beam, 12, 32}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.e->getNumDegreesOfFreedom(), c.total) << c.e->getType();
        EXPECT_EQ(c.e->getDegreeOfFreedom(5, 2), c.dof52) << c.e->getType();
    }
    EXPECT_TRUE(beam.isContiguous(0, 1));
    EXPECT_TRUE(beam.isContiguous(1, 0));
    EXPECT_FALSE(beam.isContiguous(0, 0));
    EXPECT_FALSE(beam.isContiguous(0, 2));
    EXPECT_STREQ(tet.getClassName(), "Tetrahedron");
    // The quadrilateral answers with the general name, so the class name cannot be used to tell it
    // from other kinds.
    EXPECT_STREQ(q.getClassName(), "Element");
}

TEST_F(ElementKinds, AssemblyKeepsTheUpperTriangle)
{
    // The node order is deliberately not ascending, so local entries from both triangles land on
    // either side of the global diagonal.
    Tetrahedron t(0, ints({7, 2, 9, 4}));
    DoubleMatrix local(4, 4);
    // Each entry is distinct, non-zero and different from its transpose, so a swapped row and
    // column cannot pass unnoticed.
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j < 4; ++j) local.set(i, j, 10.0 * i + j + 1);
    SparseMatrix K(10, 10, 16);
    t.addGlobal(K, local);
    // Local row 1 is node 2 and local column 0 is node 7, so global (2, 7) receives local(1, 0) =
    // 11 and not its mirror image, local(0, 1) = 2.
    EXPECT_EQ(at(K, 2, 7), local.element(1, 0));
    EXPECT_EQ(at(K, 7, 2), 0.0); // local(0, 1): row 7 lies below the diagonal
    Nodes nodes(ctx, 6, 3);
    Domains d(1);
    d.setPhysical(0, kPhysDensity, 4.0);
    // A point has one unknown, so node 5 is also row 5. Its mass is the density times its own
    // value, 4.0 * 2.5 = 10.
    Point p(0, 5, 2.5);
    SparseMatrix M(6, 6, 1);
    p.computeMass(M, nodes, d, DoubleVector());
    EXPECT_EQ(at(M, 5, 5), 10.0);
}

TEST_F(ElementKinds, TextLinesAndReferences)
{
    // Node numbers are written from 1 and the domain as it is stored: nodes 0, 1, 5, 4 become 1 2
    // 6 5, while domain 2 stays 2. Reading has to undo exactly this shift.
    Quadrilateral q(2, ints({0, 1, 5, 4}));
    std::ostringstream out;
    out << q;
    EXPECT_EQ(out.str(), "1 2 6 5 2\n");
    Tetrahedron back;
    std::istringstream in("1 2 3 4 0\n");
    in >> back;
    EXPECT_EQ(back.indices[3], 3);
    EXPECT_EQ(back.domain, 0);
    auto* e = new Beam(0, ints({0, 1}));
    {
        Elements first;
        first.push_back(e);
        Elements second(first);
        // One reference belongs to the creator and one to each list. Copying a list shares its
        // elements instead of cloning them, so the count rises to 3.
        EXPECT_EQ(e->getReferenceCount(), 3);
    }
    // Both lists have gone out of scope and given back their references; the creator's is the one
    // left and must be released here.
    EXPECT_EQ(e->getReferenceCount(), 1);
    releaseRoot(e);
}

TEST_F(ElementKinds, QuadrilateralShapeFunctions)
{
    DoubleMatrix N(1, 4), D(3, 4);
    for (double r : {-1.0, -0.3, 0.7})
        for (double s : {-0.6, 0.2, 1.0}) {
            Quadrilateral::computeInterpolation(&N, r, s);
            // The shape functions must sum to 1 everywhere, or interpolating a constant field
            // would not return that constant.
            double sum = 0;
            for (unsigned i = 0; i < 4; ++i) sum += N.element(0, i);
            EXPECT_NEAR(sum, 1.0, 1e-15);
        }
    // Each function is 1 at its own corner and 0 at the other three, which ties the corner
    // numbering of fromIndexToRST to the order of the functions. At coordinates of -1 and 1 the
    // values come out without rounding, hence the exact comparison.
    for (int k = 0; k < 4; ++k) {
        int r = 0, s = 0;
        Quadrilateral::fromIndexToRST(k, r, s);
        Quadrilateral::computeInterpolation(&N, r, s);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(N.element(0, unsigned(i)), i == k ? 1.0 : 0.0);
    }
    int r = 0, s = 0;
    Quadrilateral::fromIndexToRST(2, r, s);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s, 1);
    Quadrilateral::computeInterpolationDerivative(&D, 0.5, -0.5);
    // At r = 0.5, s = -0.5 the derivative of (1 - r)(1 - s) / 4 by r is -(1 - s) / 4 = -0.375. The
    // next line is the derivative of the second function by s, -(1 + r) / 4, with the same value.
    // Row 2 stays zero because the functions do not depend on a third coordinate.
    EXPECT_EQ(D.element(0, 0), -(1 + 0.5) / 4);
    EXPECT_EQ(D.element(1, 1), -(1 + 0.5) / 4);
    EXPECT_EQ(D.element(2, 3), 0.0);
    EXPECT_EQ(Quadrilateral::computeInterpolationFunctionDerivativeWithRespectToCoordinateForIndex(2, 1, 0.3, 0.9),
              0.25);
    Quadrilateral q;
    EXPECT_TRUE(q.isContiguous(0, 3));
    EXPECT_TRUE(q.isContiguous(2, 1));
    EXPECT_FALSE(q.isContiguous(0, 2));
    EXPECT_FALSE(q.isContiguous(1, 1));
}

TEST_F(ElementKinds, QuadrilateralClosestDistances)
{
    Nodes nodes(ctx, 4, 3);
    const double c[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 4; ++i) nodes.setCoordinate(i, c[i]);
    Quadrilateral q(0, ints({0, 1, 2, 3}));
    // The distance is signed by the side of the surface: the corners run counter-clockwise seen
    // from +z, so z = -2 gives -2. Outside the square the closest point is clamped to the border:
    // from (-3, 0, 1) to (-1, 0, 0) is sqrt(4 + 1).
    const struct {
        std::vector<double> p;
        double distance;
        std::vector<double> closest;
        double r, s;
    } cases[] = {
        {{0, 0, 1}, 1.0, {0, 0, 0}, 0, 0},
        {{0.5, 0.25, -2}, -2.0, {0.5, 0.25, 0}, 0.5, 0.25},
        {{-3, 0, 1}, std::sqrt(5.0), {-1, 0, 0}, -1, 0},
        {{3, 3, 0}, std::sqrt(8.0), {1, 1, 0}, 1, 1},
    };
    for (const auto& k : cases) {
        DoubleVector p = vec({k.p[0], k.p[1], k.p[2]}), closest(3u);
        double d = 0, r = 0, s = 0;
        q.computeClosestDistance(nodes, p, d, closest, r, s);
        EXPECT_NEAR(d, k.distance, 1e-12);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(closest.element(a), k.closest[std::size_t(a)], 1e-12);
        // For the point beyond the corner only the distance and the closest point are compared;
        // its r and s in the table are not checked.
        if (k.p[0] != 3) {
            EXPECT_NEAR(r, k.r, 1e-12);
            EXPECT_NEAR(s, k.s, 1e-12);
        }
    }
}

TEST_F(ElementKinds, QuadrilateralCornerOrder)
{
    Nodes nodes(ctx, 4, 3);
    // Taken in the order 0, 1, 2, 3 these corners cross the square along both diagonals.
    // Exchanging the second and third gives a simple loop, with the first and fourth left in
    // place.
    const double c[4][3] = {{-1, -1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 4; ++i) nodes.setCoordinate(i, c[i]);
    Quadrilateral crossed(0, ints({0, 1, 2, 3}));
    crossed.rearrange(nodes);
    EXPECT_EQ(crossed.indices[1], 2);
    EXPECT_EQ(crossed.indices[2], 1);
    EXPECT_EQ(crossed.indices[3], 3);
    // The same corners already in loop order must come back unchanged, so rearranging twice does
    // no harm.
    Quadrilateral ordered(0, ints({0, 2, 1, 3}));
    ordered.rearrange(nodes);
    EXPECT_EQ(ordered.indices[1], 2);
    EXPECT_EQ(ordered.indices[2], 1);
    // A third corner on the first: it becomes the second.
    Nodes twice(ctx, 4, 3);
    const double d[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i) twice.setCoordinate(i, d[i]);
    Quadrilateral degenerate(0, ints({0, 1, 2, 3}));
    degenerate.rearrange(twice);
    EXPECT_EQ(degenerate.indices[1], 2);
}

TEST_F(ElementKinds, QuadrilateralInverseMap)
{
    Nodes nodes(ctx, 4, 3);
    // The corners are not in one plane, so the inverse has to solve the bilinear map in space. The
    // point is made with the forward map at (0.3, -0.4), which makes the expected answer known.
    const double c[4][3] = {{0, 0, 0}, {2, 0, 0.5}, {2.2, 1.8, -0.3}, {-0.1, 1.5, 0.2}};
    for (int i = 0; i < 4; ++i) nodes.setCoordinate(i, c[i]);
    Quadrilateral q(0, ints({0, 1, 2, 3}));
    DoubleMatrix N(1, 4);
    Quadrilateral::computeInterpolation(&N, 0.3, -0.4);
    DoubleVector p(3u);
    for (int a = 0; a < 3; ++a) {
        double x = 0;
        for (unsigned k = 0; k < 4; ++k) x += N.element(0, k) * c[k][a];
        p.set(a, x);
    }
    // The value 9 lies outside the reference square, so outputs that were never written would fail
    // the comparison.
    double r = 9, s = 9;
    q.physicalToRST(nodes, p, r, s);
    EXPECT_NEAR(r, 0.3, 1e-9);
    EXPECT_NEAR(s, -0.4, 1e-9);
    Nodes flat(ctx, 4, 3);
    const double f[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 4; ++i) flat.setCoordinate(i, f[i]);
    ctx->clearLastError();
    // With all corners and the point in the plane z = 0 the inversion is refused with error -1 and
    // r keeps the value passed in. A caller has to look at the error before using the result.
    r = s = 9;
    DoubleVector centre = vec({0, 0, 0});
    q.physicalToRST(flat, centre, r, s);
    EXPECT_EQ(lastError(), -1);
    EXPECT_EQ(r, 9.0);
}
