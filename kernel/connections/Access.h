// A point (or weighted set of points) on an object where connections and
// outputs act. Its mode weights are the value vector of its location
// controller. Each connection acting here owns one access record (this access
// or a copy of it) holding the sign of its force and its slot in one of the
// object's two force chains.
#pragma once

#include "core/Root.h"

#include <cstddef>
#include <vector>

namespace Pherin {

class Object;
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
    virtual double getPosition() const;
    virtual double getSpeed() const;
    // out[i] = list[i]->getSpeed(), to the bit: the single-precision sums
    // over one object's speeds are made side by side.
    static void getSpeeds(const Access* const* list, std::size_t count, double* out);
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

} // namespace Pherin
