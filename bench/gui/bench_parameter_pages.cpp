// The live page's settings pages on one core, side by side in one run:
// - the parameters page's four cards painted offscreen (goal: median under
//   4 ms), checked to draw four cards with their pictures and to rebuild
//   nothing while painting;
// - one card rebuilt for a new instrument (goal: under 20 ms), checked to
//   rebuild each time; the page's first build, which decodes the pictures
//   once for the process, is given apart.
// - a trumpet note held with the automation page shown, its Volume
//   automation looping: the message thread's CPU with the editor open
//   against closed, interleaved runs of 10 s (goal: the editor adds under
//   3 % of one core); with a display (Xvfb will do) the editor is in a real
//   window and the area it paints per second is reported, by part (goal:
//   the cursor and the bars that change, nothing else).
// Run pinned to one core: taskset -c 24 bench_parameter_pages (under xvfb-run for the
// painted area).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Juce/AutomatizationPage.h"
#include "Juce/ParametersPage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloLookAndFeel.h"
#include "Sound/GuiState.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundManager.h"

// Runs two measurements one after the other in a single process. The first drives a bare
// parameters page with a sound manager and GUI state of its own, while the second builds a whole
// processor and editor and has a second thread feed it audio blocks as the main thread pumps
// messages. Besides timing, each checks that the work it names took place, through rebuild counts,
// sampled pixels or a count of blocks. A failed check returns 1, which ends the program with that
// code.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so the caller's order survives the sort. With an even count it gives the upper of
// the two middle values: 60 paints give sorted index 30. The list must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Pixels of a card's picture band that are not the card's white.
int pictured(const juce::Image& shot, juce::Rectangle<int> card)
{
    // Counts samples, not pixels: the loops step by 2 both ways, so one hit stands for a 2 x 2
    // square. The 10-pixel inset keeps the card's side edges out of the count.
    int n = 0;
    for (int y = card.getY() + 25; y < card.getY() + 100; y += 2)
        for (int x = card.getX() + 10; x < card.getRight() - 10; x += 2)
            if (shot.getPixelAt(x, y).getBrightness() < 0.95f)
                ++n;
    return n;
}

int cardsAndPaints()
{
    // These objects are declared before the page, so they are destroyed after it. The callbacks in
    // the context do nothing, so the page runs with no processor behind it.
    OMVELA::SoundManager sound;
    OMVELA::GuiState gui;
    gui.reset();
    OMVELA::EditorContext context{sound, gui, [](int, float) {}, [] {}, {}};
    // The types cover three instruments, with the first one repeated. Four cards are therefore
    // built from three pictures, and slot 3 starts at type 0 for the rebuild loop below.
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
    // A software image keeps the drawing in memory and on this thread, so the time taken round the
    // paint call covers the drawing itself.
    juce::Image image(juce::Image::ARGB, 544, 430, true, juce::SoftwareImageType());
    std::vector<double> paints;
    for (int i = 0; i < 60; ++i) {
        // Clearing is left out of the timing. It also means the image checked after the loop holds
        // the last paint alone, not leftovers of earlier ones.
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
            std::fprintf(stderr, "bench_parameter_pages: card %d was painted without its picture\n", s);
            return 1;
        }
    }
    // The sum must equal the one taken before the 60 paints. A card that rebuilt itself while
    // painting would mix build time into the paint figures.
    if (after != rebuilds) {
        std::fprintf(stderr, "bench_parameter_pages: painting rebuilt a card\n");
        return 1;
    }
    std::printf("four cards painted offscreen (544 x 430): median %.2f ms, longest %.2f ms (goal: median < 4)\n",
                median(paints), *std::max_element(paints.begin(), paints.end()));

    // ---- one card rebuilt for a new instrument
    auto& card = page.card(3);
    std::vector<double> warm;
    // Starting from type 0, the steps go 1, 2, 0, 1 and so on, so each refresh meets a type other
    // than the one shown. Thirty steps give ten rebuilds of each instrument.
    int instrument = gui.slots[3].instrumentType;
    for (int i = 0; i < 30; ++i) {
        instrument = (instrument + 1) % 3;
        gui.slots[3].instrumentType = instrument;
        const int before = card.rebuildCount();
        const auto start = Clock::now();
        card.refresh();
        const double t = ms(Clock::now() - start);
        // Exactly one rebuild is accepted: none would mean the time is that of an idle refresh,
        // and two would count the work double.
        if (card.rebuildCount() != before + 1 || card.shownType() != instrument) {
            std::fprintf(stderr, "bench_parameter_pages: the card was not rebuilt for instrument %d\n", instrument);
            return 1;
        }
        warm.push_back(t);
    }
    std::printf("a card rebuilt for a new instrument: median %.2f ms, longest %.2f ms (goal < 20); "
                "the page's first build of four cards, decoding three pictures: %.1f ms\n",
                median(warm), *std::max_element(warm.begin(), warm.end()), firstBuild);
    return 0;
}

