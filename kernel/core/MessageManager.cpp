/*
 * Filters, formats and routes the text messages of a context. print() drops what the level's mask
 * excludes, builds the text on the stack and passes it to emit(), which offers it in turn to the
 * error capture, the forward route, the deferred queue and the console. In deferred mode, texts
 * wait in a bounded queue until drainDeferred() writes them out, so the calling thread does no
 * console output itself. The captured error text has its own lock, shared by the writer, the
 * clearing call and the readers.
 */
#include "core/MessageManager.h"

#include "core/Errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Pherin {

// ---------------------------------------------------------------- printer

MessageManager::MessageManager(Context* ctx) noexcept : context_(ctx) {}

// Only the filter settings are inherited; the routes, the queue and the captured text are not
// copied from the parent.
MessageManager::MessageManager(const MessageManager& parent, Context* ctx) noexcept
    : context_(ctx),
      enabled_(parent.enabled_),
      mask_(parent.mask_),
      level_(parent.level_),
      defaultLevel_(parent.defaultLevel_)
{
}

int MessageManager::maskForLevel(int level) noexcept
{
    // Each level keeps the bits of the one below: 35 is 33 plus 2, and 39 is 35 plus 4. The -1
    // marks a bad level for setLevel().
    switch (level) {
    case 0: return 0;
    case 1: return 33;
    case 2: return 35;
    case 3: return 39;
    default: return -1;
    }
}

bool MessageManager::passes(int category) const noexcept
{
    // Errors and raw text get through even with mask 0; the rest need a bit in common with the
    // mask.
    return category == kError || category == kRaw || (category & mask_) != 0;
}

