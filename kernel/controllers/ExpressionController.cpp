#include "controllers/ExpressionController.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Vector.h"

namespace Pherin {

ExpressionController::ExpressionController(int dimension, double period, const char* text,
                                           std::vector<Controller*>& inputs)
    : ForeignCallController(unsigned(std::max(dimension, 0)), period, nullptr, inputs, true, true),
      text_(text ? text : "")
{
    views_.resize(subControllers_.size());
    program_ = expression::Program::make(context_, text_.c_str(), getDimension(), unsigned(subControllers_.size()));
    if (program_) {
        initialize();
        registerSelf();
    } else if (context_) {
        context_->errors().error(kErrInvalidExpression);
    }
}

ExpressionController::~ExpressionController() = default;

void ExpressionController::compute() { compute(0, value_); }

void ExpressionController::compute(unsigned n, Vector* out)
{
    if (!program_) return;
    for (std::size_t k = 0; k < subControllers_.size(); ++k) {
        expression::InputView& v = views_[k];
        if (isHeld(k)) {
            v = {nullptr, 0, heldEntity(k), true};
            continue;
        }
        const Vector* values = n == 0 ? subControllers_[k]->getValue() : subControllers_[k]->valueSamplesFromNow(n);
        v.data = values ? values->getData() : nullptr;
        v.count = values ? values->size() : 0;
        v.entity = nullptr;
        v.isEntity = false;
    }
    program_->run(views_.data(), unsigned(views_.size()), out->getData(), out->size(), context_);
}

} // namespace Pherin
