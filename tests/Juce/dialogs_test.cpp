// The save dialogs and their runners, answered through the dialog seam (the
// windows stay off the desktop): results, fields read back as UTF-8, the
// copy-back rules, and dialogs whose opener or window goes while open.
#include <optional>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/StreloDialogs.h"

using namespace OMVELA;
using OMVELA::test::pumpMessages;
using OMVELA::test::snapshot;

namespace {

// Each test starts a dialog with its runner, fetches the content through open(), answers by
// calling the content's handlers, then pumps messages before it looks at what the callback
// received. No test clicks a real window.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override { StreloDialogWindow::setTestMode(true, nullptr); }
    void TearDown() override
    {
        // A test stopped by a failed ASSERT can leave its dialog open; it is closed here so that
        // the next test's open() finds just its own.
        for (auto* d : StreloDialogWindow::openDialogs())
            d->closeButtonPressed();
        // Pumped before test mode goes off, so that whatever the closing posted is handled under
        // the same seam.
        pumpMessages();
        StreloDialogWindow::setTestMode(false, nullptr);
    }
    // Content names the class the test expects inside the dialog. The reference is for use before
    // the answer is pumped, since the dialog closes then.
    template <typename Content>
    Content& open()
    {
        auto dialogs = StreloDialogWindow::openDialogs();
        // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning a
        // reference cannot do.
        EXPECT_EQ(dialogs.size(), 1);
        auto* content = dynamic_cast<Content*>(dialogs.getLast()->getContentComponent());
        EXPECT_NE(content, nullptr);
        return *content;
    }
};

enum class Answer { SaveButton, ReturnKey, CancelButton, EscapeKey, CloseBox };

// Gives one of the five answers through the handler that a click or key would reach. The field
// matters to the two key answers alone, as the component the key came from.
void answer(StreloDialogContent& c, Answer a, juce::Component* field)
{
    switch (a) {
    case Answer::SaveButton: c.buttonClicked(c.saveButton); break;
    case Answer::ReturnKey: c.keyPressed(juce::KeyPress(juce::KeyPress::returnKey), field); break;
    case Answer::CancelButton: c.buttonClicked(c.cancelButton); break;
    case Answer::EscapeKey: c.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey), field); break;
    case Answer::CloseBox:
        // The close box belongs to the window and not to its content, hence the way up. A cast to
        // a reference throws if the top level is another class.
        dynamic_cast<StreloDialogWindow&>(*c.getTopLevelComponent()).closeButtonPressed();
        break;
    }
}

// 14 bytes for 11 characters: one takes two bytes and one three, so a route that mixes up bytes
// and characters changes the text.
const std::string kTyped = "Cuivres \xc2\xb0 \xe2\x99\xad"; // "Cuivres ° ♭" in UTF-8

} // namespace

// The field is overwritten in all five cases, so getting "Old" back with -1 shows that a cancelled
// dialog drops what was typed.
TEST_F(Dialogs, NameDialogAnswers)
{
    struct Case {
        Answer answer;
        int result;
        std::string name;
    } cases[] = {
        {Answer::SaveButton, 0, kTyped}, {Answer::ReturnKey, 0, kTyped}, {Answer::CancelButton, -1, "Old"},
        {Answer::EscapeKey, -1, "Old"},  {Answer::CloseBox, -1, "Old"},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so an earlier answer cannot stand in for a callback that did
        // not run.
        std::optional<std::pair<int, std::string>> got;
        showSaveAsDialog(nullptr, "Instrument", "Old", [&got](int r, const std::string& n) { got = {r, n}; });
        auto& content = open<NameWindow>();
        EXPECT_EQ(content.getTopLevelComponent()->getName(), "Save Instrument As");
        content.nameField->setText(juce::String::fromUTF8(kTyped.c_str()));
        answer(content, c.answer, content.nameField);
        pumpMessages();
        ASSERT_TRUE(got.has_value()) << int(c.answer);
        EXPECT_EQ(got->first, c.result);
        EXPECT_EQ(got->second, c.name);
        EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty());
    }
    // An empty name comes back as typed.
    std::optional<std::string> empty;
    showSaveAsDialog(nullptr, "Harmonization", "Old", [&empty](int, const std::string& n) { empty = n; });
    auto& content = open<NameWindow>();
    content.nameField->setText({});
    content.buttonClicked(content.saveButton);
    pumpMessages();
    // An optional without a value is not equal to an empty string, so this also fails if the
    // callback did not run.
    EXPECT_EQ(empty, std::string());
}

