#pragma once
// The GUI's constant tables: colours, page backgrounds, instrument and
// parameter names.
#include <juce_graphics/juce_graphics.h>

namespace OMVELA {

// Three base colours: dark grey, mid grey, acid green.
extern const juce::Colour BASE_COLOURS[3];
// Five families (brown, red, blue, green, grey) of four shades, darkest first;
// entry = shade + 4 x family.
extern const juce::Colour COLOUR_PALETTE[20];
// Colours of the piano roll and the track curves.
extern const juce::Colour PAGE_COLOURS[5];
// Background picture of each page index 0..5, live then riff.
extern const char* const BACKGROUND_IMAGE_NAMES[12];
extern const char* const INSTRUMENT_DISPLAY_NAMES[7];
// Nine short parameter labels for each of the instrument codes 0..2.
extern const char* const PARAMETER_SHORT_NAMES[27];

namespace palette {
constexpr int kFamilies = 5;
constexpr int kShades = 4;
constexpr int kGreyFamily = 4;
constexpr int kFallbackEntry = 17; // grey, shade 1: the colour of anything that has no palette entry
} // namespace palette

// The palette colour of a kit slot (shade 0..3) of an instrument family
// (0..4). A slot or family outside the table is reported and gives grey
// entry 17.
juce::Colour getPaletteColour(int slot, int family);
// The darkest shade of the family numbered like a riff track (0..3).
juce::Colour getFamilyBaseColour(int trackIndex);
// Name of the background picture for a page index and play mode.
const char* backgroundImageName(int pageIndex, bool riffMode);

} // namespace OMVELA
