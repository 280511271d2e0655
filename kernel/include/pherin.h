/* Pherin engine: C API.
 *
 * Conventions:
 * - A function that takes a context acts on it; the others act on the
 *   current context (the most recently made one).
 * - Most functions clear the context's last error on entry; pherin_make_context,
 *   pherin_initialize, pherin_message, pherin_message_raw, pherin_max_synthesis,
 *   the error getters and the console functions do not.
 * - Results are 0 or a handle on success, else the negative error code (the
 *   context's last error) or null. pherin_max_synthesis answers -1 without
 *   computing while the last error is set.
 * - Variable argument lists travel as argument records (_Pherin_Arguments): a
 *   format string with one letter per argument and one 8-byte slot per letter
 *   other than '(' and ')'. Letters: s string, i int, d double, f float,
 *   p engine handle, a nested record, c context, x foreign pointer,
 *   m matrix (written "iim": rows, columns, pointer to rows x columns doubles),
 *   ( ) group a list and take no slot.
 */
#ifndef PHERIN_H
#define PHERIN_H

#include <stdarg.h>
#include "pherin_export.h"

#ifdef __cplusplus
namespace Pherin {
class Context;
class Root;
}
typedef Pherin::Context Pherin_Context;
typedef Pherin::Root Pherin_Root;
#else
typedef struct Pherin_Context Pherin_Context;
typedef struct Pherin_Root Pherin_Root;
#endif

PHERIN_BEGIN_C

/* ------------------------------------------------------------ argument records */

typedef union _Pherin_Value {
    double _double;
    float _float;
    int _int;
    void* _ptr;
    char* _string;
} _Pherin_Value;

typedef struct _Pherin_Arguments {
    char* format; /* owned copy */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
    _Pherin_Value data[]; /* one slot per letter other than ( ) */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
} _Pherin_Arguments;

/* Host function that receives the records a model sends back. */
typedef int (*Pherin_Foreign_Sender)(void* data, _Pherin_Arguments* args);

/* A zero-filled record for the format (size 8 for a null or empty format). */
PHERIN_API _Pherin_Arguments* pherin_alloc_arguments(const char* format);
PHERIN_API void pherin_free_arguments(_Pherin_Arguments* args);
/* 8 + 8 x letters other than parentheses. */
PHERIN_API int pherin_size_for_arguments(const char* format);
PHERIN_API int pherin_number_of_arguments(const char* format);
/* Fills the slots from the values following, by the record's own format:
 * s, p, a, c, x and m take a pointer, i an int, d a double, f a double stored
 * as a float; any other letter takes a slot but no value. */
PHERIN_API void pherin_fill_arguments(_Pherin_Arguments* args, ...);
PHERIN_API void pherin_fill_arguments_valist(_Pherin_Arguments* args, const char* format, va_list values);
/* *record: an existing record, or null to allocate one for the format. */
PHERIN_API void pherin_fill_arguments_variable(void** record, const char* format, ...);
PHERIN_API void pherin_set_argument_double(_Pherin_Arguments* args, int i, double value);
PHERIN_API void pherin_set_argument_int(_Pherin_Arguments* args, int i, int value);
PHERIN_API void pherin_set_arguments_ptr(_Pherin_Arguments* args, int i, void* value);
PHERIN_API void pherin_set_arguments_string(_Pherin_Arguments* args, int i, char* value);
/* One bit per letter other than parentheses, first letter highest: 1 for 'd'. */
PHERIN_API int pherin_compute_signature(const char* format);
/* 1 when each of the first n characters is one of "()idf". */
PHERIN_API int pherin_is_numeric_arguments(const char* format, int n);
/* Writes the record to standard output, tab-separated. */
PHERIN_API void pherin_printf(_Pherin_Arguments* args);

/* ------------------------------------------------------------ contexts */

PHERIN_API Pherin_Context* pherin_make_context(void);
PHERIN_API void pherin_destroy_context(Pherin_Context* ctx);
/* Folder the session recording of a context is saved in when the context is
 * destroyed while recording (file "rec.phrn"); null or empty: the working
 * directory. 0, or -1 for a null context. */
PHERIN_API int pherin_set_script_directory(Pherin_Context* ctx, const char* directory);
PHERIN_API Pherin_Context* pherin_get_current_context(void);
/* Makes ctx the calling thread's current context (the one that calls without
 * a context argument act on). Each thread has its own current context, so a
 * host with several engines sets its own before such calls. Null clears it.
 * Returns 0. */
PHERIN_API int pherin_set_current_context(Pherin_Context* ctx);
/* Output directory: the argument, else the engine's own folder
 * "pherin-<uid>" inside $TMP, else inside $TMPDIR (made with mode 0700 when
 * that folder exists). Deletes the engine's files ("pherin*") from it, and
 * touches nothing else. */
