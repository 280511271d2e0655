// The controller that plays an AIFF file: samples decoded for every width,
// a file read back at its own rate, chunks of other programs stepped over,
// the start and duration, and files it refuses.
#include "../fakes.h"
#include "services_fixture.h"

#include "controllers/SoundFileController.h"
#include "core/SynthesisManager.h"
#include "core/CApiServices.h"
#include "core/Errors.h"
#include "services/Aiff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Pherin;
using servicetest::TempFolder;

namespace {

// Lets a unique_ptr end a context through destroyContext, so a test that returns early on a failed
// ASSERT still releases it.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// The new context is made current before it is returned, so controllers built afterwards are made
// with it as the current one. The caller owns it and must keep it alive while playing.
ContextPtr newContext(double rate = 44100)
{
    ContextPtr ctx(makeContext());
    setCurrentContext(ctx.get());
    ctx->time().setSampleRate(rate, false);
    return ctx;
}

std::string be32(std::uint32_t v)
{
    // The conversion to char keeps the low eight bits of each shifted value, so 44100 (0xAC44)
    // becomes 00 00 AC 44.
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }

std::string chunk(const char* id, const std::string& body)
{
    // The size field counts the body without its pad byte. "hello" gives a size of 5 but takes 14
    // bytes: four of id, four of size, five of text and one zero.
    std::string c = std::string(id, 4) + be32(std::uint32_t(body.size())) + body;
    if (body.size() % 2 != 0)
        c += '\0';
    return c;
}

// The big-endian bytes of the codes at the width.
std::string samples(const std::vector<std::int64_t>& codes, unsigned bits)
{
    std::string s;
    // Each code is written from its highest byte down. The cast to unsigned keeps the two's
    // complement bits of a negative code, so -2 at 16 bits becomes FF FE.
    for (std::int64_t v : codes)
        for (unsigned b = bits / 8; b-- > 0;)
            s += char(static_cast<std::uint64_t>(v) >> (8 * b));
    return s;
}

// Describes a file to build, including ones the reader must refuse. The codes are interleaved: one
// for each channel of the first frame, then those of the second.
struct FileSpec {
    unsigned channels = 1;
    int bits = 16;
    double rate = 44100;
    std::vector<std::int64_t> codes;
    std::string before;   // chunks before COMM
    std::string between;  // chunks between COMM and SSND
    std::string after;    // chunks after SSND
    // Number of filler bytes put between the SSND header and the first sample.
    std::uint32_t offset = 0;
    const char* formType = "AIFF";
};

std::string aiff(const FileSpec& s)
{
    char rate[10];
    ConvertToIeeeExtended(s.rate, rate);
    // A spec with no channels gets no frames, which also avoids dividing by zero.
    const std::uint32_t frames = s.channels ? std::uint32_t(s.codes.size() / s.channels) : 0;
    const std::string comm = be16(s.channels) + be32(frames) + be16(unsigned(s.bits)) + std::string(rate, 10);
    // The filler is 0x55 and not zero, so a reader that ignores the offset gets wrong samples
    // instead of silence. A width outside 1 to 32 has its codes written at 16 bits, while COMM
    // still carries the width asked for; the 64-bit case relies on this.
    const std::string ssnd = be32(s.offset) + be32(0) + std::string(s.offset, '\x55') +
                             samples(s.codes, s.bits > 0 && s.bits <= 32 ? unsigned(s.bits) : 16u);
    // The FORM size covers the form type and all chunks, but not the eight bytes of "FORM" and the
    // size itself.
    const std::string body = std::string(s.formType, 4) + s.before + chunk("COMM", comm) + s.between +
                             chunk("SSND", ssnd) + s.after;
    return "FORM" + be32(std::uint32_t(body.size())) + body;
}

void write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The controller's component values over n samples (the first before any tick).
std::vector<std::vector<double>> play(Context* ctx, SoundFileController* c, int n)
{
    // The value is read before the tick, so out[0] is what the controller holds when just made,
    // and out[n] is its value after n samples.
    std::vector<std::vector<double>> out;
    for (int k = 0; k < n; ++k) {
        std::vector<double> v;
        for (unsigned i = 0; i < c->getDimension(); ++i)
            v.push_back(c->getValue()->element(int(i)));
        out.push_back(v);
        ctx->synthesis().makeSample<double>();
    }
    return out;
}

// Builds a controller with one constant rate per component. Passing the file's own rate reads it
// back at its original speed. The default duration of 1e9 seconds leaves the end to the file, and
// 8 is the kernel width that the silence check of the last test counts on.
SoundFileController* make(Context* ctx, unsigned dim, const std::string& name, double rate, double start = 0.0,
                          double duration = 1e9, int width = 8)
{
    std::vector<double> rates(dim, rate);
    std::vector<Controller*> subs{fakes::constant(ctx, rates)};
    return new SoundFileController(dim, subs, name.c_str(), start, duration, width, 0.0);
}

// The delay of the resampling at the file's own rate, whatever the kernel's
// width: half a kernel is read when the controller is made, and the value
// at phase 0 is the sample half a kernel back from the newest.
int kernelDelay(int) { return 1; }

} // namespace

