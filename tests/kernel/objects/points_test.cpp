// Single and multiple points rebuild their modes from their controllers;
// locations: "normal" weights with their support hint, "decoded" weights as
// given, "long" ramps cut at the next point.
#include "objects_fixture.h"

#include "controllers/BreakpointController.h"
#include "objects/ModalControllers.h"
#include "objects/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <memory>

using namespace objtest;

namespace {
class Points : public Engine {
protected:
    MultiplePoints* row(unsigned points, std::vector<double> f = {100.0})
    {
        std::vector<Controller*> shapes;
        for (std::size_t m = 0; m < f.size(); ++m) {
            std::vector<double> s(points);
            for (unsigned p = 0; p < points; ++p) s[p] = double(m + 1) * (1.0 + p);
            shapes.push_back(constant(s));
        }
        return new MultiplePoints(constant({double(f.size())}), constant(f), constant(std::vector<double>(f.size(), 1.0)),
                                  shapes);
    }
};
} // namespace

TEST_P(Points, NormalLocationGivesTwoWeightsAndTheirSupport)
{
    struct Case {
        unsigned points;
        double u;
        std::vector<double> w;
        std::vector<int> support;
    };
    const Case cases[] = {
        {2, 0.0, {1.0, 0.0}, {0, 1}},      {2, 0.25, {0.75, 0.25}, {0, 1}}, {2, 1.0, {0.0, 1.0}, {1}},
        {5, 0.6, {0, 0, 0.6, 0.4, 0}, {2, 3}}, {1, 0.5, {1.0}, {0}},
    };
    for (const Case& c : cases) {
        MultiplePoints* o = row(c.points);
        Access* a = new Access(o, constant({c.u}), kAccessNormal);
        const Vector* w = a->getLocationController()->getSubControllers()[0]->getValue();
        ASSERT_EQ(w->size(), c.points);
        for (unsigned p = 0; p < c.points; ++p) EXPECT_NEAR(w->element(int(p)), c.w[p], eps()) << c.u << " " << p;
        EXPECT_TRUE(w->hintFlags & 1u);
        ASSERT_EQ(w->supportCount, int(c.support.size())) << c.u;
        for (std::size_t k = 0; k < c.support.size(); ++k) EXPECT_EQ(w->supportIndices[k], c.support[k]);
        // The mode weight is the shape between the two points.
        double expect = 0.0;
        for (unsigned p = 0; p < c.points; ++p) expect += c.w[p] * (1.0 + p);
        EXPECT_NEAR(a->getLocation(0), expect, eps(expect));
    }
    // Outside [0, 1] or not a number: error 1, zero weights.
    for (double u : {-0.1, 1.5, std::nan("")}) {
        pherin_error_clear();
        MultiplePoints* o = row(3);
        Access* a = new Access(o, constant({u}), kAccessNormal);
        EXPECT_EQ(lastError(), -1) << u;
        EXPECT_EQ(a->getLocation(0), 0.0);
    }
}

TEST_P(Points, DecodedLocationTakesTheWeightsAsGiven)
{
    MultiplePoints* o = row(3, {100.0, 200.0});
    Access* a = new Access(o, constant({0.5, 0.0, 2.0}), kAccessDecoded);
    EXPECT_NEAR(a->getLocation(0), 0.5 * 1 + 2.0 * 3, eps());
    EXPECT_NEAR(a->getLocation(1), 0.5 * 2 + 2.0 * 6, eps());
    EXPECT_DOUBLE_EQ(a->getDecoded(2), 2.0);
    new Access(o, constant({0.5, 0.0}), kAccessDecoded);
    EXPECT_EQ(lastError(), -7);
    // A limit on the decoded vector keeps its dimension and reads only its
    // leading components.
    pherin_error_clear();
    Controller* loc = constant({1.0, 1.0, 1.0});
    loc->getValue()->hintFlags |= 2u;
    loc->getValue()->leadingLength = 2;
    Access* limited = new Access(o, loc, kAccessDecoded);
    EXPECT_EQ(lastError(), 0);
    EXPECT_NEAR(limited->getLocation(0), 1.0 + 2.0, eps());
}

