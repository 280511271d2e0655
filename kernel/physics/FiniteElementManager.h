// Finite-element data of a context (meshes and materials live in the registry's lists).
#pragma once

#include "pherin_export.h"

namespace Pherin {

class Context;

class PHERIN_API FiniteElementManager {
public:
    explicit FiniteElementManager(Context* ctx) : context_(ctx) {}
    Context* getContext() const { return context_; }

private:
    Context* context_;
};

} // namespace Pherin
