/*
 * Holds a position by force, and joins two accesses with a spring. The position connection is
 * engaged from the start: it takes the relative position as its source and compliances as its
 * influences, and drives the value to the target. The spring computes no force here; it builds a
 * two-mass object and ties each access to it with an adhere coupling.
 */
#include "connections/ElasticConnections.h"

#include "connections/Access.h"
#include "controllers/ConnectionControllers.h"
#include "controllers/DynamicEnvelopeController.h"
#include "objects/Object.h"
#include "objects/PointObjects.h"
#include "objects/Vector.h"

namespace Pherin {

PositionConnection::PositionConnection(Access* a, Controller* position, Controller* weight)
    : UnknownForceConnection(a, weight), position_(position)
{
    if (!accesses_.empty()) accesses_[0]->setPosition(target());
    state_ = -1;
    checkIn();
}

PositionConnection::PositionConnection(Access* a, Access* b, Controller* position, Controller* weight)
    : UnknownForceConnection(a, b, weight), position_(position)
{
    // The second access is placed so that first minus second equals the target: a first position
    // of 0.5 with a target of 0.2 puts it at 0.3.
    if (accesses_.size() > 1) accesses_[1]->setPosition(accesses_[0]->getPosition() - target());
    state_ = -1;
    checkIn();
}

double PositionConnection::target() const { return position_ ? position_->component(0) : 0.0; }

std::vector<Root*> PositionConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = UnknownForceConnection::getDependents(all);
    if (!result.empty()) addDependents(result, all, position_);
    return result;
}

double PositionConnection::computePartialInfluence(const Access* x, int side) const
{
    double y = 0.0;
    if (!x || !x->getObject()) return 0.0;
    if (!accesses_.empty() && x->getObject() == accesses_[0]->getObject())
        y = accesses_[0]->computeCompliance(x);
    // Both tests run, so with the two accesses on one object their compliances subtract.
    if (accesses_.size() > 1 && x->getObject() == accesses_[1]->getObject())
        y -= accesses_[1]->computeCompliance(x);
    return side == 1 ? -y : y;
}

double PositionConnection::computeSource() const { return computeRelativePosition(); }

float PositionConnection::computeSource_float() const { return float(computeRelativePosition()); }

// The target is read at each call, so a moving controller is followed. Target 0.2, x = 0.15,
// inverse influence 1000 and weight 0.5 give 0.05 * 1000 * 0.5 = 25.
double PositionConnection::computeForce(double x) const
{
    return (target() - x) * inverseInfluence() * weightFactor();
}

float PositionConnection::computeForce_float(float x) const
{
    return (float(target()) - x) * inverseInfluence_float() * float(weightFactor());
}

SpringConnection::SpringConnection(Access* first, Access* second, Controller* stiffness, Controller* freqLoss,
                                   Controller* constLoss, Controller* weight)
    : UnknownForceConnection(weight)
{
    if (!context_ || !first || !second) return;
    auto* influenceOfFirst = new InfluenceController(first);
    auto* influenceOfSecond = new InfluenceController(second);
    mass_ = new MonoTwoMass(influenceOfFirst, influenceOfSecond, stiffness, freqLoss, constLoss);
    massAccess0_ = new Access(mass_, new ConstantController(DoubleVector(0.0)), kAccessTrans0);
    massAccess1_ = new Access(mass_, new ConstantController(DoubleVector(1.0)), kAccessTrans0);
    // The first access goes to the end at 1 and the second to the one at 0; both couplings share
    // the weight.
    firstCoupling_ = new AdhereConnection(first, massAccess1_, weight);
    secondCoupling_ = new AdhereConnection(second, massAccess0_, weight);
}

} // namespace Pherin
