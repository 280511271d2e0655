/*
 * Starts other programs and keeps track of them until they end. A launch resolves the program,
 * spawns it with neutral signal and scheduler settings, and lists it with a pidfd; one watcher
 * thread, begun with the first launch, polls these descriptors, reaps what ended and wakes a
 * waiting clear. The child list, the wake descriptor and the quit flag are shared under one mutex,
 * which the watcher releases while it polls. Shell commands use the same spawn helper but are not
 * listed: the calling thread reads their output and reaps them itself.
 */
#include "services/Processes.h"

#include "core/Context.h"
#include "core/MessageManager.h"
#include "pherin.h"
#include "services/Plugins.h"
#include "services/Report.h"
#include "services/UnixPack.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// This C library's header leaves its declarations without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

// Handed to posix_spawn, so children receive the engine's own environment.
extern char** environ;

namespace Pherin {

namespace {

// The engine's bundle, as the "process" plug-in is asked to look in it.
constexpr const char* kEngineBundle = "org.omvela.pherin";

using VersionFn = int (*)(const char* bundle, char* buffer, unsigned size);
using LocateFn = int (*)(const char* name, const char* bundle, char* buffer, unsigned size);

// Copies all or nothing: five characters need a size of at least six because of the closing zero.
// A size of 0 always fails.
bool copyOut(const std::string& text, char* buffer, unsigned size)
{
    if (buffer == nullptr || text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Attributes of every child: default scheduler and signals, empty mask.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    bool ok = false;
    SpawnAttributes()
    {
        if (::posix_spawnattr_init(&attr) != 0)
            return;
        // SIGKILL and SIGSTOP are taken out of the set because their handling cannot be changed.
        sigset_t all, none;
        ::sigfillset(&all);
        ::sigdelset(&all, SIGKILL);
        ::sigdelset(&all, SIGSTOP);
        ::sigemptyset(&none);
        sched_param param{};
        // SCHED_OTHER accepts no other priority than 0.
        param.sched_priority = 0;
        // The values stored in the attributes take effect only through the flags set last. Any
        // failing step leaves ok false, and spawn then starts nothing.
        ok = ::posix_spawnattr_setsigdefault(&attr, &all) == 0 && ::posix_spawnattr_setsigmask(&attr, &none) == 0
            && ::posix_spawnattr_setschedpolicy(&attr, SCHED_OTHER) == 0
            && ::posix_spawnattr_setschedparam(&attr, &param) == 0
            && ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK
                                                     | POSIX_SPAWN_SETSCHEDULER)
                == 0;
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Standard input from /dev/null, standard output to `out` (when not -1),
// every descriptor above 2 closed.
struct SpawnFiles {
    posix_spawn_file_actions_t actions;
    bool ok = false;
    explicit SpawnFiles(int out)
    {
        if (::posix_spawn_file_actions_init(&actions) != 0)
            return;
        // The child carries these out in order, so the output must be duplicated onto 1 before
        // everything from 3 up is closed, the original of out included. Standard error stays the
        // one of the engine.
        ok = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
            && (out < 0 || ::posix_spawn_file_actions_adddup2(&actions, out, 1) == 0)
            && ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    }
    ~SpawnFiles() { ::posix_spawn_file_actions_destroy(&actions); }
    SpawnFiles(const SpawnFiles&) = delete;
    SpawnFiles& operator=(const SpawnFiles&) = delete;
};

// 0 and the child's id, or the error number.
int spawn(const std::string& program, const std::vector<const char*>& argv, int out, pid_t& pid)
{
    SpawnAttributes attributes;
    SpawnFiles files(out);
    // Whatever went wrong while preparing is answered as ENOMEM, since the helpers keep no error
    // number.
    if (!attributes.ok || !files.ok)
        return ENOMEM;
    // The program is taken as a path, without a search through PATH, and argv must end with a null
    // pointer.
    return ::posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attr, const_cast<char* const*>(argv.data()),
                         environ);
}

} // namespace

struct ProcessManager::State {
    struct Child {
        // Never reused within a run, unlike a pid, which the system may give to another process
        // once the child is reaped.
        unsigned long serial;
        pid_t pid;
        // Owned by the entry: whoever removes the entry closes it.
        int pidfd;
        bool endOnClear;
    };

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Child> children;
    unsigned long nextSerial = 1;
    pid_t last = -1;
    int wake = -1;
    // Set by stop and never taken back; from then on no new watcher is started.
    bool quit = false;
    std::thread watcher;
    std::atomic<bool> alternative{false};

