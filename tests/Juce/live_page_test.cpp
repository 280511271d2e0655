// The live page's preset menus on a processor with factory data, answered
// through the menu and dialog seams and a file chooser of the test's own:
// which items are offered, every action reaching the live mode, names in
// any script, export and import, and menus or dialogs outliving their page.
#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/AboutWindows.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloDialogs.h"
#include "Juce/StreloFileChooser.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloPictures.h"
#include "Juce/StreloPopupMenu.h"
#include "Juce/StreloWindows.h"
#include "Sound/ModeManagers/Live/LivePresetsFiles.h"
#include "Sound/OmvelaAudioFilter.h"
#include "harmony/HarmoSettings.h"
#include "tests/support/FixedPathDialogs.h"
#include "tests/support/TempDataFolder.h"
#include "utils/FileIO.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;
using test::pumpMessages;

namespace {

using FixedPaths = test::FixedPath;

class LiveMenus : public ::testing::Test {
protected:
    LiveMenus() : folder("strelo-live-menus", test::TempDataFolder::Factory::Shipped)
    {
        StreloPopupMenu::setTestResponder([this](const StreloPopupMenu& menu) {
            ++menusShown;
            enabled.clear();
            juce::PopupMenu::MenuItemIterator it(menu.juceMenu());
            while (it.next())
                enabled[it.getItem().itemID] = it.getItem().isEnabled;
            return answer;
        });
        StreloDialogWindow::setTestMode(true, nullptr);
        files.path = (folder.data() / "exported.kit").string();
        setFileDialogService(&files);
        std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
        processor.reset(dynamic_cast<OmvelaAudioFilter*>(base.release()));
        processor->setPlayConfigDetails(0, 2, 44100.0, 512);
        processor->prepareToPlay(44100.0, 512);
        editor.reset(dynamic_cast<Strelo2EditorComponent*>(processor->createEditor()));
        pumpMessages(10);
    }
    ~LiveMenus() override
    {
        for (auto* d : StreloDialogWindow::openDialogs())
            d->closeButtonPressed();
        pumpMessages(10);
        editor.reset();
        processor.reset();
        setFileDialogService(nullptr);
        StreloDialogWindow::setTestMode(false, nullptr);
        StreloPopupMenu::setTestResponder(nullptr);
    }
    LivePage& page() { return editor->tabs().livePage(); }
    LiveManager& live() { return processor->soundManager().liveMode(); }
    // Chooses an item of one menu and lets its answer arrive.
    void choose(LivePage::Menu menu, int item)
    {
        answer = item;
        page().showMenu(menu);
        pumpMessages(20);
        refresh();
    }
    void refresh()
    {
        processor->deliverPendingNotices();
        pumpMessages(20);
        editor->refreshFromProcessor();
    }
    void chooseKit(const juce::String& name)
    {
        auto& combo = page().kitPanel().combo();
        for (int i = 0; i < combo.getNumItems(); ++i)
            if (combo.getItemText(i) == name)
                combo.setSelectedItemIndex(i, juce::sendNotificationSync);
        refresh();
    }

    test::TempDataFolder folder;
    FixedPaths files;
    std::unique_ptr<OmvelaAudioFilter> processor;
    std::unique_ptr<Strelo2EditorComponent> editor;
    int answer = 0;
    int menusShown = 0;
    std::map<int, bool> enabled;
};

} // namespace

