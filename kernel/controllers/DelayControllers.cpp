/*
 * Derives values from past input, mostly through a ring of entries addressed by sample number.
 * Each tick of a line controller turns its time input into samples, calls advance() to grow the
 * ring and clear skipped samples, writes the present entry, moves newest_ forward and reads back.
 * advance() has to come before the write, because growing and clearing both rely on the previous
 * newest_. The differentiator needs just one earlier value, and the follower a countdown.
 */
#include "controllers/DelayControllers.h"

#include "controllers/ExpressionController.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "objects/Vector.h"

#include <algorithm>
#include <cmath>

namespace Pherin {

void SampleRing::init(std::size_t length, unsigned dimension)
{
    // At least one entry, so the modulo in slotOf() never divides by zero.
    length_ = std::max<std::size_t>(length, 1);
    dimension_ = dimension;
    values_.assign(length_ * dimension_, 0.0);
}

void SampleRing::grow(std::size_t length, std::int64_t newest)
{
    if (length <= length_) return;
    std::vector<double> moved(length * dimension_, 0.0);
    // Growing from 4 to 6 entries with newest 9 moves samples 9, 8, 7, 6 from slots 1, 0, 3, 2 to
    // slots 3, 2, 1, 0.
    for (std::size_t k = 0; k < length_; ++k) {
        const std::int64_t s = newest - std::int64_t(k);
        std::copy_n(entry(s), dimension_, &moved[slotOf(s, length) * dimension_]);
    }
    values_.swap(moved);
    length_ = length;
}

void SampleRing::clear(std::int64_t from, std::int64_t to)
{
    // A gap longer than the ring clears each slot just once: with length 4, from 9 and to 20, it
    // starts at sample 17.
    const std::int64_t first = std::max(from + 1, to - std::int64_t(length_) + 1);
    for (std::int64_t s = first; s <= to; ++s) std::fill_n(&values_[slotOf(s, length_) * dimension_], dimension_, 0.0);
}

void SampleRing::write(std::int64_t sample, const Vector* v)
{
    double* e = &values_[slotOf(sample, length_) * dimension_];
    const unsigned n = std::min(dimension_, v->size());
    for (unsigned i = 0; i < n; ++i) e[i] = v->element(int(i));
}

void SampleRing::read(std::int64_t now, double samplesBack, Vector* out) const
{
    const auto n = std::int64_t(samplesBack);
    // Reading 2.25 samples back from 100 gives n = 2 and f = 0.25, so a quarter of entry 97 plus
    // three quarters of entry 98.
    const double f = samplesBack - double(n);
    const double* older = entry(now - n - 1);
    const double* newer = entry(now - n);
    const unsigned m = std::min(dimension_, out->size());
    for (unsigned i = 0; i < m; ++i) out->set(int(i), f * older[i] + (1.0 - f) * newer[i]);
}


LineController::LineController(Controller* time, Controller* input)
    : Controller(input ? input->getDimension() : 0)
{
    scratch_ = makeVector(getDimension());
    if (!time || !input) {
        if (context_) context_->error(15);
        registerSelf();
        return;
    }
    Controller::addSubController(time);
    Controller::addSubController(input);
    registerSelf();
    if (time->getDimension() < 1) {
        if (context_) context_->errors().error(kErrBadControllerDimension);
        return;
    }
    // One before the present sample, so a first tick at this sample sees no gap to clear.
    newest_ = sampleIndex() - 1;
    const double d = samplesBack(time->component(0));
    // A delay of 2.5 samples reads the entries 2 and 3 back; with the present one that takes 4
    // entries, which is 2 + 2.
    ring_.init(std::size_t(d) + 2, getDimension());
    // A line of no length starts as its input.
    if (d == 0.0) value_->copyFrom(input->getValue());
    valid_ = true;
}

LineController::~LineController() { delete scratch_; }

double LineController::samplesBack(double seconds) const
{
    const double rate = sampleRate();
    const double d = seconds * rate;
    // Written as a negation so that NaN also takes this branch.
    if (!(d > 0.0)) return 0.0;
    return std::min(d, kMaxDelaySeconds * rate);
}

std::int64_t LineController::advance(double samples)
{
    // Without a context sampleIndex() stays 0, so the line counts its own ticks.
    const std::int64_t now = context_ ? sampleIndex() : newest_ + 1;
    const std::size_t need = std::size_t(samples) + 2;
    if (need > ring_.size()) ring_.grow(need, newest_);
    if (now - newest_ > 1) ring_.clear(newest_, now - 1);
    return now;
}

const Vector* LineController::getPastVal(double t) const
{
    if (!valid_) return scratch_;
    // Exact while the time stays within the line; further back, its oldest entries.
    const double d = std::min(samplesBack(t), std::nextafter(double(ring_.size()), 0.0));
    // The sample after newest_ counts as now. In a ring of 4 the largest d is just under 4, which
    // reads at most newest_ - 3, the oldest entry held.
    ring_.read(newest_ + 1, d, scratch_);
    return scratch_;
}

DelayController::DelayController(Controller* delayTime, Controller* input) : LineController(delayTime, input) {}

void DelayController::tick()
{
    if (!valid_) return;
    const double d = samplesBack(subControllers_[0]->component(0));
    const std::int64_t now = advance(d);
    // Written before the read, so a delay of 0 returns the present input.
    ring_.write(now, subControllers_[1]->getValue());
    newest_ = now;
    ring_.read(now, d, value_);
    announceChange();
}

MomentController::MomentController(Controller* windowLength, unsigned order, Controller* input)
    : LineController(windowLength, input), order_(order)
{
    if (!valid_) return;
    std::vector<Controller*> weightInputs{windowLength};
    // At 44100 a window of 0.1 s gives a weight of 1/4410; a window of 0 gives no finite weight,
    // which tick() checks for.
    weight_ = new ExpressionController(1, -1.0, "get_info('sample-period')/in(1,1)", weightInputs);
    valid_ = weight_->isValid();
}

MomentController::~MomentController() { dropOwnedController(context_, weight_); }

void MomentController::power(const Vector* x, Vector* out) const
{
    for (unsigned i = 0; i < out->size(); ++i) {
        const double v = x->element(int(i));
        double p = 1.0;
        // Order 0 leaves p at 1 for any input.
        for (unsigned k = 0; k < order_; ++k) p *= v;
        out->set(int(i), p);
    }
}

void MomentController::tick()
{
    if (!valid_) return;
    const double w = samplesBack(subControllers_[0]->component(0));
    const std::int64_t now = advance(w);
    power(subControllers_[1]->getValue(), scratch_);
    ring_.write(now, scratch_);
    newest_ = now;
    const double u = weight_->component(0);
    if (w > 0.0 && std::isfinite(u)) {
        // A running mean: the newest power enters and the one w samples back leaves. With w = 2, u
        // = 0.5 and a steady power of 9, the value goes 4.5, 9, 9. The add must precede the read,
        // which overwrites scratch_.
        value_->add(u, scratch_);
        ring_.read(now, w, scratch_);
        value_->add(-u, scratch_);
    } else {
        // No window: the mean is the newest power itself.
        value_->copyFrom(scratch_);
    }
    announceChange();
}

DifferentiationController::DifferentiationController(Controller* input)
    : PeriodicController(input ? int(input->getDimension()) : 0, 0.0)
{
    const bool connected = addInputs({input});
    registerSelf();
    if (!connected) return;
    previous_ = makeVector(getDimension());
    valid_ = true;
    initialize();
}

DifferentiationController::~DifferentiationController() { delete previous_; }

void DifferentiationController::compute()
{
    if (!valid_) return;
    const Vector* x = subControllers_[0]->getValue();
    // Sample 0 has no predecessor, so the value is left alone and the input is just remembered.
    // Later, a step from 1.0 to 1.5 at 44100 gives 22050.
    if (sampleIndex() != 0) {
        const double rate = sampleRate();
        value_->linearlyCombine(rate, x, -rate, previous_);
    }
    previous_->copyFrom(x);
}

FollowerController::FollowerController(double period, Controller* input)
    : Controller(input ? input->getDimension() : 0)
{
    hold_ = period >= 0.0 ? samplesFor(period) : -1;
    // A hold of 2 lets two ticks pass and takes the input on the third, a cycle of 3 samples.
    countdown_ = hold_ > 0 ? hold_ : 0;
    if (!input) {
        if (context_) context_->error(15);
        registerSelf();
        return;
    }
    Controller::addSubController(input);
    registerSelf();
    value_->copyFrom(input->getValue());
    valid_ = true;
}

void FollowerController::tick()
{
    if (!valid_) return;
    const Vector* x = subControllers_[0]->getValue();
    if (hold_ <= 0) {
        // Listeners are told only when the input differs from the held value, not at every tick.
        if (!x->bitCmp(value_)) {
            value_->copyFrom(x);
            announceChange();
        }
        return;
    }
    if (countdown_ > 0) {
        --countdown_;
        return;
    }
    value_->copyFrom(x);
    announceChange();
    countdown_ = hold_;
}

} // namespace Pherin
