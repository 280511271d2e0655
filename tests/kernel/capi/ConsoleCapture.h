// Collects what the engine writes to its two console streams.
#pragma once

#include <string>

#include "core/MessageManager.h"

namespace k2test {

struct ConsoleCapture {
    static inline std::string out;
    static inline std::string err;

    ConsoleCapture()
    {
        out.clear();
        err.clear();
        Pherin::ConsoleMgr.setStdOutRedirector([](const char* t) { out += t; });
        Pherin::ConsoleMgr.setStdErrRedirector([](const char* t) { err += t; });
    }
    ~ConsoleCapture()
    {
        Pherin::ConsoleMgr.setStdOutRedirector(nullptr);
        Pherin::ConsoleMgr.setStdErrRedirector(nullptr);
        Pherin::ConsoleMgr.setAlternativeCR(false);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
};

} // namespace k2test
