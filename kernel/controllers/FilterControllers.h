// Recursive digital filters over another controller's value.
//
//   BilinearFilterController      y[n] = c0 x[n] + c1 x[n-1] - c2 y[n-1]
//                                 coefficients (c0, c1, c2) read every sample
//                                 from a controller; value (y[n]).
//   BiquadraticFilterController   y[n] = c0 x[n] + c1 x[n-1] + c2 x[n-2]
//                                        - c3 y[n-1] - c4 y[n-2]
//                                 value (y[n], y[n-1]).
//   ConstantSecondOrderFilterController
//                                 a bank of two-pole resonators, one per
//                                 component, gain, centre frequency and
//                                 bandwidth (Hz) fixed when made; runs once
//                                 per update period.
//   VariableSecondOrderFilterController
//                                 one two-pole resonator whose centre
//                                 frequency and bandwidth (Hz) follow two
//                                 controllers.
//
// Only component 0 of the input is filtered by the bilinear, biquadratic and
// variable filters. A filter whose inputs are missing or too short to read
// is made invalid (isValid() false, an error reported) and computes nothing.
#pragma once

#include "controllers/PeriodicController.h"

#include <vector>

namespace Pherin {

class ActionController;

// What the bilinear and biquadratic filters share: coefficients read from a
// controller every sample, a history of past inputs, component 0 filtered.
class PHERIN_API CoefficientFilterController : public PeriodicController {
public:
    ~CoefficientFilterController() override;

    std::vector<Root*> getDependents(std::vector<Root*>& visited) override;
    bool isValid() const override { return valid_; }

protected:
    CoefficientFilterController(int outputs, unsigned coefficientCount, unsigned historyLength,
                                Controller* coefficients, Controller* input);
    // Valid, and the coefficient controller still holds every coefficient.
    bool ready() const { return valid_ && coefficients_->getDimension() >= coefficientCount_; }

    Controller* coefficients_;
    unsigned coefficientCount_;
    Vector* history_; // (x[n], x[n-1], ...)
    bool valid_ = false;
};

class PHERIN_API BilinearFilterController : public CoefficientFilterController {
public:
    // The dimension argument is not used: the value has one component.
    BilinearFilterController(unsigned dimension, Controller* coefficients, Controller* input);

    const char* getClassName() const override { return "BilinearFilterController"; }
    void compute() override;
};

class PHERIN_API BiquadraticFilterController : public CoefficientFilterController {
public:
    // The dimension argument is not used: the value has two components.
    BiquadraticFilterController(unsigned dimension, Controller* coefficients, Controller* input);

    const char* getClassName() const override { return "BiquadraticFilterController"; }
    void compute() override;
};

class PHERIN_API ConstantSecondOrderFilterController : public PeriodicController {
public:
    // Reads the first input's first `dimension` components; gains,
    // frequencies and bandwidths give one value per component (read here
    // only). The coefficients use the update period as their time step and
    // the sample rate of this moment.
    ConstantSecondOrderFilterController(unsigned dimension, std::vector<Controller*>& inputs, Vector* gains,
                                        Vector* frequencies, Vector* bandwidths, double period);
    ~ConstantSecondOrderFilterController() override;

    const char* getClassName() const override { return "ConstantSecondOrderFilterController"; }
    bool isValid() const override { return valid_; }
    void compute() override;

    double gainCoefficient(unsigned i) const { return b0_->element(int(i)); }
    double firstFeedback(unsigned i) const { return a1_->element(int(i)); }
    double secondFeedback(unsigned i) const { return a2_->element(int(i)); }

private:
    Vector* b0_;
    Vector* a1_;
    Vector* a2_;
    Vector* y1_;
    Vector* y2_;
    Vector* scratch_;
    bool valid_ = false;
};

class PHERIN_API VariableSecondOrderFilterController : public PeriodicController {
public:
    // Only a dimension of 1 makes sense (other dimensions are reported; 0 is
    // refused). The coefficients always take one sample as their time step.
    VariableSecondOrderFilterController(unsigned dimension, double period, Controller* input, Controller* frequency,
                                        Controller* bandwidth);
    ~VariableSecondOrderFilterController() override;

    const char* getClassName() const override { return "VariableSecondOrderFilterController"; }
    bool isValid() const override { return valid_; }
    void compute() override;

    // The callback of the filter's action controller: recomputes (b0, a1, -r)
    // from the frequency and bandwidth controllers.
    static void update_coefficients(Controller* action, void* filter);

    double coefficient(unsigned k) const { return coefficients_->element(int(k)); }

private:
    Vector* coefficients_; // (b0, a1, -r)
    Vector* state_;        // (x[n], y[n-1], y[n-2])
    ActionController* action_ = nullptr;
    bool valid_ = false;
};

} // namespace Pherin