TEST_F(LiveMenus, KitAndHarmonisationNeedMoreThanOneSlot)
{
    chooseKit("Brass Section");
    ASSERT_EQ(processor->guiState().occupiedSlots, 4);
    choose(LivePage::kNew, 0);
    EXPECT_TRUE(enabled[1] && enabled[2] && enabled[3]);
    // Dark menus with white text, the window itself left see-through.
    auto* lf = currentStreloLookAndFeel();
    ASSERT_NE(lf, nullptr);
    EXPECT_EQ(lf->findColour(StreloLookAndFeel::menuFillColourId), juce::Colour(0xff333333));
    EXPECT_EQ(lf->findColour(juce::PopupMenu::textColourId), juce::Colours::white);
    EXPECT_FALSE(lf->findColour(juce::PopupMenu::backgroundColourId).isOpaque());
    // A single sound: one slot.
    auto& combo = page().kitPanel().combo();
    combo.setSelectedItemIndex(0, juce::sendNotificationSync);
    refresh();
    ASSERT_EQ(processor->guiState().occupiedSlots, 1);
    for (auto menu : {LivePage::kSave, LivePage::kSaveAs, LivePage::kNew, LivePage::kDelete, LivePage::kImport,
                      LivePage::kExport}) {
        choose(menu, 0);
        EXPECT_FALSE(enabled[1]) << menu;
        EXPECT_TRUE(enabled[2]) << menu;
        EXPECT_FALSE(enabled[3]) << menu;
    }
    // A second click while its menu is open does nothing.
    const int shown = menusShown;
    page().showMenu(LivePage::kExport);
    page().showMenu(LivePage::kExport);
    EXPECT_TRUE(page().menuShown(LivePage::kExport));
    pumpMessages(20);
    EXPECT_EQ(menusShown, shown + 1);
    EXPECT_FALSE(page().menuShown(LivePage::kExport));
}

TEST_F(LiveMenus, EveryActionReachesTheLiveMode)
{
    chooseKit("Brass Section");
    const size_t kits = live().getKitPresetIds().size();
    choose(LivePage::kNew, LivePage::kKit);
    EXPECT_EQ(live().getKitPresetIds().size(), kits + 1);
    choose(LivePage::kDelete, LivePage::kKit);
    EXPECT_EQ(live().getKitPresetIds().size(), kits);

    chooseKit("Brass Section");
    const int type = live().getInstrumentType(0);
    const int sounds = live().getSoundPresetCount(type);
    processor->guiState().currentSlot = 0;
    choose(LivePage::kNew, LivePage::kInstrument);
    EXPECT_EQ(live().getSoundPresetCount(type), sounds + 1);
    EXPECT_EQ(page().tracksPanel().row(0).presetChooser().getNumItems(), sounds + 1);
    choose(LivePage::kDelete, LivePage::kInstrument);
    EXPECT_EQ(live().getSoundPresetCount(type), sounds);

    const size_t harmonisations = live().getHarmonizationPresetIds().size();
    choose(LivePage::kNew, LivePage::kHarmonization);
    EXPECT_EQ(live().getHarmonizationPresetIds().size(), harmonisations + 1);
}

