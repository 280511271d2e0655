// Base of every engine entity: registered in its context's registry from
// construction to destruction, handed to callers as an opaque handle.
#pragma once

#include "pherin_export.h"
#include "core/CacheLine.h"

#include <vector>

namespace Pherin {

class Context;
class Controller;

class PHERIN_API PHERIN_OWN_LINES Root {
public:
    Root();                      // in the calling thread's current context
    explicit Root(Context* ctx);
    Root(const Root& other);
    Root& operator=(const Root& other);
    virtual ~Root();

    virtual const char* getClassName() const { return "Root"; }
    // This root as a controller, or null when it is none (what a cast to
    // Controller gives, without searching the class hierarchy).
    virtual Controller* asController() { return nullptr; }
    // Appends this root (and, in subclasses, what it depends on) to `all`;
    // returns the same roots as a new list.
    virtual std::vector<Root*> getDependents(std::vector<Root*>& all);

    Context* getContext() const { return context_; }
    // Moves the root's registry entry into another context (model split).
    void moveToContext(Context* ctx);

    int getReferenceCount() const { return refCount_; }
    void retain() { ++refCount_; }
    // Decrements the count and answers the new value.
    int release() { return --refCount_; }

    unsigned getCreationIndex() const { return creationIndex_; }
    bool operator<(const Root& other) const { return creationIndex_ < other.creationIndex_; }
    static bool less_than_ptr(const Root* a, const Root* b) { return a->creationIndex_ < b->creationIndex_; }

    void setID(const char* id);
    // The identifier, or "<class>_<rank>" in a per-thread buffer overwritten by the next call.
    const char* getID() const;
    // Whether the root was given an identifier (else its id is by rank).
    bool hasID() const { return identifier_ != nullptr; }
    void setUserDefined(bool on) { userDefined_ = on; }
    bool getUserDefined() const { return userDefined_; }

    static void print(const std::vector<Root*>& roots);

protected:
    Context* context_ = nullptr;

private:
    void enter();
    int refCount_ = 1;
    unsigned creationIndex_ = 0;
    bool userDefined_ = false;
    char* identifier_ = nullptr;
};

} // namespace Pherin
