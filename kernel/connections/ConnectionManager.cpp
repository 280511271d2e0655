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
#include <atomic>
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

std::atomic<bool> quickSolve{true};
} // namespace

bool ConnectionManager::useQuickSolve(bool on) noexcept { return quickSolve.exchange(on); }

namespace {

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

namespace {
// Room for n elements, written once: an engagement on the group's thread
// later fills it without allocating or touching memory never written.
template <class V> void reserveWritten(V& v, std::size_t n)
{
    if (v.capacity() >= n) return;
    const std::size_t had = v.size();
    v.reserve(n);
    v.resize(v.capacity());
    v.resize(had);
}
} // namespace

ConnectionManager::ConnectionManager(const ConnectionManager& parent, Context* ctx)
    : context_(ctx), solver_(nullptr), precision_(parent.precision_), fullRecompute_(-1), changeFlag_(0),
      tolerance_(parent.tolerance_), toleranceFloat_(parent.toleranceFloat_), nextOrdinal_(parent.nextOrdinal_),
      N_(parent.N_), forces_(parent.forces_), freeSlots_(parent.freeSlots_), S_(parent.S_), D_(parent.D_),
      W_(parent.W_), values_(parent.values_), M_(parent.M_), Sf_(parent.Sf_), Wf_(parent.Wf_), Mf_(parent.Mf_),
      known_(parent.known_), activeKnown_(parent.activeKnown_), unknown_(parent.unknown_),
      activeUnknown_(parent.activeUnknown_), stateful_(parent.stateful_)
{
    // Copies hold only their size: room for every connection, so that an
    // engagement on the group's thread never allocates.
    reserveWritten(activeKnown_, N_);
    reserveWritten(activeUnknown_, N_);
    activeRows_.assign(N_ * N_, 0.0f);
    activeForces_.assign(N_, 0.0f);
    reserveWritten(rowsOrder_, N_);
    rowRemade_.assign(N_, 0);
    reserveWritten(sourceAccesses_, 2 * N_);
    reserveWritten(sourceSpeeds_, 2 * N_);
    reserveWritten(activeSlots_, N_);
    reserveWritten(sourceKind_, N_);
    reserveWritten(sourceFirst_, N_);
    reserveWritten(sourceSecond_, N_);
    reserveWritten(laws_, N_);
    sourceBatch_.reserve(2 * N_);
    listed_.assign(N_, 0);
    slotConnection_.assign(N_, nullptr);
    facts_.assign(N_, InfluenceFacts{});
    reserveWritten(partners_, N_);
    reserveWritten(partnerKind_, N_);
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
    reserveWritten(sourceAccesses_, 2 * n);
    reserveWritten(sourceSpeeds_, 2 * n);
    reserveWritten(activeSlots_, n);
    reserveWritten(sourceKind_, n);
    reserveWritten(sourceFirst_, n);
    reserveWritten(sourceSecond_, n);
    reserveWritten(laws_, n);
    sourceBatch_.reserve(2 * n);
    sourcePlanValid_ = false;
    listed_.assign(n, 0);
    slotConnection_.assign(n, nullptr);
    facts_.assign(n, InfluenceFacts{});
    partners_.clear();
    reserveWritten(partners_, n);
    partnerKind_.clear();
    reserveWritten(partnerKind_, n);
    rowsOrder_.clear();
    reserveWritten(rowsOrder_, n);
    N_ = n;
    fullRecompute_ = -1;
    changeFlag_ = 0;
    reserveWritten(known_, n);
    reserveWritten(activeKnown_, n);
    reserveWritten(unknown_, n);
    reserveWritten(stateful_, n);
    reserveWritten(activeUnknown_, n);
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
    if (!c->knownForce_ && c->changesState()) stateful_.push_back(static_cast<UnknownForceConnection*>(c));
    sourcePlanValid_ = false;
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
    erase(stateful_, c);
    c->checkedIn_ = false;
    sourcePlanValid_ = false;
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
        sourcePlanValid_ = false;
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
        sourcePlanValid_ = sourcePlanValid_ && !was;
    }
    if (!was) return;
    for (Access* r : c->accesses_)
        if (r && r->getObject() && r->getContext() == context_) r->getObject()->disactivateForce(r);
}

namespace {
// The weighted sums behind a run of influences: one walk over the steps
// gathers the sums they need and records how each influence is made from
// them; once the sums are made side by side, the records combine them as
// computeMutualInfluence and computePartialInfluence do, in the same order,
// to the same bits.
struct InfluenceTerms {
    Access::WeightedTerm* terms;
    std::size_t count = 0;

