// The connection solver of a context. The solve itself is supplied by a
// ConnectionSolver; until one is installed every step does nothing.
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"

#include <vector>

namespace Pherin {

class Context;
class Root;

class PHERIN_API ConnectionSolver {
public:
    virtual ~ConnectionSolver();
    virtual void setKnownForces(bool single) = 0;
    virtual void solveUnknownForces(bool single) = 0;
    // True when some connection changed state and the forces must be solved again.
    virtual bool updateStateAfterSolve(bool single) = 0;
    virtual void interpolateUnknownForces(bool single) = 0;
    virtual int getNumActiveConnections() const { return 0; }
};

class PHERIN_API PHERIN_OWN_LINES ConnectionManager {
public:
    explicit ConnectionManager(Context* ctx) : context_(ctx) {}
    ConnectionManager(const ConnectionManager& parent, Context* ctx);
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void setSolver(ConnectionSolver* s) { solver_ = s; } // not owned
    ConnectionSolver* getSolver() const { return solver_; }

    void setKnownForces() { if (solver_) solver_->setKnownForces(false); }
    void setKnownForces_float() { if (solver_) solver_->setKnownForces(true); }
    void solveUnknownForces() { if (solver_) solver_->solveUnknownForces(false); }
    void solveUnknownForces_float() { if (solver_) solver_->solveUnknownForces(true); }
    bool updateStateAfterSolve() { return solver_ && solver_->updateStateAfterSolve(false); }
    bool updateStateAfterSolve_float() { return solver_ && solver_->updateStateAfterSolve(true); }
    void interpolateUnknownForces() { if (solver_) solver_->interpolateUnknownForces(false); }
    void interpolateUnknownForces_float() { if (solver_) solver_->interpolateUnknownForces(true); }

    void reset();
    void clear();
    void setVectorPrecision(int p) { precision_ = p; }
    int getNumActiveConnections() const { return solver_ ? solver_->getNumActiveConnections() : 0; }
    void setTolerance(double t) { tolerance_ = t; }
    double getTolerance() const { return tolerance_; }
    // Keeps only the group's connections (the registry's list included).
    void intersect(const std::vector<Root*>& group);

    // The force vector: one slot per connection, read by the objects every
    // sample through their access records.
    int addForceSlot();
    const std::vector<double>& forces() const { return forces_; }
    void setForce(int slot, double f) { forces_[std::size_t(slot)] = f; }

private:
    Context* context_;
    ConnectionSolver* solver_ = nullptr;
    int precision_ = 1;
    double tolerance_ = 1e-9;
    std::vector<double> forces_;
};

} // namespace Pherin
