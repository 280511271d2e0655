/*
 * Hands the eigenproblem of a stiffness and a mass matrix to an external solver and copies its
 * modes back. solve picks the precision, and both precisions run through solveIn, which turns the
 * matrices into plain arrays, finds the entry point, runs it under the progress bar and checks the
 * answer. The caller's outputs are touched only once that check has passed. Field::set keeps modes
 * of the same layout, one row per mode.
 */
#include "physics/FiniteElementManager.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/SparseMatrix.h"
#include "services/Plugins.h"
#include "services/Progress.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace Pherin {

FiniteElementManager& FiniteElementManager::operator=(const FiniteElementManager& other)
{
    if (this != &other) {
        doubleSolver_ = other.doubleSolver_;
        floatSolver_ = other.floatSolver_;
        lookup_ = other.lookup_;
        lookupUser_ = other.lookupUser_;
    }
    return *this;
}

void FiniteElementManager::setPlugInLookup(PlugInLookup lookup, void* user)
{
    lookup_ = lookup;
    lookupUser_ = user;
    // These came from the former lookup. Cleared, they make the next solveIn of either precision
    // ask the new one.
    doubleSolver_ = nullptr;
    floatSolver_ = nullptr;
}

int FiniteElementManager::solve(unsigned n, SparseMatrix& K, SparseMatrix& M, Vector* values, Matrix* shapes)
{
    // Without a context the solve runs in double precision.
    if (context_ && !context_->isDoublePrecision()) return solve_float(n, K, M, values, shapes);
    return solve_double(n, K, M, values, shapes);
}

int FiniteElementManager::solve_double(unsigned n, SparseMatrix& K, SparseMatrix& M, Vector* values, Matrix* shapes)
{
    return solveIn<double>(doubleSolver_, "SolveGeneralEigenProblem", n, K, M, values, shapes);
}

int FiniteElementManager::solve_float(unsigned n, SparseMatrix& K, SparseMatrix& M, Vector* values, Matrix* shapes)
{
    return solveIn<float>(floatSolver_, "SolveGeneralEigenProblemFloat", n, K, M, values, shapes);
}

template <class T>
int FiniteElementManager::solveIn(EigenSolverEntryOf<T>& entry, const char* name, unsigned n, SparseMatrix& K,
                                  SparseMatrix& M, Vector* values, Matrix* shapes)
{
    auto fail = [this](const char* text) {
        if (context_) context_->errors().error(-1, "%s", text);
        return -1;
    };
    const int order = K.getColumns();
    if (order <= 0 || order != K.getRows() || order != M.getRows() || order != M.getColumns())
        return fail("the stiffness and mass matrices must be square and of one size");
    if (!values || !shapes) return fail("no place for the modes");

    // Frees the external arrays on each way out, so the early returns below need no cleanup of
    // their own.
    struct Arrays {
        int count = 0;
        int* rows = nullptr;
        int* starts = nullptr;
        T* values = nullptr;
        ~Arrays() { SparseMatrix::freeExternalFormat(rows, starts, values); }
    } k, m;
    K.allocExternalFormat(k.count, k.rows, k.starts, k.values);
    K.toExternalFormat(k.count, k.rows, k.starts, k.values);
    M.allocExternalFormat(m.count, m.rows, m.starts, m.values);
    M.toExternalFormat(m.count, m.rows, m.starts, m.values);

    // entry refers to the member of its precision, so a successful lookup is made once and kept
    // until setPlugInLookup clears it. A null result is not kept as a failure: the next solve
    // looks again.
    if (!entry) entry = reinterpret_cast<EigenSolverEntryOf<T>>(
                    lookup_ ? lookup_("fem_solve", name, lookupUser_) : DynamicLoadMgr.load("fem_solve", name));
    if (!entry)
        return fail(std::is_same_v<T, double> ? "could not load plugin for solve"
                                              : "could not load the single-precision plugin for solve");

    ProgressBarManager* bar = context_ ? &context_->progress() : nullptr;
    if (bar) {
        bar->setTitle("modes computation");
        bar->set(0.0);
        bar->start(1.0);
    }
    int found = 0;
    T* outValues = nullptr;
    T* outVectors = nullptr;
    const int result = entry(order, k.count, m.count, k.rows, m.rows, k.starts, m.starts, k.values, m.values, n,
                             &found, &outValues, &outVectors, &ProgressBarManager::set, bar);
    // Stopped before the result is looked at, so a failed solve does not leave the bar running.
    if (bar) bar->stop();
    if (result != 0) return fail("could not obtain modes. please consult the system logfile");

    // What the plug-in answered is checked before anything is kept.
    struct Results {
        // Takes over the plug-in's malloc arrays before the first check, so that a rejected answer
        // is freed too.
        T* values;
        T* vectors;
        ~Results()
        {
            std::free(values);
            std::free(vectors);
        }
    } out{outValues, outVectors};
    // The sign is tested first because the cast would turn -1 into a huge count. With n = 10 and
    // order = 6, an answer of 8 passes the second test and fails the third.
    if (found < 0 || unsigned(found) > n || found > order)
        return fail("the solver plug-in answered more modes than asked for");
    // No modes at all is a valid answer: null arrays are accepted then, both outputs become empty
    // and 0 is returned.
    if (found > 0 && (!outValues || !outVectors)) return fail("the solver plug-in answered no modes");
    const std::size_t total = std::size_t(found) * std::size_t(order);
    for (int i = 0; i < found; ++i)
        if (!std::isfinite(double(outValues[i]))) return fail("the solver plug-in answered a frequency that is not a number");
    for (std::size_t i = 0; i < total; ++i)
        if (!std::isfinite(double(outVectors[i]))) return fail("the solver plug-in answered a mode shape that is not a number");

    values->resize(unsigned(found), true);
    shapes->resize(unsigned(found), unsigned(order), true);
    for (int i = 0; i < found; ++i) {
        values->set(i, double(outValues[i]));
        // Modes lie one after another: with order = 6, component 3 of mode 2 is at 2 * 6 + 3 = 15.
        for (int j = 0; j < order; ++j)
            shapes->set(unsigned(i), unsigned(j), double(outVectors[std::size_t(i) * std::size_t(order) + std::size_t(j)]));
    }
    return found;
}

void Field::set(unsigned numModes, unsigned numDegreesOfFreedom, unsigned numColumns, Vector* f, Matrix* shapes,
                const double* loss)
{
    // Input that is missing or too small gives an empty field rather than reads past its end. The
    // null tests stand first because the size tests use the pointers.
    if (numModes > 0 && (!f || !shapes || !loss || f->size() < numModes || shapes->getRows() < numModes ||
                         shapes->getColumns() < std::max(numColumns, numDegreesOfFreedom)))
        numModes = 0;
    frequencies.resize(numModes, false);
    losses.resize(numModes, false);
    fullModeShapes.resize(numModes, numColumns, false);
    modeShapes.resize(numModes, numDegreesOfFreedom, false);
    for (unsigned i = 0; i < numModes; ++i) {
        frequencies.set(int(i), f->element(int(i)));
        losses.set(int(i), loss[i]);
        for (unsigned j = 0; j < numColumns; ++j) fullModeShapes.set(i, j, shapes->element(i, j));
        // Reads the same leading columns as the line above, so the free degrees of freedom have to
        // come first in shapes.
        for (unsigned j = 0; j < numDegreesOfFreedom; ++j) modeShapes.set(i, j, shapes->element(i, j));
    }
}

} // namespace Pherin
