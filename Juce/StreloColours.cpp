/*
 * Holds the GUI's fixed colours and names, with lookups that turn a slot and family, or a page and
 * mode, into a table entry. The lookups replace a bad index with a fallback, whereas reading the
 * arrays directly has no such guard.
 */
#include "Juce/StreloColours.h"

#include "Juce/GuiAssert.h"

namespace OMVELA {

const juce::Colour BASE_COLOURS[3] = {juce::Colour(45, 45, 45), juce::Colour(178, 178, 178),
                                      juce::Colour(225, 250, 97)};

// Five families of four shades, one family to a row, running from dark to light.
const juce::Colour COLOUR_PALETTE[20] = {
    juce::Colour(102, 61, 14),  juce::Colour(223, 123, 29), juce::Colour(249, 181, 96),  juce::Colour(253, 222, 184),
    juce::Colour(103, 0, 1),    juce::Colour(224, 28, 42),  juce::Colour(251, 97, 97),   juce::Colour(255, 169, 170),
    juce::Colour(10, 68, 92),   juce::Colour(37, 142, 163), juce::Colour(113, 198, 235), juce::Colour(192, 229, 247),
    juce::Colour(86, 103, 1),   juce::Colour(193, 197, 25), juce::Colour(225, 250, 97),  juce::Colour(242, 253, 185),
    juce::Colour(51, 51, 51),   juce::Colour(111, 111, 111), juce::Colour(178, 178, 178), juce::Colour(218, 218, 218)};

const juce::Colour PAGE_COLOURS[5] = {juce::Colour(255, 255, 255), juce::Colour(170, 170, 150),
                                      juce::Colour(229, 119, 42), juce::Colour(160, 154, 140),
                                      juce::Colour(180, 175, 140)};

// Two entries per page, the riff mode one second.
const char* const BACKGROUND_IMAGE_NAMES[12] = {
    "FOND_MAIN.png",          "FOND_RIFF2.png",          "FOND_CONFIG.png",    "FOND_CONFIG.png",
    "FOND_SPACIALISATION.png", "FOND_SPACIALISATION.png", "FOND_HARMONY.png",   "FOND_RIFF4.png",
    "FOND_MIDI_CTRL.png",     "",                        "FOND_MAIN.png",      ""};

const char* const INSTRUMENT_DISPLAY_NAMES[7] = {"Trumpet", "Saxophone", "Trombone", "Oboe",
                                                 "Clarinet", "Basson",    "Flute"};

// Three rows of nine; the middle row differs from the others in its eighth name.
const char* const PARAMETER_SHORT_NAMES[27] = {
    "ATT", "PRS", "PTCH", "TMBR", "NOIS", "VIBR", "V.FRQ", "MUTE", "VOL",
    "ATT", "PRS", "PTCH", "TMBR", "NOIS", "VIBR", "V.FRQ", "GRWL", "VOL",
    "ATT", "PRS", "PTCH", "TMBR", "NOIS", "VIBR", "V.FRQ", "MUTE", "VOL"};

juce::Colour getPaletteColour(int slot, int family)
{
    // Both checks run before the test, so one bad index does not keep the other from being
    // checked.
    const bool slotOk = STRELO_GUI_CHECK((slot >= 0) && (slot < 4), "juce/colours", 67);
    const bool familyOk = STRELO_GUI_CHECK((family >= 0) && (family < 5), "juce/colours", 68);
    if (!slotOk || !familyOk)
        return COLOUR_PALETTE[palette::kFallbackEntry];
    // With four shades to a family, slot 2 of family 1 is entry 6, which is 251, 97, 97.
    return COLOUR_PALETTE[slot + palette::kShades * family];
}

juce::Colour getFamilyBaseColour(int trackIndex)
{
    // Slot 0 is the family's darkest shade; a bad index gets the palette's fallback.
    return getPaletteColour(0, trackIndex);
}

const char* backgroundImageName(int pageIndex, bool riffMode)
{
    // A bad page becomes page 0 but keeps its mode: page 3 in riff mode reads entry 7, page -1 in
    // riff mode entry 1.
    if (pageIndex < 0 || pageIndex > 5)
        pageIndex = 0;
    return BACKGROUND_IMAGE_NAMES[2 * pageIndex + (riffMode ? 1 : 0)];
}

} // namespace OMVELA
