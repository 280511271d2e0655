// Finite-element objects and boundary conditions: the saved object file
// read back and saved again, the loss law, the boundary conditions' forces,
// constraint vectors, constraint fields and mesh-file sections, and files
// of junk or cut short.
#include "shell_fixture.h"

#include "physics/BoundaryCondition.h"
#include "physics/ContinuousMediaMechanicsObject.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace phystest;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p)
{
    // Binary mode keeps the bytes as they are on disk, which the byte-for-byte comparisons rely
    // on. A file that cannot be opened yields an empty string, not an error.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class FiniteElementObject : public Physics {
protected:
    void SetUp() override
    {
        Physics::SetUp();
        // The process id keeps test programs running at the same time out of each other's
        // directory. Tests within one process reuse the name, which works because TearDown removes
        // the directory each time.
        dir = fs::temp_directory_path() / ("fem-object-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a failed removal cannot stop the base
        // class from being torn down.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        Physics::TearDown();
    }
    Mesh* make(const std::vector<Arg>& args)
    {
        Rec r(args);
        // Going through Root lets the second cast adjust the address where Mesh and its base do
        // not start at the same place. The result can be null when the command is refused, so
        // callers check it and print detail().
        return static_cast<Mesh*>(static_cast<Root*>(pherin_make_mesh(r.a)));
    }
    // An object holding the 6 lowest modes of a cantilever 4 x 2 plate.
    ContinuousMediaMechanicsObject* plateObject()
    {
        // The plate has 4 x 2 = 8 elements and 5 x 3 = 15 nodes. Null is returned if the mesh or
        // any of the six modes is missing, so tests must check the result before use.
        Mesh* m = plateMesh(0.4, 0.2, 4, 2);
        if (!m) return nullptr;
        const Domains d = material(70e9, 0.3, 2700, 0.005);
        const Nodes& nodes = *m->getNodes();
        // The condition ignores the component and looks at x alone: all unknowns of the three
        // nodes on the edge x = 0 are held.
        Modes modes = solveModes(ctx, *m, d, 6, [&](int k, int) { return nodes.coordinate(k, 0) < 1e-9; });
        if (modes.count != 6) return nullptr;
        auto* o = new ContinuousMediaMechanicsObject();
        o->setMesh(m);
        DoubleVector f(6u);
        for (int i = 0; i < 6; ++i) f.set(i, modes.hz[std::size_t(i)]);
        // Losses that differ per mode make it visible whether these values or the object's own end
        // up in a saved file.
        const double losses[6] = {1, 2, 3, 4, 5, 6};
        const unsigned dofs = modes.shapes.getColumns();
        // The free and the full number of columns are the same here, so no values of constrained
        // unknowns follow the free ones.
        o->field().set(6, dofs, dofs, &f, &modes.shapes, losses);
        o->initialize();
        return o;
    }
    fs::path dir;
};

TEST_F(FiniteElementObject, SaveReadBackSaveAgainIsByteIdentical)
{
    ContinuousMediaMechanicsObject* o = plateObject();
    ASSERT_NE(o, nullptr) << detail();
    const fs::path first = dir / "plate.txt", second = dir / "again.txt";
    // The geometry text passed in does not reach the file: the header names the object's own kind
    // instead, which the checks below confirm.
    o->save(first.c_str(), "ignored geometry");
    const std::string text = slurp(first);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    ASSERT_EQ(text.rfind("@ geometry info: continuous_media_mechanics \nMeshVersionFormatted 1\n", 0), 0u) << text.substr(0, 200);
    EXPECT_EQ(text.find("ignored geometry"), std::string::npos);
    EXPECT_NE(text.find("number_of_modes: 6\n"), std::string::npos);
    // The constructor reads from an open file and leaves closing it to the caller. The checks
    // after fclose show that the object keeps nothing that depends on the stream.
    std::FILE* f = std::fopen(first.c_str(), "r");
    ASSERT_NE(f, nullptr);
    auto* back = new ContinuousMediaMechanicsObject(f);
    std::fclose(f);
    ASSERT_NE(back->getMesh(), nullptr);
    EXPECT_TRUE(back->isValid());
    EXPECT_EQ(back->getMesh()->getNumNodes(), o->getMesh()->getNumNodes());
    EXPECT_EQ(back->getMesh()->getNumElements(), 8);
    EXPECT_EQ(back->getField().getNumModes(), 6u);
    EXPECT_EQ(back->getField().fullModeShapes.getColumns(), back->getField().modeShapes.getColumns());
    // The frequency has gone through decimal text, so it is compared with a tolerance and not
    // exactly.
    EXPECT_NEAR(back->getField().frequencies.element(0), o->getFrequency(0), 1e-8);
    // The losses saved are the object's own (its field's are not taken in).
    EXPECT_EQ(back->getField().losses.element(5), o->getLoss(5));
    EXPECT_FALSE(back->isFluid());
    back->save(second.c_str(), nullptr);
    // Equal bytes are a stricter demand than equal values: each number must print the same after
    // being read, and sections must keep their order.
    EXPECT_EQ(slurp(second), text);
}

TEST_F(FiniteElementObject, LossLaw)
{
    // For a solid with a mesh the loss is a + b f^2 1e-6 = 0.5 + 2 * 0.01 = 0.52. Without a mesh
    // the same sum is multiplied by pi, about 1.634. For a fluid at 100 Hz, b is weighted by 10,
    // giving 20.5.
    const struct {
        const char* name;
        bool mesh, fluid;
        double want; // for a = 0.5, b = 2, f = 100 Hz
    } table[] = {
        {"no mesh", false, false, 3.141592653589793 * (0.5 + 2 * 1e4 * 1e-6)},
        {"with a mesh", true, false, 0.5 + 2 * 1e4 * 1e-6},
        {"fluid", true, true, 0.5 + 2 * 10.0},
    };
    // Two of the three objects are given this one mesh in turn, so it has to survive the
    // destruction of the first.
    Mesh* m = plateMesh(1, 1, 1, 1);
    for (const auto& c : table) {
        ContinuousMediaMechanicsObject o;
        if (c.mesh) o.setMesh(m);
        o.setFluid(c.fluid);
        DoubleVector f = vec({100.0});
        // The mode shape has no part in the loss law; it is there because the field is set with
        // frequencies, shapes and losses together.
        DoubleMatrix shapes(1, 2);
        const double loss = 0;
        o.field().set(1, 2, 2, &f, &shapes, &loss);
        o.initialize();
        o.computeLosses(0.5, 2.0);
        EXPECT_NEAR(o.getLoss(0), c.want, 1e-12) << c.name;
    }
}

TEST_F(FiniteElementObject, ObjectTextAndFluidFlag)
{
    // No element: no fluid line even for a fluid.
    ContinuousMediaMechanicsObject empty;
    auto* bare = new Mesh();
    empty.setMesh(bare);
    empty.setFluid(true);
    std::ostringstream a;
    a << empty;
    EXPECT_EQ(a.str().find("fluid"), std::string::npos);
    // A fluid object's file is read back as a fluid, and a force before any
    // constraint makes the one boundary condition both go to.
    ContinuousMediaMechanicsObject o;
    o.setMesh(plateMesh(1, 1, 1, 1));
    o.setFluid(true);
    // The mask 1 selects component 0 of node 0. No boundary condition exists yet, so the force has
    // to create the one that the constraint joins below.
    EXPECT_EQ(o.addForceNeuman(0, 1, 1.0), 0);
    Mesh* corner = make({S("restrict-point"), P(o.getMesh()), I(1)});
    ASSERT_NE(corner, nullptr) << detail();
    // The mask 7 has bits 0, 1 and 2 set, the first three components. It still counts as one
    // constraint, since the count goes by constraint meshes and not by components.
    o.addDirichlet(*corner, 7);
    ASSERT_EQ(o.getBoundaryConditions().size(), 1u);
    EXPECT_EQ(o.getBoundaryConditions()[0]->getNumDirichlet(), 1);
    const fs::path p = dir / "fluid.txt";
    o.save(p.c_str(), nullptr);
    const std::string text = slurp(p);
    // The section gives the number of corners and then their node numbers from 1, so the single
    // restricted point reads 1 and 1.
    EXPECT_NE(text.find("Corners\n1\n1\n"), std::string::npos);
    EXPECT_NE(text.find("fluid\n @"), std::string::npos);
    std::FILE* f = std::fopen(p.c_str(), "r");
    ContinuousMediaMechanicsObject back(f);
    std::fclose(f);
    EXPECT_TRUE(back.isFluid());
    // The corners were written to the file, but reading does not turn them back into boundary
    // conditions. Without any, the static solution is an empty vector.
    EXPECT_TRUE(back.getBoundaryConditions().empty());
    EXPECT_EQ(back.computeStatic().size(), 0u);
}

// Junk, counts that do not match and a saved file cut anywhere: an error,
// never a crash, and never a mode that is not a number.
TEST_F(FiniteElementObject, BadFiles)
{
    ContinuousMediaMechanicsObject* o = plateObject();
    ASSERT_NE(o, nullptr);
    const fs::path good = dir / "good.txt";
    o->save(good.c_str(), nullptr);
    const std::string text = slurp(good);
    // Besides plain junk, one case announces a negative number of vertices and another three modes
    // while giving data for one.
    std::vector<std::string> cases = {"", "junk", "@ @ @", "MeshVersionFormatted 1\nDimension 3\nVertices\n-4\nEnd\n@\n",
                                      "@ x @\n\nModal_data_for_Pherin_object:\n\nnumber_of_modes: 3\nnumber_of_points: 2\n"
                                      "freq0_Hz: 1 abs0_1/s: 1\n"};
    // Cuts the good file at about a hundred evenly spaced places, starting with nothing at all.
    // The step is at least 1, since a step of 0 for a short text would never end the loop.
    for (std::size_t cut = 0; cut < text.size(); cut += std::max<std::size_t>(1, text.size() / 97)) cases.push_back(text.substr(0, cut));
    for (const std::string& c : cases) {
        const fs::path p = dir / "bad.txt";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened again for reading.
        std::ofstream(p, std::ios::binary) << c;
        std::FILE* f = std::fopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr);
        ContinuousMediaMechanicsObject back(f);
        std::fclose(f);
        // When no modes were read the loop does nothing, and the case then tests that construction
        // and destruction survive the input.
        for (unsigned i = 0; i < back.getField().getNumModes(); ++i)
            EXPECT_TRUE(std::isfinite(back.getField().frequencies.element(int(i)))) << c.size();
    }
}

