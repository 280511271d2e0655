// Process, thread-priority and clock services, child processes, and the
// environment and shell rows of the C API.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/Context.h"
#include "pherin.h"
#include "services/Processes.h"
#include "services/UnixPack.h"
#include "services_fixture.h"

using Pherin::ProcessMgr;
using servicetest::EnvVar;
using servicetest::readFile;
using servicetest::TempFolder;
using servicetest::WriterCalls;
using servicetest::writeFile;
using UnixPack::Process;
using UnixPack::Time;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock cannot jump when the system time is set, and the result keeps its fraction, so
// 999 us reads as 0.999 and not as 0.
double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The state letter of a process in /proc ('Z' a zombie), or 0 when gone.
char processState(pid_t pid)
{
    // The entry in /proc stays until the parent has waited for the child, so an ended child still
    // reads as 'Z'. The result 0 therefore means ended and reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all))
        return 0;
    // The program name stands in parentheses and may itself hold blanks or a ')', so the last ')'
    // is the one that closes it. In "12 (a) b) S 1" it is at index 8, and the letter S follows one
    // blank later, at index 10.
    const std::size_t close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() ? all[close + 2] : 0;
}

// Polls about every 5 ms and returns as soon as the condition holds. The last look after the
// deadline counts a condition that came true during the final sleep, and it makes a limit of 0
// still test once.
bool waitUntil(const std::function<bool()>& done, double ms)
{
    const Clock::time_point t0 = Clock::now();
    while (msSince(t0) < ms) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

void writeScript(const fs::path& p, const std::string& body)
{
    // The first line lets the system execute the file directly, without a shell being named by the
    // caller.
    writeFile(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}

} // namespace

TEST(UnixPack, ClockSleepPathAndLookupEdgeCases)
{
    // Sleeping: the time asked for, not rounded to milliseconds.
    for (unsigned us : {0u, 999u, 25000u}) {
        // For 999 us the bounds are 0.999 and 200.999 ms. A sleep cut down to whole milliseconds
        // would ask for 0 and could fall below the lower one.
        const Clock::time_point t0 = Clock::now();
        EXPECT_EQ(Time::usec_sleep(us), 0);
        const double ms = msSince(t0);
        EXPECT_GE(ms, us / 1000.0) << us;
        EXPECT_LT(ms, us / 1000.0 + 200.0) << us; // a loaded machine wakes it late
    }
    // The microsecond clock is steady and in microseconds.
    const long long a = Time::usec_get();
    Time::usec_sleep(20000);
    const long long b = Time::usec_get();
    // The two bounds together fix the unit: for the same 20 ms a millisecond count would give
    // about 20 and fail here, and a nanosecond count would give at least 20,000,000 and fail
    // below.
    EXPECT_GE(b - a, 20000);
    EXPECT_LT(b - a, 1000000);
    EXPECT_GE(Time::dtime(), 0.0L);
    // The folder part of a name, made absolute.
    const std::string cwd = fs::current_path().string();
    // Asserted first, because building a std::string from a null pointer is undefined.
    ASSERT_NE(Process::path("d/f"), nullptr);
    EXPECT_EQ(std::string(Process::path("d/f")), cwd + "/d");
    // A null name gives the folder found by the call before it, so this line depends on the order
    // of the calls.
    EXPECT_EQ(std::string(Process::path(nullptr)), cwd + "/d");
    EXPECT_EQ(std::string(Process::path("/one/two/three")), "/one/two");
    // The folder part has 1101 characters. A name too long is answered with null, not with a
    // shortened folder.
    const std::string deep = "/" + std::string(1100, 'p') + "/f";
    EXPECT_EQ(Process::path(deep.c_str()), nullptr);
    // Hooks with nothing to do here.
    EXPECT_EQ(Process::has_floating_point_simd(), 1);
    void* policy = nullptr;
    EXPECT_EQ(Process::get_current_simd_policy(&policy), 0);
    EXPECT_EQ(Process::set_fast_simd_policy(policy), 0);
    EXPECT_EQ(Process::pid_matching("x"), -1);
    testing::internal::CaptureStderr();
    char pty[64];
    EXPECT_EQ(Process::get_pty(pty, sizeof pty), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no pseudo-terminal available in Processs::get_pty\n");
}

TEST(UnixPack, ApplicationLookupOnPath)
{
    TempFolder first, second;
    // PATH below leads the search past two entries before the right one: a folder that holds a
    // directory called "tool", then a relative entry, then the folder with the script.
    writeScript(second / "tool", "exit 0\n");
    fs::create_directory(first / "tool"); // a folder of that name is no program
    EnvVar path("PATH", first.str() + ":relative:" + second.str());
    char found[4096];
    EXPECT_EQ(Process::get_application_path("tool", found, sizeof found), 0);
    EXPECT_EQ(std::string(found), second.str() + "/tool");
    // Without a buffer the call only tells whether the program exists.
    EXPECT_EQ(Process::get_application_path("tool", nullptr, 0), 0);
    // The length without the terminator, so a buffer of this size is one byte short.
    const unsigned exact = unsigned((second.str() + "/tool").size());
    // One capture covers the three failing calls; the messages are then looked for one by one in
    // the joined text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Process::get_application_path("tool", found, exact), -1);
    EXPECT_EQ(Process::get_application_path("absent-tool", found, sizeof found), -1);
    EXPECT_EQ(Process::get_application_path("/no/such/file", found, sizeof found), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("input string not long enough to hold full path\n"), std::string::npos);
    EXPECT_NE(err.find("could not find executable 'absent-tool'"), std::string::npos);
    EXPECT_NE(err.find("invalid path [/no/such/file]"), std::string::npos);
    // A program in the working directory is not found through PATH's ".".
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    fs::current_path(first.path());
    writeScript(first / "local", "exit 0\n");
    EnvVar dot("PATH", ".:" + second.str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(Process::get_application_path("local", found, sizeof found), -1);
    testing::internal::GetCapturedStderr();
    fs::current_path(cwd);
}

TEST(UnixPack, TheSystemClockAndTimeZone)
{
    timeval tv{};
    // Starts at -1 so that a field the call never filled cannot pass for an answer.
    struct timezone tz{-1, -1};
    const std::time_t before = std::time(nullptr);
    // Either pointer may be null; the two calls in this test leave out one each.
    EXPECT_EQ(pherin_gettimeofday(&tv, nullptr), 0);
    EXPECT_GE(tv.tv_sec, before);
    // Two seconds of slack, since the second may turn between the two readings.
    EXPECT_LE(tv.tv_sec, before + 2);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
    // In a POSIX zone text the sign counts hours west of Greenwich, so "UTC+3" is 3 * 60 = 180
    // minutes west.
    EnvVar zone("TZ", "UTC+3");
    EXPECT_EQ(pherin_gettimeofday(nullptr, &tz), 0);
    EXPECT_EQ(tz.tz_minuteswest, 180);
}

TEST(UnixPack, RealTimePriorityIsTakenAndGivenBack)
{
    // Scheduling belongs to a thread, so the work is done in one of its own and the test's main
    // thread keeps its priority even if a check fails midway. ASSERT and SKIP leave only this
    // lambda; the join still follows.
    std::thread worker([] {
        int policy = -1;
        sched_param param{};
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
        const int startPolicy = policy;
        const int startLevel = param.sched_priority;
        void* saved = nullptr;
        // The saved policy is held through this pointer until set_and_release_time_policy restores
        // it, gives it up and sets the pointer to null. The path that skips must therefore release
        // it too.
        ASSERT_EQ(Process::get_current_time_policy(&saved), 0);
        ASSERT_NE(saved, nullptr);
        if (pherin_set_real_time_policy(0, 0.0, 0.0, 0.0) != 0) {
            Process::set_and_release_time_policy(&saved);
            GTEST_SKIP() << "the system refuses real-time priority here";
        }
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
        EXPECT_EQ(policy, SCHED_FIFO);
        // One level below the top: where SCHED_FIFO goes up to 99, as on Linux, this is 98.
        EXPECT_EQ(param.sched_priority, sched_get_priority_max(SCHED_FIFO) - 1);
        EXPECT_EQ(Process::set_and_release_time_policy(&saved), 0);
        EXPECT_EQ(saved, nullptr);
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
        // Both policy and level are compared, as a thread could get its policy back and still have
        // the wrong level.
        EXPECT_EQ(policy, startPolicy);
        EXPECT_EQ(param.sched_priority, startLevel);
        EXPECT_EQ(Process::set_and_release_time_policy(&saved), -1); // nothing saved
    });
    worker.join();
}

TEST(Children, OneEndedOnClearGoesWithinASecondTheOtherRuns)
{
    Pherin::Context* a = pherin_make_context();
    Pherin::Context* b = pherin_make_context();
    // The last argument decides what a clear does: true ends the child then, false lets it run on.
    // Thirty seconds is far longer than the test needs, so neither ends by itself meanwhile.
    const pid_t ended = ProcessMgr.launch("/bin/sleep", "30", true);
    const pid_t kept = ProcessMgr.launch("/bin/sleep", "30", false);
    ASSERT_GT(ended, 0);
    ASSERT_GT(kept, 0);
    EXPECT_TRUE(ProcessMgr.isRunning(ended));
    EXPECT_EQ(pherin_is_visualiser_running(), 1); // the last one started runs
    const Clock::time_point t0 = Clock::now();
    ASSERT_EQ(pherin_clear(a), 0); // any context's clear
    // Waiting for 0 and not for 'Z' asks that the child is also reaped, not merely ended.
    EXPECT_TRUE(waitUntil([&] { return processState(ended) == 0; }, 1000.0)) << "state " << processState(ended);
    EXPECT_LT(msSince(t0), 1000.0);
    EXPECT_FALSE(ProcessMgr.isRunning(ended));
    EXPECT_TRUE(ProcessMgr.isRunning(kept));
    EXPECT_NE(processState(kept), 0);
    EXPECT_NE(processState(kept), 'Z');
    // The survivor ends by itself later: reaped, no zombie.
    ::kill(kept, SIGTERM);
    // The test never waits for its child itself, so the entry can only vanish if the process
    // manager reaps it, here without another clear.
    EXPECT_TRUE(waitUntil([&] { return processState(kept) == 0; }, 2000.0)) << "state " << processState(kept);
    // The child started last has now ended, so the answer turns from 1 to 0.
    EXPECT_EQ(pherin_is_visualiser_running(), 0);
    EXPECT_EQ(ProcessMgr.children(), 0);
    pherin_destroy_context(a);
    pherin_destroy_context(b);
}

TEST(Children, OneThatIgnoresTheRequestIsKilled)
{
    TempFolder dir;
    const fs::path ready = dir / "ready";
    // The script ignores SIGTERM before it creates the marker file. Waiting for that file matters:
    // a request that came before the trap was set would end the script at once and the lower time
    // bound below would fail.
    writeScript(dir / "stubborn", "trap '' TERM\ntouch '" + ready.string() + "'\nwhile :; do sleep 0.05; done\n");
    Pherin::Context* ctx = pherin_make_context();
    // The cast makes the null a missing argument string, as distinct from the argument list that
    // launch also takes.
    const pid_t pid = ProcessMgr.launch((dir / "stubborn").c_str(), static_cast<const char*>(nullptr), true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ready); }, 5000.0)); // its trap is set
    const Clock::time_point t0 = Clock::now();
    pherin_clear(ctx);
    const double ms = msSince(t0);
    // The clear itself waits about a second for the child to obey before it resorts to a signal
    // that cannot be ignored, so the time of the call is what is measured. The bounds leave room
    // for timer slack and a slow machine.
    EXPECT_GE(ms, 900.0);
    EXPECT_LT(ms, 2500.0);
    EXPECT_TRUE(waitUntil([&] { return processState(pid) == 0; }, 500.0));
    pherin_destroy_context(ctx);
}

