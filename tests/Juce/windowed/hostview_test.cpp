// The built VST3 and LV2 plug-ins' editors in a real window, opened by the
// console host (strelo-hostview) with a fresh data folder: the screenshot
// shows the background, the kit list, the slot rows, the split display, the
// keyboard and the wheels where the layout puts them; resized to 1000x700,
// the next editor opens at that size with the keyboard moved down.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Screenshot.h"

namespace fs = std::filesystem;

namespace {

using OMVELA::test::screenshot;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (bounded) until the host's output holds a line.
bool waitForLine(const fs::path& out, const std::string& line, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (readAll(out).find(line) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int difference(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

// Pixels of an area (editor coordinates) unlike the bare background picture.
int drawnPixels(const juce::Image& shot, juce::Point<int> origin, const juce::Image& picture,
                juce::Rectangle<int> area)
{
    int drawn = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (difference(shot.getPixelAt(origin.x + x, origin.y + y), picture.getPixelAt(x, y)) > 40)
                ++drawn;
    return drawn;
}

int pixelsBrighterThan(const juce::Image& shot, juce::Point<int> origin, juce::Rectangle<int> area, int level)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (shot.getPixelAt(origin.x + x, origin.y + y).getBrightness() * 255.0f > (float) level)
                ++n;
    return n;
}

// Where the editor's top left lies on the screen: the host's window as the X
// server places it, else the offset (window-manager frame) at which the bare
// parts of the picture match best.
juce::Point<int> findEditor(const juce::Image& shot, const juce::Image& picture)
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

struct Bundle {
    const char* kind;
    const char* path;
};

class HostView : public ::testing::TestWithParam<Bundle> {};

} // namespace

TEST_P(HostView, EditorOpensAtItsSizeShowsItsPartsAndKeepsANewSize)
{
    const Bundle bundle = GetParam();
    fs::path plugin = fs::path(bundle.path).lexically_normal();
    if (!plugin.has_filename())
        plugin = plugin.parent_path();
    const juce::Image picture =
        juce::ImageFileFormat::loadFrom(juce::File(STRELO_SOURCE_DATA "/gui/pictures/FOND_MAIN.png"));
    ASSERT_TRUE(picture.isValid());
    const fs::path dir = fs::temp_directory_path() / ("strelo-hostview-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
    const fs::path out = dir / "out.txt";
    const fs::path pidFile = dir / "pid";
    const fs::path go = dir / "resize-now";
    // Opens at 900x640, resizes to 1000x700 once told (the file "go"
    // appears), opens again and stays 60 s at most; every step below waits on
    // what it needs to see, never for a fixed time, so a loaded machine only
    // makes it slower.
    const std::string command = "STRELO_DATA_DIR='" + (dir / "data").string() + "' timeout 120 '" STRELO_HOSTVIEW "' " +
                                bundle.kind + " '" + plugin.string() + "' 60 1000 700 '" + go.string() + "' > '" +
                                out.string() + "' 2>&1 & echo $! > '" + pidFile.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // However the test ends, the host is told to end and waited for (bounded).
    struct EndHost {
        fs::path pidFile, dir;
        ~EndHost()
        {
            const pid_t pid = std::atoi(readAll(pidFile).c_str());
            if (pid > 0)
                ::kill(pid, SIGTERM);
            for (int i = 0; i < 200 && pid > 0 && ::kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } endHost{pidFile, dir};

    // Bare background where no widget is, and widgets drawn over it.
    struct Part {
        const char* name;
        juce::Rectangle<int> area;
        int atLeast;
    } parts[] = {{"kit list", {7, 104, 167, 17}, 100},  {"first slot row", {7, 186, 167, 17}, 100},
                 {"split display", {190, 513, 514, 19}, 100}, {"keyboard", {183, 538, 536, 73}, 5000},
                 {"pitch wheel", {53, 535, 21, 82}, 50},    {"modulation wheel", {93, 535, 21, 82}, 50}};
    const juce::Point<int> bare[] = {{733, 300}, {20, 630}, {850, 560}};
    const auto firstLooksRight = [&](const juce::Image& shot) {
        const auto at = findEditor(shot, picture);
        for (auto p : bare)
            if (difference(shot.getPixelAt(at.x + p.x, at.y + p.y), picture.getPixelAt(p.x, p.y)) > 12)
                return false;
        for (const auto& part : parts)
            if (drawnPixels(shot, at, picture, part.area) < part.atLeast)
                return false;
        return pixelsBrighterThan(shot, at, {183, 592, 536, 15}, 120) > 536 * 15 / 12;
    };
    const auto secondLooksRight = [&](const juce::Image& shot, juce::Point<int> at) {
        return pixelsBrighterThan(shot, at, {183, 652, 636, 15}, 120) > 636 * 15 / 12
            && pixelsBrighterThan(shot, at, {183, 540, 636, 25}, 120) < 636 * 25 / 10;
    };
    // Screenshots until one shows what is expected (or the time is up); the last one is returned.
    const auto shootUntil = [](const std::function<bool(const juce::Image&)>& done) {
        juce::Image shot;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            shot = screenshot();
            if (shot.isValid() && done(shot))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        return shot;
    };

    ASSERT_TRUE(waitForLine(out, "editor 900 x 640", 60)) << readAll(out);
    const juce::Image first = shootUntil(firstLooksRight);
    ASSERT_TRUE(first.isValid());
    const auto at = findEditor(first, picture);
    for (auto p : bare)
        EXPECT_LE(difference(first.getPixelAt(at.x + p.x, at.y + p.y), picture.getPixelAt(p.x, p.y)), 12)
            << bundle.kind << " background at " << p.toString();
    for (const auto& part : parts)
        EXPECT_GE(drawnPixels(first, at, picture, part.area), part.atLeast) << bundle.kind << " " << part.name;
    // Light key frames in the keyboard's lower part.
    EXPECT_GT(pixelsBrighterThan(first, at, {183, 592, 536, 15}, 120), 536 * 15 / 12) << bundle.kind;

    std::ofstream(go).put('\n');
    ASSERT_TRUE(waitForLine(out, "reopened 1000 x 700", 60)) << readAll(out);
    const juce::Image second = shootUntil([&](const juce::Image& shot) { return secondLooksRight(shot, at); });
    ASSERT_TRUE(second.isValid());
    // The keyboard follows the bottom edge: lower by 60 and 100 wider.
    EXPECT_GT(pixelsBrighterThan(second, at, {183, 652, 636, 15}, 120), 636 * 15 / 12) << bundle.kind;
    EXPECT_LT(pixelsBrighterThan(second, at, {183, 540, 636, 25}, 120), 636 * 25 / 10) << bundle.kind << " moved";
    EXPECT_LE(difference(second.getPixelAt(at.x + 950, at.y + 300), juce::Colour(0xff1e1e1e)), 12)
        << bundle.kind << " beyond the picture";
}

// The host hears the editor: a drag on a card's bar reaches it as the
// parameter's values, inside one gesture (begin, values, end) in JUCE's own
// VST3 hosting; and the host's automation of the parameter moves the bar.
// (JUCE 7's LV2 plug-in client passes values but no gestures: its patch
// output leaves "begin/end change gesture" for a later LV2, so the LV2 host
// hears the values only.)
TEST_P(HostView, ACardDragIsOneGestureAndHostAutomationMovesTheCard)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool not installed";
    const Bundle bundle = GetParam();
    fs::path plugin = fs::path(bundle.path).lexically_normal();
    if (!plugin.has_filename())
        plugin = plugin.parent_path();
    const juce::Image picture =
        juce::ImageFileFormat::loadFrom(juce::File(STRELO_SOURCE_DATA "/gui/pictures/FOND_MAIN.png"));
    ASSERT_TRUE(picture.isValid());
    const fs::path dir = fs::temp_directory_path() / ("strelo-hostgesture-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
    const fs::path out = dir / "out.txt", log = dir / "log.txt", commands = dir / "commands.txt";
    const fs::path pidFile = dir / "pid";
    std::ofstream(commands).flush();
    const std::string command = "STRELO_DATA_DIR='" + (dir / "data").string() + "' STRELO_HOSTVIEW_LOG='" +
                                log.string() + "' STRELO_HOSTVIEW_COMMANDS='" + commands.string() + "' timeout 120 '" +
                                STRELO_HOSTVIEW "' " + bundle.kind + " '" + plugin.string() + "' 60 > '" + out.string() +
                                "' 2>&1 & echo $! > '" + pidFile.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct EndHost {
        fs::path pidFile, dir;
        ~EndHost()
        {
            const pid_t pid = std::atoi(readAll(pidFile).c_str());
            if (pid > 0)
                ::kill(pid, SIGTERM);
            for (int i = 0; i < 200 && pid > 0 && ::kill(pid, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } endHost{pidFile, dir};
    ASSERT_TRUE(waitForLine(out, "editor 900 x 640", 60)) << readAll(out);
    // The host's index of slot 0's Pressure (wrappers may put parameters of their own first).
    int index = -1;
    {
        std::istringstream listed(readAll(out));
        for (std::string line; std::getline(listed, line);)
            if (line.rfind("parameter-name ", 0) == 0 && line.find(" Instrument 1 Pressure") != std::string::npos)
                index = std::atoi(line.c_str() + std::strlen("parameter-name "));
    }
    ASSERT_GE(index, 0) << readAll(out);
    const std::string n = std::to_string(index);
    const bool gestures = std::string(bundle.kind) == "vst3";

    // The bar of slot 0's Pressure (id 4) in editor coordinates: the live
    // page's centre at (179, 81), the first card at (3, 6), its second
    // column at (44, 114), the bar at (3, 28), 18 x 40.
    const juce::Rectangle<int> bar(229, 229, 18, 40);
    const juce::Colour sliderArea(218, 218, 218);
    const auto filledAt = [&](const juce::Image& shot, juce::Point<int> at, float value) {
        const int y = bar.getY() + (int) ((1.0f - value) * (float) bar.getHeight());
        // Filled, opaque or translucent (between the value and the effective value).
        return difference(shot.getPixelAt(at.x + bar.getCentreX(), at.y + y), sliderArea) > 25;
    };
    juce::Image shot;
    juce::Point<int> at;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do { // the editor drawn, its first card with its columns
        shot = screenshot();
        at = findEditor(shot, picture);
        if (shot.isValid() && drawnPixels(shot, at, picture, {182, 201, 266, 71}) > 500)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    ASSERT_GT(drawnPixels(shot, at, picture, {182, 201, 266, 71}), 500) << bundle.kind << ": no card drawn";

    const auto xdo = [](const std::string& args) { return std::system(("xdotool " + args).c_str()); };
    const auto screen = [&](int x, int y) {
        return std::to_string(at.x + x) + " " + std::to_string(at.y + y);
    };
    ASSERT_EQ(xdo("mousemove " + screen(bar.getCentreX(), 235) + " mousedown 1"), 0);
    for (int y : {240, 245, 250, 255})
        xdo("mousemove " + screen(bar.getCentreX(), y));
    xdo("mouseup 1");
    xdo("mousemove " + screen(600, 480)); // off the bar: no hover veil over it
    ASSERT_TRUE(waitForLine(log, gestures ? "end " + n : "value " + n, 20)) << readAll(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last values
    std::istringstream lines(readAll(log));
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string what;
        int i = -1;
        if (words >> what >> i && i == index)
            events.push_back(what);
    }
    ASSERT_GE(events.size(), gestures ? 3u : 1u) << readAll(log);
    if (gestures) {
        EXPECT_EQ(events.front(), "begin") << readAll(log);
        EXPECT_EQ(events.back(), "end") << readAll(log);
        events = std::vector<std::string>(events.begin() + 1, events.end() - 1);
    }
    for (const auto& e : events)
        EXPECT_EQ(e, "value") << readAll(log);

    // Host automation of the same parameter moves the bar.
    for (float value : {0.9f, 0.1f}) {
        std::ofstream(commands, std::ios::app) << "set " << index << " " << value << "\n";
        const auto shown = [&](const juce::Image& s) {
            return filledAt(s, at, 0.5f) == (value > 0.5f) && filledAt(s, at, 0.05f);
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            shot = screenshot();
            if (shot.isValid() && shown(shot))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_TRUE(shown(shot)) << bundle.kind << " host value " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostView,
                         ::testing::Values(Bundle{"vst3", STRELO_VST3_BUNDLE}, Bundle{"lv2", STRELO_LV2_FOLDER}),
                         [](const auto& test) { return std::string(test.param.kind); });
