// Texts of the expression language acting on real objects: mode frequencies
// and losses, freezing and resting, and the information of an access read
// back, in both precisions.
#include "objects_fixture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace objtest;
using namespace ctrltest;

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

class ExpressionCalls : public Engine {
protected:
    // An expression of one output, run once when made, over the entities
    // given (each arrives in a container).
    Controller* expression(const char* text, std::vector<void*> inputs)
    {
        std::vector<Arg> args{S("EXPRESSION"), I(1), D(-1.0), S(text), Open()};
        for (void* p : inputs) args.push_back(P(p));
        args.push_back(Close());
        ctx->errors().clearLastError();
        return make(args);
    }
};

TEST_P(ExpressionCalls, TextsSetTheModesOfAnObject)
{
    // Two modes: 100 Hz with loss 1, 200 Hz with loss 2.
    struct Case {
        const char* text;
        double frequency[2];
        double loss[2];
        bool refused; // the call reports an error and changes nothing
    };
    const Case cases[] = {
        {"set_frequency(in(1), 1, 300)", {100, 300}, {1, 2}, false},
        {"set_loss(in(1), 0, 5)", {100, 200}, {5, 2}, false},
        {"o = in(1); f = 2 * 125; set_frequency(o, 0, f)", {250, 200}, {1, 2}, false},
        {"m = 1.75; set_loss(in(1), m, 7)", {100, 200}, {1, 7}, false}, // a computed mode truncates
        {"set_frequency(in(1), 0, 150); set_loss(in(1), 1, 0.5)", {150, 200}, {1, 0.5}, false},
        {"set_frequency(in(1), 2, 300)", {100, 200}, {1, 2}, true}, // no mode 2
        {"set_loss(in(1), -1, 3)", {100, 200}, {1, 2}, true},
        {"set_loss(in(2), 0, 3)", {100, 200}, {1, 2}, true},         // not an object
        {"set_loss(in(1), 0, in(2))", {100, 200}, {1, 2}, true},     // no controllers from a text
        {"set_frequency(3, 0, 300)", {100, 200}, {1, 2}, true},      // a number is no object
    };
    for (const Case& c : cases) {
        SinglePoint* o = singlePoint({100.0, 200.0}, {1.0, 2.0}, {1.0, 0.25});
        Controller* other = constant({1.0});
        // A call that fails while the expression is made refuses the expression.
        Controller* e = expression(c.text, {o, other});
        EXPECT_EQ(e == nullptr, c.refused) << c.text << ": " << detail();
        EXPECT_EQ(lastError() != 0, c.refused) << c.text << ": " << lastError();
        for (unsigned m = 0; m < 2; ++m) {
            EXPECT_EQ(o->getFrequency(m), c.frequency[m]) << c.text << " mode " << m;
            EXPECT_EQ(o->getLoss(m), c.loss[m]) << c.text << " mode " << m;
        }
        pherin_clear(ctx);
    }
}

TEST_P(ExpressionCalls, ModesSetByATextSoundAsSet)
{
    // A 440 Hz mode set ringing; a text retunes it to 300 Hz and raises its
    // loss to 20/s: it then rings at 300 Hz, its amplitude falling as exp(-20 t).
    SinglePoint* o = singlePoint({440.0}, {0.0}, {1.0});
    Access* at = new Access(o, constant({0.0}), kAccessNormal);
    HeldForce* push = holdForce(at);
    push->set(1000.0);
    run(10);
    push->set(0.0);
    ASSERT_NE(expression("set_frequency(in(1), 0, 300); set_loss(in(1), 0, 20)", {o}), nullptr) << detail();
    EXPECT_EQ(lastError(), 0);
    struct Span {
        double peak;
        int crossings;
    };
    auto listen = [&](unsigned samples) {
        Span s{0.0, 0};
        double before = at->getPosition();
        for (unsigned k = 0; k < samples; ++k) {
            run(1);
            const double x = at->getPosition();
            s.peak = std::max(s.peak, std::fabs(x));
            s.crossings += (x > 0.0) != (before > 0.0) ? 1 : 0;
            before = x;
        }
        return s;
    };
    const Span first = listen(4410); // 0 to 100 ms
    const Span later = listen(4410); // 100 to 200 ms
    EXPECT_NEAR(first.crossings, 60, 1); // 300 Hz: two crossings a period
    EXPECT_NEAR(later.peak / first.peak, std::exp(-20.0 * 0.1), 0.01);
}

TEST_P(ExpressionCalls, TextsFreezeRestAndUnfreezeAnObject)
{
    SinglePoint* o = singlePoint({0.0}, {0.0}, {1.0});
    Access* at = new Access(o, constant({0.0}), kAccessNormal);
    holdForce(at)->set(1.0);
    run(100);
    ASSERT_GT(at->getPosition(), 0.0);
    ASSERT_NE(expression("freeze_object(in(1))", {o}), nullptr) << detail();
    EXPECT_TRUE(o->isFrozen());
    run(100);
    EXPECT_EQ(at->getPosition(), 0.0); // frozen from rest
    ASSERT_NE(expression("o = in(1); unfreeze_object(o)", {o}), nullptr) << detail();
    EXPECT_FALSE(o->isFrozen());
    run(100);
    EXPECT_GT(at->getPosition(), 0.0);
    EXPECT_GT(at->getSpeed(), 0.0);
    ASSERT_NE(expression("reset_objects_dynamics(in(1))", {o}), nullptr) << detail();
    EXPECT_EQ(lastError(), 0);
    EXPECT_FALSE(o->isFrozen());
    EXPECT_EQ(at->getPosition(), 0.0);
    EXPECT_EQ(at->getSpeed(), 0.0);
    // Not an object: reported, nothing else happens.
    EXPECT_EQ(expression("freeze_object(in(1))", {at}), nullptr);
    EXPECT_NE(lastError(), 0);
    EXPECT_FALSE(o->isFrozen());
}

