// The engine's optional plug-ins: shared libraries "<name>.so" that the
// engine looks for at run time, loads once and keeps, and whose functions it
// obtains by name. Process-wide (DynamicLoadMgr).
//
// Search path, in order, absolute folders only:
//   1. the folders of the environment variable PHERIN_PATH, split at ':'
//      (relative and empty entries are skipped);
//   2. the folder "plug-ins" beside the engine library itself (found from the
//      library's own path, so a bundle that carries the library carries its
//      plug-ins);
//   3. one folder fixed when the engine was built (PHERIN_PLUGIN_DIR).
// The working directory and PATH are never searched. A plug-in file, and the
// folder it is in, must belong to the user or to root and be writable by
// nobody else; any other is skipped (and named in the report).
//
// A missing plug-in is reported (error 112, then the folders searched) and
// load answers null; the caller goes on without the service. A plug-in
// without the function is reported with -1. Found functions are cached: a
// second load of the same function costs one table lookup.
//
// Callers that keep a function's address hold it in a PluginFunction, which
// looks it up again once the plug-ins were unloaded (clear), and register a
// release hook when plug-in code may still run for them (a display, a
// thread): clear calls every hook before it closes a library.
#pragma once

#include "pherin_export.h"

#include <atomic>
#include <string>
#include <vector>

namespace Pherin {

class PHERIN_API DynamicLoadManager {
public:
    DynamicLoadManager();
    ~DynamicLoadManager();
    DynamicLoadManager(const DynamicLoadManager&) = delete;
    DynamicLoadManager& operator=(const DynamicLoadManager&) = delete;

    // Reads the search path again from the environment (see the top).
    void update();
    // Appends an absolute folder to the search path; 0, or -1 for a null,
    // relative or over-long folder (nothing added).
    int AddDirectory(const char* directory);

    // The address of the named function of the named plug-in, loading the
    // plug-in on first use; null after a report. The name is a plain file
    // name without ".so" (no '/').
    void* load(const char* name, const char* function);
    // The same without any report (a service that is normally absent).
    void* find(const char* name, const char* function) noexcept;
    // The file the plug-in was loaded from (empty when it is not loaded).
    std::string loadedFrom(const char* name) const;

    // Stops what runs in plug-in code (the release hooks), forgets every
    // cached address, unloads every plug-in (in name order) and empties the
    // search path: every load fails until update or AddDirectory.
    void clear();

    // Changes each time clear unloads the plug-ins.
    unsigned generation() const noexcept;
    std::vector<std::string> searchPath() const;
    // The folder "plug-ins" beside the engine library (empty when the
    // library's path is unknown).
    std::string ownFolder() const;

    // Called by clear, before any library is closed, in registration order.
    void addReleaseHook(void (*hook)(void* owner), void* owner);
    void removeReleaseHook(void (*hook)(void* owner), void* owner);

    struct State;

private:
    void* lookup(const char* name, const char* function, bool report);
    // Made on first use (other objects built at the library's load register
    // hooks) and never freed (hooks may be removed during the unload).
    static State& state();
};

PHERIN_API extern DynamicLoadManager DynamicLoadMgr;

// One plug-in function, looked up on first use and kept while the plug-in
// stays loaded.
template <class Fn> class PluginFunction {
public:
    constexpr PluginFunction(const char* plugin, const char* function) noexcept : plugin_(plugin), function_(function)
    {
    }

    // The function, or null (reported unless quiet). A failed look-up is
    // not remembered: the next call asks the loader again.
    Fn get(bool quiet = false) noexcept
    {
        const unsigned g = DynamicLoadMgr.generation();
        void* a = address_.load(std::memory_order_acquire);
        if (a != nullptr && generation_.load(std::memory_order_acquire) == g)
            return reinterpret_cast<Fn>(a);
        a = quiet ? DynamicLoadMgr.find(plugin_, function_) : DynamicLoadMgr.load(plugin_, function_);
        generation_.store(g, std::memory_order_release);
        address_.store(a, std::memory_order_release);
        return reinterpret_cast<Fn>(a);
    }
    void forget() noexcept { address_.store(nullptr, std::memory_order_release); }
    const char* plugin() const noexcept { return plugin_; }
    const char* function() const noexcept { return function_; }

private:
    const char* plugin_;
    const char* function_;
    std::atomic<void*> address_{nullptr};
    std::atomic<unsigned> generation_{0};
};

} // namespace Pherin
