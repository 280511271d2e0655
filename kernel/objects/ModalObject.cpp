// The modal object: coefficients from frequencies and losses, the per-sample
// recursion and forcing, and the mode setters.
#include "objects/Object.h"

#include "connections/Access.h"
#include "controllers/ActionController.h"
#include "controllers/BreakpointController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"
#include "objects/ModalControllers.h"
#include "objects/Vector.h"
#include "objects/StorageEpoch.h"
#include "objects/WideKernels.h"
#include "objects/WidestKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>

namespace Pherin {

namespace {
constexpr double kPi = 3.14159265358979323846;

// A loss as the steps use it: non-finite data read as 0, and a negative
// loss (a mode that grows) bounded to a growth of e^50 per sample, so that
// no coefficient overflows however the data were written.
double boundedLoss(double g, double T)
{
    if (!std::isfinite(g)) return 0.0;
    constexpr double kMostGrowthPerStep = 50.0;
    if (T > 0.0 && g * T < -kMostGrowthPerStep) return -kMostGrowthPerStep / T;
    return g;
}

// A frequency as the steps use it: non-finite data read as 0, and any
// frequency bounded to 1e15 Hz, far above every sampling rate, so that
// w^2 and the coefficients formed from it stay finite.
double boundedFrequency(double f)
{
    constexpr double kHighest = 1e15;
    if (!std::isfinite(f)) return 0.0;
    return std::clamp(f, -kHighest, kHighest);
}
} // namespace

ModalObject::Coefficients ModalObject::filterCoefficients(double f, double g, double T)
{
    // Non-finite data would poison the state for good: read as 0.
    f = boundedFrequency(f);
    g = boundedLoss(g, T);
    const double w = 2.0 * kPi * f;
    const double w2 = w * w;
    Coefficients c{};
    if (w != 0.0) {
        c.winv = 1.0 / w2;
        const double W = std::exp(-g * T);
        // w_d^2 = w^2 - g^2, formed without cancellation near critical damping.
        const double d2 = (w - g) * (w + g);
        double oneMinusA = 0.0;
        if (d2 > 0.0) {
            const double wd = std::sqrt(d2);
            const double S = std::sin(wd * T) / wd;
            const double K = std::cos(wd * T);
            c.A = W * (K + g * S);
            c.B = W * S;
            c.C = -w2 * W * S;
            c.D = W * (K - g * S);
            // 1 - A without the cancellation of 1 - cos for slow modes.
            const double h = std::sin(0.5 * wd * T);
            oneMinusA = -std::expm1(-g * T) + 2.0 * W * h * h - W * g * S;
            c.Dm1 = -oneMinusA - 2.0 * W * g * S;
        } else if (d2 < 0.0) {
            // W cosh(wd T) and W sinh(wd T) from exponents that never
            // overflow: wd - g = -w^2 / (g + wd) for g > 0.
            const double wd = std::sqrt(-d2);
            const double lo = g > 0.0 ? -w2 / (g + wd) : wd - g; // wd - g
            const double up = std::exp(lo * T);
            const double down = std::exp(-(wd + g) * T);
            const double WK = 0.5 * (up + down);
            // W sinh(wd T) / wd, accurate for small wd T as well.
            const double WS = wd * T < 1e-3 ? W * T * (1.0 + (wd * T) * (wd * T) / 6.0)
                                            : 0.5 * (up - down) / wd;
            c.A = WK + g * WS;
            c.B = WS;
            c.C = -w2 * WS;
            c.D = WK - g * WS;
            oneMinusA = 1.0 - c.A;
            if (g * T < 1.0) {
                const double h = std::sinh(0.5 * wd * T);
                oneMinusA = -std::expm1(-g * T) - 2.0 * W * h * h - g * WS;
            }
            c.Dm1 = -oneMinusA - 2.0 * g * WS;
        } else {
            c.A = W * (1.0 + g * T);
            c.B = T * W;
            c.C = -w2 * T * W;
            c.D = W * (1.0 - g * T);
            oneMinusA = -std::expm1(-g * T) - W * g * T;
            c.Dm1 = -oneMinusA - 2.0 * W * g * T;
        }
        c.bx = oneMinusA / w2;
        c.bv = c.B;
        c.Am1 = -oneMinusA;
        return c;
    }
    // A free mode: x'' + 2g x' = F.
    const double y = 2.0 * g * T;
    const double E = std::exp(-y);
    double P, bx;
    if (g == 0.0) {
        P = T;
        bx = 0.5 * T * T;
    } else if (std::fabs(y) < 1e-3) {
        P = T * (1.0 - y / 2.0 + y * y / 6.0 - y * y * y / 24.0);
        bx = 0.5 * T * T * (1.0 - y / 3.0 + y * y / 12.0 - y * y * y / 60.0);
    } else {
        P = -std::expm1(-y) / (2.0 * g);
        bx = (std::expm1(-y) + y) / (4.0 * g * g);
    }
    c.winv = 0.0;
    c.A = 1.0;
    c.B = P;
    c.C = 0.0;
    c.D = E;
    c.bx = bx;
    c.bv = P;
    c.Am1 = 0.0;
    c.Dm1 = std::expm1(-y);
    return c;
}

ModalObject::ModalObject() : ModalObject(CurrentContext) {}

ModalObject::ModalObject(Context* ctx) : Object(ctx) { buildModalControllers(); }

ModalObject::ModalObject(Controller* constLoss, Controller* freqLoss) : Object(CurrentContext)
{
    if (context_ && constLoss && freqLoss)
        lossesController_ = new ActionController(0, constLoss, freqLoss, &ModalObject::compute_losses, nullptr, this);
    buildModalControllers();
}

namespace {
// Component by component, the input less 1: the steps' A - 1 and D - 1
// from given A and D.
void lessOne(Controller* self, void*)
{
    const auto& in = self->getSubControllers();
    Vector* out = self->getValue();
    if (in.empty() || !in[0]) return;
    const Vector* v = in[0]->getValue();
    const unsigned n = std::min(out->size(), v->size());
    for (unsigned i = 0; i < n; ++i) out->set(int(i), v->element(int(i)) - 1.0);
}
} // namespace

ModalObject::ModalObject(Controller* bx, Controller* bv, Controller* a, Controller* b, Controller* c, Controller* d)
    : Object(bx, bv)
{
    if (!context_) return;
    frequencies_ = new DynamicEnvelopeController(static_cast<const Vector*>(nullptr));
    losses_ = new DynamicEnvelopeController(static_cast<const Vector*>(nullptr));
    reference_ = std::make_shared<ReferenceCoefficients>();
    reference_->speed = context_->newVector();
    for (Vector*& v : reference_->read) v = context_->newVector();
    if (!bx || !bv || !a || !b || !c || !d) {
        context_->errors().error(kErrInvalidArgumentType, "a modal object of given coefficients needs six controllers");
        for (Controller*& r : recursion_) r = new DynamicEnvelopeController(static_cast<const Vector*>(nullptr));
        return;
    }
    const unsigned n = a->getDimension();
    recursion_[0] = new ActionController(n, a, &lessOne, nullptr, nullptr);
    recursion_[1] = b;
    recursion_[2] = c;
    recursion_[3] = new ActionController(n, d, &lessOne, nullptr, nullptr);
    DoubleVector zeros(n);
    zeros.zero();
    recursion_[4] = new ConstantController(zeros);
    resize(int(n));
}

void ModalObject::buildModalControllers()
{
    if (!context_) return;
    frequencies_ = new DynamicEnvelopeController(static_cast<const Vector*>(nullptr));
    losses_ = new DynamicEnvelopeController(static_cast<const Vector*>(nullptr));
    for (Controller*& r : recursion_) r = new DynamicEnvelopeController(static_cast<const Vector*>(nullptr));
    std::vector<Controller*> inputs{frequencies_, losses_};
    if (lossesController_) inputs.push_back(lossesController_);
    coefficientUpdater_ = new ActionController(0, inputs, &ModalObject::recursion_coefficients_compute,
                                               &ModalObject::recursion_coefficients_redimension, this);
    reference_ = std::make_shared<ReferenceCoefficients>();
    reference_->speed = context_->newVector();
    for (Vector*& v : reference_->read) v = context_->newVector();
}

ModalObject::ReferenceCoefficients::~ReferenceCoefficients()
{
    delete speed;
    for (Vector* v : read) delete v;
}

Vector* ModalObject::getReferenceSpeedCoefficients() const { return reference_ ? reference_->speed : nullptr; }

Vector* ModalObject::getReadCoefficients(ReadCoefficient which) const
{
    return reference_ && unsigned(which) < 2u ? reference_->read[which] : nullptr;
}

namespace {
// A mode's low-frequency stiffness as a glue sees it through its speed at
// the sample ends with the force held over the sample: (wT/2) cot(wT/2) of
// the true one (0 at and beyond the Nyquist frequency).
double seenStiffness(double w, double T)
{
    const double h = 0.5 * w * T;
    if (!(h < 0.5 * std::numbers::pi)) return 0.0;
    if (h < 1e-4) return 1.0 - h * h / 3.0;
    return h / std::tan(h);
}
} // namespace

ModalObject::ModalObject(const ModalObject& other)
    : Object(other), modalMatrix_(other.modalMatrix_), frequencies_(other.frequencies_), losses_(other.losses_),
      coefficientUpdater_(other.coefficientUpdater_), reference_(other.reference_)
{
    for (int i = 0; i < 5; ++i) recursion_[i] = other.recursion_[i];
}

ModalObject::~ModalObject() = default;

std::vector<Root*> ModalObject::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = Object::getDependents(all);
    auto append = [&](Root* r) {
        if (!r || std::find(all.begin(), all.end(), r) != all.end()) return;
        std::vector<Root*> sub = r->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    };
    append(frequencies_);
    append(losses_);
    append(coefficientUpdater_);
    for (Controller* r : recursion_) append(r);
    for (Controller* c : modeParameters_) append(c);
    append(frequencyUpdater_);
    append(lossUpdater_);
    append(amplitudes_);
    return result;
}

