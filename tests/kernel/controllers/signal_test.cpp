// Filters, delays, moments, followers, resampled noise, random, sine, input
// and signal controllers: the recursions they follow, sample by sample.
#include "fixture.h"

#include "controllers/DelayControllers.h"
#include "controllers/DynamicEnvelopeController.h"
#include "controllers/ExpressionController.h"
#include "controllers/FilterControllers.h"
#include "controllers/InputControllers.h"
#include "controllers/OscillatorControllers.h"
#include "controllers/ResamplingControllers.h"
#include "core/InputManager.h"

#include <cmath>
#include <limits>
#include <memory>

using namespace ctrltest;

namespace {

// Turns samples into seconds and back in the expected values, so the tests hold only while the
// engine runs at this same rate.
constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586476925286766559;

// Builds the controller directly instead of through pherin_make_controller, with one component per
// value. The tests do not delete the controllers they make.
Controller* constant(std::vector<double> values)
{
    DoubleVector v(unsigned(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) v.set(int(i), values[i]);
    return new ConstantController(v);
}

// A one-component source the test sets before each sample.
Controller* source(unsigned dimension = 1)
{
    // All components start at zero, and step() changes component 0 alone, so a wider source keeps
    // zeros elsewhere until a test sets them.
    DoubleVector zero(dimension);
    return new DynamicEnvelopeController(dimension, -1.0, &zero, nullptr);
}

} // namespace

// Helpers that drive a controller one sample at a time, so that its output can be compared with a
// recursion worked out by hand.
class Signals : public Engine {
protected:
    // Sets the source, runs one sample, answers component `k` of `c`.
    double step(Controller* src, double x, Controller* c, unsigned k = 0)
    {
        // The change comes before the run because a controller picks up its input while a sample
        // is computed; read without the run, the component would still show the previous sample.
        src->changeBreakpoint(0u, x);
        run(1);
        return c->component(k);
    }
    // Gives one output per input. The state of the controller carries over from one call to the
    // next, so a second feed continues where the first stopped.
    std::vector<double> feed(Controller* src, const std::vector<double>& xs, Controller* c, unsigned k = 0)
    {
        std::vector<double> out;
        for (double x : xs) out.push_back(step(src, x, c, k));
        return out;
    }
    void expectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what)
    {
        // A failed ASSERT leaves this helper but not the test that called it; here it keeps the
        // loop from reading past the shorter vector.
        ASSERT_EQ(got.size(), want.size()) << what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], eps(want[i]) * 4) << what << " @" << i;
    }
};
CTRL_PRECISIONS(Signals);

// The bilinear coefficients c0, c1, c2 give y[n] = c0 x[n] + c1 x[n-1] - c2 y[n-1]. The minus sign
// makes {1, 0, -1} a running sum: 1, then 1 + 2 = 3, then 3 - 3 = 0, then 0.5. In the biquadratic
// filter the third coefficient weights x[n-2] and the fourth is subtracted feedback of y[n-1].
TEST_P(Signals, BilinearAndBiquadraticFollowTheirRecursions)
{
    const std::vector<double> xs{1.0, 2.0, -3.0, 0.5, 0.0, 4.0};
    struct Case {
        const char* what;
        std::vector<double> c;
        std::vector<double> want;
    } bilinear[] = {
        {"pass", {1, 0, 0}, {1, 2, -3, 0.5, 0, 4}},
        {"delay", {0, 1, 0}, {0, 1, 2, -3, 0.5, 0}},
        {"accumulate", {1, 0, -1}, {1, 3, 0, 0.5, 0.5, 4.5}},
    };
    for (const Case& k : bilinear) {
        Controller* in = source();
        // The 7 has no effect on the size: the filter reports dimension 1.
        auto* f = new BilinearFilterController(7, constant(k.c), in);
        ASSERT_TRUE(f->isValid()) << k.what;
        EXPECT_EQ(f->getDimension(), 1u);
        expectNear(feed(in, xs, f), k.want, k.what);
    }
    struct Case5 {
        const char* what;
        std::vector<double> c;
        std::vector<double> want;
    } biquadratic[] = {
        {"pass", {1, 0, 0, 0, 0}, {1, 2, -3, 0.5, 0, 4}},
        {"two samples late", {0, 0, 1, 0, 0}, {0, 0, 1, 2, -3, 0.5}},
        {"feedback", {1, 0, 0, -1, 0}, {1, 3, 0, 0.5, 0.5, 4.5}},
    };
    for (const Case5& k : biquadratic) {
        Controller* in = source();
        auto* f = new BiquadraticFilterController(1, constant(k.c), in);
        ASSERT_TRUE(f->isValid()) << k.what;
        // Made with 1, yet it has two components: component 0 is the output and component 1 the
        // output of the sample before.
        ASSERT_EQ(f->getDimension(), 2u);
        double previous = 0.0;
        for (std::size_t i = 0; i < xs.size(); ++i) {
            EXPECT_NEAR(step(in, xs[i], f), k.want[i], eps(4.0)) << k.what << " @" << i;
            EXPECT_NEAR(f->component(1), previous, eps(4.0)) << k.what << " @" << i;
            // Stored after both checks, so that in the next round it is the value component 1 has
            // to show.
            previous = f->component(0);
        }
    }
    // Only component 0 of a wider input is filtered.
    Controller* wide = source(2);
    auto* f = new BilinearFilterController(1, constant({1, 0, 0}), wide);
    wide->changeBreakpoint(1u, 9.0);
    // The 9.0 in component 1 must leave no trace. Exact comparison works since 0.25 is
    // representable in both precisions.
    EXPECT_EQ(step(wide, 0.25, f), 0.25);
}

