// C API: the engine's runtime services: console routes, plug-ins, files
// through a host's opener, environment and shell, child processes, thread
// priority, the host's stopper and refresher, and the progress display.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/SynthesisManager.h"
#include "pherin.h"
#include "services/Console.h"
#include "services/Files.h"
#include "services/Plugins.h"
#include "services/Processes.h"
#include "services/Progress.h"
#include "services/Report.h"

using Pherin::Context;

namespace {

// Leaves the last error as it is, unlike enterCurrent. pherin_system needs this because it may be
// given a context and clears the error itself.
Context* current() { return Pherin::getCurrentContext(); }

// Some callers ignore the result. For them a missing context is no failure, and only the clearing
// of an old error matters.
Context* enterCurrent()
{
    Context* ctx = current();
    if (ctx != nullptr)
        ctx->errors().clearLastError();
    return ctx;
}

// Longest text pherin_addenv takes, and its name.
constexpr std::size_t kMaxEnvText = 2047;
constexpr std::size_t kMaxEnvName = 127;

} // namespace

// ---------------------------------------------------------------- console

PHERIN_EXTERN_C PHERIN_API int pherin_redirect_stdout(void)
{
    // The console manager is not reached through a context, so the console calls need none to be
    // current.
    Pherin::ConsoleMgr.redirectStdOut();
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_capture_stdout(void)
{
    Pherin::ConsoleMgr.captureStdOut();
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_stdout_get_string(char* buffer, int length)
{
    return Pherin::ConsoleMgr.copyCaptured(Pherin::ConsoleManager::kStdOut, buffer, length);
}

PHERIN_EXTERN_C PHERIN_API int pherin_stdout_clear(void)
{
    Pherin::ConsoleMgr.clearCaptured(Pherin::ConsoleManager::kStdOut);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_enable_alternative_cr(void)
{
    // The setting is not kept per context. The call is here only to clear the last error of the
    // current one.
    enterCurrent();
    Pherin::ConsoleMgr.setAlternativeCR(true);
    return 0;
}

// ---------------------------------------------------------------- plug-ins

PHERIN_EXTERN_C PHERIN_API int pherin_dynamic_load_manager_update(void)
{
    enterCurrent();
    Pherin::DynamicLoadMgr.update();
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_unload_all_dynamic_librairies(void)
{
    Pherin::DynamicLoadMgr.clear();
    return 0;
}

PHERIN_EXTERN_C PHERIN_API void* pherin_find_plugin_function(const char* plugin, const char* function)
{
    enterCurrent();
    // An exception must not reach the C caller, so whatever load throws ends as a service error
    // and a null pointer.
    try {
        return Pherin::DynamicLoadMgr.load(plugin, function);
    } catch (...) {
        Pherin::serviceError(-1, "Could not allocate for session\n");
        return nullptr;
    }
}

// The second argument is ignored and the flags are fixed. RTLD_NOW makes a library with an
// unresolved symbol fail here and not at its first use, and RTLD_LOCAL keeps its symbols from
// libraries loaded later. A null file is refused because dlopen would otherwise return a handle to
// the main program.
PHERIN_EXTERN_C PHERIN_API void* pherin_dlopen(const char* file, int)
{
    return file != nullptr ? ::dlopen(file, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

// On Linux a null handle equals RTLD_DEFAULT and would search everything loaded globally, so it is
// turned away to keep the lookup to one library.
PHERIN_EXTERN_C PHERIN_API void* pherin_dlsym(void* handle, const char* symbol)
{
    return handle != nullptr && symbol != nullptr ? ::dlsym(handle, symbol) : nullptr;
}

// As with dlclose itself, 0 means success and any other value failure.
PHERIN_EXTERN_C PHERIN_API int pherin_dlclose(void* handle)
{
    return handle != nullptr ? ::dlclose(handle) : -1;
}

// Reading the message also clears it, so a second call in a row gives null. The null arguments
// refused by the functions above never reach the loader and leave no message here.
PHERIN_EXTERN_C PHERIN_API const char* pherin_dlerror(void) { return ::dlerror(); }

// ---------------------------------------------------------------- files

PHERIN_EXTERN_C PHERIN_API int pherin_set_foreign_file_reader(void*, Pherin_Foreign_Reader reader)
{
    // The first argument is ignored, and the opener is set without reference to a context.
    Pherin::set_foreign_opener(reader);
    return 0;
}

// ---------------------------------------------------------------- environment and shell

PHERIN_EXTERN_C PHERIN_API int pherin_getcwd(char* buffer, int size)
{
    enterCurrent();
    // The size is tested before the cast, which would turn a negative one into a huge capacity. A
    // null buffer is refused because some C libraries then allocate the result themselves.
    if (buffer == nullptr || size <= 0)
        return -1;
    // The size has to include the terminating zero: "/tmp" needs 5 bytes, and with 4 the call
    // fails and returns -1.
    return ::getcwd(buffer, static_cast<std::size_t>(size)) != nullptr ? 0 : -1;
}

PHERIN_EXTERN_C PHERIN_API int pherin_chdir(const char* path)
{
    enterCurrent();
    if (path == nullptr)
        return Pherin::serviceError(-1, "invalid null pathname\n");
    // The working directory belongs to the process, so a change here affects relative paths in
    // every context and thread.
    const int rc = ::chdir(path);
    if (rc != 0)
        Pherin::serviceError(-1, "%s: %s\n", path, std::strerror(errno));
    return rc;
}

PHERIN_EXTERN_C PHERIN_API int pherin_addenv(const char* text)
{
    enterCurrent();
    if (text == nullptr)
        return -1;
    const char* equals = std::strchr(text, '=');
    const std::size_t length = std::strlen(text);
    // An empty name is refused, but an empty value is accepted. The limits do not count the
    // terminating zero: a name of 127 characters passes and one of 128 does not.
    if (equals == nullptr || equals == text || length > kMaxEnvText
        || static_cast<std::size_t>(equals - text) > kMaxEnvName)
        return -1;
    try {
        const std::string name(text, equals);
        std::string value(equals + 1);
        // The new text goes after the old value. With PATH at "/a", "PATH=/b" gives "/a:/b", and
        // the same call again gives "/a:/b:/b". An unset or empty variable takes the new text
        // alone, without a leading colon.
        if (const char* old = std::getenv(name.c_str()); old != nullptr && old[0] != '\0')
            value = std::string(old) + ":" + value;
        // setenv copies both strings, so the locals may go out of scope. The overwrite flag must
        // be 1, or a variable that exists would keep its old value.
        return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

PHERIN_EXTERN_C PHERIN_API int pherin_system(Pherin_Context* ctx, const char* command)
{
    // A null context stands for the current one, and it may still be null after this.
    if (ctx == nullptr)
        ctx = current();
    if (ctx != nullptr)
        ctx->errors().clearLastError();
    const int rc = Pherin::runShellCommand(ctx, command);
    // Only a command that returned 0 is recorded, so a replay does not repeat one that failed.
    if (rc == 0)
        Pherin::recordCall(ctx, "pherin_system", nullptr, ctx, command);
    return rc;
}

// ---------------------------------------------------------------- child processes

PHERIN_EXTERN_C PHERIN_API int pherin_enable_alternative_shell(void)
{
    enterCurrent();
    Pherin::ProcessMgr.useAlternativeShell();
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_find_application_path(const char* name, const char* bundle, char* buffer,
                                                            int size)
{
    // Tested before the cast: a size of -1 would otherwise become 4294967295.
    if (size <= 0)
        return -1;
    return Pherin::ProcessMgr.findApplication(name, bundle, buffer, static_cast<unsigned>(size));
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_version(char* buffer, int size)
{
    if (size <= 0)
        return -1;
    return Pherin::ProcessMgr.getVersion(buffer, static_cast<unsigned>(size));
}

PHERIN_EXTERN_C PHERIN_API int pherin_is_visualiser_running(void)
{
    return Pherin::ProcessMgr.isLastProcessRunning() ? 1 : 0;
}

// ---------------------------------------------------------------- runs

PHERIN_EXTERN_C PHERIN_API int pherin_set_stopper(void (*stopper)(void))
{
    // The stopper is kept by the current context, so one must exist. The refresher below is set
    // without a context.
    Context* ctx = enterCurrent();
    if (ctx == nullptr)
        return -1;
    ctx->synthesis().setExternalStopper(stopper);
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_refresher(void (*refresher)(void))
{
    Pherin::RefreshMgr.setRefresher(refresher);
    return 0;
}

// ---------------------------------------------------------------- progress display

namespace {

// The common path of the progress switches: clear the last error, let body act on the context's
// progress manager, then record the call under the given name. A null name leaves it unrecorded.
// The result tells only whether a context was current.
template <class Body> int onProgress(const char* function, Body&& body)
{
    Context* ctx = enterCurrent();
    if (ctx == nullptr)
        return -1;
    body(ctx->progress());
    if (function != nullptr)
        Pherin::recordCall(ctx, function, nullptr);
    return 0;
}

} // namespace

PHERIN_EXTERN_C PHERIN_API int pherin_enable_progress_bar(void)
{
    // The string has to be the function's own exported name, since the recorded call carries
    // nothing else.
    return onProgress("pherin_enable_progress_bar", [](Pherin::ProgressBarManager& p) { p.enable(); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_disable_progress_bar(void)
{
    return onProgress("pherin_disable_progress_bar", [](Pherin::ProgressBarManager& p) { p.disable(); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_enable_remote_progress_bar(void)
{
    return onProgress("pherin_enable_remote_progress_bar",
                      [](Pherin::ProgressBarManager& p) { p.setRemoteness(true); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_disable_remote_progress_bar(void)
{
    return onProgress("pherin_disable_remote_progress_bar",
                      [](Pherin::ProgressBarManager& p) { p.setRemoteness(false); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_enable_progress_bar_text_view(void)
{
    return onProgress("pherin_enable_progress_bar_text_view",
                      [](Pherin::ProgressBarManager& p) { p.setTextView(true); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_disable_progress_bar_text_view(void)
{
    return onProgress("pherin_disable_progress_bar_text_view",
                      [](Pherin::ProgressBarManager& p) { p.setTextView(false); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_open_named_pipes_for_progress_bar(const char* writePath, const char* readPath)
{
    Context* ctx = enterCurrent();
    if (ctx == nullptr)
        return -1;
    const int rc = ctx->progress().openNamedPipes(writePath, readPath);
    // The result of openNamedPipes decides only whether the call is recorded. The caller gets the
    // context's last error, which was cleared on entry.
    if (rc == 0)
        Pherin::recordCall(ctx, "pherin_open_named_pipes_for_progress_bar", nullptr, writePath, readPath);
    return ctx->errors().getLastError();
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_front_pid_for_progress_bar(int pid)
{
    // No name is given, so the call stays out of the record; a process id has no meaning in a
    // later run.
    return onProgress(nullptr, [pid](Pherin::ProgressBarManager& p) { p.setFrontPID(static_cast<unsigned>(pid)); });
}

PHERIN_EXTERN_C PHERIN_API int pherin_get_source_file_path(char* buffer, int size)
{
    Context* ctx = enterCurrent();
    if (ctx == nullptr || buffer == nullptr || size <= 0)
        return -1;
    ctx->progress().getSourceFilePath(buffer, static_cast<unsigned>(size));
    return 0;
}
