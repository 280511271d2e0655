// The function catalogue: the C API functions that a script can call by
// name, with their parameter letters, result kind and a typed caller each.
// One process-wide table shared by every context.
#ifndef PHERIN_SERVICES_CATALOG_H
#define PHERIN_SERVICES_CATALOG_H

#include "pherin.h"

namespace Pherin {

// One row. The last byte of id is the enable flag: upper case means the row
// is disabled (codes ending in a blank can never be).
struct CatalogRow {
    const char* name;
    int id;
    const char* format; // 'a' record, 'c' context, 'd' double, 'i' int, 'p' handle, 's' string
    char resultKind;    // 'i', 'p' or 'd'
    void* function;     // null for a row without a function
};

class PHERIN_API Catalog {
public:
    static constexpr int kRows = 77;
    // The rows in their fixed order, then a terminator whose name is "".
    static CatalogRow data[kRows + 1];
    // The result of the last 'd'-kind call made through execute on this
    // thread: another thread's call never overwrites it before it is read.
    static thread_local double double_value;

    static int getIndexFromName(const char* name) noexcept;
    static int getFunctionID(const char* name) noexcept { return getIndexFromName(name); }
    static int getIndexFromID(int id) noexcept;
    static int getIndexFromPointer(const void* function) noexcept;
    static const char* getFormat(int id) noexcept;
    static CatalogRow* getSymbol(const char* name) noexcept;
    static void enable(const char* name) noexcept;
    static void disable(const char* name) noexcept;
    static bool enabled(const char* name) noexcept;
    // Whether the engine has the row's function (a row without one, and a
    // row whose function this engine does not have yet, calls nothing).
    static bool built(int index) noexcept;
    // Calls the named function with the values of args (may be null), fitted
    // to its parameters. 0; -1 after a report for a name not catalogued, and
    // for a catalogued function this engine does not have.
    static int execute(const char* name, _Pherin_Arguments* args, int& intResult, void*& pointerResult);
};

// A four-character code, its first character in the high-order byte.
constexpr int catalogCode(const char (&c)[5]) noexcept
{
    return static_cast<int>((static_cast<unsigned>(static_cast<unsigned char>(c[0])) << 24) |
                            (static_cast<unsigned>(static_cast<unsigned char>(c[1])) << 16) |
                            (static_cast<unsigned>(static_cast<unsigned char>(c[2])) << 8) |
                            static_cast<unsigned>(static_cast<unsigned char>(c[3])));
}

} // namespace Pherin

#endif
