// strelo-hostview FORMAT PATH [SECONDS] [WIDTH HEIGHT [AFTER]]: a console host that
// loads the built plug-in (FORMAT vst3 with the bundle's folder, or lv2 with
// the bundle's folder), plays it on a thread of its own as a host's audio
// callback would, and opens its editor in a window at the screen's top left
// for SECONDS (default 10). With WIDTH and HEIGHT the editor is resized to
// them after AFTER (seconds, default 1; or a file: once that file exists, at
// most 60 s on), and the window closed and opened again, so the kept size
// shows. Used under Xvfb with xdotool and screenshots.
//
// With STRELO_HOSTVIEW_LOG set to a file, the host writes there what it hears
// of the plug-in's parameters ("begin I", "value I V", "end I", one line
// each, as JUCE's hosting reports them). With STRELO_HOSTVIEW_COMMANDS set to
// a file, it reads new lines of it ten times a second: "set I V" (host
// automation of parameter I), "note N" and "off N" (MIDI notes on channel 1,
// played on the audio thread), "get I" (prints "parameter I V") and
// "program N" (the host's program N), "record FILE S" (the next S seconds
// of the output, at most 60, written to FILE as a WAV file; "recorded FILE"
// is printed once it is); the programs ("program N NAME") and the
// parameters ("parameter-name I NAME") are listed when the host starts.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include "tools/ToolHelp.h"

namespace {

// What the host hears of the plug-in's parameters, one line each, flushed.
class ParameterLog : public juce::AudioProcessorListener {
public:
    explicit ParameterLog(const juce::File& file) : m_out(file.createOutputStream()) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        write("value " + juce::String(index) + " " + juce::String(value, 4));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        write("begin " + juce::String(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        write("end " + juce::String(index));
    }

private:
    void write(const juce::String& line)
    {
        const juce::ScopedLock lock(m_lock);
        if (m_out != nullptr) {
            m_out->writeText(line + "\n", false, false, nullptr);
            m_out->flush();
        }
    }
    juce::CriticalSection m_lock;
    std::unique_ptr<juce::FileOutputStream> m_out;
};

// The host's commands, read from a file as lines are added to it.
class CommandReader {
public:
    explicit CommandReader(const juce::File& file) : m_file(file) {}
    // The lines added since the last call.
    juce::StringArray newLines()
    {
        juce::StringArray lines;
        lines.addLines(m_file.loadFileAsString());
        lines.removeEmptyStrings();
        juce::StringArray fresh;
        for (int i = m_done; i < lines.size(); ++i)
            fresh.add(lines[i].trim());
        m_done = lines.size();
        return fresh;
    }

private:
    juce::File m_file;
    int m_done = 0;
};

// The output's next frames, for a "record" command: the message thread makes
// it, the audio thread fills it and lets go of it once full, the message
// thread then writes it out.
struct Recording {
    Recording(const juce::File& f, int channels, int frames) : file(f), buffer(channels, frames) {}
    juce::File file;
    juce::AudioBuffer<float> buffer;
    std::atomic<int> filled{0};
    bool written = false;

