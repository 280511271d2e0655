#pragma once
// Pictures built into the program, found by file name in any case
// ("FOND_MAIN.png" finds "fond_main.PNG"). An invalid juce::Image means
// "no picture": callers draw nothing in its place.
#include <cstdint>

#include <juce_graphics/juce_graphics.h>

namespace OMVELA {

struct PngResource {
    const unsigned char* data = nullptr; // inside the program, never freed
    std::uint32_t size = 0;
};

// Looks a picture up by name; false when there is none.
bool findPngResource(PngResource& result, const juce::String& name);
// Decodes a picture; a fresh image on every call. A missing picture gives an
// invalid image silently; one that cannot be decoded is also reported.
juce::Image loadPngResource(const juce::String& name);
// The same picture decoded once and shared by every owner.
juce::Image sharedPngResource(const juce::String& name);
// Decodes PNG bytes; an undecodable block is reported and gives an invalid image.
juce::Image decodePicture(const void* data, std::size_t size, const char* what);

// The built-in strips that are not named pictures: "wheel_strip.png" (21 x 5248)
// and "slider_capsule.png" (73 x 15). Decoded once.
juce::Image builtInPicture(const juce::String& name);

// Names of every built-in picture, in table order.
juce::StringArray pngResourceNames();

} // namespace OMVELA
