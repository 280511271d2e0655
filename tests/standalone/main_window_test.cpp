// The main window offscreen on the Test device: a first start, the state
// and device set-up brought back, every kind of stored state it cannot use
// (kept aside, never lost), no settings at all, and the editor's buttons and
// the wind controller's notice reaching the window.
#include <gtest/gtest.h>

#include "../Juce/GuiTestEnvironment.h"
#include "Juce/ControlPage.h"
#include "Juce/LivePage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Sound/OmvelaAudioFilter.h"
#include "StandaloneTestSupport.h"
#include "standalone/BlockText.h"
#include "standalone/EWISetupWindow.h"
#include "standalone/EwiExchange.h"
#include "standalone/SettingsFile.h"
#include "standalone/Strelo2MainWindow.h"
#include "standalone/StreloAudioDeviceSelectorComponent.h"
#include "tests/support/TempDataFolder.h"

// Runs the main window through whole starts and quits and looks at what each leaves in the
// settings file. Shell holds the folders and environment that successive runs share: store()
// plants a value before a run, run() builds the window, hands it to the test and destroys it so
// that it saves, and saved() reads the result afterwards. Checks on the file therefore have to
// come after run() returns. The factory declared here gives one test a processor without a window,
// from which it makes a damaged state.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

using namespace OMVELA;
using namespace OMVELA::test;

namespace {

// A settings folder, a data folder with the shipped presets, the Test
// device, no MIDI ports, and windows kept off the desktop.
struct Shell {
    // The environment has to be in place before a window is made, since it selects the audio
    // device and the MIDI ports. The process id in the JACK server's name keeps it from matching a
    // server that is really running.
    Shell()
        : dir("strelo-shell"), data("strelo-shell-data", TempDataFolder::Factory::Shipped),
          env{{"STRELO_TEST_AUDIO", (dir / "out.wav").string()},
              {"STRELO_MIDI_PORTS", std::string("none")},
              {"JACK_DEFAULT_SERVER", "strelo-no-server-" + std::to_string(::getpid())}}
    {
        where.folder = juce::File((dir / "config").string());
        where.user = where.folder.getChildFile(SettingsFile::kFileName);
        StreloDialogWindow::setTestMode(true, nullptr);
    }
    // The body runs before the members are destroyed, so dialogs left open go while the folders
    // and the environment are still there.
    ~Shell()
    {
        for (auto* dialog : StreloDialogWindow::openDialogs())
            delete dialog;
        StreloDialogWindow::setTestMode(false, nullptr);
    }
    // One run of the program: the window made, then gone (saving).
    template <class During>
    void run(During&& during)
    {
        // Declared before the window because the window keeps a pointer to it and saves through it
        // while being destroyed. A failed ASSERT inside the callback leaves just the callback, so
        // the window is still closed and saved.
        SettingsFile settings(where);
        auto window = std::make_unique<Strelo2MainWindow>(&settings, nullptr);
        during(*window);
        window.reset();
    }
    // Opens the file anew, so a check sees what reached the disk and not what a window held in
    // memory.
    SettingsFile saved() const { return SettingsFile(where); }
    void store(const juce::String& key, const juce::String& value)
    {
        // No save is asked for: the value has to be on disk once this local object is gone, before
        // run() opens its own.
        SettingsFile settings(where);
        settings.setValue(key, value);
    }

    // The order matters: the environment and the settings location are built from this folder's
    // path. Destruction goes the other way, so the environment is restored before the folders are
    // removed.
    TempDir dir;
    TempDataFolder data;
    EnvGuard env;
    SettingsFile::Location where;
};

// A first run shows in two places: the GUI flag that brings up the question, and the instruments,
// with type 1 in slot 0 and -1 in slots 1 to 3. Both must hold, so a half-restored state does not
// pass.
bool isFirstRun(Strelo2MainWindow& w)
{
    auto& live = w.processor()->soundManager().liveMode();
    return w.processor()->guiState().flag && live.getInstrumentType(0) == 1 && live.getInstrumentType(1) == -1
           && live.getInstrumentType(2) == -1 && live.getInstrumentType(3) == -1;
}

// Gives up after 100 rounds of pumping and returns as soon as the component is disabled. The
// result is read from the component itself, so a change in the last round still counts.
bool pumpUntilDisabled(juce::Component& c)
{
    for (int i = 0; i < 100 && c.isEnabled(); ++i)
        pumpMessages(20);
    return !c.isEnabled();
}

} // namespace