// A refused filter still exists as an object with isValid() false and an error code set. The
// bilinear filter needs three coefficients and the biquadratic one five; each is given one too
// few. Errors are cleared between the steps so that a code can be tied to the object just made.
TEST_P(Signals, FiltersRefuseWhatTheyCannotRead)
{
    Controller* in = source();
    auto* shortBilinear = new BilinearFilterController(1, constant({1, 0}), in);
    EXPECT_FALSE(shortBilinear->isValid());
    EXPECT_EQ(lastError(), -kErrBadControllerDimension);
    ctx->clearLastError();
    auto* shortBiquad = new BiquadraticFilterController(1, constant({1, 0, 0, 0}), in);
    EXPECT_FALSE(shortBiquad->isValid());
    auto* noInput = new BilinearFilterController(1, constant({1, 0, 0}), nullptr);
    EXPECT_FALSE(noInput->isValid());
    EXPECT_EQ(lastError(), -15);
    ctx->clearLastError();
    auto* noCoefficients = new BiquadraticFilterController(1, nullptr, in);
    EXPECT_FALSE(noCoefficients->isValid());
    ctx->clearLastError();
    // Runs with the refused filters present: the engine has to get through the samples, and their
    // outputs stay at zero.
    run(4); // nothing read or written
    EXPECT_EQ(shortBilinear->component(0), 0.0);
    EXPECT_EQ(noCoefficients->component(0), 0.0);
    ctx->clearLastError();
    auto* zero = new VariableSecondOrderFilterController(0, 0.0, in, constant({100}), constant({10}));
    EXPECT_FALSE(zero->isValid());
    EXPECT_EQ(lastError(), -121);
    // One input component for a filter of dimension 2 is too few.
    std::vector<Controller*> narrow{source(1)};
    DoubleVector g(2u), fr(2u), bw(2u);
    auto* bank = new ConstantSecondOrderFilterController(2, narrow, &g, &fr, &bw, 0.0);
    EXPECT_FALSE(bank->isValid());
    EXPECT_EQ(lastError(), -67);
}

