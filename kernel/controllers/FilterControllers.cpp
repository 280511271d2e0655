/*
 * Runs recursive filters one step per compute(), with earlier samples kept in member vectors. The
 * first two take their coefficients from another controller; the second-order ones derive theirs
 * from frequency and bandwidth, in the constructor for the constant one and in an ActionController
 * callback for the variable one. Constructors check dimensions and precision and call initialize
 * only once valid_ is set. Each run shifts the stored samples, so an extra or skipped compute()
 * alters later output.
 */
#include "controllers/FilterControllers.h"

#include "controllers/ActionController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "objects/Vector.h"

#include <cmath>

namespace Pherin {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// A controller whose value can be read over `n` components in the precision
// of `value` (the form the vector kernels read it in).
bool readable(const Controller* c, unsigned n, const Vector* value)
{
    return c && c->getDimension() >= n && c->getValue()->precision() == value->precision();
}

void report(Context* ctx, int code)
{
    if (ctx) ctx->errors().error(code);
}

} // namespace

CoefficientFilterController::CoefficientFilterController(int outputs, unsigned coefficientCount,
                                                         unsigned historyLength, Controller* coefficients,
                                                         Controller* input)
    : PeriodicController(outputs, 0.0), coefficients_(coefficients), coefficientCount_(coefficientCount),
      history_(makeVector(historyLength))
{
    const bool connected = addInputs({input});
    registerSelf();
    if (!connected) return;
    // initialize is left to the derived constructors: a virtual call made from this one would not
    // reach their compute().
    valid_ = readable(input, 1, value_) && readable(coefficients, coefficientCount, value_);
    if (!valid_) report(context_, kErrBadControllerDimension);
}

CoefficientFilterController::~CoefficientFilterController() { delete history_; }

