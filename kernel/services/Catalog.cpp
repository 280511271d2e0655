// The function catalogue and its typed callers.
#include "services/Catalog.h"

#include "core/Arguments.h"
#include "core/Context.h"
#include "core/Errors.h"

#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace Pherin {
namespace {

// The parameter letter of a declared parameter type.
template <class T> constexpr char letterOf()
{
    // The order of the tests matters: the context, the record and the strings are pointers too, so
    // they must be recognised before the general pointer test turns them into 'p'. The '?' at the
    // end is a letter no row uses, so a parameter of an unlisted type, such as a float, makes the
    // static_assert of its row fail.
    if constexpr (std::is_same_v<T, Pherin_Context*>)
        return 'c';
    else if constexpr (std::is_same_v<T, _Pherin_Arguments*>)
        return 'a';
    else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return 's';
    else if constexpr (std::is_pointer_v<T>)
        return 'p';
    else if constexpr (std::is_same_v<T, double>)
        return 'd';
    else if constexpr (std::is_integral_v<T>)
        return 'i';
    else
        return '?';
}

// Must agree with the branches of Signature::call: the letter given here tells execute which field
// of CallResult holds the answer.
template <class R> constexpr char resultOf()
{
    if constexpr (std::is_same_v<R, double>)
        return 'd';
    else if constexpr (std::is_pointer_v<R>)
        return 'p';
    else
        return 'i'; // int, or nothing (answered as 0)
}

// Reads one slot as the C++ type of the parameter it is meant for. Nothing in a slot is checked
// here, so the record must already have been brought to the row's letters.
template <class T> T slotAs(const _Pherin_Value& v)
{
    // Strings come first because they have a field of their own. Function pointers need a separate
    // branch because a static_cast cannot turn a void* into one.
    if constexpr (std::is_same_v<T, char*> || std::is_same_v<T, const char*>)
        return v._string;
    else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>)
        return reinterpret_cast<T>(v._ptr);
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(v._ptr);
    else if constexpr (std::is_same_v<T, double>)
        return v._double;
    else
        return static_cast<T>(v._int);
}

// The answer of one call. Signature::call writes only the field that belongs to the result type,
// and the others keep their zero values.
struct CallResult {
    int i = 0;
    void* p = nullptr;
    double d = 0.0;
};

using Invoker = void (*)(const _Pherin_Value* slots, CallResult& out);

// What the compiler knows of a function's declaration, in the form the table uses: its parameter
// letters, its parameter count and a call that unpacks slots. A function taking a context and a
// double gives the letters "cd" and arity 2.
template <class R, class... A> struct Signature {
    // The extra element ends the letters like a C string and keeps the array from having no
    // elements when there are no parameters.
    static constexpr char letters[sizeof...(A) + 1] = {letterOf<A>()..., '\0'};
    static constexpr int arity = static_cast<int>(sizeof...(A));

    // Whether a row's format and result kind describe this declaration. A
    // row letter 'p' takes any pointer; an empty row format may stand for a
    // function of the context alone (it is called with the current one).
    static constexpr bool fits(const char* format, char kind)
    {
        // The result is compared first, as a wrong kind would make execute read a CallResult field
        // that was never written.
        if (kind != resultOf<R>())
            return false;
        int n = 0;
        while (format[n] != '\0')
            ++n;
        // For an empty format execute puts the current context in slot 0. A function without
        // parameters never looks at that slot, and one taking the context finds it there, so these
        // are the two declarations allowed.
        if (n == 0)
            return arity == 0 || (arity == 1 && letters[0] == 'c');
        if (n != arity)
            return false;
        for (int k = 0; k < n; ++k) {
            const char want = format[k];
            const char have = letters[k];
            // A 'p' in the row accepts the four pointer letters but not 'd' or 'i', so a number
            // can never stand where the function wants an address. The other letters must match
            // exactly: a row's 'c' is refused for a parameter that is some other pointer.
            if (want == 'p' ? !(have == 'p' || have == 'c' || have == 's' || have == 'a') : want != have)
                return false;
        }
        return true;
    }

    // Whether every parameter a row's 'p' stands for is an engine handle:
    // a script can give only live entities there, so a row whose 'p' is a
    // context, a value buffer or a host function is not called from a script.
    static constexpr bool handlesOnly(const char* format)
    {
        // One pointer level and any const are stripped before the comparison, so const
        // Pherin_Root* counts as a handle and Pherin_Root** does not. The closing false keeps the
        // array valid for a function without parameters.
        constexpr bool isRoot[sizeof...(A) + 1] = {
            std::is_same_v<std::remove_cv_t<std::remove_pointer_t<A>>, Pherin_Root>..., false};
        int n = 0;
        while (format[n] != '\0')
            ++n;
        // Only the 'p' letters are looked at: a context declared under the letter 'c' does not
        // count against the row. The arity bound keeps the index within the parameters should the
        // format be longer.
        for (int k = 0; k < n && k < arity; ++k)
            if (format[k] == 'p' && !isRoot[k])
                return false;
        return true;
    }

    template <auto F, std::size_t... I> static void call(const _Pherin_Value* slots, CallResult& out, std::index_sequence<I...>)
    {
        if constexpr (std::is_void_v<R>) {
            F(slotAs<A>(slots[I])...);
            out.i = 0;
        } else if constexpr (std::is_same_v<R, double>) {
            out.d = F(slotAs<A>(slots[I])...);
        } else if constexpr (std::is_pointer_v<R>) {
            // The answer travels as a plain void*, so a const on the returned pointer is removed
            // here.
            out.p = const_cast<void*>(static_cast<const void*>(F(slotAs<A>(slots[I])...)));
        } else {
            out.i = static_cast<int>(F(slotAs<A>(slots[I])...));
        }
    }
};