// Checks the coefficients against the formulas, then the output against the recursion built from
// them. Component 1 has gain 0 and must stay silent although it gets the same impulse.
TEST_P(Signals, ConstantResonatorCoefficientsAndPeriod)
{
    const double freq = 1000.0, band = 50.0, gain = 0.5;
    DoubleVector g(2u), fr(2u), bw(2u);
    g.set(0, gain);
    g.set(1, 0.0);
    fr.set(0, freq);
    fr.set(1, freq);
    bw.set(0, band);
    bw.set(1, band);
    // A period of 0 means an update at each sample, the same as a period of one sample, hence the
    // std::max(period, 1) in the expected values.
    for (const int period : {0, 2}) {
        Controller* in = source(2);
        std::vector<Controller*> inputs{in};
        auto* f = new ConstantSecondOrderFilterController(2, inputs, &g, &fr, &bw, period / kRate);
        ASSERT_TRUE(f->isValid()) << period;
        // Angle per update for 1 Hz; a longer update period widens it. With period 0, a band of 50
        // Hz gives a2 = exp(-0.00712), about 0.9929, and 1000 Hz then gives a1 of about 1.9727.
        const double w = std::max(period, 1) * kTwoPi / kRate;
        const double a2 = std::exp(-w * band);
        const double a1 = 4.0 * a2 * std::cos(w * freq) / (1.0 + a2);
        EXPECT_NEAR(f->secondFeedback(0), a2, eps());
        EXPECT_NEAR(f->firstFeedback(0), a1, eps());
        EXPECT_NEAR(f->gainCoefficient(0), gain * std::sqrt(1.0 - a1 * a1 / (4.0 * a2)) * (1.0 - a2), eps());
        EXPECT_EQ(f->getUpdatePeriod(), std::max(period, 1));
        // An impulse: y[n] = b0 x + a1 y1 - a2 y2, one step per update (made
        // with a computation, the next one a period later).
        in->changeBreakpoint(0u, 1.0);
        in->changeBreakpoint(1u, 1.0);
        double y1 = 0.0, y2 = 0.0;
        int updates = 0;
        for (int n = 0; n < 40; ++n) {
            run(1);
            // Making the filter counted as the computation at time zero, so with period 2 the
            // first update falls on n = 1 and the even samples repeat the last output, which is
            // still 0 at n = 0.
            if (period == 2 && n % 2 == 0) {
                EXPECT_NEAR(f->component(0), y1, eps(1.0) * 10) << "holds between updates, sample " << n;
                continue;
            }
            const double x = updates == 0 ? 1.0 : 0.0;
            // The impulse is withdrawn after the first update and not after the first sample; with
            // period 2 it would otherwise be gone before the filter had read it.
            if (updates == 0) {
                in->changeBreakpoint(0u, 0.0);
                in->changeBreakpoint(1u, 0.0);
            }
            const double y = f->gainCoefficient(0) * x + f->firstFeedback(0) * y1 - f->secondFeedback(0) * y2;
            // y2 has to take the old y1 before y1 is overwritten.
            y2 = y1;
            y1 = y;
            ++updates;
            EXPECT_NEAR(f->component(0), y, eps(1.0) * 10) << "period " << period << " sample " << n;
            EXPECT_EQ(f->component(1), 0.0) << "a component of gain 0";
        }
    }
}

// The variable resonator recomputes its coefficients when its frequency
// moves, and then rings as the fixed one made for that frequency does.
TEST_P(Signals, VariableResonatorFollowsItsFrequency)
{
    Controller* in = source();
    Controller* frequency = source();
    // Set before the filter is made, because the constructor already computes coefficients from
    // it: the value saved in before belongs to 500 Hz.
    frequency->changeBreakpoint(0u, 500.0);
    Controller* band = constant({30.0});
    auto* v = new VariableSecondOrderFilterController(1, 0.0, in, frequency, band);
    ASSERT_TRUE(v->isValid());
    const double before = v->coefficient(1);
    frequency->changeBreakpoint(0u, 2000.0);
    EXPECT_EQ(v->coefficient(1), before) << "nothing moves before the next sample";
    run(1);
    // The same formulas as for the constant resonator with an update at each sample; r is about
    // 0.9957 for a band of 30 Hz. Note the sign of the last coefficient: it is stored as -r, ready
    // to be added, while secondFeedback() of the constant filter gives the positive value to be
    // subtracted.
    const double k = kTwoPi / kRate, r = std::exp(-k * 30.0), a1 = 4.0 * r * std::cos(k * 2000.0) / (1.0 + r);
    EXPECT_NEAR(v->coefficient(0), (1.0 - r) * std::sqrt(1.0 - a1 * a1 / (4.0 * r)), eps());
    EXPECT_NEAR(v->coefficient(1), a1, eps());
    EXPECT_NEAR(v->coefficient(2), -r, eps());

    // A double argument gives a vector of one component with that value, whereas the 2u used
    // elsewhere gives a length.
    DoubleVector g(1.0), fr(2000.0), bw(30.0);
    Controller* in2 = source();
    std::vector<Controller*> inputs{in2};
    auto* fixed = new ConstantSecondOrderFilterController(1, inputs, &g, &fr, &bw, 0.0);
    // The two can be compared in step although the variable filter has already run one sample: its
    // input was zero then, so its state is still zero.
    for (int n = 0; n < 200; ++n) {
        const double x = n == 0 ? 1.0 : 0.0;
        in->changeBreakpoint(0u, x);
        in2->changeBreakpoint(0u, x);
        run(1);
        ASSERT_NEAR(v->component(0), fixed->component(0), eps(1.0) * 20) << n;
    }
    // It rings at its frequency: 2000 Hz crosses zero about 2 x 2000 times a second.
    in->changeBreakpoint(0u, 1.0);
    run(1);
    in->changeBreakpoint(0u, 0.0);
    int crossings = 0;
    double last = v->component(0);
    for (int n = 0; n < 4410; ++n) {
        run(1);
        const double y = v->component(0);
        // The threshold skips values that are practically zero, whose sign means nothing. The ring
        // itself stays far above it, falling to about 1e-4 of its start over these samples.
        if ((y > 0) != (last > 0) && std::fabs(y) > 1e-30) ++crossings;
        last = y;
    }
    // 4410 samples are 0.1 s, and 4000 crossings a second give 400; the margin covers the ends of
    // the interval.
    EXPECT_NEAR(crossings, 400, 8);
}

