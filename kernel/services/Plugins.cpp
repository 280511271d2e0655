/*
 * Resolves functions of shared libraries by name. A lookup goes from the cache of addresses to the
 * list of open libraries and then to the folders of the search path, where the first file that
 * passes the checks and opens is kept. The path, the libraries and the cache share one recursive
 * lock, while the release hooks have a lock of their own. Clearing runs the hooks, drops the
 * addresses, closes the libraries and then raises the generation, by which holders of an address
 * notice that it is stale.
 */
#include "services/Plugins.h"

#include "services/Report.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef PHERIN_PLUGIN_DIR
#define PHERIN_PLUGIN_DIR "/usr/local/lib/pherin/plug-ins"
#endif

namespace Pherin {

namespace {

constexpr const char* kSuffix = ".so";
// Longest plug-in name (a file name with its suffix must fit NAME_MAX).
constexpr std::size_t kMaxName = 200;
// Longest folder of the search path: folder, '/', name and suffix fit PATH_MAX.
constexpr std::size_t kMaxFolder = PATH_MAX - kMaxName - 8;

// The multiplication wraps modulo 2^64, which is well defined for unsigned numbers. Two pairs may
// share a hash, so lookup compares both strings as well.
std::uint64_t hashOf(const char* name, const char* function) noexcept
{
    std::uint64_t h = 1469598103934665603ull;
    for (const char* p = name; *p != '\0'; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    // Marks the border between the two texts, so that "ab" with "c" and "a" with "bc" feed
    // different byte sequences into the hash.
    h = (h ^ 0xffu) * 1099511628211ull;
    for (const char* p = function; *p != '\0'; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    return h;
}

// Writable by nobody but its owner, and that owner is this user or root.
bool trusted(const struct stat& st)
{
    return (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Without a '/' the name, once appended to a folder, can only mean an entry directly in that
// folder.
bool validName(const char* name)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxName)
        return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    return std::strchr(name, '/') == nullptr;
}

// Folder text without trailing slashes ("/" stays).
std::string tidy(std::string folder)
{
    // "/a//" becomes "/a", so add recognises the same folder written with and without a trailing
    // slash as one entry.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

int anchor = 0; // an object of this library, to find the library's own path

// Asks the dynamic linker which file holds the anchor and resolves symbolic links, so the folder
// is that of the real file. An empty result means unknown, and add skips it.
std::string ownPluginFolder()
{
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0')
        return {};
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) == nullptr)
        return {};
    std::string folder(resolved);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return {};
    folder.resize(slash);
    // For "/opt/lib/libx.so" this gives "/opt/lib/plug-ins". For a library directly in the root
    // the folder is empty and the result is "/plug-ins".
    return (folder.empty() ? std::string() : folder) + "/plug-ins";
}

} // namespace

struct DynamicLoadManager::State {
    // Recursive because dlopen runs a library's start-up code while lookup holds the lock, and
    // that code may load plug-ins on the same thread.
    mutable std::recursive_mutex lock;
    std::vector<std::string> path;
    struct Library {
        std::string name;
        std::string file;
        void* handle;
    };
    std::vector<Library> libraries; // in name order
    struct Cached {
        std::uint64_t hash;
        std::string name;
        std::string function;
        void* address;
    };
    // Holds found functions alone. The addresses point into open libraries, so the cache must be
    // emptied before those are closed.
    std::vector<Cached> cache;
    std::atomic<unsigned> generation{1};
    std::string own;

    // Separate from the other lock, so hooks run without blocking lookups. It is not recursive, so
    // a hook must not add or remove hooks itself.
    std::mutex hooksLock;
    std::vector<std::pair<void (*)(void*), void*>> hooks;

    // Skips an unusable folder silently and keeps a repeated one at its first, higher-ranking
    // place. Apart from the constructor, callers hold the lock.
    void add(const std::string& folder)
    {
        if (folder.empty() || folder[0] != '/' || folder.size() > kMaxFolder)
            return;
        const std::string f = tidy(folder);
        if (std::find(path.begin(), path.end(), f) == path.end())
            path.push_back(f);
    }

