// How the cost of what a user hands the program grows with its size:
// - rendering a Standard MIDI File of 20,000 and of 200,000 note-ons at one
//   tick, one second of sound each, through the render host's own code
//   (goals: 200,000 in under 10 s, and a note-on costs at 200,000 at most
//   twice what it costs at 20,000: the cost grows linearly);
// - starting the processor on a data folder holding 25,000 riff presets (60
//   imported banks) against a fresh one, side by side in alternating rounds
//   (goal: under 3 times the fresh folder's start).
// Each part checks that it measured what it names (the events were read and
// rendered, the riffs were all found) and exits 1 when not.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundManager.h"
#include "tools/render/RenderSession.h"
#include "utils/MemoryFileIO.h"
#include "utils/Preset.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

namespace fs = std::filesystem;
using namespace OMVELA;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A format-0 file of n note-ons at tick 0 (sixty keys in turn, so most are
// struck again with no release between), running status.
void writeNoteOns(const fs::path& path, int n)
{
    std::string track;
    track += std::string("\x00\x90", 2);
    for (int i = 0; i < n; ++i) {
        if (i > 0)
            track += '\0';
        track += static_cast<char>(36 + i % 60);
        track += static_cast<char>(100);
    }
    track += std::string("\x00\xff\x2f\x00", 4);
    std::string file = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xe0", 14) + "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8)
        file += static_cast<char>((track.size() >> shift) & 0xff);
    file += track;
    std::ofstream(path, std::ios::binary) << file;
}

struct MidiRun {
    double seconds = 0.0;
    int events = 0;
    int64_t samples = 0;
    std::string error;
};

MidiRun renderNoteOns(const fs::path& file)
{
    MidiRun run;
    Render::Options options;
    options.midiFile = file.string();
    options.seconds = 1.0;
    options.sampleRate = 44100.0;
    options.blockSize = 512;
    juce::MidiMessageSequence sequence;
    if (std::string e = Render::collectMidi(options, sequence); !e.empty()) {
        run.error = e;
        return run;
    }
    for (int i = 0; i < sequence.getNumEvents(); ++i)
        run.events += sequence.getEventPointer(i)->message.isNoteOn() ? 1 : 0;
    std::unique_ptr<juce::AudioProcessor> p(createPluginFilter());
    p->setPlayConfigDetails(0, 2, options.sampleRate, options.blockSize);
    const auto t0 = Clock::now();
    run.error = Render::renderWithProcessor(*p, options, [&](const juce::AudioBuffer<float>&, int n) {
        run.samples += n;
        return true;
    });
    run.seconds = secondsSince(t0);
    return run;
}

// The image of a riff preset file in the preset-file layout (kind, version,
// property chunks, the data chunk, end): the factory riff's properties and
// data, with its own id and name.
struct RiffTemplate {
    std::map<std::string, std::string> properties;
    std::vector<char> data;
};

bool readTemplate(const std::vector<char>& file, RiffTemplate& out)
{
    Preset preset("riffs", "template.wriff", fourCC("wrif"), true);
    CMemoryFileIO in(file);
    if (preset.readFromFile(in) != PresetResult::kOk)
        return false;
    out.properties = preset.getProperties();
    return preset.readChunk(&out.data, PresetTags::kData) == PresetResult::kOk && !out.data.empty();
}

std::vector<char> riffImage(const RiffTemplate& t, const std::string& id, const std::string& name)
{
    std::vector<char> image;
    auto word = [&image](uint32_t w) {
        for (int shift = 24; shift >= 0; shift -= 8)
            image.push_back(static_cast<char>((w >> shift) & 0xff));
    };
    auto text = [&](const std::string& s) {
        word(static_cast<uint32_t>(s.size()));
        image.insert(image.end(), s.begin(), s.end());
    };
    word(fourCC("wrif"));
    word(PresetTags::kVersion);
    word(1);
    for (auto [key, value] : t.properties) {
        if (key == "presetuid")
            value = id;
        if (key == "name")
            value = name;
        word(PresetTags::kChunk);
        word(PresetTags::kProperty);
        word(static_cast<uint32_t>(8 + key.size() + value.size()));
        text(key);
        text(value);
    }
    word(PresetTags::kChunk);
    word(PresetTags::kData);
    word(static_cast<uint32_t>(t.data.size()));
    image.insert(image.end(), t.data.begin(), t.data.end());
    word(PresetTags::kEnd);
    return image;
}

// What no scan of the files can go below: opening every riff file of the
// folder, reading its first 4 KiB and closing it.
double openAndReadEveryRiff(const fs::path& data, int* files)
{
    std::vector<char> buffer(4096);
    *files = 0;
    const auto t0 = Clock::now();
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(data / "save/riffs")) {
        if (!e.is_regular_file() || e.path().extension() != ".wriff")
            continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::read(fd, buffer.data(), buffer.size()) > 0)
            ++*files;
        ::close(fd);
    }
    return secondsSince(t0);
}