// A code is divided by 2^(bits-1): 127 at 8 bits gives 127/128 = 0.9921875, and -2 at 32 bits
// gives -2^-30. Doubles hold these quotients exactly, so the test compares with EXPECT_EQ.
TEST(SoundFile, DecodesEveryWidth)
{
    TempFolder dir("files58-sfc");
    struct Case {
        int bits;
        std::vector<std::int64_t> codes;
        std::vector<double> values;
    };
    const Case cases[] = {
        {8, {-128, 127, 0, -1}, {-1.0, 0.9921875, 0.0, -1.0 / 128}},
        {16, {-32768, 32767, 1}, {-1.0, 32767.0 / 32768, 1.0 / 32768}},
        {24, {-1, -8388608, 8388607}, {-std::ldexp(1.0, -23), -1.0, 8388607.0 / 8388608}},
        {32, {-2147483648LL, 2147483647LL, -2}, {-1.0, 2147483647.0 / 2147483648.0, -std::ldexp(1.0, -30)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ContextPtr ctx = newContext();
        FileSpec spec;
        spec.bits = c.bits;
        spec.codes = c.codes;
        const std::string path = (dir / "w.aiff").string();
        write(path, aiff(spec));
        std::vector<Controller*> subs{fakes::constant(ctx.get(), {44100})};
        // The constructor opens the file and already reads frames ahead for its kernel, so the
        // frame position is past the start when it returns.
        SoundFileController sfc(1, subs, path.c_str(), 0, 10, 8, 0.0);
        ASSERT_EQ(ctx->errors().getLastError(), 0) << ctx->errors().detail();
        // Reopened to read frames by hand from the start.
        ASSERT_EQ(sfc.openFile(path.c_str(), 0.0), 0);
        EXPECT_EQ(sfc.getSampleBits(), unsigned(c.bits));
        for (double v : c.values) {
            sfc.readFrame();
            EXPECT_EQ(sfc.getFrame()[0], v);
        }
        sfc.readFrame(); // past the samples: 0, and silent from then on
        EXPECT_EQ(sfc.getFrame()[0], 0.0);
        EXPECT_FALSE(sfc.isValid());
        // Reaching the end of the samples also sets the end sample to 0.
        EXPECT_EQ(sfc.getEndSample(), 0);
    }
}

TEST(SoundFile, SavedRampReadsBackAfterTheKernelDelay)
{
    TempFolder dir("files58-sfc");
    const std::string path = (dir / "ramp.aiff").string();
    // The expected delay is the same for each width, so a delay that grows with the kernel fails
    // here.
    for (int width : {8, 16, 64}) {
        SCOPED_TRACE(width);
        ContextPtr ctx = newContext(48000);
        FileSpec spec;
        spec.rate = 48000;
        spec.channels = 2;
        // The two channels differ in sign and slope, so swapped or mixed channels are noticed. The
        // ramp has 50 frames more than the 150 samples played, which leaves room for reading
        // ahead.
        for (int k = 0; k < 200; ++k) {
            spec.codes.push_back(100 * (k + 1));
            spec.codes.push_back(-50 * (k + 1));
        }
        write(path, aiff(spec));
        // The rate given equals both the file's and the context's, so one output sample steps
        // exactly one frame.
        SoundFileController* c = make(ctx.get(), 2, path, 48000, 0, 1e9, width);
        ASSERT_TRUE(c->isValid());
        EXPECT_EQ(c->getFileRate(), 48000.0);
        const auto out = play(ctx.get(), c, 150);
        const int d = kernelDelay(width);
        // The first d outputs come before the ramp and are not checked. With d = 1, out[1] must be
        // frame 0: 100/32768 on the left and -50/32768 on the right.
        for (int n = d; n < 150; ++n) {
            const int k = n - d;
            EXPECT_NEAR(out[std::size_t(n)][0], 100.0 * (k + 1) / 32768, 1e-9) << n;
            EXPECT_NEAR(out[std::size_t(n)][1], -50.0 * (k + 1) / 32768, 1e-9) << n;
        }
    }
}

TEST(SoundFile, StepsOverOtherChunksAndHonoursTheOffset)
{
    TempFolder dir("files58-sfc");
    const std::string path = (dir / "chunks.aiff").string();
    FileSpec spec;
    spec.codes = {1000, 2000, 3000, 4000, 5000, 6000};
    // The chunks before the samples have odd sizes (5, 1 and 7 bytes). A reader that forgets a pad
    // byte looks for the next id one byte too early and misses the samples.
    spec.before = chunk("NAME", "hello"); // odd: a pad byte follows
    spec.between = chunk("ANNO", "x") + chunk("APPL", std::string(7, 'a'));
    // Placed right behind the samples, so reading past their end would meet this chunk's bytes
    // instead of the end of the file.
    spec.after = chunk("TEXT", "take 3");
    spec.offset = 6; // block-aligned data
    write(path, aiff(spec));
    ContextPtr ctx = newContext();
    std::vector<Controller*> subs{fakes::constant(ctx.get(), {44100})};
    SoundFileController sfc(1, subs, path.c_str(), 0, 10, 8, 0.0);
    // Opening again goes back to the first frame, undoing what the constructor read ahead.
    ASSERT_EQ(sfc.openFile(path.c_str(), 0.0), 0);
    for (std::int64_t code : spec.codes) {
        sfc.readFrame();
        EXPECT_EQ(sfc.getFrame()[0], double(code) / 32768);
    }
    // The chunk behind the samples is not read as samples.
    sfc.readFrame();
    EXPECT_EQ(sfc.getFrame()[0], 0.0);

    // Start positions: 0.5 s of a stereo file skips 22050 frames.
    ASSERT_EQ(sfc.openFile(path.c_str(), 2.0 / 44100), 0);
    // This file is mono at 44100, so a start of 2.0/44100 s skips two frames and the third code,
    // 3000, comes first. The filler bytes of the offset must be skipped as well.
    sfc.readFrame();
    EXPECT_EQ(sfc.getFrame()[0], 3000.0 / 32768);
    // A start past the end is no error: the file opens with 0 and gives silence.
    ASSERT_EQ(sfc.openFile(path.c_str(), 1.0), 0); // past the end: silent
    sfc.readFrame();
    EXPECT_EQ(sfc.getFrame()[0], 0.0);
}

TEST(SoundFile, ReadsFilesOfAnotherProgram)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    TempFolder dir("files58-sfc");
    const std::string path = (dir / "sox.aiff").string();
    const std::string dat = (dir / "sox.dat").string();
    // A comment (an odd-length chunk) and a stereo sine at 24 bits.
    ASSERT_EQ(std::system(("sox -n -r 22050 -b 24 -c 2 --comment 'odd' '" + path +
                           "' synth 0.01 sine 440 sine 660 && sox '" + path + "' -t dat '" + dat + "'")
                              .c_str()),
              0);
    std::vector<std::vector<double>> frames;
    std::ifstream in(dat);
    for (std::string line; std::getline(in, line);) {
        // The text form has comment lines starting with a semicolon; the other lines hold the
        // time, then one value for each channel.
        if (line.empty() || line[0] == ';')
            continue;
        double t = 0, a = 0, b = 0;
        if (std::sscanf(line.c_str(), "%lf %lf %lf", &t, &a, &b) == 3)
            frames.push_back({a, b});
    }
    // 0.01 s at 22050 is about 220 frames. Without this check an empty or unreadable dump would
    // leave the comparison loop with nothing to do, and the test would pass.
    ASSERT_GT(frames.size(), 200u);
    ContextPtr ctx = newContext();
    // The context runs at 44100 while the file is at 22050, but the frames are read by hand below,
    // so no resampling enters the comparison.
    std::vector<Controller*> subs{fakes::constant(ctx.get(), {22050, 22050})};
    SoundFileController sfc(2, subs, path.c_str(), 0, 10, 8, 0.0);
    EXPECT_EQ(sfc.getFileRate(), 22050.0);
    ASSERT_EQ(sfc.openFile(path.c_str(), 0.0), 0);
    EXPECT_EQ(sfc.getFileChannels(), 2u);
    EXPECT_EQ(sfc.getSampleBits(), 24u);
    for (const auto& f : frames) {
        sfc.readFrame();
        // One step at 24 bits is 2^-23, about 1.2e-7, so the tolerance stays below a single code.
        EXPECT_NEAR(sfc.getFrame()[0], f[0], 1e-7);
        EXPECT_NEAR(sfc.getFrame()[1], f[1], 1e-7);
    }
}

TEST(SoundFile, RefusedFiles)
{
    TempFolder dir("files58-sfc");
    using namespace std::string_literals;
    // The specs below are copies of this one with one field changed, so a refusal can only come
    // from that field.
    FileSpec good;
    good.codes = {100, 200};
    FileSpec aifc = good;
    aifc.formType = "AIFC";
    FileSpec wide = good;
    wide.bits = 64;
    FileSpec twelve = good;
    twelve.bits = 12;
    // The cut files are taken from this one. The FORM header takes 12 bytes and the COMM chunk 26,
    // so 12 + 26 ends just before SSND, and 12 + 12 leaves only 4 of the 18 bytes of the COMM
    // body.
    const std::string full = aiff(good);
    struct Case {
        const char* name;
        std::string bytes;
        // Kept positive here; openFile returns its negative.
        int code;
        const char* detail; // of the first report
    };
    // The s suffix keeps the zero bytes inside the literals; a plain C string would end at the
    // first of them. A null detail means that the message is not checked.
    const Case cases[] = {
        {"wav", "RIFF\x24\x00\x00\x00WAVEfmt "s, 123, "not a AIFF FORM !!\n"},
        {"aifc", aiff(aifc), 123, "AIFC not supported yet\n"},
        {"64-bit", aiff(wide), 123, "64-bit samples are not supported\n"},
        {"12-bit", aiff(twelve), 123, "12-bit samples are not supported\n"},
        {"empty", ""s, 122, nullptr},
        {"no form type", "FORM\x00\x00\x00\x04"s, 122, nullptr},
        {"no sound chunk", full.substr(0, 12 + 26), 122, nullptr},
        {"short COMM", full.substr(0, 12 + 12), 122, nullptr},
        {"huge chunk", "FORM\x00\x00\x00\x20" "AIFFJUNK\xFF\xFF\xFF\xF0"s, 122, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "bad.aiff").string();
        write(path, c.bytes);
        ContextPtr ctx = newContext();
        std::vector<Controller*> subs{fakes::constant(ctx.get(), {44100})};
        SoundFileController sfc(1, subs, path.c_str(), 0, 10, 8, 0.0);
        // The constructor has met the same bad file already and still leaves an object that can be
        // used; opening again gives the code directly.
        EXPECT_EQ(sfc.openFile(path.c_str(), 0.0), -c.code);
        if (c.detail != nullptr) {
            EXPECT_STREQ(ctx->errors().detail(), c.detail);
        }
        EXPECT_FALSE(sfc.isValid());
        // Silent throughout.
        auto* made = make(ctx.get(), 1, path, 44100);
        // A controller whose file was refused can still be played, and gives 0 for each sample.
        const auto out = play(ctx.get(), made, 20);
        for (const auto& v : out)
            EXPECT_EQ(v[0], 0.0);
        // Making a controller on a bad file ends with -44 whatever the cause, and the detail names
        // the path and the current directory.
        EXPECT_EQ(ctx->errors().getLastError(), -44);
        EXPECT_NE(std::string(ctx->errors().detail()).find("file is '" + path + "',current directory is '"),
                  std::string::npos);
    }
    // A folder and a missing file.
    for (const std::string& path : {dir.str(), (dir / "missing.aiff").string()}) {
        // A fresh context for each path, so the error read below belongs to this controller.
        ContextPtr ctx = newContext();
        auto* made = make(ctx.get(), 1, path, 44100);
        EXPECT_FALSE(made->isValid());
        EXPECT_EQ(ctx->errors().getLastError(), -44);
    }
}

TEST(SoundFile, NamesDurationAndChannels)
{
    TempFolder dir("files58-sfc");
    FileSpec spec;
    spec.rate = 48000;
    // 16384/32768 = 0.5 throughout. The 2000 frames far outlast the 100 samples played, so the
    // silence tested below comes from the duration and not from the end of the file.
    spec.codes.assign(2000, 16384);
    write((dir / "take.aiff").string(), aiff(spec));
    const std::string saved = soundDirectory();
    setSoundDirectory(dir.str());
    ContextPtr ctx = newContext(44100);
    // '%' names are taken in the sound folder; the rates differ: a warning.
    auto* c = make(ctx.get(), 2, "%take.aiff", 48000, 0, 100.0 / 44100);
    // Restored before the first ASSERT, which could leave the test early with the folder still
    // changed. The name checked next was therefore resolved when the controller was made.
    setSoundDirectory(saved);
    EXPECT_EQ(c->getFileName(), dir.str() + "/take.aiff");
    ASSERT_TRUE(c->isValid()) << ctx->errors().detail();
    EXPECT_EQ(ctx->errors().getLastError(), 0);
    const auto out = play(ctx.get(), c, 200);
    // A mono file on two components: the second gives 0.
    for (const auto& v : out)
        EXPECT_EQ(v[1], 0.0);
    // Read for the duration (100 samples), then silent once the history empties.
    EXPECT_NEAR(out[50][0], 0.5, 1e-2);
    // Eight more samples, the kernel width that make() uses by default, let the last frames leave
    // the history before exact zeros are required.
    for (std::size_t n = 100 + 8; n < out.size(); ++n)
        EXPECT_EQ(out[n][0], 0.0) << n;
}
