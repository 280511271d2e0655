/*
 * Replaces the global operator new and delete and, outside address and thread sanitizer builds,
 * malloc, calloc and realloc. The allocating functions go through noteAllocation, which adds to
 * one process-wide total while the calling thread or all threads are being watched. A counter
 * object clears that total and raises one of the two watch counts; stop() or the destructor lowers
 * it again. Frees are not counted.
 */
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements below pair malloc with free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STRELO_COUNT_C_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STRELO_COUNT_C_ALLOCATIONS 0
#endif
#endif
#ifndef STRELO_COUNT_C_ALLOCATIONS
#define STRELO_COUNT_C_ALLOCATIONS 1
#endif

namespace {

std::atomic<int> g_allThreads{0};      // counters counting every thread
thread_local int t_callingThread = 0;  // counters counting this thread
std::atomic<long> g_allocations{0};

// Must not allocate itself, or it would call itself again through the replaced functions.
void noteAllocation() noexcept
{
    if (t_callingThread > 0 || g_allThreads.load(std::memory_order_relaxed) > 0)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void* operator new(std::size_t n)
{
    noteAllocation();
    // A request for 0 bytes becomes 1, since new must return a non-null pointer even then, while
    // malloc(0) may return null.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    noteAllocation();
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#if STRELO_COUNT_C_ALLOCATIONS
// glibc's own entry points. Calling malloc from its replacement would recurse without end. free
// needs no replacement, as the memory still comes from glibc.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t n)
{
    noteAllocation();
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t a, std::size_t b)
{
    noteAllocation();
    return __libc_calloc(a, b);
}
extern "C" void* realloc(void* p, std::size_t n)
{
    noteAllocation();
    return __libc_realloc(p, n);
}
#endif

namespace OMVELA::test {

// The total is shared, so making a counter also restarts the count of one already alive.
AllocationCounter::AllocationCounter(Threads threads) : m_all(threads == Threads::All)
{
    g_allocations.store(0);
    if (m_all)
        g_allThreads.fetch_add(1);
    else
        ++t_callingThread;
}

AllocationCounter::~AllocationCounter() { stop(); }

long AllocationCounter::count() const { return g_allocations.load(); }

// The flag lets the destructor follow an explicit stop() without lowering the watch count twice. A
// counter for the calling thread must be stopped on the thread that made it, because
// t_callingThread is thread-local.
long AllocationCounter::stop()
{
    if (m_counting) {
        m_counting = false;
        if (m_all)
            g_allThreads.fetch_sub(1);
        else
            --t_callingThread;
    }
    return g_allocations.load();
}

bool AllocationCounter::countsCAllocations() { return STRELO_COUNT_C_ALLOCATIONS != 0; }

} // namespace OMVELA::test
