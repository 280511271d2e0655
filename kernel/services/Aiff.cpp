/*
 * Writes a context's computed output as a big-endian AIFF file, converts sample rates to and from
 * 80-bit extended form, and appends or finds a text chunk. A save checks its arguments, opens a
 * target, writes the header, then converts and writes the samples block by block; syncing, closing
 * and renaming come last, so the destination name never shows a half-written regular file. Text
 * has to be added after the save, because a save replaces the whole file. The state shared between
 * calls is the serial number used in temporary names.
 */
#include "services/Aiff.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Context.h"
#include "core/OutputManager.h"
#include "services/Report.h"

namespace {

constexpr unsigned kBlockFrames = 4096;
// 12 bytes of FORM and AIFF, 26 of COMM (8 + 18) and 16 of SSND up to the first sample.
constexpr std::size_t kHeaderSize = 54;

// Shifts rather than a memory copy, so the bytes come out high first on any host: 18 is stored as
// 00 00 00 12.
void put32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

std::uint32_t get32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// The integer a sample becomes: the product in single precision, truncated
// toward zero and held inside the width.
std::int32_t sampleCode(float product, unsigned bits)
{
    // Tested first: a NaN fails both range tests below and would reach the integer cast, which is
    // undefined for it.
    if (std::isnan(product))
        return 0;
    // Held in double because the limit at 32 bits, 2147483647, has no exact float. At 16 bits top
    // is 32768: a product of 40000 gives 32767, -40000 gives -32768, and -0.9 gives 0. Infinities
    // also end at the limits.
    const double top = std::ldexp(1.0, int(bits) - 1);
    const double p = std::trunc(double(product));
    if (p >= top)
        return static_cast<std::int32_t>(top - 1.0);
    if (p < -top)
        return static_cast<std::int32_t>(-top);
    return static_cast<std::int32_t>(p);
}

// Where a save writes: a new file beside the target (moved over it once
// complete), or the target itself when it is something other than a
// regular file (a device, a pipe).
struct SaveTarget {
    std::string finalPath; // empty: written in place
    std::string writePath;
    bool replaces() const { return !finalPath.empty(); }
};

// Atomic, so saves running at once in one process draw different numbers; the process id in the
// name separates processes.
std::atomic<unsigned> g_saveSerial{0};

// Returns an open descriptor that the caller must close, or -1. The target is filled in only when
// a path to write has been settled, and finalPath stays empty for a device or pipe, which tells
// save_aiff there is nothing to rename or remove.
int openTarget(const char* path, SaveTarget& target)
{
    std::string dest = path;
    struct stat st{};
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // A link is kept: the file it names is the one replaced.
        if (char* real = ::realpath(path, nullptr)) {
            dest = real;
            std::free(real);
        }
    }
    // A path that does not exist fails stat and goes on to the temporary file, as a regular file
    // does.
    if (::stat(dest.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        target.writePath = dest;
        return ::open(dest.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    // The temporary file lies in the destination's own directory, hence on the same file system,
    // which rename needs. O_EXCL refuses a name already in use, so another file is never
    // overwritten; each further try takes the next serial number. An error other than EEXIST would
    // not go away with a new name and ends the search.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = dest + ".pherin-" + std::to_string(::getpid()) + "-" +
                           std::to_string(g_saveSerial.fetch_add(1));
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            target.finalPath = dest;
            target.writePath = temp;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// A write may take fewer bytes than asked, on a pipe for example, so it goes on from where the
// last one stopped: if 4096 of 12288 are taken, 8192 remain. An interrupted call is repeated; any
// other error gives false, with part of the data possibly written.
bool writeAll(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

} // namespace

// The caller supplies room for 10 bytes: sign and exponent in the first two, the mantissa in the
// other eight. For 44100, frexp gives 44100/65536 and e = 16, so the exponent is 16398 (0x400E)
// and high is 0xAC440000: the bytes are 40 0E AC 44 and six zeros.
void ConvertToIeeeExtended(double value, char* bytes)
{
    unsigned char* out = reinterpret_cast<unsigned char*>(bytes);
    std::memset(out, 0, 10);
    if (value == 0.0 || std::isnan(value))
        return;
    unsigned sign = 0;
    if (value < 0.0) {
        sign = 0x8000;
        value = -value;
    }
    int exponent = 0;
    std::uint32_t high = 0, low = 0;
    if (std::isinf(value)) {
        exponent = 0x7FFF;
    } else {
        int e = 0;
        const double fraction = std::frexp(value, &e); // value = fraction · 2^e, fraction in [0.5, 1)
        // The format's bias is 16383 for a mantissa in [1, 2); frexp's fraction is half of that,
        // so the bias is one less.
        exponent = e + 16382;
        if (exponent > 0x7FFE) {
            exponent = 0x7FFF;
        } else {
            // The 64-bit mantissa with its integer bit: fraction · 2^64,
            // scaled down for a number below the smallest normal exponent.
            double m = fraction;
            if (exponent < 0) {
                m = std::ldexp(m, exponent);
                exponent = 0;
            }
            // The mantissa is split into two 32-bit halves, each small enough for a double to hold
            // exactly. A double has 53 significant bits, so nothing is rounded off.
            const double hi = std::floor(std::ldexp(m, 32));
            high = static_cast<std::uint32_t>(hi);
            low = static_cast<std::uint32_t>(std::floor(std::ldexp(std::ldexp(m, 32) - hi, 32)));
        }
    }
    put16(out, static_cast<std::uint16_t>(sign | unsigned(exponent)));
    put32(out + 2, high);
    put32(out + 6, low);
}

double ConvertFromIeeeExtended(const char* bytes)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
    const bool negative = (in[0] & 0x80) != 0;
    const int exponent = ((in[0] & 0x7F) << 8) | in[1];
    const std::uint32_t high = get32(in + 2);
    const std::uint32_t low = get32(in + 6);
    double value = 0.0;
    // The top bit of high is the integer bit, worth 2^31 within high, hence the extra 31; low lies
    // 32 bits further down. For 40 0E AC 44 the shift is 16398 - 16383 - 31 = -16, and 0xAC440000
    // / 65536 gives 44100 again.
    if (exponent != 0x7FFF && (exponent != 0 || high != 0 || low != 0))
        value = std::ldexp(double(high), exponent - 16383 - 31) + std::ldexp(double(low), exponent - 16383 - 63);
    return negative ? -value : value;
}

int save_aiff(const char* path, std::uint32_t frames, short channels, double rate, unsigned bitDepth, float multiplier)
{
    Pherin::Context* ctx = Pherin::getCurrentContext();
    if (path == nullptr || path[0] == '\0')
        return Pherin::serviceError(-1, "error with filename %s\n", path != nullptr ? path : "(null)");
    if (ctx == nullptr)
        return Pherin::serviceError(-1, "no context to save from\n");
    if (channels < 1 || (bitDepth != 8 && bitDepth != 16 && bitDepth != 24 && bitDepth != 32))
        return Pherin::serviceError(-1, "cannot save %d channels at %u bits\n", int(channels), bitDepth);
    const unsigned bytesPerSample = bitDepth / 8;
    // Computed in 64 bits, so the product cannot wrap before it is compared with the 32-bit size
    // fields.
    const std::uint64_t dataBytes = std::uint64_t(frames) * std::uint64_t(channels) * bytesPerSample;
    // 46 is what the FORM size counts besides the samples: 4 for AIFF, 26 for COMM and 16 for
    // SSND.
    if (dataBytes + 46 > std::numeric_limits<std::uint32_t>::max())
        return Pherin::serviceError(-1, "sound too long for an AIFF file (%llu bytes of samples)\n",
                                    static_cast<unsigned long long>(dataBytes));

    // Allocated before the target is opened, so running out of memory leaves no file behind and an
    // existing one untouched.
    std::unique_ptr<float[]> buffer(new (std::nothrow) float[std::size_t(channels) * kBlockFrames]);
    if (!buffer)
        return -1;

    SaveTarget target;
    const int fd = openTarget(path, target);
    if (fd < 0)
        return Pherin::serviceError(-1, "error with filename %s\n", path);
    // Ends a save that breaks off while the descriptor is still open. A target written in place is
    // closed but not removed.
    auto fail = [&] {
        ::close(fd);
        if (target.replaces())
            ::unlink(target.writePath.c_str());
        return -1;
    };

    unsigned char header[kHeaderSize];
    std::memcpy(header, "FORM", 4);
    put32(header + 4, static_cast<std::uint32_t>(46 + dataBytes));
    std::memcpy(header + 8, "AIFFCOMM", 8);
    put32(header + 16, 18);
    put16(header + 20, static_cast<std::uint16_t>(channels));
    put32(header + 22, frames);
    put16(header + 26, static_cast<std::uint16_t>(bitDepth));
    ConvertToIeeeExtended(rate, reinterpret_cast<char*>(header + 28));
    std::memcpy(header + 38, "SSND", 4);
    // The chunk size includes the offset and block size fields, 8 bytes, ahead of the samples.
    put32(header + 42, static_cast<std::uint32_t>(dataBytes + 8));
    put32(header + 46, 0);
    put32(header + 50, 0);
    if (!writeAll(fd, header, sizeof header))
        return fail();

    Pherin::OutputManager& output = ctx->outputs();
    // Read once, so the boundary between computed frames and zeros stays the same for the whole
    // save.
    const std::uint32_t computed = output.getCurrentNumFrames();
    const unsigned stride = unsigned(channels);
    float* floats = buffer.get();
    unsigned char* packed = reinterpret_cast<unsigned char*>(floats);
    for (std::uint32_t f = 0; f < frames;) {
        const unsigned n = unsigned(std::min<std::uint32_t>(kBlockFrames, frames - f));
        // With 10000 frames asked and 9000 computed, the third block starts at 8192 and has n =
        // 1808, of which 808 are real; the other 1000 become zeros. The test of f avoids an
        // unsigned wrap in computed - f.
        const unsigned real = f < computed ? unsigned(std::min<std::uint32_t>(n, computed - f)) : 0u;
        const unsigned got = real > 0 ? output.copy(floats, stride, f, real) : 0u;
        // Starts at the frames actually copied, so a short copy is filled up too and no samples of
        // the previous block are written again.
        std::fill(floats + std::size_t(got) * stride, floats + std::size_t(n) * stride, 0.0f);
        const std::size_t count = std::size_t(n) * stride;
        // Packed over the floats from the start: a sample never takes more
        // than the four bytes of the float it comes from.
        unsigned char* p = packed;
        for (std::size_t i = 0; i < count; ++i) {
            // The code is taken before its bytes are stored, since at 32 bits they land on the
            // very float just read. As an unsigned value its low bytes keep the two's complement
            // form: -1 at 24 bits is FF FF FF.
            const std::uint32_t v = static_cast<std::uint32_t>(sampleCode(multiplier * floats[i], bitDepth));
            for (unsigned b = bytesPerSample; b-- > 0;)
                *p++ = static_cast<unsigned char>(v >> (8 * b));
        }
        if (!writeAll(fd, packed, count * bytesPerSample))
            return fail();
        f += n;
    }
    // Pipes and some devices cannot be synced and answer EINVAL or EROFS, which is no failure of
    // the save.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return fail();
    // The clean-up is repeated here instead of calling fail(), which would close the descriptor a
    // second time.
    if (::close(fd) != 0) {
        if (target.replaces())
            ::unlink(target.writePath.c_str());
        return -1;
    }
    if (target.replaces() && ::rename(target.writePath.c_str(), target.finalPath.c_str()) != 0) {
        ::unlink(target.writePath.c_str());
        return Pherin::serviceError(-1, "error with filename %s\n", path);
    }
    return 0;
}

PHERIN_EXTERN_C int add_text_to_aiff_file(const char* path, const char* text)
{
    if (path == nullptr || text == nullptr)
        return Pherin::serviceError(-1, "error with filename %s\n", path != nullptr ? path : "(null)");
    const std::size_t length = std::strlen(text);
    if (length > std::numeric_limits<std::uint32_t>::max())
        return Pherin::serviceError(-1, "text too long for an AIFF chunk\n");
    // Append mode puts the chunk at the end of the file and creates a file that is missing. The
    // FORM size is left as it was, so the text is a top-level chunk after FORM, where
    // get_text_from_aiff_file looks.
    std::FILE* f = std::fopen(path, "ab+");
    if (f == nullptr)
        return Pherin::serviceError(-1, "error with filename %s\n", path);
    unsigned char head[8];
    std::memcpy(head, "TEXT", 4);
    put32(head + 4, static_cast<std::uint32_t>(length));
    const bool written = std::fwrite(head, 1, 8, f) == 8 && std::fwrite(text, 1, length, f) == length;
    // Closed whether or not the writes succeeded; buffered bytes may reach the file only now, so
    // its result counts as well.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        return Pherin::serviceError(-1, "error writing text to %s\n", path);
    return 0;
}

// Returns 1 with the first TEXT chunk as a terminated string from malloc, which the caller must
// free, or 0 with *text null. An empty chunk is found and gives an empty string.
PHERIN_EXTERN_C int get_text_from_aiff_file(const char* path, char** text)
{
    if (text == nullptr)
        return 0;
    *text = nullptr;
    if (path == nullptr) {
        Pherin::serviceError(-1, "error with filename %s\n", "(null)");
        return 0;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        Pherin::serviceError(-1, "error with filename %s\n", path);
        return 0;
    }
    struct stat st{};
    // The walk relies on st_size as the end of the data, which holds for a regular file only.
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        Pherin::serviceError(-1, "error with filename %s\n", path);
        return 0;
    }
    const std::uint64_t size = std::uint64_t(st.st_size);
    std::uint64_t pos = 0;
    int found = 0;
    // Each turn moves at least 8 bytes on, so the walk ends even on chunks of length 0. Positions
    // are 64-bit, so a 32-bit length cannot wrap them.
    while (pos + 8 <= size) {
        unsigned char head[8];
        if (::fseeko(f, off_t(pos), SEEK_SET) != 0)
            break;
        // The header and the byte after a chunk of odd length that follows
        // it directly (a pad byte is 0; a chunk written without one starts
        // with a printable identifier).
        if (std::fread(head, 1, 8, f) != 8)
            break;
        const std::uint64_t length = get32(head + 4);
        const std::uint64_t end = pos + 8 + length;
        if (std::memcmp(head, "TEXT", 4) == 0) {
            if (end > size) {
                Pherin::serviceError(-1, "text chunk of %s runs past the end of the file\n", path);
                break;
            }
            char* copy = static_cast<char*>(std::malloc(std::size_t(length) + 1));
            // The stream already stands just behind the chunk header, so no seek is needed.
            if (copy == nullptr || std::fread(copy, 1, std::size_t(length), f) != std::size_t(length)) {
                std::free(copy);
                break;
            }
            copy[length] = '\0';
            *text = copy;
            found = 1;
            break;
        }
        std::uint64_t next = end;
        // Three 8-bit mono samples give a FORM length of 49 and an end at 57. Text appended by
        // add_text_to_aiff_file starts right there with 'T', not 0, so the walk goes on at 57; a
        // zero byte would move it to 58.
        if ((length & 1u) != 0 && end < size) {
            unsigned char pad = 1;
            if (::fseeko(f, off_t(end), SEEK_SET) == 0 && std::fread(&pad, 1, 1, f) == 1 && pad == 0)
                next = end + 1;
        }
        pos = next;
    }
    std::fclose(f);
    return found;
}
