#include "connections/Access.h"

#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"

#include <algorithm>

namespace Pherin {

Access::Access(Object* object, Controller* location)
    : Root(object ? object->getContext() : CurrentContext), object_(object), location_(location)
{
    if (context_) context_->registry().accesses().push_back(this);
}

Access::~Access()
{
    if (!context_) return;
    auto& list = context_->registry().accesses();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<Root*> Access::getDependents(std::vector<Root*>& all)
{
    std::vector<Root*> result = Root::getDependents(all);
    for (Root* r : {static_cast<Root*>(object_), static_cast<Root*>(location_)}) {
        if (!r) continue;
        std::vector<Root*> sub = r->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

double Access::getNormalizedSpeedWithSelection(const std::vector<int>& modes)
{
    if (!object_ || !location_) return 0.0;
    Vector* speed = object_->getSpeed();
    Vector* w = location_->getValue();
    if (!speed) return 0.0;
    double s = 0.0;
    const unsigned n = std::min(speed->size(), w->size());
    if (modes.empty()) {
        for (unsigned i = 0; i < n; ++i) s += speed->element(int(i)) * w->element(int(i));
    } else {
        for (int m : modes)
            if (m >= 0 && unsigned(m) < n) s += speed->element(m) * w->element(m);
    }
    return s;
}

} // namespace Pherin
