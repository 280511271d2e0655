/*
 * Carries the progress of a context's computation to its printer, to a plug-in window or to an
 * outside program. start, set and stop test the remote flag first, then the command-line flag, and
 * otherwise use the plug-in. Commands pass through send or sendIfStream to writeText under
 * pipeLock_, while a reader thread gathers the program's lines and hands them to handleRequest.
 * The title and source path have a lock of their own, textLock_, so that thread can store a path
 * without taking pipeLock_. openNamedPipes must succeed before a command can reach the program;
 * closePipes ends the thread before it closes the descriptors.
 */
#include "services/Progress.h"

#include "core/Context.h"
#include "core/MessageManager.h"
#include "core/SynthesisManager.h"
#include "services/Console.h"
#include "services/Plugins.h"
#include "services/Report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string_view>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Pherin {

namespace {

// The display whose program receives the console's standard output.
std::atomic<ProgressBarManager*> g_console{nullptr};

using InitFn = void (*)(void** handle);
using StartFn = int (*)(void* handle, void*, float duration, void (*interrupt)(void*), void* data);
using SetFn = int (*)(void* handle, float value);
using TitleFn = int (*)(void* handle, const char* title);
using StopFn = int (*)(void* handle);

// In the order of Interface, one lower: index 1 is kGraphicalInternal, 2. Both lookup functions
// count on this order.
constexpr const char* kKeywords[] = {"command-line", "graphical-internal", "external-application"};

// One command at most this long (a pipe takes it in one piece).
constexpr std::size_t kCommand = PIPE_BUF;

// Returns a descriptor the caller must close, or -1 with the reason in why. O_NONBLOCK keeps a
// read-only open from waiting for a writer, and O_CLOEXEC keeps the descriptor out of programs
// started later.
int openFifo(const char* path, int flags, std::string& why)
{
    if (path == nullptr || path[0] == '\0') {
        why = "no path given";
        return -1;
    }
    const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    // The type is checked on the open descriptor, not on the path, so what was checked is what
    // will be used even if the path changes meanwhile.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        why = "not a named pipe";
        return -1;
    }
    return fd;
}

} // namespace

// The "progress_bar" plug-in's functions and handle, per display.
struct ProgressBarManager::Plugin {
    PluginFunction<InitFn> init{"progress_bar", "pherin_progress_bar_init"};
    PluginFunction<StartFn> start{"progress_bar", "pherin_progress_bar_start"};
    PluginFunction<SetFn> set{"progress_bar", "pherin_progress_bar_set"};
    PluginFunction<TitleFn> title{"progress_bar", "pherin_progress_bar_title"};
    PluginFunction<StopFn> stop{"progress_bar", "pherin_progress_bar_stop"};
    std::atomic<void*> handle{nullptr};
    std::atomic<bool> running{false};
    std::atomic<unsigned> warned{0}; // loader generation of the last "missing" warning

    // The plug-in's initialise function, or null (warned once per load of
    // the plug-ins: without the window the computation goes on).
    InitFn initialise(Context* ctx)
    {
        const InitFn fn = init.get(true);
        const unsigned g = DynamicLoadMgr.generation();
        // exchange runs only when the function is missing. At generation 3 the first call swaps in
        // 3 and warns, the next gets 3 back and stays silent; a load that moves the generation to
        // 4 allows one more warning.
        if (fn == nullptr && warned.exchange(g) != g)
            serviceWarning(ctx, "no progress window: the plug-in progress_bar is not installed (folders: %s)",
                           folders().c_str());
        return fn;
    }

    static std::string folders()
    {
        std::string all;
        for (const std::string& f : DynamicLoadMgr.searchPath())
            all += (all.empty() ? "" : ", ") + f;
        return all.empty() ? std::string("none") : all;
    }

    // The functions and the handle belong to the library, so they must not outlive it. With the
    // handle null again, the next start or setTitle on the window initialises it afresh.
    void forget()
    {
        init.forget();
        start.forget();
        set.forget();
        title.forget();
        stop.forget();
        handle.store(nullptr);
        running.store(false);
    }
};

// plugin_ is made before the hook is registered, because release uses it without a check.
ProgressBarManager::ProgressBarManager(Context* ctx) : context_(ctx), plugin_(new Plugin)
{
    DynamicLoadMgr.addReleaseHook(&release, this);
}

