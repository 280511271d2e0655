// Access records and force chains: registration, activation and the walk,
// the signs of a two-point connection, the order of the sums, and the
// point-to-point quantities.
#include "objects_fixture.h"

#include "connections/ValveConnections.h"
#include "objects/WideKernels.h"

#include <bit>
#include <cmath>
#include <cstdint>

using namespace objtest;

namespace {
class Accesses : public Engine {
protected:
    // A tube of `modes` modes at 100 Hz steps with smooth, distinct shapes.
    MultiplePoints* modal(int modes)
    {
        std::vector<double> f, g;
        std::vector<Controller*> shapes;
        for (int k = 0; k < modes; ++k) {
            f.push_back(100.0 * (k + 1));
            g.push_back(1.0);
            shapes.push_back(constant({std::sin(0.3 * k + 0.1), std::cos(0.7 * k), 0.5 - 0.01 * k}));
        }
        return new MultiplePoints(constant({double(modes)}), constant(f), constant(g), shapes);
    }
};
} // namespace

TEST_P(Accesses, ChainLinksFollowActivation)
{
    SinglePoint* o = singlePoint({100.0}, {1.0}, {1.0});
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    std::vector<Access*> rec;
    for (int k = 0; k < 4; ++k) rec.push_back(a->registerConnection(new HeldForce(ctx), 1, false));
    EXPECT_EQ(rec[0], a); // the first connection takes the access itself, the others copies
    for (int k = 1; k < 4; ++k) EXPECT_NE(rec[std::size_t(k)], a);
    ForceChain& chain = o->unknownForces();
    struct Step {
        int slot;
        bool on;
        std::vector<int> links;
        int count;
    };
    const Step steps[] = {
        {3, true, {3, -1, -2, 0, -1}, 1},  {1, true, {1, 2, -1, 0, -1}, 2},  {3, false, {1, 0, -1, -2, -3}, 1},
        {3, false, {1, 0, -1, -2, -3}, 1}, {1, true, {1, 0, -1, -2, -3}, 1}, {4, true, {1, 3, -1, -2, 0}, 2},
        {1, false, {4, -1, -2, -3, 0}, 1},
    };
    EXPECT_EQ(chain.links.links(), (std::vector<int>{0, -1, -2, -3, -4}));
    for (const Step& s : steps) {
        Access* r = rec[std::size_t(s.slot - 1)];
        if (s.on) o->activateForce(r);
        else o->disactivateForce(r);
        EXPECT_EQ(chain.links.links(), s.links) << s.slot << (s.on ? " on" : " off");
        EXPECT_EQ(chain.count(), s.count);
    }
}

TEST_P(Accesses, TwoPointConnectionPushesApart)
{
    // One connection acting with +F at one access and -F at another on a
    // two-point object: the modal forces follow the weights and signs.
    MultiplePoints* o = new MultiplePoints(constant({2.0}), constant({0.0, 50.0}), constant({0.0, 0.0}),
                                           {constant({1.0, 1.0}), constant({1.0, -1.0})});
    ASSERT_EQ(o->getNumModes(), 2u);
    Access* left = new Access(o, constant({0.0}), kAccessNormal);
    Access* right = new Access(o, constant({1.0}), kAccessNormal);
    auto* c = new HeldForce(ctx);
    Access* r1 = left->registerConnection(c, 1, true);
    Access* r2 = right->registerConnection(c, -1, true);
    o->activateForce(r1);
    o->activateForce(r2);
    c->set(2.0);
    EXPECT_DOUBLE_EQ(r1->getAllForces(), 2.0);
    EXPECT_DOUBLE_EQ(r2->getAllForces(), -2.0);
    run(1);
    // Mode 0 (both points together) gets no net force, mode 1 gets 2F.
    EXPECT_EQ(o->getSpeed()->element(0), 0.0);
    EXPECT_NEAR(o->getSpeed()->element(1), 4.0 * o->getSpeedCoefficients()->element(1), eps(1e-4));
    EXPECT_GT(left->getSpeed(), 0.0);
    EXPECT_LT(right->getSpeed(), 0.0);
}

