// What the C API keeps besides the contexts: the sound-file settings of the
// engine, the output directory and its clean-up, and small helpers shared by
// the C API files (the context a call acts on, message sending, recording).
#ifndef PHERIN_CORE_CAPISERVICES_H
#define PHERIN_CORE_CAPISERVICES_H

#include <atomic>
#include <exception>
#include <string>

#include "pherin.h"
#include "services/Scripts.h"

namespace Pherin {

class Context;

// Settings of the sound files the engine writes (process-wide).
struct AudioSettings {
    std::atomic<int> bitDepth{24};
    std::atomic<bool> autoNormalise{true};
};
PHERIN_API AudioSettings& audioSettings() noexcept;

// The folder for sound files written by the engine ("./sound" by default).
PHERIN_API std::string soundDirectory();
PHERIN_API void setSoundDirectory(const std::string& dir);

// Deletes the regular files whose name begins with "pherin" from dir (never
// following symbolic links, never changing the working directory); answers
// the number deleted, or -1 when dir cannot be listed.
PHERIN_API int cleanEngineFiles(const std::string& dir) noexcept;

// The output directory set up for the engine's files (empty when none is).
PHERIN_API std::string outputDirectory();

// Sets up the output directory (see pherin_initialize); 0, or -1 with a
// report in ctx when the folder cannot be made or used.
PHERIN_API int setUpOutputDirectory(Context* ctx, const char* directory);

// The bookkeeping that starts every recorded message: "_internal_clear" moves
// the recorder's elapsed-time mark back to sample 0; any other name clears the
// last error (when clearError is set) and, while recording, records the
// synthesis time elapsed since the last recorded message as one "pherin_run"
// ("_internal_end_session" records nothing). Answers whether the message is
// to be queued (false for the two internal names).
PHERIN_API bool startMessage(Context* ctx, const char* name, bool clearError);

// Queues a named-controller message as pherin_send_message does and records
// it, without clearing the last error (pherin_message calls it from any
// thread while recording); answers the context's last error (0 for
// "_internal_clear").
PHERIN_API int sendMessage(Context* ctx, const char* name, int n, const double* values);

// Whether h is a live entity of ctx's model: registered with ctx, with one of
// its sub-contexts or, when ctx is a sub-context (a worker's), with its
// parent and the parent's other groups. Never reads the entity itself, so a
// freed or foreign pointer is answered safely.
PHERIN_API bool liveHandle(const Context* ctx, const Root* h) noexcept;

// The call recorder of a context (null for none).
PHERIN_API ScriptManager* recorderOf(Context* ctx) noexcept;

// Records a call with the context's call recorder: its C API name, the handle
// it made (or null) and its arguments in the order and kinds of its catalogue
// format. With recording off this costs one relaxed load.
template <class... V> void recordCall(Context* ctx, const char* function, const void* result, V... values)
{
    if (ScriptManager* s = recorderOf(ctx))
        s->push(function, result, values...);
}

// A copy of an argument record taken before a call converts its values, so
// that the recording shows them as the caller gave them; nothing is copied
// while the context does not record. The copy shares strings and nested
// records with the original.
class PHERIN_API RecordSnapshot {
public:
    RecordSnapshot(Context* ctx, const _Pherin_Arguments* args);
    ~RecordSnapshot();
    RecordSnapshot(const RecordSnapshot&) = delete;
    RecordSnapshot& operator=(const RecordSnapshot&) = delete;
    _Pherin_Arguments* get() const { return copy_ != nullptr ? copy_ : original_; }

private:
    _Pherin_Arguments* original_;
    _Pherin_Arguments* copy_ = nullptr;
};

// Reports an exception that reached the C API as an engine error of ctx
// (allocation failure: -1 "Could not allocate for session"; anything else:
// error 71); answers the code, -1 without a context.
PHERIN_API int reportException(Context* ctx, std::exception_ptr e) noexcept;

// Runs body (answering an int) so that no exception leaves the C API.
template <class Body> int guarded(Context* ctx, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return reportException(ctx, std::current_exception());
    }
}

} // namespace Pherin

#endif
