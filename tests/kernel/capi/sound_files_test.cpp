// AIFF files: the saved layout for every width and channel count, the
// sample-rate numbers, normalised saving, text chunks, and the C API rows;
// files are checked against outside readers where those are installed.
#include "../fakes.h"
#include "services_fixture.h"
#include "support/FullDisk.h"

#include "core/CApiServices.h"
#include "core/Errors.h"
#include "services/Aiff.h"
#include "services/Audio.h"
#include "services/Catalog.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Pherin;
using servicetest::TempFolder;

namespace {

// Ends the context through destroyContext when its pointer goes out of scope, also when an ASSERT
// leaves the test early.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// Gives the frames of a table, one per sample, then zeros.
class TableSource : public Controller {
public:
    // Each row needs at least dim values. Longer rows are allowed and their surplus is ignored,
    // which the layout test uses for its mono files.
    TableSource(Context* ctx, std::vector<std::vector<double>> frames, unsigned dim)
        : Controller(ctx, dim), frames_(std::move(frames))
    {
        // The first frame must be in place before any tick, because the output reads the value
        // first; without this call sample 0 would miss frame 0.
        show();
    }
    int samplesToNextBreak() const override { return 0; }
    // The output reads the value before the sample's tick.
    void tick() override
    {
        // The index moves first, so the value shown after a tick belongs to the next sample.
        ++next_;
        show();
    }

private:
    void show()
    {
        // Once the table is used up, zeros are written, so the last frame is not held.
        for (unsigned c = 0; c < getValue()->size(); ++c)
            getValue()->set(int(c), next_ < frames_.size() ? frames_[next_][c] : 0.0);
    }
    std::vector<std::vector<double>> frames_;
    // Index of the frame now shown. It keeps rising after the end of the table.
    std::size_t next_ = 0;
};

// A context whose output holds the frames (one value per channel each).
ContextPtr contextWithOutput(const std::vector<std::vector<double>>& frames, unsigned channels, double rate = 44100)
{
    // The caller gets a context that is already current. This matters for save_aiff and AudioMgr,
    // which take no context argument.
    ContextPtr ctx(makeContext());
    setCurrentContext(ctx.get());
    ctx->time().setSampleRate(rate, false);
    ctx->outputs().setNum(channels);
    auto* src = new TableSource(ctx.get(), frames, channels);
    ctx->registry().registerController(src);
    // One output for each channel, taking component c of the source to channel c.
    for (unsigned c = 0; c < channels; ++c)
        new PointOutput(src, nullptr, int(c), int(c), ctx.get());
    // An empty table skips the run, so the output holds no frames at all. EXPECT is used here
    // because an ASSERT can't return from a function that gives a value.
    if (!frames.empty()) {
        EXPECT_EQ(ctx->runBlock(frames.size()), 0);
    }
    EXPECT_EQ(ctx->outputs().getCurrentNumFrames(), frames.size());
    return ctx;
}

// A file that can't be opened gives an empty vector, so size checks fail before any byte is looked
// at.
std::vector<unsigned char> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at)
{
    // Each byte is widened before its shift; a byte of 0x80 or more shifted by 24 as a plain int
    // would run into the sign bit. The caller makes sure that four bytes exist at the position.
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

unsigned be16(const std::vector<unsigned char>& b, std::size_t at) { return (unsigned(b[at]) << 8) | b[at + 1]; }

// The text a command prints (empty when it cannot run).
std::string run(const std::string& command)
{
    // Error output is merged into the text, so a failing tool shows its message in the comparison.
    // The final newline stays, and the expected strings below end in one for that reason.
    std::string out;
    if (std::FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

// command -v exits with 0 when the shell finds the program; its output is discarded.
bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

std::string hex(const std::array<char, 10>& b)
{
    std::string s;
    char t[4];
    for (char c : b) {
        // Without the cast through unsigned char, a byte such as AC could be sign-extended and
        // print as FFFFFFAC. The buffer fits two digits, the space and the terminator.
        std::snprintf(t, sizeof t, "%02X ", unsigned(static_cast<unsigned char>(c)));
        s += t;
    }
    // Drops the space after the last byte so that the text matches the tables exactly.
    s.pop_back();
    return s;
}

} // namespace

TEST(AiffFiles, LayoutForEveryWidthChannelCountAndLength)
{
    TempFolder dir("files58-aiff");
    // The two programs are optional: the byte checks run in any case, the outside readers only
    // where they are found.
    const bool sndfileInfo = have("sndfile-info");
    const bool sox = have("sox");
    for (unsigned channels : {1u, 2u}) {
        for (unsigned bits : {8u, 16u, 24u, 32u}) {
            for (unsigned frames : {0u, 1u, 2u, 3u}) {
                SCOPED_TRACE(testing::Message() << channels << " ch " << bits << " bits " << frames << " frames");
                // Values whose codes are known: frame f, channel c gives
                // (f + 1) · (c ? -1 : 1) · 0.25 before the multiplier.
                std::vector<std::vector<double>> table;
                // Rows have two values even for mono files, where the source reads only the first.
                for (unsigned f = 0; f < frames; ++f)
                    table.push_back({0.25 * (f + 1), -0.25 * (f + 1)});
                ContextPtr ctx = contextWithOutput(table, channels, 48000);
                const std::string path = (dir / "take.aiff").string();
                // A power of two, which a float holds exactly. At 16 bits it is 2^14 = 16384, so
                // frame 0 gives 4096 on the first channel and -4096 on the second, and frame 2
                // gives 12288.
                const float multiplier = float(std::ldexp(1.0, int(bits) - 2));
                ASSERT_EQ(save_aiff(path.c_str(), frames, short(channels), 48000, bits, multiplier), 0);
                const auto b = bytesOf(path);
                const unsigned bytes = bits / 8;
                // Size of the sample data. Three mono frames at 8 bits give 3, so the whole file
                // has 57 bytes.
                const std::uint32_t d = frames * channels * bytes;
                ASSERT_EQ(b.size(), 54 + d); // no pad byte, even for an odd size
                EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FORM");
                // The FORM size leaves out its own eight bytes: 54 + d - 8. The 54 are 12 bytes of
                // FORM header, 26 of COMM, and 16 of SSND before the first sample.
                EXPECT_EQ(be32(b, 4), 46 + d);
                EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "AIFFCOMM");
                // The COMM body is 2 bytes of channels, 4 of frames, 2 of width and 10 of rate.
                EXPECT_EQ(be32(b, 16), 18u);
                EXPECT_EQ(be16(b, 20), channels);
                EXPECT_EQ(be32(b, 22), frames);
                EXPECT_EQ(be16(b, 26), bits);
                // The ten bytes of the rate start at 28 and end just before the SSND id at 38.
                EXPECT_EQ(ConvertFromIeeeExtended(reinterpret_cast<const char*>(b.data() + 28)), 48000.0);
                EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "SSND");
                // The sound chunk's size includes the two 4-byte fields checked next, which come
                // before the samples.
                EXPECT_EQ(be32(b, 42), d + 8);
                EXPECT_EQ(be32(b, 46), 0u);
                EXPECT_EQ(be32(b, 50), 0u);
                for (unsigned f = 0; f < frames; ++f) {
                    for (unsigned c = 0; c < channels; ++c) {
                        std::int64_t v = 0;
                        const std::size_t at = 54 + (std::size_t(f) * channels + c) * bytes;
                        // Puts the bytes together from the highest down; the result is still
                        // unsigned here.
                        for (unsigned k = 0; k < bytes; ++k)
                            v = (v << 8) | b[at + k];
                        // At 8 bits, a stored F0 reads as 240, which is at least 128, so 256 is
                        // taken off and -16 is left.
                        if (v >= (std::int64_t(1) << (bits - 1)))
                            v -= std::int64_t(1) << bits; // two's complement of the width
                        // The same rule as the writer's: multiply, then cut toward zero. The lower
                        // bound in the comparison is the most negative code of the width.
                        const double expected = std::trunc(double(multiplier) * 0.25 * (f + 1) * (c ? -1 : 1));
                        EXPECT_EQ(double(v), std::max(expected, -std::ldexp(1.0, int(bits) - 1)))
                            << "frame " << f << " channel " << c;
                    }
                }
                if (sndfileInfo) {
                    const std::string info = run("sndfile-info '" + path + "'");
                    EXPECT_NE(info.find("Sample Rate : 48000"), std::string::npos) << info;
                    EXPECT_NE(info.find("Frames      : " + std::to_string(frames)), std::string::npos) << info;
                    EXPECT_NE(info.find("Channels    : " + std::to_string(channels)), std::string::npos) << info;
                    // Leaving out the first letter matches the word with a capital or a small one.
                    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
                    EXPECT_EQ(info.find("Should"), std::string::npos) << info;
                }
                // Files without frames are left out of this check.
                if (sox && frames > 0) {
                    EXPECT_EQ(run("sox --i -c '" + path + "'"), std::to_string(channels) + "\n");
                    EXPECT_EQ(run("sox --i -r '" + path + "'"), "48000\n");
                    EXPECT_EQ(run("sox --i -b '" + path + "'"), std::to_string(bits) + "\n");
                    EXPECT_EQ(run("sox --i -s '" + path + "'"), std::to_string(frames) + "\n");
                    // The samples as another reader decodes them.
                    const std::string dump = run("sox '" + path + "' -t dat - | grep -v '^;'");
                    std::vector<double> got;
                    // strtod skips blanks and newlines itself. When it can't advance, at the end
                    // of the text or at something that is no number, the loop stops.
                    for (const char* p = dump.c_str(); *p;) {
                        char* end = nullptr;
                        const double x = std::strtod(p, &end);
                        if (end == p)
                            break;
                        got.push_back(x);
                        p = end;
                    }
                    // Each line holds the time and then the channels, so a stereo frame gives
                    // three numbers.
                    ASSERT_EQ(got.size(), std::size_t(frames) * (channels + 1)) << dump;
                    for (unsigned f = 0; f < frames; ++f)
                        for (unsigned c = 0; c < channels; ++c) {
                            const double full = std::trunc(double(multiplier) * 0.25 * (f + 1) * (c ? -1 : 1));
                            // The code divided by full scale: 4096 at 16 bits must be read as
                            // 4096/32768 = 0.125.
                            const double want = std::max(full, -std::ldexp(1.0, int(bits) - 1)) / std::ldexp(1.0, int(bits) - 1);
                            // The extra 1 steps over the time at the start of the line.
                            EXPECT_NEAR(got[f * (channels + 1) + 1 + c], want, 1e-6);
                        }
                }
            }
        }
    }
}