// Takes a function pointer type apart into result and parameters. Only the two specialisations
// have a body, so anything but a plain function pointer fails to compile.
template <class T> struct Declared;
template <class R, class... A> struct Declared<R (*)(A...)> : Signature<R, A...> {};
// Since C++17 noexcept is part of a function's type, so functions declared with it need this
// second pattern.
template <class R, class... A> struct Declared<R (*)(A...) noexcept> : Signature<R, A...> {};

// Gives every function the same outward type, Invoker, whatever its parameters are. That is what
// lets callers of very different functions sit in one array.
template <auto F> void invoke(const _Pherin_Value* slots, CallResult& out)
{
    using D = Declared<decltype(F)>;
    D::template call<F>(slots, out, std::make_index_sequence<static_cast<std::size_t>(D::arity)>{});
}

template <auto F> constexpr int arityOf() { return Declared<decltype(F)>::arity; }

// Stand-ins for the functions this engine does not have yet: each has an
// address of its own (the table is searched by function too) and is never
// called through the table.
template <int Row> int notBuilt()
{
    // A static of its own, read through volatile, makes the body of each instance differ, so a
    // linker that merges identical functions has no ground to give two rows one address.
    static volatile int row = Row;
    return row;
}

// The part of a row that stays private to this source: how to call the function and what to check
// before. kCallers and Catalog::data are filled from the same row list, so one index serves both.
struct Caller {
    Invoker invoke;
    int arity;
    bool built;
    // Worked out at compile time from the declaration, because the letter 'p' in the format cannot
    // tell a handle from another pointer.
    bool handlesOnly;
};

