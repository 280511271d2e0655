#include "connections/Access.h"

#include "connections/Connection.h"
#include "connections/ConnectionManager.h"
#include "connections/SolverKernels.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/Keywords.h"
#include "core/PherinManager.h"
#include "objects/ModalControllers.h"
#include "objects/Object.h"
#include "objects/SimpleObject.h"
#include "objects/StorageEpoch.h"
#include "objects/Vector.h"
#include "objects/WideKernels.h"
#include "objects/WidestKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <typeinfo>

namespace Pherin {

namespace {
constexpr const char* kTypeNames[] = {"trans0", "trans1", "normal", "long", "decoded", "base", "top-horizontal",
                                      "top-vertical", "xyz", "point-at-quad", "basic", "foot", "flue-exit",
                                      "labium"};
}

int Access::lookup(const char* keyword)
{
    if (!keyword) return kAccessUnknown;
    for (int k = 0; k < int(std::size(kTypeNames)); ++k)
        if (Pherin_Symbol_compare(kTypeNames[k], keyword) == 0) return k + 1;
    return kAccessUnknown;
}

Access::Access(Object* object, Controller* location)
    : Root(object ? object->getContext() : CurrentContext), location_(location), object_(object)
{
    if (context_) context_->registry().accesses().push_back(this);
    enterObject();
}

Access::Access(Object* object, Controller* location, int type)
    : Root(object ? object->getContext() : CurrentContext), object_(object), type_(type)
{
    if (context_) context_->registry().accesses().push_back(this);
    if (!object_ || !location || !context_) {
        object_ = nullptr;
        return;
    }
    // A refused access stays apart from the object: it is in none of its lists.
    Controller* conversion = nullptr;
    if (type != kAccessDecoded) {
        const int d = object_->getAccessDimension(type);
        if (d < 0 || unsigned(d) != location->getDimension()) {
            context_->errors().error(d < 0 ? 8 : 7);
            object_ = nullptr;
            return;
        }
        std::vector<Controller*> inputs{location};
        auto* simple = dynamic_cast<SimpleObject*>(object_);
        if (simple && simple->getModeComputer()) inputs.push_back(simple->getModeComputer());
        location = conversion = new UserToObjCoordsController(object_, type, inputs);
        if (context_->lastError() != 0) {
            location_ = location; // kept so that a refusing caller can delete it
            object_ = nullptr;
            return;
        }
    }
    std::vector<Controller*> locations{location};
    location_ = object_->makeAccessLocationController(locations);
    if (!location_) {
        if (context_->lastError() != 0) {
            location_ = conversion; // kept so that a refusing caller can delete it
            object_ = nullptr;
            return;
        }
        location_ = location; // an object without its own conversion takes the weights as given
    }
    enterObject();
}

Access::Access(const Access& other)
    : Root(other.getContext()), location_(other.location_), sign_(other.sign_), offset_(other.offset_),
      offsetFloat_(other.offsetFloat_), object_(other.object_), type_(other.type_)
{
    if (context_) context_->registry().accesses().push_back(this);
    enterObject();
}

void Access::enterObject()
{
    if (!object_) return;
    index_ = int(object_->accesses().size());
    object_->accesses().push_back(this);
}

Access::~Access()
{
    if (object_) {
        for (Access*& a : object_->accesses())
            if (a == this) a = nullptr;
        if (connection_) {
            ForceChain& chain = known_ ? object_->knownForces() : object_->unknownForces();
            object_->disactivateForce(this);
            for (Access*& a : chain.records)
                if (a == this) a = nullptr;
        }
    }
    if (!context_) return;
    auto& list = context_->registry().accesses();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Access::releaseConnection(const Connection* c)
{
    if (!c || connection_ != c) return;
    if (object_) {
        ForceChain& chain = known_ ? object_->knownForces() : object_->unknownForces();
        object_->disactivateForce(this);
        for (Access*& a : chain.records)
            if (a == this) a = nullptr;
    }
    connection_ = nullptr;
}

void Access::detachObject(const Object* o)
{
    if (object_ == o) {
        object_ = nullptr;
        storageMoved(); // what was read of it through this access is gone
    }
}

std::vector<Root*> Access::getDependents(std::vector<Root*>& all)
{
    if (std::find(all.begin(), all.end(), static_cast<Root*>(this)) != all.end()) return {};
    std::vector<Root*> result = Root::getDependents(all);
    for (Root* r : {static_cast<Root*>(object_), static_cast<Root*>(location_)}) {
        if (!r || std::find(all.begin(), all.end(), r) != all.end()) continue;
        std::vector<Root*> sub = r->getDependents(all);
        result.insert(result.end(), sub.begin(), sub.end());
    }
    return result;
}

double Access::getLocation(int i) const
{
    const Vector* w = location_ ? location_->getValue() : nullptr;
    return (w && i >= 0 && unsigned(i) < w->size()) ? w->element(i) : 0.0;
}

double Access::getLocationNorm() const
{
    const Vector* w = location_ ? location_->getValue() : nullptr;
    return w ? w->norm() : 0.0;
}

double Access::getDecoded(unsigned i) const
{
    if (!location_) return 0.0;
    const auto& in = location_->getSubControllers();
    const Vector* v = in.empty() ? location_->getValue() : in[0]->getValue();
    return (v && i < v->size()) ? v->element(int(i)) : 0.0;
}

void Access::immediateUpdate()
{
    if (location_) location_->immediateUpdate();
}

double Access::getNormalizedSpeedWithSelection(const std::vector<int>& modes)
{
    if (!object_ || !location_) return 0.0;
    Vector* speed = object_->getSpeed();
    Vector* w = location_->getValue();
    if (!speed) return 0.0;
    double s = 0.0;
    const unsigned n = std::min(speed->size(), w->size());
    if (modes.empty()) {
        for (unsigned i = 0; i < n; ++i) s += speed->element(int(i)) * w->element(int(i));
        return s;
    }
    for (int m : modes)
        if (m >= 0 && unsigned(m) < n) s += speed->element(m) * w->element(m);
    Controller* norm = object_->getNormalizationController();
    return norm ? s * norm->component(0) : s;
}

namespace {
template <typename T>
double weightedProducts(const T* wa, const T* c, const T* wb, unsigned n)
{
    double s = 0.0;
    for (unsigned k = 0; k < n; ++k)
        s += static_cast<double>(wa[k]) * static_cast<double>(c[k]) * static_cast<double>(wb[k]);
    return s;
}

// Single-precision weights: the sum of the triple products in eight running
// sums (term k in sum k mod 8) over the leading multiple of eight, added
// pairwise, then the terms left one by one. The product of two floats is
// exact in double, so (wa * c) * wb is the triple product rounded once
// whichever two go first: the same sum whichever access leads. A single
// running sum would wait on each addition before the next; over a tube's
// hundreds of modes, while positions ramp, that chain is the cost.
constexpr unsigned kWeightLanes = 8;

// lane[l] += u[k] * o[k] for k in [k0, k1), k0 and k1 multiples of eight,
// u indexed from k0.
inline void laneProducts(const double* u, const float* o, unsigned k0, unsigned k1, double* lane)
{
    if (wideKernelsInUse()) {
        if (widestKernelsInUse()) wide::laneProductsWidest(u, o + k0, k1 - k0, lane);
        else wide::laneProducts(u, o + k0, k1 - k0, lane);
        return;
    }
    double acc[kWeightLanes];
    for (unsigned l = 0; l < kWeightLanes; ++l) acc[l] = lane[l];
    for (unsigned k = k0; k < k1; k += kWeightLanes)
        for (unsigned l = 0; l < kWeightLanes; ++l) acc[l] += u[k - k0 + l] * static_cast<double>(o[k + l]);
    for (unsigned l = 0; l < kWeightLanes; ++l) lane[l] = acc[l];
}

// u[k] = wa[k] * c[k] in double for k in [0, n).
inline void widenedProducts(const float* w, const float* c, unsigned n, double* u)
{
    if (wideKernelsInUse()) {
        if (widestKernelsInUse()) wide::widenedProductsWidest(w, c, n, u);
        else wide::widenedProducts(w, c, n, u);
        return;
    }
    for (unsigned k = 0; k < n; ++k) u[k] = static_cast<double>(w[k]) * static_cast<double>(c[k]);
}

// For t < n: lanes[t] += the products (w * c) * o[t] over k < count, a
// multiple of eight.
inline void pivotSums(const float* w, const float* c, const float* const* o, unsigned n, unsigned count,
                      double (*lanes)[kWeightLanes])
{
    if (wideKernelsInUse()) {
        if (widestKernelsInUse()) wide::pivotSumsWidest(w, c, o, n, count, lanes);
        else wide::pivotSums(w, c, o, n, count, lanes);
        return;
    }
    for (unsigned k = 0; k < count; k += kWeightLanes)
        for (unsigned t = 0; t < n; ++t)
            for (unsigned l = 0; l < kWeightLanes; ++l)
                lanes[t][l] += static_cast<double>(w[k + l]) * static_cast<double>(c[k + l])
                               * static_cast<double>(o[t][k + l]);
}

// The lanes added pairwise, then the terms from `whole` to n in order.
inline double foldLanes(double* lane, const float* wa, const float* c, const float* wb, unsigned whole, unsigned n)
{
    for (unsigned width = kWeightLanes / 2; width > 0; width /= 2)
        for (unsigned l = 0; l < width; ++l) lane[l] += lane[l + width];
    double s = lane[0];
    for (unsigned k = whole; k < n; ++k)
        s += static_cast<double>(wa[k]) * static_cast<double>(c[k]) * static_cast<double>(wb[k]);
    return s;
}

double weightedLanes(const float* wa, const float* c, const float* wb, unsigned n)
{
    const unsigned whole = n - n % kWeightLanes;
    double lane[kWeightLanes] = {};
    constexpr unsigned kChunk = 64;
    double u[kChunk];
    for (unsigned k0 = 0; k0 < whole; k0 += kChunk) {
        const unsigned k1 = std::min(whole, k0 + kChunk);
        widenedProducts(wa + k0, c + k0, k1 - k0, u);
        laneProducts(u, wb, k0, k1, lane);
    }
    return foldLanes(lane, wa, c, wb, whole, n);
}
} // namespace

double Access::weighted(const Vector* c, const Access* other) const
{
    const Vector* wa = location_ ? location_->getValue() : nullptr;
    const Vector* wb = other && other->location_ ? other->location_->getValue() : nullptr;
    if (!wa || !wb || !c) return 0.0;
    const unsigned n = std::min({wa->size(), wb->size(), c->size()});
    // Influences are recomputed every sample while a coupling's weights move:
    // with all three of one form the elements are read straight from the data
    // (the same products and sums, in the same order, as the general loop).
    if (wa->precision() == Vector::FloatPrecision && c->precision() == Vector::FloatPrecision
        && wb->precision() == Vector::FloatPrecision)
        return weightedLanes(static_cast<const FloatVector*>(wa)->begin(), static_cast<const FloatVector*>(c)->begin(),
                             static_cast<const FloatVector*>(wb)->begin(), n);
    if (wa->precision() == Vector::DoublePrecision && c->precision() == Vector::DoublePrecision
        && wb->precision() == Vector::DoublePrecision)
        return weightedProducts(static_cast<const DoubleVector*>(wa)->begin(),
                                static_cast<const DoubleVector*>(c)->begin(),
                                static_cast<const DoubleVector*>(wb)->begin(), n);
    double s = 0.0;
    for (unsigned k = 0; k < n; ++k) s += wa->element(int(k)) * c->element(int(k)) * wb->element(int(k));
    return s;
}

namespace {
// Four sums of products side by side, each over its own length and in the
// order weightedProducts takes.
template <typename T>
void weightedProductsFour(const T* const* wa, const T* const* c, const T* const* wb, const unsigned* n, double* out)
{
    const unsigned m = std::min(std::min(n[0], n[1]), std::min(n[2], n[3]));
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (unsigned k = 0; k < m; ++k) {
        s0 += static_cast<double>(wa[0][k]) * static_cast<double>(c[0][k]) * static_cast<double>(wb[0][k]);
        s1 += static_cast<double>(wa[1][k]) * static_cast<double>(c[1][k]) * static_cast<double>(wb[1][k]);
        s2 += static_cast<double>(wa[2][k]) * static_cast<double>(c[2][k]) * static_cast<double>(wb[2][k]);
        s3 += static_cast<double>(wa[3][k]) * static_cast<double>(c[3][k]) * static_cast<double>(wb[3][k]);
    }
    double* s[4] = {&s0, &s1, &s2, &s3};
    for (int t = 0; t < 4; ++t)
        for (unsigned k = m; k < n[t]; ++k)
            *s[t] += static_cast<double>(wa[t][k]) * static_cast<double>(c[t][k]) * static_cast<double>(wb[t][k]);
    for (int t = 0; t < 4; ++t) out[t] = *s[t];
}

// Double-precision terms, four at a time (the last group padded with its own
// last term).
void doubleTerms(Access::WeightedTerm* terms, const std::size_t* which, std::size_t count, const Vector* const* wa,
                 const Vector* const* wb)
{
    for (std::size_t g = 0; g < count; g += 4) {
        const double* a[4];
        const double* c[4];
        const double* b[4];
        unsigned n[4];
        double out[4];
        for (std::size_t t = 0; t < 4; ++t) {
            const std::size_t i = which[std::min(g + t, count - 1)];
            a[t] = static_cast<const DoubleVector*>(wa[i])->begin();
            c[t] = static_cast<const DoubleVector*>(terms[i].coefficients)->begin();
            b[t] = static_cast<const DoubleVector*>(wb[i])->begin();
            n[t] = std::min({wa[i]->size(), wb[i]->size(), terms[i].coefficients->size()});
        }
        weightedProductsFour(a, c, b, n, out);
        for (std::size_t t = 0; t < 4 && g + t < count; ++t) terms[which[g + t]].value = out[t];
    }
}

// Single-precision terms, each the sum weightedLanes makes. Either access
// of a term may be its pivot (see weightedLanes), and the other term of a
// pair seen both ways round is the same sum: the terms sharing a pivot
// (weights and coefficients) share its products with the coefficients, and
// each distinct other weight vector is summed once against them.
constexpr std::size_t kTermRoom = 64;
constexpr unsigned kSpan = 256;
static_assert(kSpan % kWeightLanes == 0);

void floatTerms(Access::WeightedTerm* terms, std::size_t* which, std::size_t count, const Vector* const* wa,
                const Vector* const* wb)
{
    // The candidate pivots (weights with coefficients) and how many terms
    // left name each, counted once and lowered as terms are made; term f of
    // `which` names candidates side[f][0] and side[f][1] (-1: the same
    // weights both sides count once).
    const Vector* candidates[2 * kTermRoom][2];
    std::size_t uses[2 * kTermRoom];
    int side[kTermRoom][2];
    std::size_t nCandidates = 0;
    for (std::size_t f = 0; f < count; ++f) {
        const std::size_t i = which[f];
        const Vector* c = terms[i].coefficients;
        for (std::size_t e = 0; e < 2; ++e) {
            const Vector* w = e ? wb[i] : wa[i];
            side[f][e] = -1;
            if (e && w == wa[i]) continue;
            std::size_t q = 0;
            while (q < nCandidates && (candidates[q][0] != w || candidates[q][1] != c)) ++q;
            if (q == nCandidates) {
                candidates[nCandidates][0] = w;
                candidates[nCandidates][1] = c;
                uses[nCandidates++] = 0;
            }
            ++uses[q];
            side[f][e] = int(q);
        }
    }
    while (count > 0) {
        // The pivot: the candidate in the most terms left (the first such).
        // Which side of a term is its pivot does not change its sum: the
        // products of two floats are exact in double, so (w c) o and (o c) w
        // are the one rounding of the same product.
        std::size_t best = 0;
        for (std::size_t q = 1; q < nCandidates; ++q)
            if (uses[q] > uses[best]) best = q;
        const Vector* pw = candidates[best][0];
        const Vector* pc = candidates[best][1];
        // Its terms, by the other weights (each distinct one summed once).
        const float* others[kTermRoom];
        unsigned lengths[kTermRoom];
        std::size_t mine[kTermRoom], slot[kTermRoom];
        std::size_t nOthers = 0, nMine = 0, left = 0;
        for (std::size_t f = 0; f < count; ++f) {
            const std::size_t i = which[f];
            if (side[f][0] != int(best) && side[f][1] != int(best)) {
                side[left][0] = side[f][0];
                side[left][1] = side[f][1];
                which[left++] = i;
                continue;
            }
            for (int e : side[f])
                if (e >= 0) --uses[std::size_t(e)];
            const Vector* o = wa[i] == pw ? wb[i] : wa[i];
            const float* data = static_cast<const FloatVector*>(o)->begin();
            const unsigned n = std::min({pw->size(), o->size(), pc->size()});
            std::size_t r = 0;
            while (r < nOthers && (others[r] != data || lengths[r] != n)) ++r;
            if (r == nOthers) {
                others[nOthers] = data;
                lengths[nOthers++] = n;
            }
            mine[nMine] = i;
            slot[nMine++] = r;
        }
        double lanes[kTermRoom][kWeightLanes];
        for (std::size_t r = 0; r < nOthers; ++r) std::fill(lanes[r], lanes[r] + kWeightLanes, 0.0);
        const float* w = static_cast<const FloatVector*>(pw)->begin();
        const float* c = static_cast<const FloatVector*>(pc)->begin();
        // Up to eight sums at once over the whole lanes they share; any of
        // them longer goes on alone.
        for (std::size_t g = 0; g < nOthers; g += kWeightLanes) {
            const std::size_t group = std::min<std::size_t>(kWeightLanes, nOthers - g);
            unsigned shared = ~0u;
            for (std::size_t r = g; r < g + group; ++r) shared = std::min(shared, lengths[r] - lengths[r] % kWeightLanes);
            pivotSums(w, c, others + g, unsigned(group), shared, lanes + g);
            double u[kSpan];
            for (std::size_t r = g; r < g + group; ++r) {
                const unsigned whole = lengths[r] - lengths[r] % kWeightLanes;
                for (unsigned k0 = shared; k0 < whole; k0 += kSpan) {
                    const unsigned k1 = std::min(whole, k0 + kSpan);
                    widenedProducts(w + k0, c + k0, k1 - k0, u);
                    laneProducts(u, others[r], k0, k1, lanes[r]);
                }
            }
        }
        double sums[kTermRoom];
        for (std::size_t r = 0; r < nOthers; ++r)
            sums[r] = foldLanes(lanes[r], w, c, others[r], lengths[r] - lengths[r] % kWeightLanes, lengths[r]);
        for (std::size_t h = 0; h < nMine; ++h) terms[mine[h]].value = sums[slot[h]];
        count = left;
    }
}
} // namespace

void Access::computeWeighted(WeightedTerm* terms, std::size_t count)
{
    // Batches are small (a few connections' worth): fixed room, no allocation.
    for (std::size_t base = 0; base < count; base += kTermRoom) {
        const std::size_t m = std::min(kTermRoom, count - base);
        WeightedTerm* t = terms + base;
        const Vector* wa[kTermRoom];
        const Vector* wb[kTermRoom];
        std::size_t floats[kTermRoom], doubles[kTermRoom];
        std::size_t nf = 0, nd = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const Access* a = t[i].a;
            const Access* b = t[i].b;
            wa[i] = a && a->location_ ? a->location_->getValue() : nullptr;
            wb[i] = b && b->location_ ? b->location_->getValue() : nullptr;
            const Vector* c = t[i].coefficients;
            if (!wa[i] || !wb[i] || !c) {
                t[i].value = 0.0;
                continue;
            }
            const Vector::Precision p = c->precision();
            if (p == Vector::FloatPrecision && wa[i]->precision() == p && wb[i]->precision() == p) {
                // Shorter than one lane group (a one-mode object's): all
                // remainder, made here as weightedLanes makes it.
                const unsigned n = std::min({wa[i]->size(), wb[i]->size(), c->size()});
                if (n < kWeightLanes) {
                    const float* x = static_cast<const FloatVector*>(wa[i])->begin();
                    const float* y = static_cast<const FloatVector*>(c)->begin();
                    const float* z = static_cast<const FloatVector*>(wb[i])->begin();
                    double lane[kWeightLanes] = {};
                    t[i].value = foldLanes(lane, x, y, z, 0, n);
                } else {
                    floats[nf++] = i;
                }
            }
            else if (p == Vector::DoublePrecision && wa[i]->precision() == p && wb[i]->precision() == p)
                doubles[nd++] = i;
            else t[i].value = a->weighted(c, b); // mixed forms: the general loop
        }
        floatTerms(t, floats, nf, wa, wb);
        doubleTerms(t, doubles, nd, wa, wb);
    }
}

double Access::computeAdmittance(const Access* other) const
{
    return object_ ? weighted(object_->getSpeedCoefficients(), other) : 0.0;
}

double Access::computeCompliance(const Access* other) const
{
    return object_ ? weighted(object_->getPositionCoefficients(), other) : 0.0;
}

double Access::computeReferenceAdmittance(const Access* other) const
{
    return object_ ? weighted(object_->getReferenceSpeedCoefficients(), other) : 0.0;
}

double Access::computeReadAdmittance(const Access* other) const
{
    if (!object_) return 0.0;
    const Vector* read = object_->getReadCoefficients(Object::kReadSpeed);
    return weighted(read ? read : object_->getSpeedCoefficients(), other);
}

double Access::getReadSpeed() const
{
    if (!object_ || !location_) return 0.0;
    const Vector* v = object_->getSpeed();
    const Vector* w = location_->getValue();
    const Vector* s = object_->getReadCoefficients(Object::kReadShare);
    if (!v || !w || v->size() != w->size()) return 0.0;
    if (!s || s->size() != w->size()) return getSpeed();
    const unsigned n = w->size();
    const Vector::Precision p = w->precision();
    if (v->precision() == p && s->precision() == p) {
        if (p == Vector::FloatPrecision) {
            // Sixteen float lanes, added pairwise (the speeds are floats),
            // as wide::dot3 adds them.
            const float* a = static_cast<const FloatVector*>(w)->begin();
            const float* b = static_cast<const FloatVector*>(s)->begin();
            const float* c = static_cast<const FloatVector*>(v)->begin();
            if (wideKernelsInUse()) return double(wide::dot3(a, b, c, n));
            constexpr unsigned L = 16;
            float lane[L] = {};
            const unsigned whole = n - n % L;
            for (unsigned k = 0; k < whole; k += L)
                for (unsigned l = 0; l < L; ++l) lane[l] += a[k + l] * b[k + l] * c[k + l];
            for (unsigned width = L / 2; width > 0; width /= 2)
                for (unsigned l = 0; l < width; ++l) lane[l] += lane[l + width];
            float total = whole != 0 ? lane[0] : 0.0f;
            for (unsigned k = whole; k < n; ++k) total += a[k] * b[k] * c[k];
            return double(total);
        }
        const double* a = static_cast<const DoubleVector*>(w)->begin();
        const double* b = static_cast<const DoubleVector*>(s)->begin();
        const double* c = static_cast<const DoubleVector*>(v)->begin();
        double t[4] = {0.0, 0.0, 0.0, 0.0};
        unsigned k = 0;
        for (; k + 4 <= n; k += 4)
            for (unsigned l = 0; l < 4; ++l) t[l] += a[k + l] * b[k + l] * c[k + l];
        for (; k < n; ++k) t[0] += a[k] * b[k] * c[k];
        return (t[0] + t[1]) + (t[2] + t[3]);
    }
    double total = 0.0;
    for (unsigned k = 0; k < n; ++k) total += w->element(int(k)) * s->element(int(k)) * v->element(int(k));
    return total;
}

double Access::computeStaticStiffness(const Access* other) const
{
    return object_ ? 1.0 / weighted(object_->getOmegaSquaredInv(), other) : 0.0;
}

namespace {
bool fusedPresent() noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    // The processor's instructions and the system's support for the wide
    // registers (which the check of the extensions covers).
    return __builtin_cpu_supports("avx") && wide::fusedKernelsPresent();
#else
    return false;
#endif
}
const bool kFusedAvailable = fusedPresent();
std::atomic<bool> fusedOn{kFusedAvailable};

// The sum of a[k] b[k] over k < n in the form in use: fused (see
// wide::fusedDot), or the plain sixteen lanes (dotLanes). A single term is
// the same in both; so are none.
float floatSum(const float* a, const float* b, unsigned n)
{
    if (n <= 1) return n == 1 ? 0.0f + a[0] * b[0] : 0.0f;
    if (fusedOn.load(std::memory_order_relaxed)) return wide::fusedDot(a, b, n);
    if (n < 16) {
        // No whole lanes: the terms in order, as both lane sums add them.
        float sum = 0.0f;
        for (unsigned k = 0; k < n; ++k) sum += a[k] * b[k];
        return sum;
    }
    return wideKernelsInUse() ? wide::dot(a, b, n) : dotLanes(a, b, n);
}

// out[j] = floatSum(a, b[j], n) for j < count (at most four).
void floatSums(const float* a, const float* const* b, unsigned count, unsigned n, float* out)
{
    if (n < 16 || !(fusedOn.load(std::memory_order_relaxed) || wideKernelsInUse())) {
        for (unsigned j = 0; j < count; ++j) out[j] = floatSum(a, b[j], n);
    } else if (fusedOn.load(std::memory_order_relaxed)) {
        wide::fusedDots(a, b, count, n, out);
    } else {
        wide::dots(a, b, count, n, out);
    }
}

// A state vector times the access's weights (the same size).
double weightedSum(const Vector* state, const Vector* w)
{
    if (state->precision() != w->precision()) return state->dot(w);
    // Both of one form: their elements read without a virtual call.
    if (state->precision() == Vector::FloatPrecision)
        return floatSum(static_cast<const FloatVector*>(state)->begin(), static_cast<const FloatVector*>(w)->begin(),
                        state->size());
    return dotLanes(static_cast<const DoubleVector*>(state)->begin(), static_cast<const DoubleVector*>(w)->begin(),
                    state->size());
}
} // namespace

