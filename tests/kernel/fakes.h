// Stand-ins for the resonators, connections and controllers that plug into
// the engine core, recording what the sample loop asks of them.
#pragma once

#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "core/Multi.h"
#include "core/OutputManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"
#include "services/Shells.h"

#include <cmath>
#include <string>
#include <vector>

namespace fakes {

using namespace Pherin;

// Shared trace of calls, in order.
inline std::vector<std::string>& trace()
{
    // Built on first use and shared by all source files that include this header. Entries pile up
    // until a caller clears the vector through the returned reference.
    static std::vector<std::string> t;
    return t;
}

inline void log(const std::string& s) { trace().push_back(s); }

// A resonator that logs its two passes and keeps a speed vector.
class TracingObject : public ModalObject {
public:
    TracingObject(Context* ctx, std::string name, unsigned modes = 2)
        : ModalObject(ctx), name_(std::move(name)), speed_(ctx->newVector(modes))
    {
    }
    // The speed vector belongs to the object, so pointers from getSpeed() end with it.
    ~TracingObject() override { delete speed_; }
    // The two precisions log different prefixes, so the trace shows which path the engine took as
    // well as the order of the passes.
    void computeFreeEvolution() override { log("free:" + name_); }
    void computeFreeEvolution_float() override { log("free_f:" + name_); }
    void computeEvolution() override { log("evol:" + name_); }
    void computeEvolution_float() override { log("evol_f:" + name_); }
    void resetDynamics() override { log("reset:" + name_); }
    Vector* getSpeed() override { return speed_; }
    unsigned getNumModes() const override { return speed_->size(); }

    std::string name_;
    Vector* speed_;
};

// Deterministic voice: a damped two-mode oscillator whose excitation is the
// first component of an amplitude controller; advances in computeEvolution.
class VoiceObject : public ModalObject {
public:
    // The angle per sample is fixed here from the current sample rate; a later change of rate does
    // not alter the pitch. For example, 441 Hz at 44100 Hz turns a full circle in 100 samples.
    VoiceObject(Context* ctx, double freq, Controller* amplitude)
        : ModalObject(ctx), amp_(amplitude), speed_(ctx->newVector(2u))
    {
        const double w = 2.0 * M_PI * freq / ctx->time().getSampleRate();
        c_ = std::cos(w);
        s_ = std::sin(w);
    }
    ~VoiceObject() override { delete speed_; }
    const char* getClassName() const override { return "VoiceObject"; }
    // Adds the amplitude controller's dependents to the object's own, so a walk that starts at the
    // voice also reaches what drives it.
    std::vector<Root*> getDependents(std::vector<Root*>& all) override
    {
        std::vector<Root*> r = Object::getDependents(all);
        std::vector<Root*> a = amp_->getDependents(all);
        r.insert(r.end(), a.begin(), a.end());
        return r;
    }
    void computeEvolution() override { step(); }
    // Both precisions run the same double arithmetic; only the storage behind the speed vector can
    // differ.
    void computeEvolution_float() override { step(); }
    Vector* getSpeed() override { return speed_; }
    unsigned getNumModes() const override { return 2; }

private:
    void step()
    {
        const double a = amp_->component(0);
        // Rotates the state by one sample's angle, shrinks it by 0.9995 and adds the excitation.
        // From rest with amplitude 1 the first step gives x = 0.001 and y = 0. With amplitude 0
        // the radius falls to about 0.61 of its size after 1000 steps.
        const double x = 0.9995 * (c_ * x_ - s_ * y_) + 0.001 * a;
        const double y = 0.9995 * (s_ * x_ + c_ * y_);
        // Stored only after both new values are computed, since y needs the old x.
        x_ = x;
        y_ = y;
        speed_->set(0, x_);
        speed_->set(1, 0.5 * y_);
    }
    // Borrowed: the destructor leaves it alone, so it must stay alive as long as the voice is
    // stepped.
    Controller* amp_;
    Vector* speed_;
    double c_, s_, x_ = 0.0, y_ = 0.0;
};

// Solver stand-in: logs each step; can ask for a second solve.
class TracingSolver : public ConnectionSolver {
public:
    void setKnownForces(bool single) override { log(single ? "known_f" : "known"); }
    void solveUnknownForces(bool single) override { log(single ? "solve_f" : "solve"); }
    bool updateStateAfterSolve(bool single) override
    {
        log(single ? "update_f" : "update");
        // The answer stays the same at every update until a test changes the flag.
        return changeState;
    }
    void interpolateUnknownForces(bool single) override { log(single ? "interp_f" : "interp"); }
    bool changeState = false;
};

// A controller that is ticked every sample (break 0) and records what it receives.
class RecordingController : public Controller {
public:
    // An empty name keeps the controller out of the shared trace; its counters and records still
    // work.
    RecordingController(Context* ctx, unsigned dim, std::string name = "", int brk = 0)
        : Controller(ctx, dim), name_(std::move(name)), break_(brk)
    {
    }
    int samplesToNextBreak() const override { return break_; }
    void tick() override
    {
        // Counted before the callback runs, so the callback sees 1 on the first tick.
        ++ticks;
        if (!name_.empty()) log("tick:" + name_);
        if (onTick) onTick(this);
    }
    void changeBreakpoint(double time, const Vector* values) override
    {
        lastTime = time;
        lastSize = values->size();
        // Only the latest message's values are kept, copied out of the vector, while applied
        // counts all messages.
        received.clear();
        for (unsigned i = 0; i < values->size(); ++i) received.push_back(values->element(int(i)));
        ++applied;
        if (!name_.empty()) log("msg:" + name_);
        // The base class acts last, so the message is already recorded and logged if applying it
        // leads to further calls.
        Controller::changeBreakpoint(time, values);
    }
    std::string name_;
    int break_;
    int ticks = 0;
    int applied = 0;
    double lastTime = -1.0;
    unsigned lastSize = 0;
    std::vector<double> received;
    // A plain function pointer, so a lambda fits only without captures; the controller itself is
    // passed in to give access to its state.
    void (*onTick)(RecordingController*) = nullptr;
};

// Differs from its base only in answering that it is a measurer, so a test can compare how the
// engine orders the two kinds.
class MeasuringController : public RecordingController {
public:
    using RecordingController::RecordingController;
    bool isMeasurer() const override { return true; }
};

class TracingVisual : public Visual {
public:
    // Construction alone adds it to the context's list of visuals; no separate registration call
    // is needed.
    explicit TracingVisual(Context* ctx) : Visual(ctx) { ctx->registry().visuals().push_back(this); }
    void tick(std::int64_t step) override
    {
        // The trace entry carries no name, so several visuals look alike there; the steps are kept
        // per instance.
        log("visual");
        steps.push_back(step);
    }
    std::vector<std::int64_t> steps;
};

// A constant controller of the given values (frozen: it never changes by itself).
inline Controller* constant(Context* ctx, std::vector<double> values, const char* name = nullptr)
{
    auto* c = new Controller(ctx, unsigned(values.size()));
    // The values are filled in before registration, so the registry receives a controller that
    // already holds them.
    for (std::size_t i = 0; i < values.size(); ++i) c->getValue()->set(int(i), values[i]);
    ctx->registry().registerController(c, name, false);
    return c;
}

} // namespace fakes
