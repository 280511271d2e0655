// Contexts for the kernel benchmarks, and their side-by-side timing.
#pragma once

#include "core/Context.h"
#include "objects/Vector.h"
#include "side_by_side.h"

#include <memory>

namespace benchtiming {

struct ContextDeleter {
    void operator()(Pherin::Context* c) const { Pherin::destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Pherin::Context, ContextDeleter>;

// A new context (the current one from now on) of either precision.
inline ContextPtr context(bool single)
{
    ContextPtr ctx(Pherin::makeContext());
    if (single) ctx->setVectorPrecision(Pherin::Vector::FloatPrecision);
    return ctx;
}

} // namespace benchtiming