TEST(AiffFiles, SampleCodes)
{
    // Negative codes keep their two's complement bytes; values past the
    // width are held at its limits; a NaN is written as 0.
    struct Case {
        unsigned bits;
        double value;
        float multiplier;
        std::vector<unsigned char> bytes;
    };
    // In the third case -0.5 × 65536 = -32768 is just the lowest code and fits. In the fourth 0.9
    // × 65536 is about 58982 and is held at 32767, or 7F FF. At 32 bits, 0.5 × 2^32 = 2^31 is one
    // more than the highest code and becomes 7F FF FF FF.
    const Case cases[] = {
        {24, -1.0, 1.0f, {0xFF, 0xFF, 0xFF}},
        {8, -1.0, 1.0f, {0xFF}},
        {16, -0.5, 65536.0f, {0x80, 0x00}},
        {16, 0.9, 65536.0f, {0x7F, 0xFF}},
        {8, 1.75, 1.0f, {0x01}}, // truncated toward zero
        {8, -1.75, 1.0f, {0xFF}},
        {32, 0.5, 4294967296.0f, {0x7F, 0xFF, 0xFF, 0xFF}},
        {32, -0.5, 2147483648.0f, {0xC0, 0x00, 0x00, 0x00}},
        {16, std::nan(""), 1.0f, {0x00, 0x00}},
    };
    TempFolder dir("files58-aiff");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.value << " × " << c.multiplier);
        ContextPtr ctx = contextWithOutput({{c.value}}, 1);
        const std::string path = (dir / "code.aiff").string();
        ASSERT_EQ(save_aiff(path.c_str(), 1, 1, 44100, c.bits, c.multiplier), 0);
        const auto b = bytesOf(path);
        // One mono frame, so all that follows the 54 header bytes is the code under test.
        ASSERT_EQ(b.size(), 54 + c.bytes.size());
        EXPECT_EQ(std::vector<unsigned char>(b.begin() + 54, b.end()), c.bytes);
    }
}

