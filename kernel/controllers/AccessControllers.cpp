/*
 * Controllers that take one reading from an access at each tick: its position, its speed or its
 * total force. The tick methods pass the reading to the shared store, which writes component 0 and
 * announces the change. Without an access the base class is given a null context and the ticks
 * store 0.0.
 */
#include "controllers/AccessControllers.h"

#include "connections/Access.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Vector.h"

#include <algorithm>

namespace Pherin {

AccessController::AccessController(Access* access)
    : Controller(access ? access->getContext() : nullptr, 1), access_(access)
{
    registerSelf();
}

std::vector<Root*> AccessController::getDependents(std::vector<Root*>& visited)
{
    std::vector<Root*> result = Controller::getDependents(visited);
    // An access the walk has already met is not entered again, which avoids repeated entries and
    // endless loops.
    if (access_ && std::find(visited.begin(), visited.end(), static_cast<Root*>(access_)) == visited.end()) {
        std::vector<Root*> more = access_->getDependents(visited);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

void AccessController::store(double x)
{
    value_->set(0, x);
    announceChange();
}

AccessPositionController::AccessPositionController(Access* access) : AccessController(access)
{
    registerSelf();
    // Set directly, without an announcement, so the value is right before the first tick.
    if (access_) value_->set(0, access_->getPosition());
}

void AccessPositionController::tick() { store(access_ ? access_->getPosition() : 0.0); }

AccessSpeedController::AccessSpeedController(Access* access) : AccessController(access) { registerSelf(); }

void AccessSpeedController::tick() { store(access_ ? access_->getSpeed() : 0.0); }

AccessForceController::AccessForceController(Access* access) : AccessController(access)
{
    if (context_ && (!access_ || !access_->getConnection()))
        context_->errors().error(4, "an access force controllers needs an access with at least a connexion acting on it");
    registerSelf();
}

void AccessForceController::tick() { store(access_ ? access_->getAllForces() : 0.0); }

} // namespace Pherin