TEST_P(Signals, DelayLinesAndTheirPast)
{
    const double T = 1.0 / kRate;
    // Delays in samples and what each outputs for the ramp 1, 2, 3, ...
    const struct {
        double samples;
        // A delay of 2.5 samples lies between inputs 8 and 7 and gives their mean, 7.5. A negative
        // delay and a NaN both act as no delay.
        double at10; // the output at the 10th sample (input 10)
    } cases[] = {{0.0, 10.0}, {1.0, 9.0}, {2.5, 7.5}, {-3.0, 10.0}, {std::nan(""), 10.0}};
    for (const auto& k : cases) {
        Controller* in = source();
        Controller* time = constant({k.samples * T});
        auto* d = new DelayController(time, in);
        ASSERT_TRUE(d->isValid()) << k.samples;
        double out = 0.0;
        for (int n = 1; n <= 10; ++n) out = step(in, double(n), d);
        EXPECT_NEAR(out, k.at10, eps(10.0)) << "delay " << k.samples;
        // Between samples: one period back is the newest entry.
        EXPECT_NEAR(d->getPastVal(T)->element(0), 10.0, eps(10.0));
        // Leaves out the zero, negative and NaN delays; a comparison with NaN is false, so that
        // case needs no test of its own.
        if (k.samples >= 1.0) {
            EXPECT_NEAR(d->getPastVal(k.samples * T + T)->element(0), out, eps(10.0));
        }
    }

    // A line growing from 10 to 100 samples keeps what it holds, in order,
    // and gives silence for the older past.
    Controller* in = source();
    Controller* time = source();
    time->changeBreakpoint(0u, 10 * T);
    auto* d = new DelayController(time, in);
    for (int n = 1; n <= 30; ++n) step(in, double(n), d);
    // Input 30 less 10 samples of delay.
    EXPECT_NEAR(d->component(0), 20.0, eps(30.0));
    time->changeBreakpoint(0u, 100 * T);
    std::vector<double> got;
    for (int n = 31; n <= 160; ++n) got.push_back(step(in, double(n), d));
    // 100 samples of delay and two entries more.
    EXPECT_GE(d->lineLength(), 102u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The input expected at the output, from -69 in the first round to 60 in the last.
        const double n = 31.0 + double(i), wanted = n - 100.0;
        // Inputs the line held (from n - 100 >= 1 once old samples reach it)
        // are there; older ones read as silence.
        if (wanted >= 31.0 - 12.0) {
            EXPECT_NEAR(got[i], wanted, eps(160.0)) << n;
        } else if (wanted < 1.0) {
            EXPECT_EQ(got[i], 0.0) << n;
        }
    }
    // Lines stop at the longest delay: the read stays within the line.
    time->changeBreakpoint(0u, 1e9);
    run(4);
    EXPECT_LE(d->lineLength(), std::size_t(LineController::kMaxDelaySeconds * kRate) + 2);
    EXPECT_TRUE(std::isfinite(d->getPastVal(1e12)->element(0)));
}

