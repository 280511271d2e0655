#include "connections/ConnectionManager.h"

#include "connections/Access.h"
#include "connections/Connection.h"
#include "connections/SolverKernels.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "core/SynthesisManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Pherin {

ConnectionSolver::~ConnectionSolver() = default;

namespace {
constexpr const char* kNoConvergence =
    "maximum number of iterations exceeded in connection solver\nPlease check your accesses for possible "
    "incompatible connections";

// By address as a Connection: a connection being destroyed is no longer of
// its kind, so it is never cast down.
template <class L> bool contains(const L& list, const Connection* c)
{
    return std::any_of(list.begin(), list.end(), [c](const Connection* x) { return x == c; });
}

// Inserts after the last entry of a smaller or equal ordinal (the list stays
// sorted by ordinal).
template <class C> void insertByOrdinal(std::vector<C*>& list, C* c)
{
    auto at = std::upper_bound(list.begin(), list.end(), c,
                               [](const C* a, const C* b) { return a->getOrdinal() < b->getOrdinal(); });
    list.insert(at, c);
}

template <class C> void erase(std::vector<C*>& list, const Connection* c)
{
    list.erase(std::remove_if(list.begin(), list.end(), [c](const Connection* x) { return x == c; }), list.end());
}

bool engaged(const Connection* c) { return c->getActiveState() != 0; }

// The part of a sample's force g applied at once to the modes: positions and
// speeds move by g w bx and g w bv (each step rounded as the vectors' own
// element and set would round it).
template <class T> void addImpulse(T* q, T* v, const T* w, const T* bx, const T* bv, double g, unsigned n)
{
    for (unsigned k = 0; k < n; ++k) {
        q[k] = T(double(q[k]) + g * double(w[k]) * double(bx[k]));
        v[k] = T(double(v[k]) + g * double(w[k]) * double(bv[k]));
    }
}
} // namespace

ConnectionManager::ConnectionManager(const ConnectionManager& parent, Context* ctx)
    : context_(ctx), solver_(nullptr), precision_(parent.precision_), fullRecompute_(-1), changeFlag_(0),
      tolerance_(parent.tolerance_), toleranceFloat_(parent.toleranceFloat_), nextOrdinal_(parent.nextOrdinal_),
      N_(parent.N_), forces_(parent.forces_), freeSlots_(parent.freeSlots_), S_(parent.S_), D_(parent.D_),
      W_(parent.W_), values_(parent.values_), M_(parent.M_), Sf_(parent.Sf_), Wf_(parent.Wf_), Mf_(parent.Mf_),
      known_(parent.known_), activeKnown_(parent.activeKnown_), unknown_(parent.unknown_),
      activeUnknown_(parent.activeUnknown_)
{
    // Copies hold only their size: room for every connection, so that an
    // engagement on the group's thread never allocates.
    activeKnown_.reserve(N_);
    activeUnknown_.reserve(N_);
    activeRows_.assign(N_ * N_, 0.0f);
    activeForces_.assign(N_, 0.0f);
    rowsOrder_.reserve(N_);
    rowRemade_.assign(N_, 0);
    sourceAccesses_.reserve(2 * N_);
    sourceSpeeds_.reserve(2 * N_);
    listed_.assign(N_, 0);
    slotConnection_.assign(N_, nullptr);
    partners_.reserve(N_);
    partnerKind_.reserve(N_);
}

int ConnectionManager::addForceSlot()
{
    if (!freeSlots_.empty()) {
        const int s = freeSlots_.back();
        freeSlots_.pop_back();
        forces_[std::size_t(s)] = 0.0;
        return s;
    }
    forces_.push_back(0.0);
    resizeArrays();
    return int(forces_.size() - 1);
}

void ConnectionManager::releaseForceSlot(int slot)
{
    if (slot < 0 || std::size_t(slot) >= forces_.size()) return;
    if (std::find(freeSlots_.begin(), freeSlots_.end(), slot) != freeSlots_.end()) return;
    forces_[std::size_t(slot)] = 0.0;
    freeSlots_.push_back(slot);
}

