// The connection C API's keyword table: the 31 connection kinds that
// pherin_make_connection knows (searched linearly, ignoring case; the order
// is the table's own, not alphabetical).
#pragma once

#include "core/Keywords.h"

namespace Pherin {

inline constexpr int kConnectionKinds = 31;

PHERIN_API extern const Pherin_Symbol pherin_make_connection_symbols[kConnectionKinds];

class Connection;
// Called with what a make call built, before the call checks for errors: a
// late failure can be staged with it. Null by default.
PHERIN_API extern void (*connectionBuiltHook)(Connection*);

} // namespace Pherin
