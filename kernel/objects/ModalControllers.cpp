/*
 * Links controllers to modal objects: some interpolate values derived from an object, others push
 * their inputs into it. A position runs from user coordinates to point weights in
 * UserToObjCoordsController, and from there through the modal matrix to one weight a mode in
 * SimpleObjectLocationController. Along that path a hint of at most four nonzero points travels
 * with the vectors and lets the product read a few kept matrix columns; it must cover every
 * nonzero point, or terms would be lost. The remaining controllers set mode parameters,
 * amplitudes, pitch, mode count and hybrid mixtures.
 */
#include "objects/ModalControllers.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "objects/Matrix.h"
#include "objects/Object.h"
#include "objects/SimpleObject.h"
#include "objects/Vector.h"
#include "objects/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Pherin {

// Recomputes a location after its object has changed, input first: the point weights are
// refreshed, then the kept matrix columns are dropped, and the mode weights are computed from
// both. Null and controllers that do not interpolate are ignored.
void refreshLocation(Controller* location)
{
    auto* loc = dynamic_cast<InterpolatedController*>(location);
    if (!loc) return;
    if (!loc->getSubControllers().empty())
        if (auto* u = dynamic_cast<UserToObjCoordsController*>(loc->getSubControllers()[0])) u->refresh();
    // Needed even when the matrix is the same object, because kept columns are recognised by its
    // address and would not notice changed numbers.
    if (auto* weights = dynamic_cast<SimpleObjectLocationController*>(loc)) weights->forgetColumns();
    loc->initialize();
}

// ---- user to object coordinates

UserToObjCoordsController::UserToObjCoordsController(Object* object, int type, std::vector<Controller*>& inputs)
    : InterpolatedController(object->getNumPoints(), inputs), object_(object), type_(type)
{
    if (type == 0 && context_) context_->errors().error(8); // built all the same
    registerSelf();
    initialize();
    widenHint();
}

// The support hint is cleared before the object fills out, so a list from an earlier position
// cannot outlive it. Without an input the result is zero.
void UserToObjCoordsController::compute(Vector** inputs, Vector* out)
{
    out->zero();
    out->hintFlags &= ~1u;
    if (inputs[0]) object_->userToObjCoords(type_, inputs[0], out);
}

// The object decides how far the interpolation may run, since it knows its own geometry type.
int UserToObjCoordsController::limitInterpolation(Vector* current, Vector* next, int n)
{
    return object_->limitInterpolation(current, next, n, this, type_);
}

// Keeps the support of the current value wide enough while it moves towards the end value. The
// union is first counted without changing anything: {3, 4} with {4, 5, 6} fits as {3, 4, 5, 6},
// while {3, 4} with {5, 6, 7} needs five places and is rebuilt below.
void UserToObjCoordsController::widenHint()
{
    // While ramping, the value lies between the last computed value and the
    // segment's end: its support is the union of theirs.
    const int N = samplesToBreak_;
    // Outside a ramp the hint belonging to the value still holds.
    if (N <= 0 || N >= kNeverBreaks) return;
    Vector* v = value_;
    const Vector* e = nextValue_;
    // An end without a known support could bring in any point, so the value loses its hint too.
    if (!(e->hintFlags & 1u) || e->supportCount < 1) {
        v->hintFlags &= ~1u;
        return;
    }
    if ((v->hintFlags & 1u) && v->supportCount >= 1) {
        bool fits = true;
        int count = v->supportCount;
        for (int k = 0; k < e->supportCount && fits; ++k) {
            const int idx = e->supportIndices[k];
            if (std::find(v->supportIndices, v->supportIndices + count, idx) != v->supportIndices + count) continue;
            if (count == 4) fits = false;
            else ++count;
        }
        if (fits) {
            for (int k = 0; k < e->supportCount; ++k) {
                const int idx = e->supportIndices[k];
                if (std::find(v->supportIndices, v->supportIndices + v->supportCount, idx)
                    == v->supportIndices + v->supportCount)
                    v->supportIndices[v->supportCount++] = idx;
            }
            return;
        }
    }
    // The support held is too wide (it grows over segments ended by a copy
    // of their end value): take it again from the value's nonzero points,
    // in ascending order (the order of the full product).
    v->hintFlags &= ~1u;
    // Points of the end value are included even where the current value is still 0, because the
    // ramp is about to raise them. More than four points leave the hint off.
    int support[4];
    int count = 0;
    const unsigned P = v->size();
    for (unsigned i = 0; i < P; ++i) {
        const bool inEnd = std::find(e->supportIndices, e->supportIndices + e->supportCount, int(i))
                           != e->supportIndices + e->supportCount;
        if (v->element(int(i)) == 0.0 && !inEnd) continue;
        if (count == 4) return;
        support[count++] = int(i);
    }
    if (count == 0) return;
    std::copy(support, support + count, v->supportIndices);
    v->supportCount = count;
    v->hintFlags |= 1u;
}

