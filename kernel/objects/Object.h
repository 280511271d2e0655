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
};

} // namespace Pherin
