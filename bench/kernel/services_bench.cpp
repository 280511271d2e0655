// The engine's runtime services: a cached plug-in lookup beside the system
// loader's symbol lookup; a console line handed to a writer beside one kept
// in the capture; cleaning an output folder of 10,000 entries (it runs at
// every kit start); starting a child and ending it with a clear. Each part
// checks that it did what it times.
#include "side_by_side.h"

#include "core/CApiServices.h"
#include "pherin.h"
#include "services/Console.h"
#include "services/Plugins.h"
#include "services/Processes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using benchtiming::nsPer;
using benchtiming::sideBySide;
namespace fs = std::filesystem;

namespace {

using IntFn = int (*)();

bool pluginLookup()
{
    ::unsetenv("PHERIN_PATH");
    Pherin::DynamicLoadMgr.update();
    // This first load stays outside the timing, so the timed calls repeat a lookup already made
    // once. Calling the function and getting 42 shows that the pointer leads to the expected code.
    void* first = Pherin::DynamicLoadMgr.load("probe", "probe_value");
    if (first == nullptr || reinterpret_cast<IntFn>(first)() != 42) {
        std::printf("plug-in: the probe plug-in is not beside the library (%s); build pherin_probe\n",
                    Pherin::DynamicLoadMgr.ownFolder().c_str());
        return false;
    }
    // RTLD_NOLOAD opens nothing new: it yields a handle only if the library is already resident,
    // so both lookups search the same copy. It still adds a reference, which the dlclose below
    // gives back.
    void* handle = ::dlopen((Pherin::DynamicLoadMgr.ownFolder() + "/probe.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    void* seen = nullptr;
    const auto [cached, system] = sideBySide(
        [&] { seen = Pherin::DynamicLoadMgr.load("probe", "probe_value"); },
        [&] { seen = ::dlsym(handle, "probe_value"); }, 200000);
    // sideBySide runs its second body last, so seen now holds the system loader's answer, compared
    // here with the pointer from the first load.
    if (seen != first) {
        std::printf("plug-in: the lookups disagree\n");
        return false;
    }
    Pherin::PluginFunction<IntFn> kept("probe", "probe_value");
    IntFn f = nullptr;
    const double held = nsPer([&] { f = kept.get(); }, 200000);
    ::dlclose(handle);
    std::printf("plug-in lookup, loaded: %6.1f ns   system symbol lookup: %6.1f ns   kept function: %5.1f ns\n", cached,
                system, held);
    return f == reinterpret_cast<IntFn>(first);
}

// A global, because the redirector is a plain function and cannot capture a local counter.
long g_lines = 0;
void countLine(const char*) { ++g_lines; }

bool consoleLines()
{
    using Pherin::ConsoleManager;
    Pherin::ConsoleManager& console = Pherin::ConsoleMgr;
    const char* line = "[t     1.25, step        55125] Info: a line of engine text\n";
    console.setStdOutRedirector(&countLine);
    g_lines = 0;
    const double toWriter = nsPer([&] { console.write(ConsoleManager::kStdOut, line); }, 200000);
    // Copied before the output is switched to the capture. The check below expects one call of the
    // writer per line, 200,000 in all.
    const long written = g_lines;
    console.captureStdOut();
    console.clearCaptured(ConsoleManager::kStdOut);
    // The capture keeps everything: cleared every 1,000 lines so that its
    // growth is not what is timed.
    int n = 0;
    const double toCapture = nsPer(
        [&] {
            console.write(ConsoleManager::kStdOut, line);
            if (++n == 1000) {
                n = 0;
                console.clearCaptured(ConsoleManager::kStdOut);
            }
        },
        200000);
    // 200,000 is a multiple of 1,000, so the last timed call has just emptied the capture. Without
    // this extra line the length read next would be 0 and the check would fail.
    console.write(ConsoleManager::kStdOut, line);
    const int kept = console.capturedLength(ConsoleManager::kStdOut);
    console.start(ConsoleManager::kStdOut);
    std::printf("console line to a writer: %6.1f ns   to the capture: %6.1f ns\n", toWriter, toCapture);
    if (written != 200000 || kept <= 0) {
        std::printf("console: %ld lines reached the writer, %d bytes the capture\n", written, kept);
        return false;
    }
    return true;
}

// Median milliseconds of cleaning a folder of 10,000 entries of which
// `engine` are the engine's; checks what went and what stayed.
bool cleanFolder(int engine, double& median)
{
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/strelo-clean-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return false;
    const fs::path dir(pattern);
    std::vector<double> ms;
    bool ok = true;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 10000; ++i) {
            // With engine at 5000, entries 0 to 4999 get the engine's prefix and 5000 to 9999 the
            // other one.
            const std::string name = (i < engine ? "pherin-view-" : "score-") + std::to_string(i);
            // The temporary stream closes its file at the end of the statement, so the loop does
            // not hold thousands of descriptors open.
            std::ofstream(dir / name) << 'x';
        }
        const auto t0 = std::chrono::steady_clock::now();
        const int removed = Pherin::cleanEngineFiles(dir.string());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        int left = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            (void)e;
            ++left;
        }
        // Both the reported count and the entries really left must agree: for 5000 that is 5000
        // removed and 5000 remaining. Counting happens after the clock has been read.
        ok = ok && removed == engine && left == 10000 - engine;
        // Empties the folder, so the next round creates its files anew and does not overwrite
        // survivors.
        for (const auto& e : fs::directory_iterator(dir))
            fs::remove(e.path());
    }
    fs::remove_all(dir);
    std::sort(ms.begin(), ms.end());
    median = ms[2];
    if (!ok)
        std::printf("clean: the wrong entries went\n");
    return ok;
}

bool cleanFolders()
{
    double none = 0.0, half = 0.0;
    // If the first folder fails, the second is not run and its median prints as 0.
    const bool ok = cleanFolder(0, none) && cleanFolder(5000, half);
    std::printf("cleaning 10,000 entries: none the engine's %6.2f ms   5,000 the engine's %6.2f ms (medians of 5)\n",
                none, half);
    return ok;
}

bool spawnAndClear()
{
    std::vector<double> ms;
    bool ok = true;
    for (int round = 0; round < 20; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        // The child would sleep for 30 s, far longer than a round should take, so a short time
        // shows that clear() ended it and did not wait for it to finish.
        const pid_t pid = Pherin::ProcessMgr.launch("/bin/sleep", "30", true);
        Pherin::ProcessMgr.clear();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // Checked after the clock is read. A failed launch stops the chain at pid > 0, so
        // isRunning is not asked about an invalid pid.
        ok = ok && pid > 0 && !Pherin::ProcessMgr.isRunning(pid) && Pherin::ProcessMgr.children() == 0;
    }
    std::sort(ms.begin(), ms.end());
    // With 20 sorted times, index 10 is the upper of the two middle ones.
    std::printf("start a child and end it with a clear: %6.2f ms (median of 20; least %.2f, most %.2f)\n", ms[10],
                ms[0], ms[19]);
    if (!ok)
        std::printf("children: one was not started, ended or reaped\n");
    return ok;
}

} // namespace

int main()
{
    bool ok = pluginLookup();
    // &= does not short-circuit, so the remaining parts still run and print after one has failed.
    ok &= consoleLines();
    ok &= cleanFolders();
    ok &= spawnAndClear();
    return ok ? 0 : 1;
}
