// The editor's costs on one core, side by side in one run:
// - open: createEditor to the first complete offscreen paint (900 x 640),
//   the first open apart, then the median of 20 (goals: first under 250 ms,
//   later under 100 ms);
// - a refresh with every id dirty, on the message thread (goal: under 2 ms),
//   and how long it holds the processor's callback lock (goal: under 100 us);
// - idle: the message thread's CPU time over 10 s with the editor open and
//   with it closed, five runs each, interleaved (goal: within 0.5 % of one
//   core of each other). With a display (Xvfb will do) the editor is open in
//   a real window and its paints are counted over the 10 s after its first
//   second (goal: none); without one it is open offscreen, where nothing
//   paints, and no count is given.
// Run pinned to one core: taskset -c 3 bench_editor
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Laid over the whole editor, see-through: painted whenever any part of the
// editor is, so its count is the editor's.
class PaintCounter : public juce::Component {
public:
    PaintCounter()
    {
        setInterceptsMouseClicks(false, false);
        setOpaque(false);
    }
    void paint(juce::Graphics&) override { ++paints; }
    int paints = 0;
};

bool haveDisplay()
{
    return std::getenv("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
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
    const bool windowed = haveDisplay();
    std::vector<double> open, closed;
    int idlePaints = 0;
    for (int run = 0; run < 5; ++run) {
        for (bool withEditor : {true, false}) {
            std::unique_ptr<juce::AudioProcessorEditor> editor;
            std::unique_ptr<juce::DocumentWindow> window;
            PaintCounter counter;
            if (withEditor) {
                editor.reset(p->createEditor());
                if (windowed) {
                    editor->addAndMakeVisible(counter);
                    counter.setBounds(editor->getLocalBounds());
                    window = std::make_unique<juce::DocumentWindow>("bench_editor", juce::Colours::black, 0, true);
                    window->setUsingNativeTitleBar(false);
                    window->setTitleBarHeight(0);
                    window->setContentNonOwned(editor.get(), true);
                    window->setTopLeftPosition(0, 0);
                    window->setVisible(true);
                } else {
                    editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
                }
                pump(1000); // the first second is the editor's own settling
                if (windowed && counter.paints == 0) {
                    std::fprintf(stderr, "bench_editor: the window was never drawn, so no paint count\n");
                    return 1;
                }
            }
            const int paintsBefore = counter.paints;
            const double cpu = threadCpuSeconds();
            const auto start = Clock::now();
            pump(10000);
            const double share = (threadCpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - start).count();
            (withEditor ? open : closed).push_back(100.0 * share);
            idlePaints += counter.paints - paintsBefore;
            if (window != nullptr) {
                window->clearContentComponent();
                window.reset();
            }
            if (editor != nullptr)
                editor->removeChildComponent(&counter);
        }
    }
    const double o = median(open), c = median(closed);
    std::printf("idle message thread (editor %s): %.3f %% of a core with the editor open, %.3f %% closed, "
                "difference %.3f %% (goal < 0.5)\n",
                windowed ? "in a window" : "offscreen", o, c, o - c);
    if (windowed)
        std::printf("idle paints over 5 x 10 s after the first second: %d (goal 0)\n", idlePaints);
    else
        std::printf("idle paints: not counted (no display; run under Xvfb to count them)\n");
    p->releaseResources();
    return 0;
}
