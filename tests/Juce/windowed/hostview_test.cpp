// The built VST3 and LV2 plug-ins' editors in a real window, opened by the
// console host (strelo-hostview) with a fresh data folder: the screenshot
// shows the background, the kit list, the slot rows, the split display, the
// keyboard and the wheels where the layout puts them; resized to 1000x700,
// the next editor opens at that size with the keyboard moved down. A drag
// on a parameter card reaches the host, and the host's automation moves it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostViewSupport.h"

namespace fs = std::filesystem;

namespace {

using OMVELA::test::difference;
using OMVELA::test::findEditor;
using OMVELA::test::HostViewRun;
using OMVELA::test::shootUntil;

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
    // Opens at 900x640, resizes to 1000x700 once told (the file "go"
    // appears), opens again and stays 60 s at most; every step below waits on
    // what it needs to see, never for a fixed time, so a loaded machine only
    // makes it slower. However the test ends, the host is told to end.
    const fs::path go = fs::temp_directory_path() / ("strelo-hostview-go-" + std::to_string(::getpid()));
    fs::remove(go);
    HostViewRun host("strelo-hostview", std::string(bundle.kind) + " '" + plugin.string() + "' 60 1000 700 '" +
                                             go.string() + "'");
    ASSERT_TRUE(host.started());
    struct RemoveGo {
        fs::path go;
        ~RemoveGo() { fs::remove(go); }
    } removeGo{go};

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

    ASSERT_TRUE(host.waitForLine("editor 900 x 640", 60)) << host.text();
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
    ASSERT_TRUE(host.waitForLine("reopened 1000 x 700", 60)) << host.text();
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
    // The host's log of what it hears and the file of its commands.
    const fs::path files = fs::temp_directory_path() / ("strelo-hostgesture-" + std::to_string(::getpid()));
    fs::create_directories(files);
    struct RemoveFiles {
        fs::path dir;
        ~RemoveFiles()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } removeFiles{files};
    const fs::path log = files / "log.txt", commands = files / "commands.txt";
    std::ofstream(commands).flush();
    HostViewRun host("strelo-hostgesture", std::string(bundle.kind) + " '" + plugin.string() + "' 60",
                     "STRELO_HOSTVIEW_LOG='" + log.string() + "' STRELO_HOSTVIEW_COMMANDS='" + commands.string() + "'");
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitForLine("editor 900 x 640", 60)) << host.text();
    // The host's index of slot 0's Pressure (wrappers may put parameters of their own first).
    int index = -1;
    {
        std::istringstream listed(host.text());
        for (std::string line; std::getline(listed, line);)
            if (line.rfind("parameter-name ", 0) == 0 && line.find(" Instrument 1 Pressure") != std::string::npos)
                index = std::atoi(line.c_str() + std::strlen("parameter-name "));
    }
    ASSERT_GE(index, 0) << host.text();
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
    juce::Point<int> at;
    juce::Image shot = shootUntil([&](const juce::Image& s) { // the first card drawn with its columns
        at = findEditor(s, picture);
        return drawnPixels(s, at, picture, {182, 201, 266, 71}) > 500;
    });
    ASSERT_GT(drawnPixels(shot, at, picture, {182, 201, 266, 71}), 500) << bundle.kind << ": no card drawn";

    const auto xdo = [](const std::string& args) { return std::system(("xdotool " + args).c_str()); };
    const auto screen = [&](int x, int y) { return std::to_string(at.x + x) + " " + std::to_string(at.y + y); };
    ASSERT_EQ(xdo("mousemove " + screen(bar.getCentreX(), 235) + " mousedown 1"), 0);
    for (int y : {240, 245, 250, 255})
        xdo("mousemove " + screen(bar.getCentreX(), y));
    xdo("mouseup 1");
    xdo("mousemove " + screen(600, 480)); // off the bar: no hover veil over it
    const auto logged = [&](const std::string& line) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (OMVELA::test::readAll(log).find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(logged(gestures ? "end " + n : "value " + n)) << OMVELA::test::readAll(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last values
    std::istringstream lines(OMVELA::test::readAll(log));
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string what;
        int i = -1;
        if (words >> what >> i && i == index)
            events.push_back(what);
    }
    ASSERT_GE(events.size(), gestures ? 3u : 1u) << OMVELA::test::readAll(log);
    if (gestures) {
        EXPECT_EQ(events.front(), "begin") << OMVELA::test::readAll(log);
        EXPECT_EQ(events.back(), "end") << OMVELA::test::readAll(log);
        events = std::vector<std::string>(events.begin() + 1, events.end() - 1);
    }
    for (const auto& e : events)
        EXPECT_EQ(e, "value") << OMVELA::test::readAll(log);

    // Host automation of the same parameter moves the bar.
    for (float value : {0.9f, 0.1f}) {
        std::ofstream(commands, std::ios::app) << "set " << index << " " << value << "\n";
        const auto shown = [&](const juce::Image& s) {
            return filledAt(s, at, 0.5f) == (value > 0.5f) && filledAt(s, at, 0.05f);
        };
        shot = shootUntil(shown);
        EXPECT_TRUE(shot.isValid() && shown(shot)) << bundle.kind << " host value " << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostView,
                         ::testing::Values(Bundle{"vst3", STRELO_VST3_BUNDLE}, Bundle{"lv2", STRELO_LV2_FOLDER}),
                         [](const auto& test) { return std::string(test.param.kind); });
