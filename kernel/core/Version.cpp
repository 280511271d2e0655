/*
 * Gives C callers the library's name and version as one constant string.
 */
#include "pherin.h"

PHERIN_EXTERN_C PHERIN_API const char* pherin_library_version(void)
{
    return "Pherin 2.1.0";
}
