#pragma once
// Driving the standalone program from outside, in real windows on the
// virtual display run_windowed.sh makes: a run of the program with settings,
// data and runtime folders of its own; its window dump (STRELO_TEST_DUMP,
// asked for with SIGUSR1); the mouse and keys through xdotool; screenshots
// kept for a person to look at; and a JACK client of the test's own that
// plays a note into the program and records what it plays.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstdio>
#include <regex>

#include <gtest/gtest.h>

#include "../StandaloneTestSupport.h"

namespace OMVELA::test {

// One line of the window dump.
struct DumpLine {
    int depth = 0;
    std::string kind, name;
    int x = 0, y = 0, w = 0, h = 0;
    bool enabled = false;
    std::string details;
    int centreX() const { return x + w / 2; }
    int centreY() const { return y + h / 2; }
    bool is(const std::string& k) const { return kind.find(k) != std::string::npos; }
    // "text=..." up to the next " key=" field.
    std::string field(const std::string& key) const
    {
        const auto at = details.find(key + "=");
        if (at == std::string::npos)
            return {};
        const auto start = at + key.size() + 1;
        static const std::regex next(" [a-z]+=");
        std::smatch m;
        const std::string rest = details.substr(start);
        if (std::regex_search(rest, m, next))
            return rest.substr(0, static_cast<std::size_t>(m.position(0)));
        return rest;
    }
};

inline std::vector<DumpLine> parseDump(const std::string& text)
{
    std::vector<DumpLine> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        DumpLine d;
        while (d.depth < static_cast<int>(line.size()) && line[static_cast<std::size_t>(d.depth)] == ' ')
            ++d.depth;
        std::vector<std::string> parts;
        std::stringstream fields(line.substr(static_cast<std::size_t>(d.depth)));
        std::string part;
        while (std::getline(fields, part, '|'))
            parts.push_back(part);
        if (parts.size() < 4)
            continue;
        d.kind = parts[0];
        d.name = parts[1];
        std::sscanf(parts[2].c_str(), "%d,%d,%d,%d", &d.x, &d.y, &d.w, &d.h);
        d.enabled = parts[3] == "1";
        d.details = parts.size() > 4 ? parts[4] : "";
        lines.push_back(d);
    }
    return lines;
}

// Runs a shell command; its standard output.
inline std::string shell(const std::string& command)
{
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

inline void click(int x, int y)
{
    shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}
inline void key(const std::string& keys)
{
    shell("xdotool key " + keys);
}
// Window ids with exactly this title.
inline std::vector<std::string> windowsNamed(const std::string& title)
{
    std::vector<std::string> ids;
    std::stringstream out(shell("xdotool search --name '^" + title + "$' 2>/dev/null"));
    std::string id;
    while (out >> id)
        ids.push_back(id);
    return ids;
}
struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};
inline Geometry geometryOf(const std::string& window)
{
    Geometry g;
    const std::string out = shell("xdotool getwindowgeometry --shell " + window);
    std::sscanf(out.substr(out.find("X=")).c_str(), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &g.x, &g.y, &g.w, &g.h);
    return g;
}

// Keeps a screenshot of the whole screen for a person to look at.
inline void keepScreenshot(const std::string& name)
{
    fs::create_directories(STRELO_SCREENSHOTS);
    const fs::path file = fs::path(STRELO_SCREENSHOTS) / (name + ".png");
    shell("import -window root '" + file.string() + "' 2>/dev/null");
    std::printf("screenshot: %s\n", file.c_str());
}

// The program's environment under AddressSanitizer: the X11 libraries JUCE
// unloads at exit leave allocations LeakSanitizer can neither name nor
// attribute, which would turn every exit code into 1; leaks of the program's
// own code are what the offscreen suites check, in-process.
inline std::string sanitizerOptionsForThePrograms()
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
}

// One run of the program, in folders of its own.
class ProgramRun {
public:
    struct Folders {
        fs::path config, data, runtime, xdg, audio, dump;
    };
    static Folders foldersIn(const fs::path& root)
    {
        Folders f{root / "config", root / "data", root / "runtime", root / "xdg", root / "out.wav", root / "dump.txt"};
        for (const auto& d : {f.config, f.data, f.runtime, f.xdg})
            fs::create_directories(d);
        return f;
    }