// A damaged preset chosen in a menu of the page (a kit, a sound, a
// harmonisation of fewer than four voices) is reported on the editor's
// message line, and the kit plays on as it was: nothing aborts.
TEST_F(LiveMenus, ADamagedPresetChosenInAMenuIsReportedAndTheSoundKept)
{
    chooseKit("Brass Section");
    SoundManager& sm = processor->soundManager();
    const std::string kit = live().getCurrentKitPresetId();
    const std::string sound = live().getSlotSoundPresetId(0);
    const std::string harmony = live().getCurrentHarmonizationPresetId();
    const std::string kitName = live().getKitPresetName(kit);
    auto damage = [](PresetManager& library, const std::string& id, bool threeVoices) {
        std::vector<char> data;
        ASSERT_EQ(library.readPresetData(id, &data), 0);
        if (threeVoices) {
            // A harmonisation whose voice list holds three voices.
            CHarmoSettings settings;
            ASSERT_NO_THROW(settings.readChunk(data.data(), (int32_t) data.size()));
            struct Three : Serializable {
                CHarmoSettings* s;
                int32_t writeChunk(char* buffer, int32_t capacity) override
                {
                    WriteScope scope(*this, buffer, capacity);
                    writeString("m_harmony_name", s->m_harmony_name);
                    beginList("voice_settings");
                    for (int v = 0; v < 3; ++v)
                        writeObjectElement(s->m_voice_settings[v]);
                    endList();
                    return scope.finish();
                }
                void readChunk(const char*, int32_t) override {}
            } three;
            three.s = &settings;
            data = three.toBytes();
        } else {
            data.resize(data.size() / 2); // cut short
        }
        ASSERT_EQ(library.writePresetData(id, data.data(), (int32_t) data.size()), 0);
    };
    auto unchanged = [&](const char* what) {
        EXPECT_EQ(live().getCurrentKitPresetId(), kit) << what;
        EXPECT_EQ(live().getSlotSoundPresetId(0), sound) << what;
        EXPECT_EQ(live().getCurrentHarmonizationPresetId(), harmony) << what;
        const juce::String said = juce::String("The ") + what + " preset could not be read";
        EXPECT_TRUE(editor->shownMessage().contains(said)) << what << ": " << editor->shownMessage();
    };

    // A kit the kit list offers (kits of as many slots), other than the current one, cut short.
    std::string otherKit;
    auto& combo = page().kitPanel().combo();
    for (int i = 0; i < combo.getNumItems() && otherKit.empty(); ++i)
        for (const std::string& id : live().getKitPresetIds())
            if (id != kit && otherKit.empty() &&
                juce::String::fromUTF8(live().getKitPresetName(id).c_str()) == combo.getItemText(i))
                otherKit = id;
    ASSERT_FALSE(otherKit.empty());
    damage(sm.kitLibrary(), otherKit, false);
    chooseKit(juce::String::fromUTF8(live().getKitPresetName(otherKit).c_str()));
    pumpMessages(20);
    refresh();
    unchanged("kit");

    // Another sound of slot 1's family, cut short, chosen in its row.
    auto& row = page().tracksPanel().row(0);
    std::string otherSound;
    for (const std::string& id : live().getSoundPresetIds(live().getInstrumentType(0)))
        if (id != sound && otherSound.empty())
            otherSound = id;
    ASSERT_FALSE(otherSound.empty());
    damage(sm.soundLibrary(), otherSound, false);
    const juce::String soundName = juce::String::fromUTF8(live().getSoundPresetName(otherSound).c_str());
    for (int i = 0; i < row.presetChooser().getNumItems(); ++i)
        if (row.presetChooser().getItemText(i) == soundName)
            row.presetChooser().setSelectedItemIndex(i, juce::sendNotificationSync);
    pumpMessages(20);
    refresh();
    unchanged("sound");

    // Another harmonisation, of three voices, chosen in the harmonisation list.
    const auto ids = live().getHarmonizationPresetIds();
    int target = -1;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != harmony && target < 0)
            target = (int) i;
    ASSERT_GE(target, 0);
    damage(sm.harmonizationLibrary(), ids[(size_t) target], true);
    answer = target + 1;
    page().harmonizationButton().triggerClick();
    pumpMessages(20);
    refresh();
    unchanged("harmonisation");
    EXPECT_TRUE(editor->shownMessage().contains("fewer than four voices")) << editor->shownMessage();
    EXPECT_EQ(live().getKitPresetName(kit), kitName);
}

TEST_F(LiveMenus, ASoundSavedUnderANameInAnyScriptIsListedByIt)
{
    chooseKit("Brass Section");
    processor->guiState().currentSlot = 1;
    answer = LivePage::kInstrument;
    page().showMenu(LivePage::kSaveAs);
    pumpMessages(20);
    auto dialogs = StreloDialogWindow::openDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    auto* content = dynamic_cast<NameWindow*>(dialogs[0]->getContentComponent());
    ASSERT_NE(content, nullptr);
    const juce::String name = juce::String::fromUTF8("Cuivres d\xc3\xa9j\xc3\xa0 \xe2\x99\xad");
    content->nameField->setText(name);
    content->buttonClicked(content->saveButton);
    pumpMessages(20);
    refresh();
    auto& row = page().tracksPanel().row(1);
    bool listed = false;
    for (int i = 0; i < row.presetChooser().getNumItems(); ++i)
        listed = listed || row.presetChooser().getItemText(i) == name;
    EXPECT_TRUE(listed);
    EXPECT_EQ(juce::String::fromUTF8(live().getSlotSoundPresetName(1).c_str()), name);
}

