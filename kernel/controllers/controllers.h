// The controller C API's tables: the 38 controller kinds that
// pherin_make_controller knows (searched linearly, ignoring case) and the six
// operators of "arithmetic".
#pragma once

#include "core/Keywords.h"

namespace Pherin {

inline constexpr int kControllerKinds = 38;
inline constexpr int kArithmeticOperators = 6;

PHERIN_API extern const Pherin_Symbol pherin_make_controller_symbols[kControllerKinds];
PHERIN_API extern const Pherin_Symbol pherin_arithmetic_operators[kArithmeticOperators];

} // namespace Pherin
