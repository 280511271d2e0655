/* Symbol export for the Pherin engine library. Usable from C and C++. */
#ifndef PHERIN_EXPORT_H
#define PHERIN_EXPORT_H

#if defined(PHERIN_BUILDING_LIBRARY)
#  define PHERIN_API __attribute__((visibility("default")))
#else
#  define PHERIN_API
#endif

#ifdef __cplusplus
#  define PHERIN_EXTERN_C extern "C"
#  define PHERIN_BEGIN_C extern "C" {
#  define PHERIN_END_C }
#else
#  define PHERIN_EXTERN_C
#  define PHERIN_BEGIN_C
#  define PHERIN_END_C
#endif

#endif
