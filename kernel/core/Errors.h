// Engine error codes and the per-context error latch.
//
// Codes 1..136 and -2 have fixed texts (errorText). A failing report stops any
// running synthesis of the context (through the stop hook that the context
// installs), prints the text on standard error through the context's
// MessageManager, and latches -|code| as the context's last error until the
// next clearLastError (most C API calls clear it on entry).
#ifndef PHERIN_CORE_ERRORS_H
#define PHERIN_CORE_ERRORS_H

#include <array>
#include <atomic>

#include "pherin_export.h"
#include "core/CacheLine.h"

namespace Pherin {

class Context;
class MessageManager;

// Named codes the core uses most.
enum ErrorCode : int {
    kErrUserStop = -2,
    kErrArrayIndex = 6,
    kErrBadControllerDimension = 11,
    kErrBadMessageLevel = 17,
    kErrNotImplementedYet = 125,
    kErrControllerUnavailable = 52,
    kErrEmptyArgument = 56,
    kErrInternal = 71,
    kErrInvalidArguments = 79,
    kErrInvalidArgumentType = 80,
    kErrBitDepth = 81,
    kErrElementNotInMesh = 82,
    kErrInfoField = 83,
    kErrSetInfoField = 84,
    kErrInvalidDimension = 85,
    kErrNodeIndex = 86,
    kErrObjectUnavailable = 96,
    kErrUnknownInfoSelector = 117,
    kErrModeNumber = 126,
    kErrPointNumber = 127,
    kErrWrongArgumentCount = 132,
    kErrDeadHandle = 133,
    kErrPrecisionNotFirst = 135,
    kErrInvalidExpression = 136,
};

// Default text of codes without their own message.
inline constexpr const char* kUnwrittenErrorText = "<this error message has not yet been written>";

// The fixed text of a code: -2, 1..136; the default text for any other code
// (and for 29, 100 and 134). Never null.
PHERIN_API const char* errorText(int code) noexcept;

class PHERIN_API PHERIN_OWN_LINES ErrorManager {
public:
    static constexpr int kDetailSize = 8192;

    // printer: the context's message manager (constructed before this one).
    ErrorManager(Context* ctx, MessageManager& printer) noexcept;
    ErrorManager(const ErrorManager&) = delete;
    ErrorManager& operator=(const ErrorManager&) = delete;

    // Called first by every report (the context's SynthesisManager::stop).
    void setStopHook(void (*stop)(void* owner), void* owner) noexcept
    {
        stop_ = stop;
        stopOwner_ = owner;
    }

    // Reports the code's fixed text; returns and latches -|code|.
    int error(int code, int line = 0, const char* file = nullptr) noexcept;
    // When code is not -1, reports it as above; then prints the formatted
    // detail (cut at 8,191 characters). Latches and returns -|code|.
    int error(int code, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));

    static const char* getErrorMessage(int code) noexcept { return errorText(code); }

    int getLastError() const noexcept { return last_.load(std::memory_order_relaxed); }
    bool hasError() const noexcept { return getLastError() != 0; }
    void setLastError(int value) noexcept { last_.store(value, std::memory_order_relaxed); }
    // Last error 0 and the captured standard-error text emptied.
    void clearLastError() noexcept;

    // The text of the last formatted detail (empty when none).
    const char* detail() const noexcept { return detail_.data(); }

    MessageManager& printer() noexcept { return printer_; }
    Context* context() const noexcept { return context_; }

private:
    void stopSynthesis() noexcept;
    void printCode(int code) noexcept;

    Context* context_;
    MessageManager& printer_;
    std::array<char, kDetailSize> detail_{};
    std::atomic<int> last_{0};
    void (*stop_)(void*) = nullptr;
    void* stopOwner_ = nullptr;
};

} // namespace Pherin

#endif