TEST_F(FiniteElementObject, MeshSaveWritesItsText)
{
    Mesh* m = plateMesh(1, 1, 2, 1);
    const fs::path p = dir / "plate.mesh";
    ASSERT_EQ(m->save(p.c_str()), 0);
    // Saving must write the same text as the stream operator, so the two ways out cannot drift
    // apart.
    std::ostringstream want;
    want << *m;
    EXPECT_EQ(slurp(p), want.str());
    std::istringstream in(slurp(p));
    Mesh back;
    EXPECT_TRUE(back.read(in));
    EXPECT_EQ(back.getNumElements(), 2);
    ctx->clearLastError();
    // The directory does not exist, so the file cannot be opened. The code is both returned and
    // left as the last error.
    EXPECT_EQ(m->save((dir / "no" / "such" / "x.mesh").c_str()), -42);
    EXPECT_EQ(lastError(), -42);
}

// ---------------------------------------------------------------- accesses

TEST_F(FiniteElementObject, AccessWeights)
{
    // A 2 x 2 plate in the x-y plane, corners counter-clockwise from +z.
    ContinuousMediaMechanicsObject o;
    o.setMesh(plateMesh(2, 2, 2, 2)); // 9 nodes
    const unsigned dofs = 6 * 9;
    using O = ContinuousMediaMechanicsObject;
    // The dimension is how many numbers the location needs: a node for the normal, a node and
    // three direction components for the basic access. A type that this object does not support
    // gives -1.
    EXPECT_EQ(o.getAccessDimension(kAccessNormal), 1);
    EXPECT_EQ(o.getAccessDimension(O::kAccessBasic), 4);
    EXPECT_EQ(o.getAccessDimension(kAccessLong), -1);
    auto weights = [&](int type, std::initializer_list<double> at) {
        DoubleVector loc = vec(at), w(dofs);
        // Filling with 7 first exposes entries that userToObjCoords leaves untouched, because it
        // must set the whole vector and not only the nodes it uses.
        w.fill(7.0);
        ctx->clearLastError();
        o.userToObjCoords(type, &loc, &w);
        std::vector<double> out;
        for (unsigned i = 0; i < dofs; ++i) out.push_back(w.element(int(i)));
        return out;
    };
    // Weights are stored node by node with six components each, and node counts from 0 here. User
    // node 5 is therefore node 4, the centre of the plate, and its z weight is entry 26.
    auto component = [](const std::vector<double>& w, int node, int c) { return w[std::size_t(node * 6 + c)]; };
    // The node normal of a flat plate is +z.
    const auto n = weights(kAccessNormal, {5});
    EXPECT_NEAR(component(n, 4, 2), 1.0, 1e-12);
    EXPECT_EQ(component(n, 4, 0), 0.0);
    // trans0 and trans1: perpendicular to the normal and to each other.
    const auto t0 = weights(kAccessTrans0, {5, 6});
    const auto t1 = weights(kAccessTrans1, {5, 6});
    // The second number of the location, 6, is the node that sets the direction. The dot products
    // with the normal and between the two directions must vanish.
    double along = 0, cross = 0;
    for (int c = 0; c < 3; ++c) {
        along += component(t0, 4, c) * component(n, 4, c);
        cross += component(t0, 4, c) * component(t1, 4, c);
    }
    double length = 0;
    for (int c = 0; c < 3; ++c) length += component(t0, 4, c) * component(t0, 4, c);
    EXPECT_NEAR(length, 1.0, 1e-12);
    EXPECT_NEAR(along, 0.0, 1e-12);
    EXPECT_NEAR(cross, 0.0, 1e-12);
    // point-at-quad: the shape values times the normal.
    const auto q = weights(O::kAccessPointAtQuad, {1, 0, 0});
    // The location names element 1 and its centre, r = s = 0. The shape values add up to 1 there,
    // and with a normal along z so do the z weights over all nodes.
    double total = 0;
    for (int k = 0; k < 9; ++k) total += component(q, k, 2);
    EXPECT_NEAR(total, 1.0, 1e-12);
    const auto b = weights(O::kAccessBasic, {2, 0, 3, 4});
    // The location is node 2 and the direction (0, 3, 4). The direction is scaled to unit length,
    // giving 3 / 5 and 4 / 5 at node index 1.
    EXPECT_NEAR(component(b, 1, 1), 0.6, 1e-12);
    EXPECT_NEAR(component(b, 1, 2), 0.8, 1e-12);
    // A point on a node: every weight finite.
    for (double w : weights(O::kAccessXyz, {1, 1, 0})) EXPECT_TRUE(std::isfinite(w));

    // Nodes and elements are numbered from 1, so 0 is refused just like 10 of 9 nodes or 5 of 4
    // elements. A wrong node gives -86 with the node count, except in the basic access, which
    // answers -1 with its own text.
    const struct {
        const char* name;
        int type;
        std::vector<double> at;
        int code;
        const char* text;
    } refused[] = {
        {"normal at node 0", kAccessNormal, {0}, -86, "number of nodes : 9"},
        {"normal past the last node", kAccessNormal, {10}, -86, "number of nodes : 9"},
        {"trans0 towards node 0", kAccessTrans0, {5, 0}, -86, "number of nodes : 9"},
        {"basic at node 0", O::kAccessBasic, {0, 1, 0, 0}, -1, "invalid node number for basic access"},
        {"point-at-quad 0.5", O::kAccessPointAtQuad, {0.5, 0, 0}, -1, "exceeds number of elements"},
        {"point-at-quad -1", O::kAccessPointAtQuad, {-1, 0, 0}, -1, "invalid negative element index"},
        {"point-at-quad past the last", O::kAccessPointAtQuad, {5, 0, 0}, -1, "exceeds number of elements"},
    };
    for (const auto& c : refused) {
        DoubleVector loc(unsigned(c.at.size())), w(dofs);
        for (std::size_t i = 0; i < c.at.size(); ++i) loc.set(int(i), c.at[i]);
        w.fill(7.0);
        ctx->clearLastError();
        o.userToObjCoords(c.type, &loc, &w);
        EXPECT_EQ(lastError(), c.code) << c.name;
        EXPECT_NE(detail().find(c.text), std::string::npos) << c.name << ": " << detail();
        // A refused access leaves zeros and not the earlier 7s, so a caller who misses the error
        // gets no response instead of stale weights.
        for (unsigned i = 0; i < dofs; ++i) EXPECT_EQ(w.element(int(i)), 0.0) << c.name;
    }

    // A fluid object: normal is the node's own single unknown.
    ContinuousMediaMechanicsObject fluid;
    // A fluid has one unknown per node, so the same nine-node mesh needs 9 weights and not 54.
    // User node 3 is entry 2.
    fluid.setMesh(o.getMesh());
    fluid.setFluid(true);
    DoubleVector loc = vec({3}), w(9u);
    fluid.userToObjCoords(kAccessNormal, &loc, &w);
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(w.element(int(i)), i == 2 ? 1.0 : 0.0);

    // Meshes without elements, or of fewer than four nodes.
    ContinuousMediaMechanicsObject none;
    none.setMesh(new Mesh());
    DoubleVector w2(6u);
    w2.fill(3.0);
    ctx->clearLastError();
    none.userToObjCoords(kAccessNormal, &loc, &w2);
    EXPECT_EQ(lastError(), -1);
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(w2.element(int(i)), 0.0);
    static constexpr double kEdge[6] = {0, 0, 0, 2, 0, 0};
    ctrltest::Arg m{'m'};
    // The handle's pointer is not const, so the constness of the array has to be cast away to pass
    // it. The six values are two points of three coordinates.
    m.v._ptr = const_cast<double*>(kEdge);
    ContinuousMediaMechanicsObject line;
    line.setMesh(make({S("edge"), I(2), I(3), m}));
    ASSERT_NE(line.getMesh(), nullptr) << detail();
    // Two nodes of six unknowns make 12 weights. Finite values alone would also hold for all
    // zeros, hence the sum that must be positive.
    DoubleVector at = vec({0.5, 0, 0}), w3(12u);
    line.userToObjCoords(O::kAccessXyz, &at, &w3);
    double sum = 0;
    for (unsigned i = 0; i < 12; ++i) {
        EXPECT_TRUE(std::isfinite(w3.element(int(i))));
        sum += std::fabs(w3.element(int(i)));
    }
    EXPECT_GT(sum, 0.0);
}

