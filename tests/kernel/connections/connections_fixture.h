// Free masses and springs for the connection tests: single-point objects
// of one mode, read through their accesses.
#pragma once

#include "../objects/objects_fixture.h"

#include "connections/KinematicConnections.h"

#include <cmath>

namespace conntest {

using namespace Pherin;
using objtest::constant;

// A mass m free to move (one mode at 0 Hz, no loss): its shape is 1/sqrt(m).
inline SinglePoint* freeMass(double m) { return objtest::singlePoint({0.0}, {0.0}, {1.0 / std::sqrt(m)}); }
// A mass on a spring of the given frequency and loss.
inline SinglePoint* oscillator(double hz, double loss) { return objtest::singlePoint({hz}, {loss}, {1.0}); }
inline Access* accessOn(Object* o) { return new Access(o, constant({0.0}), kAccessNormal); }

class Connections : public ctrltest::Engine {
protected:
    // Tolerance of a solved quantity in the context's precision.
    double tol(double x = 1.0) const { return (isDouble() ? 1e-9 : 2e-4) * std::max(1.0, std::fabs(x)); }
};

} // namespace conntest