TEST(AiffFiles, FramesPastTheOutputAreZeros)
{
    TempFolder dir("files58-aiff");
    // Only two frames exist, while the save below asks for 5000.
    ContextPtr ctx = contextWithOutput({{0.5, -0.5}, {0.25, 0.75}}, 2);
    const std::string path = (dir / "long.aiff").string();
    // More frames than computed (and more than one block): the data always
    // fills what the header says.
    ASSERT_EQ(save_aiff(path.c_str(), 5000, 2, 44100, 16, 32768.0f), 0);
    const auto b = bytesOf(path);
    ASSERT_EQ(b.size(), 54u + 5000 * 4);
    EXPECT_EQ(be32(b, 22), 5000u);
    // 0.5 × 32768 = 16384 is 0x4000, and its negative is 0xC000. The second frame gives 8192
    // (0x2000) and 24576 (0x6000).
    EXPECT_EQ(be16(b, 54), 0x4000u);
    EXPECT_EQ(be16(b, 56), 0xC000u);
    EXPECT_EQ(be16(b, 58), 0x2000u);
    EXPECT_EQ(be16(b, 60), 0x6000u);
    // The two real frames end at 54 + 2 × 4 = 62. The other 4998 frames must be zeros, 19992 bytes
    // in all.
    EXPECT_EQ(std::count(b.begin() + 62, b.end(), 0), std::ptrdiff_t(b.size() - 62));
}