// ---------------------------------------------------------------- boundary conditions

class Boundary : public FiniteElementObject {};

TEST_F(Boundary, ForcesAndDegreesOfFreedom)
{
    auto* b = new BoundaryCondition();
    // The force vector has nine entries, which become three nodes once three unknowns per node are
    // set. Until then a force has no place to go, and it is accepted without effect.
    b->setDim(9);
    EXPECT_EQ(b->addForceNeuman(1, 7, 2.0), 0); // no degrees of freedom yet: nothing
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(b->getForceNeuman().element(int(i)), 0.0);
    b->setNumDegreesOfFreedomPerNode(3);
    // The mask 5 has bits 0 and 2 set. Node 1 starts at entry 3, so the force lands on entries 3
    // and 5 and skips 4.
    EXPECT_EQ(b->addForceNeuman(1, 5, 2.5), 0);
    EXPECT_EQ(b->getForceNeuman().element(3), 2.5);
    EXPECT_EQ(b->getForceNeuman().element(4), 0.0);
    EXPECT_EQ(b->getForceNeuman().element(5), 2.5);
    // A node outside the vector: error 6, nothing written.
    for (int node : {3, -1, 1 << 30}) {
        // Node 3 is the first past the end. For 1 << 30, three times the node number exceeds a
        // 32-bit int, so a range test on a wrapped product could let it through.
        ctx->clearLastError();
        EXPECT_EQ(b->addForceNeuman(node, 1, 9.0), -6) << node;
        EXPECT_EQ(lastError(), -6);
    }
    for (unsigned i = 0; i < 9; ++i) EXPECT_NE(b->getForceNeuman().element(int(i)), 9.0);
    // A direction of two components against three degrees of freedom.
    auto* d = new BoundaryCondition();
    Mesh* m = plateMesh(1, 1, 1, 1);
    d->addDirichlet(m, vec({0, 2}));
    ctx->clearLastError();
    // The direction was added before the number of unknowns was known, so the mismatch can only be
    // noticed here. The error is reported, yet the new number is still taken over.
    d->setNumDegreesOfFreedomPerNode(3);
    EXPECT_EQ(lastError(), -1);
    EXPECT_NE(detail().find("(2) does not correpond to the number of degree of freedom of the element (3)"),
              std::string::npos)
        << detail();
    EXPECT_EQ(d->getNumDegreesOfFreedomPerNode(), 3);
}