bool Access::useFusedSums(bool on) noexcept
{
    fusedOn.store(on && kFusedAvailable, std::memory_order_relaxed);
    return fusedSumsInUse();
}

bool Access::fusedSumsInUse() noexcept { return fusedOn.load(std::memory_order_relaxed); }

double Access::getPosition() const
{
    if (!object_ || !location_) return 0.0;
    const Vector* q = object_->getPosition();
    const Vector* w = location_->getValue();
    if (!q || !w || q->size() != w->size()) return offset_;
    return weightedSum(q, w) + offset_;
}

double Access::getSpeed() const
{
    if (!object_ || !location_) return 0.0;
    const Vector* v = object_->getSpeed();
    const Vector* w = location_->getValue();
    if (!v || !w || v->size() != w->size()) return 0.0;
    return weightedSum(v, w);
}

void Access::getSpeeds(const Access* const* list, std::size_t count, double* out)
{
    // Sums of single-precision speeds and weights of one size over one object,
    // up to four distinct weight vectors at a time (records of one place share
    // theirs); anything else as getSpeed makes it.
    constexpr std::size_t kGroup = 4, kRoom = 64;
    for (std::size_t base = 0; base < count; base += kRoom) {
        const std::size_t span = std::min(kRoom, count - base);
        const Access* const* part = list + base;
        double* into = out + base;
        const float* speeds[kRoom];
        const float* weights[kRoom];
        unsigned sizes[kRoom];
        for (std::size_t i = 0; i < span; ++i) {
            const Access* a = part[i];
            speeds[i] = nullptr;
            const Vector* v = a && a->object_ && a->location_ ? a->object_->getSpeed() : nullptr;
            const Vector* w = v ? a->location_->getValue() : nullptr;
            // The virtual reading stays for an access of another kind.
            if (v && w && v->size() == w->size() && v->precision() == Vector::FloatPrecision
                && w->precision() == Vector::FloatPrecision && (wideKernelsInUse() || fusedSumsInUse())
                && typeid(*a) == typeid(Access)) {
                speeds[i] = static_cast<const FloatVector*>(v)->begin();
                weights[i] = static_cast<const FloatVector*>(w)->begin();
                sizes[i] = v->size();
            } else {
                into[i] = a ? a->getSpeed() : 0.0;
            }
        }
        for (std::size_t i = 0; i < span; ++i) {
            if (!speeds[i]) continue;
            const float* group[kGroup];
            unsigned n = 0;
            for (std::size_t j = i; j < span && n < kGroup; ++j) {
                if (speeds[j] != speeds[i] || sizes[j] != sizes[i]) continue;
                if (std::find(group, group + n, weights[j]) == group + n) group[n++] = weights[j];
            }
            float sums[kGroup];
            floatSums(speeds[i], group, n, sizes[i], sums);
            const float* speed = speeds[i];
            for (std::size_t j = i; j < span; ++j) {
                if (speeds[j] != speed || sizes[j] != sizes[i]) continue;
                const float* const* at = std::find(group, group + n, weights[j]);
                if (at == group + n) continue; // beyond this group: a later one
                into[j] = double(sums[at - group]);
                speeds[j] = nullptr;
            }
        }
    }
}

