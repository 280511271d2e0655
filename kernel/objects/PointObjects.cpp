/*
 * Builds the modes of small objects with few points: their frequencies, losses and mode shapes.
 * Two kinds take the mode data straight from input controllers; the oscillator and the two-mass
 * kinds derive it in closed form from masses and stiffnesses. Constructors hand the inputs to
 * makeModeComputer, and each compute sizes the modes, fills them, and calls adjustFieldDependents
 * last, once the data is complete. userToObjCoords turns an access location into one weight per
 * point, in the column order compute gives the modal matrix. adjustPitch inverts the frequency
 * formulas and writes the answer into an input controller.
 */
#include "objects/PointObjects.h"

#include "controllers/DynamicEnvelopeController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/TimeManager.h"
#include "objects/Matrix.h"
#include "objects/ModalControllers.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>

namespace Pherin {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Numbers by which getPhysical, setPhysical and adjustPitch name a parameter. In BiTwoMass the
// names ending in 1 concern the second spring.
constexpr int kMass = 6, kConstLoss = 16, kFreqLoss = 15, kSmallMass = 19, kLargeMass = 20, kStiffness = 21,
              kStiffness1 = 22, kFreqLoss1 = 23, kConstLoss1 = 24, kSmallMass1 = 26, kLargeMass1 = 27;

// Lets an input hold fewer values than there are modes or points: what is missing, or a null
// controller, reads as 0.
double componentOr0(const Controller* c, unsigned i)
{
    return (c && i < c->getDimension()) ? c->component(i) : 0.0;
}

// 1/sqrt(x) for a positive finite x, else 0.
double invSqrt(double x) { return (x > 0.0 && std::isfinite(x)) ? 1.0 / std::sqrt(x) : 0.0; }

// sqrt(x)/(2 pi) for a positive finite x, else 0 (a mode at rest).
double hertz(double x) { return (x > 0.0 && std::isfinite(x)) ? std::sqrt(x) / (2.0 * kPi) : 0.0; }

// The mass of a point object read from its first shape value.
double massFromShape(const Matrix* m, unsigned modes)
{
    if (modes == 0 || !m || m->getColumns() == 0) return 0.0;
    const double s = m->element(0, 0);
    return (s > 0.0 && std::isfinite(s)) ? 1.0 / std::sqrt(s) : 0.0;
}

// A pitch must be a positive frequency; the formulas divide by it.
bool pitchUsable(Context* ctx, double f, double denominator)
{
    // The comparisons are all false for a NaN pitch, so it is reported like a zero or negative
    // one.
    if (f > 0.0 && std::isfinite(f) && denominator != 0.0 && std::isfinite(denominator)) return true;
    if (ctx) ctx->errors().error(21, "pitch %g cannot be reached with this parameter", f);
    return false;
}
} // namespace

// ---- single point

SinglePoint::SinglePoint(Controller* modeCount, Controller* frequencies, Controller* losses, Controller* shapes)
    : frequencyInput_(frequencies), lossInput_(losses), shapeInput_(shapes)
{
    modeCountController_ = modeCount;
    std::vector<Controller*> in{modeCount, frequencies, losses, shapes};
    makeModeComputer(in);
    modeCountController_ = modeCount;
}

// No input controllers are set on this path, and compute returns at once while frequencyInput_ is
// null, so it does not overwrite the modes that were read.
SinglePoint::SinglePoint(std::FILE* file)
{
    if (skipPast(file, '@')) initialize(file);
}

// The name argument is ignored; the base receives a fixed one. The other kinds below do the same.
void SinglePoint::save(const char* path, const char*) { SimpleObject::save(path, "un_point"); }

int SinglePoint::getAccessDimension(int type) const { return type == kAccessNormal ? 1 : -1; }

// The location has no effect: there is a single point, and it always gets the full weight of 1.
void SinglePoint::userToObjCoords(int, const Vector*, Vector* out)
{
    out->zero();
    if (out->size() > 0) out->set(0, 1.0);
}

double SinglePoint::getPhysical(int p) { return p == kMass ? massFromShape(modalMatrix_, getNumModes()) : 0.0; }

