// Goals: the whole picture set decodes in under 30 ms; each offscreen paint
// (a gallery sheet, a 100-item popup menu) takes under 5 ms. Single core;
// Google Benchmark reports the median of 20 repetitions.
#include <benchmark/benchmark.h>

#include "Gallery.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloPictures.h"
#include "Juce/StreloWindows.h"

namespace {

struct Gui {
    Gui() { OMVELA::StreloDialogWindow::setTestMode(true, nullptr); }
    juce::ScopedJuceInitialiser_GUI juce;
    OMVELA::StreloLookAndFeelUser lookAndFeel;
};

Gui& gui()
{
    static Gui g;
    return g;
}

void DecodePictureSet(benchmark::State& state)
{
    gui();
    const auto names = OMVELA::pngResourceNames();
    for (auto _ : state) {
        int pixels = 0;
        for (const auto& n : names)
            pixels += OMVELA::loadPngResource(n).getWidth();
        benchmark::DoNotOptimize(pixels);
    }
    state.counters["pictures"] = double(names.size());
}

void PaintGallery(benchmark::State& state)
{
    gui();
    size_t sheets = 0;
    for (auto _ : state)
        sheets = OMVELA::gallery::drawGallery().size();
    state.counters["sheets"] = double(sheets);
}

void PaintPopup100(benchmark::State& state)
{
    gui();
    for (auto _ : state)
        benchmark::DoNotOptimize(OMVELA::gallery::drawPopupMenu(100).getWidth());
}

} // namespace

BENCHMARK(DecodePictureSet)->Unit(benchmark::kMillisecond)->Repetitions(20)->ReportAggregatesOnly(true);
BENCHMARK(PaintGallery)->Unit(benchmark::kMillisecond)->Repetitions(20)->ReportAggregatesOnly(true);
BENCHMARK(PaintPopup100)->Unit(benchmark::kMillisecond)->Repetitions(20)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
