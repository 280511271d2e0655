// The editor on a processor made as a host makes it, with the factory data
// of a new user: nothing written by construction or refresh, the layout and
// its size kept, the sound side's reports reaching the widgets that show
// them, backgrounds by page and mode, keys, the kit chooser, two instances,
// and replaced instrument models deleted without the callback lock.
#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/AboutWindows.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloLookAndFeel.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "tests/Sound/SoundBoxes/kit/FakeModel.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;
using test::pumpMessages;

namespace {

std::unique_ptr<OmvelaAudioFilter> makeProcessor()
{
    std::unique_ptr<OmvelaAudioFilter> p(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
    p->setPlayConfigDetails(0, 2, 44100.0, 512);
    p->prepareToPlay(44100.0, 512);
    return p;
}

std::unique_ptr<Strelo2EditorComponent> openEditor(OmvelaAudioFilter& p)
{
    std::unique_ptr<Strelo2EditorComponent> e(dynamic_cast<Strelo2EditorComponent*>(p.createEditor()));
    pumpMessages(10);
    return e;
}

// Delivers the processor's notices and the change message they raise.
void deliver(OmvelaAudioFilter& p)
{
    p.deliverPendingNotices();
    pumpMessages(20);
}

void render(OmvelaAudioFilter& p, int blocks = 1)
{
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i) {
        const juce::ScopedLock lock(p.getCallbackLock());
        p.processBlock(buffer, midi);
    }
}

class Editor : public ::testing::Test {
protected:
    // The configuration store is process-wide and made over the data folder
    // of its first use: each test's processors read this test's folder, not
    // one an earlier test made and removed (whose brass plays unvoiced).
    Editor() : folder("strelo-editor", test::TempDataFolder::Factory::Shipped)
    {
        InstrumentConfigurationStore::reset();
        Strelo2EditorComponent::setParameterSink([this](int id, float v) { sent.push_back({id, v}); });
    }
    ~Editor() override
    {
        Strelo2EditorComponent::setParameterSink(nullptr);
        InstrumentConfigurationStore::reset();
    }

    test::TempDataFolder folder;
    std::vector<std::pair<int, float>> sent;
};

} // namespace

TEST_F(Editor, ConstructionAndRefreshWriteNoParameter)
{
    auto p = makeProcessor();
    auto editor = openEditor(*p);
    const int refreshes = editor->refreshCount();
    // Every id dirty at once, and a whole state reloaded.
    for (int id = 0; id < ParamId::kCount; ++id)
        p->parameterChanged(id, id % 3 == 0 ? 0.25f : 1.0f);
    p->stateReloaded();
    deliver(*p);
    EXPECT_GT(editor->refreshCount(), refreshes);
    EXPECT_TRUE(sent.empty()) << sent.size() << " parameters, the first " << sent.front().first;
    // Wild mirror values change nothing either.
    GuiState& gui = p->guiState();
    gui.currentSlot = 9;
    gui.slots[1].instrumentType = 7;
    gui.harmony.voices[2].zone = 3;
    gui.harmony.splitNote = 200;
    gui.riffSetting = 200;
    for (int id : {500, 501, 521, 527, 529, 685, 717})
        p->parameterChanged(id, 0.0f);
    p->parameterChanged(690, std::numeric_limits<float>::quiet_NaN());
    p->parameterChanged(691, 1.0e9f);
    gui.currentSlot = 9;
    gui.slots[1].instrumentType = 7;
    deliver(*p);
    editor->refreshFromProcessor();
    test::snapshot(*editor);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Editor, LayoutFollowsTheSizeAndTheNextEditorKeepsIt)
{
    auto p = makeProcessor();
    {
        auto editor = openEditor(*p);
        EXPECT_EQ(editor->getBounds(), juce::Rectangle<int>(0, 0, 900, 640));
        EXPECT_TRUE(editor->isResizable()); // hosts pass sizes on only to resizable editors
        EXPECT_EQ(editor->tabs().getBounds(), juce::Rectangle<int>(5, 0, 889, 512));
        EXPECT_EQ(editor->keyboard().getBounds(), juce::Rectangle<int>(183, 538, 536, 73));
        EXPECT_EQ(editor->splitDisplay().getBounds(), juce::Rectangle<int>(190, 513, 514, 19));
        EXPECT_EQ(editor->wheel(0).getBounds(), juce::Rectangle<int>(53, 535, 21, 82));
        EXPECT_EQ(editor->wheel(1).getBounds(), juce::Rectangle<int>(93, 535, 21, 82));
        editor->setSize(1000, 700);
        EXPECT_EQ(editor->keyboard().getBounds(), juce::Rectangle<int>(183, 598, 636, 73));
        EXPECT_EQ(editor->wheel(0).getY(), 595);
    }
    auto next = openEditor(*p);
    EXPECT_EQ(next->getBounds(), juce::Rectangle<int>(0, 0, 1000, 700));
    const auto image = test::snapshot(*next);
    EXPECT_TRUE(test::near(image.getPixelAt(950, 300), juce::Colour(0xff1e1e1e), 2)) << "painted beyond the picture";
    // Closing an editor leaves the play mode as it was, in either mode.
    for (int tab : {0, 1}) {
        next->tabs().setCurrentTabIndex(tab);
        const bool riff = p->soundManager().currentMode()->isRiffMode();
        EXPECT_EQ(riff, tab == 1);
        next.reset();
        EXPECT_EQ(p->soundManager().currentMode()->isRiffMode(), riff);
        next = openEditor(*p);
        EXPECT_EQ(next->tabs().getCurrentTabIndex(), tab) << "the editor opens on the mode's tab";
    }
}

