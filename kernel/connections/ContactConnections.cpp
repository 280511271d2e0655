/*
 * Decides when plucked and felt contacts begin and end, computes the force while they hold, and
 * builds an acoustic side hole out of other parts. For the two contacts the solver calls
 * computeForce and then updateStateAfterSolve, whose answer is 1 on catching, -1 on letting go and
 * 0 for no change. state_ is 0 when free and -1 in contact. reset only raises release_, which the
 * next state update consumes. The felt also keeps a memory of past compressions, whose decay comes
 * from a controller that calls back into it. The hole leaves its work to an adhere coupling.
 */
#include "connections/ContactConnections.h"

#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "connections/KinematicConnections.h"
#include "controllers/ActionController.h"
#include "controllers/ArithmeticController.h"
#include "controllers/Controller.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/LookupTable.h"
#include "objects/Object.h"
#include "objects/Tubes.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Pherin {

namespace {

constexpr int kErrSamePositions = 93;
constexpr int kErrSameAccess = 108;

double first(const Controller* c) { return (c && c->getDimension() > 0) ? c->component(0) : 0.0; }

bool pointLike(const Access* a) { return a && a->getObject() && a->getObject()->isPointLike(); }

Controller* constantOf(double v) { return new ConstantController(DoubleVector(v)); }

} // namespace

// ---------------------------------------------------------------- pluck

PluckConnection::PluckConnection(Access* access, double position, Access* access2, double position2,
                                 Controller* threshold, Controller* weight)
    : UnknownForceConnection(access, access2, weight), threshold_(threshold)
{
    if (!context_) return;
    if (!access || !access2 || !threshold) {
        context_->errors().error(kErrInvalidArgumentType, "a pluck needs two accesses and a threshold");
        return;
    }
    if (!accesses_.empty()) accesses_[0]->setPosition(position);
    if (accesses_.size() > 1) accesses_[1]->setPosition(position2);
    state_ = 0;
    const bool point = pointLike(access) && pointLike(access2);
    stiffnessFactor_ = point ? 2.0 : 1.0;
    stiffnessFactorFloat_ = float(stiffnessFactor_);
    checkIn();
}

std::vector<Root*> PluckConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = UnknownForceConnection::getDependents(all);
    if (result.empty()) return result;
    addDependents(result, all, threshold_);
    return result;
}

// The force is the one that cancels x through the connection's own influence. With x = 0.2, an
// inverse influence of 5 and full weight it is -1, whose effect of -1 / 5 brings 0.2 to 0. The
// factor of 2, used when both objects are point-like, gives -2 and so turns 0.2 into -0.2.
double PluckConnection::computeForce(double x) const
{
    return -x * stiffnessFactor_ * inverseInfluence() * weightFactor();
}

float PluckConnection::computeForce_float(float x) const
{
    return -x * stiffnessFactorFloat_ * inverseInfluence_float() * float(weightFactor());
}

int PluckConnection::updateState(double T)
{
    MessageManager& m = context_->messages();
    if (state_ == 0) {
        const double b = computeRelativePosition();
        const double c = computeRelativeSpeed();
        // Contact starts when the relative position, extrapolated by one sample at the present
        // speed, changes sign: b = 0.001 with c * T = -0.003 gives 0.001 * -0.002 < 0. A position
        // of exactly 0 or a NaN does not catch, as the product is then not below 0.
        if (!(b * (b + c * T) < 0.0)) return 0;
        m.print(MessageManager::kInfo, "pluck: contact");
        state_ = -1;
        side_ = b > 0.0 ? 1 : 0;
        return 1;
    }
    if (state_ != -1) return 0;
    if (release_) {
        release_ = false;
        state_ = 0;
        return -1;
    }
    const double F = getForce();
    if (std::fabs(F) > first(threshold_)) {
        m.print(MessageManager::kInfo, "pluck: end contact! (perforation)");
        state_ = 0;
        return -1;
    }
    // The side stored at the catch is the reference here: side 1, caught from above, holds while
    // the force is positive or 0, and side 0 while it is negative or 0.
    if ((side_ == 0 && F > 0.0) || (side_ == 1 && F < 0.0)) {
        m.print(MessageManager::kInfo, "pluck: end contact! (bounce)");
        state_ = 0;
        return -1;
    }
    return 0;
}

int PluckConnection::updateStateAfterSolve()
{
    return context_ && isCheckedIn() ? updateState(context_->time().getSamplePeriod()) : 0;
}

int PluckConnection::updateStateAfterSolve_float()
{
    return context_ && isCheckedIn() ? updateState(double(context_->time().getSamplePeriodFloat())) : 0;
}

void PluckConnection::reset()
{
    // The state stays -1 here: changing it in reset would hide the change from the solver, which
    // learns of it from the -1 that updateState returns.
    if (state_ == -1 && computeRelativePosition() > 1e-5) release_ = true;
}

