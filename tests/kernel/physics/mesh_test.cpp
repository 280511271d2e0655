// Meshes: merges (fusing, duplicates, domains, order, the global tolerance
// left alone), the ten-node conversion, marking, the text format and its
// reading back, views, restrictions and sweeps.
#include "physics_fixture.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <sstream>
#include <thread>

using namespace phystest;

namespace {

class Meshes : public Physics {};

// A mesh of the given nodes and elements (the mesh holds them).
Mesh* meshOf(Context* ctx, const std::vector<std::vector<double>>& rows, const std::vector<Element*>& elements)
{
    Nodes nodes(ctx, int(rows.size()), 3);
    for (std::size_t i = 0; i < rows.size(); ++i) nodes.setCoordinate(int(i), rows[i].data());
    Elements list;
    for (Element* e : elements) {
        e->rearrange(nodes);
        list.push_back(e);
        releaseRoot(e);
    }
    return new Mesh(nodes, list);
}

// An nx x ny x nz box of unit bricks from `origin`.
Mesh* box(Context* ctx, int nx, int ny, int nz, std::vector<double> origin = {0, 0, 0}, int domain = 0)
{
    std::vector<std::vector<double>> rows;
    auto id = [&](int i, int j, int k) { return i + (nx + 1) * (j + (ny + 1) * k); };
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) rows.push_back({origin[0] + i, origin[1] + j, origin[2] + k});
    std::vector<Element*> bricks;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                bricks.push_back(new Hexahedra(domain, ints({id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k),
                                                             id(i, j + 1, k), id(i, j, k + 1), id(i + 1, j, k + 1),
                                                             id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)})));
    return meshOf(ctx, rows, bricks);
}

// A single quadrilateral on a unit square at height z (shifted by dx).
Mesh* square(Context* ctx, double dx = 0.0, double z = 0.0, int domain = 0)
{
    return meshOf(ctx, {{dx, 0, z}, {dx + 1, 0, z}, {dx + 1, 1, z}, {dx, 1, z}},
                  {new Quadrilateral(domain, ints({0, 1, 2, 3}))});
}

std::string textOf(const Mesh& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}

// (kind, sorted nodes as coordinates) of every element: what a merge must
// give whatever the order of its meshes.
std::multiset<std::string> shape(const Mesh& m)
{
    std::multiset<std::string> s;
    for (int i = 0; i < m.getNumElements(); ++i) {
        const Element* e = m.element(i);
        std::vector<std::vector<double>> corners;
        for (int k = 0; k < e->getNumNodes(); ++k) corners.push_back(row(*m.getNodes(), e->indices[k]));
        std::sort(corners.begin(), corners.end());
        std::ostringstream o;
        o << e->getType();
        for (const auto& c : corners)
            for (double x : c) o << ' ' << x;
        s.insert(o.str());
    }
    return s;
}

} // namespace

TEST_F(Meshes, MergeFusesNodesAndDropsDuplicateFaces)
{
    // Two boxes sharing the face x = 1, and the same face as a quadrilateral
    // twice.
    Mesh* a = box(ctx, 1, 1, 1);
    Mesh* b = box(ctx, 1, 1, 1, {1, 0, 0}, 3);
    Mesh* f1 = meshOf(ctx, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, {new Quadrilateral(0, ints({0, 1, 2, 3}))});
    Mesh* f2 = meshOf(ctx, {{1, 0, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, 0}}, {new Quadrilateral(0, ints({0, 1, 2, 3}))});
    Mesh* parts[] = {a, b, f1, f2};
    const double before = DoubleVector::epsilon;
    Mesh merged(4, parts);
    EXPECT_EQ(DoubleVector::epsilon, before);
    ASSERT_TRUE(merged.isValid());
    EXPECT_EQ(merged.getNumNodes(), 12);
    EXPECT_EQ(merged.getNumElements(), 3); // two bricks, one face
    EXPECT_TRUE(merged.getNodes()->isSorted());
    // Any order of the meshes: the same nodes and elements.
    Mesh* reversed[] = {f2, b, f1, a};
    Mesh other(4, reversed);
    EXPECT_EQ(shape(merged), shape(other));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(row(*merged.getNodes(), i), row(*other.getNodes(), i));
    // Only the last node of each element carries its domain.
    int threes = 0;
    for (int i = 0; i < 12; ++i) threes += merged.getNodes()->getDomain(i) == 3;
    EXPECT_EQ(threes, 1);
}

