#include "connections/Connection.h"

#include "connections/ConnectionManager.h"
#include "core/Context.h"
#include "core/PherinManager.h"

#include <algorithm>

namespace Pherin {

Connection::Connection() : Connection(CurrentContext) {}

Connection::Connection(Context* ctx) : Root(ctx)
{
    if (!context_) return;
    context_->registry().connections().push_back(this);
    forceSlot_ = context_->connections().addForceSlot();
}

Connection::~Connection()
{
    if (!context_) return;
    auto& list = context_->registry().connections();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

} // namespace Pherin
