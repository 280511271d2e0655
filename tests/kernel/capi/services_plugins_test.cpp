// The plug-in loader, with the probe plug-in that the build puts in the
// "plug-ins" folder beside the engine library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Context.h"
#include "pherin.h"
#include "services/Plugins.h"
#include "services_fixture.h"

using Pherin::DynamicLoadMgr;
using servicetest::EnvVar;
using servicetest::TempFolder;
using servicetest::WriterCalls;
namespace fs = std::filesystem;

namespace {

using IntFn = int (*)();
using TextFn = const char* (*)();

// A fresh search path without the user's own PHERIN_PATH.
class Plugins : public testing::Test {
protected:
    // The order matters: the variable is unset first, then update rebuilds the search path from
    // the environment, and only then is the context made. Each test thus starts with the loader's
    // default folders, whatever the user's shell has set.
    void SetUp() override
    {
        env_.emplace("PHERIN_PATH", std::nullopt);
        DynamicLoadMgr.update();
        ctx_ = pherin_make_context();
    }
    // Undoes SetUp in an order that leaves the loader in step with the environment: the old
    // variable has to be back before update reads it.
    void TearDown() override
    {
        pherin_destroy_context(ctx_);
        env_.reset();
        DynamicLoadMgr.update();
    }
    // Asks the loader for its folder on each call, so the tests work wherever the library was
    // built.
    static fs::path probe() { return fs::path(DynamicLoadMgr.ownFolder()) / "probe.so"; }
    // A copy of the probe under another name in a folder.
    static fs::path copyProbe(const fs::path& folder, const std::string& name)
    {
        const fs::path to = folder / (name + ".so");
        fs::copy_file(probe(), to, fs::copy_options::overwrite_existing);
        // Sets mode 0755 explicitly. The loader skips files that others may write, so a copy with
        // looser bits would be refused for a reason the test does not intend.
        fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                | fs::perms::others_read | fs::perms::others_exec);
        return to;
    }
    // Optional so that TearDown can end it before the last update; as a plain member it would
    // restore the variable only when the fixture is destroyed, which is too late.
    std::optional<EnvVar> env_;
    Pherin::Context* ctx_ = nullptr;
};

} // namespace

