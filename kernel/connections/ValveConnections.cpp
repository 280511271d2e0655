/*
 * Models a valve as a contact between two points, the air flow through the gap they leave, and the
 * force of the air pressures on the reed. A ValveConnection is itself the contact; it builds its
 * flow and pressure force and destroys them with itself. State 0 is inactive and -1 active, and a
 * flow takes the complement of its valve's state after the solve. Within a solve, forces answer a
 * free value x, and flows leave x plus the slot's diagonal times the flow in their slot, where a
 * pressure force solved alongside reads it. The known pressure force records the sample's starting
 * pressure and step, which the flow needs for its rate correction.
 */
#include "connections/ValveConnections.h"

#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Object.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <typeinfo>

namespace Pherin {

namespace {

constexpr int kErrSamePositions = 93;

// The first component, read as Controller::component reads it.
double first(const Controller* c, double otherwise = 0.0) { return c ? c->getValue()->element(0) : otherwise; }

// A null access, or one without an object, counts as not point-like, so place() keeps the contact
// factor at 1 for it.
bool pointLike(const Access* a) { return a && a->getObject() && a->getObject()->isPointLike(); }

// Deletes an entity this connection made, unless the context's teardown got
// there first.
template <class T> void dropOwned(Context* ctx, T*& r)
{
    // The registry is asked about the pointer before anything is called through it, because the
    // entity may already be gone. Without a context nothing is deleted and only the pointer is
    // cleared.
    if (r && ctx && ctx->registry().exists(r)) {
        // Controllers are cut from their inputs before deletion; connections have no such step.
        if constexpr (std::is_base_of_v<Controller, T>) r->detachFromInputs();
        delete r;
    }
    r = nullptr;
}

// The accesses of the connection whose reed the pressures push.
Access* accessOf(const Connection* c, std::size_t i)
{
    return c && c->getAccesses().size() > i ? c->getAccesses()[i] : nullptr;
}

// The force of the pressures on a reed, ((P - p) S + T min(p, P)) w; 0 when
// it is not a number.
double pressureForce(double P, double S, double T, double w, double p)
{
    // S takes the pressure difference and T the lower of the two pressures. With P = 3000, p =
    // 1000, S = 0.0001, T = 0.00001 and w = 1 the force is 0.2 + 0.01 = 0.21.
    const double F = ((P - p) * S + T * std::min(p, P)) * w;
    return std::isfinite(F) ? F : 0.0;
}

} // namespace

// ---------------------------------------------------------------- strike

StrikeConnection::StrikeConnection(Access* first, double firstPosition, Access* second, double secondPosition,
                                   Controller* weight)
    : UnknownForceConnection(first, second, weight)
{
    place(firstPosition, secondPosition, 2);
    checkIn();
}

StrikeConnection::StrikeConnection(Access* access, double position, double fixedPosition, Controller* weight)
    : UnknownForceConnection(access, weight)
{
    // This form has one access striking a fixed point, so the point's position is kept here for
    // updateState() to subtract.
    fixedPosition_ = fixedPosition;
    place(position, fixedPosition, 1);
    checkIn();
}

// Sets the starting geometry for both constructors. The contact begins open, and the side the
// first point starts on becomes the open side for every later sign test.
void StrikeConnection::place(double firstPosition, double secondPosition, int points)
{
    if (!accesses_.empty()) accesses_[0]->setPosition(firstPosition);
    // With a fixed point there is no second access to move; secondPosition then serves just for
    // the comparison and the orientation.
    if (points == 2 && accesses_.size() > 1) accesses_[1]->setPosition(secondPosition);
    if (!(firstPosition != secondPosition) && context_) context_->errors().error(kErrSamePositions);
    // A reed placed at 0.0004 over a lay at 0 gives true, and its relative position is positive
    // while open.
    orientation_ = firstPosition > secondPosition;
    state_ = 0;
    bool point = !accesses_.empty();
    for (const Access* a : accesses_) point = point && pointLike(a);
    // Computed after the loop because one access that is not point-like is enough to bring the
    // factor down to 1. See computeForce() for what the factor does.
    contactFactor_ = point ? 2.0 : 1.0;
    contactFactor_float_ = float(contactFactor_);
}

// Makes the open side positive whichever way the points were placed: with orientation_ false, a
// relative position of -0.001 is an opening of 0.001. The flows treat a negative result as closed.
double StrikeConnection::orientedGap() const
{
    const double h = computeRelativePosition();
    return orientation_ ? h : -h;
}

double StrikeConnection::probedGap() const
{
    // Only these two kinds are known to make their relative position as
    // Connection does.
    if (typeid(*this) != typeid(StrikeConnection) && typeid(*this) != typeid(ValveConnection)) return orientedGap();
    double h = 0.0;
    // The same difference as orientedGap(), read through the probes: first minus second, or the
    // first alone when there is a single access.
    if (!accesses_.empty()) {
        const double p = probes_[0].compute(accesses_[0]);
        h = accesses_.size() > 1 ? p - probes_[1].compute(accesses_[1]) : p;
    }
    return orientation_ ? h : -h;
}

// The solved value is x plus influence times force, so a factor of 1 brings it to 0 and a factor
// of 2 reverses it. With x = -0.5, an inverse influence of 4 and weight 1, the force is 2 and
// leaves 0, or with factor 2 it is 4 and leaves +0.5.
double StrikeConnection::computeForce(double x) const
{
    return -contactFactor_ * x * inverseInfluence() * weightFactor();
}

// Builds the force law for one evaluation, so that the single precision force has one definition,
// the one prepareForceLaw_float() fills in.
float StrikeConnection::computeForce_float(float x) const
{
    FloatForceLaw law;
    law.inverse = inverseInfluence_float();
    prepareForceLaw_float(law);
    return law.linear(x);
}

void StrikeConnection::prepareForceLaw_float(FloatForceLaw& law) const
{
    // The factor goes in negated, which gives the linear law the same sign as computeForce().
    prepareLinkLaw_float(law, -contactFactor_float_);
}

void StrikeConnection::reset()
{
    // An open contact has nothing to release. For a closed one whose relative position is above
    // 0.00001, or not a number, the flag makes the next updateState() end the contact without
    // consulting the force.
    if (state_ != -1) return;
    const double p = computeRelativePosition();
    if (!(p <= 0.00001)) release_ = true;
}

// Switches between open (0) and contact (-1), returning 1 when contact begins, -1 when it ends and
// 0 when nothing changes.
int StrikeConnection::updateState(double T)
{
    MessageManager& m = context_->messages();
    if (state_ == 0) {
        double p = computeRelativePosition();
        if (accesses_.size() < 2) p -= fixedPosition_;
        // Contact is predicted one sample ahead, so the force can act in the sample where the
        // points would cross. With p = 0.001, a speed of -50 and T = 1/44100, e is about -0.00013
        // and a contact oriented positive closes.
        const double e = p + computeRelativeSpeed() * T;
        // An e of exactly 0 is not greater than 0, so it closes a contact with orientation_ true
        // and leaves one with orientation_ false open.
        if ((e > 0) == orientation_) return 0;
        m.print(MessageManager::kInfo, "%s: begin contact (%.2lf)", getClassName(), 0.0);
        state_ = -1;
        return 1;
    }
    if (state_ != -1) return 0;
    if (release_) {
        // The request is used up here, so it ends one contact and does not carry over to the next.
        release_ = false;
    } else if ((getForce() > 0) == orientation_) {
        // The force still pushes the first point towards its open side, so the contact holds. It
        // ends once the force would have to pull.
        return 0;
    }
    m.print(MessageManager::kInfo, "%s: end contact", getClassName());
    state_ = 0;
    return -1;
}

// The valve's version of updateState(). It also records how much of the sample lies in contact,
// which the flow reads, and it judges release by contactForce() and does not look at release_.
int StrikeConnection::updateValveState(double T)
{
    MessageManager& m = context_->messages();
    if (state_ == 0) {
        const double p = computeRelativePosition();
        const double e = p + computeRelativeSpeed() * T;
        if ((e > 0) == orientation_) return 0;
        // The part of the sample after the predicted impact.
        double f = e / (e - p);
        // Both e and p at 0 give 0 / 0, taken as contact for the whole sample. This has to come
        // before the clamp, which would let a value that is not a number through.
        if (std::isnan(f)) f = 1.0;
        f = std::clamp(f, 0.0, 1.0);
        stateChanged_ = -1;
        // With p = 0.001 and e = -0.003, f is -0.003 / -0.004 = 0.75: the impact falls a quarter
        // of the way through the sample and three quarters remain in contact.
        stateFraction_ = f;
        m.print(MessageManager::kInfo, "%s: begin contact, (%.2lf)", getClassName(), f);
        state_ = -1;
        return 1;
    }
    if (state_ != -1) return 0;
    // contactForce() is virtual, so a valve whose pressure force is solved together with the
    // contact can count both before letting go.
    if ((contactForce() > 0) == orientation_) return 0;
    m.print(MessageManager::kInfo, "%s: end contact", getClassName());
    state_ = 0;
    return -1;
}

int StrikeConnection::updateStateAfterSolve() { return context_ ? updateState(context_->time().getSamplePeriod()) : 0; }

int StrikeConnection::updateStateAfterSolve_float()
{
    // The single precision sample period is used here, so the prediction agrees with the step of
    // the float solver.
    return context_ ? updateState(double(context_->time().getSamplePeriodFloat())) : 0;
}

// ---------------------------------------------------------------- flows

GapFlowConnection::GapFlowConnection(Access* acousticAccess, Connection* valve, Controller* pressure,
                                     Controller* density, Controller* width, Controller* weight)
    : UnknownForceConnection(acousticAccess, weight), valve_(dynamic_cast<StrikeConnection*>(valve)),
      pressure_(pressure), density_(density), width_(width)
{
    if (!valve_ && context_) context_->errors().error(kErrInvalidArgumentType, "a flow needs a valve to pass through");
    // The flow starts active when the valve starts open. The valve must therefore have its state
    // set before it builds its flow.
    state_ = valve_ && valve_->getActiveState() == 0 ? -1 : 0;
}

std::vector<Root*> GapFlowConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = UnknownForceConnection::getDependents(all);
    // An empty list from the base is passed on as it is, with none of this connection's
    // controllers added.
    if (result.empty()) return result;
    for (Root* r : {static_cast<Root*>(pressure_), static_cast<Root*>(density_), static_cast<Root*>(width_)})
        addDependents(result, all, r);
    for (Controller* c : more_) addDependents(result, all, c);
    return result;
}

