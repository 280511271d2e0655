// The base of objects whose modes come from a continuous medium, computed
// analytically or by finite elements on a mesh: a simple object that keeps
// the requested number of modes and its mesh (null for analytic objects).
#pragma once

#include "objects/SimpleObject.h"

namespace Pherin {

class Mesh;

class PHERIN_API ContinuousMediaMechanicsObject : public SimpleObject {
public:
    ContinuousMediaMechanicsObject() = default;
    ContinuousMediaMechanicsObject(Controller* constLoss, Controller* freqLoss) : SimpleObject(constLoss, freqLoss) {}
    ContinuousMediaMechanicsObject(const ContinuousMediaMechanicsObject&) = default;

    const char* getClassName() const override { return "ContinuousMediaMechanicsObject"; }
    virtual void computeStatic() {}

    Mesh* getMesh() const { return mesh_; }
    unsigned getRequestedModes() const { return requestedModes_; }

protected:
    unsigned requestedModes_ = 0;
    Mesh* mesh_ = nullptr;
};

} // namespace Pherin
