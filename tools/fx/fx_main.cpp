// strelo-fx: runs a WAV file through one effect unit, for listening.
//
//   strelo-fx UNIT IN.wav OUT.wav [--option value ...]
//
// The input is mixed to mono; the output is 32-bit float WAV at the input's rate.

#include "WavFile.h"

#include "Sound/SoundBoxes/Effects/Chorus.h"
#include "Sound/SoundBoxes/Effects/Equalizer.h"
#include "Sound/SoundBoxes/Effects/Materiau.h"
#include "Sound/SoundBoxes/Effects/Mute.h"
#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/Effects/Spacializor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "tools/ToolHelp.h"

using namespace OMVELA;

namespace
{
// Frames per call to a unit. mono pads to a multiple of it and runBlocks steps by it, so the last
// copy stays inside the input.
constexpr int kBlock = 64;

const char* const kUsage =
        "usage: strelo-fx UNIT IN.wav OUT.wav [--option value ...]\n"
        "units and options:\n"
        "  eq       --type bell|lowshelf|highshelf|cut (bell) --gain dB (6) --freq Hz (1000) --q Q (0.7)\n"
        "  mute     --kind 1..5 (1: Dry, 2: Bowl, 3: Harmony, 4: Plunger, 5: WahWah) --position 0..1 (0)\n"
        "           --preset 0..10 (fixed cascade preset instead of a kind)\n"
        "  network  (no options)\n"
        "  material --material 0..14 (1) --freq Hz (220)\n"
        "  chorus   --instances 2..4 (2) --spread 0..1 (0.5)        writes one channel per instance\n"
        "  room     --pan 0..1 (0.5) --depth 0..1 (0.5) --size 0..1 (0.5) --colour 0..1 (0.5)   stereo\n"
        "  section  --instances 1..4 (2) --spread 0..1 (0.5) --room 0|1 (1) --size (0.5) --colour (0.5)\n"
        "           chorus and room together, stereo\n"
        "  --seed N fixes the chorus's random generator\n";

void usage()
{
    std::fputs(kUsage, stderr);
}

// Keeps option text under its name without the dashes and parses it only when a unit asks. A bad
// number does not stop the run at once: number() records the error, returns the fallback, and main
// tests ok before it writes the output.
struct Options
{
    std::map<std::string, std::string> values;
    bool ok = true;
    std::string error;

    double number(const char* key, double fallback, double lo, double hi)
    {
        auto it = values.find(key);
        if (it == values.end())
            return fallback;
        char* end = nullptr;
        const double v = std::strtod(it->second.c_str(), &end);
        // Rejects text with no number, trailing characters such as "6dB", and values outside the
        // inclusive range. The range test is negated so that NaN, which fails each comparison, is
        // rejected too.
        if (end == it->second.c_str() || *end != '\0' || !(v >= lo && v <= hi))
        {
            // A later failure overwrites the message, so the last bad option is the one reported.
            ok = false;
            error = std::string("--") + key + " must be a number in " + std::to_string(lo) + " .. " + std::to_string(hi);
            return fallback;
        }
        return v;
    }
    std::string text(const char* key, const char* fallback)
    {
        auto it = values.find(key);
        return it == values.end() ? fallback : it->second;
    }
};

// Averages the channels, so stereo samples 1.0 and 0.5 give 0.75. At least one channel must exist,
// which a successful readWav guarantees. The length is rounded up to whole blocks: 100 samples
// become 128.
std::vector<float> mono(const fxtool::Wav& w)
{
    std::vector<float> m(w.data[0].size(), 0.0f);
    for (const auto& ch : w.data)
        for (std::size_t i = 0; i < m.size(); ++i)
            m[i] += ch[i] / static_cast<float>(w.channels);
    // Whole blocks: pad with silence.
    m.resize((m.size() + kBlock - 1) / kBlock * kBlock + 0, 0.0f);
    return m;
}

// Runs a mono-in unit block by block into `channels` outputs.
template <typename F>
fxtool::Wav runBlocks(const std::vector<float>& x, int rate, int channels, F&& block)
{
    fxtool::Wav out;
    out.channels = channels;
    out.rate = rate;
    out.data.assign(static_cast<std::size_t>(channels), std::vector<float>(x.size()));
    std::vector<float> in(kBlock);
    // Sixteen buffers exist whatever the channel count, so a unit may touch more pointers than are
    // kept. The section unit, for one, is handed four while two are copied out.
    std::vector<std::vector<float>> o(16, std::vector<float>(kBlock));
    for (std::size_t i = 0; i < x.size(); i += kBlock)
    {
        std::copy(x.begin() + static_cast<long>(i), x.begin() + static_cast<long>(i) + kBlock, in.begin());
        float* ins[16];
        float* outs[16];
        for (int c = 0; c < 16; ++c)
        {
            // Input 0 has its own buffer, so writing output 0 leaves it intact. Inputs 1 to 15
            // share memory with the outputs of the same index.
            ins[c] = c == 0 ? in.data() : o[static_cast<std::size_t>(c)].data();
            outs[c] = o[static_cast<std::size_t>(c)].data();
        }
        block(ins, outs);
        for (int c = 0; c < channels; ++c)
            std::copy(outs[c], outs[c] + kBlock, out.data[static_cast<std::size_t>(c)].begin() + static_cast<long>(i));
    }
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    // Help is tested before the argument count, so asking for it needs no file names.
    if (OMVELA::tools::asksForHelp(argc, argv))
        return OMVELA::tools::printHelp(kUsage);
    if (argc < 4)
    {
        usage();
        return 2;
    }
    const std::string unit = argv[1];
    Options opt;
    // Options start after the unit and the two paths, and each takes exactly one value. "--gain 6"
    // is stored as "gain" with "6", a repeated option keeps its last value, and an option at the
    // very end without a value is refused.
    for (int i = 4; i < argc; ++i)
    {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc)
        {
            std::fprintf(stderr, "strelo-fx: bad option '%s'\n", argv[i]);
            usage();
            return 2;
        }
        opt.values[argv[i] + 2] = argv[i + 1];
        ++i;
    }

