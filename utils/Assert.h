#pragma once
// Assertions that stay active in every build: a failed check names the
// expression, the source file and the line, then stops the program.

namespace OMVELA
{
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line);
}

#define STRELO_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::OMVELA::assertionFailed(#expr, __FILE__, __LINE__))
