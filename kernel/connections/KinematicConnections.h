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
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override { return updateStateAfterSolve(); }

private:
    Connection* leader_;
};

} // namespace Pherin