// A decoded location held to its first points (as a vector limit holds it)
// whose weights change at every sample: its mode weights are the row by row
// sums of the modal matrix, to the bit, for limits under, at and past eight
// points and modes in and out of whole groups of eight, and they follow the
// shapes when the modal data change under them.
TEST_P(Points, DecodedLeadingWeightsAreTheRowByRowSumsThroughChangesOfTheShapes)
{
    constexpr unsigned kPoints = 12;
    const struct {
        unsigned modes;
        int limit;
    } cases[] = {{40, 8}, {37, 5}, {9, 1}, {40, 10}};
    // Both forms of the sum through the kept columns: eight weights at a time
    // and four at a time.
    const bool wasOn = wideKernelsInUse();
    for (const bool wide : {true, false}) {
        useWideKernels(wide);
        for (const auto& c : cases) {
            std::vector<double> f;
            std::vector<Controller*> shapes;
            for (unsigned m = 0; m < c.modes; ++m) {
                f.push_back(100.0 * (m + 1));
                std::vector<double> sh;
                for (unsigned p = 0; p < kPoints; ++p)
                    sh.push_back(std::sin(0.37 * (m + 1) * p + 0.2) * (1.0 + 0.1 * p));
                shapes.push_back(constant(sh));
            }
            auto* o = new MultiplePoints(constant({double(c.modes)}), constant(f),
                                         constant(std::vector<double>(c.modes, 1.0)), shapes);
            DoubleVector start(kPoints);
            auto* where = new DynamicEnvelopeController(kPoints, -1.0, &start, nullptr);
            where->getValue()->hintFlags |= 2u;
            where->getValue()->leadingLength = c.limit;
            Access* a = new Access(o, where, kAccessDecoded);
            const Matrix* M = o->getModalMatrix();
            ASSERT_NE(M, nullptr);
            const auto rowByRow = [&](unsigned m) {
                std::unique_ptr<Vector> x(where->getValue()->precision() == Vector::FloatPrecision
                                              ? static_cast<Vector*>(new FloatVector(kPoints))
                                              : new DoubleVector(kPoints));
                x->copyFrom(where->getValue());
                x->hintFlags = 2u;
                x->leadingLength = c.limit;
                std::unique_ptr<Vector> w(x->precision() == Vector::FloatPrecision
                                              ? static_cast<Vector*>(new FloatVector(c.modes))
                                              : new DoubleVector(c.modes));
                w->copyFromProduct(M, x.get());
                return w->element(int(m));
            };
            for (int n = 0; n < 30; ++n) {
                if (n == 15) // new shapes on the leading points of a few modes
                    for (unsigned m = 0; m < c.modes; m += 3)
                        o->setModeShape(m, unsigned(n % kPoints) % 4, 0.25 * m - 1.0);
                for (unsigned p = 0; p < kPoints; ++p) where->changeBreakpoint(p, std::cos(0.7 * n + p) * 0.3);
                run(1);
                for (unsigned m = 0; m < c.modes; ++m)
                    ASSERT_EQ(a->getLocation(int(m)), rowByRow(m))
                        << c.modes << " " << c.limit << " " << n << " " << m << (wide ? " wide" : "");
            }
        }
    }
    useWideKernels(wasOn);
}