unsigned ModalObject::getNumPoints() const { return modalMatrix_ ? modalMatrix_->getColumns() : 0; }

unsigned ModalObject::getNumModes() const { return frequencies_ ? frequencies_->getDimension() : 0; }

bool ModalObject::modeInRange(unsigned mode) const
{
    if (mode < getNumModes()) return true;
    if (context_) context_->errors().error(kErrModeNumber);
    return false;
}

// ---- per sample

namespace {
template <class T> struct Vec;
template <> struct Vec<double> { using type = DoubleVector; };
template <> struct Vec<float> { using type = FloatVector; };
} // namespace

template <class T> void ModalObject::freeEvolution()
{
    const unsigned n = position_->size();
    const bool stepping = n != 0 && recursion_[0]->getDimension() == n;
    if constexpr (std::is_same_v<T, float>) {
        // The float state carries its low parts, and the known forces enter
        // the same step, so that the state rounds once per sample.
        if (stepping && recursion_[0]->getValue()->precision() == Vector::FloatPrecision &&
            positionLow_->size() == n && speedLow_->size() == n) {
            const unsigned m = known_.count() > 0 ? gatherForces<float>(known_, false) : 0u;
            ++stateWrites_;
            if (stepSums_.count != 0 && stepWithSums(m)) return;
            static_cast<FloatVector*>(position_)->recursionCompensated(
                speed_, positionLow_, speedLow_, lowModes_, recursion_[0]->getValue(), recursion_[4]->getValue(),
                recursion_[1]->getValue(), recursion_[2]->getValue(), recursion_[3]->getValue(),
                positionCoefficients_->getValue(), speedCoefficients_->getValue(), m, known_.weightsFloat.data(),
                known_.inputs.data());
            return;
        }
    }
    ++stateWrites_;
    if (stepping)
        position_->recursion(speed_, recursion_[0]->getValue(), recursion_[1]->getValue(), recursion_[2]->getValue(),
                             recursion_[3]->getValue(),
                             recursion_[0]->getValue()->precision() == Vector::FloatPrecision ? recursion_[4]->getValue()
                                                                                                : nullptr);
    if (known_.count() > 0) addForces<T>(known_, false);
}