// Gives the look-ahead vector a hint of its own, the union of the current and end supports: {2, 3}
// and {3, 7} give {2, 3, 7}. When the base answers with another vector, that one's hint is left
// alone.
Vector* UserToObjCoordsController::valueSamplesFromNow(unsigned n)
{
    Vector* ahead = InterpolatedController::valueSamplesFromNow(n);
    if (ahead != lookAhead_) return ahead;
    // The vector is reused between calls, so an old hint goes first and the early returns below
    // leave it without one.
    ahead->hintFlags &= ~1u;
    const Vector* a = value_;
    const Vector* e = nextValue_;
    if (!(a->hintFlags & 1u) || !(e->hintFlags & 1u) || a->supportCount < 1 || e->supportCount < 1) return ahead;
    // Room for two full lists of four; the limit of four is tested after duplicates have been
    // merged.
    int support[8];
    int count = 0;
    for (const Vector* v : {a, e})
        for (int k = 0; k < v->supportCount && k < 4; ++k) {
            const int idx = v->supportIndices[k];
            if (idx < 0 || unsigned(idx) >= ahead->size()) return ahead;
            if (std::find(support, support + count, idx) == support + count) support[count++] = idx;
        }
    if (count > 4) return ahead;
    // Ascending order makes the reduced product add its terms in the order of the full one, and so
    // round alike.
    std::sort(support, support + count);
    std::copy(support, support + count, ahead->supportIndices);
    ahead->supportCount = count;
    ahead->hintFlags |= 1u;
    return ahead;
}

// The base may move the value or begin a new segment, so the hint is brought up to date
// afterwards, as in immediateUpdate and refresh.
void UserToObjCoordsController::tick()
{
    InterpolatedController::tick();
    widenHint();
}

void UserToObjCoordsController::immediateUpdate()
{
    InterpolatedController::immediateUpdate();
    widenHint();
}

void UserToObjCoordsController::refresh()
{
    initialize();
    widenHint();
}

void UserToObjCoordsController::resize(int dimension)
{
    InterpolatedController::resize(dimension);
    // Indices recorded for the old dimension may lie outside the new one.
    value_->hintFlags &= ~1u;
    nextValue_->hintFlags &= ~1u;
}

// ---- mode weights of a simple object

SimpleObjectLocationController::SimpleObjectLocationController(ModalObject* object, std::vector<Controller*>& inputs)
    : InterpolatedController(object->getNumModes(), inputs), object_(object),
      simple_(dynamic_cast<const SimpleObject*>(object))
{
    // The scratch vector and the column store are set up before initialize, since compute uses
    // both.
    points_ = makeVector(0);
    reserveColumns(object->getNumModes());
    // compute has to keep this promise: a branch that left part of the output unwritten would
    // break it.
    setComputeWritesWholeOutput(true);
    registerSelf();
    initialize();
}

SimpleObjectLocationController::~SimpleObjectLocationController() { delete points_; }

// Makes room for kKeptColumns columns of rows floats each, slot s starting at s * rows. The store
// does not shrink, and the old columns are forgotten because their offsets depend on the row
// count. Allocating here means keptProduct does not have to.
void SimpleObjectLocationController::reserveColumns(unsigned rows)
{
    forgetColumns();
    if (columns_.size() < std::size_t(rows) * kKeptColumns) columns_.resize(std::size_t(rows) * kKeptColumns);
}

