// Controllers that keep a memory of their input in time.
//
//   DelayController           the input D seconds ago, D from a controller,
//                             interpolated linearly between samples; its
//                             line grows (keeping its history) when D does.
//   MomentController          the mean of the input's k-th power over a
//                             sliding window whose length (seconds) follows
//                             a controller.
//   DifferentiationController the first difference of the input times the
//                             sample rate.
//   FollowerController        a sample-and-hold taking the input every P + 1
//                             samples, or at each change for P <= 0.
//
// Ring slots come from the context's sample counter: the entry written at
// sample s sits at s modulo the ring length, so a grown ring re-lays its
// history by sample. Times that are negative or not numbers count as 0;
// lines and windows are capped at kMaxDelaySeconds.
#pragma once

#include "controllers/PeriodicController.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pherin {

class ExpressionController;

// A line of values indexed by sample, shared by the delay and the moment:
// the entry written at sample s sits in slot s modulo the line's length.
class PHERIN_API SampleRing {
public:
    // `length` zeroed entries of `dimension` values.
    void init(std::size_t length, unsigned dimension);
    // At least `length` entries: those of the last (old) length samples up
    // to `newest` kept, in order, the rest (older) zero.
    void grow(std::size_t length, std::int64_t newest);
    // The entries from just after `from` up to `to` (at most one length) zero.
    void clear(std::int64_t from, std::int64_t to);
    std::size_t size() const { return length_; }
    void write(std::int64_t sample, const Vector* v);
    // out := the entry D samples before `now` (D >= 0 and D + 1 below the
    // length), interpolated linearly between the two entries around it.
    void read(std::int64_t now, double samplesBack, Vector* out) const;

    static std::size_t slotOf(std::int64_t sample, std::size_t length)
    {
        const std::int64_t m = sample % std::int64_t(length);
        return std::size_t(m < 0 ? m + std::int64_t(length) : m);
    }

private:
    const double* entry(std::int64_t sample) const { return &values_[slotOf(sample, length_) * dimension_]; }

    std::vector<double> values_;
    std::size_t length_ = 0;
    unsigned dimension_ = 0;
};

// What the delay and the moment share: a line of past values indexed by
// sample, read at a time back interpolated linearly.
class PHERIN_API LineController : public Controller {
public:
    // The longest line a delay or a moment window keeps.
    static constexpr double kMaxDelaySeconds = 10.0;

    ~LineController() override;

    bool isValid() const override { return valid_; }
    bool canResize() const override { return false; }
    int samplesToNextBreak() const override { return 0; }

    // What the line holds t seconds before the sample now being computed,
    // interpolated (read between ticks: one sample period gives the newest
    // entry). The vector is the controller's own, overwritten by the next
    // call. Times past the line give its oldest entries.
    const Vector* getPastVal(double t) const;
    std::size_t lineLength() const { return ring_.size(); }

protected:
    // `time` (seconds, component 0 read) sets the line's length; `input`
    // gives the dimension.
    LineController(Controller* time, Controller* input);
    // Seconds as samples for the line: 0 for negative times and NaN, at most
    // the longest line.
    double samplesBack(double seconds) const;
    // The sample this tick writes, the line grown to hold `samples` back and
    // slots of samples skipped since the last tick cleared.
    std::int64_t advance(double samples);

    SampleRing ring_;
    std::int64_t newest_ = -1; // the sample the newest entry was written at
    Vector* scratch_ = nullptr;
    bool valid_ = false;
};

class PHERIN_API DelayController : public LineController {
public:
    DelayController(Controller* delayTime, Controller* input);

    const char* getClassName() const override { return "DelayController"; }
    void tick() override;
};

// getPastVal reads the line of the input's k-th powers.
class PHERIN_API MomentController : public LineController {
public:
    MomentController(Controller* windowLength, unsigned order, Controller* input);
    ~MomentController() override;

    const char* getClassName() const override { return "MomentController"; }
    void tick() override;
    unsigned getOrder() const { return order_; }

private:
    void power(const Vector* x, Vector* out) const;

    unsigned order_;
    ExpressionController* weight_ = nullptr; // sample period / window length
};

class PHERIN_API DifferentiationController : public PeriodicController {
public:
    explicit DifferentiationController(Controller* input);
    ~DifferentiationController() override;

    const char* getClassName() const override { return "DifferentiationController"; }
    bool isValid() const override { return valid_; }
    void compute() override;

private:
    Vector* previous_ = nullptr;
    bool valid_ = false;
};

class PHERIN_API FollowerController : public Controller {
public:
    // period in seconds; 0 or less follows every change of the input.
    FollowerController(double period, Controller* input);

    const char* getClassName() const override { return "FollowerController"; }
    bool isValid() const override { return valid_; }
    bool canResize() const override { return false; }
    void tick() override;
    int samplesToNextBreak() const override { return hold_; }
    int getHoldLength() const { return hold_; }

private:
    int hold_ = -1;
    int countdown_ = 0;
    bool valid_ = false;
};

} // namespace Pherin
