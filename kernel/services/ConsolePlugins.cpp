// The console's routes through the optional "apple_event" plug-in (a console
// window of its own). Kept apart from Console.cpp so that the console itself
// needs nothing of the plug-in loader.
#include "services/Console.h"
#include "services/Plugins.h"

namespace Pherin {

namespace {

using OpenConsole = int (*)(int console, const char* title);
using CloseConsole = int (*)(int console, int);

PluginFunction<OpenConsole> g_open("apple_event", "ae_open_console");
PluginFunction<ConsoleWriter> g_write("apple_event", "ae_write_console");
PluginFunction<CloseConsole> g_close("apple_event", "ae_close_console");

// Before the plug-ins are unloaded, no stream may keep writing into one.
const bool g_hooked = [] {
    DynamicLoadMgr.addReleaseHook(
        [](void*) {
            ConsoleMgr.releasePluginWriters();
            g_open.forget();
            g_write.forget();
            g_close.forget();
        },
        nullptr);
    return true;
}();

} // namespace

int ConsoleManager::open(const char* title) noexcept
{
    if (const OpenConsole fn = g_open.get())
        fn(nextConsole_.load(), title != nullptr ? title : "");
    g_write.get();
    g_close.get();
    nextConsole_.fetch_add(1);
    return -1;
}

void ConsoleManager::redirectStdOut() noexcept
{
    const ConsoleWriter writer = g_write.get();
    setWriter(kStdOut, writer);
    if (writer != nullptr)
        streams_[kStdOut].pluginWriter.store(true);
}

} // namespace Pherin
