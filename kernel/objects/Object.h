// Base of the engine's resonator objects: each advances its modes one sample
// at a time, in two passes around the connection solve, in a double and a
// float form. Forces enter through access records kept in two chains (known
// forces before the solve, solved forces after it).
#pragma once

#include "core/Root.h"
#include "core/RunList.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Pherin {

class Vector;
class Matrix;
class DoubleMatrix;
class Controller;
class Access;

// Access types (the keywords of Access::lookup).
enum AccessType : int {
    kAccessTrans0 = 1,
    kAccessTrans1 = 2,
    kAccessNormal = 3,
    kAccessLong = 4,
    kAccessDecoded = 5,
    kAccessUnknown = 15,
};

// The access records through which one kind of force enters an object:
// slot 0 is the chain's head; the walk visits the active records only.
struct PHERIN_API ForceChain {
    std::vector<Access*> records{nullptr};
    RunList links;
    // Scratch lists of one sample, sized when a record is added.
    std::vector<double> weights;
    std::vector<float> weightsFloat;
    std::vector<Vector*> inputs;

    int count() const { return links.activeCount(); }
    // Appends an inactive record; answers its slot.
    int append(Access* a);
};

class PHERIN_API Object : public Root {
public:
    Object();
    explicit Object(Context* ctx);
    // With the given force-to-position (bx) and force-to-speed (bv)
    // coefficient controllers.
    Object(Controller* positionCoefficients, Controller* speedCoefficients);
    // A copy with its own identity, registration and state (copies of the
    // copied object's position and speed), sharing the coefficient, pitch,
    // loss and normalisation controllers. It starts without accesses: the
    // copied object's access records stay that object's alone (a record
    // leaves only its own object's chains when it is destroyed).
    Object(const Object& other);
    Object& operator=(const Object&) = delete;
    ~Object() override;

    // A copy of the object that rings as it does; kinds that cannot be
    // copied report error 28 and answer null.
    virtual Object* clone();