template <class T> void ModalObject::forcedEvolution()
{
    if (unknown_.count() > 0) {
        ++stateWrites_;
        addForces<T>(unknown_, true);
    }
}

bool ModalObject::stepWithSums(unsigned m)
{
    StepSums& q = stepSums_;
    const unsigned n = position_->size();
    if (q.epoch != storageEpoch.load(std::memory_order_relaxed)) {
        q.count = 0; // a vector moved or went away since the request: ask again
        return false;
    }
    if (n < 16 || !widestModalKernelsInUse() || !Access::fusedSumsInUse()) return false;
    const float* weights[StepSums::kRoom];
    for (unsigned j = 0; j < q.count; ++j) {
        const Vector* w = q.weights[j];
        if (w->size() != n || w->precision() != Vector::FloatPrecision) return false;
        weights[j] = static_cast<const FloatVector*>(w)->begin();
    }
    const float* in[kInlineInputs];
    if (m > kInlineInputs) return false;
    for (unsigned j = 0; j < m; ++j) in[j] = static_cast<const FloatVector*>(known_.inputs[j])->begin();
    auto f = [](Vector* v) { return static_cast<FloatVector*>(v)->begin(); };
    auto c = [](Controller* r) { return static_cast<const FloatVector*>(r->getValue())->begin(); };
    const StateArrays<float> r{f(position_),
                               f(speed_),
                               f(positionLow_),
                               f(speedLow_),
                               c(recursion_[0]),
                               c(recursion_[4]),
                               c(recursion_[1]),
                               c(recursion_[2]),
                               c(recursion_[3]),
                               m ? c(positionCoefficients_) : nullptr,
                               m ? c(speedCoefficients_) : nullptr};
    widest::step(r, n, std::min(lowModes_, n), m, known_.weightsFloat.data(), in, weights, q.count, q.sums);
    q.madeAt = stateWrites_;
    q.madeStep = context_->time().getStep();
    return true;
}