// Sized when a slot is added, never per sample.
void ConnectionManager::resizeArrays()
{
    const std::size_t n = forces_.size();
    if (n == N_) return;
    for (auto* v : {&S_, &D_, &W_, &values_}) v->resize(n, 0.0);
    for (auto* v : {&Sf_, &Wf_}) v->resize(n, 0.0f);
    M_.assign(n * n, 0.0);
    Mf_.assign(n * n, 0.0f);
    activeRows_.assign(n * n, 0.0f);
    activeForces_.assign(n, 0.0f);
    rowRemade_.assign(n, 0);
    sourceAccesses_.clear();
    sourceAccesses_.reserve(2 * n);
    sourceSpeeds_.reserve(2 * n);
    listed_.assign(n, 0);
    slotConnection_.assign(n, nullptr);
    partners_.clear();
    partners_.reserve(n);
    partnerKind_.clear();
    partnerKind_.reserve(n);
    rowsOrder_.clear();
    rowsOrder_.reserve(n);
    N_ = n;
    fullRecompute_ = -1;
    changeFlag_ = 0;
    known_.reserve(n);
    activeKnown_.reserve(n);
    unknown_.reserve(n);
    activeUnknown_.reserve(n);
}

void ConnectionManager::checkIn(Connection* c)
{
    if (!c || c->checkedIn_) return;
    c->checkedIn_ = true;
    c->knownForce_ = c->isKnownForceKind();
    c->ordinal_ = nextOrdinal_++;
    resizeArrays();
    if (c->knownForce_) known_.push_back(static_cast<KnownForceConnection*>(c));
    else unknown_.push_back(static_cast<UnknownForceConnection*>(c));
    if (engaged(c)) activate(c);
    fullRecompute_ = -1;
    changeFlag_ = 0;
}

void ConnectionManager::checkOut(Connection* c)
{
    if (!c || !c->checkedIn_) return;
    disactivate(c);
    if (c->knownForce_) erase(known_, c);
    else erase(unknown_, c);
    c->checkedIn_ = false;
    const auto s = std::size_t(c->getForceSlot());
    if (s < forces_.size()) forces_[s] = 0.0;
    fullRecompute_ = -1;
    changeFlag_ = 0;
}

void ConnectionManager::activate(Connection* c)
{
    if (!c || !c->checkedIn_) return;
    if (c->knownForce_) {
        if (contains(activeKnown_, c)) return;
        insertByOrdinal(activeKnown_, static_cast<KnownForceConnection*>(c));
    } else {
        // Held off by its weight: the engagement is only recorded (in its state).
        if (c->weightState_ != 0 || contains(activeUnknown_, c)) return;
        // Its influences are kept with every checked-in connection, engaged
        // or not (a valve engages hundreds of times a second): only a change
        // of its objects or accesses, which invalidates it, needs them again.
        insertByOrdinal(activeUnknown_, static_cast<UnknownForceConnection*>(c));
    }
    for (Access* r : c->accesses_)
        if (r && r->getObject() && r->getContext() == context_) r->getObject()->activateForce(r);
}

void ConnectionManager::disactivate(Connection* c)
{
    if (!c) return;
    bool was = false;
    if (c->knownForce_) {
        was = contains(activeKnown_, c);
        erase(activeKnown_, c);
    } else {
        was = contains(activeUnknown_, c);
        erase(activeUnknown_, c);
    }
    if (!was) return;
    for (Access* r : c->accesses_)
        if (r && r->getObject() && r->getContext() == context_) r->getObject()->disactivateForce(r);
}

namespace {
// The weighted sums behind a run of influences, made in two walks over the
// same steps: the first gathers the sums the steps need, the second (once
// they are made side by side) combines them as computeMutualInfluence and
// computePartialInfluence do, in the same order, to the same bits.
struct InfluenceTerms {
    Access::WeightedTerm* terms;
    std::size_t count = 0;
    bool gathering = true;

