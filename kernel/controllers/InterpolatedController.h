// Controllers computed from their inputs that follow straight segments: the
// computation runs on the inputs' values now and at their nearest break, and
// the value moves along the line between the two results, one addition per
// sample, without telling its listeners until the segment ends.
#pragma once

#include "controllers/Controller.h"

namespace Pherin {

class PHERIN_API InterpolatedController : public Controller {
public:
    InterpolatedController(unsigned dimension, std::vector<Controller*>& inputs);
    InterpolatedController(unsigned dimension, Controller* a);
    InterpolatedController(unsigned dimension, Controller* a, Controller* b);
    InterpolatedController(unsigned dimension, Controller* a, Controller* b, Controller* c);
    InterpolatedController(unsigned dimension, Controller* a, Controller* b, Controller* c, Controller* d);
    ~InterpolatedController() override;

    const char* getClassName() const override { return "InterpolatedController"; }
    void tick() override;
    int samplesToNextBreak() const override;
    Vector* valueSamplesFromNow(unsigned n) override;
    void immediateUpdate() override;
    void addSubController(Controller* input) override;
    void resize(int dimension) override;
    // Computed from inputs of the dimension it was made with.
    bool canResize() const override { return false; }
    void changeBreakpoint(double time, const Vector* values) override;
    void changeBreakpoint(unsigned component, double value) override;
    void changeBreakpoint(unsigned component, double value, double time) override;

    // Fills out from one value vector per input, in input order; depends on
    // nothing else (it is called with the values now and at the break).
    virtual void compute(Vector** inputs, Vector* out) = 0;
    // How many of the n samples the line from current to next may span
    // (0..n; results outside are clamped).
    virtual int limitInterpolation(Vector* current, Vector* next, int n);

    // The first planning: computes the value and the first segment.
    void initialize();

protected:
    // A subclass whose compute writes every component of its output from its
    // inputs alone (values and the sparsity hint, nothing read from the
    // output) sets this: a look-ahead that finds every input holding the very
    // values the controller has just been computed from then takes that
    // result instead of computing it again.
    void setComputeWritesWholeOutput(bool on) { wholeOutput_ = on; }

    int anyStaticInput_ = 0;
    int samplesToBreak_ = 0;
    double inverseLength_ = 0.0;
    Vector* nextValue_ = nullptr;
    Vector* slope_ = nullptr;
    Vector* lookAhead_ = nullptr;
    std::vector<Vector*> inputsNow_;
    std::vector<Vector*> inputsAhead_;

private:
    void makeWorkVectors();
    // Asks every input for its value n samples ahead and computes nextValue.
    // `fresh`: the value has just been computed from inputsNow_.
    void computeAhead(unsigned n, bool fresh);
    // Plans the segment of N samples from value to nextValue.
    void planSegment(bool fresh);
    bool wholeOutput_ = false;
    // One sample along the segment. The first step of a segment adds the
    // whole slope (which turns a -0 at a zero slope into +0, as every step
    // would); the later ones add only the components from addFrom_ to addTo_,
    // outside which the slope is zero and adding it changes nothing.
    void step();
    // The value was written other than by a step: the next step adds the whole slope.
    void valueRewritten() { addTo_ = -1; }
    int addFrom_ = 0;
    int addTo_ = -1;
    int clampedLimit(int n);
};

} // namespace Pherin