PHERIN_API int pherin_initialize(const char* directory);
/* The output directory chosen by pherin_initialize (empty when none). */
PHERIN_API extern char output_directory[2048];
PHERIN_API int pherin_terminate(void);
PHERIN_API int pherin_clear(Pherin_Context* ctx);
PHERIN_API int pherin_new(void);

/* ------------------------------------------------------------ settings */

/* "float" or "double" (any case). */
PHERIN_API int pherin_set_precision(Pherin_Context* ctx, const char* precision);
/* 8, 16, 24 or 32 (24 at start). */
PHERIN_API int pherin_set_bit_depth(int bits);
PHERIN_API double pherin_get_sample_rate(Pherin_Context* ctx);
/* 1 Hz to 10 MHz; any other rate (not a number, infinite, 0, 1e300) is
 * refused with -79 and the old rate stays. */
PHERIN_API int pherin_set_sample_rate(Pherin_Context* ctx, double rate);
PHERIN_API int pherin_set_foreign_message_sender(Pherin_Context* ctx, void* data, Pherin_Foreign_Sender sender);
PHERIN_API int pherin_set_number_of_channels(int channels);

/* ------------------------------------------------------------ synthesis */

PHERIN_API int pherin_multi(Pherin_Context* ctx);
PHERIN_API int pherin_max_synthesis(Pherin_Context* ctx, unsigned frames, int inputs, int outputs,
                                    float** in, float** out);
PHERIN_API int pherin_run(double seconds);
PHERIN_API int pherin_stop(void);

/* Parameter messages, from any thread. */
PHERIN_API int pherin_message(Pherin_Context* ctx, const char* name, int n, const double* values);
PHERIN_API int pherin_message_raw(Pherin_Context* ctx, const char* name, int n, void* values);

/* ------------------------------------------------------------ inputs and outputs */

PHERIN_API int pherin_set_input(Pherin_Context* ctx, unsigned i, double value);
PHERIN_API int pherin_sum_input(Pherin_Context* ctx, int i, double value);
PHERIN_API int pherin_input_sum(Pherin_Context* ctx, int n, float** p);
PHERIN_API double pherin_get_output(Pherin_Context* ctx, int channel);
PHERIN_API int pherin_output_get(Pherin_Context* ctx, int n, float** p);
PHERIN_API int pherin_copy_output(Pherin_Context* ctx, float* buffer, int stride, int frames);
PHERIN_API int pherin_get_num_input_channels(Pherin_Context* ctx);
PHERIN_API int pherin_get_num_output_channels(Pherin_Context* ctx);
PHERIN_API int pherin_clear_input_output_buffers(Pherin_Context* ctx);

/* ------------------------------------------------------------ errors and console */

PHERIN_API int pherin_error_get_code(void);
PHERIN_API int pherin_error_get_code_context(Pherin_Context* ctx);
PHERIN_API int pherin_error_clear(void);
/* Standard-error text of the current context since its last error clear. */
PHERIN_API int pherin_error_get_string(int unused, char* buffer, int length);
PHERIN_API int pherin_error_get_character(int i);
PHERIN_API int pherin_error_num_characters(void);
PHERIN_API int pherin_set_message_level(int level);
PHERIN_API int pherin_set_default_message_level(Pherin_Context* ctx, int level);
/* The stream's text is handed to the function line by line (null: back to
 * the process's own stream; see pherin_redirect_stdout). */
PHERIN_API int pherin_redirect_stdout_to_function(void (*fn)(const char*));
PHERIN_API int pherin_redirect_stderr_to_function(void (*fn)(const char*));
PHERIN_API int pherin_redirect_stderr(void);
PHERIN_API int pherin_flush_stdout(void);
PHERIN_API int pherin_flush_stderr(void);

/* ------------------------------------------------------------ information keywords */

/* kind receives 'd' (number in result[0]) or 's' (text copied into result,
 * used as a buffer of length characters). */
PHERIN_API int pherin_get_info(Pherin_Context* ctx, char* kind, double* result, int length,
                               _Pherin_Arguments* args);
PHERIN_API double pherin_get_info_scalar_with_context(Pherin_Context* ctx, _Pherin_Arguments* args);
PHERIN_API double pherin_get_info_scalar(_Pherin_Arguments* args);
PHERIN_API int pherin_get_info_string(const char* keyword, Pherin_Root* handle, char* buffer, int length);
PHERIN_API int pherin_set_info(Pherin_Context* ctx, _Pherin_Arguments* args);

/* ------------------------------------------------------------ scripts */

/* The functions a script can call by name. pherin_disable_function("play")
 * (the name without its prefix) makes a replayed or direct call of
 * pherin_play, pherin_run_real_time, pherin_save_aiff or pherin_set_precision
 * record itself and do nothing further; "run" cannot be disabled.
 * "system" starts disabled: a replayed script runs shell commands only after
 * pherin_enable_function("system") (a direct pherin_system call always
 * runs). Both return 0 and leave the last error as it is. */
