// The connection solver of a context. Every sample it stores the known
// forces, finds the forces of the engaged unknown-force connections by a
// Gauss-Seidel iteration on their admittance matrix, lets the connections
// change state (solving again and interpolating when one did) and leaves the
// forces in one vector that the objects read through their access records.
// A ConnectionSolver may be plugged in place of the built-in steps (tests
// trace the sample order that way).
#pragma once

#include "pherin_export.h"
#include "connections/Access.h"
#include "connections/ForceLaw.h"
#include "core/CacheLine.h"

#include <cstdint>
#include <vector>

namespace Pherin {

class Context;
class Root;
class Connection;
class Access;
class Object;
class Vector;
class KnownForceConnection;
class UnknownForceConnection;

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
    static constexpr double kDefaultTolerance = 1e-9;
    static constexpr double kFloatTolerance = 1e-7;
    // Sweeps before the iteration gives up (in buffer mode, and otherwise).
    static constexpr int kMaxSweepsBuffered = 100;
    static constexpr int kMaxSweeps = 5000;

    explicit ConnectionManager(Context* ctx) : context_(ctx) {}
    ConnectionManager(const ConnectionManager& parent, Context* ctx);
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void setSolver(ConnectionSolver* s) { solver_ = s; } // not owned
    ConnectionSolver* getSolver() const { return solver_; }

    void setKnownForces();
    void setKnownForces_float();
    void solveUnknownForces();
    void solveUnknownForces_float();
    bool updateStateAfterSolve();
    bool updateStateAfterSolve_float();
    void interpolateUnknownForces();
    void interpolateUnknownForces_float();

    // Adds and removes a connection (its slot is kept for its lifetime).
    void checkIn(Connection* c);
    void checkOut(Connection* c);
    // Puts an engaged connection into the solve (once; while its weight holds
    // it off the engagement is only recorded) and takes it out.
    void activate(Connection* c);
    void disactivate(Connection* c);
    // Every influence is recomputed at the next solve.
    void transferChange() { changeFlag_ = 0; }
    void update_green() { fullRecompute_ = -1; changeFlag_ = 0; }

    void reset();
    void clear();
    void setVectorPrecision(int p);
    int getNumActiveConnections() const;
    void setTolerance(double t) { tolerance_ = t; toleranceFloat_ = float(t); }
    double getTolerance() const { return tolerance_; }
    // Keeps only the group's connections in the lists (the registry's
    // included); the others stay with their own contexts untouched.
    void intersect(const std::vector<Root*>& group);

    // The force vector: one slot per connection, read by the objects every
    // sample through their access records.
    int addForceSlot();
    void releaseForceSlot(int slot);
    const std::vector<double>& forces() const { return forces_; }
    void setForce(int slot, double f) { forces_[std::size_t(slot)] = f; }

    // Solver state per slot, for the connections and the information keywords.
    double getInverseDiagonal(int slot) const { return W_[std::size_t(slot)]; }
    float getInverseDiagonal_float(int slot) const { return Wf_[std::size_t(slot)]; }
    double getDiagonal(int slot) const { return D_[std::size_t(slot)]; }
    double getValue(int slot) const { return values_[std::size_t(slot)]; }
    void setValue(int slot, double v) { values_[std::size_t(slot)] = v; }
    double getSource(int slot) const { return S_[std::size_t(slot)]; }
    // What a unit force of the connection in slot `column` does to the value
    // of the one in slot `row` (0 off the table).
    double getInfluence(int row, int column) const
    {
        const auto r = std::size_t(row), c = std::size_t(column);
        return row >= 0 && column >= 0 && r < N_ && c < N_ ? M_[r * N_ + c] : 0.0;
    }