// A normal location moved from point to point, near and far (more points
// than the columns a location keeps): once a move has settled, the mode
// weights are the row by row sums over the point weights' support, to the
// bit, and they follow the shapes when the modal data change under them.
TEST_P(Points, SettledNormalWeightsAreTheRowByRowSumsThroughMovesAndChangesOfTheShapes)
{
    constexpr unsigned kModes = 37, kPoints = 30;
    std::vector<double> f;
    std::vector<Controller*> shapes;
    for (unsigned m = 0; m < kModes; ++m) {
        f.push_back(100.0 * (m + 1));
        std::vector<double> sh;
        for (unsigned p = 0; p < kPoints; ++p) sh.push_back(std::sin(0.29 * (m + 1) * p + 0.4) * (1.0 + 0.05 * p));
        shapes.push_back(constant(sh));
    }
    auto* o = new MultiplePoints(constant({double(kModes)}), constant(f), constant(std::vector<double>(kModes, 1.0)),
                                 shapes);
    DoubleVector start(1u);
    start.set(0, 0.13);
    auto* where = new DynamicEnvelopeController(1, -1.0, &start, nullptr);
    Access* a = new Access(o, where, kAccessNormal);
    Controller* conv = a->getLocationController()->getSubControllers()[0];
    const Matrix* M = o->getModalMatrix();
    ASSERT_NE(M, nullptr);
    const double targets[] = {0.15, 0.14, 0.62, 0.6, 0.97, 0.02, 0.05, 0.06, 0.31, 0.33, 0.78, 0.8, 0.5, 0.13, 0.45};
    for (std::size_t t = 0; t < std::size(targets); ++t) {
        if (t == 7) // new shapes on the points the location stands between, and the move stays there
            for (unsigned m = 0; m < kModes; ++m)
                for (unsigned p : {1u, 2u, 18u, 28u, 29u}) o->setModeShape(m, p, 0.01 * m - 0.2 * p);
        where->changeBreakpoint(0u, targets[t], 60.0 / 44100.0);
        run(64);
        std::unique_ptr<Vector> w(conv->getValue()->precision() == Vector::FloatPrecision
                                      ? static_cast<Vector*>(new FloatVector(kModes))
                                      : new DoubleVector(kModes));
        w->copyFromProduct(M, conv->getValue());
        for (unsigned m = 0; m < kModes; ++m) ASSERT_EQ(a->getLocation(int(m)), w->element(int(m))) << t << " " << m;
    }
}

TEST_P(Points, LongRampIsCutAtTheNextPoint)
{
    struct Case {
        double from, to;
        int samples, expected;
    };
    // 3 points (L = 2): the points lie at 0, 0.5 and 1.
    const Case cases[] = {
        {0.1, 0.9, 100, 50}, // (1 - 0.2) * 100 / (1.8 - 0.2)
        {0.1, 0.4, 100, 100}, // stays between the same two points
        {0.9, 0.1, 100, 50},  // falling: cut at the next point below
        {0.5, 0.4, 100, 100}, // from a point down, short of the next one
    };
    for (const Case& c : cases) {
        MultiplePoints* o = row(3);
        DoubleVector start(1u);
        start.set(0, c.from);
        auto* where = new DynamicEnvelopeController(1, -1.0, &start, nullptr);
        Access* a = new Access(o, where, kAccessLong);
        Controller* conv = a->getLocationController()->getSubControllers()[0];
        where->changeBreakpoint(0u, c.to, double(c.samples) / 44100.0);
        // A float location may land a sample short.
        EXPECT_NEAR(o->limitInterpolation(nullptr, nullptr, c.samples, conv, kAccessLong), c.expected,
                    isDouble() ? 0 : 1)
            << c.from << " -> " << c.to;
        // The ramp's weights never carry more than the points around it.
        for (int n = 0; n < c.samples; ++n) {
            run(1);
            const Vector* w = conv->getValue();
            int nonzero = 0;
            for (unsigned p = 0; p < 3; ++p) nonzero += std::fabs(w->element(int(p))) > 1e-6 ? 1 : 0;
            ASSERT_LE(nonzero, 2) << c.from << " -> " << c.to << " at " << n;
        }
    }
    // Other types keep the whole ramp.
    MultiplePoints* o = row(3);
    EXPECT_EQ(o->limitInterpolation(nullptr, nullptr, 100, nullptr, kAccessNormal), 100);
}

TEST_P(Points, HintedWeightsFollowARamp)
{
    // A "normal" location ramping across several points: the mode weights
    // from the hinted product equal the full product at every sample.
    MultiplePoints* o = row(6, {100.0, 150.0, 250.0});
    DoubleVector start(1u);
    start.set(0, 0.05);
    auto* where = new DynamicEnvelopeController(1, -1.0, &start, nullptr);
    Access* a = new Access(o, where, kAccessNormal);
    where->changeBreakpoint(0u, 0.95, 200.0 / 44100.0);
    Controller* conv = a->getLocationController()->getSubControllers()[0];
    for (int n = 0; n < 220; ++n) {
        run(1);
        const Vector* w = conv->getValue();
        for (unsigned m = 0; m < 3; ++m) {
            double full = 0.0;
            for (unsigned p = 0; p < 6; ++p) full += o->getModeShape(m, p) * w->element(int(p));
            ASSERT_NEAR(a->getLocation(int(m)), full, eps(full) * 10) << n << " " << m;
        }
    }
}

