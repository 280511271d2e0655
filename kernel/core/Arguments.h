// Argument records: checking and converting a record's slots against a
// keyword's signature, and writing records as script text.
//
// Signature language: the record letters (s i d f p a c x m, groups in
// parentheses) plus '.' (the arguments from here on are optional) and '*'
// (one argument taken without a check). A signature is reused from its start
// when the argument list is longer than it.
//
// What the checker needs of the engine (is a handle alive, make a constant
// controller, a handle's script name) comes through ArgumentServices, which
// the C API layer installs; tests may install their own.
#ifndef PHERIN_CORE_ARGUMENTS_H
#define PHERIN_CORE_ARGUMENTS_H

#include <cstddef>
#include <iosfwd>
#include <string>

#include "pherin.h"

namespace Pherin {

class Context;
class ErrorManager;

struct ArgumentServices {
    // The error manager of a context (null context: none).
    ErrorManager* (*errors)(Context* ctx) = nullptr;
    // Whether handle is a live entity of ctx.
    bool (*exists)(Context* ctx, const void* handle) = nullptr;
    // A new constant controller of n components in ctx; null on failure.
    void* (*makeConstant)(Context* ctx, const double* values, int n) = nullptr;
    // The script name of a handle known to the current context; null when
    // the current context does not know it.
    const char* (*identifier)(const void* handle) = nullptr;
};

// Installs the services (process-wide); returns the previous ones.
PHERIN_API ArgumentServices setArgumentServices(const ArgumentServices& services) noexcept;
PHERIN_API const ArgumentServices& argumentServices() noexcept;

// Slot i of a record.
inline _Pherin_Value* argumentSlots(_Pherin_Arguments* args) noexcept { return args->data; }

// Checks and converts the slots described by actual against signature,
// rewriting the letters of actual. Returns the number of slots covered, or
// -1 after a report through ctx's error manager (no report when quiet is
// set, except for a dead handle, error 133). length != 0 stops the walk after
// that many letters. A group of numbers where the signature wants 'p'
// becomes a constant controller (one slot); where it wants "iim", the three
// slots rows = 1, columns = n and an array of the n values (kept until the
// library unloads). Either rewrite shortens the format and moves the later
// slots down.
PHERIN_API int pherin_coerce_values(Context* ctx, void* slots, char* actual, const char* signature, int depth, int length,
                         bool quiet);

// Writes the record in script syntax, arguments separated by the delimiter
// and a space.
PHERIN_API void pherin_printf_arguments(const _Pherin_Arguments* args, int delimiter, std::ostream& out);
// A number as the script language writes it: six significant digits, the
// shortest of plain and exponent form (like %g in the "C" locale).
PHERIN_API void writeScriptNumber(std::ostream& out, double v);
// An integer in decimal, without the host locale's grouping.
PHERIN_API void writeScriptInt(std::ostream& out, long long v);
// A pointer that is no entity of the current context: "0x" and lowercase hex.
PHERIN_API void writePointer(std::ostream& out, const void* p);
// Letters other than parentheses in f[from, to).
PHERIN_API int letterCountRange(const char* f, std::size_t from, std::size_t to) noexcept;

// ---- record helpers that make engine values (defined with the C API)

class Controller;
class Root;
class Vector;
class DoubleVector;
class DoubleMatrix;

// Argument i as a controller: an 'i' is first turned into 'd'; a 'd' becomes
// a new constant controller stored in the slot (letter 'p'); any other
// letter: the slot taken as a controller as it stands. Null when a constant
// cannot be made.
PHERIN_API Controller* pherin_argument_to_controller(_Pherin_Arguments* args, int i);
// The numbers of the format's first parenthesised group (without
// parentheses: its leading run of 'i', 'f' and 'd') as a new vector of the
// current context's precision / as a new double vector; the group's letters
// become 'd'. Null when there is no such run or no current context.
PHERIN_API Vector* pherin_arguments_to_vector(char* format, void* slots);
PHERIN_API DoubleVector* pherin_arguments_to_double_vector(char* format, void* slots);
// A new double matrix with one row per '(' of the format and as many
// columns as its first group has letters, filled row by row from
// consecutive number slots; null when the slots do not hold that many numbers.
PHERIN_API DoubleMatrix* pherin_arguments_to_matrix(char* format, void* slots);
// With angles in degrees (the default) a new controller of c times pi/180;
// with angles in radians c itself.
PHERIN_API Controller* pherin_adapt_angle_controller(Root* c);
// A record in C. Form 0, statements that rebuild it in the record named arg
// (a matrix first as a static array, a nested record's values in place);
// form 1, the values as a call's arguments (handles as var->identifier, the
// context as context). Answers the slot index after the last value, counting
// from firstSlot.
PHERIN_API int pherin_printf_arguments_c_style(const _Pherin_Arguments* args, int delimiter, int form, std::ostream& out,
                                               int firstSlot = 0);
// The format a record has in C statement form (nested records in place).
PHERIN_API std::string cStatementFormat(const _Pherin_Arguments* args);
// Text reduced to a C identifier: letters, digits and '_'.
PHERIN_API std::string cIdentifier(const std::string& text);

// Converts a double to int by truncation, saturating at the int range (NaN
// gives 0).
PHERIN_API int truncateToInt(double value) noexcept;

} // namespace Pherin

#endif