TEST_F(Meshes, MergeToleranceIsPerCoordinate)
{
    for (const auto& [offset, nodes] : {std::pair{1e-8, 6}, std::pair{1e-6, 8}}) {
        Mesh* a = square(ctx);
        Mesh* b = square(ctx, 1.0 + offset);
        Mesh* parts[] = {a, b};
        Mesh merged(2, parts);
        EXPECT_EQ(merged.getNumNodes(), nodes) << offset;
    }
    // One mesh of two identical elements: one element.
    Mesh* twice = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}}, {new Beam(0, ints({0, 1})), new Beam(0, ints({1, 0}))});
    Mesh* one[] = {twice};
    EXPECT_EQ(Mesh(1, one).getNumElements(), 1);
    // No meshes: an empty node set.
    Mesh none(0, nullptr);
    EXPECT_TRUE(none.isValid());
    EXPECT_EQ(none.getNumNodes(), 0);
}

// (a thread test: ThreadSanitizer sees any write of the global)
class MeshThreads : public Physics {};

TEST_F(MeshThreads, TheGlobalToleranceIsNeverWrittenByMerges)
{
    std::atomic<bool> done{false};
    std::atomic<int> changed{0};
    std::thread reader([&] {
        while (!done.load())
            if (DoubleVector::epsilon != 1e-16) changed.fetch_add(1);
    });
    Mesh* a = square(ctx);
    Mesh* b = square(ctx, 1.0);
    Mesh* parts[] = {a, b};
    for (int i = 0; i < 1000; ++i) Mesh merged(2, parts);
    done.store(true);
    reader.join();
    EXPECT_EQ(changed.load(), 0);
}

TEST_F(Meshes, TetrahedraGainTheirMidpoints)
{
    // Two tetrahedra sharing the face (1, 2, 3): 9 midpoints, not 12.
    Mesh* m = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}},
                     {new Tetrahedron(2, ints({0, 1, 2, 3})), new Tetrahedron(2, ints({1, 2, 3, 4}))});
    m->getNodes()->setDomain(0, 5);
    m->convertElements(Element_Type(8), kElementTetrahedron10);
    EXPECT_EQ(m->getNumNodes(), 5 + 9);
    for (int i = 0; i < m->getNumNodes(); ++i) EXPECT_EQ(m->getNodes()->getDomain(i), 0);
    ASSERT_EQ(m->element(0)->storedNodes(), 10);
    // The shared face's midpoints are the same nodes in both.
    std::set<int> first, second;
    for (int k = 4; k < 10; ++k) {
        first.insert(m->element(0)->indices[k]);
        second.insert(m->element(1)->indices[k]);
    }
    std::vector<int> common;
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(common));
    EXPECT_EQ(common.size(), 3u);
    // A midpoint on an existing node takes that node.
    Mesh* on = meshOf(ctx, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0}},
                      {new Tetrahedron(0, ints({0, 1, 2, 3}))});
    on->convertElements(Element_Type(9), kElementTetrahedron10);
    EXPECT_EQ(on->getNumNodes(), 5 + 5);
    // Any other pair changes nothing.
    Mesh* brick = box(ctx, 1, 1, 1);
    const std::string before = textOf(*brick);
    brick->convertElements(kElementHexahedra, kElementHexahedra24);
    EXPECT_EQ(textOf(*brick), before);
}

TEST_F(Meshes, MarkingAnElement)
{
    Mesh* m = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                     {new Quadrilateral(1, ints({0, 1, 2, 3})), new Quadrilateral(2, ints({0, 1, 2, 3}))});
    Quadrilateral probe(0, ints({3, 2, 1, 0}));
    m->replace(&probe, 0);
    EXPECT_EQ(m->element(0)->domain, -1);
    EXPECT_EQ(m->element(1)->domain, 2);
    Quadrilateral none(0, ints({0, 1, 2, 9}));
    m->replace(&none, 0);
    EXPECT_EQ(m->element(1)->domain, 2);
}

TEST_F(Meshes, TextFormat)
{
    Mesh* quad = square(ctx);
    EXPECT_EQ(textOf(*quad), "MeshVersionFormatted 1\nDimension 3\nVertices\n4\n"
                           "         0          0          0 0\n"
                           "         1          0          0 0\n"
                           "         1          1          0 0\n"
                           "         0          1          0 0\n"
                           "Quadrilaterals\n1\n1 2 3 4 0\nEnd\n");
    Mesh* wide = meshOf(ctx, {{0.5, 1234567, 0}}, {});
    EXPECT_NE(textOf(*wide).find("       0.5 1.23457e+06          0 0\n"), std::string::npos) << textOf(*wide);
    // Sections in the order kinds first appear, every element once.
    Mesh* mixed = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                         {new Hexahedra(0, ints({0, 1, 2, 3, 4, 5, 6, 7})), new Quadrilateral(0, ints({0, 1, 2, 3})),
                          new Hexahedra(1, ints({0, 1, 2, 3, 4, 5, 6, 7}))});
    const std::string t = textOf(*mixed);
    EXPECT_NE(t.find("Hexahedra\n2\n"), std::string::npos);
    EXPECT_LT(t.find("Hexahedra"), t.find("Quadrilaterals\n1\n"));
    Mesh point(4, vec({1, 2, 3}));
    EXPECT_EQ(textOf(point), "MeshVersionFormatted 1\nDimension 3\nVertices\n1\n         1          2          3 4\n"
                           "\n1\n1 4\nEnd\n");
}

