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
    // Whether resize() gives the controller a new dimension it can run with
    // (false for kinds whose state or buffers keep the dimension they were
    // made with).
    virtual bool canResize() const { return true; }
    virtual bool isMeasurer() const;
    virtual void substitute(Controller* old, Controller* replacement);

    void replaceSubController(int index, Controller* input);

    // The value as a text file: "%class: ", "%name: ", "%length: " lines, an
    // optional "%" comment line, then the components as " %.10lg" two blanks
    // apart, on one line or as a rows x columns table followed by an empty
    // line (when both are above 0; components past the dimension are not
    // written). Answers 0, or -1 when the file could not be written whole.
    virtual int save(const char* path, unsigned rows, unsigned columns, const char* comment) const;
    // Reads such a file: leading "%" lines are skipped, then numbers until
    // the end or the first text that is not one; the controller takes their
    // count as its dimension and their values. Answers 0, or -1 (the value
    // unchanged) when the file cannot be read, holds too many values, or
    // gives another dimension to a kind that cannot resize (reported).
    virtual int load(const char* path);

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
    // Read every sample by connections and outputs: the form's element
    // straight from its array, as its element() answers it, without a
    // virtual call.
    double component(unsigned i) const
    {
        if (value_->precision() == Vector::FloatPrecision)
            return static_cast<double>(static_cast<const FloatVector*>(value_)->begin()[i]);
        return static_cast<const DoubleVector*>(value_)->begin()[i];
    }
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

// Deletes a controller that an entity made for itself, when the context still
// holds it (a clear may have deleted it first), after it leaves its inputs'
// listener lists; nulls the pointer.
PHERIN_API void dropOwnedController(Context* ctx, Controller*& c);
template <class T> void dropOwnedController(Context* ctx, T*& c)
{
    Controller* base = c;
    dropOwnedController(ctx, base);
    c = nullptr;
}

} // namespace Pherin
