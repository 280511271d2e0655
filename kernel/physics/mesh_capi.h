// Keyword tables of the finite-element C API's mesh calls.
#pragma once

#include "core/Keywords.h"

namespace Pherin {

inline constexpr int kMeshKinds = 13;
inline constexpr int kTransformationKinds = 5;

// Mesh kinds of pherin_make_mesh and transformations of pherin_transform and
// pherin_duplicate (searched one row after the other, ignoring case).
PHERIN_API extern const Pherin_Symbol pherin_make_mesh_symbols[kMeshKinds];
PHERIN_API extern const Pherin_Symbol pherin_transformations[kTransformationKinds];

} // namespace Pherin