// The rows: index, function name (without its prefix), code, format, result
// kind. BUILT rows name a function of the engine; LATER rows one it does not
// have yet; NONE is the row without a function.
#define PHERIN_CATALOG_ROWS(BUILT, LATER, NONE)                                                         \
    BUILT(0, new, "new ", "", 'i')                                                                     \
    BUILT(1, clear, "clr ", "", 'i')                                                                   \
    BUILT(2, make_boundary_condition, "mbcd", "a", 'p')                                                \
    BUILT(3, make_object, "mobj", "a", 'p')                                                            \
    BUILT(4, make_controller, "mctr", "a", 'p')                                                        \
    BUILT(5, make_access, "macc", "pps", 'p')                                                          \
    BUILT(6, make_access_hybrid, "mach", "ppp", 'p')                                                   \
    BUILT(7, make_access_tri_hybrid, "math", "pppp", 'p')                                              \
    BUILT(8, make_point_output, "mpot", "a", 'p')                                                      \
    BUILT(9, make_point_input, "mpin", "a", 'p')                                                       \
    BUILT(10, freeze_object, "fobj", "p", 'i')                                                         \
    BUILT(11, unfreeze_object, "uobj", "p", 'i')                                                       \
    BUILT(12, freeze, "frez", "p", 'i')                                                                \
    BUILT(13, unfreeze, "unfr", "p", 'i')                                                              \
    BUILT(14, reset_objects_dynamics, "rody", "p", 'i')                                                \
    BUILT(15, set_access_displacement, "sacd", "pd", 'i')                                              \
    BUILT(16, set_frequency, "sfrq", "a", 'p')                                                         \
    BUILT(17, set_loss, "slss", "a", 'p')                                                              \
    BUILT(18, set_amplitude, "samp", "a", 'p')                                                         \
    BUILT(19, compute_modes, "cmod", "p", 'i')                                                         \
    BUILT(20, save_object, "sobj", "pa", 'i')                                                          \
    BUILT(21, set_pitch, "apit", "a", 'p')                                                             \
    BUILT(22, make_connection, "mcnc", "a", 'p')                                                       \
    BUILT(23, destroy_connection, "dcnc", "p", 'i')                                                    \
    BUILT(24, set_breakpoint, "sbkp", "a", 'i')                                                        \
    BUILT(25, run, "run ", "d", 'i')                                                                   \
    BUILT(26, run_real_time, "rrlt", "a", 'i')                                                         \
    BUILT(27, play, "play", "", 'i')                                                                   \
    BUILT(28, set_bit_depth, "sbdp", "i", 'i')                                                         \
    BUILT(29, listen_ip_port, "lipp", "i", 'i')                                                        \
    BUILT(30, set_compiled_access, "scac", "a", 'p')                                                   \
    BUILT(31, set_message_level, "smlv", "i", 'i')                                                     \
    BUILT(32, attach_mode_controllers, "amco", "a", 'i')                                               \
    BUILT(33, save_aiff, "ssai", "ca", 'i')                                                            \
    BUILT(34, save_float, "ssai", "ca", 'i')                                                           \
    BUILT(35, stop, "stop", "", 'i')                                                                   \
    BUILT(36, set_number_of_channels, "snoc", "i", 'i')                                                \
    BUILT(37, get_info_scalar, "gisc", "a", 'd')                                                       \
    BUILT(38, get_info, "geti", "pppip", 'i')                                                          \
    BUILT(39, set_sample_rate, "ssrt", "cd", 'i')                                                      \
    BUILT(40, getcwd, "mcwd", "si", 'i')                                                               \
    BUILT(41, message, "msms", "csip", 'i')                                                            \
    BUILT(42, send_message, "mcwd", "a", 'i')                                                          \
    BUILT(43, send_foreign_message, "msfm", "ca", 'i')                                                 \
    BUILT(44, set_foreign_message_sender, "sfms", "cpp", 'i')                                          \
    BUILT(45, printf, "prin", "a", 'i')                                                                \
    NONE(46, set_number_of_input_channels, "msni", "i", 'i')                                           \
    BUILT(47, load_script, "ldsc", "cs", 'i')                                                          \
    BUILT(48, save_script, "svsc", "ca", 'i')                                                          \
    BUILT(49, execute_script, "exsc", "ps", 'i')                                                       \
    BUILT(50, reset_objects_dynamics, "rody", "p", 'i')                                                \
    BUILT(51, multi, "mult", "c", 'i')                                                                 \
    BUILT(52, enable_progress_bar, "mepb", "", 'i')                                                    \
    BUILT(53, disable_progress_bar, "mdpb", "", 'i')                                                   \
    BUILT(54, enable_remote_progress_bar, "merp", "", 'i')                                             \
    BUILT(55, disable_remote_progress_bar, "mdrp", "", 'i')                                            \
    BUILT(56, enable_progress_bar_text_view, "eptv", "", 'i')                                          \
    BUILT(57, disable_progress_bar_text_view, "dptv", "", 'i')                                         \
    BUILT(58, open_named_pipes_for_progress_bar, "onpp", "ss", 'i')                                    \
    BUILT(59, enable_alternative_shell, "meas", "", 'i')                                               \
    BUILT(60, set_angle_mode, "stam", "ci", 'i')                                                       \
    BUILT(61, get_angle_mode, "gtam", "c", 'i')                                                        \
    BUILT(62, set_precision, "svpr", "cs", 'i')                                                        \
    BUILT(63, test, "test", "cd", 'i')                                                                 \
    BUILT(64, save_controller, "scnt", "pa", 'i')                                                      \
    BUILT(65, load_controller, "lcnt", "ps", 'i')                                                      \
    BUILT(66, set_value, "lcnt", "pid", 'i')                                                           \
    BUILT(67, enable_floating_point_exception, "efex", "i", 'i')                                       \
    BUILT(68, set_input_device, "sidv", "i", 'i')                                                      \
    BUILT(69, set_output_device, "sodv", "i", 'i')                                                     \
    BUILT(70, end_instrument, "mei ", "", 'i')                                                         \
    BUILT(71, reset_time, "mrst", "c", 'i')                                                            \
    BUILT(72, system, "msys", "cs", 'i')                                                               \
    BUILT(73, make_material, "mdom", "a", 'p')                                                         \
    BUILT(74, set_info, "sinf", "ca", 'i')                                                             \
    BUILT(75, make_decoded_controller_from_sub_mesh, "mmdc", "pp", 'p')                                \
    BUILT(76, get_pointer, "gtpt", "a", 'p')