// The hook goes first, so that release is not called on a deleted plugin_. closePipes must join
// the reader before the members are destroyed: that thread uses them, and destroying a std::thread
// still joinable ends the process.
ProgressBarManager::~ProgressBarManager()
{
    DynamicLoadMgr.removeReleaseHook(&release, this);
    // compare_exchange overwrites its first argument when it fails, hence the copy of this. The
    // console is given up only if this display still holds it; another display's claim stays.
    ProgressBarManager* self = this;
    g_console.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard<std::mutex> guard(pipeLock_);
        closePipes(link_.load());
    }
    delete plugin_;
}

// The plug-ins are about to be unloaded: a window still shown is stopped,
// and nothing of the plug-in is kept.
void ProgressBarManager::release(void* owner)
{
    auto* self = static_cast<ProgressBarManager*>(owner);
    Plugin& p = *self->plugin_;
    // The stop function is fetched and called before forget drops it. running is set only by a
    // start that succeeded, so a window that was merely initialised or titled is not stopped.
    if (void* handle = p.handle.load(); handle != nullptr && p.running.load())
        if (const StopFn fn = p.stop.get(true))
            fn(handle);
    p.forget();
}

void ProgressBarManager::setInterface(int which) noexcept
{
    switch (which) {
    case kCommandLine:
        commandLine_.store(true);
        remote_.store(false);
        break;
    case kGraphicalInternal:
        commandLine_.store(false);
        remote_.store(false);
        break;
    case kExternalApplication:
        commandLine_.store(false);
        remote_.store(true);
        break;
    default: break;
    }
}

// Both flags clear means the plug-in window, which is therefore what a new manager reports.
ProgressBarManager::Interface ProgressBarManager::getInterface() const noexcept
{
    if (commandLine_.load())
        return kCommandLine;
    return remote_.load() ? kExternalApplication : kGraphicalInternal;
}

// The result can go straight to setInterface: "Command-Line" gives 1, and the 4 for an unknown or
// null word falls into its default case and changes nothing.
int ProgressBarManager::lookup(const char* keyword)
{
    if (keyword == nullptr)
        return 4;
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(keyword, kKeywords[i]) == 0)
            return i + 1;
    return 4;
}

const char* ProgressBarManager::lookup(int which) { return which >= 1 && which <= 3 ? kKeywords[which - 1] : nullptr; }

// Text beyond 1,023 characters is cut. The result is passed on as an argument of "%s", not as a
// format, so a percent sign in a title or after a percentage is printed as it is.
void ProgressBarManager::print(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (context_ != nullptr)
        context_->messages().print(MessageManager::kRaw, "%s", text);
}

// ---------------------------------------------------------------- display operations

void ProgressBarManager::start(double duration)
{
    if (!is_enabled())
        return;
    if (remote_.load()) {
        // One send for the three lines, so they leave in a single write with no other command
        // between them.
        send("front\nset 0.\nstart 0.0 %lf\n", duration);
        return;
    }
    if (commandLine_.load()) {
        // Kept for the later calls: set divides by the duration and compares with the last
        // percentage, and stop measures from started_.
        duration_ = duration;
        lastPercentage_ = 0.0f;
        started_ = std::chrono::steady_clock::now();
        print("begin: %s\n", title().c_str());
        return;
    }
    Plugin& p = *plugin_;
    // setTitle may have initialised the window already; its handle is then used again.
    if (p.handle.load() == nullptr) {
        if (const InitFn init = p.initialise(context_)) {
            void* handle = nullptr;
            init(&handle);
            p.handle.store(handle);
        } else {
            return;
        }
    }
    const StartFn fn = p.start.get(true);
    if (fn == nullptr) {
        std::fputs("could not find progress bar\n", stderr);
        return;
    }
    // The plug-in gets this manager as the callback's data, and interrupt_waiter_plugin casts it
    // back to reach the context's synthesis.
    if (fn(p.handle.load(), nullptr, static_cast<float>(duration), &interrupt_waiter_plugin, this) != 0)
        std::fputs("error starting progress bar\n", stderr);
    else
        p.running.store(true);
}