TEST(AiffFiles, SampleRateNumbers)
{
    struct Case {
        double rate;
        const char* bytes; // empty: only the way back is checked
    };
    // The first two bytes are the sign and an exponent with 16383 added; the rest is the mantissa
    // with its top bit set. 44100 is 0xAC44 and lies between 2^15 and 2^16, so the exponent is
    // 16383 + 15 = 0x400E. -22050 is half of that with the sign set: C00D and the same mantissa.
    const Case cases[] = {
        {44100, "40 0E AC 44 00 00 00 00 00 00"},
        {48000, "40 0E BB 80 00 00 00 00 00 00"},
        {0, "00 00 00 00 00 00 00 00 00 00"},
        {1, "3F FF 80 00 00 00 00 00 00 00"},
        {-22050, "C0 0D AC 44 00 00 00 00 00 00"},
        {std::nan(""), "00 00 00 00 00 00 00 00 00 00"},
        {HUGE_VAL, "7F FF 00 00 00 00 00 00 00 00"},
        {-HUGE_VAL, "FF FF 00 00 00 00 00 00 00 00"},
        {11025, ""},
        {96000, ""},
        {44100.5, ""},
        {1.0 / 3.0, ""},
        {1e-300, ""},
        {1e300, ""},
        {5e-324, ""}, // the smallest double
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        std::array<char, 10> b{};
        ConvertToIeeeExtended(c.rate, b.data());
        if (c.bytes[0] != '\0') {
            EXPECT_EQ(hex(b), c.bytes);
        }
        // The format has 64 bits of mantissa against the 53 of a double, and a wider exponent, so
        // a finite rate must come back without any rounding.
        const double back = ConvertFromIeeeExtended(b.data());
        if (std::isfinite(c.rate)) {
            EXPECT_EQ(back, c.rate);
        } else {
            EXPECT_EQ(back, 0.0); // infinities and NaNs read back as 0
        }
    }
    // Decoding: an exponent of 0x7FFF gives 0 with its sign; ten zero bytes 0.
    const char inf[10] = {char(0xFF), char(0xFF), char(0x80), 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ConvertFromIeeeExtended(inf), 0.0);
    // -0.0 compares equal to 0.0, so the sign has to be looked at separately.
    EXPECT_TRUE(std::signbit(ConvertFromIeeeExtended(inf)));
    const char zeros[10] = {};
    EXPECT_EQ(ConvertFromIeeeExtended(zeros), 0.0);
}

