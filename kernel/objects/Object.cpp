#include "objects/Object.h"

#include "core/Context.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "controllers/Controller.h"
#include "objects/Vector.h"

namespace Pherin {

Object::Object() : Object(CurrentContext) {}

Object::Object(Context* ctx) : Root(ctx)
{
    if (context_) context_->registry().registerObject(this);
}

Object::~Object()
{
    // The registry's clear deletes objects and then resets its lists; an
    // object deleted on its own leaves a hole that the walk skips.
    if (!context_) return;
    auto& list = context_->registry().objects();
    if (index_ > 0 && index_ < list.size() && list[index_] == this) {
        context_->registry().objectRunList().deactivate(int(index_));
        list[index_] = nullptr;
    }
}

std::vector<Root*> Object::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = Root::getDependents(all);
    if (normalization_) {
        std::vector<Root*> sub = normalization_->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

void Object::freeze()
{
    if (frozen_ || !context_) return;
    frozen_ = true;
    context_->registry().objectRunList().deactivate(int(index_));
    context_->outputs().disactivate(this);
}

void Object::unfreeze()
{
    if (!frozen_ || !context_) return;
    frozen_ = false;
    context_->registry().objectRunList().activate(int(index_));
    context_->outputs().activate(this);
}

double ModalObject::getNormalizedModalSpeedWithSelection(const std::vector<int>& modes)
{
    Vector* speed = getSpeed();
    if (!speed) return 0.0;
    double s = 0.0;
    if (modes.empty()) return speed->sum();
    for (int m : modes)
        if (m >= 0 && unsigned(m) < speed->size()) s += speed->element(m);
    return s;
}

} // namespace Pherin
