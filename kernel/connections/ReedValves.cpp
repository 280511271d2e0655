/*
 * Builds reed valves out of a striking contact and two companion connections: a flow through the
 * gap and a coupling that carries the air's pressure to the reed. Each constructor sets up the
 * contact first, then makes derived controllers, then the flow, then the coupling, which takes the
 * flow as an argument. The normalised valves derive stiffness, front area, closing pressure and
 * supply pressure from dimensionless inputs, as a chain of action controllers. OwningValve keeps
 * what was made in owned_ and the companions in two pointers, and takes them down in the reverse
 * sense.
 */
#include "connections/ReedValves.h"

#include "connections/Access.h"
#include "controllers/ActionController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"

#include <cmath>

namespace Pherin {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The caller must see to the new controller's deletion: the valves pass it to own, the reed to
// adoptController.
Controller* constant(double x) { return new ConstantController(DoubleVector(x)); }

// Component 0 of input i of an action controller (0 when it has none).
double input(const Controller* self, std::size_t i)
{
    const auto& in = self->getSubControllers();
    return i < in.size() && in[i] && in[i]->getDimension() > 0 ? in[i]->component(0) : 0.0;
}

// A finite value, else 0.
double finite(double x) { return std::isfinite(x) ? x : 0.0; }

// The registry is asked first because the connection may already have been deleted elsewhere; a
// stale pointer is then just cleared. The pointer is null afterwards in every case.
template <class T> void dropConnection(Context* ctx, T*& c)
{
    if (c && ctx && ctx->registry().exists(c)) delete c;
    c = nullptr;
}

} // namespace

// ---------------------------------------------------------------- reed

ReedConnection::ReedConnection(Access* acousticAccess, Access* reed, double position, Controller* pressure,
                               Controller* area, Controller* weight)
    : ReedConnection(acousticAccess, reed, position, pressure, nullptr, area, nullptr, weight)
{
}

// A null density becomes 1.2 and a null width 0.01, which is how the shorter constructor works.
// Controllers the caller did give are not adopted, hence the same tests again in the body.
ReedConnection::ReedConnection(Access* acousticAccess, Access* reed, double position, Controller* pressure,
                               Controller* density, Controller* area, Controller* width, Controller* weight)
    : ValveConnection(reed, position, acousticAccess, pressure, density ? density : constant(1.2), constant(0.0),
                      area, constant(kPi), width ? width : constant(0.01), weight)
{
    // The constants made for the fixed parameters go with the reed.
    if (!density) adoptController(densityController());
    adoptController(lowerPressureAreaController());
    adoptController(angleController());
    if (!width) adoptController(widthController());
}

// ---------------------------------------------------------------- owning valves

OwningValve::OwningValve(Access* reed, double position, Controller* weight)
    : StrikeConnection(reed, position, 0.0, weight)
{
    // The double and the float copy are set together, so that both precisions use the same contact
    // factor.
    contactFactor_ = 1.0;
    contactFactor_float_ = 1.0f;
    state_ = 0;
}

OwningValve::OwningValve(Access* reed, double reedPosition, Access* lay, double layPosition, Controller* weight)
    : StrikeConnection(reed, reedPosition, lay, layPosition, weight)
{
    contactFactor_ = 1.0;
    contactFactor_float_ = 1.0f;
    state_ = 0;
}

OwningValve::~OwningValve()
{
    // The companions read this valve: they go first, then what it made.
    dropConnection(context_, acoustoMechanical_);
    dropConnection(context_, bernoulli_);
    // They read one another (the angle given in degrees and turned to
    // radians is adopted last, yet read by the area made before it): all
    // leave their inputs first, then all go.
    auto alive = [this](Controller* c) { return c && (!context_ || context_->registry().exists(c)); };
    // An entry the registry no longer knows is skipped. With no context there is nothing to ask,
    // and each non-null entry counts as alive.
    for (Controller* c : owned_)
        if (alive(c)) c->detachFromInputs();
    for (Controller* c : owned_)
        if (alive(c)) delete c;
    owned_.clear();
}

// Adds the inputs and companions in listed_, then the controllers made here in owned_. After a
// build that stopped early listed_ is empty, and just the owned ones are added.
std::vector<Root*> OwningValve::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = StrikeConnection::getDependents(all);
    if (result.empty()) return result;
    for (Root* r : listed_) addDependents(result, all, r);
    for (Controller* c : owned_) addDependents(result, all, c);
    return result;
}

