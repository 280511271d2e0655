#pragma once
#include <filesystem>

namespace OMVELA::Factory {

// Renders a few notes of every kit (each filled slot alone) and of every
// sound of the factory data, and prints pitch and level. Returns 0 when
// every one sounds in tune (within 10 cents) and clearly above silence.
// everyNote: every note of each sound's range instead of a few.
int checkFactoryContent(const std::filesystem::path& factoryData, bool everyNote);

} // namespace OMVELA::Factory
