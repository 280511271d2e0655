#pragma once
// Words for the result codes of the file layer, preset files, preset
// libraries and the export files, for messages that would otherwise show a
// bare number ("error -110").
#include <cstdint>
#include <string>

namespace OMVELA {

// What a code says, in a few words ("the preset file is cut short or
// damaged"); some codes are shared by two layers, and their words cover
// both. Unknown codes: "unknown error".
const char* resultText(int32_t code);

// "<words> (error <code>)".
std::string resultWithCode(int32_t code);

} // namespace OMVELA
