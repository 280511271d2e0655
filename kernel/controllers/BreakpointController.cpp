/*
 * Mirrors the tracked controller's value; the constructor copies it once after registering, so the
 * value is already right before the first break or announcement.
 */
#include "controllers/BreakpointController.h"

#include "objects/Vector.h"

#include <algorithm>

namespace Pherin {

BreakpointController::BreakpointController(Controller* tracked)
    : PeriodicController(int(tracked->getDimension()), tracked, -1.0)
{
    updatePeriod_ = -1; // also when the tracked controller knows no break
    registerSelf();
    compute();
}

void BreakpointController::compute()
{
    const Vector* in = subControllers_.empty() ? nullptr : subControllers_[0]->getValue();
    if (!in) return;
    // The smaller size bounds the copy, leaving surplus components untouched.
    const unsigned n = std::min(in->size(), value_->size());
    for (unsigned i = 0; i < n; ++i) value_->set(int(i), in->element(int(i)));
}

} // namespace Pherin
