/*
 * Moves a value along straight lines between results computed at the inputs' breaks. initialize()
 * computes the value and plans a segment; tick() steps along it, then reads the inputs again and
 * plans the next. samplesToBreak_ ties the methods together: 0 asks for a new computation, K means
 * no break is known, and anything between is the number of steps left. The constructors only make
 * the work vectors, because the pure virtual compute() cannot run until the subclass is
 * constructed; initialize() has to come after that.
 */
#include "controllers/InterpolatedController.h"

#include "objects/Vector.h"

#include <algorithm>
#include <iterator>

namespace Pherin {

namespace {
constexpr int K = Controller::kNeverBreaks;
}

InterpolatedController::InterpolatedController(unsigned dimension, std::vector<Controller*>& inputs)
    : Controller(dimension, inputs)
{
    makeWorkVectors();
}

InterpolatedController::InterpolatedController(unsigned dimension, Controller* a) : Controller(dimension, a)
{
    makeWorkVectors();
}

InterpolatedController::InterpolatedController(unsigned dimension, Controller* a, Controller* b)
    : Controller(dimension, a, b)
{
    makeWorkVectors();
}

InterpolatedController::InterpolatedController(unsigned dimension, Controller* a, Controller* b, Controller* c)
    : Controller(dimension, a, b, c)
{
    makeWorkVectors();
}

InterpolatedController::InterpolatedController(unsigned dimension, Controller* a, Controller* b, Controller* c,
                                               Controller* d)
    : Controller(dimension, a, b, c, d)
{
    makeWorkVectors();
}

InterpolatedController::~InterpolatedController()
{
    delete nextValue_;
    delete slope_;
    delete lookAhead_;
}

void InterpolatedController::makeWorkVectors()
{
    const unsigned n = getDimension();
    nextValue_ = makeVector(n);
    slope_ = makeVector(n);
    lookAhead_ = makeVector(n);
}

int InterpolatedController::limitInterpolation(Vector*, Vector*, int n) { return n; }

int InterpolatedController::clampedLimit(int n)
{
    return std::clamp(limitInterpolation(value_, nextValue_, n), 0, n);
}

void InterpolatedController::computeAhead(unsigned n, bool fresh)
{
    // The comparison is of pointers: an input may return its present value vector itself, as
    // valueSamplesFromNow() below does past its segment. Without wholeOutput_ the shortcut is off,
    // because compute() may then depend on what its output already held.
    bool same = fresh && wholeOutput_ && inputsNow_.size() == subControllers_.size();
    for (std::size_t i = subControllers_.size(); i-- > 0;) {
        inputsAhead_[i] = subControllers_[i]->valueSamplesFromNow(n);
        same = same && inputsAhead_[i] == inputsNow_[i];
    }
    if (!same) {
        compute(inputsAhead_.data(), nextValue_);
        return;
    }
    // Every input answers its present value vector, which the value was just
    // computed from: the same computation gives the same result.
    nextValue_->copyFrom(value_);
    // Only bit 0 comes from value_; the other flag bits of nextValue_ stay as they are.
    nextValue_->hintFlags = (nextValue_->hintFlags & ~1u) | (value_->hintFlags & 1u);
    nextValue_->supportCount = value_->supportCount;
    std::copy(std::begin(value_->supportIndices), std::end(value_->supportIndices), nextValue_->supportIndices);
}

namespace {
// The components from `from` to `to` of value plus slope, one addition each
// (as the vector's own addition computes them).
template <class T> void addRange(Vector* value, const Vector* slope, int from, int to)
{
    T* v = static_cast<T*>(value->getData());
    const T* s = static_cast<const T*>(slope->getData());
    for (int i = from; i < to; ++i) v[i] += s[i];
}

// The first and one past the last component that is not zero.
template <class T> void nonzeroRange(const Vector* slope, int& from, int& to)
{
    // A slope of (0, 0, 3, 0, 5, 0) gives from 2 and to 5. An all-zero slope gives from = to = n,
    // so the later steps add nothing.
    const T* s = static_cast<const T*>(slope->getData());
    const int n = int(slope->size());
    from = 0;
    while (from < n && s[from] == T(0)) ++from;
    to = n;
    while (to > from && s[to - 1] == T(0)) --to;
}
} // namespace

void InterpolatedController::step()
{
    const bool single = value_->precision() == Vector::FloatPrecision;
    // The typed loops cast raw storage, so both vectors must agree in precision and size;
    // otherwise the vector's own add() does the work at each step.
    const bool sameKind = slope_->precision() == value_->precision() && slope_->size() == value_->size();
    if (addTo_ < 0 || !sameKind) {
        value_->add(slope_);
        if (!sameKind) return;
        if (single) nonzeroRange<float>(slope_, addFrom_, addTo_);
        else nonzeroRange<double>(slope_, addFrom_, addTo_);
        return;
    }
    if (single) addRange<float>(value_, slope_, addFrom_, addTo_);
    else addRange<double>(value_, slope_, addFrom_, addTo_);
}

void InterpolatedController::planSegment(bool fresh)
{
    valueRewritten();
    int& N = samplesToBreak_;
    computeAhead(unsigned(N), fresh);
    const int d = clampedLimit(N);
    // The end point is computed afresh at the shorter distance, because compute() need not be
    // linear: with N = 100 and a limit of 40, nextValue_ becomes the result 40 samples ahead and
    // the slope a fortieth of the difference. A limit of 0 leaves N at 0, and the next tick
    // computes again.
    if (d < N) {
        if (d > 0) computeAhead(unsigned(d), fresh);
        N = d;
    }
    if (N > 0) {
        inverseLength_ = 1.0 / N;
        slope_->linearlyCombine(inverseLength_, nextValue_, -inverseLength_, value_);
    } else {
        inverseLength_ = 0.0;
    }
}

void InterpolatedController::initialize()
{
    valueRewritten();
    slope_->zero();
    const std::size_t n = subControllers_.size();
    inputsNow_.assign(n, nullptr);
    inputsAhead_.assign(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) inputsNow_[i] = subControllers_[i]->getValue();
    compute(inputsNow_.data(), value_);
    anyStaticInput_ = K;
    int N = K;
    for (Controller* c : subControllers_) {
        const int b = c->samplesToNextBreak();
        // An input answering -1 takes no part in the minimum; it is only noted, which later lets
        // tick() freeze.
        if (b == -1) anyStaticInput_ = -1;
        else N = std::min(N, b);
    }
    samplesToBreak_ = N;
    if (N != 0 && N != K) {
        planSegment(true);
    } else {
        nextValue_->copyFrom(value_);
    }
}

void InterpolatedController::tick()
{
    bool changed = false;
    int& N = samplesToBreak_;
    if (needsUpdate_) {
        // Drops the rest of the segment, so that the branch for N == 0 computes from the inputs
        // within this same tick.
        N = 0;
        needsUpdate_ = false;
        changed = true;
    }
    if (N != 0 && N != K) {
        step();
        --N;
    }
    if (N == 0) {
        valueRewritten();
        // Inputs may have been replaced or substituted since the last break.
        for (std::size_t i = 0; i < inputsNow_.size(); ++i) inputsNow_[i] = subControllers_[i]->getValue();
        anyStaticInput_ = K;
        N = K;
        for (std::size_t i = subControllers_.size(); i-- > 0;) {
            const int b = subControllers_[i]->samplesToNextBreak();
            if (b == -1) anyStaticInput_ = -1;
            else N = std::min(N, b);
        }
        // nextValue_ was planned as the value at this break, so it is taken over unless an update
        // was asked for or no new segment follows. Copying it also removes the rounding error
        // gathered by the repeated additions.
        const bool fresh = N == 0 || N == K || changed;
        if (fresh) {
            compute(inputsNow_.data(), value_);
            changed = true;
        } else {
            value_->copyFrom(nextValue_); // the segment's end point, exactly
        }
        if (N >= 1 && N < K) planSegment(fresh);
        if (N == K) slope_->zero();
    }
    // A segment that runs straight into another is not announced. The tick that arrives at N == K
    // announces its result, so the freeze waits for a later tick in which nothing changed.
    if (changed) announceChange();
    else if (N == K && anyStaticInput_ == -1) freeze();
}

int InterpolatedController::samplesToNextBreak() const
{
    const int N = samplesToBreak_;
    if (N >= 0 && N < K) return N;
    return anyStaticInput_ == -1 ? -1 : N;
}

Vector* InterpolatedController::valueSamplesFromNow(unsigned n)
{
    // With value 2 and slope 0.5, n = 10 answers 7. The answer lives in lookAhead_, which the next
    // call overwrites.
    if (n <= unsigned(samplesToBreak_)) {
        lookAhead_->copyFrom(value_);
        lookAhead_->add(double(n), slope_);
        return lookAhead_;
    }
    return value_;
}

// Inputs go first so that compute() sees their updated values; the test against this keeps a
// controller that is its own input from recursing. The slope, the end point and the countdown of a
// running segment stay as planned.
void InterpolatedController::immediateUpdate()
{
    valueRewritten();
    for (Controller* c : subControllers_)
        if (c != this) c->immediateUpdate();
    if (inputsNow_.size() != subControllers_.size()) {
        initialize();
        return;
    }
    for (std::size_t i = 0; i < inputsNow_.size(); ++i) inputsNow_[i] = subControllers_[i]->getValue();
    compute(inputsNow_.data(), value_);
}

void InterpolatedController::addSubController(Controller* input)
{
    Controller::addSubController(input);
    // inputsNow_ and inputsAhead_ are indexed by input, so they must grow with the list before the
    // next computation.
    initialize();
}

void InterpolatedController::changeBreakpoint(double time, const Vector* values)
{
    valueRewritten();
    Controller::changeBreakpoint(time, values);
}

void InterpolatedController::changeBreakpoint(unsigned component, double value)
{
    valueRewritten();
    Controller::changeBreakpoint(component, value);
}

void InterpolatedController::changeBreakpoint(unsigned component, double value, double time)
{
    valueRewritten();
    Controller::changeBreakpoint(component, value, time);
}

void InterpolatedController::resize(int dimension)
{
    valueRewritten();
    const unsigned n = unsigned(std::max(dimension, 0));
    value_->resize(n, true);
    nextValue_->resize(n, true);
    slope_->resize(n, true);
    lookAhead_->resize(n, true);
    // Makes tick() compute and plan again at the new size instead of finishing the old segment.
    needsUpdate_ = true;
}

} // namespace Pherin
