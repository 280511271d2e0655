// Base of the connections between accesses, solved every sample by the
// connection manager. A connection acts with one scalar force, +1 at its
// first access and -1 at its second, through the access records that
// registration hands back.
#pragma once

#include "connections/ForceLaw.h"
#include "core/Root.h"

#include <cstdint>
#include <vector>

namespace Pherin {

class Access;
class Controller;
class DoubleVector;

class PHERIN_API Connection : public Root {
public:
    Connection();
    explicit Connection(Context* ctx);
    // With a weight controller and no access, one access or two.
    explicit Connection(Controller* weight);
    Connection(Access* a, Controller* weight);
    Connection(Access* a, Access* b, Controller* weight);
    // Same state, weight, accesses (the same records) and state listener; a
    // new slot and influence listener, and its own weight action once it is
    // checked in.
    Connection(const Connection& other);
    Connection& operator=(const Connection&) = delete;
    ~Connection() override;

    const char* getClassName() const override { return "Connection"; }
    // The connection, its accesses (and through them their objects), the
    // weight, the listeners and the weight action.
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;

    virtual void reset() {}
    // Kind-specific information into `out`; the kinds without any report
    // error 35 and leave `out` alone.
    virtual bool getInfo(int type, DoubleVector& out) const;
    virtual bool isAccessInvolved(const Access* a) const;
    virtual bool isKnownForceKind() const { return false; }
    // +1 on engaging, -1 on disengaging, 0 otherwise.
    virtual int updateStateAfterSolve() { return 0; }
    virtual int updateStateAfterSolve_float() { return 0; }
    // False for a kind whose state never changes after a solve (its
    // updateStateAfterSolve answers 0 and does nothing, and is final): the
    // manager then does not ask it. Asked once, at check-in.
    virtual bool changesState() const { return true; }
    // The relative speed across the other connection's accesses that one
    // unit of this connection's force produces, seen from `other`.
    double computeMutualInfluence(const Connection* other) const;
    virtual double computePartialInfluence(const Access*, int side) const { (void)side; return 0.0; }
    // How computePartialInfluence is made, so that the manager can make many
    // side by side: from the admittances of this connection's accesses, from
    // their compliances, from the admittances a rate-free glue reads away
    // from the reference rate (Object::kReadSpeed), or otherwise (asked one
    // at a time). A kind that overrides computePartialInfluence answers its
    // own form.
    enum class InfluenceForm { Other, Admittance, Compliance, ReadAdmittance };
    virtual InfluenceForm influenceForm() const { return InfluenceForm::Other; }

    // Queries read by the information keywords. State components: 0
    // vertical force, 1 vertical speed, 2 horizontal force, 3 horizontal
    // speed.
    virtual double getState(unsigned component) const;
    virtual double computeRelativePosition() const;
    virtual double computeRelativeSpeed() const;
    // The solved force (weights already applied by the force laws).
    virtual double getForce() const;
    virtual double getSolverAdmittance() const;
    virtual double getSolverValue() const;
    // The connection that pushes this one's accesses with the air's
    // pressures (valves have one); null for the others.
    virtual Connection* getAcoustoMechanical() const { return nullptr; }
    // The air flow through a valve's gap (valves have one); null for the others.
    virtual Connection* getBernoulli() const { return nullptr; }

    void invalidateInfluence() { influenceValid_ = 0; }
    void validateInfluence() { influenceValid_ = -1; }
    bool influenceValid() const { return influenceValid_ == -1; }

    // This connection's slot of the connection manager's vectors.
    int getForceSlot() const { return forceSlot_; }
    int getActiveState() const { return state_; }
    void setActiveState(int s) { state_ = s; }
    int getWeightState() const { return weightState_; }
    bool getStateChanged() const { return stateChanged_ != 0; }
    double getStateFraction() const { return stateFraction_; }
    void clearStateChanged() { stateChanged_ = 0; }
    Controller* getWeight() const { return weight_; }
    Controller* getWeightController() const { return weightSource_; }
    Controller* getWeightAction() const { return weightAction_; }
    Controller* getInfluenceListener() const { return influenceListener_; }
    void setStateListener(Controller* c) { stateListener_ = c; }
    Controller* getStateListener() const { return stateListener_; }
    const std::vector<Access*>& getAccesses() const { return accesses_; }
    std::uint64_t getOrdinal() const { return ordinal_; }
    bool isCheckedIn() const { return checkedIn_; }

    // Weight callback run by the weight action whenever the weight changes.
    static void zero_interrupt(Controller* action, void* connection);

protected:
    // Appends r's dependents unless the walk has met r already.
    static void addDependents(std::vector<Root*>& result, std::vector<Root*>& all, Root* r);
    // Registers the records; the known-force kinds use the known chain.
    void attach(Access* a, Access* b, bool knownForce);
    // The weight's first value, 1 without a weight.
    double weightFactor() const;
    // Last step of every kind's constructor.
    void checkIn();

    int state_ = 0;
    int stateChanged_ = 0;
    double stateFraction_ = 1.0;
    Controller* weight_ = nullptr;
    int weightState_ = 0;
    std::vector<Access*> accesses_;

private:
    friend class ConnectionManager;
    void installGreenListener();
    void dropController(Controller*& c);

