#include "connections/ConnectionManager.h"

#include "connections/Connection.h"
#include "core/Context.h"
#include "core/PherinManager.h"

#include <algorithm>

namespace Pherin {

ConnectionSolver::~ConnectionSolver() = default;

ConnectionManager::ConnectionManager(const ConnectionManager& parent, Context* ctx)
    : context_(ctx), solver_(nullptr), precision_(parent.precision_), tolerance_(parent.tolerance_),
      forces_(parent.forces_)
{
}

int ConnectionManager::addForceSlot()
{
    forces_.push_back(0.0);
    return int(forces_.size() - 1);
}

void ConnectionManager::reset()
{
    for (Connection* c : context_->registry().connections()) c->reset();
}

void ConnectionManager::clear()
{
    solver_ = nullptr;
    forces_.clear();
}

void ConnectionManager::intersect(const std::vector<Root*>& group)
{
    auto& list = context_->registry().connections();
    std::vector<Connection*> kept;
    for (Connection* c : list)
        if (std::find(group.begin(), group.end(), static_cast<Root*>(c)) != group.end()) kept.push_back(c);
    list = kept;
}

} // namespace Pherin