TEST(MainWindow, AFirstStartPlaysASaxophoneAsksForTheControllerAndSavesFourKeys)
{
    Shell shell;
    shell.run([](Strelo2MainWindow& w) {
        ASSERT_NE(w.processor(), nullptr);
        EXPECT_TRUE(isFirstRun(w));
        ASSERT_NE(w.editor(), nullptr);
        EXPECT_EQ(w.editor()->getWidth(), 900);
        EXPECT_EQ(w.editor()->getHeight(), 640);
        EXPECT_EQ(w.getName(), "Strelo 2");
        ASSERT_NE(w.editor()->settingsButton(), nullptr);
        EXPECT_EQ(w.editor()->settingsButton()->getBounds(), juce::Rectangle<int>(750, 570, 120, 20));
        EXPECT_EQ(w.editor()->settingsButton()->getButtonText(), "Audio & MIDI Settings");
        EXPECT_EQ(w.editor()->settingsButton()->getType(), 54);
        auto* device = w.deviceManager()->getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getName(), "Test Device");
        // The question is looked for after some messages have run, as it need not be open when the
        // constructor returns.
        pumpMessages(100);
        // The first-run question is open.
        bool asked = false;
        for (auto* dialog : StreloDialogWindow::openDialogs())
            asked = asked || dialog->getName() == "First Run";
        EXPECT_TRUE(asked);
    });
    const SettingsFile saved = shell.saved();
    for (const char* key : {"windowX", "windowY", "audioSetup", "filterState"})
        EXPECT_TRUE(saved.containsKey(key)) << key;
    const auto setup = saved.getXmlValue("audioSetup");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->getTagName(), "DEVICESETUP");
    EXPECT_EQ(setup->getStringAttribute("deviceType"), "Test");
    EXPECT_EQ(setup->getStringAttribute("audioOutputDeviceName"), "Test Device");
    juce::MemoryBlock state;
    ASSERT_TRUE(decodeBlockText(saved.getValue("filterState"), state));
    EXPECT_GT(state.getSize(), 100u);
    // Having no stored state is not the same as having an unusable one, so a first start must set
    // nothing aside.
    EXPECT_FALSE(saved.containsKey("filterState.rejected"));
}

TEST(MainWindow, TheNextStartBringsBackTheStateAndTheDevice)
{
    Shell shell;
    int program = -1;
    juce::String first;
    shell.run([&](Strelo2MainWindow& w) {
        auto& p = *w.processor();
        // The last program is chosen so that a restart falling back to the first one would be
        // noticed, provided there is more than one.
        p.setCurrentProgram(p.getNumPrograms() - 1);
        program = p.getCurrentProgram();
        auto setup = w.deviceManager()->getAudioDeviceSetup();
        setup.sampleRate = 48000.0;
        setup.bufferSize = 512;
        // The true marks the set-up as the user's own choice, which is what makes JUCE include it
        // in the state it saves. An empty string means the device opened.
        ASSERT_TRUE(w.deviceManager()->setAudioDeviceSetup(setup, true).isEmpty());
    });
    // Taken before the second run, which writes the same key again.
    first = shell.saved().getValue("filterState");
    shell.run([&](Strelo2MainWindow& w) {
        EXPECT_FALSE(w.processor()->guiState().flag); // no first-run question
        EXPECT_EQ(w.processor()->getCurrentProgram(), program);
        auto* device = w.deviceManager()->getCurrentAudioDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->getCurrentSampleRate(), 48000.0);
        EXPECT_EQ(device->getCurrentBufferSizeSamples(), 512);
    });
    // Nothing changed, nothing moves: the second quit saves the first one's text.
    EXPECT_EQ(shell.saved().getValue("filterState"), first);
}

