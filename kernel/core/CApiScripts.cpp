// C API: the function catalogue's switches, the script delimiter, model
// settings of a context and the numeric helpers.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <cstring>

#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "connections/Access.h"
#include "controllers/Controller.h"
#include "core/PherinManager.h"
#include "objects/SimpleObject.h"
#include "pherin.h"
#include "services/Catalog.h"
#include "services/Console.h"
#include "services/Shells.h"

namespace {

// Longer than any catalogued name, so a longer one is simply not found.
constexpr std::size_t kMaxName = 96;

// Puts "pherin_" before name in buffer; false for a null or too long name.
bool fullName(const char* name, char (&buffer)[kMaxName])
{
    // The 8 is the seven characters of "pherin_" and the terminating zero. A name of 88 characters
    // just fits in the 96 bytes, and one of 89 is refused.
    if (name == nullptr || std::strlen(name) + 8 > kMaxName)
        return false;
    std::snprintf(buffer, kMaxName, "pherin_%s", name);
    return true;
}

} // namespace

// Callers leave out the prefix: "test" refers to pherin_test. A null or too long name changes
// nothing, and the result is still 0.
PHERIN_EXTERN_C PHERIN_API int pherin_enable_function(const char* name)
{
    char full[kMaxName];
    if (fullName(name, full))
        Pherin::Catalog::enable(full);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_disable_function(const char* name)
{
    char full[kMaxName];
    if (fullName(name, full))
        Pherin::Catalog::disable(full);
    return 0;
}

// ---------------------------------------------------------------- delimiter

namespace {

// The context becomes current and its last error is cleared.
Pherin::Context* adopt(Pherin::Context* ctx)
{
    // A null context leaves the current one in place. Otherwise the change outlasts the call, so
    // later functions that take no context work on this one.
    if (ctx == nullptr)
        return nullptr;
    Pherin::setCurrentContext(ctx);
    ctx->errors().clearLastError();
    return ctx;
}

// Clears the last error as adopt does but leaves the current context alone. The result is the
// argument itself, so callers can test it in one expression.
Pherin::Context* enter(Pherin::Context* ctx)
{
    if (ctx != nullptr)
        ctx->errors().clearLastError();
    return ctx;
}

} // namespace

PHERIN_EXTERN_C PHERIN_API int pherin_set_script_delimiter(Pherin_Context* ctx, char delimiter)
{
    if (adopt(ctx) == nullptr)
        return -1;
    ctx->script().setDelimiter(delimiter);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_script_delimiter(Pherin_Context* ctx)
{
    if (adopt(ctx) == nullptr)
        return -1;
    // Going through unsigned char keeps the result from 0 to 255, apart from the -1 of a null
    // context. Where char is signed, the character 0xFF would otherwise come out as -1 as well.
    return static_cast<unsigned char>(ctx->script().delimiter());
}

// ---------------------------------------------------------------- script variables

PHERIN_EXTERN_C PHERIN_API Pherin_Root* pherin_get_named_variable(Pherin_Context* ctx, const char* name)
{
    return ctx != nullptr ? ctx->script().getNamedVariable(name) : nullptr;
}

namespace {

// The result is 0 for a null context, for a name without an object and for an object of another
// kind. Classes derived from Kind count as Kind.
template <class Kind> int variableIs(Pherin::Context* ctx, const char* name)
{
    Pherin::Root* h = ctx != nullptr ? ctx->script().getNamedVariable(name) : nullptr;
    return h != nullptr && dynamic_cast<Kind*>(h) != nullptr ? 1 : 0;
}

} // namespace

PHERIN_EXTERN_C PHERIN_API int pherin_is_controller(Pherin_Context* ctx, const char* name)
{
    return variableIs<Pherin::Controller>(ctx, name);
}

PHERIN_EXTERN_C PHERIN_API int pherin_is_access(Pherin_Context* ctx, const char* name)
{
    return variableIs<Pherin::Access>(ctx, name);
}

PHERIN_EXTERN_C PHERIN_API int pherin_is_simple_object(Pherin_Context* ctx, const char* name)
{
    // The result is ignored because variableIs handles a null context itself. The two tests above
    // do not clear the last error.
    enter(ctx);
    return variableIs<Pherin::SimpleObject>(ctx, name);
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_namelist(Pherin_Context* ctx, int i, char* buffer, int length)
{
    if (ctx == nullptr)
        return -1;
    ctx->script().getIthVariableName(i, buffer, length);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_script_get_num_variables(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return -1;
    return ctx->script().getNumVariables();
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_variable_internal_name(Pherin_Context* ctx, const char* name,
                                                                 Pherin_Root* handle)
{
    if (enter(ctx) == nullptr)
        return -1;
    // The handle has to be checked before anything is read through it, as the caller may hold one
    // whose object is gone.
    if (name == nullptr || name[0] == '\0' || !Pherin::liveHandle(ctx, handle))
        return -1;
    return Pherin::guarded(ctx, [&] {
        // The old identifier is copied first: the substitution needs both names, and setID may
        // replace the text that getID points to. The script is changed before the object, while
        // the old name is still the one in force.
        const std::string old = handle->getID();
        ctx->script().substituteVariableName(old.c_str(), name, true);
        handle->setID(name);
        return 0;
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_variable_internal_name(Pherin_Context* ctx, char* buffer, int length,
                                                                 Pherin_Root* handle)
{
    if (enter(ctx) == nullptr)
        return -1;
    if (buffer == nullptr || length <= 0 || !Pherin::liveHandle(ctx, handle))
        return -1;
    const char* id = handle->getID();
    // Text that is too long is cut and still terminated, without an error: "knob" in a buffer of 4
    // bytes becomes "kno".
    std::snprintf(buffer, static_cast<std::size_t>(length), "%s", id != nullptr ? id : "");
    return 0;
}

// ---------------------------------------------------------------- script files

PHERIN_EXTERN_C PHERIN_API int pherin_save_script(Pherin_Context* ctx, _Pherin_Arguments* args)
{
    if (enter(ctx) == nullptr)
        return -1;
    // Only the first argument is looked at; anything after the file name is ignored.
    if (args == nullptr || args->format == nullptr || args->format[0] != 's' || args->data[0]._string == nullptr)
        return ctx->errors().error(80, "%s", "expected a file name");
    const std::string path = args->data[0]._string;
    return Pherin::guarded(ctx, [&] {
        // This has to come before the save. It makes startMessage record the time elapsed since
        // the last entry, so the saved script includes it. The message stops there and is not
        // passed to the registry.
        Pherin::sendMessage(ctx, "_internal_end_session", 0, nullptr);
        ctx->script().save(path);
        return ctx->errors().getLastError();
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_load_script(Pherin_Context* ctx, const char* path)
{
    if (ctx == nullptr)
        return -1;
    if (path == nullptr)
        return ctx->errors().error(80, "%s", "invalid null pathname");
    ctx->errors().clearLastError();
    std::ifstream in(path);
    // A file that cannot be opened is reported on stderr only. The context's last error stays
    // cleared, so the caller has to look at the -1.
    if (!in) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return -1;
    }
    return Pherin::guarded(ctx, [&] {
        ctx->script().execute(in);
        return ctx->errors().getLastError();
    });
}

PHERIN_EXTERN_C PHERIN_API int pherin_execute_script(Pherin_Context* ctx, const char* text)
{
    // Unlike pherin_load_script, this makes the context the current one, and it does so even when
    // the text turns out to be empty.
    if (adopt(ctx) == nullptr)
        return -1;
    if (text == nullptr || text[0] == '\0')
        return 0;
    return Pherin::guarded(ctx, [&] {
        // The braces matter: with parentheses this line would be read as the declaration of a
        // function named in.
        std::istringstream in{std::string(text)};
        ctx->script().execute(in);
        return ctx->errors().getLastError();
    });
}

// ---------------------------------------------------------------- model settings

PHERIN_EXTERN_C PHERIN_API int pherin_set_angle_mode(Pherin_Context* ctx, int radians)
{
    if (enter(ctx) == nullptr)
        return -1;
    // The record gets the number as given, while the registry gets a flag: 5 is recorded as 5 and
    // applied as true.
    Pherin::recordCall(ctx, "pherin_set_angle_mode", nullptr, ctx, radians);
    ctx->registry().setAngleMode(radians != 0);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_angle_mode(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return -1;
    // Queries go into the record just as the setters do.
    Pherin::recordCall(ctx, "pherin_get_angle_mode", nullptr, ctx);
    return ctx->registry().getAngleMode() ? 1 : 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_access_normalised(Pherin_Context* ctx, int on)
{
    if (enter(ctx) == nullptr)
        return -1;
    Pherin::recordCall(ctx, "pherin_set_access_normalised", nullptr, ctx, on);
    ctx->registry().setAccessNormalised(on != 0);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_access_normalised(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return -1;
    Pherin::recordCall(ctx, "pherin_get_access_normalised", nullptr, ctx);
    return ctx->registry().getAccessNormalised() ? 1 : 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_reset_time(Pherin_Context* ctx)
{
    if (enter(ctx) == nullptr)
        return -1;
    return Pherin::guarded(ctx, [&] {
        // Recorded before the reset runs, so the entry is there even when the reset throws.
        Pherin::recordCall(ctx, "pherin_reset_time", nullptr, ctx);
        ctx->registry().reset();
        return ctx->errors().getLastError();
    });
}

// A handle that belongs to the parent of the context also counts, because liveHandle asks there
// too.
PHERIN_EXTERN_C PHERIN_API int pherin_exists(Pherin_Context* ctx, Pherin_Root* handle)
{
    return Pherin::liveHandle(ctx, handle) ? 1 : 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_controller_internal_name_for_message(Pherin_Context* ctx, char* buffer,
                                                                               int length, const char* name)
{
    if (ctx == nullptr || buffer == nullptr || length <= 0 || name == nullptr)
        return -1;
    // Here the lookup goes from a name to the controller's identifier. A name without a controller
    // gives -1 and leaves the buffer untouched.
    const Pherin::Root* controller = ctx->registry().getControllerWithName(name);
    if (controller == nullptr)
        return -1;
    const char* id = controller->getID();
    if (id == nullptr)
        id = "";
    std::snprintf(buffer, static_cast<std::size_t>(length), "%s", id);
    return 0;
}

// ---------------------------------------------------------------- numeric helpers and stubs

PHERIN_EXTERN_C PHERIN_API double pherin_round(double value) { return std::round(value); }

// std::round has an overload for float, so nothing passes through double. Halves go away from
// zero: 2.5 gives 3 and -2.5 gives -3.
PHERIN_EXTERN_C PHERIN_API float pherin_roundf(float value) { return std::round(value); }

// Sets nothing. It always fails, and with a current context the error message sends the caller to
// set_info.
PHERIN_EXTERN_C PHERIN_API int pherin_set_solver_tolerance(void)
{
    Pherin::Context* ctx = Pherin::getCurrentContext();
    if (ctx == nullptr)
        return -1;
    return ctx->errors().error(-1, "please use set_info to set solver tolerance");
}

// No port is opened; the result is -1 whatever the number.
PHERIN_EXTERN_C PHERIN_API int pherin_listen_ip_port(int port)
{
    (void)port;
    return -1;
}

// Accepted without effect, so callers that switch it on or off still get 0.
PHERIN_EXTERN_C PHERIN_API int pherin_enable_floating_point_exception(int on)
{
    (void)on;
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_end_instrument(void) { return 0; }

// The pointer comes back unchanged and needs no release.
PHERIN_EXTERN_C PHERIN_API void* pherin_macho_from_cfm(void* function) { return function; }

PHERIN_EXTERN_C PHERIN_API int pherin_test(Pherin_Context* ctx, double value)
{
    (void)ctx;
    (void)value;
    // Neither argument is used, so a null context will do. The two lines go out by the console
    // manager's standard output route.
    Pherin::ConsoleMgr.write(Pherin::ConsoleManager::kStdOut, "bef\n");
    Pherin::ConsoleMgr.write(Pherin::ConsoleManager::kStdOut, "after\n");
    return 0;
}
