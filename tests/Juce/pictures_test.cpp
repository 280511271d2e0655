// Pictures and fonts built into the program: the picture tool writes the same
// bytes on every run, every picture the GUI asks for is there at its size,
// frames follow the strip conventions the widgets rely on, and the fonts
// draw the letters the GUI needs.
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/GuiAssert.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloPictures.h"

using namespace OMVELA;
using OMVELA::test::describe;
using OMVELA::test::near;

namespace {

// Reference colour for the lit look. The checks below compare it with the limits 1, 30 and 40, so
// changing this value shifts all of them together.
const juce::Colour kAccent(225, 250, 97);

struct Expected {
    const char* name;
    int width;
    int height;
    int frames;
};

// Every picture with its size (width x height of the whole strip) and frames.
const Expected kPictures[] = {
    {"A_automation.png", 25, 50, 2}, {"CLOSE_25x25.png", 25, 50, 2}, {"MUTE.png", 25, 50, 2},
    {"puce_21x21_2pos_noir_acide.png", 21, 42, 2}, {"puce_21x21_2pos_noir_blc.png", 21, 42, 2},
    {"PUCE_2pos_17x17_acide.png", 17, 34, 2}, {"LED_25x26.png", 25, 52, 2},
    {"BEC_00_ok.png", 60, 120, 2}, {"BEC_01_ok.png", 60, 120, 2}, {"SOURDINES06_oknomute.png", 60, 120, 2},
    {"SOURDINE01_ok.png", 60, 120, 2}, {"SOURDINE02_ok.png", 60, 120, 2}, {"SOURDINE03_ok.png", 60, 120, 2},
    {"SOURDINE04_ok.png", 60, 120, 2}, {"SOURDINE05_ok.png", 60, 120, 2},
    {"NEW_26x26.png", 26, 104, 4}, {"DELETE_26x26.png", 26, 104, 4}, {"SAVE_26x26.png", 26, 104, 4},
    {"SAVE_as_26x26.png", 26, 104, 4}, {"OUTILS_armonisation_00.png", 26, 104, 4},
    {"OUTILS_armonisation_01.png", 26, 104, 4}, {"OUTILS_armonisation_02.png", 26, 104, 4},
    {"OUTILS_armonisation_03.png", 26, 104, 4}, {"OUTILS_armonisation_04.png", 26, 104, 4},
    {"OUTILS_armonisation_05.png", 26, 104, 4}, {"OUTILS_armonisation_06.png", 26, 104, 4},
    {"IMPORT_31x26.png", 31, 104, 4}, {"EXPORT_33x26.png", 33, 104, 4}, {"plus.png", 25, 100, 4},
    {"moins.png", 25, 100, 4},
    {"CONFIG_148x19.png", 148, 19, 1}, {"SPACIAL_148x19_copie.png", 148, 19, 1}, {"KIT_148x19.png", 148, 19, 1},
    {"HARMO_148x19.png", 148, 19, 1}, {"MIDI_preset_148x19_copie.png", 148, 19, 1},
    {"MIDI_setup_148x19.png", 148, 19, 1}, {"PRESET_148x19.png", 148, 19, 1}, {"FILE_148x19.png", 148, 19, 1},
    {"play_46x26.png", 46, 52, 2}, {"boucle_46x26.png", 46, 52, 2}, {"EDIT_46x26.png", 46, 52, 2},
    {"close_46x26.png", 46, 52, 2}, {"Q_46x26.png", 46, 52, 2},
    {"fleche_up_23x18.png", 16, 36, 2}, {"FLECHE_DOWN_24x18.png", 18, 36, 2},
    {"PUCE_21x21_vert_acide.png", 21, 21, 1},
    {"puces_21x21_orange.png", 21, 84, 4}, {"puces_21x21_rouge.png", 21, 84, 4}, {"puces_21x21_bleu.png", 21, 84, 4},
    {"CBES01.png", 19, 19, 1}, {"CBES02.png", 19, 19, 1}, {"CBES03.png", 19, 19, 1}, {"CBES04.png", 19, 19, 1},
    {"CBES05.png", 19, 19, 1}, {"CBES06.png", 19, 19, 1}, {"CBES07.png", 19, 19, 1}, {"CBES08.png", 19, 19, 1},
    {"CBES09.png", 19, 19, 1}, {"CBES10.png", 19, 19, 1},
    {"FOND_MAIN.png", 900, 640, 1}, {"FOND_RIFF2.png", 900, 640, 1}, {"FOND_CONFIG.png", 900, 640, 1},
    {"FOND_SPACIALISATION.png", 900, 640, 1}, {"FOND_HARMONY.png", 900, 640, 1}, {"FOND_RIFF4.png", 900, 640, 1},
    {"FOND_MIDI_CTRL.png", 900, 640, 1}, {"FOND_MIDI_CTRL1_small.png", 540, 405, 1},
    {"CHORD_CLAVIER_48x17.png", 48, 17, 1}, {"CHORD_CLOSE_PO_CLAVIER10x17.png", 10, 17, 1},
    {"CHORD_FLAT_PO_CLAVIER_1x18.png", 1, 18, 1}, {"RIFF_CLAVIER_26x17.png", 26, 17, 1},
    {"TROMPETTE00.png", 800, 800, 1}, {"TROMPETTE01.png", 800, 800, 1}, {"TROMPETTE02.png", 800, 800, 1},
    {"TROMPETTE03.png", 800, 800, 1}, {"TROMPETTE04.png", 800, 800, 1}, {"TROMPETTE05.png", 800, 800, 1},
    {"SAXO00.png", 800, 800, 1}, {"SAXO01.png", 800, 800, 1},
    {"TROMBONE00.png", 800, 800, 1}, {"TROMBONE01.png", 800, 800, 1}, {"TROMBONE02.png", 800, 800, 1},
    {"TROMBONE03.png", 800, 800, 1}, {"TROMBONE04.png", 800, 800, 1}, {"TROMBONE05.png", 800, 800, 1},
    {"ONGLET_blc_pour_txt_107x15.png", 107, 15, 1},
    {"TROMPETTE_00026.png", 527, 216, 1}, {"TROMPETTE_00027.png", 527, 216, 1}, {"TROMPETTE_00028.png", 527, 216, 1},
    {"TROMPETTE_00029.png", 527, 216, 1}, {"TROMPETTE_00030.png", 527, 216, 1}, {"TROMPETTE_00031.png", 527, 216, 1},
    {"TROMPETTE_00032.png", 527, 216, 1}, {"TROMPETTE_00033.png", 527, 216, 1}, {"TROMPETTE_00034.png", 527, 216, 1},
    {"TROMPETTE_00035.png", 527, 216, 1},
    {"SAX_00026.png", 527, 216, 1}, {"SAX_00027.png", 527, 216, 1}, {"SAX_00028.png", 527, 216, 1},
    {"SAX_00029.png", 527, 216, 1}, {"SAX_00030.png", 527, 216, 1}, {"SAX_00031.png", 527, 216, 1},
    {"SAX_00032.png", 527, 216, 1}, {"SAX_00033.png", 527, 216, 1}, {"SAX_00034.png", 527, 216, 1},
    {"SAX_00035.png", 527, 216, 1},
    {"TROMB_00026.png", 527, 216, 1}, {"TROMB_00027.png", 527, 216, 1}, {"TROMB_00028.png", 527, 216, 1},
    {"TROMB_00029.png", 527, 216, 1}, {"TROMB_00030.png", 527, 216, 1}, {"TROMB_00031.png", 527, 216, 1},
    {"TROMB_00032.png", 527, 216, 1}, {"TROMB_00033.png", 527, 216, 1}, {"TROMB_00034.png", 527, 216, 1},
    {"TROMB_00035.png", 527, 216, 1},
    {"FOND_automation.png", 546, 427, 1}, {"FOND_RIFF_automation.png", 544, 429, 1},
    {"PANEL_HEADER_CURRENT.png", 107, 15, 1},
    {"PANEL_HEADER_OTHER.png", 168, 19, 1},
};

// Two-frame strips whose frame 1 is the "on" look (pickers included).
bool isButtonStrip(const Expected& e)
{
    // startsWith is case-sensitive and the arrow strips are spelt both ways, so both prefixes are
    // tested. The arrows have two frames as well, but are kept out of the lit-centre check.
    const juce::String n(e.name);
    return e.frames == 2 && !n.startsWith("fleche") && !n.startsWith("FLECHE");
}

// Samples the middle pixel of one frame, counting frames from 0 at the top of the strip. For a
// 25x50 strip with two frames, fh is 25 and frame 1 is read at x = 12, y = 25 + 12 = 37. The frame
// count must not be zero and should divide the height, or the samples drift away from the frame
// centres.
juce::Colour centreOfFrame(const juce::Image& image, int frame, int frames)
{
    const int fh = image.getHeight() / frames;
    return image.getPixelAt(image.getWidth() / 2, frame * fh + fh / 2);
}

} // namespace

