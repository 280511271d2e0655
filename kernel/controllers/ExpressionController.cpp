#include "controllers/ExpressionController.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/StorageEpoch.h"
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
    // The views of the inputs' present values stand while no vector's
    // elements have moved and no input has changed since they were taken: a
    // run on the values now then reads them as they are, without visiting
    // every input.
    const std::uint64_t epoch = storageEpoch.load(std::memory_order_relaxed);
    if (n != 0 || viewsEpoch_ != epoch) {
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
        // A look-ahead run's views are of other vectors.
        viewsEpoch_ = n == 0 ? epoch : 0;
    }
    program_->run(views_.data(), unsigned(views_.size()), out->getData(), out->size(), context_);
}

} // namespace Pherin
