// Node sets: exact and nearest searches, the bounding box, sorting, the five
// transformations, displacements and the text form.
#include "physics_fixture.h"

#include <cmath>
#include <numbers>
#include <sstream>

using namespace phystest;

namespace {
// Fills small node sets by hand and compares the engine's answers with values written out in the
// tests. Before a sort the indices are those given to setCoordinate, afterwards those of the
// sorted rows, so the same point can answer a different index. Where an error is expected, the
// last error is cleared first, so that the code or message read afterwards comes from the call
// under test.
class NodeSets : public Physics {};
constexpr double kPi = std::numbers::pi;
} // namespace

TEST_F(NodeSets, ExactSearches)
{
    Nodes n(ctx, 3, 3);
    // Rows 0 and 1 differ by only 1e-17 in z, below the search tolerance, so they count as one
    // point held twice.
    const double rows[3][3] = {{1, 0, 0}, {1, 0, 1e-17}, {0, 2, 0}};
    for (int i = 0; i < 3; ++i) n.setCoordinate(i, rows[i]);
    // Unsorted: rows equal within the tolerance answer the lower.
    EXPECT_EQ(n.find(vec({1, 0, 0})), 0);
    EXPECT_EQ(n.find(vec({0, 2, 0})), 2);
    EXPECT_EQ(n.find(vec({0, 2.1, 0})), -1);
    n.sort();
    EXPECT_TRUE(n.isSorted());
    // Sorting compares x first, so the row with x = 0 moves from index 2 to index 0.
    EXPECT_EQ(n.find(vec({0, 2, 0})), 0);
    EXPECT_EQ(n.find(vec({-5, 0, 0})), -1); // below the first row
    EXPECT_EQ(n.find(vec({9, 0, 0})), -1);  // above the last
    // The two nearly equal rows now sit at 1 and 2, and the sorted search may land on either.
    EXPECT_GE(n.find(vec({1, 0, 0})), 1);
    Nodes one(ctx, 1, 3);
    const double p[3] = {0.5, 0.5, 0.5};
    one.setCoordinate(0, p);
    one.sort();
    EXPECT_EQ(one.find(vec({0.5, 0.5, 0.5})), 0);
    EXPECT_EQ(one.find(vec({0.5, 0.5, 0.6})), -1);
    Nodes none(ctx, 0, 3);
    EXPECT_EQ(none.find(vec({0, 0, 0})), -1);
    EXPECT_EQ(none.findClosest(vec({0, 0, 0})), -1);
}

TEST_F(NodeSets, NearestSearches)
{
    Nodes n(ctx, 4, 3);
    const double rows[4][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    for (int i = 0; i < 4; ++i) n.setCoordinate(i, rows[i]);
    EXPECT_EQ(n.findClosest(vec({1.2, 0, 0})), 1);
    ctx->clearLastError();
    // 0.5 lies exactly halfway between nodes 0 and 1; a tie answers -1 with an error instead of
    // picking one.
    EXPECT_EQ(n.findClosest(vec({0.5, 0, 0})), -1);
    EXPECT_NE(detail().find("Ambiguity in function findClosest"), std::string::npos);
    // One representable step below 0.5 is enough to break the tie in favour of node 0.
    EXPECT_EQ(n.findClosest(vec({std::nextafter(0.5, 0.0), 0, 0})), 0);
    int idx[4];
    double dist[4];
    n.findFourClosest(vec({-1, 0, 0}), idx, dist);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(idx[k], k);
    // Distances come back as lengths, not squares: from x = -1 to x = 3 is 4, not 16.
    EXPECT_DOUBLE_EQ(dist[3], 4.0);
    Nodes two(ctx, 2, 3);
    const double b[3] = {5, 0, 0}, a[3] = {1, 0, 0};
    two.setCoordinate(0, b);
    two.setCoordinate(1, a);
    // With only two nodes the results are still ordered by distance (node 1 at 1, node 0 at 5).
    // The slots left over get index -1 and distance 0, so a caller must test the index, not the
    // distance.
    two.findFourClosest(vec({0, 0, 0}), idx, dist);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 0);
    EXPECT_EQ(idx[2], -1);
    EXPECT_EQ(idx[3], -1);
    EXPECT_EQ(dist[2], 0.0);
    DoubleVector lo, hi;
    n.findMinMax(lo, hi);
    EXPECT_EQ(lo.element(0), 0.0);
    EXPECT_EQ(hi.element(0), 3.0);
}

