// Controllers that generate samples at a rate of their own and deliver them
// at the engine's rate through a windowed-sinc kernel.
//
//   ResamplingController        the base: per component, a generator rate
//                               (samples per second) from sub-controller 0,
//                               a history of W generator samples and a phase.
//   BandLimitedNoiseController  uniform white noise in [-1, 1] limited to a
//                               band (Hz, sub-controller 0): the generator
//                               runs at twice the bandwidth.
//   NoiseController             sparse impulses of random height between
//                               random silences, band-limited the same way.
//
// Kernel widths are even and at least 4 (others leave the controller
// invalid). Random numbers are the context's own 15-bit generator's.
#pragma once

#include "controllers/PeriodicController.h"
#include "objects/LookupTable.h"
#include "pherin_rand15.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Pherin {

class PHERIN_API ResamplingController : public PeriodicController {
public:
    // 8192 points of the kernel over [0, W].
    static constexpr unsigned kTablePoints = 8192;

    ResamplingController(unsigned dimension, std::vector<Controller*>& inputs, unsigned kernelWidth, double period);
    ~ResamplingController() override;

    const char* getClassName() const override { return "ResamplingController"; }
    bool isValid() const override { return valid_; }
    void compute() override;
    // The next generator sample of one component.
    virtual double nextSample(unsigned component, std::vector<Controller*>& inputs) = 0;

    // A new table of the kernel for that width, owned by the caller (null
    // for widths below 2).
    static LookupTable* getLookupTable(int kernelWidth);
    void deleteLookupTable();
    // The kernel: a sinc under a raised-cosine window that reaches 0 at xMax.
    static double func(double x, double xMax);

    unsigned getKernelWidth() const { return width_; }
    double getPhase(unsigned component) const { return phases_[component]; }
    // The generator samples drawn so far, all components together.
    std::uint64_t generatedSamples() const { return generated_; }

protected:
    // Uniform in 0..32767.
    int draw();
    double rateFactor_ = 1.0;
    bool valid_ = false;

private:
    unsigned width_;
    std::unique_ptr<LookupTable> table_;
    std::vector<unsigned> positions_;
    std::vector<double> phases_;
    std::vector<std::vector<double>> history_;
    std::uint64_t generated_ = 0;
    Rand15 ownRandom_{1};
};

class PHERIN_API BandLimitedNoiseController : public ResamplingController {
public:
    // inputs: the bandwidth controller (Hz), one component per output component.
    BandLimitedNoiseController(int dimension, std::vector<Controller*>& inputs, int kernelWidth, double period);

    const char* getClassName() const override { return "BandLimitedNoiseController"; }
    double nextSample(unsigned component, std::vector<Controller*>& inputs) override;
};

class PHERIN_API NoiseController : public ResamplingController {
public:
    // inputs: rate, shortest silence, longest silence (seconds), lowest and
    // highest impulse; component i of each for output component i.
    NoiseController(unsigned dimension, std::vector<Controller*>& inputs, int kernelWidth, double period);

    const char* getClassName() const override { return "NoiseController"; }
    void compute() override;
    double nextSample(unsigned component, std::vector<Controller*>& inputs) override;

private:
    std::vector<double> silences_;
};

} // namespace Pherin