TEST(Children, TheViewerGetsOneArgumentTheAbsolutePath)
{
    TempFolder dir;
    const fs::path log = dir / "args.log";
    // The script writes the number of its arguments, then one per line, into a ".part" file and
    // renames it last. The log therefore appears complete or not at all, and the test may read it
    // as soon as it exists.
    writeScript(dir / "viewer", "echo \"$#\" > \"" + log.string() + ".part\"\nfor a in \"$@\"; do echo \"$a\" >> \"" +
                                    log.string() + ".part\"; done\nmv \"" + log.string() + ".part\" \"" +
                                    log.string() + "\"\n");
    EnvVar viewer("PHERIN_MESH_VIEWER", (dir / "viewer").string());
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    // The name is relative and holds blanks. The folder is changed back right after the launch, so
    // the path has to be made absolute from the folder in force at the call.
    const pid_t pid = ProcessMgr.launchViewer("mesh with blanks.msh");
    fs::current_path(cwd);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(log); }, 3000.0));
    // A count of 1 shows that the blanks did not split the name; split there, it would give 3.
    EXPECT_EQ(readFile(log), "1\n" + (dir / "mesh with blanks.msh").string() + "\n");
    EXPECT_TRUE(waitUntil([&] { return processState(pid) == 0; }, 2000.0));
}