TEST_P(Accesses, KnownAndSolvedForcesBothEnter)
{
    // The same force through either chain moves the object alike; an
    // inactive record adds nothing.
    double speeds[3];
    for (int k = 0; k < 3; ++k) {
        SinglePoint* o = singlePoint({300.0}, {2.0}, {0.7});
        Access* a = new Access(o, constant({0.0}), kAccessNormal);
        auto* c = new HeldForce(ctx);
        Access* r = a->registerConnection(c, 1, k != 1);
        if (k < 2) o->activateForce(r);
        c->set(1.5);
        run(3);
        speeds[k] = a->getSpeed();
    }
    EXPECT_NEAR(speeds[0], speeds[1], eps(std::fabs(speeds[0])));
    EXPECT_NE(speeds[0], 0.0);
    EXPECT_EQ(speeds[2], 0.0);
}

TEST_P(Accesses, RecordsShareTheirPlace)
{
    SinglePoint* o = singlePoint({100.0, 200.0}, {1.0, 1.0}, {1.0, 0.5});
    Access* a = new Access(o, constant({0.0}), kAccessNormal);
    Access* r2 = a->registerConnection(new HeldForce(ctx), 1, true);
    Access* r3 = a->registerConnection(new HeldForce(ctx), 1, true);
    ASSERT_NE(r2, r3);
    EXPECT_EQ(r3->getLocationController(), a->getLocationController());
    r3->setPosition(0.25);
    for (Access* r : {a, r2, r3}) EXPECT_NEAR(r->getPosition(), 0.25, eps());
    // Admittance and compliance are the weighted sums of the object's coefficients.
    const double w0 = 1.0, w1 = 0.5;
    EXPECT_NEAR(a->computeAdmittance(a),
                w0 * w0 * o->getSpeedCoefficients()->element(0) + w1 * w1 * o->getSpeedCoefficients()->element(1),
                eps(1e-5));
    EXPECT_NEAR(a->computeCompliance(a),
                w0 * w0 * o->getPositionCoefficients()->element(0) +
                    w1 * w1 * o->getPositionCoefficients()->element(1),
                eps(1e-9));
    EXPECT_EQ(Access::lookup("NORMAL"), kAccessNormal);
    EXPECT_EQ(Access::lookup("Decoded"), kAccessDecoded);
    EXPECT_EQ(Access::lookup("normals"), kAccessUnknown);
    EXPECT_EQ(Access::lookup(nullptr), kAccessUnknown);
}

CTRL_PRECISIONS(Accesses);

// The solver's speeds made together are the accesses' own, to the bit: on a
// tube of 37 modes (whole lanes and a remainder), places alone and several
// records of one place, more than a group of four, a second object and a
// one-mode object in between; with the wide loops and without.
TEST_P(Accesses, SpeedsMadeTogetherAreEachAccessOwn)
{
    std::vector<double> f, g;
    std::vector<Controller*> shapes;
    for (int k = 0; k < 37; ++k) {
        f.push_back(100.0 * (k + 1));
        g.push_back(1.0);
        shapes.push_back(constant({std::sin(0.3 * k + 0.1), std::cos(0.7 * k), 0.5 - 0.01 * k}));
    }
    auto* tube = new MultiplePoints(constant({37.0}), constant(f), constant(g), shapes);
    auto* other = new MultiplePoints(constant({37.0}), constant(f), constant(g), shapes);
    SinglePoint* mass = singlePoint({0.0}, {0.0}, {1.0});
    for (Object* o : {static_cast<Object*>(tube), static_cast<Object*>(other), static_cast<Object*>(mass)})
        for (unsigned k = 0; k < o->getSpeed()->size(); ++k)
            o->getSpeed()->set(int(k), std::sin(1.3 * k + (o == other ? 0.5 : o == mass ? 0.9 : 0.0)) * (1.0 + k % 3));
    std::vector<Access*> list;
    Access* shared = new Access(tube, constant({0.25}), kAccessNormal);
    list.push_back(shared);
    for (double u : {0.0, 0.4, 0.55, 0.7, 0.9, 1.0}) list.push_back(new Access(tube, constant({u}), kAccessNormal));
    list.push_back(shared->registerConnection(new HeldForce(ctx), 1, false));
    list.push_back(shared->registerConnection(new HeldForce(ctx), -1, false)); // a copy: the same weights
    list.push_back(new Access(mass, constant({0.0}), kAccessNormal));
    list.push_back(new Access(other, constant({0.3}), kAccessNormal));
    list.push_back(new Access(tube, constant({0.65}), kAccessNormal));
    const bool wasOn = wideKernelsInUse(), fusedWasOn = Access::fusedSumsInUse();
    for (const bool fused : {true, false})
        for (const bool wide : {true, false}) {
            useWideKernels(wide);
            Access::useFusedSums(fused);
            std::vector<double> together(list.size(), -1.0);
            Access::getSpeeds(list.data(), list.size(), together.data());
            for (std::size_t i = 0; i < list.size(); ++i) {
                EXPECT_EQ(together[i], list[i]->getSpeed()) << i << (wide ? " wide" : "") << (fused ? " fused" : "");
                EXPECT_NE(together[i], 0.0) << i;
            }
        }
    useWideKernels(wasOn);
    Access::useFusedSums(fusedWasOn);
}