// ---------------------------------------------------------------- felt

FeltConnection::FeltConnection(Access* access, double position, Access* access2, double position2,
                               Controller* offset, Controller* stiffness, Controller* exponent,
                               Controller* hysteresis, Controller* relaxationTime, Controller* weight)
    : UnknownForceConnection(access, access2, weight), offset_(offset), stiffness_(stiffness), exponent_(exponent),
      hysteresis_(hysteresis), relaxationTime_(relaxationTime)
{
    if (!context_) return;
    if (!access || !access2 || !offset || !stiffness || !exponent || !hysteresis || !relaxationTime) {
        context_->errors().error(kErrInvalidArgumentType, "a felt needs two accesses and its five controllers");
        return;
    }
    if (access == access2) {
        context_->errors().error(kErrSameAccess);
        return;
    }
    // The order of the positions fixes the orientation, so equal ones leave none. NaN differs from
    // everything, itself included, and needs its own test.
    if (!(position != position2) || std::isnan(position) || std::isnan(position2)) {
        context_->errors().error(kErrSamePositions);
        return;
    }
    orientation_ = position > position2;
    if (!accesses_.empty()) accesses_[0]->setPosition(position);
    if (accesses_.size() > 1) accesses_[1]->setPosition(position2);
    state_ = 0;
    usable_ = true;
    checkIn();
    inverseRelaxationTime_ = new ActionController(1, relaxationTime, &FeltConnection::compute_tau_inv, nullptr, this);
    memoryDecay_ =
        new ActionController(1, relaxationTime, &FeltConnection::compute_exp_minus_dt_over_tau, nullptr, this);
    // Both values are filled at once rather than left to the first update, the inverse first
    // because the decay is computed from it.
    compute_tau_inv(inverseRelaxationTime_, this);
    compute_exp_minus_dt_over_tau(memoryDecay_, this);
    readExponent(first(exponent));
}

FeltConnection::~FeltConnection()
{
    // The two controllers call back into this connection: they go with it.
    if (!context_) return;
    for (ActionController** c : {&inverseRelaxationTime_, &memoryDecay_}) {
        // Each controller is deleted only while the registry still lists it, so one already gone
        // is not deleted twice, and it is cut from its inputs first.
        if (*c && context_->registry().exists(*c)) {
            (*c)->detachFromInputs();
            delete *c;
        }
        *c = nullptr;
    }
}

std::vector<Root*> FeltConnection::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = UnknownForceConnection::getDependents(all);
    if (result.empty()) return result;
    for (Root* r : {static_cast<Root*>(offset_), static_cast<Root*>(stiffness_), static_cast<Root*>(exponent_),
                    static_cast<Root*>(hysteresis_), static_cast<Root*>(relaxationTime_),
                    static_cast<Root*>(inverseRelaxationTime_), static_cast<Root*>(memoryDecay_)})
        addDependents(result, all, r);
    return result;
}

void FeltConnection::compute_tau_inv(Controller* self, void*)
{
    const auto& in = self->getSubControllers();
    const double tau = in.empty() ? 0.0 : first(in[0]);
    // No relaxation time: no hysteresis.
    self->getValue()->set(0, tau > 0.0 && std::isfinite(tau) ? 1.0 / tau : 0.0);
}

// The factor by which the memory fades in one sample, exp(-T / tau): with T = 0.00002 and tau =
// 0.001 it is exp(-0.02), about 0.98. Without a relaxation time the inverse is 0 and the factor 1.
void FeltConnection::compute_exp_minus_dt_over_tau(Controller* self, void* connection)
{
    auto* felt = static_cast<FeltConnection*>(connection);
    const double v = felt->inverseRelaxationTime_ ? first(felt->inverseRelaxationTime_) : 0.0;
    const double T = felt->context_ ? felt->context_->time().getSamplePeriod() : 0.0;
    self->getValue()->set(0, std::exp(-T * v));
}

void FeltConnection::readExponent(double p)
{
    roundedExponent_ = std::isfinite(p) ? int(std::lround(p)) : 0;
    // For 1 to 4 this margin means exact equality, since the nearest other doubles lie at least
    // 1.1e-16 away. A NaN or infinite exponent fails the test and goes to std::pow.
    integerExponent_ = std::fabs(p - double(roundedExponent_)) < 1e-16 ? 1 : 0;
    memory_[2] = p;
}

double FeltConnection::power(double u, double p) const
{
    if (integerExponent_) {
        switch (roundedExponent_) {
        case 1: return u;
        case 2: return u * u;
        case 3: return u * u * u;
        case 4: return u * u * u * u;
        default: break;
        }
    }
    return std::pow(u, p);
}