int GapFlowConnection::updateStateAfterSolve()
{
    // The complement maps the valve's 0 to -1 and its -1 to 0, so exactly one of contact and flow
    // is active. The valve has to update first for the flow to follow in the same sample.
    const int n = valve_ ? ~valve_->getActiveState() : 0;
    if (n == state_) return 0;
    stateChanged_ = -1;
    // The flow gets the part of the sample the contact does not: a valve in contact for 0.75 of it
    // leaves 0.25.
    stateFraction_ = std::clamp(1.0 - (valve_ ? valve_->getStateFraction() : 1.0), 0.0, 1.0);
    const int old = state_;
    state_ = n;
    // Opening gives 0 - (-1) = 1 and closing gives -1 - 0 = -1, the same meaning as the results of
    // updateState().
    return old - n;
}

double GapFlowConnection::computeForce(double x) const { return flow(x); }

float GapFlowConnection::computeForce_float(float x) const { return float(flow(double(x))); }

// Ends a flow computation by storing the pressure that results from q in the flow's slot, then
// returning q. A closed valve passes q = 0, so the slot holds the free value x and not a leftover
// from an earlier iteration.
double GapFlowConnection::leave(double x, double q) const
{
    // A parameter that is not a number lets nothing through.
    if (!std::isfinite(q)) q = 0.0;
    ConnectionManager& cm = context_->connections();
    cm.setValue(getForceSlot(), x + cm.getDiagonal(getForceSlot()) * q);
    return q;
}