TEST_F(Dialogs, KitDialogCopiesBackFlagsAndNames)
{
    KitSaveFields in;
    in.kitName = "Brass";
    in.harmonizationName = "Close";
    in.instrumentNames = {"Tp 1", "Tp 2", "Tb", ""};
    std::optional<std::pair<int, KitSaveFields>> got;
    // The flag true asks for the save-as form, false for plain saving. The list has one entry per
    // slot, and the false one matches the empty fourth name.
    showSaveKitDialog(nullptr, in, true, {true, true, true, false},
                      [&got](int r, const KitSaveFields& f) { got = {r, f}; });
    auto& kit = open<KitWindow>();
    kit.buttonClicked(kit.saveAsInstrument[1]);
    // Three clicks switch the box on, off and on again. The flag expected below is 2, the same as
    // for the instrument clicked once: it marks a ticked box and does not count clicks.
    kit.buttonClicked(kit.saveAsHarmonization);
    kit.buttonClicked(kit.saveAsHarmonization);
    kit.buttonClicked(kit.saveAsHarmonization);
    EXPECT_FALSE(kit.saveAsInstrument[3]->isEnabled()); // slot 4 is empty: greyed
    kit.buttonClicked(kit.saveButton);
    pumpMessages();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first, 0);
    EXPECT_EQ(got->second.instrumentFlags, (std::array<int, 4>{0, 2, 0, 0}));
    EXPECT_EQ(got->second.harmonizationFlag, 2);
    EXPECT_EQ(got->second.kitName, "Brass");
    EXPECT_EQ(got->second.instrumentNames[1], "Tp 2");

    // Cancelled: nothing written back.
    got.reset();
    showSaveKitDialog(nullptr, in, false, {true, true, true, true},
                      [&got](int r, const KitSaveFields& f) { got = {r, f}; });
    auto& cancelled = open<KitWindow>();
    EXPECT_EQ(cancelled.getTopLevelComponent()->getName(), "Save Kit");
    // A box is ticked before Escape so that flags of 0 in the answer prove the tick was not copied
    // back.
    cancelled.buttonClicked(cancelled.saveAsInstrument[0]);
    cancelled.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey), &cancelled);
    pumpMessages();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->first, -1);
    EXPECT_EQ(got->second.instrumentFlags, (std::array<int, 4>{0, 0, 0, 0}));

    // Save mode returns the kit name it was given (shown as a label).
    got.reset();
    showSaveKitDialog(nullptr, in, false, {true, true, true, true},
                      [&got](int r, const KitSaveFields& f) { got = {r, f}; });
    auto& saveMode = open<KitWindow>();
    saveMode.buttonClicked(saveMode.saveButton);
    pumpMessages();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->second.kitName, "Brass");
}

// Unlike the kit dialog, saving here hands back an empty riff name and style although both were
// passed in, so a caller cannot take them from the answer. The kit's name does come back.
TEST_F(Dialogs, RiffDialogInSaveModeReturnsNoRiffName)
{
    RiffSaveFields in;
    in.riffName = "Groove";
    in.riffStyle = "Funk";
    in.kitName = "Kit";
    std::optional<RiffSaveFields> got;
    showRiffSaveDialog(nullptr, in, false, {true, false, true, true}, [&got](int, const RiffSaveFields& f) { got = f; });
    auto& riff = open<RiffWindow>();
    riff.buttonClicked(riff.saveAsKit);
    riff.buttonClicked(riff.saveButton);
    pumpMessages();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->riffName, "");
    EXPECT_EQ(got->riffStyle, "");
    EXPECT_TRUE(got->saveAsKit);
    EXPECT_EQ(got->kitName, "Kit");
}

