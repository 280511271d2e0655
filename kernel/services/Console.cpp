/*
 * Carries text for the standard output and error streams to whatever writer is installed, or keeps
 * it in memory when there is none. With a writer, each thread collects its unfinished line in a
 * buffer claimed from a shared pool, and the text goes out once a line end arrives or the thread
 * flushes. Without one, text is appended under a lock to a growing capture buffer that can be
 * copied out and cleared. Host callbacks are reached through two small adapter writers, so the
 * writing path knows only one kind of target.
 */
#include "services/Console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace Pherin {

// The adapters hostStdOut and hostStdErr have no instance parameter and reach their callbacks
// through this object.
ConsoleManager ConsoleMgr;

namespace {

// First capture buffer; it doubles from there.
constexpr std::size_t kFirstCapture = 3000;

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// Serves as the owner mark of a line buffer, where 0 stands for a free one.
std::uintptr_t thisThread() { return static_cast<std::uintptr_t>(pthread_self()); }

} // namespace

// Hands over the unfinished lines of all threads, whereas flush looks only at the calling
// thread's. A busy buffer is skipped because its text is with a writer already.
ConsoleManager::~ConsoleManager()
{
    for (LineBuffer& b : lines_) {
        if (b.owner.load(std::memory_order_acquire) == 0 || b.busy || b.length == 0)
            continue;
        b.text[b.length] = '\0';
        if (const ConsoleWriter writer = streams_[b.stream].writer.load(std::memory_order_acquire))
            writer(streams_[b.stream].streamId, b.text);
        b.length = 0;
        b.owner.store(0, std::memory_order_release);
    }
}

// Stream 1 is stdout and 2 is stderr; other numbers and null text write nothing and give 0. The
// return value is the length of the text, whatever fputs reports.
int ConsoleManager::std_writer(int streamId, const char* text) noexcept
{
    if (text == nullptr || (streamId != 1 && streamId != 2))
        return 0;
    std::fputs(text, streamId == 1 ? stdout : stderr);
    return static_cast<int>(std::strlen(text));
}

// The callback is loaded anew on each call. Another thread may clear it just before it replaces
// the writer, and text arriving in between then goes to the standard stream.
int ConsoleManager::hostStdOut(int, const char* text) noexcept
{
    if (ConsoleRedirector fn = ConsoleMgr.streams_[kStdOut].host.load(std::memory_order_acquire))
        fn(text);
    else
        std_writer(1, text);
    return 0;
}

int ConsoleManager::hostStdErr(int, const char* text) noexcept
{
    if (ConsoleRedirector fn = ConsoleMgr.streams_[kStdErr].host.load(std::memory_order_acquire))
        fn(text);
    else
        std_writer(2, text);
    return 0;
}

// Finds the buffer in which this thread builds its line for stream d, or takes a free one. Null
// means that the pool is used up or that the thread is inside its own writer. It does not take a
// second buffer in that case, so a thread holds at most one per stream.
ConsoleManager::LineBuffer* ConsoleManager::claim(int d, std::uintptr_t self) noexcept
{
    // This thread's unfinished line first (only this thread ever stores its
    // own id in a buffer, so the test needs no lock).
    for (LineBuffer& b : lines_)
        if (b.owner.load(std::memory_order_relaxed) == self && b.stream == d)
            return b.busy ? nullptr : &b; // busy: its writer is writing again
    for (LineBuffer& b : lines_) {
        // Reset on every round, because a failed exchange overwrites it with the owner it found.
        // The acquire pairs with the release that frees a buffer, so the last owner's changes are
        // visible before the fields are set anew.
        std::uintptr_t expected = 0;
        if (b.owner.load(std::memory_order_relaxed) == 0
            && b.owner.compare_exchange_strong(expected, self, std::memory_order_acquire)) {
            b.stream = d;
            b.length = 0;
            b.busy = false;
            return &b;
        }
    }
    return nullptr;
}

