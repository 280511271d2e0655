#pragma once

// The saxdata command line:
//   saxdata fit TUBE_PARAMS FITTED_OUT
//   saxdata generate NAME TUBE_PARAMS FITTED VOICING_PARAMS OUT_DIR [TUNED_POSITIONS]
//   saxdata validate NAME TUBE_PARAMS VOICING_PARAMS      (the compiled-in data)
//   saxdata tune NAME PATCH_PARAMS VOICING_PARAMS TABLE_OUT [TUNED_POSITIONS_OUT]
//                                                          (on the compiled-in data)
//   saxdata blend VOICING_PARAMS BASE_POSITIONS CALIBRATED_POSITIONS POSITIONS_OUT --zetas Z,...
//                 [--keep Z:NOTES]...                      (Blend.h)
// A bad parameter set stops the tool with the value named; nothing is written then,
// and nothing is written when a generated set fails a check. Answers the exit code.

#include <string>
#include <vector>

namespace saxdata {

int runCommand(const std::vector<std::string>& args);

} // namespace saxdata
