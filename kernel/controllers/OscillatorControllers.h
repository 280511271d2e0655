// Signal sources without inputs of their own kind:
//
//   RandomController  a new uniform random vector in [-1, 1] every period
//                     (the context's 15-bit generator), held in between.
//   SineController    a bank of sines: component i is sin(phase_i + offset_i),
//                     the phase advancing by 2 pi f_i / rate every sample;
//                     inputs: frequencies (Hz), then phase offsets (radians).
#pragma once

#include "controllers/PeriodicController.h"
#include "pherin_rand15.h"

#include <vector>

namespace Pherin {

class PHERIN_API RandomController : public PeriodicController {
public:
    RandomController(int dimension, double period);

    const char* getClassName() const override { return "RandomController"; }
    void compute() override;

private:
    Rand15 ownRandom_{1};
};

class PHERIN_API SineController : public PeriodicController {
public:
    SineController(int dimension, std::vector<Controller*>& inputs);

    const char* getClassName() const override { return "SineController"; }
    bool isValid() const override { return valid_; }
    void compute() override;
    double getPhase(unsigned component) const { return phases_[component]; }

private:
    std::vector<double> phases_;
    bool valid_ = false;
};

} // namespace Pherin
