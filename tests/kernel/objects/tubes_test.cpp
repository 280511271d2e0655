// Modal air columns: wave numbers and shapes against their formulas, the
// grid and its access weights, pitch by length, the C API's tube rule, the
// finite-element form over a mesh, and the modes a struck tube sounds.
#include "objects_fixture.h"

#include "connections/KinematicConnections.h"
#include "core/MessageManager.h"
#include "objects/Tubes.h"
#include "physics/Mesh.h"
#include "../../support/SoundMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

using namespace objtest;
using ctrltest::D;
using ctrltest::I;
using ctrltest::P;
using ctrltest::Rec;
using ctrltest::S;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kC = 340.0;
// Air constants whose product is 1 / 340^2: compressibility and density.
constexpr double kDensity = 1.2;
constexpr double kElasticity = 1.0 / (kDensity * kC * kC);

enum class Kind { ClosedClosed, ClosedOpen, OpenOpen };

struct Made {
    Tube* tube = nullptr;
    Controller* length = nullptr;
};

// The controllers follow the constructors' shared order: modes, length, elasticity, density, the
// two end radii, then the two losses. The losses default to 0, so frequency tests see undamped
// modes.
Made makeTube(Kind kind, double L, double r0, double r1, double modes, double freqLoss = 0.0, double constLoss = 0.0)
{
    Made m;
    // Kept apart from the other constants because tests change the length under a living tube, or
    // read it back after a pitch request. The remaining controllers are out of reach once this
    // function returns.
    m.length = constant({L});
    Controller* args[] = {constant({modes}), m.length,          constant({kElasticity}), constant({kDensity}),
                          constant({r0}),    constant({r1}),    constant({freqLoss}),    constant({constLoss})};
    switch (kind) {
    case Kind::ClosedClosed:
        m.tube = new ClosedClosedTube(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
        break;
    case Kind::ClosedOpen:
        m.tube = new ClosedOpenTube(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
        break;
    case Kind::OpenOpen:
        m.tube = new OpenOpenTube(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
        break;
    }
    return m;
}

// The wave number of mode i.
double waveNumber(const Tube* t, unsigned i) { return t->getFrequency(i) * 2 * kPi / kC; }

} // namespace

class Tubes : public ctrltest::Engine {
protected:
    // Relative tolerance for the precision the kernel runs in. A float carries about seven digits,
    // so 1e-6 is near the best it can promise.
    double rel() const { return isDouble() ? 1e-12 : 1e-6; }
};
CTRL_PRECISIONS(Tubes);

TEST_P(Tubes, CylindersSoundTheirSeries)
{
    // L = 0.5: closed-closed i 340 Hz (65 modes below the Nyquist cut of
    // 100 asked), closed-open (2i + 1) 170 Hz, open-open (i + 1) 340 Hz.
    const struct {
        Kind kind;
        unsigned modes;
        // The counts follow from 22050 Hz, half the rate. 22050 / 340 is 64.85, so closed-closed
        // keeps i = 0 to 64, which is 65 modes, and open-open keeps i + 1 = 1 to 64. Closed-open
        // needs 2i + 1 below 129.7, so i = 64 at 21930 Hz is its last.
        double (*hz)(unsigned);
    } cases[] = {
        {Kind::ClosedClosed, 65, [](unsigned i) { return 340.0 * i; }},
        {Kind::ClosedOpen, 65, [](unsigned i) { return 170.0 * (2 * i + 1); }},
        {Kind::OpenOpen, 64, [](unsigned i) { return 340.0 * (i + 1); }},
    };
    for (const auto& k : cases) {
        Made m = makeTube(k.kind, 0.5, 0.01, 0.01, 100);
        ASSERT_EQ(m.tube->getNumModes(), k.modes) << m.tube->getClassName();
        // The grid has as many points as modes were kept, not as many as were asked for. Other
        // tests rely on this when they pick a grid through the mode count.
        EXPECT_EQ(m.tube->getNumPoints(), k.modes);
        for (unsigned i = 0; i < k.modes; ++i)
            ASSERT_NEAR(m.tube->getFrequency(i), k.hz(i), k.hz(i) * rel() + 1e-9) << m.tube->getClassName() << " " << i;
        // The same cut as a wave number: 2 pi 22050 / 340 is about 407.5, and the last
        // closed-closed mode, 64 pi / 0.5, is about 402.1.
        EXPECT_LT(waveNumber(m.tube, k.modes - 1), kPi * 44100.0 / kC);
    }
    // Shapes: closed-closed mode 0 constant, mode 1 of opposite signs at the
    // ends; closed-open alternating at the closed end.
    Made cc = makeTube(Kind::ClosedClosed, 0.5, 0.01, 0.01, 20);
    // This local P hides the argument helper P imported above, here and in the other tests that
    // count points.
    const unsigned P = cc.tube->getNumPoints();
    EXPECT_NEAR(cc.tube->getModeShape(0, 0), cc.tube->getModeShape(0, P - 1), 1e-6);
    EXPECT_LT(cc.tube->getModeShape(1, 0) * cc.tube->getModeShape(1, P - 1), 0.0);
    Made co = makeTube(Kind::ClosedOpen, 0.5, 0.01, 0.01, 6);
    // Point 0 is the closed end, where a closed-open shape cannot vanish, so its sign is well
    // defined: positive for even modes and negative for odd ones.
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(co.tube->getModeShape(i, 0) > 0, i % 2 == 0) << i;
    // One mode: one point at s = 0 holding the normalised constant.
    Made one = makeTube(Kind::ClosedClosed, 0.5, 0.01, 0.01, 1);
    ASSERT_EQ(one.tube->getNumPoints(), 1u);
    // With P = 1 the unit norm reduces to L pi c_e (r phi)^2 = 1, so phi = 1 / sqrt(L pi c_e r^2),
    // about 29700 for these numbers.
    EXPECT_NEAR(one.tube->getModeShape(0, 0), 1.0 / std::sqrt(0.5 * kPi * kElasticity * 0.01 * 0.01),
                one.tube->getModeShape(0, 0) * 1e-6);
}

TEST_P(Tubes, ConesSolveTheirEquationsInTheirBrackets)
{
    const double L = 0.5;
    {
        Made m = makeTube(Kind::ClosedClosed, L, 0.01, 0.02, 30);
        // Y is r0 r1 / (r1 - r0)^2, here 2. It enters the closed-closed equation tan(kL) = kL / (1
        // + Y (kL)^2) checked below. A cylinder would divide by zero here, so the equation in this
        // form is for cones only.
        const double Y = 0.02 * 0.01 / (0.01 * 0.01);
        EXPECT_EQ(m.tube->getFrequency(0), 0.0);
        for (unsigned i = 1; i < m.tube->getNumModes(); ++i) {
            const double k = waveNumber(m.tube, i);
            // Each root must lie on its own branch of the tangent, centred on i pi / L. For i = 1
            // that is between pi and 3 pi with L = 0.5. The residual alone would not notice a
            // skipped or repeated root, since every root satisfies the equation.
            EXPECT_GT(k, (2.0 * i - 1) * kPi / (2 * L)) << i;
            EXPECT_LT(k, (2.0 * i + 1) * kPi / (2 * L)) << i;
            // Only a double run can meet this residual. kL reaches about 91 at mode 29, where
            // neighbouring floats are already nearly 1e-5 apart.
            if (isDouble()) {
                EXPECT_NEAR(std::tan(k * L) - k * L / (1 + Y * k * k * L * L), 0.0, 1e-8) << i;
            }
        }
    }
    {
        // Closed at the narrow end: close to the complete cone's n c / 2 (L + x0).
        const double r0 = 0.001, r1 = 0.05, x0 = L * r0 / (r1 - r0);
        // x0 is the distance from the narrow end to the missing tip of the cone, 0.5 * 0.001 /
        // 0.049, or about 0.0102 m. The complete cone is then 0.5102 m long and its first mode
        // lies near 333.2 Hz.
        Made m = makeTube(Kind::ClosedOpen, L, r0, r1, 20);
        for (unsigned i = 0; i < m.tube->getNumModes(); ++i) {
            const double k = waveNumber(m.tube, i);
            EXPECT_GT(k, (i + 0.5) * kPi / L);
            EXPECT_LT(k, (i + 1.5) * kPi / L);
            if (isDouble()) {
                // The second term is k x0, so the equation is tan(kL) = -k x0. Its right side is
                // negative, which puts the root in the lower half of the bracket above.
                EXPECT_NEAR(std::tan(k * L) + k * r0 / (r1 - r0) * L, 0.0, 1e-8) << i;
            }
        }
        // Only the low modes are compared. For small k x0 the equation gives k (L + x0) close to n
        // pi, but the approximation worsens as k x0 grows, and it is already about 0.19 at the
        // third mode.
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_NEAR(m.tube->getFrequency(i), (i + 1) * kC / (2 * (L + x0)), 0.01 * (i + 1) * kC / (2 * (L + x0)))
                << i;
    }
    {
        // Open at both ends: the cylinder's modes whatever the taper.
        Made cone = makeTube(Kind::OpenOpen, L, 0.01, 0.03, 10);
        // Pressure vanishes at both ends, so r times the pressure is a plain sine with kL = (i +
        // 1) pi, and the radii drop out.
        for (unsigned i = 0; i < 10; ++i) EXPECT_NEAR(cone.tube->getFrequency(i), 340.0 * (i + 1), 340.0 * (i + 1) * rel());
    }
    // Every kind's shapes have unit norm: (L pi c_e / P) sum (r phi)^2 = 1.
    for (Kind kind : {Kind::ClosedClosed, Kind::ClosedOpen, Kind::OpenOpen}) {
        Made m = makeTube(kind, L, 0.012, 0.03, 25);
        const unsigned P = m.tube->getNumPoints();
        for (unsigned i = 0; i < m.tube->getNumModes(); ++i) {
            double sum = 0;
            for (unsigned j = 0; j < P; ++j) {
                // Grid points sit where the shape can be nonzero. An open end has no point, a
                // closed end has one. With P = 4 the positions are 0, 1/3, 2/3, 1 for
                // closed-closed, 0, 0.25, 0.5, 0.75 for closed-open and 0.2, 0.4, 0.6, 0.8 for
                // open-open.
                const double s = kind == Kind::OpenOpen ? (j + 1.0) / (P + 1) : kind == Kind::ClosedOpen ? double(j) / P
                                                                                                         : double(j) / (P - 1);
                // The radius runs linearly from 0.012 to 0.03 with s. The shape is weighted by it
                // because the norm counts the cross-section, pi r^2, at each point.
                const double r = 0.012 + (0.03 - 0.012) * s, v = r * m.tube->getModeShape(i, j);
                sum += v * v;
            }
            EXPECT_NEAR(L * kPi * kElasticity / P * sum, 1.0, isDouble() ? 1e-9 : 1e-4) << m.tube->getClassName() << i;
        }
    }
}

TEST_P(Tubes, LossesFollowTheirLaw)
{
    Made m = makeTube(Kind::ClosedOpen, 0.5, 0.01, 0.03, 8, 2.0, 5.0);
    for (unsigned i = 0; i < 8; ++i) {
        const double f = m.tube->getFrequency(i);
        // The loss is the constant part plus a part growing with the square root of the frequency
        // and falling with the radius. 0.02 is the mean of the two end radii. Here it comes to 5 +
        // 1.02 sqrt(f), so a mode at 400 Hz would lose 25.4.
        EXPECT_NEAR(m.tube->getLoss(i), 5.0 + 2.0 * std::sqrt(f) * 340.0 * (0.00003 / 0.02), 1e-6 * (1 + f)) << i;
    }
}

TEST_P(Tubes, GridWeightsAndInterpolationLimits)
{
    // Five modes give five points at s = 0, 0.25, 0.5, 0.75 and 1. An access at 0.5 falls exactly
    // on point 2 and needs no neighbour.
    Made cc = makeTube(Kind::ClosedClosed, 0.5, 0.01, 0.01, 5);
    ASSERT_EQ(cc.tube->getNumPoints(), 5u);
    DoubleVector in(1u), out(5u);
    in.set(0, 0.5);
    cc.tube->userToObjCoords(kAccessLong, &in, &out);
    EXPECT_EQ(out.element(2), 1.0);
    EXPECT_EQ(out.element(1) + out.element(3), 0.0);
    in.set(0, 0.6);
    cc.tube->userToObjCoords(kAccessLong, &in, &out);
    // 0.6 times 4 cells is 2.4, so point 2 takes 1 - 0.4 = 0.6 and point 3 takes 0.4. The support
    // count tells readers that only two entries matter.
    EXPECT_NEAR(out.element(2), 0.6, 1e-12);
    EXPECT_NEAR(out.element(3), 0.4, 1e-12);
    EXPECT_EQ(out.supportCount, 2);

    Made oo = makeTube(Kind::OpenOpen, 0.5, 0.01, 0.01, 4);
    DoubleVector four(4u);
    in.set(0, 0.0);
    oo.tube->userToObjCoords(kAccessLong, &in, &four);
    // An open end is a legal position where the tube has no point and no pressure. All weights are
    // 0 and no error is raised, unlike the position past the end tried next.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(four.element(j), 0.0);
    EXPECT_EQ(lastError(), 0);
    in.set(0, 1.0001);
    cc.tube->userToObjCoords(kAccessLong, &in, &out);
    EXPECT_EQ(lastError(), -1);
    EXPECT_NE(detail().find("value is 1.000100"), std::string::npos) << detail();
    // A refused position clears the weights left by the earlier access at 0.6, so a stale position
    // cannot go on being used.
    for (int j = 0; j < 5; ++j) EXPECT_EQ(out.element(j), 0.0);
    ctx->clearLastError();
    EXPECT_EQ(cc.tube->getAccessDimension(kAccessLong), 1);
    EXPECT_EQ(cc.tube->getAccessDimension(kAccessNormal), -1);

    // Positions i - w_i + 2 of 2.3 and 2.9 stay in a cell; 2.5 to 4.5 cross one.
    auto at = [](unsigned i, double w) {
        DoubleVector v(6u);
        // One weight is enough to set a position. With w on point i and the rest on point i + 1,
        // the point lies at i + 1 - w, and counting from 1 adds another 1. Weight 0.7 on point 1
        // gives 2.3.
        v.set(int(i), w);
        return v;
    };
    const DoubleVector a = at(1, 0.7), b = at(1, 0.1), c = at(1, 0.5), d = at(3, 0.5);
    EXPECT_DOUBLE_EQ(cc.tube->findNonNormalizedBor(&a), 2.3);
    EXPECT_EQ(cc.tube->limitInterpolation(&a, &b, 500, nullptr, kAccessLong), 100);
    EXPECT_EQ(cc.tube->limitInterpolation(&c, &d, 300, nullptr, kAccessLong), 75);
    const DoubleVector none(6u);
    // A vector without weights has no position to start from, so the requested step count comes
    // back unchanged.
    EXPECT_EQ(cc.tube->limitInterpolation(&none, &d, 300, nullptr, kAccessLong), 300);
}

TEST_P(Tubes, PitchByLengthPutsTheFirstSoundingModeOnTheRequest)
{
    struct Case {
        Kind kind;
        double r0, r1;
        // Mode 0 of a closed-closed tube is the constant pressure at 0 Hz and has no pitch, hence
        // index 1 for that kind. The radii include cylinders, where the cone equations lose their
        // meaning, and a cone that narrows along its length.
        unsigned mode; // the first mode above 0 Hz
    } cases[] = {{Kind::ClosedClosed, 0.01, 0.01, 1}, {Kind::ClosedClosed, 0.01, 0.02, 1},
                 {Kind::ClosedClosed, 0.03, 0.01, 1}, {Kind::ClosedOpen, 0.01, 0.01, 0},
                 {Kind::ClosedOpen, 0.01, 0.03, 0},   {Kind::ClosedOpen, 0.002, 0.04, 0},
                 {Kind::OpenOpen, 0.01, 0.01, 0},     {Kind::OpenOpen, 0.01, 0.04, 0}};
    for (const Case& k : cases) {
        for (double f : {110.0, 440.0}) {
            // A fresh tube for each request, so every search starts from 0.7 m and not from the
            // length the last request left.
            Made m = makeTube(k.kind, 0.7, k.r0, k.r1, 12);
            m.tube->adjustPitch(f, kPhysLength);
            EXPECT_EQ(lastError(), 0) << detail();
            run(1); // the modes follow the new length at the next sample
            EXPECT_NEAR(m.tube->getFrequency(k.mode), f, f * (isDouble() ? 1e-6 : 1e-5))
                << m.tube->getClassName() << " r " << k.r0 << " " << k.r1 << " at " << f;
        }
    }
    Made m = makeTube(Kind::ClosedClosed, 0.5, 0.01, 0.01, 4);
    m.tube->adjustPitch(200.0, kPhysRadius0);
    // Only the length can tune a tube. Asking through a radius is refused, and the length must be
    // left as it was.
    EXPECT_EQ(lastError(), -21);
    EXPECT_EQ(m.length->component(0), 0.5);
    ctx->clearLastError();
    Made co = makeTube(Kind::ClosedOpen, 0.5, 0.01, 0.01, 4);
    // A closed-open cylinder sounds c / 4L, so 170 Hz needs 340 / 680 = 0.5 m. At 0 Hz the same
    // rule has no finite answer, and the result is infinity without a search.
    EXPECT_NEAR(co.tube->adjustLength(170.0, 0.5, kElasticity, kDensity, 0.01, 0.01), 0.5, 1e-12);
    EXPECT_EQ(co.tube->adjustLength(0.0, 0.5, kElasticity, kDensity, 0.01, 0.01), std::numeric_limits<double>::infinity());
}

TEST_P(Tubes, RefusesWhatItCannotBuild)
{
    // Zero or negative lengths, radii and air constants: error 79, no modes, no NaN.
    const struct {
        double L, r0, r1;
    } bad[] = {{0.0, 0.01, 0.01}, {-1.0, 0.01, 0.01}, {0.5, 0.0, 0.02}, {0.5, 0.01, -0.02}, {std::nan(""), 0.01, 0.01}};
    for (const auto& b : bad) {
        // Cleared in each round, so the error checked below belongs to this case and not to the
        // one before.
        ctx->clearLastError();
        Made m = makeTube(Kind::ClosedOpen, b.L, b.r0, b.r1, 10);
        // The constructor still returns an object after a refusal. Having no modes is how callers
        // recognise it, so the count must be exactly 0.
        EXPECT_EQ(m.tube->getNumModes(), 0u) << b.L << " " << b.r0 << " " << b.r1;
        EXPECT_EQ(lastError(), -kErrInvalidArguments);
    }
    ctx->clearLastError();
    // A huge request is bounded by what lies below half the rate.
    Made big = makeTube(Kind::ClosedClosed, 0.5, 0.01, 0.01, 4e9);
    // 4e9 does not fit a signed 32-bit integer. The cut has to act before anything is sized by the
    // request, and leaves the same 65 modes as a request for 100.
    EXPECT_EQ(big.tube->getNumModes(), 65u);
    // A missing controller builds nothing.
    auto* partial = new ClosedClosedTube(constant({4}), constant({0.5}), nullptr, constant({kDensity}),
                                         constant({0.01}), constant({0.01}), constant({0.0}), constant({0.0}));
    EXPECT_EQ(partial->getNumModes(), 0u);
    EXPECT_EQ(lastError(), -kErrInvalidArgumentType);
}

// The C API's tube rule: numbers become constants, a mesh ninth selects the
// finite-element form, anything else ninth is refused.
TEST_P(Tubes, MadeThroughTheCApi)
{
    // The result is taken as Root* first, because the dynamic_casts below need that base to find
    // the concrete tube class. A refusal comes through as null.
    auto make = [](std::vector<ctrltest::Arg> args) {
        Rec r(args);
        return static_cast<Root*>(pherin_make_object(r.a));
    };
    Root* cc = make({S("closed-closed-tube"), I(20), D(0.5), D(kElasticity), D(kDensity), D(0.01), D(0.01), D(0.0),
                     D(0.0)});
    ASSERT_NE(cc, nullptr) << detail();
    auto* tube = dynamic_cast<ClosedClosedTube*>(cc);
    ASSERT_NE(tube, nullptr);
    EXPECT_NEAR(tube->getFrequency(3), 1020.0, 1e-6);
    Root* co = make({S("closed-open-tube"), I(5), D(0.5), D(kElasticity), D(kDensity), D(0.01), D(0.01), D(0.0),
                     D(0.0), P(nullptr)});
    // A null pointer in the mesh place counts as no mesh, so the length and radii given as numbers
    // are used.
    ASSERT_NE(dynamic_cast<ClosedOpenTube*>(co), nullptr) << detail();
    EXPECT_EQ(make({S("open-open-tube"), I(5), D(0.5), D(kElasticity), D(kDensity), D(0.01), D(0.01), D(0.0), D(0.0)}),
              nullptr)
        << "an open-open tube is made only by its classes";
    // The unknown name yields null without setting an error, unlike the wrong argument count
    // below.
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(make({S("closed-open-tube"), I(5), D(0.5), D(kElasticity)}), nullptr);
    EXPECT_EQ(lastError(), -kErrWrongArgumentCount);
    Controller* notMesh = constant({1.0});
    EXPECT_EQ(make({S("closed-open-tube"), I(5), D(0.5), D(kElasticity), D(kDensity), D(0.01), D(0.01), D(0.0), D(0.0),
                    P(notMesh)}),
              nullptr);
    EXPECT_EQ(lastError(), -kErrInvalidArgumentType);
    EXPECT_NE(detail().find("must be a mesh"), std::string::npos);
    Rec pitch({P(cc), S("length"), D(680.0)});
    ASSERT_NE(pherin_set_pitch(pitch.a), nullptr) << detail();
    // No sample is run in between: after the C call the modes already stand at the new pitch. The
    // length has gone from 0.5 to 340 / (2 * 680) = 0.25 m.
    EXPECT_NEAR(tube->getFrequency(1), 680.0, 680.0 * 1e-6);
    // A uniform mesh along x at radius 0.01: the finite-element tube.
    constexpr int E = 40;
    Nodes nodes(ctx, E + 1, 3);
    for (int i = 0; i <= E; ++i) {
        // The first coordinate is the place along the axis and the second the radius there, so
        // this mesh describes a 0.5 m cylinder in 40 steps of 0.0125 m.
        const double p[3] = {0.5 * i / E, 0.01, 0.0};
        nodes.setCoordinate(i, p);
    }
    Elements beams;
    for (int i = 0; i < E; ++i) {
        IntVector pair(2);
        pair[0] = i;
        pair[1] = i + 1;
        auto* b = new Beam(0, pair);
        beams.push_back(b);
        // Released only after the list has taken the beam, since the mesh is built from that list
        // further down.
        releaseRoot(b);
    }
    auto* mesh = new Mesh(nodes, beams);
    // Length and radii are given as 0 on purpose. The mesh supplies them, while the same zeros
    // without a mesh could not build a tube.
    Root* fem = make({S("closed-closed-tube"), I(6), D(0.0), D(kElasticity), D(kDensity), D(0.0), D(0.0), D(0.0),
                      D(0.0), P(mesh)});
    auto* f = dynamic_cast<ClosedClosedTube*>(fem);
    ASSERT_NE(f, nullptr) << detail();
    EXPECT_EQ(f->getMesh(), mesh);
    ASSERT_EQ(f->getNumModes(), 6u);
    // Its modes are those of the discrete chain: c / (pi dx) sin(j pi / 2E).
    const double dx = 0.5 / E;
    for (unsigned j = 1; j < 6; ++j)
    {
        // The chain runs slightly flat of the continuous tube: mode 1 is about 339.91 Hz instead
        // of 340. The comparison has to use this formula, as the tolerance is far smaller than
        // that gap.
        const double exact = kC / (kPi * dx) * std::sin(j * kPi / (2.0 * E));
        EXPECT_NEAR(f->getFrequency(j), exact, exact * (isDouble() ? 1e-9 : 1e-6)) << j;
    }
    EXPECT_EQ(f->getFrequency(0), 0.0);
}

namespace {

// The speed at `listen` after a unit force impulse at `strike`, n samples.
std::vector<double> struck(Tube* tube, double strike, double listen, int n)
{
    return struckAt(new Access(tube, constant({strike}), kAccessLong), new Access(tube, constant({listen}), kAccessLong),
                    n);
}

} // namespace

// A force impulse on each tube sounds its modes where the formulas put them.
TEST_P(Tubes, AStruckTubeSoundsItsModes)
{
    // About three seconds of sound. The low modes are held to 5e-4 of their frequency, around 0.1
    // Hz near 230 Hz, which a short record could not resolve.
    constexpr int n = 1 << 17;
    for (Kind kind : {Kind::ClosedClosed, Kind::ClosedOpen, Kind::OpenOpen}) {
        for (double r1 : {0.01, 0.025}) {
            Made m = makeTube(kind, 0.37, 0.01, r1, 12);
            // Both places are fractions of the length, chosen off the middle. At 0.5 every odd
            // mode of a closed-closed cylinder has a node and would show no peak.
            const std::vector<double> x = struck(m.tube, 0.23, 0.61, n);
            for (unsigned i = 0; i < m.tube->getNumModes(); ++i) {
                const double f = m.tube->getFrequency(i);
                // The constant mode has no peak to look for, and its tolerance would be 0.
                if (f == 0.0 || (!isDouble() && f < 200.0)) continue;
                EXPECT_NEAR(peakNear(x, f, 44100.0), f, 5e-4 * f) << m.tube->getClassName() << " r1 " << r1 << " mode " << i;
            }
        }
    }
}

// A new length reuses the last computation's wave numbers and shapes: the
// same modes as a tube made at that length, also when the cut keeps more.
TEST_P(Tubes, ANewLengthGivesTheModesOfATubeMadeAtIt)
{
    for (Kind kind : {Kind::ClosedClosed, Kind::ClosedOpen, Kind::OpenOpen}) {
        for (double r1 : {0.01, 0.03}) {
            // 12 modes stay below the cut at both lengths. With 100 asked the cut decides: a
            // closed-closed tube keeps 65 at 0.5 m but 81 at 0.62 m, so 16 modes have no earlier
            // result to reuse.
            for (double modes : {12.0, 100.0}) {
                Made m = makeTube(kind, 0.5, 0.01, r1, modes);
                m.length->changeBreakpoint(0u, 0.62);
                // The tube takes up the new length at the next sample. Without this step the old
                // modes would be compared.
                run(1);
                Made fresh = makeTube(kind, 0.62, 0.01, r1, modes);
                ASSERT_EQ(m.tube->getNumModes(), fresh.tube->getNumModes()) << m.tube->getClassName();
                // (float wave numbers put the high modes' phases 1e-5 apart)
                const double tolerance = isDouble() ? 1e-9 : 5e-5;
                for (unsigned i = 0; i < m.tube->getNumModes(); ++i) {
                    const double f = fresh.tube->getFrequency(i);
                    ASSERT_NEAR(m.tube->getFrequency(i), f, tolerance * std::max(f, 1.0)) << i;
                    // The largest value of the mode sets the tolerance for all its points. Judged
                    // against its own value, a point near a node would fail on rounding alone.
                    double scale = 0;
                    for (unsigned j = 0; j < fresh.tube->getNumPoints(); ++j)
                        scale = std::max(scale, std::fabs(fresh.tube->getModeShape(i, j)));
                    for (unsigned j = 0; j < m.tube->getNumPoints(); ++j)
                        ASSERT_NEAR(m.tube->getModeShape(i, j), fresh.tube->getModeShape(i, j), tolerance * scale)
                            << m.tube->getClassName() << " r1 " << r1 << " mode " << i << " point " << j;
                }
            }
        }
    }
}

// A saved tube reads back with its modes, as a modal object and as a tube.
TEST_P(Tubes, SavedModesReadBack)
{
    Made m = makeTube(Kind::ClosedOpen, 0.45, 0.01, 0.02, 9);
    // The precision is part of the name, so the float and double runs do not overwrite each
    // other's file.
    const std::string path = testing::TempDir() + "tube-" + std::to_string(isDouble()) + ".txt";
    Rec save({S(path.c_str())});
    ASSERT_EQ(pherin_save_object(m.tube, save.a), 0) << detail();
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char head[64] = "";
    ASSERT_NE(std::fgets(head, sizeof head, f), nullptr);
    EXPECT_STREQ(head, "@ geometry info: ClosedOpenTube @\n");
    // A reader that found the header's opening '@' hands the rest over.
    std::rewind(f);
    // The constructor expects the stream just behind this character, so it must be read here after
    // the rewind.
    ASSERT_EQ(std::fgetc(f), '@');
    auto* tube = new ClosedOpenTube(f);
    std::fclose(f);
    auto* object = dynamic_cast<SimpleObject*>(static_cast<Root*>(pherin_create_from_file(path.c_str())));
    ASSERT_NE(object, nullptr) << detail();
    ASSERT_EQ(tube->getNumModes(), 9u);
    ASSERT_EQ(object->getNumModes(), 9u);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_NEAR(tube->getFrequency(i), m.tube->getFrequency(i), 1e-6 * m.tube->getFrequency(i));
        // The tolerance is scaled by the shape at the closed end, where it cannot vanish, and not
        // by point 3, which may lie near a node.
        EXPECT_NEAR(object->getModeShape(i, 3), m.tube->getModeShape(i, 3), 1e-9 * std::fabs(m.tube->getModeShape(i, 0)));
    }
    std::remove(path.c_str());
}