void ModalObject::askStepSums(const Vector* const* weights, unsigned count)
{
    StepSums& q = stepSums_;
    q.count = std::min(count, StepSums::kRoom);
    for (unsigned j = 0; j < q.count; ++j) q.weights[j] = weights[j];
    q.epoch = storageEpoch.load(std::memory_order_relaxed);
    q.madeAt = 0;
}

bool ModalObject::stepSums(const Vector* const* weights, unsigned count, float* out) const
{
    // The weights as asked for, in the same order.
    const StepSums& q = stepSums_;
    if (q.madeAt == 0 || q.madeAt != stateWrites_ || q.count != count || !context_ ||
        q.madeStep != context_->time().getStep())
        return false;
    for (unsigned j = 0; j < count; ++j)
        if (q.weights[j] != weights[j]) return false;
    for (unsigned j = 0; j < count; ++j) out[j] = q.sums[j];
    return true;
}

void ModalObject::computeFreeEvolution() { freeEvolution<double>(); }
void ModalObject::computeFreeEvolution_float() { freeEvolution<float>(); }
void ModalObject::computeEvolution() { forcedEvolution<double>(); }
void ModalObject::computeEvolution_float() { forcedEvolution<float>(); }

void ModalObject::resetDynamics()
{
    ++stateWrites_;
    for (Vector* v : {position_, speed_, positionLow_, speedLow_})
        if (v) v->zero();
}

double ModalObject::getNormalizedModalSpeedWithSelection(const std::vector<int>& modes)
{
    Vector* speed = getSpeed();
    if (!speed) return 0.0;
    double s = 0.0;
    if (modes.empty()) {
        s = speed->sum();
    } else {
        for (int m : modes)
            if (m >= 0 && unsigned(m) < speed->size()) s += speed->element(m);
    }
    Controller* norm = getNormalizationController();
    return (norm && frequencies_) ? s * norm->component(0) : s;
}

// ---- coefficients