TEST_F(LiveMenus, AnExportedKitComesBackTheSame)
{
    chooseKit("Brass Section");
    const std::string id = live().getCurrentKitPresetId();
    std::array<std::string, 4> slots;
    for (int s = 0; s < 4; ++s)
        slots[(size_t) s] = live().getKitSlotInstrumentType(id, s);
    choose(LivePage::kExport, LivePage::kKit);
    ASSERT_TRUE(std::filesystem::exists(files.path));
    const size_t kits = live().getKitPresetIds().size();
    choose(LivePage::kImport, LivePage::kKit);
    ASSERT_EQ(live().getKitPresetIds().size(), kits + 1);
    const std::string imported = live().getKitPresetIds().back();
    EXPECT_NE(imported, id);
    EXPECT_EQ(live().getKitPresetName(imported), live().getKitPresetName(id));
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(live().getKitSlotInstrumentType(imported, s), slots[(size_t) s]) << s;
}

TEST_F(LiveMenus, MenusAndDialogsOutliveStateChangesAndTheirEditor)
{
    chooseKit("Brass Section");
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    // A state restored while a menu is open.
    answer = LivePage::kKit;
    page().showMenu(LivePage::kNew);
    processor->setStateInformation(state.getData(), (int) state.getSize());
    pumpMessages(20);
    refresh();
    // The editor closed while a save dialog is open.
    answer = LivePage::kInstrument;
    page().showMenu(LivePage::kSaveAs);
    pumpMessages(20);
    ASSERT_EQ(StreloDialogWindow::openDialogs().size(), 1);
    editor.reset();
    for (auto* d : StreloDialogWindow::openDialogs())
        d->closeButtonPressed();
    pumpMessages(20);
    SUCCEED();
}

// The editor's own chooser: the action asks, the chooser opens without
// blocking, and only the chosen file is written or read; a cancelled or
// orphaned chooser changes nothing.
TEST_F(LiveMenus, TheEditorsChooserAnswersAfterItClosesAndOutlivesNoEditor)
{
    editor.reset();
    setFileDialogService(nullptr);
    editor.reset(dynamic_cast<Strelo2EditorComponent*>(processor->createEditor()));
    ASSERT_NE(getFileDialogService(), nullptr);
    ASSERT_NE(getFileDialogService(), &files);
    std::vector<FileRequest> asked;
    std::function<void(const std::string&)> pending;
    GuiFileDialogs::setTestLauncher([&](const FileRequest& r, std::function<void(const std::string&)> done) {
        asked.push_back(r);
        pending = std::move(done);
    });
    chooseKit("Brass Section");
    const auto path = folder.data() / "chosen.zlk";

    choose(LivePage::kExport, LivePage::kKit);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].save);
    EXPECT_EQ(asked[0].extension, ".zlk");
    EXPECT_EQ(GuiFileDialogs::wildcardOf(asked[0].filter), "*.zlk");
    EXPECT_FALSE(std::filesystem::exists(path)); // nothing before the answer
    EXPECT_TRUE(GuiFileDialogs::chooserOpen());
    choose(LivePage::kExport, LivePage::kKit); // one chooser at a time
    EXPECT_EQ(asked.size(), 1u);
    pending("");                                // cancelled
    EXPECT_FALSE(std::filesystem::exists(path));
    choose(LivePage::kExport, LivePage::kKit);
    ASSERT_EQ(asked.size(), 2u);
    pending(path.string());
    ASSERT_TRUE(std::filesystem::exists(path));

    const size_t kits = live().getKitPresetIds().size();
    choose(LivePage::kImport, LivePage::kKit);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_FALSE(asked[2].save);
    EXPECT_EQ(live().getKitPresetIds().size(), kits);
    pending(path.string());
    refresh();
    EXPECT_EQ(live().getKitPresetIds().size(), kits + 1);

    // The editor closed while the chooser is open: the answer does nothing,
    // and the last editor takes its service with it.
    const auto late = folder.data() / "late.zlk";
    choose(LivePage::kExport, LivePage::kKit);
    ASSERT_EQ(asked.size(), 4u);
    editor.reset();
    EXPECT_EQ(getFileDialogService(), nullptr);
    EXPECT_FALSE(GuiFileDialogs::chooserOpen());
    pending(late.string());
    pumpMessages(20);
    EXPECT_FALSE(std::filesystem::exists(late));
    GuiFileDialogs::setTestLauncher(nullptr);
    setFileDialogService(&files);
}

