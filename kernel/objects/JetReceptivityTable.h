// The jet's receptivity sections (made by tools/jet), one row per jet
// velocity 1.0 + i / 10 m/s: b0, b1, b2, a0, a1, a2 of a band-pass section.
#pragma once

#include "pherin_export.h"

namespace Pherin {

inline constexpr int kJetReceptivityRows = 390;
extern PHERIN_API const double kJetReceptivity[kJetReceptivityRows][6];

} // namespace Pherin