namespace {
// Float coefficients that keep a mode's frequency and decay. Rounding A - 1,
// B, C and D - 1 each to float moves the trace and the determinant of the
// step (the mode's frequency and its decay per sample) by up to a unit in the
// last place, a phase error of about 1e-3 over a second. So A - 1 keeps a low
// part that makes the trace exact, and B's nearest neighbours are tried, C
// following from the determinant, until B C matches it closely. The force
// coefficients follow A - 1 and C, so that a held force still settles the
// mode exactly at F / w^2.
struct FloatCoefficients {
    float am1, low, B, C, dm1;
    double bx, bv;
};

FloatCoefficients floatCoefficients(const ModalObject::Coefficients& c, double g, double T)
{
    FloatCoefficients r{};
    r.dm1 = float(c.Dm1);
    const double a = c.Am1 + c.Dm1 - double(r.dm1);
    r.am1 = float(a);
    r.low = float(a - double(r.am1));
    const double am1 = double(r.am1) + double(r.low), dm1 = double(r.dm1);
    // B C = A D - det, with det = exp(-2 g T), all taken from 1 without cancellation.
    const double product = am1 + dm1 + am1 * dm1 - std::expm1(-2.0 * g * T);
    r.B = float(c.B);
    r.C = float(c.C);
    r.bx = c.bx;
    r.bv = c.bv;
    // Neighbours of B by their bit patterns: k units in the last place away,
    // alternately larger and smaller in magnitude.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(r.B);
    if ((bits & 0x7fffffffu) < 0x00800000u || !std::isfinite(r.B) || !std::isfinite(product)) return r;
    // A miss d in the determinant turns the mode's phase by about
    // d / (2 tan wT) and its level by d / 2 every sample: the miss allowed
    // shrinks with sin wT ~ sqrt|B C| for the slow modes.
    const double enough = 2e-10 * std::exp(-2.0 * g * T) * std::min(1.0, std::sqrt(std::fabs(product)));
    double best = HUGE_VAL;
    for (std::uint32_t k = 0; k <= 64; ++k) {
        const std::uint32_t away = (k + 1) / 2;
        const float b = std::bit_cast<float>((k & 1) ? bits + away : bits - away);
        if (!std::isfinite(b)) continue;
        const float cc = float(product / double(b));
        const double miss = std::fabs(product - double(b) * double(cc));
        if (!(miss < best)) continue;
        best = miss;
        r.B = b;
        r.C = cc;
        if (best <= enough) break;
    }
    if (c.winv != 0.0) {
        r.bx = -am1 * c.winv;
        r.bv = -double(r.C) * c.winv;
    }
    return r;
}
} // namespace

void ModalObject::computeFilterCoefficients(unsigned i, double T)
{
    const double g = losses_->component(i);
    const Coefficients c = filterCoefficients(frequencies_->component(i), g, T);
    Vector* a = recursion_[0]->getValue();
    if (a->precision() == Vector::FloatPrecision) {
        const FloatCoefficients k = floatCoefficients(c, boundedLoss(g, T), T);
        a->set(int(i), k.am1);
        recursion_[1]->getValue()->set(int(i), k.B);
        recursion_[2]->getValue()->set(int(i), k.C);
        recursion_[3]->getValue()->set(int(i), k.dm1);
        recursion_[4]->getValue()->set(int(i), k.low);
        positionCoefficients_->getValue()->set(int(i), k.bx);
        speedCoefficients_->getValue()->set(int(i), k.bv);
    } else {
        a->set(int(i), c.Am1);
        recursion_[1]->getValue()->set(int(i), c.B);
        recursion_[2]->getValue()->set(int(i), c.C);
        recursion_[3]->getValue()->set(int(i), c.Dm1);
        positionCoefficients_->getValue()->set(int(i), c.bx);
        speedCoefficients_->getValue()->set(int(i), c.bv);
    }
    omegaSquaredInv_->getValue()->set(int(i), c.winv);
    // What the glues read at another rate than the reference one (see
    // getReadCoefficients); at the reference rate, the mode as it is.
    if (reference_ && reference_->speed && i < reference_->speed->size()) {
        const double T0 = 1.0 / kReferenceRate;
        const double bv = speedCoefficients_->getValue()->element(int(i));
        double share = 1.0, reference = bv;
        if (T != T0) {
            const double f = frequencies_->component(i);
            reference = filterCoefficients(f, g, T0).bv;
            const double w = 2.0 * std::numbers::pi * f, here = seenStiffness(w, T);
            share = here > 0.0 ? seenStiffness(w, T0) / here : 0.0;
            share = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0.0;
        }
        reference_->speed->set(int(i), reference);
        reference_->read[kReadShare]->set(int(i), share);
        reference_->read[kReadSpeed]->set(int(i), share * bv);
    }
}

void ModalObject::recursion_coefficients_compute(Controller*, void* object)
{
    auto* o = static_cast<ModalObject*>(object);
    if (!o->context_) return;
    const unsigned n = std::min({o->getNumModes(), o->losses_->getDimension(), o->recursion_[0]->getDimension(),
                                 o->positionCoefficients_->getDimension()});
    const double T = o->context_->time().getSamplePeriod();
    std::vector<double>& seen = o->coefficientInputs_;
    const int precision = int(o->recursion_[0]->getValue()->precision());
    if (precision != o->coefficientPrecision_) {
        std::fill(seen.begin(), seen.end(), std::nan(""));
        o->coefficientPrecision_ = precision;
    }
    for (unsigned i = 0; i < n; ++i) {
        const double f = o->frequencies_->component(i), g = o->losses_->component(i);
        double* in = 3u * i + 2u < seen.size() ? &seen[3u * i] : nullptr;
        if (in && in[0] == f && in[1] == g && in[2] == T) continue;
        o->computeFilterCoefficients(i, T);
        if (in) {
            in[0] = f;
            in[1] = g;
            in[2] = T;
        }
    }
    if (precision == Vector::FloatPrecision) o->findLowModes();
}

