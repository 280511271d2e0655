/* The engine library inside the VST3 bundle finds the plug-ins of its own
 * bundle: loaded from there by path, as a host loads the bundle's binary
 * (this program does not link the engine). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef STRELO_VST3_BINARY_DIR
#error "STRELO_VST3_BINARY_DIR names the bundle's binary folder"
#endif

int main(void)
{
    const char* folder = STRELO_VST3_BINARY_DIR;
    char library[4096];
    snprintf(library, sizeof library, "%s/libPherin_for_Omvela.so.2", folder);
    /* The user's own plug-in folders are not ours to search. */
    unsetenv("PHERIN_PATH");
    void* engine = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (engine == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        return 1;
    }
    typedef void* (*Find)(const char*, const char*);
    typedef const char* (*Where)(void);
    Find find;
    void* found = dlsym(engine, "pherin_find_plugin_function");
    memcpy(&find, &found, sizeof find); /* an object pointer to a function's */
    if (find == NULL) {
        fprintf(stderr, "no pherin_find_plugin_function\n");
        return 1;
    }
    Where where;
    found = find("probe", "probe_where");
    memcpy(&where, &found, sizeof where);
    if (where == NULL) {
        fprintf(stderr, "the bundle's engine found no probe plug-in\n");
        return 1;
    }
    char expected[4096];
    snprintf(expected, sizeof expected, "%s/plug-ins/probe.so", folder);
    char* real = realpath(where(), NULL);
    char* wanted = realpath(expected, NULL);
    if (real == NULL || wanted == NULL || strcmp(real, wanted) != 0) {
        fprintf(stderr, "probe loaded from %s, not %s\n", where(), expected);
        return 1;
    }
    free(real);
    free(wanted);
    printf("the bundle's engine loaded %s\n", expected);
    return 0;
}
