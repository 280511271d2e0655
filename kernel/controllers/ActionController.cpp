/*
 * Makes a host function act as a controller's computation, passing it the controller and an opaque
 * user data pointer. Every constructor ends in finish, which registers and initialises the object,
 * then freezes it if its countdown says no update is due. Scheduled and immediate updates both go
 * through compute, where a null action does nothing.
 */
#include "controllers/ActionController.h"

#include "core/Context.h"
#include "core/PherinManager.h"

#include <algorithm>

namespace Pherin {

ActionController::ActionController(unsigned dimension, std::vector<Controller*>& inputs, Action action,
                                   Resizer resizer, void* userData)
    : NonInterpolatedController(int(dimension), inputs), action_(action), resizer_(resizer), userData_(userData)
{
    finish();
}

ActionController::ActionController(unsigned dimension, Controller* a, Controller* b, Action action,
                                   Resizer resizer, void* userData)
    : NonInterpolatedController(int(dimension), a, b), action_(action), resizer_(resizer), userData_(userData)
{
    finish();
}

ActionController::ActionController(unsigned dimension, Controller* a, Action action, Resizer resizer,
                                   void* userData)
    : NonInterpolatedController(int(dimension), a), action_(action), resizer_(resizer), userData_(userData)
{
    finish();
}

ActionController::ActionController(Action action, Resizer resizer, void* userData)
    : NonInterpolatedController(0), action_(action), resizer_(resizer), userData_(userData)
{
    // Both must be set before finish, which reads the countdown to decide on freezing. With no
    // inputs to announce a change, a frozen controller would have nothing to wake it.
    updatePeriod_ = 0;
    countdown_ = 0;
    finish();
}

void ActionController::finish()
{
    registerSelf();
    initialize();
    // Inputs that will never change: nothing to run until one announces a change.
    if (countdown_ == -1 || countdown_ == kNeverBreaks) freeze();
}

void ActionController::compute()
{
    if (action_) action_(this, userData_);
}

void ActionController::immediateUpdate() { compute(); }

void ActionController::resize(int n)
{
    // The resizing is left to the host's callback, so without one the request is ignored. With
    // one, the value is marked out of date afterwards because the new size may change the result.
    if (!resizer_) return;
    resizer_(userData_, n);
    needsUpdate_ = true;
}

std::vector<Root*> ActionController::getDependents(std::vector<Root*>& seen)
{
    std::vector<Root*> result = Controller::getDependents(seen);
    auto* data = static_cast<Root*>(userData_);
    // Only an entity of this context (a pointer look-up: plain records are
    // never touched) that the walk has not met yet.
    if (data && context_ && context_->registry().exists(data) &&
        std::find(seen.begin(), seen.end(), data) == seen.end()) {
        std::vector<Root*> more = data->getDependents(seen);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

} // namespace Pherin
