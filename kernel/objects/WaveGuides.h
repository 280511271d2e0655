// Delay-line and filter objects: resonators computed sample by sample from
// delay lines, recursive filters and explicit formulas instead of modes.
//
//   CylindricalTube     a lossy cylinder as a digital waveguide: each end's
//                       speed is Zc F plus the waves that arrived from the
//                       other end, one-way delay N = trunc(L fs / c) >= 1
//                       samples, attenuation alpha = exp(-loss L / c),
//                       Zc = rho c / (pi r^2). Accesses are "long": a
//                       position below 0.5 acts on end 0, else on end 1.
//   CylindricalTubeFractionalDelay
//                       the same with fractional delays, through two delay
//                       controllers read between samples.
//   BilinearFilterObject, BiquadraticFilterObject
//                       the force at a "normal" access is the input of a
//                       first- or second-order recursive filter whose
//                       output is the object's speed; coefficients
//                       (b0, b1, a1) or (b0, b1, b2, a1, a2) read every sample.
//   Radiator            the second-order filter of a pipe's radiation at a
//                       listening angle, its coefficients from the opening's
//                       radius, the angle (radians), a gain and the speed of
//                       sound.
//   Jet                 the air jet of a flue: supply pressure, channel and
//                       jet velocities, receptivity filter and convection
//                       delay, coupled to a pipe by a labium connection.
//
// Every kind runs the same recursions in double and single precision.
#pragma once

#include "objects/Object.h"

#include <cstdint>
#include <vector>

namespace Pherin {

class BiquadraticFilterController;
class DelayController;
class DynamicEnvelopeController;

class PHERIN_API WaveGuide : public Object {
public:
    WaveGuide() = default;
    WaveGuide(const WaveGuide& other) : Object(other) {}
    const char* getClassName() const override { return "WaveGuide"; }

protected:
    // The force of a chain's active records, each times its location's
    // components, added into `force`; answers the plain sum (the input of a
    // one-point filter).
    double addChainForces(ForceChain& chain, Vector* force);
    // Resizes the object's state vectors and its position coefficients to n.
    void sizeState(unsigned n);
    // A one-value location for "long" accesses: (1, 0) below 0.5, (0, 1)
    // from 0.5 on; error 1 (and nothing written) outside 0..1.
    void endProjection(const Vector* in, Vector* out);
};

class PHERIN_API CylindricalTube : public WaveGuide {
public:
    // The longest one-way delay the rings keep.
    static constexpr double kMaxDelaySeconds = 10.0;

    CylindricalTube(Controller* length, Controller* radius, Controller* density, Controller* soundSpeed,
                    Controller* loss);
    CylindricalTube(const CylindricalTube& other);
    ~CylindricalTube() override;

    const char* getClassName() const override { return "CylindricalTube"; }
    Object* clone() override { return new CylindricalTube(*this); }
    int getAccessDimension(int type) const override { return type == kAccessLong ? 1 : -1; }
    void userToObjCoords(int type, const Vector* in, Vector* out) override { endProjection(in, out); }
    unsigned getNumPoints() const override { return 2; }
    void computeFreeEvolution() override { freeStep(); }
    void computeFreeEvolution_float() override { freeStep(); }
    void computeEvolution() override { forcedStep(); }
    void computeEvolution_float() override { forcedStep(); }
    Controller* makeAccessLocationController(std::vector<Controller*>& list) override
    {
        return list.empty() ? nullptr : list[0];
    }
    void attachPitchController(int parameter, Controller* c) override;
    // "length" only: L = c / (4 f).
    void adjustPitch(double frequency, int parameter) override;

    // The one-way delay in samples now and the rings' length (2N).
    unsigned delaySamples() const;
    std::size_t ringLength() const { return force_.size() / 2; }
    Controller* getImpedance() const { return impedance_; }
    Controller* getAttenuation() const { return attenuation_; }
    Controller* getLengthController() const { return length_; }

private:
    void build();
    void freeStep();
    void forcedStep();

    Controller* impedancePair_ = nullptr;
    Controller* density_;
    Controller* soundSpeed_;
    Controller* radius_;
    Controller* length_;
    Controller* loss_;
    Controller* twoAlphaImpedancePair_ = nullptr;
    Controller* twoAlphaSquaredImpedancePair_ = nullptr;
    Controller* attenuation_ = nullptr;
    Controller* impedance_ = nullptr;
    // Two components per sample: the free speeds the tube left, the forces
    // it took; the entry of sample n at n modulo the ring's length.
    std::vector<double> freeSpeed_;
    std::vector<double> force_;
    Vector* forceNow_ = nullptr;
};

class PHERIN_API CylindricalTubeFractionalDelay : public WaveGuide {
public:
    CylindricalTubeFractionalDelay(Controller* length, Controller* radius, Controller* density,
                                   Controller* soundSpeed, Controller* loss);
    // A copy with delay lines of its own.
    CylindricalTubeFractionalDelay(const CylindricalTubeFractionalDelay& other);
    ~CylindricalTubeFractionalDelay() override;