// The table is checked first, then the groups whose sizes follow a rule: scroll thumbs, wheel,
// slider capsule and piano keys. A new picture that belongs to none of these groups needs a row in
// the table.
TEST(Pictures, EveryPictureIsBuiltInAtItsSize)
{
    for (const auto& e : kPictures) {
        SCOPED_TRACE(e.name);
        const auto image = loadPngResource(e.name);
        // A failed ASSERT leaves the whole test, so the first absent picture ends the run, while a
        // wrong size is recorded and the loop goes on. The trace above puts the picture's name on
        // either failure.
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), e.width);
        EXPECT_EQ(image.getHeight(), e.height);
    }
    // The scroll thumb segments exist, ends of equal size, middles one pixel long.
    for (const char* axis : {"scroll_horiz_", "scroll_vert_"}) {
        const auto a = loadPngResource(juce::String(axis) + "1.png");
        const auto b = loadPngResource(juce::String(axis) + "2.png");
        const auto c = loadPngResource(juce::String(axis) + "3.png");
        ASSERT_TRUE(a.isValid() && b.isValid() && c.isValid()) << axis;
        // Image bounds start at (0, 0), so comparing them compares width and height in one step.
        EXPECT_EQ(a.getBounds(), c.getBounds());
        // The one-pixel side lies along the scroll axis: the width for the horizontal thumb, the
        // height for the vertical one.
        EXPECT_EQ(juce::String(axis).contains("horiz") ? b.getWidth() : b.getHeight(), 1);
    }
    const auto wheel = builtInPicture("wheel_strip.png");
    EXPECT_EQ(wheel.getBounds(), juce::Rectangle<int>(0, 0, 21, 5248));
    const auto capsule = builtInPicture("slider_capsule.png");
    EXPECT_EQ(capsule.getBounds(), juce::Rectangle<int>(0, 0, 73, 15));
    for (const char* key : {"key_C", "key_D", "key_E", "key_F", "key_G", "key_A", "key_B", "key_black"}) {
        const juce::String name(key);
        // Two keys differ from the common width of 15: key_B is 14 wide and key_black is 8. The
        // height is 1022 for all eight.
        const int width = name == "key_B" ? 14 : name == "key_black" ? 8 : 15;
        EXPECT_EQ(builtInPicture(name + ".png").getBounds(), juce::Rectangle<int>(0, 0, width, 1022)) << key;
    }
    // Not made: no button type uses it.
    EXPECT_FALSE(loadPngResource("PUCE_21x21_2pos_vert_acide.png").isValid());
}

