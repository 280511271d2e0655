/*
 * Checks the table of error texts and the manager that reports errors. A report stops the
 * synthesis through a hook, formats its detail, prints stamped blocks on standard error and
 * latches a negative code until it is cleared. The message manager keeps a copy of the printed
 * text, which is emptied together with the latch. Each manager test builds its own Fixture and so
 * starts with an empty latch; the table tests need none, as a text depends on the code alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConsoleCapture.h"
#include "core/Errors.h"
#include "core/MessageManager.h"

using Pherin::ErrorManager;
using Pherin::errorText;
using Pherin::MessageManager;
using k2test::ConsoleCapture;

namespace {

// Opening of each block printed by the managers in Fixture, with time and step at zero. Whole
// outputs are compared, so the blanks count.
const std::string kStamp0 = "[t     0.00, step            0]";

struct Fixture {
    ConsoleCapture console;
    MessageManager messages{nullptr};
    // Built from messages, which must therefore be declared above it: members are constructed in
    // order of declaration and destroyed in reverse.
    ErrorManager errors{nullptr, messages};
};

} // namespace

TEST(ErrorTable, FixedTextsKeepTheirWording)
{
    struct Case {
        int code;
        const char* text;
    };
    // Texts are compared character by character, final line breaks included. The table is not
    // searched by absolute value: 135 has a text, but -135 gets the placeholder.
    const Case cases[] = {
        {-2, "user stop"},
        {1, "access location is beyond allowable range"},
        {17, "bad message level (must be 0, 1, 2 or 3)"},
        {22, "Young's modulus must be greated than zero"},
        {25, "can only handle format zero MIDI files\n Pherin synthesis has been stopped !"},
        {27, "must do \"(new)\" before changing the number of channels"},
        {45, "cannot read past controller \"break\""},
        {47, "hybrid objects cannot be saved"},
        {48, "hybrid objects cannot be saved"},
        {80, "invalid argument type for function"},
        {81, "allowed bit rates are : 8,16,24 & 32"},
        {105, "must do a \"start-plot\" before an \"end-plot\""},
        {112, "Unable to locate plugin. Please check environment variable LD_LIBRARY_PATH\n"},
        {133, "Either the object is not a Pherin object or the object has already been freed !\n"},
        {135, "the command to set the precision must be the first one issued after 'new'"},
        {136, "invalid expression"},
        // no text of their own
        {29, Pherin::kUnwrittenErrorText},
        {100, Pherin::kUnwrittenErrorText},
        {134, Pherin::kUnwrittenErrorText},
        {0, Pherin::kUnwrittenErrorText},
        {-1, Pherin::kUnwrittenErrorText},
        {137, Pherin::kUnwrittenErrorText},
        {-135, Pherin::kUnwrittenErrorText},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(errorText(c.code), c.text) << "code " << c.code;
    // The rows above compare only against the constant, so its wording is checked once here.
    EXPECT_STREQ(Pherin::kUnwrittenErrorText, "<this error message has not yet been written>");
}

TEST(ErrorTable, EveryOtherCodeHasItsOwnText)
{
    int own = 0;
    for (int code = 1; code <= 136; ++code) {
        const char* t = errorText(code);
        ASSERT_NE(t, nullptr);
        // A text counts as own when it differs from the placeholder; 47 and 48 share one wording
        // and both count.
        if (std::strcmp(t, Pherin::kUnwrittenErrorText) != 0)
            ++own;
        // Without a percent sign a text asks for no values, even if it is used as a format.
        EXPECT_EQ(std::strchr(t, '%'), nullptr) << "code " << code;
    }
    EXPECT_EQ(own, 133); // 136 codes less 29, 100 and 134
}

TEST(ErrorManager, ReportPrintsStampedBlockOnStandardErrorAndLatches)
{
    Fixture f;
    // The positive code 135 is returned and latched as -135; a null format adds no detail block.
    EXPECT_EQ(f.errors.error(135, 0, nullptr), -135);
    EXPECT_EQ(f.errors.getLastError(), -135);
    EXPECT_EQ(ConsoleCapture::err(), kStamp0 + "\n***\n*** ERROR: " + errorText(135) + "\n***\n");
    EXPECT_EQ(ConsoleCapture::out(), "");
    // A negative code latches as given.
    EXPECT_EQ(f.errors.error(-17, 0, nullptr), -17);
    EXPECT_EQ(f.errors.getLastError(), -17);
}

TEST(ErrorManager, DetailWithoutCodePrintsOnlyTheDetail)
{
    Fixture f;
    EXPECT_EQ(f.errors.error(-1, "could not do sem_post on sem_begin"), -1);
    EXPECT_EQ(f.errors.getLastError(), -1);
    // Code -1 has no text of its own, and no placeholder block is printed for it.
    EXPECT_EQ(ConsoleCapture::err(), kStamp0 + "\n***\n*** ERROR: could not do sem_post on sem_begin\n***\n");
}

TEST(ErrorManager, CodeWithDetailPrintsTwoBlocks)
{
    Fixture f;
    // The code's own text comes first and the formatted detail second, each under its own stamp.
    EXPECT_EQ(f.errors.error(81, "received %i", 20), -81);
    const std::string block1 = kStamp0 + "\n***\n*** ERROR: allowed bit rates are : 8,16,24 & 32\n***\n";
    const std::string block2 = kStamp0 + "\n***\n*** ERROR: received 20\n***\n";
    EXPECT_EQ(ConsoleCapture::err(), block1 + block2);
    EXPECT_STREQ(f.errors.detail(), "received 20");
}

TEST(ErrorManager, LongDetailIsCutNotOverrun)
{
    Fixture f;
    const std::string big(20000, 'x');
    f.errors.error(-1, "%s", big.c_str());
    EXPECT_EQ(std::strlen(f.errors.detail()), static_cast<std::size_t>(ErrorManager::kDetailSize - 1));
    // The buffer holds 8192 bytes including the NUL, so of 20000 characters 8191 are printed: a
    // run of that length is found and one of 8192 is not.
    EXPECT_NE(ConsoleCapture::err().find(std::string(8191, 'x')), std::string::npos);
    EXPECT_EQ(ConsoleCapture::err().find(std::string(8192, 'x')), std::string::npos);
}

TEST(ErrorManager, ReportStopsSynthesisFirst)
{
    Fixture f;
    int stops = 0;
    // The second argument is handed back to the hook as n, which lets a lambda without captures
    // count in a local variable.
    f.errors.setStopHook([](void* n) { ++*static_cast<int*>(n); }, &stops);
    f.errors.error(49, 0, nullptr);
    EXPECT_EQ(stops, 1);
    f.errors.error(11, "detail %d", 3);
    // One stop for each report and not for each block: the report with a detail raises the count
    // by one, like the one without.
    EXPECT_EQ(stops, 2);
}

TEST(ErrorManager, ClearEmptiesLatchAndCapturedText)
{
    Fixture f;
    f.errors.error(79, 0, nullptr);
    EXPECT_TRUE(f.messages.hasCapturedStdErr());
    EXPECT_NE(std::string(f.messages.capturedStdErr()).find("invalid arguments for function"), std::string::npos);
    f.errors.clearLastError();
    EXPECT_EQ(f.errors.getLastError(), 0);
    EXPECT_FALSE(f.messages.hasCapturedStdErr());
    // After clearing, the text is an empty string and not null, so it can be read without a check.
    EXPECT_STREQ(f.messages.capturedStdErr(), "");
    f.errors.setLastError(-2);
    EXPECT_EQ(f.errors.getLastError(), -2);
}
