/*
 * Moves a vector value through time as callers set it. A timed change fills target_ and startRamp
 * turns the distance into a per-sample step_; tick then brings value_ there while counting
 * remaining_ down. An untimed change writes value_ and target_ together. After either, settle_
 * counts a few idle ticks before an envelope with a negative updatePeriod_ freezes. The constant
 * reuses all this, and the container writes an id into its single component.
 */
#include "controllers/DynamicEnvelopeController.h"

#include "core/Context.h"
#include "core/PherinManager.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cfenv>
#include <cstring>

namespace Pherin {

DynamicEnvelopeController::DynamicEnvelopeController(unsigned dimension, double period, const Vector* initial,
                                                     const char* name)
    : Controller(dimension), name_(name ? name : ""),
      updatePeriod_(period < 0.0 ? -1 : samplesFor(period))
{
    makeWorkVectors(dimension);
    if (dimension != 0) {
        if (initial) {
            const unsigned n = std::min(dimension, initial->size());
            for (unsigned i = 0; i < n; ++i) value_->set(int(i), initial->element(int(i)));
            // startRamp derives the step of all components from target_ minus value_, so a
            // component left unequal here would drift as soon as another one is ramped.
            target_->copyFrom(value_);
        }
        if (context_) context_->registry().redimensionNamedControllerNotification(dimension);
    }
    registerSelf(name_.empty() ? nullptr : name_.c_str());
}

DynamicEnvelopeController::DynamicEnvelopeController(const DoubleVector& values) : Controller(values.size())
{
    makeWorkVectors(values.size());
    setValues(values);
    if (context_) context_->registry().redimensionNamedControllerNotification(values.size());
    registerSelf();
}

DynamicEnvelopeController::DynamicEnvelopeController(const Vector*) : Controller(0u)
{
    makeWorkVectors(0);
    if (context_) context_->registry().redimensionNamedControllerNotification(0);
    registerSelf();
}

DynamicEnvelopeController::~DynamicEnvelopeController()
{
    delete step_;
    delete lookAhead_;
    delete start_;
    delete target_;
}

void DynamicEnvelopeController::makeWorkVectors(unsigned n)
{
    step_ = makeVector(n);
    lookAhead_ = makeVector(n);
    start_ = makeVector(n);
    target_ = makeVector(n);
}

void DynamicEnvelopeController::setValues(const DoubleVector& values)
{
    const unsigned n = std::min(getDimension(), values.size());
    for (unsigned i = 0; i < n; ++i) value_->set(int(i), values.element(int(i)));
    target_->copyFrom(value_);
}

// samples must be above 0; both callers check this. From value 2 to target 10 over 4 samples the
// step is 2: adding it gives 4, 6 and 8, and the fourth tick copies the target. All components
// restart from their present values, so ramping one also re-times the others still moving.
void DynamicEnvelopeController::startRamp(int samples)
{
    remaining_ = samples;
    inverseDuration_ = 1.0 / samples;
    start_->copyFrom(value_);
    step_->linearlyCombine(inverseDuration_, target_, -inverseDuration_, value_);
    announceChange();
}

void DynamicEnvelopeController::setAtOnce(unsigned component, double value)
{
    step_->zero();
    value_->set(int(component), value);
    target_->set(int(component), value);
    announceChange();
    // With no ramp running, tick counts this down, and the third call freezes an envelope whose
    // updatePeriod_ is negative.
    settle_ = 3;
}

void DynamicEnvelopeController::changeBreakpoint(double time, const Vector* values)
{
    if (!values) return;
    const unsigned n = std::min(getDimension(), values->size());
    const int d = samplesFor(time);
    if (d > 0) {
        for (unsigned i = 0; i < n; ++i) target_->set(int(i), values->element(int(i)));
        startRamp(d);
        return;
    }
    step_->zero();
    for (unsigned i = 0; i < n; ++i) {
        value_->set(int(i), values->element(int(i)));
        target_->set(int(i), values->element(int(i)));
    }
    settle_ = 3;
    announceChange();
}

void DynamicEnvelopeController::changeBreakpoint(unsigned component, double value)
{
    if (component >= getDimension()) return;
    setAtOnce(component, value);
}

void DynamicEnvelopeController::changeBreakpoint(unsigned component, double value, double time)
{
    if (component >= getDimension()) return;
    const int d = samplesFor(time);
    if (d <= 0) {
        setAtOnce(component, value);
        return;
    }
    target_->set(int(component), value);
    startRamp(d);
}

void DynamicEnvelopeController::tick()
{
    if (remaining_ == 0) {
        // settle_ starts at 0, so an envelope that was never changed is not frozen here.
        if (settle_ != 0 && --settle_ == 0 && updatePeriod_ < 0) freeze();
        return;
    }
    --remaining_;
    if (remaining_ == 0) {
        value_->copyFrom(target_); // the ramp ends on its target exactly
        announceChange();
        settle_ = 2;
    } else if (updatePeriod_ <= 0) {
        value_->add(step_);
    } else if (sampleIndex() % updatePeriod_ == 0) {
        // x is the share of start_ still left: 4 samples before the end of a 10-sample ramp it is
        // 0.4, giving 0.4 of start_ and 0.6 of target_. Each update works from the end points, so
        // rounding does not build up.
        const double x = remaining_ * inverseDuration_;
        value_->linearlyCombine(x, start_, 1.0 - x, target_);
        announceChange();
    }
}

int DynamicEnvelopeController::samplesToNextBreak() const { return remaining_ != 0 ? remaining_ : -1; }

// The result stays owned by this object, and lookAhead_ is overwritten by the next call that uses
// it. Inside a ramp, value 4 with step 2 gives 8 for n = 2.
Vector* DynamicEnvelopeController::valueSamplesFromNow(unsigned n)
{
    if (n == unsigned(remaining_)) return target_;
    if (n > unsigned(remaining_)) return value_;
    lookAhead_->copyFrom(value_);
    lookAhead_->add(double(n), step_);
    return lookAhead_;
}

// The four work vectors and value_ must keep one length, since tick and startRamp combine them. A
// negative dimension counts as 0.
void DynamicEnvelopeController::resize(int dimension)
{
    const unsigned n = unsigned(std::max(dimension, 0));
    for (Vector* v : {step_, lookAhead_, start_, target_}) v->resize(n, true);
    if (context_) context_->registry().redimensionNamedControllerNotification(n);
    value_->resize(n, true);
    needsUpdate_ = true;
}

ConstantController::ConstantController(const Vector* values)
    : DynamicEnvelopeController(values ? values->size() : 0u, -1.0, values, nullptr)
{
}

ConstantController::ConstantController(const DoubleVector& values) : DynamicEnvelopeController(values) {}

namespace {
const DoubleVector& oneZero()
{
    static const DoubleVector v(1u);
    return v;
}
} // namespace

ContainerController::ContainerController(Root* held) : ConstantController(oneZero()), held_(held)
{
    registerSelf();
    if (context_) id_ = context_->registry().newContainerId();
    // The id goes in as bits: a number this small is a denormal, which the
    // arithmetic would flush or flag.
    std::fenv_t env;
    // Saves the floating-point state and switches to non-stop mode, so handling the odd bit
    // pattern cannot trap.
    feholdexcept(&env);
    // The word must be as wide as an element, and idOf chooses the width by the same test. Id 5
    // goes in as the bit pattern 5, not as the number 5.0, and is read back as 5.
    if (value_->precision() == Vector::DoublePrecision) {
        const std::uint64_t bits = id_;
        value_->bitCopyFrom(&bits, 0, 1);
    } else {
        const std::uint32_t bits = id_;
        value_->bitCopyFrom(&bits, 0, 1);
    }
    fesetenv(&env);
    // fesetenv has just put back the earlier flags, so these three end up clear even if they were
    // set before.
    feclearexcept(FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT);
}

std::uint32_t ContainerController::idOf(const Vector* value)
{
    if (!value || value->size() == 0) return 0;
    if (value->precision() == Vector::DoublePrecision) {
        std::uint64_t bits = 0;
        value->bitCopyTo(&bits, 0, 1);
        return std::uint32_t(bits);
    }
    std::uint32_t bits = 0;
    value->bitCopyTo(&bits, 0, 1);
    return bits;
}

// held_ is not owned here, so the registry is asked whether it still exists before it is called;
// without a context that check is skipped.
std::vector<Root*> ContainerController::getDependents(std::vector<Root*>& visited)
{
    std::vector<Root*> result = Controller::getDependents(visited);
    // The held entity and what it depends on stay with the container (once:
    // a held controller may lead back here).
    if (held_ && std::find(visited.begin(), visited.end(), held_) == visited.end() &&
        (!context_ || context_->registry().exists(held_))) {
        std::vector<Root*> held = held_->getDependents(visited);
        result.insert(result.end(), held.begin(), held.end());
    }
    return result;
}

} // namespace Pherin
