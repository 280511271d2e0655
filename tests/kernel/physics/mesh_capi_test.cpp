// The mesh calls of the C API: every kind of pherin_make_mesh with its
// errors, pherin_transform and pherin_duplicate, the files they give (as the
// format lays out, read back, and opened by an outside viewer when one is
// installed), and hostile records.
#include "../controllers/fixture.h"
#include "physics_fixture.h"

#include "core/PherinManager.h"
#include "services/Shells.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace phystest;
using ctrltest::Arg;
using ctrltest::Close;
using ctrltest::D;
using ctrltest::I;
using ctrltest::Open;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

namespace {

// Wraps a flat array as a matrix argument. The record holds only the pointer, so the row and
// column counts must come just before it and the array must outlive the call. The const_cast is
// needed because the argument's pointer field is not const.
Arg M(const double* values)
{
    Arg a{'m'};
    a.v._ptr = const_cast<double*>(values);
    return a;
}

class MeshApi : public Physics {
protected:
    // The record is a local built from the arguments, so the pointer handed to the C call is good
    // only until this returns. The transform and duplicate wrappers work the same way.
    Mesh* make(std::vector<Arg> args)
    {
        Rec r(args);
        return static_cast<Mesh*>(static_cast<Root*>(pherin_make_mesh(r.a)));
    }
    Root* transform(std::vector<Arg> args)
    {
        Rec r(args);
        return static_cast<Root*>(pherin_transform(r.a));
    }
    Root* duplicate(std::vector<Arg> args)
    {
        Rec r(args);
        return static_cast<Root*>(pherin_duplicate(r.a));
    }
    // A vector travels in a record as plain numbers between an opening and a closing mark, so {1,
    // 0, 0} becomes five arguments.
    std::vector<Arg> list(std::initializer_list<double> v)
    {
        std::vector<Arg> a{Open()};
        for (double x : v) a.push_back(D(x));
        a.push_back(Close());
        return a;
    }
    // Takes the first list by value and appends to that copy, so both inputs stay as they were and
    // calls can be nested to build a record left to right.
    static std::vector<Arg> cat(std::vector<Arg> a, const std::vector<Arg>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    // Gives a new mesh on each call, so a test can move, sweep or delete one square without
    // touching another.
    Mesh* quad()
    {
        return make({S("quadrilateral"), I(4), I(3), M(kSquare)});
    }
    static constexpr double kSquare[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // Rows of x, y, z: the four nodes at z = 0 go round first, then the four above them at z = 1.
    // The first four equal kSquare, which lets a merge fuse the square with the brick's bottom.
    static constexpr double kBrick[24] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    static constexpr double kTet[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    static constexpr double kEdge[6] = {0, 0, 0, 2, 0, 0};
};

std::string textOf(const Mesh& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}

// Node and element counts an outside viewer reports for a mesh file, or
// empty when it is not installed.
std::map<std::string, long> viewerCounts(const std::string& path, bool& ran)
{
    // The shell answers 0 only if the program is found. When it is not, ran stays false and the
    // caller skips the viewer checks instead of failing.
    ran = std::system("command -v gmsh > /dev/null 2>&1") == 0;
    std::map<std::string, long> counts;
    if (!ran) return counts;
    const std::string out = path + ".log";
    // The quotes matter because one file name, "single point", holds a space. Both output streams
    // go to the log, since the counts are read from the messages and not from the written mesh.
    const std::string cmd = "gmsh '" + path + "' -0 -o '" + path + ".msh' > '" + out + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        // This key is not one of the counted kinds, so the caller can tell a failed run from a
        // file with no elements. The log stays behind here until the caller removes the whole
        // folder.
        counts["failed"] = 1;
        return counts;
    }
    std::ifstream in(out);
    std::string line;
    // Lines such as "Info    : 12 nodes".
    static const std::set<std::string> kinds = {"nodes", "edges", "quadrangles", "tetrahedra", "hexahedra"};
    while (std::getline(in, line)) {
        const auto info = line.find("Info");
        // If "Info" was not found, this search starts at npos and also gives npos, so both can be
        // tested together on the next line.
        const auto colon = line.find(':', info);
        if (info == std::string::npos || colon == std::string::npos) continue;
        std::istringstream fields(line.substr(colon + 1));
        long n = 0;
        std::string kind, rest;
        // Takes a line only if exactly a number and a known word follow the colon: "12 nodes"
        // counts, while "12 nodes read" leaves a third field and is skipped. A later line of the
        // same kind replaces the earlier count.
        if (fields >> n >> kind && !(fields >> rest) && kinds.count(kind)) counts[kind] = n;
    }
    std::remove(out.c_str());
    std::remove((path + ".msh").c_str());
    return counts;
}

} // namespace

// Each element kind, merged, copied, restricted, swept and read back: the
// text as the format lays it out, reading back to the same text, and the
// counts an outside viewer reads.
TEST_F(MeshApi, MeshFilesOfEveryKind)
{
    Mesh* square = quad();
    ASSERT_NE(square, nullptr) << detail();
    // Coordinates are right-aligned in ten columns, with the domain after them. Elements name
    // their nodes from 1, so the stored indices 0 to 3 are written as 1 2 3 4.
    EXPECT_EQ(textOf(*square), "MeshVersionFormatted 1\nDimension 3\nVertices\n4\n"
                               "         0          0          0 0\n"
                               "         1          0          0 0\n"
                               "         1          1          0 0\n"
                               "         0          1          0 0\n"
                               "Quadrilaterals\n1\n1 2 3 4 0\nEnd\n");
    Mesh* brick = make({S("hexahedra"), I(8), I(3), M(kBrick)});
    // The capitals here and in "Edge" below check that a kind is recognised whatever its case.
    Mesh* tet = make({S("TETRAHEDRON"), I(4), I(3), M(kTet)});
    Mesh* edge = make({S("Edge"), I(2), I(3), M(kEdge)});
    ASSERT_TRUE(brick && tet && edge) << detail();
    Mesh* other = quad();
    // Moves the second square by 1 in x so that its left edge lies on the right edge of the first.
    // The transform must hand back the same mesh, not a copy.
    ASSERT_EQ(transform(cat(cat({S("translation"), P(other)}, list({1, 0, 0})), {})), other) << detail();
    Mesh* merged = make({S("add"), Open(), P(square), P(other), P(brick), Close()});
    ASSERT_NE(merged, nullptr) << detail();
    // The two squares share two nodes, 4 + 4 - 2 = 6, and the brick's bottom lies on the first
    // square, so it adds only its four top nodes: 10.
    EXPECT_EQ(merged->getNumNodes(), 10);
    // The normal comes first, then a point of the plane. The plane z = 0 holds one brick face, but
    // the restriction keeps the brick's whole node set, hence 8 nodes in the table.
    Mesh* side = make(cat(cat({S("restrict-plane"), P(brick)}, list({0, 0, 1})), list({0, 0, 0})));
    Mesh* points = make({S("restrict-point"), P(brick), Open(), I(1), I(8), Close()});
    Mesh* swept = make({S("copy"), P(edge)});
    // Six steps of 30 degrees about the y axis. The edge's first node lies on the axis and is
    // reused, so only the other gains images: 2 + 6 = 8 nodes and six quadrilaterals.
    ASSERT_NE(duplicate(cat({S("rotation"), P(swept), I(6)}, cat(cat(list({0, 1, 0}), list({0, 0, 0})), {D(30)}))),
              nullptr)
        << detail();
    Mesh* single = make(cat({S("single-point")}, list({0.5, 0.25, 1})));
    const struct {
        const char* name;
        Mesh* mesh;
        long nodes;
        // Only the kinds listed are compared. Point elements are not among the kinds the log
        // reader collects, so those rows stay empty.
        std::map<std::string, long> elements;
    } table[] = {
        {"quadrilateral", square, 4, {{"quadrangles", 1}}},
        {"hexahedra", brick, 8, {{"hexahedra", 1}}},
        {"tetrahedron", tet, 4, {{"tetrahedra", 1}}},
        {"edge", edge, 2, {{"edges", 1}}},
        {"merged", merged, 10, {{"quadrangles", 2}, {"hexahedra", 1}}},
        {"restricted", side, 8, {{"quadrangles", 1}}},
        {"points", points, 8, {}},
        {"swept", swept, 8, {{"quadrangles", 6}}},
        {"single point", single, 1, {}},
    };
    // The process id keeps test runs going on at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("pherin-meshes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& row : table) {
        ASSERT_NE(row.mesh, nullptr) << row.name << " " << detail();
        const std::string written = textOf(*row.mesh);
        const std::string path = (dir / (std::string(row.name) + ".mesh")).string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the engine and the viewer open it.
        std::ofstream(path) << written;
        // The engine reads it back to the same text.
        Mesh* back = make({S("read-from-file"), S(path.c_str())});
        ASSERT_NE(back, nullptr) << row.name << " " << detail();
        EXPECT_EQ(textOf(*back), written) << row.name;
        bool ran = false;
        const auto counts = viewerCounts(path, ran);
        if (!ran) continue;
        EXPECT_EQ(counts.count("failed"), 0u) << row.name;
        // A count the viewer did not report becomes -1, which matches no row, so the check fails
        // with the row's name instead of at() throwing.
        EXPECT_EQ(counts.count("nodes") ? counts.at("nodes") : -1, row.nodes) << row.name;
        for (const auto& [kind, n] : row.elements)
            EXPECT_EQ(counts.count(kind) ? counts.at(kind) : -1, n) << row.name << " " << kind;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(MeshApi, MakeMeshErrors)
{
    Mesh* square = quad();
    ASSERT_NE(square, nullptr);
    // A live entity that is not a mesh, for the rows that must be refused by type and not as a
    // dead handle.
    Root* controller = static_cast<Root*>(ctrltest::make({S("constant"), I(1), Open(), D(1.0), Close()}));
    Mesh* dead = quad();
    delete dead;
    const struct {
        const char* what;
        std::vector<Arg> args;
        int error;
        const char* text;
    } cases[] = {
        {"no keyword", {I(3)}, -80, "expected a string"},
        {"unknown kind", {S("pyramid")}, -1, "unknown mesh symbol pyramid"},
        {"tetrahedron of 3 nodes", {S("tetrahedron"), I(3), I(3), M(kTet)}, -1, "This element expects 4 nodes"},
        {"two columns", {S("quadrilateral"), I(4), I(2), M(kSquare)}, -54, ""},
        {"no matrix", {S("edge"), I(2), I(3), M(nullptr)}, -80, "expected a matrix"},
        {"copy with too many", {S("copy"), P(square), P(square)}, -1, "got 2, expected 1"},
        {"add of a controller", {S("add"), Open(), P(square), P(controller), Close()}, -80,
         "expected a mesh as 1th element in the list"},
        {"copy of a dead mesh", {S("copy"), P(dead)}, -133, ""},
        {"restriction of a controller", {S("restrict-edge"), P(controller), Open(), I(1), I(2), Close()}, -80,
         "expected a mesh as first argument"},
        {"node outside", {S("restrict-point"), P(square), I(9)}, -86, ""},
        {"read of nothing", {S("read-from-file"), S("/no/such/file.mesh")}, -1, "could not create the mesh"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make(c.args), nullptr) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
        EXPECT_NE(detail().find(c.text), std::string::npos) << c.what << ": " << detail();
    }
    // Restrictions: a number, or a list; a line given by nodes is the plane
    // through them.
    Mesh* brick = make({S("hexahedra"), I(8), I(3), M(kBrick)});
    // Nodes are numbered from 1 in records and from 0 in elements, so node 5 is index 4.
    Mesh* one = make({S("restrict-point"), P(brick), I(5)});
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->element(0)->indices[0], 4);
    Mesh* pair = make({S("restrict-point"), P(brick), Open(), I(5), I(6), Close()});
    ASSERT_EQ(pair->getNumElements(), 2);
    EXPECT_EQ(pair->element(1)->indices[0], 5);
    // Nodes 1, 2 and 3 are (0,0,0), (1,0,0) and (1,1,0), which span z = 0, so the result is the
    // bottom face and not an edge.
    Mesh* plane = make({S("restrict-line"), P(brick), Open(), I(1), I(2), I(3), Close()});
    ASSERT_NE(plane, nullptr) << detail();
    EXPECT_EQ(plane->getNumElements(), 1);
    EXPECT_EQ(plane->element(0)->getType(), kElementQuadrilateral);
}

TEST_F(MeshApi, TransformsAndSweeps)
{
    Mesh* m = make(cat({S("single-point")}, list({1, 0, 0})));
    // A quarter turn about z takes (1,0,0) to (0,1,0). The check allows a tolerance because the
    // angle is converted and passed through sine and cosine.
    ASSERT_EQ(transform(cat(cat({S("rotation"), P(m)}, cat(list({0, 0, 1}), list({0, 0, 0}))), {D(90)})), m);
    EXPECT_NEAR(m->getNodes()->coordinate(0, 1), 1.0, 1e-12);
    // Angles are now read as radians. The point starts from (0,1,0), so its new x is -sin(90),
    // about -0.894.
    ctx->registry().setAngleMode(true);
    ASSERT_EQ(transform(cat(cat({S("rotation"), P(m)}, cat(list({0, 0, 1}), list({0, 0, 0}))), {D(90)})), m);
    EXPECT_NEAR(m->getNodes()->coordinate(0, 0), -std::sin(90.0), 1e-12); // 90 radians
    // The mode belongs to the shared registry, so it is put back before anything else reads an
    // angle.
    ctx->registry().setAngleMode(false);
    Mesh* h = make(cat({S("single-point")}, list({2, 2, 2})));
    // Scaling about (1,1,1) by 2 gives 1 + 2 * (2 - 1) = 3. The next call leaves the ratio out and
    // the point stays at 3, so a missing ratio acts as 1.
    ASSERT_EQ(transform(cat(cat({S("homothety"), P(h)}, list({1, 1, 1})), {D(2)})), h);
    EXPECT_EQ(h->getNodes()->coordinate(0, 0), 3.0);
    ASSERT_EQ(transform(cat({S("homothety"), P(h)}, list({1, 1, 1}))), h);
    EXPECT_EQ(h->getNodes()->coordinate(0, 0), 3.0);
    EXPECT_EQ(transform({S("shear"), P(h)}), nullptr);
    EXPECT_NE(detail().find("unknown transformation (shear)"), std::string::npos);
    // (a null handle is no live entity: 133, as everywhere in the C API)
    EXPECT_EQ(transform(cat({S("translation"), P(nullptr)}, list({1, 0, 0}))), nullptr);
    EXPECT_EQ(lastError(), -133);
    Root* controller = static_cast<Root*>(ctrltest::make({S("constant"), I(1), Open(), D(1.0), Close()}));
    EXPECT_EQ(transform(cat({S("translation"), P(controller)}, list({1, 0, 0}))), nullptr);
    EXPECT_EQ(lastError(), -80);
    EXPECT_NE(detail().find("expected a mesh as second argument"), std::string::npos);
    // A reflection sweeps one step and answers the same mesh.
    Mesh* q = quad();
    // The mirror plane is z = -1, so the square at z = 0 gets an image at z = -2, and the two
    // layers form one hexahedron. A reflection takes no step count.
    Root* r = duplicate(cat(cat({S("reflection"), P(q)}, list({0, 0, 1})), list({0, 0, -1})));
    EXPECT_EQ(r, q);
    EXPECT_EQ(q->getNumElements(), 1);
    EXPECT_EQ(q->element(0)->getType(), kElementHexahedra);
    // A failing sweep answers null and records nothing; so do counts that
    // cannot be swept.
    ctx->script().enableRecording();
    // Taken after recording is switched on and compared once the refused sweeps are done, so a
    // recorded failure would show as a higher count.
    const int recorded = ctx->script().count("pherin_duplicate");
    // The upper value is the largest int: one point swept that often would need 2147483648 nodes,
    // one more than an int can count.
    for (long long count : {-1LL, 2147483647LL}) {
        Mesh* p = make(cat({S("single-point")}, list({0, 0, 0})));
        EXPECT_EQ(duplicate(cat({S("translation"), P(p), I(int(count))}, list({1, 0, 0}))), nullptr) << count;
        EXPECT_EQ(lastError(), -79) << count;
        EXPECT_EQ(p->getNumElements(), 1) << count;
    }
    Mesh* brick = make({S("hexahedra"), I(8), I(3), M(kBrick)});
    // A brick is already a solid, with no higher kind to sweep into, so even a single step is
    // refused.
    EXPECT_EQ(duplicate(cat({S("translation"), P(brick), I(1)}, list({1, 0, 0}))), nullptr);
    EXPECT_EQ(ctx->script().count("pherin_duplicate"), recorded);
    // Two-component vectors: 85, unchanged.
    Mesh* flat = quad();
    EXPECT_EQ(duplicate(cat({S("translation"), P(flat), I(1)}, list({1, 0}))), nullptr);
    EXPECT_EQ(lastError(), -85);
    EXPECT_EQ(flat->element(0)->getType(), kElementQuadrilateral);
    ctx->script().disableRecording();
}

TEST_F(MeshApi, HostileRecordsNeverCrash)
{
    EXPECT_EQ(pherin_make_mesh(nullptr), nullptr);
    EXPECT_EQ(pherin_transform(nullptr), nullptr);
    EXPECT_EQ(pherin_duplicate(nullptr), nullptr);
    const double nan = std::nan(""), huge = 1e308;
    // Mixes NaN with values whose differences overflow to infinity.
    const double wild[12] = {nan, 0, 0, huge, -huge, 0, 1, 1, nan, 0, 1, 0};
    Mesh* m = make({S("quadrilateral"), I(4), I(3), M(wild)});
    // Either answer is accepted. If the mesh was made, writing it and merging it with itself must
    // still work.
    if (m) {
        textOf(*m);
        Mesh* parts[] = {m, m};
        Mesh merged(2, parts);
        EXPECT_TRUE(merged.isValid());
    }
    Mesh* q = quad();
    // The results are ignored, as only returning from the calls is tested. The same mesh is used
    // throughout, so later rounds start from whatever the earlier ones left in it.
    for (int count : {0, -1, 1 << 30}) {
        duplicate(cat({S("translation"), P(q), I(count)}, list({nan, huge, 0})));
        transform(cat({S("translation"), P(q)}, list({nan, huge, 0})));
    }
    // The array holds just two rows, so a wrong row count has to be refused before the matrix is
    // read.
    for (int rows : {0, -1, 1 << 30}) EXPECT_EQ(make({S("edge"), I(rows), I(3), M(kEdge)}), nullptr) << rows;
    // A merge of no meshes: a valid mesh without nodes.
    Mesh* none = make({S("add"), Open(), Close()});
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->getNumNodes(), 0);
}

// The information keywords of meshes.
TEST_F(MeshApi, InformationKeywords)
{
    Mesh* brick = make({S("hexahedra"), I(8), I(3), M(kBrick)});
    ASSERT_NE(brick, nullptr);
    // The answer is a plain number, so errors are read from lastError, which is why it is cleared
    // before each failing query.
    auto info = [&](std::vector<Arg> args) {
        Rec r(args);
        return pherin_get_info_scalar(r.a);
    };
    EXPECT_EQ(info({S("num-nodes"), P(brick)}), 8.0);
    EXPECT_EQ(info({S("num-elements"), P(brick)}), 1.0);
    // Element, node position and answer all count from 1, so position 7 is indices[6] and the
    // expected value adds 1.
    EXPECT_EQ(info({S("element-node"), P(brick), I(1), I(7)}), double(brick->element(0)->indices[6] + 1));
    // The axis, unlike elements and nodes, counts from 0: 2 is z.
    EXPECT_EQ(info({S("bounding-box-max"), P(brick), I(2)}), 1.0);
    EXPECT_EQ(info({S("bounding-box-min"), P(brick), I(0)}), 0.0);
    EXPECT_NEAR(info({S("volume"), P(brick)}), 1.0, 1e-12);
    ctx->clearLastError();
    // The brick mesh has one element, so asking for the second gives -82; a ninth node of an
    // eight-node element gives -86 below.
    info({S("element-node"), P(brick), I(2), I(1)});
    EXPECT_EQ(lastError(), -82);
    ctx->clearLastError();
    info({S("element-node"), P(brick), I(1), I(9)});
    EXPECT_EQ(lastError(), -86);
    Root* controller = static_cast<Root*>(ctrltest::make({S("constant"), I(1), Open(), D(1.0), Close()}));
    ctx->clearLastError();
    // A wrong type gives -83 here, whereas the make and transform calls answer -80.
    info({S("num-nodes"), P(controller)});
    EXPECT_EQ(lastError(), -83);
}
