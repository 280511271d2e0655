// The riff page on a processor with the factory riffs, offscreen: its
// layout, the sub-page buttons, tempo, length and key, the MIDI control
// button, the file buttons (save and save as through their dialog, new,
// delete, MIDI import and export through a file chooser of the test's own),
// the riff choosers, the riff MIDI set-up page and the centre panel's
// hand-over of ids.
#include <filesystem>
#include <fstream>
#include <limits>

#include "EditorFixture.h"
#include "Juce/ControlRiffPage.h"
#include "Juce/InstrumentPage.h"
#include "Juce/PianoRollPage.h"
#include "Juce/RiffPage.h"
#include "Juce/SpacialisationPage.h"
#include "Juce/StreloDialogs.h"
#include "Juce/StreloPopupMenu.h"
#include "Riffs/Riff.h"
#include "Sound/SoundManager.h"
#include "tests/support/FullDisk.h"

using namespace OMVELA;
using test::pumpMessages;

namespace {

class RiffPageTest : public test::EditorFixture {
protected:
    RiffPageTest() : EditorFixture("strelo-riff-page")
    {
        StreloPopupMenu::setTestResponder([this](const StreloPopupMenu& menu) {
            ++menus;
            lastMenu = menu.juceMenu();
            return answer;
        });
        editor->tabs().setCurrentTabIndex(1);
        settle();
        sent.clear();
    }
    ~RiffPageTest() override { StreloPopupMenu::setTestResponder(nullptr); }

    RiffPage& page() { return editor->tabs().riffPage(); }
    RiffManager& riffs() { return processor->soundManager().riffMode(); }
    PianoRollPage& roll() { return page().pianoRollPage(); }
    // What was sent for an id (NaN when nothing was).
    float sentValue(int id) const
    {
        float v = std::numeric_limits<float>::quiet_NaN();
        for (const auto& [i, value] : sent)
            if (i == id)
                v = value;
        return v;
    }
    bool sentAny(int id) const { return !std::isnan(sentValue(id)); }
    template <typename List>
    void pressRow(List& list, int row)
    {
        list.selectRow(row);
        settle();
    }
    // The open save dialog's content (null when none is open).
    RiffWindow* riffDialog()
    {
        auto dialogs = StreloDialogWindow::openDialogs();
        return dialogs.size() == 1 ? dynamic_cast<RiffWindow*>(dialogs[0]->getContentComponent()) : nullptr;
    }
    static juce::TextEditor* fieldAt(juce::Component& content, juce::Point<int> topLeft)
    {
        for (auto* child : content.getChildren())
            if (auto* field = dynamic_cast<juce::TextEditor*>(child); field != nullptr && field->getPosition() == topLeft)
                return field;
        return nullptr;
    }
    // Plays a few blocks so the player takes posted starts and stops.
    void render(int blocks = 20)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < blocks; ++i) {
            riffs().service();
            const juce::ScopedLock lock(processor->getCallbackLock());
            processor->processBlock(buffer, midi);
        }
    }

    int answer = 0;
    int menus = 0;
    juce::PopupMenu lastMenu;
};

} // namespace

TEST_F(RiffPageTest, LaysOutItsWidgetsAndTheCentrePanelsFourPages)
{
    auto& p = page();
    const int w = p.getWidth();
    test::expectPlaces({
        {&p.mainPanel(), "", "", {174, 0, 544, 430}},
        {&p.kitPanel(), "", "", {2, 24, 175, 30}},
        {&p.tracksPanel(), "", "", {2, 66, 175, 176}},
        {&p.tempoLabel(), "TEMPO", "", {13, 253, 60, 16}},
        {&p.lengthLabel(), "LENGTH", "", {13, 277, 60, 16}},
        {&p.keyLabel(), "TUNE", "", {13, 301, 60, 16}},
        {&p.tempoSlider(), "TEMPO", "Riff tempo (beats per minute)", {65, 247, 98, 26}},
        {&p.lengthSlider(), "LENGTH", "Riff loop length (beats)", {65, 274, 98, 26}},
        {&p.keyButton(), "C", "Riff key", {65, 301, 68, 18}},
        {&p.instrumentButton(), "instrument settings", "", {741, 23, 145, 122}},
        {&p.spatialisationButton(), "spacialization", "", {741, 172, 145, 143}},
        {&p.controlButton(), "MIDI control", "", {739, 341, 147, 41}},
        {&p.kitButton(), "Kit", "", {2, 0, 148, 19}},
        {&p.tabButton(RiffPage::kConfigurationButton), "Configuration", "", {w - 149, 0, 148, 19}},
        {&p.tabButton(RiffPage::kSpatialisationButton), "Spacialization", "", {w - 149, 148, 148, 19}},
        {&p.tabButton(RiffPage::kMidiControlButton), "MIDI Control", "", {w - 149, 320, 148, 19}},
        {&p.aboutButton(), "About", "", {w - 149, 385, 148, 45}},
    });
    const struct {
        RiffPage::FileButton b;
        const char* name;
        int x, y;
    } files[] = {{RiffPage::kNew, "new", 22, 359},     {RiffPage::kSave, "save", 64, 359},
                 {RiffPage::kSaveAs, "save as", 106, 359}, {RiffPage::kDelete, "delete", 22, 394},
                 {RiffPage::kImport, "import", 59, 394}, {RiffPage::kExport, "export", 106, 394}};
    for (const auto& f : files) {
        EXPECT_EQ(p.fileButton(f.b).getName(), f.name);
        EXPECT_EQ(p.fileButton(f.b).getPosition(), juce::Point<int>(f.x, f.y)) << f.name;
    }
    auto& panel = p.mainPanel();
    ASSERT_EQ(panel.getNumTabs(), 4);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(panel.getTabNames()[t], MainRiffPanel::kTabNames[t]);
    EXPECT_EQ(panel.getTabBarDepth(), 0);
    EXPECT_EQ(panel.getCurrentTabIndex(), 0);
    // Every sub-page fills the panel.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(panel.page((MainRiffPanel::Page) t).getBounds(), juce::Rectangle<int>(0, 0, 544, 430)) << t;
    // The piano roll page: transport and choosers where the riff page expects them.
    test::expectPlaces({
        {&roll().playButton(), ">", "Play Riff", {14, 120, 46, 17}},
        {&roll().loopButton(), "OO", "Loop Riff", {63, 120, 26, 17}},
        {&roll().masterVolume(), "Master Volume", "Master Volume", {19, 58, 17, 46}},
        {&roll().riffList(), "d+d source", "", {232, 232, 300, 167}},
        {&roll().styleList(), "d+d source", "", {8, 232, 197, 167}},
    });
}

