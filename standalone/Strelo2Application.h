#pragma once
// The standalone program's application object: it opens the main window
// once the single-copy lock is held (main() takes it before JUCE starts),
// quits on Ctrl+Q, the window's close button, the system's request, SIGINT
// and SIGTERM alike, and writes the start-up report to standard error.
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

class SettingsFile;
class Strelo2MainWindow;
class XEventWake;

class Strelo2Application : public juce::JUCEApplication, private juce::Timer {
public:
    Strelo2Application();
    ~Strelo2Application() override;

    const juce::String getApplicationName() override { return "Strelo 2"; }
    const juce::String getApplicationVersion() override { return "2.0"; }
    // One copy per user is kept by the program's own lock, not by JUCE's.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String&) override {}

    Strelo2MainWindow* mainWindow() const { return m_window.get(); }

    // Signal handling (installed by main): SIGINT and SIGTERM ask to quit,
    // SIGUSR1 writes the window dump when STRELO_TEST_DUMP names a file,
    // SIGPIPE is ignored.
    static void installSignalHandlers();

private:
    void timerCallback() override;

    std::unique_ptr<XEventWake> m_event_wake;
    std::unique_ptr<SettingsFile> m_settings;
    std::unique_ptr<Strelo2MainWindow> m_window;
};

} // namespace OMVELA