    double term(const Access* a, const Vector* c, const Access* b)
    {
        if (gathering) {
            terms[count++] = {a, c, b, 0.0};
            return 0.0;
        }
        return terms[count++].value;
    }
};

// y->computePartialInfluence(x, side).
double partialInfluence(const Connection* y, const Access* x, int side, InfluenceTerms& t)
{
    using Form = Connection::InfluenceForm;
    const Form form = y->influenceForm();
    if (form == Form::Other) return t.gathering ? 0.0 : y->computePartialInfluence(x, side);
    if (!x) return 0.0;
    const Object* o = x->getObject();
    if (form == Form::Compliance && !o) return 0.0;
    const std::vector<Access*>& acc = y->getAccesses();
    const auto coefficients = [form](const Access* a) {
        return form == Form::Admittance ? a->getObject()->getSpeedCoefficients()
                                        : a->getObject()->getPositionCoefficients();
    };
    double v = 0.0;
    if (!acc.empty() && o && o == acc[0]->getObject()) v = t.term(acc[0], coefficients(acc[0]), x);
    if (acc.size() > 1 && o && o == acc[1]->getObject()) v -= t.term(acc[1], coefficients(acc[1]), x);
    return side == 1 ? -v : v;
}

// x->computeMutualInfluence(y).
double mutualInfluence(const Connection* x, const Connection* y, InfluenceTerms& t)
{
    const std::vector<Access*>& acc = x->getAccesses();
    double v = 0.0;
    if (!acc.empty()) v = partialInfluence(y, acc[0], 0, t);
    if (acc.size() > 1) v += partialInfluence(y, acc[1], 1, t);
    return v;
}

// At most two partial influences of two sums each, both ways round.
constexpr std::size_t kTermsPerPair = 8;
constexpr std::size_t kTermRoom = 64;
} // namespace

template <class T> void ConnectionManager::known()
{
    for (KnownForceConnection* k : activeKnown_) {
        const auto s = std::size_t(k->getForceSlot());
        if constexpr (std::is_same_v<T, float>) forces_[s] = double(k->computeForce_float());
        else forces_[s] = k->computeForce();
    }
}

