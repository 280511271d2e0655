// Sound and MIDI files and plots: saving a minute of stereo at 24 bits, the
// text-chunk search on a 100 MB file (which reads only chunk headers), the
// sound-file controller per sample for kernel widths 8 to 64 beside an
// empty sample, parsing a MIDI track of 1 MB, recording plots of 1, 8 and 64
// traces, and what an idle visual list and a MIDI manager that does not
// listen add to a sample of a small patch. Each part checks that it did
// what it times.
#include "side_by_side.h"

#include "controllers/MidiControllers.h"
#include "controllers/SoundFileController.h"
#include "core/Context.h"
#include "core/OutputManager.h"
#include "core/PherinManager.h"
#include "core/SynthesisManager.h"
#include "core/TimeManager.h"
#include "objects/Vector.h"
#include "pherin.h"
#include "services/Aiff.h"
#include "services/Plots.h"
#include "services/Shells.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using benchtiming::nsPer;
using benchtiming::sideBySide;
namespace fs = std::filesystem;
using namespace Pherin;

namespace {

// A controller giving a slow ramp on every component.
class Ramp : public Controller {
public:
    Ramp(Context* ctx, unsigned dim) : Controller(ctx, dim) {}
    int samplesToNextBreak() const override { return 0; }
    void tick() override
    {
        // The value climbs by 1e-4 a tick until it passes 0.9, then jumps to -0.9, a cycle of
        // about 18,000 ticks. Component i is scaled by i + 1, so the second runs at twice the
        // first and channels can be told apart.
        v_ = v_ > 0.9 ? -0.9 : v_ + 1e-4;
        for (unsigned i = 0; i < getDimension(); ++i)
            value_->set(int(i), v_ * (i + 1));
    }

private:
    double v_ = 0.0;
};

// The dimension follows from the number of values. The controller is handed to the context's
// registry and is not deleted by the callers.
Controller* constant(Context* ctx, std::vector<double> values)
{
    auto* c = new Controller(ctx, unsigned(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        c->getValue()->set(int(i), values[i]);
    ctx->registry().registerController(c);
    return c;
}

// Bytes this process has read from files so far.
long long bytesRead()
{
    // Lines here read as a name with its colon, then a number, so the key is compared with the
    // colon included. The count covers bytes returned by read calls, also those served from the
    // page cache, which is why it shows how much a search asks for.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long v = 0;
    while (io >> key >> v)
        if (key == "rchar:")
            return v;
    return -1;
}

fs::path scratch()
{
    const char* tmp = std::getenv("TMPDIR");
    // A relative or missing TMPDIR falls back to /tmp. The process id keeps two runs at the same
    // time out of each other's files.
    fs::path p = fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") / ("pherin-sound-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
}

bool saveMinute(const fs::path& dir)
{
    Context* ctx = makeContext();
    // save_aiff takes no context argument, so the context whose samples are to be saved has to be
    // made current first.
    setCurrentContext(ctx);
    ctx->outputs().setNum(2);
    auto* src = new Ramp(ctx, 2);
    ctx->registry().registerController(src);
    new PointOutput(src, nullptr, 0, 0, ctx);
    new PointOutput(src, nullptr, 1, 1, ctx);
    const unsigned frames = 60 * 44100;
    // The minute is computed once, outside the timing; the five timed saves then write the same
    // samples to the same path.
    ctx->runBlock(frames);
    const std::string path = (dir / "minute.aiff").string();
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (save_aiff(path.c_str(), frames, 2, 44100, 24, 1 << 22) != 0)
            return false;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const double bytes = double(fs::file_size(path));
    // The expected size is 54 bytes of headers (12 for FORM, 26 for COMM, 16 for SSND with its
    // offset fields) plus 2,646,000 frames of two channels at three bytes: 15,876,054 in all.
    const bool ok = bytes == 54.0 + frames * 2.0 * 3.0;
    std::printf("save_aiff, 60 s stereo at 24 bits (%.1f MB): %7.1f ms, %6.1f MB/s (median of 5)\n", bytes / 1e6, ms[2],
                bytes / 1e6 / (ms[2] / 1e3));
    destroyContext(ctx);
    fs::remove(path);
    return ok;
}

bool textSearch(const fs::path& dir)
{
    const std::string path = (dir / "large.aiff").string();
    const std::uint64_t size = 100u * 1000u * 1000u;
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The FORM size leaves out its own eight bytes of id and length, giving 99,999,992. AIFF
        // is big-endian, so it is stored as 05 F5 E0 F8, highest byte first.
        const std::uint32_t form = std::uint32_t(size - 8);
        const unsigned char head[12] = {'F', 'O', 'R', 'M', std::uint8_t(form >> 24), std::uint8_t(form >> 16),
                                        std::uint8_t(form >> 8), std::uint8_t(form), 'A', 'I', 'F', 'F'};
        std::fwrite(head, 1, sizeof head, f);
        // Closing comes before the resize so that the buffered header has reached the file by
        // then.
        std::fclose(f);
        fs::resize_file(path, size); // the data: a hole that is never read
    }
    // The text is added once, before the timing, so that the searches have something to find.
    if (add_text_to_aiff_file(path.c_str(), "found at the end") != 0)
        return false;
    const long long before = bytesRead();
    char* text = nullptr;
    const double us = nsPer(
                          [&] {
                              // Each search returns a new buffer, so the previous one is freed
                              // first; free on the initial null does nothing. Resetting to null
                              // lets a failed last search be caught by the check below and not
                              // leave a dangling pointer.
                              std::free(text);
                              text = nullptr;
                              get_text_from_aiff_file(path.c_str(), &text);
                          },
                          200) /
                      1e3;
    // The average over the 200 searches. The limit of 65,536 bytes is tiny beside the 100 MB file,
    // so a search that read through the data would fail the check.
    const long long read = (bytesRead() - before) / 200;
    const bool ok = text != nullptr && std::strcmp(text, "found at the end") == 0 && read < 64 * 1024;
    std::printf("text-chunk search, 100 MB file: %7.1f us, %lld bytes read a search\n", us, read);
    std::free(text);
    fs::remove(path);
    return ok;
}

bool soundFileController(const fs::path& dir)
{
    const std::string path = (dir / "ten.aiff").string();
    {
        Context* ctx = makeContext();
        setCurrentContext(ctx);
        auto* src = new Ramp(ctx, 1);
        ctx->registry().registerController(src);
        new PointOutput(src, nullptr, 0, 0, ctx);
        // Ten seconds give 441,000 frames, more than the 180,000 samples that each kernel width is
        // timed over below.
        ctx->runBlock(10 * 44100);
        if (save_aiff(path.c_str(), 10 * 44100, 1, 44100, 16, 30000) != 0)
            return false;
        destroyContext(ctx);
    }
    bool ok = true;
    for (int width : {8, 16, 32, 64}) {
        Context* with = makeContext();
        setCurrentContext(with);
        std::vector<Controller*> subs{constant(with, {44100.0})};
        // The constructor is given no context, so `with` has to be the current one here. The empty
        // context is made only afterwards and is not made current.
        auto* sfc = new SoundFileController(1, subs, path.c_str(), 0, 100, width, 0.0);
        ok = ok && sfc->isValid();
        Context* empty = makeContext();
        const auto [per, base] = sideBySide([&] { with->synthesis().makeSample<double>(); },
                                            [&] { empty->synthesis().makeSample<double>(); }, 20000);
        // The 9 is the number of rounds in sideBySide and 20,000 the calls per round, so both must
        // change together. The controller must have generated more than 180,000 samples, which
        // shows that it was really running during the timing.
        ok = ok && sfc->generatedSamples() > 9 * 20000u;
        // Subtracting the empty context's time leaves the controller's own share of a sample.
        std::printf("sound-file controller, kernel width %2d: %6.1f ns a sample (an empty sample %5.1f ns)\n", width,
                    per - base, base);
        destroyContext(empty);
        destroyContext(with);
    }
    fs::remove(path);
    return ok;
}

bool midiTrack()
{
    std::string track;
    while (track.size() < 1000000) {
        // The explicit lengths are needed because the data contain zero bytes, at which a string
        // built from the bare literal would end. One pass adds 4 + 3 + 4 = 11 bytes and three
        // events.
        track += std::string("\x10\x90\x3C\x64", 4);
        // The status byte is left out and carries over from the event before, so the parser has to
        // remember it.
        track += std::string("\x10\x3C\x00", 3); // running status
        track += std::string("\x00\xB0\x07\x50", 4);
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    // Writes the lowest n bytes of v, highest first: be(96, 2) gives 00 60.
    auto be = [](std::uint32_t v, int n) {
        std::string s;
        for (int i = n; i-- > 0;)
            s += char(v >> (8 * i));
        return s;
    };
    // The track length is taken from the finished string, so the header stays right if the events
    // above change.
    const std::string file = "MThd" + be(6, 4) + be(0, 2) + be(1, 2) + be(96, 2) + "MTrk" + be(std::uint32_t(track.size()), 4) + track;
    Context* ctx = makeContext();
    std::vector<MIDIEvent> events;
    int r = 0;
    const double ms = nsPer(
                          [&] {
                              r = parseMidiBytes(ctx, reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                                                 events);
                          },
                          10) /
                      1e6;
    // The loop stops at 90,910 groups (1,000,010 bytes), and the closing event adds four bytes,
    // which the formula takes off again. That makes 3 * 90,910 + 2 = 272,732 events. The list is
    // reused for ten parses, so the count holds only if a parse does not append to the events of
    // the one before.
    const bool ok = r == 1 && events.size() == 1 + 3 * ((track.size() - 4) / 11) + 1;
    std::printf("MIDI track of %.1f MB: %6.2f ms to parse (%zu events, %.1f ns an event)\n", track.size() / 1e6, ms,
                events.size(), ms * 1e6 / double(events.size()));
    destroyContext(ctx);
    return ok;
}

bool plotTicks()
{
    bool ok = true;
    for (int traces : {1, 8, 64}) {
        Context* ctx = makeContext();
        setCurrentContext(ctx);
        // Four components serve any number of traces, since the trace index wraps: trace 5 shows
        // component 1.
        auto* src = new Ramp(ctx, 4);
        ctx->registry().registerController(src);
        auto* plot = new Plot();
        for (int t = 0; t < traces; ++t)
            plot->traceValue("trace", src, unsigned(t % 4));
        const int samples = 200000;
        // Prepared for exactly as many samples as will be ticked. The check after the timing wants
        // the same number recorded, so a skipped tick would be noticed.
        plot->prepare(unsigned(samples));
        // Only the plot is ticked and the context does not run, so the cost of computing samples
        // stays out of the figure.
        const double ns = nsPer([&] { plot->tick(0); }, samples);
        ok = ok && plot->interface().indc[0] == unsigned(samples);
        std::printf("Plot::tick, %2d traces: %6.2f ns a trace and sample\n", traces, ns / traces);
        destroyContext(ctx);
    }
    return ok;
}

bool idleServices()
{
    // A small patch: four ramps into two outputs.
    Context* ctx = makeContext();
    setCurrentContext(ctx);
    ctx->outputs().setNum(2);
    for (int i = 0; i < 4; ++i) {
        auto* r = new Ramp(ctx, 1);
        ctx->registry().registerController(r);
        new PointOutput(r, nullptr, i % 2, 0, ctx);
    }
    ctx->outputs().open(1u << 20);
    ctx->outputs().reset();
    std::vector<Root*>& visuals = ctx->registry().visuals();
    MIDIManager& midi = ctx->midi();
    long n = 0;
    const auto [patch, services] = sideBySide(
        [&] {
            // Nine rounds of 200,000 calls make 1,800,000 samples, more than the 1,048,576 the
            // output was opened for. Resetting after every 524,288 keeps it within half of that; n
            // lives outside the body so that it counts across rounds.
            if (++n % (1 << 19) == 0)
                ctx->outputs().reset();
            ctx->synthesis().makeSample<double>();
        },
        [&] {
            for (Root* v : visuals)
                static_cast<Visual*>(v)->tick(0);
            if (midi.isEnabled())
                midi.flush();
            // Tells the compiler that memory may have changed, so it cannot drop the idle checks
            // or do them once for the whole loop.
            asm volatile("" ::: "memory");
        },
        200000);
    // Had a visual been listed or MIDI been enabled, the second body would have timed real work
    // and not the idle cost.
    const bool ok = visuals.empty() && !midi.isEnabled();
    std::printf("a small patch: %6.1f ns a sample; an idle visual list and a quiet MIDI manager: %5.2f ns (%.2f %%)\n",
                patch, services, 100.0 * services / patch);
    destroyContext(ctx);
    return ok;
}

} // namespace

int main()
{
    pherin_set_message_level(0);
    const fs::path dir = scratch();
    bool ok = saveMinute(dir);
    ok &= textSearch(dir);
    ok &= soundFileController(dir);
    ok &= midiTrack();
    ok &= plotTicks();
    ok &= idleServices();
    // Removed only after the last part, since the file-based parts share this folder under
    // different file names.
    fs::remove_all(dir);
    if (!ok)
        std::printf("a part did not do what it timed\n");
    return ok ? 0 : 1;
}
