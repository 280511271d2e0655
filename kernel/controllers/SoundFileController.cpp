/*
 * Parses an AIFF header into a stream position, a byte budget and a frame layout, then turns the
 * sample bytes into doubles on demand. The constructor resolves the name, opens the file and fixes
 * the engine step where playing stops. From then on nextSample pulls data: component 0 has
 * readFrame decode one frame and stores it in a ring, and the other components read that ring
 * through counters of their own. The failed and ended flags, together with the end step, turn
 * later requests into zeros.
 */
#include "controllers/SoundFileController.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "core/CApiServices.h"
#include "core/Context.h"
#include "core/Errors.h"
#include "core/TimeManager.h"
#include "objects/Vector.h"
#include "services/Aiff.h"
#include "services/Report.h"

namespace Pherin {

namespace {

constexpr int kErrCannotOpen = 44;
constexpr int kErrRead = 122;
constexpr int kErrFormat = 123;
constexpr int kErrSeek = 124;
constexpr const char* kSource = "kernel/controllers/SoundFileController";
constexpr std::size_t kStreamBuffer = 1 << 16;

// The casts come before the shifts so that a top byte of 0x80 or more does not land in the sign
// bit of an int. Bytes 00 00 00 12 give 18.
std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

bool readExactly(std::FILE* f, void* into, std::size_t n) { return std::fread(into, 1, n, f) == n; }

// The limit is tested first because off_t is signed. Seeking past the end of a regular file
// succeeds, so a truncated file is noticed by the next read and not here.
bool skipForward(std::FILE* f, std::uint64_t n)
{
    if (n > std::uint64_t(std::numeric_limits<off_t>::max()))
        return false;
    return ::fseeko(f, off_t(n), SEEK_CUR) == 0;
}

} // namespace

SoundFileController::SoundFileController(unsigned dimension, std::vector<Controller*>& subControllers,
                                         const char* fileName, double start, double duration, int kernelWidth,
                                         double period)
    : ResamplingController(dimension, subControllers, unsigned(std::max(kernelWidth, 0)), period)
{
    const std::string given = fileName != nullptr ? std::string(fileName) : std::string();
    if (!given.empty() && given.front() == '%') {
        name_ = soundDirectory();
        name_.push_back('/');
        name_.append(given, 1, std::string::npos);
    } else {
        name_ = given;
    }
    // With a kernel width the base refused, no file is opened; file_ stays null and isValid
    // answers false.
    if (!valid_)
        return;
    // This message comes in addition to the one parseFile reported; the working directory shows
    // where a relative name was looked up.
    if (openFile(name_.c_str(), start) != 0) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            std::strcpy(cwd, "?");
        if (context_ != nullptr)
            context_->errors().error(kErrCannotOpen, "file is '%s',current directory is '%s'", name_.c_str(), cwd);
        return;
    }
    const double rate = context_ != nullptr ? context_->time().getSampleRate() : sampleRate();
    // Adding 0.5 before the truncating cast rounds to the nearest step: 0.00002 s at 44100 Hz is
    // 0.882, plus 0.5 is 1.382, so 1 step. The 9e18 bound keeps that cast within 64 bits.
    const double samples = duration * rate + 0.5;
    const std::int64_t now = context_ != nullptr ? context_->time().getStep() : 0;
    // A duration that is not a number reads nothing; a huge one reads to the end.
    endSample_ = !(samples > 0.0) ? now
                 : samples >= 9e18 ? std::numeric_limits<std::int64_t>::max()
                                   : now + std::int64_t(samples);
    if (rate != fileRate_)
        serviceWarning(context_, "Input file has different sampling rate (%f).", fileRate_);
    // Runs last, when the ring, the counters and the end step that nextSample relies on are set.
    initialize();
}

SoundFileController::~SoundFileController() { closeFile(); }

bool SoundFileController::isValid() const
{
    return valid_ && file_ != nullptr && !failed_ && !ended_ && std::ferror(file_) == 0;
}

void SoundFileController::closeFile()
{
    if (file_ != nullptr) {
        if (std::fclose(file_) != 0)
            failed_ = true;
        file_ = nullptr;
    }
}

