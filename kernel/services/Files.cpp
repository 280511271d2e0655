/*
 * Opens data files as stdio streams, by name or from the bytes an installed opener supplies, and
 * switches a thread to the C locale for a while. Open checks name and mode, expands a leading '~',
 * then either passes the opener's bytes through foreignCopy or calls std::fopen. The opener is one
 * process-wide atomic pointer read anew by each Open, so a change affects later calls only.
 */
#include "services/Files.h"

#include "core/CApiServices.h"
#include "services/Report.h"
#include "services/TemporaryFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace Pherin {

namespace {

std::atomic<ForeignOpener> g_opener{nullptr};

// Longest file name (after the '~' expansion) and mode.
constexpr std::size_t kMaxName = 2047;
constexpr std::size_t kMaxMode = 15;

// Made once, on first use, and kept for the life of the process; null when newlocale fails, and a
// scope then changes nothing.
locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

bool writes(const char* mode)
{
    return std::strpbrk(mode, "wa+") != nullptr;
}

// A write may take fewer bytes than asked, so the loop goes on from where it stopped, with at most
// 16777216 bytes a call. A call interrupted by a signal is repeated; a result of 0 counts as
// failure, or the loop might never end.
bool writeAll(int fd, const char* data, unsigned long size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size > (1ul << 24) ? (1ul << 24) : size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<unsigned long>(n);
    }
    return true;
}

// The opener's bytes in a temporary file of the engine's, open for reading
// and already unlinked (no copy outlives the stream).
std::FILE* foreignCopy(ForeignOpener opener, const char* name, const std::string& expanded)
{
    void* data = nullptr;
    unsigned long size = 0;
    if (opener(name, &data, &size) != 0) {
        serviceError(-1, "Could not foreign open file [%s]\n", expanded.c_str());
        return nullptr;
    }
    // Null data with size 0 passes as an empty file; only a size without a buffer is refused.
    if (data == nullptr && size > 0) {
        serviceError(-1, "Could not foreign open file [%s]: the opener gave %lu bytes and no data\n", expanded.c_str(),
                     size);
        return nullptr;
    }
    if (size > kMaxForeignFile) {
        std::free(data);
        serviceError(-1, "Could not foreign open file [%s]: %lu bytes, more than the %lu the engine reads\n",
                     expanded.c_str(), size, kMaxForeignFile);
        return nullptr;
    }
    std::string copy;
    const int fd = makeTemporaryFile("open", "", copy);
    if (fd < 0) {
        // Saved before free and the report, which may change errno.
        const int e = errno;
        std::free(data);
        serviceError(-1, "Could not open file [%s]: no temporary copy (%s)\n", expanded.c_str(), std::strerror(e));
        return nullptr;
    }
    ::unlink(copy.c_str());
    const bool written = writeAll(fd, static_cast<const char*>(data), size);
    const int e = errno;
    std::free(data);
    std::FILE* f = nullptr;
    // Writing left the offset at the end; without the seek the stream would read nothing.
    if (written && ::lseek(fd, 0, SEEK_SET) == 0)
        f = ::fdopen(fd, "r");
    if (f == nullptr) {
        ::close(fd);
        serviceError(-1, "Could not open file [%s]: its copy %s could not be written (%s)\n", expanded.c_str(),
                     copy.c_str(), std::strerror(written ? errno : e));
        return nullptr;
    }
    return f;
}

} // namespace

std::FILE* Open(const char* name, const char* mode)
{
    if (name == nullptr || mode == nullptr || mode[0] == '\0' || std::strlen(mode) > kMaxMode) {
        serviceError(-1, "Could not open file [%s]\n", name != nullptr ? name : "(null)");
        return nullptr;
    }
    std::string expanded;
    try {
        // '~a.mid' becomes the sound directory followed by '/a.mid'. The opener still gets the
        // name unexpanded.
        expanded = name[0] == '~' ? soundDirectory() + "/" + (name + 1) : std::string(name);
    } catch (...) {
        serviceError(-1, "Could not open file [%s]\n", name);
        return nullptr;
    }
    if (expanded.size() > kMaxName) {
        serviceError(-1, "Could not open file [%s]: the name is longer than %zu characters\n", expanded.c_str(),
                     kMaxName);
        return nullptr;
    }
    if (const ForeignOpener opener = g_opener.load()) {
        // What the opener gives is a copy: writing to it would lose the data.
        if (writes(mode)) {
            serviceError(-1, "Could not open file [%s]\n", expanded.c_str());
            return nullptr;
        }
        return foreignCopy(opener, name, expanded);
    }
    // Closed on exec: a child the engine starts does not inherit it.
    char withCloexec[kMaxMode + 2];
    // The array has room for 15 mode characters, the 'e' and the terminator: 'rb' becomes 'rbe'.
    std::snprintf(withCloexec, sizeof withCloexec, "%se", mode);
    std::FILE* f = std::fopen(expanded.c_str(), withCloexec);
    if (f == nullptr)
        serviceError(-1, "Could not open file [%s]\n", expanded.c_str());
    return f;
}

// The error flag is read first because the stream is gone after fclose. An error met earlier gives
// EOF even when fclose itself succeeds.
int Close(std::FILE* file)
{
    if (!file) return EOF;
    const bool failed = std::ferror(file) != 0;
    const int r = std::fclose(file);
    return failed ? EOF : r;
}

void set_foreign_opener(ForeignOpener opener) { g_opener.store(opener); }

ForeignOpener foreign_opener() { return g_opener.load(); }

// uselocale acts on the calling thread alone, so a scope must end on the thread that began it, and
// nested scopes in reverse order.
CLocaleScope::CLocaleScope()
{
    if (locale_t c = cLocale()) previous_ = uselocale(c);
}

CLocaleScope::~CLocaleScope()
{
    if (previous_) uselocale(previous_);
}

} // namespace Pherin
