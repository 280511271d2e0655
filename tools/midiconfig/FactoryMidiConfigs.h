#pragma once
#include <string>
#include <vector>

namespace OMVELA::MidiConfig {

// One factory live MIDI configuration: its file name and the bytes of its
// preset file (kind "LMC ", properties and the mapper chunk).
struct FactoryFile {
    std::string fileName;
    std::vector<char> bytes;
};

// The factory configurations, for every instrument with a voice model
// (trumpet, saxophone, trombone) and each controller kind (keyboard,
// keyboard with breath controller, wind controller). Always the same bytes.
std::vector<FactoryFile> buildFactoryMidiConfigs();

} // namespace OMVELA::MidiConfig