TEST_F(Editor, SoundSideReportsReachTheWidgetsThatShowThem)
{
    auto p = makeProcessor();
    auto editor = openEditor(*p);
    // A wheel moves without sending anything back.
    p->parameterChanged(690, 0.25f);
    deliver(*p);
    EXPECT_DOUBLE_EQ(editor->wheel(0).getValue(), 0.25);
    // The blink timer runs while a riff plays; the current slot leaves it alone.
    p->parameterChanged(692, 1.0f);
    deliver(*p);
    EXPECT_TRUE(editor->blinking());
    p->parameterChanged(685, 1.0f);
    deliver(*p);
    EXPECT_TRUE(editor->blinking());
    {
        // An editor opened while the riff plays blinks from the start.
        editor.reset();
        editor = openEditor(*p);
        deliver(*p);
        EXPECT_TRUE(editor->blinking());
    }
    p->parameterChanged(692, 0.0f);
    deliver(*p);
    EXPECT_FALSE(editor->blinking());
    // A slot's instrument from the sound side: the shown live page's row lists
    // its sounds; the hidden riff page ignores it.
    auto& liveRow = editor->tabs().livePage().tracksPanel().row(3);
    auto& riffRow = editor->tabs().riffPage().tracksPanel().row(3);
    const int riffListed = riffRow.listedType();
    p->soundManager().liveMode().setSlotInstrumentType(3, 2, true);
    deliver(*p);
    EXPECT_EQ(p->guiState().slots[3].instrumentType, 2);
    EXPECT_EQ(liveRow.listedType(), 2);
    EXPECT_GT(liveRow.presetChooser().getNumItems(), 0);
    EXPECT_EQ(riffRow.listedType(), riffListed);
    EXPECT_TRUE(editor->splitDisplay().m_slot_used[3]);
    EXPECT_TRUE(sent.empty());
    // The user's wheel goes to 690, the processor, never the host.
    editor->wheel(1).setValue(0.5, juce::sendNotificationSync);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(691, 0.5f));
    EXPECT_FALSE(ParamId::isHostParameter(691));
}