// parseFile may return with the stream still open, so every failure is cleaned up here. failed_ is
// set afterwards because parseFile clears it at its start.
int SoundFileController::openFile(const char* fileName, double start)
{
    const int result = parseFile(fileName, start);
    if (result != 0) {
        closeFile();
        failed_ = true;
    }
    return result;
}

int SoundFileController::parseFile(const char* fileName, double start)
{
    ErrorManager* errors = context_ != nullptr ? &context_->errors() : nullptr;
    auto report = [&](int code, const char* detail) {
        if (errors != nullptr) {
            if (detail != nullptr)
                errors->error(code, "%s", detail);
            else
                errors->error(code, __LINE__, kSource);
        }
        return -code;
    };
    // Closing comes before the resets, since a failing close sets failed_, which must not carry
    // over to the new file.
    closeFile();
    failed_ = false;
    ended_ = false;
    frame_.clear();
    bits_ = 8;
    fileRate_ = 0.0;
    bytesLeft_ = 0;
    file_ = fileName != nullptr ? std::fopen(fileName, "rb") : nullptr;
    if (file_ == nullptr) {
        if (errors != nullptr)
            errors->error(kErrCannotOpen, "filename = [%s]\n", fileName != nullptr ? fileName : "");
        return -kErrCannotOpen;
    }
    // The buffer has to be set before the first read; the C library does not allow it later.
    std::setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
    unsigned char head[12];
    if (!readExactly(file_, head, 8))
        return report(kErrRead, nullptr);
    if (std::memcmp(head, "FORM", 4) != 0)
        return report(kErrFormat, "not a AIFF FORM !!\n");
    if (!readExactly(file_, head + 8, 4))
        return report(kErrRead, nullptr);
    if (std::memcmp(head + 8, "AIFF", 4) != 0)
        return report(kErrFormat, "AIFC not supported yet\n");

    std::uint64_t skipFrames = 0;
    unsigned bytesPerSample = 1;
    bool haveFormat = false;
    for (;;) {
        unsigned char chunk[8];
        if (!readExactly(file_, chunk, 8))
            return report(kErrRead, nullptr);
        // Held in 64 bits so that adding the pad byte to a length of 0xFFFFFFFF does not wrap to
        // 0.
        const std::uint64_t length = be32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            unsigned char comm[18];
            // The length test also keeps the subtraction of 18 further down from wrapping.
            if (length < 18 || !readExactly(file_, comm, 18))
                return report(kErrRead, nullptr);
            // The rate is an 80-bit extended number at byte 8; channels are at byte 0 and the
            // sample size at byte 6. The frame count in bytes 2 to 5 is not used, as the SSND
            // length sets the end.
            fileRate_ = ConvertFromIeeeExtended(reinterpret_cast<const char*>(comm + 8));
            const unsigned channels = (unsigned(comm[0]) << 8) | comm[1];
            const int size = static_cast<std::int16_t>((unsigned(comm[6]) << 8) | comm[7]);
            if (size != 8 && size != 16 && size != 24 && size != 32) {
                if (errors != nullptr)
                    errors->error(kErrFormat, "%d-bit samples are not supported\n", size);
                return -kErrFormat;
            }
            if (!(fileRate_ > 0.0) || !std::isfinite(fileRate_))
                return report(kErrFormat, "invalid sample rate\n");
            bits_ = unsigned(size);
            bytesPerSample = bits_ / 8;
            frame_.assign(channels, 0.0);
            // A start of 1.5 s at 44100 Hz gives 66150 frames. Negative and NaN starts fail the
            // comparison and begin at frame 0.
            const double frames = start > 0.0 ? start * fileRate_ : 0.0;
            skipFrames = frames < 1e18 ? std::uint64_t(frames) : std::uint64_t(1e18);
            haveFormat = true;
            // A longer COMM chunk (AIFC-style fields) is stepped over.
            if (!skipForward(file_, length - 18 + (length & 1u)))
                return report(kErrRead, nullptr);
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            unsigned char fields[8];
            if (length < 8 || !readExactly(file_, fields, 8))
                return report(kErrRead, nullptr);
            const std::uint64_t offset = be32(fields);
            if (offset > length - 8)
                return report(kErrFormat, "sample data offset past the chunk\n");
            if (!skipForward(file_, offset))
                return report(kErrSeek, nullptr);
            // What remains after the two 4-byte fields and the offset: a length of 1008 with
            // offset 0 leaves 1000 bytes.
            bytesLeft_ = length - 8 - offset;
            break;
        } else if (!skipForward(file_, length + (length & 1u))) {
            return report(kErrRead, nullptr);
        }
    }
    // One value per channel for each held frame: width 24 and 2 channels make 48.
    recent_.assign(std::size_t(std::max(getKernelWidth(), 1u)) * frame_.size(), 0.0);
    framesRead_ = 0;
    taken_.assign(getDimension(), 0);
    if (haveFormat && !frame_.empty()) {
        // 66150 frames of 16-bit stereo are 264600 bytes. A start at or past the end leaves no
        // bytes, so the first readFrame ends the file.
        const std::uint64_t skip = skipFrames * frame_.size() * bytesPerSample;
        if (skip >= bytesLeft_) {
            bytesLeft_ = 0;
        } else {
            if (!skipForward(file_, skip))
                return report(kErrSeek, nullptr);
            bytesLeft_ -= skip;
        }
    }
    return 0;
}

