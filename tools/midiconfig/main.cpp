// strelo-midiconfig: writes the factory live MIDI configurations into a
// folder (the repository's data/save/LiveMidiConfig/Factory):
//   strelo-midiconfig <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FactoryMidiConfigs.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: strelo-midiconfig <output folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    int written = 0;
    for (const auto& file : OMVELA::MidiConfig::buildFactoryMidiConfigs()) {
        std::ofstream out(folder / file.fileName, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / file.fileName).c_str());
            return 1;
        }
        ++written;
    }
    std::printf("%d configurations written to %s\n", written, folder.c_str());
    return written > 0 ? 0 : 1;
}