    PluginFunction<VersionFn> version{"process", "pherin_get_version_for_bundle_id"};
    PluginFunction<LocateFn> locate{"process", "pherin_locate_application"};
    PluginFunction<LocateFn> locateInLibrary{"process", "pherin_locate_application_in_library"};

    // Under the lock: the watcher runs (started with the first child).
    bool ensureWatcher()
    {
        if (watcher.joinable())
            return true;
        if (quit)
            return false;
        // Non-blocking, so that reading it can never hold up the watcher.
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return false;
        try {
            // The new thread first asks for the lock, which the launching caller still holds, so
            // it sees the list after that launch has finished with it.
            watcher = std::thread([this] { watch(); });
        } catch (...) {
            ::close(wake);
            // Back to the starting state, so the next launch can try again.
            wake = -1;
            return false;
        }
        return true;
    }

    // Makes the watcher's poll return, so that it reads the list and the quit flag anew.
    void poke()
    {
        if (wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
        }
    }

    // Waits for any child to end and reaps it.
    void watch()
    {
        std::vector<pollfd> fds;
        for (;;) {
            // The set is rebuilt each round, because children may have been added or reaped since.
            // The wake descriptor is always at index 0 and the children follow from 1.
            fds.clear();
            {
                std::lock_guard<std::mutex> guard(lock);
                if (quit)
                    return;
                fds.push_back({wake, POLLIN, 0});
                for (const Child& c : children)
                    fds.push_back({c.pidfd, POLLIN, 0});
            }
            // Waits without the lock, so launches and queries go on meanwhile. The descriptors
            // stay open, because the watcher itself closes those of reaped children and stop
            // closes the rest after joining it.
            const int n = ::poll(fds.data(), fds.size(), -1);
            if (n < 0) {
                // Keeps a lasting error from turning the loop into a busy one; an interrupted poll
                // is repeated at once.
                if (errno != EINTR)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                // Reading sets the counter back to zero; left unread, it would make every later
                // poll return immediately.
                [[maybe_unused]] const ssize_t r = ::read(wake, &count, sizeof count);
            }
            for (std::size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents != 0)
                    reap(fds[i].fd);
        }
    }

    void reap(int pidfd)
    {
        // Zeroed first, because with WNOHANG a child that has not ended is told by si_pid still
        // being 0 after a successful call.
        siginfo_t info{};
        const int rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
        if (rc == 0 && info.si_pid == 0)
            return; // not ended after all
        // Reaped, or gone otherwise (a host that reaps every child itself).
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = children.begin(); it != children.end(); ++it) {
            if (it->pidfd != pidfd)
                continue;
            ::close(it->pidfd);
            children.erase(it);
            // Erasing invalidates the iterator, so the loop must end here.
            break;
        }
        // Wakes clear, which waits for its children to leave the list.
        changed.notify_all();
    }

    // Ends the watcher before closing what it polls. The lock is released before the join, because
    // the watcher needs it to see the quit flag.
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            quit = true;
            poke();
        }
        if (watcher.joinable())
            watcher.join();
        std::lock_guard<std::mutex> guard(lock);
        for (const Child& c : children)
            ::close(c.pidfd); // children left running keep running
        children.clear();
        if (wake >= 0)
            ::close(wake);
        wake = -1;
    }

    // Tells whether one of these children is still listed, that is, not yet reaped. The caller
    // holds the lock.
    bool alive(const std::vector<unsigned long>& serials) const
    {
        for (const Child& c : children)
            for (unsigned long s : serials)
                if (c.serial == s)
                    return true;
        return false;
    }
};

