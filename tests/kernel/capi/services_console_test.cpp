// The console: whole lines to a host's writer, runs of line ends made one,
// the CR LF convention, capture, and lines of several threads kept apart.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/Context.h"
#include "core/MessageManager.h"
#include "pherin.h"
#include "services/Console.h"
#include "services_fixture.h"

using Pherin::ConsoleManager;
using Pherin::ConsoleMgr;
using servicetest::WriterCalls;

// Drives the process-wide ConsoleMgr and checks what leaves it, either calls to a writer or text
// held by capture. Several tests install a WriterCalls recorder, write pieces of text, then
// compare the recorded calls or their joined text. Since the manager is shared, a route or
// line-end setting changed by one test has to be put back before the next; the recorder's
// destructor does this for the redirectors and the CR setting. The last test writes from six
// threads at once to show that a line built from several writes stays whole.
TEST(Console, LinesReachTheWriterWhole)
{
    // callsAfterFirst tells text held back from text sent at once: for "a" then "b\n" it is 0,
    // since the first piece has no line end, while the final list holds the single call "ab\n".
    struct Case {
        const char* what;
        bool alternative;
        std::vector<std::string> writes;
        std::vector<std::string> calls; // after all the writes
        std::size_t callsAfterFirst;
    };
    // Runs are joined only within one write. "p\n\r\n\rq\n" has four line ends between p and q and
    // keeps the first, giving "p\nq\n", but "x\r" followed by "\ny" gives two calls with both line
    // ends intact.
    const std::vector<Case> cases = {
        {"a then b LF: one call after the second", false, {"a", "b\n"}, {"ab\n"}, 0},
        {"an empty line is dropped", false, {"a\n\nb\n"}, {"a\nb\n"}, 1},
        {"CR LF written as one CR LF", true, {"x\r\ny\n"}, {"x\r\ny\r\n"}, 1},
        {"CR LF kept as its CR, the tail goes along", false, {"x\r\ny"}, {"x\ry"}, 1},
        {"a CR ending one write and an LF starting the next", false, {"x\r", "\ny"}, {"x\r", "\ny"}, 1},
        {"LF CR and blank runs give one", false, {"p\n\r\n\rq\n"}, {"p\nq\n"}, 1},
        {"alternative: a lone LF becomes CR LF", true, {"m\n"}, {"m\r\n"}, 1},
        {"no line end: nothing yet", false, {"waiting"}, {}, 0},
    };
    for (const Case& c : cases) {
        // A recorder per case empties the static vectors, so the counts below start from zero.
        WriterCalls calls;
        ConsoleMgr.setAlternativeCR(c.alternative);
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            ConsoleMgr.write(ConsoleManager::kStdOut, c.writes[i].c_str());
            if (i == 0) {
                EXPECT_EQ(WriterCalls::out.size(), c.callsAfterFirst) << c.what;
            }
        }
        // Compared before the flush, because flushing the text of the last case adds a call that
        // its empty list does not expect.
        EXPECT_EQ(WriterCalls::out, c.calls) << c.what;
        ConsoleMgr.flushStdOut(); // the unfinished line of "waiting" goes now
        ConsoleMgr.setAlternativeCR(false);
    }
}

TEST(Console, ALineLongerThanTheBufferGoesInPiecesAndStaysWhole)
{
    // The text has no two line ends in a row, so nothing may be dropped and the joined pieces must
    // equal it byte for byte.
    WriterCalls calls;
    std::string text(3 * ConsoleManager::kLineSize + 17, 'z');
    text += "\nend\n";
    ConsoleMgr.write(ConsoleManager::kStdErr, text.c_str());
    EXPECT_GE(WriterCalls::err.size(), 3u);
    for (const std::string& piece : WriterCalls::err)
        EXPECT_LE(piece.size(), ConsoleManager::kLineSize);
    // allErr flushes first, so a tail still held in the buffer is counted too.
    EXPECT_EQ(WriterCalls::allErr(), text);
}

TEST(Console, TheProcessWriterPrintsOnlyItsTwoStreams)
{
    EXPECT_EQ(ConsoleManager::std_writer(3, "never"), 0);
    EXPECT_EQ(ConsoleManager::std_writer(0, "never"), 0);
    EXPECT_EQ(ConsoleManager::std_writer(1, nullptr), 0);
    // Capture begins after the refused calls, so the text compared below comes from the one
    // accepted write. The return value is the number of bytes printed, 3 for "out".
    testing::internal::CaptureStdout();
    EXPECT_EQ(ConsoleManager::std_writer(1, "out"), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "out");
}

TEST(Console, CapturedStandardOutputIsReadBackWhole)
{
    ASSERT_EQ(pherin_capture_stdout(), 0);
    pherin_stdout_clear();
    std::string big(10000, 'c'); // one write, no line end
    // The 10000 bytes stay without a line end until the next write, whose leading "\n\n" is joined
    // into one. The expected length is 10000 + 1 + 5 = 10006.
    ConsoleMgr.write(ConsoleManager::kStdOut, big.c_str());
    ConsoleMgr.write(ConsoleManager::kStdOut, "\n\ntail\n");
    const std::string expected = big + "\ntail\n";
    // A null buffer of size 0 asks for the length alone, without the terminator; hence the extra
    // byte in the buffer below.
    EXPECT_EQ(pherin_stdout_get_string(nullptr, 0), int(expected.size()));
    std::vector<char> buffer(expected.size() + 1, '#');
    EXPECT_EQ(pherin_stdout_get_string(buffer.data(), int(buffer.size())), int(expected.size()));
    EXPECT_EQ(std::string(buffer.data()), expected);
    // A short buffer receives what fits and a terminator.
    char small[5] = {'#', '#', '#', '#', '#'};
    // The return value is still the full 10006, so a caller can tell that its buffer was too
    // short.
    EXPECT_EQ(pherin_stdout_get_string(small, 5), int(expected.size()));
    EXPECT_STREQ(small, "cccc");
    pherin_stdout_clear();
    EXPECT_EQ(pherin_stdout_get_string(nullptr, 0), 0);
    ConsoleMgr.start(ConsoleManager::kStdOut);
}