int OwningValve::updateStateAfterSolve()
{
    return context_ ? updateValveState(context_->time().getSamplePeriod()) : 0;
}

// Same update as in double precision, but with the float sample period widened to double, so the
// state follows the time step of the single-precision run.
int OwningValve::updateStateAfterSolve_float()
{
    return context_ ? updateValveState(double(context_->time().getSamplePeriodFloat())) : 0;
}

// ---------------------------------------------------------------- leaky valve

LeakyValveConnection::LeakyValveConnection(Access* reed, double position, Access* acousticAccess,
                                           Controller* pressure, Controller* density, Controller* viscosity,
                                           Controller* lowerPressureArea, Controller* area, Controller* angle,
                                           Controller* width, Controller* channelLength, Controller* weight)
    : OwningValve(reed, position, weight)
{
    build(acousticAccess, pressure, density, viscosity, lowerPressureArea, area, angle, width, channelLength);
}

LeakyValveConnection::LeakyValveConnection(Access* reed, double reedPosition, Access* lay, double layPosition,
                                           Access* acousticAccess, Controller* pressure, Controller* density,
                                           Controller* viscosity, Controller* lowerPressureArea, Controller* area,
                                           Controller* angle, Controller* width, Controller* channelLength,
                                           Controller* weight)
    : OwningValve(reed, reedPosition, lay, layPosition, weight)
{
    build(acousticAccess, pressure, density, viscosity, lowerPressureArea, area, angle, width, channelLength);
}

// Projects the area by the cosine of the angle in radians: an angle of 0 keeps it whole, pi / 3
// halves it, and beyond pi / 2 it turns negative. A result that is not finite becomes 0.
void LeakyValveConnection::compute_effective_area(Controller* self, void*)
{
    self->changeBreakpoint(0u, finite(input(self, 0) * std::cos(input(self, 1))));
}

// The order matters: the coupling takes both the effective area and the flow, so these are made
// before it. The contact, the flow and the coupling share one weight controller. Without a context
// nothing is made and the companions stay null.
void LeakyValveConnection::build(Access* acousticAccess, Controller* pressure, Controller* density,
                                 Controller* viscosity, Controller* lowerPressureArea, Controller* area,
                                 Controller* angle, Controller* width, Controller* channelLength)
{
    if (!context_) return;
    Controller* weight = getWeightController();
    effectiveArea_ = own(new ActionController(1, area, angle, &compute_effective_area, nullptr, nullptr));
    auto* flow = new ResistiveBernoulliConnection(acousticAccess, this, pressure, density, viscosity, width,
                                                  channelLength, lowerPressureArea, weight);
    bernoulli_ = flow;
    acoustoMechanical_ = new AcoustoMechanicalKnownForceConnection(this, flow, acousticAccess, pressure, effectiveArea_,
                                                                   lowerPressureArea, weight);
    // Filled last, once the pointers to the new controller and the two companions exist.
    listed_ = {pressure, density, viscosity, lowerPressureArea, area, angle, width, channelLength, effectiveArea_,
               bernoulli_, acoustoMechanical_};
}

// ---------------------------------------------------------------- normalised valves

NormalisedValveBase::NormalisedValveBase(Access* reed, double position, Controller* weight)
    : OwningValve(reed, position, weight)
{
}

NormalisedValveBase::NormalisedValveBase(Access* reed, double reedPosition, Access* lay, double layPosition,
                                         Controller* weight)
    : OwningValve(reed, reedPosition, lay, layPosition, weight)
{
}

// The stiffness comes from the access handed over as data, not from the values of the inputs. No
// access gives 0.
void NormalisedValveBase::compute_k_r_unilateral(Controller* self, void* reedAccess)
{
    const auto* reed = static_cast<const Access*>(reedAccess);
    self->changeBreakpoint(0u, reed ? finite(reed->computeStaticStiffness(reed)) : 0.0);
}