// Multiplies M by loc using just the columns of the points its hint names, copied from the matrix
// into contiguous slots and kept for later calls. Returns false before touching out when the hint,
// the precisions or the sizes do not suit, and the caller then does the full product.
bool SimpleObjectLocationController::keptProduct(const Matrix* M, const Vector* loc, Vector* out)
{
    if (loc == out || M->precision() != Vector::FloatPrecision || loc->precision() != Vector::FloatPrecision ||
        out->precision() != Vector::FloatPrecision)
        return false;
    const unsigned rows = M->getRows();
    const unsigned P = M->getColumns();
    // A store that is too small is a reason to decline, not to grow.
    if (rows == 0 || out->size() != rows || columns_.size() < std::size_t(rows) * kKeptColumns) return false;
    // The points whose terms the row by row product adds, in its order: the
    // support when there is one, else the leading points.
    int points[kKeptColumns];
    unsigned n = 0;
    // Bit 0 of the flags says the support list is valid, bit 1 that the nonzero points lie within
    // the first leadingLength places. The list path relies on kKeptColumns being at least 4.
    if ((loc->hintFlags & 1u) && loc->supportCount >= 1 && loc->supportCount <= 4) {
        for (int k = 0; k < loc->supportCount; ++k) {
            const int p = loc->supportIndices[k];
            if (p < 0 || unsigned(p) >= P) return false;
            points[n++] = p;
        }
    } else if (!(loc->hintFlags & 1u) && (loc->hintFlags & 2u)) {
        const unsigned cols = std::min(P, unsigned(std::max(0, loc->leadingLength)));
        if (cols == 0 || cols > kKeptColumns) return false;
        for (unsigned j = 0; j < cols; ++j) points[n++] = int(j);
    } else {
        return false;
    }
    // Another matrix or row count makes all slots worthless; -1 matches no point.
    if (columnsOf_ != M || columnRows_ != rows) {
        std::fill(std::begin(columnPoint_), std::end(columnPoint_), -1);
        columnsOf_ = M;
        columnRows_ = rows;
    }
    // Each term's column; the ones missing go to columns no term uses.
    int column[kKeptColumns];
    unsigned used = 0; // one bit a column
    int taking[kKeptColumns];
    unsigned takes = 0;
    // Slots already holding a needed point are marked before any slot is given away, or loading
    // one term could overwrite the column of another.
    for (unsigned k = 0; k < n; ++k) {
        column[k] = -1;
        for (unsigned s = 0; s < kKeptColumns; ++s)
            if (columnPoint_[s] == points[k]) column[k] = int(s);
        if (column[k] >= 0) used |= 1u << column[k];
    }
    for (unsigned k = 0; k < n; ++k) {
        if (column[k] >= 0) continue;
        // A point listed twice shares the slot taken for its first occurrence in this call.
        for (unsigned t = 0; t < takes && column[k] < 0; ++t)
            if (columnPoint_[taking[t]] == points[k]) column[k] = taking[t];
        if (column[k] >= 0) continue;
        // Slots are replaced in turn, skipping those in use. With slots 0 and 1 in use and
        // nextColumn_ at 0, slot 2 is taken. A free one exists because there are no more terms
        // than slots.
        unsigned s = nextColumn_;
        while (used & (1u << s)) s = (s + 1) % kKeptColumns;
        nextColumn_ = (s + 1) % kKeptColumns;
        used |= 1u << s;
        columnPoint_[s] = points[k];
        column[k] = int(s);
        taking[takes++] = int(s);
    }
    float* c = columns_.data();
    // Missing columns are gathered in one pass over the rows, so each row is visited once however
    // many columns are loaded.
    if (takes != 0) {
        // The precision test at the top stands in for a type check here.
        const auto* m = static_cast<const FloatMatrix*>(M);
        for (unsigned i = 0; i < rows; ++i) {
            const float* r = m->row(i);
            for (unsigned t = 0; t < takes; ++t)
                c[std::size_t(taking[t]) * rows + i] = r[columnPoint_[taking[t]]];
        }
    }
    // Weight i is 0 + c0[i] x0 + c1[i] x1 + ..., added in that order: the
    // row by row sums, eight weights at a time where the wide kernels run
    // (else four), each held until its last term.
    const float* x = static_cast<const float*>(loc->getData());
    float* w = static_cast<float*>(out->getData());
    const float* col[kKeptColumns];
    float xs[kKeptColumns];
    for (unsigned k = 0; k < n; ++k) {
        col[k] = c + std::size_t(column[k]) * rows;
        xs[k] = x[points[k]];
    }
    if (wideKernelsInUse()) {
        wide::columnSums(col, xs, n, rows, w);
        return true;
    }
    unsigned i = 0;
#if defined(__SSE__)
    // Four rows at a time with unaligned loads, since a slot starts at a multiple of rows, which
    // need not be a multiple of four. With 10 rows this covers 0 to 7 and the scalar loop below
    // does 8 and 9.
    __m128 xv[kKeptColumns];
    for (unsigned k = 0; k < n; ++k) xv[k] = _mm_set1_ps(xs[k]);
    for (; i + 4 <= rows; i += 4) {
        __m128 s = _mm_setzero_ps();
        for (unsigned k = 0; k < n; ++k) s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(col[k] + i), xv[k]));
        _mm_storeu_ps(w + i, s);
    }