TEST_F(RiffPageTest, SubPageButtonsChooseTheirPageAndASecondClickReturnsToThePianoRoll)
{
    auto& p = page();
    struct Step {
        juce::Button* button;
        int page;
        const char* background;
    } steps[] = {
        {&p.instrumentButton(), 1, "FOND_CONFIG.png"},
        {&p.instrumentButton(), 0, "FOND_RIFF2.png"},
        {&p.tabButton(RiffPage::kSpatialisationButton), 2, "FOND_SPACIALISATION.png"},
        {&p.tabButton(RiffPage::kConfigurationButton), 1, "FOND_CONFIG.png"},
        {&p.controlButton(), 3, "FOND_RIFF4.png"},
        {&p.tabButton(RiffPage::kMidiControlButton), 0, "FOND_RIFF2.png"},
        {&p.spatialisationButton(), 2, "FOND_SPACIALISATION.png"},
    };
    for (const auto& s : steps) {
        click(*s.button);
        SCOPED_TRACE(s.button->getName());
        EXPECT_EQ(p.mainPanel().getCurrentTabIndex(), s.page);
        EXPECT_EQ(gui().pageIndex, s.page);
        EXPECT_EQ(editor->backgroundName(), s.background);
        // The big button of the page shown is lit, no other.
        EXPECT_EQ(p.instrumentButton().getToggleState(), s.page == 1);
        EXPECT_EQ(p.spatialisationButton().getToggleState(), s.page == 2);
        EXPECT_EQ(p.controlButton().getToggleState(), s.page == 3);
    }
    EXPECT_TRUE(sent.empty()) << "choosing a page writes no parameter";
    // A change between the Live and Riff tabs brings the piano roll back.
    editor->tabs().setCurrentTabIndex(0);
    settle();
    editor->tabs().setCurrentTabIndex(1);
    settle();
    EXPECT_EQ(p.mainPanel().getCurrentTabIndex(), 0);
    EXPECT_EQ(gui().pageIndex, 0);
    EXPECT_FALSE(p.spatialisationButton().getToggleState());
    // The MIDI set-up page's close button returns there too, writing nothing.
    click(p.controlButton());
    ASSERT_EQ(p.mainPanel().getCurrentTabIndex(), 3);
    click(p.mainPanel().controlPage().closeButton());
    EXPECT_EQ(p.mainPanel().getCurrentTabIndex(), 0);
    EXPECT_EQ(gui().pageIndex, 0);
    EXPECT_TRUE(sent.empty());
}

TEST_F(RiffPageTest, KeyMenuOffersTwelveKeysOfThreeAndSendsTheChoice)
{
    auto& p = page();
    answer = 29; // sub-menu "A", second item
    click(p.keyButton());
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(lastMenu.getNumItems(), 12);
    juce::PopupMenu::MenuItemIterator it(lastMenu);
    ASSERT_TRUE(it.next());
    EXPECT_EQ(it.getItem().text, "C");
    ASSERT_NE(it.getItem().subMenu, nullptr);
    EXPECT_EQ(it.getItem().subMenu->getNumItems(), 3);
    EXPECT_FLOAT_EQ(sentValue(688), 29.0f);
    EXPECT_EQ(p.keyButton().getButtonText(), "Am");
    EXPECT_EQ(riffs().displayedRiff()->getTune(), 29) << "the riff takes the key";
    sent.clear();
    answer = 0; // dismissed: nothing changes
    click(p.keyButton());
    EXPECT_FALSE(sentAny(688));
    EXPECT_EQ(p.keyButton().getButtonText(), "Am");
    const struct {
        int key;
        const char* name;
    } names[] = {{1, "C"}, {2, "Cm"}, {3, "CM"}, {4, "C#"}, {36, "BM"}, {0, "-"}, {37, "-"}, {-5, "-"}};
    for (const auto& n : names)
        EXPECT_EQ(RiffPage::keyName(n.key), n.name) << n.key;
}

