#include "standalone/Strelo2Application.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Juce/StreloWindows.h"
#include "standalone/SettingsFile.h"
#include "standalone/Strelo2MainWindow.h"
#include "standalone/WindowDump.h"
#include "Juce/XEventWake.h"

namespace OMVELA {

namespace {

std::atomic<bool> g_quit_asked{false};
std::atomic<bool> g_dump_asked{false};

void onQuitSignal(int)
{
    g_quit_asked.store(true);
}

void onDumpSignal(int)
{
    g_dump_asked.store(true);
}

} // namespace

void Strelo2Application::installSignalHandlers()
{
    // A JACK server that has dropped one of the program's clients closes its
    // socket: writing to it must fail with an error, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction quit {};
    quit.sa_handler = onQuitSignal;
    sigemptyset(&quit.sa_mask);
    sigaction(SIGINT, &quit, nullptr);
    sigaction(SIGTERM, &quit, nullptr);
    if (std::getenv("STRELO_TEST_DUMP") != nullptr) {
        struct sigaction dump {};
        dump.sa_handler = onDumpSignal;
        sigemptyset(&dump.sa_mask);
        sigaction(SIGUSR1, &dump, nullptr);
    }
}

Strelo2Application::Strelo2Application() = default;
Strelo2Application::~Strelo2Application() = default;

void Strelo2Application::initialise(const juce::String&)
{
    // Without a screen the window would be nowhere: say so and end
    // (scripts/start renders the demo where there is no display).
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
        std::fprintf(stderr, "Strelo 2: no display to show the window on (is DISPLAY set?)\n");
        setApplicationReturnValue(1);
        quit();
        return;
    }
    // X events a round trip left in Xlib's queue are read at once.
    m_event_wake = std::make_unique<XEventWake>();
    m_settings = std::make_unique<SettingsFile>(SettingsFile::locate());
    if (m_settings->lastProblem().isNotEmpty())
        std::fprintf(stderr, "Strelo 2: settings: %s\n", m_settings->lastProblem().toRawUTF8());
    m_window = std::make_unique<Strelo2MainWindow>(m_settings->isUsable() ? m_settings.get() : nullptr, this);
    m_window->setVisible(true);
    m_window->toFront(true);
    std::fputs(writeSystemReport().toRawUTF8(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // Signals are looked at on the message thread, a few times a second.
    startTimer(50);
}

void Strelo2Application::shutdown()
{
    stopTimer();
    // Dialogs still open go first: they belong to the window's editor.
    for (auto* dialog : StreloDialogWindow::openDialogs())
        delete dialog;
    m_window.reset();
    if (m_settings != nullptr && m_settings->lastProblem().isNotEmpty())
        std::fprintf(stderr, "Strelo 2: settings: %s\n", m_settings->lastProblem().toRawUTF8());
    m_settings.reset();
    m_event_wake.reset();
}

void Strelo2Application::timerCallback()
{
    if (g_dump_asked.exchange(false))
        if (const char* path = std::getenv("STRELO_TEST_DUMP"))
            writeWindowDump(juce::File(juce::String::fromUTF8(path)));
    if (g_quit_asked.exchange(false))
        systemRequestedQuit();
}

} // namespace OMVELA
