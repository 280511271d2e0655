// Keyword tables: rows of {name, id, signature} that the make, set and
// information calls search by name, ignoring case (ASCII only, independent of
// the locale).
#ifndef PHERIN_CORE_KEYWORDS_H
#define PHERIN_CORE_KEYWORDS_H

#include "pherin_export.h"

namespace Pherin {

struct Pherin_Symbol {
    const char* name;
    int id;
    const char* signature;
    int reserved[2];
};

// Case-insensitive comparison of two keywords (<0, 0, >0).
PHERIN_API int Pherin_Symbol_compare(const char* a, const char* b) noexcept;

// The row whose name equals name ignoring case: binary search when sorted is
// set (the table must then be sorted by Pherin_Symbol_compare), else linear.
// Null when none, or when table or name is null or rows <= 0.
PHERIN_API const Pherin_Symbol* pherin_get_symbol(const Pherin_Symbol* table, int rows, const char* name, bool sorted) noexcept;

// Whether the rows are in strictly increasing order of Pherin_Symbol_compare.
PHERIN_API bool symbolTableSorted(const Pherin_Symbol* table, int rows) noexcept;

} // namespace Pherin

#endif
