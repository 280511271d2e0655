/*
 * Ties an entity's lifetime to its context's registry: constructors enter it, the destructor takes
 * it out, and a move leaves the old registry before joining the new one. An entity without a
 * context skips registration and keeps creation index 0. It owns its identifier string as a heap
 * copy.
 */
#include "core/Root.h"

#include "core/Context.h"
#include "core/PherinManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace Pherin {

Root::Root() : Root(CurrentContext) {}

Root::Root(Context* ctx) : context_(ctx) { enter(); }

Root::Root(const Root& other)
    : context_(other.context_), refCount_(other.refCount_), userDefined_(other.userDefined_),
      identifier_(other.identifier_ ? strdup(other.identifier_) : nullptr)
{
    enter();
}

Root& Root::operator=(const Root& other)
{
    if (this == &other) return *this;
    context_ = other.context_;
    refCount_ = other.refCount_;
    std::free(identifier_);
    identifier_ = other.identifier_ ? strdup(other.identifier_) : nullptr;
    creationIndex_ = other.creationIndex_;
    return *this;
}

Root::~Root()
{
    if (context_) context_->registry().leave(this);
    std::free(identifier_);
}

void Root::enter()
{
    if (context_) creationIndex_ = context_->registry().enter(this);
}

// The old registry must be left before context_ changes. The creation index is not reassigned, so
// ordering by it survives the move.
void Root::moveToContext(Context* ctx)
{
    if (ctx == context_) return;
    if (context_) context_->registry().leave(this);
    context_ = ctx;
    if (context_) context_->registry().adopt(this);
}

void Root::setID(const char* id)
{
    // Also covers an id that is this root's own getID() pointer, which would otherwise be freed
    // before being copied.
    if (identifier_ && id && std::strcmp(identifier_, id) == 0) return;
    std::free(identifier_);
    identifier_ = id ? strdup(id) : nullptr;
}

const char* Root::getID() const
{
    if (identifier_) return identifier_;
    thread_local char buffer[512];
    // Without a context the rank stays 1, so a plain Root reads "Root_1".
    long rank = 1;
    if (context_) rank = context_->registry().rankOfClass(this);
    std::snprintf(buffer, sizeof buffer, "%s_%li", getClassName(), rank);
    return buffer;
}

std::vector<Root*> Root::getDependents(std::vector<Root*>& all)
{
    all.push_back(this);
    return {this};
}

void Root::print(const std::vector<Root*>& roots)
{
    for (Root* r : roots) std::cout << r->getID() << ", ";
    std::cout << '\n';
}

} // namespace Pherin
