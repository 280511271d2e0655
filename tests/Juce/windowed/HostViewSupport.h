#pragma once
// What the tests of the plug-ins' editors in strelo-hostview share: the
// host started on a fresh data folder in the background and ended (and its
// folder removed) whatever way the test ends, its output read, and the
// screen compared with the main page's picture to find the editor.
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Screenshot.h"

namespace OMVELA::test {

inline std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int difference(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

// Where the editor's top left lies on the screen: the host's window as the X
// server places it (xdotool), else the offset (window-manager frame) at
// which the bare parts of the picture match best.
inline juce::Point<int> findEditor(const juce::Image& shot, const juce::Image& picture)
{
    if (FILE* pipe = ::popen("xdotool search --name strelo-hostview getwindowgeometry --shell 2>/dev/null", "r")) {
        int x = -1, y = -1;
        char line[128];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            std::sscanf(line, "X=%d", &x);
            std::sscanf(line, "Y=%d", &y);
        }
        ::pclose(pipe);
        if (x >= 0 && y >= 0)
            return {x, y};
    }
    // Outside the pages' centre, which the parameter cards fill.
    const juce::Point<int> bare[] = {{733, 300}, {20, 630}, {850, 560}, {733, 150}, {600, 60}, {880, 20}};
    juce::Point<int> best;
    int bestScore = 1 << 30;
    for (int dy = 0; dy <= 30; ++dy)
        for (int dx = 0; dx <= 10; ++dx) {
            int score = 0;
            for (auto p : bare)
                score += difference(shot.getPixelAt(dx + p.x, dy + p.y), picture.getPixelAt(p.x, p.y));
            if (score < bestScore) {
                bestScore = score;
                best = {dx, dy};
            }
        }
    return best;
}

// Screenshots until one shows what is expected (or 30 s are up); the last one.
inline juce::Image shootUntil(const std::function<bool(const juce::Image&)>& done)
{
    juce::Image shot;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        shot = screenshot();
        if (shot.isValid() && done(shot))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return shot;
}

// strelo-hostview with its arguments, on a data folder of its own, in the
// background; told to end (and waited for, bounded) when this goes.
class HostViewRun {
public:
    // environment: further "NAME='value'" settings for the host, if any.
    HostViewRun(const std::string& name, const std::string& arguments, const std::string& environment = {})
        : m_dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(m_dir / "data");
        const std::string command = "STRELO_DATA_DIR='" + (m_dir / "data").string() + "' " + environment +
                                    " timeout 120 '" STRELO_HOSTVIEW "' " + arguments + " > '" + output().string() +
                                    "' 2>&1 & echo $! > '" + (m_dir / "pid").string() + "'";
        m_started = std::system(command.c_str()) == 0;
    }
    ~HostViewRun()
    {
        const pid_t pid = std::atoi(readAll(m_dir / "pid").c_str());
        if (pid > 0)
            ::kill(pid, SIGTERM);
        for (int i = 0; i < 200 && pid > 0 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    HostViewRun(const HostViewRun&) = delete;
    HostViewRun& operator=(const HostViewRun&) = delete;

    bool started() const { return m_started; }
    const std::filesystem::path& folder() const { return m_dir; }
    std::filesystem::path output() const { return m_dir / "out.txt"; }
    std::string text() const { return readAll(output()); }
    // Waits (bounded) until the host's output holds a line.
    bool waitForLine(const std::string& line, int seconds) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (text().find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::filesystem::path m_dir;
    bool m_started = false;
};

} // namespace OMVELA::test