void ConsoleManager::write(int d, const char* text) noexcept
{
    if (text == nullptr || (d != kStdOut && d != kStdErr))
        return;
    Stream& s = streams_[d];
    const ConsoleWriter writer = s.writer.load(std::memory_order_acquire);
    if (writer == nullptr) {
        appendCaptured(s, text);
        return;
    }
    const bool alternative = getAlternativeCR();
    const std::uintptr_t self = thisThread();
    LineBuffer* held = claim(d, self);
    // Without a line buffer of its own the text is handed over whole at the
    // end of this call (an unfinished line cannot wait).
    char local[kLineSize + 4];
    char* buffer = held != nullptr ? held->text : local;
    std::size_t length = held != nullptr ? held->length : 0;
    // busy is set around the writer because the writer may itself print. claim then returns null,
    // and the inner text goes through a local buffer instead of overwriting the one being read.
    auto deliver = [&] {
        buffer[length] = '\0';
        if (held != nullptr)
            held->busy = true;
        writer(s.streamId, buffer);
        if (held != nullptr)
            held->busy = false;
        length = 0;
    };

    bool wroteLineEnd = false;
    char previous = '\0'; // of this call's text only
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        const bool end = isLineEnd(c);
        const bool afterEnd = isLineEnd(previous);
        previous = c;
        if (end && afterEnd)
            continue; // a run of line ends gives one
        // Two places are kept free because a line end takes two characters in the alternative
        // form.
        if (length + 2 > kLineSize)
            deliver(); // a line longer than the buffer goes in pieces
        if (end) {
            if (alternative) {
                buffer[length++] = '\r';
                buffer[length++] = '\n';
            } else {
                buffer[length++] = c;
            }
            wroteLineEnd = true;
        } else {
            buffer[length++] = c;
        }
    }
    // One line end sends everything collected: "ab\ncd" goes out whole, "cd" included. A buffer
    // that is kept therefore never contains a line end.
    if (length > 0 && (wroteLineEnd || held == nullptr))
        deliver();
    buffer[length] = '\0';
    if (held != nullptr) {
        held->length = length;
        // An empty buffer goes back to the pool at once. One with text stays with this thread
        // until a later write or flush sends it.
        if (length == 0)
            held->owner.store(0, std::memory_order_release);
    }
}

// The captured text grows here under the stream's lock, which the copying and clearing methods
// take as well. Runs of line ends are reduced within one text only, as in write.
void ConsoleManager::appendCaptured(Stream& s, const char* text) noexcept
{
    const std::size_t n = std::strlen(text);
    const bool alternative = getAlternativeCR();
    std::lock_guard<std::mutex> guard(s.captureLock);
    // Line ends may become two characters each.
    const std::size_t needed = s.captureLength + 2 * n + 1;
    if (needed > s.captureCapacity) {
        // Sized for the worst case before anything is copied, so the loop needs no checks. A first
        // text of 2000 characters needs 4001 bytes, and the capacity goes from 3000 to 6000.
        std::size_t capacity = s.captureCapacity != 0 ? s.captureCapacity : kFirstCapture;
        while (capacity < needed)
            capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(s.capture, capacity));
        if (grown == nullptr)
            return; // no memory: the text is lost, what was kept stays
        s.capture = grown;
        s.captureCapacity = capacity;
    }
    std::size_t length = s.captureLength;
    char previous = '\0';
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        const bool end = isLineEnd(c);
        const bool afterEnd = isLineEnd(previous);
        previous = c;
        if (end && afterEnd)
            continue;
        if (end && alternative) {
            s.capture[length++] = '\r';
            s.capture[length++] = '\n';
        } else {
            s.capture[length++] = c;
        }
    }
    s.capture[length] = '\0';
    s.captureLength = length;
}

// Sends the calling thread's unfinished line; lines of other threads stay where they are. A call
// from inside a writer finds its buffer busy and does not send it twice. With no writer installed
// the line joins the captured text.
void ConsoleManager::flush(int d) noexcept
{
    if (d != kStdOut && d != kStdErr)
        return;
    Stream& s = streams_[d];
    const std::uintptr_t self = thisThread();
    for (LineBuffer& b : lines_) {
        if (b.owner.load(std::memory_order_relaxed) != self || b.stream != d || b.busy)
            continue;
        if (b.length > 0) {
            if (const ConsoleWriter writer = s.writer.load(std::memory_order_acquire)) {
                b.text[b.length] = '\0';
                b.busy = true;
                writer(s.streamId, b.text);
                b.busy = false;
            } else {
                b.text[b.length] = '\0';
                appendCaptured(s, b.text);
            }
        }
        b.length = 0;
        b.owner.store(0, std::memory_order_release);
        // There can be no second buffer for this thread and stream, see claim.
        break;
    }
    std::fflush(d == kStdOut ? stdout : stderr);
    if (void (*hook)() = flushHook_.load())
        hook();
}

// Null brings back the standard stream. The callback is stored before the adapter that uses it, so
// a thread that sees the new adapter finds the callback in place.
void ConsoleManager::setRedirector(int d, ConsoleRedirector fn) noexcept
{
    if (d != kStdOut && d != kStdErr)
        return;
    Stream& s = streams_[d];
    s.host.store(fn, std::memory_order_release);
    s.pluginWriter.store(false);
    s.writer.store(fn == nullptr ? &std_writer : (d == kStdOut ? &hostStdOut : &hostStdErr),
                   std::memory_order_release);
}

