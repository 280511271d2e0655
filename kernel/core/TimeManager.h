// The clock of a context: sample rate, period, step counter and times.
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"

#include <cstdint>

namespace Pherin {

class Context;

// The sample rates the C API lets a context take (pherin_set_sample_rate,
// the "sample-rate" information keyword): beyond them the models would have
// no usable sample period.
inline constexpr double kMinSampleRate = 1.0;
inline constexpr double kMaxSampleRate = 1e7;

class PHERIN_API PHERIN_OWN_LINES TimeManager {
public:
    explicit TimeManager(Context* ctx) : context_(ctx) {}
    TimeManager(const TimeManager& other, Context* ctx) : TimeManager(other) { context_ = ctx; }
    TimeManager(const TimeManager&) = default;
    TimeManager& operator=(const TimeManager&) = default;

    void tick()
    {
        ++step_;
        time_ = double(step_) * samplePeriod_;
    }
    void reset()
    {
        step_ = 0;
        time_ = 0.0;
        targetTime_ = 0.0;
    }
    // Ignored while the rate is locked and `lock` is false.
    void setSampleRate(double rate, bool lock);
    double getSampleRate() const { return sampleRate_; }
    double getSamplePeriod() const { return samplePeriod_; }
    float getSamplePeriodFloat() const { return samplePeriodFloat_; }
    bool isRateLocked() const { return rateLocked_; }
    // Samples since the last reset; 64-bit, so a model left running for days
    // (2^31 samples are 13.5 hours at 44.1 kHz) never overflows it.
    std::int64_t getStep() const { return step_; }
    // Moves the clock to a sample index (a restored session, tests).
    void setStep(std::int64_t step)
    {
        step_ = step;
        time_ = double(step_) * samplePeriod_;
    }
    double getTime() const { return time_; }
    double getTargetTime() const { return targetTime_; }
    void setTargetTime(double t) { targetTime_ = t; }
    void print(int category);

    // Copies the clock of another context, keeping this one's back pointer.
    void copyClockFrom(const TimeManager& other)
    {
        Context* keep = context_;
        *this = other;
        context_ = keep;
    }

private:
    Context* context_;
    std::int64_t step_ = 0;
    double time_ = 0.0;
    double targetTime_ = 0.0;
    bool rateLocked_ = false;
    double sampleRate_ = 44100.0;
    double samplePeriod_ = 1.0 / 44100.0;
    float samplePeriodFloat_ = float(1.0 / 44100.0);
};

} // namespace Pherin