// Recomputes the rows of the connections in the list (all, or the engaged
// ones) that are out of date, or every row of the list after a change of
// the set, against every checked-in connection: the influences between two
// connections that are not engaged are then ready when they engage.
template <class T> void ConnectionManager::updateInfluences(bool all)
{
    const auto& list = all ? unknown_ : activeUnknown_;
    const bool everything = changeFlag_ == 0;
    // While a coupling's weights ramp this runs every sample: the sums of a
    // run of partners are gathered and made side by side (each in its own
    // order, so the influences are those of one sum at a time). A partner
    // whose row was remade earlier in this pass already holds both entries
    // of the pair; one that shares no object with the row's connection
    // (another voice's, say) influences it by exactly zero either way, which
    // a pass over every pair (after any change of the set) has written: later
    // rows take their partners from the force records on their own objects.
    Access::WeightedTerm room[kTermRoom];
    const auto formed = [](const UnknownForceConnection* c) {
        return c->influenceForm() != Connection::InfluenceForm::Other;
    };
    const auto sharesAnObject = [](const Object* const* objects, const UnknownForceConnection* q) {
        for (const Access* a : q->getAccesses()) {
            const Object* o = a ? a->getObject() : nullptr;
            if (o && (o == objects[0] || o == objects[1])) return true;
        }
        return false;
    };
    bool anyOther = false;
    for (UnknownForceConnection* q : unknown_) {
        slotConnection_[std::size_t(q->getForceSlot())] = q;
        anyOther = anyOther || !formed(q);
    }
    for (UnknownForceConnection* p : list) {
        if (!everything && p->influenceValid()) continue;
        const auto i = std::size_t(p->getForceSlot());
        const std::vector<Access*>& own = p->getAccesses();
        const Object* objects[2] = {nullptr, nullptr};
        bool placed = !own.empty();
        for (std::size_t k = 0; k < own.size(); ++k) {
            const Object* o = own[k] ? own[k]->getObject() : nullptr;
            if (k < 2) objects[k] = o;
            placed = placed && o;
        }
        const bool pFormed = formed(p);
        // The partners and how each pair is made: 0 here, 1 with an earlier
        // row, 2 zero both ways.
        partners_.clear();
        partnerKind_.clear();
        if (!everything && !anyOther && pFormed && placed && own.size() <= 2) {
            for (std::size_t k = 0; k < 2; ++k) {
                Object* o = own.size() > k && own[k] ? own[k]->getObject() : nullptr;
                if (!o || (k == 1 && o == objects[0])) continue;
                for (const Access* r : o->unknownForces().records) {
                    const Connection* c = r ? r->getConnection() : nullptr;
                    const int j = c ? c->getForceSlot() : -1;
                    if (j < 0 || std::size_t(j) >= N_ || slotConnection_[std::size_t(j)] != c || listed_[std::size_t(j)])
                        continue;
                    listed_[std::size_t(j)] = 1;
                    partners_.push_back(slotConnection_[std::size_t(j)]);
                    partnerKind_.push_back(std::size_t(j) != i && rowRemade_[std::size_t(j)] ? 1 : 0);
                }
            }
            for (const UnknownForceConnection* q : partners_) listed_[std::size_t(q->getForceSlot())] = 0;
        } else {
            for (UnknownForceConnection* q : unknown_) {
                const auto j = std::size_t(q->getForceSlot());
                unsigned char kind = 0;
                if (j != i && rowRemade_[j]) kind = 1;
                else if (j != i && pFormed && formed(q) && !sharesAnObject(objects, q)) kind = 2;
                partners_.push_back(q);
                partnerKind_.push_back(kind);
            }
        }
        const std::size_t count = partners_.size();
        for (std::size_t first = 0, last = 0; first < count; first = last) {
            InfluenceTerms t{room};
            for (; last < count && t.count + kTermsPerPair <= kTermRoom; ++last) {
                UnknownForceConnection* q = partners_[last];
                if (partnerKind_[last] != 0) continue;
                if (std::size_t(q->getForceSlot()) == i) {
                    mutualInfluence(p, p, t);
                } else {
                    mutualInfluence(p, q, t);
                    mutualInfluence(q, p, t);
                }
            }
            Access::computeWeighted(room, t.count);
            t.count = 0;
            t.gathering = false;
            for (std::size_t k = first; k < last; ++k) {
                UnknownForceConnection* q = partners_[k];
                const auto j = std::size_t(q->getForceSlot());
                const int kind = partnerKind_[k];
                if (kind == 1) continue;
                if (kind == 2) {
                    M(i, j) = M(j, i) = 0.0;
                    Mf(i, j) = Mf(j, i) = 0.0f;
                } else if (i == j) {
                    const double y = mutualInfluence(p, p, t);
                    D_[i] = y;
                    // A connection whose accesses do not move (all-zero weights)
                    // gets no force rather than an infinite one.
                    W_[i] = (y != 0.0 && std::isfinite(1.0 / y)) ? 1.0 / y : 0.0;
                    Wf_[i] = float(W_[i]);
                    if (!std::isfinite(Wf_[i])) Wf_[i] = 0.0f;
                } else {
                    // Row i: what the forces of the others do to p's value.
                    M(i, j) = mutualInfluence(p, q, t);
                    M(j, i) = mutualInfluence(q, p, t);
                    Mf(i, j) = float(M(i, j));
                    Mf(j, i) = float(M(j, i));
                }
            }
        }
        p->validateInfluence();
        rowRemade_[i] = 1;
    }
    for (UnknownForceConnection* p : list) rowRemade_[std::size_t(p->getForceSlot())] = 0;
    for (UnknownForceConnection* q : unknown_) slotConnection_[std::size_t(q->getForceSlot())] = nullptr;
    changeFlag_ = -1;
}