// The factor is 2^(bits-1) / 1.2 divided by the peak. At 16 bits with a peak of 0.5, 0.5 becomes
// 32768 / 1.2 = 27306.67, cut to 27306, and -0.25 becomes -13653.33, cut to -13653. The peak is
// the largest absolute value over all channels, so the case with its peak on channel 1 scales
// channel 0 by the same factor.
TEST(AiffFiles, SavingNormalisesTheOutput)
{
    TempFolder dir("files58-aiff");
    struct Case {
        unsigned bits;
        std::vector<std::vector<double>> frames;
        std::vector<std::int64_t> codes; // interleaved
    };
    // The peak lands at full scale / 1.2, every channel by the one factor.
    const Case cases[] = {
        {16, {{0.5}, {-0.25}}, {27306, -13653}},
        {8, {{0.5}, {-0.25}}, {106, -53}},
        {24, {{-0.5}, {0.125}}, {-6990506, 1747626}},
        {32, {{0.25}, {-0.5}}, {894784896, -1789569792}}, // positive factor: polarity kept
        {16, {{0.125, -0.5}, {0.25, 0.0625}}, {6826, -27306, 13653, 3413}}, // peak on channel 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits");
        // Taken from the first row; all rows of a case have the same length.
        const unsigned channels = unsigned(c.frames[0].size());
        ContextPtr ctx = contextWithOutput(c.frames, channels);
        // The width belongs to AudioMgr, not to the context, so it is set for each case and stays
        // after the context is gone.
        ASSERT_EQ(AudioMgr.setBitDepth(int(c.bits)), 0);
        const std::string path = (dir / "norm.aiff").string();
        ASSERT_EQ(AudioMgr.save(path.c_str()), 0) << ctx->errors().detail();
        const auto b = bytesOf(path);
        const unsigned bytes = c.bits / 8;
        ASSERT_EQ(b.size(), 54 + c.codes.size() * bytes);
        EXPECT_EQ(be16(b, 20), channels);
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            std::int64_t v = 0;
            for (unsigned k = 0; k < bytes; ++k)
                v = (v << 8) | b[54 + i * bytes + k];
            if (v >= (std::int64_t(1) << (c.bits - 1)))
                v -= std::int64_t(1) << c.bits;
            // The multiplier is a float with 24 bits of precision, too coarse for exact codes near
            // 2^31. The narrower widths must match exactly.
            EXPECT_NEAR(double(v), double(c.codes[i]), c.bits == 32 ? 256.0 : 0.0) << i;
        }
    }
    EXPECT_EQ(AudioMgr.setBitDepth(12), -kErrBitDepth);
    // The refused width changes nothing: 16 is what the last case set.
    EXPECT_EQ(AudioMgr.getBitDepth(), 16u);
    // Leaves 24 bits for what runs later in this process; the failed-save test below reckons with
    // that width.
    ASSERT_EQ(AudioMgr.setBitDepth(24), 0);
}

