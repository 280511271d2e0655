// Connections that hold a position, and the elastic link between two
// accesses built from an inner two-mass object and two glues.
#pragma once

#include "connections/KinematicConnections.h"

namespace Pherin {

class Object;

// Holds the access's position (or the relative position of two accesses) on
// the first component of the position controller. It starts there: the
// constructor moves the (second) access onto the target. Its influences are
// compliances (position per unit force), not admittances.
class PHERIN_API PositionConnection : public UnknownForceConnection {
public:
    PositionConnection(Access* a, Controller* position, Controller* weight);
    PositionConnection(Access* a, Access* b, Controller* position, Controller* weight);
    const char* getClassName() const override { return "PositionConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    double computePartialInfluence(const Access* x, int side) const override;
    InfluenceForm influenceForm() const override { return InfluenceForm::Compliance; }
    double computeSource() const override;
    float computeSource_float() const override;
    bool sourceIsRelativeSpeed() const override { return false; }
    double computeForce(double x) const override;
    float computeForce_float(float x) const override;

private:
    double target() const;
    Controller* position_;
};

// An elastic link: an inner two-mass object whose masses follow the
// accesses' own (their influences), glued crosswise to the two accesses.
// The spring itself never enters the solve; the inner object and the two
// glues are ordinary entities that outlive it.
class PHERIN_API SpringConnection : public UnknownForceConnection {
public:
    // stiffness, frequency-dependent loss, constant loss, weight (of the glues).
    SpringConnection(Access* first, Access* second, Controller* stiffness, Controller* freqLoss,
                     Controller* constLoss, Controller* weight);
    const char* getClassName() const override { return "SpringConnection"; }

    Object* getMass() const { return mass_; }
    AdhereConnection* getFirstCoupling() const { return firstCoupling_; }
    AdhereConnection* getSecondCoupling() const { return secondCoupling_; }
    Access* getMassAccess(int i) const { return i == 0 ? massAccess0_ : massAccess1_; }

private:
    Object* mass_ = nullptr;
    AdhereConnection* firstCoupling_ = nullptr;
    AdhereConnection* secondCoupling_ = nullptr;
    Access* massAccess0_ = nullptr;
    Access* massAccess1_ = nullptr;
};

} // namespace Pherin
