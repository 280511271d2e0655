// One-sided contact (strike) and the reed valve built on it: the valve is a
// strike between the reed and its lay, plus two companions it builds and
// owns: the air flow through the gap into the resonator (a Bernoulli law at
// the acoustic access, engaged while the valve is open) and the pressure
// force on the reed (known before the solve, always engaged).
#pragma once

#include "connections/Access.h"
#include "connections/Connection.h"

#include <cstdint>
#include <vector>

namespace Pherin {

class PHERIN_API StrikeConnection : public UnknownForceConnection {
public:
    // Two accesses placed at their positions (error 93 when they are equal).
    StrikeConnection(Access* first, double firstPosition, Access* second, double secondPosition,
                     Controller* weight);
    // One access against a fixed position.
    StrikeConnection(Access* access, double position, double fixedPosition, Controller* weight);

    const char* getClassName() const override { return "StrikeConnection"; }
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override;
    void reset() override;
    double computeForce(double x) const override;
    float computeForce_float(float x) const final;
    void prepareForceLaw_float(FloatForceLaw& law) const override;

    bool getOrientation() const { return orientation_; }
    double getFixedPosition() const { return fixedPosition_; }
    double getContactFactor() const { return contactFactor_; }
    // The gap, positive on the side the connection started on.
    double orientedGap() const;
    // The same, its accesses' positions read through the probes kept here
    // (the same bits; a kind built on these asks orientedGap).
    double probedGap() const;

protected:
    // The contact state machine; the valve's differs (switch fraction,
    // message text, no release).
    int updateState(double samplePeriod);
    int updateValveState(double samplePeriod);
    // The force that holds a closed valve on its lay (its own solved force;
    // a valve whose pressure force is solved with it adds that one).
    virtual double contactForce() const { return getForce(); }

    bool orientation_ = false;
    bool release_ = false;
    double fixedPosition_ = 0.0;
    double contactFactor_ = 1.0;
    float contactFactor_float_ = 1.0f;

private:
    void place(double firstPosition, double secondPosition, int points);
    mutable PositionProbe probes_[2];
};

class ValveConnection;
PHERIN_API bool isValveCompanion(const Connection* c);

// Air flow through the gap of a valve (a connection of the strike family)
// into an acoustic access, where its value is the pressure and its force the
// volume flow. Engaged exactly while the valve is open; leaves the value
// after the flow in the solver's value vector. Without a valve it reports
// error 80 and never engages.
class PHERIN_API GapFlowConnection : public UnknownForceConnection {
public:
    GapFlowConnection(Access* acousticAccess, Connection* valve, Controller* pressure, Controller* density,
                      Controller* width, Controller* weight);
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override { return updateStateAfterSolve(); }
    double computeForce(double x) const override;
    float computeForce_float(float x) const override;

    StrikeConnection* getValve() const { return valve_; }

protected:
    // The flow for the value x (value vector written).
    virtual double flow(double x) const = 0;
    // Stores the value after the flow q and answers q.
    double leave(double x, double q) const;
    StrikeConnection* valve_;
    Controller* pressure_;
    Controller* density_;
    Controller* width_;
    std::vector<Controller*> more_; // further parameters, for the dependents
};

// The steady Bernoulli law |P - p| = rho q^2 / (2 (w h)^2), p = x + Y q.
class PHERIN_API BernouilliConnection : public GapFlowConnection {
public:
    BernouilliConnection(Access* acousticAccess, Connection* valve, Controller* pressure, Controller* density,
                         Controller* width, Controller* lowerPressureArea, Controller* weight);
    ~BernouilliConnection() override;
    const char* getClassName() const override { return "BernouilliConnection"; }
    float computeForce_float(float x) const final;
    void prepareForceLaw_float(FloatForceLaw& law) const override;

