/*
 * Finds the embedded typefaces by file name and makes fonts of the wanted height from them. Each
 * face is loaded on first use and kept in a function-local static.
 */
#include "Juce/StreloFonts.h"

#include <cstring>

#include "Juce/Embedded.h"

namespace OMVELA::StreloFonts {

namespace {

// The table ends at an entry with a null name; an unlisted file name gives null.
juce::Typeface::Ptr loadFace(const char* fileName)
{
    for (const auto* f = embedded::fonts; f->name != nullptr; ++f)
        if (std::strcmp(f->name, fileName) == 0)
            return juce::Typeface::createSystemTypefaceFor(f->data, f->size);
    return nullptr;
}

// Decoded once; JUCE keeps typefaces alive by reference count.
juce::Typeface::Ptr regularFace()
{
    static const juce::Typeface::Ptr face = loadFace("DejaVuSans.ttf");
    return face;
}

juce::Typeface::Ptr boldFace()
{
    static const juce::Typeface::Ptr face = loadFace("DejaVuSans-Bold.ttf");
    return face;
}

juce::Font fontOf(const juce::Typeface::Ptr& face, float height)
{
    // Without the face the text still appears, in JUCE's default font at the same height.
    if (face == nullptr)
        return juce::Font(height);
    return juce::Font(face).withHeight(height);
}

} // namespace

juce::Font main() { return fontOf(regularFace(), kMainHeight); }
juce::Font small() { return fontOf(regularFace(), kSmallHeight); }
juce::Font regular(float height) { return fontOf(regularFace(), height); }
juce::Font bold(float height) { return fontOf(boldFace(), height); }

} // namespace OMVELA::StreloFonts