TEST_P(ExpressionCalls, AccessInformationFollowsTheModesTextsSet)
{
    // One mode of weight 1/2 at the access: static stiffness w^2 / a^2,
    // admittance and compliance the mode's speed and position coefficients
    // times a^2.
    const double T = 1.0 / 44100.0, a = 0.5;
    enum What { Stiffness, Admittance, Compliance };
    struct Case {
        const char* text;
        What what;
        double frequency, loss;
    };
    const Case cases[] = {
        {"get_info('STATIC-STIFFNESS', in(2))", Stiffness, 200, 1},
        {"get_info('ADMITTANCE', in(2))", Admittance, 200, 1},
        {"get_info('compliance', in(2))", Compliance, 200, 1},
        {"set_frequency(in(1), 0, 400); get_info('STATIC-STIFFNESS', in(2))", Stiffness, 400, 1},
        {"set_loss(in(1), 0, 50); get_info('ADMITTANCE', in(2))", Admittance, 200, 50},
        {"set_frequency(in(1), 0, 1000); set_loss(in(1), 0, 8); get_info('COMPLIANCE', in(2))", Compliance, 1000, 8},
    };
    for (const Case& c : cases) {
        SinglePoint* o = singlePoint({200.0}, {1.0}, {a});
        Access* at = new Access(o, constant({0.0}), kAccessNormal);
        Controller* e = expression(c.text, {o, at});
        ASSERT_NE(e, nullptr) << c.text << ": " << detail();
        EXPECT_EQ(lastError(), 0) << c.text;
        const auto k = ModalObject::filterCoefficients(c.frequency, c.loss, T);
        const double w = kTwoPi * c.frequency;
        const double expect = c.what == Stiffness    ? w * w / (a * a)
                              : c.what == Admittance ? k.bv * a * a
                                                     : k.bx * a * a;
        EXPECT_NEAR(e->component(0), expect, (isDouble() ? 1e-9 : 1e-6) * std::fabs(expect)) << c.text;
        pherin_clear(ctx);
    }
}

// A text's measure of an access (and the sample period) is the information
// call's own answer, bit for bit in the context's precision, and leaves no error.
TEST_P(ExpressionCalls, AccessInformationInATextIsTheInformationCallsAnswer)
{
    SinglePoint* o = singlePoint({200.0, 530.0, 1310.0}, {1.0, 3.5, 8.0}, {0.5, -0.3, 0.8});
    Access* at = new Access(o, constant({0.0}), kAccessNormal);
    const struct {
        const char* text;
        const char* keyword;
        bool handle;
    } cases[] = {
        {"get_info('ADMITTANCE', in(2))", "ADMITTANCE", true},
        {"get_info('compliance', in(2))", "compliance", true},
        {"get_info('Static-Stiffness', in(2))", "Static-Stiffness", true},
        {"get_info('SAMPLE-PERIOD')", "SAMPLE-PERIOD", false},
        {"get_info('sample-rate')", "sample-rate", false},
    };
    for (const auto& c : cases) {
        _Pherin_Arguments* args = pherin_alloc_arguments(c.handle ? "sp" : "s");
        args->data[0]._string = const_cast<char*>(c.keyword);
        if (c.handle) args->data[1]._ptr = at;
        const double answer = pherin_get_info_scalar_with_context(ctx, args);
        pherin_free_arguments(args);
        ASSERT_EQ(lastError(), 0) << c.text;
        ASSERT_NE(answer, 0.0) << c.text;
        Controller* e = expression(c.text, {o, at});
        ASSERT_NE(e, nullptr) << c.text << ": " << detail();
        EXPECT_EQ(lastError(), 0) << c.text;
        EXPECT_EQ(e->component(0), isDouble() ? answer : double(float(answer))) << c.text;
    }
}

// A text holding an access that has since been destroyed never reads it: the
// measure answers 0 and the dead handle is reported.
TEST_P(ExpressionCalls, AMeasureOfADestroyedAccessIsRefused)
{
    for (const char* text : {"get_info('ADMITTANCE', in(2))", "get_info('compliance', in(2))",
                             "get_info('STATIC-STIFFNESS', in(2))"}) {
        SinglePoint* o = singlePoint({200.0}, {1.0}, {0.5});
        Access* at = new Access(o, constant({0.0}), kAccessNormal);
        Controller* e = expression(text, {o, at});
        ASSERT_NE(e, nullptr) << text << ": " << detail();
        ASSERT_NE(e->component(0), 0.0) << text;
        delete at;
        ctx->errors().clearLastError();
        e->immediateUpdate();
        EXPECT_EQ(e->component(0), 0.0) << text;
        EXPECT_EQ(lastError(), -kErrDeadHandle) << text;
        pherin_clear(ctx);
    }
}

CTRL_PRECISIONS(ExpressionCalls);

} // namespace
