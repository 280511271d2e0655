// A fixed piecewise-linear function of time given as a table of breakpoints
// (time in seconds, then the values); it interpolates by being its own input.
#pragma once

#include "controllers/InterpolatedController.h"

#include <cstdint>

namespace Pherin {

class DoubleMatrix;

class PHERIN_API EnvelopeController : public InterpolatedController {
public:
    explicit EnvelopeController(DoubleMatrix& breakpoints);
    ~EnvelopeController() override;

    const char* getClassName() const override { return "EnvelopeController"; }
    bool isValid() const override { return valid_; }
    void tick() override;
    int samplesToNextBreak() const override;
    Vector* valueSamplesFromNow(unsigned n) override;
    void immediateUpdate() override;
    void compute(Vector** inputs, Vector* out) override;

    // Sample index of each breakpoint, then 999999999.
    const std::vector<std::int64_t>& getBreakpointTimes() const { return times_; }

private:
    void findSegment();

    std::vector<Vector*> values_;
    std::vector<std::int64_t> times_;
    int segment_ = 0;
    Vector* ahead_ = nullptr;
    bool valid_ = false;
};

} // namespace Pherin
