/*
 * Builds the standalone window around one processor and its editor, and ties them to the audio
 * device, the MIDI ports, the EWI exchange and the settings. The constructor restores the saved
 * state, opens the device, adds the editor and then places the window. Incoming MIDI goes from the
 * ports into the player's collector, while messages queued by the exchange wake the sender. The
 * destructor saves and then takes the parts down in a fixed order, because they hold plain
 * pointers and references to one another. The dialogs and the text of the start-up report are made
 * here too.
 */
#include "standalone/Strelo2MainWindow.h"

#include <cstdio>

#include "Juce/AboutWindows.h"
#include "Juce/ControlPage.h"
#include "Juce/LivePage.h"
#include "Juce/StreloColours.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Sound/OmvelaAudioFilter.h"
#include "standalone/BlockText.h"
#include "standalone/EWISetupWindow.h"
#include "standalone/EwiExchange.h"
#include "standalone/EwiSender.h"
#include "standalone/MidiPorts.h"
#include "standalone/SettingsFile.h"
#include "standalone/StreloAudioDeviceSelectorComponent.h"
#include "standalone/TestAudioDevice.h"
#include "standalone/WindowFrame.h"

// The factory function a JUCE plug-in supplies. It is declared outside the namespace because a
// declaration inside would name a different function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA {

namespace {

// There is no maximise button, as the window has a fixed size.
constexpr int kTitleBarButtons = juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton;
constexpr int kEwiControllerKind = 2;
const juce::Colour kLightGrey(211, 211, 211);

void report(const juce::String& text)
{
    std::fprintf(stderr, "Strelo 2: %s\n", text.toRawUTF8());
}

// A dialog that paints its rounded grey back first.
class TempStreloDialogWindow : public StreloDialogWindow {
public:
    using StreloDialogWindow::StreloDialogWindow;
    void paint(juce::Graphics& g) override
    {
        // Filled before the base class paints; the other way round the grey would cover its
        // drawing.
        g.setColour(COLOUR_PALETTE[1 + 4 * palette::kGreyFamily]);
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 10.0f);
        StreloDialogWindow::paint(g);
    }
};

} // namespace

// -------------------------------------------------------------------- player

void StandalonePlayer::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // The player is prepared first, then the exchange learns the rate and block size the device
    // really runs at.
    juce::AudioProcessorPlayer::audioDeviceAboutToStart(device);
    m_exchange.deviceStarted(device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
}

void StandalonePlayer::audioDeviceStopped()
{
    // The reverse of the start: the exchange is told while the player is still prepared.
    m_exchange.deviceStopped();
    juce::AudioProcessorPlayer::audioDeviceStopped();
}

// Framed before its frame is known, the window goes where its frame should
// have gone (JUCE moves a window by its frame's extents, which it learns
// from the window manager or, where that says nothing, from us once the
// frame is there). For its first three seconds the window is brought back,
// its content where it was placed, at most three times.
class Strelo2MainWindow::FramePlacer : public juce::Timer {
public:
    explicit FramePlacer(Strelo2MainWindow& window) : m_window(window) { startTimer(25); }

