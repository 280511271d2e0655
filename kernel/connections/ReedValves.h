// The other reed valves, each a strike between the reed and its lay plus the
// flow through the gap and the pressure force on the reed, which it builds
// and destroys with itself:
//
//   ReedConnection       a valve with density 1.2, no lower-pressure area,
//                        angle pi (radians: the pressure pushes against the
//                        reed's area) and, in its six-argument form, width 0.01.
//   LeakyValveConnection a valve whose flow also feels the channel's viscous
//                        resistance (factors viscosity and channel length)
//                        and the air the moving reed sweeps.
//   NormalisedValveConnection
//                        a valve played with two dimensionless parameters:
//                        gamma, the supply pressure over the pressure that
//                        closes the valve, and zeta, the embouchure. The
//                        closing pressure K_y0 = y0 k_r / S and the face area
//                        S = 0.5 (zeta / (w Y))^2 rho k_r / y0 follow from the
//                        reed's static stiffness k_r, its rest opening y0 and
//                        the acoustic access's admittance Y, recomputed as
//                        they change.
//   NormalisedLeakyValveConnection
//                        the same with the resistive flow, and the pressure
//                        force solved with it; the valve reopens only when
//                        the contact force and the pressure force together
//                        turn against the lay.
//   NormalisedNonStationaryValveConnection
//                        the same with a flow that has inertia.
//
// A derived area that cannot be computed (no width, no admittance, no rest
// opening) is 0, and with it the closing and supply pressures.
#pragma once

#include "connections/ValveConnections.h"
#include "controllers/ActionController.h"

#include <vector>

namespace Pherin {

class ActionController;
class ConstantController;

class PHERIN_API ReedConnection : public ValveConnection {
public:
    ReedConnection(Access* acousticAccess, Access* reed, double position, Controller* pressure, Controller* area,
                   Controller* weight);
    ReedConnection(Access* acousticAccess, Access* reed, double position, Controller* pressure, Controller* density,
                   Controller* area, Controller* width, Controller* weight);
    const char* getClassName() const override { return "ReedConnection"; }
};

// What every valve of this file shares: the controllers and companions it
// made, destroyed with it.
class PHERIN_API OwningValve : public StrikeConnection {
public:
    ~OwningValve() override;
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override;
    Connection* getBernoulli() const override { return bernoulli_; }
    Connection* getAcoustoMechanical() const override { return acoustoMechanical_; }
    // The controller goes when the valve goes.
    void adoptController(Controller* c)
    {
        if (c) own(c);
    }

protected:
    OwningValve(Access* reed, double position, Controller* weight);
    OwningValve(Access* reed, double reedPosition, Access* lay, double layPosition, Controller* weight);
    // A controller this valve made: destroyed with it.
    template <class T> T* own(T* c)
    {
        owned_.push_back(c);
        return c;
    }
    // The controllers and connections the dependents list names after the
    // base's, in order.
    std::vector<Root*> listed_;
    Connection* bernoulli_ = nullptr;
    Connection* acoustoMechanical_ = nullptr;

private:
    std::vector<Controller*> owned_;
};

class PHERIN_API LeakyValveConnection : public OwningValve {
public:
    LeakyValveConnection(Access* reed, double position, Access* acousticAccess, Controller* pressure,
                         Controller* density, Controller* viscosity, Controller* lowerPressureArea, Controller* area,
                         Controller* angle, Controller* width, Controller* channelLength, Controller* weight);
    LeakyValveConnection(Access* reed, double reedPosition, Access* lay, double layPosition, Access* acousticAccess,
                         Controller* pressure, Controller* density, Controller* viscosity,
                         Controller* lowerPressureArea, Controller* area, Controller* angle, Controller* width,
                         Controller* channelLength, Controller* weight);
    const char* getClassName() const override { return "LeakyValveConnection"; }
    // A cos(theta), the area the pressure difference pushes on.
    Controller* getEffectiveArea() const { return effectiveArea_; }

    static void compute_effective_area(Controller* self, void* unused);

private:
    void build(Access* acousticAccess, Controller* pressure, Controller* density, Controller* viscosity,
               Controller* lowerPressureArea, Controller* area, Controller* angle, Controller* width,
               Controller* channelLength);
    ActionController* effectiveArea_ = nullptr;
};

// The derived quantities and state machine of the three normalised valves.
class PHERIN_API NormalisedValveBase : public OwningValve {
public:
    static void compute_k_r_unilateral(Controller* self, void* reedAccess);
    static void compute_k_r_bilateral(Controller* self, void* connection);
    static void compute_front_area(Controller* self, void* acousticAccess);
    static void compute_K_y0(Controller* self, void* unused);
    static void compute_air_pressure(Controller* self, void* unused);
    static void compute_effective_front_area(Controller* self, void* unused);

