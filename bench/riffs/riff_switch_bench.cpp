// Switching between riffs in real time: 100 switches between two riffs whose
// kits have four lip-valve slots (trumpets and trombones), 44.1 kHz, blocks
// of 256 samples, through the processor as a host drives it, with a message
// thread serving the preparations. Prints the slowest block during the
// switches over the slowest block of the same riffs playing without
// switches (goal: at most 1.5), and the same for the 99th percentile; and
// the blocks in which a new riff takes over, over the steady blocks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Riffs/Riff.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundManager.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using namespace OMVELA;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
constexpr int kBlock = 256;
constexpr int kSwitches = 100;
constexpr int kBlocksPerRiff = 40; // about a quarter second on each riff

std::string makeRiff(RiffManager& riffs, const char* name, int root)
{
    const std::string id = riffs.newRiff(name, "bench");
    for (int t = 0; t < 4; ++t) {
        const int type = t < 2 ? 0 : 2; // two trumpets, two trombones
        riffs.setSlotInstrumentType(t, type, true);
        Sequence* s = riffs.displayedRiff()->getTrackSequence(t);
        const int base = (type == 0 ? root + 12 : root - 12) + (t % 2) * 4;
        for (int b = 0; b < 8; ++b)
            s->addNote(base + (b % 3) * 3, 100, 0.5f * static_cast<float>(b), 0.45f);
    }
    riffs.setParameter(686, 4.0f);
    riffs.saveRiff(id);
    return id;
}

// CPU time of the calling thread, microseconds: a block's own work, without
// the time the shared machine's scheduler took the thread away.
double threadCpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

struct Times {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> switchCpu; // the blocks in which the new riff took over
};

double worst(std::vector<double> v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Renders `blocks` blocks; when `switching`, a riff key every kBlocksPerRiff blocks, alternating.
Times run(OmvelaAudioFilter& p, int blocks, bool switching, long& notesOn)
{
    RiffManager& riffs = p.soundManager().riffMode();
    Times times;
    times.wall.reserve(static_cast<size_t>(blocks));
    times.cpu.reserve(static_cast<size_t>(blocks));
    std::atomic<bool> done{false};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const Riff* playing = riffs.player().playingRiff();
        for (int b = 0; b < blocks; ++b) {
            buffer.clear();
            midi.clear();
            if (switching && b % kBlocksPerRiff == 0) {
                const int key = 10 + (b / kBlocksPerRiff) % 2;
                midi.addEvent(juce::MidiMessage::noteOn(1, key, static_cast<juce::uint8>(100)), 0);
                midi.addEvent(juce::MidiMessage::noteOff(1, key), 1);
            }
            const auto start = Clock::now();
            const double cpuStart = threadCpuMicros();
            p.processBlock(buffer, midi);
            times.cpu.push_back(threadCpuMicros() - cpuStart);
            if (riffs.player().playingRiff() != playing) {
                playing = riffs.player().playingRiff();
                if (playing != nullptr) // not the block that silenced the old riff
                    times.switchCpu.push_back(times.cpu.back());
            }
            times.wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            for (int i = 0; i < kBlock; ++i)
                if (std::abs(buffer.getSample(0, i)) > 1.0e-3f) {
                    ++notesOn;
                    break;
                }
            // Paced as a sound card would, so the message thread keeps up.
            std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int>(kBlock / kRate * 1e6 * 0.5)));
        }
        done = true;
    });
    while (!done.load()) {
        riffs.service();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audio.join();
    riffs.service();
    return times;
}

} // namespace

int main()
{
    // A data folder of its own, with the factory sounds of the source tree.
    std::string pattern = (std::filesystem::temp_directory_path() / "strelo-riff-switch-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    ::setenv("STRELO_DATA_DIR", pattern.c_str(), 1);
    if (std::getenv("STRELO_FACTORY_DIR") == nullptr)
        ::setenv("STRELO_FACTORY_DIR", (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data").c_str(), 1);
    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
        auto* p = dynamic_cast<OmvelaAudioFilter*>(base.get());
        if (p == nullptr)
            return 1;
        p->setPlayConfigDetails(0, 2, kRate, kBlock);
        p->prepareToPlay(kRate, kBlock);
        RiffManager& riffs = p->soundManager().riffMode();
        const std::string a = makeRiff(riffs, "A", 60);
        const std::string b = makeRiff(riffs, "B", 55);
        riffs.assignRiffToKey(a, 10);
        riffs.assignRiffToKey(b, 11);
        riffs.setParameter(693, 1.0f); // loop
        p->soundManager().switchPlayMode(0);

        long sounding = 0;
        const int blocks = kSwitches * kBlocksPerRiff;
        run(*p, 200, true, sounding); // warm-up: both riffs prepared once
        // Steady: riff A looping, no switches.
        riffs.displayRiff(a, true);
        run(*p, 100, false, sounding);
        long steadySounding = 0;
        const Times steady = run(*p, blocks, false, steadySounding);
        long switchSounding = 0;
        const Times switching = run(*p, blocks, true, switchSounding);
        p->soundManager().switchPlayMode(SoundManager::kLiveMode);

        std::printf("riff switches: %d switches, %d blocks of %d at %.0f Hz each run\n", kSwitches, blocks, kBlock, kRate);
        std::printf("  sounding blocks: steady %ld, switching %ld (of %d)\n", steadySounding, switchSounding, blocks);
        const auto report = [](const char* what, const std::vector<double>& sw, const std::vector<double>& st) {
            std::printf("  %s: slowest block switching %.1f us, steady %.1f us, ratio %.2f (goal <= 1.5); "
                        "99th percentile ratio %.2f; median %.1f / %.1f us\n",
                        what, worst(sw), worst(st), worst(sw) / std::max(1e-9, worst(st)),
                        percentile(sw, 0.99) / std::max(1e-9, percentile(st, 0.99)), percentile(sw, 0.5),
                        percentile(st, 0.5));
        };
        report("thread CPU time", switching.cpu, steady.cpu);
        std::printf("  switch blocks (%zu, where the new riff takes over): slowest %.1f us, median %.1f us, 90th percentile %.1f us; "
                    "slowest over the steady median %.2f, over the steady 99th percentile %.2f\n",
                    switching.switchCpu.size(), worst(switching.switchCpu), percentile(switching.switchCpu, 0.5),
                    percentile(switching.switchCpu, 0.9),
                    worst(switching.switchCpu) / std::max(1e-9, percentile(steady.cpu, 0.5)),
                    worst(switching.switchCpu) / std::max(1e-9, percentile(steady.cpu, 0.99)));
        report("wall clock", switching.wall, steady.wall);
        std::printf("  block budget %.0f us\n", kBlock / kRate * 1e6);
        // It measures what it names: both runs play, and the riffs switched.
        if (steadySounding < blocks / 2 || switchSounding < blocks / 4 || switching.switchCpu.size() < kSwitches * 3 / 4) {
            std::printf("  the riffs did not play: not a measurement\n");
            status = 1;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return status;
}