#endif
    for (; i < rows; ++i) {
        float s = 0.0f;
        for (unsigned k = 0; k < n; ++k) s += col[k][i] * xs[k];
        w[i] = s;
    }
    return true;
}

// One weight a mode: modal matrix times point weights, then times the mode amplitudes if they are
// among the inputs. A location given in compiled coordinates is first turned into point weights.
void SimpleObjectLocationController::compute(Vector** inputs, Vector* out)
{
    const Matrix* M = object_->getModalMatrix();
    const Vector* loc = inputs[0];
    const unsigned rows = M ? M->getRows() : 0;
    // Without a matrix, a location or a matching size the weights are zero, which still fills the
    // whole output.
    if (!M || !loc || out->size() != rows) {
        out->zero();
        return;
    }
    const DoubleMatrix* compiled = simple_ ? simple_->getCompiledAccess() : nullptr;
    if (compiled) {
        // Point weights through the compiled access: its transpose times the location.
        const unsigned P = compiled->getColumns();
        points_->resize(P, false);
        points_->zero();
        // Rows of the access beyond the location's length count as zero.
        const unsigned R = std::min(compiled->getRows(), loc->size());
        for (unsigned r = 0; r < R; ++r)
            for (unsigned p = 0; p < P; ++p) points_->add(int(p), compiled->element(r, p) * loc->element(int(r)));
        loc = points_;
    }
    if (loc->size() == M->getColumns()) {
        if (!keptProduct(M, loc, out)) out->copyFromProduct(M, loc);
    } else {
        // Weights and points disagree (a rebuild is under way): missing weights read as 0.
        const unsigned P = std::min(loc->size(), M->getColumns());
        for (unsigned m = 0; m < rows; ++m) {
            double s = 0.0;
            for (unsigned p = 0; p < P; ++p) s += M->element(m, p) * loc->element(int(p));
            out->set(int(m), s);
        }
    }
    Controller* amps = object_->getAmplitudes();
    if (!amps) return;
    // The search starts after the location at input 0, and stops at the first match so that
    // amplitudes are applied once.
    for (std::size_t k = 1; k < subControllers_.size(); ++k) {
        if (subControllers_[k] != amps) continue;
        const Vector* a = inputs[k];
        // Modes beyond the amplitude vector keep their weight unscaled.
        const unsigned n = std::min(out->size(), a->size());
        for (unsigned i = 0; i < n; ++i) out->set(int(i), out->element(int(i)) * a->element(int(i)));
        break;
    }
}