ProcessManager ProcessMgr;

ProcessManager::State& ProcessManager::state()
{
    static State* const s = new State;
    return *s;
}

ProcessManager::ProcessManager() { state(); }

// Sends no signal, unlike clear, so programs still running outlive the engine.
ProcessManager::~ProcessManager() { state().stop(); }

pid_t ProcessManager::launch(const char* application, const char* argument, bool terminateOnClear)
{
    // Wraps the single argument into the null-terminated list the other overload expects; a null
    // argument means none at all.
    const char* arguments[2] = {argument, nullptr};
    return launch(application, argument != nullptr ? arguments : nullptr, terminateOnClear);
}

pid_t ProcessManager::launch(const char* application, const char* const* arguments, bool terminateOnClear)
{
    State& s = state();
    const char* name = application != nullptr ? application : "";
    if (s.alternative.load()) {
        alternative_fork(name);
        return -1;
    }
    try {
        std::string program;
        if (!UnixPack::find_executable(application, program)) {
            serviceError(-1, "could not launch process %s: no such program\n", name);
            return -1;
        }
        // The list borrows its texts from program and from the caller, which is enough because it
        // is not used after the spawn. The child sees the resolved path as its argument 0.
        std::vector<const char*> argv{program.c_str()};
        for (const char* const* a = arguments; a != nullptr && *a != nullptr; ++a)
            argv.push_back(*a);
        argv.push_back(nullptr);

        // Held from before the spawn until the child is listed, so neither clear nor the watcher
        // meets a half-registered launch.
        std::unique_lock<std::mutex> guard(s.lock);
        // Checked before spawning, so no child is started that nobody would reap.
        if (!s.ensureWatcher()) {
            guard.unlock();
            serviceError(-1, "could not launch process %s: no watcher for it\n", name);
            return -1;
        }
        pid_t pid = -1;
        if (const int e = spawn(program, argv, -1, pid); e != 0) {
            guard.unlock();
            serviceError(-1, "could not launch process %s: %s\n", name, std::strerror(e));
            return -1;
        }
        // Until it is reaped, a child keeps its pid even after it ended, so a program that
        // finishes at once can still be opened here.
        const int pidfd = ::pidfd_open(pid, 0);
        if (pidfd < 0) {
            // Saved now, since the calls below may overwrite errno before it is reported.
            const int e = errno;
            ::kill(pid, SIGKILL);
            // The child was killed because it cannot be watched; it is reaped on the spot so that
            // no zombie remains.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            guard.unlock();
            serviceError(-1, "could not launch process %s: it cannot be watched (%s)\n", name, std::strerror(e));
            return -1;
        }
        ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        s.children.push_back({s.nextSerial++, pid, pidfd, terminateOnClear});
        s.last = pid;
        // The watcher may be polling a set without this child and would not notice its end
        // otherwise.
        s.poke();
        return pid;
    } catch (...) {
        serviceError(-1, "could not launch process %s\n", name);
        return -1;
    }
}

// A variable that is set but empty counts as not set. The text belongs to the environment and may
// change when the variable does.
const char* ProcessManager::meshViewer() noexcept
{
    const char* v = std::getenv("PHERIN_MESH_VIEWER");
    return v != nullptr && v[0] != '\0' ? v : "gmsh";
}

