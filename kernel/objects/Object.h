// Base of the engine's resonator objects: each advances its modes one sample
// at a time, in two passes around the connection solve, in a double and a
// float form.
#pragma once

#include "core/Root.h"

#include <vector>

namespace Pherin {

class Vector;
class Controller;

class PHERIN_API Object : public Root {
public:
    Object();
    explicit Object(Context* ctx);
    ~Object() override;

    const char* getClassName() const override { return "Object"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;

    virtual void computeFreeEvolution() {}
    virtual void computeFreeEvolution_float() {}
    virtual void computeEvolution() {}
    virtual void computeEvolution_float() {}
    virtual void resetDynamics() {}
    // Modal speeds of the current sample, in the context's precision.
    virtual Vector* getSpeed() { return nullptr; }
    virtual unsigned getNumModes() const { return 0; }

    // Queries and settings read by the information keywords; the resonator
    // kinds override them. Parameters are physical-parameter numbers.
    virtual unsigned getNumPoints() const { return 0; }
    virtual double getPhysical(int parameter) { (void)parameter; return 0.0; }
    virtual void setPhysical(int parameter, double value) { (void)parameter; (void)value; }
    // Recomputes the object with that many modes.
    virtual void compute(unsigned numModes) { (void)numModes; }

    virtual void freeze();
    virtual void unfreeze();
    bool isFrozen() const { return frozen_; }

    unsigned getIndex() const { return index_; }
    void setIndex(unsigned i) { index_ = i; }
    Controller* getNormalizationController() const { return normalization_; }
    void setNormalizationController(Controller* c) { normalization_ = c; }

private:
    unsigned index_ = 0;
    bool frozen_ = false;
    Controller* normalization_ = nullptr;
};

// An object described by modes.
class PHERIN_API ModalObject : public Object {
public:
    using Object::Object;
    const char* getClassName() const override { return "ModalObject"; }
    // Normalised modal speed summed over the selected modes (all when empty).
    virtual double getNormalizedModalSpeedWithSelection(const std::vector<int>& modes);

    // Mode data (mode and point indices are checked by the caller).
    virtual double getFrequency(unsigned mode) const { (void)mode; return 0.0; }
    virtual double getLoss(unsigned mode) const { (void)mode; return 0.0; }
    virtual double getModeShape(unsigned mode, unsigned point) const { (void)mode; (void)point; return 0.0; }
    virtual void setFrequency(unsigned mode, double value) { (void)mode; (void)value; }
    virtual void setLoss(unsigned mode, double value) { (void)mode; (void)value; }
    virtual void setModeShape(unsigned mode, unsigned point, double value) { (void)mode; (void)point; (void)value; }
};

} // namespace Pherin