TEST_F(NodeSets, Transformations)
{
    // Each case moves the point from to the point to. Homothety scales about c: 1 + 2 * (2 - 1) =
    // 3. The rotation axis need not have unit length, as (0, 0, 5) shows. Reflection uses the
    // plane through c with normal v: z = 2 * 1 - 5 = -3. The helix turns by t and advances by 1
    // along its axis, whatever the angle. Translation adds t * v: 1 + 0.5 * 3 = 2.5.
    const struct {
        const char* what;
        int type;
        std::vector<double> v, c;
        double t;
        std::vector<double> from, to;
    } cases[] = {
        {"homothety", kHomothety, {0, 0, 0}, {1, 1, 1}, 2, {2, 1, 1}, {3, 1, 1}},
        {"rotation", kRotation, {0, 0, 5}, {0, 0, 0}, kPi / 2, {1, 0, 0}, {0, 1, 0}},
        {"reflection", kReflection, {0, 0, 2}, {0, 0, 1}, 0, {3, 4, 5}, {3, 4, -3}},
        {"helix", kHelix, {0, 0, 1}, {0, 0, 0}, kPi, {1, 0, 0}, {-1, 0, 1}},
        {"translation", kTranslation, {1, 2, 3}, {0, 0, 0}, 0.5, {1, 1, 1}, {1.5, 2, 2.5}},
        {"no such transformation", 7, {1, 2, 3}, {0, 0, 0}, 0.5, {1, 1, 1}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        Nodes n(ctx, 1, 3);
        n.setCoordinate(0, c.from.data());
        DoubleVector v(3u), cc(3u);
        for (int i = 0; i < 3; ++i) {
            v.set(i, c.v[std::size_t(i)]);
            cc.set(i, c.c[std::size_t(i)]);
        }
        n.transform(Transformation(c.type), v, cc, c.t);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(n.coordinate(0, a), c.to[std::size_t(a)], 1e-12) << c.what << " " << a;
    }
}

TEST_F(NodeSets, DisplacementsSortingAndText)
{
    Nodes n(ctx, 2, 3);
    const double a[3] = {2, 0, 0}, b[3] = {1, 0, 0};
    n.setCoordinate(0, a);
    n.setCoordinate(1, b);
    n.setDomain(0, 7);
    // Three rows for two nodes: a displacement matrix of the wrong size is refused whole, and the
    // coordinates stay as they were.
    DoubleMatrix wrong(3, 3);
    wrong.zero();
    ctx->clearLastError();
    n.add(wrong);
    EXPECT_EQ(lastError(), -54);
    EXPECT_EQ(n.coordinate(0, 0), 2.0);
    DoubleMatrix shift(2, 3);
    shift.zero();
    shift.set(1, 2, 0.5);
    n.add(shift);
    EXPECT_EQ(n.coordinate(1, 2), 0.5);
    n.sort();
    EXPECT_EQ(n.coordinate(0, 0), 1.0); // rows moved
    // Domain 7 was given to the node at x = 2, but belongs to index 0 and now goes with the node
    // at x = 1.
    EXPECT_EQ(n.getDomain(0), 7);       // domains stayed
    std::ostringstream out;
    Nodes three(ctx, 1, 3);
    const double p[3] = {0, 0.5, 1};
    three.setCoordinate(0, p);
    three.setDomain(0, 2);
    out << three;
    // Coordinates are right-aligned in ten columns with a space between them, then come the domain
    // number and a newline.
    EXPECT_EQ(out.str(), "         0        0.5          1 2\n");
    Nodes back(ctx, 2, 3);
    // The x spoils the second row. The message counts vertices from 1, so it names 2 for index 1,
    // and the row read before it is kept.
    std::istringstream in("1 2 3 0\n4 x 6 1\n");
    ctx->clearLastError();
    in >> back;
    EXPECT_EQ(back.coordinate(0, 2), 3.0);
    EXPECT_NE(detail().find("invalid data for the 2 th vertex"), std::string::npos) << detail();
}
