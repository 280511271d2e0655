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
};

} // namespace Pherin
