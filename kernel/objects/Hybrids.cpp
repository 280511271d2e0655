/*
 * Builds one modal object from two simple ones and keeps its normalization in step with the
 * weight. The base constructor takes both parts off the run list, then the melt or mix constructor
 * calls blendParts with its own blend controller type, which swaps in the blended frequencies and
 * losses and sets up the weight's updater. Weight changes arrive through adjustHybridisation,
 * which recomputes the inverse norm from the two parts. The destructor undoes this in order:
 * updaters first, then the parts go back.
 */
#include "objects/Hybrids.h"

#include "connections/ConnectionManager.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "objects/ModalControllers.h"
#include "objects/SimpleObject.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>

namespace Pherin {

namespace {
constexpr int kErrHybridCreation = 63;
constexpr int kErrHybridSave = 48;
constexpr int kErrHybridFunction = 129;
constexpr int kErrPhysicalParameter = 34;
} // namespace

HybridObject::HybridObject(SimpleObject* a, SimpleObject* b, Controller* h)
    : ModalObject(), partA_(a), partB_(b), hybridisation_(h)
{
    if (!context_) return;
    // Clearing both parts makes blendParts, adjustHybridisation and the destructor skip their
    // work, so a refused hybrid stays without modes.
    if (!a || !b || !h || a == b) {
        context_->errors().error(68, "a hybrid needs two different simple objects and a weight");
        partA_ = partB_ = nullptr;
        return;
    }
    // Both parts leave the run list; one already out is reported, and the
    // other is taken out all the same.
    tookA_ = a->enterHybrid();
    // Each result is kept so that the destructor gives back just the parts this hybrid took; one
    // that was already out stays out.
    tookB_ = b->enterHybrid();
    if (!tookA_ || !tookB_) context_->errors().error(kErrHybridCreation);
}

HybridObject::~HybridObject()
{
    if (!context_) return;
    PherinManager& registry = context_->registry();
    // The controllers that call back into this object go with it.
    for (Controller** c : {&hybridisationUpdater_, &coefficientUpdater_}) {
        // The registry is asked first because an updater may already have been deleted elsewhere,
        // which would leave this pointer dangling.
        if (*c && registry.exists(*c)) {
            (*c)->detachFromInputs();
            delete *c;
        }
        *c = nullptr;
    }
    if (tookA_ && partA_ && registry.exists(partA_)) partA_->leaveHybrid();
    if (tookB_ && partB_ && registry.exists(partB_)) partB_->leaveHybrid();
}

// Runs from the derived constructors, since they know the blend type. The new blends must exist
// before the old controllers are deleted, and the mode count is read from the blend because a melt
// and a mix differ in size.
template <class Blend> void HybridObject::blendParts()
{
    if (!context_ || !partA_ || !partB_) return;
    Controller* oldFrequencies = frequencies_;
    Controller* oldLosses = losses_;
    frequencies_ = new Blend(hybridisation_, partA_->getFrequencies(), partB_->getFrequencies());
    losses_ = new Blend(hybridisation_, partA_->getLosses(), partB_->getLosses());
    // The coefficient updater (and anything else reading the old ones)
    // reads the blends from now on.
    for (auto [old, blend] : {std::pair{oldFrequencies, frequencies_}, std::pair{oldLosses, losses_}}) {
        // Readers move to the blend before the old controller is detached and deleted; otherwise
        // they would keep a pointer to freed memory.
        old->substitute(old, blend);
        old->detachFromInputs();
        delete old;
    }
    numModes_ = frequencies_->getDimension();
    resize(int(numModes_));
    adjustFieldDependents();
    hybridisationUpdater_ = new AdjustHybridisationController(this, hybridisation_);
}

std::vector<Root*> HybridObject::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = ModalObject::getDependents(all);
    // The search in the shared list keeps an updater that was already collected from being walked
    // again.
    if (hybridisationUpdater_ && std::find(all.begin(), all.end(), hybridisationUpdater_) == all.end()) {
        std::vector<Root*> sub = hybridisationUpdater_->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

void HybridObject::save(const char*, const char*)
{
    if (context_) context_->errors().error(kErrHybridSave);
}

bool HybridObject::isContaining(const Object* o) const { return o && (o == partA_ || o == partB_); }

double HybridObject::getPhysical(int)
{
    if (context_) context_->errors().error(kErrPhysicalParameter);
    return 0.0;
}

void HybridObject::attachPitchController(int, Controller*)
{
    if (context_) context_->errors().error(kErrHybridFunction);
}

// The norm controllers hold inverse norms, so the blend is made on their reciprocals and inverted
// again. With h = 0.25, a = 0.5 and b = 0.25, N = 0.75 / 0.5 + 0.25 / 0.25 = 2.5, and 0.4 is
// stored.
void HybridObject::adjustHybridisation(const Vector* weights)
{
    if (!context_ || !weights || weights->size() == 0 || !partA_ || !partB_) return;
    if (!context_->registry().exists(partA_) || !context_->registry().exists(partB_)) return;
    Controller* norm = getNormalizationController();
    const Controller* na = partA_->getNormalizationController();
    const Controller* nb = partB_->getNormalizationController();
    if (!norm || !na || !nb) return;
    const double h = weights->element(0);
    const double a = na->component(0), b = nb->component(0);
    // 1 / ((1 - h) N_a + h N_b) from the parts' inverse norms; a part
    // without modes (inverse norm 0) adds nothing.
    const double N = (a != 0.0 ? (1.0 - h) / a : 0.0) + (b != 0.0 ? h / b : 0.0);
    // A zero or non-finite sum stores 0, the same value that marks a part without modes.
    norm->changeBreakpoint(0u, (N != 0.0 && std::isfinite(N)) ? 1.0 / N : 0.0);
    context_->connections().transferChange();
}

// ---------------------------------------------------------------- melt, mix

MeltHybridObject::MeltHybridObject(SimpleObject* a, SimpleObject* b, Controller* h) : HybridObject(a, b, h)
{
    blendParts<MeltHybridController>();
}

Controller* MeltHybridObject::makeAccessLocationController(std::vector<Controller*>& locations)
{
    // The order matters: the first location belongs to part A and the second to part B, and
    // further ones are ignored.
    if (locations.size() < 2 || !locations[0] || !locations[1] || !hybridisation_) return nullptr;
    return new MeltHybridController(hybridisation_, locations[0], locations[1]);
}

MixHybridObject::MixHybridObject(SimpleObject* a, SimpleObject* b, Controller* h) : HybridObject(a, b, h)
{
    blendParts<MixHybridController>();
}

Controller* MixHybridObject::makeAccessLocationController(std::vector<Controller*>& locations)
{
    if (locations.size() < 2 || !locations[0] || !locations[1] || !hybridisation_) return nullptr;
    return new MixHybridController(hybridisation_, locations[0], locations[1]);
}

} // namespace Pherin
