// The live page's settings pages on one core, side by side in one run:
// - the parameters page's four cards painted offscreen (goal: median under
//   4 ms), checked to draw four cards with their pictures and to rebuild
//   nothing while painting;
// - one card rebuilt for a new instrument (goal: under 20 ms), checked to
//   rebuild each time; the page's first build, which decodes the pictures
//   once for the process, is given apart.
// Run pinned to one core: taskset -c 24 bench_pages
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Juce/ParametersPage.h"
#include "Juce/StreloLookAndFeel.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Pixels of a card's picture band that are not the card's white.
int pictured(const juce::Image& shot, juce::Rectangle<int> card)
{
    int n = 0;
    for (int y = card.getY() + 25; y < card.getY() + 100; y += 2)
        for (int x = card.getX() + 10; x < card.getRight() - 10; x += 2)
            if (shot.getPixelAt(x, y).getBrightness() < 0.95f)
                ++n;
    return n;
}

int cardsAndPaints()
{
    OMVELA::SoundManager sound;
    OMVELA::GuiState gui;
    gui.reset();
    OMVELA::EditorContext context{sound, gui, [](int, float) {}, [] {}, {}};
    const int types[4] = {0, 1, 2, 0};
    for (int s = 0; s < 4; ++s) {
        gui.slots[s].instrumentType = types[s];
        for (int k = 0; k < 9; ++k)
            gui.slots[s].parameter(k) = 0.1f * (float) (k + s);
    }
    OMVELA::ParametersPage page(context);
    page.setBounds(0, 0, 544, 430);
    page.setVisible(true);
    const auto built = Clock::now();
    page.refresh(); // the first build decodes the three instruments' pictures
    const double firstBuild = ms(Clock::now() - built);

    // ---- four cards painted
    int rebuilds = 0;
    for (int s = 0; s < 4; ++s)
        rebuilds += page.card(s).rebuildCount();
    juce::Image image(juce::Image::ARGB, 544, 430, true, juce::SoftwareImageType());
    std::vector<double> paints;
    for (int i = 0; i < 60; ++i) {
        image.clear(image.getBounds());
        juce::Graphics g(image);
        const auto start = Clock::now();
        page.paintEntireComponent(g, true);
        paints.push_back(ms(Clock::now() - start));
    }
    int after = 0;
    for (int s = 0; s < 4; ++s) {
        after += page.card(s).rebuildCount();
        if (pictured(image, page.card(s).getBounds()) < 50) {
            std::fprintf(stderr, "bench_pages: card %d was painted without its picture\n", s);
            return 1;
        }
    }
    if (after != rebuilds) {
        std::fprintf(stderr, "bench_pages: painting rebuilt a card\n");
        return 1;
    }
    std::printf("four cards painted offscreen (544 x 430): median %.2f ms, longest %.2f ms (goal: median < 4)\n",
                median(paints), *std::max_element(paints.begin(), paints.end()));

    // ---- one card rebuilt for a new instrument
    auto& card = page.card(3);
    std::vector<double> warm;
    int instrument = gui.slots[3].instrumentType;
    for (int i = 0; i < 30; ++i) {
        instrument = (instrument + 1) % 3;
        gui.slots[3].instrumentType = instrument;
        const int before = card.rebuildCount();
        const auto start = Clock::now();
        card.refresh();
        const double t = ms(Clock::now() - start);
        if (card.rebuildCount() != before + 1 || card.shownType() != instrument) {
            std::fprintf(stderr, "bench_pages: the card was not rebuilt for instrument %d\n", instrument);
            return 1;
        }
        warm.push_back(t);
    }
    std::printf("a card rebuilt for a new instrument: median %.2f ms, longest %.2f ms (goal < 20); "
                "the page's first build of four cards, decoding three pictures: %.1f ms\n",
                median(warm), *std::max_element(warm.begin(), warm.end()), firstBuild);
    return 0;
}

} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const OMVELA::StreloLookAndFeelUser lookAndFeel;
    return cardsAndPaints();
}