const char* ProcessManager::plotter() noexcept
{
    const char* v = std::getenv("PHERIN_PLOTTER");
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

pid_t ProcessManager::launchViewer(const char* file)
{
    if (file == nullptr || file[0] == '\0') {
        serviceError(-1, "no file to show in the mesh viewer\n");
        return -1;
    }
    try {
        std::string absolute(file);
        if (file[0] != '/') {
            char cwd[PATH_MAX];
            if (::getcwd(cwd, sizeof cwd) == nullptr) {
                serviceError(-1, "could not show %s: the working directory is unknown\n", file);
                return -1;
            }
            // With "m.msh" in the working directory "/tmp" the viewer gets "/tmp/m.msh", which
            // holds whatever directory it works in.
            absolute = std::string(cwd) + "/" + file;
        }
        char viewer[PATH_MAX];
        if (findApplication(meshViewer(), kEngineBundle, viewer, sizeof viewer) != 0) {
            serviceError(-1, "could not launch process %s: no such program\n", meshViewer());
            return -1;
        }
        // The last argument ties the viewer to clear, which will end it.
        return launch(viewer, absolute.c_str(), true);
    } catch (...) {
        serviceError(-1, "could not show %s\n", file);
        return -1;
    }
}

pid_t ProcessManager::launchPlotter()
{
    const char* p = plotter();
    if (p == nullptr) {
        serviceError(-1, "no remote plotter: PHERIN_PLOTTER is not set\n");
        return -1;
    }
    // The cast selects the overload with a single argument, as a plain null pointer would fit
    // both. The plotter is not ended by clear.
    return launch(p, static_cast<const char*>(nullptr), false);
}

// Asks the marked children to end with SIGTERM, waits up to one second, then sends SIGKILL to
// those left and waits up to one more. Children launched without the mark are not touched.
void ProcessManager::clear()
{
    State& s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    // Remembers serials instead of entries, since the list changes during the wait and children
    // launched meanwhile must not be hit.
    std::vector<unsigned long> ending;
    for (const State::Child& c : s.children) {
        if (!c.endOnClear)
            continue;
        ::pidfd_send_signal(c.pidfd, SIGTERM, nullptr, 0);
        ending.push_back(c.serial);
    }
    if (ending.empty() || !s.watcher.joinable())
        return;
    using namespace std::chrono_literals;
    // Waiting releases the lock, which lets the watcher reap and take the children off the list.
    if (s.changed.wait_for(guard, 1s, [&] { return !s.alive(ending); }))
        return;
    // Looks the serials up again: a child reaped in the meantime is gone from the list, and its
    // descriptor is closed.
    for (const State::Child& c : s.children)
        for (unsigned long serial : ending)
            if (c.serial == serial)
                ::pidfd_send_signal(c.pidfd, SIGKILL, nullptr, 0);
    s.changed.wait_for(guard, 1s, [&] { return !s.alive(ending); });
}

void ProcessManager::useAlternativeShell() noexcept { state().alternative.store(true); }
void ProcessManager::dontUseAlternativeShell() noexcept { state().alternative.store(false); }
bool ProcessManager::usingAlternativeShell() const noexcept { return state().alternative.load(); }

int ProcessManager::alternative_fork(const char*)
{
    char spawner[512];
    if (findApplicationInResources("spawner", spawner, sizeof spawner) != 0)
        serviceError(-1, "could not find spawner in resources");
    return 0;
}

// Knows just the children still listed, so any other pid gives false, even that of a running
// process.
bool ProcessManager::isRunning(pid_t pid) const
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const State::Child& c : s.children) {
        if (c.pid != pid)
            continue;
        // A zero timeout asks without waiting. The lock keeps the watcher from closing the
        // descriptor during the call.
        pollfd p{c.pidfd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0; // readable once it ended
    }
    return false;
}

bool ProcessManager::isLastProcessRunning() const
{
    // Copied in a block of its own, because isRunning takes the same non-recursive lock.
    pid_t last;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        last = state().last;
    }
    return last > 0 && isRunning(last);
}

int ProcessManager::children() const
{
    std::lock_guard<std::mutex> guard(state().lock);
    // A child that has ended still counts until the watcher has reaped it.
    return static_cast<int>(state().children.size());
}

