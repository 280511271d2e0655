/* Replays an engine script (a recorded session, or one written by hand) on a
 * fresh context and exits with the context's last error: 0 when the script
 * ran to its end. */
#include <stdio.h>
#include <string.h>

#include "pherin.h"

/* Parses the command line, makes one engine context current, loads the script on it and turns the
   engine's code into an exit status. When a recording is wanted, it is switched on before the load
   and saved after it, while the context still exists. */
static const char usage[] =
    "usage: pherin-script [--record OUT] [--language phrn|c] FILE\n"
    "  Runs the script FILE on a fresh engine context; the exit status is the\n"
    "  engine's last error made positive (0: the script ran to its end).\n"
    "  --record OUT   records the replay and saves it to OUT\n"
    "  --language L   the language of that recording (phrn, the default, or c)\n";

/* The second letter of format picks the value sent with the keyword: 'i' sends number, anything
   else sends text, and the other one is ignored. Returns -1 when the argument block cannot be
   allocated, else the engine's code. */
static int set_info(Pherin_Context* ctx, const char* format, const char* keyword, int number, const char* text)
{
    _Pherin_Arguments* args = pherin_alloc_arguments(format);
    int code;
    if (args == NULL)
        return -1;
    args->data[0]._string = (char*)keyword;
    if (format[1] == 'i')
        args->data[1]._int = number;
    else
        args->data[1]._string = (char*)text;
    code = pherin_set_info(ctx, args);
    pherin_free_arguments(args);
    return code;
}

int main(int argc, char** argv)
{
    const char* file = NULL;
    const char* record = NULL;
    const char* language = "phrn";
    Pherin_Context* ctx;
    int i, code;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        /* An option given as the last word has no value, so it falls through to the '-' branch and
           is refused. */
        if (strcmp(argv[i], "--record") == 0 && i + 1 < argc)
            record = argv[++i];
        else if (strcmp(argv[i], "--language") == 0 && i + 1 < argc)
            language = argv[++i];
        else if (argv[i][0] == '-' || file != NULL) {
            fprintf(stderr, "pherin-script: unexpected argument '%s'\n%s", argv[i], usage);
            return 2;
        } else
            file = argv[i];
    }
    if (file == NULL) {
        fputs(usage, stderr);
        return 2;
    }
    ctx = pherin_make_context();
    if (ctx == NULL) {
        fprintf(stderr, "pherin-script: could not make an engine context\n");
        return 1;
    }
    pherin_set_current_context(ctx);
    if (record != NULL) {
        /* The language goes first; if it is refused, || stops before recording is switched on. */
        if (set_info(ctx, "ss", "script-language", 0, language) != 0 || set_info(ctx, "si", "record", 1, NULL) != 0) {
            fprintf(stderr, "pherin-script: unknown script language '%s'\n", language);
            pherin_destroy_context(ctx);
            return 2;
        }
    }
    code = pherin_load_script(ctx, file);
    /* No early return here: a script that stopped part way still has its recording saved. */
    if (code != 0)
        fprintf(stderr, "pherin-script: %s stopped with engine error %d\n", file, code);
    if (record != NULL) {
        _Pherin_Arguments* args = pherin_alloc_arguments("s");
        /* Stays -1 if the allocation fails, so that counts as a failed save. */
        int saved = -1;
        if (args != NULL) {
            args->data[0]._string = (char*)record;
            saved = pherin_save_script(ctx, args);
            pherin_free_arguments(args);
        }
        if (saved != 0) {
            fprintf(stderr, "pherin-script: could not save the recording to %s\n", record);
            /* The script's own error takes precedence over a failed save. */
            if (code == 0)
                code = saved;
        }
        set_info(ctx, "si", "record", 0, NULL); /* no second copy as rec.phrn */
    }
    pherin_destroy_context(ctx);
    /* Capped because POSIX keeps only the low eight bits: -3 exits with 3, while -256 gives 255
       instead of wrapping to 0, which would read as success. */
    return code < 0 ? (-code > 255 ? 255 : -code) : code;
}