ConsoleRedirector ConsoleManager::getRedirector(int d) const noexcept
{
    if (d != kStdOut && d != kStdErr)
        return nullptr;
    const Stream& s = streams_[d];
    const ConsoleWriter w = s.writer.load(std::memory_order_acquire);
    // The stored callback may be left over from before setWriter replaced the adapter, so it
    // counts only while an adapter is the writer.
    return (w == &hostStdOut || w == &hostStdErr) ? s.host.load(std::memory_order_acquire) : nullptr;
}

// A null writer switches the stream to capturing.
void ConsoleManager::setWriter(int d, ConsoleWriter writer) noexcept
{
    if (d != kStdOut && d != kStdErr)
        return;
    streams_[d].pluginWriter.store(false);
    streams_[d].writer.store(writer, std::memory_order_release);
}

ConsoleWriter ConsoleManager::getWriter(int d) const noexcept
{
    if (d != kStdOut && d != kStdErr)
        return nullptr;
    return streams_[d].writer.load(std::memory_order_acquire);
}

void ConsoleManager::start(int d) noexcept { setRedirector(d, nullptr); }

// Takes writer and callback together, since an adapter is of no use without its callback. setRoute
// puts such a pair back, callback first.
ConsoleManager::Route ConsoleManager::route(int d) const noexcept
{
    if (d != kStdOut && d != kStdErr)
        return {};
    return {streams_[d].writer.load(std::memory_order_acquire), streams_[d].host.load(std::memory_order_acquire)};
}

void ConsoleManager::setRoute(int d, const Route& r) noexcept
{
    if (d != kStdOut && d != kStdErr)
        return;
    streams_[d].host.store(r.host, std::memory_order_release);
    streams_[d].pluginWriter.store(false);
    streams_[d].writer.store(r.writer, std::memory_order_release);
}

// The exchange reads and clears the flag in one step. Streams whose flag was set go back to
// capturing, the others keep their writer.
void ConsoleManager::releasePluginWriters() noexcept
{
    for (Stream& s : streams_)
        if (s.pluginWriter.exchange(false))
            s.writer.store(nullptr, std::memory_order_release);
}

// Returns the full captured length, not the number of characters copied, so a caller can detect a
// cut. With 20 characters captured, a size of 10 copies 9 and a terminator and returns 20. A null
// out just asks for the length.
int ConsoleManager::copyCaptured(int d, char* out, int size) const noexcept
{
    if (d != kStdOut && d != kStdErr)
        return 0;
    const Stream& s = streams_[d];
    std::lock_guard<std::mutex> guard(s.captureLock);
    if (out != nullptr && size > 0) {
        const std::size_t n = std::min(s.captureLength, static_cast<std::size_t>(size) - 1);
        // Before anything is captured the buffer may still be null, and memcpy must not be given
        // that.
        if (n > 0)
            std::memcpy(out, s.capture, n);
        out[n] = '\0';
    }
    return static_cast<int>(std::min<std::size_t>(s.captureLength, 0x7fffffff));
}

std::string ConsoleManager::captured(int d) const
{
    if (d != kStdOut && d != kStdErr)
        return {};
    const Stream& s = streams_[d];
    std::lock_guard<std::mutex> guard(s.captureLock);
    return s.capture != nullptr ? std::string(s.capture, s.captureLength) : std::string();
}

int ConsoleManager::capturedLength(int d) const noexcept { return copyCaptured(d, nullptr, 0); }

// Empties the text but keeps the memory for the next capture.
void ConsoleManager::clearCaptured(int d) noexcept
{
    if (d != kStdOut && d != kStdErr)
        return;
    Stream& s = streams_[d];
    std::lock_guard<std::mutex> guard(s.captureLock);
    s.captureLength = 0;
    if (s.capture != nullptr)
        s.capture[0] = '\0';
}

// Reads the descriptor until its end and passes the text to write, blocking while it waits for
// input. A read broken off by a signal is repeated, and another error is reported on the error
// stream and ends the loop.
int ConsoleManager::redirector(int descriptor, int d, int (*closer)(int, int)) noexcept
{
    if (d != kStdOut && d != kStdErr)
        return 0;
    char piece[512];
    for (;;) {
        // One byte is left for the terminator, so a piece holds at most 511 characters.
        const ssize_t n = ::read(descriptor, piece, sizeof piece - 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            char report[256];
            std::snprintf(report, sizeof report, "redirector: %s\n", std::strerror(errno));
            write(kStdErr, report);
            return 0;
        }
        if (n == 0)
            break;
        // A NUL in the input would end the text early: shown as a blank.
        for (ssize_t i = 0; i < n; ++i)
            if (piece[i] == '\0')
                piece[i] = ' ';
        piece[n] = '\0';
        write(d, piece);
    }
    if (closer != nullptr)
        closer(streams_[d].streamId, 0);
    return 0;
}

} // namespace Pherin