// Here the data pointer is the valve itself, because both accesses are needed; they are looked up
// at each call.
void NormalisedValveBase::compute_k_r_bilateral(Controller* self, void* connection)
{
    const auto* valve = static_cast<const Connection*>(connection);
    const auto& accesses = valve ? valve->getAccesses() : std::vector<Access*>{};
    // Fewer than two accesses, or a null one, leaves no pair to combine, so the stiffness is 0.
    if (accesses.size() < 2 || !accesses[0] || !accesses[1]) {
        self->changeBreakpoint(0u, 0.0);
        return;
    }
    const double reed = accesses[0]->computeStaticStiffness(accesses[0]);
    const double lay = accesses[1]->computeStaticStiffness(accesses[1]);
    // Reed and lay act as two springs in series: 300 and 600 give 1 / (1/300 + 1/600) = 200. If
    // one stiffness is 0 its inverse is infinite and the result is 0; if one is infinite the other
    // remains.
    self->changeBreakpoint(0u, finite(1.0 / (1.0 / reed + 1.0 / lay)));
}

// Finds the face area that gives the wanted zeta, by inverting zeta = width * Y * y0 * sqrt(2 /
// (density * K)), where K = k_r * y0 / area is the closing pressure.
void NormalisedValveBase::compute_front_area(Controller* self, void* acousticAccess)
{
    const auto* access = static_cast<const Access*>(acousticAccess);
    const double Y = access ? access->computeAdmittance(access) : 0.0;
    // The indexes follow areaInputs in deriveQuantities. Inputs 1 and 5, the access's container
    // and its location, are not read here; the admittance is asked of the access itself.
    const double k_r = input(self, 0), density = input(self, 2), zeta = input(self, 3), y0 = input(self, 4),
                 width = input(self, 6);
    // No channel, no admittance or no rest opening: no face to push on (the
    // closing and supply pressures follow as 0).
    const double wY = width * Y;
    double area = 0.0;
    if (wY != 0.0 && y0 != 0.0) {
        const double r = zeta / wY;
        // Example: zeta = 0.4 and width * Y = 0.2 give r = 2; with density 1, k_r = 100 and y0 =
        // 0.5 the area is 0.5 * 4 * 100 / 0.5 = 400.
        area = finite(0.5 * r * r * density * k_r / y0);
    }
    self->changeBreakpoint(0u, area);
}

// The closing pressure: the one that, acting on the front area, balances the spring force k_r * y0
// of the whole rest opening. With k_r = 100, y0 = 0.5 and an area of 400 it is 0.125. An area of 0
// gives 0 rather than a division by 0.
void NormalisedValveBase::compute_K_y0(Controller* self, void*)
{
    const double k_r = input(self, 0), area = input(self, 1), y0 = input(self, 2);
    self->changeBreakpoint(0u, area != 0.0 ? finite(y0 * k_r / area) : 0.0);
}

// The supply pressure is the fraction gamma of the closing pressure: gamma = 0.4 of 0.125 gives
// 0.05.
void NormalisedValveBase::compute_air_pressure(Controller* self, void*)
{
    self->changeBreakpoint(0u, finite(input(self, 0) * input(self, 1)));
}

void NormalisedValveBase::compute_effective_front_area(Controller* self, void*)
{
    self->changeBreakpoint(0u, finite(input(self, 0) * std::cos(input(self, 1))));
}

