#pragma once
#include <atomic>
#include <cstdio>
#include <string>

namespace OMVELA {

// Where the sound side's message boxes go. The plug-in installs a reporter
// that shows them asynchronously on the message thread; tests install one
// that records them. Without a reporter the text goes to standard error.
class MessageReporter {
public:
    virtual ~MessageReporter() = default;
    virtual void showMessage(const std::string& title, const std::string& text) = 0;
};

inline std::atomic<MessageReporter*>& messageReporterSlot()
{
    static std::atomic<MessageReporter*> slot{nullptr};
    return slot;
}

// Installs the reporter (not owned); returns the previous one. Pass nullptr to remove.
inline MessageReporter* setMessageReporter(MessageReporter* reporter)
{
    return messageReporterSlot().exchange(reporter);
}

// An observer of the reports made on the calling thread, besides the
// reporter (not owned; null when none): the render host watches what
// reading its inputs reports, without replacing the process's reporter.
inline MessageReporter*& threadReportObserver()
{
    thread_local MessageReporter* observer = nullptr;
    return observer;
}

inline void reportMessage(const std::string& title, const std::string& text)
{
    if (MessageReporter* o = threadReportObserver())
        o->showMessage(title, text);
    if (MessageReporter* r = messageReporterSlot().load())
        r->showMessage(title, text);
    else
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

} // namespace OMVELA