void SinglePoint::compute(unsigned n)
{
    if (!context_ || !frequencyInput_) return;
    // The frequency input caps the mode count: a request for 10 modes with 4 frequencies gives 4.
    // Losses and shapes do not cap it.
    const unsigned M = std::min(n, frequencyInput_->getDimension());
    resizeModes(M, 1);
    for (unsigned m = 0; m < M; ++m) {
        frequencies_->getValue()->set(int(m), componentOr0(frequencyInput_, m));
        losses_->getValue()->set(int(m), componentOr0(lossInput_, m));
        modalMatrix_->set(m, 0, componentOr0(shapeInput_, m));
    }
    adjustFieldDependents();
}

// ---- multiple points

MultiplePoints::MultiplePoints(Controller* modeCount, Controller* frequencies, Controller* losses,
                               const std::vector<Controller*>& shapes)
    : shapeInputs_(shapes)
{
    build(modeCount, frequencies, losses);
}

// shapeInputs_ must be filled before this runs, because its controllers are passed on as inputs of
// the mode computer. Both constructors see to that.
void MultiplePoints::build(Controller* modeCount, Controller* frequencies, Controller* losses)
{
    frequencyInput_ = frequencies;
    lossInput_ = losses;
    std::vector<Controller*> in{modeCount, frequencies, losses};
    in.insert(in.end(), shapeInputs_.begin(), shapeInputs_.end());
    makeModeComputer(in);
    modeCountController_ = modeCount;
}

// Turns the modes read from the file back into constant input controllers, one shape controller
// per mode with one value per point. The object then has the same inputs as one built from
// controllers, so compute can work on it. Anything but a 1 from initialize ends the construction
// before that.
MultiplePoints::MultiplePoints(std::FILE* file)
{
    if (!skipPast(file, '@') || initialize(file) != 1 || !context_) return;
    const unsigned M = getNumModes();
    const unsigned P = getNumPoints();
    DoubleVector f(M), g(M), row(P);
    for (unsigned m = 0; m < M; ++m) {
        f.set(int(m), frequencies_->component(m));
        g.set(int(m), losses_->component(m));
    }
    for (unsigned m = 0; m < M; ++m) {
        for (unsigned p = 0; p < P; ++p) row.set(int(p), modalMatrix_->element(m, p));
        shapeInputs_.push_back(new ConstantController(row));
    }
    // The cast to double matters: it gives a vector holding the value M, whereas DoubleVector f(M)
    // above makes one with M entries.
    build(new ConstantController(DoubleVector(double(M))), new ConstantController(f), new ConstantController(g));
}