TEST_F(Boundary, ConstraintVectors)
{
    Mesh* plate = plateMesh(2, 1, 2, 1); // nodes 0..5
    // The restriction counts nodes from 1, so 1, 2 and 5 are nodes 0, 1 and 4 of the plate.
    Mesh* three = make({S("restrict-point"), P(plate), Open(), I(1), I(2), I(5), Close()});
    ASSERT_NE(three, nullptr) << detail();
    auto* mask = new BoundaryCondition();
    mask->setNumDegreesOfFreedomPerNode(2);
    mask->addDirichlet(three, 1);
    const auto units = mask->computeConstraint(12);
    // Three nodes with two unknowns each give six vectors of length 12, each with a single 1. The
    // last one belongs to node 4, component 1, at entry 4 * 2 + 1 = 9.
    ASSERT_EQ(units.size(), 6u);
    for (const auto& v : units) {
        double sum = 0;
        for (unsigned i = 0; i < v.size(); ++i) sum += v.element(int(i));
        EXPECT_EQ(sum, 1.0);
    }
    EXPECT_EQ(units[5].element(9), 1.0); // node 4, component 1
    auto* dir = new BoundaryCondition();
    dir->addDirichlet(three, vec({0, 2, 4}));
    dir->setNumDegreesOfFreedomPerNode(3);
    const auto along = dir->computeConstraint(18);
    // A direction gives one vector per node instead of one per unknown. For node 1 it fills
    // entries 3 to 5 with (0, 2, 4) halved, so that the first non-zero component is 1.
    ASSERT_EQ(along.size(), 3u);
    EXPECT_EQ(along[1].element(4), 1.0);
    EXPECT_EQ(along[1].element(5), 2.0);
    EXPECT_EQ(along[1].element(3), 0.0);
}