// The input is a constant 2 and the window is four samples long, so the result must settle at 2 to
// the power of the order. Order 0 turns any input into 1 and thereby shows how far the window has
// filled.
TEST_P(Signals, MomentsOverASlidingWindow)
{
    const double T = 1.0 / kRate;
    const struct {
        unsigned order;
        double mean;
    } cases[] = {{0, 1.0}, {1, 2.0}, {2, 4.0}, {4, 16.0}};
    for (const auto& k : cases) {
        Controller* in = constant({2.0});
        auto* m = new MomentController(constant({4 * T}), k.order, in);
        ASSERT_TRUE(m->isValid()) << k.order;
        run(3);
        // After three of four samples the part not yet filled still pulls the mean down.
        EXPECT_LT(m->component(0), k.mean * 0.99) << "still filling, order " << k.order;
        run(1);
        EXPECT_NEAR(m->component(0), k.mean, eps(k.mean) * 10) << "order " << k.order;
        // Twenty further samples move the full window along, each one adding a new power and
        // dropping an old one; the wider tolerance leaves room for rounding to gather.
        run(20);
        EXPECT_NEAR(m->component(0), k.mean, eps(k.mean) * 40) << "order " << k.order;
        // The line holds powers of the input and not the input: for order 4 its newest entry is
        // 16, not 2.
        EXPECT_NEAR(m->getPastVal(T)->element(0), std::pow(2.0, k.order), eps(16.0));
    }
    // A window of zero length gives the newest power, never a NaN.
    Controller* in = source();
    auto* flat = new MomentController(constant({0.0}), 2, in);
    EXPECT_EQ(step(in, 3.0, flat), 9.0);
    EXPECT_EQ(step(in, -1.0, flat), 1.0);
    auto* none = new MomentController(nullptr, 1, in);
    EXPECT_FALSE(none->isValid());
}

TEST_P(Signals, DifferentiationAndFollowers)
{
    Controller* in = source();
    auto* dx = new DifferentiationController(in);
    ASSERT_TRUE(dx->isValid());
    double x = 0.0;
    for (int n = 0; n < 5; ++n) step(in, x += 0.001, dx);
    // A rise of 0.001 per sample is 0.001 x 44100 = 44.1 per second. Multiplying a small
    // difference by the rate enlarges its rounding error too, hence the much wider bound in single
    // precision.
    EXPECT_NEAR(step(in, x += 0.001, dx), 44.1, isDouble() ? 1e-9 : 0.02);

    // Period of two samples: the input is taken every third sample.
    Controller* src = source();
    auto* f = new FollowerController(2.0 / kRate, src);
    EXPECT_EQ(f->getHoldLength(), 2);
    std::vector<double> got;
    for (int n = 1; n <= 9; ++n) got.push_back(step(src, double(n), f));
    // Two samples are held and the third is taken, so the first value seen is 3 and the starting 0
    // stays until then.
    const std::vector<double> held{0, 0, 3, 3, 3, 6, 6, 6, 9};
    EXPECT_EQ(got, held);
    // Period 0 follows every change at once.
    auto* every = new FollowerController(0.0, src);
    EXPECT_EQ(step(src, 12.5, every), 12.5);
    EXPECT_EQ(step(src, -1.0, every), -1.0);
    // A negative period is kept apart from 0 by its hold length of -1, but a change of the input
    // passes through at once here as well.
    auto* changes = new FollowerController(-1.0, src);
    EXPECT_EQ(changes->getHoldLength(), -1);
    EXPECT_EQ(step(src, 4.0, changes), 4.0);
}

namespace {

// A generator of a constant, to see the kernel's weights.
class ConstantGenerator : public ResamplingController {
public:
    ConstantGenerator(std::vector<Controller*>& rate, unsigned width, double c)
        : ResamplingController(1, rate, width, 0.0), c_(c)
    {
        // Has to happen in this constructor: while the base class is being built, a virtual call
        // does not reach the nextSample() below, and c_ is not set yet. A refused object is left
        // without initialization.
        if (valid_) initialize();
    }
    // Ignores the component and the inputs, so whatever varies in the output comes from the
    // resampling itself.
    double nextSample(unsigned, std::vector<Controller*>&) override { return c_; }

private:
    double c_;
};

} // namespace