// The buttons that choose the centre's sub-page, with the Tab key held or
// not (through its seam): in the plug-in the calibration pages 6 and 7 are
// reached with Tab; the standalone program has no such pages.
// Every file a save dialog writes shows in the matching open dialog: the riff
// mode saves kits as ".zlsk" under the kit filter.
TEST(FileDialogs, OpenDialogsListWhatEverySaveDialogWrites)
{
    const struct {
        LiveExportKind kind;
        std::vector<std::string> written;
    } cases[] = {
        {LiveExportKind::kSound, {".zls"}},
        {LiveExportKind::kKit, {".zlk", ".zlsk"}},
        {LiveExportKind::kControl, {".zlc"}},
        {LiveExportKind::kHarmonization, {".zlh"}},
    };
    for (const auto& c : cases) {
        juce::StringArray patterns;
        patterns.addTokens(GuiFileDialogs::wildcardOf(exportFileKind(c.kind).openFilter), ";", "");
        for (const std::string& extension : c.written)
            EXPECT_TRUE(patterns.contains("*" + juce::String(extension))) << extension;
    }
}

TEST_F(LiveMenus, SubPageButtonsFollowTheTabKeyAndThePageShown)
{
    bool tab = false;
    LivePage::setTabKeySeam([&tab] { return tab; });
    EditorContext standaloneContext{processor->soundManager(), processor->guiState(), {}, {}, {}, true};
    LivePage standalone(standaloneContext);
    standalone.setVisible(true);
    const auto C = LivePage::kConfigurationButton, S = LivePage::kSpatialisationButton,
               M = LivePage::kMidiControlButton;
    const struct {
        int from;
        LivePage::SubPageButton button;
        bool tab;
        int plugin;
        int standalone;
    } cases[] = {
        {0, C, false, 1, 1}, {1, C, false, 0, 0}, {0, C, true, 6, 1}, {6, C, false, 1, 1}, {1, C, true, 0, 0},
        {0, S, false, 2, 2}, {2, S, true, 0, 0},  {0, S, true, 7, 2}, {7, S, false, 2, 2}, {3, S, false, 2, 2},
        {0, M, false, 4, 4}, {4, M, false, 0, 0}, {0, M, true, 4, 4}, {6, M, true, 4, 4},
    };
    ASSERT_EQ(editor->tabs().livePage().subPageCount(), 8);
    ASSERT_EQ(standalone.subPageCount(), 6);
    for (const auto& c : cases) {
        for (LivePage* p : {&page(), &standalone}) {
            const bool plugin = p == &page();
            if (!plugin && (c.from == 6 || c.from == 7))
                continue;
            processor->guiState().pageIndex = c.from;
            p->refresh();
            ASSERT_EQ(p->shownSubPage(), c.from);
            tab = c.tab;
            p->subPageButtonClicked(c.button);
            const int expected = plugin ? c.plugin : c.standalone;
            EXPECT_EQ(p->shownSubPage(), expected) << c.from << " button " << c.button << " tab " << c.tab;
            EXPECT_EQ(processor->guiState().pageIndex, expected);
        }
    }
    // The page's background follows; a Live/Riff change returns to the main page.
    processor->guiState().pageIndex = 0;
    page().refresh();
    tab = false;
    page().subPageButtonClicked(LivePage::kMidiControlButton);
    EXPECT_EQ(editor->backgroundName(), "FOND_MIDI_CTRL.png");
    page().resetToFirstPage();
    EXPECT_EQ(page().shownSubPage(), 0);
    EXPECT_EQ(processor->guiState().pageIndex, 0);
    LivePage::setTabKeySeam(nullptr);
}