TEST_F(Boundary, ConstraintFieldsAndMeshSections)
{
    Mesh* plate = plateMesh(2, 1, 2, 1);
    Mesh* a = make({S("restrict-point"), P(plate), Open(), I(1), I(5), Close()});
    Mesh* b = make({S("restrict-point"), P(plate), Open(), I(5), Close()});
    ASSERT_TRUE(a && b) << detail();
    auto* bc = new BoundaryCondition();
    bc->setNumDegreesOfFreedomPerNode(3);
    // Field: 18 free columns (6 nodes x 3), then the constrained values.
    Field field;
    DoubleVector f = vec({1});
    DoubleMatrix shapes(1, 30);
    // Each value equals its column number, so the output reveals which column it was taken from.
    for (unsigned j = 0; j < 30; ++j) shapes.set(0, j, double(j));
    const double loss = 0;
    field.set(1, 18, 30, &f, &shapes, &loss);
    std::ostringstream none;
    bc->writeConstraintField(none, 0, field, 1.0);
    EXPECT_EQ(none.str(), "");
    bc->addDirichlet(a, 5); // components 0 and 2
    bc->addDirichlet(b, 5); // node 4 again, same mask: consumed once
    std::ostringstream out;
    bc->writeConstraintField(out, 0, field, 2.0);
    std::istringstream in(out.str());
    // The header has four numbers, followed by a value for every component of all six nodes,
    // constrained or not.
    int dim = 0, comps = 0, count = 0, kind = 0;
    in >> dim >> comps >> count >> kind;
    EXPECT_EQ(dim, 3);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(kind, 2);
    std::vector<double> v(18);
    for (double& x : v) in >> x;
    // Constrained values are used up in order from column 18: nodes 0 and 4 take 18 to 21 for
    // components 0 and 2, each times the scale 2. Counting the repeated node 4 twice would shift
    // any constraint after it. Unconstrained components are written as 0.
    EXPECT_EQ(v[0], 2 * 18.0);
    EXPECT_EQ(v[2], 2 * 19.0);
    EXPECT_EQ(v[12], 2 * 20.0);
    EXPECT_EQ(v[14], 2 * 21.0);
    EXPECT_EQ(v[1], 0.0);
    Field empty;
    std::ostringstream nothing;
    bc->writeConstraintField(nothing, 0, empty, 1.0);
    EXPECT_EQ(nothing.str(), "");
    // File names.
    const struct {
        const char* given;
        const char* written;
    } names[] = {{"m.mesh", "m.bb"}, {"m", "m.bb"}, {"m.mesh.old", "m.bb"}};
    for (const auto& n : names) {
        EXPECT_EQ(bc->saveConstraintField((dir / n.given).c_str(), 0, field, 1.0), 0);
        EXPECT_TRUE(fs::exists(dir / n.written)) << n.given;
        fs::remove(dir / n.written);
    }
    EXPECT_EQ(bc->saveConstraintField((dir / "no" / "such" / "m.mesh").c_str(), 0, field, 1.0), -42);
    // Mesh-file sections.
    std::ostringstream corners;
    auto* pts = new BoundaryCondition();
    // Only the two restricted points appear as corners, numbered from 1 again; the plate is added
    // as a constraint too but contributes none.
    pts->addDirichlet(a, 1);
    pts->addDirichlet(plate, 1);
    pts->writeDirichlet(corners);
    EXPECT_EQ(corners.str(), "Corners\n2\n1\n5\n");
}

} // namespace
