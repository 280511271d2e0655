// Contacts that catch and let go: a plectrum that sticks to what it plucks
// until it slips through or bounces off, a felt hammer whose force grows as
// a power of its compression and remembers past compressions, and an
// acoustic side hole: a short chimney tube joined to its host through an
// adhere coupling whose strength the opening sets.
#pragma once

#include "connections/Connection.h"

#include <array>

namespace Pherin {

class ActionController;
class AdhereConnection;
class Object;

class PHERIN_API PluckConnection : public UnknownForceConnection {
public:
    // The plectrum at `access` (offset `position`) and the plucked access
    // (offset `position2`); the contact holds while its force stays within
    // `threshold` (component 0). A null access or threshold: error 80, and
    // the connection takes no part in the solve.
    PluckConnection(Access* access, double position, Access* access2, double position2, Controller* threshold,
                    Controller* weight);

    const char* getClassName() const override { return "PluckConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override;
    void reset() override;
    double computeForce(double x) const override;
    float computeForce_float(float x) const override;

    int getSide() const { return side_; }
    double getStiffnessFactor() const { return stiffnessFactor_; }
    bool releasePending() const { return release_; }

private:
    int updateState(double samplePeriod);

    int side_ = 0;
    double stiffnessFactor_ = 1.0;
    float stiffnessFactorFloat_ = 1.0f;
    Controller* threshold_ = nullptr;
    bool release_ = false;
};

class PHERIN_API FeltConnection : public UnknownForceConnection {
public:
    // A felt between two accesses placed at their positions: compression
    // offset c0, stiffness K, exponent p, hysteresis eta and relaxation
    // time tau (component 0 of each). The same access twice is error 108,
    // equal positions error 93, a null controller error 80: the connection
    // then takes no part in the solve.
    FeltConnection(Access* access, double position, Access* access2, double position2, Controller* offset,
                   Controller* stiffness, Controller* exponent, Controller* hysteresis, Controller* relaxationTime,
                   Controller* weight);
    ~FeltConnection() override;

    const char* getClassName() const override { return "FeltConnection"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;
    int updateStateAfterSolve() override;
    int updateStateAfterSolve_float() override;
    void reset() override;
    double computePartialInfluence(const Access* x, int side) const override;
    // Solved in positions, its row signed as its compression (so not the
    // plain compliance form, which the solver would make by itself).
    InfluenceForm influenceForm() const override { return InfluenceForm::Other; }
    double computeSource() const override;
    float computeSource_float() const override;
    bool sourceIsRelativeSpeed() const override { return false; }
    double computeForce(double x) const override;
    float computeForce_float(float x) const override;

    // The felt law at force F for the compression x and self-compliance Y:
    // f = K (u u^(p-1) - (eta / tau) I) - F with u = x - Y F, and df/dF.
    static void characteristic(double F, double x, double Y, void* connection, double& f, double& df);
    static void compute_tau_inv(Controller* self, void* connection);
    static void compute_exp_minus_dt_over_tau(Controller* self, void* connection);

    // [I, u^p of the latest update, the exponent last seen].
    const std::array<double, 3>& getMemory() const { return memory_; }
    bool getOrientation() const { return orientation_; }
    bool isIntegerExponent() const { return integerExponent_ != 0; }
    int getRoundedExponent() const { return roundedExponent_; }
    // How many root searches could not bracket their root.
    unsigned getBracketFailures() const { return bracketFailures_; }

private:
    // The force for the compression x (steps 2 to 6 of the search); 0 when
    // the root cannot be bracketed.
    double solve(double x) const;
    void readExponent(double p);
    // u^p and u^(p - 1), by multiplications for the whole exponents 1 to 4.
    double power(double u, double p) const;
    double powerLessOne(double u, double p) const;
    double compression() const;
    int updateState(double samplePeriod);

    Controller* offset_ = nullptr;
    Controller* stiffness_ = nullptr;
    Controller* exponent_ = nullptr;
    Controller* hysteresis_ = nullptr;
    Controller* relaxationTime_ = nullptr;
    std::array<double, 3> memory_{0.0, 0.0, 0.0};
    ActionController* inverseRelaxationTime_ = nullptr;
    ActionController* memoryDecay_ = nullptr;
    int integerExponent_ = 0;
    int roundedExponent_ = 0;
    bool orientation_ = false;
    bool release_ = false;
    bool usable_ = false;
    mutable unsigned bracketFailures_ = 0;
};

class PHERIN_API AcousticHoleConnection : public UnknownForceConnection {
public:
    // A side hole at `access` of an acoustic object: a 1 cm closed-open
    // chimney (four modes asked) joined to the access by an adhere coupling
    // of strength opening x 100 (x weight): full at an opening of 0.01, none
    // at 0. `spare` is accepted and not read. A null access or opening:
    // error 80 and nothing built.
    AcousticHoleConnection(Access* access, Controller* opening, Controller* spare, Controller* weight);
    // Shares the chimney and the coupling with the copied hole.
    AcousticHoleConnection(const AcousticHoleConnection& other);
    AcousticHoleConnection& operator=(const AcousticHoleConnection& other);

    const char* getClassName() const override { return "AcousticHoleConnection"; }

    Object* getChimney() const { return chimney_; }
    AdhereConnection* getCoupling() const { return coupling_; }

private:
    Object* chimney_ = nullptr;
    AdhereConnection* coupling_ = nullptr;
};

} // namespace Pherin