void ModalObject::findLowModes()
{
    // A mode whose position or speed changes by less than a twentieth of
    // itself in a sample (a mode below about a twentieth of the rate, a mode
    // of zero frequency, an over-damped one) builds up the rounding of its
    // state, by about eps / |A - 1| of its motion: the modes up to the last
    // such one carry low parts. The others drop theirs; their own rounding
    // stays within about 1e-5 of their motion over a second.
    constexpr float kSlowStep = 0.05f;
    const Vector* am1 = recursion_[0]->getValue();
    const Vector* dm1 = recursion_[3]->getValue();
    const unsigned n = std::min(am1->size(), dm1->size());
    const auto* a = static_cast<const float*>(am1->getData());
    const auto* d = static_cast<const float*>(dm1->getData());
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i)
        if (std::fabs(a[i]) < kSlowStep || std::fabs(d[i]) < kSlowStep) k = i + 1;
    // Modes that leave the group drop their low parts.
    for (Vector* v : {positionLow_, speedLow_}) {
        auto* low = static_cast<float*>(v->getData());
        for (unsigned i = k; i < std::min(lowModes_, v->size()); ++i) low[i] = 0.0f;
    }
    lowModes_ = k;
}

void ModalObject::recursion_coefficients_redimension(void* object, int n)
{
    auto* o = static_cast<ModalObject*>(object);
    for (Controller* c : {o->positionCoefficients_, o->speedCoefficients_, o->omegaSquaredInv_})
        c->getValue()->resize(unsigned(std::max(n, 0)), true);
    for (Controller* r : o->recursion_) r->resize(n);
    if (o->reference_ && o->reference_->speed) {
        o->reference_->speed->resize(unsigned(std::max(n, 0)), true);
        for (Vector* v : o->reference_->read) v->resize(unsigned(std::max(n, 0)), true);
    }
    o->coefficientInputs_.assign(3u * unsigned(std::max(n, 0)), std::nan(""));
}

void ModalObject::compute_losses(Controller* self, void* object)
{
    const auto& in = self->getSubControllers();
    if (in.size() < 2) return;
    static_cast<ModalObject*>(object)->computeLosses(in[0]->component(0), in[1]->component(0));
}

void ModalObject::computeLosses(double constLoss, double freqLoss)
{
    if (!losses_) return;
    Vector* l = losses_->getValue();
    const unsigned n = std::min(l->size(), getNumModes());
    for (unsigned k = n; k-- > 0;) {
        const double f = frequencies_->component(k);
        l->set(int(k), kPi * (constLoss + freqLoss * f * f * 1e-6));
    }
}

void ModalObject::compute_modes(Controller* self, void* object)
{
    auto* o = static_cast<ModalObject*>(object);
    const auto& in = self->getSubControllers();
    const double req = in.empty() ? 0.0 : in[0]->component(0);
    // A NaN or negative request builds no mode; a huge one is bounded by
    // what the construction controllers hold (compute never sizes beyond them).
    unsigned n = 0;
    if (req >= 4294967295.0) n = 4294967295u;
    else if (req >= 1.0) n = unsigned(req);
    o->compute(n);
}

void ModalObject::resize(int n)
{
    const unsigned m = unsigned(std::max(n, 0));
    for (Vector* v : {position_, speed_, auxiliaryState_, positionLow_, speedLow_})
        if (v) v->resize(m, true);
}

void ModalObject::adjustModesDependents()
{
    if (shapesKept_) {
        shapesKept_ = false;
        return;
    }
    Controller* norm = getNormalizationController();
    if (!modalMatrix_ || !norm) return;
    const double N = modalMatrix_->modalNorm();
    norm->changeBreakpoint(0u, (N != 0.0 && std::isfinite(N)) ? 1.0 / N : 0.0);
}