TEST_F(Meshes, WrittenMeshesReadBack)
{
    Mesh* tets = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {new Tetrahedron(0, ints({0, 1, 2, 3}))});
    tets->convertElements(Element_Type(8), kElementTetrahedron10);
    Mesh point(2, vec({0.25, 0.5, 0.75}));
    for (const Mesh* m : {static_cast<const Mesh*>(box(ctx, 2, 1, 1)), static_cast<const Mesh*>(square(ctx)),
                          static_cast<const Mesh*>(tets), static_cast<const Mesh*>(&point)}) {
        const std::string written = textOf(*m);
        Mesh back;
        std::istringstream in(written);
        ASSERT_TRUE(back.read(in)) << written;
        EXPECT_EQ(textOf(back), written);
    }
    // Line ends of either kind.
    std::string crlf;
    for (char c : textOf(*square(ctx))) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Mesh back;
    std::istringstream in(crlf);
    EXPECT_TRUE(back.read(in));
    // Texts that are not whole meshes leave the mesh as it was.
    for (const char* bad : {"", "MeshVersionFormatted 1\nDimension 3\nVertices\n2\n0 0 0 0\n",
                            "MeshVersionFormatted 1\nDimension 3\nVertices\n1\n0 0 0 0\nEdges\n1\n1 2 0\nEnd\n",
                            "MeshVersionFormatted 1\nDimension 3\nVertices\n99999999999\n",
                            "MeshVersionFormatted 1\nDimension 3\nVertices\n1\n0 0 0 0\nPyramids\n0\nEnd\n"}) {
        Mesh m;
        std::istringstream s(bad);
        EXPECT_FALSE(m.read(s)) << bad;
        EXPECT_FALSE(m.isValid());
    }
    // Loading: a missing file, and one of another kind.
    Mesh missing;
    ctx->clearLastError();
    missing.load("/no/such/mesh.mesh");
    EXPECT_NE(detail().find("could not read mesh from file '/no/such/mesh.mesh'"), std::string::npos);
    EXPECT_FALSE(missing.isValid());
}

TEST_F(Meshes, ViewsWriteNewFiles)
{
    Mesh* m = square(ctx);
    const std::string a = m->view(), b = m->view();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    std::ifstream in(a);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), textOf(*m));
    EXPECT_EQ(std::filesystem::status(a).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
    std::remove(a.c_str());
    std::remove(b.c_str());
}

TEST_F(Meshes, ViewsGoToTheOutputFolderAndItsCleanUpTakesThem)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/strelo-mesh-views-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path out(pattern);
    ASSERT_EQ(pherin_initialize(out.c_str()), 0);
    const fs::path view = square(ctx)->view();
    EXPECT_EQ(view.parent_path(), out);
    EXPECT_EQ(view.filename().string().rfind("pherin-view-", 0), 0u) << view;
    EXPECT_EQ(view.extension(), ".mesh");
    EXPECT_TRUE(fs::is_regular_file(view));
    // A view the engine left (a crash, a viewer still reading) goes with the
    // engine's next clean-up of its folder.
    ASSERT_EQ(pherin_terminate(), 0);
    EXPECT_FALSE(fs::exists(view));
    fs::remove_all(out);
    pherin_initialize(nullptr); // the default folder again for the tests after
}

