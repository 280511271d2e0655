// The built VST3 plug-in's settings pages in a real window (strelo-hostview,
// a fresh data folder), driven with the mouse and keys through xdotool as a
// new user does: the MIDI control button opens the control page with its
// panel, choosing "Keyboard + BC" takes the level choice away, "+" adds a
// selected row at the table's foot, and "Configuration" clicked with Tab held
// opens the grey calibration page. Each step waits on what it must see.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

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

int difference(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

// Share of an area's pixels (editor coordinates) within 12 of a colour.
double shareNear(const juce::Image& shot, juce::Point<int> at, juce::Rectangle<int> area, juce::Colour c)
{
    int n = 0, all = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2, ++all)
            n += difference(shot.getPixelAt(at.x + x, at.y + y), c) <= 12;
    return all > 0 ? double(n) / all : 0.0;
}

// The editor's top left on the screen: where the bare parts of the main
// page's picture match best (the window manager may frame the window).
juce::Point<int> findEditor(const juce::Image& shot, const juce::Image& picture)
{
    const juce::Point<int> bare[] = {{450, 300}, {20, 630}, {850, 560}, {300, 480}, {600, 200}, {880, 20}};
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

void run(const std::string& command)
{
    [[maybe_unused]] const int result = std::system(command.c_str());
}

// Screenshots until one shows what is expected (30 s at most); the last one.
juce::Image shootUntil(const std::function<bool(const juce::Image&)>& done)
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

} // namespace

TEST(HostViewPages, ANewUserReachesTheControlAndCalibrationPages)
{
    const juce::Image picture =
        juce::ImageFileFormat::loadFrom(juce::File(STRELO_SOURCE_DATA "/gui/pictures/FOND_MAIN.png"));
    ASSERT_TRUE(picture.isValid());
    fs::path plugin = fs::path(STRELO_VST3_BUNDLE).lexically_normal();
    if (!plugin.has_filename())
        plugin = plugin.parent_path();
    const fs::path dir = fs::temp_directory_path() / ("strelo-pages-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data");
    const fs::path out = dir / "out.txt";
    const fs::path pidFile = dir / "pid";
    const std::string command = "STRELO_DATA_DIR='" + (dir / "data").string() + "' timeout 120 '" STRELO_HOSTVIEW
                                "' vst3 '" + plugin.string() + "' 90 > '" + out.string() + "' 2>&1 & echo $! > '" +
                                pidFile.string() + "'";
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
    for (int i = 0; i < 1200 && readAll(out).find("editor 900 x 640") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(readAll(out).find("editor 900 x 640"), std::string::npos) << readAll(out);
    juce::Point<int> at;
    shootUntil([&](const juce::Image& shot) {
        at = findEditor(shot, picture);
        return difference(shot.getPixelAt(at.x + 450, at.y + 300), picture.getPixelAt(450, 300)) <= 12;
    });
    const auto click = [&](int x, int y) {
        run("xdotool mousemove " + std::to_string(at.x + x) + " " + std::to_string(at.y + y) + " click 1");
    };

    // The MIDI control button: the page's panel, its light comment box.
    const juce::Rectangle<int> comment(200, 392, 320, 80);
    const juce::Colour light(0xffdadada);
    click(814, 442);
    const auto control = shootUntil([&](const juce::Image& s) { return shareNear(s, at, comment, light) > 0.8; });
    EXPECT_GT(shareNear(control, at, comment, light), 0.8) << "the control page's comment box";
    // The keyboard's level bullets, in the light band.
    const juce::Rectangle<int> bullets(629, 120, 10, 10);
    const juce::Colour band(0xffb2b2b2);
    EXPECT_LT(shareNear(control, at, bullets, band), 0.5) << "the level bullets are shown";

    // "Keyboard + BC" from the controller chooser: no level to choose.
    click(394, 125);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    click(390, 163);
    const auto breath = shootUntil([&](const juce::Image& s) { return shareNear(s, at, bullets, band) > 0.9; });
    EXPECT_GT(shareNear(breath, at, bullets, band), 0.9) << "the level bullets are gone";

    // "+": a new connection, selected (its light pill) at the table's foot.
    const juce::Rectangle<int> lastRow(220, 327, 400, 1); // the gap above its cells
    click(575, 362);
    const auto added = shootUntil([&](const juce::Image& s) { return shareNear(s, at, lastRow, light) > 0.6; });
    EXPECT_GT(shareNear(added, at, lastRow, light), 0.6) << "the new row, selected";

    // "Configuration" with Tab held: the grey calibration page.
    const juce::Rectangle<int> grey(420, 440, 120, 40);
    run("xdotool keydown Tab");
    click(820, 90);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run("xdotool keyup Tab");
    const auto calibration =
        shootUntil([&](const juce::Image& s) { return shareNear(s, at, grey, juce::Colour(0xff808080)) > 0.9; });
    EXPECT_GT(shareNear(calibration, at, grey, juce::Colour(0xff808080)), 0.9) << "the calibration page";
}
