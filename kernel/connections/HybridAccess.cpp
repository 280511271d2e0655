/*
 * Asks the hybrid to blend its parts' location controllers into one, then builds an ordinary
 * access on it.
 */
#include "connections/HybridAccess.h"

#include "objects/Object.h"

#include <vector>

namespace Pherin {

namespace {
Controller* blendOf(ModalObject* hybrid, std::initializer_list<Access*> parts)
{
    if (!hybrid) return nullptr;
    std::vector<Controller*> locations;
    // A null part keeps its place as a null entry, so the others stay in the hybrid's order.
    for (Access* a : parts) locations.push_back(a ? a->getLocationController() : nullptr);
    return hybrid->makeAccessLocationController(locations);
}
} // namespace

HybridAccess::HybridAccess(ModalObject* hybrid, Access* a, Access* b) : Access(hybrid, blendOf(hybrid, {a, b})) {}

HybridAccess::HybridAccess(ModalObject* hybrid, Access* a, Access* b, Access* c)
    : Access(hybrid, blendOf(hybrid, {a, b, c}))
{
}

} // namespace Pherin
