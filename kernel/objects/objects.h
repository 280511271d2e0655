// The object C API's keyword table: the 32 object kinds that
// pherin_make_object knows (searched linearly, ignoring case).
#pragma once

#include "core/Keywords.h"

#include <cstdio>

namespace Pherin {

class Context;
class SimpleObject;

inline constexpr int kObjectKinds = 32;

PHERIN_API extern const Pherin_Symbol pherin_make_object_symbols[kObjectKinds];

// Reads a modal data file into a new simple object of ctx (the header, when
// there is one, is skipped with a notice); null after an error that leaves
// no object (the file cannot be opened, a bad header, counts the file
// cannot hold). Records nothing.
PHERIN_API SimpleObject* createFromFile(Context* ctx, const char* path);
// The same from an open stream (left open).
PHERIN_API SimpleObject* readModalFile(Context* ctx, std::FILE* file);

} // namespace Pherin