void MessageManager::print(int category, const char* format, ...) noexcept
{
    if (!enabled_ || format == nullptr || !passes(category))
        return;

    // The time stamp is printed by a nested call whose category carries the kProgress bit, and
    // that same bit keeps the nested call from stamping itself. Without a clock route the stamp
    // shows zeros.
    if (category != kRaw && (category & kProgress) == 0) {
        double seconds = 0.0;
        long long step = 0;
        if (routes_.clock != nullptr)
            routes_.clock(routes_.owner, &seconds, &step);
        print(category + kProgress, "[t %8.2f, step %12lld]", seconds, step);
    }

    const char* prefix = "";
    switch (category) {
    case kWarning: prefix = " Warning: "; break;
    case kInfo: prefix = " Info: "; break;
    case kDetailed: prefix = " Info (detailed): "; break;
    case kError: prefix = "*** ERROR: "; break;
    default: break;
    }

    // The 8 spare bytes hold what is appended after formatting: the longest ending is 5 characters
    // and a terminator.
    char text[kMaxText + 8];
    const std::size_t limit = std::min(kMaxText, std::strlen(format) + 256 + 8192);
    std::size_t len = std::strlen(prefix);
    std::memcpy(text, prefix, len);
    va_list args;
    va_start(args, format);
    const int wrote = std::vsnprintf(text + len, limit - len, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so a truncated text is clamped to
    // limit - 1. On a negative result only the prefix remains.
    if (wrote > 0)
        len = std::min(len + static_cast<std::size_t>(wrote), limit - 1);
    text[len] = '\0';

    if ((category & kError) != 0) {
        std::memcpy(text + len, "\n***\n", 6);
        emit(ConsoleManager::kStdErr, text);
        return;
    }
    // Raw and progress texts get no line end, which lets the stamp and the message after it share
    // a line.
    if ((category & (kRaw | kProgress)) == 0) {
        text[len] = '\n';
        text[len + 1] = '\0';
    }
    emit(ConsoleManager::kStdOut, text);
}

void MessageManager::warning(int code) noexcept
{
    print(kWarning, "%s\n", errorText(code));
}

void MessageManager::write(int stream, const char* text) noexcept
{
    if (text == nullptr || (stream != 1 && stream != 2))
        return;
    // Streams 1 and 2 become console streams 0 and 1. Neither the enabled flag nor the mask is
    // consulted on this path.
    emit(stream - 1, text);
}

void MessageManager::emit(int consoleStream, const char* text) noexcept
{
    // Capture comes first, so error text is kept even when the forward route consumes it.
    if (consoleStream == ConsoleManager::kStdErr)
        capture(text);
    if (routes_.forward != nullptr && routes_.forward(routes_.owner, consoleStream, text))
        return;
    if (defer(consoleStream, text))
        return;
    ConsoleMgr.write(consoleStream, text);
}

// A bounded queue of many writers and one reader (each cell's sequence
// number says whose turn it is); full: the text is counted and dropped.
struct MessageManager::DeferredQueue {
    static constexpr std::size_t kCells = 64;
    static constexpr std::size_t kText = 1024;
    struct Cell {
        // For position p the cell is free at p, filled at p + 1, and free for the next lap at p +
        // 64. Cell 3 thus goes 3, 4, 67.
        std::atomic<std::size_t> sequence{0};
        int stream = 0;
        char text[kText];
    };
    std::array<Cell, kCells> cells;
    std::atomic<std::size_t> head{0};
    std::size_t tail = 0;
    std::atomic<int> dropped{0};

    DeferredQueue()
    {
        for (std::size_t i = 0; i < kCells; ++i) cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool push(int stream, const char* text) noexcept
    {
        std::size_t pos = head.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[pos % kCells];
            const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
            if (diff == 0) {
                // Winning this exchange gives the writer sole use of the cell; on failure pos is
                // reloaded with the current head and the loop tries again.
                if (head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.stream = stream;
                    const std::size_t n = std::min(kText - 1, std::strlen(text));
                    std::memcpy(cell.text, text, n);
                    cell.text[n] = '\0';
                    // The release store publishes the stream and text written above to the
                    // reader's acquire load, so it must come last.
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                // The cell still holds a text from the previous lap, so the queue is full.
                dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                // Another writer has already taken this position.
                pos = head.load(std::memory_order_relaxed);
            }
        }
    }

    // One reader at a time (the host's thread).
    template <class Write> int drain(Write&& write) noexcept
    {
        int n = 0;
        for (;;) {
            Cell& cell = cells[tail % kCells];
            // Stops at the first unpublished cell even if later ones are filled, which keeps the
            // texts in the order their positions were claimed.
            if (cell.sequence.load(std::memory_order_acquire) != tail + 1) break;
            write(cell.stream, cell.text);
            // Hands the cell back to the writers, so it must follow the write that still uses
            // cell.text.
            cell.sequence.store(tail + kCells, std::memory_order_release);
            ++tail;
            ++n;
        }
        return n;
    }
};

// Defined here because deleting the queue needs the complete DeferredQueue type.
MessageManager::~MessageManager() = default;

void MessageManager::setDeferred(bool on)
{
    if (on && !queue_) queue_ = std::make_unique<DeferredQueue>();
    deferred_.store(on, std::memory_order_release);
    // The queue itself is kept for reuse. This drain makes the calling thread the reader, so no
    // other drain may be running.
    if (!on) drainDeferred();
}

bool MessageManager::defer(int consoleStream, const char* text) noexcept
{
    if (!queue_ || !deferred_.load(std::memory_order_acquire)) return false;
    // A full queue still counts as handled: the text is lost and counted, not sent to the console.
    queue_->push(consoleStream, text);
    return true;
}

int MessageManager::drainDeferred() noexcept
{
    if (!queue_) return 0;
    const int n = queue_->drain([](int stream, const char* text) { ConsoleMgr.write(stream, text); });
    // The exchange takes the count and zeroes it in one step, so each drop is reported once.
    // Dropped texts are not part of the returned number.
    if (const int lost = queue_->dropped.exchange(0, std::memory_order_relaxed)) {
        char note[96];
        std::snprintf(note, sizeof note, " Warning: %d engine texts were dropped (too many at once)\n", lost);
        ConsoleMgr.write(ConsoleManager::kStdOut, note);
    }
    return n;
}

void MessageManager::capture(const char* text) noexcept
{
    if (!lockCapture())
        return; // another thread holds the capture: the text reaches the console only
    const std::size_t length = captureLen_.load(std::memory_order_relaxed);
    // One byte is held back for the terminator; once the capture is full, n is 0 and further text
    // is cut off.
    const std::size_t n = std::min(capture_.size() - 1 - length, std::strlen(text));
    std::memcpy(capture_.data() + length, text, n);
    capture_[length + n] = '\0';
    captureLen_.store(length + n, std::memory_order_release);
    unlockCapture();
}

void MessageManager::clearCapturedStdErr() noexcept
{
    // Gives up without clearing when another thread holds the lock, whereas the readers below wait
    // for it.
    if (captureLen_.load(std::memory_order_acquire) == 0 || !lockCapture())
        return;
    captureLen_.store(0, std::memory_order_relaxed);
    capture_[0] = '\0';
    unlockCapture();
}

int MessageManager::copyCapturedStdErr(char* out, int size) const noexcept
{
    if (out == nullptr || size <= 0)
        return 0;
    while (!lockCapture())
        std::this_thread::yield();
    // With size 10 and 40 characters captured, 9 are copied and 9 is returned.
    const std::size_t n = std::min(captureLen_.load(std::memory_order_relaxed), static_cast<std::size_t>(size) - 1);
    std::memcpy(out, capture_.data(), n);
    out[n] = '\0';
    unlockCapture();
    return static_cast<int>(n);
}

int MessageManager::capturedCharacter(int i) const noexcept
{
    if (i < 0)
        return 0;
    while (!lockCapture())
        std::this_thread::yield();
    const int c = static_cast<std::size_t>(i) < captureLen_.load(std::memory_order_relaxed)
        ? static_cast<unsigned char>(capture_[static_cast<std::size_t>(i)])
        : 0;
    unlockCapture();
    return c;
}

int MessageManager::reportBadLevel() noexcept
{
    if (levelError_ != nullptr)
        return levelError_(levelErrorOwner_);
    print(kError, "%s", "bad message level (must be 0, 1, 2 or 3)");
    return -17;
}

int MessageManager::setLevel(int level) noexcept
{
    const int mask = maskForLevel(level);
    level_ = level;
    // A bad level is remembered in level_, but the previous mask stays in force.
    if (mask < 0)
        return reportBadLevel();
    mask_ = mask;
    return 0;
}

int MessageManager::reset() noexcept
{
    return setLevel(defaultLevel_);
}

} // namespace Pherin