TEST(Pictures, NamesAreFoundInAnyCaseAndMissingOnesGiveNothingSilently)
{
    // The counter keeps running across calls, so the test compares it with this starting value. An
    // unknown name has to leave it unchanged, unlike undecodable data, which raises it by one in
    // the next test.
    const int asserts = gui::assertionCount();
    for (const char* name : {"close_25X25.PNG", "CLOSE_25x25.png", "clOSE_25x25.Png"})
        EXPECT_TRUE(loadPngResource(name).isValid()) << name;
    // The lookup takes the full file name: a name without its extension or with a folder in front
    // must not match, even though CLOSE_25x25.png itself exists.
    for (const char* name : {"", "FOND_MAIN", "no such picture.png", "CLOSE_25x25", "../CLOSE_25x25.png"})
        EXPECT_FALSE(loadPngResource(juce::String::fromUTF8(name)).isValid()) << name;
    EXPECT_EQ(gui::assertionCount(), asserts);

    // Two loads are two images; the shared load decodes once.
    auto a = loadPngResource("MUTE.png");
    // juce::Image is a handle to shared pixels, so b is loaded before a is painted: if both loads
    // handed out the same pixels, the red would show up in b as well.
    auto b = loadPngResource("MUTE.png");
    a.setPixelAt(0, 0, juce::Colours::red);
    EXPECT_NE(b.getPixelAt(0, 0), juce::Colours::red);
    // This compares the identity of the pixel data, not its contents. Spellings that differ in
    // case must therefore lead to the same cached image.
    EXPECT_EQ(sharedPngResource("MUTE.png").getPixelData(), sharedPngResource("mute.PNG").getPixelData());
}