BernouilliConnection::BernouilliConnection(Access* acousticAccess, Connection* valve, Controller* pressure,
                                           Controller* density, Controller* width, Controller* lowerPressureArea,
                                           Controller* weight)
    : GapFlowConnection(acousticAccess, valve, pressure, density, width, weight)
{
    // The lower-pressure area is held as a dependent; the flow itself does not read it.
    more_ = {lowerPressureArea};
    checkIn();
}

BernouilliConnection::~BernouilliConnection()
{
    // Clears the valve's pointer so that its destructor does not delete this flow a second time.
    // When the valve goes first, it has already set owner_ to null.
    if (owner_) owner_->bernoulli_ = nullptr;
}

// Width times sqrt(2 / rho), with the root recomputed only when the density changes. A density of
// 1.2 and a width of 0.01 give 0.01 * 1.291 = 0.01291. A density that is not positive gives 0,
// which stops the flow.
double BernouilliConnection::flowFactor() const
{
    const double rho = first(density_);
    if (!(rho > 0)) return 0.0;
    if (rho != lastDensity_) {
        lastDensity_ = rho;
        lastRoot_ = std::sqrt(2.0 / rho);
    }
    return first(width_) * lastRoot_;
}

// The flow is held over the sample but solved with the pressure at its end,
// so it answers the pressure half a sample ahead of the time it stands for;
// the reed, pushed by the pressure the sample began with, opens the gap at
// the sample's middle, and the flow reads it there. The pressure's lead, a
// phase of w T / 2 on the flow's own conductance, moves the pitch with the
// rate (a few cents sharper at 96 kHz than at 44.1 kHz), and the voicing was
// tuned at the reference rate. So away from it the flow reads the pressure
// with the reference rate's lead, extrapolated from the pressure the sample
// began with: p + c (p - p0), c = (T0 / T - 1) / 2. Then
//   |P - p - c (p - p0)| = (1 + c) |P' - p|,  P' = (P + c p0) / (1 + c),
// which is the same law with the supply pressure P' and the flow factor
// times sqrt(1 + c): the solve keeps its form (and the value it leaves is
// the pressure itself). At the reference rate, or on a flow no valve owns,
// or when the pressure force has not read this sample's start, nothing moves.
void BernouilliConnection::referenceLead(double& P, double& factor) const
{
    if (!owner_ || !context_) return;
    const TimeManager& time = context_->time();
    const double T = time.getSamplePeriod();
    // The step must match because startPressure_ belongs to the sample in which the pressure force
    // last ran; in any other sample it would be stale.
    if (T == 1.0 / Object::kReferenceRate || owner_->startStep_ != time.getStep()) return;
    // At twice the reference rate c is 0.5, so the supply becomes (P + 0.5 p0) / 1.5 and the
    // factor grows by sqrt(1.5), about 1.225. At half the rate c is -0.25.
    const double c = 0.5 * (1.0 / (T * Object::kReferenceRate) - 1.0);
    // Keeps 1 + c above 0.5, so the division and the root below are defined.
    if (!(c > -0.5) || !std::isfinite(c)) return;
    const double p0 = owner_->startPressure_;
    if (!std::isfinite(p0)) return;
    P = (P + c * p0) / (1.0 + c);
    factor *= std::sqrt(1.0 + c);
}

