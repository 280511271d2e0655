/*
 * Turns prescribed speeds and forces, and another connection's state, into connections the solver
 * can use. The constructors set their starting state before they check in. The glue adds no law of
 * its own to the base class; the speed connection replaces source and force, the force connection
 * needs no solved value, and the follower compares states after each solve.
 */
#include "connections/KinematicConnections.h"

#include "connections/Access.h"
#include "controllers/Controller.h"

namespace Pherin {

AdhereConnection::AdhereConnection(Access* a, Controller* weight) : UnknownForceConnection(a, weight)
{
    state_ = -1;
    checkIn();
}

AdhereConnection::AdhereConnection(Access* a, Access* b, Controller* weight) : UnknownForceConnection(a, b, weight)
{
    state_ = -1;
    checkIn();
}

SpeedConnection::SpeedConnection(Access* a, Controller* speed, Controller* weight)
    : UnknownForceConnection(a, weight), speed_(speed)
{
    state_ = -1;
    checkIn();
}

std::vector<Root*> SpeedConnection::getDependents(std::vector<Root*>& all)
{
    // An empty list from the base class is passed on as it is; otherwise the speed controller is
    // added.
    std::vector<Root*> result = UnknownForceConnection::getDependents(all);
    if (!result.empty()) addDependents(result, all, speed_);
    return result;
}

double SpeedConnection::computeSource() const { return accesses_.empty() ? 0.0 : accesses_[0]->getSpeed(); }

float SpeedConnection::computeSource_float() const { return float(computeSource()); }

double SpeedConnection::computeForce(double x) const
{
    const double v = speed_ ? speed_->component(0) : 0.0;
    // The force that takes the speed from x to v through the access's own influence: v = 2, x =
    // 0.5 and an inverse influence of 10 give 15 at unit weight. A missing controller counts as
    // speed 0.
    return (v - x) * inverseInfluence() * weightFactor();
}

float SpeedConnection::computeForce_float(float x) const
{
    const float v = speed_ ? float(speed_->component(0)) : 0.0f;
    return (v - x) * inverseInfluence_float() * float(weightFactor());
}

ForceConnection::ForceConnection(Access* a, Controller* force, Controller* weight)
    : KnownForceConnection(a, weight), force_(force)
{
    state_ = -1;
    checkIn();
}

std::vector<Root*> ForceConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = KnownForceConnection::getDependents(all);
    if (!result.empty()) addDependents(result, all, force_);
    return result;
}

double ForceConnection::computeForce() const { return (force_ ? force_->component(0) : 0.0) * weightFactor(); }

float ForceConnection::computeForce_float() const
{
    return (force_ ? float(force_->component(0)) : 0.0f) * float(weightFactor());
}

FollowerConnection::FollowerConnection(Connection* leader, Access* a, Controller* weight)
    : UnknownForceConnection(a, weight), leader_(leader)
{
    // Copies the leader's state at once, so a follower made on an engaged leader starts engaged;
    // without a leader it starts at 0.
    state_ = leader ? leader->getActiveState() : 0;
    checkIn();
}

FollowerConnection::FollowerConnection(Connection* leader, Access* a, Access* b, Controller* weight)
    : UnknownForceConnection(a, b, weight), leader_(leader)
{
    state_ = leader ? leader->getActiveState() : 0;
    checkIn();
}

// Returns the old state less the new one: a leader going from 0 to -1 gives 1, and the way back
// gives -1.
int FollowerConnection::updateStateAfterSolve()
{
    const int now = leader_ ? leader_->getActiveState() : 0;
    if (now == state_) return 0;
    const int old = state_;
    state_ = now;
    return old - now;
}

} // namespace Pherin