    const char* getClassName() const override { return "CylindricalTubeFractionalDelay"; }
    Object* clone() override { return new CylindricalTubeFractionalDelay(*this); }
    int getAccessDimension(int type) const override { return type == kAccessLong ? 1 : -1; }
    void userToObjCoords(int type, const Vector* in, Vector* out) override { endProjection(in, out); }
    unsigned getNumPoints() const override { return 2; }
    void computeFreeEvolution() override { freeStep(); }
    void computeFreeEvolution_float() override { freeStep(); }
    void computeEvolution() override { forcedStep(); }
    void computeEvolution_float() override { forcedStep(); }
    Controller* makeAccessLocationController(std::vector<Controller*>& list) override
    {
        return list.empty() ? nullptr : list[0];
    }
    void attachPitchController(int parameter, Controller* c) override;
    void adjustPitch(double frequency, int parameter) override;

    Controller* getImpedance() const { return impedance_; }
    Controller* getAttenuation() const { return attenuation_; }
    DelayController* getForceDelayLine() const { return forceDelayLine_; }

private:
    void build();
    void makeDelayLines();
    void freeStep();
    void forcedStep();

    Controller* impedancePair_ = nullptr;
    Controller* density_;
    Controller* soundSpeed_;
    Controller* radius_;
    Controller* length_;
    Controller* loss_;
    Controller* twoAlphaImpedance_ = nullptr;
    Controller* twoAlphaSquaredImpedancePair_ = nullptr;
    Controller* attenuation_ = nullptr;
    Controller* impedance_ = nullptr;
    Controller* oneWayDelay_ = nullptr;
    Controller* twoWayDelay_ = nullptr;
    Controller* speedFeed_ = nullptr;
    DelayController* speedDelayLine_ = nullptr;
    Controller* forceFeed_ = nullptr;
    DelayController* forceDelayLine_ = nullptr;
    Vector* forceNow_ = nullptr;
};

class PHERIN_API BilinearFilterObject : public WaveGuide {
public:
    explicit BilinearFilterObject(Controller* coefficients);
    BilinearFilterObject(const BilinearFilterObject& other);
    ~BilinearFilterObject() override;

    const char* getClassName() const override { return "BilinearFilterObject"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    Object* clone() override { return new BilinearFilterObject(*this); }
    int getAccessDimension(int type) const override { return type == kAccessNormal ? 1 : -1; }
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    unsigned getNumPoints() const override { return 1; }
    void computeFreeEvolution() override { freeStep(); }
    void computeFreeEvolution_float() override { freeStep(); }
    void computeEvolution() override { forcedStep(); }
    void computeEvolution_float() override { forcedStep(); }
    Controller* makeAccessLocationController(std::vector<Controller*>& list) override;

private:
    void freeStep();
    void forcedStep();
    Controller* coefficients_;
    Vector* inputHistory_ = nullptr;
};

class PHERIN_API BiquadraticFilterObject : public WaveGuide {
public:
    explicit BiquadraticFilterObject(Controller* coefficients);
    BiquadraticFilterObject(const BiquadraticFilterObject& other);
    ~BiquadraticFilterObject() override;

    const char* getClassName() const override { return "BiquadraticFilterObject"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    Object* clone() override { return new BiquadraticFilterObject(*this); }
    int getAccessDimension(int type) const override { return type == kAccessNormal ? 1 : -1; }
    void userToObjCoords(int type, const Vector* in, Vector* out) override;
    unsigned getNumPoints() const override { return 2; }
    void computeFreeEvolution() override { freeStep(); }
    void computeFreeEvolution_float() override { freeStep(); }
    void computeEvolution() override { forcedStep(); }
    void computeEvolution_float() override { forcedStep(); }
    void resetDynamics() override;
    Controller* makeAccessLocationController(std::vector<Controller*>& list) override;

protected:
    // For the radiator, whose coefficients it computes itself.
    BiquadraticFilterObject();
    void buildFilter(Controller* coefficients);
    void freeStep();
    void forcedStep();
    Controller* coefficients_ = nullptr;
    Vector* inputHistory_ = nullptr;
};

class PHERIN_API Radiator : public BiquadraticFilterObject {
public:
    Radiator(Controller* radius, Controller* angle, Controller* gain, Controller* soundSpeed);
    Radiator(const Radiator& other) = default;