// Collects what stays fixed while the solver tries different values of x: gap, supply pressure,
// scaled width and weight. It does not set law.inverse, which the caller has to provide.
void BernouilliConnection::prepareForceLaw_float(FloatForceLaw& law) const
{
    ConnectionManager& cm = context_->connections();
    const int slot = getForceSlot();
    law.kind = FloatForceLaw::Kind::Flow;
    law.valueSlot = slot;
    law.gap = valve_ ? float(valve_->probedGap()) : -1.0f;
    // A negative gap, also used when there is no valve, means closed, and the remaining fields are
    // left alone.
    if (law.gap < 0) return;
    const float Y = float(cm.getDiagonal(slot));
    double P = first(pressure_), factor = flowFactor();
    referenceLead(P, factor);
    law.pressure = float(P);
    // This product is the a of flowIn(), so both routes solve the same equation.
    law.width = law.gap * Y * float(factor);
    law.weight = float(weightFactor());
}

template <class T> T BernouilliConnection::flowIn(T x) const
{
    ConnectionManager& cm = context_->connections();
    const int slot = getForceSlot();
    const T h = valve_ ? T(valve_->orientedGap()) : T(-1);
    if (h < 0) {
        // A closed valve passes no air, but the slot must still receive the free pressure for
        // whoever reads it in this iteration.
        cm.setValue(slot, double(x));
        return 0;
    }
    const T Y = T(cm.getDiagonal(slot));
    double supply = first(pressure_), factor = flowFactor();
    referenceLead(supply, factor);
    const T P = T(supply);
    const T a = h * Y * T(factor);
    const T D = std::fabs(x - P);
    // The root r of r^2 / a^2 + r = D (r = Y q, D = |x - P|), written so
    // that nothing cancels: near the supply pressure the flow keeps its law
    // instead of collapsing to 0 by steps of the rounding.
    const T den = a + std::sqrt(a * a + T(4) * D);
    // With a = 2 and D = 3, den is 2 + sqrt(16) = 6 and r is 12 / 6 = 2, which satisfies 4 / 4 + 2
    // = 3. The test on den avoids 0 / 0 when both a and D are 0.
    T r = den > 0 ? T(2) * a * D / den : T(0);
    r *= T(weightFactor());
    // Above the supply pressure the air flows back. Either way the pressure moves from x towards
    // P: for x = 1 and P = 4 with the numbers above it ends at 3.
    if (x >= P) r = -r;
    if (!std::isfinite(r)) r = 0;
    cm.setValue(slot, double(x + r));
    // r is the pressure change Y q, so the inverse influence turns it back into the flow q.
    if constexpr (std::is_same_v<T, float>) return r * inverseInfluence_float();
    else return r * inverseInfluence();
}

