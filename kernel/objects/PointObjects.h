// Resonators described by their modes directly (single point, multiple
// points) and the small objects whose modes come from masses and stiffnesses
// in closed form (harmonic oscillator, two masses on one or two springs).
#pragma once

#include "objects/SimpleObject.h"

namespace Pherin {

// Declares five SimpleObject subclasses that differ in the controllers they keep as inputs and in
// the overrides that work with them. Each can be built from controllers or from an open file. The
// overrides plug into the base class, which holds the mode computer, the physical parameter list
// and the modal matrix they share. No class here declares a destructor, so destroying an object
// does not delete its input controllers.
class PHERIN_API SinglePoint : public SimpleObject {
public:
    SinglePoint(Controller* modeCount, Controller* frequencies, Controller* losses, Controller* shapes);
    explicit SinglePoint(std::FILE* file);
    const char* getClassName() const override { return "SinglePoint"; }
    // The implicit copy constructor copies the input pointers, so a clone refers to the same
    // controllers as its source. The SimpleObject copy constructor gives it a modal matrix of its
    // own.
    Object* clone() override { return new SinglePoint(*this); }
    void save(const char* path, const char* name) override;
    int getAccessDimension(int type) const override;
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    double getPhysical(int parameter) override;
    void compute(unsigned n) override;
    bool isPointLike() const override { return true; }

private:
    Controller* frequencyInput_ = nullptr;
    Controller* lossInput_ = nullptr;
    Controller* shapeInput_ = nullptr;
};

// Holds a vector of shape controllers where SinglePoint holds one. A clone gets its own vector,
// but the entries point to the same controllers. Unlike the other classes here it does not
// override isPointLike, and it alone overrides getDependents and limitInterpolation.
class PHERIN_API MultiplePoints : public SimpleObject {
public:
    MultiplePoints(Controller* modeCount, Controller* frequencies, Controller* losses,
                   const std::vector<Controller*>& shapes);
    explicit MultiplePoints(std::FILE* file);
    const char* getClassName() const override { return "MultiplePoints"; }
    Object* clone() override { return new MultiplePoints(*this); }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    void save(const char* path, const char* name) override;
    int getAccessDimension(int type) const override;
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    int limitInterpolation(const Vector* from, const Vector* to, int samples, Controller* location,
                           int type) override;
    double getPhysical(int parameter) override;
    void compute(unsigned n) override;

private:
    void build(Controller* modeCount, Controller* frequencies, Controller* losses);
    Controller* frequencyInput_ = nullptr;
    Controller* lossInput_ = nullptr;
    std::vector<Controller*> shapeInputs_;
};

// Keeps only the mass and stiffness controllers in fields of its own; the two losses are
// constructor arguments without a field here.
class PHERIN_API HarmonicOscillator : public SimpleObject {
public:
    HarmonicOscillator(Controller* mass, Controller* stiffness, Controller* freqLoss, Controller* constLoss);
    // The modes saved in a modal data file (no input controllers: the pitch
    // cannot be adjusted).
    explicit HarmonicOscillator(std::FILE* file);
    const char* getClassName() const override { return "HarmonicOscillator"; }
    Object* clone() override { return new HarmonicOscillator(*this); }
    void save(const char* path, const char* name) override;
    int getAccessDimension(int type) const override;
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    double getPhysical(int parameter) override;
    // Replaces the base version, which finds the parameter in physicalParameters_ and writes
    // breakpoint 0 of the matching mode computer input. Since clones share input controllers, a
    // value written into one of them is seen by source and clone alike.
    void setPhysical(int parameter, double value) override;
    void compute(unsigned n) override;
    void adjustPitch(double frequency, int parameter) override;
    bool isPointLike() const override { return true; }
    // Static, so the list can be had before an object exists. The two classes here that declare it
    // are also the two that override adjustPitch, so keep the list and that override in step.
    static void getAllowedPitchParameters(std::vector<int>& list);

private:
    Controller* massInput_ = nullptr;
    Controller* stiffnessInput_ = nullptr;
};

// The constructor takes the frequency-dependent loss before the constant one, while the
// SimpleObject constructor takes the constant loss first. Both are plain Controller pointers, so a
// swapped pair compiles without complaint.
class PHERIN_API MonoTwoMass : public SimpleObject {
public:
    MonoTwoMass(Controller* smallMass, Controller* largeMass, Controller* stiffness, Controller* freqLoss,
                Controller* constLoss);
    explicit MonoTwoMass(std::FILE* file);
    const char* getClassName() const override { return "MonoTwoMass"; }
    Object* clone() override { return new MonoTwoMass(*this); }
    void save(const char* path, const char* name) override;
    int getAccessDimension(int type) const override;
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    double getPhysical(int parameter) override;
    void compute(unsigned n) override;
    // Here the constant loss comes first, the reverse of this class's constructor.
    void computeLosses(double constLoss, double freqLoss) override;
    bool isPointLike() const override { return true; }

private:
    Controller* smallMassInput_ = nullptr;
    Controller* largeMassInput_ = nullptr;
    Controller* stiffnessInput_ = nullptr;
    // The loss inputs as given (the losses controller reads them).
    [[maybe_unused]] Controller* freqLossInput_ = nullptr;
    [[maybe_unused]] Controller* constLossInput_ = nullptr;
};

// Keeps its inputs in one array with a slot for each of the eight constructor controllers, so code
// using them depends on the index order rather than on field names.
class PHERIN_API BiTwoMass : public SimpleObject {
public:
    BiTwoMass(Controller* smallMass, Controller* largeMass, Controller* stiffness0, Controller* stiffness1,
              Controller* freqLoss0, Controller* freqLoss1, Controller* constLoss0, Controller* constLoss1);
    explicit BiTwoMass(std::FILE* file);
    const char* getClassName() const override { return "BiTwoMass"; }
    Object* clone() override { return new BiTwoMass(*this); }
    void save(const char* path, const char* name) override;
    int getAccessDimension(int type) const override;
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    double getPhysical(int parameter) override;
    void compute(unsigned n) override;
    void adjustPitch(double frequency, int parameter) override;
    bool isPointLike() const override { return true; }
    static void getAllowedPitchParameters(std::vector<int>& list);

private:
    // Copying the object copies the eight pointers one by one, not the controllers behind them.
    Controller* inputs_[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
};

} // namespace Pherin
