// strelo-midiconfig: writes the factory live MIDI configurations into a
// folder (the repository's data/save/LiveMidiConfig/Factory):
//   strelo-midiconfig <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FactoryMidiConfigs.h"
#include "tools/ToolHelp.h"

int main(int argc, char** argv)
{
    const char* const usage = "usage: strelo-midiconfig <output folder>   (writes the factory live MIDI configurations)\n";
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(usage);
    if (argc != 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    // The error_code overload reports failure without throwing; a folder that could not be made
    // shows up when the first file fails to open.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int written = 0;
    for (const auto& file : OMVELA::MidiConfig::buildFactoryMidiConfigs()) {
        // Binary mode keeps newline bytes untranslated, so the file holds the bytes as built.
        std::ofstream out(folder / file.fileName, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        // Catches a failed open too, since writing to such a stream leaves it failed. Files
        // written earlier stay in place.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / file.fileName).c_str());
            return 1;
        }
        ++written;
    }
    std::printf("%d configurations written to %s\n", written, folder.c_str());
    // An empty list of configurations counts as failure.
    return written > 0 ? 0 : 1;
}
