/*
 * Keeps each controller's value vector and a graph linked both ways: taking an input also enters
 * this controller among that input's listeners. Changes travel along the listeners, where
 * announceChange() marks the direct ones for update and wakes those that are frozen. Freezing
 * takes a registered controller off the run list and unfreezing puts it back, while the flag alone
 * changes for an unregistered one. Substitution walks the same graph and ends by giving the
 * replacement the old controller's registry slot and listeners.
 */
#include "controllers/Controller.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "core/TimeManager.h"
#include "objects/StorageEpoch.h"
#include "objects/Vector.h"

#include <algorithm>

namespace Pherin {

namespace {
// Without a context (none current on this thread) the value is a double vector
// and the controller stays unregistered.
Vector* makeValue(Context* ctx, unsigned dimension)
{
    return ctx ? ctx->newVector(dimension) : new DoubleVector(dimension);
}
} // namespace

Controller::Controller(unsigned dimension) : Root()
{
    value_ = makeValue(context_, dimension);
}

Controller::Controller(Context* ctx, unsigned dimension) : Root(ctx)
{
    value_ = makeValue(context_, dimension);
}

Controller::Controller(unsigned dimension, std::vector<Controller*>& inputs) : Controller(dimension)
{
    // The whole list is checked before anything is attached, so one null leaves the controller
    // with no inputs at all, not with the first few.
    if (std::find(inputs.begin(), inputs.end(), nullptr) != inputs.end()) {
        if (context_) context_->error(15);
        return;
    }
    for (Controller* c : inputs) Controller::addSubController(c);
}

Controller::Controller(unsigned dimension, Controller* a) : Controller(dimension)
{
    Controller::addSubController(a);
}

Controller::Controller(unsigned dimension, Controller* a, Controller* b) : Controller(dimension, a)
{
    Controller::addSubController(b);
}

Controller::Controller(unsigned dimension, Controller* a, Controller* b, Controller* c)
    : Controller(dimension, a, b)
{
    Controller::addSubController(c);
}

Controller::Controller(unsigned dimension, Controller* a, Controller* b, Controller* c, Controller* d)
    : Controller(dimension, a, b, c)
{
    Controller::addSubController(d);
}

Controller::~Controller()
{
    if (context_) context_->registry().unregisterController(this);
    delete value_;
}

Vector* Controller::makeVector(unsigned n) const { return makeValue(context_, n); }

void Controller::registerSelf(const char* name, bool force)
{
    if (context_) context_->registry().registerController(this, name, force);
}

double Controller::sampleRate() const { return context_ ? context_->time().getSampleRate() : 44100.0; }

std::int64_t Controller::sampleIndex() const { return context_ ? context_->time().getStep() : 0; }

int Controller::samplesFor(double seconds) const
{
    // At 44100, 0.01 s gives 441.5 and so 441. The bounds are tested before the cast because
    // converting an out-of-range double to int is undefined; NaN fails its own equality test. The
    // upper cap stays one below kNeverBreaks, so a very long time is not mistaken for no break.
    const double d = seconds * sampleRate() + 0.5;
    if (!(d == d)) return 0;
    if (d >= double(kNeverBreaks - 1)) return kNeverBreaks - 1;
    if (d <= -double(kNeverBreaks)) return -kNeverBreaks;
    return int(d);
}

std::vector<Root*> Controller::getDependents(std::vector<Root*>& visited)
{
    visited.push_back(this);
    std::vector<Root*> result{this};
    for (Controller* c : subControllers_) {
        if (c == this) continue;
        std::vector<Root*> sub = c->getDependents(visited);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

void Controller::attachListener(Controller* listener)
{
    // An input used twice by the same controller still lists it once, so a change notifies it
    // once.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void Controller::addSubController(Controller* input)
{
    storageMoved();
    subControllers_.push_back(input);
    input->attachListener(this);
}

void Controller::replaceSubController(int index, Controller* input)
{
    storageMoved();
    subControllers_[std::size_t(index)] = input;
    input->attachListener(this);
}

void Controller::resize(int dimension)
{
    value_->resize(unsigned(dimension), true);
    needsUpdate_ = true;
}

bool Controller::isMeasurer() const
{
    for (Controller* c : subControllers_)
        if (c != this && c->isMeasurer()) return true;
    return false;
}

void Controller::announceChange()
{
    // This controller wakes its whole listener tree when frozen; otherwise just direct listeners
    // are woken below.
    if (frozen_) recursiveUnfreeze();
    for (Controller* l : listeners_) {
        if (l->frozen_) l->unfreeze();
        l->needsUpdate_ = true;
    }
}

void Controller::changeBreakpoint(double, const Vector* values)
{
    value_->copyFrom(values);
    announceChange();
}

void Controller::changeBreakpoint(unsigned component, double value)
{
    value_->set(int(component), value);
    announceChange();
}

void Controller::changeBreakpoint(unsigned component, double value, double)
{
    value_->set(int(component), value);
    announceChange();
}

void Controller::freeze()
{
    if (frozen_) return;
    // Index 0 means no registry slot, so there is no run list entry to switch off.
    if (index_ > 0 && context_) context_->registry().controllerRunList().deactivate(int(index_));
    frozen_ = true;
}

void Controller::unfreeze()
{
    if (!frozen_) return;
    if (index_ > 0 && context_) context_->registry().controllerRunList().activate(int(index_));
    frozen_ = false;
}

void Controller::recursiveFreeze()
{
    freeze();
    // A listener with breaks of its own must keep running, so the freeze stops there and does not
    // reach what lies behind it.
    for (Controller* l : listeners_)
        if (l != this && l->samplesToNextBreak() == -1) l->recursiveFreeze();
}

void Controller::recursiveUnfreeze()
{
    unfreeze();
    // Waking has no such condition, and it goes on through listeners that are already awake.
    for (Controller* l : listeners_)
        if (l != this) l->recursiveUnfreeze();
}

void Controller::detachFromInputs()
{
    // An input that appears twice is handled twice; the second pass finds nothing to erase.
    for (Controller* c : subControllers_)
        if (c != this) c->listeners_.erase(std::remove(c->listeners_.begin(), c->listeners_.end(), this), c->listeners_.end());
}

void Controller::forceRegisteryOfListeners()
{
    if (!context_) return;
    for (Controller* l : listeners_) context_->registry().registerController(l, nullptr, true);
}

void Controller::substitute(Controller* old, Controller* replacement)
{
    for (Controller*& c : subControllers_)
        if (c == old) {
            c = replacement;
            storageMoved();
        }
    for (std::size_t j = 0; j < listeners_.size(); ++j) {
        Controller* l = listeners_[j];
        if (l != this) l->substitute(old, replacement);
        if (l == old) listeners_[j] = replacement;
        else if (l != this) context_->registry().registerController(l, nullptr, false);
    }
    // Calls passed down to listeners end here, so the registry exchange runs just for the call
    // made on the old controller itself.
    if (this != old) return;
    auto& list = context_->registry().controllers();
    auto it = std::find(list.begin() + 1, list.end(), old);
    if (it != list.end()) {
        // With old at p = 5 and the replacement registered at q = 3, the two trade places and old
        // is unregistered from slot 3. The replacement's index becomes 4, which counts on removal
        // moving later entries down by one. With q = 8 the removal happens behind it and its index
        // stays 5.
        const unsigned p = unsigned(it - list.begin());
        const unsigned q = replacement->index_;
        const bool replacementRegistered = q > 0 && q < list.size() && list[q] == replacement;
        list[p] = replacement;
        if (replacementRegistered) {
            list[q] = old;
            index_ = q;
            context_->registry().unregisterController(old);
            replacement->index_ = q < p ? p - 1 : p;
        } else {
            replacement->index_ = p;
        }
        index_ = 0;
    }
    if (frozen_ && !replacement->frozen_) {
        // The flag is raised first because unfreeze() returns at once on an unfrozen controller;
        // this way the replacement's slot is really activated in the run list.
        replacement->frozen_ = true;
        replacement->recursiveUnfreeze();
    }
    replacement->listeners_ = listeners_;
}

} // namespace Pherin
