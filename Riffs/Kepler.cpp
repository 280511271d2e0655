#include "Riffs/Kepler.h"

namespace OMVELA {

int transposeNote(const Kepler& k, int n)
{
    if (!k.enabled || (k.fromKey == k.toKey && k.fromMode == k.toMode))
        return n;
    if (k.fromMode == 1 && k.toMode == 2 && n >= 3 && (n - 3) % 12 == k.fromKey)
        ++n; // the minor third becomes the major third
    else if (k.fromMode == 2 && k.toMode == 1 && n >= 4 && (n - 4) % 12 == k.fromKey)
        --n;
    return n + k.toKey - k.fromKey;
}

} // namespace OMVELA
