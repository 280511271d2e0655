// The progress display: its interfaces, the command line, and an outside
// progress program on two real named pipes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/Context.h"
#include "core/TimeManager.h"
#include "pherin.h"
#include "services/Progress.h"
#include "services_fixture.h"

using Pherin::ProgressBarManager;
using servicetest::TempFolder;
using servicetest::WriterCalls;
namespace fs = std::filesystem;

namespace {

// Two named pipes and the program's ends of them.
class Pipes {
public:
    // The pipes must exist before the engine is given their paths. The program's ends stay closed
    // until connect().
    Pipes()
    {
        toProgram_ = (dir_ / "to-program").string();
        fromProgram_ = (dir_ / "from-program").string();
        ::mkfifo(toProgram_.c_str(), 0600);
        ::mkfifo(fromProgram_.c_str(), 0600);
    }
    ~Pipes()
    {
        // An end that was never opened is still -1 and is passed over.
        for (int fd : {read_, write_})
            if (fd >= 0)
                ::close(fd);
    }
    const std::string& toProgram() const { return toProgram_; }
    const std::string& fromProgram() const { return fromProgram_; }

    // The program's ends, opened once the engine has opened its own.
    void connect()
    {
        // The order of use matters: opening a pipe for writing without blocking fails while nobody
        // has it open for reading. The engine must therefore hold its reading end before this is
        // called.
        read_ = ::open(toProgram_.c_str(), O_RDONLY | O_NONBLOCK);
        write_ = ::open(fromProgram_.c_str(), O_WRONLY | O_NONBLOCK);
    }
    // Every whole line the engine wrote within `ms`.
    std::vector<std::string> lines(int ms = 200)
    {
        // Takes the full time even if lines come early, since it cannot know whether more will
        // follow. The wait is cut into polls of 20 ms, so the deadline is not overrun by much.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{read_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n > 0)
                pending_.append(buffer, std::size_t(n));
        }
        std::vector<std::string> out;
        // Splits at line ends and keeps an unfinished rest for the next call: "a\nb\nc" gives "a"
        // and "b", and "c" stays in pending_ until its line end arrives.
        std::size_t from = 0, end;
        while ((end = pending_.find('\n', from)) != std::string::npos) {
            out.push_back(pending_.substr(from, end - from));
            from = end + 1;
        }
        pending_.erase(0, from);
        return out;
    }
    // Writes all of text, waiting while the engine's end is full.
    void say(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            // The pipe does not block, so a long text may go out in parts, and done counts what
            // was accepted. There is no deadline: the engine's end has to keep reading, or this
            // does not return.
            const ssize_t n = ::write(write_, text.data() + done, text.size() - done);
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            pollfd p{write_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    int readEnd() const { return read_; }

private:
    // Members are destroyed after the destructor's body, so the descriptors are closed before the
    // folder goes.
    TempFolder dir_;
    std::string toProgram_, fromProgram_;
    std::string pending_;
    int read_ = -1;
    int write_ = -1;
};

// Polls about every 2 ms, with a last look after the deadline for a condition that came true
// during the final sleep.
bool waitFor(const std::function<bool()>& done, int ms = 2000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

} // namespace

TEST(Progress, InterfacesAndKeywords)
{
    Pherin::Context* ctx = pherin_make_context();
    ProgressBarManager& p = ctx->progress();
    EXPECT_FALSE(p.is_enabled());
    EXPECT_EQ(p.getInterface(), ProgressBarManager::kGraphicalInternal);
    p.setInterface(1);
    EXPECT_EQ(p.getInterface(), 1);
    p.setRemoteness(true);
    EXPECT_EQ(p.getInterface(), 1); // the command line comes first
    // A number outside the known interfaces is ignored and the earlier choice stays.
    p.setInterface(7);
    EXPECT_EQ(p.getInterface(), 1);
    struct Case {
        const char* keyword;
        int value;
    };
    // Keywords match whatever their case, and an unknown or empty one gives 4, one past the last
    // real interface.
    for (const Case& c : {Case{"command-line", 1}, Case{"Graphical-Internal", 2}, Case{"EXTERNAL-application", 3},
                          Case{"bogus", 4}, Case{"", 4}})
        EXPECT_EQ(ProgressBarManager::lookup(c.keyword), c.value) << c.keyword;
    // The cast picks the lookup from keyword to number. The plain 0 in the next check is an int
    // and picks the opposite one, which knows 1 to 3 and gives null on either side of them.
    EXPECT_EQ(ProgressBarManager::lookup(static_cast<const char*>(nullptr)), 4);
    EXPECT_EQ(ProgressBarManager::lookup(0), nullptr);
    EXPECT_EQ(ProgressBarManager::lookup(4), nullptr);
    EXPECT_STREQ(ProgressBarManager::lookup(3), "external-application");
    // The same through the information keywords.
    _Pherin_Arguments* set = pherin_alloc_arguments("ss");
    // The slots take char*, hence the casts; the literals themselves must not be written to.
    set->data[0]._string = const_cast<char*>("progress-bar-interface");
    set->data[1]._string = const_cast<char*>("External-Application");
    EXPECT_EQ(pherin_set_info(ctx, set), 0);
    pherin_free_arguments(set);
    EXPECT_EQ(p.getInterface(), ProgressBarManager::kExternalApplication);
    pherin_destroy_context(ctx);
}

TEST(Progress, TheCommandLinePrintsPercentagesThatMoved)
{
    Pherin::Context* ctx = pherin_make_context();
    ProgressBarManager& p = ctx->progress();
    p.setInterface(ProgressBarManager::kCommandLine);
    WriterCalls calls;
    // Disabled: nothing at all, and a title given then is lost.
    p.setTitle("lost");
    p.start(10.0);
    p.set(5.0);
    p.stop();
    EXPECT_EQ(WriterCalls::allOut(), "");
    EXPECT_EQ(p.title(), "");
    p.enable();
    p.setTitle("solve");
    p.start(10.0);
    EXPECT_EQ(WriterCalls::allOut(), "begin: solve\n");
    // The collected output is emptied after each check, so the next one sees only what its own
    // step printed.
    WriterCalls::out.clear();
    struct Step {
        double value;
        const char* printed;
    };
    // With a duration of 10, the value 5.0 is 50.00 %. Repeating it prints nothing, and 5.0005
    // moves it by only 0.005 of a point, too little to print. The carriage return lets the next
    // percentage overwrite the last one on a terminal.
    for (const Step& s : {Step{5.0, " 50.00 %\r"}, Step{5.0, ""}, Step{5.0005, ""}, Step{7.5, " 75.00 %\r"}}) {
        p.set(s.value);
        EXPECT_EQ(WriterCalls::allOut(), s.printed) << s.value;
        WriterCalls::out.clear();
    }
    p.stop();
    const std::string end = WriterCalls::allOut();
    // The time taken differs from run to run, so only the beginning and the unit are compared.
    EXPECT_EQ(end.rfind("end  : solve in ", 0), 0u) << end;
    EXPECT_NE(end.find(" sec\n"), std::string::npos);
    // Duration 0: every value is 0 %, printed never.
    WriterCalls::out.clear();
    p.start(0.0);
    WriterCalls::out.clear();
    p.set(3.0);
    EXPECT_EQ(WriterCalls::allOut(), "");
    pherin_destroy_context(ctx);
}

TEST(Progress, WithoutItsPlugInTheWindowShowsNothingAndTheRunGoesOn)
{
    Pherin::Context* ctx = pherin_make_context();
    WriterCalls calls;
    ASSERT_EQ(pherin_enable_progress_bar(), 0);
    EXPECT_EQ(pherin_run(0.05), 0);
    // The run of 0.05 s makes 2205 steps, which is 44100 a second: the missing window has cost the
    // run nothing.
    EXPECT_EQ(ctx->time().getStep(), 2205);
    // One warning, not an error, and only once.
    EXPECT_EQ(pherin_run(0.05), 0);
    const std::string out = WriterCalls::allOut();
    const std::size_t first = out.find("no progress window");
    EXPECT_NE(first, std::string::npos) << out;
    // The second search starts one past the first hit, so finding nothing means the warning stands
    // there once for both runs.
    EXPECT_EQ(out.find("no progress window", first + 1), std::string::npos);
    EXPECT_EQ(WriterCalls::allErr(), "");
    pherin_destroy_context(ctx);
}

TEST(Progress, TheProgramReadsTheProtocolInOrder)
{
    Pipes pipes;
    Pherin::Context* ctx = pherin_make_context();
    ProgressBarManager& p = ctx->progress();
    ASSERT_EQ(pherin_open_named_pipes_for_progress_bar(pipes.toProgram().c_str(), pipes.fromProgram().c_str()), 0);
    pipes.connect();
    EXPECT_TRUE(p.is_enabled());
    EXPECT_EQ(p.getInterface(), ProgressBarManager::kExternalApplication);
    // Opening the pipes sends nothing by itself, and neither does a stop while nothing has been
    // started.
    p.stop(); // before any command: nothing
    EXPECT_TRUE(pipes.lines(50).empty());
    // The first command of a session brings "without_advise" before it. The start itself sends
    // "front" and "set 0." ahead of its own line, which is why three lines come before "start" in
    // the expected list.
    p.start(2.5);
    p.setTitle("modes computation");
    p.set(1.25);
    p.advise(2);
    p.setTextView(true);
    p.setTextView(false);
    p.setIndeterminateness(true);
    p.setFrontPID(4321);
    // outputLine names no manager, so console text goes to the one registered here. It is taken
    // back with null before the context that owns p is destroyed.
    ProgressBarManager::takeStandardOutput(&p);
    // The text brings its own line end, and the program must still see a single line, with no
    // empty one after it.
    ProgressBarManager::outputLine(0, "some console text\n");
    ProgressBarManager::takeStandardOutput(nullptr);
    p.stop();
    ASSERT_EQ(pherin_disable_remote_progress_bar(), 0);
    // The formats are part of the protocol: the duration has six decimals, while 1.25 is sent with
    // two. The stop sends "stop" and "back"; "quit" comes from disabling the display.
    const std::vector<std::string> expected = {
        "without_advise", "front", "set 0.", "start 0.0 2.500000", "title modes computation", "set 1.25",
        "advise 2", "with_text", "without_text", "indeterminated", "set_front_pid 4321",
        "text some console text", "stop", "back", "quit"};
    EXPECT_EQ(pipes.lines(), expected);
    EXPECT_EQ(p.getInterface(), ProgressBarManager::kGraphicalInternal);
    pherin_destroy_context(ctx);
}

TEST(Progress, QuitRightAfterOpeningAndAPathThatIsNoPipe)
{
    Pipes pipes;
    Pherin::Context* ctx = pherin_make_context();
    ProgressBarManager& p = ctx->progress();
    ASSERT_EQ(p.openNamedPipes(pipes.toProgram().c_str(), pipes.fromProgram().c_str()), 0);
    pipes.connect();
    p.setRemoteness(false);
    // No command was sent before, so "quit" stands alone, without the "without_advise" that comes
    // with a first command.
    EXPECT_EQ(pipes.lines(), std::vector<std::string>{"quit"});
    EXPECT_EQ(p.getInterface(), ProgressBarManager::kGraphicalInternal);
    // Not named pipes: refused, and nothing changes.
    ProgressBarManager& q = pherin_make_context()->progress();
    TempFolder dir;
    // The content is read back at the end of the test, to show that a plain file offered as a pipe
    // is neither emptied nor written to.
    servicetest::writeFile(dir / "plain", "keep");
    WriterCalls calls;
    EXPECT_EQ(pherin_open_named_pipes_for_progress_bar((dir / "plain").c_str(), pipes.fromProgram().c_str()), -1);
    EXPECT_NE(WriterCalls::allErr().find("error opening writing pipe to the progress bar: not a named pipe"),
              std::string::npos);
    // Here the first path is a real pipe and only the second is missing, so the display must stay
    // disabled even when half of the opening could succeed.
    EXPECT_EQ(pherin_open_named_pipes_for_progress_bar(pipes.toProgram().c_str(), (dir / "absent").c_str()), -1);
    EXPECT_NE(WriterCalls::allErr().find("error opening reading pipe from the progress bar: No such file"),
              std::string::npos);
    EXPECT_EQ(pherin_open_named_pipes_for_progress_bar(nullptr, nullptr), -1);
    EXPECT_FALSE(q.is_enabled());
    EXPECT_FALSE(q.getRemoteness());
    EXPECT_EQ(servicetest::readFile(dir / "plain"), "keep");
    pherin_destroy_context(q.context());
    pherin_destroy_context(ctx);
}

TEST(Progress, TheProgramsStopEndsARunAndItsPathArrives)
{
    Pipes pipes;
    Pherin::Context* ctx = pherin_make_context();
    ASSERT_EQ(pherin_open_named_pipes_for_progress_bar(pipes.toProgram().c_str(), pipes.fromProgram().c_str()), 0);
    pipes.connect();
    // The two flags are shared between the threads while both run, hence atomic.
    std::atomic<bool> running{true};
    std::atomic<bool> quitSeen{false};
    std::vector<std::string> seen; // the program's own until it is joined
    // The program: reads what comes; once the run is under way it sends a
    // new source file (with a "stop" inside its path), then stops the run.
    std::thread program([&] {
        bool sent = false;
        while (running.load()) {
            for (const std::string& line : pipes.lines(20)) {
                seen.push_back(line);
                if (line == "quit")
                    quitSeen = true;
                // Both forms of zero are sent before the run starts, so the first other value
                // proves that it is under way. The flag makes the program speak only once.
                if (!sent && line.rfind("set ", 0) == 0 && line != "set 0.00" && line != "set 0.") {
                    pipes.say("change_source_file \"/scores/stop and go.src\" please\n");
                    // The length is given because the text holds a zero byte, at which a plain
                    // literal would end: 9 + 1 + 6 + 1 = 17 bytes.
                    pipes.say(std::string("unquoted \0 stuff\n", 17));
                    // More than the 65536 bytes a Linux pipe holds by default, so say() needs
                    // several writes and relies on the engine reading meanwhile.
                    pipes.say(std::string(70000, 'L') + " stop\n"); // too long: ignored
                    pipes.say("please stop\n");
                    sent = true;
                }
            }
        }
    });
    WriterCalls calls;
    // The stopper is a plain function pointer, so its lambda cannot capture, and the counter has
    // to be static. It is reset because it would keep its value if the test were repeated in one
    // process.
    static int stopped = 0;
    stopped = 0;
    ASSERT_EQ(pherin_set_stopper([] { ++stopped; }), 0);
    const auto t0 = std::chrono::steady_clock::now();
    // An hour of sound leaves the program ample time to answer, so the run should end through its
    // stop and not by reaching the end.
    const int rc = pherin_run(3600.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(rc, -2); // interrupted
    EXPECT_EQ(stopped, 1); // the host's stopper heard of it
    EXPECT_LT(seconds, 60.0);
    EXPECT_LT(ctx->time().getTime(), 3600.0);
    char path[64];
    // The filling shows up if the call leaves the buffer alone or forgets the terminator.
    std::memset(path, '#', sizeof path);
    ASSERT_EQ(pherin_get_source_file_path(path, sizeof path), 0);
    EXPECT_STREQ(path, "/scores/stop and go.src");
    // A buffer one short of the path and its terminator is left as it is.
    char small[23];
    std::memset(small, '#', sizeof small);
    pherin_get_source_file_path(small, 23);
    EXPECT_EQ(small[0], '#');
    // The path has 23 characters, so with its terminator it fills these 24 bytes exactly.
    char exact[24];
    pherin_get_source_file_path(exact, 24);
    EXPECT_STREQ(exact, "/scores/stop and go.src");
    pherin_disable_remote_progress_bar();
    // The program must have read "quit" before it is told to leave its loop; otherwise the last
    // line could be missing from seen.
    EXPECT_TRUE(waitFor([&] { return quitSeen.load(); }));
    running = false;
    program.join();
    // Six lines are compared at the head and three at the tail. The assertion also keeps the
    // indexing below within the vector.
    ASSERT_GE(seen.size(), 9u);
    const std::vector<std::string> head(seen.begin(), seen.begin() + 6);
    EXPECT_EQ(head, (std::vector<std::string>{"without_advise", "set 0.00", "title Pherin Synthesis", "front",
                                              "set 0.", "start 0.0 3600.000000"}));
    // The interrupted run still closes its display properly with "stop" and "back", and "quit"
    // follows from the disabling.
    EXPECT_EQ(seen[seen.size() - 3], "stop");
    EXPECT_EQ(seen[seen.size() - 2], "back");
    EXPECT_EQ(seen.back(), "quit");
    pherin_destroy_context(ctx);
}

TEST(Progress, AProgramThatStopsReadingNeverHoldsUpTheRun)
{
    Pipes pipes;
    Pherin::Context* ctx = pherin_make_context();
    ASSERT_EQ(pherin_open_named_pipes_for_progress_bar(pipes.toProgram().c_str(), pipes.fromProgram().c_str()), 0);
    pipes.connect(); // and never reads
    WriterCalls calls;
    // At 44100 steps a second these commands come one for every 1000 steps. With about 9 bytes
    // each, as in "set 0.25" and its line end, they make over 150,000 bytes, well beyond the 65536
    // a Linux pipe holds by default.
    EXPECT_EQ(pherin_run(400.0), 0); // 17,640 commands: more than the pipe holds
    // Commands that do not fit are dropped and counted, as waiting for room would stall the run
    // for good when nobody reads.
    EXPECT_GT(ctx->progress().droppedCommands(), 0u);
    EXPECT_NEAR(ctx->time().getTime(), 400.0, 1e-6);
    pherin_destroy_context(ctx);
}

namespace {
// Outside the test because the refresher's lambda may not capture.
int g_refreshes = 0;
}

TEST(Progress, ThePlugInWindowFollowsARunAndItsStopEndsIt)
{
    TempFolder dir;
    const fs::path log = dir / "calls.log";
    servicetest::EnvVar path("PHERIN_PATH", STRELO_TEST_PLUGIN_DIR);
    servicetest::EnvVar logTo("STRELO_PROGRESS_LOG", log.string());
    servicetest::EnvVar stopAt("STRELO_PROGRESS_STOP_AT", "0.5");
    // Has to follow the setting of PHERIN_PATH, so that the update looks in the folder of the test
    // plug-in.
    pherin_dynamic_load_manager_update();
    Pherin::Context* ctx = pherin_make_context();
    g_refreshes = 0;
    pherin_set_refresher([] { ++g_refreshes; });
    ASSERT_EQ(pherin_enable_progress_bar(), 0);
    // The window's stop reaches the run it was started for, from the
    // plug-in's own thread (which has no current context).
    EXPECT_EQ(pherin_run(10.0), -2);
    // The stop is asked for at 0.5 s of the run's own time. The bound of 1.0 leaves room for the
    // steps made before the run notices it.
    EXPECT_LT(ctx->time().getTime(), 1.0);
    // The refresher is taken away before the count is read, and later calls do not reach it.
    pherin_set_refresher(nullptr);
    EXPECT_GT(g_refreshes, 10); // after every set
    const std::string calls = servicetest::readFile(log);
    // The window is prepared, titled and started in this order, before anything else is logged.
    EXPECT_EQ(calls.rfind("init\ntitle Pherin Synthesis\nstart 10.00\n", 0), 0u) << calls;
    EXPECT_NE(calls.find("interrupt at 0.5"), std::string::npos) << calls;
    EXPECT_EQ(calls.substr(calls.size() - 5), "stop\n") << calls;
    EXPECT_EQ(calls.find("wrong handle"), std::string::npos) << calls;
    // A window still shown when the plug-ins are unloaded is stopped first.
    fs::remove(log);
    ctx->progress().start(5.0);
    // The window's stop is code in the plug-in, so it has to be called before the library is
    // unloaded.
    pherin_unload_all_dynamic_librairies();
    EXPECT_EQ(servicetest::readFile(log), "start 5.00\nstop\n");
    pherin_dynamic_load_manager_update();
    pherin_destroy_context(ctx);
}