TEST_F(Meshes, PlaneAndLineRestrictions)
{
    Mesh* b = box(ctx, 2, 2, 2);
    // A side plane: one quadrilateral per brick with a face in it.
    Mesh side(*b, kRestrictPlane, vec({1, 0, 0}), vec({0, 0, 0}));
    EXPECT_EQ(side.getNumElements(), 4);
    EXPECT_EQ(side.getNodes(), b->getNodes()); // the node set is shared
    // An inner layer: each face twice (once per brick on either side).
    Mesh inner(*b, kRestrictPlane, vec({1, 0, 0}), vec({1, 0, 0}));
    EXPECT_EQ(inner.getNumElements(), 8);
    // Touching one brick along an edge: a beam; at a corner: points.
    Mesh* one = box(ctx, 1, 1, 1);
    Mesh edge(*one, kRestrictPlane, vec({1, 1, 0}), vec({1, 1, 0}));
    ASSERT_EQ(edge.getNumElements(), 1);
    EXPECT_EQ(edge.element(0)->getType(), kElementBeam);
    Mesh corner(*one, kRestrictPlane, vec({1, 1, 1}), vec({0, 0, 0}));
    ASSERT_EQ(corner.getNumElements(), 1);
    EXPECT_EQ(corner.element(0)->getType(), kElementPoint);
    // The tolerance: 1e-7 of the diagonal off the plane is on it, 1e-5 is not.
    const double diagonal = std::sqrt(3.0);
    for (const auto& [off, count] : {std::pair{1e-7, 1}, std::pair{1e-5, 0}}) {
        Mesh* cube = box(ctx, 1, 1, 1);
        Mesh p(*cube, kRestrictPlane, vec({0, 0, 1}), vec({0, 0, off * diagonal}));
        EXPECT_EQ(p.getNumElements(), count) << off;
    }
    // Three nodes give the plane.
    Mesh three(*b, kRestrictPlane, ints({0, 1, 3}));
    EXPECT_EQ(three.getNumElements(), 4);
    // A line along a chain of beams; a node 1e-10 off it is not taken.
    Mesh* chain = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1e-10, 0}},
                         {new Beam(0, ints({0, 1})), new Beam(0, ints({1, 2})), new Beam(0, ints({2, 3}))});
    Mesh line(*chain, kRestrictLine, vec({1, 0, 0}), vec({0, 0, 0}));
    EXPECT_EQ(line.getNumElements(), 2);
    // A shared node set moves for both.
    DoubleVector t = vec({0, 0, 5}), none;
    line.transform(kTranslation, t, none, 1.0);
    EXPECT_EQ(chain->getNodes()->coordinate(0, 2), 5.0);
}

TEST_F(Meshes, NodeRestrictions)
{
    Mesh* chain = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                         {new Beam(0, ints({0, 1})), new Beam(0, ints({1, 2})), new Beam(0, ints({2, 3}))});
    Mesh edges(*chain, kRestrictEdges, ints({1, 2, 3}));
    EXPECT_EQ(edges.getNumElements(), 2);
    ctx->clearLastError();
    Mesh skip(*chain, kRestrictEdges, ints({0, 2}));
    EXPECT_EQ(lastError(), -99);
    EXPECT_EQ(skip.getNumElements(), 0);
    ctx->clearLastError();
    Mesh single(*chain, kRestrictEdges, ints({1}));
    EXPECT_EQ(lastError(), -1);
    Mesh points(*chain, kRestrictPoints, ints({3, 0}));
    ASSERT_EQ(points.getNumElements(), 2);
    EXPECT_EQ(points.element(0)->indices[0], 3);
    ctx->clearLastError();
    Mesh outside(*chain, kRestrictPoints, ints({0, 4}));
    EXPECT_EQ(lastError(), -86);
    EXPECT_EQ(outside.getNumElements(), 0);
    // Faces of a brick, in any order; groups that make no face are skipped.
    Mesh* brick = box(ctx, 1, 1, 1);
    Mesh face(*brick, kRestrictQuadrilaterals, ints({2, 0, 1, 3}));
    ASSERT_EQ(face.getNumElements(), 1);
    Mesh eight(*brick, kRestrictQuadrilaterals, ints({0, 1, 2, 3, 0, 2, 5, 99}));
    EXPECT_EQ(eight.getNumElements(), 0); // node 99 is outside: nothing read
    Mesh firstOnly(*brick, kRestrictQuadrilaterals, ints({0, 1, 2, 3, 0, 1, 2, 9 - 2}));
    EXPECT_EQ(firstOnly.getNumElements(), 2); // (0 1 2 7) lies on the brick too
    for (const auto& [list, message] :
         {std::pair{ints({}), "No nodes given to form a quadrilateral"},
          std::pair{ints({0, 1, 2}), "The number of nodes (3) given is not a multiple of 4"}}) {
        ctx->clearLastError();
        Mesh bad(*brick, kRestrictQuadrilaterals, list);
        EXPECT_NE(detail().find(message), std::string::npos) << detail();
    }
}