// With a constant as the generator, the output is that constant times the sum of the kernel
// weights, which can be computed here from the same lookup table.
TEST_P(Signals, ResamplingKernelAndRates)
{
    for (const unsigned width : {4u, 16u, 32u}) {
        Controller* rate = source();
        rate->changeBreakpoint(0u, 8000.0);
        std::vector<Controller*> inputs{rate};
        auto* g = new ConstantGenerator(inputs, width, 3.0);
        ASSERT_TRUE(g->isValid()) << width;
        // 2000 samples at 8000 / 44100 generator samples each draw about 362 new values, far more
        // than the widest kernel of 32 holds.
        run(2000);
        // Once the history is full the output is c times the weights' sum at
        // the current phase: close to c, not exactly c.
        double weights = 0.0;
        const int a = int(width / 2);
        std::unique_ptr<LookupTable> table(ResamplingController::getLookupTable(int(width)));
        // (the phase it computed with: one step of 8000 / 44100 back)
        const double phase = g->getPhase(0) - 8000.0 / kRate;
        // Tap k lies at the distance |k - a + phase| from the point being computed, with the taps
        // running from a before it to a - 1 after it.
        for (int k = 0; k < 2 * a; ++k) weights += table->value(std::fabs(double(k - a) + phase));
        EXPECT_NEAR(g->component(0), 3.0 * weights, eps(3.0) * 10) << width;
        EXPECT_NEAR(g->component(0), 3.0, 0.1) << width;
        // The kernel of each width ends at its own window (several widths in
        // one process).
        const double xMax = double(width / 2) - 0.5;
        EXPECT_EQ(ResamplingController::func(xMax + 1e-9, xMax), 0.0);
        EXPECT_NEAR(table->value(xMax - 1e-6), 0.0, 1e-3);
        EXPECT_EQ(table->value(0.0), 1.0);
        // A rate of 0 freezes the phase: no new samples, a steady output.
        rate->changeBreakpoint(0u, 0.0);
        // One sample lets the new rate take effect before the output and the count are noted.
        run(1);
        const double held = g->component(0);
        const std::uint64_t drawn = g->generatedSamples();
        run(500);
        EXPECT_EQ(g->generatedSamples(), drawn);
        EXPECT_EQ(g->component(0), held);
        // Rates that are not numbers or absurdly high end no sample's loop late.
        rate->changeBreakpoint(0u, std::numeric_limits<double>::infinity());
        run(10);
        // Ten samples may draw at most eleven kernels' worth, 44 values for width 4, so an
        // infinite rate cannot keep the loop of one sample running on.
        EXPECT_LE(g->generatedSamples() - drawn, std::uint64_t(11 * width));
        rate->changeBreakpoint(0u, std::nan(""));
        run(10);
        EXPECT_TRUE(std::isfinite(g->component(0)));
    }
    // 0 and 2 are below the minimum of 4, 5 and 7 are odd, and 3 is both.
    for (const int bad : {0, 2, 3, 5, 7}) {
        Controller* rate = constant({100.0});
        std::vector<Controller*> inputs{rate};
        auto* n = new BandLimitedNoiseController(1, inputs, bad, 0.0);
        EXPECT_FALSE(n->isValid()) << bad;
    }
}

