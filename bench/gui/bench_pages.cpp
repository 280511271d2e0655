// The settings pages' refresh and paint, offscreen, on one core, side by side
// in one run (median of 20 after one warm-up each):
// - the MIDI control page holding 64 connections: a refresh and a paint of
//   the page (goal: under 10 ms together), beside the same page with none.
// Each measure first checks that it measures what it names (the rows shown,
// the picture drawn), else the program fails.
// Run pinned to one core: taskset -c 23 bench_pages
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Juce/ControlPage.h"
#include "Juce/LivePage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Sound/OmvelaAudioFilter.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double medianMs(const std::function<void()>& run)
{
    run(); // warm-up
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(times);
}

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

int fail(const char* what)
{
    std::fprintf(stderr, "bench_pages: %s\n", what);
    return 1;
}

} // namespace

int main()
{
    // A data folder of the run's own: the bench never touches the user's presets.
    const juce::File data = juce::File::createTempFile("bench-pages");
    data.createDirectory();
    ::setenv("STRELO_DATA_DIR", data.getFullPathName().toRawUTF8(), 1);
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        std::unique_ptr<OMVELA::OmvelaAudioFilter> p(dynamic_cast<OMVELA::OmvelaAudioFilter*>(createPluginFilter()));
        p->setPlayConfigDetails(0, 2, 44100.0, 512);
        p->prepareToPlay(44100.0, 512);
        std::unique_ptr<OMVELA::Strelo2EditorComponent> editor(
            dynamic_cast<OMVELA::Strelo2EditorComponent*>(p->createEditor()));
        pump(20);
        editor->refreshFromProcessor();
        OMVELA::GuiState& gui = p->guiState();
        OMVELA::LivePage& live = editor->tabs().livePage();

        // ---- MIDI control page
        live.subPageButtonClicked(OMVELA::LivePage::kMidiControlButton);
        OMVELA::ControlPage& control = live.mainPanel().controlPage();
        const int mapper = OMVELA::LiveMidiManager::mapperIndex(gui.currentSlot, control.controllerKind());
        const auto fill = [&](int count) {
            OMVELA::GuiMapperTable& t = gui.mappers[mapper];
            t.count = count;
            t.selected = count - 1;
            for (int i = 0; i < count; ++i)
                t.connections[i] = {i % 2 ? 2 : 7, 4 * (i % 9), i % 10, float(i) / 64.0f};
        };
        double controlMs[2] = {};
        for (int count : {64, 0}) {
            fill(count);
            control.refresh();
            if (control.table().rowCount() != count)
                return fail("the control page does not show the connections filled in");
            const auto shot = control.createComponentSnapshot(control.getLocalBounds(), true, 1.0f);
            if (shot.getWidth() != control.getWidth() || shot.getPixelAt(200, 390).getBrightness() < 0.5f)
                return fail("the control page was not painted with its panel");
            controlMs[count == 0] = medianMs([&] {
                control.refresh();
                control.createComponentSnapshot(control.getLocalBounds(), true, 1.0f);
            });
        }
        std::printf("MIDI control page, refresh and paint: 64 connections median %.2f ms (goal < 10), "
                    "none %.2f ms\n",
                    controlMs[0], controlMs[1]);

        editor.reset();
        p->releaseResources();
        p.reset();
    }
    data.deleteRecursively();
    return result;
}
