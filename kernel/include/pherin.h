/* Pherin engine: C API. */
#ifndef PHERIN_H
#define PHERIN_H

#include "pherin_export.h"

PHERIN_BEGIN_C

/* Version text of the engine library. */
PHERIN_API const char* pherin_library_version(void);

PHERIN_END_C

#endif