    const char* getClassName() const override { return "Object"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;

    virtual void computeFreeEvolution() {}
    virtual void computeFreeEvolution_float() {}
    virtual void computeEvolution() {}
    virtual void computeEvolution_float() {}
    virtual void resetDynamics() {}
    virtual void nullify();
    // Modal speeds and positions of the current sample, in the context's precision.
    virtual Vector* getSpeed() { return speed_; }
    virtual Vector* getPosition() { return position_; }
    virtual unsigned getNumModes() const { return 0; }

    // Queries and settings read by the information keywords; the resonator
    // kinds override them. Parameters are physical-parameter numbers.
    virtual unsigned getNumPoints() const { return 0; }
    virtual double getPhysical(int parameter);
    virtual void setPhysical(int parameter, double value) { (void)parameter; (void)value; }
    // Recomputes the object with that many modes.
    virtual void compute(unsigned numModes) { (void)numModes; }

    // Location handling for accesses: the user location's dimension for a
    // type (-1: not accepted), the conversion into the object's coordinates,
    // how far a location ramp may run, and the controller that turns object
    // coordinates into mode weights.
    virtual int getAccessDimension(int type) const { (void)type; return -1; }
    virtual void userToObjCoords(int type, const Vector* in, Vector* out) { (void)type; (void)in; (void)out; }
    virtual int limitInterpolation(const Vector* from, const Vector* to, int samples, Controller* location, int type)
    {
        (void)from; (void)to; (void)location; (void)type;
        return samples;
    }
    virtual Controller* makeAccessLocationController(std::vector<Controller*>& locations)
    {
        (void)locations;
        return nullptr;
    }
    virtual bool isPointLike() const { return false; }
    virtual void save(const char* path, const char* name) { (void)path; (void)name; }
    virtual void adjustPitch(double frequency, int parameter) { (void)frequency; (void)parameter; }
    virtual void attachPitchController(int parameter, Controller* c);
    virtual Controller* getGreenModifier() { return nullptr; }
    // A hybrid object re-weights its components (others: nothing).
    virtual void adjustHybridisation(const Vector* weights) { (void)weights; }

    // Prints "<class> object" at message level 16.
    virtual void print();
    // Whether o is one of the parts a hybrid object is made of (none here).
    virtual bool isContaining(const Object* o) const { (void)o; return false; }

    virtual void freeze();
    virtual void unfreeze();
    bool isFrozen() const { return frozen_; }
    // The object becomes a part of a hybrid object: it leaves the run list,
    // its outputs and state staying as they are, and freezing or unfreezing
    // it change nothing until it is released. False (and nothing changed)
    // when it is out of the run list already: frozen, or a part already.
    bool enterHybrid();
    // Its hybrid is gone: back in the run list as it was.
    void leaveHybrid();
    bool isHybridPart() const { return hybridPart_; }

    unsigned getIndex() const { return index_; }
    void setIndex(unsigned i) { index_ = i; }
    // 1 / modal norm (one component): the scale of normalised modal speeds.
    Controller* getNormalizationController() const { return normalization_; }
    void setNormalizationController(Controller* c) { normalization_ = c; }

    Controller* getPositionCoefficientsController() const { return positionCoefficients_; }
    Controller* getSpeedCoefficientsController() const { return speedCoefficients_; }
    Controller* getOmegaSquaredInvController() const { return omegaSquaredInv_; }
    Vector* getPositionCoefficients() const;
    Vector* getSpeedCoefficients() const;
    Vector* getOmegaSquaredInv() const;
    // The speed coefficients (bv) the modes have at the reference rate, by
    // which a coupling's weight keeps one meaning at every sample rate; null
    // for an object that does not make them.
    virtual Vector* getReferenceSpeedCoefficients() const { return nullptr; }
    // How a glue reads the modes at another rate so that it sees their
    // stiffnesses as at the reference rate: per mode the share s of its speed
    // read (kReadShare) and s times the speed coefficient (kReadSpeed); null
    // for an object that does not make them.
    enum ReadCoefficient { kReadShare = 0, kReadSpeed = 1 };
    virtual Vector* getReadCoefficients(ReadCoefficient) const { return nullptr; }
    static constexpr double kReferenceRate = 44100.0;

    // Every access made on the object (slot 0 is null).
    std::vector<Access*>& accesses() { return accesses_; }
    ForceChain& knownForces() { return known_; }
    ForceChain& unknownForces() { return unknown_; }
    // Puts a record of a force chain into the walk / takes it out.
    void activateForce(Access* record);
    void disactivateForce(Access* record);
    // Recomputes the mode weights of every access now.
    void immediateUpdateAccesses();
    // Adds the same tiny random amount, from the context's generator, to every speed.
    void perturbateSpeed();

    Controller* getPitchController() const { return pitchController_; }
    Controller* getLossesController() const { return lossesController_; }

    // Counts the changes of the state (every pass of the modes, a reset, a
    // write from outside such as the solver's interpolation): what was read
    // of the state holds while the count stands.
    std::uint64_t stateWrites() const { return stateWrites_; }
    void noteStateWrite() { ++stateWrites_; }

protected:
    // Sums the active records' forces over the modes into position and
    // speed (bx, bv: force to position and speed). reversed: the sum runs
    // from the last active record to the first.
    template <class T> void addForces(ForceChain& chain, bool reversed);
    // Fills the chain's weights and inputs for this sample from its active
    // records (in reverse for reversed) and answers how many it filled;
    // records whose weights do not match the modes (a rebuild under way) are
    // left out. Answers 0 while the force coefficients do not match the modes.
    template <class T> unsigned gatherForces(ForceChain& chain, bool reversed);
    // Registers a controller this object made with the context (the
    // registry then owns it).
    Controller* own(Controller* c);

    // Set on a copy that borrows another object's modal data (never freed here).
    bool sharesModalData = false;
    Vector* position_ = nullptr;
    Vector* speed_ = nullptr;
    Vector* auxiliaryState_ = nullptr;
    // In float, what rounding left out of position and speed: the state is
    // position + positionLow, speed + speedLow (zero in double), for the
    // modes that step by a small part of their state each sample.
    Vector* positionLow_ = nullptr;
    Vector* speedLow_ = nullptr;
    // How many leading modes carry the low parts (the others step plainly).
    unsigned lowModes_ = 0;
    Controller* positionCoefficients_ = nullptr;
    Controller* speedCoefficients_ = nullptr;
    Controller* omegaSquaredInv_ = nullptr;
    Controller* pitchController_ = nullptr;
    Controller* lossesController_ = nullptr;
    std::vector<Access*> accesses_{nullptr};
    ForceChain known_;
    ForceChain unknown_;
    std::uint64_t stateWrites_ = 0;

private:
    unsigned index_ = 0;
    bool frozen_ = false;
    bool hybridPart_ = false;
    Controller* normalization_ = nullptr;
};

class ModeAmplitudeController;
class ModeParameterController;

// An object described by modes: each mode m a damped oscillator of unit
// modal mass, x'' + 2g x' + w^2 x = F, advanced by the exact solution over
// one sample with the force held over it.
class PHERIN_API ModalObject : public Object {
public:
    ModalObject();
    explicit ModalObject(Context* ctx);
    ModalObject(Controller* constLoss, Controller* freqLoss);
    // Modes that step by the given coefficients as they stand: x <- a x + b v,
    // v <- c x + d v, and bx, bv times a force held over the sample. No
    // frequencies or losses (empty), and nothing recomputes the coefficients.
    ModalObject(Controller* bx, Controller* bv, Controller* a, Controller* b, Controller* c, Controller* d);
    // Shares the modal data and the coefficient controllers of the copied
    // object; no mode-parameter, frequency, loss or amplitude controllers.
    ModalObject(const ModalObject& other);
    ~ModalObject() override;
    const char* getClassName() const override { return "ModalObject"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;

    unsigned getNumPoints() const override;
    unsigned getNumModes() const override;
    void computeFreeEvolution() override;
    void computeFreeEvolution_float() override;
    void computeEvolution() override;
    void computeEvolution_float() override;
    void resetDynamics() override;

    // Normalised modal speed summed over the selected modes (all when empty).
    virtual double getNormalizedModalSpeedWithSelection(const std::vector<int>& modes);
    virtual void attachController(unsigned mode, Controller* frequency, Controller* loss, Controller* amplitude);
    // The mode count this class can build for a request of n.
    virtual int numModeConstraint(int n) { return n; }
    virtual void resize(int n);
    virtual void computeLosses(double constLoss, double freqLoss);
    virtual void adjustModesDependents();

    // Mode data; out-of-range indices report 126 (modes) or 127 (points).
    virtual double getFrequency(unsigned mode) const;
    virtual double getLoss(unsigned mode) const;
    virtual double getModeShape(unsigned mode, unsigned point) const;
    virtual void setFrequency(unsigned mode, double value);
    virtual void setLoss(unsigned mode, double value);
    virtual void setModeShape(unsigned mode, unsigned point, double value);
    void setFrequencyAndLoss(unsigned mode, double f, double g);
    void setAmplitude(unsigned mode, double a);
    void setFrequency(Controller* c);
    void setLoss(Controller* c);
    void setAmplitude(Controller* c);
    // After any change of the modal data: sizes, coefficients, accesses.
    void adjustFieldDependents();

    // Mode i's coefficients for frequency f (Hz), loss g (1/s) and period T:
    // x <- A x + B v, v <- C x + D v, plus bx and bv times a force held over
    // the sample; winv = 1/w^2 (0 for a mode of zero frequency). Am1 and Dm1
    // are A - 1 and D - 1 without cancellation: the modes step in increments,
    // x <- x + ((A - 1) x + B v), which keeps slow modes exact.
    struct Coefficients {
        double A, B, C, D, bx, bv, winv, Am1, Dm1;
    };
    static Coefficients filterCoefficients(double f, double g, double T);
    void computeFilterCoefficients(unsigned i, double T);
    Vector* getReferenceSpeedCoefficients() const override;
    Vector* getReadCoefficients(ReadCoefficient which) const override;

    // Sums of the speeds the free step leaves with weights a reader asked for
    // (the connection solver's free values): askStepSums names the weights
    // (at most widest::kPassSums; the request stands until replaced), and
    // the free steps, where the 512-bit loops and the fused sums are in use,
    // make the sums in their own pass. stepSums answers them (for the weights
    // asked for, in the same order), to the bits of
    // the fused sums the reader would make, while the state is the one that
    // step left (in the same sample); false when they were not made then.
    void askStepSums(const Vector* const* weights, unsigned count);
    bool stepSums(const Vector* const* weights, unsigned count, float* out) const;

    Matrix* getModalMatrix() const { return modalMatrix_; }
    Controller* getFrequencies() const { return frequencies_; }
    Controller* getLosses() const { return losses_; }
    Controller* getAmplitudes() const { return amplitudes_; }
    Controller* getCoefficientUpdater() const { return coefficientUpdater_; }
    const std::vector<ModeParameterController*>& getModeParameterControllers() const { return modeParameters_; }

    static void recursion_coefficients_compute(Controller* self, void* object);
    static void recursion_coefficients_redimension(void* object, int n);
    static void compute_losses(Controller* self, void* object);
    static void compute_modes(Controller* self, void* object);
    static void set_frequency(Controller* self, void* object);
    static void set_loss(Controller* self, void* object);

protected:
    void buildModalControllers();
    // Counts the leading modes that carry low parts in float (see lowModes_).
    void findLowModes();
    bool modeInRange(unsigned mode) const;
    template <class T> void freeEvolution();
    template <class T> void forcedEvolution();

    Matrix* modalMatrix_ = nullptr;
    // Set by a recomputation that left the modal matrix as it was: the next
    // update of the dependents keeps the modal norm (and clears this).
    bool shapesKept_ = false;
    Controller* frequencies_ = nullptr;
    Controller* losses_ = nullptr;
    Controller* coefficientUpdater_ = nullptr;
    // A - 1, B, C, D - 1 and, in float, the low part of A - 1.
    Controller* recursion_[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    std::vector<ModeParameterController*> modeParameters_;
    Controller* frequencyUpdater_ = nullptr;
    Controller* lossUpdater_ = nullptr;
    Controller* amplitudes_ = nullptr;
    // Values last seen by the frequency and loss updaters.
    std::vector<double> seenFrequencies_;
    std::vector<double> seenLosses_;
    // Per mode, the frequency, loss and sample period its coefficients were
    // last computed from (NaN: not computed), and the precision they were
    // written in: a recomputation skips the modes that did not change.
    std::vector<double> coefficientInputs_;
    int coefficientPrecision_ = -1;
    // The speed coefficients at the reference rate and what the glues read
    // (getReferenceSpeedCoefficients, getReadCoefficients), shared with
    // copies as the recursion controllers are.
    struct ReferenceCoefficients {
        Vector* speed = nullptr;
        Vector* read[2] = {nullptr, nullptr};
        ~ReferenceCoefficients();
    };
    std::shared_ptr<ReferenceCoefficients> reference_;
    // The weights of askStepSums and the sums the last free step made.
    struct StepSums {
        static constexpr unsigned kRoom = 6;
        const Vector* weights[kRoom] = {};
        unsigned count = 0;
        std::uint64_t epoch = 0;      // the storage epoch when they were asked for
        float sums[kRoom] = {};
        std::uint64_t madeAt = 0;     // stateWrites_ after the step that made them (0: none)
        std::int64_t madeStep = -1;   // the context's sample then
    };
    StepSums stepSums_;
    bool stepWithSums(unsigned m);
};

} // namespace Pherin