// Positions moved as a note change moves a hole: each new ramp breaks into
// the last, some run to their end. The point weights keep a support hint
// that covers every nonzero point (it is rebuilt when it outgrows four
// points), and the look-ahead the mode weights are planned from carries one
// too, in ascending order, so the hinted product gives the full product's
// bits.
TEST_P(Points, RampsBrokenIntoKeepTheHintAndTheFullProduct)
{
    std::vector<double> f;
    for (int m = 0; m < 5; ++m) f.push_back(100.0 * (m + 1));
    std::vector<Controller*> shapes;
    for (int m = 0; m < 5; ++m) {
        std::vector<double> sh;
        for (int p = 0; p < 12; ++p) sh.push_back(std::sin(0.3 * (m + 1) * p + 0.2) * (1.0 + 0.1 * p));
        shapes.push_back(constant(sh));
    }
    auto* o = new MultiplePoints(constant({5.0}), constant(f), constant(std::vector<double>(5, 1.0)), shapes);
    DoubleVector start(1u);
    start.set(0, 0.1);
    auto* where = new DynamicEnvelopeController(1, -1.0, &start, nullptr);
    Access* a = new Access(o, where, kAccessNormal);
    Controller* conv = a->getLocationController()->getSubControllers()[0];
    const Matrix* M = o->getModalMatrix();
    ASSERT_NE(M, nullptr);
    const auto covers = [](const Vector* v) {
        if (!(v->hintFlags & 1u) || v->supportCount < 1 || v->supportCount > 4) return false;
        for (unsigned p = 0; p < v->size(); ++p)
            if (v->element(int(p)) != 0.0
                && std::find(v->supportIndices, v->supportIndices + v->supportCount, int(p))
                       == v->supportIndices + v->supportCount)
                return false;
        return true;
    };
    const double targets[] = {0.8, 0.3, 0.95, 0.0, 0.55, 0.6, 0.2};
    int aheadChecked = 0;
    for (std::size_t t = 0; t < std::size(targets); ++t) {
        where->changeBreakpoint(0u, targets[t], 60.0 / 44100.0);
        for (int n = 0; n < (t % 2 ? 70 : 25); ++n) {
            run(1);
            const Vector* v = conv->getValue();
            ASSERT_TRUE(covers(v)) << t << " " << n;
            const int left = conv->samplesToNextBreak();
            if (left < 1 || left >= Controller::kNeverBreaks) continue;
            Vector* ahead = conv->valueSamplesFromNow(unsigned(left));
            ASSERT_TRUE(covers(ahead)) << t << " " << n;
            ASSERT_TRUE(std::is_sorted(ahead->supportIndices, ahead->supportIndices + ahead->supportCount));
            std::unique_ptr<Vector> plain(ahead->precision() == Vector::FloatPrecision
                                              ? static_cast<Vector*>(new FloatVector(ahead->size()))
                                              : new DoubleVector(ahead->size()));
            plain->copyFrom(ahead);
            plain->hintFlags = 0;
            std::unique_ptr<Vector> hinted(plain->precision() == Vector::FloatPrecision
                                               ? static_cast<Vector*>(new FloatVector(5u))
                                               : new DoubleVector(5u));
            std::unique_ptr<Vector> full(plain->precision() == Vector::FloatPrecision
                                             ? static_cast<Vector*>(new FloatVector(5u))
                                             : new DoubleVector(5u));
            if (M->precision() != plain->precision()) continue;
            hinted->copyFromProduct(M, ahead);
            full->copyFromProduct(M, plain.get());
            for (int m = 0; m < 5; ++m) ASSERT_EQ(hinted->element(m), full->element(m)) << t << " " << n << " " << m;
            ++aheadChecked;
        }
    }
    EXPECT_GT(aheadChecked, 100);
}

