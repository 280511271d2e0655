/*
 * Finds keyword rows by name without regard to ASCII case. One comparison function sets the order
 * for both the lookup and the sortedness check, so a table that passes the check can be searched
 * by halving.
 */
#include "core/Keywords.h"

namespace Pherin {

namespace {

constexpr unsigned char lower(unsigned char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

// Bytes compare as unsigned, so those above 127 sort after ASCII. A shorter name sorts first: "ab"
// against "ABC" gives 0 - 99 = -99 at the third byte.
int Pherin_Symbol_compare(const char* a, const char* b) noexcept
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        const int d = static_cast<int>(lower(*x)) - static_cast<int>(lower(*y));
        if (d != 0 || *x == 0)
            return d;
    }
}

const Pherin_Symbol* pherin_get_symbol(const Pherin_Symbol* table, int rows, const char* name, bool sorted) noexcept
{
    if (table == nullptr || name == nullptr || rows <= 0)
        return nullptr;
    if (!sorted) {
        for (int i = 0; i < rows; ++i)
            if (table[i].name != nullptr && Pherin_Symbol_compare(table[i].name, name) == 0)
                return &table[i];
        return nullptr;
    }
    int lo = 0;
    int hi = rows - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = Pherin_Symbol_compare(table[mid].name, name);
        if (c == 0)
            return &table[mid];
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

bool symbolTableSorted(const Pherin_Symbol* table, int rows) noexcept
{
    // Equal neighbours fail too, so two names differing only in case count as unsorted; 0 or 1
    // rows pass.
    for (int i = 1; i < rows; ++i)
        if (Pherin_Symbol_compare(table[i - 1].name, table[i].name) >= 0)
            return false;
    return true;
}

} // namespace Pherin