    // w * sqrt(2 / rho), 0 for a density that is not positive.
    double flowFactor() const;
    // The supply pressure P and the flow factor as the law applies them this
    // sample: as they are at the reference rate; elsewhere, on a valve's
    // flow, the pair that gives the pressure the reference rate's lead (see
    // the definition).
    void referenceLead(double& P, double& factor) const;

private:
    friend class ValveConnection;
    friend bool isValveCompanion(const Connection* c);
    double flow(double x) const override;
    template <class T> T flowIn(T x) const;
    ValveConnection* owner_ = nullptr;
    // sqrt(2 / rho) for the density last seen.
    mutable double lastDensity_ = 0.0;
    mutable double lastRoot_ = 0.0;
};

// Bernoulli's law plus the viscous resistance of a channel of length L
// (factor mu) and the air the moving reed sweeps, over the gap one sample
// ahead.
class PHERIN_API ResistiveBernoulliConnection : public GapFlowConnection {
public:
    ResistiveBernoulliConnection(Access* acousticAccess, Connection* valve, Controller* pressure, Controller* density,
                                 Controller* viscosity, Controller* width, Controller* channelLength,
                                 Controller* sweptArea, Controller* weight);
    const char* getClassName() const override { return "ResistiveBernoulliConnection"; }

private:
    double flow(double x) const override;
    Controller* viscosity_;
    Controller* channelLength_;
    Controller* sweptArea_;
};

// Bernoulli's law plus the inertia of the air in a channel of length L.
// Where the quadratic has no real root the discriminant is taken as 0 (the
// flow at its limit), reported once.
class PHERIN_API NonStationaryBernoulliConnection : public GapFlowConnection {
public:
    NonStationaryBernoulliConnection(Access* acousticAccess, Connection* valve, Controller* pressure,
                                     Controller* density, Controller* width, Controller* channelLength,
                                     Controller* frontArea, Controller* weight);
    const char* getClassName() const override { return "NonStationaryBernoulliConnection"; }

private:
    double flow(double x) const override;
    Controller* channelLength_;
    mutable bool reported_ = false;
};

// The force of the pressures on the reed, ((P - p) S + T min(p, P)) w,
// acting on the valve's accesses; p is the free acoustic value.
class PHERIN_API AcoustoMechanicalKnownForceConnection : public KnownForceConnection {
public:
    AcoustoMechanicalKnownForceConnection(StrikeConnection* mechanical, Connection* fluid, Access* access,
                                          Controller* supplyPressure, Controller* differenceArea,
                                          Controller* lowerPressureArea, Controller* weight);
    ~AcoustoMechanicalKnownForceConnection() override;
    const char* getClassName() const override { return "AcoustoMechanicalKnownForceConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    double computeForce() const override;
    float computeForce_float() const override;
    // The force law for an acoustic value p, before orientation.
    double law(double p) const;
    StrikeConnection* getMechanical() const { return mechanical_; }

private:
    friend class ValveConnection;
    friend bool isValveCompanion(const Connection* c);
    StrikeConnection* mechanical_;
    Connection* fluid_;
    Access* access_;
    Controller* supplyPressure_;
    Controller* differenceArea_; // null: the valve's effective area
    Controller* lowerPressureArea_;
    ValveConnection* owner_ = nullptr;
};

// The same force law solved with the other connections: while the valve is
// open its acoustic value is the one the flow connection left in this
// iteration, while it is closed the free value at the access. Leaves
// x + Y F (F before orientation) in the solver's value vector. Whoever builds
// it on a valve destroys it before the valve.
class PHERIN_API AcoustoMechanicalUnknownForceConnection : public UnknownForceConnection {
public:
    AcoustoMechanicalUnknownForceConnection(Connection* mechanical, Connection* fluid, Access* access,
                                            Controller* supplyPressure, Controller* differenceArea,
                                            Controller* lowerPressureArea, Controller* weight);
    const char* getClassName() const override { return "AcoustoMechanicalUnknownForceConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    double computeForce(double x) const override;
    float computeForce_float(float x) const override;
    // The force law for an acoustic value p, before orientation.
    double law(double p) const;
    Connection* getMechanical() const { return mechanical_; }

private:
    double forceFor(double x) const;
    Connection* mechanical_;
    const StrikeConnection* strike_; // the orientation's owner, when it is one
    Connection* fluid_;
    Access* access_;
    Controller* supplyPressure_;
    Controller* differenceArea_;
    Controller* lowerPressureArea_;
};

// A reed valve against a lay at 0 (one access) or against a second access.
// Destroying it destroys its companions and the controllers handed to it.
class PHERIN_API ValveConnection : public StrikeConnection {
public:
    ValveConnection(Access* reed, double position, Access* acousticAccess, Controller* pressure,
                    Controller* density, Controller* lowerPressureArea, Controller* area, Controller* angle,
                    Controller* width, Controller* weight);
    ValveConnection(Access* reed, double reedPosition, Access* lay, double layPosition, Access* acousticAccess,
                    Controller* pressure, Controller* density, Controller* lowerPressureArea, Controller* area,
                    Controller* angle, Controller* width, Controller* weight);
    ~ValveConnection() override;

    const char* getClassName() const override { return "ValveConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override;

    BernouilliConnection* getBernoulli() const override { return bernoulli_; }
    AcoustoMechanicalKnownForceConnection* getAcoustoMechanical() const override { return acoustoMechanical_; }
    // A * cos(theta): the area the pressure difference pushes on.
    double effectiveArea() const;
    // The controller goes when the valve goes.
    void adoptController(Controller* c);

protected:
    Controller* densityController() const { return density_; }
    Controller* lowerPressureAreaController() const { return lowerPressureArea_; }
    Controller* angleController() const { return angle_; }
    Controller* widthController() const { return width_; }

private:
    friend class BernouilliConnection;
    friend class AcoustoMechanicalKnownForceConnection;
    void buildCompanions();

    Access* acousticAccess_;
    Controller* pressure_;
    Controller* density_;
    Controller* lowerPressureArea_;
    Controller* area_;
    Controller* angle_;
    Controller* width_;
    BernouilliConnection* bernoulli_ = nullptr;
    AcoustoMechanicalKnownForceConnection* acoustoMechanical_ = nullptr;
    std::vector<Controller*> owned_;
    // The acoustic value the pressure force read when the sample began, and
    // the step it read it at.
    double startPressure_ = 0.0;
    std::int64_t startStep_ = -1;
    // cos(theta) for the angle last seen.
    mutable double lastAngle_ = 0.0;
    mutable double lastCos_ = 1.0;
};

// A companion that lives and dies with its valve.
PHERIN_API bool isValveCompanion(const Connection* c);

} // namespace Pherin