TEST(Children, NothingStartsWithoutAProgram)
{
    WriterCalls calls;
    Pherin::Context* ctx = pherin_make_context();
    TempFolder dir;
    writeFile(dir / "plain", "not executable");
    const int before = ProcessMgr.children();
    const std::string plain = (dir / "plain").string();
    // The names cover separate ways to fail: empty, an absent absolute path, a bare name not on
    // PATH, a relative path with a folder, and a file that exists but may not be executed.
    for (const char* app : {"", "/no/such/program", "no-such-program-anywhere", "relative/prog", plain.c_str()})
        EXPECT_EQ(ProcessMgr.launch(app, static_cast<const char*>(nullptr), true), -1) << app;
    EXPECT_EQ(ProcessMgr.launch(nullptr, static_cast<const char*>(nullptr), true), -1);
    // A refused launch must not leave an entry among the children.
    EXPECT_EQ(ProcessMgr.children(), before);
    EXPECT_NE(WriterCalls::allErr().find("could not launch process /no/such/program"), std::string::npos);
    EXPECT_EQ(pherin_error_get_code(), -1);
    {
        EnvVar none("PHERIN_MESH_VIEWER", "no-such-viewer-program");
        EXPECT_EQ(ProcessMgr.launchViewer("m.msh"), -1);
    }
    {
        // With std::nullopt the variable is unset for this block, in contrast to the one above,
        // which names a program that cannot be found.
        EnvVar none("PHERIN_PLOTTER", std::nullopt);
        EXPECT_EQ(ProcessMgr.launchPlotter(), -1);
    }
    EXPECT_EQ(ProcessMgr.children(), before);
    pherin_destroy_context(ctx);
}