namespace {

// The dialog's text field at a position of its layout.
juce::TextEditor* fieldAt(juce::Component& content, juce::Point<int> topLeft)
{
    for (auto* child : content.getChildren())
        if (auto* field = dynamic_cast<juce::TextEditor*>(child); field != nullptr && field->getPosition() == topLeft)
            return field;
    return nullptr;
}

} // namespace

// "Save as" of the kit through its dialog: the kit is stored under the name
// typed, a slot whose "save as instrument" is ticked gets a new sound preset
// of the name given, the other slots keep theirs.
TEST_F(LiveMenus, KitSavedAsThroughItsDialogTakesTheNamesTyped)
{
    chooseKit("Brass Section");
    const size_t kits = live().getKitPresetIds().size();
    const std::string slot0 = live().getSlotSoundPresetName(0);
    choose(LivePage::kSaveAs, LivePage::kKit);
    auto dialogs = StreloDialogWindow::openDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    auto* kit = dynamic_cast<KitWindow*>(dialogs[0]->getContentComponent());
    ASSERT_NE(kit, nullptr);
    EXPECT_TRUE(kit->saveAsMode);
    auto* name = fieldAt(*kit, {159, 10});
    auto* second = fieldAt(*kit, {159, 55});
    ASSERT_TRUE(name != nullptr && second != nullptr);
    name->setText(juce::String::fromUTF8("Cuivres d'été"));
    kit->buttonClicked(kit->saveAsInstrument[1]);
    second->setText("Second trumpet, bright");
    kit->buttonClicked(kit->saveButton);
    pumpMessages(20);
    refresh();
    ASSERT_EQ(live().getKitPresetIds().size(), kits + 1);
    EXPECT_EQ(live().getKitPresetName(live().getCurrentKitPresetId()), "Cuivres d'été");
    EXPECT_EQ(live().getSlotSoundPresetName(1), "Second trumpet, bright");
    EXPECT_EQ(live().getSlotSoundPresetName(0), slot0);
    // Listed by its name (the live mode shows the kit itself as "untitled"
    // until it is chosen again).
    auto& combo = page().kitPanel().combo();
    bool listed = false;
    for (int i = 0; i < combo.getNumItems(); ++i)
        listed = listed || combo.getItemText(i) == juce::String::fromUTF8("Cuivres d'été");
    EXPECT_TRUE(listed);
}