template <class T> void ConnectionManager::solve()
{
    constexpr bool single = std::is_same_v<T, float>;
    lastSweeps_ = 0;
    bool valid = changeFlag_ != 0;
    if constexpr (single) {
        // The relative speeds of the connections that take them as their free
        // values, the speeds made together (each access once).
        sourceAccesses_.clear();
        for (UnknownForceConnection* c : activeUnknown_) {
            if (!c->sourceIsRelativeSpeed() || c->getAccesses().size() > 2) continue;
            for (Access* a : c->getAccesses())
                if (std::find(sourceAccesses_.begin(), sourceAccesses_.end(), a) == sourceAccesses_.end())
                    sourceAccesses_.push_back(a);
        }
        sourceSpeeds_.resize(sourceAccesses_.size()); // within its reserve
        Access::getSpeeds(sourceAccesses_.data(), sourceAccesses_.size(), sourceSpeeds_.data());
        const auto speed = [&](const Access* a) {
            const auto at = std::find(sourceAccesses_.begin(), sourceAccesses_.end(), a);
            return sourceSpeeds_[std::size_t(at - sourceAccesses_.begin())];
        };
        for (UnknownForceConnection* c : activeUnknown_) {
            const auto s = std::size_t(c->getForceSlot());
            const std::vector<Access*>& acc = c->getAccesses();
            if (!c->sourceIsRelativeSpeed() || acc.size() > 2) {
                Sf_[s] = c->computeSource_float();
            } else if (acc.empty()) {
                Sf_[s] = 0.0f;
            } else {
                // As computeRelativeSpeed makes it.
                const double v = speed(acc[0]);
                Sf_[s] = float(acc.size() > 1 ? v - speed(acc[1]) : v);
            }
            valid = valid && c->influenceValid();
        }
    } else {
        for (UnknownForceConnection* c : activeUnknown_) {
            S_[std::size_t(c->getForceSlot())] = c->computeSource();
            valid = valid && c->influenceValid();
        }
    }
    if (!valid) {
        rowsOrder_.clear(); // the single-precision rows are gathered again
        if (fullRecompute_ != 0) {
            updateInfluences<T>(true);
            fullRecompute_ = 0;
        } else {
            updateInfluences<T>(false);
        }
    }
    const std::size_t n = activeUnknown_.size();
    if (n == 0) return;
    if (n == 1) {
        UnknownForceConnection* c = activeUnknown_[0];
        const auto s = std::size_t(c->getForceSlot());
        if constexpr (single) forces_[s] = double(c->computeForce_float(Sf_[s]));
        else forces_[s] = c->computeForce(S_[s]);
        return;
    }
    const int m = context_->synthesis().isBufferMode() ? kMaxSweepsBuffered : kMaxSweeps;
    const T tol = single ? T(toleranceFloat_) : T(tolerance_);
    if constexpr (single) {
        bool sameRows = rowsOrder_.size() == n;
        for (std::size_t r = 0; sameRows && r < n; ++r) sameRows = rowsOrder_[r] == activeUnknown_[r];
        if (!sameRows) gatherActiveRows();
        for (std::size_t r = 0; r < n; ++r)
            activeForces_[r] = float(forces_[std::size_t(activeUnknown_[r]->getForceSlot())]);
    }
    int sweeps = 0;
    for (;;) {
        T sumOld = 0, sumDiff = 0;
        for (std::size_t r = 0; r < n; ++r) {
            UnknownForceConnection* c = activeUnknown_[r];
            const auto i = std::size_t(c->getForceSlot());
            T x = single ? T(Sf_[i]) : T(S_[i]);
            if constexpr (single) {
                x += dotFour(&activeRows_[r * n], activeForces_.data(), n);
            } else {
                const double* row = &M_[i * N_];
                for (UnknownForceConnection* o : activeUnknown_) {
                    const auto j = std::size_t(o->getForceSlot());
                    if (j != i) x += row[j] * forces_[j];
                }
            }
            const T old = T(forces_[i]);
            T now;
            if constexpr (single) now = c->computeForce_float(x);
            else now = c->computeForce(x);
            sumOld += old * old;
            sumDiff += (now - old) * (now - old);
            forces_[i] = double(now);
            if constexpr (single) activeForces_[r] = now;
        }
        if (sumDiff <= sumOld * tol) break;
        ++sweeps;
        if (sweeps >= m + 1 || context_->lastError() != 0) break;
    }
    lastSweeps_ = sweeps;
    if (sweeps >= m) context_->errors().error(-1, "%s", kNoConvergence);
}

