// An access on a hybrid object, placed by one access on each of its parts:
// its mode weights are the hybrid's blend of theirs, and follow them as
// they move. Otherwise an access like any other.
#pragma once

#include "connections/Access.h"

namespace Pherin {

class ModalObject;

class PHERIN_API HybridAccess : public Access {
public:
    // The component accesses must lie on the hybrid's parts, in its order:
    // nothing is checked here (the C API checks).
    HybridAccess(ModalObject* hybrid, Access* a, Access* b);
    HybridAccess(ModalObject* hybrid, Access* a, Access* b, Access* c);
};

} // namespace Pherin
