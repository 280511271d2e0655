// Engine message printer (the console itself is services/Console.h).
//
// Every engine text (errors, warnings, information, progress) goes through the
// MessageManager of its context. Categories are bits:
//   1 warning, 2 information, 4 detailed information, 8 error,
//   16 raw text (always printed, no time stamp, no line break added),
//   32 progress text (no time stamp, no line break added).
// Errors (8) and raw texts (16) print at every level; levels 0..3 filter the
// other categories through a mask (0 -> 0, 1 -> 33, 2 -> 35, 3 -> 39).
// Errors go to standard error, everything else to standard output; either
// stream can be handed to a host function through the ConsoleManager.
//
// Wiring by the owning context (all optional):
//   - MessageRoutes::clock gives the time stamp values (seconds, step);
//     without it the stamp reads 0.
//   - MessageRoutes::forward, set in a sub-context, takes a finished text and
//     queues it for the parent's thread (its message ring); it returns true
//     when it took the text. Without it texts go to the console directly.
#ifndef PHERIN_CORE_MESSAGEMANAGER_H
#define PHERIN_CORE_MESSAGEMANAGER_H

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#include "pherin_export.h"
#include "core/CacheLine.h"
#include "services/Console.h"

namespace Pherin {

class Context;

struct MessageRoutes {
    void* owner = nullptr;
    void (*clock)(void* owner, double* seconds, long long* step) = nullptr;
    bool (*forward)(void* owner, int stream, const char* text) = nullptr;
};

class PHERIN_API PHERIN_OWN_LINES MessageManager {
public:
    enum Category : int {
        kWarning = 1,
        kInfo = 2,
        kDetailed = 4,
        kError = 8,
        kRaw = 16,
        kProgress = 32,
    };

    // Size of the per-context capture of standard-error text.
    static constexpr std::size_t kCaptureSize = 8192;
    // Longest text one print produces (longer texts are cut).
    static constexpr std::size_t kMaxText = 8192 + 256;

    explicit MessageManager(Context* ctx) noexcept;
    // Sub-context printer: enabled flag, mask and both levels from the parent.
    MessageManager(const MessageManager& parent, Context* ctx) noexcept;
    MessageManager(const MessageManager&) = delete;
    ~MessageManager();
    MessageManager& operator=(const MessageManager&) = delete;

    void setRoutes(const MessageRoutes& routes) noexcept { routes_ = routes; }
    const MessageRoutes& routes() const noexcept { return routes_; }

    // Prints a formatted text at the category (see the top of this file).
    void print(int category, const char* format, ...) noexcept
        __attribute__((format(printf, 3, 4)));

    // Prints the fixed message of an error code as a warning.
    void warning(int code) noexcept;

    // Unformatted text to stream 1 (standard output) or 2 (standard error).
    void write(int stream, const char* text) noexcept;

    // 0..3 sets level and mask and returns 0; anything else reports error 17
    // through the error manager given (when any) and returns -17, with the
    // level stored and the mask unchanged.
    int setLevel(int level) noexcept;
    int getLevel() const noexcept { return level_; }
    int getMask() const noexcept { return mask_; }
    void setDefaultLevel(int level) noexcept { defaultLevel_ = level; }
    int getDefaultLevel() const noexcept { return defaultLevel_; }
    // Level and mask from the default level (error 17 when it is not 0..3).
    int reset() noexcept;

    void enable() noexcept { enabled_ = true; }
    void disable() noexcept { enabled_ = false; }
    bool isEnabled() const noexcept { return enabled_; }

    // Whether a category passes the current mask.
    bool passes(int category) const noexcept;

    // Standard-error text written by this context since the last clear.
    // Every C API call clears it on entry, so any number of threads may use
    // one context's getters at once: a clear of an empty capture only reads
    // its length, and the text is guarded by a try-lock. Writing and clearing
    // never wait: a text printed while another thread holds the capture goes
    // to the console only, and a clear that finds it held leaves it to the
    // next one. Readers wait for the holder (a copy of at most 8 KB).
    int copyCapturedStdErr(char* out, int size) const noexcept; // returns the length copied
    int capturedCharacter(int i) const noexcept;                // 0 outside the text
    int capturedLength() const noexcept { return static_cast<int>(captureLen_.load(std::memory_order_acquire)); }
    bool hasCapturedStdErr() const noexcept { return capturedLength() > 0; }
    void clearCapturedStdErr() noexcept;
    // The text itself, for a caller no other thread can write the capture beside.
    const char* capturedStdErr() const noexcept { return capture_.data(); }

    // Deferred texts: while on, every finished text waits in a fixed queue
    // (filled without allocating or writing, from any thread; texts that do
    // not fit are counted and dropped) until drainDeferred writes them on
    // the calling thread. The host turns it on off the synthesis thread and
    // drains it there (after each block, or from a timer). Off: the queue's
    // remaining texts are written at once.
    void setDeferred(bool on);
    bool isDeferred() const noexcept { return deferred_.load(std::memory_order_acquire); }
    // Writes the waiting texts in order; answers how many were written.
    int drainDeferred() noexcept;

    // Mask of a level 0..3 (-1 for any other level).
    static int maskForLevel(int level) noexcept;

    Context* context() const noexcept { return context_; }

    // Reports a bad level; the error manager sets this so a bad level can be
    // reported as error 17 without this class knowing the error table.
    void setLevelErrorReporter(int (*fn)(void* owner), void* owner) noexcept
    {
        levelError_ = fn;
        levelErrorOwner_ = owner;
    }

private:
    void emit(int consoleStream, const char* text) noexcept;
    void capture(const char* text) noexcept;
    int reportBadLevel() noexcept;

    Context* context_;
    bool enabled_ = true;
    int mask_ = 33;
    int level_ = 1;
    int defaultLevel_ = 1;
    MessageRoutes routes_{};
    int (*levelError_)(void*) = nullptr;
    void* levelErrorOwner_ = nullptr;
    bool lockCapture() const noexcept { return !captureBusy_.test_and_set(std::memory_order_acquire); }
    void unlockCapture() const noexcept { captureBusy_.clear(std::memory_order_release); }

    struct DeferredQueue;
    bool defer(int consoleStream, const char* text) noexcept;
    std::unique_ptr<DeferredQueue> queue_;
    std::atomic<bool> deferred_{false};

    std::array<char, kCaptureSize> capture_{};
    std::atomic<std::size_t> captureLen_{0};
    mutable std::atomic_flag captureBusy_{};
};

} // namespace Pherin

#endif