int ProcessManager::getVersion(char* buffer, unsigned size)
{
    if (buffer == nullptr || size == 0)
        return -1;
    // Asked quietly, as the plug-in may be absent without that being an error. When present, its
    // answer is final, even a failure.
    if (const VersionFn fn = state().version.get(true))
        return fn(kEngineBundle, buffer, size);
    return copyOut(pherin_library_version(), buffer, size) ? 0 : -1;
}

int ProcessManager::findApplication(const char* name, const char* bundle, char* buffer, unsigned size)
{
    if (const LocateFn fn = state().locate.get(true))
        return fn(name, bundle, buffer, size);
    try {
        std::string found;
        // Without the plug-in the bundle plays no part. A path too long for the buffer gives -1,
        // just like a program not found.
        return UnixPack::find_executable(name, found) && copyOut(found, buffer, size) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

int ProcessManager::findApplicationInResources(const char* name, char* buffer, unsigned size)
{
    if (const LocateFn fn = state().locateInLibrary.get(true))
        return fn(name, kEngineBundle, buffer, size);
    // There is no substitute for the plug-in here, so without it nothing is ever found.
    return -1;
}

// ---------------------------------------------------------------- shell commands

namespace {

// Whether '&' stands outside every quoted part ('' opens and closes one).
bool leftToRun(const char* command)
{
    bool quoted = false;
    for (const char* p = command; *p != '\0'; ++p) {
        // In "echo ''a & b''" the first pair opens and the second closes, so the '&' is passed
        // over; in "sleep 5 &" it counts. A single quote changes nothing.
        if (p[0] == '\'' && p[1] == '\'') {
            quoted = !quoted;
            ++p;
        } else if (*p == '&' && !quoted) {
            return true;
        }
    }
    return false;
}

} // namespace

// Answers 0 once the shell has run, whatever its exit status, which is not looked at. Failures to
// start it are reported on the context.
int runShellCommand(Context* ctx, const char* command)
{
    if (command == nullptr)
        return serviceErrorOn(ctx, -1, "no command given\n");
    try {
        const bool background = leftToRun(command);
        // For a background command both stay -1, so spawn leaves standard output alone and nothing
        // is read.
        int pipeFds[2] = {-1, -1};
        if (!background && ::pipe2(pipeFds, O_CLOEXEC) != 0)
            return serviceErrorOn(ctx, -1, "could not run [%s]: %s\n", command, std::strerror(errno));
        const std::vector<const char*> argv{"sh", "-c", command, nullptr};
        pid_t pid = -1;
        const int e = spawn("/bin/sh", argv, pipeFds[1], pid);
        // The engine's copy of the writing end must go before reading starts, or the loop below
        // would never see the end of the output.
        if (pipeFds[1] >= 0)
            ::close(pipeFds[1]);
        if (e != 0) {
            if (pipeFds[0] >= 0)
                ::close(pipeFds[0]);
            return serviceErrorOn(ctx, -1, "could not run [%s]: %s\n", command, std::strerror(e));
        }
        if (!background) {
            if (std::FILE* out = ::fdopen(pipeFds[0], "r")) {
                char line[1024];
                // Passes output on as it arrives. A line of more than 1023 characters comes in
                // several pieces, with nothing lost.
                while (std::fgets(line, sizeof line, out) != nullptr) {
                    if (ctx != nullptr)
                        ctx->messages().print(MessageManager::kRaw, "%s", line);
                    else
                        ConsoleMgr.write(ConsoleManager::kStdOut, line);
                }
                // Closes the pipe's reading end too, since the stream took it over.
                std::fclose(out);
            } else {
                ::close(pipeFds[0]);
            }
        }
        // Reaps the shell here, because the watcher does not know it. The wait is for the shell
        // itself, not for jobs it left running.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return 0;
    } catch (...) {
        return serviceErrorOn(ctx, -1, "could not run [%s]\n", command);
    }
}

} // namespace Pherin
