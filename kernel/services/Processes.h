// Outside programs the engine starts (the mesh viewer, the remote plotter)
// and the shell commands a host runs through it. Process-wide (ProcessMgr).
//
// A program is started from an argument array, never through a shell: its
// path is an absolute one, or a plain name found in an absolute folder of
// PATH; nothing is started (and nothing recorded) when it cannot be found.
// The child starts with the default scheduler and signal handling, an empty
// signal mask, standard input from /dev/null and none of the engine's other
// descriptors. Children are watched through process descriptors: one marked
// "terminate on clear" is ended by the next pherin_clear, pherin_new or
// pherin_destroy_context of any context (SIGTERM, then after 1 s SIGKILL);
// the others run on. Every child is reaped as soon as it ends (a watcher
// thread, started with the first child), so none is left a zombie.
#pragma once

#include "pherin_export.h"

#include <sys/types.h>

namespace Pherin {

class Context;

class PHERIN_API ProcessManager {
public:
    ProcessManager();
    ~ProcessManager();
    ProcessManager(const ProcessManager&) = delete;
    ProcessManager& operator=(const ProcessManager&) = delete;

    // Starts application with the arguments (a null-terminated list, or
    // null for none). The child's process id, or -1 after a report ("could
    // not launch process %s") in the current context.
    pid_t launch(const char* application, const char* const* arguments, bool terminateOnClear);
    // The same with one argument (null: none).
    pid_t launch(const char* application, const char* argument, bool terminateOnClear);

    // The mesh viewer (PHERIN_MESH_VIEWER, else "gmsh") showing a file,
    // given to it as one absolute path; ended on clear. -1 after a report.
    pid_t launchViewer(const char* file);
    // The remote plotter (PHERIN_PLOTTER); left running. -1 after a report.
    pid_t launchPlotter();
    static const char* meshViewer() noexcept;
    static const char* plotter() noexcept;

    // Ends every child marked to end on clear, and waits (at most about 2 s)
    // until each is reaped.
    void clear();

    // The alternative shell needs the "spawner" program, which this engine
    // does not ship: with it on, launch reports "could not find spawner in
    // resources" and starts nothing.
    void useAlternativeShell() noexcept;
    void dontUseAlternativeShell() noexcept;
    bool usingAlternativeShell() const noexcept;
    int alternative_fork(const char* command);
    void lastProcessToFront() noexcept {}

    // Whether the last child started still runs.
    bool isLastProcessRunning() const;
    // Whether a child of the engine (by id) still runs.
    bool isRunning(pid_t pid) const;
    // Children not yet reaped.
    int children() const;

    // The engine's version text: the "process" plug-in's answer when it is
    // installed, else the library's own. 0, or -1 (null buffer, or too small).
    int getVersion(char* buffer, unsigned size);
    // Where an application is: the "process" plug-in's answer when it is
    // installed, else an absolute name as it is or the first absolute folder
    // of PATH that holds it. 0, or -1 (not found, or the buffer too small).
    int findApplication(const char* name, const char* bundle, char* buffer, unsigned size);
    // The "process" plug-in's search in the engine's own resources; -1 without it.
    int findApplicationInResources(const char* name, char* buffer, unsigned size);

    struct State;

private:
    static State& state();
};

PHERIN_API extern ProcessManager ProcessMgr;

// Runs a command through the system shell (/bin/sh -c). A command holding
// '&' outside a quoted part (quotes are two single quotes in a row) is left
// to run and nothing is read back; otherwise its standard output is read
// line by line (1,023 characters at most a piece) and printed on ctx as raw
// text. 0, or -1 after a report (null command, the shell could not start).
PHERIN_API int runShellCommand(Context* ctx, const char* command);

} // namespace Pherin
