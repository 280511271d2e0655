// Contexts and timing shared by the kernel benchmarks.
#pragma once

#include "core/Context.h"
#include "objects/Vector.h"

#include <chrono>
#include <functional>
#include <memory>

namespace benchtiming {

using Clock = std::chrono::steady_clock;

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

// Nanoseconds per run of body over `repeats` runs.
inline double nsPer(const std::function<void()>& body, int repeats)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < repeats; ++i) body();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / repeats;
}

} // namespace benchtiming
