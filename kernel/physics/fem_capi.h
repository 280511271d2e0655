// Keyword table of the finite-element C API's view call.
#pragma once

#include "core/Keywords.h"

namespace Pherin {

inline constexpr int kViewKinds = 4;

// What pherin_view shows: "mesh", "object", "mode", "movie" (searched one
// row after the other, ignoring case).
PHERIN_API extern const Pherin_Symbol pherin_views[kViewKinds];

} // namespace Pherin