TEST_F(Editor, BackgroundsFollowThePageAndTheMode)
{
    auto p = makeProcessor();
    auto editor = openEditor(*p);
    struct Case {
        bool riff;
        int page;
        const char* name;
    } cases[] = {{false, 0, "FOND_MAIN.png"},   {false, 3, "FOND_HARMONY.png"}, {false, 7, "FOND_MAIN.png"},
                 {true, 0, "FOND_RIFF2.png"},   {true, 3, "FOND_RIFF4.png"},    {true, 4, ""},
                 {true, 7, "FOND_RIFF2.png"},   {false, 4, "FOND_MIDI_CTRL.png"}};
    for (const auto& c : cases) {
        editor->tabs().setCurrentTabIndex(c.riff ? 1 : 0);
        p->guiState().pageIndex = c.page;
        editor->updatePageBackground();
        EXPECT_EQ(editor->backgroundName(), c.name) << c.page << (c.riff ? " riff" : " live");
        EXPECT_EQ(editor->background().isValid(), *c.name != 0);
        EXPECT_EQ(editor->keyboard().highestNote(), c.riff ? 58 : 127);
    }
    // A page of the live mode's background: the dark band under the pages, drawn.
    editor->tabs().setCurrentTabIndex(0);
    const auto image = test::snapshot(*editor);
    EXPECT_TRUE(test::near(image.getPixelAt(20, 630), juce::Colour(0xff1e1e1e), 2));
}

TEST_F(Editor, KeysStepTheKitAndAreNeverConsumed)
{
    auto p = makeProcessor();
    auto editor = openEditor(*p);
    auto& combo = editor->tabs().livePage().kitPanel().combo();
    const int before = combo.getSelectedItemIndex();
    for (int code : {juce::KeyPress::rightKey, juce::KeyPress::spaceKey, juce::KeyPress::upKey, int('a')})
        EXPECT_FALSE(editor->keyPressed(juce::KeyPress(code), editor.get()));
    EXPECT_EQ(combo.getSelectedItemIndex(), before < 0 ? 0 : before + 1);
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::numberPadSubtract), editor.get()));
    EXPECT_EQ(combo.getSelectedItemIndex(), std::max(0, before));
}

// A host that restores the state before it opens the editor, and sends no
// transport afterwards (an LV2 host, say): the editor shows the restored kit.
TEST_F(Editor, AnEditorOpenedAfterTheStateWasRestoredShowsItsKit)
{
    juce::MemoryBlock state;
    {
        auto saved = makeProcessor();
        int brass = -1;
        for (int i = 0; i < saved->getNumPrograms(); ++i)
            if (saved->getProgramName(i) == "Brass Section")
                brass = i;
        ASSERT_GE(brass, 0);
        saved->setCurrentProgram(brass);
        saved->getStateInformation(state);
    }
    auto p = makeProcessor();
    deliver(*p); // the startup kit's change message reaches no editor
    p->setStateInformation(state.getData(), (int) state.getSize());
    deliver(*p); // nor does the restored state's
    auto editor = openEditor(*p);
    deliver(*p); // the processor's next timer tick
    auto& live = editor->tabs().livePage();
    EXPECT_EQ(live.kitPanel().combo().getText(), "Brass Section");
    for (int s = 0; s < 4; ++s) {
        EXPECT_NE(p->guiState().slots[s].instrumentType, -1) << s;
        EXPECT_NE(live.tracksPanel().row(s).typeChooser().getText(), "") << s;
    }
}

TEST_F(Editor, ChoosingAKitOrASoundShowsItsSlots)
{
    auto p = makeProcessor();
    auto editor = openEditor(*p);
    auto& live = editor->tabs().livePage();
    auto& combo = live.kitPanel().combo();
    int brass = -1;
    int sound = -1;
    for (int i = 0; i < combo.getNumItems(); ++i) {
        if (combo.getItemText(i) == "Brass Section")
            brass = i;
        if (sound < 0 && !live.kitPanel().itemFor(combo.getItemId(i))->kit)
            sound = i;
    }
    ASSERT_GE(brass, 0) << "the factory kit is listed";
    combo.setSelectedItemIndex(brass, juce::sendNotificationSync);
    render(*p, 4);
    deliver(*p);
    const GuiState& gui = p->guiState();
    EXPECT_EQ(gui.occupiedSlots, 4);
    EXPECT_EQ(combo.getText(), "Brass Section");
    for (int s = 0; s < 4; ++s) {
        auto& row = live.tracksPanel().row(s);
        EXPECT_NE(row.typeChooser().getText(), "") << s;
        EXPECT_NE(row.presetChooser().getText(), "") << s;
    }
    ASSERT_GE(sound, 0);
    combo.setSelectedItemIndex(sound, juce::sendNotificationSync);
    render(*p, 4);
    deliver(*p);
    EXPECT_EQ(gui.occupiedSlots, 1);
    EXPECT_EQ(combo.getText(), combo.getItemText(sound));
    EXPECT_EQ(live.tracksPanel().row(1).typeChooser().getText(), "");
    EXPECT_TRUE(sent.empty()) << "a kit choice goes to the mode, not through parameters";
}

