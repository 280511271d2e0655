// The settings pages' refresh and paint, offscreen, on one core, side by side
// in one run (median of 20 after one warm-up each):
// - the MIDI control page holding 64 connections: a refresh and a paint of
//   the page (goal: under 10 ms together), beside the same page with none;
// - the harmonisation page with its four voice rows: a refresh that changes
//   every row (goal: under 5 ms), beside a refresh of the rows alone.
// Each measure first checks that it measures what it names (the rows shown,
// the picture drawn, the rows' values read), else the program fails.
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
#include "Juce/HarmonizationPage.h"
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

        // ---- harmonisation page
        live.subPageButtonClicked(OMVELA::LivePage::kMidiControlButton); // back to the main page
        gui.pageIndex = 3;
        live.refresh();
        auto* harmony = dynamic_cast<OMVELA::HarmonizationPage*>(&live.mainPanel().page(OMVELA::MainLivePanel::kHarmonization));
        if (harmony == nullptr || !harmony->isVisible())
            return fail("the harmonisation page is not shown");
        // Two harmonisations the refreshes alternate between, so every
        // refresh changes what each row shows (the parameter items included).
        const auto fillVoices = [&](bool second) {
            for (int v = 0; v < 4; ++v) {
                OMVELA::GuiVoiceSettings& voice = gui.harmony.voices[v];
                voice.algorithm = (std::int16_t) (second ? (v + 2) % 5 : (v == 3 ? 4 : v));
                voice.parameter = (std::int16_t) (v == 1 ? 5 : v == 2 ? -3 : 1);
                voice.octave = (std::int16_t) (second ? v - 3 : v - 2);
                voice.zone = second ? 0 : 1;
                voice.channel = second ? v + 1 : 0;
                voice.lowestNote = (std::uint8_t) (30 + v + (second ? 5 : 0));
                voice.highestNote = (std::uint8_t) (90 + v - (second ? 5 : 0));
            }
            gui.harmony.splitNote = second ? 40 : 60;
            gui.chordChannel = second ? 3 : 16;
        };
        fillVoices(false);
        harmony->refresh();
        if (harmony->row(1).parameterCombo().getText() != "5" || harmony->row(2).parameterCombo().getText() != "fourth below"
            || harmony->row(3).typeCombo().getText() != "Polyphonic")
            return fail("the harmonisation rows do not show the voices filled in");
        fillVoices(true);
        harmony->refresh();
        if (harmony->row(0).typeCombo().getText() != "Scale Transp." || harmony->row(1).octaveCombo().getText() != "-2")
            return fail("the harmonisation rows do not follow the second set of voices");
        bool second = false;
        const double page = medianMs([&] {
            second = !second;
            fillVoices(second);
            harmony->refresh();
        });
        const double rows = medianMs([&] {
            second = !second;
            fillVoices(second);
            for (int v = 0; v < 4; ++v)
                harmony->row(v).refresh();
        });
        std::printf("harmonisation page refresh with its four rows: median %.3f ms (goal < 5), the rows alone "
                    "%.3f ms\n",
                    page, rows);
        editor.reset();
        p->releaseResources();
        p.reset();
    }
    data.deleteRecursively();
    return result;
}
