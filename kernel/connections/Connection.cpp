/*
 * Ties a connection to its accesses, its weight and its slot in the connection manager, and
 * supplies the default link force, with a variant for sample rates other than the reference one.
 * Every constructor here ends up in the one taking a context, which takes the slot; accesses are
 * then attached, and check-in comes last and enters the connection in the solve. From there the
 * manager asks for influences and the free value, then calls the force law, possibly several times
 * a sample. Weight changes arrive through zero_interrupt, which can take an engaged connection out
 * of the solve and put it back.
 */
#include "connections/Connection.h"

#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "controllers/ActionController.h"
#include "controllers/ConnectionControllers.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "services/Shells.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>

namespace Pherin {

namespace {
// False without a controller or a value. An empty vector passes for any x, so zero_interrupt,
// which tests zeros first, treats it as all zeros.
bool allEqual(const Controller* g, double x)
{
    const Vector* v = g ? g->getValue() : nullptr;
    if (!v) return false;
    for (unsigned i = 0; i < v->size(); ++i)
        if (v->element(int(i)) != x) return false;
    return true;
}
} // namespace

void Connection::addDependents(std::vector<Root*>& result, std::vector<Root*>& all, Root* r)
{
    if (!r || std::find(all.begin(), all.end(), r) != all.end()) return;
    std::vector<Root*> sub = r->getDependents(all);
    result.insert(result.end(), sub.begin(), sub.end());
}

Connection::Connection() : Connection(CurrentContext) {}

Connection::Connection(Context* ctx) : Root(ctx)
{
    // Without a context the connection is neither registered nor given a slot of its own; the
    // methods below test context_ for this reason.
    if (!context_) return;
    context_->registry().connections().push_back(this);
    forceSlot_ = context_->connections().addForceSlot();
}

Connection::Connection(Controller* weight) : Connection(weight ? weight->getContext() : CurrentContext)
{
    // Two pointers to one controller: the force laws read weight_, which zero_interrupt sets to
    // null while the weights are all 1, and weightSource_ keeps the controller so that it can be
    // put back.
    weight_ = weight;
    weightSource_ = weight;
}

Connection::Connection(Access* a, Controller* weight) : Connection(a ? a->getContext() : CurrentContext)
{
    weight_ = weight;
    weightSource_ = weight;
    accesses_.push_back(a);
}

Connection::Connection(Access* a, Access* b, Controller* weight) : Connection(a ? a->getContext() : CurrentContext)
{
    weight_ = weight;
    weightSource_ = weight;
    // These are the accesses as given; attach clears the list and fills it with the records that
    // registration returns.
    accesses_.push_back(a);
    accesses_.push_back(b);
}

Connection::Connection(const Connection& other) : Connection(other.context_)
{
    state_ = other.state_;
    stateFraction_ = other.stateFraction_;
    weight_ = other.weight_;
    weightSource_ = other.weightSource_;
    weightState_ = other.weightState_;
    accesses_ = other.accesses_;
    // Copying a valid flag does not spare the copy its influences: check-in clears the manager's
    // change flag, and the next update then remakes every row whatever its flag says.
    influenceValid_ = other.influenceValid_;
    stateListener_ = other.stateListener_;
    // The original's weight action calls the original back and goes with it:
    // check-in makes this connection its own.
    installGreenListener();
}

bool Connection::getInfo(int, DoubleVector&) const
{
    if (context_) context_->error(35);
    return false;
}

void Connection::attach(Access* a, Access* b, bool knownForce)
{
    accesses_.clear();
    // The second argument is the sign with which the force acts at this access. Without a first
    // access the second is not registered either.
    if (a) accesses_.push_back(a->registerConnection(this, 1, knownForce));
    if (a && b) accesses_.push_back(b->registerConnection(this, -1, knownForce));
    // The position, speed and influence methods dereference the entries without a test, so a
    // registration that returned null must not stay in the list.
    accesses_.erase(std::remove(accesses_.begin(), accesses_.end(), nullptr), accesses_.end());
    installGreenListener();
}

// Gathers up to four distinct controllers: the location of each of the first two accesses and the
// green modifier of each object. Two accesses at different locations on one object give at most
// three, since the shared modifier is added once.
void Connection::installGreenListener()
{
    std::vector<Controller*> watch;
    auto add = [&](Controller* c) {
        if (c && std::find(watch.begin(), watch.end(), c) == watch.end()) watch.push_back(c);
    };
    if (!accesses_.empty()) {
        add(accesses_[0]->getLocationController());
        if (Object* o = accesses_[0]->getObject()) add(o->getGreenModifier());
    }
    if (accesses_.size() > 1) {
        add(accesses_[1]->getLocationController());
        Object* o = accesses_[1]->getObject();
        if (o && o != accesses_[0]->getObject()) add(o->getGreenModifier());
    }
    if (watch.empty() || !context_) return;
    influenceListener_ = new GreenListenerController(watch, this);
}

// Must run from the constructor of the concrete kind: the manager asks the virtual
// isKnownForceKind and changesState here, and during a base constructor they would answer for the
// base.
void Connection::checkIn()
{
    if (!context_) return;
    ConnectionManager& cm = context_->connections();
    cm.checkIn(this);
    // Known forces are given no weight action, so zero_interrupt does not run for them. The test
    // of weightAction_ keeps a repeated call from making a second one.
    if (!isKnownForceKind() && weightSource_ && !weightAction_) {
        weightAction_ = new ActionController(0, weightSource_, &Connection::zero_interrupt, nullptr, this);
    }
}

void Connection::dropController(Controller*& c)
{
    // The registry is asked before the pointer is followed, as the controller may already have
    // been deleted elsewhere.
    if (c && context_ && context_->registry().exists(c)) {
        c->detachFromInputs();
        delete c;
    }
    c = nullptr;
}

Connection::~Connection()
{
    if (!context_) return;
    // Check-out comes first: it walks accesses_ to disactivate their forces and zeroes the slot's
    // force, so the records and the slot must still belong to this connection.
    context_->connections().checkOut(this);
    context_->connections().transferChange();
    context_->script().notifyDelete(this);
    // The weight action and the influence listener call back into this
    // connection: they go with it.
    dropController(weightAction_);
    dropController(influenceListener_);
    for (Access* r : accesses_)
        if (r && context_->registry().exists(r)) r->releaseConnection(this);
    // Released after check-out, because addForceSlot may hand a freed slot to the next connection.
    context_->connections().releaseForceSlot(forceSlot_);
    auto& list = context_->registry().connections();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<Root*> Connection::getDependents(std::vector<Root*>& all)
{
    if (std::find(all.begin(), all.end(), static_cast<Root*>(this)) != all.end()) return {};
    std::vector<Root*> result = Root::getDependents(all);
    for (Access* a : accesses_) addDependents(result, all, a);
    // Asks weightSource_ rather than weight_, which is null while the weights are all 1.
    addDependents(result, all, weightSource_);
    addDependents(result, all, influenceListener_);
    addDependents(result, all, stateListener_);
    addDependents(result, all, weightAction_);
    return result;
}

bool Connection::isAccessInvolved(const Access* a) const
{
    return a && std::find(accesses_.begin(), accesses_.end(), a) != accesses_.end();
}

// Side 1 comes back already negated from computePartialInfluence, so adding gives a difference
// between the accesses. For a connection with itself, both accesses on one object, own admittances
// 3 and cross admittances 1: (3 - 1) + (3 - 1) = 4. The manager's batched recipes follow the same
// order and signs and must change with this.
double Connection::computeMutualInfluence(const Connection* other) const
{
    double y = 0.0;
    if (!accesses_.empty()) y = other->computePartialInfluence(accesses_[0], 0);
    if (accesses_.size() > 1) y += other->computePartialInfluence(accesses_[1], 1);
    return y;
}

double Connection::getState(unsigned component) const
{
    switch (component) {
    case 0: return getForce();
    case 1: return computeRelativeSpeed();
    default: return 0.0;
    }
}

double Connection::computeRelativePosition() const
{
    if (accesses_.empty()) return 0.0;
    const double p = accesses_[0]->getPosition();
    return accesses_.size() > 1 ? p - accesses_[1]->getPosition() : p;
}

double Connection::computeRelativeSpeed() const
{
    if (accesses_.empty()) return 0.0;
    const double v = accesses_[0]->getSpeed();
    return accesses_.size() > 1 ? v - accesses_[1]->getSpeed() : v;
}

double Connection::getForce() const
{
    // Not a conditional with an empty vector: that would copy the forces.
    if (!context_) return 0.0;
    const std::vector<double>& F = context_->connections().forces();
    // Covers a slot beyond the vector, as after the manager's clear, which empties it.
    return std::size_t(forceSlot_) < F.size() ? F[std::size_t(forceSlot_)] : 0.0;
}

double Connection::getSolverAdmittance() const
{
    return context_ && checkedIn_ ? context_->connections().getDiagonal(forceSlot_) : 0.0;
}

double Connection::getSolverValue() const
{
    return context_ && checkedIn_ ? context_->connections().getValue(forceSlot_) : 0.0;
}

// Takes the first component alone, whereas zero_interrupt looks at the whole vector before it
// drops the weight or holds the connection off.
double Connection::weightFactor() const { return weight_ ? weight_->component(0) : 1.0; }

// A weightState_ of -1 means an engaged connection is held off by its weight. Starting engaged
// with weight 1, a callback drops weight_; 0.5 puts it back; 0 takes the connection out of the
// solve; 0.5 again brings it in. While disengaged, the weight pointer may be restored but the
// active lists are left alone.
void Connection::zero_interrupt(Controller*, void* connection)
{
    auto* c = static_cast<Connection*>(connection);
    Controller* g = c->weightSource_;
    if (!g || !c->context_) return;
    ConnectionManager& cm = c->context_->connections();
    const bool zeros = allEqual(g, 0.0);
    const bool ones = allEqual(g, 1.0);
    if (c->state_ != 0) {
        if (c->weightState_ == -1) {
            if (!zeros) {
                // Cleared before the call, since activate returns early for an unknown force whose
                // weight state is not 0.
                c->weightState_ = 0;
                cm.activate(c);
            }
        } else if (zeros) {
            cm.disactivate(c);
            c->weightState_ = -1;
        } else if (ones && c->weight_) {
            c->weight_ = nullptr;
            c->reset();
        } else if (!ones && !c->weight_) {
            c->weight_ = g;
        }
    } else if (!ones && !c->weight_) {
        c->weight_ = g;
    }
}

// ---- known and unknown force bases

KnownForceConnection::KnownForceConnection(Access* a, Controller* weight) : Connection(a, weight)
{
    // Check-in is left to the concrete kind, as computeForce is still pure here.
    attach(a, nullptr, true);
}

KnownForceConnection::KnownForceConnection(Access* a, Access* b, Controller* weight) : Connection(a, b, weight)
{
    attach(a, b, true);
}

UnknownForceConnection::UnknownForceConnection(Controller* weight) : Connection(weight) {}

UnknownForceConnection::UnknownForceConnection(Access* a, Controller* weight) : Connection(a, weight)
{
    attach(a, nullptr, false);
}

UnknownForceConnection::UnknownForceConnection(Access* a, Access* b, Controller* weight) : Connection(a, b, weight)
{
    attach(a, b, false);
}

// An access on an object this connection does not touch gets 0. The object of x is tested for null
// first, so two accesses without objects do not count as sharing one.
double UnknownForceConnection::computePartialInfluence(const Access* x, int side) const
{
    double y = 0.0;
    if (!x) return 0.0;
    const bool read = readsAtReference();
    const auto admittance = [&](const Access* a) {
        return read ? a->computeReadAdmittance(x) : a->computeAdmittance(x);
    };
    if (!accesses_.empty() && x->getObject() && x->getObject() == accesses_[0]->getObject())
        y = admittance(accesses_[0]);
    if (accesses_.size() > 1 && x->getObject() && x->getObject() == accesses_[1]->getObject())
        y -= admittance(accesses_[1]);
    return side == 1 ? -y : y;
}

double UnknownForceConnection::computeSource() const
{
    // The same test picks the admittances in computePartialInfluence, so the free value and the
    // influences are always read the same way.
    if (!readsAtReference()) return computeRelativeSpeed();
    if (accesses_.empty()) return 0.0;
    const double v = accesses_[0]->getReadSpeed();
    return accesses_.size() > 1 ? v - accesses_[1]->getReadSpeed() : v;
}

float UnknownForceConnection::computeSource_float() const { return float(computeSource()); }

bool UnknownForceConnection::readsAtReference() const
{
    // An exact comparison: the sample period must be the very double that 1.0 / kReferenceRate
    // gives for the base law to apply.
    return weightIsRateFree() && context_ && context_->time().getSamplePeriod() != 1.0 / Object::kReferenceRate;
}

double UnknownForceConnection::inverseInfluence() const
{
    return context_ ? context_->connections().getInverseDiagonal(getForceSlot()) : 0.0;
}

float UnknownForceConnection::inverseInfluence_float() const
{
    return context_ ? context_->connections().getInverseDiagonal_float(getForceSlot()) : 0.0f;
}

double UnknownForceConnection::computeForce(double x) const
{
    const double w = weightFactor();
    // With self-influence 0.02 the inverse is 50: x = 0.2 and w = 1 give -10, which moves the
    // value by -0.2 and cancels it; w = 0.5 gives -5. Weights of 0, 1 or outside that range take
    // this branch at any rate.
    if (referenceRatio_ == 0.0 || !(w > 0.0 && w < 1.0)) return -x * inverseInfluence() * w;
    return rateFreeForce(x, w);
}

float UnknownForceConnection::computeForce_float(float x) const
{
    const double w = weightFactor();
    // Tested before the law is prepared: in this case prepareLinkLaw_float would answer Kind::Call
    // and leave gain and weight unset for linear.
    if (referenceRatio_ != 0.0 && w > 0.0 && w < 1.0) return float(rateFreeForce(double(x), w));
    FloatForceLaw law;
    law.inverse = inverseInfluence_float();
    prepareLinkLaw_float(law, -1.0f);
    return law.linear(x);
}

void UnknownForceConnection::prepareLinkLaw_float(FloatForceLaw& law, float gain) const
{
    // A rate-free glue away from the reference rate keeps its own law (it
    // remembers the value it left at the end of the last sample).
    const double w = weightFactor();
    if (referenceRatio_ != 0.0 && w > 0.0 && w < 1.0) {
        // Makes the manager call computeForce_float at each sweep.
        law.kind = FloatForceLaw::Kind::Call;
        return;
    }
    law.kind = FloatForceLaw::Kind::Linear;
    law.gain = gain;
    law.weight = float(w);
}

double UnknownForceConnection::rateFreeForce(double x, double w) const
{
    const double W = inverseInfluence();
    if (W == 0.0 || !context_) return 0.0;
    // The relative speed the last sample ended with, when this law made it.
    const std::int64_t step = context_->time().getStep();
    // The solve may call this several times in one step. The first call moves the last end value
    // to previousEnd_, and later sweeps overwrite end_ alone, so all sweeps of a sample see the
    // same history. A gap in the steps, or a first call at step 0, drops the mass term.
    if (step != endStep_) {
        previousValid_ = endStep_ == step - 1;
        previousEnd_ = end_;
        endStep_ = step;
    }
    // With D this rate's self-influence and D0 the reference one, the damper
    // c = w / ((1 - w) D0) (q = c D) and the mass m = c (T0 - T) / 2 that
    // the reference rate's half-sample lead adds beyond this rate's
    // (a = m D / T): F = -c v - m (v - v_prev) / T, with v = x + D F the
    // value at the sample's end and v_prev the last one's.
    const double q = w / ((1.0 - w) * referenceRatio_);
    const double period = context_->time().getSamplePeriod();
    // At twice the reference rate the bracket is 2 - 1, so a = q / 2; at half of it, a = -q / 4.
    // As a stays above -q / 2, the divisor 1 + q + a below stays above 1.
    const double a = previousValid_ ? 0.5 * q * (1.0 / (period * Object::kReferenceRate) - 1.0) : 0.0;
    // With w = 0.5 and a ratio of 2, q = 0.5, and at twice the reference rate a = 0.25. Then x = 2
    // and a previous end of -1 give (-0.25 - 1.5) / 1.75 = -1, so F = -W and the sample ends at 1.
    const double F = (a * previousEnd_ - (q + a) * x) / (1.0 + q + a) * W;
    end_ = x + F / W;
    return std::isfinite(F) ? F : 0.0;
}

void UnknownForceConnection::selfInfluenceMade(double y)
{
    // Cleared first, so each early return leaves 0, which selects the plain linear law.
    referenceRatio_ = 0.0;
    if (!weightIsRateFree() || !context_) return;
    const double period = context_->time().getSamplePeriod();
    // Written as a negation so that a NaN self-influence is turned away as well.
    if (period == 1.0 / Object::kReferenceRate || !(y > 0.0)) return;
    const double ratio = computeReferenceSelfAdmittance() / y;
    if (std::isfinite(ratio) && ratio > 0.0) referenceRatio_ = ratio;
}

double UnknownForceConnection::computeReferenceSelfAdmittance() const
{
    // As computeMutualInfluence(this) makes the self-admittance.
    const auto partial = [&](const Access* x, int side) {
        if (!x || !x->getObject()) return 0.0;
        double y = 0.0;
        if (x->getObject() == accesses_[0]->getObject()) y = accesses_[0]->computeReferenceAdmittance(x);
        if (accesses_.size() > 1 && x->getObject() == accesses_[1]->getObject())
            y -= accesses_[1]->computeReferenceAdmittance(x);
        return side == 1 ? -y : y;
    };
    // Must precede the calls to partial, which reads accesses_[0] without a test.
    if (accesses_.empty()) return 0.0;
    double y = partial(accesses_[0], 0);
    if (accesses_.size() > 1) y += partial(accesses_[1], 1);
    return y;
}

} // namespace Pherin
