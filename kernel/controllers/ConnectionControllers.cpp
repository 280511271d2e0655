/*
 * Links controllers and connections in both directions: input changes mark a connection's
 * influences stale, an access's admittance becomes a finite influence, and a connection's state
 * becomes 0 or 1.
 */
#include "controllers/ConnectionControllers.h"

#include "connections/Access.h"
#include "connections/Connection.h"
#include "core/Context.h"
#include "core/TimeManager.h"
#include "objects/Vector.h"

#include <cmath>

namespace Pherin {

GreenListenerController::GreenListenerController(std::vector<Controller*> inputs, Connection* connection)
    : NonInterpolatedController(0, inputs), connection_(connection)
{
    initialize();
    registerSelf();
    // Without a countdown of its own this listener leaves the run list, and an input's
    // announceChange() wakes it.
    if (countdown_ == -1 || countdown_ == kNeverBreaks) freeze();
}

void GreenListenerController::compute()
{
    if (connection_) connection_->invalidateInfluence();
}

InfluenceController::InfluenceController(Access* access)
    : NonInterpolatedController(1, access ? access->getLocationController() : nullptr), access_(access)
{
    registerSelf();
    initialize();
}

void InfluenceController::compute()
{
    const double y = access_ ? access_->computeAdmittance(access_) : 0.0;
    const double t = 1.0 / sampleRate();
    // At rate 44100, y = 2 gives about 1.13e-5; y = 0 gives infinity, which is stored as 0.
    const double v = t / y;
    value_->set(0, std::isfinite(v) ? v : 0.0);
}

ConnectionStateController::ConnectionStateController(Connection* connection)
    : PeriodicController(1, -1.0), connection_(connection)
{
    registerSelf();
    // The value is set before the connection learns of its listener.
    if (connection_) value_->set(0, connection_->getActiveState() != 0 ? 1.0 : 0.0);
    if (connection_) connection_->setStateListener(this);
}

void ConnectionStateController::compute()
{
    if (connection_) value_->set(0, connection_->getActiveState() != 0 ? 1.0 : 0.0);
    announceChange();
}

} // namespace Pherin
