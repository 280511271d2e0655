#pragma once
// Test support of the standalone program: environment variables set for a
// test and put back after it, a temporary folder, child processes, and a
// JACK server of the test's own (dummy driver, a name no one else uses).
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace OMVELA::test {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) variables until it goes.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values)
    {
        for (const auto& [name, value] : values)
            set(name, value);
    }
    ~EnvGuard()
    {
        for (auto it = m_old.rbegin(); it != m_old.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const char* name, const std::optional<std::string>& value)
    {
        const char* old = std::getenv(name);
        m_old.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_old;
};

class TempDir {
public:
    explicit TempDir(const std::string& prefix)
    {
        std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        // Permissions a test took away come back, so everything can go.
        for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

inline std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Polls a condition (without a message loop) until it holds or the time is up.
template <class Condition>
bool waitFor(Condition&& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A child process with variables of its own on top of this one's.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          const fs::path& out = {}, const fs::path& err = {})
    {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos)
                all[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : env)
            all[k] = v;
        std::vector<std::string> envText;
        for (const auto& [k, v] : all)
            envText.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> copy = argv;
        for (auto& a : copy)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!out.empty())
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!err.empty())
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            wait(5000);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    bool running()
    {
        if (m_pid <= 0 || m_status)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return false;
        }
        return true;
    }
    void signal(int sig)
    {
        if (running())
            ::kill(m_pid, sig);
    }
    // The exit code once it ended within the time (-1 on a signal), else nullopt.
    std::optional<int> wait(int timeoutMs)
    {
        if (!waitFor([this] { return !running(); }, timeoutMs))
            return std::nullopt;
        if (!m_status)
            return -1;
        return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Where a program is on PATH ("" when not there).
inline std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0)
            return (fs::path(dir) / name).string();
    return {};
}

// jackd with the dummy driver under a name of this test's own; the
// variable JACK_DEFAULT_SERVER names it while the server lives.
class JackServer {
public:
    explicit JackServer(int rate = 48000, int period = 256)
        : m_name("strelo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++)), m_rate(rate),
          m_period(period), m_env({{"JACK_DEFAULT_SERVER", m_name}})
    {
        const std::string jackd = findProgram("jackd");
        if (jackd.empty())
            return;
        m_log = fs::temp_directory_path() / (m_name + ".log");
        m_process = std::make_unique<Child>(
            // A client timeout of 5 s: a client's first cycles under the
            // sanitizers take longer than jackd's default allows, and it
            // would be thrown out of the graph.
            std::vector<std::string>{jackd, "-t", "5000", "-n", m_name, "-d", "dummy", "-r", std::to_string(rate),
                                     "-p", std::to_string(period)},
            std::map<std::string, std::string>{}, m_log, m_log);
        // Up once a client can join it (libjack's complaints meanwhile are not shown).
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        m_up = waitFor(
                   [&] {
                       if (!m_process->running())
                           return true;
                       jack_status_t status{};
                       jack_client_t* probe = jack_client_open(
                           "strelo-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                           &status, m_name.c_str());
                       if (probe == nullptr)
                           return false;
                       jack_client_close(probe);
                       return true;
                   },
                   10000)
               && m_process->running();
    }
    ~JackServer()
    {
        if (m_process) {
            m_process->signal(SIGTERM);
            m_process->wait(5000);
        }
        std::error_code ec;
        fs::remove(m_log, ec);
    }
    static bool installed() { return !findProgram("jackd").empty(); }
    bool up() const { return m_up; }
    const std::string& name() const { return m_name; }
    int rate() const { return m_rate; }
    int period() const { return m_period; }
    std::string log() const { return readFile(m_log); }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    std::string m_name;
    int m_rate;
    int m_period;
    EnvGuard m_env;
    fs::path m_log;
    std::unique_ptr<Child> m_process;
    bool m_up = false;
};

// The messages tools/fake-ewi received ("R FRAME MS HEX" lines of its log).
struct FakeEwiReceived {
    long long frame;
    std::string hex;
};
inline std::vector<FakeEwiReceived> readFakeEwiLog(const fs::path& log)
{
    std::vector<FakeEwiReceived> out;
    std::stringstream lines(readFile(log));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 2 || line[0] != 'R')
            continue;
        std::stringstream fields(line.substr(2));
        FakeEwiReceived r{};
        double ms = 0.0;
        fields >> r.frame >> ms;
        std::getline(fields >> std::ws, r.hex);
        out.push_back(r);
    }
    return out;
}

} // namespace OMVELA::test

// A test that needs a JACK server of its own: skipped where jackd is not installed.
#define STRELO_NEEDS_JACK(server)                                                                                    \
    if (!::OMVELA::test::JackServer::installed())                                                                    \
        GTEST_SKIP() << "jackd is not installed";                                                                    \
    ASSERT_TRUE(server.up()) << server.log()