    void timerCallback() override
    {
        // 120 ticks of 25 ms make the three seconds. The limit on moves keeps the program from
        // struggling without end against a window manager that insists on another place.
        if (++m_ticks > 120 || m_moves == 3) {
            stopTimer();
            return;
        }
        if (!m_window.frameTold()) {
            // Reaches JUCE as an event; written again until JUCE has it.
            if (supplyFrameExtents(m_window, m_supplied))
                m_supplied = true;
            // Ticks spent waiting for the frame count towards the three seconds as well.
            return;
        }
        // Only once the window manager is done with it: four ticks in one place.
        const auto at = contentPositionOnScreen(m_window);
        if (!at)
            return;
        // Counts the ticks without movement: a new position gives 0, and four more equal readings
        // give 4, so the window has rested for about 100 ms.
        m_still = *at == m_last ? m_still + 1 : 0;
        m_last = *at;
        // A window already in its place is still watched until the time is up, since it may yet be
        // moved.
        if (m_still < 4 || *at == m_window.m_placed_at)
            return;
        if (auto* peer = m_window.getPeer()) {
            ++m_moves;
            // The next correction must again wait for four quiet ticks, so that this move can take
            // effect first.
            m_still = 0;
            // A peer's bounds are those of the content without the system's frame, which is why
            // m_placed_at can be used as it is.
            peer->setBounds({m_window.m_placed_at.x, m_window.m_placed_at.y, m_window.getWidth(), m_window.getHeight()},
                            false);
        }
    }

private:
    Strelo2MainWindow& m_window;
    int m_ticks = 0;
    int m_moves = 0;
    int m_still = 0;
    juce::Point<int> m_last;
    bool m_supplied = false;
};

// --------------------------------------------------------------- main window

Strelo2MainWindow::Strelo2MainWindow(SettingsFile* settings, juce::ApplicationCommandTarget* commands)
    : StreloDocumentWindow("Strelo 2", COLOUR_PALETTE[1 + 4 * palette::kGreyFamily], kTitleBarButtons, true),
      m_settings(settings)
{
    setWantsKeyboardFocus(true);
    juce::LookAndFeel::setDefaultLookAndFeel(&m_look_and_feel.get());

    m_commands = std::make_unique<juce::ApplicationCommandManager>();
    if (commands != nullptr)
        m_commands->registerAllCommandsForTarget(commands);
    // Ctrl+Q quits while the window or any of its children has the focus.
    addKeyListener(m_commands->getKeyMappings());

    // Not resizable, so the window is just the editor's size.
    setResizable(false, false);

    // An exception leaves a partly built window; the test of m_devices below decides whether the
    // program can go on.
    try {
        // JUCE hands this type to the next processor constructed, so it is set just before the
        // factory call and taken back right after.
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
        std::unique_ptr<juce::AudioProcessor> made(createPluginFilter());
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        // `made` keeps ownership until the cast has succeeded; a processor of another class is
        // deleted with it and m_processor stays empty.
        if (auto* filter = dynamic_cast<OmvelaAudioFilter*>(made.get())) {
            made.release();
            m_processor.reset(filter);
        }
        if (m_processor != nullptr) {
            // Made before the player, which is built on a reference to it.
            m_ewi = std::make_unique<EwiExchange>(m_processor.get());
            m_processor->setBlockHooks(m_ewi.get());
            m_devices = std::make_unique<juce::AudioDeviceManager>();
            m_player = std::make_unique<StandalonePlayer>(*m_ewi);
            // The state first, then the device: the first blocks already play it.
            restoreState();
            openDevice();
            if (auto* editor = dynamic_cast<Strelo2EditorComponent*>(m_processor->createEditorIfNeeded())) {
                m_editor.reset(editor);
                m_editor->setHostWindow(this);
                addEwiSetupButton();
                // The window only shows the editor, and m_editor owns it. The window takes the
                // editor's size here, which place() later relies on.
                setContentNonOwned(m_editor.get(), true);
            }
        }
    } catch (const std::exception& e) {
        report(juce::String("the program could not start completely: ") + e.what());
    } catch (...) {
        report("the program could not start completely");
    }

    // No device manager means that no processor could be set up. The quit is only requested, so
    // the constructor still runs to its end.
    if (m_devices == nullptr)
        juce::JUCEApplicationBase::quit();

    setTitleBarButtonsRequired(kTitleBarButtons, false);
    // The system's title bar, before the window shows (switched later, the
    // window is made again and the system may report the old frame's size).
    useNativeTitleBar();
    // Comes after the change of title bar, because centring and the test against the screens need
    // the final size.
    place();
    if (isOnDesktop())
        m_frame_placer = std::make_unique<FramePlacer>(*this);
}