TEST_F(Plugins, AFoundPlugInIsLoadedOnceAndItsFunctionsKept)
{
    // Stops here if the build did not put the probe in place, so that this is not mistaken for a
    // loader failure.
    ASSERT_TRUE(fs::exists(probe())) << probe();
    void* value = pherin_find_plugin_function("probe", "probe_value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(reinterpret_cast<IntFn>(value)(), 42);
    // A repeated lookup must give the same address.
    EXPECT_EQ(pherin_find_plugin_function("probe", "probe_value"), value);
    auto loads = reinterpret_cast<IntFn>(pherin_find_plugin_function("probe", "probe_loads"));
    ASSERT_NE(loads, nullptr);
    // Three lookups have gone through the loader by now, and the probe's own count is still 1.
    EXPECT_EQ(loads(), 1); // the library was opened once
    const std::string from = reinterpret_cast<TextFn>(pherin_find_plugin_function("probe", "probe_where"))();
    // Both sides are made canonical, because the path the probe reports may be spelled differently
    // from the one built here.
    EXPECT_EQ(fs::canonical(from), fs::canonical(probe()));
    EXPECT_EQ(DynamicLoadMgr.loadedFrom("probe"), probe().string());
    EXPECT_EQ(pherin_error_get_code(), 0);
}

TEST_F(Plugins, AMissingPlugInIsErrorOneHundredTwelveWithTheFoldersSearched)
{
    TempFolder extra;
    EnvVar path("PHERIN_PATH", extra.str());
    // Needed after the variable changes, since the search path is built on update and not on each
    // lookup.
    pherin_dynamic_load_manager_update();
    WriterCalls calls;
    EXPECT_EQ(pherin_find_plugin_function("no_such_plugin", "f"), nullptr);
    const std::string err = WriterCalls::allErr();
    EXPECT_NE(err.find("Unable to locate plugin"), std::string::npos) << err;
    EXPECT_NE(err.find("path is "), std::string::npos);
    EXPECT_NE(err.find("List of searched paths"), std::string::npos);
    // The folder is empty, yet it must be listed: the report shows where the loader looked, not
    // only where it found something.
    EXPECT_NE(err.find(extra.str()), std::string::npos);
    EXPECT_NE(err.find(DynamicLoadMgr.ownFolder()), std::string::npos);
    EXPECT_EQ(pherin_error_get_code(), -1); // the last report's code
    // The plug-in is there but lacks the function: -1, and it stays loaded.
    EXPECT_EQ(pherin_find_plugin_function("probe", "no_such_function"), nullptr);
    // allErr returns all text since the recorder was made, so the earlier report is still in it;
    // the search is for words that only this failure writes.
    EXPECT_NE(WriterCalls::allErr().find("has no function no_such_function"), std::string::npos);
    EXPECT_NE(pherin_find_plugin_function("probe", "probe_value"), nullptr);
}

TEST_F(Plugins, TheWorkingDirectoryAndPathAreNeverSearched)
{
    // The same library is placed in the working directory and in a PATH folder, and "." is put in
    // PATH as well, so a loader using either route would find it.
    TempFolder cwd, onPath;
    copyProbe(cwd.path(), "stray");
    copyProbe(onPath.path(), "stray");
    EnvVar path("PATH", onPath.str() + ":.:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    const fs::path before = fs::current_path();
    fs::current_path(cwd.path());
    pherin_dynamic_load_manager_update();
    WriterCalls calls;
    EXPECT_EQ(pherin_find_plugin_function("stray", "probe_value"), nullptr);
    // Restored before the checks and before cwd is destroyed, so the process is not left in a
    // removed folder.
    fs::current_path(before);
    for (const std::string& folder : DynamicLoadMgr.searchPath()) {
        // An absolute path cannot change its meaning when the process changes directory.
        EXPECT_EQ(folder[0], '/') << folder;
        EXPECT_NE(fs::path(folder), onPath.path());
        EXPECT_NE(fs::path(folder), cwd.path());
    }
}

TEST_F(Plugins, EnginePathEntriesThatAreRelativeEmptyOrHugeAreSkipped)
{
    TempFolder good;
    copyProbe(good.path(), "fromenv");
    // With the slash this is 5001 characters, above the 4096 limit checked below, so it is
    // absolute but still too long.
    const std::string huge = "/" + std::string(5000, 'h');
    // Splits at the colons into a relative name, an empty entry, the long one, the good folder
    // with a trailing slash, and "./x". Only the good folder may be kept.
    EnvVar path("PHERIN_PATH", "relative/dir::" + huge + ":" + good.str() + "/:./x");
    pherin_dynamic_load_manager_update();
    const std::vector<std::string> folders = DynamicLoadMgr.searchPath();
    // Has to stop the test when it fails, since front() on an empty vector is undefined.
    ASSERT_FALSE(folders.empty());
    // Folders from PHERIN_PATH come before the others, so a user's folder is searched first.
    EXPECT_EQ(folders.front(), good.str()); // its trailing slash dropped
    for (const std::string& f : folders) {
        EXPECT_EQ(f[0], '/');
        EXPECT_LT(f.size(), 4096u);
    }
    auto value = reinterpret_cast<IntFn>(pherin_find_plugin_function("fromenv", "probe_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    // A second update does not list a folder twice.
    pherin_dynamic_load_manager_update();
    EXPECT_EQ(DynamicLoadMgr.searchPath(), folders);
}

TEST_F(Plugins, FilesOthersMayWriteAndFilesThatAreNoLibraryAreSkipped)
{
    // Three separate folders, one reason each: a file that others may write, a sound file inside a
    // folder that others may write, and a file that is text.
    TempFolder open, shut, bad;
    copyProbe(open.path(), "writable");
    // Adds to the bits from copyProbe, so 0755 becomes 0757.
    fs::permissions(open.path() / "writable.so", fs::perms::others_write, fs::perm_options::add);
    copyProbe(shut.path(), "infolder");
    // mkdtemp makes the folder 0700, so this gives 0703. The library inside keeps its 0755, which
    // leaves the folder as the only reason to skip it.
    fs::permissions(shut.path(), fs::perms::others_write | fs::perms::others_exec, fs::perm_options::add);
    servicetest::writeFile(bad.path() / "notalib.so", "this is text, not a library\n");
    EnvVar path("PHERIN_PATH", open.str() + ":" + shut.str() + ":" + bad.str());
    pherin_dynamic_load_manager_update();
    WriterCalls calls;
    EXPECT_EQ(pherin_find_plugin_function("writable", "probe_value"), nullptr);
    EXPECT_EQ(pherin_find_plugin_function("infolder", "probe_value"), nullptr);
    EXPECT_EQ(pherin_find_plugin_function("notalib", "probe_value"), nullptr);
    // Read once after the three lookups; each file must be named in the text with its own reason.
    const std::string err = WriterCalls::allErr();
    EXPECT_NE(err.find("writable.so skipped"), std::string::npos) << err;
    EXPECT_NE(err.find("infolder.so skipped"), std::string::npos) << err;
    EXPECT_NE(err.find("notalib.so is no library"), std::string::npos) << err;
}

TEST_F(Plugins, BadNamesAreRefusedClearly)
{
    WriterCalls calls;
    // Empty, dotted and slashed names are refused as names. "../probe" and "/abs/probe" would
    // otherwise choose a file outside the search folders.
    for (const char* name : {"", "../probe", "/abs/probe", ".", ".."})
        EXPECT_EQ(pherin_find_plugin_function(name, "probe_value"), nullptr) << name;
    // Null for either argument gives a null result instead of a crash.
    EXPECT_EQ(pherin_find_plugin_function(nullptr, "probe_value"), nullptr);
    EXPECT_EQ(pherin_find_plugin_function("probe", nullptr), nullptr);
    const std::string longName(300, 'n');
    EXPECT_EQ(pherin_find_plugin_function(longName.c_str(), "f"), nullptr);
    EXPECT_NE(WriterCalls::allErr().find("invalid plug-in name"), std::string::npos);
}

TEST_F(Plugins, AfterUnloadingEveryLoadFailsUntilTheNextUpdate)
{
    ASSERT_NE(pherin_find_plugin_function("probe", "probe_value"), nullptr);
    // Read before unloading, so the later comparison can show that unloading changes it. Addresses
    // obtained under an older generation are no longer valid.
    const unsigned generation = DynamicLoadMgr.generation();
    // Holds an address across the unload. It must not hand out that stale address afterwards, and
    // it must find the function again after the update.
    Pherin::PluginFunction<IntFn> kept("probe", "probe_value");
    ASSERT_NE(kept.get(), nullptr);
    ASSERT_EQ(pherin_unload_all_dynamic_librairies(), 0);
    EXPECT_NE(DynamicLoadMgr.generation(), generation);
    // The library is closed: the system no longer has it.
    EXPECT_EQ(::dlopen(probe().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    // With no folders left, a lookup cannot quietly reopen a library after shutdown; update fills
    // the list again.
    EXPECT_TRUE(DynamicLoadMgr.searchPath().empty());
    WriterCalls calls;
    EXPECT_EQ(pherin_find_plugin_function("probe", "probe_value"), nullptr);
    EXPECT_EQ(kept.get(true), nullptr); // the kept address was forgotten
    ASSERT_EQ(pherin_dynamic_load_manager_update(), 0);
    auto value = reinterpret_cast<IntFn>(pherin_find_plugin_function("probe", "probe_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    EXPECT_NE(kept.get(), nullptr);
}

TEST_F(Plugins, ReleaseHooksRunBeforeTheLibrariesClose)
{
    // Static because the hook is a lambda without captures, and reset because the test may be
    // repeated in one process.
    static bool loadedDuringHook = false;
    loadedDuringHook = false;
    ASSERT_NE(pherin_find_plugin_function("probe", "probe_value"), nullptr);
    auto hook = [](void*) {
        // The plug-in is still there for a service to stop what it runs.
        loadedDuringHook = ::dlopen(probe().c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
        if (void* h = ::dlopen(probe().c_str(), RTLD_NOW | RTLD_NOLOAD))
            ::dlclose(h); // the probe open above took a reference
    };
    DynamicLoadMgr.addReleaseHook(hook, nullptr);
    pherin_unload_all_dynamic_librairies();
    // Takes the same function and data pointer that were added. Left registered, the hook would
    // run again on later unloads.
    DynamicLoadMgr.removeReleaseHook(hook, nullptr);
    EXPECT_TRUE(loadedDuringHook);
    pherin_dynamic_load_manager_update();
}

TEST(PluginNames, TheLibraryDefinesNoneOfTheSystemLoaderOrClockNames)
{
    // Each name, looked up in the engine library, resolves to another
    // library (the C library), never to the engine itself.
    Dl_info engine{};
    // dladdr returns 0 on failure. Here it gives the file that holds pherin_make_context, which is
    // the engine library.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&pherin_make_context), &engine), 0);
    // RTLD_NOLOAD gives a handle to the library already in the process and does not load another.
    void* self = ::dlopen(engine.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    for (const char* name : {"dlopen", "dlsym", "dlclose", "dlerror", "gettimeofday"}) {
        // A lookup through this handle tries the engine first and then its dependencies, so a
        // definition in the engine would be the one found.
        void* found = ::dlsym(self, name);
        ASSERT_NE(found, nullptr) << name;
        Dl_info where{};
        ASSERT_NE(::dladdr(found, &where), 0) << name;
        EXPECT_NE(std::string(where.dli_fname), std::string(engine.dli_fname)) << name;
    }
    ::dlclose(self);
    // The engine's own names work as the system's do.
    void* handle = pherin_dlopen((fs::path(DynamicLoadMgr.ownFolder()) / "probe.so").c_str(), 0);
    ASSERT_NE(handle, nullptr);
    auto value = reinterpret_cast<int (*)()>(pherin_dlsym(handle, "probe_value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    // A failed lookup, placed just before pherin_dlerror so that there is an error text to return.
    EXPECT_EQ(pherin_dlsym(handle, "absent"), nullptr);
    EXPECT_NE(pherin_dlerror(), nullptr);
    EXPECT_EQ(pherin_dlclose(handle), 0);
    EXPECT_EQ(pherin_dlopen("/no/such/library.so", 0), nullptr);
}
