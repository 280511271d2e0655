// Small stand-ins for resonators, accesses and connections, answering the
// information queries with known values.
#pragma once

#include <map>
#include <vector>

#include "connections/Access.h"
#include "connections/Connection.h"
#include "controllers/Controller.h"
#include "core/Context.h"
#include "core/PherinManager.h"
#include "objects/Object.h"
#include "objects/Vector.h"

namespace capifakes {

using namespace Pherin;

// Modes 0..modes-1: frequency 100 (m + 1), loss 0.1 m, shape m + 0.01 p.
class FakeModal : public ModalObject {
public:
    // For three modes this gives frequencies 100, 200, 300, losses 0, 0.1, 0.2 and speeds 0.5, 1,
    // 1.5. The speed norm is then the root of 0.25 + 1 + 2.25, that is of 3.5. The speed vector
    // comes from the context but belongs to this object, which deletes it.
    FakeModal(Context* ctx, unsigned modes, unsigned points)
        : ModalObject(ctx), modes_(modes), points_(points), speed_(ctx->newVector(modes))
    {
        for (unsigned m = 0; m < modes; ++m) {
            freq_.push_back(100.0 * (m + 1));
            loss_.push_back(0.1 * m);
            speed_->set(int(m), 0.5 * (m + 1));
        }
        physical_[6] = 0.02; // mass
    }
    ~FakeModal() override { delete speed_; }
    const char* getClassName() const override { return "FakeModal"; }
    unsigned getNumModes() const override { return modes_; }
    unsigned getNumPoints() const override { return points_; }
    Vector* getSpeed() override { return speed_; }
    // There is no bounds check here: the mode must be below the count given to the constructor, so
    // a caller has to test the range first.
    double getFrequency(unsigned m) const override { return freq_[m]; }
    double getLoss(unsigned m) const override { return loss_[m]; }
    // A value stored by setModeShape wins; otherwise the formula answers, for example 1.01 for
    // mode 1 at point 1.
    double getModeShape(unsigned m, unsigned p) const override
    {
        auto it = shapes_.find({m, p});
        return it != shapes_.end() ? it->second : m + 0.01 * p;
    }
    void setFrequency(unsigned m, double v) override { freq_[m] = v; }
    void setLoss(unsigned m, double v) override { loss_[m] = v; }
    void setModeShape(unsigned m, unsigned p, double v) override { shapes_[{m, p}] = v; }
    // Looks before reading, because indexing the map with an unknown number would add an entry.
    // Properties that were not set read as 0.
    double getPhysical(int p) override { return physical_.count(p) ? physical_[p] : 0.0; }
    void setPhysical(int p, double v) override { physical_[p] = v; }
    // Notes the requested mode count and changes nothing else, so getNumModes keeps its old
    // answer. A computedWith of -1 means that no call came.
    void compute(unsigned n) override { computedWith = int(n); }

    int computedWith = -1;

private:
    unsigned modes_;
    unsigned points_;
    Vector* speed_;
    std::vector<double> freq_;
    std::vector<double> loss_;
    std::map<std::pair<unsigned, unsigned>, double> shapes_;
    std::map<int, double> physical_;
};

// The pair functions give one number when the other access is this one and a number larger by 1
// when it is not. A result thus shows whether the engine passed one access or two.
class FakeAccess : public Access {
public:
    FakeAccess(Object* o, Controller* location) : Access(o, location) {}
    const char* getClassName() const override { return "FakeAccess"; }
    double getDecoded(unsigned i) const override { return 10.0 + i; }
    double computeAdmittance(const Access* other) const override { return other == this ? 1.5 : 2.5; }
    double computeCompliance(const Access* other) const override { return other == this ? 3.5 : 4.5; }
    double computeStaticStiffness(const Access* other) const override { return other == this ? 5.5 : 6.5; }
    double getPosition() const override { return position; }
    void setPosition(double x) override { position = x; }
    double position = 0.125;
};

// Every query has its own constant, so a mixed-up keyword shows in the number. The access is
// borrowed, not owned; comparing its address decides whether this connection counts as attached to
// it, and resets counts how often the engine restarted it.
class FakeConnection : public Connection {
public:
    FakeConnection(Context* ctx, const Access* a) : Connection(ctx), access_(a) {}
    const char* getClassName() const override { return "FakeConnection"; }
    void reset() override { ++resets; }
    bool isAccessInvolved(const Access* a) const override { return a == access_; }
    double getState(unsigned c) const override { return 20.0 + c; }
    double computeRelativePosition() const override { return -0.75; }
    double computeRelativeSpeed() const override { return 0.375; }
    double getForce() const override { return 9.0; }
    double getSolverAdmittance() const override { return 0.0625; }
    double getSolverValue() const override { return 42.0; }
    int resets = 0;

private:
    const Access* access_;
};

// Makes a controller with one component per value and registers it with the context. With a name
// it can be reached by messages; without one it stays unnamed.
inline Controller* constant(Context* ctx, std::vector<double> values, const char* name = nullptr)
{
    auto* c = new Controller(ctx, unsigned(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        c->getValue()->set(int(i), values[i]);
    ctx->registry().registerController(c, name, false);
    return c;
}

} // namespace capifakes