TEST_F(Meshes, Sweeps)
{
    constexpr double kPi = std::numbers::pi;
    DoubleVector none;
    // A beam swept three times: eight nodes, three quadrilaterals.
    Mesh* beam = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}}, {new Beam(0, ints({0, 1}))});
    beam->duplicate(kTranslation, 3, vec({0, 1, 0}), none, 0.0);
    EXPECT_EQ(beam->getNumNodes(), 8);
    EXPECT_EQ(beam->getNumElements(), 3);
    EXPECT_EQ(beam->element(0)->getType(), kElementQuadrilateral);
    // Rotation about an axis through a node: that node's images are reused.
    Mesh* spoke = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}}, {new Beam(0, ints({0, 1}))});
    spoke->duplicate(kRotation, 4, vec({0, 0, 1}), vec({0, 0, 0}), kPi / 2);
    // (the full turn's image of node 1 misses it by more than the vector
    // epsilon: a new node)
    EXPECT_EQ(spoke->getNumNodes(), 2 + 4);
    for (int i = 0; i < spoke->getNumElements(); ++i) {
        int zeros = 0;
        for (int k = 0; k < 4; ++k) zeros += spoke->element(i)->indices[k] == 0;
        EXPECT_EQ(zeros, 2) << i;
    }
    // Homothety by 1: images equal their nodes but are new nodes.
    Mesh* same = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}}, {new Beam(0, ints({0, 1}))});
    same->duplicate(kHomothety, 2, none, vec({0, 0, 0}), 1.0);
    EXPECT_EQ(same->getNumNodes(), 6);
    // Reflection: the mirror layer; the normal's length does not matter.
    Mesh* m1 = square(ctx, 0, 1);
    Mesh* m2 = square(ctx, 0, 1);
    m1->duplicate(kReflection, 1, vec({0, 0, 1}), vec({0, 0, 0}), 1.0);
    m2->duplicate(kReflection, 1, vec({0, 0, 7}), vec({0, 0, 0}), 1.0);
    EXPECT_EQ(textOf(*m1), textOf(*m2));
    ASSERT_EQ(m1->getNumElements(), 1);
    EXPECT_EQ(m1->element(0)->getType(), kElementHexahedra);
    EXPECT_NEAR(m1->computeVolume(), 2.0, 1e-12);
    // Count 0 removes every element.
    Mesh* zero = square(ctx);
    zero->duplicate(kTranslation, 0, vec({0, 0, 1}), none, 0.0);
    EXPECT_EQ(zero->getNumElements(), 0);
    EXPECT_EQ(zero->getNumNodes(), 4);
    // Refusals change nothing.
    Mesh* brick = box(ctx, 1, 1, 1);
    const std::string before = textOf(*brick);
    ctx->clearLastError();
    brick->duplicate(kTranslation, 2, vec({0, 0, 1}), none, 0.0);
    EXPECT_EQ(lastError(), -1);
    EXPECT_EQ(textOf(*brick), before);
    Mesh* flat = square(ctx);
    const std::string flatBefore = textOf(*flat);
    for (const auto& [v, n, code] : {std::tuple{vec({0, 1}), 2u, -85}, std::tuple{vec({0, 0, 1}), 3000000000u, -79}}) {
        ctx->clearLastError();
        flat->duplicate(kTranslation, n, v, none, 0.0);
        EXPECT_EQ(lastError(), code);
        EXPECT_EQ(textOf(*flat), flatBefore);
    }
    Mesh empty;
    ctx->clearLastError();
    empty.duplicate(kTranslation, 1, vec({0, 0, 1}), none, 0.0);
    EXPECT_NE(detail().find("NO ELEMENTS !!!"), std::string::npos);
}

TEST_F(Meshes, VolumesAndDegreesOfFreedom)
{
    Mesh* b = box(ctx, 2, 1, 1);
    EXPECT_NEAR(b->computeVolume(), 2.0, 1e-12);
    EXPECT_EQ(b->getNumDegreesOfFreedom(), 3 * 12);
    Mesh* beams = meshOf(ctx, {{0, 0, 0}, {1, 0, 0}}, {new Beam(0, ints({0, 1}))});
    EXPECT_EQ(beams->getNumDegreesOfFreedom(), 12);
    Mesh empty;
    EXPECT_EQ(empty.getNumDegreesOfFreedom(), 0);
    // The closest-distance field with the hook that finds nothing: outputs
    // sized, a link mesh of 2n nodes and no elements.
    DoubleVector d;
    DoubleMatrix closest, local;
    std::vector<unsigned> elementOf;
    Mesh* link = nullptr;
    b->computeClosestDistanceField(*beams, d, closest, elementOf, local, &link);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(d.size(), 12u);
    EXPECT_EQ(link->getNumNodes(), 24);
    EXPECT_EQ(link->getNumElements(), 0);
}