    const std::vector<UnknownForceConnection*>& activeUnknown() const { return activeUnknown_; }
    const std::vector<KnownForceConnection*>& activeKnown() const { return activeKnown_; }
    const std::vector<UnknownForceConnection*>& unknownConnections() const { return unknown_; }
    const std::vector<KnownForceConnection*>& knownConnections() const { return known_; }
    // Sweeps made by the last solve.
    int lastSweeps() const { return lastSweeps_; }
    // Whether the single-precision solve applies the force laws the
    // connections prepare for it and sweeps two rows in registers (the usual
    // way) or asks each connection at every sweep and sums every row in the
    // general loop (for tests comparing the two: the same bits).
    // Answers the previous setting. Process-wide.
    static bool useQuickSolve(bool on) noexcept;

private:
    template <class T> void known();
    template <class T> void solve();
    void solveSingle();
    void makeSourcePlan();
    float applyLaw(std::size_t row, float x);
    template <class T> bool updateStates();
    template <class T> void interpolate();
    template <class T> void updateInfluences(bool all);
    void resizeArrays();
    void applyDirectly(Connection* c, double f);
    double& M(std::size_t i, std::size_t j) { return M_[i * N_ + j]; }
    float& Mf(std::size_t i, std::size_t j) { return Mf_[i * N_ + j]; }

    Context* context_;
    ConnectionSolver* solver_ = nullptr;
    int precision_ = 1;
    int fullRecompute_ = 0;
    int changeFlag_ = 0;
    int lastSweeps_ = 0;
    double tolerance_ = kDefaultTolerance;
    float toleranceFloat_ = float(kDefaultTolerance);
    std::uint64_t nextOrdinal_ = 0;
    std::size_t N_ = 0;
    std::vector<double> forces_;
    std::vector<int> freeSlots_;
    // Per slot: sources, self-influence, its inverse, values; M row-major N x N.
    std::vector<double> S_, D_, W_, values_, M_;
    std::vector<float> Sf_, Wf_, Mf_;
    // The single-precision solve's rows of the active connections in their
    // list order (n x n, the diagonal 0) and their forces, contiguous for the
    // four-at-a-time sum; rebuilt when the influences or the list change.
    std::vector<float> activeRows_, activeForces_;
    std::vector<UnknownForceConnection*> rowsOrder_;
    // Per slot: its row was remade in the running pass of updateInfluences.
    // Per slot, within a pass of updateInfluences: its row was remade, it is
    // listed as a partner of the row being made, its connection.
    std::vector<unsigned char> rowRemade_, listed_;
    std::vector<UnknownForceConnection*> slotConnection_;
    // Per slot, within a pass of updateInfluences: what its connection's
    // partial influences read (its influence form, its first two accesses,
    // their objects and the coefficients the form takes on each), asked of
    // the connection once a pass rather than at every pair.
    struct InfluenceFacts {
        Access* access[2] = {nullptr, nullptr};
        Object* object[2] = {nullptr, nullptr};
        const Vector* coefficients[2] = {nullptr, nullptr};
        unsigned accesses = 0;
        int form = 0;
    };
    std::vector<InfluenceFacts> facts_;
    // The accesses whose speeds make the free values of a solve, and those
    // speeds; per active connection in list order, its slot, how its free
    // value is made (by its own call, none, one speed, the difference of
    // two) and from which speeds; made again when the list changes.
    std::vector<Access*> sourceAccesses_;
    std::vector<double> sourceSpeeds_;
    std::vector<std::size_t> activeSlots_;
    std::vector<unsigned char> sourceKind_;
    std::vector<unsigned> sourceFirst_, sourceSecond_;
    SpeedBatch sourceBatch_;
    bool sourcePlanValid_ = false;
    // The single-precision force laws of the active connections for the
    // running solve, in list order.
    std::vector<FloatForceLaw> laws_;
    // The partners of the row being made, and how each pair is made.
    std::vector<UnknownForceConnection*> partners_;
    std::vector<unsigned char> partnerKind_;
    void gatherActiveRows();
    std::vector<KnownForceConnection*> known_, activeKnown_;
    std::vector<UnknownForceConnection*> unknown_, activeUnknown_;
    // The unknown-force connections whose state may change, in list order.
    std::vector<UnknownForceConnection*> stateful_;
};

} // namespace Pherin
