// A thread that prints through the engine's console to a host's writer
// neither allocates nor locks: every allocation of the process and every
// lock taken by the printing thread are counted while it prints.
#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <thread>

#include "core/Context.h"
#include "core/MessageManager.h"
#include "pherin.h"
#include "services/Console.h"
#include "tests/support/AllocationCounter.h"

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_locks{0};

template <class Fn> Fn real(const char* name) { return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name)); }

} // namespace

// Every blocking lock of the process passes here first.
extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    static const auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    if (t_counting)
        g_locks.fetch_add(1);
    return next(m);
}

extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    static const auto next = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    if (t_counting)
        g_locks.fetch_add(1);
    return next(l);
}

extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    static const auto next = real<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    if (t_counting)
        g_locks.fetch_add(1);
    return next(l);
}

namespace {

std::atomic<long> g_delivered{0};
void countingWriter(const char*) { g_delivered.fetch_add(1, std::memory_order_relaxed); }

} // namespace

TEST(ConsoleRealTime, PrintingToAWriterNeitherAllocatesNorLocks)
{
    Pherin::Context* ctx = pherin_make_context();
    ASSERT_NE(ctx, nullptr);
    Pherin::ConsoleMgr.setStdOutRedirector(&countingWriter);
    Pherin::ConsoleMgr.setStdErrRedirector(&countingWriter);
    long allocations = -1;
    long locks = -1;
    std::thread printer([&] {
        Pherin::setCurrentContext(ctx);
        // The thread's first print (its own start-up) is not counted.
        ctx->messages().print(16, "warm\n");
        {
            // The self-test: a lock taken here is seen.
            t_counting = true;
            pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
            pthread_mutex_lock(&m);
            pthread_mutex_unlock(&m);
            t_counting = false;
            EXPECT_EQ(g_locks.exchange(0), 1);
        }
        OMVELA::test::AllocationCounter counter(OMVELA::test::AllocationCounter::Threads::All);
        t_counting = true;
        for (int i = 0; i < 2000; ++i) {
            ctx->messages().print(1, "warning %d", i);        // stamp, then the text
            ctx->messages().print(16, "raw %d ", i);          // an unfinished line
            ctx->messages().print(16, "ends here\n");
            ctx->messages().write(1, "written\n\n");
        }
        t_counting = false;
        allocations = counter.stop();
        locks = g_locks.load();
    });
    printer.join();
    Pherin::ConsoleMgr.setStdOutRedirector(nullptr);
    Pherin::ConsoleMgr.setStdErrRedirector(nullptr);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    EXPECT_EQ(g_delivered.load(), 1 + 2000 * 3);
    pherin_destroy_context(ctx);
}
