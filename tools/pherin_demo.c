/* A short engine demo: drives the engine through its C API as a host does
 * (context, settings, parameter messages, block synthesis, information
 * keywords, error latch) and prints what the engine computed. */
#include <stdio.h>
#include <string.h>

#include "pherin.h"

/* Static storage starts zeroed, so this is a valid empty string before the first message arrives. */
static char errors_seen[4096];

static void collect_errors(const char* text)
{
    /* The limit leaves room for the terminator: with 4000 characters held, at most 95 more are
       added and the rest of the text is dropped. */
    size_t used = strlen(errors_seen);
    strncat(errors_seen, text, sizeof errors_seen - 1 - used);
}

static double info(Pherin_Context* ctx, const char* keyword)
{
    /* The signature has one letter per argument, here a single string, and the slot filled below
       must match it. The result is copied out before the arguments are freed. */
    _Pherin_Arguments* args = pherin_alloc_arguments("s");
    double value;
    args->data[0]._string = (char*)keyword;
    value = pherin_get_info_scalar_with_context(ctx, args);
    pherin_free_arguments(args);
    return value;
}

static int set_number(Pherin_Context* ctx, const char* keyword, double value)
{
    _Pherin_Arguments* args = pherin_alloc_arguments("sd");
    int code;
    args->data[0]._string = (char*)keyword;
    args->data[1]._double = value;
    code = pherin_set_info(ctx, args);
    pherin_free_arguments(args);
    return code;
}

int main(int argc, char** argv)
{
    /* Enum constants are constant expressions in C, so left and right are ordinary fixed-size
       arrays. */
    enum { kBlock = 64, kBlocks = 200 };
    float left[kBlock], right[kBlock];
    float* out[2];
    double gain = 0.8;
    Pherin_Context* ctx;
    int b, failures = 0, code;
    static const char usage[] = "usage: pherin-demo   (a short engine session through the C API; takes no options)\n";

    /* Help is answered before any engine call; other arguments are ignored. */
    for (b = 1; b < argc; ++b)
        if (strcmp(argv[b], "--help") == 0 || strcmp(argv[b], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }

    out[0] = left;
    out[1] = right;
    printf("%s\n", pherin_library_version());
    /* Installed before the context is made, so error text from its creation can be collected as
       well. */
    pherin_redirect_stderr_to_function(collect_errors);

    ctx = pherin_make_context();
    if (ctx == NULL) {
        printf("could not make a context\n");
        return 1;
    }
    pherin_initialize(NULL);
    pherin_clear(ctx);
    pherin_set_precision(ctx, "float");
    pherin_set_bit_depth(16);
    pherin_set_sample_rate(ctx, 44100.0);
    set_number(ctx, "clip", 1.0);
    pherin_multi(ctx);
    printf("context ready: %.0f Hz, sample period %.9f s, clip %.2f, %d output channel(s)\n",
           pherin_get_sample_rate(ctx), info(ctx, "sample-period"), info(ctx, "clip"),
           pherin_get_num_output_channels(ctx));

    for (b = 0; b < kBlocks; ++b) {
        pherin_message(ctx, "gain_t01", 1, &gain);
        if (pherin_max_synthesis(ctx, kBlock, 0, 2, NULL, out) != 0)
            ++failures;
    }
    /* 200 blocks of 64 frames are 12800 frames, or 0.2902 s at 44100 Hz, which gives a figure to
       hold against the engine's own counts. */
    printf("computed %d blocks of %d frames: %.0f samples, %.4f s of sound, peak %.4f, %d failed\n", kBlocks, kBlock,
           info(ctx, "time-sample"), info(ctx, "time"), info(ctx, "max-sample"), failures);

    /* Provokes an error on purpose. The code is stored first so that the call is finished before
       the error state is read in the next statement. */
    code = pherin_set_bit_depth(20);
    printf("bit depth 20 refused with %d; last error %d\n", code, pherin_error_get_code());
    printf("a block while the error is latched answers %d\n", pherin_max_synthesis(ctx, kBlock, 0, 2, NULL, out));
    printf("engine error text:\n%s", errors_seen);
    /* The order matters here: the block above runs with the error still set, the one below after
       it is cleared, so the two answers can be compared. */
    pherin_error_clear();
    printf("after clearing, a block answers %d\n", pherin_max_synthesis(ctx, kBlock, 0, 2, NULL, out));

    pherin_destroy_context(ctx);
    /* The collector stays installed until the context is destroyed, so it is still in place during
       the teardown. */
    pherin_redirect_stderr_to_function(NULL);
    return 0;
}