TEST(AiffFiles, SilentOutputsAreNotSaved)
{
    TempFolder dir("files58-aiff");
    // No frames at all, and four frames of zeros: in both cases the peak is 0.
    for (std::size_t frames : {0u, 4u}) {
        ContextPtr ctx = contextWithOutput(std::vector<std::vector<double>>(frames, {0.0}), 1);
        const std::string path = (dir / "silent.aiff").string();
        EXPECT_EQ(AudioMgr.save(path.c_str()), -1);
        EXPECT_EQ(ctx->errors().getLastError(), -90);
        EXPECT_STREQ(ctx->errors().detail(), "empty sound");
        // The refusal comes before any file is made under the name.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(AiffFiles, FailedSavesKeepTheEarlierFile)
{
    FullDisk disk;
    ASSERT_TRUE(disk.ok());
    // Ten seconds of stereo at 24 bits: more than the disk holds.
    std::vector<std::vector<double>> frames(441000, {0.5, -0.5});
    // At 24 bits a stereo frame takes 6 bytes, so the file would need 441000 × 6 = 2,646,000
    // bytes.
    ContextPtr ctx = contextWithOutput(frames, 2);
    const std::string path = (disk.dir() / "take.aiff").string();
    {
        // The inner scope closes the stream, so the old text is on the disk before the space is
        // used up.
        std::ofstream old(path, std::ios::binary);
        old << "an earlier take";
    }
    disk.fill(true);
    EXPECT_EQ(AudioMgr.save(path.c_str()), -1);
    // The space is given back before the checks, which need the old file to be still there and
    // whole.
    disk.fill(false);
    EXPECT_EQ(ctx->errors().getLastError(), -1);
    EXPECT_STREQ(ctx->errors().detail(), "error writing aiff file\n");
    const auto b = bytesOf(path);
    EXPECT_EQ(std::string(b.begin(), b.end()), "an earlier take");
    // Nothing is left behind beside it.
    std::size_t files = 0;
    // Counts the entries other than the disk's own filler file. Only the earlier take may remain,
    // so a leftover temporary would make it 2.
    for (const auto& e : std::filesystem::directory_iterator(disk.dir()))
        files += e.path().filename() != ".filler";
    EXPECT_EQ(files, 1u);
}

TEST(AiffFiles, UnwritablePaths)
{
    TempFolder dir("files58-aiff");
    ContextPtr ctx = contextWithOutput({{0.5}}, 1);
    // A folder in place of a file, a file in a folder that doesn't exist, and an empty name.
    const std::string cases[] = {dir.str(), (dir / "missing" / "take.aiff").string(), ""};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(save_aiff(path.c_str(), 1, 1, 44100, 16, 1.0f), -1);
        // The detail repeats the path as it was given, so the empty name leaves just the blank
        // before the newline.
        EXPECT_EQ(std::string(ctx->errors().detail()), "error with filename " + path + "\n");
    }
    // Refused by their arguments and not by the disk: a null path, then a width of 12 bits, then
    // zero channels.
    EXPECT_EQ(save_aiff(nullptr, 1, 1, 44100, 16, 1.0f), -1);
    EXPECT_EQ(save_aiff((dir / "x.aiff").c_str(), 1, 1, 44100, 12, 1.0f), -1);
    EXPECT_EQ(save_aiff((dir / "x.aiff").c_str(), 1, 0, 44100, 16, 1.0f), -1);
    // Sizes are 32-bit: a sound whose data would not fit is refused.
    EXPECT_EQ(save_aiff((dir / "x.aiff").c_str(), 0xFFFFFFFFu, 2, 44100, 32, 1.0f), -1);
    // The refused calls with this name must fail before a file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.aiff"));
}

TEST(AiffFiles, TextChunks)
{
    TempFolder dir("files58-aiff");
    // An odd data size (three 8-bit samples): the chunk follows without a pad.
    for (unsigned bits : {8u, 16u}) {
        ContextPtr ctx = contextWithOutput({{0.1}, {0.2}, {0.3}}, 1);
        const std::string path = (dir / "text.aiff").string();
        ASSERT_EQ(save_aiff(path.c_str(), 3, 1, 44100, bits, 100.0f), 0);
        // Starts as a value that is not null, so the check below proves that the search itself
        // sets the pointer to null when there is no text.
        char* text = reinterpret_cast<char*>(1);
        EXPECT_EQ(get_text_from_aiff_file(path.c_str(), &text), 0);
        EXPECT_EQ(text, nullptr);
        ASSERT_EQ(add_text_to_aiff_file(path.c_str(), "take 1, trumpet"), 0);
        ASSERT_EQ(add_text_to_aiff_file(path.c_str(), "second"), 0);
        // With two texts in the file, the first one added is returned, and the result is 1, not
        // the number of texts.
        ASSERT_EQ(get_text_from_aiff_file(path.c_str(), &text), 1);
        EXPECT_STREQ(text, "take 1, trumpet");
        // The text is handed over to the caller, who frees it with free.
        std::free(text);
        // Each text adds 8 bytes of chunk header and its own length, without a pad for the odd 15.
        // At 8 bits the total is 54 + 3 + 23 + 14 = 94.
        EXPECT_EQ(bytesOf(path).size(), 54 + 3 * bits / 8 + 8 + 15 + 8 + 6);
    }
}

TEST(AiffFiles, TextSearchRefusesBadFiles)
{
    TempFolder dir("files58-aiff");
    ContextPtr ctx = contextWithOutput({{0.5}}, 1);
    struct Case {
        const char* name;
        std::string bytes;
        // The expected result: 1 when a text was found, 0 when not. A text of length zero counts
        // as found and gives an empty string, not null.
        int found;
        const char* text;
    };
    using namespace std::string_literals;
    // The literals are split after a hex escape where a letter such as a follows, because it would
    // be read as one more hex digit. The s suffix keeps the zero bytes.
    const Case cases[] = {
        {"length wraps", "TEXT\xFF\xFF\xFF\xFF" "abc"s, 0, nullptr},
        {"length past the end", "TEXT\x00\x00\x01\x00" "abc"s, 0, nullptr},
        {"huge chunk before", "FORM\xFF\xFF\xFF\xF0" "AIFF"s, 0, nullptr},
        {"empty text", "TEXT\x00\x00\x00\x00"s, 1, ""},
        {"odd chunk with pad", "NAME\x00\x00\x00\x05" "hello\x00TEXT\x00\x00\x00\x02" "hi"s, 1, "hi"},
        {"short header", "TEX"s, 0, nullptr},
        {"empty file", ""s, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "bad.aiff").string();
        {
            // The stream is closed at the end of this scope, so the bytes are in the file before
            // it is searched.
            std::ofstream out(path, std::ios::binary);
            out << c.bytes;
        }
        char* text = nullptr;
        EXPECT_EQ(get_text_from_aiff_file(path.c_str(), &text), c.found);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_STREQ(text, c.text);
        }
        // Free does nothing on null, so the cases without a text need no branch.
        std::free(text);
    }
    char* text = nullptr;
    EXPECT_EQ(get_text_from_aiff_file((dir / "missing.aiff").c_str(), &text), 0);
    EXPECT_EQ(get_text_from_aiff_file(dir.str().c_str(), &text), 0);
    // Neither the missing file nor the folder may set the pointer.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(add_text_to_aiff_file((dir / "no" / "such.aiff").c_str(), "x"), -1);
    EXPECT_EQ(add_text_to_aiff_file(dir.str().c_str(), "x"), -1);
}