void ModalObject::adjustFieldDependents()
{
    if (!context_ || !coefficientUpdater_) return;
    const unsigned n = getNumModes();
    for (std::size_t i = 1; i < accesses_.size(); ++i)
        if (accesses_[i] && accesses_[i]->getLocationController()) accesses_[i]->getLocationController()->resize(int(n));
    if (losses_->getDimension() != n) losses_->resize(int(n));
    if (n != positionCoefficients_->getDimension() || n != position_->size()) {
        resize(int(n));
        coefficientUpdater_->resize(int(n));
    }
    coefficientUpdater_->immediateUpdate();
    adjustModesDependents();
    for (std::size_t i = 1; i < accesses_.size(); ++i)
        if (accesses_[i]) refreshLocation(accesses_[i]->getLocationController());
}

// ---- mode access

double ModalObject::getFrequency(unsigned mode) const
{
    return modeInRange(mode) ? frequencies_->component(mode) : 0.0;
}

double ModalObject::getLoss(unsigned mode) const
{
    if (!losses_ || mode >= losses_->getDimension()) {
        if (context_) context_->errors().error(kErrModeNumber);
        return 0.0;
    }
    return losses_->component(mode);
}

double ModalObject::getModeShape(unsigned mode, unsigned point) const
{
    if (!modeInRange(mode)) return 0.0;
    if (!modalMatrix_ || mode >= modalMatrix_->getRows()) {
        if (context_) context_->errors().error(kErrModeNumber);
        return 0.0;
    }
    if (point >= modalMatrix_->getColumns()) {
        if (context_) context_->errors().error(kErrPointNumber);
        return 0.0;
    }
    return modalMatrix_->element(mode, point);
}

void ModalObject::setFrequency(unsigned mode, double f)
{
    if (!modeInRange(mode)) return;
    if (f >= 0.0) {
        // Warned when the mode crosses half the rate, not at every step of a
        // controller that keeps it there. The text is filtered by level
        // before it is formatted and waits in the deferred queue while the
        // host has deferral on: nothing is written on the synthesis thread.
        const double nyquist = 0.5 * context_->time().getSampleRate();
        const bool wasAbove = frequencies_->component(mode) >= nyquist;
        frequencies_->changeBreakpoint(mode, f);
        if (f >= nyquist && !wasAbove)
            context_->messages().print(1, "mode number %i exceeds shannon limit at this sampling rate. You are "
                                          "wasting your cycles\n",
                                       int(mode));
    }
    adjustFieldDependents();
}

void ModalObject::setLoss(unsigned mode, double g)
{
    if (!losses_ || mode >= losses_->getDimension()) {
        if (context_) context_->errors().error(kErrModeNumber);
        return;
    }
    losses_->changeBreakpoint(mode, g);
    adjustFieldDependents();
}

void ModalObject::setFrequencyAndLoss(unsigned mode, double f, double g)
{
    if (!modeInRange(mode)) return;
    frequencies_->changeBreakpoint(mode, f);
    if (mode < losses_->getDimension()) losses_->changeBreakpoint(mode, g);
    adjustFieldDependents();
}

void ModalObject::setAmplitude(unsigned mode, double a)
{
    if (!modeInRange(mode)) return;
    if (!amplitudes_) {
        amplitudes_ = new ModeAmplitudeController(getNumModes());
        for (std::size_t i = 1; i < accesses_.size(); ++i)
            if (accesses_[i] && accesses_[i]->getLocationController())
                accesses_[i]->getLocationController()->addSubController(amplitudes_);
    }
    amplitudes_->changeBreakpoint(mode, a);
    for (std::size_t i = 1; i < accesses_.size(); ++i) {
        Controller* loc = accesses_[i] ? accesses_[i]->getLocationController() : nullptr;
        if (!loc) continue;
        refreshLocation(loc);
        context_->registry().registerController(loc);
    }
    adjustFieldDependents();
}

void ModalObject::setModeShape(unsigned mode, unsigned point, double s)
{
    if (!modalMatrix_ || mode >= modalMatrix_->getRows()) {
        if (context_) context_->errors().error(kErrModeNumber);
        return;
    }
    if (point >= modalMatrix_->getColumns()) {
        if (context_) context_->errors().error(kErrPointNumber);
        return;
    }
    modalMatrix_->set(mode, point, s);
    for (std::size_t i = 1; i < accesses_.size(); ++i)
        if (accesses_[i]) refreshLocation(accesses_[i]->getLocationController());
}

