/* A stand-in for the optional "progress_bar" plug-in, for the progress
 * display's tests only (it is built into a folder of the tests, never beside
 * the engine). It logs each call to the file STRELO_PROGRESS_LOG names, and
 * asks the engine to stop once a set reaches STRELO_PROGRESS_STOP_AT. */
#include <stdio.h>
#include <stdlib.h>

static void (*interrupt_)(void*) = 0;
static void* data_ = 0;
static int handle_ = 0;

static void note(const char* line)
{
    const char* path = getenv("STRELO_PROGRESS_LOG");
    FILE* f = path != 0 ? fopen(path, "a") : 0;
    if (f == 0)
        return;
    fputs(line, f);
    fclose(f);
}

void pherin_progress_bar_init(void** handle)
{
    note("init\n");
    *handle = &handle_;
}

int pherin_progress_bar_start(void* handle, void* unused, float duration, void (*interrupt)(void*), void* data)
{
    (void)unused;
    interrupt_ = interrupt;
    data_ = data;
    char line[64];
    snprintf(line, sizeof line, "start %.2f%s\n", duration, handle == &handle_ ? "" : " (wrong handle)");
    note(line);
    return 0;
}

int pherin_progress_bar_set(void* handle, float value)
{
    const char* at = getenv("STRELO_PROGRESS_STOP_AT");
    if (handle != &handle_)
        note("set with a wrong handle\n");
    if (at != 0 && value >= atof(at) && interrupt_ != 0) {
        char line[64];
        snprintf(line, sizeof line, "interrupt at %.2f\n", value);
        note(line);
        interrupt_(data_);
        interrupt_ = 0;
    }
    return 0;
}

int pherin_progress_bar_title(void* handle, const char* title)
{
    (void)handle;
    char line[256];
    snprintf(line, sizeof line, "title %s\n", title != 0 ? title : "");
    note(line);
    return 0;
}

int pherin_progress_bar_stop(void* handle)
{
    (void)handle;
    note("stop\n");
    return 0;
}
