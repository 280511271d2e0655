/*
 * Supplies one recursive mutex, constructed thread-safely on the first call.
 */
#include "utils/CommentLock.h"

namespace OMVELA {

std::recursive_mutex& commentLock()
{
    static std::recursive_mutex lock;
    return lock;
}

} // namespace OMVELA
