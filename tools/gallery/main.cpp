// strelo-gallery OUTDIR: writes every widget of the GUI, offscreen, as PNG
// sheets into OUTDIR.
#include <cstdio>

#include "Gallery.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloWindows.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: strelo-gallery OUTDIR\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const OMVELA::StreloLookAndFeelUser lookAndFeel;
    OMVELA::StreloDialogWindow::setTestMode(true, nullptr); // windows drawn off the desktop
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    if (!dir.createDirectory()) {
        std::fprintf(stderr, "strelo-gallery: cannot create %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    for (const auto& sheet : OMVELA::gallery::drawGallery()) {
        const auto file = dir.getChildFile(sheet.name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(sheet.image, out)) {
            std::fprintf(stderr, "strelo-gallery: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf("%s\n", file.getFullPathName().toRawUTF8());
    }
    OMVELA::StreloDialogWindow::setTestMode(false, nullptr);
    return 0;
}