TEST_P(Points, ModesFollowTheirControllers)
{
    // The mode count bounds the modes; there are never more than
    // frequencies (single point) or shape controllers (multiple points).
    SinglePoint* s = singlePoint({100.0, 200.0, 300.0}, {1.0, 1.0, 1.0}, {1.0, 0.5, 0.25});
    Controller* count = s->getModeCountController();
    count->changeBreakpoint(0u, 2.0);
    run(1);
    EXPECT_EQ(s->getNumModes(), 2u);
    count->changeBreakpoint(0u, 10.0);
    run(1);
    EXPECT_EQ(s->getNumModes(), 3u);
    EXPECT_DOUBLE_EQ(s->getPhysical(kPhysMass), 1.0);

    Controller* f = constant({100.0, 200.0, 300.0});
    Controller* shape0 = constant({1.0, 2.0});
    Controller* shape1 = constant({3.0, 4.0});
    Controller* mc = constant({3.0});
    auto* m = new MultiplePoints(mc, f, constant({1.0}), {shape0, shape1});
    EXPECT_EQ(m->getNumModes(), 2u); // two shape controllers
    EXPECT_EQ(m->getLoss(1), 0.0);   // a missing loss reads as 0
    // Rows of modes that already exist are not refilled; new rows are.
    mc->changeBreakpoint(0u, 1.0);
    run(1);
    EXPECT_EQ(m->getNumModes(), 1u);
    shape1->changeBreakpoint(0u, 30.0);
    mc->changeBreakpoint(0u, 2.0);
    run(1);
    EXPECT_EQ(m->getNumModes(), 2u);
    EXPECT_DOUBLE_EQ(m->getModeShape(1, 0), 30.0);
    // No shape controllers at all: no modes, no crash.
    auto* bare = new MultiplePoints(constant({3.0}), f, f, {});
    EXPECT_EQ(bare->getNumModes(), 0u);
    new Access(bare, constant({0.5}), kAccessNormal);
    EXPECT_EQ(bare->getNumPoints(), 0u);

    // Mass of a point object: 1/sqrt of its first shape value.
    SinglePoint* quarter = singlePoint({100.0}, {1.0}, {0.25});
    EXPECT_DOUBLE_EQ(quarter->getPhysical(kPhysMass), 2.0);
    EXPECT_DOUBLE_EQ(singlePoint({100.0}, {1.0}, {0.0})->getPhysical(kPhysMass), 0.0);
}

CTRL_PRECISIONS(Points);

// Hybrid blends and the per-object controllers' own rules.
TEST_P(Points, HybridBlendsAndObjectControllers)
{
    Controller* w = constant({0.25});
    auto* melt = new MeltHybridController(w, constant({2.0, 4.0}), constant({6.0, 8.0, 10.0}));
    ASSERT_EQ(melt->getDimension(), 2u);
    EXPECT_NEAR(melt->component(0), 3.0, eps());
    EXPECT_NEAR(melt->component(1), 5.0, eps());
    auto* mix = new MixHybridController(w, constant({2.0, 4.0}), constant({8.0}));
    ASSERT_EQ(mix->getDimension(), 3u);
    EXPECT_NEAR(mix->component(0), 1.5, eps());
    EXPECT_NEAR(mix->component(1), 3.0, eps());
    EXPECT_NEAR(mix->component(2), 2.0, eps());
    // The weight is not clamped.
    w->changeBreakpoint(0u, 2.0);
    run(1);
    EXPECT_NEAR(melt->component(0), 10.0, eps());

    SinglePoint* o = singlePoint({100.0, 200.0, 300.0, 400.0}, {1, 1, 1, 1}, {1, 1, 1, 1});
    auto* count = new RedimensionController(o, constant({12.9}));
    EXPECT_EQ(count->component(0), 12.0);
    auto* amps = new ModeAmplitudeController(4);
    amps->attach(2, constant({0.5}));
    EXPECT_EQ(amps->component(0), 1.0);
    EXPECT_EQ(amps->component(2), 0.5);
    EXPECT_EQ(amps->component(3), 1.0);
    // A mode parameter with a null frequency sets only the loss.
    std::vector<Controller*> in{new NullController(), constant({9.0})};
    new ModeParameterController(o, 1, in);
    EXPECT_DOUBLE_EQ(o->getFrequency(1), 200.0);
    EXPECT_NEAR(o->getLoss(1), 9.0, eps());
    // An access type of 0: error 8, the conversion is built all the same.
    std::vector<Controller*> loc{constant({0.5})};
    auto* none = new UserToObjCoordsController(o, 0, loc);
    EXPECT_EQ(lastError(), -8);
    EXPECT_EQ(none->getDimension(), 1u);
}
