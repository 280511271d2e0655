// Controllers whose values callers set: the dynamic envelope jumps to new
// values or moves to them along a straight line over a given time and can be
// named for messages; a constant is a dynamic envelope of fixed values; a
// container is a one-component constant that holds another engine entity.
#pragma once

#include "controllers/Controller.h"

#include <cstdint>
#include <string>

namespace Pherin {

class DoubleVector;

class PHERIN_API DynamicEnvelopeController : public Controller {
public:
    // period: seconds between recomputations of a ramp (negative: a ramp adds
    // its step every sample, and the envelope freezes when it settles).
    DynamicEnvelopeController(unsigned dimension, double period, const Vector* initial, const char* name);
    explicit DynamicEnvelopeController(const DoubleVector& values);
    // An empty envelope (dimension 0) that its owner sizes later with resize.
    explicit DynamicEnvelopeController(const Vector* unused);
    ~DynamicEnvelopeController() override;

    const char* getClassName() const override { return "DynamicEnvelopeController"; }
    void tick() override;
    int samplesToNextBreak() const override;
    Vector* valueSamplesFromNow(unsigned n) override;
    void changeBreakpoint(double time, const Vector* values) override;
    void changeBreakpoint(unsigned component, double value) override;
    void changeBreakpoint(unsigned component, double value, double time) override;
    void resize(int dimension) override;

    const char* getName() const { return name_.c_str(); }
    int getUpdatePeriod() const { return updatePeriod_; }
    int getRemaining() const { return remaining_; }
    const Vector* getTarget() const { return target_; }

protected:
    // Constant controllers of values given as doubles (the named form of the
    // general constructor does the rest).
    void setValues(const DoubleVector& values);

private:
    void makeWorkVectors(unsigned n);
    void setAtOnce(unsigned component, double value);
    void startRamp(int samples);

    std::string name_;
    int updatePeriod_ = -1;
    int remaining_ = 0;
    double inverseDuration_ = 0.0;
    int settle_ = 0;
    Vector* step_ = nullptr;
    Vector* lookAhead_ = nullptr;
    Vector* start_ = nullptr;
    Vector* target_ = nullptr;
};

class PHERIN_API ConstantController : public DynamicEnvelopeController {
public:
    explicit ConstantController(const Vector* values);
    explicit ConstantController(const DoubleVector& values);
    const char* getClassName() const override { return "ConstantController"; }
};

// Holds another entity. Its one value component carries an opaque 32-bit
// id of the container, written as bits (an address does not fit a float);
// readers use getHeld().
class PHERIN_API ContainerController : public ConstantController {
public:
    explicit ContainerController(Root* held);
    const char* getClassName() const override { return "ContainerController"; }
    std::vector<Root*> getDependents(std::vector<Root*>& visited) override;

    Root* getHeld() const { return held_; }
    std::uint32_t getId() const { return id_; }
    // The id that a container's value component carries (0 for none).
    static std::uint32_t idOf(const Vector* value);

private:
    Root* held_;
    std::uint32_t id_ = 0;
};

} // namespace Pherin