    const char* getClassName() const override { return "Radiator"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    Object* clone() override { return new Radiator(*this); }

    // The coefficients' compute function: from (c, a, bandwidth ratio,
    // angle, gain) and the sample period.
    static void adjust(Controller* self, void* unused);
    Controller* getCoefficients() const { return coefficients_; }

private:
    Controller* radius_;
    Controller* angle_;
    Controller* gain_;
    Controller* soundSpeed_;
    Controller* bandwidthRatio_ = nullptr;
};

class PHERIN_API Jet : public WaveGuide {
public:
    Jet(Controller* supplyPressure, Controller* density, Controller* parameter3, Controller* equivalentLength,
        Controller* mouthWidth, Controller* flueHeight, Controller* jetLength, Controller* labiumOffset,
        Controller* jetDriveFactor);
    Jet(const Jet& other) = default;

    const char* getClassName() const override { return "Jet"; }
    bool isValid() const { return valid_; }
    Object* clone() override { return new Jet(*this); }
    void save(const char*, const char*) override {}
    int getAccessDimension(int type) const override;
    void userToObjCoords(int type, const Vector* in, Vector* out) override { endProjection(in, out); }
    unsigned getNumPoints() const override { return 3; }
    void computeFreeEvolution() override { freeStep(); }
    void computeFreeEvolution_float() override { freeStep(); }
    void computeEvolution() override { shiftFlows(); }
    void computeEvolution_float() override { shiftFlows(); }
    Controller* makeAccessLocationController(std::vector<Controller*>& list) override
    {
        return list.empty() ? nullptr : list[0];
    }

    // What the labium reads.
    Controller* getJetSpeed() const { return jetSpeed_; }
    Controller* getSupplyPressure() const { return supplyPressure_; }
    Controller* getDensity() const { return density_; }
    Controller* getParameter3() const { return parameter3_; }
    Controller* getMouthWidth() const { return mouthWidth_; }
    Controller* getFlueHeight() const { return flueHeight_; }
    Controller* getJetLength() const { return jetLength_; }
    Controller* getLabiumOffset() const { return labiumOffset_; }
    double getMouthArea() const { return mouthArea_; }
    double getJetDrivePressure() const { return jetDrivePressure_; }
    double getJetFlow() const { return jetFlow_; }
    double getFlueFlow() const { return flueFlow_; }
    double getPreviousFlueFlow() const { return previousFlueFlow_; }
    double getFlueFlowTwoBack() const { return flueFlowTwoBack_; }
    double getDriveDistance() const { return driveDistance_; }
    // What the labium writes.
    Controller* getPipePressure() const { return pipePressure_; }
    Controller* getMouthVelocity() const { return mouthVelocity_; }
    Controller* getFilterCoefficients() const { return filterCoefficients_; }
    Controller* getDelayCapacity() const;
    DelayController* getConvectionDelayLine() const { return convectionDelayLine_; }

private:
    void freeStep();
    void shiftFlows();

    bool valid_ = false;
    Controller* jetSpeed_ = nullptr;
    Controller* supplyPressure_;
    Controller* density_;
    Controller* parameter3_;
    Controller* equivalentLength_;
    Controller* mouthWidth_;
    Controller* flueHeight_;
    Controller* jetLength_;
    Controller* labiumOffset_;
    Controller* jetDriveFactor_;
    double mouthArea_ = 0.0;
    Controller* convectionRatio_ = nullptr;
    Controller* pipePressure_ = nullptr;
    Controller* mouthVelocity_ = nullptr;
    Controller* filterInput_ = nullptr;
    Controller* thicknessRatio_ = nullptr;
    Controller* filterCoefficients_ = nullptr;
    std::uint32_t tableRows_ = 0;
    Controller* filterTable_ = nullptr;
    double tableMinimumVelocity_ = 1.0;
    double tableMaximumVelocity_ = 40.0;
    double tableRowsPerUnit_ = 10.0;
    double jetDrivePressure_ = 0.0;
    double jetFlow_ = 0.0;
    double previousJetFlow_ = 0.0;
    double flueFlow_ = 0.0;
    double previousFlueFlow_ = 0.0;
    double flueFlowTwoBack_ = 0.0;
    BiquadraticFilterController* receptivityFilter_ = nullptr;
    DynamicEnvelopeController* delayCapacity_ = nullptr;
    DelayController* convectionDelayLine_ = nullptr;
    double driveDistance_ = 0.0;
};

} // namespace Pherin