// The "Harmonization" button and the invisible About spot: drawn and hit
// where the page puts them; the list opens only with more than one slot and
// loads the preset chosen; the spot opens the About dialog.
TEST_F(LiveMenus, HarmonizationButtonAndAboutSpot)
{
    chooseKit("Brass Section");
    ASSERT_EQ(processor->guiState().occupiedSlots, 4);
    LivePage& p = page();
    const int W = p.getWidth();
    ASSERT_GT(W, 0);
    // Hits: the button over the kit panel's lower edge, the spot under the
    // "MIDI Control" tab and clear of the centre panel.
    const struct {
        juce::Point<int> at;
        juce::Button* expected;
    } hits[] = {{{3, 46}, &p.harmonizationButton()},       {{149, 63}, &p.harmonizationButton()},
                {{W - 149, 385}, &p.aboutButton()},        {{W - 2, 429}, &p.aboutButton()},
                {{W - 150, 400}, nullptr},                 {{75, 65}, nullptr}};
    for (const auto& h : hits) {
        juce::Component* c = p.getComponentAt(h.at);
        if (h.expected != nullptr)
            EXPECT_EQ(c, h.expected) << h.at.toString();
        else
            EXPECT_TRUE(c != &p.harmonizationButton() && c != &p.aboutButton()) << h.at.toString();
    }
    // Pixels: the button's picture drawn at its place, the spot draws nothing.
    const juce::Image picture = sharedPngResource("HARMO_148x19.png");
    ASSERT_TRUE(picture.isValid());
    const juce::Image shot = p.createComponentSnapshot(p.getLocalBounds(), false, 1.0f);
    int same = 0, probes = 0;
    for (int y = 1; y < 19; y += 3)
        for (int x = 1; x < 148; x += 7, ++probes) {
            const auto a = shot.getPixelAt(2 + x, 45 + y), b = picture.getPixelAt(x, y);
            same += std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
                            std::abs(a.getBlue() - b.getBlue()) <=
                    12;
        }
    EXPECT_GE(same, probes * 9 / 10) << same << " of " << probes;
    juce::Image without = shot.createCopy();
    p.aboutButton().setVisible(false);
    without = p.createComponentSnapshot(p.getLocalBounds(), false, 1.0f);
    p.aboutButton().setVisible(true);
    for (int y = 386; y < 430; y += 5)
        for (int x = W - 148; x < W - 1; x += 9)
            ASSERT_EQ(shot.getPixelAt(x, y), without.getPixelAt(x, y)) << x << "," << y;

    // The list: every harmonisation preset, the current one ticked; a choice loads it.
    const auto ids = live().getHarmonizationPresetIds();
    ASSERT_GE(ids.size(), 2u) << "the factory data ships several harmonisations";
    std::map<int, bool> ticked;
    int items = 0;
    StreloPopupMenu::setTestResponder([&](const StreloPopupMenu& menu) {
        ++menusShown;
        items = 0;
        juce::PopupMenu::MenuItemIterator it(menu.juceMenu());
        while (it.next()) {
            ++items;
            ticked[it.getItem().itemID] = it.getItem().isTicked;
        }
        return answer;
    });
    const auto currentIndex = [&] {
        const auto at = std::find(ids.begin(), ids.end(), live().getCurrentHarmonizationPresetId());
        return at == ids.end() ? -1 : int(at - ids.begin());
    };
    const int before = currentIndex();
    const int target = before == 1 ? 0 : 1;
    answer = target + 1;
    p.harmonizationButton().triggerClick();
    pumpMessages(20);
    EXPECT_EQ(items, (int) ids.size());
    if (before >= 0) {
        EXPECT_TRUE(ticked[before + 1]);
    }
    EXPECT_EQ(currentIndex(), target);
    EXPECT_EQ(processor->guiState().pageIndex, 0) << "the list leaves the sub-page alone";
    // A dismissed list changes nothing; with a single sound nothing opens.
    answer = 0;
    p.harmonizationButton().triggerClick();
    pumpMessages(20);
    EXPECT_EQ(currentIndex(), target);
    page().kitPanel().combo().setSelectedItemIndex(0, juce::sendNotificationSync);
    refresh();
    ASSERT_EQ(processor->guiState().occupiedSlots, 1);
    const int shown = menusShown;
    p.harmonizationButton().triggerClick();
    pumpMessages(20);
    EXPECT_EQ(menusShown, shown);

    // The About spot: the About dialog, closed by its OK.
    p.aboutButton().triggerClick();
    pumpMessages(20);
    auto dialogs = StreloDialogWindow::openDialogs();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0]->getName(), "About");
    auto* about = dynamic_cast<AboutWindow*>(dialogs[0]->getContentComponent());
    ASSERT_NE(about, nullptr);
    about->buttonClicked(&about->okButton);
    pumpMessages(20);
    EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty());
}