double startProcessor(const fs::path& data, int* riffs)
{
    ::setenv("STRELO_DATA_DIR", data.c_str(), 1);
    const auto t0 = Clock::now();
    std::unique_ptr<juce::AudioProcessor> p(createPluginFilter());
    const double seconds = secondsSince(t0);
    if (auto* f = dynamic_cast<OmvelaAudioFilter*>(p.get()); f != nullptr && riffs != nullptr) {
        f->soundManager().riffLibrary().clearFilter();
        *riffs = f->soundManager().riffLibrary().getPresetCount();
    }
    return seconds;
}

} // namespace

int main()
{
    const fs::path source = STRELO_SOURCE_ROOT;
    std::string pattern = (fs::temp_directory_path() / "strelo-input-scale-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path root = pattern;
    if (std::getenv("STRELO_FACTORY_DIR") == nullptr)
        ::setenv("STRELO_FACTORY_DIR", (source / "data").c_str(), 1);
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        // MIDI files of many simultaneous note-ons.
        ::setenv("STRELO_DATA_DIR", (root / "midi-data").c_str(), 1);
        const int small = 20000, large = 200000;
        writeNoteOns(root / "small.mid", small);
        writeNoteOns(root / "large.mid", large);
        std::vector<double> ts, tl;
        for (int round = 0; round < 3 && status == 0; ++round) {
            const MidiRun a = renderNoteOns(root / "small.mid");
            const MidiRun b = renderNoteOns(root / "large.mid");
            if (!a.error.empty() || !b.error.empty() || a.events != small || b.events != large ||
                a.samples != 44100 || b.samples != 44100) {
                std::printf("MIDI: the files were not read or rendered whole (%d and %d note-ons, %lld and %lld "
                            "samples; %s%s): not a measurement\n",
                            a.events, b.events, static_cast<long long>(a.samples), static_cast<long long>(b.samples),
                            a.error.c_str(), b.error.c_str());
                status = 1;
            }
            ts.push_back(a.seconds);
            tl.push_back(b.seconds);
        }
        if (status == 0) {
            const double perSmall = median(ts) / small, perLarge = median(tl) / large;
            std::printf("MIDI file, 1 s rendered at 44.1 kHz in blocks of 512 (medians of 3):\n"
                        "  %d note-ons at one tick: %.3f s\n  %d note-ons at one tick: %.3f s (goal < 10 s)\n"
                        "  cost per note-on at %d over at %d: %.2f (goal <= 2: linear)\n",
                        small, median(ts), large, median(tl), large, small, perLarge / perSmall);
        }

        // A library of 25,000 riff presets against a fresh data folder.
        const fs::path fresh = root / "fresh", big = root / "big";
        int freshRiffs = 0, bigRiffs = 0;
        startProcessor(fresh, &freshRiffs); // makes the folder and its factory presets
        fs::copy(fresh, big, fs::copy_options::recursive);
        std::ifstream in(source / "data/save/riffs/Factory/blues_line.wriff", std::ios::binary);
        const std::vector<char> factory{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        RiffTemplate riff;
        if (!readTemplate(factory, riff)) {
            std::printf("start-up: the factory riff could not be read\n");
            status = 1;
        }
        const int banks = 60, perBank = 417;
        for (int b = 0; b < banks && status == 0; ++b) {
            const fs::path folder = big / "save/riffs" / ("Bank " + std::to_string(b + 1));
            fs::create_directories(folder);
            for (int r = 0; r < perBank; ++r) {
                const std::vector<char> image = riffImage(riff, "bench_" + std::to_string(b) + "_" + std::to_string(r),
                                                          "Riff " + std::to_string(b) + "." + std::to_string(r));
                std::ofstream(folder / ("riff" + std::to_string(r + 1) + ".wriff"), std::ios::binary)
                    .write(image.data(), static_cast<std::streamsize>(image.size()));
            }
        }
        std::vector<double> tf, tb, tr;
        int read = 0;
        for (int round = 0; round < 5 && status == 0; ++round) {
            tf.push_back(startProcessor(fresh, &freshRiffs));
            tb.push_back(startProcessor(big, &bigRiffs));
            tr.push_back(openAndReadEveryRiff(big, &read));
        }
        if (status == 0 && bigRiffs != freshRiffs + banks * perBank) {
            std::printf("start-up: the library holds %d riffs, not %d: not a measurement\n", bigRiffs,
                        freshRiffs + banks * perBank);
            status = 1;
        }
        if (status == 0)
            std::printf("processor start (medians of 5 alternating rounds):\n  fresh data folder (%d riffs): %.1f ms\n"
                        "  %d riff presets in %d banks: %.1f ms, %.2f times the fresh start (goal < 3), %.1f us a "
                        "riff\n  opening, reading 4 KiB of and closing each of its %d riff files alone: %.1f ms, "
                        "%.2f times the fresh start\n",
                        freshRiffs, 1e3 * median(tf), bigRiffs, banks, 1e3 * median(tb), median(tb) / median(tf),
                        1e6 * (median(tb) - median(tf)) / (bigRiffs - freshRiffs), read, 1e3 * median(tr),
                        median(tr) / median(tf));
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
