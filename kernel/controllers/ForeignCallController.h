// A periodic controller whose value a host function computes from its
// inputs: once per period, or (negative period) when an input changes, and
// at every sample while an interpolating input moves, since the function
// cannot interpolate between breaks.
#pragma once

#include "controllers/PeriodicController.h"

#include <vector>

namespace Pherin {

class Root;

class PHERIN_API ForeignCallController : public PeriodicController {
public:
    using Function = void (*)(double** inputs, double* output);

    ForeignCallController(unsigned dimension, double period, Function function, std::vector<Controller*>& inputs,
                          bool ownsFunction, bool sharesInputs);
    ~ForeignCallController() override;

    const char* getClassName() const override { return "ForeignCallController"; }
    bool isValid() const override { return function_ != nullptr || hasProgram(); }
    void tick() override;
    Vector* valueSamplesFromNow(unsigned n) override;
    void changeBreakpoint(unsigned component, double value) override;
    using Controller::changeBreakpoint;
    void compute() override;
    // The value n samples from now (0: now) into out.
    virtual void compute(unsigned n, Vector* out);

    Function getFunction() const { return function_; }
    // Every foreign-call controller of the current context that calls old
    // calls replacement from now on.
    static void replaceForeignFunction(Function old, Function replacement);

protected:
    // Expression controllers run a program instead of a function.
    virtual bool hasProgram() const { return false; }
    // The entity a container input holds, for input k (null for others).
    Root* heldEntity(std::size_t k) const { return held_[k]; }
    bool isHeld(std::size_t k) const { return isHeld_[k] != 0; }
    void setLookAheadEveryTick(bool on) { lookAheadEveryTick_ = on; }

    Vector* lookAhead_ = nullptr;
    Function function_ = nullptr;
    bool ownsFunction_ = false;
    bool sharesInputs_ = false;

private:
    std::vector<double*> currentInputs_;
    std::vector<std::vector<double>> inputBuffers_;
    std::vector<double> output_;
    std::vector<Root*> held_;
    std::vector<char> isHeld_;
    bool lookAheadEveryTick_ = false;
};

} // namespace Pherin
