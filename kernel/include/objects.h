/* The engine's C API for C sources recorded by the engine (they include
 * miscellaneous.h, controllers.h, objects.h and connections.h): everything
 * is declared in pherin.h. */
#ifndef PHERIN_OBJECTS_H
#define PHERIN_OBJECTS_H

#include "pherin.h"

#ifndef PHERIN_RECORDED_TYPES
#define PHERIN_RECORDED_TYPES
/* The names a recorded C source uses for argument records and their slots. */
typedef _Pherin_Arguments Pherin_Arguments;
typedef _Pherin_Value Pherin_Data;
#endif

#endif