void Strelo2MainWindow::restoreState()
{
    if (m_settings == nullptr || !m_settings->isUsable())
        return;
    const juce::String text = m_settings->getValue("filterState");
    juce::MemoryBlock block;
    juce::String problem;
    bool restored = false;
    // Text that cannot be decoded is reported; a missing value gives an empty block and leads to
    // the first-run defaults without a message; anything else is offered to the processor, which
    // may refuse it.
    if (text.isNotEmpty() && !decodeBlockText(text, block, &problem))
        report("the saved state is not usable (" + problem + "); starting as on a first run");
    else if (block.getSize() > 0) {
        restored = m_processor->restoreState(block.getData(), static_cast<int>(block.getSize()));
        if (!restored)
            report("the saved state was refused; starting as on a first run");
    }
    if (!restored) {
        // What could not be used is kept, never overwritten by the next save.
        if (text.isNotEmpty() && text != "0.")
            m_settings->setValue("filterState.rejected", text);
        applyFirstRunDefaults();
    }
}

// The preset is loaded first and the slots are set on top of it: slot 0 gets type 1, slots 1 to 3
// get -1. Needs m_processor.
void Strelo2MainWindow::applyFirstRunDefaults()
{
    LiveManager& live = m_processor->soundManager().liveMode();
    live.loadFirstKitPreset();
    live.setSlotInstrumentType(0, 1, true);
    for (int slot = 1; slot < 4; ++slot)
        live.setSlotInstrumentType(slot, -1, true);
    m_processor->guiState().flag = true;
}

void Strelo2MainWindow::openDevice()
{
    silenceJackMessages();
    // JUCE fills in its own types only while its list is empty, so with the test type added first
    // they would be missing.
    m_devices->getAvailableDeviceTypes(); // JUCE's own types first
    juce::String preferred;
    if (auto test = TestAudioDeviceType::fromEnvironment()) {
        preferred = TestAudioDeviceType::kDeviceName;
        m_devices->addAudioDeviceType(std::move(test));
    }
    m_ports = MidiPorts::create(*m_devices);
    // Set before restoreState() enables any input, so that the first message already has somewhere
    // to go.
    m_ports->setCollector(&m_player->getMidiMessageCollector());
    m_sender = std::make_unique<EwiSender>(*m_ewi, *m_ports);
    // The lambda holds a bare pointer to the sender; the destructor therefore clears onQueued
    // before it deletes the sender.
    m_ewi->onQueued = [sender = m_sender.get()] { sender->poke(); };

    std::unique_ptr<juce::XmlElement> setup;
    if (m_settings != nullptr)
        setup = m_settings->getXmlValue("audioSetup");
    // Only a device set-up names its device type (any other element is taken as none).
    if (setup != nullptr && (!setup->hasTagName("DEVICESETUP") || !setup->hasAttribute("deviceType")))
        setup.reset();
    // No inputs and two outputs are asked for, and `true` lets JUCE fall back to a default device
    // when the saved one cannot be opened. An error is reported, and the program goes on without
    // sound.
    const juce::String error = m_devices->initialise(0, 2, setup.get(), true, preferred);
    if (error.isNotEmpty())
        report("audio device: " + error);
    if (setup != nullptr)
        m_ports->restoreState(*setup);
    // The player gets its processor before the device starts calling it, so the first block is not
    // silent for want of one.
    m_player->setProcessor(m_processor.get());
    m_devices->addAudioCallback(m_player.get());
}

