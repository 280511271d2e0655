/*
 * Keeps the state and bookkeeping shared by resonator objects: modal position and speed vectors,
 * coefficient controllers, and the force chains that feed them. A constructor makes the state and
 * registers the object; records then join a chain inactive and are switched in by activateForce.
 * In a sample, addForces has gatherForces turn the active records into parallel lists of weights
 * and mode vectors, then adds them to the state in one call. Membership of the run list follows
 * two flags, frozen and hybrid part, which are not set together.
 */
#include "objects/Object.h"

#include "connections/Access.h"
#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/MessageManager.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "objects/ModalControllers.h"
#include "objects/Vector.h"

#include <algorithm>
#include <type_traits>

namespace Pherin {

// records and links grow together, so a slot number means the same record in both. The first
// append answers 1, since slot 0 is the empty head. The scratch lists get room for the whole chain
// here, which lets gatherForces fill them without allocating.
int ForceChain::append(Access* a)
{
    records.push_back(a);
    links.appendInactive();
    const std::size_t n = records.size();
    weights.assign(n, 0.0);
    weightsFloat.assign(n, 0.0f);
    inputs.assign(n, nullptr);
    return int(n - 1);
}

Object::Object() : Object(CurrentContext) {}

Object::Object(Context* ctx) : Root(ctx)
{
    if (!context_) return;
    position_ = context_->newVector();
    speed_ = context_->newVector();
    auxiliaryState_ = context_->newVector();
    positionLow_ = context_->newVector();
    speedLow_ = context_->newVector();
    positionCoefficients_ = own(new Controller(context_, 0));
    speedCoefficients_ = own(new Controller(context_, 0));
    omegaSquaredInv_ = own(new Controller(context_, 0));
    normalization_ = own(new Controller(context_, 1));
    normalization_->getValue()->set(0, 1.0); // unscaled until the modes say otherwise
    context_->registry().registerObject(this);
}

// The delegated constructor has already made and registered default coefficient controllers; the
// given ones only replace the pointers. A null argument keeps the default, and the given
// controllers are not registered here.
Object::Object(Controller* positionCoefficients, Controller* speedCoefficients) : Object(CurrentContext)
{
    if (!context_) return;
    if (positionCoefficients) positionCoefficients_ = positionCoefficients;
    if (speedCoefficients) speedCoefficients_ = speedCoefficients;
}

// Both objects point to the same controllers afterwards, so a change of coefficients reaches both.
// frozen_ and hybridPart_ start false even when the copied object has one of them set.
Object::Object(const Object& other) : Root(other.context_)
{
    if (!context_) return;
    sharesModalData = true;
    position_ = context_->newVector(other.position_);
    speed_ = context_->newVector(other.speed_);
    auxiliaryState_ = context_->newVector(other.auxiliaryState_);
    positionLow_ = context_->newVector(other.positionLow_);
    speedLow_ = context_->newVector(other.speedLow_);
    lowModes_ = other.lowModes_;
    positionCoefficients_ = other.positionCoefficients_;
    speedCoefficients_ = other.speedCoefficients_;
    omegaSquaredInv_ = other.omegaSquaredInv_;
    pitchController_ = other.pitchController_;
    lossesController_ = other.lossesController_;
    normalization_ = other.normalization_;
    context_->registry().registerObject(this);
}

Object* Object::clone()
{
    if (context_) context_->errors().error(28);
    return nullptr;
}

// The records are told first, while the object is still whole. The controllers are left alone,
// since those made through own belong to the registry.
Object::~Object()
{
    for (Access* a : accesses_)
        if (a) a->detachObject(this);
    for (ForceChain* chain : {&known_, &unknown_})
        for (Access* a : chain->records)
            if (a) a->detachObject(this);
    delete position_;
    delete speed_;
    delete auxiliaryState_;
    delete positionLow_;
    delete speedLow_;
    // The registry's clear deletes objects and then resets its lists; an
    // object deleted on its own leaves a hole that the walk skips.
    if (!context_) return;
    auto& list = context_->registry().objects();
    // Index 0 means not registered, and the identity test keeps this object from clearing a slot
    // that holds another one.
    if (index_ > 0 && index_ < list.size() && list[index_] == this) {
        context_->registry().objectRunList().deactivate(int(index_));
        list[index_] = nullptr;
    }
}

Controller* Object::own(Controller* c)
{
    if (c && context_) context_->registry().registerController(c);
    return c;
}

std::vector<Root*> Object::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = Root::getDependents(all);
    // The list all is shared by the whole walk: a root already in it is skipped, so a controller
    // reached by two paths is not walked again once listed.
    auto append = [&](Root* r) {
        if (!r || std::find(all.begin(), all.end(), r) != all.end()) return;
        std::vector<Root*> sub = r->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    };
    append(positionCoefficients_);
    append(speedCoefficients_);
    append(omegaSquaredInv_);
    append(normalization_);
    for (std::size_t i = 1; i < accesses_.size(); ++i) append(accesses_[i]);
    append(pitchController_);
    append(lossesController_);
    return result;
}

void Object::nullify()
{
    ++stateWrites_;
    if (position_) position_->nullify();
    if (speed_) speed_->nullify();
}

double Object::getPhysical(int parameter)
{
    (void)parameter;
    if (context_) context_->errors().error(34);
    return 0.0;
}

void Object::attachPitchController(int parameter, Controller* c)
{
    (void)parameter;
    (void)c;
    if (context_) context_->errors().error(129);
}

Vector* Object::getPositionCoefficients() const
{
    return positionCoefficients_ ? positionCoefficients_->getValue() : nullptr;
}

Vector* Object::getSpeedCoefficients() const { return speedCoefficients_ ? speedCoefficients_->getValue() : nullptr; }