TEST_P(Signals, NoiseSourcesDrawAtTheirRates)
{
    // 1000 Hz of bandwidth: 2000 generator samples per second of output.
    Controller* band = constant({1000.0, 1000.0});
    std::vector<Controller*> inputs{band};
    auto* n = new BandLimitedNoiseController(2, inputs, 8, 0.0);
    ASSERT_TRUE(n->isValid());
    // Drawing starts before the first sample: half of the 8 taps for each of two components makes
    // 8, which is subtracted from the count below.
    const std::uint64_t start = n->generatedSamples();
    EXPECT_EQ(start, 2u * 4u) << "half a kernel per component when made";
    run(44100);
    // One second of output at 2000 draws per component, for two components, gives 4000.
    EXPECT_NEAR(double(n->generatedSamples() - start), 2 * 2000.0, 2.0);
    double lo = 1.0, hi = -1.0, sq = 0.0;
    for (int i = 0; i < 4410; ++i) {
        run(1);
        const double v = n->component(0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sq += v * v;
    }
    EXPECT_LT(hi, 1.5);
    EXPECT_GT(lo, -1.5);
    EXPECT_GT(std::sqrt(sq / 4410), 0.2) << "it is noise, not silence";
    // Both components have the same bandwidth, so equal values would mean that they share their
    // draws.
    EXPECT_NE(n->component(0), n->component(1));

    // Impulses between silences of exactly 0.01 s, heights within bounds.
    Controller* rate = constant({kRate / 2});
    Controller* shortest = constant({0.01});
    // Equal to the shortest silence, which takes the chance out of the spacing: 0.01 s is 441
    // samples each time.
    Controller* longest = constant({0.01});
    Controller* low = constant({0.5});
    Controller* high = constant({0.75});
    std::vector<Controller*> noiseInputs{rate, shortest, longest, low, high};
    auto* impulses = new NoiseController(1, noiseInputs, 4, 0.0);
    ASSERT_TRUE(impulses->isValid());
    std::vector<int> onsets;
    double previous = 0.0;
    for (int i = 0; i < 4410; ++i) {
        run(1);
        const double v = impulses->component(0);
        // Silence is exactly 0 once an impulse has left the kernel.
        if (v != 0.0 && previous == 0.0) onsets.push_back(i);
        EXPECT_LE(std::fabs(v), 0.75 + 1e-6);
        previous = v;
    }
    // 4410 samples have room for ten impulses 441 apart; requiring eight leaves some play at the
    // ends and still gives the loop below enough pairs.
    ASSERT_GE(onsets.size(), 8u);
    for (std::size_t i = 1; i < onsets.size(); ++i) EXPECT_NEAR(onsets[i] - onsets[i - 1], 441, 2) << i;
    // Two inputs where the controller above was given five: rate, shortest and longest silence,
    // lowest and highest value.
    std::vector<Controller*> few{rate, shortest};
    auto* broken = new NoiseController(1, few, 4, 0.0);
    EXPECT_FALSE(broken->isValid());
}

TEST_P(Signals, RandomAndSineControllers)
{
    // An update period of 0 draws new values at each sample.
    auto* every = new RandomController(3, 0.0);
    std::vector<double> a;
    for (unsigned i = 0; i < 3; ++i) a.push_back(every->component(i));
    run(1);
    EXPECT_NE(every->component(0), a[0]);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_GE(every->component(i), -1.0);
        EXPECT_LE(every->component(i), 1.0);
    }
    auto* slow = new RandomController(1, 0.5);
    const double held = slow->component(0);
    // 0.5 s are 22050 samples: the first value is held for 22049 of them and replaced by the next
    // one.
    run(22049);
    EXPECT_EQ(slow->component(0), held);
    run(1);
    EXPECT_NE(slow->component(0), held);

    // 441 Hz at 44100 samples a second makes a period of exactly 100 samples, so the second
    // hundred samples must repeat the first. The offset of a quarter turn makes component 1 a
    // cosine.
    Controller* freq = constant({441.0, 441.0});
    Controller* offset = constant({0.0, kTwoPi / 4});
    std::vector<Controller*> inputs{freq, offset};
    auto* s = new SineController(2, inputs);
    ASSERT_TRUE(s->isValid());
    // The constructor already computes one sample, so the first value is at 1/100 of the period
    // and not at 0. This is also why sample n of the loop below is compared at n + 2.
    EXPECT_NEAR(s->component(0), std::sin(kTwoPi / 100), eps());
    EXPECT_NEAR(s->component(1), std::cos(kTwoPi / 100), eps());
    std::vector<double> period;
    for (int n = 0; n < 100; ++n) {
        run(1);
        period.push_back(s->component(0));
        EXPECT_NEAR(s->component(1), std::cos(kTwoPi * (n + 2) / 100), isDouble() ? 1e-9 : 1e-5) << n;
    }
    for (int n = 0; n < 100; ++n) {
        run(1);
        EXPECT_NEAR(s->component(0), period[std::size_t(n)], isDouble() ? 1e-9 : 1e-5) << n;
    }
    // Frequencies without offsets are not enough.
    std::vector<Controller*> one{freq};
    auto* missing = new SineController(2, one);
    EXPECT_FALSE(missing->isValid());
}

TEST_P(Signals, InputChannelsAndPointInputs)
{
    ASSERT_EQ(ctx->inputs().setNum(2), 0);
    // Two channels from channel 3 on need channels 3 and 4, so making the controller raises the
    // number of channels from 2 to 5.
    auto* in = new InputController(2, 3, "pair");
    ASSERT_TRUE(in->isValid());
    EXPECT_EQ(ctx->inputs().getNum(), 5u);
    EXPECT_EQ(in->getName(), "pair");
    for (unsigned k = 0; k < 5; ++k) ctx->inputs().setValue(k, 10.0 + k);
    run(1);
    EXPECT_EQ(in->component(0), 13.0);
    EXPECT_EQ(in->component(1), 14.0);
    // Four channels remain, 0 to 3: component 0 goes on reading channel 3, while channel 4 of
    // component 1 is gone.
    ASSERT_EQ(ctx->inputs().setNum(4), 0);
    for (unsigned k = 0; k < 4; ++k) ctx->inputs().setValue(k, 20.0 + k);
    run(1);
    EXPECT_EQ(in->component(0), 23.0);
    EXPECT_EQ(in->component(1), 14.0) << "a channel that is gone keeps its last value";

    auto* negative = new InputController(1, -2, "below");
    EXPECT_FALSE(negative->isValid());
    EXPECT_EQ(lastError(), -kErrInvalidArguments);
    ctx->clearLastError();
    // Four channels from 1023 on would end at channel 1026. The request is refused, and the number
    // of channels stays at 4 instead of growing part of the way.
    auto* huge = new InputController(4, 1023, "past");
    EXPECT_EQ(lastError(), -kErrInvalidArguments) << "79 past 1024 channels";
    EXPECT_EQ(ctx->inputs().getNum(), 4u);
    ctx->clearLastError();
    run(1);
    EXPECT_EQ(huge->component(0), 0.0);

    ASSERT_EQ(ctx->inputs().setNum(3), 0);
    Controller* gain = constant({0.5});
    // A null gain passes the channel's value on unchanged; the gain of 0.5 turns the 3.0 of
    // channel 1 into 1.5.
    std::vector<PointInput*> points{new PointInput(0, nullptr, ctx), new PointInput(1, gain, ctx),
                                    new PointInput(2, nullptr, ctx)};
    auto* sig = new SignalController(points);
    EXPECT_EQ(sig->getDimension(), 3u);
    ctx->inputs().setValue(0, 1.0);
    ctx->inputs().setValue(1, 3.0);
    ctx->inputs().setValue(2, -2.0);
    run(1);
    EXPECT_EQ(sig->component(0), 1.0);
    EXPECT_EQ(sig->component(1), 1.5);
    EXPECT_EQ(sig->component(2), -2.0);
    std::vector<PointInput*> none;
    auto* empty = new SignalController(none);
    EXPECT_EQ(empty->getDimension(), 0u);
    // An empty list gives a controller of dimension 0, and the engine must still run with it
    // present.
    run(2);
}