// A new key transposes the riff's notes: the roll shows them transposed at
// once, and the next edit writes back the transposed notes, not the old ones.
TEST_F(RiffPageTest, TheRollFollowsANewKeyAndAnEditKeepsIt)
{
    Riff* riff = riffs().displayedRiff();
    ASSERT_NE(riff, nullptr);
    const int track = riff->getCurrentTrack();
    ASSERT_NE(riff->track(track).slot(), nullptr);
    riffs().setParameter(688, 1.0f); // C
    settle();
    riff->track(track).sequence().setNotes({{60, 120, 0.0f, 1.0f}, {64, 120, 1.0f, 1.0f}});
    roll().refresh();
    auto& pianoRoll = roll().pianoRoll();
    ASSERT_EQ(pianoRoll.notes(track).front().pitch, 60);
    answer = 7; // "D"
    click(page().keyButton());
    settle();
    ASSERT_EQ(riff->getTune(), 7);
    std::vector<int> shown, held;
    for (const auto& n : pianoRoll.notes(track))
        shown.push_back(n.pitch);
    for (const Note& n : riff->track(track).sequence().getNotes())
        held.push_back(n.number);
    EXPECT_EQ(shown, (std::vector<int>{62, 66})) << "the roll shows the notes in D";
    EXPECT_EQ(held, shown);
    pianoRoll.commitNotes(); // what any edit ends with
    held.clear();
    for (const Note& n : riff->track(track).sequence().getNotes())
        held.push_back(n.number);
    EXPECT_EQ(held, (std::vector<int>{62, 66})) << "an edit keeps the riff in D";
}

