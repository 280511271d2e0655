// The editor's costs on one core, side by side in one run:
// - open: createEditor to the first complete offscreen paint (900 x 640),
//   the first open apart, then the median of 20 (goals: first under 250 ms,
//   later under 100 ms);
// - a refresh with every id dirty, on the message thread (goal: under 2 ms),
//   and how long it holds the processor's callback lock (goal: under 100 us);
// - idle: the message thread's CPU time over 10 s with the editor open and
//   with it closed, five runs each, interleaved (goal: within 0.5 % of one
//   core of each other).
// Run pinned to one core: taskset -c 3 bench_editor
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloLookAndFeel.h"
#include "Sound/OmvelaAudioFilter.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<OMVELA::OmvelaAudioFilter> p(dynamic_cast<OMVELA::OmvelaAudioFilter*>(createPluginFilter()));
    p->setPlayConfigDetails(0, 2, 44100.0, 512);
    p->prepareToPlay(44100.0, 512);

    // ---- open to first paint
    std::vector<double> opens;
    for (int i = 0; i < 21; ++i) {
        const auto start = Clock::now();
        std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        opens.push_back(ms(Clock::now() - start));
        if (image.getWidth() != 900 || image.getHeight() != 640) {
            std::fprintf(stderr, "bench_editor: the paint was %d x %d\n", image.getWidth(), image.getHeight());
            return 1;
        }
        editor.reset();
        pump(5);
    }
    const double first = opens.front();
    opens.erase(opens.begin());
    std::printf("open to first paint: first %.1f ms (goal < 250), median of later 20 %.1f ms (goal < 100)\n", first,
                median(opens));

    // ---- a refresh with every id dirty
    {
        std::unique_ptr<OMVELA::Strelo2EditorComponent> editor(
            dynamic_cast<OMVELA::Strelo2EditorComponent*>(p->createEditor()));
        std::vector<double> refreshes, holds;
        for (int r = 0; r < 50; ++r) {
            for (int id = 0; id < OMVELA::ParamId::kCount; ++id)
                p->parameterChanged(id, float((id + r) % 3));
            p->stateReloaded();
            const int before = editor->refreshCount();
            const auto start = Clock::now();
            editor->refreshFromProcessor();
            refreshes.push_back(ms(Clock::now() - start));
            holds.push_back(editor->lastLockHold());
            if (editor->refreshCount() != before + 1)
                return 1;
        }
        std::printf("refresh with all %d ids dirty: median %.3f ms (goal < 2); callback lock held median %.1f us, "
                    "longest %.1f us (goal < 100)\n",
                    OMVELA::ParamId::kCount, median(refreshes), median(holds),
                    *std::max_element(holds.begin(), holds.end()));
    }

    // ---- idle, open against closed
    std::vector<double> open, closed;
    for (int run = 0; run < 5; ++run) {
        for (bool withEditor : {true, false}) {
            std::unique_ptr<juce::AudioProcessorEditor> editor;
            if (withEditor) {
                editor.reset(p->createEditor());
                editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
                pump(1000); // the first second is the editor's own settling
            }
            const double cpu = threadCpuSeconds();
            const auto start = Clock::now();
            pump(10000);
            const double share = (threadCpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
            (withEditor ? open : closed).push_back(100.0 * share);
        }
    }
    const double o = median(open), c = median(closed);
    std::printf("idle message thread: %.3f %% of a core with the editor open, %.3f %% closed, difference %.3f %% "
                "(goal < 0.5)\n",
                o, c, o - c);
    p->releaseResources();
    return 0;
}
