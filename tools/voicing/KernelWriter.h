#pragma once
// Writes the reflection kernels as a data file and as the compiled-in table.

#include <string>

#include "ReflectionKernel.h"

namespace voicing {

// Writes <dataDir>/lipvalve_kernels.txt and <sourceFile> (the C++ table).
// Returns an empty string on success, else the error.
std::string write_kernels(const KernelShape& shape, const std::string& dataDir, const std::string& sourceFile);

} // namespace voicing