// The solver's speeds kept as a batch and made sample after sample are each
// access's own, to the bit: places alone and records of one place on a
// 37-mode tube (more than four distinct weights), a second tube, a nine-mode
// object (no whole lanes) and a one-mode object; the speeds change between
// batches, and the wide loops and the fused sums are switched off and on
// again in between.
TEST_P(Accesses, SpeedBatchKeepsEachAccessOwnSpeed)
{
    MultiplePoints* tube = modal(37);
    MultiplePoints* other = modal(37);
    MultiplePoints* short9 = modal(9);
    SinglePoint* mass = singlePoint({0.0}, {0.0}, {1.0});
    const std::vector<Object*> objects{tube, other, short9, mass};
    std::vector<const Access*> list;
    Access* shared = new Access(tube, constant({0.25}), kAccessNormal);
    list.push_back(shared);
    for (double u : {0.0, 0.4, 0.55, 0.7, 0.9, 1.0}) list.push_back(new Access(tube, constant({u}), kAccessNormal));
    list.push_back(shared->registerConnection(new HeldForce(ctx), 1, false));
    list.push_back(new Access(mass, constant({0.0}), kAccessNormal));
    list.push_back(new Access(short9, constant({0.35}), kAccessNormal));
    list.push_back(new Access(other, constant({0.3}), kAccessNormal));
    list.push_back(shared->registerConnection(new HeldForce(ctx), -1, false)); // a copy: the same weights
    list.push_back(new Access(tube, constant({0.65}), kAccessNormal));
    list.push_back(new Access(short9, constant({0.8}), kAccessNormal));
    SpeedBatch batch;
    batch.reserve(list.size());
    batch.assign(list.data(), list.size());
    const bool wasOn = wideKernelsInUse(), fusedWasOn = Access::fusedSumsInUse();
    struct Round {
        bool wide, fused;
    };
    int round = 0;
    for (const Round r : {Round{true, true}, Round{true, true}, Round{false, true}, Round{true, false},
                          Round{false, false}, Round{true, true}}) {
        useWideKernels(r.wide);
        Access::useFusedSums(r.fused);
        ++round;
        for (Object* o : objects)
            for (unsigned k = 0; k < o->getSpeed()->size(); ++k)
                o->getSpeed()->set(int(k), std::sin(1.3 * k + 0.7 * round + (o == other ? 0.5 : 0.0)) * (1.0 + k % 3));
        std::vector<double> together(list.size(), -1.0);
        batch.compute(together.data());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(together[i], list[i]->getSpeed()) << i << " round " << round;
            EXPECT_NE(together[i], 0.0) << i;
        }
    }
    useWideKernels(wasOn);
    Access::useFusedSums(fusedWasOn);
}