Vector* Object::getOmegaSquaredInv() const { return omegaSquaredInv_ ? omegaSquaredInv_->getValue() : nullptr; }

void Object::print()
{
    if (context_) context_->messages().print(16, "%s object\n", getClassName());
}

// The hybrid and frozen flags exclude each other, as entering either state is refused while one of
// them is set. That lets leaveHybrid and unfreeze put the object back into the run list without
// asking about the other flag.
bool Object::enterHybrid()
{
    if (frozen_ || hybridPart_ || !context_) return false;
    hybridPart_ = true;
    context_->registry().objectRunList().deactivate(int(index_));
    return true;
}

void Object::leaveHybrid()
{
    if (!hybridPart_ || !context_) return;
    hybridPart_ = false;
    context_->registry().objectRunList().activate(int(index_));
}

void Object::freeze()
{
    if (frozen_ || hybridPart_ || !context_) return;
    frozen_ = true;
    context_->registry().objectRunList().deactivate(int(index_));
    context_->outputs().disactivate(this);
    resetDynamics(); // a frozen object restarts from rest
}

void Object::unfreeze()
{
    if (!frozen_ || hybridPart_ || !context_) return;
    frozen_ = false;
    context_->registry().objectRunList().activate(int(index_));
    context_->outputs().activate(this);
}

// The slot is compared with the record itself, so a record that is not in this chain, or still has
// index 0, changes nothing.
void Object::activateForce(Access* record)
{
    ForceChain& chain = record->isKnownForce() ? known_ : unknown_;
    const int i = record->getIndex();
    if (i > 0 && std::size_t(i) < chain.records.size() && chain.records[std::size_t(i)] == record)
        chain.links.activate(i);
}

void Object::disactivateForce(Access* record)
{
    ForceChain& chain = record->isKnownForce() ? known_ : unknown_;
    const int i = record->getIndex();
    if (i > 0 && std::size_t(i) < chain.records.size() && chain.records[std::size_t(i)] == record)
        chain.links.deactivate(i);
}

void Object::immediateUpdateAccesses()
{
    for (std::size_t i = 1; i < accesses_.size(); ++i) {
        Access* a = accesses_[i];
        if (a) refreshLocation(a->getLocationController());
    }
}

void Object::perturbateSpeed()
{
    if (!speed_ || !context_) return;
    ++stateWrites_;
    const double r = double(context_->random().next()) / 32767.0;
    // The amount scales with the norm, so an object with zero speed stays at rest. With a draw of
    // 32767 and a norm of 2, r is 1 and each speed gains 0.5 * 1e-9 * 2 = 1e-9.
    speed_->add((r - 0.5) * 1e-9 * speed_->norm());
}

namespace {
// Ties a precision to its vector class and its scratch list, so that the force sum is written once
// for both.
template <class T> struct Form;
template <> struct Form<double> {
    using V = DoubleVector;
    static double* weights(ForceChain& c) { return c.weights.data(); }
};
template <> struct Form<float> {
    using V = FloatVector;
    static float* weights(ForceChain& c) { return c.weightsFloat.data(); }
};
} // namespace

template <class T> unsigned Object::gatherForces(ForceChain& chain, bool reversed)
{
    const unsigned m = unsigned(chain.count());
    if (m == 0) return 0;
    T* w = Form<T>::weights(chain);
    Vector** in = chain.inputs.data();
    const std::vector<double>& F = context_->connections().forces();
    const unsigned n = position_->size();
    if (n == 0 || positionCoefficients_->getDimension() != n) return 0;
    unsigned j = 0, skipped = 0;
    chain.links.walk([&](std::size_t q) {
        Access* a = chain.records[q];
        Vector* phi = a->getLocationController()->getValue();
        if (phi->size() != n) {
            ++skipped;
            return;
        }
        // In reverse the lists are filled from the end. With three active records of which one is
        // skipped, the two used ones land in places 2 and 1, and place 0 holds nothing of this
        // sample.
        const unsigned k = reversed ? m - 1 - j : j;
        w[k] = T(F[std::size_t(a->getForceSlot())] * a->getSignValue());
        in[k] = phi;
        ++j;
    });
    // Closes the gap at the front, because addForces reads from place 0. In the example above
    // place 1 moves to 0 and place 2 to 1; the rising loop reads each place before it is
    // overwritten.
    if (reversed && skipped) {
        for (unsigned k = 0; k < j; ++k) {
            w[k] = w[k + skipped];
            in[k] = in[k + skipped];
        }
    }
    return j;
}

template <class T> void Object::addForces(ForceChain& chain, bool reversed)
{
    const unsigned j = gatherForces<T>(chain, reversed);
    if (j == 0) return;
    using V = typename Form<T>::V;
    // In float the sums carry what they round off into the low parts of the state.
    const bool low = std::is_same_v<T, float> && positionLow_ && speedLow_ && positionLow_->size() == position_->size() &&
                     speedLow_->size() == position_->size();
    // The cast holds only when T matches the precision the state vectors were made in, which the
    // caller must see to. Null low parts mean a plain sum.
    static_cast<V*>(position_)->special_multiplyAdd(speed_, positionCoefficients_->getValue(),
                                                    speedCoefficients_->getValue(), j, Form<T>::weights(chain),
                                                    chain.inputs.data(), low ? positionLow_ : nullptr,
                                                    low ? speedLow_ : nullptr, lowModes_);
}

// The template bodies live in this source file, so subclasses compiled elsewhere link to these
// instances; another number type would need its own lines.
template void Object::addForces<double>(ForceChain&, bool);
template void Object::addForces<float>(ForceChain&, bool);
template unsigned Object::gatherForces<double>(ForceChain&, bool);
template unsigned Object::gatherForces<float>(ForceChain&, bool);

} // namespace Pherin