TEST_F(Dialogs, NamesComeBackAsUtf8CutOnACharacterBoundary)
{
    // The cut stops at 300 bytes or at the last whole character before that. 150 two-byte
    // characters fill 300 exactly, as do 75 of four bytes; one letter and 99 three-byte characters
    // make 298, because a hundredth would reach 301.
    struct Case {
        std::string text;
        size_t bytes;
    } cases[] = {
        {std::string(299, 'a'), 299},
        {std::string(400, 'a'), 300},
        {[] { std::string s; for (int i = 0; i < 200; ++i) s += "\xc3\xa9"; return s; }(), 300},           // é
        {"a" + [] { std::string s; for (int i = 0; i < 110; ++i) s += "\xe2\x99\xad"; return s; }(), 298}, // ♭
        {[] { std::string s; for (int i = 0; i < 80; ++i) s += "\xf0\x9f\x8e\xba"; return s; }(), 300},    // 🎺
    };
    for (const auto& c : cases) {
        const auto cut = utf8Cut(juce::String::fromUTF8(c.text.data(), int(c.text.size())));
        EXPECT_EQ(cut.size(), c.bytes);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(cut.data(), int(cut.size())));
        // The result must be a plain prefix of the source, with nothing replaced or appended.
        EXPECT_EQ(c.text.compare(0, cut.size(), cut), 0);
    }
    // Bad input: invalid UTF-8, control characters, 100 kB.
    const std::string inputs[] = {"\xff\xfe\x80 old", std::string("a\x01\x02\tb\nc", 8), std::string(100000, 'x'),
                                  "\xc3"};
    // The second input's length of 8 counts seven characters and the literal's closing zero byte,
    // so it carries an embedded null.
    for (const auto& in : inputs) {
        std::optional<std::string> got;
        showSaveAsDialog(nullptr, "MIDI Control Preset", in, [&got](int, const std::string& n) { got = n; });
        auto& content = open<NameWindow>();
        // Drawing the content runs the painting code on the bad name too.
        snapshot(content);
        content.buttonClicked(content.saveButton);
        pumpMessages();
        ASSERT_TRUE(got.has_value());
        // Just the limit and the validity are fixed here, not what each bad byte turns into.
        EXPECT_LE(got->size(), kMaxNameBytes);
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(got->data(), int(got->size())));
    }
    // The literal is split because the hex escape would otherwise take the "a" as another digit.
    // The length of 2 means that the bad byte becomes one character and is not dropped.
    EXPECT_EQ(textFromUtf8("\xff" "a").length(), 2);
}

// The opener goes while its dialog is open: the answer reaches nobody.
TEST_F(Dialogs, OpenerDeletedWhileOpen)
{
    auto opener = std::make_unique<juce::Component>();
    bool called = false;
    showSaveAsDialog(opener.get(), "Instrument", "x", [&called](int, const std::string&) { called = true; });
    auto& content = open<NameWindow>();
    // Deleted before the answer is given, so the runner has to notice at that point that its
    // opener is gone. The window must still close.
    opener.reset();
    content.buttonClicked(content.saveButton);
    pumpMessages();
    EXPECT_FALSE(called);
    EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty());
}

// The window itself is deleted from outside (its editor closing): cancelled.
TEST_F(Dialogs, WindowDeletedWhileOpenCountsAsCancelled)
{
    std::optional<int> result;
    showSaveAsDialog(nullptr, "Instrument", "x", [&result](int r, const std::string&) { result = r; });
    delete StreloDialogWindow::openDialogs().getLast();
    pumpMessages();
    // An optional without a value differs from -1, so a callback that is never called fails here
    // as well.
    EXPECT_EQ(result, -1);
}