TEST(Children, AChildStartsPlainWhateverTheThreadThatStartsIt)
{
    TempFolder dir;
    const fs::path status = dir / "status";
    const fs::path out = dir / "seen";
    // What a child sees: its own signal mask and ignored signals (as cp
    // reads them at its start: a shell changes its mask as it works), and
    // from a script whether the host's descriptor 200 reached it, its
    // scheduling policy and its input.
    writeScript(dir / "probe", "{ [ -e /proc/$$/fd/200 ] && echo fd200 || echo nofd; cut -d' ' -f41 /proc/$$/stat; "
                               "head -c 10; } > \"" +
                                   out.string() + ".part\"\nmv \"" + out.string() + ".part\" \"" + out.string() +
                                   "\"\n");
    // A copy made by dup2 has no close-on-exec flag, so descriptor 200 would pass into the child
    // unless launching takes care of it.
    const int held = ::dup2(::open("/dev/null", O_RDONLY), 200); // not closed on exec
    ASSERT_EQ(held, 200);
    // Unlike a handler, an ignored signal stays ignored across exec, so the child would inherit
    // this without a reset.
    std::signal(SIGPIPE, SIG_IGN); // a host that ignores a signal
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pid_t copier = -1, probe = -1;
    bool realTime = false;
    std::thread starter([&] {
        // ... and starts them from a thread of its own that blocks a
        // signal, at real-time priority when the system allows it.
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        // A refusal is no failure here; the result is kept only to word the message of the policy
        // check.
        realTime = pherin_set_real_time_policy(1, 0, 0, 0) == 0;
        const std::string to = status.string();
        // The list ends with a null pointer. The name /proc/self is resolved by the process that
        // opens it, so cp copies its own status and not that of the test.
        const char* copy[] = {"/proc/self/status", to.c_str(), nullptr};
        copier = ProcessMgr.launch("/bin/cp", copy, false);
        probe = ProcessMgr.launch((dir / "probe").c_str(), static_cast<const char*>(nullptr), false);
    });
    // After the join the two process numbers can be read without a lock.
    starter.join();
    std::signal(SIGPIPE, SIG_DFL);
    ::close(held);
    ASSERT_GT(copier, 0);
    ASSERT_GT(probe, 0);
    // The two children finish differently: the probe renames its file into place, while cp writes
    // straight to its target, so its file is complete only when cp has ended.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(out) && !ProcessMgr.isRunning(copier); }, 3000.0));
    std::istringstream lines(readFile(status));
    // All bits set at the start, so a status without these lines fails the checks below.
    unsigned long long mask = ~0ull, ignored = ~0ull;
    for (std::string line; std::getline(lines, line);) {
        // The label has seven characters and a tab follows, so the hexadecimal number begins at
        // index 8.
        if (line.rfind("SigBlk:", 0) == 0)
            mask = std::stoull(line.substr(8), nullptr, 16);
        if (line.rfind("SigIgn:", 0) == 0)
            ignored = std::stoull(line.substr(8), nullptr, 16);
    }
    EXPECT_EQ(mask, 0u);
    // No ordinary signal ignored (the C library keeps its own two, 32 and
    // 33, ignored across a spawn).
    EXPECT_EQ(ignored & 0x7fffffffull, 0u) << std::hex << ignored;
    std::istringstream seen(readFile(out));
    std::string fd, policy, rest;
    std::getline(seen, fd);
    std::getline(seen, policy);
    // The text holds no zero byte, so this reads everything left, line ends included.
    std::getline(seen, rest, '\0');
    EXPECT_EQ(fd, "nofd");
    // On Linux 0 is the ordinary policy, SCHED_OTHER.
    EXPECT_EQ(policy, "0") << (realTime ? "started from a real-time thread" : "");
    EXPECT_EQ(rest, "") << "nothing read from standard input";
}

