/*
 * Pins down what the message manager prints, where it goes and how it is laid out. A message's
 * category is checked against the mask set by the level; text that passes is stamped if its
 * category calls for it, then goes to the console or to a forward route. The tests read the result
 * back through a console capture, which is set up before anything is printed. Where an error
 * number matters, an error manager is built on the same message manager and receives the failures
 * of its calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ConsoleCapture.h"
#include "core/Errors.h"
#include "core/MessageManager.h"

using Pherin::ErrorManager;
using Pherin::MessageManager;
using k2test::ConsoleCapture;

namespace {
const std::string kStamp0 = "[t     0.00, step            0]";
}

TEST(MessageManager, LevelsFilterCategories)
{
    // Which categories print at each level (errors and raw texts always).
    struct Case {
        // The mask is the sum of the filtered categories: level 2 gives 1 + 2 + 32 = 35, and level
        // 3 adds 4 for 39. Categories 8 and 16 are never in it, yet they pass at every level.
        int level;
        int mask;
        bool warning, info, detailed, error, raw, progress;
    };
    const Case cases[] = {
        {0, 0, false, false, false, true, true, false},
        {1, 33, true, false, false, true, true, true},
        {2, 35, true, true, false, true, true, true},
        {3, 39, true, true, true, true, true, true},
    };
    MessageManager m(nullptr);
    for (const Case& c : cases) {
        ASSERT_EQ(m.setLevel(c.level), 0);
        EXPECT_EQ(m.getMask(), c.mask);
        EXPECT_EQ(m.passes(1), c.warning) << c.level;
        EXPECT_EQ(m.passes(2), c.info) << c.level;
        EXPECT_EQ(m.passes(4), c.detailed) << c.level;
        EXPECT_EQ(m.passes(8), c.error) << c.level;
        EXPECT_EQ(m.passes(16), c.raw) << c.level;
        EXPECT_EQ(m.passes(32), c.progress) << c.level;
    }
}

TEST(MessageManager, LayoutOfEachCategory)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    // Level 3 is needed for category 4 to print at all; at level 2 its row would come out empty.
    m.setLevel(3);
    struct Case {
        int category;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {1, "[t     0.00, step            0] Warning: w 1\n", ""},
        {2, "[t     0.00, step            0] Info: w 1\n", ""},
        {4, "[t     0.00, step            0] Info (detailed): w 1\n", ""},
        {8, "", "[t     0.00, step            0]\n***\n*** ERROR: w 1\n***\n"},
        {16, "w 1", ""},
        {32, "w 1", ""},
    };
    for (const Case& c : cases) {
        // Both streams are emptied before each row, so a category that also wrote to the wrong
        // stream would show up against the empty string expected there.
        ConsoleCapture::clearOut();
        ConsoleCapture::clearErr();
        m.print(c.category, "w %d", 1);
        EXPECT_EQ(ConsoleCapture::out(), c.out) << c.category;
        EXPECT_EQ(ConsoleCapture::err(), c.err) << c.category;
    }
}

TEST(MessageManager, LevelZeroPrintsErrorsAndRawOnly)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    ErrorManager e(nullptr, m);
    m.setLevel(0);
    // Categories 1, 2 and 32 are all in the mask at higher levels; at level 0 the mask is 0, and
    // none of them leaves a trace.
    m.warning(1);
    m.print(2, "info");
    m.print(32, "progress");
    EXPECT_EQ(ConsoleCapture::out(), "");
    m.print(16, "raw");
    EXPECT_EQ(ConsoleCapture::out(), "raw");
    e.error(56, 0, nullptr);
    // The time stamp is a progress text, filtered out at level 0.
    EXPECT_EQ(ConsoleCapture::err(), "*** ERROR: empty argument\n***\n");
}

TEST(MessageManager, WarningUsesFixedTextAndItsOwnLineEnd)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    m.warning(62);
    // The printer adds its line end after the text's own; the console makes
    // the two one.
    EXPECT_EQ(ConsoleCapture::out(), kStamp0 + " Warning: error freezing pherin object (already frozen?)\n");
}

TEST(MessageManager, BadLevelIsErrorSeventeen)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    ErrorManager e(nullptr, m);
    m.setLevel(2);
    // A refused level is still what getLevel reports, but the mask stays that of the last good
    // level: 4 is stored while 35 remains from level 2.
    EXPECT_EQ(m.setLevel(4), -17);
    EXPECT_EQ(e.getLastError(), -17);
    EXPECT_EQ(m.getLevel(), 4);
    EXPECT_EQ(m.getMask(), 35);
    // A search and not an equality, because at mask 35 progress texts pass and the time stamp
    // comes before the error.
    EXPECT_NE(ConsoleCapture::err().find("*** ERROR: bad message level (must be 0, 1, 2 or 3)\n***\n"), std::string::npos);
    EXPECT_EQ(m.setLevel(-1), -17);
}

TEST(MessageManager, ResetReturnsToTheDefaultLevel)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    ErrorManager e(nullptr, m);
    m.setLevel(3);
    m.setDefaultLevel(2);
    EXPECT_EQ(m.reset(), 0);
    EXPECT_EQ(m.getLevel(), 2);
    EXPECT_EQ(m.getMask(), 35);
    // setDefaultLevel has no result to check here; the bad 9 shows up as error 17 only when reset
    // applies it, and the mask then keeps its former 35.
    m.setDefaultLevel(9);
    EXPECT_EQ(m.reset(), -17);
    EXPECT_EQ(m.getMask(), 35);
}

TEST(MessageManager, DisabledPrintsNothing)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    // Disabling is stronger than level 0: it also silences errors and raw texts, which no level
    // can filter. Enabling brings output back without setting the level again.
    m.disable();
    m.print(8, "x");
    m.print(16, "x");
    EXPECT_EQ(ConsoleCapture::out() + ConsoleCapture::err(), "");
    m.enable();
    m.print(16, "y");
    EXPECT_EQ(ConsoleCapture::out(), "y");
}

TEST(MessageManager, StampReadsTheContextClock)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    Pherin::MessageRoutes routes;
    // The route replaces the zeros that the stamp shows without a clock. 66150 steps are 1.5 s at
    // 44100 per second, and both numbers are padded to the same widths as the zeros.
    routes.clock = [](void*, double* s, long long* step) {
        *s = 1.5;
        *step = 66150;
    };
    m.setRoutes(routes);
    m.print(1, "late");
    EXPECT_EQ(ConsoleCapture::out(), "[t     1.50, step        66150] Warning: late\n");
}

TEST(MessageManager, SubContextTextGoesThroughTheForwardRoute)
{
    ConsoleCapture console;
    MessageManager parent(nullptr);
    parent.setLevel(2);
    // The child takes over the parent's level and mask at construction, so it filters alike
    // without a setLevel of its own.
    MessageManager child(parent, nullptr);
    EXPECT_EQ(child.getLevel(), 2);
    EXPECT_EQ(child.getMask(), 35);

    // Static because the route's function captures nothing and so cannot reach a local variable;
    // it is cleared first since it outlives a single run of the test.
    static std::vector<std::pair<int, std::string>> queued;
    queued.clear();
    Pherin::MessageRoutes routes;
    routes.forward = [](void*, int stream, const char* text) {
        queued.emplace_back(stream, text);
        // True tells the manager that the text has been taken, and nothing reaches the console.
        return true;
    };
    child.setRoutes(routes);
    child.print(16, "from worker");
    child.write(2, "to err");
    EXPECT_EQ(ConsoleCapture::out() + ConsoleCapture::err(), "");
    ASSERT_EQ(queued.size(), 2u);
    // Routes number the streams from 0, while write counts from 1: write(2) arrives as stream 1,
    // and printed raw text as stream 0.
    EXPECT_EQ(queued[0], std::make_pair(0, std::string("from worker")));
    EXPECT_EQ(queued[1], std::make_pair(1, std::string("to err")));
}

TEST(MessageManager, WriteMapsStreamsAndIgnoresOthers)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    // 1 is standard output and 2 standard error. Streams 0 and 3 and a null text are dropped
    // without output.
    m.write(1, "a");
    m.write(2, "b");
    m.write(0, "c");
    m.write(3, "d");
    m.write(1, nullptr);
    EXPECT_EQ(ConsoleCapture::out(), "a");
    EXPECT_EQ(ConsoleCapture::err(), "b");
}

TEST(Console, AlternativeLineEnds)
{
    ConsoleCapture console;
    Pherin::ConsoleMgr.setAlternativeCR(true);
    // The first line end sits behind 2000 characters, so each "\n" must become "\r\n" in long
    // texts too, with nothing lost around it.
    std::string longText(2000, 'z');
    longText += "\nend\n";
    Pherin::ConsoleMgr.write(0, longText.c_str());
    EXPECT_EQ(ConsoleCapture::out(), std::string(2000, 'z') + "\r\nend\r\n");
}

TEST(MessageManager, OverlongTextIsCut)
{
    ConsoleCapture console;
    MessageManager m(nullptr);
    const std::string big(30000, 'q');
    m.print(16, "%s", big.c_str());
    // The cut text may have at most kMaxText characters; the lower limit of 8000 catches a cut
    // that comes much too early. The exact length is left open.
    EXPECT_LT(ConsoleCapture::out().size(), MessageManager::kMaxText + 1);
    EXPECT_GT(ConsoleCapture::out().size(), 8000u);
}
