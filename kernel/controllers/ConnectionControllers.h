// Controllers that serve connections: a listener that marks a connection's
// influences stale when what they depend on changes, the influence T / Y of
// an access, and a connection's engagement as a value.
#pragma once

#include "controllers/PeriodicController.h"

namespace Pherin {

class Access;
class Connection;

// Dimension 0: on every change of an input the connection recomputes its
// influences before it next uses them.
class PHERIN_API GreenListenerController : public NonInterpolatedController {
public:
    GreenListenerController(std::vector<Controller*> inputs, Connection* connection);
    const char* getClassName() const override { return "GreenListenerController"; }
    void compute() override;
    Connection* getConnection() const { return connection_; }

private:
    Connection* connection_;
};

// T / Y, T the sample period and Y the access's admittance with itself
// (0 when the access cannot move, never an infinite value).
class PHERIN_API InfluenceController : public NonInterpolatedController {
public:
    explicit InfluenceController(Access* access);
    const char* getClassName() const override { return "InfluenceController"; }
    void compute() override;

private:
    Access* access_;
};

// 1 while the connection is engaged, else 0; brought up to date by the
// solver whenever the connection's state changes.
class PHERIN_API ConnectionStateController : public PeriodicController {
public:
    explicit ConnectionStateController(Connection* connection);
    const char* getClassName() const override { return "ConnectionStateController"; }
    void compute() override;

private:
    Connection* connection_;
};

} // namespace Pherin
