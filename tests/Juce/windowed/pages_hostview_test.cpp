// The built VST3 plug-in's settings pages in a real window (strelo-hostview,
// a fresh data folder), driven with the mouse and keys through xdotool as a
// new user does: the MIDI control button opens the control page with its
// panel, choosing "Keyboard + BC" takes the level choice away, "+" adds a
// selected row at the table's foot, and "Configuration" clicked with Tab held
// opens the grey calibration page. Each step waits on what it must see.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostViewSupport.h"

namespace fs = std::filesystem;

namespace {

using OMVELA::test::difference;
using OMVELA::test::findEditor;
using OMVELA::test::HostViewRun;
using OMVELA::test::shootUntil;

// Share of an area's pixels (editor coordinates) within 12 of a colour.
double shareNear(const juce::Image& shot, juce::Point<int> at, juce::Rectangle<int> area, juce::Colour c)
{
    int n = 0, all = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2, ++all)
            n += difference(shot.getPixelAt(at.x + x, at.y + y), c) <= 12;
    return all > 0 ? double(n) / all : 0.0;
}

void run(const std::string& command)
{
    [[maybe_unused]] const int result = std::system(command.c_str());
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
    HostViewRun host("strelo-pages", "vst3 '" + plugin.string() + "' 90");
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitForLine("editor 900 x 640", 60)) << host.text();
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
