// The connection C API's keyword table: the 31 connection kinds that
// pherin_make_connection knows (searched linearly, ignoring case; the order
// is the table's own, not alphabetical).
#pragma once

#include "core/Keywords.h"

namespace Pherin {

inline constexpr int kConnectionKinds = 31;

PHERIN_API extern const Pherin_Symbol pherin_make_connection_symbols[kConnectionKinds];

} // namespace Pherin
