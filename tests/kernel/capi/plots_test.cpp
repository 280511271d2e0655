// Plots: traces recorded per sample within their storage, the bounds the C
// API takes by default, dump files laid out record by record, and the
// plug-in's PNG pictures (with gnuplot installed).
#include "../fakes.h"
#include "services_fixture.h"

#include "core/CApiServices.h"
#include "core/Errors.h"
#include "core/SynthesisManager.h"
#include "services/Plots.h"
#include "services/Plugins.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Pherin;
using servicetest::EnvVar;
using servicetest::TempFolder;

namespace {

// Has the unique_ptr release a context through destroyContext instead of a plain delete.
struct ContextDeleter {
    void operator()(Context* c) const { destroyContext(c); }
};
using ContextPtr = std::unique_ptr<Context, ContextDeleter>;

// The context becomes current here because pherin_make_plot and the trace calls take none; call
// this before making a plot.
ContextPtr newContext()
{
    ContextPtr ctx(makeContext());
    setCurrentContext(ctx.get());
    return ctx;
}

// A controller counting the samples: 0, 1, 2, ... (times a factor per element).
Controller* counter(Context* ctx, std::vector<double> factors)
{
    auto* c = new fakes::RecordingController(ctx, unsigned(factors.size()));
    // The tick function captures nothing, so the factors live in a static. There is one set for
    // all counters: a second call would change the values of an earlier counter as well.
    static std::vector<double> kept;
    kept = factors;
    c->onTick = [](fakes::RecordingController* me) {
        for (unsigned i = 0; i < me->getDimension(); ++i)
            me->getValue()->set(int(i), double(me->ticks) * kept[i]);
    };
    // Registering makes the context tick the controller. Without it, traces would not see the
    // count advance.
    ctx->registry().registerController(c);
    return c;
}

// Owns one argument block of the C API and frees it at the end of the scope. Copying is ruled out
// since two owners would free the same block twice.
struct Record {
    explicit Record(const char* format) : a(pherin_alloc_arguments(format)) {}
    ~Record() { pherin_free_arguments(a); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    _Pherin_Arguments* a;
};

int trace(Plot* plot, const char* label, Controller* c, int element = -1)
{
    // The format letters fix the types and number of the entries: p pointer, s string, i integer.
    // A negative element leaves the fourth entry out altogether, which is how the API's default is
    // reached.
    Record r(element < 0 ? "psp" : "pspi");
    r.a->data[0]._ptr = plot;
    r.a->data[1]._string = const_cast<char*>(label);
    r.a->data[2]._ptr = c;
    if (element >= 0)
        r.a->data[3]._int = element;
    return pherin_plot_value(r.a);
}

// pherin_plot with a format of optional arguments after plot and title.
int show(Plot* plot, const char* title, const char* rest = "", std::vector<double> values = {})
{
    // `rest` holds one letter per value: "idd" makes "psidd", with the values in entries 2 to 4.
    const std::string format = std::string("ps") + rest;
    Record r(format.c_str());
    r.a->data[0]._ptr = plot;
    r.a->data[1]._string = const_cast<char*>(title);
    // Stops at the shorter of the two lists. The letter decides which member is set, so a value
    // given as 1.0 under 'i' is stored as the integer 1.
    for (std::size_t i = 0; i < values.size() && i < std::strlen(rest); ++i) {
        if (rest[i] == 'i')
            r.a->data[2 + i]._int = int(values[i]);
        else
            r.a->data[2 + i]._double = values[i];
    }
    return pherin_plot(r.a);
}

// The dump file's bytes as its layout describes them.
struct Expected {
    std::string bytes;
    // Low byte first whatever the machine: 4 becomes 04 00 00 00.
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes += char(v >> (8 * i));
    }
    // A record starts with its four-letter name and the size in bytes of what follows. Stored
    // backwards, "titl" reads "ltit" in the file.
    void tag(const char* name, std::uint32_t size)
    {
        for (int i = 3; i >= 0; --i)
            bytes += name[i]; // stored last letter first
        u32(size);
    }
    void f32(float f)
    {
        std::uint32_t u;
        // Copies the bits of the float, not its value, so that u32 can put them in file order.
        std::memcpy(&u, &f, 4);
        u32(u);
    }
    void text(const char* name, const std::string& s)
    {
        // The size counts the closing zero byte too: "half" has size 5.
        tag(name, std::uint32_t(s.size() + 1));
        bytes += s;
        bytes += '\0';
    }
};

std::string dumpOf(const std::string& title, int xy, const std::vector<std::vector<float>>& data,
                   const std::vector<std::uint32_t>& counts, const std::vector<std::string>& labels, float rate,
                   const float (&bounds)[4])
{
    // The order of the records is part of the layout: title, xy switch, number of traces, their
    // lengths, one data record a trace, fill counts, labels, then rate and bounds. Lengths and
    // counts are written even without traces, with size 0.
    Expected e;
    e.text("titl", title);
    e.tag("xy?_", 4);
    e.u32(std::uint32_t(xy));
    e.tag("n___", 4);
    e.u32(std::uint32_t(data.size()));
    e.tag("lens", std::uint32_t(4 * data.size()));
    for (const auto& d : data)
        e.u32(std::uint32_t(d.size()));
    for (const auto& d : data) {
        e.tag("data", std::uint32_t(4 * d.size()));
        for (float f : d)
            e.f32(f);
    }
    e.tag("indc", std::uint32_t(4 * counts.size()));
    for (std::uint32_t c : counts)
        e.u32(c);
    for (const auto& l : labels)
        e.text("labi", l);
    const char* names[] = {"srat", "xmin", "xmax", "ymin", "ymax"};
    const float values[] = {rate, bounds[0], bounds[1], bounds[2], bounds[3]};
    for (int i = 0; i < 5; ++i) {
        e.tag(names[i], 4);
        e.f32(values[i]);
    }
    return e.bytes;
}

std::string fileBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // A file that is missing gives an empty string, so the comparison in the test fails with a
    // readable difference.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(Plots, TracesRecordWithinTheirStorage)
{
    ContextPtr ctx = newContext();
    Controller* c = counter(ctx.get(), {1.0, -2.0});
    auto* plot = static_cast<Plot*>(pherin_make_plot());
    ASSERT_NE(plot, nullptr);
    EXPECT_STREQ(plot->getClassName(), "Visual");
    // No element is given, and element 0 is recorded, as the values 0 to 149 below show.
    ASSERT_EQ(trace(plot, "first", c), 0);
    ASSERT_EQ(pherin_run(100.0 / 44100), 0);
    // Added after 100 samples, so this trace holds only the second run's 50 while the first grows
    // to 150. Its first value is -2 × 100 = -200.
    ASSERT_EQ(trace(plot, "second", c, 1), 0);
    ASSERT_EQ(pherin_run(50.0 / 44100), 0);
    const PlotInterface& p = plot->interface();
    ASSERT_EQ(p.n, 2u);
    EXPECT_EQ(p.lens[0], 150u);
    EXPECT_EQ(p.indc[0], 150u);
    EXPECT_EQ(p.lens[1], 50u);
    EXPECT_EQ(p.indc[1], 50u);
    // The value a controller holds while the sample is computed.
    EXPECT_EQ(p.data[0][0], 0.0f);
    EXPECT_EQ(p.data[0][149], 149.0f);
    EXPECT_EQ(p.data[1][0], -200.0f);

    // Blocks that no run prepared: full traces drop their samples.
    float out[64];
    float* outs[] = {out};
    ASSERT_EQ(pherin_max_synthesis(ctx.get(), 64, 0, 1, nullptr, outs), 0);
    EXPECT_EQ(p.indc[0], 150u);
    EXPECT_EQ(p.indc[1], 50u);

    // Extremes.
    struct Case {
        // 0 and 1 select one trace each, while 3 takes in both here: its minimum -298 comes from
        // the second trace and its maximum 149 from the first.
        unsigned selector;
        bool window;
        // `first` applies even without a window, as the minimum of 10 shows; `end` counts only
        // with one and is exclusive. Samples 0 to 19 of the second trace reach -2 × 119. In the
        // sixth row the end 150 is held to the 50 samples stored, leaving -280 down to -298.
        unsigned first, end;
        double min, max;
    };
    const Case cases[] = {
        {0, false, 0, 0, 0, 149},
        {1, false, 0, 0, -2 * 149, -200},
        {3, false, 0, 0, -2 * 149, 149},
        {0, false, 10, 0, 10, 149},
        {3, true, 0, 20, -2 * 119, 19},
        {1, true, 40, 150, -2 * 149, -2 * 140}, // held to the storage
        {5, false, 0, 0, 7, 8},                 // no such trace: unchanged
    };
    for (const Case& k : cases) {
        // Neither start value is an extreme of the data, so finding 7 and 8 again proves that
        // nothing was written.
        double lo = 7, hi = 8;
        plot->getMinMax(k.selector, lo, hi, k.window, k.first, k.end);
        EXPECT_EQ(lo, k.min) << k.selector << " " << k.window << " " << k.first;
        EXPECT_EQ(hi, k.max) << k.selector << " " << k.window << " " << k.first;
    }

    // Bad traces.
    EXPECT_EQ(trace(plot, "past", c, 2), -kErrBadControllerDimension);
    EXPECT_EQ(trace(reinterpret_cast<Plot*>(c), "x", c), -1);
    EXPECT_STREQ(ctx->errors().detail(), "the first argument is not a Plot");
    EXPECT_EQ(trace(plot, "x", reinterpret_cast<Controller*>(plot)), -1);
    EXPECT_STREQ(ctx->errors().detail(), "the third argument is not a controller");
    // No object lives at this address, so the check has to refuse it without relying on what it
    // points to.
    EXPECT_EQ(trace(plot, "x", reinterpret_cast<Controller*>(0x1234)), -1);
    // None of the refused calls may leave a half-made trace behind.
    EXPECT_EQ(plot->traces(), 2u);
}

TEST(Plots, DefaultBoundsAndDumpFiles)
{
    TempFolder dir("files58-plots");
    ContextPtr ctx = newContext();
    // The output directory is not tied to a context, so later tests would write into the temporary
    // folder if it were not put back at the end.
    const std::string savedOutput = outputDirectory();
    ASSERT_EQ(setUpOutputDirectory(ctx.get(), dir.str().c_str()), 0);
    // A plotter program that is started (and ends at once): plots go to dump files.
    EnvVar plotter("PHERIN_PLOTTER", std::string("/bin/true"));
    Record remote("si");
    remote.a->data[0]._string = const_cast<char*>("remote-plotter");
    remote.a->data[1]._int = 1;
    ASSERT_EQ(pherin_set_info(ctx.get(), remote.a), 0);

    auto* empty = static_cast<Plot*>(pherin_make_plot());
    // Nothing computed yet: every bound 0.
    {
        std::string title = "empty plot";
        ASSERT_EQ(show(empty, title.c_str()), 0) << ctx->errors().detail();
        title.assign(title.size(), 'x'); // the plot keeps its own copy
    }
    const float zeros[4] = {0, 0, 0, 0};
    // Dump files are named after the address of the plot's interface as %p prints it, so each live
    // plot has its own file.
    const auto dumpPath = dir / ("pherin_plot_info_" + [&] {
                              char a[32];
                              std::snprintf(a, sizeof a, "%p", static_cast<const void*>(&empty->interface()));
                              return std::string(a);
                          }());
    EXPECT_EQ(fileBytes(dumpPath), dumpOf("empty plot", 0, {}, {}, {}, 44100, zeros));

    Controller* c = counter(ctx.get(), {0.5, 1.0});
    auto* plot = static_cast<Plot*>(pherin_make_plot());
    ASSERT_EQ(trace(plot, "half", c, 0), 0);
    ASSERT_EQ(trace(plot, "whole", c, 1), 0);
    ASSERT_EQ(pherin_run(4.0 / 44100), 0);
    // `rest` and `values` are the optional arguments, `xy` and `bounds` what the plot must make of
    // them. A leading integer is the xy switch and the numbers after it are bounds in the order
    // xmin, xmax, ymin, ymax. Those not given come from the data: with the switch on, x spans the
    // first trace, 0 to 1.5, and y the second, 0 to 3. In the "iiddd" row the lower x bound is an
    // integer and is taken as well.
    struct Case {
        const char* rest;
        std::vector<double> values;
        int xy;
        float bounds[4];
    };
    const double now = 4.0 / 44100;
    const Case cases[] = {
        {"", {}, 0, {0, float(now), 0, 3}},              // the traces over the time so far
        {"i", {1}, 1, {0, 1.5, 0, 3}},                   // trace 1 against trace 0
        {"d", {1}, 0, {0, float(now), 0, 3}},            // a double is not the switch
        {"idd", {1, -1, 2}, 1, {-1, 2, 0, 3}},
        {"iiddd", {0, 0, 1, -5, 5}, 0, {0, 1, -5, 5}},
        {"idd", {0, 0, 2.0 / 44100}, 0, {0, float(2.0 / 44100), 0, 1}}, // the window of samples 0 and 1
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rest);
        ASSERT_EQ(show(plot, "ramps", k.rest, k.values), 0) << ctx->errors().detail();
        const PlotInterface& p = plot->interface();
        EXPECT_EQ(p.xy, k.xy);
        EXPECT_EQ(p.xmin, k.bounds[0]);
        EXPECT_EQ(p.xmax, k.bounds[1]);
        EXPECT_EQ(p.ymin, k.bounds[2]);
        EXPECT_EQ(p.ymax, k.bounds[3]);
        char a[32];
        std::snprintf(a, sizeof a, "%p", static_cast<const void*>(&p));
        // The dump holds all four samples of both traces in every case; narrower bounds change
        // only the bound records and never shorten the data.
        EXPECT_EQ(fileBytes(dir / (std::string("pherin_plot_info_") + a)),
                  dumpOf("ramps", k.xy, {{0, 0.5, 1, 1.5}, {0, 1, 2, 3}}, {4, 4}, {"half", "whole"}, 44100, k.bounds));
    }
    Record bad("ps");
    bad.a->data[0]._ptr = c;
    bad.a->data[1]._string = const_cast<char*>("t");
    EXPECT_EQ(pherin_plot(bad.a), -1);
    EXPECT_STREQ(ctx->errors().detail(), "the first argument is not a Plot");
    EXPECT_EQ(pherin_set_window_ownershiper(nullptr), -kErrInvalidArguments);
    pherin_clear(ctx.get());
    setUpOutputDirectory(ctx.get(), savedOutput.c_str());
}

