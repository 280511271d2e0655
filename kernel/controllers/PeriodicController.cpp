/*
 * Schedules when compute() runs, either after a fixed count of samples or when the inputs call for
 * it. constructor() turns the period into updatePeriod_, initialize() makes the first value and
 * loads countdown_, and tick() counts down, recomputes, announces the change and reloads. In
 * updatePeriod_, -1 means following the inputs' breaks and K means waiting for needsUpdate_ alone.
 * Derived constructors call initialize() themselves, since compute() is pure virtual here.
 */
#include "controllers/PeriodicController.h"

#include "controllers/DynamicEnvelopeController.h"
#include "controllers/InterpolatedController.h"
#include "core/Context.h"

#include <algorithm>

namespace Pherin {

namespace {
constexpr int K = Controller::kNeverBreaks;
}

PeriodicController::PeriodicController(int dimension, double period)
    : Controller(unsigned(std::max(dimension, 0))), period_(period)
{
    constructor(period, nullptr);
}

PeriodicController::PeriodicController(int dimension, Controller* a, double period)
    : Controller(unsigned(std::max(dimension, 0)), a), period_(period)
{
    constructor(period, nullptr);
}

PeriodicController::PeriodicController(int dimension, Controller* a, Controller* b, double period)
    : Controller(unsigned(std::max(dimension, 0)), a, b), period_(period)
{
    constructor(period, nullptr);
}

PeriodicController::PeriodicController(int dimension, Controller* a, Controller* b, Controller* c, double period)
    : Controller(unsigned(std::max(dimension, 0)), a, b, c), period_(period)
{
    constructor(period, nullptr);
}

PeriodicController::PeriodicController(int dimension, std::vector<Controller*>& inputs, double period)
    : Controller(unsigned(std::max(dimension, 0)), inputs), period_(period)
{
    constructor(period, nullptr);
}

// Runs with a null input from the constructors, to sort the inputs already held, and again from
// addSubController() for one new input, whose breaks are then weighed together with those of the
// earlier ones.
void PeriodicController::constructor(double period, Controller* input)
{
    if (period < 0.0) {
        updatePeriod_ = -1;
        bool allUnknown = true;
        for (std::size_t i = 0; i < subControllers_.size() && allUnknown; ++i)
            allUnknown = subControllers_[i]->samplesToNextBreak() == K;
        if (input && allUnknown) allUnknown = input->samplesToNextBreak() == K;
        // Without inputs the flag stays true, so K is chosen then too.
        if (allUnknown) updatePeriod_ = K;
    } else {
        updatePeriod_ = std::max(samplesFor(period), 1);
    }
    auto sort = [this](Controller* c) {
        if (!c) return;
        // The two tests are independent, so an input can enter both lists; constants stay out of
        // changingInputs_ and have no say in the next break.
        if (dynamic_cast<InterpolatedController*>(c) || dynamic_cast<DynamicEnvelopeController*>(c))
            interpolatingInputs_.push_back(c);
        if (!dynamic_cast<ConstantController*>(c)) changingInputs_.push_back(c);
    };
    if (input) sort(input);
    else
        for (Controller* c : subControllers_) sort(c);
}

bool PeriodicController::addInputs(std::initializer_list<Controller*> inputs)
{
    // Every pointer is checked before the first is taken, so a failure leaves the inputs as they
    // were.
    for (Controller* c : inputs)
        if (!c) {
            if (context_) context_->error(15);
            return false;
        }
    for (Controller* c : inputs) addSubController(c);
    return true;
}

void PeriodicController::initialize()
{
    compute();
    countdown_ = updatePeriod_ == -1 ? samplesToNextBreak() : updatePeriod_;
}

void PeriodicController::immediateUpdate() { initialize(); }

void PeriodicController::tick()
{
    int c = countdown_;
    const bool special = c == -1 || c == K;
    const bool followsInputs = updatePeriod_ == -1;
    // A pending request cuts the wait short when inputs are followed or no countdown is running;
    // under a fixed period the flag is merely cleared at the next computation.
    if ((special || followsInputs) && needsUpdate_) {
        c = 0;
        countdown_ = 0;
        needsUpdate_ = false;
    }
    if (c != 0) {
        if (c < 0 || special) return;
        // A countdown of 3 goes to 2, 1 and 0, so the third tick computes.
        countdown_ = c - 1;
        if (countdown_ != 0) return;
    }
    compute();
    announceChange();
    countdown_ = followsInputs ? samplesToNextBreak() : updatePeriod_;
    needsUpdate_ = false;
    // With no known break ahead there is nothing to count, so ticking stops here.
    if (countdown_ == -1 || countdown_ == K) freeze();
}

int PeriodicController::samplesToNextBreak() const
{
    if (updatePeriod_ != -1) return countdown_;
    // Breaks of 120, -1, K and 40 give 40; -1 remains when no input knows its next break.
    int best = -1;
    for (Controller* c : changingInputs_) {
        const int b = c->samplesToNextBreak();
        if (b >= 0 && b < K && (best < 0 || b < best)) best = b;
    }
    return best;
}

void PeriodicController::addSubController(Controller* input)
{
    constructor(period_, input);
    Controller::addSubController(input);
}

void PeriodicController::substitute(Controller* old, Controller* replacement)
{
    Controller::substitute(old, replacement);
    // The sorted lists hold their own pointers, so without this samplesToNextBreak() would go on
    // asking the old controller.
    for (auto* list : {&interpolatingInputs_, &changingInputs_}) {
        auto it = std::find(list->begin(), list->end(), old);
        if (it != list->end()) *it = replacement;
    }
}

NonInterpolatedController::NonInterpolatedController(int dimension) : PeriodicController(dimension, -1.0) {}

NonInterpolatedController::NonInterpolatedController(int dimension, Controller* a)
    : PeriodicController(dimension, a, -1.0)
{
}

NonInterpolatedController::NonInterpolatedController(int dimension, Controller* a, Controller* b)
    : PeriodicController(dimension, a, b, -1.0)
{
}

NonInterpolatedController::NonInterpolatedController(int dimension, std::vector<Controller*>& inputs)
    : PeriodicController(dimension, inputs, -1.0)
{
}

void NonInterpolatedController::tick()
{
    // Interpolating inputs move between breaks, so the value is recomputed on these samples as
    // well. At a countdown of 1 or 0 the base tick() computes anyway, which is why those are left
    // out.
    if (countdown_ != -1 && countdown_ != K && countdown_ > 1 && !interpolatingInputs_.empty()) {
        compute();
        announceChange();
    }
    PeriodicController::tick();
}

} // namespace Pherin