double FeltConnection::powerLessOne(double u, double p) const
{
    if (integerExponent_) {
        switch (roundedExponent_) {
        case 1: return 1.0;
        case 2: return u;
        case 3: return u * u;
        case 4: return u * u * u;
        default: break;
        }
    }
    return std::pow(u, p - 1.0);
}

// Positive when the felt is pressed. With the orientation set and c0 = 0.001, a relative position
// of 0.0004 leaves 0.0006, and one beyond 0.001 makes it negative, which is no contact.
double FeltConnection::compression() const
{
    const double rel = computeRelativePosition();
    return first(offset_) + (orientation_ ? -rel : rel);
}

double FeltConnection::computePartialInfluence(const Access* x, int side) const
{
    // Compliances: the felt is solved in positions. Its value is the
    // compression, which the relative position lowers when the felt started
    // above (orientation set): the row is signed as the value is.
    double y = 0.0;
    if (!x || !x->getObject()) return 0.0;
    if (!accesses_.empty() && x->getObject() == accesses_[0]->getObject()) y = accesses_[0]->computeCompliance(x);
    if (accesses_.size() > 1 && x->getObject() == accesses_[1]->getObject()) y -= accesses_[1]->computeCompliance(x);
    if (orientation_) y = -y;
    return side == 1 ? -y : y;
}

double FeltConnection::computeSource() const { return compression(); }

float FeltConnection::computeSource_float() const { return float(compression()); }

void FeltConnection::characteristic(double F, double x, double Y, void* connection, double& f, double& df)
{
    const auto* felt = static_cast<const FeltConnection*>(connection);
    const double K = first(felt->stiffness_), p = first(felt->exponent_), eta = first(felt->hysteresis_);
    const double tauInv = felt->inverseRelaxationTime_ ? first(felt->inverseRelaxationTime_) : 0.0;
    // Y * F is how much the force itself relieves the compression, so u is what remains pressed
    // and the equation is implicit in F.
    const double u = x - Y * F;
    const double h = eta * tauInv * felt->memory_[0];
    if (u > 0.0) {
        const double D = felt->powerLessOne(u, p);
        f = K * (u * D - h) - F;
        df = -p * K * Y * D - 1.0;
    } else if (u == 0.0) {
        f = -K * h - F;
        df = p > 1.0 ? -1.0 : p < 1.0 ? -std::numeric_limits<double>::infinity() : 1.0;
    } else {
        // Past the point where the felt is fully relieved the curve is flat at 0, so any F there
        // would pass for a root; solve caps its guesses at x / Y to stay out.
        f = 0.0;
        df = 0.0;
    }
}

double FeltConnection::solve(double x) const
{
    if (!(x >= 0.0) || !context_) return 0.0;
    // The self-compliance of the compression (the solver's diagonal is
    // signed as the row is).
    const double Y = std::fabs(getSolverAdmittance());
    const double Fmax = Y > 0.0 ? x / Y : std::numeric_limits<double>::infinity();
    // The last solved force, in the felt's own sign (compressive > 0), starts
    // the search.
    double F0 = std::min(orientation_ ? getForce() : -getForce(), Fmax);
    double f0 = 0.0, df0 = 0.0, f = 0.0, df = 0.0;
    characteristic(F0, x, Y, const_cast<FeltConnection*>(this), f0, df0);
    if (f0 == 0.0) return F0;
    // Twice the Newton step, so as to land beyond the root and bracket it. With K = 100, p = 2, x
    // = 0.1, Y = 0.001, no hysteresis and F0 = 0, f0 is 1 and df0 is -1.02; F1 is then 1.96, where
    // f is about -1, and the root near 0.98 lies between.
    const double d = df0 != 0.0 ? -2.0 * f0 / df0 : 0.0;
    double F1 = F0 + d;
    if (std::fabs(F1 - F0) < 1e-10) F1 *= d <= 0.0 ? 0.999999999 : 1.000000001;
    F1 = std::min(F1, Fmax);
    characteristic(F1, x, Y, const_cast<FeltConnection*>(this), f, df);
    double end = F1;
    // No change of sign yet: walk on from F0 by the same step, at most 15 times, until f reaches 0
    // or crosses it.
    if (f0 * f > 0.0 || !std::isfinite(f)) {
        bool bracketed = false;
        double F = F0;
        for (int i = 0; i < 15 && !bracketed; ++i) {
            F = d != 0.0 ? std::min(F + d, Fmax) : std::min(F * 1.000000001, Fmax);
            characteristic(F, x, Y, const_cast<FeltConnection*>(this), f, df);
            bracketed = f * f0 <= 0.0;
        }
        if (!bracketed) {
            ++bracketFailures_;
            context_->errors().error(-1, "could not bracket root for %s", getClassName());
            return 0.0;
        }
        end = F;
    }
    bool failed = false;
    const double root = findRootNewtonRaphson(context_, &FeltConnection::characteristic, std::min(F0, end),
                                              std::max(F0, end), 1e-9, x, Y, const_cast<FeltConnection*>(this),
                                              &failed);
    if (failed || !std::isfinite(root)) return 0.0;
    return root;
}

