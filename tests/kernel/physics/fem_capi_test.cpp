// The finite-element C API's views, mesh saving, node queries, boundary
// conditions, materials and decoded controllers: their results and errors,
// the files the viewer is handed, and handles of the wrong kind or dead.
#include "../controllers/fixture.h"
#include "physics_fixture.h"

#include "controllers/Controller.h"
#include "core/CApiServices.h"
#include "core/PherinManager.h"
#include "objects/Matrix.h"
#include "physics/BoundaryCondition.h"
#include "physics/ContinuousMediaMechanicsObject.h"
#include "services/Catalog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace phystest;
using ctrltest::Arg;
using ctrltest::Close;
using ctrltest::D;
using ctrltest::I;
using ctrltest::Open;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

namespace fs = std::filesystem;

namespace {

// Builds an argument of kind 'm' holding only the address of the numbers, so the array must
// outlive the record that uses it. The const cast is there because the argument's pointer field is
// not const.
Arg M(const double* values)
{
    Arg a{'m'};
    a.v._ptr = const_cast<double*>(values);
    return a;
}

// A file that cannot be opened gives an empty string, so a missing file fails a comparison with
// real text. Binary mode keeps the bytes as they are on disk.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mesh's own stream output is the yardstick for saved and shown files. Two meshes count as
// equal here when their printed text is equal, which is only as fine as the digits printed.
std::string textOf(const Mesh& m)
{
    std::ostringstream out;
    out << m;
    return out.str();
}

// Sets an environment variable for a scope, then puts back what was there.
class Env {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may not survive a change to the environment.
    Env(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again rather than left as an empty string,
    // since programs can tell the two apart.
    ~Env()
    {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so pass a string literal or
    // something that outlives the object.
    const char* name_;
    // No value means the variable was not set; an empty string means it was set to nothing.
    std::optional<std::string> old_;
};

// Four corners of x, y, z, going round the unit square: (0,0), (1,0), (1,1), (0,1), all at z = 0.
// Tests rely on this order when they speak of node 2 as the corner (1,1).
constexpr double kSquare[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
// The unit square to the right. Its corners (1,0,0) and (1,1,0) are also corners of kSquare, so
// adding the two meshes gives 4 + 4 - 2 = 6 nodes.
constexpr double kNextSquare[12] = {1, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0};

class FemApi : public Physics {
protected:
    void SetUp() override
    {
        Physics::SetUp();
        // The process id keeps test processes that run side by side out of each other's files.
        // Tests in one process reuse the same name, so each depends on TearDown having emptied it.
        dir = fs::temp_directory_path() / ("fem-capi-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Views go to a folder of this test's own.
        ASSERT_EQ(pherin_initialize((dir / "out").c_str()), 0);
    }
    void TearDown() override
    {
        pherin_initialize(nullptr);
        Physics::TearDown();
        // With an error code passed in, remove_all reports a failure there instead of throwing, so
        // a cleanup that fails does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    // The result is taken as a Root pointer and then narrowed to Mesh without any check of its
    // kind. A refused mesh comes back as null, so callers assert on the pointer before using it.
    Mesh* make(const std::vector<Arg>& args)
    {
        Rec r(args);
        return static_cast<Mesh*>(static_cast<Root*>(pherin_make_mesh(r.a)));
    }
    // The record gives the kind, 4 nodes, 3 coordinates per node, then the array, which must
    // therefore hold 4 x 3 = 12 numbers.
    Mesh* quad(const double* corners = kSquare) { return make({S("quadrilateral"), I(4), I(3), M(corners)}); }
    // Two unit squares side by side: 6 nodes, 2 quadrilaterals.
    Mesh* twoQuads() { return make({S("add"), Open(), P(quad()), P(quad(kNextSquare)), Close()}); }
    int view(const std::vector<Arg>& args)
    {
        Rec r(args);
        return pherin_view(r.a);
    }
    // An object on a mesh with one mode whose shape is `shape` (one value
    // per unknown of the mesh).
    ContinuousMediaMechanicsObject* objectOn(Mesh* m, const std::vector<double>& shape)
    {
        auto* o = new ContinuousMediaMechanicsObject();
        o->setMesh(m);
        DoubleVector f(1u);
        f.set(0, 100.0);
        // One row per mode and one column per unknown: a single square with 4 nodes of 6 unknowns
        // takes a 1 x 24 matrix.
        DoubleMatrix shapes(1, unsigned(shape.size()));
        for (std::size_t i = 0; i < shape.size(); ++i) shapes.set(0, unsigned(i), shape[i]);
        const double losses[1] = {1.0};
        o->field().set(1, unsigned(shape.size()), unsigned(shape.size()), &f, &shapes, losses);
        // Called last, when both the mesh and the field are in place.
        o->initialize();
        return o;
    }
    // A viewer that copies the file it is given to dir/shown.mesh.
    std::string viewerScript()
    {
        const fs::path script = dir / "viewer";
        // The script copies to shown.part and then renames it. A rename inside one folder happens
        // in one step, so waitShown cannot see a half-written shown.mesh. The unnamed stream
        // closes at the end of this statement, so the script is complete before it is run.
        std::ofstream(script) << "#!/bin/sh\ncp \"$1\" \"" << (dir / "shown.part").string() << "\" && mv \""
                              << (dir / "shown.part").string() << "\" \"" << shown().string() << "\"\n";
        // Without the execute permission the script could not be started as a program.
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }
    // The script's final target and the file waitShown polls for. A test that shows several views
    // must remove it after each one, or the next wait would return the earlier text at once.
    fs::path shown() const { return dir / "shown.mesh"; }
    // What the viewer was shown (empty when nothing came within 5 s).
    std::string waitShown() const
    {
        // Polls because the viewer may write its file after the view call has returned. 500 tries
        // of 10 ms make up the 5 s, and the loop ends as soon as the file exists.
        for (int i = 0; i < 500 && !fs::exists(shown()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(shown()) ? slurp(shown()) : "";
    }
    // Scratch folder for everything a test writes; the library's output folder is its child "out".
    fs::path dir;
};

// Checks a good save and its round trip first, then the refusals that set the last error, and
// finally the calls that answer -1 without touching it.
TEST_F(FemApi, SaveMeshWritesItsTextOrSaysWhy)
{
    Mesh* m = twoQuads();
    ASSERT_NE(m, nullptr);
    const std::string file = (dir / "two.mesh").string();
    {
        Rec r{S(file.c_str())};
        EXPECT_EQ(pherin_save_mesh(m, r.a), 0);
        EXPECT_EQ(lastError(), 0);
    }
    EXPECT_EQ(slurp(file), textOf(*m));
    // The file reads back to the same mesh.
    Mesh* back = make({S("read-from-file"), S(file.c_str())});
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(textOf(*back), textOf(*m));

    // The parent folder is not created anywhere, so opening this file has to fail.
    const std::string unwritable = (dir / "no-folder" / "x.mesh").string();
    // A live object of another kind: it shows that the handle's type is checked, not just whether
    // it is null.
    auto* bc = new BoundaryCondition();
    struct Case {
        const char* what;
        Root* handle;
        std::string name;
        // Serves twice, as the expected return value and as the expected last error.
        int result;
    } cases[] = {
        {"not a mesh", bc, file, -80},
        {"null mesh", nullptr, file, -80},
        {"a folder that does not exist", m, unwritable, -42},
        {"an empty name", m, "", -42},
    };
    for (const Case& c : cases) {
        Rec r{S(c.name.c_str())};
        EXPECT_EQ(pherin_save_mesh(c.handle, r.a), c.result) << c.what;
        EXPECT_EQ(lastError(), c.result) << c.what;
    }
    // A failed save must not create the missing folder or leave a file behind.
    EXPECT_FALSE(fs::exists(unwritable));
    // No record, or no name: -1, the last error left as it was.
    ASSERT_EQ(lastError(), -42);
    // The last row of the table left -42 behind. Since these two calls answer -1, finding -42
    // afterwards shows that they did not set the error.
    EXPECT_EQ(pherin_save_mesh(m, nullptr), -1);
    Rec noName{P(nullptr)};
    EXPECT_EQ(pherin_save_mesh(m, noName.a), -1);
    EXPECT_EQ(lastError(), -42);
}

TEST_F(FemApi, NodeQueries)
{
    Mesh* m = twoQuads();
    ASSERT_NE(m, nullptr);
    // 6 nodes x 6 unknowns = 36 values. They are zero because modes play no part in node queries.
    ContinuousMediaMechanicsObject* o = objectOn(m, std::vector<double>(36, 0.0));
    auto* bare = new ContinuousMediaMechanicsObject();
    auto* bc = new BoundaryCondition();
    // The nearest node, numbered from 1, by its coordinates (a list or a run
    // of numbers), on a mesh or an object's mesh.
    const Nodes& nodes = *m->getNodes();
    for (int k = 0; k < nodes.count(); ++k) {
        // The shift (0.1, -0.1, 0.2) is about 0.245 long, less than half of the spacing of 1
        // between neighbouring nodes, so node k stays the nearest one.
        const double x = nodes.coordinate(k, 0) + 0.1, y = nodes.coordinate(k, 1) - 0.1, z = 0.2;
        Rec run{P(m), D(x), D(y), D(z)};
        // The mesh counts nodes from 0 and the C API from 1, hence k + 1. The coordinate index
        // below counts from 0 on both sides.
        EXPECT_EQ(pherin_coordinates_to_node(run.a), k + 1);
        Rec list{P(o), Open(), D(x), D(y), D(z), Close()};
        EXPECT_EQ(pherin_coordinates_to_node(list.a), k + 1);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pherin_get_ith_node_coordinate(o, k + 1, c), nodes.coordinate(k, c));
    }
    // Two nodes equally near: 0.
    Rec between{P(m), D(0.5), D(-1.0), D(0.0)};
    // Nodes (0,0,0) and (1,0,0) are both sqrt(1.25) away from (0.5, -1, 0), and the other four are
    // farther. As real nodes start at 1, the answer 0 cannot be mistaken for one.
    EXPECT_EQ(pherin_coordinates_to_node(between.a), 0);

    struct Case {
        const char* what;
        std::vector<Arg> record;
        int result;
        int error;
    } cases[] = {
        {"two coordinates", {P(m), D(0), D(0)}, -54, -54},
        {"four coordinates", {P(m), Open(), D(0), D(0), D(0), D(0), Close()}, -54, -54},
        {"not a handle first", {S("mesh"), D(0), D(0), D(0)}, -80, -80},
        {"a boundary condition", {P(bc), D(0), D(0), D(0)}, -80, -80},
        {"an object without a mesh", {P(bare), D(0), D(0), D(0)}, -80, -80},
        {"a dead handle", {P(reinterpret_cast<void*>(0x10)), D(0), D(0), D(0)}, -80, -80},
    };
    // The dead handle is the bare address 0x10, where no object lives. The call has to turn it
    // down without reading through it, or the test would crash instead of getting -80.
    for (const Case& c : cases) {
        Rec r(c.record);
        EXPECT_EQ(pherin_coordinates_to_node(r.a), c.result) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
    EXPECT_EQ(pherin_coordinates_to_node(nullptr), -80);

    // Node numbers are given from 1, but the messages name the index from 0: node 0 is reported as
    // -1 and node 7 as 6, while the 6 nodes have indexes 0 to 5.
    struct Coordinate {
        Root* handle;
        int node, coordinate, error;
        const char* detail;
    } bad[] = {
        {m, 0, 0, -79, "index of node is -1"},
        {m, 7, 0, -79, "index of node is 6"},
        {m, 1, 3, -6, "dimension 3"},
        {m, 1, -1, -6, "dimension -1"},
        {bare, 1, 0, -80, "expected a mesh"},
        {bc, 1, 0, -80, "expected a mesh"},
        {reinterpret_cast<Root*>(0x10), 1, 0, -133, "valid mesh of fem object"},
    };
    for (const Coordinate& c : bad) {
        // 0.0 is also a genuine coordinate, so the return value alone does not show a refusal; the
        // last error does.
        EXPECT_EQ(pherin_get_ith_node_coordinate(c.handle, c.node, c.coordinate), 0.0) << c.detail;
        EXPECT_EQ(lastError(), c.error) << c.detail;
        // Only a part of the message is looked for, so the words around it may change without
        // breaking the test.
        EXPECT_NE(std::string(detail()).find(c.detail), std::string::npos) << detail();
    }
}

// Success here is told by a handle that is not null, not by the last error, which a successful
// call leaves alone.
TEST_F(FemApi, BoundaryConditionsInTheDirectionForm)
{
    Mesh* m = quad();
    ASSERT_NE(m, nullptr);
    // A failure before: the success that follows keeps its error.
    EXPECT_EQ(pherin_get_ith_node_coordinate(m, 0, 0), 0.0);
    // Plants a known error. Each success in the loop below must leave this -79 in place, unlike
    // pherin_save_mesh, which resets the error to 0.
    ASSERT_EQ(lastError(), -79);
    struct Case {
        const char* what;
        std::vector<Arg> record;
        std::vector<double> direction;
    } made[] = {
        {"no numbers", {P(m)}, {}},
        {"a run of numbers", {P(m), D(0), I(0), D(1)}, {0, 0, 1}},
        {"a list", {P(m), Open(), I(1), D(0.5), Close()}, {1, 0.5}},
    };
    for (const Case& c : made) {
        Rec r(c.record);
        auto* b = static_cast<BoundaryCondition*>(static_cast<Root*>(pherin_make_boundary_condition(r.a)));
        ASSERT_NE(b, nullptr) << c.what;
        EXPECT_TRUE(liveHandle(ctx, b)) << c.what;
        // The direction is as long as the list of numbers given, here 0, 3 or 2. The size is
        // asserted first so that the element reads below stay in range.
        ASSERT_EQ(b->getDirection().size(), c.direction.size()) << c.what;
        for (std::size_t i = 0; i < c.direction.size(); ++i)
            EXPECT_EQ(b->getDirection().element(int(i)), c.direction[i]) << c.what;
        EXPECT_EQ(lastError(), -79) << c.what;
    }
    auto* other = new BoundaryCondition();
    struct Refused {
        const char* what;
        std::vector<Arg> record;
        // The code depends on what is wrong: a first argument that is not a handle gives -79, a
        // handle that is not a live mesh gives -133, and a later argument that is not a number
        // gives -80.
        int error;
    } refused[] = {
        {"a string first", {S("mesh"), D(1)}, -79},
        {"not a mesh", {P(other), D(1)}, -133},
        {"null", {P(nullptr), D(1)}, -133},
        {"a dead handle", {P(reinterpret_cast<void*>(0x10)), D(1)}, -133},
        {"a string among the numbers", {P(m), D(1), S("x")}, -80},
    };
    for (const Refused& c : refused) {
        Rec r(c.record);
        EXPECT_EQ(pherin_make_boundary_condition(r.a), nullptr) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
    EXPECT_EQ(pherin_make_boundary_condition(nullptr), nullptr);
    // The last row above ended with -80, so this -79 was set by the call with the null record.
    EXPECT_EQ(lastError(), -79);
}

TEST_F(FemApi, MaterialsAreNotMadeHere)
{
    Rec one{I(3)};
    Rec text{S("steel")};
    // The null is cast so that all three entries have one type, which the braced list needs to be
    // deduced. Whatever the record holds, the answer is null and -1.
    for (_Pherin_Arguments* r : {static_cast<_Pherin_Arguments*>(nullptr), one.a, text.a}) {
        EXPECT_EQ(pherin_make_material(r), nullptr);
        EXPECT_EQ(lastError(), -1);
    }
}

TEST_F(FemApi, DecodedControllerSpreadsEqualWeightsOverTheSubMeshNodes)
{
    Mesh* m = twoQuads();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->getNumNodes(), 6);
    ContinuousMediaMechanicsObject* o = objectOn(m, std::vector<double>(36, 0.0));
    // 6 nodes with 6 unknowns each. The controller has one weight per unknown, so this is also the
    // length of its value.
    ASSERT_EQ(o->getNumPoints(), 36u);
    // The whole mesh: 6 nodes of 6 unknowns.
    auto* all = static_cast<Controller*>(static_cast<Root*>(pherin_make_decoded_controller_from_sub_mesh(o, m)));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->getValue()->size(), 36);
    for (int i = 0; i < 36; ++i) EXPECT_DOUBLE_EQ(all->getValue()->element(i), 1.0 / 36.0) << i;
    // One side of the first square: its 2 nodes only, the weights sum to 1.
    Rec edgeNodes{S("restrict-edge"), P(m), Open(), I(1), I(2), Close()};
    // Nodes 1 and 2 of the API are indexes 0 and 1, the side from (0,0,0) to (1,0,0).
    Mesh* edge = static_cast<Mesh*>(static_cast<Root*>(pherin_make_mesh(edgeNodes.a)));
    ASSERT_NE(edge, nullptr);
    // A sub-mesh without elements gives zeros only, so the edge must have some for the sum and
    // count below to mean anything.
    ASSERT_GT(edge->getNumElements(), 0);
    auto* side = static_cast<Controller*>(static_cast<Root*>(pherin_make_decoded_controller_from_sub_mesh(o, edge)));
    ASSERT_NE(side, nullptr);
    double sum = 0.0;
    int nonZero = 0;
    for (int i = 0; i < 36; ++i) {
        sum += side->getValue()->element(i);
        // The comparison adds 1 for each weight that is not zero.
        nonZero += side->getValue()->element(i) != 0.0;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // 2 nodes x 6 unknowns = 12 weights. With equal weights that sum to 1, each is 1/12.
    EXPECT_EQ(nonZero, 12);
    // A sub-mesh without elements: zeros.
    Mesh* point = make({S("single-point"), Open(), D(0), D(0), D(0), Close()});
    ASSERT_NE(point, nullptr);
    // A default-made mesh with nothing read into it. It is accepted and gives a controller of
    // zeros, not a null.
    auto* empty = new Mesh();
    auto* zeros = static_cast<Controller*>(static_cast<Root*>(pherin_make_decoded_controller_from_sub_mesh(o, empty)));
    ASSERT_NE(zeros, nullptr);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(zeros->getValue()->element(i), 0.0);

    // A sub-mesh reaching past the object's nodes, an object whose mesh has
    // no element: refused, nothing written.
    Mesh* bigger = make({S("add"), Open(), P(m), P(quad(kNextSquare)), P(make({S("quadrilateral"), I(4), I(3),
                                                                                 M(kSquare)})),
                         Close()});
    ASSERT_NE(bigger, nullptr);
    // This square shares no corner with the other two, so the sum has 6 + 4 = 10 nodes. Indexes 6
    // to 9 do not exist in the object's mesh, which makes the sub-mesh reach too far.
    const double far[12] = {5, 5, 0, 6, 5, 0, 6, 6, 0, 5, 6, 0};
    Mesh* larger = make({S("add"), Open(), P(m), P(quad(far)), Close()});
    ASSERT_NE(larger, nullptr);
    ASSERT_EQ(larger->getNumNodes(), 10);
    ContinuousMediaMechanicsObject* noElements = objectOn(new Mesh(), std::vector<double>(6, 0.0));
    auto* bc = new BoundaryCondition();
    struct Refused {
        const char* what;
        Root* object;
        Root* sub;
        // -86 is for valid handles whose meshes do not fit together; -133 is for a handle that is
        // dead, null or of the wrong kind.
        int error;
    } refused[] = {
        {"a sub-mesh past the object's nodes", o, larger, -86},
        {"an object mesh without elements", noElements, m, -86},
        {"not an object", m, m, -133},
        {"not a mesh", o, bc, -133},
        {"a dead object", reinterpret_cast<Root*>(0x10), m, -133},
        {"a null sub-mesh", o, nullptr, -133},
    };
    for (const Refused& c : refused) {
        EXPECT_EQ(pherin_make_decoded_controller_from_sub_mesh(c.object, c.sub), nullptr) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
}

TEST_F(FemApi, ViewRecordsAndTheirErrors)
{
    // The viewer is a working script, so a missing shown.mesh points to a view that was not
    // started rather than to a viewer that could not run.
    Env viewer("PHERIN_MESH_VIEWER", viewerScript());
    Mesh* m = quad();
    ASSERT_NE(m, nullptr);
    ContinuousMediaMechanicsObject* o = objectOn(m, std::vector<double>(24, 0.0));
    auto* bc = new BoundaryCondition();
    struct Case {
        const char* what;
        std::vector<Arg> record;
        int result;
        // Part of the message. The argument count in it leaves out the keyword: "mesh" with a
        // handle and a number is reported as got 2, expected 1.
        const char* detail;
    } cases[] = {
        {"not a keyword first", {P(m), P(m)}, -1, "expecting a string or symbol as first argument"},
        {"an unknown keyword", {S("picture"), P(m)}, -1, "object (picture) unknown"},
        {"three arguments", {S("mesh"), P(m), I(1)}, -1, "got 2, expected 1"},
        {"a dead mesh", {S("mesh"), P(reinterpret_cast<void*>(0x10))}, -1, "valid object"},
        {"an object as a mesh", {S("mesh"), P(o)}, -80, "expected a mesh"},
        {"a mesh as an object", {S("object"), P(m)}, -80, "continuous media mechanics object"},
        {"a boundary condition's mode", {S("mode"), P(bc), I(0)}, -80, "continuous media mechanics object"},
        {"a mode that is not a number", {S("mode"), P(o), S("first")}, -80, "expected a mode number"},
        {"a mode the object lacks", {S("mode"), P(o), I(1)}, -126, "mode 1"},
        {"a negative mode", {S("mode"), P(o), I(-1)}, -126, "mode -1"},
        {"no frames", {S("mode"), P(o), I(0), I(0)}, -79, "0 frames"},
        {"a scale that is not a number", {S("mode"), P(o), I(0), I(1), I(1), S("big")}, -80, "a scale"},
        {"a movie that is not one", {S("movie"), P(m)}, -80, "expected a movie as argument"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view(c.record), c.result) << c.what;
        // A code below -1 must also be the last error. For a result of -1 this compares
        // lastError() with itself, so what holds such rows is the sign check on the next line.
        EXPECT_EQ(lastError(), c.result < -1 ? c.result : lastError()) << c.what;
        EXPECT_LT(lastError(), 0) << c.what;
        EXPECT_NE(std::string(detail()).find(c.detail), std::string::npos) << c.what << ": " << detail();
    }
    EXPECT_EQ(view({}), -1);
    EXPECT_EQ(pherin_view(nullptr), -1);
    EXPECT_FALSE(fs::exists(shown()));
    // Only the object: nothing is shown.
    EXPECT_EQ(view({S("mode"), P(o)}), 0);
    EXPECT_EQ(lastError(), 0);
    // Gives a viewer that was started after all 100 ms to write its file before its absence is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(shown()));
    // The keyword in any case: the viewer gets the mesh text.
    EXPECT_EQ(view({S("MESH"), P(m)}), 0);
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(waitShown(), textOf(*m));
}

// A viewer that cannot be started makes the view call itself fail, and the program's name reaches
// the error text so that the user can see which one was tried.
TEST_F(FemApi, ViewAnswersTheViewersFailure)
{
    Env viewer("PHERIN_MESH_VIEWER", (dir / "no-such-viewer").string());
    Mesh* m = quad();
    ASSERT_NE(m, nullptr);
    // Only the sign is fixed, not the exact code.
    EXPECT_LT(view({S("mesh"), P(m)}), 0);
    EXPECT_LT(lastError(), 0);
    EXPECT_NE(errText().find("no-such-viewer"), std::string::npos) << errText();
}

TEST_F(FemApi, ObjectAndModeViews)
{
    Env viewer("PHERIN_MESH_VIEWER", viewerScript());
    Mesh* m = quad();
    ASSERT_NE(m, nullptr);
    // One mode lifting the third corner (unknown 2 of node 2) by 3 units and
    // moving the first along x by 1.5.
    std::vector<double> shape(24, 0.0);
    // Unknowns are stored node by node, six each, so unknown u of node n is entry n x 6 + u. Entry
    // 14 is the z movement of node 2, the corner (1,1,0).
    shape[2 * 6 + 2] = 3.0;
    shape[0] = -1.5;
    ContinuousMediaMechanicsObject* o = objectOn(m, shape);
    Rec edgeNodes{S("restrict-edge"), P(m), Open(), I(1), I(2), Close()};
    Mesh* edge = static_cast<Mesh*>(static_cast<Root*>(pherin_make_mesh(edgeNodes.a)));
    ASSERT_NE(edge, nullptr);
    o->addDirichlet(*edge, 0x3f);
    std::ostringstream dirichlet;
    // The object has just this one condition, so front() is the one added above. Its own text is
    // the reference that the views are compared with.
    o->getBoundaryConditions().front()->writeDirichlet(dirichlet);
    ASSERT_FALSE(dirichlet.str().empty());

    // At rest: the mesh text, then the Dirichlet text.
    EXPECT_EQ(view({S("object"), P(o)}), 0);
    EXPECT_EQ(waitShown(), textOf(*m) + dirichlet.str());
    // Removed so that the next wait gets the new view and not this one.
    fs::remove(shown());

    // A mode, displaced at a scale given and at the automatic one (the
    // largest displacement a tenth of the unit square's extent).
    struct Scale {
        std::vector<Arg> record;
        // What the shape values are multiplied by. For the automatic case the largest value is 3,
        // so the factor is 0.141421 / 3, about 0.0471: node 2 rises by 0.1414 and node 0 moves by
        // -0.0707 along x.
        double factor;
    } scales[] = {
        {{S("mode"), P(o), I(0), I(2), I(3), D(0.5)}, 0.5},
        // A tenth of the square's diagonal over the largest shape value
        // (the text holds six significant digits).
        {{S("mode"), P(o), I(0)}, std::sqrt(2.0) / 30.0},
    };
    for (const Scale& s : scales) {
        EXPECT_EQ(view(s.record), 0);
        EXPECT_EQ(lastError(), 0);
        const std::string text = waitShown();
        ASSERT_FALSE(text.empty());
        fs::remove(shown());
        std::istringstream in(text);
        auto* back = new Mesh();
        // The Dirichlet text follows the mesh in the same stream, and the reader must still accept
        // the mesh in front of it.
        ASSERT_TRUE(back->read(in)) << text;
        const Nodes& rest = *m->getNodes();
        const Nodes& moved = *back->getNodes();
        ASSERT_EQ(moved.count(), 4);
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 3; ++c) {
                // Of a node's six unknowns only the first three are movements along x, y and z, so
                // c stops at 2.
                const double u = shape[std::size_t(k) * 6 + std::size_t(c)];
                // The tolerance allows for the rounded text: 0.1414214 printed as 0.141421 is off
                // by about 4e-7.
                EXPECT_NEAR(moved.coordinate(k, c), rest.coordinate(k, c) + s.factor * u, 1e-6) << k << " " << c;
            }
        EXPECT_NE(text.find(dirichlet.str()), std::string::npos);
        delete back;
    }
    // The object's own mesh did not move.
    EXPECT_EQ(m->getNodes()->coordinate(2, 2), 0.0);

    // An object without a mesh has nothing to show.
    auto* bare = new ContinuousMediaMechanicsObject();
    EXPECT_EQ(view({S("object"), P(bare)}), -80);
    EXPECT_NE(std::string(detail()).find("no mesh"), std::string::npos) << detail();
}

} // namespace

namespace {

// Scripts reach the boundary condition, material and decoded controller
// calls by name.
TEST_F(FemApi, CatalogueCallsByName)
{
    Mesh* m = quad();
    ASSERT_NE(m, nullptr);
    ContinuousMediaMechanicsObject* o = objectOn(m, std::vector<double>(24, 0.0));
    // Execute hands results back through i and p; a call that makes an object leaves its handle in
    // p.
    int i = 0;
    void* p = nullptr;
    Rec condition{P(m), D(0), D(0), D(1)};
    EXPECT_EQ(Catalog::execute("pherin_make_boundary_condition", condition.a, i, p), 0);
    // The dynamic cast checks that the handle really is of this kind, which the static casts in
    // the tests above take for granted.
    auto* b = dynamic_cast<BoundaryCondition*>(static_cast<Root*>(p));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getDirection().size(), 3u);

    // The two parameters of the C call become one record, in the same order: the object, then the
    // sub-mesh.
    Rec handles{P(o), P(m)};
    // Cleared so that the handle of the boundary condition cannot pass for the result of the next
    // call.
    p = nullptr;
    EXPECT_EQ(Catalog::execute("pherin_make_decoded_controller_from_sub_mesh", handles.a, i, p), 0);
    auto* c = dynamic_cast<Controller*>(static_cast<Root*>(p));
    ASSERT_NE(c, nullptr);
    // Entry 23 is the last of 4 nodes x 6 unknowns = 24, each weighing 1/24.
    EXPECT_DOUBLE_EQ(c->getValue()->element(23), 1.0 / 24.0);

    Rec material{I(1)};
    // Set to a real object beforehand, so the null found afterwards must have been written by the
    // call.
    p = o;
    Catalog::execute("pherin_make_material", material.a, i, p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(lastError(), -1);
}


// View files: the name's suffix, the text at rest and displaced, and what
// refuses to be written.
TEST_F(FemApi, SavedViews)
{
    Mesh* m = quad();
    ASSERT_NE(m, nullptr);
    std::vector<double> shape(24, 0.0);
    shape[2 * 6 + 2] = 2.0;
    ContinuousMediaMechanicsObject* o = objectOn(m, shape);
    std::ostringstream written;
    o->writeMesh(written);
    EXPECT_EQ(written.str(), textOf(*m));
    std::ostringstream field, none;
    o->writeScalarField(field, vec({1.5, -2, 1.0 / 3.0}));
    // The third number of the header is the count of values, 3 here and 0 for the empty vector.
    // The values follow one per line with six significant digits.
    EXPECT_EQ(field.str(), "3 1 3 2\n1.5\n-2\n0.333333\n");
    o->writeScalarField(none, DoubleVector());
    EXPECT_EQ(none.str(), "3 1 0 2\n");
    struct Name {
        std::string given, file;
    } names[] = {
        {"a.mesh", "a.mesh"},
        {"a", "a.mesh"},
        {"a.mesh.b", "a.mesh.b.mesh"},
        {"a.mesh.mesh", "a.mesh.mesh.mesh"},
    };
    // The names "a.mesh" and "a" lead to the same file, so the second save also has to overwrite
    // the first.
    for (const Name& n : names) {
        const fs::path given = dir / n.given;
        EXPECT_EQ(o->saveView(given.c_str(), false, 0, 0.0), 0) << n.given;
        EXPECT_EQ(slurp(dir / n.file), textOf(*m)) << n.given;
    }
    // Displaced at the scale given: node 2 rises by 0.25 x 2.
    ASSERT_EQ(o->saveView((dir / "moved").c_str(), true, 0, 0.25), 0);
    std::ifstream in(dir / "moved.mesh");
    auto* back = new Mesh();
    ASSERT_TRUE(back->read(in));
    EXPECT_NEAR(back->getNodes()->coordinate(2, 2), 0.5, 1e-12);
    // Node 1 has only zeros in the shape, so it must stay down while node 2 rises.
    EXPECT_EQ(back->getNodes()->coordinate(1, 2), 0.0);
    delete back;
    // Shapes too small to scale: the rest shape.
    ContinuousMediaMechanicsObject* still = objectOn(m, std::vector<double>(24, 1e-22));
    ASSERT_EQ(still->saveView((dir / "still").c_str(), true, 0, 0.0), 0);
    EXPECT_EQ(slurp(dir / "still.mesh"), textOf(*m));

    // Has a mesh but no field. The mesh alone would be enough for a view at rest, so the refusal
    // below comes from asking for a mode.
    auto* noModes = new ContinuousMediaMechanicsObject();
    noModes->setMesh(m);
    struct Refused {
        const char* what;
        ContinuousMediaMechanicsObject* object;
        std::string name;
        bool withMode;
        int error;
    } refused[] = {
        {"no modes", noModes, (dir / "none").string(), true, -131},
        {"a folder that does not exist", o, (dir / "no-folder" / "v").string(), false, -42},
        {"no name", o, "", false, -79},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(r.object->saveView(r.name.c_str(), r.withMode, 0, 0.0), r.error) << r.what;
        EXPECT_EQ(lastError(), r.error) << r.what;
    }
    // The refusal must come before the file is created.
    EXPECT_FALSE(fs::exists(dir / "none.mesh"));
}


// A mode or a static displacement moves a copy of a mesh as its elements'
// kind allows; a mesh read from text becomes the object's own.
TEST_F(FemApi, ModesAndStressesMoveMeshesAndReadMeshReplacesTheMesh)
{
    Mesh* square = quad();
    ASSERT_NE(square, nullptr);
    // Node 2 of the shell rises by 2; its rotations (entries 3 to 5) are no
    // positions and move nothing.
    std::vector<double> shape(24, 0.0);
    shape[2 * 6 + 2] = 2.0;
    shape[2 * 6 + 3] = 7.0;
    ContinuousMediaMechanicsObject* o = objectOn(square, shape);
    // A copy is moved so that the square can serve as the unmoved reference.
    auto* copy = new Mesh(*square);
    // Node 2 rises by 0.5 x 2 = 1. The 7 in entry 15, scaled or not, must not show up anywhere.
    ASSERT_EQ(o->addModeToMesh(0, 0.5, *copy), 0);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(copy->getNodes()->coordinate(k, c),
                      square->getNodes()->coordinate(k, c) + (k == 2 && c == 2 ? 1.0 : 0.0))
                << k << " " << c;
    // A static displacement over the degrees of freedom (6 per node).
    DoubleVector stress(24u);
    stress.set(1 * 6 + 0, 0.25);
    stress.set(1 * 6 + 4, 9.0);
    // Added to the copy as it stands, on top of the mode, and with no scale: node 1 goes from x =
    // 1 to 1.25. Entry 10, the 9, is a rotation and leaves the position alone.
    ASSERT_EQ(o->addPreStressToMesh(stress, *copy), 0);
    EXPECT_EQ(copy->getNodes()->coordinate(1, 0), 1.25);
    EXPECT_EQ(copy->getNodes()->coordinate(1, 1), 0.0);
    // Refused, the mesh unchanged.
    const std::string before = textOf(*copy);
    EXPECT_EQ(o->addModeToMesh(1, 1.0, *copy), -126);
    EXPECT_EQ(o->addModeToMesh(-1, 1.0, *copy), -126);
    // A scale that is not a number is refused up front, since it would turn every coordinate it
    // touched into NaN.
    EXPECT_EQ(o->addModeToMesh(0, std::nan(""), *copy), -79);
    // One entry short of the 4 x 6 = 24 the mesh needs.
    EXPECT_EQ(o->addPreStressToMesh(DoubleVector(23u), *copy), -85);
    EXPECT_EQ(textOf(*copy), before);
    delete copy;
    // A beam mesh shows its modes at rest.
    constexpr double kEnds[6] = {0, 0, 0, 1, 0, 0};
    Mesh* beam = make({S("edge"), I(2), I(3), M(kEnds)});
    ASSERT_NE(beam, nullptr);
    const std::string rest = textOf(*beam);
    // The call answers 0, not an error, although it leaves the beam as it was.
    ASSERT_EQ(o->addModeToMesh(0, 3.0, *beam), 0);
    EXPECT_EQ(textOf(*beam), rest);

    // readMesh: the text of another mesh becomes the object's mesh; text
    // that holds no mesh leaves the object as it was.
    std::istringstream twoSquares(textOf(*twoQuads()));
    ASSERT_EQ(o->readMesh(twoSquares), 0);
    ASSERT_NE(o->getMesh(), nullptr);
    // The object holds a different Mesh after a successful read, so a pointer from an earlier
    // getMesh() is no longer its mesh and must be fetched again.
    EXPECT_NE(o->getMesh(), square);
    EXPECT_EQ(o->getMesh()->getNumNodes(), 6);
    EXPECT_EQ(o->getMesh()->getNumElements(), 2);
    Mesh* kept = o->getMesh();
    std::istringstream nothing("MeshVersionFormatted 1\nVertices\n-3\n");
    // The negative vertex count is refused, and the check below compares pointers: the object must
    // keep the very same mesh, not an equal one.
    EXPECT_EQ(o->readMesh(nothing), -20);
    EXPECT_EQ(o->getMesh(), kept);
}

// Motion frames: their names from the object's identifier, kept inside the
// output folder, and their text.
TEST_F(FemApi, MotionFrames)
{
    Mesh* m = quad();
    ASSERT_NE(m, nullptr);
    ContinuousMediaMechanicsObject* o = objectOn(m, std::vector<double>(24, 0.0));
    // The folder passed to pherin_initialize in SetUp; frame names are full paths that start with
    // it.
    const std::string out = (dir / "out").string();
    struct Name {
        // Spaces and slashes become underscores, as in "a b/c" to "a_b_c". An identifier
        // containing ".." is refused outright, and so is one of 300 letters, longer than the 255
        // bytes common file systems allow for a name.
        std::string id;
        // Padded with zeros to at least three digits: 7 becomes 007, while 1234 keeps all four.
        unsigned frame;
        std::string file; // empty: refused
    } names[] = {
        {"plate", 7, "cinema_plate.007.mesh"},
        {"plate", 1234, "cinema_plate.1234.mesh"},
        {"a b/c", 0, "cinema_a_b_c.000.mesh"},
        {"../x", 1, ""},
        {"a..b", 1, ""},
        {std::string(300, 'p'), 1, ""},
    };
    for (const Name& n : names) {
        o->setID(n.id.c_str());
        std::string name;
        const int r = o->frameFileName(n.frame, name);
        if (n.file.empty()) {
            EXPECT_EQ(r, -1) << n.id;
            EXPECT_EQ(lastError(), -1) << n.id;
            EXPECT_TRUE(name.empty()) << n.id;
            // Taking the frame has to fail for the same identifiers as naming it, so that nothing
            // is written under a refused name.
            EXPECT_EQ(o->snapshot(n.frame), -1) << n.id;
        } else {
            EXPECT_EQ(r, 0) << n.id;
            EXPECT_EQ(name, out + "/" + n.file);
        }
    }
    // The loop ended on a refused identifier, so a valid one is set again before the frame is
    // taken.
    o->setID("plate");
    ASSERT_EQ(o->snapshot(3), 0);
    EXPECT_EQ(slurp(dir / "out" / "cinema_plate.003.mesh"), textOf(*m)); // at rest: no motion yet
    // The identifier "../x" must leave nothing in the folder above the output folder.
    EXPECT_FALSE(fs::exists(dir / "x.001.mesh"));
    EXPECT_FALSE(fs::exists(dir / "cinema_..") );
}


// At rest, the faces a boundary condition holds are written marked; the
// object's own mesh keeps its domains.
TEST_F(FemApi, RestViewsMarkTheFixedFaces)
{
    Mesh* m = twoQuads();
    ASSERT_NE(m, nullptr);
    ContinuousMediaMechanicsObject* o = objectOn(m, std::vector<double>(36, 0.0));
    Rec faceNodes{S("restrict-quadrilateral"), P(m), Open(), I(1), I(2), I(3), I(4), Close()};
    Mesh* face = static_cast<Mesh*>(static_cast<Root*>(pherin_make_mesh(faceNodes.a)));
    ASSERT_NE(face, nullptr);
    // Nodes 1 to 4 are the corners of the first square, so the face covers just one of the two
    // elements.
    ASSERT_EQ(face->getNumElements(), 1);
    o->addDirichlet(*face, 0x3f);
    // Taken before any view is saved, to show later that marking did not reach the object's own
    // mesh.
    const std::vector<int> before = {m->element(0)->domain, m->element(1)->domain};
    for (bool withMode : {false, true}) {
        const fs::path file = dir / (withMode ? "mode.mesh" : "rest.mesh");
        // The shape is all zeros, so a scale of 1 moves nothing and the two files can differ only
        // in the marks.
        ASSERT_EQ(o->saveView(file.c_str(), withMode, 0, 1.0), 0);
        std::ifstream in(file);
        auto* back = new Mesh();
        ASSERT_TRUE(back->read(in));
        ASSERT_EQ(back->getNumElements(), 2);
        int marked = 0;
        for (int e = 0; e < 2; ++e) {
            // The four node indexes are copied and sorted because the face is recognised by which
            // nodes it has, whatever corner its list starts from.
            std::vector<int> k(&back->element(e)->indices[0], &back->element(e)->indices[0] + 4);
            std::sort(k.begin(), k.end());
            const bool fixedFace = k == std::vector<int>{0, 1, 2, 3};
            marked += back->element(e)->domain == -1;
            // The mark is domain -1. It is expected only on the fixed face and only at rest; the
            // other element, and both elements in the mode view, keep the domain they had.
            EXPECT_EQ(back->element(e)->domain, fixedFace && !withMode ? -1 : before[std::size_t(e)]) << e;
        }
        EXPECT_EQ(marked, withMode ? 0 : 1);
        delete back;
    }
    EXPECT_EQ(m->element(0)->domain, before[0]);
    EXPECT_EQ(m->element(1)->domain, before[1]);
}

} // namespace
