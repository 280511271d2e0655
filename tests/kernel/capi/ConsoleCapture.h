// Collects what the engine writes to its two console streams. Reading
// either hands the calling thread's unfinished line over first, so a test
// sees every character written, line end or not.
#pragma once

#include <string>

#include "core/MessageManager.h"

namespace k2test {

struct ConsoleCapture {
    static inline std::string outText;
    static inline std::string errText;

    ConsoleCapture()
    {
        outText.clear();
        errText.clear();
        Pherin::ConsoleMgr.setStdOutRedirector([](const char* t) { outText += t; });
        Pherin::ConsoleMgr.setStdErrRedirector([](const char* t) { errText += t; });
    }
    ~ConsoleCapture()
    {
        Pherin::ConsoleMgr.flushStdOut();
        Pherin::ConsoleMgr.flushStdErr();
        Pherin::ConsoleMgr.setStdOutRedirector(nullptr);
        Pherin::ConsoleMgr.setStdErrRedirector(nullptr);
        Pherin::ConsoleMgr.setAlternativeCR(false);
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    static const std::string& out()
    {
        Pherin::ConsoleMgr.flushStdOut();
        return outText;
    }
    static const std::string& err()
    {
        Pherin::ConsoleMgr.flushStdErr();
        return errText;
    }
    static void clearOut()
    {
        Pherin::ConsoleMgr.flushStdOut();
        outText.clear();
    }
    static void clearErr()
    {
        Pherin::ConsoleMgr.flushStdErr();
        errText.clear();
    }
};

} // namespace k2test
