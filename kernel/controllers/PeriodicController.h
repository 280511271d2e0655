// Controllers that recompute every P samples, or, with a negative period,
// when an input reaches a break or announces a change, and hold their value
// in between; the non-interpolated form also follows moving inputs sample by
// sample.
#pragma once

#include "controllers/Controller.h"

#include <initializer_list>

namespace Pherin {

class PHERIN_API PeriodicController : public Controller {
public:
    PeriodicController(int dimension, double period);
    PeriodicController(int dimension, Controller* a, double period);
    PeriodicController(int dimension, Controller* a, Controller* b, double period);
    PeriodicController(int dimension, Controller* a, Controller* b, Controller* c, double period);
    PeriodicController(int dimension, std::vector<Controller*>& inputs, double period);

    const char* getClassName() const override { return "PeriodicController"; }
    void tick() override;
    int samplesToNextBreak() const override;
    void immediateUpdate() override;
    void addSubController(Controller* input) override;
    void substitute(Controller* old, Controller* replacement) override;

    // Computes the value vector from the inputs.
    virtual void compute() = 0;

    // Sets the samples between computations from the period and sorts the
    // inputs (only `input` when given) into the interpolating and changing lists.
    void constructor(double period, Controller* input);
    // compute(), then the countdown to the next computation.
    void initialize();

    int getUpdatePeriod() const { return updatePeriod_; }
    int getCountdown() const { return countdown_; }

    bool canResize() const override { return false; }

protected:
    // Takes the inputs in order, as addSubController does; false (error 15,
    // none taken) when one is missing.
    bool addInputs(std::initializer_list<Controller*> inputs);

    int countdown_ = 0;
    double period_ = 0.0;
    int updatePeriod_ = 0;
    std::vector<Controller*> interpolatingInputs_;
    std::vector<Controller*> changingInputs_;
};

class PHERIN_API NonInterpolatedController : public PeriodicController {
public:
    explicit NonInterpolatedController(int dimension);
    NonInterpolatedController(int dimension, Controller* a);
    NonInterpolatedController(int dimension, Controller* a, Controller* b);
    NonInterpolatedController(int dimension, std::vector<Controller*>& inputs);

    const char* getClassName() const override { return "NonInterpolatedController"; }
    void tick() override;
};

} // namespace Pherin
