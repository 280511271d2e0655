/*
 * Computes, sample by sample, the pressure and flow a jet makes at a pipe's mouth and the flow
 * through the slit under a pad. Both connections work in the same order: computeSource prepares
 * the sample's coefficients in mutable members, computeForce then answers for a trial value x, and
 * updateStateAfterSolve closes the sample. The labium keeps two past samples of pressure and value
 * for its difference equation, and its ticker hands the results back to the jet. The tap hole
 * keeps no past samples; it takes the pad's speed from a differentiating controller made in build.
 */
#include "connections/FlueConnections.h"

#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "controllers/ActionController.h"
#include "controllers/DelayControllers.h"
#include "controllers/ExpressionController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/LookupTable.h"
#include "objects/Vector.h"
#include "objects/WaveGuides.h"

#include <cmath>

namespace Pherin {

namespace {

constexpr double kPi = 3.14159265358979323846;

double first(const Controller* c) { return c && c->getDimension() > 0 ? c->component(0) : 0.0; }
double componentOf(const Controller* c, unsigned i) { return c && c->getDimension() > i ? c->component(i) : 0.0; }

} // namespace

// ---------------------------------------------------------------- labium

LabiumConnection::LabiumConnection(Access* access, Jet* jet, Controller* noise, Controller* vortexFactor,
                                   Controller* vortexTime, Controller* weight)
    : UnknownForceConnection(access, weight), jet_(jet), noise_(noise), vortexFactor_(vortexFactor),
      vortexTime_(vortexTime)
{
    state_ = -1;
    checkIn();
    // The ticker gets this object as its data pointer, so the controller must not outlive the
    // connection; the destructor drops it.
    if (context_) tickerController_ = new ActionController(&LabiumConnection::ticker, nullptr, this);
}

LabiumConnection::~LabiumConnection() { dropOwnedController(context_, tickerController_); }

// Example: theta = pi gives f = 0.5 - r and a slope of 1 / pi. The slope falls to 0 at theta = 0
// and 2 pi, where a Newton step has nothing to divide by.
void LabiumConnection::half_circle(double theta, double r, double, void*, double& f, double& df)
{
    f = (theta - std::sin(theta)) / (2.0 * kPi) - r;
    df = (1.0 - std::cos(theta)) / (2.0 * kPi);
}

// Meant to run once per sample: besides the coefficients it advances the vortex, and travel_ grows
// by Uc * T at each call. It must come before computeForce, which reads what is left here.
double LabiumConnection::computeSource() const
{
    if (!context_ || !jet_ || accesses_.empty()) return 0.0;
    const TimeManager& time = context_->time();
    const double t = time.getTime(), fs = time.getSampleRate(), T = time.getSamplePeriod();
    double Z = 0.0;
    if (time.getStep() != 0) {
        Z = inverseInfluence();
    } else {
        const double Y = accesses_[0]->computeAdmittance(accesses_[0]);
        Z = Y != 0.0 ? 1.0 / Y : 0.0;
    }
    const double P = first(jet_->getSupplyPressure()), rho = first(jet_->getDensity()),
                 c = first(jet_->getParameter3()), H = first(jet_->getMouthWidth()), h = first(jet_->getFlueHeight()),
                 W = first(jet_->getJetLength()), y0 = first(jet_->getLabiumOffset());
    const double S = jet_->getMouthArea();
    const double Uc = first(jet_->getJetSpeed());
    const double Qn = jet_->getFlueFlow();
    inverseMouthArea_ = S != 0.0 ? 1.0 / S : 0.0;
    const double K = rho * Z * c;
    // A jet as long as twice its mouth, or no impedance: the mouth terms
    // cannot be formed (the logarithm of a sine at or below 0, a division by
    // 0); they are left out, once said.
    const bool usable = W > 0.0 && W < 2.0 * H && K != 0.0 && S > 0.0 && std::isfinite(K);
    if (!usable && !reported_) {
        reported_ = true;
        context_->messages().print(1, "%s: the jet's length, its mouth or the pipe's impedance leave no mouth terms",
                                   getClassName());
    }
    // The sine is above 0 for W between 0 and 2 H, so the logarithm exists. W = H gives log(1) = 0
    // and no correction; W = H / 3 gives a sine of 0.5 and delta_ of about 0.88 W.
    delta_ = usable ? -(4.0 / kPi) * W * std::log(std::sin(kPi * W / (2.0 * H))) : 0.0;
    e_ = usable ? 0.82 * S * std::sqrt(K / kPi) / K : 0.0;
    // A negative K passes the test above but makes the square root NaN; the term is then left out.
    if (!std::isfinite(e_)) e_ = 0.0;
    halfDelta_ = delta_ / 2.0;
    L1_ = halfDelta_ + e_;
    L2_ = delta_ + e_;
    Rr_ = c != 0.0 ? rho / (4.0 * kPi * c) : 0.0;
    M2_ = S > 0.0 ? rho * L2_ / S : 0.0;
    M1_ = S > 0.0 ? rho * L1_ / S : 0.0;
    // From here the mouth's terms become difference coefficients: an inertia M times fs weighs a
    // first difference of flow, and Rr_ times fs squared weighs a second difference.
    N_ = fs * fs * Rr_;
    A2_ = M2_ * fs;
    A1_ = M1_ * fs;
    ZN_ = Z * N_;
    ZA2_ = Z * A2_;
    kl_ = S > 0.0 ? -0.5 * rho * std::pow(5.0 / (3.0 * S), 2) : 0.0;
    // With q = Z (p - x), the equation solved for p is p + x = pressures - A2 (q - q1) + N (q - 2
    // q1 + q2) + A1 (Qn - Qn1) - N (Qn - 2 Qn1 + Qn2). Gathering the terms in p gives 1 / G_,
    // those in x give B0_, and the past samples give Bp_, Bx_ = -Bp_ and ZN_. Change one
    // coefficient and the others must follow.
    G_ = 1.0 / (ZA2_ + 1.0 - ZN_);
    if (!std::isfinite(G_)) G_ = 0.0;
    B0_ = ZA2_ - ZN_ - 1.0;
    Bp_ = ZA2_ - 2.0 * ZN_;
    Bx_ = 2.0 * ZN_ - ZA2_;
    // The loss of the flow through the mouth.
    const double q = flow_;
    // flow_ still holds the last solve's value here. kl_ is not positive for a positive density,
    // so with positive factors the loss is positive for negative flow and negative for positive
    // flow: it opposes the flow either way.
    lossPressure_ = q < 0.0 ? kl_ * q * q * (-componentOf(vortexFactor_, 0)) : kl_ * q * q * componentOf(vortexFactor_, 1);
    // The vortex: armed when the channel starts to flow, shed when its reach
    // meets the labium within 0.01 s, a half-sine pulse while active.
    const double epsilon = DoubleVector::epsilon;
    // Arming needs a rise of the jet speed through epsilon, from one call to the next; a jet that
    // keeps blowing does not arm again by itself.
    if (!vortexArmed_ && lastChannelSpeed_ < epsilon && Uc > epsilon) {
        onsetTime_ = t;
        vortexArmed_ = true;
    }
    lastChannelSpeed_ = Uc;
    if (vortexArmed_ && !vortexShed_ && P > 0.0 && t - onsetTime_ < 0.01) {
        // The share of the flue flow that does not go through the mouth: Qn = 2 and q = 1 give
        // 0.5.
        const double r = Qn == 0.0 ? -1.0 : (Qn - q) / Qn;
        travel_ += Uc * T;
        // R is the radius of the half disc whose area pi R^2 / 2 equals the strip travel_ * h the
        // jet has blown so far.
        const double R = std::sqrt(std::max(travel_ * h * 2.0 / kPi, 0.0));
        bool failed = false;
        // The root satisfies theta = 2 pi r + sin(theta), so it lies within 1 of 2 pi r and the
        // bracket holds it. For r = 0.5 the bracket runs from about 2.14 to 4.14 and the root is
        // pi.
        const double theta = findRootNewtonRaphson(context_, &LabiumConnection::half_circle, 2 * kPi * r - 1.0,
                                                   2 * kPi * r + 1.0, 1e-6, r, 0.0, nullptr, &failed);
        const double D = std::fabs(0.5 * R * std::cos(theta / 2.0) - y0);
        const double reach = R > D ? std::sqrt(R * R + D * D) : 0.0;
        const double old = reach_;
        reach_ = reach;
        const double v = (reach - old) * fs * 1.1;
        // A reach that does not grow gives no pulse (it would never end).
        if (!failed && W <= reach && v > 0.0) {
            pulseStart_ = t;
            vortexShed_ = vortexActive_ = true;
            // The amplitude is the dynamic pressure at speed v times the pulse factor: rho = 1.2
            // and v = 10 give 60 times the factor.
            vortexAmplitude_ = 0.5 * rho * v * v * componentOf(vortexFactor_, 2);
            // vortexTime_ is divided by the speed, so a faster vortex makes a shorter pulse: 0.01
            // over v = 2 lasts 0.005 s. The test v > 0 above keeps the division defined.
            pulseDuration_ = first(vortexTime_) / v;
        }
    }
    if (vortexActive_) {
        // The minus sign makes the pulse run from 0 down to -vortexAmplitude_ and back to 0, for a
        // positive amplitude.
        vortexPressure_ = pulseDuration_ > 0.0 ? vortexAmplitude_ * std::sin(-kPi * (t - pulseStart_) / pulseDuration_)
                                               : 0.0;
        // Written as a negated comparison so that a NaN duration ends the pulse too, instead of
        // leaving it active for good.
        if (!(t - pulseStart_ <= pulseDuration_)) {
            vortexArmed_ = vortexShed_ = vortexActive_ = false;
            vortexPressure_ = 0.0;
        }
    }
    noisePressure_ = first(noise_) * 0.005 * Uc * Uc;
    return 0.5 * UnknownForceConnection::computeSource();
}

// Solves the difference equation for the pressure at the trial value x. The past samples are read
// but not shifted, so it can be called repeatedly within a solve; value_, pressure_ and flow_ keep
// the last call's results, which updateStateAfterSolve takes as the solution.
double LabiumConnection::computeForce(double x) const
{
    if (!jet_) return 0.0;
    value_ = x;
    const double Qn = jet_->getFlueFlow(), Qn1 = jet_->getPreviousFlueFlow(), Qn2 = jet_->getFlueFlowTwoBack();
    const double p = G_ * (lossPressure_ + jet_->getJetDrivePressure() + noisePressure_ + vortexPressure_ +
                           Bp_ * previousPressure_ + Bx_ * previousValue_ + ZN_ * (pressureTwoBack_ - valueTwoBack_) +
                           A1_ * (Qn - Qn1) + B0_ * x + N_ * (2.0 * Qn1 - Qn - Qn2));
    pressure_ = std::isfinite(p) ? p : 0.0;
    const double q = inverseInfluence() * (pressure_ - x);
    flow_ = std::isfinite(q) ? q : 0.0;
    return flow_;
}

// Closes the sample. The labium pressure needs the change of flow since the last sample, so
// ticker, which copies flow_ into previousFlow_, has to run after this and before the next solve.
// It returns 0 since the state does not change.
int LabiumConnection::updateStateAfterSolve()
{
    if (!context_ || !jet_) return 0;
    const double rho = first(jet_->getDensity()), fs = context_->time().getSampleRate();
    const double S = jet_->getMouthArea();
    const double x = value_, p = pressure_;
    labiumPressure_ = x + p - jet_->getJetDrivePressure() -
                      (S > 0.0 ? 0.5 * rho * (delta_ / S) * fs * (flow_ - previousFlow_) : 0.0);
    if (!std::isfinite(labiumPressure_)) labiumPressure_ = 0.0;
    // The older sample is saved before the newer one overwrites it.
    pressureTwoBack_ = previousPressure_;
    previousPressure_ = p;
    valueTwoBack_ = previousValue_;
    previousValue_ = x;
    return 0;
}

// Publishes the pipe's pressure and the new and previous mouth flow in the jet's vectors, then
// makes the new flow the previous one. The copy comes last because component 1 still needs the old
// value.
void LabiumConnection::ticker(Controller*, void* connection)
{
    auto* self = static_cast<LabiumConnection*>(connection);
    if (!self || !self->jet_ || !self->jet_->getPipePressure()) return;
    self->jet_->getPipePressure()->getValue()->set(0, self->labiumPressure_);
    Vector* v = self->jet_->getMouthVelocity()->getValue();
    v->set(0, self->flow_);
    v->set(1, self->previousFlow_);
    self->previousFlow_ = self->flow_;
}

// ---------------------------------------------------------------- tap hole

TapHoleConnection::TapHoleConnection(Access* access, Controller* opening, Controller* r0, Controller* r1,
                                     Controller* rho, Controller* mu, Controller* weight)
    : UnknownForceConnection(access, weight), opening_(opening), r0_(r0), r1_(r1), rho_(rho), mu_(mu)
{
    build();
}

TapHoleConnection::TapHoleConnection(Access* access, Access* access2, Controller* opening, Controller* r0,
                                     Controller* r1, Controller* rho, Controller* mu, Controller* weight)
    : UnknownForceConnection(access, access2, weight), opening_(opening), r0_(r0), r1_(r1), rho_(rho), mu_(mu)
{
    build();
}

// Shared by both constructors. If a controller is missing, the error leaves geometry_ null;
// computeSource then returns before it sets flowing_, and the force stays 0.
void TapHoleConnection::build()
{
    state_ = first(opening_) > 0.0 ? 1 : 0;
    checkIn();
    if (!context_) return;
    // Slots, as computeSource fills them: 0 is q0, 1 its square, 2 is 2 h^2 l^2, 3 the pad's flow
    // times the self-influence, 4 the pad's flow.
    coefficients_ = context_->newVector(5u);
    if (!opening_ || !r0_ || !r1_ || !rho_ || !mu_) {
        context_->errors().error(kErrInvalidArgumentType, "%s needs its five controllers", getClassName());
        return;
    }
    openingRate_ = new DifferentiationController(opening_);
    std::vector<Controller*> inputs{r0_, r1_, rho_, mu_};
    // The results are read by index: 0 the pad area S, 1 l squared, 2 the viscous factor, 3 two_A
    // and 4 its inverse. For a positive density two_A is negative, which the signs in slitFlow
    // rely on.
    geometry_ = new ExpressionController(
        5, -1.0,
        "r0=in(1,1);r1=in(2,1);rho=in(3,1);mu=in(4,1);S=pi*r1*r1;l=pi*(r0+r1);d=r1-r0;two_A=2 * -.438 * rho;"
        "two_A_inv=1/two_A;[S,l*l,- 12 * mu * d * l, two_A,two_A_inv]",
        inputs);
}

TapHoleConnection::~TapHoleConnection()
{
    delete coefficients_;
    dropOwnedController(context_, geometry_);
    dropOwnedController(context_, openingRate_);
}

Controller* TapHoleConnection::getGeometry() const { return geometry_; }
Controller* TapHoleConnection::getOpeningRate() const { return openingRate_; }

std::vector<Root*> TapHoleConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = UnknownForceConnection::getDependents(all);
    if (result.empty()) return result;
    for (Root* r : {static_cast<Root*>(opening_), static_cast<Root*>(openingRate_), static_cast<Root*>(geometry_),
                    static_cast<Root*>(r0_), static_cast<Root*>(r1_), static_cast<Root*>(rho_),
                    static_cast<Root*>(mu_)})
        addDependents(result, all, r);
    return result;
}

