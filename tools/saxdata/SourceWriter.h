#pragma once

// Writes tube and voicing data as generated C++ sources (six significant digits
// per value, fixed order) and files atomically: everything is computed and
// checked before the first byte reaches the output folder.

#include "TubeData.h"
#include "Voicing.h"

#include <string>
#include <utility>
#include <vector>

namespace saxdata {

// "classic" -> "Classic": the prefix of generated file and function names.
std::string capitalised(const std::string& name);

std::string tubeSource(const std::string& name, const TubeData& data);
std::string voicingSource(const std::string& name, const VoicingData& data);

// Writes each (path, text) to path.tmp, then renames all of them; throws on failure
// and removes what it wrote.
void writeFilesAtomically(const std::vector<std::pair<std::string, std::string>>& files);

} // namespace saxdata