// When the data stops inside a frame, the channels already decoded keep their values and the rest
// become 0.
void SoundFileController::readFrame()
{
    const unsigned bytes = bits_ / 8;
    const double scale = std::ldexp(1.0, -int(bits_ - 1));
    std::size_t c = 0;
    if (file_ != nullptr && !ended_) {
        for (; c < frame_.size(); ++c) {
            unsigned char s[4];
            // The byte budget is tested before reading so that chunks after SSND are not decoded
            // as samples.
            if (bytesLeft_ < bytes || !readExactly(file_, s, bytes)) {
                ended_ = true;
                break;
            }
            bytesLeft_ -= bytes;
            std::uint32_t u = 0;
            // Big-endian bytes FF 38 give 65336; sign extension from 16 bits makes it -200, and
            // the scale 1/32768 gives about -0.0061.
            for (unsigned k = 0; k < bytes; ++k)
                u = (u << 8) | s[k];
            // Sign-extended from the width.
            const std::int32_t v = static_cast<std::int32_t>(u << (32 - bits_)) >> (32 - bits_);
            frame_[c] = double(v) * scale;
        }
    }
    if (file_ == nullptr || ended_) {
        for (; c < frame_.size(); ++c)
            frame_[c] = 0.0;
        endSample_ = 0;
    }
}

double SoundFileController::nextSample(unsigned index, std::vector<Controller*>&)
{
    if (failed_ || file_ == nullptr || context_ == nullptr || context_->time().getStep() > endSample_)
        return 0.0;
    const std::size_t channels = frame_.size();
    if (index >= channels)
        return 0.0;
    const std::uint64_t held = recent_.size() / channels;
    if (index == 0) {
        readFrame();
        // Frame n goes to slot n % held, so the count is raised only after the copy.
        std::copy(frame_.begin(), frame_.end(), recent_.begin() + std::ptrdiff_t((framesRead_ % held) * channels));
        taken_[0] = ++framesRead_;
        return frame_[0];
    }
    if (framesRead_ == 0 || index >= taken_.size())
        return 0.0;
    // The next frame of this component: not read yet, the newest; gone
    // from the ring, the oldest held.
    std::uint64_t k = std::min(taken_[index], framesRead_ - 1);
    if (framesRead_ - k > held)
        k = framesRead_ - held;
    // With 4 frames held, 10 read and 3 taken, k moves from 3 to 6 and 7 is stored. A component
    // that has taken all 10 gets frame 9 again and its count stays 10.
    taken_[index] = k + 1;
    return recent_[std::size_t((k % held) * channels + index)];
}

} // namespace Pherin