TEST(Pictures, UndecodableDataIsReportedAndGivesNoImage)
{
    const unsigned char shortData[] = {0x89, 'P', 'N'};
    // The full PNG signature followed by bytes that form no valid chunk, so the data starts like a
    // picture but holds none. The shorter array above breaks off inside the signature.
    const unsigned char junk[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const void* data;
        size_t size;
    } cases[] = {{nullptr, 0}, {shortData, sizeof shortData}, {junk, sizeof junk}};
    for (const auto& c : cases) {
        // Taken afresh for each case, so that each failure has to report exactly once; a total
        // over the loop could hide one silent case behind a double report.
        const int before = gui::assertionCount();
        EXPECT_FALSE(decodePicture(c.data, c.size, "test").isValid());
        EXPECT_EQ(gui::assertionCount(), before + 1);
        // Pins the text of the condition that failed, so renaming res in the decoder's assertion
        // breaks this test.
        EXPECT_EQ(gui::lastAssertion().expression, "res");
    }
}

// Checks conventions by sampling a few telling pixels instead of comparing whole pictures, so
// artwork may change as long as the sampled centres, edges and coverage keep their meaning.
TEST(Pictures, FramesFollowTheStripConventions)
{
    for (const auto& e : kPictures) {
        SCOPED_TRACE(e.name);
        const auto image = loadPngResource(e.name);
        ASSERT_TRUE(image.isValid());
        if (isButtonStrip(e)) {
            // Frame 1 is lit at its centre, frame 0 is not.
            EXPECT_TRUE(near(centreOfFrame(image, 1, 2), kAccent, 1)) << describe(centreOfFrame(image, 1, 2));
            // The limit is much wider here than for the lit frame: a centre merely close to the
            // accent would still look lit, so it has to fail.
            EXPECT_FALSE(near(centreOfFrame(image, 0, 2), kAccent, 40)) << describe(centreOfFrame(image, 0, 2));
        }
        // The puces strips also have four frames, but theirs are colour shades without a ring;
        // they are checked against the palette further down.
        if (e.frames == 4 && !juce::String(e.name).startsWith("puces")) {
            // Frames 2 and 3 add an accent ring: the top edge's middle is accent there only.
            const int fh = image.getHeight() / 4;
            for (int f = 0; f < 4; ++f) {
                // Reads one row below the frame's top. In a 26x104 strip that is x = 13 at rows 1,
                // 27, 53 and 79, and the accent must appear at 53 and 79.
                const auto edge = image.getPixelAt(image.getWidth() / 2, f * fh + 1);
                // Comparing two booleans tests both directions: a ring absent from frames 2 and 3
                // fails, and so does one present in frames 0 or 1.
                EXPECT_EQ(near(edge, kAccent, 30), f >= 2) << "frame " << f << " " << describe(edge);
            }
        }
    }
    // Bullets: frame f is shade 3 - f of the family (orange brown, red, blue).
    const char* bullets[3] = {"puces_21x21_orange.png", "puces_21x21_rouge.png", "puces_21x21_bleu.png"};
    // The order of bullets must match the palette's groups of four. The red strip is family 1, so
    // its frame 0 is entry 3 + 4 = 7 and its frame 3 is entry 4.
    for (int family = 0; family < 3; ++family) {
        const auto image = loadPngResource(bullets[family]);
        for (int f = 0; f < 4; ++f)
            EXPECT_TRUE(near(centreOfFrame(image, f, 4), COLOUR_PALETTE[(3 - f) + 4 * family], 1))
                << bullets[family] << " frame " << f;
    }
    EXPECT_TRUE(near(centreOfFrame(loadPngResource("PUCE_21x21_vert_acide.png"), 0, 1), kAccent, 1));
    // The instrument page's frames bring the instrument into view: each frame
    // holds at least as much of it as the one before, the last more than twice
    // the first, and it comes to rest
    // in the middle of the picture.
    for (const char* stem : {"TROMPETTE_", "SAX_", "TROMB_"}) {
        // Alpha sums are never negative, so -1 lets the first frame pass the comparison and also
        // marks first as not yet set.
        double previous = -1.0, first = -1.0;
        juce::Image last;
        for (int frame = 26; frame <= 35; ++frame) {
            // The number is padded to five digits, so 26 gives TROMPETTE_00026.png.
            const auto image = loadPngResource(juce::String(stem) + juce::String(frame).paddedLeft('0', 5) + ".png");
            // Total opacity stands for how much of the instrument is visible. Every second pixel
            // in both directions is enough for comparing frames, as they are all sampled on the
            // same grid.
            double alpha = 0.0;
            for (int y = 0; y < image.getHeight(); y += 2)
                for (int x = 0; x < image.getWidth(); x += 2)
                    alpha += image.getPixelAt(x, y).getAlpha();
            EXPECT_GE(alpha, previous) << stem << frame;
            if (first < 0.0)
                first = alpha;
            previous = alpha;
            last = image;
        }
        // Finds the leftmost and rightmost clearly opaque columns; alpha of 200 or less, such as
        // soft edges, is ignored. With no opaque pixel in a 527-wide picture, left stays 527 and
        // right 0. Their middle, 263, would still pass the centring check, and it is the width
        // check that fails.
        int left = last.getWidth(), right = 0;
        for (int y = 0; y < last.getHeight(); ++y)
            for (int x = 0; x < last.getWidth(); ++x)
                if (last.getPixelAt(x, y).getAlpha() > 200) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_GT(previous, 2.0 * first) << stem;
        // For a width of 527 the middle must lie within 12 of 263, and the instrument must span
        // more than 175 pixels.
        EXPECT_NEAR((left + right) / 2, last.getWidth() / 2, 12) << stem;
        EXPECT_GT(right - left, last.getWidth() / 3) << stem;
    }
}

