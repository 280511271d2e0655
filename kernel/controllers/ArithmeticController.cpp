/*
 * Computes output vectors component by component, by an arithmetic operation over the inputs or by
 * a linear rescaling of the first one. The constructors set valid_ once the inputs fit, before
 * calling initialize. While it is false, compute returns at once and leaves the output untouched.
 */
#include "controllers/ArithmeticController.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Vector.h"

#include <cmath>

namespace Pherin {

ArithmeticController::ArithmeticController(unsigned dimension, std::vector<Controller*>& inputs, int operation)
    : InterpolatedController(dimension, inputs), operation_(operation)
{
    registerSelf();
    // Returning here leaves valid_ false. Power needs two inputs because compute reads inputs[1].
    if (subControllers_.empty() || (operation == kPower && subControllers_.size() < 2)) return;
    for (Controller* c : subControllers_) {
        if (c->getDimension() != dimension) {
            if (context_) context_->errors().error(5);
            return;
        }
    }
    valid_ = true;
    initialize();
}

void ArithmeticController::compute(Vector** inputs, Vector* out)
{
    if (!valid_) return;
    const std::size_t n = subControllers_.size();
    switch (operation_) {
    case kAdd:
    case kSubtract:
    case kMultiply:
    case kDivide:
        // Folds from left to right, so order matters for subtraction and division: 8, 2 and 2
        // divided give 2.
        out->copyFrom(inputs[0]);
        for (std::size_t k = 1; k < n; ++k) {
            switch (operation_) {
            case kAdd: out->add(inputs[k]); break;
            case kSubtract: out->substract(inputs[k]); break;
            case kMultiply: out->multiply(inputs[k]); break;
            default: out->divide(inputs[k]); break;
            }
        }
        return;
    case kSqrt:
        for (int j = int(out->size()); j-- > 0;) out->set(j, std::sqrt(inputs[0]->element(j)));
        return;
    case kPower:
        for (int j = int(out->size()); j-- > 0;) out->set(j, std::pow(inputs[0]->element(j), inputs[1]->element(j)));
        return;
    default:
        if (context_) context_->errors().error(71);
        return;
    }
}

MultiplyController::MultiplyController(int dimension, std::vector<Controller*>& inputs)
    : ArithmeticController(unsigned(dimension < 0 ? 0 : dimension), inputs, kMultiply)
{
    if (valid_) initialize();
    registerSelf();
}

ScaleController::ScaleController(unsigned dimension, double a, double b, double c, double d,
                                 std::vector<Controller*>& inputs)
    : InterpolatedController(dimension, inputs)
{
    if (subControllers_.empty()) return;
    if (subControllers_[0]->getDimension() != dimension) {
        if (context_) context_->errors().error(109);
        return;
    }
    low_ = a;
    outLow_ = c;
    // Maps a to c and b to d. With a=2, b=4, c=10 and d=20 the factor is 5, and compute turns 3
    // into 1, then 5, then 15. Inputs outside a to b are extrapolated, not clamped.
    factor_ = (d - c) / (b - a);
    valid_ = true;
    initialize();
    registerSelf();
}

void ScaleController::compute(Vector** inputs, Vector* out)
{
    if (!valid_) return;
    out->copyFrom(inputs[0]);
    out->add(-low_);
    out->multiply(factor_);
    out->add(outLow_);
}

} // namespace Pherin