void SpeedBatch::reserve(std::size_t count)
{
    // Written once now: filling the room later touches no fresh memory.
    if (entries_.capacity() < count) {
        const std::size_t had = entries_.size();
        entries_.reserve(count);
        entries_.resize(entries_.capacity());
        entries_.resize(had);
    }
    if (groups_.capacity() < count) {
        const std::size_t had = groups_.size();
        groups_.reserve(count);
        groups_.resize(groups_.capacity());
        groups_.resize(had);
    }
    if (sums_.capacity() < count) {
        const std::size_t had = sums_.size();
        sums_.reserve(count);
        sums_.resize(sums_.capacity());
        sums_.resize(had);
    }
}

void SpeedBatch::assign(const Access* const* list, std::size_t count)
{
    entries_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        Entry e;
        e.access = list[i];
        entries_.push_back(e); // within its reserve
    }
    sums_.resize(count); // within its reserve
    grouped_ = false;
}

void SpeedBatch::group()
{
    groupedWide_ = wideKernelsInUse();
    groupedFused_ = Access::fusedSumsInUse();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        const Access* a = e.access;
        const Vector* v = a && a->object_ && a->location_ ? a->object_->getSpeed() : nullptr;
        const Vector* w = v ? a->location_->getValue() : nullptr;
        e.object = a ? a->object_ : nullptr;
        e.modal = a ? dynamic_cast<ModalObject*>(a->object_) : nullptr;
        e.location = a ? a->location_ : nullptr;
        e.speed = v;
        e.weights = w;
        // The virtual reading stays for an access of another kind.
        e.together = v && w && v->precision() == Vector::FloatPrecision && w->precision() == Vector::FloatPrecision
                     && (groupedWide_ || groupedFused_) && typeid(*a) == typeid(Access);
        e.first = e.same = i;
        for (std::size_t j = 0; e.together && j < i; ++j) {
            const Entry& f = entries_[j];
            if (!f.together || f.speed != v) continue;
            e.first = f.first;
            if (f.weights == w) {
                e.same = f.same;
                break;
            }
        }
    }
    groups_.clear(); // within its reserve
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (!e.together || e.first != i) continue;
        ObjectGroup g;
        g.modal = e.modal;
        g.speed = e.speed;
        g.first = i;
        const unsigned n = e.speed->size();
        for (std::size_t j = i; j < entries_.size(); ++j) {
            const Entry& f = entries_[j];
            if (!f.together || f.first != i || f.same != j || f.weights->size() != n) continue;
            if (g.count == kGroupRoom) {
                g.fits = false;
                break;
            }
            g.weights[g.count] = f.weights;
            g.firsts[g.count++] = j;
        }
        groups_.push_back(g);
    }
    groupedEpoch_ = storageEpoch.load(std::memory_order_relaxed);
    grouped_ = true;
}