void ProgressBarManager::set(double value)
{
    if (!is_enabled())
        return;
    if (remote_.load()) {
        send("set %.2lf\n", value);
        return;
    }
    if (commandLine_.load()) {
        // With a duration of 20, a value of 5 gives 25 %. A zero duration gives 0 instead of a
        // division by zero.
        const double percentage = duration_ != 0.0 ? value / duration_ * 100.0 : 0.0;
        // Steps of 0.01 points or less are not printed: over a duration of 200 the value must move
        // by more than 0.02. The carriage return lets each percentage overwrite the one before.
        if (std::fabs(percentage - lastPercentage_) > 0.01) {
            print("%6.02f %%\r", percentage);
            lastPercentage_ = static_cast<float>(percentage);
        }
        return;
    }
    Plugin& p = *plugin_;
    void* handle = p.handle.load();
    if (handle == nullptr)
        return;
    if (const SetFn fn = p.set.get(true)) {
        if (fn(handle, static_cast<float>(value)) != 0)
            serviceErrorOn(context_, -1, "error setting progress bar\n");
    } else {
        serviceErrorOn(context_, -1, "could not set progress bar\n");
    }
    // The host redraws the window.
    RefreshMgr.request();
    RefreshMgr.tick();
}

void ProgressBarManager::stop()
{
    if (!is_enabled())
        return;
    if (remote_.load()) {
        // Unlike start, this does not open the stream: a program that has received no command yet
        // is sent no stop.
        sendIfStream("stop\nback\n");
        return;
    }
    if (commandLine_.load()) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        // Two significant digits: 12.34 s prints as 12, 0.0456 s as 0.046.
        print("end  : %s in %.2g sec\n", title().c_str(), seconds);
        return;
    }
    Plugin& p = *plugin_;
    void* handle = p.handle.load();
    if (handle == nullptr)
        return;
    // Cleared before the call, so release does not stop the window a second time. The handle is
    // kept, and the next start needs no new initialisation.
    p.running.store(false);
    if (const StopFn fn = p.stop.get(true)) {
        if (fn(handle) != 0)
            serviceErrorOn(context_, -1, "error stopping progress bar");
    } else {
        serviceErrorOn(context_, -1, "could not stop progress bar");
    }
}

void ProgressBarManager::setTitle(const char* title)
{
    if (!is_enabled())
        return;
    const char* t = title != nullptr ? title : "";
    {
        std::lock_guard<std::mutex> guard(textLock_);
        // Stored before the interface is chosen, since the command line shows the title only
        // later, in the lines printed by start and stop. While the display is disabled the title
        // is not stored.
        title_ = t;
    }
    if (commandLine_.load())
        return;
    if (remote_.load()) {
        send("title %s\n", t);
        return;
    }
    Plugin& p = *plugin_;
    if (p.handle.load() == nullptr) {
        const InitFn init = p.initialise(context_);
        if (init == nullptr)
            return;
        void* handle = nullptr;
        init(&handle);
        p.handle.store(handle);
    }
    const TitleFn fn = p.title.get(true);
    if (fn == nullptr)
        std::fputs("could not find title setter for progress bar\n", stderr);
    else if (fn(p.handle.load(), t) != 0)
        std::fputs("error setting the title\n", stderr);
}

void ProgressBarManager::advise(int code)
{
    if (is_enabled() && remote_.load())
        send("advise %i\n", code);
}

void ProgressBarManager::setTextView(bool on)
{
    if (is_enabled() && remote_.load())
        send("%s\n", on ? "with_text" : "without_text");
}

void ProgressBarManager::setIndeterminateness(bool on)
{
    if (is_enabled() && remote_.load())
        sendIfStream(on ? "indeterminated\n" : "determinated\n");
}

// Depends on neither the enabled flag nor the chosen interface, only on a connection that has
// already carried a command.
void ProgressBarManager::setFrontPID(unsigned pid)
{
    char text[64];
    std::snprintf(text, sizeof text, "set_front_pid %u\n", pid);
    sendIfStream(text);
}

std::string ProgressBarManager::title() const
{
    std::lock_guard<std::mutex> guard(textLock_);
    return title_;
}

std::string ProgressBarManager::sourceFilePath() const
{
    std::lock_guard<std::mutex> guard(textLock_);
    return sourcePath_;
}

