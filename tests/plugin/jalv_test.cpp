// The LV2 plug-in in jalv, a host no project code wrote, under a JACK server
// of the test's own (dummy driver, a name no other server has): notes from
// an outside JACK MIDI client (strelo-jack-probe) are heard in tune for a
// minute, and neither jalv nor the probe is dropped by the server. Run in the
// console jalv and in jalv.gtk3 on a virtual display; skipped where JACK,
// jalv or Xvfb is not installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/SoundMeasure.h"

namespace {

namespace fs = std::filesystem;
namespace Measure = OMVELA::Measure;

// The shell that std::system starts looks the program up and returns 0 when it finds it. The
// program itself is not run.
bool onPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process with its own environment additions; its standard input
// is a pipe held open (the console jalv reads commands from it and ends at
// its end), its output goes to a log file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& log)
    {
        int in[2];
        // Without a pipe nothing is forked and m_pid stays -1, which started() reports as false.
        if (::pipe(in) != 0)
            return;
        m_pid = ::fork();
        // The child leads a process group of its own, so that stop() can signal it together with
        // its descendants, as when xvfb-run has launched jalv.
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::dup2(in[0], STDIN_FILENO);
            ::close(in[0]);
            ::close(in[1]);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
                ::close(out);
            }
            // Changes only the forked copy of the environment, which execvp then hands to the
            // program.
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            // execvp finds the end of the arguments by this null pointer.
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        // The parent keeps only the write end. While it is open, the child's standard input does
        // not reach its end.
        m_stdin = in[1];
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Tells only that the fork worked. A program that could not be executed exits with 127 and
    // shows up in running() instead.
    bool started() const { return m_pid > 0; }
    // True while the process runs.
    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        // Returns at once: 0 while the child lives, its id once it has ended. That call also reaps
        // the child, so m_pid is reset to keep a later kill from reaching a reused id.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            m_pid = -1;
            return false;
        }
        return true;
    }
    // Ends the process (and what it started, its process group) and waits.
    void stop()
    {
        if (m_stdin >= 0) {
            ::close(m_stdin);
            m_stdin = -1;
        }
        if (!running())
            return;
        ::kill(-m_pid, SIGTERM);
        // Allows about 5 s, 50 waits of 100 ms, for a clean end before SIGKILL. The negative id
        // addresses the whole group.
        for (int i = 0; i < 50 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (running()) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_status = 0;
};

// A file that cannot be opened gives an empty string, so this can be used freely in failure
// messages.
std::string contents(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The notes the probe plays: 1.5 s every 2 s, up and down the trumpet's
// range, for the whole minute.
struct Played {
    int key;
    double start;
};

std::vector<Played> schedule(double seconds)
{
    const int keys[] = {60, 64, 67, 72, 76, 79, 74, 69, 65, 62, 58, 63, 70, 77};
    std::vector<Played> notes;
    int k = 0;
    // For 60 s the starts are 1, 3, 5 and so on to 57, as 59 + 1.8 is past the end. That makes 29
    // notes, twice through the 14 keys and the first key again.
    for (double t = 1.0; t + 1.8 < seconds; t += 2.0)
        notes.push_back({keys[k++ % (sizeof keys / sizeof keys[0])], t});
    return notes;
}

struct Host {
    const char* name;
    bool display;
};

// GoogleTest finds this by argument-dependent lookup and prints the host's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const Host& host, std::ostream* out)
{
    *out << host.name;
}

class JalvUnderJack : public ::testing::TestWithParam<Host> {};

TEST_P(JalvUnderJack, PlaysNotesFromAJackClientInTuneForAMinute)
{
    const Host host = GetParam();
    for (const std::string& program : {std::string("jackd"), std::string(host.name)})
        if (!onPath(program))
            GTEST_SKIP() << program << " is not installed";
    if (host.display && !onPath("xvfb-run"))
        GTEST_SKIP() << "xvfb-run is not installed";

    // The process id keeps the server and client names apart from those of another test run at the
    // same time.
    const std::string id = std::to_string(::getpid());
    const std::string server = "strelo-test-" + id;
    const std::string client = "strelo-" + id;
    std::string pattern = (fs::temp_directory_path() / "strelo-jalv-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path is taken from the string only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir(pattern);
    // Declared before the child processes, so it is destroyed after them and the directory goes
    // once they have stopped writing logs.
    struct Removal {
        fs::path dir;
        ~Removal()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removal{dir}; // also when a check ends the test early
    const std::map<std::string, std::string> env = {
        {"JACK_DEFAULT_SERVER", server},
        {"JACK_NO_START_SERVER", "1"},
        {"JACK_NO_AUDIO_RESERVATION", "1"},
        {"LV2_PATH", fs::path(STRELO_LV2_BUNDLE).parent_path().string()},
    };
    // Set in the test process too, because the watcher client below is opened here and must reach
    // the same private server.
    for (const auto& [name, value] : env)
        ::setenv(name.c_str(), value.c_str(), 1);

    // The server: no real-time scheduling (none is granted here), the dummy
    // driver at 48 kHz in periods of 256 frames.
    Child jackd({"jackd", "-n", server, "-r", "-d", "dummy", "-r", "48000", "-p", "256"}, env, dir / "jackd.log");
    ASSERT_TRUE(jackd.started());
    jack_client_t* watcher = nullptr;
    // Tries for about 10 s, and gives up sooner if jackd has ended.
    for (int i = 0; i < 100 && watcher == nullptr && jackd.running(); ++i) {
        jack_status_t status{};
        watcher = jack_client_open("strelo-test-watch", JackNoStartServer, &status);
        if (watcher == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(watcher, nullptr) << "the JACK server did not start:\n" << contents(dir / "jackd.log");

    // The -n name is the one the probe gets as --client, which is how it finds jalv's ports.
    std::vector<std::string> jalv = {host.name, "-n", client, STRELO_LV2_URI_TEXT};
    // Placed in front, xvfb-run becomes the program and jalv its argument. With -a it picks a free
    // display number, and the screen settings are one single argument.
    if (host.display)
        jalv.insert(jalv.begin(), {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24"});
    Child plugin(jalv, env, dir / "jalv.log");
    ASSERT_TRUE(plugin.started());

    constexpr double kSeconds = 60.0;
    const std::vector<Played> notes = schedule(kSeconds);
    std::vector<std::string> probeArgs = {STRELO_JACK_PROBE, "--client", client, "--out", (dir / "take.raw").string(),
                                          "--seconds", std::to_string(kSeconds), "--wait", "60"};
    for (const Played& n : notes) {
        probeArgs.push_back("--note");
        // Builds the probe's MIDI:START:LENGTH form, for example 60:1.000000:1.5 for the first
        // note.
        probeArgs.push_back(std::to_string(n.key) + ":" + std::to_string(n.start) + ":1.5");
    }
    {
        // The inner block ends the probe before its log and recording are read. The limit is 150
        // s: the recording's 60 s and 90 s for startup.
        Child probe(probeArgs, env, dir / "probe.log");
        ASSERT_TRUE(probe.started());
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kSeconds) + 90);
        while (probe.running() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(probe.running()) << "the probe did not finish";
    }
    // Child sends both output streams to the log, so this holds the key=value lines as well as the
    // probe's error messages.
    const std::string report = contents(dir / "probe.log");
    std::printf("JALV %s probe:\n%s", host.name, report.c_str());
    EXPECT_NE(report.find("dropped=0"), std::string::npos) << report;
    EXPECT_NE(report.find("target_present=1"), std::string::npos) << report << "\njalv:\n"
                                                                   << contents(dir / "jalv.log");
    EXPECT_TRUE(plugin.running()) << "jalv ended:\n" << contents(dir / "jalv.log");
    EXPECT_TRUE(jackd.running()) << "the server ended:\n" << contents(dir / "jackd.log");
    // The logs are searched as well, since a process can keep running after JACK has cut its
    // client off.
    EXPECT_EQ(contents(dir / "jackd.log").find("zombified"), std::string::npos) << contents(dir / "jackd.log");
    EXPECT_EQ(contents(dir / "jalv.log").find("zombified"), std::string::npos) << contents(dir / "jalv.log");

    // Every note heard, in tune.
    std::vector<float> take;
    {
        std::ifstream in(dir / "take.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A frame is two 4-byte floats. The division drops an incomplete frame at the end.
        const size_t frames = bytes.size() / (2 * sizeof(float));
        take.resize(frames);
        for (size_t i = 0; i < frames; ++i) {
            float l = 0.0f, r = 0.0f;
            std::memcpy(&l, bytes.data() + 8 * i, 4);
            std::memcpy(&r, bytes.data() + 8 * i + 4, 4);
            // The two channels are averaged into one signal for the measurements.
            take[i] = 0.5f * (l + r);
        }
    }
    constexpr double rate = 48000.0;
    // Must hold before the loop reads the samples. The last note starts at 57 s, so its window
    // ends at frame 2798400, inside the required 2880000.
    ASSERT_GE(take.size(), static_cast<size_t>(kSeconds * rate)) << report;
    int heard = 0;
    double worst = 0.0;
    for (const Played& n : notes) {
        // Measures from 0.5 s to 1.3 s into the note, past its onset and before its end at 1.5 s.
        const auto from = static_cast<size_t>((n.start + 0.5) * rate), count = static_cast<size_t>(0.8 * rate);
        const double level = Measure::toDb(Measure::rms(take.data() + from, count));
        const double expected = Measure::noteFrequency(n.key);
        // The bounds lie less than an octave away on either side. For an expected 440 Hz they are
        // 293.3 and 660 Hz, which leaves out 220 and 880.
        const double f = Measure::autocorrelationPitch(take, from, count, rate, expected / 1.5, expected * 1.5);
        // With no pitch found, the huge value fails the 20-cent check and stands out as the worst
        // in the summary.
        const double off = f > 0.0 ? Measure::cents(f, expected) : 1e9;
        EXPECT_GT(level, -40.0) << "note " << n.key << " at " << n.start << " s";
        EXPECT_LT(std::fabs(off), 20.0) << "note " << n.key << " at " << n.start << " s: " << f << " Hz";
        heard += level > -40.0 && std::fabs(off) < 20.0;
        worst = std::max(worst, std::fabs(off));
    }
    std::printf("JALV %s: %d of %zu notes heard in tune (worst %.1f cents)\n", host.name, heard, notes.size(), worst);

    // Clients go before the server, so neither jalv nor the watcher sees it vanish while still
    // connected.
    plugin.stop();
    jack_client_close(watcher);
    jackd.stop();
}

// GoogleTest allows only letters, digits and underscores in these names, so "jalv.gtk3" with its
// dot could not be used directly.
std::string hostName(const testing::TestParamInfo<Host>& param)
{
    return param.param.display ? "Gtk3" : "Console";
}

INSTANTIATE_TEST_SUITE_P(Hosts, JalvUnderJack, ::testing::Values(Host{"jalv", false}, Host{"jalv.gtk3", true}),
                         hostName);

} // namespace