void SpeedBatch::compute(double* out)
{
    const std::size_t count = entries_.size();
    if (grouped_ && (groupedWide_ != wideKernelsInUse() || groupedFused_ != Access::fusedSumsInUse())) grouped_ = false;
    // Nothing moved since the grouping: the entries stand as they were.
    if (grouped_ && groupedEpoch_ != storageEpoch.load(std::memory_order_relaxed)) {
        for (std::size_t i = 0; grouped_ && i < count; ++i) {
            const Entry& e = entries_[i];
            grouped_ = !e.access || (e.access->object_ == e.object && e.access->location_ == e.location);
        }
        grouped_ = false; // the vectors may have moved: read them anew
    }
    if (!grouped_) group();
    constexpr unsigned kGroup = 4;
    for (ObjectGroup& g : groups_) {
        // The sums the object's free step made with these weights, when it did.
        if (g.modal && g.fits && g.count > 0 && g.speed->size() >= 16) {
            float made[kGroupRoom];
            if (g.modal->stepSums(g.weights, g.count, made)) {
                for (unsigned t = 0; t < g.count; ++t) sums_[g.firsts[t]] = made[t];
                continue;
            }
            g.modal->askStepSums(g.weights, g.count);
        }
        // Else made here, four at a time over the object's speeds.
        const float* speed = static_cast<const FloatVector*>(g.speed)->begin();
        const unsigned n = g.speed->size();
        const float* weights[kGroup];
        std::size_t firsts[kGroup];
        unsigned m = 0;
        const auto flush = [&] {
            float sums[kGroup];
            floatSums(speed, weights, m, n, sums);
            for (unsigned t = 0; t < m; ++t) sums_[firsts[t]] = sums[t];
            m = 0;
        };
        for (std::size_t j = g.first; j < count; ++j) {
            const Entry& f = entries_[j];
            if (!f.together || f.first != g.first || f.same != j || f.weights->size() != n) continue;
            weights[m] = static_cast<const FloatVector*>(f.weights)->begin();
            firsts[m++] = j;
            if (m == kGroup) flush();
        }
        if (m > 0) flush();
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& e = entries_[i];
        if (!e.together) {
            out[i] = e.access ? e.access->getSpeed() : 0.0;
            continue;
        }
        // Weights of another size than the speeds: no sum (as getSpeed answers).
        out[i] = e.weights->size() == e.speed->size() ? double(sums_[e.same]) : e.access->getSpeed();
    }
}