void ProgressBarManager::getSourceFilePath(char* buffer, unsigned size) const
{
    if (buffer == nullptr)
        return;
    std::lock_guard<std::mutex> guard(textLock_);
    // Strictly shorter, to leave room for the terminating null: a path of 9 characters needs a
    // size of at least 10.
    if (sourcePath_.size() < size)
        std::memcpy(buffer, sourcePath_.c_str(), sourcePath_.size() + 1);
}

void ProgressBarManager::set(void* manager, float value)
{
    if (manager != nullptr)
        static_cast<ProgressBarManager*>(manager)->set(static_cast<double>(value));
}

void ProgressBarManager::interrupt_waiter_plugin(void* manager)
{
    if (manager != nullptr)
        if (Context* ctx = static_cast<ProgressBarManager*>(manager)->context_)
            ctx->synthesis().stop();
}

// ---------------------------------------------------------------- the external program

void ProgressBarManager::writeText(const char* text, std::size_t n)
{
    // Non-blocking, whole commands: a program that stops reading loses
    // commands, never holds up the computation.
    while (n > 0) {
        // The caller holds pipeLock_ and has checked writeFd_. A non-blocking pipe takes up to
        // PIPE_BUF bytes whole or not at all, so a full pipe drops an entire command and not its
        // tail.
        const ssize_t w = ::write(writeFd_, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

void ProgressBarManager::send(const char* format, ...)
{
    char text[kCommand];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text would have had. With a PIPE_BUF of 4096 and a
    // text of 5,000 characters, length becomes 4,095 and the last of those bytes is replaced by
    // the newline.
    std::size_t length = std::min(static_cast<std::size_t>(n), sizeof text - 1);
    if (static_cast<std::size_t>(n) >= sizeof text)
        text[length - 1] = '\n'; // a command cut to one pipe write still ends its line
    std::lock_guard<std::mutex> guard(pipeLock_);
    link_.store(true);
    if (writeFd_ < 0)
        return;
    // The first command of a connection puts this line ahead of itself; closePipes resets the flag
    // for the next one. Both writes happen under the lock, so nothing gets between them.
    if (!streamOpen_.exchange(true))
        writeText("without_advise\n", 15);
    writeText(text, length);
}

void ProgressBarManager::sendIfStream(const char* text)
{
    std::lock_guard<std::mutex> guard(pipeLock_);
    if (writeFd_ < 0 || !streamOpen_.load())
        return;
    writeText(text, std::strlen(text));
}

// The descriptor is ignored, and 0 is returned even when nothing is sent. Only a cut text is given
// a newline here. Console text does not open the stream; it is skipped until send has.
int ProgressBarManager::outputLine(int, const char* text)
{
    ProgressBarManager* m = g_console.load(std::memory_order_acquire);
    if (m == nullptr || text == nullptr)
        return 0;
    char line[kCommand];
    const int n = std::snprintf(line, sizeof line, "text %s", text);
    if (n < 0)
        return 0;
    std::size_t length = std::min(static_cast<std::size_t>(n), sizeof line - 1);
    if (static_cast<std::size_t>(n) >= sizeof line)
        line[length - 1] = '\n';
    std::lock_guard<std::mutex> guard(m->pipeLock_);
    if (m->writeFd_ >= 0 && m->streamOpen_.load())
        m->writeText(line, length);
    return 0;
}

void ProgressBarManager::takeStandardOutput(ProgressBarManager* manager) { g_console.store(manager); }

// Under pipeLock_.
void ProgressBarManager::closePipes(bool sayQuit)
{
    if (sayQuit && writeFd_ >= 0)
        writeText("quit\n", 5);
    // The reader waits in poll without a time limit; without this write the join below would hang.
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    if (reader_.joinable())
        reader_.join();
    // Closed only after the join, because the reader polls and reads these numbers and a closed
    // one could be reused for another file. The -1 marks them as gone for send and for a later
    // closePipes.
    for (int* fd : {&writeFd_, &readFd_, &wakeFd_})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    streamOpen_.store(false);
}

int ProgressBarManager::openNamedPipes(const char* writePath, const char* readPath)
{
    std::lock_guard<std::mutex> guard(pipeLock_);
    // The old connection ends here without "quit", and before the new paths are tried: if one of
    // them fails, the display is left with no pipes.
    closePipes(false);
    std::string why;
    // Read and write: opening does not wait for the program, and the pipe
    // never breaks while the program comes and goes.
    const int out = openFifo(writePath, O_RDWR, why);
    if (out < 0)
        return serviceErrorOn(context_, -1, "error opening writing pipe to the progress bar: %s", why.c_str());
    const int in = openFifo(readPath, O_RDONLY, why);
    if (in < 0) {
        ::close(out);
        return serviceErrorOn(context_, -1, "error opening reading pipe from the progress bar: %s", why.c_str());
    }
    // Reads wait for the program's lines again; writes never wait.
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(out);
        ::close(in);
        return serviceErrorOn(context_, -1, "error opening reading pipe from the progress bar: %s",
                              std::strerror(errno));
    }
    // Set before the thread starts, since readRequests uses the descriptors without taking the
    // lock.
    writeFd_ = out;
    readFd_ = in;
    wakeFd_ = wake;
    try {
        reader_ = std::thread([this] { readRequests(); });
    } catch (...) {
        // reader_ holds no thread here, so this only closes the three descriptors just stored.
        closePipes(false);
        return serviceErrorOn(context_, -1, "error opening reading pipe from the progress bar: no reader thread");
    }
    // Changed only once everything is in place, so a failed call does not switch or enable the
    // display.
    remote_.store(true);
    link_.store(true);
    enabled_.store(true);
    return 0;
}

void ProgressBarManager::setRemoteness(bool on)
{
    if (on) {
        remote_.store(true);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(pipeLock_);
        // The exchange lets only the first of several calls close the link; openNamedPipes or send
        // sets it again.
        if (link_.exchange(false))
            closePipes(true);
    }
    remote_.store(false);
}

void ProgressBarManager::readRequests()
{
    // Lines are gathered whole up to a bound; a longer line is ignored.
    constexpr std::size_t kLine = kMaxSourcePath + 64;
    // Both live across reads, since a read may end inside a line: "sto" and then "p\n" still make
    // one "stop". The bound, 4,159 bytes, leaves room for the longest path with its command word
    // and quotes.
    std::string line;
    bool overlong = false;
    char piece[1024];
    for (;;) {
        pollfd fds[2] = {{readFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the data, so a close is not held up by lines still waiting in the pipe.
        if (fds[1].revents != 0)
            return; // the pipes are being closed
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(readFd_, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the program closed its end
        for (ssize_t i = 0; i < n; ++i) {
            if (piece[i] != '\n') {
                if (line.size() < kLine)
                    line.push_back(piece[i]);
                else
                    overlong = true;
                continue;
            }
            // Said on the console, not on the context: its synthesis may be
            // running on another thread.
            if (overlong)
                serviceWarning(nullptr, "progress program sent a line of more than %zu bytes: ignored", kLine);
            else
                handleRequest(line.data(), line.size());
            line.clear();
            overlong = false;
        }
    }
}

// Runs on the reader thread. The path command is tested first, so a file named "/src/stop.c" sets
// the path without stopping the synthesis.
void ProgressBarManager::handleRequest(const char* line, std::size_t n)
{
    const std::string_view text(line, n);
    if (text.find("change_source_file") != std::string_view::npos) {
        const std::size_t first = text.find('"');
        if (first == std::string_view::npos)
            return;
        const std::size_t last = text.rfind('"');
        // For change_source_file "/a/b.c" the quotes are at 19 and 26, which gives 6 characters
        // from 20. With a single quote the rest of the line is taken, and a carriage return at its
        // end is then removed.
        std::string_view path = last > first ? text.substr(first + 1, last - first - 1) : text.substr(first + 1);
        if (!path.empty() && path.back() == '\r')
            path.remove_suffix(1);
        // getSourceFilePath hands the path out as a null-terminated string, so a null inside would
        // cut it short.
        if (path.find('\0') != std::string_view::npos || path.size() > kMaxSourcePath) {
            serviceWarning(nullptr, "progress program sent a source file path that is no path: ignored");
            return;
        }
        std::lock_guard<std::mutex> guard(textLock_);
        sourcePath_.assign(path.data(), path.size());
        return;
    }
    if (text.find("stop") != std::string_view::npos && context_ != nullptr)
        context_->synthesis().stop();
}

} // namespace Pherin