    Controller* getAirPressure() const { return airPressure_; }
    Controller* getFrontArea() const { return frontArea_; }
    Controller* getEffectiveFrontArea() const { return effectiveFrontArea_; }
    Controller* getReedStiffness() const { return k_r_; }
    Controller* getClosingPressure() const { return K_y0_; }
    Controller* getRestOpening() const { return y0_; }

protected:
    NormalisedValveBase(Access* reed, double position, Controller* weight);
    NormalisedValveBase(Access* reed, double reedPosition, Access* lay, double layPosition, Controller* weight);
    // y0, k_r, the face area, K_y0, the supply pressure and the effective
    // face area, in that order.
    void deriveQuantities(bool twoAccesses, double restOpening, Access* acousticAccess, Controller* gamma,
                          Controller* density, Controller* zeta, Controller* angle, Controller* width);

    Access* acousticAccess_ = nullptr;
    Controller* gamma_ = nullptr;
    Controller* density_ = nullptr;
    Controller* zeta_ = nullptr;
    Controller* angle_ = nullptr;
    Controller* width_ = nullptr;
    Controller* y0_ = nullptr;
    ActionController* k_r_ = nullptr;
    ActionController* frontArea_ = nullptr;
    ActionController* K_y0_ = nullptr;
    ActionController* airPressure_ = nullptr;
    ActionController* effectiveFrontArea_ = nullptr;
};

class PHERIN_API NormalisedValveConnection : public NormalisedValveBase {
public:
    NormalisedValveConnection(Access* reed, double reedPosition, Access* lay, double layPosition,
                              Access* acousticAccess, Controller* gamma, Controller* density, Controller* zeta,
                              Controller* angle, Controller* width, Controller* weight);
    NormalisedValveConnection(Access* reed, double reedPosition, Access* acousticAccess, Controller* gamma,
                              Controller* density, Controller* zeta, Controller* angle, Controller* width,
                              Controller* weight);
    const char* getClassName() const override { return "NormalisedValveConnection"; }

private:
    void build();
};

class PHERIN_API NormalisedLeakyValveConnection : public NormalisedValveBase {
public:
    NormalisedLeakyValveConnection(Access* reed, double reedPosition, Access* lay, double layPosition,
                                   Access* acousticAccess, Controller* gamma, Controller* density,
                                   Controller* viscosity, Controller* zeta, Controller* angle, Controller* width,
                                   Controller* channelLength, Controller* lowerPressureArea, Controller* weight);
    NormalisedLeakyValveConnection(Access* reed, double reedPosition, Access* acousticAccess, Controller* gamma,
                                   Controller* density, Controller* viscosity, Controller* zeta, Controller* angle,
                                   Controller* width, Controller* channelLength, Controller* lowerPressureArea,
                                   Controller* weight);
    const char* getClassName() const override { return "NormalisedLeakyValveConnection"; }

protected:
    // The contact force and the pressure force together.
    double contactForce() const override;

private:
    void build(Controller* viscosity, Controller* channelLength);
};

class PHERIN_API NormalisedNonStationaryValveConnection : public NormalisedValveBase {
public:
    NormalisedNonStationaryValveConnection(Access* reed, double reedPosition, Access* lay, double layPosition,
                                           Access* acousticAccess, Controller* gamma, Controller* density,
                                           Controller* viscosity, Controller* zeta, Controller* angle,
                                           Controller* width, Controller* channelLength,
                                           Controller* lowerPressureArea, Controller* weight);
    NormalisedNonStationaryValveConnection(Access* reed, double reedPosition, Access* acousticAccess,
                                           Controller* gamma, Controller* density, Controller* viscosity,
                                           Controller* zeta, Controller* angle, Controller* width,
                                           Controller* channelLength, Controller* lowerPressureArea,
                                           Controller* weight);
    const char* getClassName() const override { return "NormalisedNonStationaryValveConnection"; }

private:
    void build(Controller* viscosity, Controller* channelLength, Controller* lowerPressureArea);
    Controller* viscosity_ = nullptr; // kept; the flow has no viscous term
};

} // namespace Pherin