// The solver's speeds taken from the sums the tube's free step made with the
// weights the batch asked for (where the 512-bit loops run: their sums are
// those of the fused form, the form the batch uses): each access's own speed
// to the bit, sample after sample as the tube rings under its force, and no
// sums taken once the state moved on without a step (a forced pass) or
// another place is asked for.
TEST_P(Accesses, SpeedBatchTakesTheSumsOfTheFreeStep)
{
    if (isDouble()) GTEST_SKIP() << "the free step makes the sums in single precision only";
    MultiplePoints* tube = modal(37);
    SinglePoint* mass = singlePoint({0.0}, {0.0}, {1.0});
    std::vector<const Access*> list;
    for (double u : {0.1, 0.3, 0.55, 0.8}) list.push_back(new Access(tube, constant({u}), kAccessNormal));
    list.push_back(new Access(mass, constant({0.0}), kAccessNormal));
    HeldForce* push = holdForce(const_cast<Access*>(list[0]), false);
    push->set(0.3);
    SpeedBatch batch;
    batch.reserve(list.size() + 1);
    batch.assign(list.data(), list.size());
    const bool made = widestModalKernelsInUse() && Access::fusedSumsInUse();
    int taken = 0;
    for (int sample = 0; sample < 6; ++sample) {
        tube->computeFreeEvolution_float();
        mass->computeFreeEvolution_float();
        std::vector<double> together(list.size(), -1.0);
        batch.compute(together.data());
        for (std::size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(together[i], list[i]->getSpeed()) << i << " sample " << sample;
        const Vector* w[4];
        for (int i = 0; i < 4; ++i) w[i] = list[std::size_t(i)]->getLocationController()->getValue();
        float sums[4];
        if (tube->stepSums(w, 4, sums)) ++taken;
        tube->computeEvolution_float();
        EXPECT_FALSE(tube->stepSums(w, 4, sums)) << "the forced pass moved the state on";
    }
    // Asked for the first time in the first sample, made by every step after.
    EXPECT_EQ(taken, made ? 5 : 0);
    const Access* other = new Access(tube, constant({0.95}), kAccessNormal);
    const Vector* w = other->getLocationController()->getValue();
    float sum = 0.0f;
    tube->computeFreeEvolution_float();
    EXPECT_FALSE(tube->stepSums(&w, 1, &sum)) << "a place not asked for";
}

// A position probe answers its access's own position, to the bit: places on
// a 37-mode tube, a nine-mode object and a one-mode mass, a record sharing
// its place's offset, a moved offset, weights of another size than the
// object's (the offset alone) and no object; one probe kept per access and
// one going from access to access; the positions change between rounds, and
// the wide loops and the fused sums are switched off and on again. A
// strike's gap read through its probes is its oriented gap, with one access
// and with two.
TEST_P(Accesses, PositionProbeKeepsEachAccessOwnPosition)
{
    MultiplePoints* tube = modal(37);
    MultiplePoints* short9 = modal(9);
    SinglePoint* mass = singlePoint({0.0}, {0.0}, {1.0});
    const std::vector<Object*> objects{tube, short9, mass};
    Access* shared = new Access(tube, constant({0.25}), kAccessNormal);
    Access* moved = new Access(tube, constant({0.7}), kAccessNormal);
    Access* onMass = new Access(mass, constant({0.0}), kAccessNormal);
    Access* onShort = new Access(short9, constant({0.35}), kAccessNormal);
    const std::vector<const Access*> list{shared,
                                          shared->registerConnection(new HeldForce(ctx), -1, false),
                                          moved,
                                          onMass,
                                          onShort,
                                          new Access(tube, constant({0.1, 0.2, 0.3})), // three weights on 37 modes
                                          new Access(nullptr, constant({0.5}))};
    auto* alone = new StrikeConnection(onMass, 0.001, 0.0, nullptr);
    auto* pair = new StrikeConnection(new Access(tube, constant({0.9}), kAccessNormal), 0.002, onShort, 0.0, nullptr);
    std::vector<PositionProbe> own(list.size());
    PositionProbe walking;
    const bool wasOn = wideKernelsInUse(), fusedWasOn = Access::fusedSumsInUse();
    struct Round {
        bool wide, fused;
    };
    int round = 0;
    for (const Round r : {Round{true, true}, Round{true, true}, Round{false, true}, Round{true, false},
                          Round{false, false}, Round{true, true}}) {
        useWideKernels(r.wide);
        Access::useFusedSums(r.fused);
        ++round;
        for (Object* o : objects)
            for (unsigned k = 0; k < o->getPosition()->size(); ++k)
                o->getPosition()->set(int(k), std::sin(0.9 * k + 0.6 * round + (o == mass ? 0.3 : 0.0)) * (1.0 + k % 4));
        if (round == 3) shared->setPosition(0.125);
        if (round == 4) moved->setPosition(-2.5);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto bits = std::bit_cast<std::uint64_t>(list[i]->getPosition());
            EXPECT_EQ(std::bit_cast<std::uint64_t>(own[i].compute(list[i])), bits) << i << " round " << round;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(walking.compute(list[i])), bits) << i << " round " << round;
        }
        EXPECT_NE(list[0]->getPosition(), 0.0);
        for (const StrikeConnection* s : {alone, pair})
            EXPECT_EQ(std::bit_cast<std::uint64_t>(s->probedGap()), std::bit_cast<std::uint64_t>(s->orientedGap()))
                << (s == alone ? "one access" : "two accesses") << " round " << round;
    }
    EXPECT_EQ(walking.compute(nullptr), 0.0);
    useWideKernels(wasOn);
    Access::useFusedSums(fusedWasOn);
}

