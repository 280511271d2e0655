// Small synthetic models for the engine benchmarks: modal voices with a
// per-sample cost close to a real resonator, and always-running controllers.
#pragma once

#include "connections/Access.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"

#include <cmath>
#include <memory>

namespace benchmodel {

using namespace Pherin;

// A bank of damped modes driven by an amplitude controller (two-state recursion per mode).
class ModalVoice : public ModalObject {
public:
    // The seven vectors belong to the voice and share the length `modes`; `amp` is only borrowed,
    // so it has to outlive the voice.
    ModalVoice(Context* ctx, unsigned modes, double f0, Controller* amp)
        : ModalObject(ctx), amp_(amp), x_(ctx->newVector(modes)), y_(ctx->newVector(modes)),
          a_(ctx->newVector(modes)), b_(ctx->newVector(modes)), c_(ctx->newVector(modes)), d_(ctx->newVector(modes)),
          in_(ctx->newVector(modes))
    {
        const double rate = ctx->time().getSampleRate();
        for (unsigned m = 0; m < modes; ++m) {
            // The remainder folds high partials back below 0.45 of the rate, so any number of
            // modes stays under the Nyquist limit. At 44100 the bound is 19845: with f0 = 1000, m
            // = 19 gives 20380, which wraps to 535 Hz.
            const double f = std::fmod(f0 * (m + 1) * (1.0 + 0.001 * m), rate * 0.45);
            const double w = 2.0 * M_PI * f / rate;
            // Below 1, so each mode decays, and higher modes decay slightly faster: 0.9995 at m =
            // 0, 0.9985 at m = 100.
            const double r = 0.9995 - 0.00001 * m;
            // Together the four coefficients turn the pair (x, y) by w and shrink it by r. The
            // diagonal terms a and d lose 1 because the old state is added back.
            a_->set(int(m), r * std::cos(w) - 1.0); // increments: x <- x + (a x + b y)
            b_->set(int(m), -r * std::sin(w));
            c_->set(int(m), r * std::sin(w));
            d_->set(int(m), r * std::cos(w) - 1.0);
            in_->set(int(m), 1e-3 / (m + 1));
        }
    }
    ~ModalVoice() override
    {
        for (Vector* v : {x_, y_, a_, b_, c_, d_, in_}) delete v;
    }
    // The amplitude controller's dependents are appended to the object's own, since the voice
    // reads that controller at each step.
    std::vector<Root*> getDependents(std::vector<Root*>& all) override
    {
        std::vector<Root*> r = Object::getDependents(all);
        std::vector<Root*> a = amp_->getDependents(all);
        r.insert(r.end(), a.begin(), a.end());
        return r;
    }
    void computeEvolution() override { step(); }
    void computeEvolution_float() override { step(); }
    // Hands out the live x state, not a copy.
    Vector* getSpeed() override { return x_; }
    unsigned getNumModes() const override { return x_->size(); }

private:
    void step()
    {
        x_->recursion(y_, a_, b_, c_, d_, nullptr);
        // Added after the recursion, so this sample's drive is first rotated and damped in the
        // next step.
        x_->add(amp_->component(0), in_);
    }
    Controller* amp_;
    Vector *x_, *y_, *a_, *b_, *c_, *d_, *in_;
};

// A controller that changes every sample (a slow sine).
class LfoController : public Controller {
public:
    LfoController(Context* ctx, double phase) : Controller(ctx, 1), phase_(phase) {}
    int samplesToNextBreak() const override { return 0; }
    void tick() override
    {
        // At 0.001 radian per tick a full cycle takes about 6283 ticks, and the value stays within
        // 0 to 1.
        phase_ += 0.001;
        value_->set(0, 0.5 + 0.5 * std::sin(phase_));
    }

private:
    double phase_;
};

inline Controller* constant(Context* ctx, std::initializer_list<double> values, const char* name = nullptr)
{
    auto* c = new Controller(ctx, unsigned(values.size()));
    int i = 0;
    for (double v : values) c->getValue()->set(i++, v);
    ctx->registry().registerController(c, name, false);
    return c;
}

// One voice: an LFO-driven amplitude, a modal bank, one access output on `channel`.
inline void addVoice(Context* ctx, unsigned modes, double f0, int channel)
{
    // f0 doubles as the starting phase, so voices of different pitch swell out of step.
    auto* lfo = new LfoController(ctx, f0);
    ctx->registry().registerController(lfo);
    auto* voice = new ModalVoice(ctx, modes, f0, lfo);
    voice->setNormalizationController(constant(ctx, {1.0}));
    std::initializer_list<double> w = {1.0};
    Controller* loc = constant(ctx, w);
    // constant() sizes the controller from its list, here one value, so it must grow to one weight
    // per mode before the loop fills it.
    loc->resize(int(modes));
    // Weights run 1, 1/2, down to 1/7, then start again at mode 7.
    for (unsigned m = 0; m < modes; ++m) loc->getValue()->set(int(m), 1.0 / (1 + m % 7));
    new PointOutput(new Access(voice, loc), constant(ctx, {0.25}), channel, {}, ctx);
}

// Lets ContextPtr release a context through destroyContext instead of a plain delete.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

} // namespace benchmodel
