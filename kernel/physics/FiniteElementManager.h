// Finite-element data of a context (meshes and materials live in the
// registry's lists) and its eigen-solve of stiffness and mass matrices.
#pragma once

#include "pherin_export.h"

namespace Pherin {

class Context;
class Matrix;
class SparseMatrix;
class Vector;

class PHERIN_API FiniteElementManager {
public:
    // The largest problem the built-in dense solver takes.
    static constexpr int kMaxDenseUnknowns = 600;

    explicit FiniteElementManager(Context* ctx) : context_(ctx) {}
    Context* getContext() const { return context_; }

    // The n lowest modes of K x = lambda M x (K symmetric, M symmetric and
    // positive definite; each given by its upper triangle, or whole): the
    // frequencies sqrt(lambda) / 2 pi in Hz, ascending (0 for round-off below
    // zero), into `values`, and the shapes of unit modal mass into `shapes`
    // (one row per mode, one column per unknown). The matrices go to the
    // solver in compressed-column form. Answers the number of modes, or a
    // negative error (reported) when the problem cannot be solved.
    int solve(unsigned n, SparseMatrix& K, SparseMatrix& M, Vector* values, Matrix* shapes);

private:
    Context* context_;
};

} // namespace Pherin