PHERIN_API int pherin_enable_function(const char* name);
PHERIN_API int pherin_disable_function(const char* name);
/* The context becomes the current one; the separator between values in the
 * engine's script language (',' at first). The setter returns 0, both -1 for
 * a null context. */
PHERIN_API int pherin_set_script_delimiter(Pherin_Context* ctx, char delimiter);
PHERIN_API int pherin_get_script_delimiter(Pherin_Context* ctx);
/* Script variables, the names a replayed script binds to values. The
 * handle a variable holds while its entity lives, else null. */
PHERIN_API Pherin_Root* pherin_get_named_variable(Pherin_Context* ctx, const char* name);
/* 1 when the variable holds a live entity of that kind, else 0. */
PHERIN_API int pherin_is_controller(Pherin_Context* ctx, const char* name);
PHERIN_API int pherin_is_access(Pherin_Context* ctx, const char* name);
PHERIN_API int pherin_is_simple_object(Pherin_Context* ctx, const char* name);
/* Name of variable i into buffer (no NUL when the name fills it; zeros for
 * an index out of range). 0, or -1 for a null context. */
PHERIN_API int pherin_get_namelist(Pherin_Context* ctx, int i, char* buffer, int length);
PHERIN_API int pherin_script_get_num_variables(Pherin_Context* ctx);
/* From now on the entity is recorded under name, and the recording made so
 * far shows it under that name once written out. 0; -1 when handle is no
 * live entity of the context. */
PHERIN_API int pherin_set_variable_internal_name(Pherin_Context* ctx, const char* name, Pherin_Root* handle);
/* Copies the identifier of a live entity of the context into buffer, cut to
 * fit. 0; -1 for a dead or foreign handle or no buffer. */
PHERIN_API int pherin_get_variable_internal_name(Pherin_Context* ctx, char* buffer, int length, Pherin_Root* handle);

/* Saves the context's recording to the file named by the record's first
 * value, in the recording's language (set_info "script-language": "phrn" or
 * "c"); the file is replaced in one step. 0, or -43 when it cannot be written. */
PHERIN_API int pherin_save_script(Pherin_Context* ctx, _Pherin_Arguments* args);
/* Runs a script file on the context: its last error afterwards (0 when the
 * script ran to its end), -1 when the file cannot be opened, -80 for a null
 * path. Scripts nest (a script may load another) up to 64 deep. */
PHERIN_API int pherin_load_script(Pherin_Context* ctx, const char* path);
/* Runs script text on the context, which becomes the current one: its last
 * error afterwards; 0 for a null or empty text. */
PHERIN_API int pherin_execute_script(Pherin_Context* ctx, const char* text);

/* ------------------------------------------------------------ model settings */

/* Angles of the context's make and set calls: 0 in degrees (the default),
 * 1 in radians. */
PHERIN_API int pherin_set_angle_mode(Pherin_Context* ctx, int radians);
PHERIN_API int pherin_get_angle_mode(Pherin_Context* ctx);
/* Whether access locations are taken as normalised. */
PHERIN_API int pherin_set_access_normalised(Pherin_Context* ctx, int on);
PHERIN_API int pherin_get_access_normalised(Pherin_Context* ctx);
/* Time back to 0: objects' dynamics and connections reset, controllers
 * updated. 0, or -1 for a null context. */
PHERIN_API int pherin_reset_time(Pherin_Context* ctx);
/* 1 when handle is a live entity of ctx's model, else 0. */
PHERIN_API int pherin_exists(Pherin_Context* ctx, Pherin_Root* handle);

/* ------------------------------------------------------------ numeric helpers and stubs */

PHERIN_API double pherin_round(double value);
PHERIN_API float pherin_roundf(float value);
/* -1: the solver tolerance is set with pherin_set_info "solver-tolerance". */
PHERIN_API int pherin_set_solver_tolerance(void);
/* -1: no network listening in this engine. */
PHERIN_API int pherin_listen_ip_port(int port);
/* No effect: floating-point exceptions stay masked (a trap would end the
 * host's audio thread). 0. */
PHERIN_API int pherin_enable_floating_point_exception(int on);
/* No effect; 0. */
PHERIN_API int pherin_end_instrument(void);
/* The same pointer: no conversion on this platform. */
PHERIN_API void* pherin_macho_from_cfm(void* function);
/* Prints two diagnostic lines, "bef" and "after", on the engine's output. 0. */
PHERIN_API int pherin_test(Pherin_Context* ctx, double value);

/* ------------------------------------------------------------ controllers */

