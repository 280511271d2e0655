// Connections that prescribe motion or force: glue (adhere), a prescribed
// speed, a given force, and a glue that engages only while a leader does.
#pragma once

#include "connections/Connection.h"

namespace Pherin {

// Holds one access still, or makes two accesses move with one speed.
class PHERIN_API AdhereConnection : public UnknownForceConnection {
public:
    AdhereConnection(Access* a, Controller* weight);
    AdhereConnection(Access* a, Access* b, Controller* weight);
    const char* getClassName() const override { return "AdhereConnection"; }
    bool weightIsRateFree() const override { return true; }
    float computeForce_float(float x) const final { return UnknownForceConnection::computeForce_float(x); }
    void prepareForceLaw_float(FloatForceLaw& law) const override { prepareLinkLaw_float(law, -1.0f); }
    int updateStateAfterSolve() final { return 0; }
    int updateStateAfterSolve_float() final { return 0; }
    bool changesState() const override { return false; }
};

// Moves its access at the first component of the speed controller.
class PHERIN_API SpeedConnection : public UnknownForceConnection {
public:
    SpeedConnection(Access* a, Controller* speed, Controller* weight);
    const char* getClassName() const override { return "SpeedConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    double computeSource() const override;
    float computeSource_float() const override;
    bool sourceIsRelativeSpeed() const override { return false; }
    double computeForce(double x) const override;
    float computeForce_float(float x) const override;

private:
    Controller* speed_;
};

// Applies the first component of the force controller (times the weight).
class PHERIN_API ForceConnection : public KnownForceConnection {
public:
    ForceConnection(Access* a, Controller* force, Controller* weight);
    const char* getClassName() const override { return "ForceConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    double computeForce() const override;
    float computeForce_float() const override;

private:
    Controller* force_;
};

// A glue engaged exactly while its leader is (compared after each solve).
class PHERIN_API FollowerConnection : public UnknownForceConnection {
public:
    FollowerConnection(Connection* leader, Access* a, Controller* weight);
    FollowerConnection(Connection* leader, Access* a, Access* b, Controller* weight);
    const char* getClassName() const override { return "FollowerConnection"; }
    bool weightIsRateFree() const override { return true; }
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override { return updateStateAfterSolve(); }
    float computeForce_float(float x) const final { return UnknownForceConnection::computeForce_float(x); }
    void prepareForceLaw_float(FloatForceLaw& law) const override { prepareLinkLaw_float(law, -1.0f); }

private:
    Connection* leader_;
};

} // namespace Pherin
