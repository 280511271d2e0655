// The built VST3 and LV2 plug-ins' editors in a real window, opened by the
// console host (strelo-hostview) with a fresh data folder: the screenshot
// shows the background, the kit list, the slot rows, the split display, the
// keyboard and the wheels where the layout puts them; resized to 1000x700,
// the next editor opens at that size with the keyboard moved down.
#include <filesystem>
#include <string>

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
    const juce::Point<int> bare[] = {{450, 300}, {20, 630}, {850, 560}};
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

INSTANTIATE_TEST_SUITE_P(Bundles, HostView,
                         ::testing::Values(Bundle{"vst3", STRELO_VST3_BUNDLE}, Bundle{"lv2", STRELO_LV2_FOLDER}),
                         [](const auto& test) { return std::string(test.param.kind); });