/* Makes a controller in the current context from a record: kind name,
 * dimension, then the kind's arguments. Null on failure (the reason is the
 * context's last error). A dimension of more than 2^27 components is refused
 * as an allocation failure (-1 "Could not allocate for session"), as is any
 * array the engine would make of more than 1 GiB. An expression's "while"
 * loops make at most 1,000,000 passes in one run, all loops together: a run
 * that would make more ends them there and reports -1 "expression loops ran
 * more than 1000000 passes in one run" (the synthesis stops; at the first
 * run, when the controller is made, the make fails). */
PHERIN_API Pherin_Root* pherin_make_controller(_Pherin_Arguments* args);
/* Component i of a controller at once / over time seconds: 0, -133 (no live
 * entity of the calling thread's current context: a foreign pointer, an
 * entity of a cleared or destroyed model), -80 (null, or no controller), -85
 * (component out of range) or -79 (a value or time that is not a finite
 * number). */
PHERIN_API int pherin_set_value(Pherin_Root* controller, int component, double value);
PHERIN_API int pherin_set_value_time(Pherin_Root* controller, int component, double value, double time);
/* Component i of a controller's value; 0.0 on error (133, 80, 85). */
PHERIN_API double pherin_get_value(Pherin_Root* controller, int component);
/* Record: controller, then "iim" (time and values in one array of columns
 * doubles) or a time and the values; a time or value that is not a finite
 * number is refused (-79). */
PHERIN_API int pherin_set_breakpoint(_Pherin_Arguments* args);
/* Record: [context,] name, values (numbers, or "iim"); the values reach the
 * named controller at the next sample; one value more than its dimension is
 * a ramp time in seconds. */
PHERIN_API int pherin_send_message(_Pherin_Arguments* args);
/* A controller and every listener that cannot change by itself leave the
 * per-sample walk (unfreeze: come back, with all their listeners). */
PHERIN_API int pherin_freeze(Pherin_Root* handle);
PHERIN_API int pherin_unfreeze(Pherin_Root* handle);
/* Named controllers, in name order. */
PHERIN_API int pherin_num_ctrllist(Pherin_Context* ctx);
PHERIN_API int pherin_get_ctrllist(Pherin_Context* ctx, int i, char* buffer, int length);
PHERIN_API Pherin_Root* pherin_get_controller_for_message(Pherin_Context* ctx, const char* name);
/* The identifier of the controller registered under the message name,
 * copied into buffer (at most length - 1 characters and a NUL). 0, or -1
 * when there is no such controller or no buffer. */
PHERIN_API int pherin_get_controller_internal_name_for_message(Pherin_Context* ctx, char* buffer, int length,
                                                               const char* name);
/* A controller's value to a text file. Record: the path, one argument of any
 * letter (not read), then optionally a table shape "(ii)" or "(dd)" (rows,
 * columns) and optionally a comment string. 0; -1 (null or unknown handle, not
 * a controller, the file could not be created or written) or -80 (no path). */
PHERIN_API int pherin_save_controller(Pherin_Root* controller, _Pherin_Arguments* args);
/* Reads such a file into a controller, which takes the file's number of values
 * as its dimension. 0 or -1. */
PHERIN_API int pherin_load_controller(Pherin_Root* controller, const char* path);

/* ------------------------------------------------------------ expressions and music helpers */

/* The host function of a "foreign-call" controller: output from the inputs
 * (one array of doubles per input). */
typedef void (*Pherin_Foreign_Function)(double** inputs, double* output);
/* Hands the record to the context's host message function: its result, 0
 * when there is none or the context is null. */
PHERIN_API int pherin_send_foreign_message(Pherin_Context* ctx, _Pherin_Arguments* args);
/* Every foreign-call controller of the current context that calls old calls
 * replacement from now on; 0. */
PHERIN_API int pherin_replace_foreign_function(Pherin_Foreign_Function old, Pherin_Foreign_Function replacement);
/* 440 x 2^((note - 69) / 12), not rounded. */
PHERIN_API double pherin_midi_to_freq(double note);
/* 69 + the whole number nearest to 12 log2(frequency / 440) (halves away
 * from zero). */
PHERIN_API double pherin_freq_to_midi(double frequency);
/* A number in [0, 1] from the calling thread's current context's generator
 * (n / 32767 for n in 0..32767). */
PHERIN_API double pherin_normalised_random(void);

/* ------------------------------------------------------------ connections and deferred texts */

/* Makes a connection of the current context from a record: kind name
 * (pherin_make_connection_symbols, any case), then its arguments:
 * "adhere" access [access] [weight], "force" and "speed" access controller
 * [weight], "valve" reed position [lay position] acoustic-access pressure
 * density lower-pressure-area area angle width [weight] (destroying a valve
 * destroys its flow and pressure-force parts, which cannot be destroyed
 * alone). Null on failure (the reason is the context's last error; nothing
 * the call built stays behind). */