// coefficients_ was not among the inputs given to addInputs, so its dependents are added here.
std::vector<Root*> CoefficientFilterController::getDependents(std::vector<Root*>& visited)
{
    std::vector<Root*> result = Controller::getDependents(visited);
    if (coefficients_) {
        std::vector<Root*> more = coefficients_->getDependents(visited);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

// The first argument is ignored; there is 1 output, with 3 coefficients and a 2-sample history.
BilinearFilterController::BilinearFilterController(unsigned, Controller* coefficients, Controller* input)
    : CoefficientFilterController(1, 3, 2, coefficients, input)
{
    if (valid_) initialize();
}

void BilinearFilterController::compute()
{
    if (!ready()) return;
    // The previous input must leave slot 0 before the new one overwrites it. ready() is tested
    // first, so a skipped run leaves the history as it was.
    history_->rot_2();
    history_->set(0, subControllers_[0]->component(0));
    value_->filterBiLin_1(coefficients_->getValue(), history_);
}

BiquadraticFilterController::BiquadraticFilterController(unsigned, Controller* coefficients, Controller* input)
    : CoefficientFilterController(2, 5, 3, coefficients, input)
{
    if (valid_) initialize();
}

void BiquadraticFilterController::compute()
{
    if (!ready()) return;
    history_->rot_3();
    history_->set(0, subControllers_[0]->component(0));
    // value_ is state as well as result: its two components carry over from run to run and are
    // rotated before the kernel uses them.
    value_->rot_2();
    value_->filterBiQuad_1(coefficients_->getValue(), history_);
}

ConstantSecondOrderFilterController::ConstantSecondOrderFilterController(unsigned dimension,
                                                                         std::vector<Controller*>& inputs,
                                                                         Vector* gains, Vector* frequencies,
                                                                         Vector* bandwidths, double period)
    : PeriodicController(int(dimension), inputs, period), b0_(makeVector(dimension)), a1_(makeVector(dimension)),
      a2_(makeVector(dimension)), y1_(makeVector(dimension)), y2_(makeVector(dimension)),
      scratch_(makeVector(dimension))
{
    registerSelf();
    const bool inputsOk = !subControllers_.empty() && subControllers_.size() == inputs.size() &&
                          readable(subControllers_[0], dimension, value_);
    const bool dataOk = gains && frequencies && bandwidths && gains->size() >= dimension &&
                        frequencies->size() >= dimension && bandwidths->size() >= dimension;
    if (!inputsOk || !dataOk) {
        report(context_, 67);
        return;
    }
    const double rate = sampleRate();
    // A negative period follows the inputs' changes: one sample per step.
    const int n = std::max(samplesFor(period), 1);
    // Radians per hertz for one filter step of n samples. At 1000 steps a second, a frequency of
    // 250 gives w * f = pi / 2, so a1 = 0 and b0 = gain * (1 - a2).
    const double w = double(n) * kTwoPi / rate;
    for (unsigned i = 0; i < dimension; ++i) {
        const double a2 = std::exp(-w * bandwidths->element(int(i)));
        const double a1 = 4.0 * a2 * std::cos(w * frequencies->element(int(i))) / (1.0 + a2);
        // The term under the root is 1 - 4 a2 cos^2 / (1 + a2)^2, which in exact arithmetic is not
        // negative, as 4 a2 is at most (1 + a2)^2. A bandwidth of 0 makes a2 = 1 and so b0 = 0,
        // which shuts the input out.
        const double b0 = gains->element(int(i)) * std::sqrt(1.0 - a1 * a1 / (4.0 * a2)) * (1.0 - a2);
        a2_->set(int(i), a2);
        a1_->set(int(i), a1);
        b0_->set(int(i), b0);
    }
    valid_ = true;
    initialize();
}

ConstantSecondOrderFilterController::~ConstantSecondOrderFilterController()
{
    for (Vector* v : {b0_, a1_, a2_, y1_, y2_, scratch_}) delete v;
}

// Forms b0 x + a1 y1 - a2 y2 per component. With b0 = 1, a1 = 0.5, a2 = 0.25, x = 1, y1 = 2 and y2
// = 4 the result is 1 + 1 - 1 = 1; afterwards y2 is 2 and y1 is 1.
void ConstantSecondOrderFilterController::compute()
{
    const unsigned d = value_->size();
    if (!valid_ || subControllers_[0]->getDimension() < d) return;
    value_->copyFrom(subControllers_[0]->getValue(), 0, d, 0);
    value_->multiply(b0_);
    // y1_ is about to be scaled in place, and its unscaled value is needed as the next y2_.
    scratch_->copyFrom(y1_);
    y1_->multiply(a1_);
    value_->add(y1_);
    y2_->multiply(a2_);
    value_->substract(y2_);
    y2_->copyFrom(scratch_);
    y1_->copyFrom(value_);
}

VariableSecondOrderFilterController::VariableSecondOrderFilterController(unsigned dimension, double period,
                                                                         Controller* input, Controller* frequency,
                                                                         Controller* bandwidth)
    : PeriodicController(int(dimension), period), coefficients_(makeVector(3)), state_(makeVector(3))
{
    if (!addInputs({input, frequency, bandwidth})) {
        registerSelf();
        return;
    }
    if (dimension != 1 && context_)
        context_->messages().print(MessageManager::kError, "can only work with uni-dimensional controllers\n");
    if (dimension < 1 || !readable(input, 1, value_) || frequency->getDimension() < 1 ||
        bandwidth->getDimension() < 1) {
        report(context_, 121);
        registerSelf();
        return;
    }
    // Set before the ActionController is made, because update_coefficients returns at once while
    // valid_ is false.
    valid_ = true;
    action_ = new ActionController(3, frequency, bandwidth, &update_coefficients, nullptr, this);
    initialize();
    registerSelf();
}

VariableSecondOrderFilterController::~VariableSecondOrderFilterController()
{
    // Dropped first, since its callback is given this object and writes to coefficients_.
    dropOwnedController(context_, action_);
    delete coefficients_;
    delete state_;
}

void VariableSecondOrderFilterController::update_coefficients(Controller*, void* data)
{
    auto* self = static_cast<VariableSecondOrderFilterController*>(data);
    if (!self || !self->valid_) return;
    const double k = kTwoPi / self->sampleRate();
    const double f = self->subControllers_[1]->component(0);
    const double b = self->subControllers_[2]->component(0);
    const double r = std::exp(-k * b);
    const double a1 = 4.0 * r * std::cos(k * f) / (1.0 + r);
    const double b0 = (1.0 - r) * std::sqrt(1.0 - a1 * a1 / (4.0 * r));
    self->coefficients_->set(0, b0);
    self->coefficients_->set(1, a1);
    // Stored negated so that compute() gets b0 x + a1 y1 - r y2 from a single dot product.
    self->coefficients_->set(2, -r);
}

void VariableSecondOrderFilterController::compute()
{
    if (!valid_) return;
    state_->set(0, subControllers_[0]->component(0));
    const double y = coefficients_->dot(state_);
    value_->set(0, y);
    // The output replaces the input in slot 0, and rot_3 moves it in among the past outputs before
    // the next input overwrites that slot.
    state_->set(0, y);
    state_->rot_3();
}

} // namespace Pherin
