/*
 * Keeps the last failed check under a mutex and raises an atomic count only afterwards, so a
 * thread that sees a new count finds a report at least that recent.
 */
#include "Juce/GuiAssert.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace OMVELA::gui {

namespace {
std::atomic<int> g_count{0};
std::mutex g_mutex;
AssertReport g_last;
} // namespace

void reportAssertion(const char* expression, const char* file, int line)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_last = AssertReport{expression, file, line};
    }
    g_count.fetch_add(1);
    std::fprintf(stderr, "GUI assertion failed: %s (%s:%d)\n", expression, file, line);
}

int assertionCount() { return g_count.load(); }

AssertReport lastAssertion()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_last;
}

} // namespace OMVELA::gui
