/* A small engine plug-in for the loader's tests: it counts how often it was
 * loaded and says where it was loaded from. */
#define _GNU_SOURCE
#include <dlfcn.h>

static int loads = 0;

__attribute__((constructor)) static void on_load(void) { ++loads; }

int probe_loads(void) { return loads; }

int probe_value(void) { return 42; }

static const int anchor = 0;

const char* probe_where(void)
{
    Dl_info info;
    if (dladdr(&anchor, &info) == 0 || info.dli_fname == 0)
        return "";
    return info.dli_fname;
}
