// The piano roll's paint, four tracks of 1,000 notes each over a 256-beat
// loop, fully zoomed out, offscreen on one core: median and 99th percentile
// of 50 paints (goal: under 4 ms), side by side with the empty grid, and
// checked to draw the notes (they change much of the grid's picture).
// Run pinned: taskset -c 24 bench_piano_roll
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/PianoRoll.h"
#include "Juce/StreloLookAndFeel.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double median, p99;
};

Figures paints(OMVELA::PianoRoll& roll, juce::Image& image)
{
    std::vector<double> t;
    for (int i = 0; i < 50; ++i) {
        image.clear(image.getBounds());
        juce::Graphics g(image);
        const auto start = Clock::now();
        roll.paintEntireComponent(g, true);
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t[(t.size() * 99) / 100]};
}

// Pixels where two paints differ.
int differing(const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                ++n;
    return n;
}

} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const OMVELA::StreloLookAndFeelUser lookAndFeel;
    OMVELA::PianoRoll empty, full;
    for (OMVELA::PianoRoll* roll : {&empty, &full}) {
        roll->setPaneBounds(0, 0, 384, 146);
        roll->setVisibleRange(0.0f, 256.0f, 0.0f, 5.0f);
        roll->setZoom(1.0f, 1.0f);
    }
    unsigned seed = 1;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 1000; ++i) {
            OMVELA::PianoRollNote n;
            n.pitch = 36 + (int) (next() % 60);
            n.start = (float) (next() % 25600) / 100.0f;
            n.length = 0.05f + (float) (next() % 100) / 100.0f;
            n.playable = true;
            full.notes(t).push_back(n);
        }
    juce::Image image(juce::Image::ARGB, 384, 146, true, juce::SoftwareImageType());
    const Figures grid = paints(empty, image);
    const juce::Image bare = image.createCopy();
    const Figures notes = paints(full, image);
    const int drawn = differing(bare, image);
    if (drawn < 5000) {
        std::fprintf(stderr, "bench_piano_roll: the notes were not drawn (%d pixels differ from the empty grid)\n", drawn);
        return 1;
    }
    std::printf("piano roll 384 x 146, 256 beats shown: empty grid median %.2f ms, p99 %.2f ms; "
                "four tracks of 1,000 notes median %.2f ms, p99 %.2f ms (goal < 4); %d pixels drawn by notes\n",
                grid.median, grid.p99, notes.median, notes.p99, drawn);
    return 0;
}