void ModalObject::set_frequency(Controller* self, void* object)
{
    auto* o = static_cast<ModalObject*>(object);
    const auto& in = self->getSubControllers();
    if (in.empty()) return;
    const unsigned n = std::min({self->getDimension(), in[0]->getDimension(), o->getNumModes()});
    o->seenFrequencies_.resize(std::max<std::size_t>(o->seenFrequencies_.size(), n), std::nan(""));
    for (unsigned i = 0; i < n; ++i) {
        const double v = in[0]->component(i);
        if (v != o->seenFrequencies_[i] || v != o->frequencies_->component(i)) o->setFrequency(i, v);
        o->seenFrequencies_[i] = v;
    }
}

void ModalObject::set_loss(Controller* self, void* object)
{
    auto* o = static_cast<ModalObject*>(object);
    const auto& in = self->getSubControllers();
    if (in.empty()) return;
    const unsigned n = std::min({self->getDimension(), in[0]->getDimension(), o->getNumModes()});
    o->seenLosses_.resize(std::max<std::size_t>(o->seenLosses_.size(), n), std::nan(""));
    bool changed = false;
    for (unsigned i = 0; i < n; ++i) {
        const double v = in[0]->component(i);
        if (i < o->losses_->getDimension() && (v != o->seenLosses_[i] || v != o->losses_->component(i))) {
            o->losses_->changeBreakpoint(i, v);
            changed = true;
        }
        o->seenLosses_[i] = v;
    }
    if (changed) o->adjustFieldDependents();
}

void ModalObject::setFrequency(Controller* c)
{
    if (!c) return;
    delete frequencyUpdater_;
    seenFrequencies_.clear();
    frequencyUpdater_ = new ActionController(c->getDimension(), c, &ModalObject::set_frequency, nullptr, this);
}

void ModalObject::setLoss(Controller* c)
{
    if (!c) return;
    delete lossUpdater_;
    seenLosses_.clear();
    lossUpdater_ = new ActionController(c->getDimension(), c, &ModalObject::set_loss, nullptr, this);
}

void ModalObject::setAmplitude(Controller* c)
{
    if (!c) return;
    for (std::size_t i = 1; i < accesses_.size(); ++i) {
        Controller* loc = accesses_[i] ? accesses_[i]->getLocationController() : nullptr;
        if (!loc) continue;
        if (amplitudes_ && loc->getSubControllers().size() > 1 && loc->getSubControllers()[1] == amplitudes_)
            loc->replaceSubController(1, c);
        else if (loc->getSubControllers().size() > 1)
            loc->replaceSubController(1, c);
        else
            loc->addSubController(c);
        refreshLocation(loc);
    }
    amplitudes_ = c;
}

void ModalObject::attachController(unsigned mode, Controller* frequency, Controller* loss, Controller* amplitude)
{
    for (ModeParameterController* p : modeParameters_) {
        if (p->getMode() != int(mode)) continue;
        if (frequency) p->setFreq(frequency);
        if (loss) p->setLoss(loss);
        return;
    }
    if (mode >= getNumModes()) {
        if (context_) context_->messages().print(2, "ignoring the attach to mode %i", int(mode));
        return;
    }
    if (!frequency && !loss && !amplitude) return;
    ModeParameterController* made = nullptr;
    if (frequency || loss) {
        std::vector<Controller*> in{frequency ? frequency : new NullController(), loss ? loss : new NullController()};
        made = new ModeParameterController(this, int(mode), in);
        modeParameters_.push_back(made);
    }
    if (amplitude) {
        bool fresh = false;
        if (!amplitudes_) {
            amplitudes_ = new ModeAmplitudeController(getNumModes());
            fresh = true;
        }
        if (auto* m = dynamic_cast<ModeAmplitudeController*>(amplitudes_)) {
            m->attach(int(mode), amplitude);
            for (std::size_t i = 1; i < accesses_.size(); ++i) {
                Controller* loc = accesses_[i] ? accesses_[i]->getLocationController() : nullptr;
                if (!loc) continue;
                if (fresh) loc->addSubController(amplitudes_);
                refreshLocation(loc);
                context_->registry().registerController(loc);
            }
        }
    }
    if (made)
        for (std::size_t i = 1; i < accesses_.size(); ++i)
            if (accesses_[i] && accesses_[i]->getLocationController())
                accesses_[i]->getLocationController()->addSubController(made);
}

} // namespace Pherin
