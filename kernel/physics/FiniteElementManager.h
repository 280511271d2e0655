// A context's eigen-solve of finite-element stiffness and mass matrices,
// handed to the solver plug-in ("fem_solve", in the "plug-ins" folder beside
// the engine library, found by the engine's plug-in loader) in
// compressed-column form, and the modal data a
// finite-element object keeps.
#pragma once

#include "objects/Matrix.h"
#include "objects/Vector.h"
#include "pherin_export.h"

namespace Pherin {

class Context;
class SparseMatrix;

// The plug-in's entry points: n; the stored entry counts of K and M; their
// row indices; their column starts (n + 1 each); their values; the modes
// asked for; out: the modes found, the values (malloc), the vectors (count
// x n, mode after mode, malloc); the progress callback and its argument.
// 0 on success.
template <class T>
using EigenSolverEntryOf = int (*)(int, int, int, int*, int*, int*, int*, T*, T*, unsigned, int*, T**, T**,
                                   void (*)(void*, float), void*);
using EigenSolverEntry = EigenSolverEntryOf<double>;
using EigenSolverEntryFloat = EigenSolverEntryOf<float>;

// Finds a named entry of a named plug-in library: the address, or null.
// The default is the engine's plug-in loader (DynamicLoadMgr), which reports
// a missing plug-in with the folders it searched.
using PlugInLookup = void* (*)(const char* library, const char* entry, void* user);

class PHERIN_API FiniteElementManager {
public:
    explicit FiniteElementManager(Context* ctx) : context_(ctx) {}
    // A new front for ctx: nothing is taken from the source.
    FiniteElementManager(Context* ctx, const FiniteElementManager&) : context_(ctx) {}
    // Takes the loaded entry points and the lookup; keeps its own context.
    FiniteElementManager& operator=(const FiniteElementManager& other);
    Context* getContext() const { return context_; }

    // The n lowest modes of K x = lambda M x (both n x n, given by their
    // upper triangles), solved by the plug-in in the context's precision:
    // the frequencies into `values`, the shapes into `shapes` (one row per
    // mode). Answers the number of modes; on failure (no plug-in, the
    // plug-in failed or answered something unusable) reports error -1 with
    // the reason, leaves both outputs as they were and answers -1.
    int solve(unsigned n, SparseMatrix& K, SparseMatrix& M, Vector* values, Matrix* shapes);
    int solve_double(unsigned n, SparseMatrix& K, SparseMatrix& M, Vector* values, Matrix* shapes);
    int solve_float(unsigned n, SparseMatrix& K, SparseMatrix& M, Vector* values, Matrix* shapes);

    // Where entry points are looked for (null: the engine's own lookup);
    // forgets the ones already found.
    void setPlugInLookup(PlugInLookup lookup, void* user);
    bool hasDoubleSolver() const { return doubleSolver_ != nullptr; }
    bool hasFloatSolver() const { return floatSolver_ != nullptr; }

private:
    template <class T>
    int solveIn(EigenSolverEntryOf<T>& entry, const char* name, unsigned n, SparseMatrix& K, SparseMatrix& M,
                Vector* values, Matrix* shapes);

    Context* context_;
    EigenSolverEntry doubleSolver_ = nullptr;
    EigenSolverEntryFloat floatSolver_ = nullptr;
    PlugInLookup lookup_ = nullptr;
    void* lookupUser_ = nullptr;
};

// The modal data of a finite-element object: per mode its frequency and
// loss, its shape over the free degrees of freedom, and over all columns.
class PHERIN_API Field {
public:
    Field() = default;
    unsigned getNumModes() const { return modeShapes.getRows(); }
    // numModes rows from the given vector, matrix (at least numModes x
    // numColumns) and losses (at least numModes values).
    void set(unsigned numModes, unsigned numDegreesOfFreedom, unsigned numColumns, Vector* frequencies,
             Matrix* shapes, const double* losses);

    DoubleMatrix fullModeShapes;
    DoubleMatrix modeShapes;
    DoubleVector frequencies;
    DoubleVector losses;
};

} // namespace Pherin