    int add(const Access* a, const Vector* c, const Access* b)
    {
        terms[count] = {a, c, b, 0.0};
        return int(count++);
    }
};

// How y->computePartialInfluence(x, side) is made: zero, one sum less
// another (either absent), negated on side 1, or by the connection's own
// call for a kind that gives no form.
// (Plain members, set by the walk: a run's records are not cleared first.)
struct PartialRecipe {
    const Connection* y;
    const Access* x;
    int first, second;
    unsigned char side;
    enum class Kind : unsigned char { Zero, Sums, Call } kind;

    double value(const Access::WeightedTerm* terms) const
    {
        if (kind == Kind::Zero) return 0.0;
        if (kind == Kind::Call) return y->computePartialInfluence(x, side);
        double v = 0.0;
        if (first >= 0) v = terms[first].value;
        if (second >= 0) v -= terms[second].value;
        return side == 1 ? -v : v;
    }
};

// x->computeMutualInfluence(y): the partial influences at x's accesses, added.
struct MutualRecipe {
    PartialRecipe part[2];
    unsigned char parts;

    double value(const Access::WeightedTerm* terms) const
    {
        double v = 0.0;
        if (parts > 0) v = part[0].value(terms);
        if (parts > 1) v += part[1].value(terms);
        return v;
    }
};

// What a connection's partial influences read: its form, its first two
// accesses and their objects, and the coefficients its form takes on each.
template <class Facts> void gatherFacts(const UnknownForceConnection* c, Facts& f)
{
    using Form = Connection::InfluenceForm;
    const Form form = c->influenceForm();
    f.form = int(form);
    const std::vector<Access*>& acc = c->getAccesses();
    f.accesses = unsigned(std::min<std::size_t>(acc.size(), 2));
    for (unsigned k = 0; k < 2; ++k) {
        f.access[k] = k < f.accesses ? acc[k] : nullptr;
        f.object[k] = f.access[k] ? f.access[k]->getObject() : nullptr;
        f.coefficients[k] = nullptr;
        Object* o = f.object[k];
        if (!o || form == Form::Other) continue;
        if (form == Form::ReadAdmittance) {
            const Vector* read = o->getReadCoefficients(Object::kReadSpeed);
            f.coefficients[k] = read ? read : o->getSpeedCoefficients();
        } else {
            f.coefficients[k] = form == Form::Admittance ? o->getSpeedCoefficients() : o->getPositionCoefficients();
        }
    }
}

// y->computePartialInfluence(x, side), with o the object of x, recorded in
// r (in place: a record handed back by value would be copied through the
// stack while its stores are still in flight).
template <class Facts>
void partialInfluence(const Connection* y, const Facts& fy, const Access* x, const Object* o, int side,
                      InfluenceTerms& t, PartialRecipe& r)
{
    using Form = Connection::InfluenceForm;
    r.y = y;
    r.x = x;
    r.first = r.second = -1;
    r.side = (unsigned char)side;
    r.kind = PartialRecipe::Kind::Zero;
    const Form form = Form(fy.form);
    if (form == Form::Other) {
        r.kind = PartialRecipe::Kind::Call;
        return;
    }
    if (!x) return;
    if (form == Form::Compliance && !o) return;
    r.kind = PartialRecipe::Kind::Sums;
    if (fy.accesses > 0 && o && o == fy.object[0]) r.first = t.add(fy.access[0], fy.coefficients[0], x);
    if (fy.accesses > 1 && o && o == fy.object[1]) r.second = t.add(fy.access[1], fy.coefficients[1], x);
}

// x->computeMutualInfluence(y), recorded in m.
template <class Facts>
void mutualInfluence(const Facts& fx, const Connection* y, const Facts& fy, InfluenceTerms& t, MutualRecipe& m)
{
    m.parts = (unsigned char)fx.accesses;
    for (unsigned k = 0; k < fx.accesses; ++k) partialInfluence(y, fy, fx.access[k], fx.object[k], int(k), t, m.part[k]);
}

// At most two partial influences of two sums each, both ways round.
constexpr std::size_t kTermsPerPair = 8;
constexpr std::size_t kTermRoom = 64;
// Records of a run: two a pair (a pair whose accesses share no object
// takes no room among the terms).
constexpr std::size_t kRecipeRoom = 32;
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
    const auto formed = [this](const UnknownForceConnection* c) {
        return Connection::InfluenceForm(facts_[std::size_t(c->getForceSlot())].form) != Connection::InfluenceForm::Other;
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
        const auto j = std::size_t(q->getForceSlot());
        slotConnection_[j] = q;
        gatherFacts(q, facts_[j]);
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
            MutualRecipe made[kRecipeRoom];
            std::size_t recipes = 0;
            for (; last < count && t.count + kTermsPerPair <= kTermRoom && recipes + 2 <= kRecipeRoom; ++last) {
                UnknownForceConnection* q = partners_[last];
                if (partnerKind_[last] != 0) continue;
                const auto j = std::size_t(q->getForceSlot());
                if (j == i) {
                    mutualInfluence(facts_[i], p, facts_[i], t, made[recipes++]);
                } else {
                    mutualInfluence(facts_[i], q, facts_[j], t, made[recipes++]);
                    mutualInfluence(facts_[j], p, facts_[i], t, made[recipes++]);
                }
            }
            Access::computeWeighted(room, t.count);
            std::size_t next = 0;
            for (std::size_t k = first; k < last; ++k) {
                UnknownForceConnection* q = partners_[k];
                const auto j = std::size_t(q->getForceSlot());
                const int kind = partnerKind_[k];
                if (kind == 1) continue;
                if (kind == 2) {
                    M(i, j) = M(j, i) = 0.0;
                    Mf(i, j) = Mf(j, i) = 0.0f;
                } else if (i == j) {
                    const double y = made[next++].value(room);
                    D_[i] = y;
                    p->selfInfluenceMade(y);
                    // A connection whose accesses do not move (all-zero weights)
                    // gets no force rather than an infinite one.
                    W_[i] = (y != 0.0 && std::isfinite(1.0 / y)) ? 1.0 / y : 0.0;
                    Wf_[i] = float(W_[i]);
                    if (!std::isfinite(Wf_[i])) Wf_[i] = 0.0f;
                } else {
                    // Row i: what the forces of the others do to p's value,
                    // in p's own terms (p's partial influence at q's
                    // accesses); row j likewise in q's.
                    const double seenByQ = made[next++].value(room);
                    M(i, j) = made[next++].value(room);
                    M(j, i) = seenByQ;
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
    lastSweeps_ = 0;
    bool valid = changeFlag_ != 0;
    for (UnknownForceConnection* c : activeUnknown_) {
        S_[std::size_t(c->getForceSlot())] = c->computeSource();
        valid = valid && c->influenceValid();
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
        forces_[s] = c->computeForce(S_[s]);
        return;
    }
    const int m = context_->synthesis().isBufferMode() ? kMaxSweepsBuffered : kMaxSweeps;
    const T tol = T(tolerance_);
    int sweeps = 0;
    for (;;) {
        T sumOld = 0, sumDiff = 0;
        for (std::size_t r = 0; r < n; ++r) {
            UnknownForceConnection* c = activeUnknown_[r];
            const auto i = std::size_t(c->getForceSlot());
            T x = T(S_[i]);
            const double* row = &M_[i * N_];
            for (UnknownForceConnection* o : activeUnknown_) {
                const auto j = std::size_t(o->getForceSlot());
                if (j != i) x += row[j] * forces_[j];
            }
            const T old = T(forces_[i]);
            const T now = c->computeForce(x);
            sumOld += old * old;
            sumDiff += (now - old) * (now - old);
            forces_[i] = double(now);
        }
        if (sumDiff <= sumOld * tol) break;
        ++sweeps;
        if (sweeps >= m + 1 || context_->lastError() != 0) break;
    }
    lastSweeps_ = sweeps;
    if (sweeps >= m) context_->errors().error(-1, "%s", kNoConvergence);
}

// Per active connection, where its free value comes from: the relative
// speeds of the connections that take them as their free values are made
// together, each access once.
void ConnectionManager::makeSourcePlan()
{
    sourceAccesses_.clear();
    activeSlots_.clear();
    sourceKind_.clear();
    sourceFirst_.clear();
    sourceSecond_.clear();
    const auto indexOf = [this](Access* a) {
        const auto at = std::find(sourceAccesses_.begin(), sourceAccesses_.end(), a);
        if (at != sourceAccesses_.end()) return unsigned(at - sourceAccesses_.begin());
        sourceAccesses_.push_back(a); // within its reserve
        return unsigned(sourceAccesses_.size() - 1);
    };
    for (UnknownForceConnection* c : activeUnknown_) {
        const std::vector<Access*>& acc = c->getAccesses();
        activeSlots_.push_back(std::size_t(c->getForceSlot()));
        unsigned char kind = 0;
        unsigned first = 0, second = 0;
        if (c->sourceIsRelativeSpeed() && acc.size() <= 2) {
            kind = (unsigned char)(1 + acc.size());
            if (!acc.empty()) first = indexOf(acc[0]);
            if (acc.size() > 1) second = indexOf(acc[1]);
        }
        sourceKind_.push_back(kind);
        sourceFirst_.push_back(first);
        sourceSecond_.push_back(second);
    }
    sourceSpeeds_.resize(sourceAccesses_.size()); // within its reserve
    sourceBatch_.assign(sourceAccesses_.data(), sourceAccesses_.size());
    laws_.resize(activeUnknown_.size()); // within its reserve
    sourcePlanValid_ = true;
}

inline float ConnectionManager::applyLaw(std::size_t row, float x)
{
    const FloatForceLaw& law = laws_[row];
    switch (law.kind) {
    case FloatForceLaw::Kind::Linear:
        return law.linear(x);
    case FloatForceLaw::Kind::Flow: {
        float value = 0.0f;
        const float q = law.flow(x, value);
        values_[std::size_t(law.valueSlot)] = double(value);
        return q;
    }
    default:
        return activeUnknown_[row]->computeForce_float(x);
    }
}

// The single-precision solve: the free values from the speeds made
// together, the force laws prepared once, the rows of the active
// connections side by side; the same steps to the same bits as the
// double-precision one. The influences and the laws, which read nothing the
// free values hold, come first: their reads wait on memory while the sums
// run.
void ConnectionManager::solveSingle()
{
    lastSweeps_ = 0;
    if (!sourcePlanValid_) makeSourcePlan();
    const std::size_t n = activeUnknown_.size();
    bool valid = changeFlag_ != 0;
    for (std::size_t r = 0; valid && r < n; ++r) valid = activeUnknown_[r]->influenceValid();
    if (!valid) {
        rowsOrder_.clear(); // the single-precision rows are gathered again
        if (fullRecompute_ != 0) {
            updateInfluences<float>(true);
            fullRecompute_ = 0;
        } else {
            updateInfluences<float>(false);
        }
    }
    // The laws read the influences just made.
    const bool quick = quickSolve.load(std::memory_order_relaxed);
    for (std::size_t r = 0; r < n; ++r) {
        laws_[r].inverse = Wf_[activeSlots_[r]];
        if (quick) activeUnknown_[r]->prepareForceLaw_float(laws_[r]);
        else laws_[r].kind = FloatForceLaw::Kind::Call;
    }
    sourceBatch_.compute(sourceSpeeds_.data());
    for (std::size_t r = 0; r < n; ++r) {
        const std::size_t s = activeSlots_[r];
        switch (sourceKind_[r]) {
        case 0: Sf_[s] = activeUnknown_[r]->computeSource_float(); break;
        case 1: Sf_[s] = 0.0f; break;
        case 2: Sf_[s] = float(sourceSpeeds_[sourceFirst_[r]]); break;
        default: // as computeRelativeSpeed makes it
            Sf_[s] = float(sourceSpeeds_[sourceFirst_[r]] - sourceSpeeds_[sourceSecond_[r]]);
        }
    }
    if (n == 0) return;
    if (n == 1) {
        const std::size_t s = activeSlots_[0];
        forces_[s] = double(applyLaw(0, Sf_[s]));
        return;
    }
    const int m = context_->synthesis().isBufferMode() ? kMaxSweepsBuffered : kMaxSweeps;
    const float tol = toleranceFloat_;
    bool sameRows = rowsOrder_.size() == n;
    for (std::size_t r = 0; sameRows && r < n; ++r) sameRows = rowsOrder_[r] == activeUnknown_[r];
    if (!sameRows) gatherActiveRows();
    for (std::size_t r = 0; r < n; ++r) activeForces_[r] = float(forces_[activeSlots_[r]]);
    int sweeps = 0;
    if (n == 2 && quick) {
        // Two rows in registers, to the bits of the general loop: dotFour
        // sums fewer than four terms in order from +0, which is never -0, so
        // a row's own term (its influence on itself is +0 in the rows) adds
        // exactly nothing while its force is finite.
        const std::size_t i0 = activeSlots_[0], i1 = activeSlots_[1];
        const float a00 = activeRows_[0], a01 = activeRows_[1], a10 = activeRows_[2], a11 = activeRows_[3];
        const float s0 = Sf_[i0], s1 = Sf_[i1];
        float f0 = activeForces_[0], f1 = activeForces_[1];
        for (;;) {
            float t0 = 0.0f;
            if (!std::isfinite(f0)) [[unlikely]] t0 += a00 * f0;
            t0 += a01 * f1;
            float x0 = s0;
            x0 += t0;
            const float now0 = applyLaw(0, x0);
            forces_[i0] = double(now0);
            float t1 = 0.0f;
            t1 += a10 * now0;
            if (!std::isfinite(f1)) [[unlikely]] t1 += a11 * f1;
            float x1 = s1;
            x1 += t1;
            const float now1 = applyLaw(1, x1);
            forces_[i1] = double(now1);
            float sumOld = 0, sumDiff = 0;
            sumOld += f0 * f0;
            sumDiff += (now0 - f0) * (now0 - f0);
            sumOld += f1 * f1;
            sumDiff += (now1 - f1) * (now1 - f1);
            f0 = now0;
            f1 = now1;
            if (sumDiff <= sumOld * tol) break;
            ++sweeps;
            if (sweeps >= m + 1 || context_->lastError() != 0) break;
        }
        activeForces_[0] = f0;
        activeForces_[1] = f1;
    } else if (n == 4 && quick) {
        // Four rows with the forces in registers: each row's sum is the
        // general loop's dotFour of four, lane by lane (+0 plus the product)
        // and then the pairs, so the bits are the same; the stored forces
        // are never loaded back, which spares each row a 16-byte load of
        // four floats just written one by one (a store it cannot take its
        // value from).
        const float* a = activeRows_.data();
        const std::size_t slot[4] = {activeSlots_[0], activeSlots_[1], activeSlots_[2], activeSlots_[3]};
        const float s[4] = {Sf_[slot[0]], Sf_[slot[1]], Sf_[slot[2]], Sf_[slot[3]]};
        float f0 = activeForces_[0], f1 = activeForces_[1], f2 = activeForces_[2], f3 = activeForces_[3];
        const auto dot = [&](const float* w) {
            const float p0 = 0.0f + w[0] * f0;
            const float p1 = 0.0f + w[1] * f1;
            const float p2 = 0.0f + w[2] * f2;
            const float p3 = 0.0f + w[3] * f3;
            return (p0 + p1) + (p2 + p3);
        };
        for (;;) {
            float sumOld = 0, sumDiff = 0;
            const auto row = [&](std::size_t r, float& f) {
                float x = s[r];
                x += dot(a + r * 4);
                const float old = f;
                const float now = applyLaw(r, x);
                sumOld += old * old;
                sumDiff += (now - old) * (now - old);
                forces_[slot[r]] = double(now);
                f = now;
            };
            row(0, f0);
            row(1, f1);
            row(2, f2);
            row(3, f3);
            if (sumDiff <= sumOld * tol) break;
            ++sweeps;
            if (sweeps >= m + 1 || context_->lastError() != 0) break;
        }
        activeForces_[0] = f0;
        activeForces_[1] = f1;
        activeForces_[2] = f2;
        activeForces_[3] = f3;
    } else {
        for (;;) {
            float sumOld = 0, sumDiff = 0;
            for (std::size_t r = 0; r < n; ++r) {
                const std::size_t i = activeSlots_[r];
                float x = Sf_[i];
                x += dotFour(&activeRows_[r * n], activeForces_.data(), n);
                const float old = float(forces_[i]);
                const float now = applyLaw(r, x);
                sumOld += old * old;
                sumDiff += (now - old) * (now - old);
                forces_[i] = double(now);
                activeForces_[r] = now;
            }
            if (sumDiff <= sumOld * tol) break;
            ++sweeps;
            if (sweeps >= m + 1 || context_->lastError() != 0) break;
        }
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
    if (stateful_.empty()) return false;
    bool changed = false;
    for (std::size_t k = 0; k < stateful_.size(); ++k) {
        UnknownForceConnection* c = stateful_[k];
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
        o->noteStateWrite();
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
    else solveSingle();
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
    stateful_.clear();
    sourcePlanValid_ = false;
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
    filter(stateful_);
    filter(activeUnknown_);
    sourcePlanValid_ = false;
    fullRecompute_ = -1;
    changeFlag_ = 0;
}

} // namespace Pherin