// Programs both ways: a kit chosen in the editor or by a MIDI program change
// is the host's current program (the host hears of it once, with its name),
// and a program the host sets shows in the editor.
TEST_F(Editor, TheKitIsTheHostsProgramWhoeverChoosesIt)
{
    struct ProgramNotices : juce::AudioProcessorListener {
        int count = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            count += details.programChanged;
        }
    } notices;
    auto p = makeProcessor();
    p->addListener(&notices);
    auto editor = openEditor(*p);
    auto& combo = editor->tabs().livePage().kitPanel().combo();
    const auto program = [&](const juce::String& name) {
        for (int i = 0; i < p->getNumPrograms(); ++i)
            if (p->getProgramName(i) == name)
                return i;
        return -1;
    };
    const auto tick = [&] {
        p->timerCallback();
        deliver(*p);
    };
    tick();
    const int before = notices.count;

    int duo = -1;
    for (int i = 0; i < combo.getNumItems(); ++i)
        if (combo.getItemText(i) == "Brass Duo")
            duo = i;
    ASSERT_GE(duo, 0);
    combo.setSelectedItemIndex(duo, juce::sendNotificationSync);
    tick();
    EXPECT_EQ(p->getCurrentProgram(), program("Brass Duo"));
    EXPECT_EQ(p->getProgramName(p->getCurrentProgram()), "Brass Duo");
    EXPECT_EQ(notices.count, before + 1) << "a kit chosen in the editor is reported";

    p->setCurrentProgram(program("Muted Brass"));
    tick();
    EXPECT_EQ(combo.getText(), "Muted Brass") << "a program the host sets shows";
    EXPECT_EQ(notices.count, before + 2);

    const auto programChange = [&](int number) {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::programChange(1, number), 100);
        const juce::ScopedLock lock(p->getCallbackLock());
        p->processBlock(buffer, midi);
    };
    programChange(program("Saxophone Quartet"));
    tick();
    EXPECT_EQ(combo.getText(), "Saxophone Quartet") << "a MIDI program change loads its kit";
    EXPECT_EQ(p->getCurrentProgram(), program("Saxophone Quartet"));
    EXPECT_EQ(notices.count, before + 3);

    // Programs the list does not have change nothing and tell nothing.
    programChange(127);
    tick();
    p->setCurrentProgram(p->getNumPrograms());
    p->setCurrentProgram(-1);
    tick();
    EXPECT_EQ(combo.getText(), "Saxophone Quartet");
    EXPECT_EQ(notices.count, before + 3);

    // A kit of one instrument shows as its sound, as the chooser lists it.
    p->setCurrentProgram(program("Solo Saxophone"));
    tick();
    EXPECT_EQ(combo.getText().toStdString(), p->soundManager().liveMode().getSlotSoundName(0));
    EXPECT_EQ(notices.count, before + 4);
    editor.reset();
    p->removeListener(&notices);
}

