/*
 * Computes, sample by sample, the motion of tubes with two ends, of first and second order
 * recursive filters, and of an air jet. The tubes and filters split each step in two: freeStep
 * builds the speed from stored past values and the known_ forces, then forcedStep adds what the
 * unknown_ forces contribute and completes the stored history. They therefore need freeStep first
 * and forcedStep second within one time step. Constructors derive impedances, losses, delays and
 * filter coefficients as controllers, so the stepping code reads current values from them. The jet
 * works differently: one freeStep advances its speeds and flows, and shiftFlows then ages the
 * flows for the next step.
 */
#include "objects/WaveGuides.h"

#include "connections/Access.h"
#include "connections/ConnectionManager.h"
#include "controllers/ActionController.h"
#include "controllers/DelayControllers.h"
#include "controllers/DimensionMappingController.h"
#include "controllers/DynamicEnvelopeController.h"
#include "controllers/ExpressionController.h"
#include "controllers/FilterControllers.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/JetReceptivityTable.h"
#include "objects/ModalControllers.h"
#include "objects/Vector.h"
#include "physics/Physical.h"

#include <algorithm>
#include <cmath>

namespace Pherin {

namespace {

// A null or empty controller reads as 0, so callers must guard where they divide by the result.
double first(const Controller* c) { return c && c->getDimension() > 0 ? c->component(0) : 0.0; }

// In the texts passed here, in(k,1) is the first component of the k-th input, counted from 1, so
// the order of inputs has to match the text.
Controller* derived(int dimension, const char* text, std::vector<Controller*> inputs)
{
    return new ExpressionController(dimension, -1.0, text, inputs);
}

Controller* constant(double x) { return new ConstantController(DoubleVector(x)); }

Controller* constant(double x, double y)
{
    // The u suffix selects the constructor that takes a size; a double argument would select the
    // one that takes an element's value, and a plain int would be ambiguous.
    DoubleVector v(2u);
    v.set(0, x);
    v.set(1, y);
    return new ConstantController(v);
}

// A plain controller of n components, registered with the context.
Controller* plain(Context* ctx, unsigned n)
{
    auto* c = new Controller(ctx, n);
    if (ctx) ctx->registry().registerController(c);
    return c;
}

// The copy of component 0 of one input into output component 0.
Controller* firstComponentOf(Controller* source, int dimension)
{
    std::vector<Controller*> inputs{source};
    // One list, for output 0 alone: input 0, component 0. When dimension is 2 the second output
    // has no source listed.
    std::vector<std::vector<int>> lists{{0, 0}};
    return new DimensionMappingController(dimension, inputs, lists);
}

} // namespace

// ---------------------------------------------------------------- base

double WaveGuide::addChainForces(ForceChain& chain, Vector* force)
{
    // Returns the sum of the signed forces of the chain and, when force is given, also adds each
    // one into it, spread by the access's location vector. A force of 3 with sign -1 at location
    // [0, 1] changes the sum by -3 and force[1] by -3. The filters pass a null force because they
    // need the sum alone.
    if (chain.count() == 0 || !context_) return 0.0;
    const std::vector<double>& F = context_->connections().forces();
    double sum = 0.0;
    chain.links.walk([&](std::size_t q) {
        Access* a = chain.records[q];
        if (!a) return;
        const double f = F[std::size_t(a->getForceSlot())] * a->getSignValue();
        // Counted before the location is looked at, so an access without a location still
        // contributes to the sum.
        sum += f;
        const Vector* phi = a->getLocationController() ? a->getLocationController()->getValue() : nullptr;
        if (!phi || !force) return;
        // The shorter of the two vectors bounds the loop, so a location of another dimension
        // cannot write past force.
        const unsigned n = std::min(phi->size(), force->size());
        for (unsigned i = 0; i < n; ++i) force->add(int(i), f * phi->element(int(i)));
    });
    return sum;
}

// Gives position, speed and position coefficients the same dimension n; the earlier contents are
// not asked to be kept. Does nothing without a context.
void WaveGuide::sizeState(unsigned n)
{
    if (!context_) return;
    position_->resize(n, false);
    speed_->resize(n, false);
    positionCoefficients_->resize(int(n));
}

// Maps a coordinate from 0 to 1 onto the nearer tube end as a vector with a single 1: 0.3 gives
// [1, 0] and 0.5 gives [0, 1]. An output of one element can express the first end alone and stays
// 0 for the other.
void WaveGuide::endProjection(const Vector* in, Vector* out)
{
    const double x = in && in->size() > 0 ? in->element(0) : std::nan("");
    // Written as a negated range test so that NaN, which also stands for a missing or empty input,
    // fails it. The error path leaves out untouched.
    if (!(x >= 0.0 && x <= 1.0)) {
        if (context_) context_->errors().error(1);
        return;
    }
    out->zero();
    if (out->size() > 1) out->set(x < 0.5 ? 0 : 1, 1.0);
    else if (out->size() == 1 && x < 0.5) out->set(0, 1.0);
}

// ---------------------------------------------------------------- integer tube

CylindricalTube::CylindricalTube(Controller* length, Controller* radius, Controller* density, Controller* soundSpeed,
                                 Controller* loss)
    : density_(density), soundSpeed_(soundSpeed), radius_(radius), length_(length), loss_(loss)
{
    build();
}

CylindricalTube::CylindricalTube(const CylindricalTube& other)
    : WaveGuide(other), impedancePair_(other.impedancePair_), density_(other.density_),
      soundSpeed_(other.soundSpeed_), radius_(other.radius_), length_(other.length_), loss_(other.loss_),
      twoAlphaImpedancePair_(other.twoAlphaImpedancePair_),
      twoAlphaSquaredImpedancePair_(other.twoAlphaSquaredImpedancePair_), attenuation_(other.attenuation_),
      impedance_(other.impedance_), freeSpeed_(other.freeSpeed_), force_(other.force_)
{
    // The destructor deletes forceNow_, so a copy needs a vector of its own; the controllers in
    // the list above are shared by pointer.
    if (context_) forceNow_ = context_->newVector(other.forceNow_);
}

CylindricalTube::~CylindricalTube() { delete forceNow_; }

// Sizes the state to one element per tube end, then derives the acoustic quantities. A missing
// controller ends the work before impedancePair_ is set, and that is what both steps test before
// running.
void CylindricalTube::build()
{
    if (!context_) return;
    sizeState(2);
    forceNow_ = context_->newVector(2u);
    for (Controller* c : {length_, radius_, density_, soundSpeed_, loss_})
        if (!c) {
            context_->errors().error(kErrInvalidArgumentType, "%s needs its five controllers", getClassName());
            return;
        }
    // Amplitude left after one passage along the tube, exp(-loss * length / speed). Loss 5, length
    // 0.68 and speed 340 give exp(-0.01), about 0.99.
    attenuation_ = derived(1, " exp( -in(1,1) * in(2,1) / in(3,1))", {loss_, length_, soundSpeed_});
    // Characteristic impedance, density * soundSpeed / (pi * radius squared).
    impedance_ = derived(1, "r=in(3,1); s=pi*r*r;in(1,1)*in(2,1)/s", {density_, soundSpeed_, radius_});
    // The local name Yc in this text holds the impedance computed above, repeated once for each
    // end.
    impedancePair_ = derived(2, "Yc=in(1,1);[Yc,Yc]", {impedance_});
    // Factor for a force that has crossed the tube once, 2 * alpha * Z; the expression after it
    // uses alpha squared, for a force that has gone there and back.
    twoAlphaImpedancePair_ =
        derived(2, "two_alpha_Z_c=2*in(1,1)*in(2,1);[two_alpha_Z_c,two_alpha_Z_c]", {attenuation_, impedance_});
    twoAlphaSquaredImpedancePair_ = derived(
        2, "alpha=in(1,1);two_alpha_2_Z_c=2*alpha*alpha*in(2,1);[two_alpha_2_Z_c,two_alpha_2_Z_c]",
        {attenuation_, impedance_});
    // The same controller that forcedStep multiplies the force by, so the immediate response of
    // speed to force has a single source.
    speedCoefficients_ = impedancePair_;
}

// One-way travel time in whole samples, truncated: length 0.34, speed 340 and rate 44100 give
// 44.1, hence 44.
unsigned CylindricalTube::delaySamples() const
{
    const double L = first(length_), c = first(soundSpeed_);
    const double rate = context_ ? context_->time().getSampleRate() : 44100.0;
    const double d = L / c * rate;
    // Also catches NaN, as from a length and a speed that are both 0. At least one sample is
    // needed, because the ring length is a multiple of this value and serves as a divisor.
    if (!(d >= 1.0)) return 1;
    // The cap is applied while the value is still a double, so an infinite or huge delay never
    // reaches the conversion to unsigned.
    return unsigned(std::min(d, kMaxDelaySeconds * rate));
}

// The free speed at an end is alpha times the other end's free speed one passage ago, plus 2 *
// alpha * Z times the force there. Applying that relation twice gives the form used here: the
// end's own speed and force a round trip ago, plus the other end's force one passage ago.
void CylindricalTube::freeStep()
{
    if (!context_ || !impedancePair_) return;
    const double alpha = first(attenuation_);
    const unsigned N = delaySamples();
    // A ring spans a round trip, 2N steps, with two values per step, one for each end.
    const std::size_t g = 2 * std::size_t(N);
    // A new delay: the rings keep their entries where they stand.
    if (ringLength() != g) {
        freeSpeed_.resize(2 * g, 0.0);
        force_.resize(2 * g, 0.0);
    }
    const auto n = std::uint64_t(context_->time().getStep());
    // Slot k still holds the values of step n - 2N until this step overwrites them. With N = 44
    // and n = 100, g is 88 and k is 12, the slot of step 12.
    const std::size_t k = std::size_t(n % g);
    const Vector* twoAZ = twoAlphaImpedancePair_->getValue();
    const Vector* twoA2Z = twoAlphaSquaredImpedancePair_->getValue();
    double v[2];
    for (int e = 0; e < 2; ++e) v[e] = freeSpeed_[2 * k + e] * alpha * alpha + twoA2Z->element(e) * force_[2 * k + e];
    // The slot of N steps ago; g is added first so the unsigned subtraction cannot wrap. With N =
    // 44 and n = 100 this is 144 % 88 = 56.
    const std::size_t back = std::size_t((n + g - N) % g);
    // The ends are crossed: what arrives at one end left the other.
    v[0] += twoAZ->element(1) * force_[2 * back + 1];
    v[1] += twoAZ->element(0) * force_[2 * back];
    for (int e = 0; e < 2; ++e) {
        speed_->set(e, v[e]);
        // Read back from speed_ so that the ring keeps the value as rounded by the vector's own
        // precision. It is stored before forcedStep adds to speed_, because the relation above
        // works on the free part and accounts for forces separately.
        freeSpeed_[2 * k + e] = speed_->element(e);
    }
    // Cleared here and not in forcedStep, which adds the unknown forces on top of the known ones
    // gathered now.
    forceNow_->zero();
    addChainForces(known_, forceNow_);
}

void CylindricalTube::forcedStep()
{
    // force_ has no entries until a freeStep has sized the rings, and without them there is no
    // slot to write.
    if (!context_ || !impedancePair_ || force_.empty()) return;
    addChainForces(unknown_, forceNow_);
    const Vector* Z = impedancePair_->getValue();
    // forceNow_ now holds known and unknown forces together, so the direct response Z * force
    // covers both.
    for (int e = 0; e < 2; ++e) speed_->set(e, Z->element(e) * forceNow_->element(e) + speed_->element(e));
    const std::size_t g = ringLength();
    const std::size_t k = std::size_t(std::uint64_t(context_->time().getStep()) % g);
    // Stores the total force for later reflections. This has to follow freeStep, which still
    // needed the round-trip-old force in the same slot.
    for (int e = 0; e < 2; ++e) force_[2 * k + e] = forceNow_->element(e);
}

void CylindricalTube::attachPitchController(int parameter, Controller* c)
{
    if (!c || !length_) return;
    pitchController_ = new PitchController(this, parameter, c);
    length_->forceRegisteryOfListeners();
}

// Tunes by length alone, as a quarter-wave resonator: L = c / (4 f), so speed 340 and 440 Hz give
// about 0.193. Other parameters are refused with an error.
void CylindricalTube::adjustPitch(double frequency, int parameter)
{
    if (parameter != kPhysLength) {
        if (context_) context_->errors().error(21);
        return;
    }
    const double L = first(soundSpeed_) / (4.0 * frequency);
    // Rejects zero frequency (infinite L), negative frequency and NaN, leaving the length as it
    // was.
    if (!(L > 0.0) || !std::isfinite(L) || !length_) {
        if (context_) context_->errors().error(21, "pitch %g cannot be reached with this parameter", frequency);
        return;
    }
    // The attenuation expression takes length_ as an input too, so retuning affects the loss as
    // well as the delay.
    length_->changeBreakpoint(0u, L);
    if (context_) context_->messages().print(2, "new length = %lf", L);
}

// ---------------------------------------------------------------- fractional tube

CylindricalTubeFractionalDelay::CylindricalTubeFractionalDelay(Controller* length, Controller* radius,
                                                               Controller* density, Controller* soundSpeed,
                                                               Controller* loss)
    : density_(density), soundSpeed_(soundSpeed), radius_(radius), length_(length), loss_(loss)
{
    build();
}

CylindricalTubeFractionalDelay::CylindricalTubeFractionalDelay(const CylindricalTubeFractionalDelay& other)
    : WaveGuide(other), impedancePair_(other.impedancePair_), density_(other.density_),
      soundSpeed_(other.soundSpeed_), radius_(other.radius_), length_(other.length_), loss_(other.loss_),
      twoAlphaImpedance_(other.twoAlphaImpedance_), twoAlphaSquaredImpedancePair_(other.twoAlphaSquaredImpedancePair_),
      attenuation_(other.attenuation_), impedance_(other.impedance_), oneWayDelay_(other.oneWayDelay_),
      twoWayDelay_(other.twoWayDelay_)
{
    if (!context_) return;
    forceNow_ = context_->newVector(other.forceNow_);
    // The copy gets its own feeds and delay lines, so the two tubes do not write into each other's
    // past. twoWayDelay_ is null when the source was built without all its controllers.
    if (twoWayDelay_) makeDelayLines();
}

CylindricalTubeFractionalDelay::~CylindricalTubeFractionalDelay() { delete forceNow_; }

// Derives the same impedances and attenuation as the integer tube, but keeps the delays as
// controllers in seconds, with no rounding to whole samples.
void CylindricalTubeFractionalDelay::build()
{
    if (!context_) return;
    sizeState(2);
    forceNow_ = context_->newVector(2u);
    for (Controller* c : {length_, radius_, density_, soundSpeed_, loss_})
        if (!c) {
            context_->errors().error(kErrInvalidArgumentType, "%s needs its five controllers", getClassName());
            return;
        }
    attenuation_ = derived(1, " exp( -in(1,1) * in(2,1) / in(3,1))", {loss_, length_, soundSpeed_});
    impedance_ = derived(1, "r=in(3,1); s=pi*r*r;in(1,1)*in(2,1)/s", {density_, soundSpeed_, radius_});
    impedancePair_ = derived(2, "Yc=in(1,1);[Yc,Yc]", {impedance_});
    twoAlphaImpedance_ = derived(1, "a=2*in(1,1)*in(2,1);a", {attenuation_, impedance_});
    twoAlphaSquaredImpedancePair_ = derived(2, "b=in(1,1);a=2*b*b*in(2,1);[a,a]", {attenuation_, impedance_});
    Controller* period = constant(context_->time().getSamplePeriod());
    oneWayDelay_ = derived(1, "in(1,1)/in(2,1)", {length_, soundSpeed_, period});
    // Round trip less one sample period: length 0.34, speed 340 and rate 44100 give 0.002 -
    // 0.0000227, about 0.0019773 s.
    twoWayDelay_ = derived(1, "2*in(1,1)/in(2,1) - in(3,1)", {length_, soundSpeed_, period});
    makeDelayLines();
    speedCoefficients_ = impedancePair_;
}

// Each line follows a two-component feed, one component per end, with the round-trip delay.
// freeStep writes the speed feed and forcedStep the force feed.
void CylindricalTubeFractionalDelay::makeDelayLines()
{
    speedFeed_ = plain(context_, 2);
    speedDelayLine_ = new DelayController(twoWayDelay_, speedFeed_);
    forceFeed_ = plain(context_, 2);
    forceDelayLine_ = new DelayController(twoWayDelay_, forceFeed_);
}

// The integer tube's relation, with delay lines in place of rings: their current values supply the
// round-trip terms, and getPastVal on the force line supplies the one-way term.
void CylindricalTubeFractionalDelay::freeStep()
{
    // The force line is the last thing makeDelayLines creates, so testing it covers the other
    // feeds, lines and derived controllers too.
    if (!context_ || !forceDelayLine_) return;
    const double alpha = first(attenuation_);
    const Vector* past = speedDelayLine_->getValue();
    const Vector* pastForce = forceDelayLine_->getValue();
    const Vector* twoA2Z = twoAlphaSquaredImpedancePair_->getValue();
    for (int e = 0; e < 2; ++e)
        speed_->set(e, twoA2Z->element(e) * pastForce->element(e) + past->element(e) * alpha * alpha);
    const double twoAZ = first(twoAlphaImpedance_);
    const Vector* D = forceDelayLine_->getPastVal(first(oneWayDelay_));
    const double d0 = D->element(0), d1 = D->element(1);
    // Crossed as in the integer tube: end 0 receives the force that acted on end 1, and the
    // reverse below.
    speed_->set(0, speed_->element(0) + twoAZ * d1);
    speed_->set(1, speed_->element(1) + twoAZ * d0);
    // Feeds the free part of the speed, before forcedStep adds the direct response; feeding it
    // later would count the force twice.
    speedFeed_->changeBreakpoint(0.0, speed_);
    forceNow_->zero();
    addChainForces(known_, forceNow_);
}

void CylindricalTubeFractionalDelay::forcedStep()
{
    if (!context_ || !forceDelayLine_) return;
    addChainForces(unknown_, forceNow_);
    const Vector* Z = impedancePair_->getValue();
    for (int e = 0; e < 2; ++e) speed_->set(e, Z->element(e) * forceNow_->element(e) + speed_->element(e));
    // The force line receives the total of known and unknown forces, so this comes after both have
    // been gathered.
    forceFeed_->changeBreakpoint(0.0, forceNow_);
}

void CylindricalTubeFractionalDelay::attachPitchController(int parameter, Controller* c)
{
    if (!c || !length_) return;
    pitchController_ = new PitchController(this, parameter, c);
    length_->forceRegisteryOfListeners();
}

void CylindricalTubeFractionalDelay::adjustPitch(double frequency, int parameter)
{
    if (parameter != kPhysLength) {
        if (context_) context_->errors().error(21);
        return;
    }
    // The quarter-wave rule again; both delays and the attenuation depend on length_ and follow
    // the change.
    const double L = first(soundSpeed_) / (4.0 * frequency);
    if (!(L > 0.0) || !std::isfinite(L) || !length_) {
        if (context_) context_->errors().error(21, "pitch %g cannot be reached with this parameter", frequency);
        return;
    }
    length_->changeBreakpoint(0u, L);
    if (context_) context_->messages().print(2, "new length = %lf", L);
}

// ---------------------------------------------------------------- filter objects

BilinearFilterObject::BilinearFilterObject(Controller* coefficients) : coefficients_(coefficients)
{
    if (!context_) return;
    sizeState(1);
    inputHistory_ = context_->newVector(2u);
    // Component 0 is the gain from the current input to the current output, the same factor
    // forcedStep applies to unknown forces.
    if (coefficients_) speedCoefficients_ = firstComponentOf(coefficients_, 1);
}

BilinearFilterObject::BilinearFilterObject(const BilinearFilterObject& other)
    : WaveGuide(other), coefficients_(other.coefficients_)
{
    if (context_) inputHistory_ = context_->newVector(other.inputHistory_);
}

BilinearFilterObject::~BilinearFilterObject() { delete inputHistory_; }

// Adds the dependents of the coefficient controller to the object's own, unless all already lists
// that controller.
std::vector<Root*> BilinearFilterObject::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = Object::getDependents(all);
    if (coefficients_ && std::find(all.begin(), all.end(), coefficients_) == all.end()) {
        std::vector<Root*> more = coefficients_->getDependents(all);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

// The filter has no spatial extent: whatever the coordinate, the projection is 1 on its single
// output.
void BilinearFilterObject::userToObjCoords(int, const Vector*, Vector* out)
{
    out->zero();
    if (out->size() > 0) out->set(0, 1.0);
}

Controller* BilinearFilterObject::makeAccessLocationController(std::vector<Controller*>&) { return constant(1.0); }

// First order recursion y = c0 x + c1 xPrev - c2 yPrev. With c = [0.5, 0.5, -0.9], input 1 after 0
// and last output 2, y is 0.5 + 1.8 = 2.3. Fewer than three coefficients leave the output
// unchanged.
void BilinearFilterObject::freeStep()
{
    if (!inputHistory_ || !coefficients_ || coefficients_->getDimension() < 3) return;
    // Moves the previous input to element 1; the stale value left in element 0 is replaced by the
    // next line.
    inputHistory_->rot_2();
    inputHistory_->set(0, addChainForces(known_, nullptr));
    const Vector* c = coefficients_->getValue();
    // speed_ still holds the last step's complete output when the right side is evaluated, forced
    // part included.
    speed_->set(0, c->element(0) * inputHistory_->element(0) + c->element(1) * inputHistory_->element(1) -
                       c->element(2) * speed_->element(0));
}

// The recursion is linear in the current input, so adding u to the newest input and c0 * u to the
// output gives the same result as if u had been known in freeStep.
void BilinearFilterObject::forcedStep()
{
    if (!inputHistory_ || !coefficients_ || coefficients_->getDimension() < 3 || unknown_.count() == 0) return;
    const double u = addChainForces(unknown_, nullptr);
    inputHistory_->add(0, u);
    speed_->set(0, speed_->element(0) + coefficients_->component(0) * u);
}

// Leaves the filter without coefficients or history; Radiator starts from here and completes the
// setup itself.
BiquadraticFilterObject::BiquadraticFilterObject() = default;

BiquadraticFilterObject::BiquadraticFilterObject(Controller* coefficients) { buildFilter(coefficients); }

BiquadraticFilterObject::BiquadraticFilterObject(const BiquadraticFilterObject& other)
    : WaveGuide(other), coefficients_(other.coefficients_)
{
    if (context_) inputHistory_ = context_->newVector(other.inputHistory_);
}

BiquadraticFilterObject::~BiquadraticFilterObject() { delete inputHistory_; }

// speed_ holds the current and the last output, inputHistory_ the three newest inputs. Without a
// context the coefficients are still recorded but nothing is sized.
void BiquadraticFilterObject::buildFilter(Controller* coefficients)
{
    coefficients_ = coefficients;
    if (!context_) return;
    sizeState(2);
    inputHistory_ = context_->newVector(3u);
    // Two components to match speed_, with a source for the first alone: a force of this step does
    // not change the last output.
    if (coefficients_) speedCoefficients_ = firstComponentOf(coefficients_, 2);
}

std::vector<Root*> BiquadraticFilterObject::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = Object::getDependents(all);
    if (coefficients_ && std::find(all.begin(), all.end(), coefficients_) == all.end()) {
        std::vector<Root*> more = coefficients_->getDependents(all);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

void BiquadraticFilterObject::userToObjCoords(int, const Vector*, Vector* out)
{
    out->zero();
    if (out->size() > 0) out->set(0, 1.0);
}

Controller* BiquadraticFilterObject::makeAccessLocationController(std::vector<Controller*>&)
{
    // Selects the current output, element 0, and ignores element 1, which is the previous one.
    return constant(1.0, 0.0);
}

// Clears past inputs and outputs together; clearing just one would leave the recursion ringing
// from the other.
void BiquadraticFilterObject::resetDynamics()
{
    if (inputHistory_) inputHistory_->zero();
    if (speed_) speed_->zero();
}

// Second order recursion with coefficients ordered b0, b1, b2, a1, a2, where a0 is 1. Fewer than
// five coefficients leave the state as it is.
void BiquadraticFilterObject::freeStep()
{
    if (!inputHistory_ || !coefficients_ || coefficients_->getDimension() < 5) return;
    inputHistory_->rot_3();
    inputHistory_->set(0, addChainForces(known_, nullptr));
    // Swaps the two outputs: element 1 becomes the last output and element 0 holds the one before
    // it until it is overwritten. That is why a1 pairs with element 1 and a2 with element 0 below.
    // With b0 = 1, a1 = -0.5, a2 = 0.25, input 1 and past outputs 2 then 4, the result is 1 + 1 -
    // 1 = 1.
    speed_->rot_2();
    const Vector* c = coefficients_->getValue();
    const Vector* x = inputHistory_;
    speed_->set(0, c->element(1) * x->element(1) + c->element(2) * x->element(2) + c->element(0) * x->element(0) -
                       c->element(3) * speed_->element(1) - c->element(4) * speed_->element(0));
}

void BiquadraticFilterObject::forcedStep()
{
    if (!inputHistory_ || !coefficients_ || coefficients_->getDimension() < 5 || unknown_.count() == 0) return;
    const double u = addChainForces(unknown_, nullptr);
    // Corrects the stored input as well, since the next two steps read it as a past value.
    inputHistory_->add(0, u);
    speed_->set(0, speed_->element(0) + coefficients_->component(0) * u);
}

// ---------------------------------------------------------------- radiator

Radiator::Radiator(Controller* radius, Controller* angle, Controller* gain, Controller* soundSpeed)
    : radius_(radius), angle_(angle), gain_(gain), soundSpeed_(soundSpeed)
{
    if (!context_) return;
    for (Controller* c : {radius, angle, gain, soundSpeed})
        if (!c) {
            context_->errors().error(kErrInvalidArgumentType, "%s needs its four controllers", getClassName());
            // The vectors are still created, while the missing coefficients make both steps return
            // early.
            sizeState(2);
            inputHistory_ = context_->newVector(3u);
            return;
        }
    bandwidthRatio_ = constant(0.5116398733484324);
    // The order is the one adjust reads by index: sound speed, radius, ratio, angle, gain.
    std::vector<Controller*> inputs{soundSpeed, radius, bandwidthRatio_, angle, gain};
    auto* coefficients = new ActionController(5, inputs, &Radiator::adjust, nullptr, nullptr);
    buildFilter(coefficients);
}

// Extends the filter's dependents with the controllers the coefficients are computed from,
// skipping null ones and those already in all.
std::vector<Root*> Radiator::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = BiquadraticFilterObject::getDependents(all);
    for (Root* r : {static_cast<Root*>(radius_), static_cast<Root*>(angle_), static_cast<Root*>(gain_),
                    static_cast<Root*>(soundSpeed_), static_cast<Root*>(bandwidthRatio_)}) {
        if (!r || std::find(all.begin(), all.end(), r) != all.end()) continue;
        std::vector<Root*> more = r->getDependents(all);
        result.insert(result.end(), more.begin(), more.end());
    }
    return result;
}

// Fills the five filter coefficients from the radiator's geometry. The poles have radius r and
// angles plus and minus phi; the numerator G * (g, -1 - g, 1) sums to 0, so a constant input gives
// no steady output.
void Radiator::adjust(Controller* self, void*)
{
    const auto& in = self->getSubControllers();
    Vector* out = self->getValue();
    if (in.size() < 5 || out->size() < 5) return;
    const double c = first(in[0]), a = first(in[1]), ratio = first(in[2]), theta = first(in[3]), gain = first(in[4]);
    const double T = self->getContext() ? self->getContext()->time().getSamplePeriod() : 1.0 / 44100.0;
    // A radius of 0 or a non-finite one would spoil every quotient below; zero coefficients mute
    // the output instead.
    if (!(a != 0.0) || !std::isfinite(a)) {
        out->zero();
        return;
    }
    const double w = 1.3529 * c / a;
    const double phi = ratio * w * T;
    // For positive sound speed and radius r stays below 1, which keeps the poles inside the unit
    // circle. Speed 340, radius 0.01 and rate 44100 give w * T of about 1.043 and r of about
    // 0.408.
    const double r = std::exp(-0.8592 * w * T);
    const double g = 1.0 + 0.8101 * w * T;
    // The angle is in radians: the factor 1 + cos(theta) is 2 at angle 0 and falls to 0 at pi.
    const double S = gain * c * (1.0 + std::cos(theta)) / (6.283185307179586 * T * a * a);
    const double G = S * r * std::sin(phi) / (ratio * w);
    const double values[5] = {g * G, (-1.0 - g) * G, G, -2.0 * r * std::cos(phi), r * r};
    // A sound speed of 0 makes G the quotient 0 / 0; replacing non-finite values by 0 keeps NaN
    // out of the recursion, where it would persist.
    for (int k = 0; k < 5; ++k) out->set(k, std::isfinite(values[k]) ? values[k] : 0.0);
}

// ---------------------------------------------------------------- jet

Jet::Jet(Controller* supplyPressure, Controller* density, Controller* parameter3, Controller* equivalentLength,
         Controller* mouthWidth, Controller* flueHeight, Controller* jetLength, Controller* labiumOffset,
         Controller* jetDriveFactor)
    : supplyPressure_(supplyPressure), density_(density), parameter3_(parameter3), equivalentLength_(equivalentLength),
      mouthWidth_(mouthWidth), flueHeight_(flueHeight), jetLength_(jetLength), labiumOffset_(labiumOffset),
      jetDriveFactor_(jetDriveFactor)
{
    // valid_ is set at the very end, so each early return here leaves a jet whose freeStep does
    // nothing.
    if (!context_) return;
    for (Controller* c : {supplyPressure, density, parameter3, equivalentLength, mouthWidth, flueHeight, jetLength,
                          labiumOffset, jetDriveFactor})
        if (!c) {
            context_->errors().error(kErrInvalidArgumentType, "%s needs its nine controllers", getClassName());
            return;
        }
    if (std::isnan(first(supplyPressure))) {
        context_->errors().error(-1, "invalid number given as intial pressure");
        return;
    }
    sizeState(1);
    thicknessRatio_ = constant(0.39);
    pipePressure_ = plain(context_, 1);
    mouthVelocity_ = plain(context_, 2);
    jetSpeed_ = plain(context_, 2);
    convectionRatio_ = constant(0.7);
    filterInput_ = plain(context_, 1);
    tableRows_ = std::uint32_t(kJetReceptivityRows);
    filterTable_ = plain(context_, 5 * tableRows_);
    // Stops at the end of the velocity range or at the table's last row, whichever comes first;
    // rows beyond that are not filled here. Each row takes five consecutive elements.
    for (std::uint32_t i = 0; double(i) < (tableMaximumVelocity_ - tableMinimumVelocity_) * tableRowsPerUnit_ &&
                              i < tableRows_;
         ++i) {
        // b0, b1, b2, a1, a2 (a0 is 1).
        const double* row = kJetReceptivity[i];
        // Index 3 is skipped because it holds a0.
        const double five[5] = {row[0], row[1], row[2], row[4], row[5]};
        for (int k = 0; k < 5; ++k) filterTable_->getValue()->set(int(5 * i) + k, five[k]);
    }
    filterCoefficients_ = plain(context_, 5);
    // Needed before the first step, because freeStep uses the area for the drive pressure before
    // it refreshes it.
    mouthArea_ = first(jetLength_) * first(mouthWidth_);
    receptivityFilter_ = new BiquadraticFilterController(1, filterCoefficients_, filterInput_);
    DoubleVector one(1.0);
    delayCapacity_ = new DynamicEnvelopeController(1, -1.0, &one, nullptr);
    // The chain is filterInput_, receptivity filter, delay line; freeStep reads the delayed end as
    // the jet's displacement and writes the next input.
    convectionDelayLine_ = new DelayController(delayCapacity_, receptivityFilter_);
    valid_ = true;
}

int Jet::getAccessDimension(int type) const
{
    constexpr int kFoot = 12, kFlueExit = 13, kLabium = 14;
    return type == kFoot || type == kFlueExit || type == kLabium ? 1 : -1;
}

Controller* Jet::getDelayCapacity() const { return delayCapacity_; }

// Advances the two jet speeds, reads the delayed displacement, computes flows and drive pressure,
// then sets the filter's next input and coefficients. Invalid length, density or pressure reports
// an error and leaves the state of the previous step.
void Jet::freeStep()
{
    if (!valid_ || !context_) return;
    Vector* speeds = jetSpeed_->getValue();
    // Uc is driven against the pipe pressure and Uj by the supply alone. Uc sets the flows; Uj
    // sets the convection delay and the table row.
    const double Uc = speeds->element(0), Uj = speeds->element(1);
    const double rho = first(density_), T = context_->time().getSamplePeriod(), l = first(equivalentLength_);
    const double P = first(supplyPressure_);
    // The length divides the time step below; the negated test refuses NaN as well.
    if (!(l >= 1e-16)) {
        context_->errors().error(-1, "the equivalent length of the jet is too close to zero !\n");
        return;
    }
    if (!(rho > 0.0) || !std::isfinite(P)) {
        context_->errors().error(-1, "the density and the pressure of the jet must be positive numbers");
        return;
    }
    const double Pplus = std::max(P, 0.0), p = first(pipePressure_), kappa = T / (l * rho);
    // Explicit Euler step of rho * l * dU/dt = P - rho * U squared / 2. It comes to rest at sqrt(2
    // P / rho), about 28.9 for P = 500 and rho = 1.2.
    const double UjNext = Uj + kappa * (Pplus - 0.5 * rho * Uj * Uj);
    const double UcStep = Uc + kappa * (Pplus - 0.5 * rho * Uc * Uc - p);
    // The flow is not allowed to reverse, and a non-finite step restarts from 0 and not from a
    // value that would stay non-finite.
    const double UcNext = std::isfinite(UcStep) ? std::max(UcStep, 0.0) : 0.0;
    double t = 1.0, u = 0.0;
    if (!(UjNext >= 0.0) || !std::isfinite(UjNext)) {
        speeds->set(0, UcNext);
        speeds->set(1, 0.0);
    } else {
        speeds->set(0, UcNext);
        speeds->set(1, UjNext);
        // A floor of 1 for the delay alone keeps tau finite when the jet is nearly at rest; u
        // keeps the true speed for the table.
        t = std::max(UjNext, 1.0);
        u = UjNext;
    }
    const double W = first(jetLength_), H = first(mouthWidth_), h = first(flueHeight_);
    // Travel time from flue to labium: distance 0.01, ratio 0.7 and speed 20 give about 0.71 ms.
    const double tau = W / (first(convectionRatio_) * t);
    // The capacity is raised with a margin of half of tau and not lowered here, so small changes
    // of speed do not alter it each step.
    if (first(delayCapacity_) < 1.5 * tau) delayCapacity_->changeBreakpoint(0u, 1.5 * tau);
    // Reads within the line as it stands (it grows at its next tick).
    const double eta = convectionDelayLine_->getPastVal(tau)->element(0);
    const double thickness = first(thicknessRatio_);
    const double b = thickness * h;
    // Flow passing one side of the labium. The tanh term runs from 0 to 2, so the flow lies
    // between 0 and 2 * b * H * UcNext, and is half of that when eta equals the offset. A zero b
    // would divide by 0 and gives no flow.
    const double Qj = b != 0.0 ? b * (1.0 + std::tanh((eta - first(labiumOffset_)) / b)) * UcNext * H : 0.0;
    jetFlow_ = std::isfinite(Qj) ? Qj : 0.0;
    // previousJetFlow_ is updated by shiftFlows, which must run once between steps for this to be
    // the change over one sample.
    const double dQ = jetFlow_ - previousJetFlow_;
    driveDistance_ = first(jetDriveFactor_) * W * std::sqrt(W > 0.0 ? 2.0 * h / W : 0.0) * 1.2732395447351628;
    const double rate = context_->time().getSampleRate();
    // dQ * rate is the flow's rate of change. mouthArea_ still has the value of the previous step
    // here, or the constructor's on the first.
    jetDrivePressure_ = mouthArea_ > 0.0 ? driveDistance_ * rho / mouthArea_ * dQ * rate : 0.0;
    if (!std::isfinite(jetDrivePressure_)) jetDrivePressure_ = 0.0;
    flueFlow_ = h * H * UcNext;
    mouthArea_ = W * H;
    const double v = mouthVelocity_->component(0);
    const double drive = ((jetFlow_ - thickness * flueFlow_) * (-0.38) + v * 0.6366197723675814) *
                         (mouthArea_ > 0.0 ? 1.0 / mouthArea_ : 0.0);
    // Written after eta was read, so this drive acts on the displacement through the filter and
    // the delay in later reads.
    filterInput_->getValue()->set(0, std::isfinite(drive) ? drive : 0.0);
    // Row for the current speed. If the minimum were 2 with 4 rows per unit, a speed of 3.3 would
    // give 5.2, so row 5 and elements 25 to 29.
    double row = std::floor((u - tableMinimumVelocity_) * tableRowsPerUnit_);
    // The finite test comes first because NaN passes through clamp, and converting it to an
    // integer is undefined.
    row = std::clamp(std::isfinite(row) ? row : 0.0, 0.0, double(tableRows_ - 1));
    const Vector* table = filterTable_->getValue();
    Vector* coefficients = filterCoefficients_->getValue();
    for (int k = 0; k < 5; ++k) coefficients->set(k, table->element(int(5 * std::uint32_t(row)) + k));
}

// Ages the flows by one step. The older flue flow must be saved before previousFlueFlow_ is
// overwritten, or both would hold the same value.
void Jet::shiftFlows()
{
    flueFlowTwoBack_ = previousFlueFlow_;
    previousFlueFlow_ = flueFlow_;
    previousJetFlow_ = jetFlow_;
}

} // namespace Pherin
