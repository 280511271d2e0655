// Measurers of an access: its displacement, its speed, or the total force
// the connections apply there, read right after the physics of each sample.
#pragma once

#include "controllers/Controller.h"

namespace Pherin {

class Access;

class PHERIN_API AccessController : public Controller {
public:
    explicit AccessController(Access* access);
    const char* getClassName() const override { return "AccessController"; }
    // This controller, then the access's dependents.
    std::vector<Root*> getDependents(std::vector<Root*>& visited) override;
    bool canResize() const override { return false; }
    Access* getAccess() const { return access_; }

protected:
    // Stores x and announces the change (every tick, changed or not).
    void store(double x);
    Access* access_;
};

class PHERIN_API AccessPositionController : public AccessController {
public:
    // Reads the displacement at once.
    explicit AccessPositionController(Access* access);
    const char* getClassName() const override { return "AccessPositionController"; }
    void tick() override;
    bool isMeasurer() const override { return true; }
};

class PHERIN_API AccessSpeedController : public AccessController {
public:
    explicit AccessSpeedController(Access* access);
    const char* getClassName() const override { return "AccessSpeedController"; }
    void tick() override;
    bool isMeasurer() const override { return true; }
};

class PHERIN_API AccessForceController : public AccessController {
public:
    // Error 4 when no connection acts on the access yet (still built).
    explicit AccessForceController(Access* access);
    const char* getClassName() const override { return "AccessForceController"; }
    void tick() override;
    bool isMeasurer() const override { return true; }
};

} // namespace Pherin