TEST_F(RiffPageTest, TempoLengthAndKeyFollowTheMirrorWithoutWritingBack)
{
    auto& p = page();
    gui().riffTempo = 97;
    gui().riffLoopLength = 8;
    gui().riffTune = 36;
    p.refresh();
    EXPECT_EQ(p.tempoSlider().getValue(), 97.0);
    EXPECT_EQ(p.lengthSlider().getValue(), 8.0);
    EXPECT_EQ(p.keyButton().getButtonText(), "BM");
    p.updateFromParameter(687, 140.0f);
    p.updateFromParameter(686, 12.0f);
    p.updateFromParameter(688, 4.7f);
    EXPECT_EQ(p.tempoSlider().getValue(), 140.0);
    EXPECT_EQ(p.lengthSlider().getValue(), 12.0);
    EXPECT_EQ(p.keyButton().getButtonText(), "C#");
    p.updateFromParameter(687, std::numeric_limits<float>::quiet_NaN());
    p.updateFromParameter(688, std::numeric_limits<float>::infinity());
    EXPECT_EQ(p.keyButton().getButtonText(), "-");
    EXPECT_TRUE(sent.empty());
    // Hidden (live mode), the page changes nothing.
    editor->tabs().setCurrentTabIndex(0);
    settle();
    gui().riffTempo = 33;
    p.refresh();
    p.updateFromParameter(686, 3.0f);
    EXPECT_EQ(p.lengthSlider().getValue(), 12.0);
    EXPECT_NE(p.tempoSlider().getValue(), 33.0);

    // A user's change goes to the riff.
    editor->tabs().setCurrentTabIndex(1);
    settle();
    sent.clear();
    p.tempoSlider().setValue(150.0, juce::sendNotificationSync);
    p.lengthSlider().setValue(6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(sentValue(687), 150.0f);
    EXPECT_FLOAT_EQ(sentValue(686), 6.0f);
    EXPECT_FLOAT_EQ(riffs().displayedRiff()->getTempo(), 150.0f);
    EXPECT_FLOAT_EQ(riffs().displayedRiff()->getLoopLength(), 6.0f);
}

TEST_F(RiffPageTest, ControlButtonShowsTheChannelAndFlashesOnActivity)
{
    auto& button = page().controlButton();
    const struct {
        int channel;
        const char* text;
    } channels[] = {{17, "All"}, {5, "5"}, {1, "1"}, {16, "16"}, {-1, "-1"}};
    for (const auto& c : channels) {
        gui().riffOption = c.channel;
        page().updateFromParameter(714, (float) c.channel);
        EXPECT_EQ(button.channelText(), c.text);
        EXPECT_EQ(riffChannelText(c.channel), c.text);
    }
    page().updateFromParameter(553, 1.0f);
    EXPECT_FALSE(button.activityLight().getToggleState()) << "553..557 are ignored";
    page().updateFromParameter(552, 0.0f);
    EXPECT_TRUE(button.activityLight().getToggleState()) << "a note-off flashes it too";
    EXPECT_TRUE(button.lightTimerRunning());
    button.lightOut();
    EXPECT_FALSE(button.activityLight().getToggleState());
    EXPECT_FALSE(button.lightTimerRunning());
    // The riff MIDI channel reaches the button from the riff mode.
    processor->setParameterFromGui(714, 17.0f);
    settle();
    EXPECT_EQ(button.channelText(), "All");
    // Hidden: no light, not later either.
    editor->tabs().setCurrentTabIndex(0);
    settle();
    page().updateFromParameter(552, 1.0f);
    EXPECT_FALSE(button.activityLight().getToggleState());
    // The pill is drawn before any text is known.
    RiffControlButton fresh("MIDI control", gui());
    fresh.setBounds(0, 0, 147, 41);
    const auto image = test::snapshot(fresh);
    EXPECT_EQ(image.getPixelAt(100, 10), juce::Colours::white);
}

TEST_F(RiffPageTest, SaveRenamesThePresentSlotsAndSaveAsMakesANewRiff)
{
    const std::string shown = riffs().getDisplayedRiffId();
    const std::string name = riffs().getDisplayedRiffName();
    const size_t count = riffs().getRiffPresetIds().size();
    int present = -1;
    for (int s = 0; s < 4 && present < 0; ++s)
        if (riffs().getInstrumentType(s) != -1)
            present = s;
    ASSERT_GE(present, 0);
    // Save: no "save as" toggle on; the slot takes the name typed.
    click(page().fileButton(RiffPage::kSave));
    auto* dialog = riffDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->saveAsMode);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(dialog->saveAsInstrument[(size_t) s]->isEnabled(), riffs().getInstrumentType(s) != -1) << s;
    auto* slotField = fieldAt(*dialog, {155, 61 + 20 * present});
    ASSERT_NE(slotField, nullptr);
    slotField->setText("Lead line");
    dialog->buttonClicked(dialog->saveButton);
    settle();
    EXPECT_EQ(riffs().getDisplayedRiffId(), shown);
    EXPECT_EQ(riffs().getRiffPresetIds().size(), count);
    EXPECT_EQ(gui().slots[present].instrumentName, "Lead line");
    EXPECT_FALSE(riffs().displayedRiff()->isUnsaved()) << "saved after the slots were named";
    // The saved preset holds the name: the riff opened again from it shows it.
    riffs().displayRiff(riffs().getRiffPresetIds().front() == shown ? riffs().getRiffPresetIds().back()
                                                                     : riffs().getRiffPresetIds().front(),
                        false);
    settle(); // the riff left is closed
    riffs().displayRiff(shown, false);
    settle();
    EXPECT_EQ(gui().slots[present].instrumentName, "Lead line");

    // Cancelled: nothing changes.
    click(page().fileButton(RiffPage::kSaveAs));
    dialog = riffDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->buttonClicked(dialog->cancelButton);
    settle();
    EXPECT_EQ(riffs().getRiffPresetIds().size(), count);

    // Save as: a new riff of the name and style typed, on display.
    click(page().fileButton(RiffPage::kSaveAs));
    dialog = riffDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->saveAsMode);
    auto* nameField = fieldAt(*dialog, {215, 7});
    auto* styleField = fieldAt(*dialog, {75, 7});
    ASSERT_TRUE(nameField != nullptr && styleField != nullptr);
    nameField->setText(juce::String::fromUTF8("Sortie / d\xc3\xa9j\xc3\xa0"));
    styleField->setText("Zz Latin");
    dialog->buttonClicked(dialog->saveButton);
    settle();
    EXPECT_EQ(riffs().getRiffPresetIds().size(), count + 1);
    EXPECT_NE(riffs().getDisplayedRiffId(), shown);
    EXPECT_EQ(riffs().getDisplayedRiffName(), "Sortie / d\xc3\xa9j\xc3\xa0");
    EXPECT_EQ(riffs().getDisplayedRiffStyle(), "Zz Latin");
    EXPECT_EQ(riffs().getRiffPresetName(shown), name) << "the riff it came from keeps its name";
    // The style list shows the new style, chosen, with its riff listed and selected.
    auto& styles = roll().styleList();
    EXPECT_EQ(styles.selectedStyle(), "Zz Latin");
    EXPECT_EQ(roll().riffList().getNumRows(), 1);
    EXPECT_EQ(roll().riffList().getLastRowSelected(), 0);
}

TEST_F(RiffPageTest, NewAndDeleteChangeTheRiffOnDisplay)
{
    const std::string style = riffs().getDisplayedRiffStyle();
    const size_t count = riffs().getRiffPresetIds().size();
    click(page().fileButton(RiffPage::kNew));
    const std::string made = riffs().getDisplayedRiffId();
    EXPECT_EQ(riffs().getRiffPresetIds().size(), count + 1);
    EXPECT_EQ(riffs().getDisplayedRiffName(), "untitled");
    EXPECT_EQ(riffs().getDisplayedRiffStyle(), style);
    EXPECT_EQ(roll().riffList().chosenId(), made);
    // Deleting the riff on display shows another first; no confirmation.
    click(page().fileButton(RiffPage::kDelete));
    EXPECT_EQ(riffs().getRiffPresetIds().size(), count);
    EXPECT_FALSE(riffs().hasRiffPreset(made));
    EXPECT_NE(riffs().getDisplayedRiffId(), made);
    EXPECT_NE(riffs().displayedRiff(), nullptr);
    for (const auto& id : roll().riffList().riffIds())
        EXPECT_NE(id, made);
}

