// Base of the connections between accesses, solved every sample by the
// connection manager.
#pragma once

#include "core/Root.h"

namespace Pherin {

class Access;

class PHERIN_API Connection : public Root {
public:
    Connection();
    explicit Connection(Context* ctx);
    ~Connection() override;

    const char* getClassName() const override { return "Connection"; }
    virtual void reset() {}
    virtual bool isAccessInvolved(const Access*) const { return false; }

    // Queries read by the information keywords; the connection kinds
    // override them. State components: 0 vertical force, 1 vertical speed,
    // 2 horizontal force, 3 horizontal speed.
    virtual double getState(unsigned component) const { (void)component; return 0.0; }
    virtual double computeRelativePosition() const { return 0.0; }
    virtual double computeRelativeSpeed() const { return 0.0; }
    // The solved force times the connection's scale.
    virtual double getForce() const { return 0.0; }
    virtual double getSolverAdmittance() const { return 0.0; }
    virtual double getSolverValue() const { return 0.0; }

    // This connection's slot of the connection manager's force vector.
    int getForceSlot() const { return forceSlot_; }

private:
    int forceSlot_ = 0;
};

} // namespace Pherin