    State()
    {
        // Must come before readEnvironment, which appends this folder to the path.
        own = ownPluginFolder();
        readEnvironment();
    }

    // Builds the path from nothing, so folders appended by AddDirectory are lost here.
    void readEnvironment()
    {
        path.clear();
        if (const char* env = std::getenv("PHERIN_PATH")) {
            const std::string value(env);
            std::size_t from = 0;
            // "/a::/b" yields "/a", an empty text and "/b"; add drops the empty one. The last
            // piece has no colon after it and ends the loop.
            for (;;) {
                const std::size_t colon = value.find(':', from);
                add(value.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
                if (colon == std::string::npos)
                    break;
                from = colon + 1;
            }
        }
        add(own);
        add(PHERIN_PLUGIN_DIR);
    }

    // The pointer leads into the vector and holds until the next insertion or clear, so it must
    // not outlive the lock.
    Library* library(const char* name)
    {
        for (Library& l : libraries)
            if (l.name == name)
                return &l;
        return nullptr;
    }
};

DynamicLoadManager DynamicLoadMgr;

DynamicLoadManager::State& DynamicLoadManager::state()
{
    static State* const s = new State;
    return *s;
}

DynamicLoadManager::DynamicLoadManager() { state(); }

DynamicLoadManager::~DynamicLoadManager() { clear(); }

// Affects later searches alone: libraries already open and cached addresses stay as they are.
void DynamicLoadManager::update()
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    state().readEnvironment();
}

int DynamicLoadManager::AddDirectory(const char* directory)
{
    if (directory == nullptr || directory[0] != '/' || std::strlen(directory) > kMaxFolder)
        return -1;
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    // A folder already in the path is not added twice, yet the answer is still 0.
    state().add(directory);
    return 0;
}

void* DynamicLoadManager::load(const char* name, const char* function) { return lookup(name, function, true); }

void* DynamicLoadManager::find(const char* name, const char* function) noexcept
{
    // Building strings and lists may throw when memory runs out, which must not leave a noexcept
    // function; it counts as not found.
    try {
        return lookup(name, function, false);
    } catch (...) {
        return nullptr;
    }
}

// Failures are not cached, so a plug-in installed later is found by the next call. The messages
// are collected under the lock and given after it is released.
void* DynamicLoadManager::lookup(const char* name, const char* function, bool report)
{
    if (!validName(name) || function == nullptr || function[0] == '\0') {
        if (report)
            serviceError(-1, "invalid plug-in name '%s' or function '%s'\n", name != nullptr ? name : "(null)",
                         function != nullptr ? function : "(null)");
        return nullptr;
    }
    State& s = state();
    const std::uint64_t hash = hashOf(name, function);
    std::vector<std::string> searched; // folders, with what was found there
    std::string lastTried;
    std::string libraryFile;
    {
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        for (const State::Cached& c : s.cache)
            if (c.hash == hash && c.name == name && c.function == function)
                return c.address;
        // An open library is used as it is, even if the search path has changed since it was
        // loaded.
        State::Library* lib = s.library(name);
        if (lib == nullptr) {
            const std::string file = std::string(name) + kSuffix;
            for (const std::string& folder : s.path) {
                const std::string candidate = folder + "/" + file;
                lastTried = candidate;
                struct stat st{};
                if (::stat(candidate.c_str(), &st) != 0) {
                    searched.push_back(folder);
                    continue;
                }
                struct stat fst{};
                if (!S_ISREG(st.st_mode) || !trusted(st) || ::stat(folder.c_str(), &fst) != 0 || !trusted(fst)) {
                    searched.push_back(folder + " (" + file + " skipped: it or its folder may be written by others)");
                    continue;
                }
                // RTLD_NOW makes a library with unresolved functions fail here, where the next
                // folder can still be tried, instead of at a later call. RTLD_LOCAL keeps its
                // symbols from serving libraries loaded afterwards.
                void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (handle == nullptr) {
                    const char* why = ::dlerror();
                    searched.push_back(folder + " (" + file + " is no library: " + (why != nullptr ? why : "?") + ")");
                    continue;
                }
                // The library's own start-up code may have loaded it already.
                if (State::Library* again = s.library(name)) {
                    ::dlclose(handle);
                    // The listed entry has a handle of its own; the second one was given back, so
                    // clear closes once per entry.
                    lib = again;
                    break;
                }
                State::Library added{name, candidate, handle};
                const auto at = std::lower_bound(s.libraries.begin(), s.libraries.end(), added,
                                                 [](const State::Library& a, const State::Library& b) {
                                                     return a.name < b.name;
                                                 });
                // Inserting may move the elements, so the pointer is taken from the insertion's
                // result.
                lib = &*s.libraries.insert(at, std::move(added));
                break;
            }
        }
        if (lib != nullptr) {
            ::dlerror();
            void* address = ::dlsym(lib->handle, function);
            if (address != nullptr) {
                s.cache.push_back({hash, name, function, address});
                return address;
            }
            // Copied because lib may not be used once the lock is released. The library stays open
            // even though it lacks this function.
            libraryFile = lib->file;
        }
    }
    if (!report)
        return nullptr;
    if (!libraryFile.empty()) {
        serviceError(-1, "plug-in %s (%s) has no function %s\n", name, libraryFile.c_str(), function);
        return nullptr;
    }
    // No candidate was ever formed, which happens when the path is empty, as after clear.
    if (lastTried.empty())
        lastTried = std::string(name) + kSuffix + " (no plug-in folder to search)";
    serviceError(112, "path is %s", lastTried.c_str());
    serviceError(-1, "List of searched paths");
    for (const std::string& folder : searched)
        serviceError(-1, "%s", folder.c_str());
    return nullptr;
}

std::string DynamicLoadManager::loadedFrom(const char* name) const
{
    if (name == nullptr)
        return {};
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    const State::Library* lib = state().library(name);
    return lib != nullptr ? lib->file : std::string();
}

void DynamicLoadManager::clear()
{
    State& s = state();
    // Plug-in code that still runs for a service is stopped first, while
    // the libraries and the addresses kept of them are still good. A hook
    // being run keeps its owner from going away meanwhile (removeReleaseHook
    // waits).
    {
        std::lock_guard<std::mutex> guard(s.hooksLock);
        for (const auto& [hook, owner] : s.hooks)
            hook(owner);
    }
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Addresses go before the libraries, so no lookup can return one from a closed library.
    s.cache.clear();
    for (const State::Library& lib : s.libraries)
        ::dlclose(lib.handle);
    s.libraries.clear();
    s.path.clear();
    s.generation.fetch_add(1, std::memory_order_acq_rel);
}

unsigned DynamicLoadManager::generation() const noexcept
{
    return state().generation.load(std::memory_order_acquire);
}

std::vector<std::string> DynamicLoadManager::searchPath() const
{
    std::lock_guard<std::recursive_mutex> guard(state().lock);
    return state().path;
}

// Needs no lock, since the text is set in the constructor of State and not changed afterwards.
std::string DynamicLoadManager::ownFolder() const { return state().own; }

void DynamicLoadManager::addReleaseHook(void (*hook)(void*), void* owner)
{
    if (hook == nullptr)
        return;
    std::lock_guard<std::mutex> guard(state().hooksLock);
    state().hooks.emplace_back(hook, owner);
}

void DynamicLoadManager::removeReleaseHook(void (*hook)(void*), void* owner)
{
    std::lock_guard<std::mutex> guard(state().hooksLock);
    auto& h = state().hooks;
    // Removes every entry with this pair, so one call undoes repeated registrations.
    h.erase(std::remove(h.begin(), h.end(), std::make_pair(hook, owner)), h.end());
}

} // namespace Pherin