// The fused sums at accesses follow their definition to the bit: 32 running
// sums, term k fused into sum k mod 32, then sum l takes sum l + 16, + 8,
// + 4, + 2, + 1 (made here term by term with std::fma); several side by
// side are each the single sum; every length from none to 101 terms and a
// tube's 501, from every alignment of four; and each sum lies within the
// rounding bound of the exact sum (a chain of n / 32 fused terms and five
// additions).
TEST(FusedSums, FollowTheirDefinition)
{
    if (!wide::fusedKernelsPresent()) GTEST_SKIP() << "no fused multiply-add on this processor";
    constexpr std::size_t kMax = 501, kPad = 4;
    std::vector<std::vector<float>> b(7, std::vector<float>(kMax + kPad));
    std::vector<float> a(kMax + kPad);
    for (std::size_t k = 0; k < kMax + kPad; ++k) {
        a[k] = float(std::sin(0.37 * k + 0.2) * std::pow(10.0, int(k % 5) - 2));
        for (std::size_t j = 0; j < b.size(); ++j) b[j][k] = float(std::cos(1.1 * k + 0.5 * j) / (1.0 + k % 7));
    }
    const auto reference = [](const float* x, const float* y, std::size_t n) {
        float lane[32] = {};
        for (std::size_t k = 0; k < n; ++k) lane[k % 32] = std::fma(x[k], y[k], lane[k % 32]);
        for (std::size_t width = 16; width > 0; width /= 2)
            for (std::size_t l = 0; l < width; ++l) lane[l] += lane[l + width];
        return lane[0];
    };
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 101; ++n) lengths.push_back(n);
    lengths.push_back(kMax);
    long checked = 0;
    for (std::size_t shift = 0; shift < kPad; ++shift)
        for (const std::size_t n : lengths) {
            if (n + shift > kMax + kPad) continue;
            const float* x = a.data() + shift;
            const float* ys[7];
            for (std::size_t j = 0; j < b.size(); ++j) ys[j] = b[j].data() + shift;
            float together[7];
            wide::fusedDots(x, ys, 7, n, together);
            for (std::size_t j = 0; j < b.size(); ++j) {
                const float one = wide::fusedDot(x, ys[j], n);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(one), std::bit_cast<std::uint32_t>(reference(x, ys[j], n)))
                    << n << " from " << shift << " sum " << j;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(together[j]), std::bit_cast<std::uint32_t>(one))
                    << n << " from " << shift << " sum " << j;
                double exact = 0.0, magnitude = 0.0;
                for (std::size_t k = 0; k < n; ++k) {
                    exact += double(x[k]) * double(ys[j][k]);
                    magnitude += std::fabs(double(x[k]) * double(ys[j][k]));
                }
                const double chain = double(n / 32 + 6) * 0x1p-24;
                EXPECT_LE(std::fabs(double(one) - exact), chain * magnitude + 1e-30) << n << " sum " << j;
                ++checked;
            }
        }
    EXPECT_GT(checked, 2800);
}