// A state restored while the editor is open and a note sounds: a good one
// shows its kit, a damaged one is refused in the editor's message line and
// leaves the kit and the sound as they were.
TEST_F(Editor, AStateRestoredWhileTheEditorIsOpenShowsOrIsRefusedThere)
{
    juce::MemoryBlock state;
    {
        auto saved = makeProcessor();
        for (int i = 0; i < saved->getNumPrograms(); ++i)
            if (saved->getProgramName(i) == "Brass Section")
                saved->setCurrentProgram(i);
        saved->getStateInformation(state);
    }
    auto p = makeProcessor();
    auto editor = openEditor(*p);
    auto& combo = editor->tabs().livePage().kitPanel().combo();
    const auto play = [&](int blocks, bool strike) {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b) {
            midi.clear();
            if (strike && b == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 67, static_cast<juce::uint8>(100)), 0);
            const juce::ScopedLock lock(p->getCallbackLock());
            p->processBlock(buffer, midi);
        }
        return buffer.getMagnitude(0, 512);
    };
    play(20, true);
    p->setStateInformation(state.getData(), (int) state.getSize());
    deliver(*p);
    EXPECT_EQ(combo.getText(), "Brass Section");
    EXPECT_EQ(editor->shownMessage(), "");
    EXPECT_GT(play(20, true), 0.01f) << "the restored kit plays";

    const juce::MemoryBlock kept = [&] {
        juce::MemoryBlock m;
        p->getStateInformation(m);
        return m;
    }();
    juce::MemoryBlock cut(state.getData(), state.getSize() - 7);
    p->setStateInformation(cut.getData(), (int) cut.getSize());
    deliver(*p);
    EXPECT_TRUE(editor->shownMessage().contains("could not be read")) << editor->shownMessage();
    EXPECT_EQ(combo.getText(), "Brass Section");
    juce::MemoryBlock after;
    p->getStateInformation(after);
    EXPECT_TRUE(after == kept) << "a refused state changes nothing";
    EXPECT_GT(play(10, false), 0.01f) << "the held note sounds on";
}

TEST_F(Editor, TwoInstancesCloseInEitherOrder)
{
    for (bool firstGoesFirst : {true, false}) {
        auto a = makeProcessor();
        auto b = makeProcessor();
        auto ea = openEditor(*a);
        auto eb = openEditor(*b);
        auto& survivor = firstGoesFirst ? eb : ea;
        (firstGoesFirst ? ea : eb).reset();
        ASSERT_NE(currentStreloLookAndFeel(), nullptr) << "the shared look stays the default";
        const auto image = test::snapshot(*survivor);
        EXPECT_TRUE(test::near(image.getPixelAt(20, 630), juce::Colour(0xff1e1e1e), 2));
        survivor.reset();
    }
}

namespace {
// A model that notes, when deleted, whether another thread could take the
// processor's callback lock at that moment.
std::atomic<const juce::CriticalSection*> g_lock{nullptr};
std::atomic<int> g_deletedUnderLock{0};
std::atomic<int> g_deleted{0};

class WatchedModel : public test::FakeModel {
public:
    using test::FakeModel::FakeModel;
    ~WatchedModel() override
    {
        const juce::CriticalSection* lock = g_lock.load();
        if (lock == nullptr)
            return;
        ++g_deleted;
        bool free = false;
        std::thread probe([&] {
            free = lock->tryEnter();
            if (free)
                lock->exit();
        });
        probe.join();
        if (!free)
            ++g_deletedUnderLock;
    }
};

InstrumentClass* makeWatched(int code, Pherin::Context*)
{
    return code >= 0 && code <= 2 ? new WatchedModel(code) : nullptr;
}
} // namespace

TEST_F(Editor, ReplacedModelsAreDeletedWithoutTheCallbackLock)
{
    test::FakeModel::logging() = false;
    SoundBoxInstrument::setModelFactory(&makeWatched);
    {
        auto p = makeProcessor();
        auto editor = openEditor(*p);
        g_lock = &p->getCallbackLock();
        for (int type : {1, 2, 0}) {
            p->soundManager().liveMode().setSlotInstrumentType(0, type, false);
            render(*p, 2); // the audio thread takes the new model and gives back the old one
            deliver(*p);
        }
        EXPECT_GT(g_deleted.load(), 0) << "the refresh deleted replaced models";
        EXPECT_EQ(g_deletedUnderLock.load(), 0);
        g_lock = nullptr;
    }
    SoundBoxInstrument::setModelFactory(nullptr);
    test::FakeModel::logging() = true;
}