TEST(Shell, CommandOutputIsPrintedAndBackgroundJobsLeft)
{
    WriterCalls calls;
    Pherin::Context* ctx = pherin_make_context();
    // In the second printf, %.0s prints nothing of its argument and the format repeats for each
    // one, so seq 1 1500 yields 1500 times x. That is one long piece without a line end, which
    // must arrive whole.
    ASSERT_EQ(pherin_system(ctx, "printf 'one\\ntwo\\n'; printf 'x%.0s' $(seq 1 1500)"), 0);
    const std::string out = WriterCalls::allOut();
    EXPECT_EQ(out, "one\ntwo\n" + std::string(1500, 'x'));
    TempFolder dir;
    const fs::path mark = dir / "mark";
    const Clock::time_point t0 = Clock::now();
    ASSERT_EQ(pherin_system(ctx, ("sleep 1 && touch '" + mark.string() + "' &").c_str()), 0);
    // Run in the foreground the command would take at least a second, so a return within 900 ms
    // shows it was left behind. The marker file then shows that the job still ran to its end.
    EXPECT_LT(msSince(t0), 900.0); // not waited for
    EXPECT_TRUE(waitUntil([&] { return fs::exists(mark); }, 3000.0));
    // A '&' inside a quoted part ('' ... '') is the command's own: read back.
    WriterCalls again;
    // The shell joins the empty quotes and "a&b" into one word. Its output is there when the call
    // returns, which a job left in the background would not promise.
    ASSERT_EQ(pherin_system(ctx, "echo ''\"a&b\"''"), 0);
    EXPECT_EQ(WriterCalls::allOut(), "a&b\n");
    EXPECT_EQ(pherin_system(ctx, nullptr), -1);
    pherin_destroy_context(ctx);
}

