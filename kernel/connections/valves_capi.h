// The valve rule of pherin_make_connection.
#pragma once

#include "pherin.h"

namespace Pherin {

class Connection;
class Context;

class Controller;

// The valve family ("valve", "leaky-valve", "normalised-valve",
// "normalised-leaky-valve", "normalised-non-stationary-valve"): either form
// (reed, position, acoustic access; or reed, position, lay, position,
// acoustic access), then the kind's controllers and an optional weight. Null
// after a report (133, 29, 80, 93), or with no report when there is no
// position.
Connection* buildValve(Context* ctx, _Pherin_Arguments* args, const char* keyword);
// "bernouilli": acoustic access, valve, pressure, density, width and
// lower-pressure area controllers (error 80 when the valve is absent or no
// valve, or a controller is missing).
Connection* buildBernouilli(Context* ctx, _Pherin_Arguments* args, int count, Controller* weight);

} // namespace Pherin