PHERIN_API Pherin_Root* pherin_make_connection(_Pherin_Arguments* args);
/* Destroys a connection: 0, or -1 for a handle that is not a live connection. */
PHERIN_API int pherin_destroy_connection(Pherin_Root* connection);
/* Texts of the context (the solver's among them) wait in a fixed queue while
 * on, instead of being written by the thread that computes: the host turns it
 * on and drains it off the synthesis thread (after each block, or from a
 * timer). Off writes what waits. 0, or -1 without a context. */
PHERIN_API int pherin_defer_texts(Pherin_Context* ctx, int on);
/* Writes the waiting texts on the calling thread: how many, -1 without a context. */
PHERIN_API int pherin_drain_texts(Pherin_Context* ctx);
/* Record: keyword, handle. "bernoulli" on a valve answers its air-flow
 * connection; anything else answers null (after error 133 when the handle is
 * no live entity of the current context). */
PHERIN_API Pherin_Root* pherin_get_pointer(_Pherin_Arguments* args);

/* ------------------------------------------------------------ objects */

/* Makes a resonating object of the current context from a record: kind name
 * (pherin_make_object_symbols, any case), then the kind's arguments; numbers
 * given for controllers become constants. Null when the kind builds nothing
 * here or on failure (the reason is the context's last error). */
PHERIN_API Pherin_Root* pherin_make_object(_Pherin_Arguments* args);
/* An access of a type ("normal", "decoded", "long", ...) on an object at a
 * location controller: null after 133 (dead handle), 80 (wrong kinds) or the
 * access's own error (7, 8, 1), leaving nothing behind. */
PHERIN_API Pherin_Root* pherin_make_access(Pherin_Root* object, Pherin_Root* location, const char* type);
/* An access on a hybrid object placed by one access on each of its parts
 * (first part, second part): null after 133 (dead handle), 80 (wrong kinds),
 * 3 (an access on no part of the hybrid; a plain object has none) or 50. The
 * three-access form checks its accesses alike; no hybrid has three parts, so
 * it answers null with error 50 once they pass. */
PHERIN_API Pherin_Root* pherin_make_access_hybrid(Pherin_Root* hybrid, Pherin_Root* first, Pherin_Root* second);
PHERIN_API Pherin_Root* pherin_make_access_tri_hybrid(Pherin_Root* hybrid, Pherin_Root* first, Pherin_Root* second,
                                                      Pherin_Root* third);
/* Record: source (access, modal object or controller), channel, gain, components. */
PHERIN_API Pherin_Root* pherin_make_point_output(_Pherin_Arguments* args);
/* Record: channel, controller (or a number). */
PHERIN_API Pherin_Root* pherin_make_point_input(_Pherin_Arguments* args);
/* Mode data; 0.0 after an error (133, 80, 126). */
PHERIN_API double pherin_get_frequency(Pherin_Root* object, unsigned mode);
PHERIN_API double pherin_get_loss(Pherin_Root* object, unsigned mode);
/* Record: object, mode (or a controller for all modes), value (a number, a
 * constant's value, or a controller attached to the mode). Answer the object. */
PHERIN_API Pherin_Root* pherin_set_frequency(_Pherin_Arguments* args);
PHERIN_API Pherin_Root* pherin_set_loss(_Pherin_Arguments* args);
PHERIN_API Pherin_Root* pherin_set_amplitude(_Pherin_Arguments* args);
/* Record: object, then groups of a mode (i) and three controllers (frequency,
 * loss, amplitude; null: none). 0 or -1. */
PHERIN_API int pherin_attach_mode_controllers(_Pherin_Arguments* args);
PHERIN_API int pherin_set_num_modes(Pherin_Root* object, int n);
PHERIN_API int pherin_compute_modes(Pherin_Root* object);
/* An object leaves the per-sample walk at rest / comes back; the last error. */
PHERIN_API int pherin_freeze_object(Pherin_Root* object);
PHERIN_API int pherin_unfreeze_object(Pherin_Root* object);
PHERIN_API int pherin_reset_objects_dynamics(Pherin_Root* object);
PHERIN_API int pherin_set_access_displacement(Pherin_Root* access, double value);
/* Record: object, physical parameter name, pitch in Hz (or a controller). */
PHERIN_API Pherin_Root* pherin_set_pitch(_Pherin_Arguments* args);
/* Record: object, rows, columns, pointer to rows x columns doubles. */
PHERIN_API Pherin_Root* pherin_set_compiled_access(_Pherin_Arguments* args);
/* Record: file name. 0, -80 (arguments) or -42 (the file could not be written). */
PHERIN_API int pherin_save_object(Pherin_Root* object, _Pherin_Arguments* args);
/* The object of a modal data file; null when it cannot be read. */
PHERIN_API Pherin_Root* pherin_create_from_file(const char* path);
/* The number of pitch parameters an object kind accepts (0 for the kinds
 * that change nothing on a pitch request), -1 for an unknown kind. The
 * second call writes the name of the parameter at index into the buffer
 * (cut to size) and answers 0; -1 for an unknown kind or index. */