double BernouilliConnection::flow(double x) const { return flowIn<double>(x); }

float BernouilliConnection::computeForce_float(float x) const
{
    FloatForceLaw law;
    law.inverse = inverseInfluence_float();
    prepareForceLaw_float(law);
    float value = 0.0f;
    const float q = law.flow(x, value);
    // The solved pressure goes to the slot as in flowIn(), so readers of the slot need not know
    // which route computed it.
    context_->connections().setValue(getForceSlot(), double(value));
    return q;
}

ResistiveBernoulliConnection::ResistiveBernoulliConnection(Access* acousticAccess, Connection* valve,
                                                           Controller* pressure, Controller* density,
                                                           Controller* viscosity, Controller* width,
                                                           Controller* channelLength, Controller* sweptArea,
                                                           Controller* weight)
    : GapFlowConnection(acousticAccess, valve, pressure, density, width, weight), viscosity_(viscosity),
      channelLength_(channelLength), sweptArea_(sweptArea)
{
    // The controllers the base does not know are listed here so that getDependents() reports them
    // too.
    more_ = {viscosity, channelLength, sweptArea};
    checkIn();
}

double ResistiveBernoulliConnection::flow(double x) const
{
    ConnectionManager& cm = context_->connections();
    const double T = context_->time().getSamplePeriod();
    double h = valve_ ? valve_->computeRelativePosition() : -1.0;
    // The opening one sample ahead, where the pressure force leaves the
    // reed's speed (a known force leaves nothing: the current opening).
    if (const Connection* am = valve_->getAcoustoMechanical()) h += T * cm.getValue(am->getForceSlot());
    // The test comes after the prediction, so a reed expected to cross the lay within the sample
    // already shuts the flow.
    if (h < 0) return leave(x, 0.0);
    const double Y = cm.getDiagonal(getForceSlot());
    const double rho = first(density_), w = first(width_), mu = first(viscosity_), L = first(channelLength_);
    const double delta = x - first(pressure_);
    // The air the moving reed displaces. The equation below is solved for the gap flow u = q + s,
    // and s is taken off again at the end.
    const double s = valve_->computeRelativeSpeed() * first(sweptArea_);
    const double h3 = h * h * h;
    const double R = 12 * mu * L + Y * w * w * h3;
    const double B = 2 * w * w * h3 * (delta - Y * s);
    // U gets the sign opposite to B, so U B is not positive and the root below stays real for flow
    // in either direction.
    const double U = delta * inverseInfluence() > s ? -rho * h : rho * h;
    // u solves U u^2 + 2 R u + B = 0. With R = 1, U = 1 and B = -8, u is sqrt(9) - 1 = 2, and
    // indeed 4 + 4 - 8 = 0. When U B is negligible beside R^2 the linear solution -B / (2 R) is
    // used, which also avoids dividing by U = 0 at a gap of exactly 0.
    double q = 1e-32 * R * R > std::fabs(U * B) ? -B / (2 * R) - s : (std::sqrt(R * R - U * B) - R) / U - s;
    return leave(x, q * weightFactor());
}

NonStationaryBernoulliConnection::NonStationaryBernoulliConnection(Access* acousticAccess, Connection* valve,
                                                                   Controller* pressure, Controller* density,
                                                                   Controller* width, Controller* channelLength,
                                                                   Controller* frontArea, Controller* weight)
    : GapFlowConnection(acousticAccess, valve, pressure, density, width, weight), channelLength_(channelLength)
{
    // frontArea is reported as a dependent but does not enter the flow.
    more_ = {frontArea, channelLength};
    checkIn();
}

