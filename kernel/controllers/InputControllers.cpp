/*
 * Brings values from outside into the controller network by two routes. InputController copies raw
 * channels from the context's input manager in compute(), after its constructor has raised the
 * channel count where needed. SignalController asks its point inputs for their values on each
 * tick.
 */
#include "controllers/InputControllers.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/InputManager.h"
#include "objects/Vector.h"

#include <algorithm>

namespace Pherin {

InputController::InputController(int dimension, int firstChannel, const char* name)
    : PeriodicController(dimension, 0.0), first_(firstChannel), name_(name ? name : "")
{
    // 64-bit arithmetic, since a first channel near the top of int plus the dimension would
    // overflow.
    const auto d = std::int64_t(value_->size());
    if (first_ < 0) {
        if (context_) context_->errors().error(kErrInvalidArguments, "the first channel must be 0 or more (%i)", first_);
    } else {
        valid_ = true;
        // First channel 6 with 4 components needs channels up to 9, so a count of 8 is raised to
        // 10.
        if (context_ && first_ + d - 1 >= std::int64_t(context_->inputs().getNum())) {
            const std::int64_t wanted = first_ + d;
            // Above 1024 channels setNum reports error 79 and keeps the count.
            context_->inputs().setNum(wanted > std::int64_t(InputManager::kMaxChannels) + 1
                                          ? InputManager::kMaxChannels + 1
                                          : unsigned(wanted));
        }
    }
    registerSelf();
    if (valid_) initialize();
}

void InputController::compute()
{
    if (!valid_ || !context_) return;
    const std::int64_t d = value_->size();
    const std::int64_t channels = context_->inputs().getNum();
    // With 8 channels, first channel 6 and 4 components, n is 2 and components 2 and 3 are left
    // alone.
    const std::int64_t n = channels < first_ + d ? std::max<std::int64_t>(channels - first_, 0) : d;
    for (std::int64_t i = 0; i < n; ++i) value_->set(int(i), context_->inputs().value(unsigned(first_ + i)));
}

SignalController::SignalController(std::vector<PointInput*>& pointInputs)
    : Controller(unsigned(pointInputs.size())), inputs_(pointInputs)
{
    // One null refuses the whole list; inputs_ and value_ are then both emptied, so their sizes
    // still agree in tick().
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), nullptr), inputs_.end());
    if (inputs_.size() != pointInputs.size()) {
        if (context_) context_->error(15);
        inputs_.clear();
        value_->resize(0, false);
    }
    registerSelf();
}

std::vector<Root*> SignalController::getDependents(std::vector<Root*>& visited)
{
    std::vector<Root*> result = Controller::getDependents(visited);
    for (PointInput* p : inputs_) {
        if (std::find(visited.begin(), visited.end(), p) != visited.end()) continue;
        std::vector<Root*> more = p->getDependents(visited);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

void SignalController::tick()
{
    // Changes are not announced here. samplesToNextBreak() is 0, so an InterpolatedController
    // reading this one computes at each tick instead of planning a segment.
    for (std::size_t i = 0; i < inputs_.size(); ++i) value_->set(int(i), inputs_[i]->getValue());
}

} // namespace Pherin