TEST_F(Editor, AboutAndFirstRunDialogsRunWithoutBlocking)
{
    StreloDialogWindow::setTestMode(true, nullptr);
    auto p = makeProcessor();
    {
        auto editor = openEditor(*p);
        EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty()) << "no question without the first-run flag";
        // The About spot opens the About dialog; OK closes it.
        for (auto* child : editor->getChildren())
            if (auto* b = dynamic_cast<StreloButton*>(child); b != nullptr && b->getName() == "About")
                b->triggerClick();
        pumpMessages(20);
        auto dialogs = StreloDialogWindow::openDialogs();
        ASSERT_EQ(dialogs.size(), 1);
        auto* about = dynamic_cast<AboutWindow*>(dialogs[0]->getContentComponent());
        ASSERT_NE(about, nullptr);
        EXPECT_TRUE(about->textLabel.getText().startsWith("   Strelo Version 2.0.5"));
        EXPECT_EQ(about->okButton.getBounds(), juce::Rectangle<int>(182, 159, 40, 16));
        about->buttonClicked(&about->okButton);
        pumpMessages(20);
        EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty());
    }
    // The first-run question: asked after construction; the last choice counts;
    // the close box leaves the controller kind alone.
    struct Case {
        std::vector<int> choices; // 0 keyboard, 1 breath, 2 EWI
        bool ok;
        float kind;
    } cases[] = {{{}, true, 0.0f}, {{2}, true, 2.0f}, {{2, 0}, true, 0.0f}, {{1}, false, 0.0f}};
    for (const auto& c : cases) {
        p->soundManager().liveMode().setParameter(171, 0.0f);
        p->guiState().flag = true;
        std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
        EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty()) << "not inside createEditor";
        pumpMessages(20);
        auto dialogs = StreloDialogWindow::openDialogs();
        ASSERT_EQ(dialogs.size(), 1);
        auto* question = dynamic_cast<FirstRunWindow*>(dialogs[0]->getContentComponent());
        ASSERT_NE(question, nullptr);
        StreloButton* buttons[3] = {&question->keyboardButton, &question->breathButton, &question->ewiButton};
        for (int choice : c.choices)
            question->buttonClicked(buttons[choice]);
        if (c.ok)
            question->buttonClicked(&question->okButton);
        else
            dialogs[0]->closeButtonPressed();
        pumpMessages(20);
        EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty());
        EXPECT_FLOAT_EQ(p->soundManager().liveMode().getParameter(171), c.kind);
        EXPECT_TRUE(sent.empty()) << "the host is not told";
    }
    // An editor closed before its question shows asks nothing.
    p->guiState().flag = true;
    std::unique_ptr<juce::AudioProcessorEditor>(p->createEditor()).reset();
    pumpMessages(20);
    EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty());
    StreloDialogWindow::setTestMode(false, nullptr);
}

TEST_F(Editor, MidiLightsFlashTogetherAndGoDarkTogether)
{
    auto p = makeProcessor();
    auto editor = openEditor(*p);
    auto& monitor = editor->tabs().livePage().controlButton();
    EXPECT_EQ(monitor.getBounds(), juce::Rectangle<int>(739, 341, 147, 41));
    EXPECT_EQ(monitor.light(4).getBounds(), juce::Rectangle<int>(95, 20, 25, 26));
    const auto lit = [&monitor] {
        int mask = 0;
        for (int n = 0; n < 5; ++n)
            mask |= monitor.light(n).getToggleState() ? 1 << n : 0;
        return mask;
    };
    p->parameterChanged(552, 1.0f);
    deliver(*p);
    EXPECT_EQ(lit(), 0b00001);
    p->parameterChanged(556, 1.0f);
    p->parameterChanged(557, 127.0f);
    deliver(*p);
    EXPECT_EQ(lit(), 0b10001);
    EXPECT_DOUBLE_EQ(monitor.breathBar().getValue(), 127.0);
    pumpMessages(250);
    EXPECT_EQ(lit(), 0) << "dark together after the last activity";
    // Every note lights its light again, though the reported value is the same.
    p->parameterChanged(552, 1.0f);
    deliver(*p);
    EXPECT_EQ(lit(), 0b00001);
    pumpMessages(250);
    // A hidden live page passes nothing on.
    editor->tabs().setCurrentTabIndex(1);
    p->parameterChanged(553, 1.0f);
    deliver(*p);
    EXPECT_EQ(lit(), 0);
    EXPECT_TRUE(sent.empty());
}
