/*
 * Supports the C API with handle checks, the sound and output directories, the conversion of
 * exceptions into error codes, and message sending. During static initialisation it installs a set
 * of functions through which the argument code reaches contexts, handles and constant controllers.
 * Setting up the output directory chooses a folder, creates it if needed, stores its name and then
 * removes earlier engine files from it. A message passes through startMessage, which deals with
 * two internal names and records elapsed time, before it goes to the registry and, when recording
 * is on, into the script.
 */
#include "core/CApiServices.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "controllers/Controller.h"
#include "core/Arguments.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/PherinManager.h"
#include "core/Root.h"
#include "core/TimeManager.h"
#include "objects/Vector.h"
#include "services/Shells.h"

// The engine's output directory (empty when none is set).
char output_directory[2048] = {0};

namespace Pherin {

// Asks the context first and then its parent, as a context may be handed objects of its parent.
// This code climbs one level only.
bool liveHandle(const Context* ctx, const Root* h) noexcept
{
    if (ctx == nullptr || h == nullptr)
        return false;
    if (ctx->registry().reaches(h))
        return true;
    const Context* parent = ctx->getParent();
    return parent != nullptr && parent->registry().reaches(h);
}

namespace {

std::mutex g_soundDirLock;
std::string g_soundDir = "./sound";

// The result can still be null when no context is current, so callers test it again.
Context* orCurrent(Context* ctx) { return ctx != nullptr ? ctx : getCurrentContext(); }

ErrorManager* errorsOf(Context* ctx)
{
    ctx = orCurrent(ctx);
    return ctx != nullptr ? &ctx->errors() : nullptr;
}

// Unlike liveHandle, this does not go on to the parent context.
bool handleExists(Context* ctx, const void* handle)
{
    ctx = orCurrent(ctx);
    return ctx != nullptr && ctx->registry().reaches(static_cast<const Root*>(handle));
}

void* makeConstant(Context* ctx, const double* values, int n)
{
    if (n <= 0 || values == nullptr)
        return nullptr;
    // pherin_make_controller takes no context and works on the current one. So ctx is made current
    // for the call, and the earlier one is put back afterwards.
    Context* keep = getCurrentContext();
    if (ctx != nullptr)
        setCurrentContext(ctx);
    // For three values the format is "siddd": the class name, the count, then the values in
    // data[2] to data[4].
    std::string format = "si";
    format.append(static_cast<std::size_t>(n), 'd');
    _Pherin_Arguments* args = pherin_alloc_arguments(format.c_str());
    void* made = nullptr;
    if (args != nullptr) {
        args->data[0]._string = const_cast<char*>("CONSTANT");
        args->data[1]._int = n;
        for (int i = 0; i < n; ++i)
            args->data[2 + i]._double = values[i];
        // Lives to the end of this block, so it covers the creation of the controller.
        const ScriptManager::Quiet quiet; // made again when the call is replayed
        made = pherin_make_controller(args);
        pherin_free_arguments(args);
    }
    if (ctx != nullptr)
        setCurrentContext(keep);
    return made;
}

const char* identifierOf(const void* handle)
{
    Context* ctx = getCurrentContext();
    // The pointer is used as a Root only after the registry has reached it; any other address
    // gives null.
    if (ctx == nullptr || handle == nullptr || !ctx->registry().reaches(static_cast<const Root*>(handle)))
        return nullptr;
    return static_cast<const Root*>(handle)->getID();
}

// The constant exists for the side effect of its initialiser, so nobody has to call an install
// function. The order of static initialisers between source files is not fixed, so those of other
// files must not count on these services.
const bool g_servicesInstalled = [] {
    ArgumentServices s;
    s.errors = errorsOf;
    s.exists = handleExists;
    s.makeConstant = makeConstant;
    s.identifier = identifierOf;
    setArgumentServices(s);
    return true;
}();

} // namespace

AudioSettings& audioSettings() noexcept
{
    // Built on the first call. Callers get a reference to the one object, so a change by one is
    // seen by all.
    static AudioSettings settings;
    return settings;
}

std::string soundDirectory()
{
    // The result is a copy made under the lock. A reference would let the caller read the string
    // while another thread sets it.
    std::lock_guard<std::mutex> guard(g_soundDirLock);
    return g_soundDir;
}

void setSoundDirectory(const std::string& dir)
{
    std::lock_guard<std::mutex> guard(g_soundDirLock);
    g_soundDir = dir;
}

// Returns the number of files removed, or -1 when the folder cannot be read.
int cleanEngineFiles(const std::string& dir) noexcept
{
    // The folder is opened once and everything in it is named relative to
    // it: the working directory stays, and a folder renamed or replaced
    // meanwhile is not followed elsewhere.
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    // On success the stream owns the descriptor. On failure it does not, so the descriptor has to
    // be closed by hand.
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return -1;
    }
    int removed = 0;
    while (const dirent* e = ::readdir(listing)) {
        // The comparison is case-sensitive and covers six characters: "pherin.wav" and "pherinx"
        // match, "Pherin.wav" does not.
        if (std::strncmp(e->d_name, "pherin", 6) != 0)
            continue;
        unsigned char type = e->d_type;
        // Some file systems do not fill in the type, so it is looked up without following links.
        // From here on DT_UNKNOWN means "not a regular file".
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        // Regular files only: links and folders of such names stay.
        if (type == DT_REG && ::unlinkat(folder, e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing); // closes the folder too
    // A file that could not be removed is not counted and does not stop the others.
    return removed;
}

std::string ownTemporaryFolder(const std::string& base)
{
    // Only inside a temporary folder that exists; the folder is this user's
    // alone (made with mode 0700; one that is a link, another user's, or open
    // to others is not used).
    struct stat st{};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    // With "/tmp" and user id 501 this is "/tmp/pherin-501".
    const std::string folder = base + "/pherin-" + std::to_string(static_cast<unsigned long>(::getuid()));
    // A folder left by an earlier run is accepted at this point; the checks below decide whether
    // it is used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // lstat is needed here because stat would follow a link and describe its target. Of the mode
    // only the write bits count: 0755 passes and 0775 does not.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return folder;
}

std::string outputDirectory() { return output_directory; }

int setUpOutputDirectory(Context* ctx, const char* directory)
{
    namespace fs = std::filesystem;
    // Several engines (one per plug-in instance) may start at once.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const char* chosen = directory;
    // Declared outside the block because chosen may point into it until the end of the function.
    std::string own;
    if (chosen == nullptr || chosen[0] == '\0') {
        // Without a folder from the caller the engine keeps to a folder of
        // its own inside the temporary folder, and cleans only that one.
        const char* tmp = std::getenv("TMP");
        if (tmp == nullptr || tmp[0] == '\0')
            tmp = std::getenv("TMPDIR");
        own = tmp != nullptr && tmp[0] != '\0' ? ownTemporaryFolder(tmp) : std::string();
        chosen = own.c_str();
    }
    // Having no usable temporary folder is not an error: the stored name becomes empty and nothing
    // is cleaned.
    if (chosen[0] == '\0') {
        output_directory[0] = '\0';
        setSoundDirectory("./sound");
        return 0;
    }
    // The test uses >= to leave room for the terminating zero, so at most 2047 characters pass and
    // the strcpy below fits.
    if (std::strlen(chosen) >= sizeof output_directory) {
        if (ctx != nullptr)
            ctx->errors().error(-1, "output directory name too long\n");
        return -1;
    }
    std::error_code ec;
    // The overloads with an error_code report failure without throwing, which keeps exceptions
    // from these calls away from the caller.
    if (!fs::is_directory(chosen, ec)) {
        fs::create_directories(chosen, ec);
        if (ec || !fs::is_directory(chosen, ec)) {
            if (ctx != nullptr)
                ctx->errors().error(-1, "cannot create output directory '%s'\n", chosen);
            return -1;
        }
    }
    // Stored only after all the checks, so a failed call leaves the earlier directory in force.
    std::strcpy(output_directory, chosen);
    // This also applies to a folder named by the caller: regular files there whose names begin
    // with "pherin" are deleted. A failure to clean does not fail the setup.
    cleanEngineFiles(chosen);
    setSoundDirectory("./sound");
    return 0;
}

int reportException(Context* ctx, std::exception_ptr e) noexcept
{
    // Rethrowing lets the handlers sort the exception by type, so e must not be null. bad_alloc
    // has to come before std::exception, its base class. The text of what() goes through "%s" so
    // that a percent sign in it is not taken as a format.
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return ctx != nullptr ? ctx->errors().error(-1, "Could not allocate for session\n") : -1;
    } catch (const std::exception& x) {
        return ctx != nullptr ? ctx->errors().error(kErrInternal, "%s", x.what()) : -1;
    } catch (...) {
        return ctx != nullptr ? ctx->errors().error(kErrInternal, 0, nullptr) : -1;
    }
}

ScriptManager* recorderOf(Context* ctx) noexcept { return ctx != nullptr ? &ctx->script() : nullptr; }

RecordSnapshot::RecordSnapshot(Context* ctx, const _Pherin_Arguments* args)
    : original_(const_cast<_Pherin_Arguments*>(args))
{
    if (ctx == nullptr || args == nullptr || args->format == nullptr || !ctx->script().recordingEnabled())
        return;
    // Later changes to the values in the caller's record do not reach the copy. It is shallow:
    // strings and pointers are shared with the original and must stay valid as long as they are
    // used.
    copy_ = pherin_alloc_arguments(args->format);
    if (copy_ != nullptr)
        std::memcpy(copy_->data, args->data,
                    sizeof(_Pherin_Value) * static_cast<std::size_t>(pherin_number_of_arguments(args->format)));
}

RecordSnapshot::~RecordSnapshot() { pherin_free_arguments(copy_); }

// Returns true when the message should go on to the registry. "_internal_clear" returns before the
// last error is cleared, even when clearError is set.
bool startMessage(Context* ctx, const char* name, bool clearError)
{
    if (std::strcmp(name, "_internal_clear") == 0) {
        ctx->script().resetElapsed();
        return false;
    }
    if (clearError)
        ctx->errors().clearLastError();
    // The end of a session is recorded as elapsed time with its own flag, and the message goes no
    // further.
    const bool endSession = std::strcmp(name, "_internal_end_session") == 0;
    ctx->script().recordElapsed(ctx->time().getStep(), ctx->time().getSamplePeriod(), endSession);
    return !endSession;
}

int sendMessage(Context* ctx, const char* name, int n, const double* values)
{
    if (ctx == nullptr || name == nullptr)
        return -1;
    if (!startMessage(ctx, name, false))
        return std::strcmp(name, "_internal_clear") == 0 ? 0 : ctx->errors().getLastError();
    // Null values are allowed when n is 0. A negative n must stop here, before it is cast to
    // unsigned or used as a length.
    if (n < 0 || (n > 0 && values == nullptr))
        return -1;
    if (ctx->isDoublePrecision()) {
        ctx->registry().message(name, static_cast<unsigned>(n), values);
    } else {
        // The registry gets values in the precision of the context. The converted copy lives only
        // until message returns.
        std::vector<float> f(values, values + n);
        ctx->registry().message(name, static_cast<unsigned>(n), f.data());
    }
    if (ctx->script().recordingEnabled()) {
        // As a script writes it: the name, then the values in brackets.
        const std::string format = "s(" + std::string(static_cast<std::size_t>(n), 'd') + ")";
        _Pherin_Arguments* args = pherin_alloc_arguments(format.c_str());
        if (args != nullptr) {
            args->data[0]._string = const_cast<char*>(name);
            // Brackets take no place in data: for two values the format is "s(dd)", and they go
            // into data[1] and data[2].
            for (int i = 0; i < n; ++i)
                args->data[1 + i]._double = values[i];
            recordCall(ctx, "pherin_send_message", nullptr, args);
            pherin_free_arguments(args);
        }
    }
    return ctx->errors().getLastError();
}

} // namespace Pherin