TEST(Console, RedirectingToTheMissingConsolePlugInCapturesStandardOutput)
{
    servicetest::EnvVar path("PHERIN_PATH", std::nullopt);
    // The loader reads PHERIN_PATH on update, so the variable has to be unset first.
    pherin_dynamic_load_manager_update();
    Pherin::Context* ctx = pherin_make_context();
    WriterCalls calls; // standard error to a writer, to read the report
    // Success is reported although the plug-in is not found: standard output falls back to
    // capture, and the failure shows only in the error text and the error code.
    ASSERT_EQ(pherin_redirect_stdout(), 0);
    EXPECT_EQ(ConsoleMgr.getWriter(ConsoleManager::kStdOut), nullptr); // capture
    EXPECT_NE(WriterCalls::allErr().find("Unable to locate plugin"), std::string::npos);
    EXPECT_NE(WriterCalls::allErr().find("apple_event.so"), std::string::npos);
    EXPECT_EQ(pherin_error_get_code(), -1);
    pherin_stdout_clear();
    Pherin::getCurrentContext()->messages().print(16, "kept %d\n", 7);
    char text[32] = {0};
    EXPECT_EQ(pherin_stdout_get_string(text, sizeof text), 7);
    EXPECT_STREQ(text, "kept 7\n");
    pherin_stdout_clear();
    // A console announced without the plug-in: -1, and the next number.
    const int before = ConsoleMgr.nextConsole();
    // A failed open still uses up a number, so two failures move nextConsole on by two.
    EXPECT_EQ(ConsoleMgr.open("view"), -1);
    EXPECT_EQ(ConsoleMgr.open("view"), -1);
    EXPECT_EQ(ConsoleMgr.nextConsole(), before + 2);
    pherin_destroy_context(ctx);
}

TEST(Console, TheAlternativeConventionIsSwitchedOnThroughTheCApi)
{
    WriterCalls calls;
    Pherin::Context* ctx = pherin_make_context();
    ASSERT_EQ(pherin_enable_alternative_cr(), 0);
    EXPECT_TRUE(ConsoleMgr.getAlternativeCR());
    // The setting changed through the C API is the one ConsoleMgr applies, so each lone LF of the
    // message leaves as CR LF.
    ctx->messages().print(16, "one\ntwo\n");
    EXPECT_EQ(WriterCalls::allOut(), "one\r\ntwo\r\n");
    pherin_destroy_context(ctx);
}

TEST(Console, AWriterOfThePlugInShapeAndTheSavedRoute)
{
    static std::vector<std::pair<int, std::string>> got;
    got.clear();
    // Taken before setWriter replaces it. It is put back ahead of the assertions, because a
    // failing ASSERT returns at once and would leave the test's writer installed.
    const ConsoleManager::Route saved = ConsoleMgr.route(ConsoleManager::kStdOut);
    ConsoleMgr.setWriter(ConsoleManager::kStdOut, [](int id, const char* t) {
        got.emplace_back(id, t);
        return 0;
    });
    ConsoleMgr.write(ConsoleManager::kStdOut, "to the writer\n");
    ConsoleMgr.setRoute(ConsoleManager::kStdOut, saved);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(1, std::string("to the writer\n")));
}

TEST(CApiThreads, LinesOfSeveralThreadsNeverMix)
{
    // Static because the redirector is a lambda without captures, and atomic because it can run on
    // any of the writing threads.
    static std::atomic<int> bad{0};
    static std::atomic<int> lines{0};
    bad = 0;
    lines = 0;
    ConsoleMgr.setStdOutRedirector([](const char* text) {
        // Every call is whole lines of one thread: "T<k>:" then the same k
        // in the middle and at the end.
        std::string s(text);
        std::size_t from = 0;
        while (from < s.size()) {
            const std::size_t end = s.find('\n', from);
            if (end == std::string::npos) {
                ++bad;
                return;
            }
            const std::string line = s.substr(from, end - from);
            const char k = line.size() > 1 ? line[1] : '?';
            // The three pieces of 5, 5 and 2 characters make lines such as "T3:---3----3", with
            // the digit at 1, 6 and 11. The length is tested first, so the later indexes stay in
            // range.
            if (line.size() != 12 || line[0] != 'T' || line[6] != k || line[11] != k)
                ++bad;
            ++lines;
            from = end + 1;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            const char k = char('0' + t);
            const char head[] = {'T', k, ':', '-', '-', '\0'};
            const char middle[] = {'-', k, '-', '-', '-', '\0'};
            const char tail[] = {'-', k, '\n', '\0'};
            for (int i = 0; i < 2000; ++i) {
                // One line in three writes: the pieces wait for the line end.
                ConsoleMgr.write(ConsoleManager::kStdOut, head);
                ConsoleMgr.write(ConsoleManager::kStdOut, middle);
                ConsoleMgr.write(ConsoleManager::kStdOut, tail);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Removed only after the joins, while no thread can still be writing.
    ConsoleMgr.setStdOutRedirector(nullptr);
    EXPECT_EQ(bad.load(), 0);
    // Catches lost or doubled lines, which would leave bad at 0.
    EXPECT_EQ(lines.load(), 6 * 2000);
}
