// Excitations of flue instruments and pads:
//
//   LabiumConnection  joins a pipe's access to a jet: every sample it imposes
//                     at the access the pressure the jet and the mouth make
//                     (jet drive, the mouth's radiation and inertia driven by
//                     the flue flow, a loss of the flow through the mouth,
//                     turbulence noise, a vortex-shedding pulse) and hands
//                     the pipe's pressure and the mouth flow back to the jet.
//   TapHoleConnection a side hole under a moving pad: while the opening is
//                     above 0, the flow through the slit between pad and rim
//                     (viscous and kinetic terms) less the air the pad pushes.
#pragma once

#include "connections/Connection.h"

namespace Pherin {

class ActionController;
class DifferentiationController;
class ExpressionController;
class Jet;
class Vector;

class PHERIN_API LabiumConnection : public UnknownForceConnection {
public:
    // noise: one component; vortexFactor: (loss factor for negative flow,
    // for positive flow, vortex pulse factor); vortexTime: its component 0.
    LabiumConnection(Access* access, Jet* jet, Controller* noise, Controller* vortexFactor, Controller* vortexTime,
                     Controller* weight);
    ~LabiumConnection() override;

    const char* getClassName() const override { return "LabiumConnection"; }
    bool changesState() const override { return true; }
    bool sourceIsRelativeSpeed() const override { return false; }
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override { return updateStateAfterSolve(); }
    double computeSource() const override;
    float computeSource_float() const override { return float(computeSource()); }
    double computeForce(double x) const override;
    float computeForce_float(float x) const override { return float(computeForce(double(x))); }

    // The controller callback: the pipe's pressure and the mouth flow to the jet.
    static void ticker(Controller* self, void* connection);
    // (theta - sin theta) / 2 pi - r and its derivative: the share of a
    // circle a chord of central angle theta cuts off, less r.
    static void half_circle(double theta, double r, double, void*, double& f, double& df);

    double getFlow() const { return flow_; }
    double getPressure() const { return pressure_; }
    double getLabiumPressure() const { return labiumPressure_; }
    double getVortexPressure() const { return vortexPressure_; }
    bool isVortexArmed() const { return vortexArmed_; }
    bool isVortexActive() const { return vortexActive_; }
    Jet* getJet() const { return jet_; }

private:
    Jet* jet_;
    Controller* noise_;
    Controller* vortexFactor_;
    Controller* vortexTime_;
    mutable double flow_ = 0.0;
    double previousFlow_ = 0.0;
    // The per-sample coefficients.
    mutable double delta_ = 0.0, e_ = 0.0, halfDelta_ = 0.0, L1_ = 0.0, L2_ = 0.0, Rr_ = 0.0, N_ = 0.0, ZN_ = 0.0,
                   M2_ = 0.0, A2_ = 0.0, ZA2_ = 0.0, M1_ = 0.0, A1_ = 0.0, kl_ = 0.0, B0_ = 0.0, Bp_ = 0.0, Bx_ = 0.0,
                   G_ = 0.0;
    double labiumPressure_ = 0.0;
    mutable double pressure_ = 0.0;
    double previousPressure_ = 0.0, pressureTwoBack_ = 0.0;
    mutable double value_ = 0.0;
    double previousValue_ = 0.0, valueTwoBack_ = 0.0;
    mutable double inverseMouthArea_ = 0.0;
    mutable double noisePressure_ = 0.0;
    mutable double lossPressure_ = 0.0;
    mutable double vortexAmplitude_ = 0.0;
    mutable double vortexPressure_ = 0.0;
    mutable bool vortexArmed_ = false, vortexShed_ = false, vortexActive_ = false;
    mutable double lastChannelSpeed_ = 0.0;
    mutable double onsetTime_ = 0.0;
    mutable double travel_ = 0.0;
    mutable double reach_ = 0.0;
    mutable double pulseStart_ = 0.0;
    mutable double pulseDuration_ = 0.0;
    mutable bool reported_ = false;
    ActionController* tickerController_ = nullptr;
};

class PHERIN_API TapHoleConnection : public UnknownForceConnection {
public:
    TapHoleConnection(Access* access, Controller* opening, Controller* r0, Controller* r1, Controller* rho,
                      Controller* mu, Controller* weight);
    TapHoleConnection(Access* access, Access* access2, Controller* opening, Controller* r0, Controller* r1,
                      Controller* rho, Controller* mu, Controller* weight);
    ~TapHoleConnection() override;

    const char* getClassName() const override { return "TapHoleConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    bool changesState() const override { return true; }
    bool sourceIsRelativeSpeed() const override { return false; }
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override { return updateStateAfterSolve(); }
    double computeSource() const override;
    float computeSource_float() const override { return float(computeSource()); }
    double computeForce(double x) const override;
    float computeForce_float(float x) const override { return float(computeForce(double(x))); }

    Controller* getGeometry() const;
    Controller* getOpeningRate() const;
    // The flow U through the slit for a value x (before the pad's own part).
    double slitFlow(double x) const;

private:
    void build();

    Controller* opening_;
    DifferentiationController* openingRate_ = nullptr;
    ExpressionController* geometry_ = nullptr;
    Controller* r0_;
    Controller* r1_;
    Controller* rho_;
    Controller* mu_;
    mutable int flowing_ = 0;
    Vector* coefficients_ = nullptr;
};

} // namespace Pherin
