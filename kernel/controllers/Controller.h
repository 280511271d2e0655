// Base of every engine controller: a source of a vector of numbers of a fixed
// dimension, with inputs (sub-controllers) and listeners, frozen out of the
// per-sample walk while its value cannot change by itself.
#pragma once

#include "core/Root.h"
#include "objects/Vector.h"

#include <cstdint>
#include <vector>

namespace Pherin {

class Vector;

class PHERIN_API Controller : public Root {
public:
    static constexpr int kNeverBreaks = 999999999;

    explicit Controller(unsigned dimension);
    Controller(Context* ctx, unsigned dimension);
    Controller(unsigned dimension, std::vector<Controller*>& inputs);
    Controller(unsigned dimension, Controller* a);
    Controller(unsigned dimension, Controller* a, Controller* b);
    Controller(unsigned dimension, Controller* a, Controller* b, Controller* c);
    Controller(unsigned dimension, Controller* a, Controller* b, Controller* c, Controller* d);
    ~Controller() override;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const char* getClassName() const override { return "Controller"; }
    Controller* asController() override { return this; }
    std::vector<Root*> getDependents(std::vector<Root*>& visited) override;

    virtual bool isValid() const { return true; }
    virtual void tick() {}
    virtual int samplesToNextBreak() const { return -1; }
    virtual Vector* valueSamplesFromNow(unsigned) { return value_; }
    virtual void changeBreakpoint(double time, const Vector* values);
    virtual void changeBreakpoint(unsigned component, double value);
    virtual void changeBreakpoint(unsigned component, double value, double time);
    virtual void immediateUpdate() {}
    virtual void addSubController(Controller* input);
    virtual void resize(int dimension);
    virtual bool isMeasurer() const;
    virtual void substitute(Controller* old, Controller* replacement);

    void replaceSubController(int index, Controller* input);

    void freeze();
    void unfreeze();
    void recursiveFreeze();
    void recursiveUnfreeze();
    void forceRegisteryOfListeners();
    // Leaves the listener lists of its inputs (a controller destroyed right
    // after it was made, while its inputs live on).
    void detachFromInputs();

    unsigned getIndex() const { return index_; }
    void setIndex(unsigned i) { index_ = i; }
    bool isFrozen() const { return frozen_; }
    void setFrozenFlag(bool f) { frozen_ = f; }
    Vector* getValue() const { return value_; }
    unsigned getDimension() const { return value_->size(); }
    double component(unsigned i) const;
    const std::vector<Controller*>& getSubControllers() const { return subControllers_; }
    const std::vector<Controller*>& getListeners() const { return listeners_; }
    bool getNeedsUpdate() const { return needsUpdate_; }
    void setNeedsUpdate(bool on) { needsUpdate_ = on; }

    // Reader bookkeeping of the message ring: the flush that last applied a
    // message to this controller.
    std::uint32_t messageMark = 0;

protected:
    // Wakes this controller when frozen and tells every direct listener that
    // its input changed (unfrozen, needsUpdate set).
    void announceChange();
    // Registers this controller with its context (none: nothing).
    void registerSelf(const char* name = nullptr, bool force = false);
    // A zeroed vector of n components in the context's precision.
    Vector* makeVector(unsigned n) const;
    // Seconds as a whole number of samples at the context's rate now:
    // truncation of (seconds x rate + 0.5), at most 999999998 (NaN: 0).
    int samplesFor(double seconds) const;
    double sampleRate() const;
    // The context's sample index (0 without a context).
    std::int64_t sampleIndex() const;
    Vector* value_ = nullptr;
    std::vector<Controller*> subControllers_;
    bool needsUpdate_ = false;
    std::vector<Controller*> listeners_;

private:
    void attachListener(Controller* listener);
    unsigned index_ = 0;
    bool frozen_ = false;
};

} // namespace Pherin