    // `jack` names the JACK server (else none is reachable); `testAudio`
    // adds the Test device.
    ProgramRun(const Folders& folders, const std::string& jack = {}, bool testAudio = true,
               std::map<std::string, std::string> more = {})
        : m_folders(folders), m_err(folders.config.parent_path() / ("stderr-" + std::to_string(counter()++)))
    {
        std::map<std::string, std::string> env = {
            {"STRELO_CONFIG_DIR", folders.config.string()},
            {"STRELO_DATA_DIR", folders.data.string()},
            {"STRELO_FACTORY_DIR", std::string(STRELO_SOURCE_TREE) + "/data"},
            {"XDG_RUNTIME_DIR", folders.runtime.string()},
            {"XDG_CONFIG_DIRS", folders.xdg.string()},
            {"STRELO_TEST_DUMP", folders.dump.string()},
            {"JACK_DEFAULT_SERVER", jack.empty() ? "strelo-no-server-" + std::to_string(::getpid()) : jack},
            {"STRELO_MIDI_PORTS", jack.empty() ? "none" : "jack"},
            {"ASAN_OPTIONS", sanitizerOptionsForThePrograms()},
        };
        if (testAudio)
            env["STRELO_TEST_AUDIO"] = folders.audio.string();
        for (auto& [k, v] : more)
            env[k] = v;
        m_process = std::make_unique<Child>(std::vector<std::string>{STRELO_STANDALONE}, env, fs::path(), m_err);
    }
    ~ProgramRun()
    {
        if (m_process->running()) {
            m_process->signal(SIGTERM);
            m_process->wait(5000);
        }
    }
    Child& process() { return *m_process; }
    std::string stderrText() const { return readFile(m_err); }
    // True once the start-up report is out (the window is up by then).
    bool waitUntilStarted(int timeoutMs = 30000)
    {
        return waitFor([this] { return stderrText().find("Temp directory: ") != std::string::npos
                                       || !m_process->running(); },
                       timeoutMs)
               && m_process->running();
    }
    // The window dump now.
    std::vector<DumpLine> dump()
    {
        std::error_code ec;
        fs::remove(m_folders.dump, ec);
        m_process->signal(SIGUSR1);
        waitFor([this] { return fs::exists(m_folders.dump); }, 5000);
        m_last_dump = readFile(m_folders.dump);
        return parseDump(m_last_dump);
    }
    // The last dump's text, for failure messages.
    const std::string& lastDump() const { return m_last_dump; }
    // Dumps until a line matches (or the time is up): the matching line.
    std::optional<DumpLine> waitForLine(const std::function<bool(const DumpLine&)>& match, int timeoutMs = 10000)
    {
        std::optional<DumpLine> found;
        waitFor(
            [&] {
                for (const auto& line : dump())
                    if (match(line)) {
                        found = line;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    // Quits as the user does (Ctrl+Q on the window); the exit code.
    std::optional<int> quitWithCtrlQ(int timeoutMs = 5000)
    {
        const auto lines = dump();
        for (const auto& l : lines)
            if (l.depth == 0 && l.details == "title=Strelo 2") {
                click(l.x + 450, l.y + 300); // the empty middle of the editor: focus, nothing else
                break;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        key("ctrl+q");
        return m_process->wait(timeoutMs);
    }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    Folders m_folders;
    fs::path m_err;
    std::string m_last_dump;
    std::unique_ptr<Child> m_process;
};

inline std::optional<DumpLine> findLine(const std::vector<DumpLine>& lines,
                                        const std::function<bool(const DumpLine&)>& match)
{
    for (const auto& l : lines)
        if (match(l))
            return l;
    return std::nullopt;
}
inline std::optional<DumpLine> topWindow(const std::vector<DumpLine>& lines, const std::string& title)
{
    return findLine(lines, [&](const DumpLine& l) { return l.depth == 0 && l.details == "title=" + title; });
}

// A JACK client of the test's own: a MIDI output that plays one note, and
// two audio inputs that record from the moment the note is sent.
class NoteClient {
public:
    static constexpr const char* kName = "strelo-test-client";

    explicit NoteClient(int seconds)
    {
        jack_status_t status{};
        m_client = jack_client_open(kName, static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
        if (m_client == nullptr)
            return;
        m_rate = static_cast<int>(jack_get_sample_rate(m_client));
        m_recorded.assign(static_cast<std::size_t>(seconds * m_rate), 0.0f);
        m_midi = jack_port_register(m_client, "note_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        m_in[0] = jack_port_register(m_client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_in[1] = jack_port_register(m_client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, process, this);
        m_ok = jack_activate(m_client) == 0;
    }
    ~NoteClient()
    {
        if (m_client != nullptr) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    bool ok() const { return m_ok; }
    int rate() const { return m_rate; }
    bool connect(const std::string& from, const std::string& to) const
    {
        return jack_connect(m_client, from.c_str(), to.c_str()) == 0;
    }
    bool portExists(const std::string& name) const { return jack_port_by_name(m_client, name.c_str()) != nullptr; }
    // Plays the note half a second into the recording.
    void start(int note) { m_note.store(note); }
    bool done() const { return m_done.load(); }
    // Mono sum of the two inputs; the note is sent at noteFrame().
    const std::vector<float>& recorded() const { return m_recorded; }
    std::size_t noteFrame() const { return static_cast<std::size_t>(m_rate / 2); }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        static_cast<NoteClient*>(arg)->cycle(frames);
        return 0;
    }
    void cycle(jack_nframes_t frames)
    {
        void* midi = jack_port_get_buffer(m_midi, frames);
        jack_midi_clear_buffer(midi);
        if (m_note.load() < 0 || m_done.load())
            return;
        const auto* left = static_cast<const float*>(jack_port_get_buffer(m_in[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(m_in[1], frames));
        for (jack_nframes_t i = 0; i < frames && m_at < m_recorded.size(); ++i, ++m_at) {
            if (m_at == noteFrame()) {
                const std::uint8_t on[3] = {0x90, static_cast<std::uint8_t>(m_note.load()), 100};
                jack_midi_event_write(midi, i, on, 3);
            }
            m_recorded[m_at] = left[i] + right[i];
        }
        if (m_at >= m_recorded.size())
            m_done = true;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_midi = nullptr;
    jack_port_t* m_in[2] = {nullptr, nullptr};
    int m_rate = 48000;
    bool m_ok = false;
    std::vector<float> m_recorded;
    std::size_t m_at = 0;
    std::atomic<int> m_note{-1};
    std::atomic<bool> m_done{false};
};

// A saved state of a processor with a kit chosen by its program number, in
// the settings file's text (made by the render host).
inline std::string stateOfProgram(const fs::path& root, int program)
{
    const fs::path state = root / "render.state";
    const std::string command = "STRELO_DATA_DIR='" + (root / "render-data").string() + "' STRELO_FACTORY_DIR='"
                                + std::string(STRELO_SOURCE_TREE) + "/data' '" + STRELO_RENDER
                                + "' --quiet --seconds 0.1 --program " + std::to_string(program) + " --state-out '"
                                + state.string() + "' --out '" + (root / "render.wav").string() + "' 2>&1";
    shell(command);
    return readFile(state);
}

} // namespace OMVELA::test