// Builds the chain in order of need: rest opening and stiffness, front area, closing pressure,
// supply pressure, effective front area. Each step takes the earlier controllers as inputs, so the
// order cannot be changed freely. It must run before build, which reads the members set here.
void NormalisedValveBase::deriveQuantities(bool twoAccesses, double restOpening, Access* acousticAccess,
                                           Controller* gamma, Controller* density, Controller* zeta,
                                           Controller* angle, Controller* width)
{
    acousticAccess_ = acousticAccess;
    gamma_ = gamma;
    density_ = density;
    zeta_ = zeta;
    angle_ = angle;
    width_ = width;
    if (!context_) return;
    // The absolute value makes the side of the reed irrelevant: a reed at 0 and a lay at 0.001
    // leave the same opening as the reverse.
    y0_ = own(constant(std::fabs(restOpening)));
    std::vector<Controller*> stiffnessInputs;
    Access* reed = accesses_.empty() ? nullptr : accesses_[0];
    if (twoAccesses) {
        Access* lay = accesses_.size() > 1 ? accesses_[1] : nullptr;
        for (Access* a : {reed, lay}) stiffnessInputs.push_back(own(new ContainerController(a)));
        for (Access* a : {reed, lay}) {
            if (!a) continue;
            // Each access is searched with a fresh list that already holds this valve. Of the
            // dependents found, the controllers become inputs of the stiffness.
            std::vector<Root*> seen{this};
            for (Root* r : a->getDependents(seen))
                if (Controller* c = r ? r->asController() : nullptr) stiffnessInputs.push_back(c);
        }
        k_r_ = own(new ActionController(1, stiffnessInputs, &compute_k_r_bilateral, nullptr, this));
    } else {
        // With one access the container and the location controller, if there is one, are enough
        // as inputs, and the reed itself is the action's data.
        stiffnessInputs.push_back(own(new ContainerController(reed)));
        if (reed && reed->getLocationController()) stiffnessInputs.push_back(reed->getLocationController());
        k_r_ = own(new ActionController(1, stiffnessInputs, &compute_k_r_unilateral, nullptr, reed));
    }
    // A missing piece is reported and ends the chain before the front area. effectiveFrontArea_
    // then stays null, which is what build tests; the stiffness and rest opening made so far are
    // already owned and go with the valve.
    if (!acousticAccess || !acousticAccess->getLocationController() || !density || !zeta || !width || !gamma ||
        !angle) {
        context_->errors().error(kErrInvalidArgumentType, "%s: an access or a controller is missing", getClassName());
        return;
    }
    // compute_front_area reads these by position, so an entry moved or inserted here needs the
    // same change in its indexes.
    std::vector<Controller*> areaInputs{k_r_,    own(new ContainerController(acousticAccess)),
                                        density, zeta,
                                        y0_,     acousticAccess->getLocationController(),
                                        width};
    frontArea_ = own(new ActionController(1, areaInputs, &compute_front_area, nullptr, acousticAccess));
    // compute_K_y0 reads stiffness, area and opening in this order.
    std::vector<Controller*> closing{k_r_, frontArea_, y0_};
    K_y0_ = own(new ActionController(1, closing, &compute_K_y0, nullptr, nullptr));
    airPressure_ = own(new ActionController(1, K_y0_, gamma, &compute_air_pressure, nullptr, nullptr));
    effectiveFrontArea_ = own(new ActionController(1, frontArea_, angle, &compute_effective_front_area, nullptr, nullptr));
}

NormalisedValveConnection::NormalisedValveConnection(Access* reed, double reedPosition, Access* lay,
                                                     double layPosition, Access* acousticAccess, Controller* gamma,
                                                     Controller* density, Controller* zeta, Controller* angle,
                                                     Controller* width, Controller* weight)
    : NormalisedValveBase(reed, reedPosition, lay, layPosition, weight)
{
    // The opening at rest is the distance between the two positions; deriveQuantities drops the
    // sign.
    deriveQuantities(true, reedPosition - layPosition, acousticAccess, gamma, density, zeta, angle, width);
    build();
}

NormalisedValveConnection::NormalisedValveConnection(Access* reed, double reedPosition, Access* acousticAccess,
                                                     Controller* gamma, Controller* density, Controller* zeta,
                                                     Controller* angle, Controller* width, Controller* weight)
    : NormalisedValveBase(reed, reedPosition, weight)
{
    // With no lay the reed's own position is taken as the opening, as if the lay stood at 0.
    deriveQuantities(false, reedPosition, acousticAccess, gamma, density, zeta, angle, width);
    build();
}

// Stops when deriveQuantities could not finish, leaving a contact without flow or coupling. One
// owned constant 0 serves as the last area of both companions.
void NormalisedValveConnection::build()
{
    if (!context_ || !effectiveFrontArea_) return;
    Controller* weight = getWeightController();
    Controller* zero = own(constant(0.0));
    auto* flow = new BernouilliConnection(acousticAccess_, this, airPressure_, density_, width_, zero, weight);
    bernoulli_ = flow;
    acoustoMechanical_ = new AcoustoMechanicalKnownForceConnection(this, flow, acousticAccess_, airPressure_,
                                                                   effectiveFrontArea_, zero, weight);
    // The stiffness, the closing and supply pressures and the zero are not in this list;
    // getDependents finds them in owned_.
    listed_ = {gamma_, density_, frontArea_, angle_, width_, effectiveFrontArea_, bernoulli_, acoustoMechanical_};
}

NormalisedLeakyValveConnection::NormalisedLeakyValveConnection(Access* reed, double reedPosition, Access* lay,
                                                               double layPosition, Access* acousticAccess,
                                                               Controller* gamma, Controller* density,
                                                               Controller* viscosity, Controller* zeta,
                                                               Controller* angle, Controller* width,
                                                               Controller* channelLength, Controller*,
                                                               Controller* weight)
    : NormalisedValveBase(reed, reedPosition, lay, layPosition, weight)
{
    deriveQuantities(true, reedPosition - layPosition, acousticAccess, gamma, density, zeta, angle, width);
    build(viscosity, channelLength);
}