void SimpleObjectLocationController::resize(int dimension)
{
    // Done before the base resizes, so that a compute at the new size finds the column store large
    // enough.
    reserveColumns(unsigned(std::max(dimension, 0)));
    InterpolatedController::resize(dimension);
    if (subControllers_.empty()) return;
    // The position input follows the object's point count, which can change separately from the
    // mode count.
    if (auto* u = dynamic_cast<UserToObjCoordsController*>(subControllers_[0]))
        if (u->getDimension() != object_->getNumPoints()) u->resize(int(object_->getNumPoints()));
}

// ---- one mode's frequency and loss

ModeParameterController::ModeParameterController(ModalObject* object, int mode, std::vector<Controller*>& inputs)
    : ActionController(0, inputs, nullptr, nullptr, nullptr), object_(object), mode_(mode)
{
    // compute does nothing until this is set, so the members it uses are in place first.
    ready_ = true;
    compute();
}

// Hands one mode's frequency and loss to the object. An input of dimension 0 stands for a
// parameter that is not controlled, and the object keeps its own value for it.
void ModeParameterController::compute()
{
    if (!ready_ || subControllers_.size() < 2) return;
    Controller* f = subControllers_[0];
    Controller* g = subControllers_[1];
    const bool hasF = f->getDimension() > 0;
    const bool hasG = g->getDimension() > 0;
    const unsigned m = unsigned(mode_);
    // With both present the pair goes over in a single call, and this is done just for a
    // SimpleObject.
    if (hasF && hasG) {
        if (dynamic_cast<SimpleObject*>(object_)) object_->setFrequencyAndLoss(m, f->component(0), g->component(0));
    } else if (hasF) {
        object_->setFrequency(m, f->component(0));
    } else if (hasG) {
        object_->setLoss(m, g->component(0));
    }
}

// The new input is put in place and registered before compute reads it, so the object takes the
// new frequency at once.
void ModeParameterController::setFreq(Controller* c)
{
    replaceSubController(0, c);
    registerSelf(nullptr, false);
    compute();
}

void ModeParameterController::setLoss(Controller* c)
{
    replaceSubController(1, c);
    registerSelf(nullptr, false);
    compute();
}

// ---- mode amplitudes

namespace {
// Passed as the input list of amplitude controllers, which start without inputs; it is shared by
// them and must stay empty.
std::vector<Controller*> noInputs;
}

ModeAmplitudeController::ModeAmplitudeController(unsigned n)
    : ActionController(n, noInputs, nullptr, nullptr, nullptr)
{
    // Modes start at amplitude 1, which leaves the weights they multiply unchanged.
    base_ = makeVector(n);
    base_->fill(1.0);
    compute();
}

ModeAmplitudeController::~ModeAmplitudeController() { delete base_; }

// Starts from the base amplitudes and lays attached controllers over them. When two are attached
// to one mode, the later one wins; modes out of range and controllers without components are
// passed over.
void ModeAmplitudeController::compute()
{
    if (!base_) return;
    value_->copyFrom(base_);
    for (const auto& [mode, c] : attached_)
        if (mode >= 0 && unsigned(mode) < value_->size() && c->getDimension() > 0) value_->set(mode, c->component(0));
}

// Changes the base amplitude, so a controller attached to the same mode still decides the value. A
// component beyond the end is ignored.
void ModeAmplitudeController::changeBreakpoint(unsigned component, double value)
{
    if (component >= base_->size()) return;
    base_->set(int(component), value);
    compute();
    announceChange();
}

// The third argument has no effect here: the change is immediate.
void ModeAmplitudeController::changeBreakpoint(unsigned component, double value, double)
{
    changeBreakpoint(component, value);
}

// Existing amplitudes are kept and new modes start at 1. The base is resized before the value,
// since compute copies one to the other. A negative count is treated as 0.
void ModeAmplitudeController::resize(int n)
{
    const unsigned old = base_->size();
    const unsigned m = unsigned(std::max(n, 0));
    base_->resize(m, true);
    for (unsigned i = old; i < m; ++i) base_->set(int(i), 1.0);
    value_->resize(m, true);
    compute();
}

// Keeps the mode beside the controller and also makes the controller an input; null is ignored.
void ModeAmplitudeController::attach(int mode, Controller* c)
{
    if (!c) return;
    attached_.emplace_back(mode, c);
    addSubController(c);
    registerSelf(nullptr, false);
    compute();
}

