// Follows another controller only at its breaks and change announcements and
// holds the copied value in between; also the small null and unforeseeable
// controllers.
#pragma once

#include "controllers/PeriodicController.h"

namespace Pherin {

class PHERIN_API BreakpointController : public PeriodicController {
public:
    explicit BreakpointController(Controller* tracked);
    const char* getClassName() const override { return "BreakpointController"; }
    void compute() override;
};

// A registered controller of dimension 0, for where a controller is required
// but none is given.
class PHERIN_API NullController : public Controller {
public:
    NullController() : Controller(0u) { registerSelf(); }
    const char* getClassName() const override { return "NullController"; }
};

// A controller of a given dimension with the base behaviour; not registered.
class PHERIN_API UnforeseeableController : public Controller {
public:
    explicit UnforeseeableController(int dimension) : Controller(unsigned(dimension < 0 ? 0 : dimension)) {}
};

} // namespace Pherin
