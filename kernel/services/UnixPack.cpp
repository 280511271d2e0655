/*
 * Turns system calls for the processor, thread scheduling, file lookup and clocks into small
 * static operations, with two C entry points at the end. Elapsed time is measured from one origin,
 * taken while the library's globals are initialised, so dtime and usec_get agree with each other.
 * Scheduling changes work as a pair: one call saves the calling thread's policy in a heap record,
 * and a later call restores it and frees the record. The executable search is shared by the quiet
 * find_executable and by get_application_path, which adds messages and copies the result out.
 */
#include "services/UnixPack.h"

#include "pherin.h"

#include <cerrno>
#include <climits>
#include <cpuid.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace UnixPack {

namespace {

timespec monotonicNow()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

const timespec g_origin = monotonicNow();

// The nanosecond difference may be negative and the sum still holds: from 1.9 s to 3.1 s gives
// 2000000 - 800000 = 1200000.
long long microsSince(const timespec& origin)
{
    const timespec now = monotonicNow();
    return (static_cast<long long>(now.tv_sec) - origin.tv_sec) * 1000000LL + (now.tv_nsec - origin.tv_nsec) / 1000;
}

// Callers hold this record as a plain void*; get_current_time_policy allocates it and
// set_and_release_time_policy deletes it.
struct TimePolicy {
    int policy;
    sched_param param;
};

void printError(const char* text) { std::fputs(text, stderr); }

bool executableFile(const std::string& candidate)
{
    struct stat st{};
    // Folders usually carry the execute bit too, so the regular-file test is what keeps them out.
    // stat follows links, so a link to an executable file counts.
    return ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
}

std::mutex g_pathLock;
char g_path[1024] = {0};

} // namespace

int Process::has_floating_point_simd() noexcept
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return 0;
    return (d & (1u << 26)) != 0 ? 1 : 0;
}

// These hooks leave the caller's pointer untouched, so there is no saved state to free.
int Process::get_current_simd_policy(void**) noexcept { return 0; }
int Process::set_fast_simd_policy(void*) noexcept { return 0; }
int Process::set_and_release_simd_policy(void**) noexcept { return 0; }
int Process::make_executable(void*, unsigned) noexcept { return 0; }

int Process::set_real_time_policy(bool, double, double, double) noexcept
{
    const int top = ::sched_get_priority_max(SCHED_FIFO);
    const int bottom = ::sched_get_priority_min(SCHED_FIFO);
    if (top < 0 || bottom < 0)
        return -1;
    sched_param param{};
    // With Linux's usual range of 1 to 99 this gives 98; the top itself is used when the range has
    // a single level.
    param.sched_priority = top - 1 >= bottom ? top - 1 : top;
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0 ? 0 : -1;
}

int Process::get_current_time_policy(void** saved) noexcept
{
    if (saved == nullptr)
        return -1;
    auto* record = new (std::nothrow) TimePolicy{};
    if (record == nullptr)
        return -1;
    // On failure the record is freed here and *saved keeps its old value, so the caller has
    // nothing to release.
    if (::pthread_getschedparam(::pthread_self(), &record->policy, &record->param) != 0) {
        delete record;
        return -1;
    }
    *saved = record;
    return 0;
}

int Process::set_and_release_time_policy(void** saved) noexcept
{
    // The null test also makes a second release through the same pointer answer -1 instead of
    // deleting twice.
    if (saved == nullptr || *saved == nullptr)
        return -1;
    auto* record = static_cast<TimePolicy*>(*saved);
    const int rc = ::pthread_setschedparam(::pthread_self(), record->policy, &record->param);
    delete record;
    *saved = nullptr;
    return rc == 0 ? 0 : -1;
}

int Process::get_pty(char*, unsigned) noexcept
{
    printError("no pseudo-terminal available in Processs::get_pty\n");
    return -1;
}

int Process::pid_matching(const char*) noexcept { return -1; }

const char* Process::path(const char* file) noexcept
{
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (file == nullptr)
        return g_path;
    std::string kept;
    if (file[0] != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return nullptr;
        kept = std::string(cwd) + "/" + file;
    } else {
        kept = file;
    }
    // Cuts at the last slash: "b/c" under "/home/a" becomes "/home/a/b". Parts such as ".." stay
    // as written.
    const std::size_t slash = kept.rfind('/');
    if (slash != std::string::npos)
        kept.resize(slash);
    // The longest folder kept is 1023 characters, leaving room for the closing zero. A longer one
    // leaves the previous answer in place.
    if (kept.size() >= sizeof g_path)
        return nullptr;
    std::memcpy(g_path, kept.c_str(), kept.size() + 1);
    return g_path;
}

