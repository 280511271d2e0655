// strelo-pictures OUTDIR: draws the GUI's pictures and writes them as PNG
// files into OUTDIR/pictures (named pictures) and OUTDIR/builtin (the wheel
// strip and the slider capsule). Two runs write identical bytes.
#include <cstdio>

#include <juce_events/juce_events.h>

#include "PictureArt.h"
#include "tools/ToolHelp.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: strelo-pictures OUTDIR   (the shipped set lives in data/gui)\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    if (argc != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    int written = 0;
    for (const auto& p : OMVELA::pictures::drawAll()) {
        const auto dir = root.getChildFile(p.builtIn ? "builtin" : "pictures");
        if (!dir.createDirectory()) {
            std::fprintf(stderr, "strelo-pictures: cannot create %s\n", dir.getFullPathName().toRawUTF8());
            return 1;
        }
        const auto bytes = OMVELA::pictures::encodePng(p.image);
        const auto file = dir.getChildFile(p.fileName);
        if (bytes.isEmpty() || !file.replaceWithData(bytes.getData(), bytes.getSize())) {
            std::fprintf(stderr, "strelo-pictures: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        ++written;
    }
    std::printf("strelo-pictures: %d pictures in %s\n", written, root.getFullPathName().toRawUTF8());
    return 0;
}