double FeltConnection::computeForce(double x) const
{
    if (!usable_ || x < 0.0) return 0.0;
    const double F = solve(x) * weightFactor();
    return orientation_ ? F : -F;
}

float FeltConnection::computeForce_float(float x) const { return float(computeForce(double(x))); }

int FeltConnection::updateState(double T)
{
    if (!usable_) return 0;
    const double p = first(exponent_);
    if (p != memory_[2]) readExponent(p);
    const double g = compression();
    const double h = std::max(g, 0.0);
    const double hp = power(h, p);
    const double E = memoryDecay_ ? first(memoryDecay_) : 1.0;
    // Trapezoidal step of the fading integral of the compression power; memory_[1] holds the
    // previous power and must be overwritten only afterwards. With E = 0.5, T = 0.1, I = 2, an old
    // power of 4 and a new one of 6: 1 + 0.05 * (6 + 2) = 1.4. Each call is one step, so a second
    // call in a sample would count it twice.
    memory_[0] = E * memory_[0] + (T / 2.0) * (hp + E * memory_[1]);
    memory_[1] = hp;
    MessageManager& m = context_->messages();
    const long long step = (long long)context_->time().getStep();
    if (state_ == 0) {
        const double s = orientation_ ? -1.0 : 1.0;
        // The compression expected one sample ahead; the speed is negated with the orientation, as
        // the position is in compression().
        const double v = g + s * T * computeRelativeSpeed();
        if (v < 0.0) return 0;
        const double F = computeForce(v);
        // A force of the wrong sign, as when the hysteresis outweighs the compression, starts no
        // contact.
        if ((F > 0.0) != orientation_) return 0;
        m.print(MessageManager::kInfo, "felt: begin contact! (step %lli)", step);
        state_ = -1;
        return 1;
    }
    if (state_ != -1) return 0;
    // A pending release ends the contact whatever the force; otherwise it lasts while the force
    // keeps the sign the orientation asks for.
    if (release_) {
        release_ = false;
    } else if ((getForce() > 0.0) == orientation_) {
        return 0;
    }
    m.print(MessageManager::kInfo, "felt: end contact! (step %lli)", step);
    state_ = 0;
    return -1;
}

int FeltConnection::updateStateAfterSolve()
{
    return context_ ? updateState(context_->time().getSamplePeriod()) : 0;
}

int FeltConnection::updateStateAfterSolve_float()
{
    return context_ ? updateState(double(context_->time().getSamplePeriodFloat())) : 0;
}

void FeltConnection::reset()
{
    if (state_ != -1) return;
    const double rel = computeRelativePosition(), c0 = first(offset_);
    if ((orientation_ ? rel - c0 : rel + c0) > 1e-5) release_ = true;
}

// ---------------------------------------------------------------- acoustic hole

AcousticHoleConnection::AcousticHoleConnection(Access* access, Controller* opening, Controller*, Controller* weight)
    : UnknownForceConnection(static_cast<Controller*>(nullptr))
{
    if (!context_) return;
    if (!access || !access->getObject() || !opening) {
        context_->errors().error(kErrInvalidArgumentType, "a hole needs an access and an opening");
        return;
    }
    // The chimney: four modes asked of a 1 cm closed-open tube of 0.1 m radii
    // in air (c_e 7.14e-6, c_d 1.2), losses 10 and 1.
    Controller* c[8];
    const double values[8] = {4, 0.01, 7.14e-6, 1.2, 0.1, 0.1, 10, 1};
    for (int i = 0; i < 8; ++i) c[i] = constantOf(values[i]);
    chimney_ = new ClosedOpenTube(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    auto* mouth = new Access(chimney_, constantOf(0.0), kAccessLong);
    // An opening of 0.005 gives a strength of 0.5 before the weight, which joins the product only
    // when given.
    std::vector<Controller*> factors{opening, constantOf(100.0)};
    if (weight) factors.push_back(weight);
    auto* strength = new MultiplyController(1, factors);
    coupling_ = new AdhereConnection(access, mouth, strength);
}

AcousticHoleConnection::AcousticHoleConnection(const AcousticHoleConnection& other)
    : UnknownForceConnection(static_cast<Controller*>(nullptr)), chimney_(other.chimney_), coupling_(other.coupling_)
{
}

AcousticHoleConnection& AcousticHoleConnection::operator=(const AcousticHoleConnection& other)
{
    if (this != &other) {
        // Only these two pointers are taken; the base part of the hole keeps its own state.
        chimney_ = other.chimney_;
        coupling_ = other.coupling_;
    }
    return *this;
}

} // namespace Pherin