PHERIN_API int pherin_get_num_allowed_pitch_parameter(const char* kind);
PHERIN_API int pherin_get_allowed_pitch_parameter(const char* kind, int index, char* buffer, int size);

/* ------------------------------------------------------------ finite-element meshes */

/* A mesh of a kind (any case) from a record: "add" (list of meshes, merged:
 * nodes within 1e-7 fuse, duplicate elements go), "copy" (mesh), "edge",
 * "quadrilateral", "tetrahedron", "hexahedra" (rows, 3 columns, the rows'
 * coordinates), "read-from-file" (name of a mesh text file), "restrict-point",
 * "restrict-edge", "restrict-quadrilateral" (mesh, node numbers from 1),
 * "restrict-plane" (mesh, normal, point; or mesh, three node numbers),
 * "restrict-line" (mesh, direction, point), "single-point" (coordinates).
 * Null on failure: 80 (wrong kinds), 133 (dead handle), 54 (not 3 columns),
 * 86 (a node number outside the mesh), -1 (unknown kind, wrong counts, no
 * mesh). */
PHERIN_API Pherin_Root* pherin_make_mesh(_Pherin_Arguments* args);
/* Moves a mesh's nodes in place (with the meshes that share them):
 * "translation" (mesh, vector), "rotation" (mesh, axis, centre, angle),
 * "homothety" (mesh, centre, factor), "reflection" (mesh, normal, point),
 * "helix" (mesh, step, centre, angle); angles in degrees unless the angle
 * mode says radians. The mesh, or null. */
PHERIN_API Pherin_Root* pherin_transform(_Pherin_Arguments* args);
/* Sweeps a mesh in place by a count of steps of a transformation (the same
 * keywords, the count after the mesh; "reflection" takes none): points become
 * beams, beams quadrilaterals, quadrilaterals bricks. The mesh, or null (79
 * for a count below 0 or one that would pass 2^31 nodes; 85 for vectors not
 * of 3 components); nothing changes on failure. */
PHERIN_API Pherin_Root* pherin_duplicate(_Pherin_Arguments* args);

/* Shows in the mesh viewer (PHERIN_MESH_VIEWER): "mesh" (mesh), "object"
 * (finite-element object at rest, its Dirichlet faces marked), "mode"
 * (object, mode from 0, frames, cycles, scale; the last three may be left
 * out: 1, 1 and 0, the automatic scale; only the object shows nothing),
 * "movie" (a recorded movie). 0; -1 (no keyword, unknown keyword, wrong
 * counts, dead mesh handle), -80 (wrong kinds) or the error of the view
 * (-126 a mode the object lacks, or the viewer's failure). */
PHERIN_API int pherin_view(_Pherin_Arguments* args);
/* Writes a mesh's text to the file named in slot 0 of the record: 0, -1 for
 * a null record or name (the last error kept), -80 (not a mesh) or -42 (the
 * file could not be written). */
PHERIN_API int pherin_save_mesh(Pherin_Root* mesh, _Pherin_Arguments* args);
/* Record: mesh or finite-element object, then 3 coordinates (a list or
 * numbers). The nearest node's number from 1; 0 when two nodes are equally
 * near or the mesh has none; -80 (kinds, dead handle), -54 (not 3 numbers). */
PHERIN_API int pherin_coordinates_to_node(_Pherin_Arguments* args);
/* Coordinate `coordinate` (from 0) of node `node` (from 1) of a mesh or an
 * object's mesh; 0.0 on failure (133 dead handle, 80 no mesh, 79 node, 6
 * coordinate). */
PHERIN_API double pherin_get_ith_node_coordinate(Pherin_Root* h, int node, int coordinate);
/* Record: mesh, then the direction's numbers (a list or numbers, possibly
 * none). A new boundary condition fixing that direction on the mesh's
 * nodes, or null (79 first not a pointer, 133 not a live mesh). Keeps the
 * last error of earlier calls when it succeeds. */
PHERIN_API Pherin_Root* pherin_make_boundary_condition(_Pherin_Arguments* args);
/* Materials are not made through the C API: null, last error -1. */
PHERIN_API Pherin_Root* pherin_make_material(_Pherin_Arguments* args);
/* A controller of the object's point count holding 1 / (nodes x unknowns
 * per node) at every unknown of the sub-mesh's nodes, 0 elsewhere; null
 * after 133 (handles) or 86 (a sub-mesh node the object does not have, or
 * an object mesh without elements). */
PHERIN_API Pherin_Root* pherin_make_decoded_controller_from_sub_mesh(Pherin_Root* object, Pherin_Root* subMesh);

/* ------------------------------------------------------------ library */

/* Version text of the engine library. */
PHERIN_API const char* pherin_library_version(void);