void Strelo2MainWindow::place()
{
    if (m_settings != nullptr && m_settings->isUsable()) {
        const int x = m_settings->getIntValue("windowX", kNotStored);
        const int y = m_settings->getIntValue("windowY", kNotStored);
        // Both coordinates are needed; one alone leads to the centred position.
        if (x != kNotStored && y != kNotStored) {
            // Kept only where it lies on a screen.
            const juce::Rectangle<int> stored(x, y, getWidth(), getHeight());
            // The whole window must lie on a single screen: 600 wide at x = 1500 would end at
            // 2100, so on a screen 1920 wide it is centred instead.
            for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
                if (display.totalArea.contains(stored)) {
                    setTopLeftPosition(x, y);
                    m_placed_at = {x, y};
                    m_placed = true;
                    return;
                }
        }
    }
    // Centred on the main screen (there is none without a display).
    if (const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
        // For a user area of 1920 x 1080 at the origin and a window of 800 x 600 this gives 960 -
        // 400 = 560 and 540 - 300 = 240. FramePlacer later brings the window back to this point.
        m_placed_at = {screen->userArea.getCentreX() - getWidth() / 2, screen->userArea.getCentreY() - getHeight() / 2};
        setTopLeftPosition(m_placed_at);
    }
}

Strelo2MainWindow::~Strelo2MainWindow()
{
    // The placer's timer works on the window through a reference, so it ends before anything else
    // is taken down.
    m_frame_placer.reset();
    m_commands.reset();
    // What is saved at quit goes into the file at once, in one write.
    const SettingsFile::Batch batch(m_settings != nullptr && m_settings->isUsable() ? m_settings : nullptr);
    if (m_settings != nullptr && m_settings->isUsable()) {
        m_settings->setValue("windowX", getX());
        m_settings->setValue("windowY", getY());
        // Read while the device is still open, since deviceStateXml() may ask it for its rate and
        // block size.
        if (m_devices != nullptr)
            if (auto state = deviceStateXml())
                m_settings->setValue("audioSetup", *state);
    }
    if (m_devices != nullptr) {
        // From here on no audio block runs. The player and the exchange must still exist, because
        // removing the callback tells both that the device has stopped.
        m_devices->removeAudioCallback(m_player.get());
        m_devices->closeAudioDevice();
    }
    if (m_ewi != nullptr)
        m_ewi->onQueued = nullptr;
    // The sender uses the ports, and the ports may use the device manager, so they go in this
    // order.
    m_sender.reset();
    m_ports.reset();
    m_devices.reset();
    if (m_processor != nullptr && m_settings != nullptr && m_settings->isUsable()) {
        juce::MemoryBlock state;
        // Taken after the audio has stopped, so no block can change the state while it is being
        // collected.
        m_processor->getStateInformation(state);
        m_settings->setValue("filterState", encodeBlockText(state.getData(), state.getSize()));
    }
    // The batch is still open during this call; the file is written when the destructor's body
    // ends.
    releaseProcessor();
}

// Each part goes before the one it depends on. The player lets go of the processor, the editor is
// deleted while its processor lives, as JUCE requires, and the hooks are removed before the
// exchange behind them goes. The player refers to the exchange and is deleted ahead of it. Every
// step allows for parts that were never made.
void Strelo2MainWindow::releaseProcessor()
{
    if (m_player != nullptr)
        m_player->setProcessor(nullptr);
    if (m_editor != nullptr) {
        clearContentComponent();
        m_editor.reset();
    }
    if (m_processor != nullptr)
        m_processor->setBlockHooks(nullptr);
    m_processor.reset();
    m_player.reset();
    m_ewi.reset();
}

