// Hybrid objects: one modal object made of two simple objects whose modes a
// weight h (normally from 0 to 1) blends. A melt moves mode by mode from the
// first part into the second ((1 - h) a + h b over the smaller mode count);
// a mix keeps both sets side by side, the first weighted by 1 - h and the
// second by h. The parts leave the run list while the hybrid lives (the
// hybrid rings instead) and keep feeding it their frequencies, losses and
// access weights; when it goes, they come back as they were.
#pragma once

#include "objects/Object.h"

namespace Pherin {

class SimpleObject;

class PHERIN_API HybridObject : public ModalObject {
public:
    // A part already out of the run list (frozen, or part of another
    // hybrid) reports error 63; the hybrid is built all the same.
    HybridObject(SimpleObject* a, SimpleObject* b, Controller* h);
    ~HybridObject() override;

    const char* getClassName() const override { return "HybridObject"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    void save(const char* path, const char* name) override;
    int getAccessDimension(int type) const override { (void)type; return -1; }
    unsigned getNumModes() const override { return numModes_; }
    bool isContaining(const Object* o) const override;
    double getPhysical(int parameter) override;
    void attachPitchController(int parameter, Controller* c) override;
    void adjustHybridisation(const Vector* weights) override;

    SimpleObject* getPartA() const { return partA_; }
    SimpleObject* getPartB() const { return partB_; }
    Controller* getHybridisation() const { return hybridisation_; }
    Controller* getHybridisationUpdater() const { return hybridisationUpdater_; }

protected:
    // Frequencies and losses become blends of the parts' (the controllers
    // they replace go), the state takes the hybrid's size, and the weight
    // is followed from now on.
    template <class Blend> void blendParts();

    unsigned numModes_ = 0;
    SimpleObject* partA_ = nullptr;
    SimpleObject* partB_ = nullptr;
    Controller* hybridisation_ = nullptr;
    Controller* hybridisationUpdater_ = nullptr;

private:
    bool tookA_ = false, tookB_ = false;
};

class PHERIN_API MeltHybridObject : public HybridObject {
public:
    MeltHybridObject(SimpleObject* a, SimpleObject* b, Controller* h);
    const char* getClassName() const override { return "MeltHybridObject"; }
    // (1 - h) phi_a + h phi_b from an access on each part.
    Controller* makeAccessLocationController(std::vector<Controller*>& locations) override;
};

class PHERIN_API MixHybridObject : public HybridObject {
public:
    MixHybridObject(SimpleObject* a, SimpleObject* b, Controller* h);
    const char* getClassName() const override { return "MixHybridObject"; }
    // [(1 - h) phi_a, h phi_b] from an access on each part.
    Controller* makeAccessLocationController(std::vector<Controller*>& locations) override;
};

} // namespace Pherin
