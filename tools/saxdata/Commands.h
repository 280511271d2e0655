#pragma once

// The saxdata command line:
//   saxdata fit TUBE_PARAMS FITTED_OUT
//   saxdata generate NAME TUBE_PARAMS FITTED VOICING_PARAMS OUT_DIR
//   saxdata validate NAME TUBE_PARAMS VOICING_PARAMS      (the compiled-in data)
// A bad parameter set stops the tool with the value named; nothing is written then,
// and nothing is written when a generated set fails a check. Answers the exit code.

#include <string>
#include <vector>

namespace saxdata {

int runCommand(const std::vector<std::string>& args);

} // namespace saxdata