    fxtool::Wav in;
    const std::string err = fxtool::readWav(argv[2], in);
    if (!err.empty())
    {
        std::fprintf(stderr, "strelo-fx: %s: %s\n", argv[2], err.c_str());
        return 1;
    }
    const float rate = static_cast<float>(in.rate);
    const std::vector<float> x = mono(in);
    // Seeding happens before a unit is built, so any draw during construction or preparation
    // already follows it. A Park-Miller generator works modulo 2147483647 and cannot leave zero,
    // hence the limits 1 and 2147483646.
    if (opt.values.count("seed"))
        setParkMillerSeed(static_cast<uint32_t>(opt.number("seed", 1, 1, 2147483646.0)));

    fxtool::Wav out;
    if (unit == "eq")
    {
        const std::string type = opt.text("type", "bell");
        const std::map<std::string, int> types = {{"bell", 1}, {"lowshelf", 2}, {"highshelf", 3}, {"cut", 4}};
        // Checking here first means that types.at below cannot throw.
        if (!types.count(type))
        {
            std::fprintf(stderr, "strelo-fx: --type must be bell, lowshelf, highshelf or cut\n");
            return 2;
        }
        auto eq = std::make_unique<Equalizer>();
        eq->m_materiau_filter_type[0][0] = types.at(type);
        eq->m_materiau_filter_gain[0][0] = static_cast<float>(opt.number("gain", 6, -30, 30));
        eq->m_materiau_filter_freq[0][0] = static_cast<float>(opt.number("freq", 1000, 40, 20000));
        eq->m_materiau_filter_Q[0][0] = static_cast<float>(opt.number("q", 0.7, 0.1, 10));
        eq->m_materiau_general_gain[0] = 1.0f;
        eq->m_external_volume = 1.0f;
        eq->prepare(rate, true);
        // Start on the designed bands at once, without the material crossfade.
        eq->setParameter(0, 0.0f);
        // This comes after setParameter so that it overrides any fade state that call leaves,
        // before the first block is processed.
        eq->m_fade_state = 0;
        out = runBlocks(x, in.rate, 1, [&](float** i, float** o) { eq->process(i, o, kBlock); });
    }
    else if (unit == "mute")
    {
        auto m = std::make_unique<Mute>();
        m->setSampleRate(rate);
        m->setMutePosition(static_cast<float>(opt.number("position", 0, 0, 1)));
        // A preset takes precedence, and --kind is then not even parsed. The index is mapped to
        // the middle of one of eleven equal slices of 0..1, so preset 3 becomes 3.5 / 11, about
        // 0.318, well away from the slice edges.
        if (opt.values.count("preset"))
            m->setParameter(673, static_cast<float>((opt.number("preset", 0, 0, 10) + 0.5) / 11.0));
        else
            m->setParameter(111, static_cast<float>(opt.number("kind", 1, 1, 5)));
        out = runBlocks(x, in.rate, 1, [&](float** i, float** o) { m->process(i, o, kBlock); });
    }
    else if (unit == "network")
    {
        auto n = std::make_unique<OversampledFilterNetwork>();
        out = runBlocks(x, in.rate, 1, [&](float** i, float** o) { n->process(i[0], o[0], kBlock); });
    }
    else if (unit == "material")
    {
        auto m = std::make_unique<Materiau>();
        m->prepare(rate, kBlock);
        // The cast truncates, so 3.9 selects material 3.
        m->applyMaterial(static_cast<int32_t>(opt.number("material", 1, 0, 14)));
        // The upper limit is half the sample rate, for example 24000 at 48000 Hz, so the accepted
        // range depends on the input file.
        m->setFrequency(opt.number("freq", 220, 5, rate / 2.0));
        out = runBlocks(x, in.rate, 1, [&](float** i, float** o) { m->process(i, o, kBlock); });
    }
    else if (unit == "chorus")
    {
        auto c = std::make_unique<Chorus>();
        c->prepare(kBlock, rate);
        // The same number sets the instance count and the output channel count. They have to agree
        // for the file to hold one channel per instance.
        const int n = static_cast<int>(opt.number("instances", 2, 2, 4));
        c->setParameter(81, static_cast<float>(opt.number("spread", 0.5, 0, 1)));
        c->m_nb_instances = n;
        out = runBlocks(x, in.rate, n, [&](float** i, float** o) { c->process(i, o, kBlock); });
    }
    else if (unit == "room")
    {
        auto s = std::make_unique<spacializor>();
        s->setSampleRate(rate);
        s->m_nb_instances = 1;
        s->setParameter(38, static_cast<float>(opt.number("size", 0.5, 0, 1)));
        s->setParameter(39, static_cast<float>(opt.number("colour", 0.5, 0, 1)));
        // Moves the option's 0..1 onto -1..1: 0.25 becomes -0.5 and the default 0.5 becomes the
        // centre, 0.
        s->setParameter(41, static_cast<float>(opt.number("pan", 0.5, 0, 1) * 2.0 - 1.0));
        s->setParameter(45, static_cast<float>(opt.number("depth", 0.5, 0, 1)));
        out = runBlocks(x, in.rate, 2, [&](float** i, float** o) {
            float* ins[1] = {i[0]};
            s->process(ins, o, kBlock);
        });
    }
    else if (unit == "section")
    {
        auto fx = std::make_unique<SoundBoxEffects>();
        fx->prepare(kBlock, rate);
        fx->setChorusCount(static_cast<int32_t>(opt.number("instances", 2, 1, 4)));
        fx->setParameter(81, static_cast<float>(opt.number("spread", 0.5, 0, 1)));
        fx->setParameter(38, static_cast<float>(opt.number("size", 0.5, 0, 1)));
        fx->setParameter(39, static_cast<float>(opt.number("colour", 0.5, 0, 1)));
        fx->setParameter(40, static_cast<float>(opt.number("room", 1, 0, 1)));
        // This process call has one set of buffers for input and output, so the mono block is
        // copied into the first buffer beforehand. runBlocks then keeps the first two buffers as
        // the stereo result.
        out = runBlocks(x, in.rate, 2, [&](float** i, float** o) {
            float* bufs[4] = {o[0], o[1], o[2], o[3]};
            std::copy(i[0], i[0] + kBlock, bufs[0]);
            fx->process(bufs, kBlock);
        });
    }
    else
    {
        std::fprintf(stderr, "strelo-fx: unknown unit '%s'\n", unit.c_str());
        usage();
        return 2;
    }
    // Tested only now because the numbers are parsed while the units are set up. Returning here
    // means that a bad option leaves the output path untouched. Exit code 2 marks a usage error
    // and 1 a file error.
    if (!opt.ok)
    {
        std::fprintf(stderr, "strelo-fx: %s\n", opt.error.c_str());
        return 2;
    }
    const std::string werr = fxtool::writeWav(argv[3], out);
    if (!werr.empty())
    {
        std::fprintf(stderr, "strelo-fx: %s\n", werr.c_str());
        return 1;
    }
    // The frame count includes the padding that mono added, so it is a multiple of 64.
    std::printf("%s: %zu frames, %d channel(s) at %d Hz -> %s\n", unit.c_str(), out.data[0].size(), out.channels,
                out.rate, argv[3]);
    return 0;
}
