/* The engine's C API driven from plain C, as a host program would. */
#define _GNU_SOURCE
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pherin.h"

/* Both macros add to these counters, and main turns them into the summary and the exit code. A
   failed check does not stop the run. */
static int passed;
static int failed;

/* The do-while wrapper makes the macro a single statement, so it can stand under an if without
   braces, as it does in the block loop below. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (cond) {                                                                  \
            ++passed;                                                                \
        } else {                                                                     \
            ++failed;                                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                            \
    } while (0)

/* Each argument is stored in a local first and so evaluated once. That matters because most
   arguments are engine calls that change the error state, and the failure message would otherwise
   run them again. */
#define CHECK_INT(actual, expected)                                                              \
    do {                                                                                         \
        long a_ = (long)(actual), e_ = (long)(expected);                                         \
        if (a_ == e_) {                                                                          \
            ++passed;                                                                            \
        } else {                                                                                 \
            ++failed;                                                                            \
            fprintf(stderr, "%s:%d: %s is %ld, expected %ld\n", __FILE__, __LINE__, #actual, a_, e_); \
        }                                                                                        \
    } while (0)

/* Everything the engine writes on its error stream. */
static char err_text[16384];
/* Appends to what is already there, so a check that needs only the newest text must first set
   err_text[0] to zero. One byte is held back for the terminator: with 16000 characters used, at
   most 383 more are added and the rest is cut. */
static void collect_err(const char* text)
{
    size_t used = strlen(err_text);
    size_t room = sizeof err_text - 1 - used;
    strncat(err_text, text, room);
}
static void quiet_out(const char* text) { (void)text; }

static int contains(const char* haystack, const char* needle) { return strstr(haystack, needle) != NULL; }

/* Uses lstat so that a symbolic link counts as an entry of its own; stat would report on the file
   it points to. */
static int file_exists(const char* dir, const char* name)
{
    char path[4096];
    struct stat st;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    return lstat(path, &st) == 0;
}

static void touch(const char* dir, const char* name)
{
    char path[4096];
    FILE* f;
    snprintf(path, sizeof path, "%s/%s", dir, name);
    f = fopen(path, "w");
    if (f != NULL) {
        fputs("x", f);
        fclose(f);
    }
}

/* The single quotes hold as long as the path contains none itself. The one caller passes the
   folder made by mkdtemp. */
static void remove_tree(const char* dir)
{
    char cmd[4200];
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", dir);
    if (system(cmd) != 0)
        fprintf(stderr, "could not remove %s\n", dir);
}

/* Foreign message sender: counts calls. */
static int sender_calls;
/* The data pointer must point to an int, here sender_calls. */
static int sender(void* data, _Pherin_Arguments* args)
{
    (void)args;
    ++*(int*)data;
    return 0;
}

static void test_contexts(void)
{
    Pherin_Context* a = pherin_make_context();
    Pherin_Context* b;
    CHECK(a != NULL);
    /* Making a context also makes it the current one, so a is current here and b after the next
       call. */
    CHECK(pherin_get_current_context() == a);
    b = pherin_make_context();
    CHECK(b != NULL && b != a);
    CHECK(pherin_get_current_context() == b);
    /* A host with two engines picks its own before context-less calls. */
    CHECK(pherin_set_current_context(a) == 0);
    CHECK(pherin_get_current_context() == a);
    /* The call has no context argument, so its error lands on a, the current context. The code of
       b stays 0, which shows that errors are kept per context. */
    CHECK(pherin_set_bit_depth(7) < 0);
    CHECK(pherin_error_get_code() < 0);
    CHECK(pherin_error_get_code_context(b) == 0);
    CHECK(pherin_set_current_context(b) == 0);
    CHECK(pherin_error_get_code() == 0);
    pherin_destroy_context(b);
    /* Destroying the current context leaves none current; the engine does not fall back to a,
       which is still alive. */
    CHECK(pherin_get_current_context() == NULL);
    CHECK(pherin_set_current_context(a) == 0);
    /* The error of a has outlasted the switch to b and back, and goes away with the clear below. */
    CHECK(pherin_error_get_code() < 0);
    pherin_clear(a);
    CHECK(pherin_error_get_code() == 0);
    pherin_destroy_context(a);
    CHECK(pherin_get_current_context() == NULL);
    pherin_destroy_context(NULL); /* ignored */

    /* No context at all: codes, never a crash. */
    CHECK_INT(pherin_clear(NULL), -1);
    /* This call works on the current context, and there is none at this point. */
    CHECK_INT(pherin_new(), -1);
    CHECK_INT(pherin_set_precision(NULL, "float"), -1);
    CHECK_INT(pherin_set_sample_rate(NULL, 44100.0), -1);
    CHECK(pherin_get_sample_rate(NULL) == 0.0);
    CHECK_INT(pherin_set_foreign_message_sender(NULL, NULL, NULL), -1);
    CHECK_INT(pherin_multi(NULL), -1);
    CHECK_INT(pherin_max_synthesis(NULL, 64, 0, 0, NULL, NULL), -1);
    CHECK_INT(pherin_message(NULL, "gain", 0, NULL), -1);
    CHECK_INT(pherin_message_raw(NULL, "gain", 0, NULL), -1);
    CHECK_INT(pherin_error_get_code_context(NULL), -1);
    /* Without a current context this answers 0, unlike the variant above, which is handed a null
       context and answers -1. */
    CHECK_INT(pherin_error_get_code(), 0);
    CHECK_INT(pherin_get_info(NULL, NULL, NULL, 0, NULL), -1);
    CHECK_INT(pherin_set_info(NULL, NULL), -1);
    CHECK_INT(pherin_run(1.0), -1);
    CHECK_INT(pherin_stop(), 0);
}

static void test_initialize(void)
{
    /* Must be a writable array: mkdtemp replaces the six X characters in place with the name it
       picked. */
    char base[] = "/tmp/pherin_capi_c_XXXXXX";
    char fresh[4096];
    char cwd_before[4096];
    char cwd_after[4096];
    const char* old_tmp = getenv("TMP");
    const char* old_tmpdir = getenv("TMPDIR");
    /* The values are copied because the pointers from getenv may no longer hold them once setenv
       or unsetenv has run. */
    char* saved_tmp = old_tmp ? strdup(old_tmp) : NULL;
    char* saved_tmpdir = old_tmpdir ? strdup(old_tmpdir) : NULL;
    Pherin_Context* ctx;

    if (mkdtemp(base) == NULL) {
        ++failed;
        fprintf(stderr, "mkdtemp failed: %s\n", strerror(errno));
        return;
    }
    CHECK(getcwd(cwd_before, sizeof cwd_before) != NULL);

    /* Four names probe the cleaning rule: files whose name starts with pherin go, so pherin_a.tmp
       and pherinB are deleted, while keep.txt and xpherin, where the word is not at the start,
       stay. */
    touch(base, "pherin_a.tmp");
    touch(base, "pherinB");
    touch(base, "keep.txt");
    touch(base, "xpherin");
    {
        /* A folder and a symbolic link with matching names must both survive, together with the
           file inside the folder: the cleaning takes plain files of the top level and does not
           descend. */
        char sub[4096], link[4096], target[4096];
        snprintf(sub, sizeof sub, "%s/pherin_dir", base);
        CHECK(mkdir(sub, 0700) == 0);
        touch(sub, "pherin_inner");
        snprintf(link, sizeof link, "%s/pherin_link", base);
        snprintf(target, sizeof target, "%s/keep.txt", base);
        CHECK(symlink(target, link) == 0);
    }

    /* Without a context: a temporary one is made and dropped again. */
    CHECK_INT(pherin_initialize(base), 0);
    CHECK(pherin_get_current_context() == NULL);
    CHECK(strcmp(output_directory, base) == 0);
    CHECK(!file_exists(base, "pherin_a.tmp"));
    CHECK(!file_exists(base, "pherinB"));
    CHECK(file_exists(base, "keep.txt"));
    CHECK(file_exists(base, "xpherin"));
    CHECK(file_exists(base, "pherin_dir"));
    CHECK(file_exists(base, "pherin_dir/pherin_inner"));
    CHECK(file_exists(base, "pherin_link"));
    /* Initializing must leave the working directory of the host process as it was. */
    CHECK(getcwd(cwd_after, sizeof cwd_after) != NULL);
    CHECK(strcmp(cwd_before, cwd_after) == 0);

    ctx = pherin_make_context();

    /* A folder that does not exist is made. */
    snprintf(fresh, sizeof fresh, "%s/made/here", base);
    /* Neither made nor here exists yet, so both levels have to be created. */
    CHECK_INT(pherin_initialize(fresh), 0);
    CHECK(pherin_get_current_context() == ctx);
    CHECK(file_exists(base, "made/here"));
    CHECK(strcmp(output_directory, fresh) == 0);

    /* No argument: the engine's own folder inside TMP, then TMPDIR; other
     * files of those folders are never touched. */
    {
        char own[8192], ownName[64], missing[8192];
        /* The engine's own folder carries the user id in its name, for example pherin-1000 for
           user 1000. */
        snprintf(ownName, sizeof ownName, "pherin-%lu", (unsigned long)getuid());
        setenv("TMP", base, 1);
        setenv("TMPDIR", fresh, 1);
        /* This file matches the cleaning rule but lies beside the engine's own folder, not in it,
           so it must stay. TMP and TMPDIR are both set here, and the folder chosen lies in TMP,
           which shows which of them comes first. */
        touch(base, "pherin_again");
        CHECK_INT(pherin_initialize(NULL), 0);
        snprintf(own, sizeof own, "%s/%s", base, ownName);
        CHECK(strcmp(output_directory, own) == 0);
        CHECK(file_exists(base, "pherin_again"));
        touch(own, "pherin_old");
        touch(own, "other");
        /* The second call finds the folder already there. It cleans the matching file out of it
           and keeps the other one. */
        CHECK_INT(pherin_initialize(NULL), 0);
        CHECK(!file_exists(own, "pherin_old"));
        CHECK(file_exists(own, "other"));
        /* With TMP gone the choice falls to TMPDIR, which names the folder fresh. */
        unsetenv("TMP");
        touch(fresh, "pherin_in_tmpdir");
        CHECK_INT(pherin_initialize(NULL), 0);
        snprintf(own, sizeof own, "%s/%s", fresh, ownName);
        CHECK(strcmp(output_directory, own) == 0);
        CHECK(file_exists(fresh, "pherin_in_tmpdir"));
        /* A temporary folder that is not there is not made. */
        snprintf(missing, sizeof missing, "%s/absent", base);
        setenv("TMPDIR", missing, 1);
        CHECK_INT(pherin_initialize(NULL), 0);
        /* Having no usable temporary folder is not an error: the call returns 0 and marks the lack
           with an empty output_directory. */
        CHECK(output_directory[0] == '\0');
        CHECK(!file_exists(base, "absent"));
        unsetenv("TMPDIR");
        /* With neither variable set no folder is chosen, and the one used earlier must not be
           cleaned in its place. */
        touch(fresh, "pherin_stays");
        CHECK_INT(pherin_initialize(NULL), 0);
        CHECK(output_directory[0] == '\0');
        CHECK(file_exists(fresh, "pherin_stays"));
    }

    /* terminate cleans the output directory when one is set. */
    CHECK_INT(pherin_initialize(fresh), 0);
    /* Written after the initialization, so that terminate is the one call that can have removed
       it. */
    touch(fresh, "pherin_late");
    CHECK_INT(pherin_terminate(), 0);
    CHECK(!file_exists(fresh, "pherin_late"));

    pherin_destroy_context(ctx);
    /* Both variables are unset by now, so a variable that was missing at the start needs no step
       of its own. */
    if (saved_tmp) setenv("TMP", saved_tmp, 1);
    if (saved_tmpdir) setenv("TMPDIR", saved_tmpdir, 1);
    free(saved_tmp);
    free(saved_tmpdir);
    /* Comes last because the folders made above all lie inside base. */
    remove_tree(base);
}

static void test_settings_and_errors(void)
{
    Pherin_Context* ctx = pherin_make_context();
    char text[512];

    CHECK_INT(pherin_clear(ctx), 0);
    /* Precision names are accepted in any mix of upper and lower case. */
    CHECK_INT(pherin_set_precision(ctx, "float"), 0);
    CHECK_INT(pherin_set_precision(ctx, "DOUBLE"), 0);
    CHECK_INT(pherin_set_precision(ctx, "Float"), 0);

    /* Empties the collected text so that the next check cannot be met by an earlier message. */
    err_text[0] = '\0';
    CHECK_INT(pherin_set_precision(ctx, "quad"), -1);
    CHECK(contains(err_text, "*** ERROR: unknown precision string 'quad'\n***\n"));
    /* The failed call leaves its code behind. Reading the code or the text does not clear it,
       which is why several queries in a row can look at the same error. */
    CHECK_INT(pherin_error_get_code(), -1);
    CHECK_INT(pherin_error_get_code_context(ctx), -1);
    CHECK_INT(pherin_error_get_string(0, text, sizeof text), 0);
    CHECK(contains(text, "unknown precision string 'quad'"));
    CHECK_INT(pherin_error_num_characters(), (long)strlen(text));
    CHECK_INT(pherin_error_get_character(0), text[0]);
    /* An index past the end of the text answers 0 instead of failing. */
    CHECK_INT(pherin_error_get_character(100000), 0);

    CHECK_INT(pherin_set_precision(ctx, NULL), -1);
    CHECK(contains(err_text, "invalid null precision string"));

    /* A successful call clears the latch and the captured text. */
    CHECK_INT(pherin_set_bit_depth(16), 0);
    CHECK_INT(pherin_error_get_code(), 0);
    /* No captured text is reported as -1, not as a length of 0. */
    CHECK_INT(pherin_error_num_characters(), -1);

    err_text[0] = '\0';
    /* The error number comes back negated, 81 as -81, and two messages are printed: the allowed
       values and the value received. */
    CHECK_INT(pherin_set_bit_depth(20), -81);
    CHECK(contains(err_text, "*** ERROR: allowed bit rates are : 8,16,24 & 32\n***\n"));
    CHECK(contains(err_text, "*** ERROR: received 20\n***\n"));
    CHECK_INT(pherin_error_get_code(), -81);

    /* The latch blocks synthesis until something clears it. */
    {
        float left[64], right[64];
        float* out[2];
        out[0] = left;
        out[1] = right;
        /* The latched -81 makes synthesis answer a plain -1. The refused call does not release the
           latch, so the second try fails in the same way, until the explicit clear. */
        CHECK_INT(pherin_max_synthesis(ctx, 64, 0, 2, NULL, out), -1);
        CHECK_INT(pherin_max_synthesis(ctx, 64, 0, 2, NULL, out), -1);
        CHECK_INT(pherin_error_clear(), 0);
        CHECK_INT(pherin_max_synthesis(ctx, 64, 0, 2, NULL, out), 0);
    }

    /* Sample rate. */
    CHECK_INT(pherin_set_sample_rate(ctx, 48000.0), 0);
    CHECK(pherin_get_sample_rate(ctx) == 48000.0);
    /* Zero, negative, huge, infinite and too small rates are all refused, 0.5 among them although
       it is positive. The last good rate, 48000, must remain after each refusal. */
    CHECK_INT(pherin_set_sample_rate(ctx, 0.0), -79);
    CHECK_INT(pherin_set_sample_rate(ctx, -44100.0), -79);
    CHECK_INT(pherin_set_sample_rate(ctx, 1e300), -79);
    CHECK_INT(pherin_set_sample_rate(ctx, 0.5), -79);
    CHECK_INT(pherin_set_sample_rate(ctx, HUGE_VAL), -79);
    CHECK(pherin_get_sample_rate(ctx) == 48000.0);
    CHECK_INT(pherin_set_sample_rate(ctx, 44100.0), 0);

    /* Message level. */
    CHECK_INT(pherin_set_message_level(5), -17);
    CHECK(contains(err_text, "bad message level (must be 0, 1, 2 or 3)"));
    /* Changes the level and then puts it back to 1. */
    CHECK_INT(pherin_set_message_level(2), 0);
    CHECK_INT(pherin_set_message_level(1), 0);

    /* Foreign message sender: data replaced, null function keeps the old one. */
    CHECK_INT(pherin_set_foreign_message_sender(ctx, &sender_calls, sender), 0);
    CHECK_INT(pherin_set_foreign_message_sender(ctx, &sender_calls, NULL), 0);

    pherin_destroy_context(ctx);
}

static void test_synthesis_and_messages(void)
{
    Pherin_Context* ctx = pherin_make_context();
    float left[256], right[256], extra[256], in0[256];
    float* out[3];
    float* in[1];
    double values[3] = {0.5, 0.25, 0.01};
    int i, block;

    out[0] = left;
    out[1] = right;
    out[2] = extra;
    in[0] = in0;
    for (i = 0; i < 256; ++i)
        in0[i] = 1.0f;

    CHECK_INT(pherin_clear(ctx), 0);
    CHECK_INT(pherin_set_precision(ctx, "float"), 0);
    CHECK_INT(pherin_set_bit_depth(16), 0);
    CHECK_INT(pherin_set_sample_rate(ctx, 44100.0), 0);
    CHECK_INT(pherin_set_foreign_message_sender(ctx, &sender_calls, sender), 0);
    CHECK_INT(pherin_multi(ctx), 0);
    CHECK_INT(pherin_get_num_output_channels(ctx), 0); /* no point output yet */

    /* Parameter messages to names nobody registered are dropped quietly. */
    CHECK_INT(pherin_message(ctx, "zeta_t01", 1, values), 0);
    CHECK_INT(pherin_message(ctx, "midi-note-on_t01", 3, values), 0);
    CHECK_INT(pherin_message(ctx, NULL, 1, values), 0);
    CHECK_INT(pherin_message(ctx, "zeta_t01", 1, NULL), 0);
    CHECK_INT(pherin_message_raw(ctx, "zeta_t01", 1, values), 0);
    CHECK_INT(pherin_error_get_code_context(ctx), 0);

    /* Runs blocks of 32, 64, 128 and 256 frames on the same context, so the block size may change
       between calls. */
    for (block = 32; block <= 256; block *= 2) {
        /* The buffers start at 7, a value the silent model cannot produce, so a written zero can
           be told from a sample that was left alone. */
        for (i = 0; i < 256; ++i) {
            left[i] = 7.0f;
            right[i] = 7.0f;
            extra[i] = 7.0f;
        }
        CHECK_INT(pherin_max_synthesis(ctx, (unsigned)block, 1, 3, in, out), 0);
        {
            int zero = 1;
            for (i = 0; i < block; ++i)
                if (left[i] != 0.0f || right[i] != 0.0f || extra[i] != 0.0f)
                    zero = 0;
            CHECK(zero); /* an empty model is silent; the extra channels are zeroed */
            /* At 256 frames left[256] would lie outside the array, so the guard sample is looked
               at for the smaller blocks. */
            if (block < 256)
                CHECK(left[block] == 7.0f); /* nothing written past the block */
        }
    }
    /* Channels without an output read as 0.0. */
    CHECK(pherin_get_output(ctx, 0) == 0.0);
    CHECK(pherin_get_output(ctx, 5) == 0.0);

    /* Bad buffers are refused with error 79 and latch. */
    CHECK_INT(pherin_max_synthesis(ctx, 64, 0, 2, NULL, NULL), -79);
    /* The buffers are valid this time, but the error of the call above still blocks the block.
       Each refusal below is therefore followed by a clear. */
    CHECK_INT(pherin_max_synthesis(ctx, 64, 0, 2, NULL, out), -1);
    CHECK_INT(pherin_clear(ctx), 0);
    {
        float* holes[2];
        /* The array itself is valid but one of its channels is null, and that is enough for a
           refusal. */
        holes[0] = left;
        holes[1] = NULL;
        CHECK_INT(pherin_max_synthesis(ctx, 64, 0, 2, NULL, holes), -79);
        CHECK_INT(pherin_clear(ctx), 0);
        /* One input channel is announced while the input array is null. */
        CHECK_INT(pherin_max_synthesis(ctx, 64, 1, 1, NULL, out), -79);
        CHECK_INT(pherin_clear(ctx), 0);
    }
    /* With zero frames and no channels there is nothing to read or write, so null arrays are
       accepted. */
    CHECK_INT(pherin_max_synthesis(ctx, 0, 0, 0, NULL, NULL), 0);

    /* Information keywords from C. */
    {
        _Pherin_Arguments* set = pherin_alloc_arguments("sd");
        _Pherin_Arguments* get = pherin_alloc_arguments("s");
        char kind = 0;
        double result[8];
        set->data[0]._string = "CLIP";
        set->data[1]._double = 0.5;
        CHECK_INT(pherin_set_info(ctx, set), 0);
        get->data[0]._string = "clip";
        CHECK_INT(pherin_get_info(ctx, &kind, result, 8, get), 0);
        CHECK(kind == 'd' && result[0] == 0.5);
        get->data[0]._string = "sample-period";
        /* The exact comparison works because the expected side is the same division, one by the
           rate set above. */
        CHECK(pherin_get_info_scalar_with_context(ctx, get) == 1.0 / 44100.0);
        /* This variant takes the current context, which is ctx here. */
        CHECK(pherin_get_info_scalar(get) == 1.0 / 44100.0);
        get->data[0]._string = "no-such-keyword";
        err_text[0] = '\0';
        CHECK_INT(pherin_get_info(ctx, &kind, result, 8, get), -1);
        CHECK(contains(err_text, "unknown keyword for info\n"));
        pherin_free_arguments(set);
        pherin_free_arguments(get);
    }

    pherin_destroy_context(ctx);
}

static void test_argument_records(void)
{
    _Pherin_Arguments* a = pherin_alloc_arguments("sid(ddd)");
    CHECK_INT(pherin_size_for_arguments("sid(ddd)"), 56);
    /* Six letters make six slots; the parentheses group the last three and take no slot. */
    CHECK_INT(pherin_number_of_arguments("sid(ddd)"), 6);
    /* The values travel as variable arguments, so each literal must already have the type its
       letter names: 3 for i, but 1.0 and not 1 for d. C would not convert them. */
    pherin_fill_arguments(a, "name", 3, 0.5, 1.0, 2.0, 3.0);
    CHECK(strcmp(a->data[0]._string, "name") == 0);
    CHECK_INT(a->data[1]._int, 3);
    CHECK(a->data[2]._double == 0.5);
    CHECK(a->data[5]._double == 3.0);
    pherin_free_arguments(a);
}

/* A mesh made, swept and read through the C API from C. */
static void test_meshes(void)
{
    Pherin_Context* ctx = pherin_make_context();
    /* Four corners of a unit square with three coordinates each, row by row. This matches the 4
       rows and 3 columns given in the record. */
    static const double square[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    _Pherin_Arguments* a = pherin_alloc_arguments("siim");
    _Pherin_Arguments* t;
    Pherin_Root* mesh;
    a->data[0]._string = (char*)"quadrilateral";
    a->data[1]._int = 4;
    a->data[2]._int = 3;
    a->data[3]._ptr = (void*)square;
    mesh = pherin_make_mesh(a);
    CHECK(mesh != NULL);
    /* The direction (0, 0, 1) stands at right angles to the square, which lies in the plane z = 0. */
    t = pherin_alloc_arguments("spi(ddd)");
    t->data[0]._string = (char*)"translation";
    t->data[1]._ptr = mesh;
    t->data[2]._int = 2;
    t->data[3]._double = 0;
    t->data[4]._double = 0;
    t->data[5]._double = 1;
    /* The same handle comes back, so the caller goes on with the mesh it already had. */
    CHECK(pherin_duplicate(t) == mesh);
    /* The record is used again with one number changed, so the column count alone causes the
       refusal. */
    a->data[2]._int = 2; /* two columns: refused */
    CHECK(pherin_make_mesh(a) == NULL);
    CHECK_INT(pherin_error_get_code(), -54);
    pherin_free_arguments(t);
    pherin_free_arguments(a);
    pherin_destroy_context(ctx);
}

int main(void)
{
    /* The redirection comes before the first context so that all later engine output is caught.
       The macros print with fprintf themselves, so their reports do not pass through collect_err. */
    pherin_redirect_stderr_to_function(collect_err);
    pherin_redirect_stdout_to_function(quiet_out);

    test_contexts();
    test_initialize();
    test_settings_and_errors();
    test_synthesis_and_messages();
    test_argument_records();
    test_meshes();

    pherin_redirect_stderr_to_function(NULL);
    pherin_redirect_stdout_to_function(NULL);
    printf("%d passed, %d failed\n", passed, failed);
    /* One failed check is enough for exit code 1. */
    return failed == 0 ? 0 : 1;
}