// CPU time of the calling thread alone, so the audio thread's work and time spent asleep are left
// out. Both readings of a difference must come from the same thread.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs the message loop on the calling thread, so the editor's timers and repaints are served
// during the wait. Sleeping the thread instead would leave them undelivered.
void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool haveDisplay()
{
    return std::getenv("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Laid over the whole editor, see-through: painted with the clip of every
// repaint, it adds up the painted area by the part it falls in.
class PaintMeter : public juce::Component {
public:
    PaintMeter()
    {
        setInterceptsMouseClicks(false, false);
        // JUCE may skip drawing what lies behind an opaque component. If this one claimed to be
        // opaque, the editor beneath would not be painted and its cost would disappear from the
        // figures.
        setOpaque(false);
    }
    void paint(juce::Graphics& g) override
    {
        const auto clip = g.getClipBounds();
        const double area = (double) clip.getWidth() * clip.getHeight();
        total += area;
        // The first part in list order that meets the clip takes it, and only the overlap is
        // credited. A clip of 100 x 20 that overlaps a part by 60 x 20 adds 2000 to the total and
        // 1200 to that part.
        for (const auto& [name, bounds] : parts)
            if (bounds.intersects(clip)) {
                byPart[name] += (double) bounds.getIntersection(clip).getWidth() * bounds.getIntersection(clip).getHeight();
                return;
            }
        byPart["elsewhere"] += area;
    }
    // Rectangles in the editor's coordinates, which match the meter's own because it is laid over
    // the editor from its origin. Order matters where parts overlap.
    std::vector<std::pair<const char*, juce::Rectangle<int>>> parts;
    std::map<std::string, double> byPart;
    double total = 0.0;
};

int automationWhileANoteIsHeld()
{
    std::unique_ptr<OMVELA::OmvelaAudioFilter> p(dynamic_cast<OMVELA::OmvelaAudioFilter*>(createPluginFilter()));
    constexpr int kBlock = 256;
    p->setPlayConfigDetails(0, 2, 44100.0, kBlock);
    p->prepareToPlay(44100.0, kBlock);
    for (int s = 0; s < 4; ++s)
        p->setParameter(500 + s, s == 0 ? 0.0f : -1.0f);
    p->setParameterFromGui(685, 0.0f);
    const std::pair<int, float> automation[] = {{244 + 32, 1.0f}, {280 + 32, 0.0f}, {316 + 32, 0.3f},
                                                {352 + 32, 1.0f}, {208 + 32, 1.0f}};
    for (const auto& [id, v] : automation)
        p->setParameterFromGui(id, v);
    // The points are set without the callback lock, so this has to stay above the start of the
    // audio thread. Instrument 0 is also the one whose volume automation the editor opens below.
    p->soundManager().liveMode().getInstrument(0)->automation(OMVELA::ParamId::kVolume).m_enveloppe.setPoints(
        {{0.0f, -0.5f}, {0.5f, 0.0f}});

    // The two threads share these. The main thread sets the flag to stop the audio loop; the block
    // count marks the first block and later proves that audio ran.
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        while (!done.load()) {
            buffer.clear();
            midi.clear();
            // The count rises only after a block is processed, so the note-on goes into the first
            // block alone. No note-off follows, which keeps the note held through all the runs.
            if (blocks.load() == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 100), 0);
            {
                // The lock covers the processing only and is released before the sleep. Held
                // through the sleep, it would keep the message thread waiting whenever that thread
                // wants the same lock.
                const juce::ScopedLock lock(p->getCallbackLock());
                p->processBlock(buffer, midi);
            }
            ++blocks;
            // Integer arithmetic gives 256000000 / 44100 = 5804 microseconds. The sleep comes on
            // top of the processing time, so at most about 172 blocks run in a second.
            std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 44100));
        }
    });

    const bool windowed = haveDisplay();
    std::vector<double> open, closed;
    std::map<std::string, double> byPart;
    double painted = 0.0, seconds = 0.0;
    int cursorMoves = 0;
    for (int run = 0; run < 3; ++run) {
        for (bool withEditor : {true, false}) {
            std::unique_ptr<OMVELA::Strelo2EditorComponent> editor;
            std::unique_ptr<juce::DocumentWindow> window;
            PaintMeter meter;
            if (withEditor) {
                editor.reset(dynamic_cast<OMVELA::Strelo2EditorComponent*>(p->createEditor()));
                auto& centre = editor->tabs().livePage().mainPanel();
                centre.editAutomation(OMVELA::ParamId::instrument(OMVELA::ParamId::kVolume, 0));
                if (windowed) {
                    editor->addAndMakeVisible(meter);
                    // Keeps the meter above its sibling components, so that it still covers the
                    // editor if one of them is brought to the front.
                    meter.setAlwaysOnTop(true);
                    meter.setBounds(editor->getLocalBounds());
                    const auto inEditor = [&](juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); };
                    auto& page = centre.automationPage();
                    meter.parts = {{"automation cursor", inEditor(page.curve())},
                                   {"keyboard", inEditor(editor->keyboard())},
                                   {"split display", inEditor(editor->splitDisplay())},
                                   {"MIDI monitor", inEditor(editor->tabs().livePage().controlButton())}};
                    window = std::make_unique<juce::DocumentWindow>("bench_parameter_pages", juce::Colours::black, 0, true);
                    window->setUsingNativeTitleBar(false);
                    window->setTitleBarHeight(0);
                    // The editor stays owned by its unique_ptr; the window only shows it and takes
                    // its size. This is why the window is emptied and destroyed before the editor
                    // goes.
                    window->setContentNonOwned(editor.get(), true);
                    window->setTopLeftPosition(0, 0);
                    window->setVisible(true);
                } else {
                    // One full paint before the measured span, so that work done on a first paint
                    // does not fall into the idle figure.
                    editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
                }
                pump(1000); // the editor's own settling
            }
            // Drops what was painted during the settling second, so the areas belong to the same
            // span as the CPU time.
            meter.total = 0.0;
            meter.byPart.clear();
            const double cpu = threadCpuSeconds();
            const auto start = Clock::now();
            const auto cursorBefore = withEditor ? editor->refreshCount() : 0;
            pump(10000);
            // The elapsed time is measured because the pump can overrun its 10 s. For example, 0.3
            // s of CPU over 10 s gives 3 %.
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            (withEditor ? open : closed).push_back(100.0 * (threadCpuSeconds() - cpu) / elapsed);
            if (withEditor) {
                painted += meter.total;
                for (const auto& [name, area] : meter.byPart)
                    byPart[name] += area;
                // Only runs with the editor open add here, about 30 s over three runs. The rates
                // printed below are therefore per second of open editor.
                seconds += elapsed;
                cursorMoves += editor->refreshCount() - cursorBefore;
                // A missing cursor is reported for the first run but does not fail the program.
                if (!editor->tabs().livePage().mainPanel().automationPage().curve().shownCursor() && run == 0)
                    std::fprintf(stderr, "bench_parameter_pages: no cursor shown while the note is held\n");
            }
            if (window != nullptr) {
                window->clearContentComponent();
                window.reset();
            }
            if (editor != nullptr)
                editor->removeChildComponent(&meter);
        }
    }
    done = true;
    // The thread uses the processor and local variables, so it must end before resources are
    // released. A return added between its start and this join would destroy a joinable thread,
    // which terminates the program.
    audio.join();
    // Six spans of 10 s leave room for roughly ten thousand blocks, so 1000 is a low floor that
    // catches a stalled thread without demanding exact pacing.
    if (blocks.load() < 1000) {
        std::fprintf(stderr, "bench_parameter_pages: the audio thread did not play\n");
        return 1;
    }
    const double o = median(open), c = median(closed);
    std::printf("note held, automation page shown (editor %s): message thread %.2f %% of a core with the editor "
                "open, %.2f %% closed, difference %.2f %% (goal < 3); %.0f refreshes a second\n",
                windowed ? "in a window" : "offscreen", o, c, o - c, cursorMoves / seconds);
    if (windowed) {
        std::printf("painted area: %.0f pixels a second (the editor is %d), of which:", painted / seconds, 900 * 640);
        // The map is sorted by name, with capitals before small letters, and holds only parts that
        // were painted.
        for (const auto& [name, area] : byPart)
            std::printf(" %s %.0f;", name.c_str(), area / seconds);
        std::printf("\n");
    } else {
        std::printf("painted area: not measured (no display; run under Xvfb to measure it)\n");
    }
    p->releaseResources();
    return 0;
}

} // namespace

int main()
{
    // Declared first so that it is destroyed last: JUCE's message manager has to outlive the look
    // and feel and whatever both measurements create.
    const juce::ScopedJuceInitialiser_GUI juce;
    const OMVELA::StreloLookAndFeelUser lookAndFeel;
    if (const int failed = cardsAndPaints())
        return failed;
    return automationWhileANoteIsHeld();
}
