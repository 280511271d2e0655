// The engine's input channels in the controller network:
//
//   InputController   channels first .. first + D - 1 into components
//                     0 .. D - 1, every sample (raising the context's channel
//                     count when it has fewer; components of channels that
//                     do not exist keep their last values).
//   SignalController  the current values of several point inputs (channels
//                     scaled by their gains), one component each.
#pragma once

#include "controllers/PeriodicController.h"

#include <string>
#include <vector>

namespace Pherin {

class PointInput;

class PHERIN_API InputController : public PeriodicController {
public:
    // A negative first channel is refused (error 79): the controller reads nothing.
    InputController(int dimension, int firstChannel, const char* name);

    const char* getClassName() const override { return "InputController"; }
    bool isValid() const override { return valid_; }
    void compute() override;
    int getFirstChannel() const { return first_; }
    const std::string& getName() const { return name_; }

private:
    int first_;
    std::string name_;
    bool valid_ = false;
};

class PHERIN_API SignalController : public Controller {
public:
    explicit SignalController(std::vector<PointInput*>& pointInputs);

    const char* getClassName() const override { return "SignalController"; }
    std::vector<Root*> getDependents(std::vector<Root*>& visited) override;
    bool canResize() const override { return false; }
    void tick() override;
    int samplesToNextBreak() const override { return 0; }

private:
    std::vector<PointInput*> inputs_;
};

} // namespace Pherin