void ConnectionManager::gatherActiveRows()
{
    const std::size_t n = activeUnknown_.size();
    for (std::size_t r = 0; r < n; ++r) {
        const auto i = std::size_t(activeUnknown_[r]->getForceSlot());
        for (std::size_t q = 0; q < n; ++q) {
            const auto j = std::size_t(activeUnknown_[q]->getForceSlot());
            activeRows_[r * n + q] = i == j ? 0.0f : Mf(i, j);
        }
    }
    rowsOrder_.assign(activeUnknown_.begin(), activeUnknown_.end()); // within its reserve
}

template <class T> bool ConnectionManager::updateStates()
{
    if (unknown_.empty()) return false;
    bool changed = false;
    for (std::size_t k = 0; k < unknown_.size(); ++k) {
        UnknownForceConnection* c = unknown_[k];
        int r;
        if constexpr (std::is_same_v<T, float>) r = c->updateStateAfterSolve_float();
        else r = c->updateStateAfterSolve();
        if (r == 0) continue;
        changed = true;
        if (Controller* l = c->getStateListener()) l->immediateUpdate();
        if (r < 0) disactivate(c);
        else activate(c);
    }
    return changed;
}

void ConnectionManager::applyDirectly(Connection* c, double f)
{
    for (Access* r : c->accesses_) {
        Object* o = r ? r->getObject() : nullptr;
        Controller* loc = r ? r->getLocationController() : nullptr;
        if (!o || !loc || !o->getPosition() || !o->getSpeed()) continue;
        Vector* q = o->getPosition();
        Vector* v = o->getSpeed();
        const Vector* w = loc->getValue();
        const Vector* bx = o->getPositionCoefficients();
        const Vector* bv = o->getSpeedCoefficients();
        if (!w || !bx || !bv) continue;
        const unsigned n = std::min({q->size(), v->size(), w->size(), bx->size(), bv->size()});
        const double g = f * r->getSignValue();
        const Vector::Precision p = q->precision();
        const bool alike = v->precision() == p && w->precision() == p && bx->precision() == p && bv->precision() == p;
        if (alike && p == Vector::FloatPrecision) {
            addImpulse(static_cast<float*>(q->getData()), static_cast<float*>(v->getData()),
                       static_cast<const float*>(w->getData()), static_cast<const float*>(bx->getData()),
                       static_cast<const float*>(bv->getData()), g, n);
        } else if (alike) {
            addImpulse(static_cast<double*>(q->getData()), static_cast<double*>(v->getData()),
                       static_cast<const double*>(w->getData()), static_cast<const double*>(bx->getData()),
                       static_cast<const double*>(bv->getData()), g, n);
        } else {
            for (unsigned k = 0; k < n; ++k) {
                const int i = int(k);
                q->set(i, q->element(i) + g * w->element(i) * bx->element(i));
                v->set(i, v->element(i) + g * w->element(i) * bv->element(i));
            }
        }
    }
}