double TapHoleConnection::computeSource() const
{
    if (!context_ || !geometry_ || !coefficients_) return 0.0;
    const double h = first(opening_);
    // The negated test also takes a NaN opening as closed. Clearing flowing_ makes computeForce
    // answer 0 for this sample.
    if (!(h > 0.0)) {
        flowing_ = 0;
        return 0.0;
    }
    flowing_ = -1;
    const double x0 = UnknownForceConnection::computeSource();
    const double Y = context_->connections().getDiagonal(getForceSlot());
    const Vector* g = geometry_->getValue();
    // The rate of the opening times the pad's area: the volume of air the pad moves per second.
    const double q4 = first(openingRate_) * g->element(0);
    const double q0 = g->element(2) / h - h * h * g->element(1) * Y;
    coefficients_->set(4, q4);
    coefficients_->set(3, q4 * Y);
    coefficients_->set(2, 2.0 * h * h * g->element(1));
    coefficients_->set(0, q0);
    coefficients_->set(1, q0 * q0);
    return x0;
}

// U is a root of A U^2 - 2 q0 U + a = 0, with A's sign chosen opposite to a's so that the radicand
// q0^2 - a A cannot fall below q0^2. For a = 3, A = -1 and q0 = -1 the root is -(sqrt(1 + 3) - 1)
// = -1, and -1 - 2 + 3 = 0.
double TapHoleConnection::slitFlow(double x) const
{
    if (!geometry_ || !coefficients_) return 0.0;
    const Vector* g = geometry_->getValue();
    const Vector* q = coefficients_;
    const double a = (x - q->element(3)) * q->element(2);
    const double A = a > 0.0 ? g->element(3) : -g->element(3);
    const double Ainv = a > 0.0 ? g->element(4) : -g->element(4);
    // No density: no kinetic term to solve with (the expression gives an
    // infinite inverse); the slit passes nothing.
    if (!std::isfinite(Ainv) || A == 0.0) return 0.0;
    // The threshold follows the precision of the coefficient vector, since that sets how much of
    // q0 squared is lost to rounding.
    const double eps2 = q->precision() == Vector::FloatPrecision ? double(FloatVector::epsilon_squared)
                                                                 : DoubleVector::epsilon_squared;
    const double q0 = q->element(0), q1 = q->element(1);
    double U = 0.0;
    // When a A is tiny beside q0 squared, the square root and a negative q0 would cancel to 0. The
    // first-order limit a / (2 q0) keeps the small flow.
    if (q1 * eps2 > std::fabs(a * A)) U = q0 != 0.0 ? 0.5 * a / q0 : 0.0;
    else U = Ainv * (std::sqrt(std::max(q1 - a * A, 0.0)) + q0);
    return std::isfinite(U) ? U : 0.0;
}

double TapHoleConnection::computeForce(double x) const
{
    if (flowing_ != -1 || !coefficients_) return 0.0;
    const double result = slitFlow(x) - coefficients_->element(4);
    return getWeightController() ? result * weightFactor() : result;
}

// Returns 1 when the hole has opened since the last solve, -1 when it has closed and 0 when
// nothing changed.
int TapHoleConnection::updateStateAfterSolve()
{
    const int open = first(opening_) > 0.0 ? 1 : 0;
    if (open == state_) return 0;
    const int old = state_;
    state_ = open;
    return open - old;
}

} // namespace Pherin
