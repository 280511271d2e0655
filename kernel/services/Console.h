// The engine's console: the two streams (standard output and standard error)
// through which every engine text leaves the engine. Process-wide (ConsoleMgr).
//
// A stream hands its text to a writer line by line:
//   - by default the writer prints to the process's own stream;
//   - a host may install a function of its own (setStdOutRedirector);
//   - with no writer at all the stream keeps (captures) its text in memory
//     until the host reads and clears it (captureStdOut).
// Text is assembled per thread: each thread's unfinished line waits in a line
// buffer of its own until a line end arrives, so lines printed by several
// threads at once never mix, and the writer is called with whole lines (and
// whatever followed the last line end of the same write). Within one write a
// run of line ends (CR LF, LF CR, empty lines) gives one line end; with the
// alternative convention every line end is written CR LF.
//
// Writing to a writer neither allocates nor locks (the line buffers are a
// fixed pool, claimed without waiting; a thread that finds none free hands its
// text over at once). Capturing appends to one growing buffer under a lock.
#pragma once

#include "pherin_export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace Pherin {

// Host function that receives the text of one console stream (the C API's
// shape of a writer).
using ConsoleRedirector = void (*)(const char* text);
// A stream's writer: stream id (1 standard output, 2 standard error, or a
// plug-in console's number) and the text; the result is ignored.
using ConsoleWriter = int (*)(int streamId, const char* text);

class PHERIN_API ConsoleManager {
public:
    enum StreamDescriptor : int { kStdOut = 0, kStdErr = 1 };

    // Longest text handed to a writer in one call: a longer line is handed
    // over in pieces of this size.
    static constexpr std::size_t kLineSize = 4096;
    // Line buffers shared by all threads (one is held while a thread has an
    // unfinished line).
    static constexpr int kLineBuffers = 16;

    constexpr ConsoleManager() noexcept = default;
    // Hands every thread's unfinished line to its writer (the library is
    // unloading); everything else stays as it is, for texts printed later.
    ~ConsoleManager();
    ConsoleManager(const ConsoleManager&) = delete;
    ConsoleManager& operator=(const ConsoleManager&) = delete;

    // Prints the text verbatim to the process's standard output (stream id 1)
    // or standard error (2); any other id prints nothing. The number of
    // characters printed.
    static int std_writer(int streamId, const char* text) noexcept;

    // Appends text to stream d (kStdOut or kStdErr; other values are ignored)
    // and delivers what is complete.
    void write(int d, const char* text) noexcept;

    // Hands this thread's unfinished line of the stream to its writer, then
    // flushes the process's stream and asks the host for a refresh (the flush
    // hook). Other values of d do nothing.
    void flush(int d) noexcept;
    void flushStdOut() noexcept { flush(kStdOut); }
    void flushStdErr() noexcept { flush(kStdErr); }

    // A host function receives every text of the stream; null: back to the
    // process's stream.
    void setStdOutRedirector(ConsoleRedirector fn) noexcept { setRedirector(kStdOut, fn); }
    void setStdErrRedirector(ConsoleRedirector fn) noexcept { setRedirector(kStdErr, fn); }
    void setRedirector(int d, ConsoleRedirector fn) noexcept;
    // The host function installed on the stream (null when the stream goes
    // elsewhere).
    ConsoleRedirector getStdOutRedirector() const noexcept { return getRedirector(kStdOut); }
    ConsoleRedirector getStdErrRedirector() const noexcept { return getRedirector(kStdErr); }
    ConsoleRedirector getRedirector(int d) const noexcept;

    // Any writer of the stream's own shape (a plug-in console, the progress
    // display); null: the stream captures its text.
    void setWriter(int d, ConsoleWriter writer) noexcept;
    ConsoleWriter getWriter(int d) const noexcept;
    // The stream keeps its text from now on.
    void captureStdOut() noexcept { setWriter(kStdOut, nullptr); }
    void captureStdErr() noexcept { setWriter(kStdErr, nullptr); }
    // Back to the default: the process's own stream.
    void start(int d) noexcept;

    // Where a stream's text goes, saved and put back by a caller that takes
    // the stream for a while.
    struct Route {
        ConsoleWriter writer = nullptr;
        ConsoleRedirector host = nullptr;
    };
    Route route(int d) const noexcept;
    void setRoute(int d, const Route& r) noexcept;

    // Captured text of a stream: copies up to size - 1 characters and a
    // terminator, answers the whole captured length (0 for a bad stream).
    int copyCaptured(int d, char* out, int size) const noexcept;
    std::string captured(int d) const;
    int capturedLength(int d) const noexcept;
    void clearCaptured(int d) noexcept;

    // Alternative line ends: every line end is written CR LF.
    void setAlternativeCR(bool on) noexcept { altCR_.store(on, std::memory_order_relaxed); }
    bool getAlternativeCR() const noexcept { return altCR_.load(std::memory_order_relaxed); }

    // Called by every flush (the engine asks its host for a refresh there).
    void setFlushHook(void (*hook)()) noexcept { flushHook_.store(hook); }

    // Announces a plug-in console with the given title through the optional
    // "apple_event" plug-in; answers -1 (no console record is kept). Each call
    // takes the next console number.
    int open(const char* title) noexcept;
    int nextConsole() const noexcept { return nextConsole_.load(); }
    // Standard output goes to the "apple_event" plug-in's console writer; when
    // the plug-in or its function is missing (reported), it is captured.
    void redirectStdOut() noexcept;
    // Forgets a writer that lives in a plug-in (the plug-ins are being
    // unloaded): such a stream captures from then on.
    void releasePluginWriters() noexcept;

    // Reads the descriptor line by line (511 characters at most a piece) into
    // stream d until its end, then calls closer (when any) with the stream id
    // and 0. The shape of a thread's routine; nothing in the engine starts it.
    int redirector(int descriptor, int d, int (*closer)(int, int) = nullptr) noexcept;

private:
    struct Stream {
        std::atomic<ConsoleWriter> writer{&std_writer};
        std::atomic<ConsoleRedirector> host{nullptr};
        std::atomic<bool> pluginWriter{false};
        int streamId = 1;
        // Capture (no writer): one buffer, grown by doubling, never freed.
        mutable std::mutex captureLock;
        char* capture = nullptr;
        std::size_t captureLength = 0;
        std::size_t captureCapacity = 0;
        constexpr explicit Stream(int id) noexcept : streamId(id) {}
    };
    struct LineBuffer {
        std::atomic<std::uintptr_t> owner{0}; // the thread whose unfinished line it holds
        int stream = 0;
        std::size_t length = 0;
        bool busy = false; // its text is with the writer (which may write again)
        char text[kLineSize + 4] = {};
    };

    static int hostStdOut(int, const char* text) noexcept;
    static int hostStdErr(int, const char* text) noexcept;
    LineBuffer* claim(int d, std::uintptr_t self) noexcept;
    void appendCaptured(Stream& s, const char* text) noexcept;

    Stream streams_[2]{Stream(1), Stream(2)};
    LineBuffer lines_[kLineBuffers]{};
    std::atomic<bool> altCR_{false};
    std::atomic<int> nextConsole_{1};
    std::atomic<void (*)()> flushHook_{nullptr};
};

PHERIN_API extern ConsoleManager ConsoleMgr;

} // namespace Pherin