NormalisedLeakyValveConnection::NormalisedLeakyValveConnection(Access* reed, double reedPosition,
                                                               Access* acousticAccess, Controller* gamma,
                                                               Controller* density, Controller* viscosity,
                                                               Controller* zeta, Controller* angle, Controller* width,
                                                               Controller* channelLength, Controller*,
                                                               Controller* weight)
    : NormalisedValveBase(reed, reedPosition, weight)
{
    deriveQuantities(false, reedPosition, acousticAccess, gamma, density, zeta, angle, width);
    build(viscosity, channelLength);
}

// The flow gets the full front area, while the coupling gets the one projected by the angle. The
// coupling's force is an unknown of the solve here, unlike in the plain normalised valve.
void NormalisedLeakyValveConnection::build(Controller* viscosity, Controller* channelLength)
{
    if (!context_ || !effectiveFrontArea_) return;
    Controller* weight = getWeightController();
    Controller* zero = own(constant(0.0));
    auto* flow = new ResistiveBernoulliConnection(acousticAccess_, this, airPressure_, density_, viscosity, width_,
                                                  channelLength, frontArea_, weight);
    bernoulli_ = flow;
    acoustoMechanical_ = new AcoustoMechanicalUnknownForceConnection(this, flow, acousticAccess_, airPressure_,
                                                                     effectiveFrontArea_, zero, weight);
    listed_ = {gamma_, density_, frontArea_, angle_, width_, effectiveFrontArea_, bernoulli_, acoustoMechanical_};
}

// Adds the coupling's force to the contact's own. If build stopped early there is no coupling and
// the contact's force stands alone.
double NormalisedLeakyValveConnection::contactForce() const
{
    return getForce() + (acoustoMechanical_ ? acoustoMechanical_->getForce() : 0.0);
}

NormalisedNonStationaryValveConnection::NormalisedNonStationaryValveConnection(
    Access* reed, double reedPosition, Access* lay, double layPosition, Access* acousticAccess, Controller* gamma,
    Controller* density, Controller* viscosity, Controller* zeta, Controller* angle, Controller* width,
    Controller* channelLength, Controller* lowerPressureArea, Controller* weight)
    : NormalisedValveBase(reed, reedPosition, lay, layPosition, weight)
{
    deriveQuantities(true, reedPosition - layPosition, acousticAccess, gamma, density, zeta, angle, width);
    build(viscosity, channelLength, lowerPressureArea);
}

NormalisedNonStationaryValveConnection::NormalisedNonStationaryValveConnection(
    Access* reed, double reedPosition, Access* acousticAccess, Controller* gamma, Controller* density,
    Controller* viscosity, Controller* zeta, Controller* angle, Controller* width, Controller* channelLength,
    Controller* lowerPressureArea, Controller* weight)
    : NormalisedValveBase(reed, reedPosition, weight)
{
    deriveQuantities(false, reedPosition, acousticAccess, gamma, density, zeta, angle, width);
    build(viscosity, channelLength, lowerPressureArea);
}

// The viscosity is stored before the early return, so it is kept even when no companion is made.
// The caller's lowerPressureArea goes straight to the coupling, so no constant 0 has to be made
// and owned as in the other two builds.
void NormalisedNonStationaryValveConnection::build(Controller* viscosity, Controller* channelLength,
                                                   Controller* lowerPressureArea)
{
    viscosity_ = viscosity;
    if (!context_ || !effectiveFrontArea_) return;
    Controller* weight = getWeightController();
    // The flow is made before the coupling, which takes it as an argument, and gets the derived
    // supply pressure and front area rather than inputs of the caller.
    auto* flow = new NonStationaryBernoulliConnection(acousticAccess_, this, airPressure_, density_, width_,
                                                      channelLength, frontArea_, weight);
    bernoulli_ = flow;
    acoustoMechanical_ = new AcoustoMechanicalUnknownForceConnection(this, flow, acousticAccess_, airPressure_,
                                                                     effectiveFrontArea_, lowerPressureArea, weight);
    listed_ = {gamma_, density_, frontArea_, angle_, width_, effectiveFrontArea_, bernoulli_, acoustoMechanical_};
}

} // namespace Pherin