// ---- pitch

PitchController::PitchController(Object* object, int parameter, Controller* pitch)
    : ActionController(0, pitch, nullptr, nullptr, nullptr), object_(object), parameter_(parameter)
{
    ready_ = true;
    compute();
}

// Passes the first component on to the object. The controller has no output of its own, so this
// call is its whole effect.
void PitchController::compute()
{
    if (!ready_ || subControllers_.empty() || subControllers_[0]->getDimension() == 0) return;
    object_->adjustPitch(subControllers_[0]->component(0), parameter_);
}

// ---- mode count

RedimensionController::RedimensionController(ModalObject* object, Controller* count)
    : ActionController(1, count, nullptr, nullptr, nullptr), object_(object)
{
    // Runs before ready_ is set, so construction works out the mode count but does not yet resize
    // the object.
    compute();
    ready_ = true;
}

// Turns the requested number into a mode count the object accepts, publishes it as the value, and
// then resizes and recomputes the object to match.
void RedimensionController::compute()
{
    if (subControllers_.empty()) return;
    const double req = subControllers_[0]->component(0);
    // The range is tested before the conversion, as converting an out of range double to int is
    // undefined. 12.7 becomes 12, while negative numbers, NaN and anything from kMaxModes up
    // become 0.
    const int n = (req >= 0.0 && req < double(kMaxModes)) ? int(req) : 0;
    value_->set(0, double(object_->numModeConstraint(n)));
    if (ready_) {
        // Resizing comes first, so that the object computes its modes in storage of the new size.
        object_->resize(int(value_->element(0)));
        object_->compute(unsigned(value_->element(0)));
    }
}

// ---- hybrids

namespace {
// Lets the base be sized in the initializer lists below even when an input is null.
unsigned dimensionOf(const Controller* c) { return c ? c->getDimension() : 0u; }
} // namespace

MeltHybridController::MeltHybridController(Controller* weight, Controller* a, Controller* b)
    : InterpolatedController(std::min(dimensionOf(a), dimensionOf(b)), weight, a, b)
{
    registerSelf();
    initialize();
}

// Blends two vectors element by element: weight 0.25 with 8 and 4 gives 6 + 1 = 7. The weight is
// not clamped, and an empty one counts as 0, which yields the first vector.
void MeltHybridController::compute(Vector** inputs, Vector* out)
{
    const double x = inputs[0]->size() > 0 ? inputs[0]->element(0) : 0.0;
    const unsigned n = std::min({out->size(), inputs[1]->size(), inputs[2]->size()});
    for (unsigned i = 0; i < n; ++i) out->set(int(i), (1.0 - x) * inputs[1]->element(int(i)) + x * inputs[2]->element(int(i)));
}

MixHybridController::MixHybridController(Controller* weight, Controller* a, Controller* b)
    : InterpolatedController(dimensionOf(a) + dimensionOf(b), weight, a, b)
{
    registerSelf();
    initialize();
}

// Places the two vectors one after the other, the first scaled by 1 - x and the second by x. With
// 3 and 2 elements, the second's first element goes to position 3.
void MixHybridController::compute(Vector** inputs, Vector* out)
{
    const double x = inputs[0]->size() > 0 ? inputs[0]->element(0) : 0.0;
    const unsigned m = std::min(inputs[1]->size(), out->size());
    for (unsigned i = 0; i < m; ++i) out->set(int(i), (1.0 - x) * inputs[1]->element(int(i)));
    for (unsigned j = 0; m + j < out->size() && j < inputs[2]->size(); ++j)
        out->set(int(m + j), x * inputs[2]->element(int(j)));
}

AdjustHybridisationController::AdjustHybridisationController(ModalObject* object, Controller* weight)
    : ActionController(0, weight, nullptr, nullptr, nullptr), object_(object)
{
    compute();
}

// Hands over the whole weight vector, not just its first component, and does nothing without an
// object.
void AdjustHybridisationController::compute()
{
    if (object_ && !subControllers_.empty()) object_->adjustHybridisation(subControllers_[0]->getValue());
}

} // namespace Pherin
