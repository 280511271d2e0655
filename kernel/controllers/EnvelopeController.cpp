/*
 * Plays back a table of timed values. The constructor turns each row into a sample index and a
 * vector, then closes the table with a copy of the last vector at K, so the value holds after the
 * final row. findSegment sets segment_ to the pair around the present sample; tick and
 * immediateUpdate call it first, because samplesToNextBreak and valueSamplesFromNow read segment_
 * without moving it. A refused table leaves the envelope invalid and unregistered.
 */
#include "controllers/EnvelopeController.h"

#include "core/Context.h"
#include "core/Errors.h"
#include "objects/Matrix.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>

namespace Pherin {

namespace {
constexpr std::int64_t K = Controller::kNeverBreaks;

unsigned columnsOf(const DoubleMatrix& m) { return m.getColumns() > 0 ? unsigned(m.getColumns()) - 1 : 0u; }
} // namespace

EnvelopeController::EnvelopeController(DoubleMatrix& breakpoints)
    : InterpolatedController(columnsOf(breakpoints), this)
{
    ahead_ = makeVector(getDimension());
    const unsigned rows = breakpoints.getRows();
    const unsigned dim = getDimension();
    const double rate = sampleRate();
    // The first row must round to sample 0 or earlier; the negated comparison also refuses NaN.
    if (rows == 0 || breakpoints.getColumns() == 0 || !(breakpoints.element(0, 0) < 0.5 / rate)) {
        if (context_) context_->errors().error(57);
        return;
    }
    std::int64_t previous = -1;
    for (unsigned r = 0; r < rows; ++r) {
        Vector* v = makeVector(dim);
        for (unsigned c = 0; c < dim; ++c) v->set(int(c), breakpoints.element(r, c + 1));
        // Stored before its time is checked, so the destructor frees it even if the row is
        // refused.
        values_.push_back(v);
        const double t = breakpoints.element(r, 0) * rate + 0.5;
        // Rounds to the nearest sample: at 1000 samples a second, 0.0104 s gives 10.9 and so 10.
        // The limits are tested before the cast, which is undefined for NaN or values out of
        // range. Two rows landing on one sample are refused below.
        const std::int64_t d = std::isnan(t) ? -1 : t >= double(K) ? K : t <= -1.0 ? -1 : std::int64_t(t);
        if (previous >= d || d >= K) {
            if (context_) context_->errors().error(58);
            return;
        }
        times_.push_back(d);
        previous = d;
    }
    Vector* last = makeVector(dim);
    last->copyFrom(values_.back());
    values_.push_back(last);
    times_.push_back(K);
    valid_ = true;
    segment_ = 0;
    value_->copyFrom(values_[0]);
    initialize();
    registerSelf();
}

EnvelopeController::~EnvelopeController()
{
    for (Vector* v : values_) delete v;
    delete ahead_;
}

// The loop stops at the last pair, so segment_ + 1 stays a valid index. With times 0, 100, 200 and
// K, sample 150 gives segment 1, and 200 onwards gives 2.
void EnvelopeController::findSegment()
{
    if (!valid_) return;
    const std::int64_t s = sampleIndex();
    if (s < times_[std::size_t(segment_)]) segment_ = 0; // the clock went back
    while (segment_ + 2 < int(times_.size()) && s >= times_[std::size_t(segment_) + 1]) ++segment_;
}

void EnvelopeController::tick()
{
    findSegment();
    InterpolatedController::tick();
}

int EnvelopeController::samplesToNextBreak() const
{
    if (!valid_) return -1;
    const std::int64_t d = times_[std::size_t(segment_) + 1] - sampleIndex();
    return int(std::clamp<std::int64_t>(d, 1, K - 1));
}

Vector* EnvelopeController::valueSamplesFromNow(unsigned n)
{
    if (!valid_) return value_;
    const std::size_t i = std::size_t(segment_);
    const std::int64_t t = sampleIndex() + std::int64_t(n);
    if (t == times_[i]) return values_[i];
    if (t == times_[i + 1]) return values_[i + 1];
    // Between times 100 and 200 with values 0 and 10, t = 125 gives x = 0.25 and the value 2.5.
    // For t past the segment's end x exceeds 1 and the line is extended.
    const double x = double(t - times_[i]) / double(times_[i + 1] - times_[i]);
    ahead_->linearlyCombine(1.0 - x, values_[i], x, values_[i + 1]);
    return ahead_;
}

void EnvelopeController::compute(Vector** inputs, Vector* out)
{
    if (inputs[0] != out) out->copyFrom(inputs[0]);
}

void EnvelopeController::immediateUpdate()
{
    if (!valid_) return;
    if (sampleIndex() == 0) segment_ = 0;
    findSegment();
    value_->copyFrom(values_[std::size_t(segment_)]);
    initialize();
}

} // namespace Pherin