// Import and export through the file chooser: a riff comes back from the
// file it was written to; a file that is not MIDI, a folder that does not
// exist and a full disk are reported, and an existing file is left whole.
TEST_F(RiffPageTest, MidiFilesComeBackAndFailuresAreReported)
{
    Riff* riff = riffs().displayedRiff();
    ASSERT_NE(riff, nullptr);
    const auto notes = riff->track(0).sequence().getNotes();
    files.path = (folder.data() / "exported.mid").string();
    click(page().fileButton(RiffPage::kExport));
    ASSERT_TRUE(std::filesystem::is_regular_file(files.path));
    {
        std::ifstream in(files.path, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), "MThd");
    }
    const size_t count = riffs().getRiffPresetIds().size();
    click(page().fileButton(RiffPage::kImport));
    EXPECT_EQ(riffs().getRiffPresetIds().size(), count + 1);
    EXPECT_EQ(riffs().getDisplayedRiffName(), "exported");
    EXPECT_EQ(riffs().displayedRiff()->track(0).sequence().getNotes().size(), notes.size());
    EXPECT_TRUE(editor->shownMessage().isEmpty()) << editor->shownMessage();

    // Not a MIDI file: nothing is made, a message says why.
    const auto text = folder.data() / "notes.mid";
    std::ofstream(text) << "these are not notes";
    files.path = text.string();
    click(page().fileButton(RiffPage::kImport));
    EXPECT_EQ(riffs().getRiffPresetIds().size(), count + 1);
    EXPECT_TRUE(editor->shownMessage().contains("not a Standard MIDI File")) << editor->shownMessage();
    // A missing file.
    files.path = (folder.data() / "nowhere.mid").string();
    click(page().fileButton(RiffPage::kImport));
    EXPECT_TRUE(editor->shownMessage().contains("could not be opened")) << editor->shownMessage();
    // Export into a folder that does not exist: reported, nothing made.
    files.path = (folder.data() / "no" / "such" / "folder.mid").string();
    click(page().fileButton(RiffPage::kExport));
    EXPECT_FALSE(std::filesystem::exists(files.path));
    EXPECT_TRUE(editor->shownMessage().contains("could not be exported")) << editor->shownMessage();

    // A full disk: the file that was there stays as it was.
    FullDisk disk;
    ASSERT_TRUE(disk.ok());
    const auto kept = disk.dir() / "kept.mid";
    std::ofstream(kept) << "what the user had";
    disk.fill(true);
    files.path = kept.string();
    click(page().fileButton(RiffPage::kExport));
    disk.fill(false);
    std::ifstream in(kept);
    std::string was;
    std::getline(in, was);
    EXPECT_EQ(was, "what the user had");
    EXPECT_TRUE(editor->shownMessage().contains("could not be exported")) << editor->shownMessage();
}