double NonStationaryBernoulliConnection::flow(double x) const
{
    const double h = valve_ ? valve_->orientedGap() : -1.0;
    if (h < 0) return leave(x, 0.0);
    ConnectionManager& cm = context_->connections();
    const double T = context_->time().getSamplePeriod();
    const double Y = cm.getDiagonal(getForceSlot());
    const double rho = first(density_), w = first(width_), L = first(channelLength_);
    const double v = valve_->computeRelativeSpeed();
    // The flow held so far, from which the inertia terms take the rate of change (q - F0) / T.
    const double F0 = getForce();
    const double A = rho / 2;
    const double B = Y * h * h * w * w - rho * w * L * v + rho * w * L * h / T;
    // A q^2 + B q + C = 0 is the pressure balance multiplied by (w h)^2: A carries the kinetic
    // term, Y the pressure the flow itself causes, and the terms in L the inertia of the air in
    // the channel, including the part due to the gap's own speed v.
    const double C = w * w * h * h * (x - first(pressure_)) - F0 * h * w * rho * L / T;
    double d = B * B - 4 * A * C;
    if (d < 0) {
        // No real root: the flow at the edge of the law.
        if (!reported_) {
            // Set before printing, so each flow warns once however many iterations or samples hit
            // this case.
            reported_ = true;
            context_->messages().print(MessageManager::kWarning,
                                       "%s: no real flow for this pressure; the flow is held at its limit",
                                       getClassName());
        }
        // With d at 0 the result is -B / (2 A), the point where the two roots meet.
        d = 0;
    }
    // The larger root for a positive A: A = 1, B = 2 and C = -3 give d = 16 and q = 1. A density
    // of 0 makes the quotient not finite, and leave() turns it into no flow.
    return leave(x, (std::sqrt(d) - B) / (2 * A));
}

// ---------------------------------------------------------------- pressure force

AcoustoMechanicalKnownForceConnection::AcoustoMechanicalKnownForceConnection(
    StrikeConnection* mechanical, Connection* fluid, Access* access, Controller* supplyPressure,
    Controller* differenceArea, Controller* lowerPressureArea, Controller* weight)
    : KnownForceConnection(mechanical && !mechanical->getAccesses().empty() ? mechanical->getAccesses()[0] : nullptr,
                           mechanical && mechanical->getAccesses().size() > 1 ? mechanical->getAccesses()[1]
                                                                              : nullptr,
                           weight),
      mechanical_(mechanical), fluid_(fluid), access_(access), supplyPressure_(supplyPressure),
      differenceArea_(differenceArea), lowerPressureArea_(lowerPressureArea)
{
    // The pressure force starts active, whereas the contact it accompanies starts open.
    state_ = -1;
    checkIn();
}

AcoustoMechanicalKnownForceConnection::~AcoustoMechanicalKnownForceConnection()
{
    if (owner_) owner_->acoustoMechanical_ = nullptr;
}

std::vector<Root*> AcoustoMechanicalKnownForceConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = KnownForceConnection::getDependents(all);
    if (result.empty()) return result;
    for (Root* r : {static_cast<Root*>(access_), static_cast<Root*>(supplyPressure_),
                    static_cast<Root*>(differenceArea_), static_cast<Root*>(lowerPressureArea_)})
        addDependents(result, all, r);
    return result;
}

double AcoustoMechanicalKnownForceConnection::law(double p) const
{
    const double P = first(supplyPressure_);
    // Without an area controller the owning valve supplies A cos(theta); with neither, the
    // difference term vanishes and just the lower-pressure term is left.
    const double S = differenceArea_ ? first(differenceArea_) : owner_ ? owner_->effectiveArea() : 0.0;
    const double T = first(lowerPressureArea_);
    return pressureForce(P, S, T, weightFactor(), p);
}

double AcoustoMechanicalKnownForceConnection::computeForce() const
{
    const double p = access_ ? access_->getSpeed() : 0.0;
    // The valve's flow reads the pressure the sample began with too.
    if (owner_ && context_) {
        // Pressure and step are stored together so that referenceLead() can tell whether this
        // value belongs to the current sample. If the flow is computed before this force has run,
        // it leaves its law uncorrected.
        owner_->startPressure_ = p;
        owner_->startStep_ = context_->time().getStep();
    }
    const double F = law(p);
    // The law is written for a reed whose open side is positive, so a valve placed the other way
    // round gets the opposite sign.
    return !mechanical_ || mechanical_->getOrientation() ? F : -F;
}

