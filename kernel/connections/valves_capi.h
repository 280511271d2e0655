// The valve rule of pherin_make_connection.
#pragma once

#include "pherin.h"

namespace Pherin {

class Connection;
class Context;

// Either form (reed, position, acoustic access; or reed, position, lay,
// position, acoustic access), then pressure, density, lower-pressure area,
// area, angle and width controllers and an optional weight. Null after a
// report (133, 29, 80, 93), or with no report when there is no position.
Connection* buildValve(Context* ctx, _Pherin_Arguments* args, const char* keyword);

} // namespace Pherin