std::vector<Root*> MultiplePoints::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = SimpleObject::getDependents(all);
    std::vector<Controller*> more{frequencyInput_, lossInput_};
    more.insert(more.end(), shapeInputs_.begin(), shapeInputs_.end());
    for (Controller* c : more) {
        if (!c || std::find(all.begin(), all.end(), static_cast<Root*>(c)) != all.end()) continue;
        std::vector<Root*> sub = c->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

void MultiplePoints::save(const char* path, const char*) { SimpleObject::save(path, "MultiplePoints"); }

int MultiplePoints::getAccessDimension(int type) const
{
    return (type == kAccessNormal || type == kAccessLong) ? 1 : -1;
}

// Spreads a location u in 0..1 over the two points around it, with weights that sum to 1. With 5
// points and u = 0.6, x is 2.4 and k is 2, so point 2 gets 0.6 and point 3 gets 0.4. At u = 1, x
// is 4 and point 4 alone gets 1.
void MultiplePoints::userToObjCoords(int, const Vector* in, Vector* out)
{
    out->zero();
    // Bit 0 says that the support fields list the nonzero entries. It is cleared first so that an
    // early return does not leave it set for an earlier location.
    out->hintFlags &= ~1u;
    const unsigned P = std::min(getNumPoints(), out->size());
    if (P == 0 || in->size() == 0) return;
    const double u = in->element(0);
    // The negated form also turns away NaN, which must not reach the conversion to unsigned below.
    if (!(u >= 0.0 && u <= 1.0)) {
        if (context_) context_->errors().error(1, "value is %lf", u);
        return;
    }
    const double x = u * double(P - 1);
    const unsigned k = std::min(unsigned(std::floor(x)), P - 1);
    const double w = double(k) + 1.0 - x;
    out->set(int(k), w);
    out->hintFlags |= 1u;
    out->supportIndices[0] = int(k);
    if (k < P - 1) {
        out->set(int(k + 1), 1.0 - w);
        out->supportCount = 2;
        out->supportIndices[1] = int(k + 1);
    } else {
        out->supportCount = 1;
    }
}

// The weights of userToObjCoords are linear in the location only between two neighbouring points,
// so a ramp of weights may not run across a point. With 5 points, a move from 0.3 to 0.9 over 100
// samples goes from 1.2 to 3.6 in point units; the next point is 0.8 away, which gives trunc(0.8 *
// 100 / 2.4) = 33 samples.
int MultiplePoints::limitInterpolation(const Vector*, const Vector*, int samples, Controller* location, int type)
{
    if (type != kAccessLong || !location || location->getSubControllers().empty() || samples <= 0) return samples;
    Controller* user = location->getSubControllers()[0];
    const double L = double(getNumPoints()) - 1.0;
    if (L <= 0.0 || user->getDimension() == 0) return samples;
    const double uL = user->component(0) * L;
    const double eL = user->valueSamplesFromNow(unsigned(samples))->element(0) * L;
    // Both ends lie in the same interval, or a value is not finite: there is no point to stop at.
    if (!std::isfinite(uL) || !std::isfinite(eL) || std::floor(eL) == std::floor(uL)) return samples;
    // Cut the ramp where it reaches the next point in its direction.
    double d;
    if (eL > uL) {
        d = std::floor(uL) + 1.0 - uL;
    } else {
        d = uL - std::floor(uL);
        // A downward ramp that starts exactly on a point has the whole interval below it to cross.
        if (d == 0.0) d = 1.0;
    }
    const double h = std::trunc(d * samples / std::fabs(eL - uL));
    // At least one sample is granted, so that a ramp starting very near a point still moves on.
    return int(std::clamp(h, 1.0, double(samples)));
}

double MultiplePoints::getPhysical(int p) { return p == kMass ? massFromShape(modalMatrix_, getNumModes()) : 0.0; }

void MultiplePoints::compute(unsigned n)
{
    if (!context_ || !frequencyInput_) return;
    // No more modes than there are shape controllers; missing values read as 0.
    const unsigned M = std::min({n, frequencyInput_->getDimension(), unsigned(shapeInputs_.size())});
    // The first shape controller sets the number of points for all modes.
    const unsigned P = shapeInputs_.empty() ? 0 : shapeInputs_[0]->getDimension();
    // Taken before resizeModes, which changes the counts. The loop at the end reads shapes only
    // for rows from M0 on: growing from 3 to 5 modes fills rows 3 and 4.
    const unsigned M0 = std::min(ModalObject::getNumModes(), modalMatrix_->getRows());
    resizeModes(M, P);
    for (unsigned m = 0; m < M; ++m) {
        frequencies_->getValue()->set(int(m), componentOr0(frequencyInput_, m));
        losses_->getValue()->set(int(m), componentOr0(lossInput_, m));
    }
    for (unsigned m = M0; m < M; ++m)
        for (unsigned p = 0; p < P; ++p) modalMatrix_->set(m, p, componentOr0(shapeInputs_[m], p));
    adjustFieldDependents();
}

// ---- harmonic oscillator

HarmonicOscillator::HarmonicOscillator(Controller* mass, Controller* stiffness, Controller* freqLoss,
                                       Controller* constLoss)
    : SimpleObject(constLoss, freqLoss), massInput_(mass), stiffnessInput_(stiffness)
{
    physicalParameters_ = {kMass, kStiffness};
    // The first computation is made here, before the mode computer exists. The requested mode
    // count is ignored by compute, since this object has exactly one mode.
    compute(1);
    std::vector<Controller*> in{mass, stiffness};
    makeModeComputer(in);
}

void HarmonicOscillator::save(const char* path, const char*) { SimpleObject::save(path, "HarmonicOscillator"); }

int HarmonicOscillator::getAccessDimension(int type) const { return type == kAccessNormal ? 1 : -1; }

void HarmonicOscillator::userToObjCoords(int, const Vector*, Vector* out)
{
    out->zero();
    if (out->size() > 0) out->set(0, 1.0);
}

double HarmonicOscillator::getPhysical(int p)
{
    if (p == kMass) return first(massInput_);
    if (p == kStiffness) return first(stiffnessInput_);
    return SimpleObject::getPhysical(p);
}

void HarmonicOscillator::setPhysical(int p, double x)
{
    if (p == kMass && massInput_) massInput_->changeBreakpoint(0u, x);
    else if (p == kStiffness && stiffnessInput_) stiffnessInput_->changeBreakpoint(0u, x);
    else SimpleObject::setPhysical(p, x);
}

// With m = 0.01 and k = 1000, k/m is 1e5 and f is about 50.3 Hz, and the shape value is
// 1/sqrt(0.01) = 10. A mass that is zero or negative gives frequency 0 and shape 0.
void HarmonicOscillator::compute(unsigned)
{
    if (!context_) return;
    const double m = first(massInput_);
    const double k = first(stiffnessInput_);
    resizeModes(1, 1);
    const double f = m > 0.0 ? hertz(k / m) : 0.0;
    frequencies_->changeBreakpoint(0u, f);
    // The base was given the constant loss first and the frequency loss second, and they are read
    // back in that order. A missing one counts as 0.
    const auto& loss = lossesController_ ? lossesController_->getSubControllers() : std::vector<Controller*>{};
    const double constLoss = loss.size() > 0 ? first(loss[0]) : 0.0;
    const double freqLoss = loss.size() > 1 ? first(loss[1]) : 0.0;
    // The factor 1e-6 makes the frequency loss a coefficient of f squared in kHz. With f near 50.3
    // Hz, a constant loss of 1 and a frequency loss of 10, this is pi * (1 + 0.0253), about 3.22.
    losses_->changeBreakpoint(0u, kPi * (constLoss + f * f * 1e-6 * freqLoss));
    modalMatrix_->set(0, 0, invSqrt(m));
    adjustFieldDependents();
}

HarmonicOscillator::HarmonicOscillator(std::FILE* file)
{
    if (file && skipPast(file, '@')) initialize(file);
}

MonoTwoMass::MonoTwoMass(std::FILE* file)
{
    if (file && skipPast(file, '@')) initialize(file);
}

BiTwoMass::BiTwoMass(std::FILE* file)
{
    if (file && skipPast(file, '@')) initialize(file);
}

// Solves w^2 = k/m for the chosen parameter while the other one is held. For 100 Hz, w^2 is about
// 394784, so a mass of 0.01 needs a stiffness of about 3948. Only the input controller is written
// here; the modes are not touched directly.
void HarmonicOscillator::adjustPitch(double f, int p)
{
    if (!massInput_ || !stiffnessInput_) {
        if (context_) context_->errors().error(21, "an object read from a file has no parameters to adjust");
        return;
    }
    const double w2 = (2.0 * kPi * f) * (2.0 * kPi * f);
    if (p == kMass) {
        if (!pitchUsable(context_, f, w2)) return;
        const double m = first(stiffnessInput_) / w2;
        massInput_->changeBreakpoint(0u, m);
        context_->messages().print(2, "new mass = %lf", m);
    } else if (p == kStiffness) {
        if (!pitchUsable(context_, f, w2)) return;
        const double k = w2 * first(massInput_);
        stiffnessInput_->changeBreakpoint(0u, k);
        context_->messages().print(2, "new stiffness = %lf", k);
    } else if (context_) {
        context_->errors().error(21);
    }
}

void HarmonicOscillator::getAllowedPitchParameters(std::vector<int>& list)
{
    list.push_back(kMass);
    list.push_back(kStiffness);
}

// ---- two masses on one spring

MonoTwoMass::MonoTwoMass(Controller* smallMass, Controller* largeMass, Controller* stiffness, Controller* freqLoss,
                         Controller* constLoss)
    : SimpleObject(constLoss, freqLoss), smallMassInput_(smallMass), largeMassInput_(largeMass),
      stiffnessInput_(stiffness), freqLossInput_(freqLoss), constLossInput_(constLoss)
{
    // The same order as the physical inputs in the list below, which has the mode count in front.
    physicalParameters_ = {kSmallMass, kLargeMass, kStiffness};
    if (!context_) return;
    auto* count = new ConstantController(DoubleVector(2.0));
    std::vector<Controller*> in{count, smallMass, largeMass, stiffness};
    makeModeComputer(in);
    modeCountController_ = count;
}

void MonoTwoMass::save(const char* path, const char*) { SimpleObject::save(path, "MonoTwoMass"); }

int MonoTwoMass::getAccessDimension(int type) const { return type == kAccessTrans0 ? 1 : -1; }

// Column 0 belongs to the large mass and column 1 to the small one, so u = 0 is on the large mass
// and u = 1 on the small one. The value is not limited: outside 0..1 one weight turns negative.
void MonoTwoMass::userToObjCoords(int, const Vector* in, Vector* out)
{
    out->zero();
    if (out->size() < 2 || in->size() == 0) return;
    const double u = in->element(0);
    out->set(0, 1.0 - u);
    out->set(1, u);
}

double MonoTwoMass::getPhysical(int p)
{
    if (p == kMass) return first(smallMassInput_) + first(largeMassInput_);
    return SimpleObject::getPhysical(p);
}

// Mode 0 moves both masses together; mode 1 stretches the spring, at w^2 = k * (m1 + m2) / (m1 *
// m2). With m1 = 1, m2 = 3 and k = 3, w^2 is 4 and f1 is about 0.318 Hz.
void MonoTwoMass::compute(unsigned)
{
    if (!context_) return;
    const double m1 = first(smallMassInput_);
    const double m2 = first(largeMassInput_);
    const double k = first(stiffnessInput_);
    const double M = m1 + m2;
    resizeModes(2, 2);
    const bool massive = m1 > 0.0 && m2 > 0.0;
    const double f1 = massive ? hertz(k * M / (m1 * m2)) : 0.0;
    frequencies_->changeBreakpoint(1u, f1);
    modalMatrix_->set(0, 0, invSqrt(M));
    modalMatrix_->set(0, 1, invSqrt(M));
    // The masses move in opposite directions, each by a share set by the other's mass. For m1 = 1
    // and m2 = 3 the values are about 0.289 and -0.866, and 3 * 0.289^2 + 1 * 0.866^2 = 1: the
    // modal mass is one, as the oscillator equation expects.
    modalMatrix_->set(1, 0, massive ? std::sqrt(m1 / (M * m2)) : 0.0);
    modalMatrix_->set(1, 1, massive ? -std::sqrt(m2 / (M * m1)) : 0.0);
    const auto& loss = lossesController_ ? lossesController_->getSubControllers() : std::vector<Controller*>{};
    // This has to follow the write of f1, because computeLosses reads that frequency back.
    computeLosses(loss.size() > 0 ? first(loss[0]) : 0.0, loss.size() > 1 ? first(loss[1]) : 0.0);
    adjustFieldDependents();
}

// Mode 0 gets the constant loss alone. Dependents are not updated here, so whoever calls this must
// do it afterwards, as compute does.
void MonoTwoMass::computeLosses(double a, double b)
{
    if (!losses_ || losses_->getDimension() < 2) return;
    const double f1 = frequencies_->component(1);
    losses_->changeBreakpoint(0u, kPi * a);
    losses_->changeBreakpoint(1u, kPi * (a + b * f1 * f1 * 1e-6));
}

// ---- two masses on two springs

BiTwoMass::BiTwoMass(Controller* smallMass, Controller* largeMass, Controller* stiffness0, Controller* stiffness1,
                     Controller* freqLoss0, Controller* freqLoss1, Controller* constLoss0, Controller* constLoss1)
    : inputs_{smallMass, largeMass, stiffness0, stiffness1, constLoss0, freqLoss0, constLoss1, freqLoss1}
{
    // The order matches inputs_, where the constant loss comes before the frequency loss although
    // the constructor takes them the other way round. compute and adjustPitch use fixed positions
    // in inputs_, so a change of order must be made in all of these places.
    physicalParameters_ = {kSmallMass, kLargeMass, kStiffness, kStiffness1, kConstLoss, kFreqLoss, kConstLoss1,
                           kFreqLoss1};
    if (!context_) return;
    auto* count = new RedimensionController(this, new ConstantController(DoubleVector(4.0)));
    std::vector<Controller*> in{count};
    in.insert(in.end(), std::begin(inputs_), std::end(inputs_));
    makeModeComputer(in);
    modeCountController_ = count;
}

void BiTwoMass::save(const char* path, const char*) { SimpleObject::save(path, "BiTwoMass"); }

int BiTwoMass::getAccessDimension(int type) const
{
    return (type == kAccessTrans0 || type == kAccessTrans1) ? 1 : -1;
}

// Each direction has its own pair of columns: 0 and 1 for kAccessTrans0, 2 and 3 for
// kAccessTrans1. Within a pair, u runs from the large mass to the small one.
void BiTwoMass::userToObjCoords(int type, const Vector* in, Vector* out)
{
    out->zero();
    if (out->size() < 4 || in->size() == 0) return;
    const double u = in->element(0);
    const int at = type == kAccessTrans1 ? 2 : 0;
    out->set(at, 1.0 - u);
    out->set(at + 1, u);
}

double BiTwoMass::getPhysical(int p)
{
    if (p == kMass) return first(inputs_[0]) + first(inputs_[1]);
    return SimpleObject::getPhysical(p);
}

// The same two masses vibrate in two independent directions, each with its own spring and losses.
// Rows 0 and 1 are the common motion in each direction, and the spring modes follow when they are
// kept.
void BiTwoMass::compute(unsigned n)
{
    if (!context_) return;
    const double m1 = first(inputs_[0]), m2 = first(inputs_[1]);
    const double k0 = first(inputs_[2]), k1 = first(inputs_[3]);
    const double cl0 = first(inputs_[4]), fl0 = first(inputs_[5]);
    const double cl1 = first(inputs_[6]), fl1 = first(inputs_[7]);
    n = std::min(n, 4u);
    if (n < 2) n = 4;
    resizeModes(n, 4);
    // The formulas below divide by the masses and by their sum, so degenerate values take the
    // other branch.
    if (m1 != 0.0 && m2 != 0.0 && std::isfinite(m1) && std::isfinite(m2) && m1 + m2 != 0.0) {
        const double M = m1 + m2;
        const double f0 = hertz(M * k0 / (m1 * m2));
        const double f1 = hertz(M * k1 / (m1 * m2));
        // Half the sample rate, the highest frequency a sampled mode can have: 22050 Hz at a rate
        // of 44100. If both spring modes lie above it, only the two common motions remain.
        const double N = 0.5 * context_->time().getSampleRate();
        int row0 = -1, row1 = -1;
        unsigned D = 2;
        if (f0 <= N) {
            D = 4;
            row0 = 2;
            row1 = 3;
        } else if (f1 <= N) {
            D = 3;
            row1 = 2;
        }
        resizeModes(D, 4);
        // Fetched after the second resize, so that both vectors already have the final count of D
        // modes.
        Vector* freq = frequencies_->getValue();
        Vector* loss = losses_->getValue();
        const double F0 = freq->element(0), F1 = freq->element(1);
        loss->set(0, kPi * (cl0 + fl0 * F0 * F0 * 1e-6));
        loss->set(1, kPi * (cl1 + fl1 * F1 * F1 * 1e-6));
        if (row0 >= 0) {
            freq->set(row0, f0);
            loss->set(row0, kPi * (cl0 + fl0 * f0 * f0 * 1e-6));
        }
        if (row1 >= 0) {
            freq->set(row1, f1);
            loss->set(row1, kPi * (cl1 + fl1 * f1 * f1 * 1e-6));
        }
        // Each mode moves in one direction only, so the entries not written below must be zero;
        // anything left there would couple the two directions.
        modalMatrix_->zero();
        const double Q = invSqrt(M);
        // R is the large mass's share and S the small mass's, of opposite sign. With m1 = 1 and m2
        // = 3, Q is 0.5, R about 0.289 and S about -0.866.
        const double R = (m1 / (m2 * M)) > 0.0 ? std::sqrt(m1 / (m2 * M)) : 0.0;
        const double S = (m2 / (m1 * M)) > 0.0 ? -std::sqrt(m2 / (m1 * M)) : 0.0;
        modalMatrix_->set(0, 0, Q);
        modalMatrix_->set(0, 1, Q);
        modalMatrix_->set(1, 2, Q);
        modalMatrix_->set(1, 3, Q);
        if (row0 >= 0) {
            modalMatrix_->set(unsigned(row0), 0, R);
            modalMatrix_->set(unsigned(row0), 1, S);
        }
        if (row1 >= 0) {
            modalMatrix_->set(unsigned(row1), 2, R);
            modalMatrix_->set(unsigned(row1), 3, S);
        }
    } else {
        resizeModes(2, 4);
        losses_->changeBreakpoint(0u, cl0);
        losses_->changeBreakpoint(1u, cl1);
        modalMatrix_->zero();
        // Without usable masses the shapes are plain ones: each of the two modes moves both points
        // of its direction by the same amount.
        for (auto [r, c] : {std::pair{0u, 0u}, {0u, 1u}, {1u, 2u}, {1u, 3u}}) modalMatrix_->set(r, c, 1.0);
    }
    adjustFieldDependents();
}

// Solves w^2 = k * (m1 + m2) / (m1 * m2) for one parameter, with k0 or k1 chosen by p. With w^2 =
// 4, k0 = 3 and m2 = 3, the small mass is 3 * 3 / (4 * 3 - 3) = 1. Both directions share the
// masses, so tuning one direction through a mass also shifts the other.
void BiTwoMass::adjustPitch(double f, int p)
{
    if (!inputs_[0]) {
        if (context_) context_->errors().error(21, "an object read from a file has no parameters to adjust");
        return;
    }
    const double w2 = (2.0 * kPi * f) * (2.0 * kPi * f);
    const double m1 = first(inputs_[0]), m2 = first(inputs_[1]);
    const double k0 = first(inputs_[2]), k1 = first(inputs_[3]);
    double value = 0.0, denominator = 1.0;
    int input = -1;
    const char* text = nullptr;
    switch (p) {
    case kSmallMass: denominator = w2 * m2 - k0; value = k0 * m2 / denominator; input = 0; text = "new small mass = %lf"; break;
    case kLargeMass: denominator = w2 * m1 - k0; value = k0 * m1 / denominator; input = 1; text = "new large mass = %lf"; break;
    case kStiffness: denominator = m1 + m2; value = w2 * m1 * m2 / denominator; input = 2; text = "new stiffness0 = %lf"; break;
    case kStiffness1: denominator = m1 + m2; value = w2 * m1 * m2 / denominator; input = 3; text = "new stiffness1 = %lf"; break;
    case kSmallMass1: denominator = w2 * m2 - k1; value = k1 * m2 / denominator; input = 0; text = "new small mass = %lf"; break;
    case kLargeMass1: denominator = w2 * m1 - k1; value = k1 * m1 / denominator; input = 1; text = "new large mass = %lf"; break;
    default:
        if (context_) context_->errors().error(21);
        return;
    }
    // The quotient was formed before this test, so a zero denominator has already given an
    // infinity or NaN; nothing is written to the input in that case.
    if (!pitchUsable(context_, f, denominator) || !std::isfinite(value)) return;
    inputs_[input]->changeBreakpoint(0u, value);
    context_->messages().print(2, text, value);
}

// kSmallMass and kSmallMass1 change the same input, as do the two large-mass numbers. They differ
// in the spring whose frequency is to reach the pitch.
void BiTwoMass::getAllowedPitchParameters(std::vector<int>& list)
{
    for (int p : {kSmallMass, kSmallMass1, kLargeMass, kLargeMass1, kStiffness, kStiffness1}) list.push_back(p);
}

} // namespace Pherin