float AcoustoMechanicalKnownForceConnection::computeForce_float() const { return float(computeForce()); }

AcoustoMechanicalUnknownForceConnection::AcoustoMechanicalUnknownForceConnection(
    Connection* mechanical, Connection* fluid, Access* access, Controller* supplyPressure, Controller* differenceArea,
    Controller* lowerPressureArea, Controller* weight)
    : UnknownForceConnection(accessOf(mechanical, 0), accessOf(mechanical, 1), weight), mechanical_(mechanical),
      strike_(dynamic_cast<StrikeConnection*>(mechanical)), fluid_(fluid), access_(access),
      supplyPressure_(supplyPressure), differenceArea_(differenceArea), lowerPressureArea_(lowerPressureArea)
{
    if (!mechanical_ && context_) context_->errors().error(kErrInvalidArgumentType, "a pressure force needs a valve");
    // Active from the start like the known force, but solved in the same iterations as the flow,
    // so it can follow the pressure as the flow changes it.
    state_ = -1;
    checkIn();
}

std::vector<Root*> AcoustoMechanicalUnknownForceConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = UnknownForceConnection::getDependents(all);
    if (result.empty()) return result;
    for (Root* r : {static_cast<Root*>(access_), static_cast<Root*>(supplyPressure_),
                    static_cast<Root*>(differenceArea_), static_cast<Root*>(lowerPressureArea_)})
        addDependents(result, all, r);
    return result;
}

double AcoustoMechanicalUnknownForceConnection::law(double p) const
{
    return pressureForce(first(supplyPressure_), first(differenceArea_), first(lowerPressureArea_), weightFactor(), p);
}

double AcoustoMechanicalUnknownForceConnection::forceFor(double x) const
{
    // Closed (or no flow to read): the free value at the access; open: what
    // the flow left in this iteration.
    const bool closed = !mechanical_ || mechanical_->getActiveState() != 0 || !fluid_;
    ConnectionManager& cm = context_->connections();
    const double p = closed ? (access_ ? access_->getSpeed() : 0.0) : cm.getValue(fluid_->getForceSlot());
    const double F = law(p);
    // ResistiveBernoulliConnection reads this slot as the reed's speed to predict the opening.
    // Flow and pressure force thus feed each other through their slots from one iteration to the
    // next.
    cm.setValue(getForceSlot(), x + cm.getDiagonal(getForceSlot()) * F);
    return !strike_ || strike_->getOrientation() ? F : -F;
}

double AcoustoMechanicalUnknownForceConnection::computeForce(double x) const { return forceFor(x); }

float AcoustoMechanicalUnknownForceConnection::computeForce_float(float x) const { return float(forceFor(double(x))); }

// ---------------------------------------------------------------- valve

ValveConnection::ValveConnection(Access* reed, double position, Access* acousticAccess, Controller* pressure,
                                 Controller* density, Controller* lowerPressureArea, Controller* area,
                                 Controller* angle, Controller* width, Controller* weight)
    : StrikeConnection(reed, position, 0.0, weight), acousticAccess_(acousticAccess), pressure_(pressure),
      density_(density), lowerPressureArea_(lowerPressureArea), area_(area), angle_(angle), width_(width)
{
    buildCompanions();
}

ValveConnection::ValveConnection(Access* reed, double reedPosition, Access* lay, double layPosition,
                                 Access* acousticAccess, Controller* pressure, Controller* density,
                                 Controller* lowerPressureArea, Controller* area, Controller* angle, Controller* width,
                                 Controller* weight)
    : StrikeConnection(reed, reedPosition, lay, layPosition, weight), acousticAccess_(acousticAccess),
      pressure_(pressure), density_(density), lowerPressureArea_(lowerPressureArea), area_(area), angle_(angle),
      width_(width)
{
    buildCompanions();
}