TEST_P(Signals, BandLimitedNoiseThroughTheCApi)
{
    // The bandwidth is given as a number, which the call turns into a constant controller. 4 is
    // the smallest number of taps accepted.
    Controller* band = make({S("bandlimited-noise"), I(1), D(0.0), D(2000.0), I(4)});
    ASSERT_NE(band, nullptr) << detail();
    EXPECT_STREQ(band->getClassName(), "BandLimitedNoiseController");
    EXPECT_EQ(lastError(), 0);
    for (const auto& [taps, text] :
         {std::pair{3, "taps too small: 3 (minimum 4)"}, std::pair{5, "taps has to be even: 5"}}) {
        EXPECT_EQ(make({S("bandlimited-noise"), I(1), D(0.0), D(2000.0), I(taps)}), nullptr);
        EXPECT_EQ(lastError(), -1);
        (void)text;
    }
    // A bandwidth controller narrower than the noise is refused.
    Controller* narrow = constant({1000.0});
    EXPECT_EQ(make({S("bandlimited-noise"), I(2), D(0.0), P(narrow), I(8)}), nullptr);
    EXPECT_NE(lastError(), 0);
}

// The same model twice, and again after a clear: the same samples, since the
// noise draws from the context's own generator.
TEST(SignalNoise, ReproducibleFromTheContextsGenerator)
{
    // Builds the same two controllers in the same order each time and collects 256 samples.
    // pherin_make_controller takes no context, so it acts on the current one, while the samples
    // are run on the context passed in.
    auto render = [](Context* ctx) {
        Rec band{S("constant"), I(2), Open(), D(3000.0), D(5000.0), Close()};
        Pherin_Root* bandwidth = pherin_make_controller(band.a);
        Rec r{S("bandlimited-noise"), I(2), D(0.0), P(bandwidth), I(16)};
        auto* c = static_cast<Controller*>(pherin_make_controller(r.a));
        EXPECT_NE(c, nullptr);
        std::vector<double> out;
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(ctx->runBlock(1), 0);
            // Packs both components into one number, so that a difference in either shows in the
            // comparison. The null check is needed because EXPECT_NE does not end the function.
            out.push_back(c ? c->component(0) + 10.0 * c->component(1) : 0.0);
        }
        return out;
    };
    Context* a = pherin_make_context();
    pherin_set_sample_rate(a, 44100.0);
    const std::vector<double> first = render(a);
    // Clearing ends the controllers of the first render, so the second one makes its own. The
    // sample rate is set again so that both renders start from the same conditions.
    pherin_clear(a);
    pherin_set_sample_rate(a, 44100.0);
    const std::vector<double> afterClear = render(a);
    // Made while the first context still exists: if the two shared one generator, the draws
    // already taken by the first would change what this one renders.
    Context* b = pherin_make_context();
    pherin_set_sample_rate(b, 44100.0);
    const std::vector<double> other = render(b);
    // Exact equality is meant here, as the same draws through the same arithmetic must give the
    // same bits.
    EXPECT_EQ(first, afterClear);
    EXPECT_EQ(first, other);
    pherin_destroy_context(b);
    pherin_destroy_context(a);
}