/* ------------------------------------------------------------ console */

/* The console hands a writer whole lines: each thread's unfinished line waits
 * until its line end (a run of line ends gives one). Standard output to the
 * console plug-in "apple_event"; without it (reported as a missing plug-in)
 * standard output is captured. */
PHERIN_API int pherin_redirect_stdout(void);
/* Standard output is kept in memory from now on (until a writer is set). */
PHERIN_API int pherin_capture_stdout(void);
/* Copies the captured standard output (at most length - 1 characters and a
 * terminator; buffer may be null) and answers its whole length. */
PHERIN_API int pherin_stdout_get_string(char* buffer, int length);
PHERIN_API int pherin_stdout_clear(void);
/* Every line end is written CR LF from now on. */
PHERIN_API int pherin_enable_alternative_cr(void);

/* ------------------------------------------------------------ plug-ins */

/* Engine plug-ins are "<name>.so" files found in the folders of PHERIN_PATH
 * (absolute ones, ':' between them), in the folder "plug-ins" beside this
 * library, and in one folder fixed when it was built; files (and folders)
 * others may write are skipped. The address of a plug-in's function, loading
 * it on first use: null after a report (error 112 and the folders searched;
 * -1 when the plug-in lacks the function). */
PHERIN_API void* pherin_find_plugin_function(const char* plugin, const char* function);
/* Reads the plug-in search path again (after PHERIN_PATH changed). */
PHERIN_API int pherin_dynamic_load_manager_update(void);
/* Unloads every plug-in and empties the search path until the next update. */
PHERIN_API int pherin_unload_all_dynamic_librairies(void);
/* The system loader under the engine's names (the mode is not used: every
 * library is bound at once, its names kept to itself). pherin_dlclose
 * answers 0 on success; pherin_dlerror the loader's last error text. */
PHERIN_API void* pherin_dlopen(const char* file, int mode);
PHERIN_API void* pherin_dlsym(void* handle, const char* symbol);
PHERIN_API int pherin_dlclose(void* handle);
PHERIN_API const char* pherin_dlerror(void);

/* ------------------------------------------------------------ files */

/* A host's opener: the bytes of the named file in a buffer from malloc (the
 * engine frees it) and their number; 0 on success. While one is installed
 * the engine reads every data file through it (from a private copy that no
 * name outlives) and refuses to write data files. Null removes it. */
typedef int (*Pherin_Foreign_Reader)(const char* name, void** data, unsigned long* size);
PHERIN_API int pherin_set_foreign_file_reader(void* unused, Pherin_Foreign_Reader reader);

/* ------------------------------------------------------------ sound files and sound output */

/* The current context's output as an AIFF file at the bit depth, its peak
 * at full scale / 1.2 (the path is the record's first argument, used as it
 * stands): 0; -1 for a missing path, a silent output (error 90 "empty
 * sound", no file) or a failed write (an earlier file of the name stays). */
PHERIN_API int pherin_save_aiff(Pherin_Context* ctx, _Pherin_Arguments* args);
/* The output as raw interleaved native floats: 0, or -1. */
PHERIN_API int pherin_save_float(Pherin_Context* ctx, _Pherin_Arguments* args);
/* The folder of sound files ("%name" and "~name" resolve against it;
 * "./sound" after pherin_initialize). Null: -79 "no directory given"; an
 * empty text: -1. Answers the last error. */
PHERIN_API int pherin_set_sound_directory(const char* dir);
/* The folder of MIDI files ("%name" resolves against it; empty at start).
 * Null: -79 "no directory given"; an empty text: -1. */
PHERIN_API int pherin_set_midi_directory(const char* dir);
/* A text chunk appended behind what the file holds, and the first one found
 * again (1 and *text a copy to free(), else 0 and null). */
PHERIN_API int add_text_to_aiff_file(const char* path, const char* text);
PHERIN_API int get_text_from_aiff_file(const char* path, char** text);
/* Plays the computed output through the audio plug-in "sound" (normalised
 * while auto-normalisation is on): 0, or -1 after a report. */
PHERIN_API int pherin_play(void);
/* Runs the current context in real time through the audio plug-in for the
 * record's first value in seconds (none, or a negative one: until
 * pherin_stop from another thread), the caller's thread waiting. Answers
 * the last error: -1 without the plug-in, -80 "could not coerce to real". */
PHERIN_API int pherin_run_real_time(_Pherin_Arguments* args);
/* The plug-in's devices: their number (-1 without the plug-in), a device's
 * name copied into the buffer (0; -1 for an unknown device) and its channel
 * limits (-1 for an unknown device). The setters ignore a device without
 * channels of that direction and always answer 0. */