template <class T> void ConnectionManager::interpolate()
{
    for (UnknownForceConnection* c : unknown_) {
        const auto i = std::size_t(c->getForceSlot());
        if (c->getStateChanged()) {
            if (engaged(c)) {
                forces_[i] = double(T(forces_[i]) * T(c->getStateFraction()));
            } else {
                applyDirectly(c, double(T(forces_[i]) * T(c->getStateFraction())));
                forces_[i] = 0.0;
            }
            c->clearStateChanged();
        } else if (!engaged(c)) {
            forces_[i] = 0.0;
        }
    }
}

void ConnectionManager::setKnownForces()
{
    if (solver_) solver_->setKnownForces(false);
    else known<double>();
}

void ConnectionManager::setKnownForces_float()
{
    if (solver_) solver_->setKnownForces(true);
    else known<float>();
}

void ConnectionManager::solveUnknownForces()
{
    if (solver_) solver_->solveUnknownForces(false);
    else solve<double>();
}

void ConnectionManager::solveUnknownForces_float()
{
    if (solver_) solver_->solveUnknownForces(true);
    else solve<float>();
}

bool ConnectionManager::updateStateAfterSolve()
{
    return solver_ ? solver_->updateStateAfterSolve(false) : updateStates<double>();
}

bool ConnectionManager::updateStateAfterSolve_float()
{
    return solver_ ? solver_->updateStateAfterSolve(true) : updateStates<float>();
}

void ConnectionManager::interpolateUnknownForces()
{
    if (solver_) solver_->interpolateUnknownForces(false);
    else interpolate<double>();
}

void ConnectionManager::interpolateUnknownForces_float()
{
    if (solver_) solver_->interpolateUnknownForces(true);
    else interpolate<float>();
}

int ConnectionManager::getNumActiveConnections() const
{
    if (solver_) return solver_->getNumActiveConnections();
    return int(activeUnknown_.size() + known_.size());
}

void ConnectionManager::setVectorPrecision(int p)
{
    precision_ = p;
    if (p == 0 && tolerance_ < kFloatTolerance) setTolerance(kFloatTolerance);
    fullRecompute_ = -1;
    changeFlag_ = 0;
}

void ConnectionManager::reset()
{
    for (Connection* c : context_->registry().connections()) c->reset();
    std::fill(forces_.begin(), forces_.end(), 0.0);
    std::fill(S_.begin(), S_.end(), 0.0);
    std::fill(Sf_.begin(), Sf_.end(), 0.0f);
}

void ConnectionManager::clear()
{
    solver_ = nullptr;
    tolerance_ = kDefaultTolerance;
    toleranceFloat_ = float(kDefaultTolerance);
    if (precision_ == 0) setTolerance(kFloatTolerance);
    forces_.clear();
    freeSlots_.clear();
    for (auto* v : {&S_, &D_, &W_, &values_, &M_}) v->clear();
    for (auto* v : {&Sf_, &Wf_, &Mf_}) v->clear();
    N_ = 0;
    known_.clear();
    activeKnown_.clear();
    unknown_.clear();
    activeUnknown_.clear();
    fullRecompute_ = 0;
    changeFlag_ = 0;
}

void ConnectionManager::intersect(const std::vector<Root*>& group)
{
    std::vector<Root*> sorted(group);
    std::sort(sorted.begin(), sorted.end());
    auto in = [&](const Connection* c) {
        return std::binary_search(sorted.begin(), sorted.end(), static_cast<const Root*>(c));
    };
    auto filter = [&](auto& list) { list.erase(std::remove_if(list.begin(), list.end(), [&](auto* c) { return !in(c); }), list.end()); };
    filter(context_->registry().connections());
    filter(known_);
    filter(activeKnown_);
    filter(unknown_);
    filter(activeUnknown_);
    fullRecompute_ = -1;
    changeFlag_ = 0;
}

} // namespace Pherin