// Each built row's declaration matches its format and result kind.
#define PHERIN_CHECK_BUILT(index, fn, code, format, kind)                                               \
    static_assert(Declared<decltype(&pherin_##fn)>::fits(format, kind),                                \
                  "the catalogue row of pherin_" #fn " does not match its declaration");
// Rows that are not built have no declaration to compare, so they expand to nothing here.
#define PHERIN_CHECK_NONE(index, fn, code, format, kind)
// Expands to one static_assert per built row. A changed signature or a mistyped format therefore
// stops the build instead of passing wrong values at run time.
PHERIN_CATALOG_ROWS(PHERIN_CHECK_BUILT, PHERIN_CHECK_NONE, PHERIN_CHECK_NONE)

#define PHERIN_CALLER_BUILT(index, fn, code, format, kind)                                              \
    Caller{&invoke<&pherin_##fn>, arityOf<&pherin_##fn>(), true,                                          \
           Declared<decltype(&pherin_##fn)>::handlesOnly(format)},
#define PHERIN_CALLER_OTHER(index, fn, code, format, kind) Caller{nullptr, 0, false, true},
const Caller kCallers[Catalog::kRows] = {PHERIN_CATALOG_ROWS(PHERIN_CALLER_BUILT, PHERIN_CALLER_OTHER, PHERIN_CALLER_OTHER)};

// The place of pherin_getcwd in the row list. The numbers written in the rows do not position
// them, their order does, so inserting a row above it means changing this constant as well.
constexpr int kGetcwdRow = 40;

// Only the last character counts: "msyS" is disabled and "msys" is not. A code ending in a blank,
// such as "new ", falls outside the letters and reads as enabled.
bool isDisabledId(int id) noexcept
{
    const unsigned char last = static_cast<unsigned char>(static_cast<unsigned>(id) & 0xFFu);
    return last >= 'A' && last <= 'Z';
}

// Replaces the flag byte and keeps the other three characters. The work is done on unsigned values
// so that no sign bit gets in the way.
int withLastByte(int id, unsigned char c) noexcept
{
    return static_cast<int>((static_cast<unsigned>(id) & ~0xFFu) | c);
}

// Ties a record to the C API's own release function, so that each early return in execute frees
// what was built up to then.
struct FreeArguments {
    void operator()(_Pherin_Arguments* a) const noexcept { pherin_free_arguments(a); }
};
using Record = std::unique_ptr<_Pherin_Arguments, FreeArguments>;

// Without a context there is nowhere to put the message, and -1 is all the caller gets.
int report(Context* ctx, const char* format, const char* name)
{
    if (ctx == nullptr)
        return -1;
    return ctx->errors().error(-1, format, name);
}

// The value shapes a call by count and doubles may take (first value in the
// highest bit of sig).
bool shapeSupported(int count, int sig, char kind) noexcept
{
    // With the first value in the highest bit, sig 0 means no doubles and sig 1 a double in last
    // place only. "pid" gives binary 001 and is accepted, while "dpp" gives 100 and is refused.
    // Two values may be mixed freely for an int function, but a handle function still needs sig 0
    // or 1, and five values are for int functions only.
    switch (count) {
    case 0:
    case 1:
        return true;
    case 2:
        return kind == 'i' || sig == 0 || sig == 1;
    case 3:
    case 4:
        return sig == 0 || sig == 1;
    case 5:
        return kind == 'i' && (sig == 0 || sig == 1);
    default:
        return false;
    }
}

// Builds a record whose format is the prefix followed by that of args: "c" and "sip" give "csip".
// The prefix slots are left for the caller to fill. args and its format must not be null, and a
// null result means the allocation failed.
Record copyWithPrefix(const char* prefix, const _Pherin_Arguments* args)
{
    std::string format = prefix;
    format += args->format;
    Record r(pherin_alloc_arguments(format.c_str()));
    if (r == nullptr)
        return r;
    const int before = pherin_number_of_arguments(prefix);
    const int n = pherin_number_of_arguments(args->format);
    // The slots are copied bit for bit, so a pointer in the new record leads to the same object as
    // the one in args.
    if (n > 0)
        std::memcpy(r->data + before, args->data, sizeof(_Pherin_Value) * static_cast<std::size_t>(n));
    return r;
}

} // namespace

// The address is kept as void* for lookup by function only. Calls go through the typed Invoker in
// kCallers, never through this pointer.
#define PHERIN_ROW_BUILT(index, fn, code, format, kind)                                                 \
    CatalogRow{"pherin_" #fn, catalogCode(code), format, kind, reinterpret_cast<void*>(&pherin_##fn)},
#define PHERIN_ROW_LATER(index, fn, code, format, kind)                                                 \
    CatalogRow{"pherin_" #fn, catalogCode(code), format, kind, reinterpret_cast<void*>(&notBuilt<index>)},
// The null function makes execute return 0 quietly, before it looks at the caller.
#define PHERIN_ROW_NONE(index, fn, code, format, kind) CatalogRow{"pherin_" #fn, catalogCode(code), format, kind, nullptr},

// A replayed script must not run shell commands unless the host asks for it:
// the row of pherin_system starts disabled.
CatalogRow Catalog::data[Catalog::kRows + 1] = {
    PHERIN_CATALOG_ROWS(PHERIN_ROW_BUILT, PHERIN_ROW_LATER, PHERIN_ROW_NONE) CatalogRow{"", 0, nullptr, 0, nullptr}};
// execute hands out the address of this variable, so the next 'd' call on the same thread replaces
// the value; read it before making another.
thread_local double Catalog::double_value = 0.0;

namespace {
// Runs when the library or program is loaded. It has to stay below the definition of data: objects
// of one source file are initialised in order, so the row is complete before its flag is changed.
const bool kSystemStartsDisabled = [] {
    Catalog::disable("pherin_system");
    return true;
}();
} // namespace

// Exact, case-sensitive match on the full name, prefix included. For a name listed twice the first
// row wins: pherin_reset_objects_dynamics gives 14, never 50.
int Catalog::getIndexFromName(const char* name) noexcept
{
    if (name == nullptr || name[0] == '\0')
        return -1;
    for (int i = 0; data[i].name[0] != '\0'; ++i)
        if (std::strcmp(data[i].name, name) == 0)
            return i;
    return -1;
}

// Compares the whole id, flag byte included, so a row is found only by its code in the present
// state. While pherin_system is disabled its id is "msyS", and a search for "msys" gives -1.
// Several rows share a code, and then the first one is returned.
int Catalog::getIndexFromID(int id) noexcept
{
    for (int i = 0; data[i].name[0] != '\0'; ++i)
        if (data[i].id == id)
            return i;
    return -1;
}

// A function that fills two rows is found at the first of them.
int Catalog::getIndexFromPointer(const void* function) noexcept
{
    for (int i = 0; data[i].name[0] != '\0'; ++i)
        if (data[i].function == function)
            return i;
    return -1;
}

// The text belongs to the table and must not be freed. An unknown id gives null, which differs
// from the empty format of a function without listed parameters.
const char* Catalog::getFormat(int id) noexcept
{
    const int i = getIndexFromID(id);
    return i < 0 ? nullptr : data[i].format;
}

// Returns the live row, not a copy: enable and disable write the flag through it, and the change
// holds for the whole process.
CatalogRow* Catalog::getSymbol(const char* name) noexcept
{
    const int i = getIndexFromName(name);
    return i < 0 ? nullptr : &data[i];
}

// Turns the last character of the code to lower case. A blank, or a letter that is lower case
// already, stays as it is, so repeated calls do no harm, and unknown names are ignored.
void Catalog::enable(const char* name) noexcept
{
    if (CatalogRow* row = getSymbol(name)) {
        const unsigned char c = static_cast<unsigned char>(static_cast<unsigned>(row->id) & 0xFFu);
        row->id = withLastByte(row->id, c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c);
    }
}

// The reverse of enable. A code that ends in a blank keeps it, so pherin_run, with its code "run
// ", stays enabled after this call.
void Catalog::disable(const char* name) noexcept
{
    if (CatalogRow* row = getSymbol(name)) {
        const unsigned char c = static_cast<unsigned char>(static_cast<unsigned>(row->id) & 0xFFu);
        row->id = withLastByte(row->id, c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c);
    }
}

// Speaks of the flag alone: a row without a function counts as enabled too, and built tells the
// two apart. An unknown name gives false.
bool Catalog::enabled(const char* name) noexcept
{
    const CatalogRow* row = getSymbol(name);
    return row != nullptr && !isDisabledId(row->id);
}

bool Catalog::built(int index) noexcept { return index >= 0 && index < kRows && kCallers[index].built; }

// Finds the row, turns away what cannot be called, completes and converts the values, then calls
// through the typed caller. A return of 0 does not prove that the function ran: disabled rows and
// refused shapes give 0 as well. The two results are written only after a call or for a 'd' row,
// so set them beforehand if you need to tell the difference.
int Catalog::execute(const char* name, _Pherin_Arguments* args, int& intResult, void*& pointerResult)
{
    Context* ctx = CurrentContext;
    // A record made without a format holds no values.
    if (args != nullptr && args->format == nullptr)
        args = nullptr;
    const int index = getIndexFromName(name);
    if (index < 0)
        return report(ctx, "unknown function '%s'", name == nullptr ? "(null)" : name);
    const CatalogRow& row = data[index];
    int count = args != nullptr ? pherin_number_of_arguments(args->format) : 0;
    // A disabled row is passed over without a message and the results are left alone, so a script
    // can be replayed past it.
    if (row.function == nullptr || isDisabledId(row.id))
        return 0;
    const Caller& caller = kCallers[index];
    if (!caller.built)
        return report(ctx, "'%s' is not available in this engine", row.name);

    CallResult out;
    _Pherin_Value one[1];
    const char* format = row.format;

    // These rows skip the conversion below. A function taking a record reads the values itself, so
    // args goes through as it came, possibly null.
    if (row.resultKind == 'd' || (row.resultKind == 'p' && format[0] == 'a')) {
        if (row.resultKind == 'd')
            double_value = 0.0;
        if (format[0] == 'a') {
            one[0]._ptr = args;
            caller.invoke(one, out);
        }
        if (row.resultKind == 'd') {
            double_value = out.d;
            // A double fits neither result parameter. The code "dflt" in intResult tells the
            // caller that pointerResult is the address of a double and not a handle.
            intResult = catalogCode("dflt");
            pointerResult = &double_value;
        } else {
            pointerResult = out.p;
        }
        return 0;
    }
    if (row.resultKind != 'i' && row.resultKind != 'p')
        return 0;

    // A handle function with its own parameters: its values are checked and
    // converted as an int function's are (a number never arrives as a handle),
    // after the shapes a call may take.
    if (row.resultKind == 'p') {
        // Refuses by the shape of the values as given, before any conversion. For a handle
        // function "pps" has sig 0 and passes, while "dp" has sig 2 and ends here. The shape is
        // tested again after the conversion.
        if (count > 4 || !shapeSupported(count, args != nullptr ? pherin_compute_signature(args->format) : 0, 'p'))
            return 0;
    }

    // made owns a record built to add the context, sub one that wraps a single value. Both are
    // declared out here so that they outlive the call, whose slots may point into them.
    Record made;
    Record sub;
    _Pherin_Arguments* record = args;
    // A script seldom names the context, so it is put in front of the values here. With no values
    // at all the record is the context alone, which is enough for a "c" row such as
    // pherin_reset_time.
    if (format[0] == 'c') {
        if (record == nullptr) {
            made.reset(pherin_alloc_arguments("c"));
            if (made == nullptr)
                return report(ctx, "could not allocate the values of '%s'", row.name);
            made->data[0]._ptr = ctx;
            record = made.get();
            count = 1;
        } else if (record->format[0] == 'c') {
            // the caller gave the context itself
        } else if (format[1] == 'a') {
            // For a "ca" row the function wants the record itself as its second parameter, so the
            // values are passed on as one and not spread over slots.
            made.reset(pherin_alloc_arguments("ca"));
            if (made == nullptr)
                return report(ctx, "could not allocate the values of '%s'", row.name);
            made->data[0]._ptr = ctx;
            made->data[1]._ptr = record;
            record = made.get();
            count = 2;
        } else {
            // For the other rows each value needs a slot of its own, moved up by one: "sip" for
            // pherin_message becomes "csip".
            made = copyWithPrefix("c", record);
            if (made == nullptr)
                return report(ctx, "could not allocate the values of '%s'", row.name);
            made->data[0]._ptr = ctx;
            record = made.get();
            ++count;
        }
    }
    const std::size_t rowLength = std::strlen(format);
    // The row ends in a record but the caller gave one plain value in its place. That value is
    // wrapped: for the "pa" of pherin_save_object, "ps" yields an inner record of format "s" and
    // an outer format of "pa".
    if (record != nullptr && made == nullptr && count == 2 && rowLength >= 2 && format[rowLength - 1] == 'a') {
        sub.reset(pherin_alloc_arguments(record->format + 1));
        if (sub == nullptr)
            return report(ctx, "could not allocate the values of '%s'", row.name);
        sub->data[0] = record->data[1];
        record->format[1] = 'a';
        record->data[1]._ptr = sub.get();
    }
    // An int function that takes the record whole. As in the branch above for handles and doubles,
    // its values are neither converted nor counted here.
    if (format[0] == 'a') {
        one[0]._ptr = record;
        caller.invoke(one, out);
        intResult = out.i;
        return 0;
    }
    // Rows starting with 'c' have been given a record by now, so only two cases are left: an empty
    // format, which can be called without values, and a row whose values are missing.
    if (record == nullptr) {
        if (format[0] == '\0') {
            one[0]._ptr = ctx; // a function of the context alone takes the current one
            caller.invoke(one, out);
            if (row.resultKind == 'p')
                pointerResult = out.p;
            else
                intResult = out.i;
        } else if (ctx != nullptr) {
            ctx->errors().error(-1, "too few arguments");
        }
        return 0;
    }
    // Comes after the branches that pass a whole record or no values, because only from here on
    // are a script's values put straight into the function's parameters.
    if (!caller.handlesOnly)
        return report(ctx, "'%s' cannot be called from a script", row.name);
    if (pherin_coerce_values(ctx, record->data, record->format, format, 0, 0, false) < 0)
        return 0;
    // Counted again after the conversion, so that the checks below go by the record as it now
    // stands and not as the caller gave it.
    count = pherin_number_of_arguments(record->format);
    // A buffer filled by the function is never longer than the script's string.
    if (index == kGetcwdRow && std::strcmp(record->format, "si") == 0) {
        // The room is the length of the string plus its terminator: a string of 10 characters
        // allows 11, so a size of 4096 is lowered to 11. A smaller size is kept, and a null string
        // allows 0.
        const int room = record->data[0]._string != nullptr ? int(std::strlen(record->data[0]._string)) + 1 : 0;
        if (record->data[1]._int > room)
            record->data[1]._int = room;
    }
    // Never fewer (or more) values than the function takes.
    if (count > 5 || count != caller.arity ||
        !shapeSupported(count, pherin_compute_signature(record->format), row.resultKind))
        return 0;
    // The count equals the arity here, which is what Signature::call relies on when it reads the
    // slots without a bound.
    caller.invoke(record->data, out);
    if (row.resultKind == 'p')
        pointerResult = out.p;
    else
        intResult = out.i;
    return 0;
}

} // namespace Pherin
