// A point (or weighted set of points) on an object where connections and
// outputs act. Its mode weights are the value vector of its location
// controller. Each connection acting here owns one access record (this access
// or a copy of it) holding the sign of its force and its slot in one of the
// object's two force chains.
#pragma once

#include "core/Root.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pherin {

class Object;
class ModalObject;
class Controller;
class Connection;
class Vector;

class PHERIN_API Access : public Root {
public:
    // The location's value is used as the mode weights as it stands.
    Access(Object* object, Controller* location);
    // The location is in user coordinates of the given type (AccessType):
    // converted into the object's coordinates (but for "decoded") and then
    // into mode weights by the object. Errors 8 (type not accepted) and 7
    // (location of the wrong dimension) leave the access without a location.
    Access(Object* object, Controller* location, int type);
    // A second record for the same place: same object, location and offset,
    // the same sign, no connection.
    Access(const Access& other);
    Access& operator=(const Access&) = delete;
    ~Access() override;

    const char* getClassName() const override { return "Access"; }
    std::vector<Root*> getDependents(std::vector<Root*>& all) override;

    // Access type of a keyword, ignoring case; 15 for an unknown keyword.
    static int lookup(const char* keyword);

    Object* getObject() const { return object_; }
    Controller* getLocationController() const { return location_; }
    int getType() const { return type_; }
    int getIndex() const { return index_; }
    Connection* getConnection() const { return connection_; }
    bool isKnownForce() const { return known_; }
    int getForceSlot() const { return forceSlot_; }
    double getSignValue() const { return sign_; }
    double getOffset() const { return offset_; }

    // Mode weight i, their Euclidean norm, and location component i in the
    // object's coordinates.
    double getLocation(int i) const;
    double getLocationNorm() const;
    virtual double getDecoded(unsigned i) const;
    void immediateUpdate();
    void setSign(int s) { sign_ = s > 0 ? 1.0 : -1.0; }

    // Speed at the access over the selected modes, normalised (all modes,
    // not normalised, when the list is empty).
    virtual double getNormalizedSpeedWithSelection(const std::vector<int>& modes);
    virtual double computeAdmittance(const Access* other) const;
    virtual double computeCompliance(const Access* other) const;
    virtual double computeStaticStiffness(const Access* other) const;
    // The admittance as it is at the reference rate (the object's
    // getReferenceSpeedCoefficients); 0 where the object has none.
    double computeReferenceAdmittance(const Access* other) const;
    // The admittance and the speed here as a glue reads them away from the
    // reference rate: each mode's share (Object::kReadShare) of its speed,
    // times the weights (the plain ones where the object has no shares).
    double computeReadAdmittance(const Access* other) const;
    double getReadSpeed() const;

    // One weighted sum wanted by a batch: a's weights times the coefficients
    // times b's weights, the same value a->computeAdmittance(b) (or the
    // compliance) answers when `coefficients` are a's object's.
    struct WeightedTerm {
        const Access* a = nullptr;
        const Vector* coefficients = nullptr;
        const Access* b = nullptr;
        double value = 0.0;
    };
    // Fills in every term's value, bit for bit as one sum at a time would:
    // each sum keeps its own order, and four run side by side, so that the
    // additions of one do not wait for those of another.
    static void computeWeighted(WeightedTerm* terms, std::size_t count);
    // Modal position times the weights, plus the offset; the speed likewise.
    // In single precision the sums are made in the fused form where the
    // processor has it (wide::fusedDot), else in sixteen plain lanes.
    virtual double getPosition() const;
    virtual double getSpeed() const;
    // out[i] = list[i]->getSpeed(), to the bit: the single-precision sums
    // over one object's speeds are made side by side.
    static void getSpeeds(const Access* const* list, std::size_t count, double* out);
    // Whether the single-precision sums at accesses are made in the fused
    // form (the usual way where the processor has it) or in the plain one,
    // for tests and benchmarks that compare the two; process-wide. Answers
    // whether the fused form is now in use.
    static bool useFusedSums(bool on) noexcept;
    static bool fusedSumsInUse() noexcept;
    // Moves the offset of every record of this place so that the position
    // read here becomes x.
    virtual void setPosition(double x);
    // The total force the connections acting at this place apply.
    double getAllForces() const;

