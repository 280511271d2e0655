// The progress display of a context: how far a long computation (a timed
// run, a real-time run, a solve) has got. Silent until enabled. Three
// interfaces:
//   1 "command-line": percentages printed through the context's printer;
//   2 "graphical-internal": a window of the optional "progress_bar" plug-in
//     (not shipped: without it the display shows nothing, after one warning);
//   3 "external-application": an outside progress program driven by text
//     lines over two named pipes that the host made (openNamedPipes).
//
// The external program's protocol, engine to program, one command a line:
//   "without_advise" (first line of a connection), "front", "set 0.",
//   "start 0.0 D", "set X" (%.2f), "title T", "advise N", "with_text" /
//   "without_text", "indeterminated" / "determinated", "set_front_pid P",
//   "stop", "back", "text ..." (console text), and "quit" last.
// Every command is written at once and whole, without waiting: when the
// program does not read, commands are dropped and the computation goes on.
// Program to engine: a line holding "change_source_file" and a path between
// double quotes sets the source-file path; any other line holding "stop"
// stops the context's synthesis. A thread of the manager's own reads these
// while the pipes are open.
#pragma once

#include "pherin_export.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace Pherin {

class Context;

class PHERIN_API ProgressBarManager {
public:
    enum Interface : int { kCommandLine = 1, kGraphicalInternal = 2, kExternalApplication = 3 };
    // Longest source-file path the program can send (a longer one is refused).
    static constexpr std::size_t kMaxSourcePath = 4095;

    explicit ProgressBarManager(Context* ctx);
    ~ProgressBarManager();
    ProgressBarManager(const ProgressBarManager&) = delete;
    ProgressBarManager& operator=(const ProgressBarManager&) = delete;

    void enable() noexcept { enabled_.store(true); }
    void disable() noexcept { enabled_.store(false); }
    bool is_enabled() const noexcept { return enabled_.load(); }

    // 1: command line; 2: plug-in window; 3: external program (no pipe is
    // opened or closed); other values change nothing.
    void setInterface(int which) noexcept;
    Interface getInterface() const noexcept;
    // On: the external program (nothing is opened). Off while connected:
    // "quit", both pipes closed, the reader thread stopped.
    void setRemoteness(bool on);
    bool getRemoteness() const noexcept { return remote_.load(); }
    // Connects the external program through two named pipes the host made:
    // the engine writes to the first and reads the second. Refuses what is
    // not a named pipe. 0, or -1 after a report on the context.
    int openNamedPipes(const char* writePath, const char* readPath);

    void start(double duration);
    void set(double value);
    void stop();
    void setTitle(const char* title);
    void advise(int code);
    void setTextView(bool on);
    void setIndeterminateness(bool on);
    void setFrontPID(unsigned pid);

    // Copies the source-file path when it is shorter than size; else
    // leaves the buffer as it is.
    void getSourceFilePath(char* buffer, unsigned size) const;
    std::string sourceFilePath() const;
    std::string title() const;

    // A console writer: the text goes to the external program of the display
    // that took the console's standard output (takeStandardOutput); 0.
    static int outputLine(int descriptor, const char* text);
    // Standard output goes to this display's program from now on, or, with
    // null, no display takes it.
    static void takeStandardOutput(ProgressBarManager* manager);
    // The solver's progress callback: set on the given manager.
    static void set(void* manager, float value);
    // The plug-in's stop callback: stops the given manager's synthesis.
    static void interrupt_waiter_plugin(void* manager);
    // Keyword to interface ("command-line", "graphical-internal",
    // "external-application", any case); 4 for any other word.
    static int lookup(const char* keyword);
    // Interface to keyword; null for other values.
    static const char* lookup(int which);

    // Commands that could not be written (the program did not read).
    unsigned long droppedCommands() const noexcept { return dropped_.load(); }
    Context* context() const noexcept { return context_; }

private:
    struct Plugin;
    // Sends one command to the program (the connection's first line first).
    void send(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Writes only when a connection's first command was sent already.
    void sendIfStream(const char* text);
    void writeText(const char* text, std::size_t n);
    void closePipes(bool sayQuit);
    void readRequests();
    void handleRequest(const char* line, std::size_t n);
    static void release(void* owner);
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Context* context_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> commandLine_{false};
    std::atomic<bool> remote_{false};
    std::atomic<bool> link_{false};

    mutable std::mutex textLock_; // title and source-file path
    std::string title_;
    std::string sourcePath_;

    float lastPercentage_ = 0.0f;
    double duration_ = 0.0;
    std::chrono::steady_clock::time_point started_{};

    std::mutex pipeLock_; // the two descriptors and the reader thread
    int writeFd_ = -1;
    int readFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> streamOpen_{false};
    std::thread reader_;
    std::atomic<unsigned long> dropped_{0};

    Plugin* plugin_;
};

} // namespace Pherin
