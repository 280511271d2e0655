// Element-wise arithmetic over several inputs, its fixed-product form, and a
// linear range mapping; all interpolate between their inputs' breaks.
#pragma once

#include "controllers/InterpolatedController.h"

namespace Pherin {

class PHERIN_API ArithmeticController : public InterpolatedController {
public:
    // Operation ids of the operator table: + - * / sqrt ^.
    enum Operation { kAdd = 0, kSubtract = 1, kMultiply = 2, kDivide = 3, kSqrt = 4, kPower = 5 };

    ArithmeticController(unsigned dimension, std::vector<Controller*>& inputs, int operation);
    const char* getClassName() const override { return "ArithmeticController"; }
    bool isValid() const override { return valid_; }
    void compute(Vector** inputs, Vector* out) override;
    int getOperation() const { return operation_; }

protected:
    bool valid_ = false;

private:
    int operation_;
};

class PHERIN_API MultiplyController : public ArithmeticController {
public:
    MultiplyController(int dimension, std::vector<Controller*>& inputs);
    const char* getClassName() const override { return "MultiplyController"; }
};

// Maps the input range [a, b] onto the output range [c, d], without clamping.
class PHERIN_API ScaleController : public InterpolatedController {
public:
    ScaleController(unsigned dimension, double a, double b, double c, double d, std::vector<Controller*>& inputs);
    const char* getClassName() const override { return "ScaleController"; }
    bool isValid() const override { return valid_; }
    void compute(Vector** inputs, Vector* out) override;

private:
    double low_ = 0.0;
    double outLow_ = 0.0;
    double factor_ = 1.0;
    bool valid_ = false;
};

} // namespace Pherin