    // Binds a connection to this place with the sign of its force (> 0: +1,
    // else -1) in the known-force or the solved-force chain; answers the
    // record that serves it (this access, or a new copy when this one
    // already serves a connection). The record starts inactive.
    Access* registerConnection(Connection* c, int sign, bool knownForce);

    // The connection this record serves is going away: the record leaves its
    // force chain and serves none.
    void releaseConnection(const Connection* c);

    // The object is going away (its lists are no longer to be touched).
    void detachObject(const Object* o);

private:
    friend class SpeedBatch;
    friend class PositionProbe;
    void enterObject();
    double weighted(const Vector* coefficients, const Access* other) const;

    int index_ = 0;
    Controller* location_ = nullptr;
    Connection* connection_ = nullptr;
    double sign_ = 1.0;
    double offset_ = 0.0;
    float offsetFloat_ = 0.0f;
    Object* object_ = nullptr;
    int type_ = 0;
    int forceSlot_ = 0;
    bool known_ = false;
};

// The speeds of a fixed list of accesses, made together sample after sample
// as Access::getSpeeds makes them (each access's getSpeed to the bit): which
// sums share an object's speeds is worked out once and looked over at every
// call. An object's speed vector and a location's value vector are theirs
// for life, so an access still on the object and location it had keeps the
// vectors seen (an object going away takes its accesses off it); the sizes
// are read anew every time.
class PHERIN_API SpeedBatch {
public:
    // Room for `count` accesses (allocates: never per sample).
    void reserve(std::size_t count);
    // The list, within the room reserved.
    void assign(const Access* const* list, std::size_t count);
    // out[i] = the i-th access's getSpeed(), to the bit.
    void compute(double* out);

private:
    struct Entry {
        const Access* access = nullptr;
        // As last seen: the access's object and location, and their vectors.
        const Object* object = nullptr;
        // The object as a modal one, whose free step can make the sums.
        ModalObject* modal = nullptr;
        const Controller* location = nullptr;
        const Vector* speed = nullptr;
        const Vector* weights = nullptr;
        // Summed with the others of its object (single-precision speeds and
        // weights of one size, the wide loops in use, a plain access): the
        // first entry of its object, and the first of its weights there.
        bool together = false;
        std::size_t first = 0, same = 0;
    };
    // The entries summed together over one object's speeds: its distinct
    // weights (the first entry of each), at most kGroupRoom of them asked
    // of its free step (fits false beyond).
    static constexpr unsigned kGroupRoom = 6;
    struct ObjectGroup {
        ModalObject* modal = nullptr;
        const Vector* speed = nullptr;
        unsigned count = 0;
        bool fits = true;
        const Vector* weights[kGroupRoom] = {};
        std::size_t firsts[kGroupRoom] = {};
        std::size_t first = 0; // its object's first entry
    };
    void group();
    std::vector<Entry> entries_;
    std::vector<ObjectGroup> groups_;
    // Per entry: its weights' sum when it is the first of them.
    std::vector<float> sums_;
    bool grouped_ = false, groupedWide_ = false, groupedFused_ = false;
    // The storage epoch when grouped: while it stands, no vector the groups
    // read has moved and no access has left its object.
    std::uint64_t groupedEpoch_ = 0;
};

// One access's position, made as its getPosition makes it (to the bit),
// with the access's object and location and their vectors kept as last
// seen (theirs for life, as SpeedBatch keeps them): a solve that reads a
// valve's gap every sample reaches the numbers through the vectors kept
// here instead of through the access, its object and its location. The
// sizes are read anew every time.
class PHERIN_API PositionProbe {
public:
    // a->getPosition() (0 without an access).
    double compute(const Access* a);

private:
    void keep(const Access* a);
    const Access* access_ = nullptr;
    const Object* object_ = nullptr;
    const Controller* location_ = nullptr;
    const Vector* position_ = nullptr;
    const Vector* weights_ = nullptr;
    // Single-precision position and weights of a plain access.
    bool plain_ = false;
};

} // namespace Pherin
