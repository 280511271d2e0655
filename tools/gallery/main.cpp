// strelo-gallery OUTDIR: writes every widget of the GUI, offscreen, as PNG
// sheets into OUTDIR.
#include <cstdio>

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Gallery.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloWindows.h"
#include "tools/ToolHelp.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {
// The whole editor of a new instance, as a host would open it.
juce::Image drawEditor()
{
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setPlayConfigDetails(0, 2, 44100.0, 512);
    processor->prepareToPlay(44100.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    editor.reset();
    processor->releaseResources();
    return image;
}
} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: strelo-gallery OUTDIR   (draws the widget gallery and the editor as PNG files)\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    if (argc != 2) {
        std::fputs(usage, stderr);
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
    auto sheets = OMVELA::gallery::drawGallery();
    sheets.push_back({"editor", drawEditor()});
    for (const auto& sheet : sheets) {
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