PHERIN_API int pherin_get_num_devices(void);
PHERIN_API int pherin_get_device_name(int i, char* buffer, int length);
PHERIN_API int pherin_get_device_max_inputs(int i);
PHERIN_API int pherin_get_device_max_outputs(int i);
PHERIN_API int pherin_set_input_device(int i);
PHERIN_API int pherin_set_output_device(int i);

/* ------------------------------------------------------------ plots */

/* A plot of the current context (deleted by its clear). */
PHERIN_API Pherin_Root* pherin_make_plot(void);
/* Record: plot, label, controller [, element]: a trace of that element of
 * the controller's value, one sample per computed sample. 0; -1 after a
 * report; -11 for an element past the controller's dimension. */
PHERIN_API int pherin_plot_value(_Pherin_Arguments* args);
/* Record: plot, title [, xy (an int: trace 1 against trace 0), xmin, xmax,
 * ymin, ymax]: shows the plot through the plug-in "plot" (a PNG file) or,
 * with "remote-plotter" on, as a dump file for the plotter program; default
 * bounds from the traces. Answers the last error ("could not load plugin
 * for plot\n": -1; "error in external plot\n" for the plug-in's failure). */
PHERIN_API int pherin_plot(_Pherin_Arguments* args);
/* The function handed to the plot plug-in with each plot (null: -79). */
PHERIN_API int pherin_set_window_ownershiper(int (*owner)(void*));
/* Has no effect on this platform; 0. */
PHERIN_API int pherin_set_external_plotter(int which);

/* ------------------------------------------------------------ environment, shell and processes */

/* The working directory into buffer: 0, or -1 (null buffer, too small). */
PHERIN_API int pherin_getcwd(char* buffer, int size);
/* 0, or -1 after a report with the system's reason. */
PHERIN_API int pherin_chdir(const char* path);
/* "NAME=value": sets NAME, or appends ":value" to its value when it has one.
 * 0; -1 for null, no '=', an empty name, a name over 127 characters or a
 * text over 2,047. */
PHERIN_API int pherin_addenv(const char* text);
/* Runs command through /bin/sh. With a '&' outside quoted parts (a quoted
 * part opens and closes with two single quotes) it is left to run; otherwise
 * its standard output is printed line by line as raw engine text. 0, or -1
 * after a report. */
PHERIN_API int pherin_system(Pherin_Context* ctx, const char* command);
/* Child processes would go through the "spawner" program, which this engine
 * does not ship: from now on they are refused with a report. */
PHERIN_API int pherin_enable_alternative_shell(void);
/* Where an application is (the "process" plug-in's answer when installed,
 * else an absolute name as it is or the first absolute folder of PATH that
 * holds it): 0, or -1. */
PHERIN_API int pherin_find_application_path(const char* name, const char* bundle, char* buffer, int size);
/* The engine's version text: 0, or -1 (null buffer, too small). */
PHERIN_API int pherin_get_version(char* buffer, int size);
/* 1 while the last child process the engine started (a viewer) runs. */
PHERIN_API int pherin_is_visualiser_running(void);

/* ------------------------------------------------------------ threads, clocks and runs */

/* The calling thread to real-time priority (first-in first-out, the highest
 * level but one); the flag and numbers are not used. 0, or -1 when the
 * system refuses. */
PHERIN_API int pherin_set_real_time_policy(int flag, double a, double b, double c);
struct timeval;
struct timezone;
/* The system clock (and time zone) in gettimeofday's form; 0. */
PHERIN_API int pherin_gettimeofday(struct timeval* time, struct timezone* zone);
/* Called after a timed run of the current context was interrupted. */
PHERIN_API int pherin_set_stopper(void (*stopper)(void));
/* Called while long runs go, so the host can redraw. */
PHERIN_API int pherin_set_refresher(void (*refresher)(void));

/* ------------------------------------------------------------ progress display (current context) */

PHERIN_API int pherin_enable_progress_bar(void);
PHERIN_API int pherin_disable_progress_bar(void);
/* The external progress program (on), or back to the plug-in window or the
 * command line (off: "quit" is sent and the pipes closed). */
PHERIN_API int pherin_enable_remote_progress_bar(void);
PHERIN_API int pherin_disable_remote_progress_bar(void);
PHERIN_API int pherin_enable_progress_bar_text_view(void);
PHERIN_API int pherin_disable_progress_bar_text_view(void);
/* Connects the external progress program over two named pipes the host made
 * (the engine writes to the first, reads the second): 0, or -1 after a
 * report (a path that is not a named pipe is refused). */
PHERIN_API int pherin_open_named_pipes_for_progress_bar(const char* writePath, const char* readPath);
PHERIN_API int pherin_set_front_pid_for_progress_bar(int pid);
/* The source-file path the progress program sent, when it fits the buffer
 * (else the buffer is left as it is): 0, or -1 without a context or buffer. */
PHERIN_API int pherin_get_source_file_path(char* buffer, int size);

PHERIN_END_C

#endif
