// A point (or weighted set of points) on an object where connections and
// outputs act. Its modal weights are the value vector of its location controller.
#pragma once

#include "core/Root.h"

#include <vector>

namespace Pherin {

class Object;
class Controller;

class PHERIN_API Access : public Root {
public:
    Access(Object* object, Controller* location);
    ~Access() override;

    const char* getClassName() const override { return "Access"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;

    Object* getObject() const { return object_; }
    Controller* getLocationController() const { return location_; }

    // Speed at the access over the selected modes, normalised.
    virtual double getNormalizedSpeedWithSelection(const std::vector<int>& modes);

    // Queries and settings read by the information keywords; the access
    // kinds override them.
    virtual double getDecoded(unsigned i) const { (void)i; return 0.0; }
    virtual double computeAdmittance(const Access* other) const { (void)other; return 0.0; }
    virtual double computeCompliance(const Access* other) const { (void)other; return 0.0; }
    virtual double computeStaticStiffness(const Access* other) const { (void)other; return 0.0; }
    virtual double getPosition() const { return 0.0; }
    virtual void setPosition(double x) { (void)x; }

private:
    Object* object_;
    Controller* location_;
};

} // namespace Pherin