std::unique_ptr<juce::XmlElement> Strelo2MainWindow::deviceStateXml() const
{
    if (m_devices == nullptr)
        return nullptr;
    std::unique_ptr<juce::XmlElement> state = m_devices->createStateXml();
    // JUCE returns nothing until a device has been chosen explicitly. The tag and the deviceType
    // attribute are what openDevice() looks for at the next start.
    if (state == nullptr) {
        // The device opened by default: kept as JUCE keeps a chosen one.
        state = std::make_unique<juce::XmlElement>("DEVICESETUP");
        const auto setup = m_devices->getAudioDeviceSetup();
        state->setAttribute("deviceType", m_devices->getCurrentAudioDeviceType());
        state->setAttribute("audioOutputDeviceName", setup.outputDeviceName);
        state->setAttribute("audioInputDeviceName", setup.inputDeviceName);
        if (auto* device = m_devices->getCurrentAudioDevice()) {
            state->setAttribute("audioDeviceRate", device->getCurrentSampleRate());
            state->setAttribute("audioDeviceBufferSize", device->getCurrentBufferSizeSamples());
        }
        // The channels are written as binary digits: the first two outputs give "11".
        if (!setup.useDefaultOutputChannels)
            state->setAttribute("audioDeviceOutChans", setup.outputChannels.toString(2));
    }
    if (m_ports != nullptr)
        m_ports->storeState(*state);
    return state;
}

void Strelo2MainWindow::useNativeTitleBar()
{
    // Measured before the switch, which can change the size of the content.
    const auto content = m_editor != nullptr ? m_editor->getBounds() : juce::Rectangle<int>();
    setUsingNativeTitleBar(true);
    // The border of the window's own frame is gone: the window shrinks to the editor.
    if (!content.isEmpty())
        setContentComponentSize(content.getWidth(), content.getHeight());
}

void Strelo2MainWindow::resized()
{
    StreloDocumentWindow::resized();
}

bool Strelo2MainWindow::frameTold() const
{
    const auto* peer = getPeer();
    const auto frame = peer != nullptr ? peer->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();
    // A frame of zero left and top counts as not told yet. One with only a title bar, say left 0
    // and top 25, counts as known.
    return frame && (frame->getLeft() != 0 || frame->getTop() != 0);
}