TEST(AiffFiles, CApiRows)
{
    TempFolder dir("files58-aiff");
    ContextPtr ctx = contextWithOutput({{0.5, 0.25}, {-0.5, 0.0}}, 2);
    const std::string path = (dir / "capi.aiff").string();
    auto record = [](const char* format) { return pherin_alloc_arguments(format); };

    EXPECT_EQ(pherin_save_aiff(ctx.get(), nullptr), -1);
    // A record whose first value is a number where a path is expected; both save functions must
    // look at the type before using it.
    _Pherin_Arguments* number = record("d");
    number->data[0]._double = 1.0;
    EXPECT_EQ(pherin_save_aiff(ctx.get(), number), -1);
    EXPECT_EQ(pherin_save_float(ctx.get(), number), -1);
    pherin_free_arguments(number);
    _Pherin_Arguments* nullPath = record("s");
    nullPath->data[0]._string = nullptr;
    EXPECT_EQ(pherin_save_aiff(ctx.get(), nullPath), -1);
    pherin_free_arguments(nullPath);

    _Pherin_Arguments* args = record("s");
    // The record points into the characters of path, so path must stay unchanged and alive until
    // the last call with args.
    args->data[0]._string = const_cast<char*>(path.c_str());
    ASSERT_EQ(pherin_save_aiff(ctx.get(), args), 0);
    EXPECT_EQ(be16(bytesOf(path), 20), 2u);
    // The file of the first save is removed, so that a save while the function is disabled would
    // be seen.
    std::filesystem::remove(path);
    pherin_disable_function("save_aiff");
    // A disabled function returns 0 as if it had worked, but writes nothing.
    EXPECT_EQ(pherin_save_aiff(ctx.get(), args), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Switched on again before the next save, as the setting is made by name and without a
    // context.
    pherin_enable_function("save_aiff");
    // The context given is the one saved, whichever is current.
    ContextPtr other(makeContext());
    setCurrentContext(other.get());
    ASSERT_EQ(pherin_save_aiff(ctx.get(), args), 0);
    // The save may work on ctx, but the current context must be the same as before the call.
    EXPECT_EQ(getCurrentContext(), other.get());
    // The two frames are those of ctx; the other context has computed none.
    EXPECT_EQ(be32(bytesOf(path), 22), 2u);
    pherin_free_arguments(args);

    const std::string raw = (dir / "capi.raw").string();
    _Pherin_Arguments* rawArgs = record("s");
    rawArgs->data[0]._string = const_cast<char*>(raw.c_str());
    ASSERT_EQ(pherin_save_float(ctx.get(), rawArgs), 0);
    const auto b = bytesOf(raw);
    // The raw file has no header: two frames of two channels are four floats, 16 bytes in all.
    ASSERT_EQ(b.size(), 4 * sizeof(float));
    float samples[4];
    std::memcpy(samples, b.data(), sizeof samples);
    // The values are interleaved and not normalised: 0.5 stays 0.5, where the AIFF save would
    // scale it.
    EXPECT_EQ(std::vector<float>(samples, samples + 4), (std::vector<float>{0.5f, 0.25f, -0.5f, 0.0f}));
    // Kept in a variable because the record holds only a pointer to the characters.
    const std::string folder = dir.str();
    rawArgs->data[0]._string = const_cast<char*>(folder.c_str());
    EXPECT_EQ(pherin_save_float(ctx.get(), rawArgs), -1);
    pherin_free_arguments(rawArgs);
}

TEST(AiffFiles, SoundDirectory)
{
    ContextPtr ctx(makeContext());
    setCurrentContext(ctx.get());
    // Kept so it can be put back at the end; the folder is set without naming a context, so the
    // change would otherwise reach later tests.
    const std::string before = soundDirectory();
    EXPECT_EQ(pherin_set_sound_directory(nullptr), -kErrInvalidArguments);
    EXPECT_STREQ(ctx->errors().detail(), "no directory given");
    EXPECT_EQ(pherin_set_sound_directory(""), -1);
    EXPECT_STREQ(ctx->errors().detail(), "invalid value for sound file directory\n");
    // Both refused calls, with null and with an empty name, leave the folder as it was.
    EXPECT_EQ(soundDirectory(), before);
    EXPECT_EQ(pherin_set_sound_directory("/tmp/takes"), 0);
    EXPECT_EQ(AudioMgr.getDirectory(), "/tmp/takes");
    setSoundDirectory(before);
}