bool find_executable(const char* name, std::string& found)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= PATH_MAX)
        return false;
    if (name[0] == '/') {
        if (!executableFile(name))
            return false;
        found = name;
        return true;
    }
    // A relative name with a folder in it would depend on where the host
    // stands, as would relative folders of PATH (the empty one is the
    // working directory).
    const char* path = std::getenv("PATH");
    if (path == nullptr || std::strchr(name, '/') != nullptr)
        return false;
    const std::string value(path);
    std::size_t from = 0;
    // For "/usr/bin:bin::/bin" this tries "/usr/bin", passes over "bin" and the empty entry, then
    // tries "/bin". After a trailing colon, from equals the length, which substr accepts as an
    // empty folder.
    for (;;) {
        const std::size_t colon = value.find(':', from);
        const std::string folder = value.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + name;
            if (candidate.size() < PATH_MAX && executableFile(candidate)) {
                found = candidate;
                return true;
            }
        }
        if (colon == std::string::npos)
            return false;
        from = colon + 1;
    }
}

int Process::get_application_path(const char* name, char* result, unsigned size) noexcept
{
    if (name == nullptr || name[0] == '\0') {
        printError("invalid path []");
        return -1;
    }
    std::string found;
    // Building strings can throw, and an exception leaving this noexcept function would end the
    // process.
    try {
        if (name[0] == '/') {
            struct stat st{};
            if (::stat(name, &st) != 0) {
                printError("invalid path [");
                printError(name);
                printError("]");
                return -1;
            }
            found = name;
        } else if (std::getenv("PATH") == nullptr) {
            printError("environment variable 'PATH' is not set, and I have a relative path executable to launch\n");
            return -1;
        } else if (!find_executable(name, found)) {
            printError("could not find executable '");
            printError(name);
            printError("' in your 'PATH' environment variable\n");
            printError("Please correct it\n");
            return -1;
        }
    } catch (...) {
        return -1;
    }
    // A null result asks just whether the name can be found.
    if (result == nullptr)
        return 0;
    // size counts the closing zero: "/bin/bash" has 9 characters and needs 10. When it does not
    // fit, result is not written.
    if (found.size() >= size) {
        printError("input string not long enough to hold full path\n");
        return -1;
    }
    std::memcpy(result, found.c_str(), found.size() + 1);
    return 0;
}

// The integer division comes before the conversion, so 2900000 microseconds give 2.0.
long double Time::dtime() noexcept { return static_cast<long double>(microsSince(g_origin) / 1000000LL); }

int Time::usec_sleep(unsigned microseconds) noexcept
{
    // Split because nanosleep refuses a nanosecond part of a full second or more: 2500000 becomes
    // 2 s and 500000000 ns.
    timespec left{static_cast<time_t>(microseconds / 1000000u), static_cast<long>(microseconds % 1000000u) * 1000L};
    // An interrupted nanosleep writes the remaining time back into left, so the next round sleeps
    // just the rest.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
}

long long Time::usec_get() noexcept { return microsSince(g_origin); }

} // namespace UnixPack

// ---------------------------------------------------------------- C API

PHERIN_EXTERN_C PHERIN_API int pherin_gettimeofday(struct timeval* time, struct timezone* zone)
{
    // Uses the wall clock, which can be set back or forward, unlike the monotonic clock behind
    // usec_get.
    if (time != nullptr) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        time->tv_sec = now.tv_sec;
        time->tv_usec = now.tv_nsec / 1000;
    }
    if (zone != nullptr) {
        static std::once_flag once;
        // tzset fills the timezone and daylight globals read below.
        std::call_once(once, [] { ::tzset(); });
        // timezone counts seconds west of UTC, so a zone one hour east gives -3600 / 60 = -60.
        zone->tz_minuteswest = static_cast<int>(::timezone / 60);
        // daylight tells whether the zone has summer-time rules, not whether summer time is in
        // force now.
        zone->tz_dsttime = ::daylight;
    }
    return 0;
}

PHERIN_EXTERN_C PHERIN_API int pherin_set_real_time_policy(int flag, double a, double b, double c)
{
    return UnixPack::Process::set_real_time_policy(flag != 0, a, b, c);
}