TEST(Plots, PicturesThroughThePlugin)
{
    TempFolder dir("files58-plots");
    ContextPtr ctx = newContext();
    const std::string savedOutput = outputDirectory();
    ASSERT_EQ(setUpOutputDirectory(ctx.get(), dir.str().c_str()), 0);
    Controller* c = counter(ctx.get(), {0.001, -0.002});
    auto* plot = static_cast<Plot*>(pherin_make_plot());
    ASSERT_EQ(trace(plot, "rising", c, 0), 0);
    // The apostrophe here and the quotes in the title further down must get through to gnuplot
    // without ending a quoted text early.
    ASSERT_EQ(trace(plot, "it's falling", c, 1), 0);
    ASSERT_EQ(pherin_run(0.01), 0);
    char a[32];
    std::snprintf(a, sizeof a, "%p", static_cast<const void*>(&plot->interface()));
    const auto png = dir / (std::string("pherin_plot_") + a + ".png");
    {
        // Without gnuplot the plug-in fails, and says so.
        EnvVar path("PATH", std::string("/nonexistent"));
        EXPECT_EQ(show(plot, "no gnuplot"), -1);
        EXPECT_STREQ(ctx->errors().detail(), "error in external plot\n");
        EXPECT_FALSE(std::filesystem::exists(png));
    }
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        // Skipping returns from the test at once, so the directory has to be put back before it.
        setUpOutputDirectory(ctx.get(), savedOutput.c_str());
        GTEST_SKIP() << "gnuplot is not installed";
    }
    // Draws the traces over time, then one against the other.
    for (const char* rest : {"", "i"}) {
        SCOPED_TRACE(rest);
        // Otherwise the picture of the first round could pass for that of the second.
        std::filesystem::remove(png);
        ASSERT_EQ(show(plot, "a 'quoted' title", rest, rest[0] != '\0' ? std::vector<double>{1} : std::vector<double>{}), 0)
            << ctx->errors().detail();
        const std::string b = fileBytes(png);
        // A PNG file has an 8-byte signature, then the length and name of its first chunk, 4 bytes
        // each. The width follows at byte 16 and the height at 20, so 24 bytes are the least
        // needed here.
        ASSERT_GE(b.size(), 24u);
        EXPECT_EQ(b.substr(1, 3), "PNG");
        // The step through uint8_t matters where char is signed: the height 600 is 02 58, but a
        // byte of 80 or more would otherwise spread ones over the higher bits.
        auto be32 = [&](std::size_t at) {
            return (unsigned(std::uint8_t(b[at])) << 24) | (unsigned(std::uint8_t(b[at + 1])) << 16) |
                   (unsigned(std::uint8_t(b[at + 2])) << 8) | unsigned(std::uint8_t(b[at + 3]));
        };
        EXPECT_EQ(be32(16), 800u);
        EXPECT_EQ(be32(20), 600u);
        EXPECT_TRUE(std::filesystem::exists(dir / (std::string("pherin_plot_") + a + ".gp")));
    }
    // Without the plug-in.
    DynamicLoadMgr.clear();
    EXPECT_EQ(show(plot, "nowhere"), -1);
    EXPECT_STREQ(ctx->errors().detail(), "could not load plugin for plot\n");
    DynamicLoadMgr.update();
    pherin_clear(ctx.get());
    setUpOutputDirectory(ctx.get(), savedOutput.c_str());
}