TEST(Pictures, PictureToolWritesIdenticalBytesOnEveryRun)
{
    // Serves only as a source of an unused name; the two output folders are siblings derived from
    // it.
    const auto tmp = juce::File::createTempFile("strelo-pictures");
    const auto runA = tmp.getSiblingFile(tmp.getFileNameWithoutExtension() + "-a");
    const auto runB = tmp.getSiblingFile(tmp.getFileNameWithoutExtension() + "-b");
    for (const auto& dir : {runA, runB}) {
        // Both paths are quoted because they may contain spaces. Only standard output is
        // discarded, so the tool's error messages still reach the test log.
        const auto command = juce::String("\"") + STRELO_PICTURE_TOOL + "\" \"" + dir.getFullPathName() + "\" >/dev/null";
        ASSERT_EQ(std::system(command.toRawUTF8()), 0);
    }
    const auto files = runA.findChildFiles(juce::File::findFiles, true, "*.png");
    // Without a minimum count, a tool that wrote nothing would pass, because the comparison loop
    // would have no files to look at.
    ASSERT_GE(files.size(), int(std::size(kPictures)) + 8);
    for (const auto& a : files) {
        // The search includes subfolders, so the counterpart is found by relative path rather than
        // by file name alone.
        const auto b = runB.getChildFile(a.getRelativePathFrom(runA));
        juce::MemoryBlock ma, mb;
        ASSERT_TRUE(a.loadFileAsData(ma));
        ASSERT_TRUE(b.loadFileAsData(mb)) << b.getFullPathName();
        // Compares size and raw bytes, not decoded pixels, so anything that varies between runs,
        // such as a timestamp inside the PNG, fails even if the picture looks the same.
        EXPECT_TRUE(ma == mb) << a.getFileName();
    }
    runA.deleteRecursively();
    runB.deleteRecursively();
}

TEST(Fonts, BuiltInFacesDrawTheDegreeSignAndAccents)
{
    // The non-ASCII samples go through fromUTF8 because juce::String's plain char constructor
    // expects ASCII.
    const juce::String samples[] = {juce::String::fromUTF8("\xc2\xb0"), juce::String::fromUTF8("\xc3\xa9"), "A"};
    for (const auto& font : {StreloFonts::main(), StreloFonts::small(), StreloFonts::bold(12.0f)}) {
        // Guards against a silent fallback to some system font, which could also draw the samples.
        EXPECT_EQ(font.getTypefaceName(), "DejaVu Sans");
        for (const auto& s : samples) {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText(font, s, 0.0f, 0.0f);
            juce::Path outline;
            glyphs.createPath(outline);
            // Outline and width are checked separately, since a glyph can advance the text without
            // drawing anything, as a space does.
            EXPECT_FALSE(outline.isEmpty()) << s;
            EXPECT_GT(font.getStringWidthFloat(s), 0.0f) << s;
        }
    }
    EXPECT_FLOAT_EQ(StreloFonts::main().getHeight(), 14.0f);
    EXPECT_FLOAT_EQ(StreloFonts::small().getHeight(), 7.405f);
}