void Access::setPosition(double x)
{
    if (!object_) return;
    const double c = getPosition() - offset_;
    for (Access* a : object_->accesses()) {
        if (!a || a->location_ != location_) continue;
        a->offset_ = x - c;
        a->offsetFloat_ = float(x - c);
    }
    offset_ = x - c;
    offsetFloat_ = float(x - c);
}

double Access::getAllForces() const
{
    if (!object_ || !context_ || !connection_) return 0.0;
    const std::vector<double>& F = context_->connections().forces();
    double f = sign_ * F[std::size_t(forceSlot_)];
    for (ForceChain* chain : {&object_->unknownForces(), &object_->knownForces()}) {
        chain->links.walk([&](std::size_t q) {
            const Access* a = chain->records[q];
            if (a && a != this && a->location_ == location_) f += a->sign_ * F[std::size_t(a->forceSlot_)];
        });
    }
    return f;
}

Access* Access::registerConnection(Connection* c, int sign, bool knownForce)
{
    if (!object_) return nullptr;
    Access* record = connection_ ? new Access(*this) : this;
    record->connection_ = c;
    record->forceSlot_ = c ? c->getForceSlot() : 0;
    record->setSign(sign);
    record->known_ = knownForce;
    ForceChain& chain = knownForce ? object_->knownForces() : object_->unknownForces();
    record->index_ = chain.append(record);
    return record;
}

void PositionProbe::keep(const Access* a)
{
    access_ = a;
    object_ = a ? a->object_ : nullptr;
    location_ = a ? a->location_ : nullptr;
    const Vector* q = object_ && location_ ? a->object_->getPosition() : nullptr;
    const Vector* w = q ? location_->getValue() : nullptr;
    position_ = q;
    weights_ = w;
    // The virtual reading stays for an access of another kind.
    plain_ = q && w && q->precision() == Vector::FloatPrecision && w->precision() == Vector::FloatPrecision
             && typeid(*a) == typeid(Access);
}

double PositionProbe::compute(const Access* a)
{
    if (a != access_ || !a || a->object_ != object_ || a->location_ != location_) keep(a);
    if (!plain_) return a ? a->getPosition() : 0.0;
    const unsigned n = position_->size();
    if (n != weights_->size()) return a->offset_; // as getPosition answers
    return double(floatSum(static_cast<const FloatVector*>(position_)->begin(),
                           static_cast<const FloatVector*>(weights_)->begin(), n))
           + a->offset_;
}

} // namespace Pherin
