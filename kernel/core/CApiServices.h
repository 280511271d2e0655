// What the C API keeps besides the contexts: the sound-file settings of the
// engine, the output directory and its clean-up, and small helpers shared by
// the C API files (the context a call acts on, message sending, recording).
#ifndef PHERIN_CORE_CAPISERVICES_H
#define PHERIN_CORE_CAPISERVICES_H

#include <atomic>
#include <string>

#include "pherin.h"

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

// Sets up the output directory (see pherin_initialize); 0, or -1 with a
// report in ctx when the folder cannot be made or used.
PHERIN_API int setUpOutputDirectory(Context* ctx, const char* directory);

// Applies a named-controller message as the recorder's "send message" does:
// the internal names "_internal_clear" and "_internal_end_session" only keep
// the recorder's bookkeeping; any other name is queued and recorded.
PHERIN_API int sendMessage(Context* ctx, const char* name, int n, const double* values);

// Records a model-changing call with the context's call recorder.
PHERIN_API void recordCall(Context* ctx, const char* function);

} // namespace Pherin

#endif