void ValveConnection::buildCompanions()
{
    // The reed stops on the lay.
    contactFactor_ = 1.0;
    // Replaces the factor chosen by place(), which would be 2 between point-like objects and make
    // the reed bounce. The double and float copies must change together.
    contactFactor_float_ = 1.0f;
    // Has to precede the flow's construction, because the flow takes its starting state from the
    // valve.
    state_ = 0;
    Controller* weight = getWeightController();
    // The flow is built first because the pressure force receives it as an argument. Both share
    // the valve's weight controller.
    bernoulli_ =
        new BernouilliConnection(acousticAccess_, this, pressure_, density_, width_, lowerPressureArea_, weight);
    bernoulli_->owner_ = this;
    // The null difference area is deliberate: it makes the force ask this valve for
    // effectiveArea(), which works once owner_ is set below.
    acoustoMechanical_ = new AcoustoMechanicalKnownForceConnection(this, bernoulli_, acousticAccess_, pressure_,
                                                                   nullptr, lowerPressureArea_, weight);
    acoustoMechanical_->owner_ = this;
}

ValveConnection::~ValveConnection()
{
    // The owner pointers are cleared first so that the companions' destructors do not write into a
    // valve being destroyed. The pressure force then goes before the flow it points to, and the
    // controllers go last because the companions use them.
    if (acoustoMechanical_) acoustoMechanical_->owner_ = nullptr;
    if (bernoulli_) bernoulli_->owner_ = nullptr;
    dropOwned(context_, acoustoMechanical_);
    dropOwned(context_, bernoulli_);
    for (Controller*& c : owned_) dropOwned(context_, c);
}

void ValveConnection::adoptController(Controller* c)
{
    // The valve takes ownership: its destructor detaches and deletes the controller. Null is
    // ignored.
    if (c) owned_.push_back(c);
}

std::vector<Root*> ValveConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = StrikeConnection::getDependents(all);
    if (result.empty()) return result;
    for (Root* r : {static_cast<Root*>(acousticAccess_), static_cast<Root*>(pressure_), static_cast<Root*>(density_),
                    static_cast<Root*>(lowerPressureArea_), static_cast<Root*>(area_), static_cast<Root*>(angle_),
                    static_cast<Root*>(width_), static_cast<Root*>(bernoulli_),
                    static_cast<Root*>(acoustoMechanical_)})
        addDependents(result, all, r);
    for (Controller* c : owned_) addDependents(result, all, c);
    return result;
}

// The signed area the pressure difference acts on, with the cosine recomputed when the angle
// changes. At an angle of pi an area of 0.0001 becomes -0.0001, so a difference of 2000 pushes
// with -0.2, towards closing for a reed that opens positively.
double ValveConnection::effectiveArea() const
{
    const double theta = first(angle_);
    if (theta != lastAngle_) {
        lastAngle_ = theta;
        lastCos_ = std::cos(theta);
    }
    return first(area_) * lastCos_;
}

int ValveConnection::updateStateAfterSolve()
{
    // Uses updateValveState() in place of the base's updateState(), so that the impact fraction is
    // there for the flow to read.
    return context_ ? updateValveState(context_->time().getSamplePeriod()) : 0;
}

int ValveConnection::updateStateAfterSolve_float()
{
    return context_ ? updateValveState(double(context_->time().getSamplePeriodFloat())) : 0;
}

bool isValveCompanion(const Connection* c)
{
    // An owner pointer settles the question at once, since a valve sets it just on the companions
    // it builds.
    if (auto* b = dynamic_cast<const BernouilliConnection*>(c))
        if (b->owner_) return true;
    if (auto* k = dynamic_cast<const AcoustoMechanicalKnownForceConnection*>(c))
        if (k->owner_) return true;
    // The companions of the other valves: the flow or pressure force their
    // valve answers for (a valve still registered).
    const Connection* valve = nullptr;
    if (auto* g = dynamic_cast<const GapFlowConnection*>(c)) valve = g->getValve();
    else if (auto* k = dynamic_cast<const AcoustoMechanicalKnownForceConnection*>(c)) valve = k->getMechanical();
    else if (auto* u = dynamic_cast<const AcoustoMechanicalUnknownForceConnection*>(c)) valve = u->getMechanical();
    Context* ctx = c ? c->getContext() : nullptr;
    // The valve may have been destroyed before its companion, so the registry is asked before any
    // call is made through the pointer. A null connection also ends here, as it has no context.
    if (!valve || !ctx || !ctx->registry().exists(valve)) return false;
    // Pointing at a valve is not enough: the valve must name this very connection as its own. A
    // flow someone built separately on the same valve gives false.
    return valve->getBernoulli() == c || valve->getAcoustoMechanical() == c;
}

} // namespace Pherin
