#pragma once
// The two text fonts of the GUI, made from the DejaVu Sans typeface built
// into the program, so every machine draws the same letters. Pages, windows
// and the look-and-feel all take their fonts from here.
#include <juce_graphics/juce_graphics.h>

namespace OMVELA::StreloFonts {

constexpr float kMainHeight = 14.0f;
constexpr float kSmallHeight = 7.405f;

juce::Font main();                 // 14 high: texts, menus, combo boxes
juce::Font small();                // 7.405 high: tooltips and small captions
juce::Font regular(float height);  // the text face at any height
juce::Font bold(float height);     // the bold face at any height

} // namespace OMVELA::StreloFonts