// The choosers: styles in byte order with their counts; pressing a riff
// displays it (playing on when one played), pressing the chosen riff stops
// it, a double-click starts one; every choice sets the current slot to 0.
TEST_F(RiffPageTest, ChoosersListStylesAndRiffsAndPlayThem)
{
    auto& styles = roll().styleList();
    auto& list = roll().riffList();
    // The five factory riffs are all reachable through the styles.
    std::set<std::string> reachable;
    for (size_t s = 0; s < styles.styles().size(); ++s) {
        pressRow(styles, (int) s);
        EXPECT_EQ((int) list.riffIds().size(), styles.counts()[s]) << styles.styles()[s];
        reachable.insert(list.riffIds().begin(), list.riffIds().end());
    }
    EXPECT_EQ(reachable.size(), riffs().getRiffPresetIds().size());
    EXPECT_GE(reachable.size(), 5u);

    const std::string rock = riffs().newRiff("r", "rock");
    const std::string jazz = riffs().newRiff("j", "Jazz");
    const std::string funk1 = riffs().newRiff("f1", "funk");
    const std::string funk2 = riffs().newRiff("f2", "funk");
    settle();
    std::vector<std::string> mine;
    for (const auto& s : styles.styles())
        if (s == "rock" || s == "Jazz" || s == "funk")
            mine.push_back(s);
    EXPECT_EQ(mine, (std::vector<std::string>{"Jazz", "funk", "rock"}));
    const auto countOf = [&](const std::string& style) {
        for (size_t i = 0; i < styles.styles().size(); ++i)
            if (styles.styles()[i] == style)
                return styles.counts()[i];
        return -1;
    };
    EXPECT_EQ(countOf("funk"), 2);
    EXPECT_EQ(countOf("Jazz"), 1);
    // The list shows the style of the riff on display (the last made), that riff selected.
    EXPECT_EQ(styles.selectedStyle(), "funk");
    ASSERT_EQ(list.riffIds(), (std::vector<std::string>{funk1, funk2}));
    EXPECT_EQ(list.getLastRowSelected(), 1);

    struct Step {
        const char* what;
        int row;
        bool doubleClick;
        bool playingBefore;
        const std::string* displayed;
        bool playingAfter;
    } steps[] = {
        {"another riff, nothing playing: displayed, stopped", 0, false, false, &funk1, false},
        {"a double-click starts it", 0, true, false, &funk1, true},
        {"another riff while playing: it plays on", 1, false, true, &funk2, true},
        {"the riff chosen: it stops", 1, false, true, &funk2, false},
        {"a double-click on the chosen riff starts it", 1, true, false, &funk2, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        render();
        ASSERT_EQ(riffs().isRiffPlaying(), s.playingBefore);
        sent.clear();
        if (s.doubleClick) {
            list.listBoxItemDoubleClicked(s.row, test::mouseAt(list, {10, 10}));
            settle();
        } else {
            pressRow(list, s.row);
        }
        render();
        EXPECT_EQ(riffs().getDisplayedRiffId(), *s.displayed);
        EXPECT_EQ(riffs().isRiffPlaying(), s.playingAfter);
    }
    pressRow(list, 0);
    EXPECT_FLOAT_EQ(sentValue(685), 0.0f) << "a riff chosen sets the current slot";
    // A row drags its riff's id; the Delete key deletes nothing.
    EXPECT_EQ(list.getDragSourceDescription({}).toString(), juce::String(funk1));
    list.deleteKeyPressed(0);
    EXPECT_TRUE(riffs().hasRiffPreset(funk1));
    (void) rock;
    (void) jazz;
}

TEST_F(RiffPageTest, ARiffDroppedOnAStyleTakesItAndBothListsFollow)
{
    auto& styles = roll().styleList();
    const std::string id = riffs().newRiff("dropped", "aaa");
    riffs().newRiff("other", "bbb");
    settle();
    const auto rowOf = [&](const std::string& style) {
        for (size_t i = 0; i < styles.styles().size(); ++i)
            if (styles.styles()[i] == style)
                return (int) i;
        return -1;
    };
    const int target = rowOf("bbb");
    ASSERT_GE(target, 0);
    const auto rowPoint = [&](int row) {
        return styles.getRowPosition(row, true).getCentre();
    };
    using Details = juce::DragAndDropTarget::SourceDetails;
    // Below the last row, beyond the width, an unknown riff: nothing.
    styles.itemDropped(Details(juce::var(juce::String(id)), nullptr, {styles.getWidth() + 3, rowPoint(target).y}));
    styles.itemDropped(Details(juce::var("no such riff"), nullptr, rowPoint(target)));
    styles.itemDropped(Details(juce::var(juce::String(id)), nullptr,
                               {10, styles.getRowPosition((int) styles.styles().size() - 1, true).getBottom() + 30}));
    settle();
    EXPECT_EQ(processor->soundManager().riffMode().getRiffsOfStyle("aaa").size(), 1u);
    // The hovered row is marked while a riff is dragged over it.
    styles.itemDragEnter(Details(juce::var(juce::String(id)), nullptr, rowPoint(target)));
    EXPECT_EQ(styles.dragOverRow(), target);
    styles.itemDropped(Details(juce::var(juce::String(id)), nullptr, rowPoint(target)));
    EXPECT_EQ(styles.dragOverRow(), -1);
    settle();
    EXPECT_TRUE(riffs().getRiffsOfStyle("aaa").empty());
    EXPECT_EQ(riffs().getRiffsOfStyle("bbb").size(), 2u);
    EXPECT_EQ(rowOf("aaa"), -1) << "the emptied style is gone from the list";
    EXPECT_EQ(styles.selectedStyle(), "bbb") << "the riff on display took the style";
    EXPECT_EQ(roll().riffList().getNumRows(), 2);
}

TEST_F(RiffPageTest, AStyleChosenStaysUntilTheRiffOnDisplayChanges)
{
    auto& styles = roll().styleList();
    auto& list = roll().riffList();
    riffs().newRiff("one", "aaa");
    const std::string shown = riffs().newRiff("two", "bbb");
    settle();
    int aaa = -1;
    for (size_t i = 0; i < styles.styles().size(); ++i)
        if (styles.styles()[i] == "aaa")
            aaa = (int) i;
    ASSERT_GE(aaa, 0);
    pressRow(styles, aaa);
    EXPECT_EQ(list.listedStyle(), "aaa");
    EXPECT_EQ(list.getLastRowSelected(), -1) << "the riff on display is not among them";
    // A full refresh (a tempo change) keeps the style the user chose.
    processor->setParameterFromGui(687, 133.0f);
    settle();
    EXPECT_EQ(styles.selectedStyle(), "aaa");
    EXPECT_EQ(riffs().getDisplayedRiffId(), shown);
}

TEST_F(RiffPageTest, MidiSetUpPageWritesEachControlAndFollowsTheMirror)
{
    click(page().controlButton());
    auto& c = page().mainPanel().controlPage();
    ASSERT_TRUE(c.isVisible());
    test::expectPlaces({
        {&c.channelCombo(), "MIDI Channel", "Select Riff MIDI Channel", {125, 65, 71, 17}},
        {&c.riffSyncButton(), "Riff Sync", "Sync to riff tempo", {128, 106, 21, 21}},
        {&c.hostSyncButton(), "Host Sync", "Sync to host tempo", {128, 124, 21, 21}},
        {&c.riffChordButton(), "Riff/Chord", "Riff/Chord Keyboard Split", {128, 320, 21, 21}},
        {&c.chordRiffButton(), "Chord/Riff", "Chord/Riff Keyboard Split", {128, 340, 21, 21}},
        {&c.riffTrigButton(), "Riff Trig", "Trig on riff", {328, 320, 21, 21}},
        {&c.chordTrigButton(), "Chord Trig", "Trig on chord", {328, 340, 21, 21}},
        {&c.riffHoldButton(), "Riff Hold", "Hold Riff", {400, 320, 21, 21}},
        {&c.chordHoldButton(), "Chord Hold", "Hold Chord", {400, 340, 21, 21}},
        {&c.splitSlider(), "Keyboard Split", "Keyboard Split", {61, 243, 420, 50}},
        {&c.closeButton(), "X", "Close", {518, 20, 25, 25}},
    });
    // The riff mode starts with the riff held and the chord not.
    ASSERT_TRUE(c.riffHoldButton().getToggleState());
    ASSERT_FALSE(c.chordHoldButton().getToggleState());
    const struct {
        juce::Button* b;
        int id;
        float value;
        bool on;
    } clicks[] = {
        {&c.hostSyncButton(), 715, 1.0f, true},  {&c.riffSyncButton(), 715, 0.0f, true},
        {&c.riffSyncButton(), 715, 0.0f, true},  {&c.chordTrigButton(), 719, 1.0f, true},
        {&c.riffTrigButton(), 719, 0.0f, true},  {&c.riffHoldButton(), 720, 0.0f, false},
        {&c.riffHoldButton(), 720, 1.0f, true},  {&c.chordHoldButton(), 721, 1.0f, true},
        {&c.chordRiffButton(), 718, 1.0f, true}, {&c.riffChordButton(), 718, 0.0f, true},
    };
    for (const auto& k : clicks) {
        sent.clear();
        k.b->triggerClick();
        pumpMessages(10);
        SCOPED_TRACE(k.b->getName());
        ASSERT_EQ(sent.size(), 1u) << "one write, also when a partner turned off";
        EXPECT_EQ(sent[0].first, k.id);
        EXPECT_FLOAT_EQ(sent[0].second, k.value);
        EXPECT_EQ(k.b->getToggleState(), k.on);
    }
    EXPECT_FALSE(c.chordTrigButton().getToggleState()) << "pairs: one on, the other off";
    EXPECT_TRUE(c.chordHoldButton().getToggleState()) << "the holds are independent";
    for (const auto& [text, id] : {std::pair<const char*, int>{"All", 17}, {"16", 16}, {"1", 1}}) {
        sent.clear();
        test::EditorFixture::choose(c.channelCombo(), text);
        EXPECT_FLOAT_EQ(sentValue(714), (float) id) << text;
    }
    settle();

    // The direction moves the labels and the tint.
    const auto leftOf = [](juce::Label& a, juce::Label& b) { return a.getX() < b.getX(); };
    click(c.chordRiffButton());
    EXPECT_TRUE(leftOf(c.chordLabel(), c.riffLabel()));
    EXPECT_EQ(c.chordLabel().getBounds(), juce::Rectangle<int>(65, 230, 80, 10));
    const juce::Image chordsLeft = test::snapshot(c.splitSlider());
    click(c.riffChordButton());
    EXPECT_TRUE(leftOf(c.riffLabel(), c.chordLabel()));
    const juce::Image riffsLeft = test::snapshot(c.splitSlider());
    EXPECT_EQ(ControlRiffPage::kChordTint.getARGB(), 0x80c8d296u);
    // Key 0 is on the left; the split note is kept within 11..47 by the riff mode.
    EXPECT_GT(chordsLeft.getPixelAt(3, 40).getAlpha(), 100);
    EXPECT_EQ(riffsLeft.getPixelAt(3, 40).getAlpha(), 0);
    EXPECT_GT(riffsLeft.getPixelAt(415, 40).getAlpha(), 100);

    // A refresh shows what the mirror holds and writes nothing; hidden, it does nothing.
    sent.clear();
    processor->setParameterFromGui(718, 1.0f);
    processor->setParameterFromGui(715, 1.0f);
    processor->setParameterFromGui(714, 5.0f);
    sent.clear();
    settle();
    c.refresh();
    EXPECT_TRUE(c.chordRiffButton().getToggleState());
    EXPECT_FALSE(c.riffChordButton().getToggleState());
    EXPECT_TRUE(c.hostSyncButton().getToggleState());
    EXPECT_EQ(c.channelCombo().getSelectedId(), 5);
    EXPECT_TRUE(leftOf(c.chordLabel(), c.riffLabel()));
    EXPECT_TRUE(sent.empty());
    gui().riffOption = -1; // a channel no item names: no selection, nothing written
    c.refresh();
    EXPECT_EQ(c.channelCombo().getSelectedId(), 0);
    EXPECT_TRUE(sent.empty());
}

// The editor's own keyboard follows the riff set-up page: swapping the sides
// moves the chord tint from the right of the split to the left, and back, and
// a riff key now on the chord side loses its mark.
TEST_F(RiffPageTest, TheKeyboardsTintFollowsTheRiffSetUp)
{
    auto& keyboard = editor->keyboard();
    processor->setParameterFromGui(718, 0.0f);
    settle();
    ASSERT_TRUE(riffs().assignRiffToKey(riffs().getDisplayedRiffId(), 2));
    editor->tabs().setCurrentTabIndex(0);
    settle();
    editor->tabs().setCurrentTabIndex(1);
    settle();
    ASSERT_TRUE(keyboard.riffKeyMarked(2));
    const auto tinted = [&](int x) {
        const juce::Image shot = test::snapshot(keyboard);
        int n = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            n += shot.getPixelAt(x, y).getGreen() > shot.getPixelAt(x, y).getBlue() + 40 ? 1 : 0;
        return n;
    };
    int x = 0, w = 0;
    keyboard.getKeyStartPosition(2, x, w); // a key far below the split
    const int low = x + w / 2;
    keyboard.getKeyStartPosition(57, x, w); // one far above it
    const int high = x + w / 2;
    processor->setParameterFromGui(718, 0.0f);
    settle();
    const int lowRiff = tinted(low), highChord = tinted(high);
    EXPECT_GT(highChord, 10) << "chords on the right are tinted";
    processor->setParameterFromGui(718, 1.0f);
    settle();
    EXPECT_FALSE(keyboard.riffKeyMarked(2)) << "key 2 is on the chord side now";
    EXPECT_GT(tinted(low), lowRiff + 10) << "the tint moved to the left";
    EXPECT_LT(tinted(high), highChord - 10);
    processor->setParameterFromGui(718, 0.0f);
    settle();
    EXPECT_EQ(tinted(low), lowRiff);
    EXPECT_EQ(tinted(high), highChord);
}

TEST_F(RiffPageTest, CentrePanelHandsOnItsIdsOnlyWhileShown)
{
    auto& panel = page().mainPanel();
    auto& play = roll().playButton();
    // 692 and 693: on unless exactly 0 (NaN is on), without writing back.
    const struct {
        int id;
        float value;
        bool on;
    } cases[] = {{692, 1.0f, true}, {692, 0.0f, false}, {692, std::numeric_limits<float>::quiet_NaN(), true},
                 {693, 0.5f, true}, {693, 0.0f, false}};
    for (const auto& k : cases) {
        page().updateFromParameter(k.id, k.value);
        juce::Button& b = k.id == 692 ? play : (juce::Button&) roll().loopButton();
        EXPECT_EQ(b.getToggleState(), k.on) << k.id << " " << k.value;
    }
    EXPECT_TRUE(sent.empty());
    // The split reaches the MIDI set-up page's slider only while it shows.
    auto& split = panel.controlPage().splitSlider();
    gui().riffSetting = 20;
    page().updateFromParameter(717, 20.0f);
    EXPECT_NE(split.splitNote(), 20);
    click(page().controlButton());
    gui().riffSetting = 25;
    page().updateFromParameter(717, 25.0f);
    EXPECT_EQ(split.splitNote(), 25);
    // Hidden (live mode): nothing reaches the pages.
    click(page().controlButton()); // back on the piano roll
    page().updateFromParameter(692, 0.0f);
    ASSERT_FALSE(play.getToggleState());
    editor->tabs().setCurrentTabIndex(0);
    settle();
    gui().riffSetting = 12;
    panel.updateFromParameter(717, 12.0f);
    panel.updateFromParameter(692, 1.0f);
    EXPECT_EQ(split.splitNote(), 25);
    EXPECT_FALSE(play.getToggleState());
}

// The editor's Live/Riff tabs: only the tab in front is drawn in the acid
// green, at the text's place (the second tab's text 215 pixels to the right).
TEST_F(RiffPageTest, TheFrontTabsTextIsAcidGreen)
{
    const auto greenIn = [this](juce::Rectangle<int> area) {
        const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto c = shot.getPixelAt(x, y); c.getGreen() > 170 && c.getRed() > 140 && c.getBlue() < 120)
                    ++n; // the acid green, drawn at 80 %
        return n;
    };
    auto& bar = editor->tabs().getTabbedButtonBar();
    const auto areaOf = [&](int tab) { return editor->getLocalArea(bar.getTabButton(tab), bar.getTabButton(tab)->getLocalBounds()); };
    ASSERT_EQ(editor->tabs().getCurrentTabIndex(), 1);
    // Left of the title's subtitle (drawn in the same green) for tab 0, right of it for tab 1.
    const auto live = areaOf(0).getIntersection({0, 0, 320, 81});
    const auto riff = areaOf(1).getIntersection({600, 0, 300, 81});
    EXPECT_GT(greenIn(riff), 20);
    EXPECT_EQ(greenIn(live), 0);
    editor->tabs().setCurrentTabIndex(0);
    settle();
    EXPECT_EQ(greenIn(riff), 0);
    EXPECT_GT(greenIn(live), 20);
}
