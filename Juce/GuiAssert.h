#pragma once
// Assertions of the GUI: a failed check is reported (expression, source,
// line) and counted, and the program goes on. GUI code never stops the
// program for a drawing or look-up fault.
#include <string>

namespace OMVELA::gui {

struct AssertReport {
    std::string expression;
    std::string file;
    int line = 0;
};

void reportAssertion(const char* expression, const char* file, int line);
// How many assertions failed since the program started, and the last one.
int assertionCount();
AssertReport lastAssertion();

} // namespace OMVELA::gui

#define STRELO_GUI_CHECK(expr, file, line) \
    ((expr) ? true : (::OMVELA::gui::reportAssertion(#expr, file, line), false))
