#pragma once
// The whole X screen as an image (ImageMagick's import), or an invalid image.
#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA::test {

inline juce::Image screenshot()
{
    const auto file = juce::File::createTempFile(".png");
    const auto command = "import -window root " + file.getFullPathName().quoted() + " 2>/dev/null";
    if (std::system(command.toRawUTF8()) != 0)
        return {};
    auto image = juce::ImageFileFormat::loadFrom(file);
    file.deleteFile();
    return image;
}

} // namespace OMVELA::test