void Strelo2MainWindow::closeButtonPressed()
{
    // The window is not deleted here; the application does that in its shutdown().
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// ------------------------------------------------------------------- dialogs

void runModalStreloDialog(const juce::String& title, juce::Component* content, juce::Component* around,
                          juce::Colour background, bool escapeCloses, bool resizable, bool cornerResizer,
                          std::function<void(int)> done)
{
    auto* window = new TempStreloDialogWindow(title, background, escapeCloses);
    // The dialog takes ownership of the content, so callers pass a new component and must not
    // delete it.
    window->setContentOwned(content, true);
    window->setResizable(resizable, cornerResizer);
    window->runModal(std::move(done));
    // Without a visible component to centre on, the dialog stays where runModal() put it.
    if (around != nullptr && around->isShowing())
        window->centreAroundComponent(around, window->getWidth(), window->getHeight());
}

void Strelo2MainWindow::showAudioSettings()
{
    if (m_devices == nullptr)
        return;
    // Devices connected since the last look are offered.
    for (auto* type : m_devices->getAvailableDeviceTypes())
        type->scanForDevices();
    // The selector works directly on the device manager and the ports, so the dialog has to be
    // gone before the window is destroyed; the application's shutdown() sees to that.
    auto* selector = new StreloAudioDeviceSelectorComponent(*m_devices, m_ports.get(), 2, 2, true, false);
    selector->setSize(500, 350);
    runModalStreloDialog("Audio & MIDI Settings", selector, this, kLightGrey, true, false, false);
}

void Strelo2MainWindow::showAbout()
{
    showAboutDialog();
}

void Strelo2MainWindow::addEwiSetupButton()
{
    // On the MIDI control page, shown while its controller kind is the EWI;
    // the page owns it.
    ControlPage& page = m_editor->tabs().livePage().mainPanel().controlPage();
    auto* button = new StreloButton("EWI setup", 54);
    button->setButtonText("EWI setup");
    button->setTooltip("Configure EWI");
    button->setAlwaysOnTop(true);
    button->setClickingTogglesState(true);
    button->setBounds(365, 35, 58, 18);
    button->onClick = [this] { showEwiSetup(); };
    page.addChildComponent(button);
    button->setVisible(page.controllerKind() == kEwiControllerKind);
    m_ewi_button = button;
    // The page owns the button and may delete it first, so the callback holds a SafePointer rather
    // than a bare one.
    page.onControllerKindShown = [safe = juce::Component::SafePointer<StreloButton>(button)](int kind) {
        if (safe != nullptr)
            safe->setVisible(kind == kEwiControllerKind);
    };
    // The exchange's notice reaches the page through the editor's refresh.
    page.onParameter = [this](int id, float) {
        if (id == EwiExchange::kNoticeId)
            ewiStateChanged();
    };
}

void Strelo2MainWindow::showEwiSetup()
{
    // One set-up window at a time: further clicks do nothing until the closing callback clears
    // m_ewi_window.
    if (m_ewi == nullptr || m_ewi_window != nullptr)
        return;
    // The callback could run after the main window has gone; the SafePointer is then null and
    // nothing is written.
    juce::Component::SafePointer<Strelo2MainWindow> self(this);
    m_ewi_window = showEwiSetupWindow(*m_ewi, m_ports.get(), [self] {
        if (self != nullptr)
            self->m_ewi_window = nullptr;
    });
}

void Strelo2MainWindow::ewiStateChanged()
{
    if (m_ewi_window != nullptr)
        m_ewi_window->updateFromProcessor();
}

// ------------------------------------------------------------ system report

juce::String writeSystemReport()
{
    using juce::File;
    using juce::SystemStats;
    // Despite its name the function only builds the text; the application prints it.
    const auto flag = [](bool on) { return juce::String(on ? "yes" : "no"); };
    juce::String text;
    text << "Time and date: " << juce::Time::getCurrentTime().toString(true, true, true, false)
         << "\nOperating system: " << SystemStats::getOperatingSystemName()
         << "\nCPU vendor: " << SystemStats::getCpuVendor()
         << "\nCPU speed: " << SystemStats::getCpuSpeedInMegahertz() << "MHz\n"
         << "\nNumber of CPUs: " << SystemStats::getNumCpus()
         << "\nCPU has MMX: " << flag(SystemStats::hasMMX())
         << "\nCPU has SSE: " << flag(SystemStats::hasSSE())
         << "\nCPU has SSE2: " << flag(SystemStats::hasSSE2())
         << "\nCPU has 3DNOW: " << flag(SystemStats::has3DNow())
         << "\nMemory size: " << SystemStats::getMemorySizeInMegabytes() << "MB\n";
    int cards = 0;
    for (const auto& address : juce::MACAddress::getAllAddresses()) {
        // At most eight addresses are listed: the count is compared before it is raised, so the
        // ninth finds 8 and ends the loop.
        if (cards++ == 8)
            break;
        const auto* b = address.getBytes();
        text << juce::String::formatted("Found network card MAC address: %02x-%02x-%02x-%02x-%02x-%02x\n", b[0], b[1],
                                        b[2], b[3], b[4], b[5]);
    }
    text << "Current executable file: " << File::getSpecialLocation(File::currentExecutableFile).getFullPathName()
         << "\nCurrent application file: "
         << File::getSpecialLocation(File::currentApplicationFile).getFullPathName()
         << "\nUser home directory: " << File::getSpecialLocation(File::userHomeDirectory).getFullPathName()
         << "\nUser documents directory: "
         << File::getSpecialLocation(File::userDocumentsDirectory).getFullPathName()
         << "\nUser application data directory: "
         << File::getSpecialLocation(File::userApplicationDataDirectory).getFullPathName()
         << "\nCommon application data directory: "
         << File::getSpecialLocation(File::commonApplicationDataDirectory).getFullPathName()
         << "\nTemp directory: " << File::getSpecialLocation(File::tempDirectory).getFullPathName() << "\n\n";
    return text;
}

} // namespace OMVELA