TEST(Environment, AddenvChdirAndGetcwd)
{
    EnvVar clean("STRELO_SERVICES_T", std::nullopt);
    struct Case {
        const char* text;
        int result;
        const char* value; // afterwards (null: unset)
    };
    // The rows run in order on one variable. The first sets it, the second appends after a ':',
    // and the two malformed texts must leave "/a:/b" as it was.
    const Case cases[] = {
        {"STRELO_SERVICES_T=/a", 0, "/a"},
        {"STRELO_SERVICES_T=/b", 0, "/a:/b"},
        {"STRELO_SERVICES_T", -1, "/a:/b"},
        {"=value", -1, "/a:/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pherin_addenv(c.text), c.result) << c.text;
        const char* v = std::getenv("STRELO_SERVICES_T");
        EXPECT_STREQ(v, c.value) << c.text;
    }
    EXPECT_EQ(pherin_addenv(nullptr), -1);
    // This text has 2 + 2046 = 2048 characters and is refused for its length.
    EXPECT_EQ(pherin_addenv(("X=" + std::string(2046, 'v')).c_str()), -1);
    // The limit on the name lies between these two calls: 128 characters are refused, 127 are
    // taken.
    EXPECT_EQ(pherin_addenv((std::string(128, 'N') + "=v").c_str()), -1);
    EXPECT_EQ(pherin_addenv((std::string(127, 'N') + "=v").c_str()), 0);
    ::unsetenv(std::string(127, 'N').c_str());

    TempFolder dir;
    const fs::path cwd = fs::current_path();
    WriterCalls calls;
    Pherin::Context* ctx = pherin_make_context();
    ASSERT_EQ(pherin_chdir(dir.str().c_str()), 0);
    char here[4096];
    ASSERT_EQ(pherin_getcwd(here, sizeof here), 0);
    // The system reports the folder with symbolic links resolved, and the temporary folder may be
    // reached through one, so the canonical form is compared.
    EXPECT_EQ(fs::path(here), fs::canonical(dir.path()));
    EXPECT_EQ(pherin_getcwd(here, 3), -1);
    EXPECT_EQ(pherin_getcwd(nullptr, 10), -1);
    EXPECT_NE(pherin_chdir("/no/such/folder"), 0);
    EXPECT_NE(WriterCalls::allErr().find("/no/such/folder: No such file or directory"), std::string::npos);
    // The failed change leaves the process in the folder it was in.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path()));
    fs::current_path(cwd);
    pherin_destroy_context(ctx);
}

TEST(Applications, VersionAndLookupWithoutTheProcessPlugIn)
{
    char text[64];
    ASSERT_EQ(pherin_get_version(text, sizeof text), 0);
    EXPECT_STREQ(text, pherin_library_version());
    // A buffer too small for the text and its terminator is an error, not a reason to cut the
    // text.
    EXPECT_EQ(pherin_get_version(text, 3), -1);
    EXPECT_EQ(pherin_get_version(nullptr, 10), -1);
    TempFolder dir;
    writeScript(dir / "app", "exit 0\n");
    EnvVar path("PATH", dir.str());
    char where[4096];
    EXPECT_EQ(pherin_find_application_path("app", "any.bundle", where, sizeof where), 0);
    EXPECT_EQ(std::string(where), dir.str() + "/app");
    EXPECT_EQ(pherin_find_application_path("missing-app", "any.bundle", where, sizeof where), -1);
    EXPECT_EQ(ProcessMgr.findApplicationInResources("spawner", where, sizeof where), -1);
    // The alternative shell needs the spawner: refused, nothing started.
    WriterCalls calls;
    Pherin::Context* ctx = pherin_make_context();
    // Switching the alternative shell on succeeds even without the spawner; the failure comes only
    // with the next launch.
    ASSERT_EQ(pherin_enable_alternative_shell(), 0);
    EXPECT_EQ(ProcessMgr.launch("/bin/sleep", "5", true), -1);
    EXPECT_NE(WriterCalls::allErr().find("could not find spawner in resources"), std::string::npos);
    // The switch sits in the shared process manager and not in the context, so left on it would
    // make launches in later tests fail as well.
    ProcessMgr.dontUseAlternativeShell();
    pherin_destroy_context(ctx);
}