    // The audio thread.
    void take(const juce::AudioBuffer<float>& block)
    {
        const int at = filled.load(std::memory_order_relaxed);
        const int n = std::min(block.getNumSamples(), buffer.getNumSamples() - at);
        if (n <= 0)
            return;
        for (int c = 0; c < buffer.getNumChannels() && c < block.getNumChannels(); ++c)
            buffer.copyFrom(c, at, block, c, 0, n);
        filled.store(at + n, std::memory_order_release);
    }
    bool full() const { return filled.load(std::memory_order_acquire) == buffer.getNumSamples(); }
    bool write(double rate)
    {
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> out(file.createOutputStream());
        if (out == nullptr)
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(out.get(), rate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));
        if (writer == nullptr)
            return false;
        out.release(); // the writer owns it now
        return writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    }
};

class HostWindow : public juce::DocumentWindow {
public:
    explicit HostWindow(juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow("strelo-hostview", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar(false);
        setTitleBarHeight(0);
        setContentOwned(editor, true);
        setTopLeftPosition(0, 0);
        setVisible(true);
    }
    void closeButtonPressed() override {}
};

// The LV2 editor's view is an X window that the plug-in makes inside an
// embedding window of the host's own (a desktop component), which takes its
// size from the X events of the plug-in's window. The plug-in talks to the X
// server over a connection of its own, so on a loaded machine its window can
// reach its size before the host listens to it: the embedding window then
// stays 1x1 and the editor, clipped by it, shows black. An embedding window
// left that small is given the size of the editor it shows.
juce::Component* g_content = nullptr;

void syncEmbeddedWindows()
{
#if JUCE_LINUX || JUCE_BSD
    if (g_content == nullptr || g_content->getWidth() <= 1 || g_content->getHeight() <= 1)
        return;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* embed = dynamic_cast<juce::XEmbedComponent*>(desktop.getComponent(i)))
            if (embed->getWidth() <= 1 || embed->getHeight() <= 1)
                embed->setSize(g_content->getWidth(), g_content->getHeight());
#endif
}

void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
    syncEmbeddedWindows();
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage =
        "usage: strelo-hostview vst3|lv2 BUNDLE_DIR [SECONDS] [WIDTH HEIGHT [AFTER_SECONDS|AFTER_FILE]]\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    if (argc < 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    const juce::String kind(argv[1]);
    const juce::String path = juce::String::fromUTF8(argv[2]);
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    const int width = argc > 5 ? std::atoi(argv[4]) : 0;
    const int height = argc > 5 ? std::atoi(argv[5]) : 0;
    double resizeAfter = 1.0;
    juce::File resizeWhen; // a file whose appearance starts the resize
    if (argc > 6) {
        char* end = nullptr;
        const double seconds6 = std::strtod(argv[6], &end);
        if (end != argv[6] && *end == '\0')
            resizeAfter = seconds6;
        else
            resizeWhen = juce::File(juce::String::fromUTF8(argv[6]));
    }
    const juce::ScopedJuceInitialiser_GUI juce;

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;
    if (kind == "lv2") {
        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
        for (const auto& uri : lv2->searchPathsForPlugins(juce::FileSearchPath(path), true, false))
            lv2->findAllTypesForFile(types, uri);
        format = std::move(lv2);
    } else {
        format = std::make_unique<juce::VST3PluginFormat>();
        format->findAllTypesForFile(types, path);
    }
    if (types.isEmpty()) {
        std::fprintf(stderr, "strelo-hostview: no plug-in found in %s\n", path.toRawUTF8());
        return 1;
    }
    juce::String error;
    constexpr int kBlock = 256;
    auto plugin = format->createInstanceFromDescription(*types[0], 48000.0, kBlock, error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "strelo-hostview: %s\n", error.toRawUTF8());
        return 1;
    }
    plugin->enableAllBuses();
    plugin->setRateAndBufferSizeDetails(48000.0, kBlock);
    plugin->prepareToPlay(48000.0, kBlock);

    std::unique_ptr<ParameterLog> log;
    if (const char* logPath = std::getenv("STRELO_HOSTVIEW_LOG")) {
        log = std::make_unique<ParameterLog>(juce::File(juce::String::fromUTF8(logPath)));
        plugin->addListener(log.get());
    }
    std::unique_ptr<CommandReader> commands;
    if (const char* commandPath = std::getenv("STRELO_HOSTVIEW_COMMANDS"))
        commands = std::make_unique<CommandReader>(juce::File(juce::String::fromUTF8(commandPath)));
    // Notes for the audio thread: positive note on, negative note off, 0 none.
    std::array<std::atomic<int>, 16> notes{};
    if (commands != nullptr) {
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            std::printf("program %d %s\n", i, plugin->getProgramName(i).toRawUTF8());
        const auto& params = plugin->getParameters();
        for (int i = 0; i < params.size(); ++i)
            std::printf("parameter-name %d %s\n", i, params[i]->getName(100).toRawUTF8());
    }

    std::atomic<bool> done{false};
    std::atomic<float> peak{0.0f};
    // Every recording lives to the end, so the audio thread never holds a gone one.
    std::vector<std::unique_ptr<Recording>> recordings;
    std::atomic<Recording*> recording{nullptr};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(std::max(2, plugin->getTotalNumOutputChannels()), kBlock);
        juce::MidiBuffer midi;
        midi.ensureSize(256);
        while (!done.load()) {
            buffer.clear();
            midi.clear();
            for (auto& n : notes) {
                const int note = n.exchange(0);
                if (note > 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
                else if (note < 0)
                    midi.addEvent(juce::MidiMessage::noteOff(1, -note), 0);
            }
            {
                const juce::ScopedLock lock(plugin->getCallbackLock());
                plugin->processBlock(buffer, midi);
            }
            peak = std::max(peak.load(), buffer.getMagnitude(0, 0, kBlock));
            if (Recording* r = recording.load(std::memory_order_acquire))
                r->take(buffer);
            std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 48000));
        }
    });

    auto window = std::make_unique<HostWindow>(plugin->createEditorIfNeeded());
    g_content = window->getContentComponent();
    std::printf("editor %d x %d\n", window->getContentComponent()->getWidth(),
                window->getContentComponent()->getHeight());
    std::fflush(stdout);
    if (width > 0 && height > 0) {
        if (resizeWhen != juce::File()) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!resizeWhen.existsAsFile() && std::chrono::steady_clock::now() < limit)
                pump(50);
        } else {
            pump(static_cast<int>(resizeAfter * 1000.0));
        }
        window->getContentComponent()->setSize(width, height);
        pump(200);
        g_content = nullptr;
        window.reset(); // closes the editor
        window = std::make_unique<HostWindow>(plugin->createEditorIfNeeded());
        g_content = window->getContentComponent();
        std::printf("reopened %d x %d\n", window->getContentComponent()->getWidth(),
                    window->getContentComponent()->getHeight());
        std::fflush(stdout);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    float shown = 0.0f;
    while (std::chrono::steady_clock::now() < end) {
        pump(100);
        if (commands != nullptr)
            for (const auto& line : commands->newLines()) {
                const auto words = juce::StringArray::fromTokens(line, " ", "");
                const auto& params = plugin->getParameters();
                if (words[0] == "set" && words.size() == 3 && words[1].getIntValue() >= 0
                    && words[1].getIntValue() < params.size()) {
                    params[words[1].getIntValue()]->setValue(words[2].getFloatValue()); // as host automation does
                } else if (words[0] == "get" && words.size() == 2 && words[1].getIntValue() >= 0
                           && words[1].getIntValue() < params.size()) {
                    std::printf("parameter %d %.4f\n", words[1].getIntValue(),
                                params[words[1].getIntValue()]->getValue());
                } else if (words[0] == "program" && words.size() == 2) {
                    plugin->setCurrentProgram(words[1].getIntValue());
                } else if (words[0] == "record" && words.size() == 3 && recording.load() == nullptr) {
                    const double length = juce::jlimit(0.1, 60.0, words[2].getDoubleValue());
                    recordings.push_back(std::make_unique<Recording>(
                        juce::File::getCurrentWorkingDirectory().getChildFile(words[1]),
                        std::max(2, plugin->getTotalNumOutputChannels()), (int) (length * 48000.0)));
                    recording.store(recordings.back().get(), std::memory_order_release);
                } else if ((words[0] == "note" || words[0] == "off") && words.size() == 2) {
                    const int note = juce::jlimit(1, 127, words[1].getIntValue());
                    for (auto& n : notes) {
                        int expected = 0;
                        if (n.compare_exchange_strong(expected, words[0] == "note" ? note : -note))
                            break;
                    }
                }
                std::printf("command %s\n", line.toRawUTF8());
                std::fflush(stdout);
            }
        if (Recording* r = recording.load(); r != nullptr && r->full() && !r->written) {
            r->written = true;
            recording.store(nullptr);
            std::printf(r->write(48000.0) ? "recorded %s\n" : "not recorded %s\n",
                        r->file.getFullPathName().toRawUTF8());
            std::fflush(stdout);
        }
        if (peak.load() != shown) {
            shown = peak.load();
            std::printf("output peak %.4f\n", shown);
            std::fflush(stdout);
        }
    }
    g_content = nullptr;
    window.reset();
    done = true;
    audio.join();
    if (log != nullptr)
        plugin->removeListener(log.get());
    plugin->releaseResources();
    return 0;
}