TEST(MainWindow, StatesItCannotUseStartAsAFirstRunAndAreKept)
{
    // A real state damaged where the chunk format looks: the processor refuses it.
    juce::String refused;
    {
        // The processor needs its presets while it is made. This folder and the processor end with
        // the block, before any Shell sets up its own.
        TempDataFolder data("strelo-shell-data", TempDataFolder::Factory::Shipped);
        std::unique_ptr<OmvelaAudioFilter> p(dynamic_cast<OmvelaAudioFilter*>(createPluginFilter()));
        juce::MemoryBlock state;
        p->getStateInformation(state);
        ASSERT_GT(state.getSize(), 40u);
        // The kit's name without its terminating zero.
        juce::MemoryBlock bad = state;
        auto* bytes = static_cast<char*>(bad.getData());
        const std::string field = "m_current_kit_preset_unic_id";
        // Built with an explicit size, because the state is binary and a search must go past its
        // zero bytes.
        const std::string all(bytes, bad.getSize());
        const auto at = all.find(field);
        ASSERT_NE(at, std::string::npos);
        // The value's length is taken from the second byte after the name, and its text starts
        // four bytes later. The name has 28 characters, so the length is at at + 29 and the text
        // at at + 33. The cast keeps a length of 128 or more from turning negative and then into a
        // huge size.
        const std::size_t length = static_cast<unsigned char>(bytes[at + field.size() + 1]);
        // Fills the whole value, its closing zero included, while the length stays as it was.
        std::memset(bytes + at + field.size() + 5, 'x', length);
        // The text is encoded just when the processor refuses the block. Otherwise it stays empty
        // and the assertion below stops the test, so the table never gets a case that tests
        // nothing.
        if (!p->restoreState(bad.getData(), static_cast<int>(bad.getSize())))
            refused = encodeBlockText(bad.getData(), bad.getSize());
        ASSERT_TRUE(refused.isNotEmpty()) << "no damaged state the processor refuses";
    }
    // The number before the full stop is the byte count the text claims. "4000000000.AAAA" claims
    // far more than its four characters can hold, while "0." claims nothing, so there is nothing
    // to lose and no copy is expected.
    const struct {
        const char* what;
        juce::String text;
        bool kept;
    } cases[] = {
        {"a negative count", "-1.", true},
        {"4 GB asked for", "4000000000.AAAA", true},
        {"no full stop", "AAAAAAAA", true},
        {"junk", "40.Zq3hYv9Kx2LmPw8RtNb5CjD4sFgH7kE1oUaQeIyTr6WuVx0MnB", true}, // 40 bytes in 52 characters
        {"a block the processor refuses", refused, true},
        {"an empty block", "0.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Shell for each case, or a rejected text kept by one would still be in the file for
        // the next.
        Shell shell;
        shell.store("filterState", c.text);
        shell.run([&](Strelo2MainWindow& w) {
            ASSERT_NE(w.processor(), nullptr);
            EXPECT_TRUE(isFirstRun(w));
            EXPECT_NE(w.editor(), nullptr); // the window goes on with its editor
        });
        const SettingsFile saved = shell.saved();
        // Compared with the flag in both directions: a copy that is missing and a copy that should
        // not be there both fail.
        EXPECT_EQ(saved.containsKey("filterState.rejected"), c.kept);
        if (c.kept) {
            // The copy must be the stored text character for character, not a decoded and
            // re-encoded form.
            EXPECT_EQ(saved.getValue("filterState.rejected"), c.text);
        }
        juce::MemoryBlock state;
        ASSERT_TRUE(decodeBlockText(saved.getValue("filterState"), state));
        EXPECT_GT(state.getSize(), 100u); // a good state replaces it
    }
}

TEST(MainWindow, ADeviceSetUpItCannotOpenFallsBackToTheDefault)
{
    const struct {
        const char* what;
        juce::String setup;
    } cases[] = {
        {"a missing device",
         "<DEVICESETUP deviceType=\"Test\" audioOutputDeviceName=\"Gone Device\" audioDeviceRate=\"48000\"/>"},
        {"a missing type", "<DEVICESETUP deviceType=\"CoreAudio\" audioOutputDeviceName=\"Built-in\"/>"},
        {"not XML", "<DEVICESETUP deviceType="},
        {"XML cut short", "<DEVICESETUP deviceType=\"Test\" audioOutputDeviceName=\"Test Device\">"},
        {"without a device type", "<DEVICESETUP audioOutputDeviceName=\"\"/>"},
        {"another element", "<PLUGINSETUP/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Shell shell;
        // Stored as plain text, so even the rows that are not XML reach the window's own reading
        // of the key.
        shell.store("audioSetup", c.setup);
        shell.run([](Strelo2MainWindow& w) {
            auto* device = w.deviceManager()->getCurrentAudioDevice();
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(device->getName(), "Test Device");
        });
    }
}

TEST(MainWindow, ADamagedSettingsFileIsKeptAsideAndTheProgramStartsAfresh)
{
    Shell shell;
    // Written straight to disk, as a SettingsFile could not produce broken XML. The name has to
    // match SettingsFile::kFileName, which Shell uses for the location.
    writeFile(shell.dir / "config" / "Strelo 2.pref", "<PROPERTIES><VALUE name=\"windowX\" val=\"12\"");
    shell.run([](Strelo2MainWindow& w) { EXPECT_TRUE(isFirstRun(w)); });
    int kept = 0;
    // The end of the kept file's name is not fixed, so the folder is searched for names that begin
    // with the known part.
    for (const auto& entry : fs::directory_iterator(shell.dir / "config"))
        if (entry.path().filename().string().rfind("Strelo 2.pref.damaged-", 0) == 0) {
            ++kept;
            EXPECT_EQ(readFile(entry.path()), "<PROPERTIES><VALUE name=\"windowX\" val=\"12\"");
        }
    EXPECT_EQ(kept, 1);
    // Comes after the count because saved() opens the settings once more. By then the run has
    // written a sound file in place of the damaged one.
    EXPECT_TRUE(shell.saved().containsKey("filterState"));
}

TEST(MainWindow, WithoutSettingsNothingIsRestoredOrSaved)
{
    TempDataFolder data("strelo-shell-data", TempDataFolder::Factory::Shipped);
    TempDir dir("strelo-shell");
    EnvGuard env{{"STRELO_TEST_AUDIO", (dir / "out.wav").string()}, {"STRELO_MIDI_PORTS", std::string("none")}};
    StreloDialogWindow::setTestMode(true, nullptr);
    {
        // A null settings pointer is allowed. The flag stays false then, so the first-run question
        // is not raised. The inner block destroys the window before the test mode is switched off.
        Strelo2MainWindow window(nullptr, nullptr);
        ASSERT_NE(window.processor(), nullptr);
        EXPECT_FALSE(window.processor()->guiState().flag);
        EXPECT_NE(window.deviceManager()->getCurrentAudioDevice(), nullptr);
    }
    StreloDialogWindow::setTestMode(false, nullptr);
}

TEST(MainWindow, TheEditorsButtonsOpenTheDialogsAndEscapeClosesThem)
{
    Shell shell;
    // An empty state counts as a first run, so the question opens. It is deleted below, or the
    // count of one open dialog would be wrong.
    shell.store("filterState", "0.");
    shell.run([](Strelo2MainWindow& w) {
        pumpMessages(50);
        for (auto* dialog : StreloDialogWindow::openDialogs())
            delete dialog; // the first-run question
        // triggerClick() posts the click instead of running it, so the dialog exists only after
        // the messages are pumped.
        w.editor()->settingsButton()->triggerClick();
        pumpMessages(50);
        auto dialogs = StreloDialogWindow::openDialogs();
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_EQ(dialogs[0]->getName(), "Audio & MIDI Settings");
        auto* selector = dynamic_cast<StreloAudioDeviceSelectorComponent*>(dialogs[0]->getContentComponent());
        ASSERT_NE(selector, nullptr);
        EXPECT_EQ(selector->getWidth(), 500);
        EXPECT_EQ(selector->getHeight(), 350);
        EXPECT_EQ(selector->deviceBox().getText(), "Test Device");
        // The key goes straight to the dialog, since an offscreen window cannot be relied on to
        // have the keyboard focus.
        EXPECT_TRUE(dialogs[0]->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        pumpMessages(50);
        EXPECT_TRUE(StreloDialogWindow::openDialogs().isEmpty());

        // The EWI set-up's button on the MIDI control page, there while the
        // page's controller is the EWI.
        StreloButton* ewiButton = w.ewiSetupButton();
        ASSERT_NE(ewiButton, nullptr);
        EXPECT_EQ(ewiButton->getButtonText(), "EWI setup");
        EXPECT_EQ(ewiButton->getTooltip(), "Configure EWI");
        EXPECT_EQ(ewiButton->getBounds(), juce::Rectangle<int>(365, 35, 58, 18));
        EXPECT_EQ(ewiButton->getType(), 54);
        LivePage& live = w.editor()->tabs().livePage();
        live.subPageButtonClicked(LivePage::kMidiControlButton);
        ControlPage& page = live.mainPanel().controlPage();
        ASSERT_EQ(ewiButton->getParentComponent(), &page);
        // The button's visibility is brought up to date by refresh(), so each change of controller
        // is followed by one before the check.
        page.refresh();
        EXPECT_FALSE(ewiButton->isVisible()); // a keyboard
        // With parameter 171 at 2 the page takes the controller to be the EWI and shows the
        // button.
        w.processor()->soundManager().liveMode().setParameter(171, 2.0f);
        page.refresh();
        EXPECT_TRUE(ewiButton->isVisible());
        // No MIDI outputs, so no attempt; the window opens.
        ewiButton->triggerClick();
        pumpMessages(50);
        EWISetupWindow* panel = w.openEwiWindow();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->statusText(), "EWI: NOT CONNECTED");
        // Still enabled although the status says not connected: opening the window disables
        // nothing, the notice does.
        EXPECT_TRUE(panel->slider(0).isEnabled());
        // The exchange's notice (GUI id 558) reaches the open window through
        // the editor's refresh: not connected, its controls are disabled.
        w.processor()->parameterChanged(EwiExchange::kNoticeId, 0.0f);
        // Waits instead of checking at once, because parameterChanged() does not reach the panel
        // directly.
        EXPECT_TRUE(pumpUntilDisabled(panel->slider(0)));
        dialogs = StreloDialogWindow::openDialogs();
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_EQ(dialogs[0]->getName(), "EWI");
        EXPECT_TRUE(dialogs[0]->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        pumpMessages(50);
        // Once its dialog is closed the main window must report no panel, so a later notice has no
        // closed window to go to.
        EXPECT_EQ(w.openEwiWindow(), nullptr);
    });
}