    Controller* weightSource_ = nullptr;
    Controller* influenceListener_ = nullptr;
    Controller* stateListener_ = nullptr;
    Controller* weightAction_ = nullptr;
    int influenceValid_ = 0;
    int forceSlot_ = 0;
    std::uint64_t ordinal_ = 0;
    bool checkedIn_ = false;
    // Set at check-in (the destructors can no longer ask the kind).
    bool knownForce_ = false;
};

// Force computed from controllers before the solve.
class PHERIN_API KnownForceConnection : public Connection {
public:
    KnownForceConnection(Access* a, Controller* weight);
    KnownForceConnection(Access* a, Access* b, Controller* weight);
    const char* getClassName() const override { return "KnownForceConnection"; }
    bool isKnownForceKind() const override { return true; }
    virtual double computeForce() const = 0;
    virtual float computeForce_float() const = 0;
    // The value a known force is made from (0 for one that has none), and
    // a hook for kinds that adapt to their surroundings (nothing here).
    virtual double getSourceValue() const { return 0.0; }
    virtual float getSourceValue_float() const { return 0.0f; }
    virtual void adjust() {}
};

// Force found by the manager's solve: by default the force that cancels the
// relative speed of its accesses (a rigid link).
class PHERIN_API UnknownForceConnection : public Connection {
public:
    explicit UnknownForceConnection(Controller* weight);
    UnknownForceConnection(Access* a, Controller* weight);
    UnknownForceConnection(Access* a, Access* b, Controller* weight);
    const char* getClassName() const override { return "UnknownForceConnection"; }

    double computePartialInfluence(const Access* x, int side) const override;
    InfluenceForm influenceForm() const override
    {
        return readsAtReference() ? InfluenceForm::ReadAdmittance : InfluenceForm::Admittance;
    }
    // The free value (relative speed by default; a rate-free glue away from
    // the reference rate reads it with Access::getReadSpeed) of this sample.
    virtual double computeSource() const;
    virtual float computeSource_float() const;
    // Whether the free value is the default's, the relative speed of the
    // accesses: the manager then makes the speeds of several connections
    // together. A kind whose computeSource is another answers false.
    virtual bool sourceIsRelativeSpeed() const { return !readsAtReference(); }
    // The force that brings the value x onto the target (0 by default).
    virtual double computeForce(double x) const;
    virtual float computeForce_float(float x) const;
    // This solve's single-precision law (law.inverse holds the inverse
    // self-influence on entry); by default computeForce_float is asked at
    // every sweep. A kind that answers another form makes its
    // computeForce_float final, so that no kind built on it answers a form
    // its own law does not follow.
    virtual void prepareForceLaw_float(FloatForceLaw& law) const { law.kind = FloatForceLaw::Kind::Call; }

    // Whether this kind is a glue that makes one coupling at every sample
    // rate (adhere, follower). At the reference rate (44.1 kHz) its law is
    // the base one: the share w of the rigid law's force for a weight w.
    // There, with Y0 the self-admittance, the share is a damper of strength
    // c = w / ((1 - w) Y0) on the relative speed at the sample's end, and
    // holding the force over the sample against the speed at its end
    // leads the speed by half a sample, which adds the mass c T0 / 2. At
    // another rate T such a glue
    // - reads each mode of its accesses with the share s of its speed that
    //   makes the mode's stiffness what the reference rate shows a glue
    //   (Object::getReadCoefficients): the same stiffnesses, the same held
    //   frequencies, as at the reference rate;
    // - between 0 and 1, applies that damper and the mass c (T0 - T) / 2 the
    //   reference rate's lead adds beyond this rate's.
    virtual bool weightIsRateFree() const { return false; }
    // The manager made the self-influence y of this connection's slot.
    void selfInfluenceMade(double y);
    // The self-admittance at the reference rate (0 when an access's object
    // does not say it), made as the solver makes the self-admittance.
    double computeReferenceSelfAdmittance() const;
    // A rate-free glue away from the reference rate (see weightIsRateFree).
    bool readsAtReference() const;

protected:
    // The rigid link's law: gain times x times the inverse self-influence
    // (as law.inverse holds it) times the weight.
    void prepareLinkLaw_float(FloatForceLaw& law, float gain) const;
    // 1 / self-influence of this connection's slot; 0 when it has none.
    double inverseInfluence() const;
    float inverseInfluence_float() const;

private:
    // A rate-free glue's force away from the reference rate for the value x
    // and a weight w between 0 and 1 (see weightIsRateFree).
    double rateFreeForce(double x, double w) const;

    // Y0 / Y for a rate-free glue away from the reference rate; 0 at the
    // reference rate, for the other kinds and where it is not known.
    double referenceRatio_ = 0.0;
    // The relative speed the law left at the end of the sample endStep_, and
    // the one before it (valid when the law made both, a sample apart):
    // written by the const force law, which the solve calls in its sweeps.
    mutable double end_ = 0.0, previousEnd_ = 0.0;
    mutable std::int64_t endStep_ = -2;
    mutable bool previousValid_ = false;
};

} // namespace Pherin
