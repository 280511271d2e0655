// A riff playing from a held key with the piano roll shown, in a real window
// (run under Xvfb with a window manager), the audio thread rendering at the
// pace of 256-frame blocks at 44.1 kHz:
// - repaint area: over 10 s, every pixel the window repaints, sorted into the
//   cursor's strips (the roll and the time line above it), the blinking key
//   and the rest (goal: none), reported per second with the widest cursor
//   repaint;
// - CPU: the message thread's share of one core over 10 s with the editor
//   open and with it closed, the riff playing both times, three runs each,
//   interleaved (goal: the editor adds under 5 % of one core).
// It checks what it measures: the riff plays (its position moves and
// its key is held), the roll is on screen, the cursor and the key repainted,
// and the key blinked.
// Run pinned to one core: xvfb-run -a taskset -c 27 bench_riff_play
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "Juce/LiveRiffTabbedComponent.h"
#include "Juce/PianoRollPage.h"
#include "Juce/RiffPage.h"
#include "Juce/Strelo2EditorComponent.h"
#include "Juce/StreloKeyboardComponent.h"
#include "Riffs/Riff.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundManager.h"
#include "tests/support/TempDataFolder.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlock = 256;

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

// Laid over the whole editor, see-through: it paints whenever any part of the
// editor does, with the clip of that repaint, whose pixels it sorts.
class AreaCounter : public juce::Component {
public:
    AreaCounter()
    {
        setInterceptsMouseClicks(false, false);
        setOpaque(false);
    }

    // Areas in this component's coordinates.
    std::vector<juce::Rectangle<int>> cursorAreas;
    juce::Rectangle<int> keyArea;
    bool counting = false;
    long long cursorPixels = 0, keyPixels = 0, otherPixels = 0;
    int paints = 0, widestCursor = 0;
    juce::Rectangle<int> firstOther;

    void paint(juce::Graphics& g) override
    {
        if (!counting)
            return;
        ++paints;
        const auto bounds = g.getClipBounds();
        int left = bounds.getRight(), right = bounds.getX();
        for (int y = bounds.getY(); y < bounds.getBottom(); ++y) {
            if (!g.clipRegionIntersects({bounds.getX(), y, bounds.getWidth(), 1}))
                continue;
            for (int x0 = bounds.getX(); x0 < bounds.getRight(); x0 += 16) {
                const int w = std::min(16, bounds.getRight() - x0);
                if (!g.clipRegionIntersects({x0, y, w, 1}))
                    continue;
                for (int x = x0; x < x0 + w; ++x) {
                    if (!g.clipRegionIntersects({x, y, 1, 1}))
                        continue;
                    const juce::Point<int> p(x, y);
                    if (keyArea.contains(p)) {
                        ++keyPixels;
                    } else if (std::any_of(cursorAreas.begin(), cursorAreas.end(),
                                           [p](const juce::Rectangle<int>& r) { return r.contains(p); })) {
                        ++cursorPixels;
                        left = std::min(left, x);
                        right = std::max(right, x + 1);
                    } else {
                        if (otherPixels == 0)
                            firstOther = {x, y, 1, 1};
                        ++otherPixels;
                    }
                }
            }
        }
        if (right > left)
            widestCursor = std::max(widestCursor, right - left);
    }
};

struct Audio {
    explicit Audio(OMVELA::OmvelaAudioFilter& p) : processor(p)
    {
        thread = std::thread([this] {
            juce::AudioBuffer<float> buffer(2, kBlock);
            juce::MidiBuffer midi;
            while (!done.load()) {
                buffer.clear();
                {
                    const juce::ScopedLock lock(processor.getCallbackLock());
                    processor.processBlock(buffer, midi);
                }
                ++blocks;
                std::this_thread::sleep_for(std::chrono::microseconds(kBlock * 1000000 / 44100));
            }
        });
    }
    ~Audio()
    {
        done = true;
        thread.join();
    }
    OMVELA::OmvelaAudioFilter& processor;
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread thread;
};

std::unique_ptr<juce::DocumentWindow> openInWindow(juce::Component& editor)
{
    auto window = std::make_unique<juce::DocumentWindow>("bench_riff_play", juce::Colours::black, 0, true);
    window->setUsingNativeTitleBar(false);
    window->setTitleBarHeight(0);
    window->setContentNonOwned(&editor, true);
    window->setTopLeftPosition(0, 0);
    window->setVisible(true);
    return window;
}

int fail(const char* why)
{
    std::fprintf(stderr, "bench_riff_play: %s\n", why);
    return 1;
}

} // namespace

int main()
{
    if (std::getenv("DISPLAY") == nullptr)
        return fail("needs a display (run it under xvfb-run with a window manager)");
    const OMVELA::test::TempDataFolder folder("bench-riff-play", OMVELA::test::TempDataFolder::Factory::Shipped);
    const juce::ScopedJuceInitialiser_GUI juce;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return fail("no display could be opened");
    std::unique_ptr<OMVELA::OmvelaAudioFilter> p(dynamic_cast<OMVELA::OmvelaAudioFilter*>(createPluginFilter()));
    p->setPlayConfigDetails(0, 2, 44100.0, kBlock);
    p->prepareToPlay(44100.0, kBlock);
    Audio audio(*p);

    // The riff mode, its riff on the lowest riff key, the key held.
    std::unique_ptr<OMVELA::Strelo2EditorComponent> editor(
        dynamic_cast<OMVELA::Strelo2EditorComponent*>(p->createEditor()));
    auto window = openInWindow(*editor);
    pump(500);
    // The key first: entering the riff mode marks the keys that carry a riff.
    OMVELA::RiffManager& riffs = p->soundManager().riffMode();
    const std::string id = riffs.getDisplayedRiffId();
    if (riffs.displayedRiff() == nullptr || id.empty())
        return fail("no riff is shown");
    int key = -1;
    for (int n = 0; n <= 58 && key < 0; ++n)
        if (riffs.getKeyKind(n) == 16)
            key = n;
    if (key < 0 || !riffs.assignRiffToKey(id, key))
        return fail("the riff could not be put on a key");
    editor->tabs().setCurrentTabIndex(1);
    pump(500);
    if (!editor->keyboard().riffKeyMarked(key))
        return fail("the riff key carries no mark");
    p->stateReloaded();
    p->setParameterFromGui(693, 1.0f); // loop
    riffs.playNote(key, 100, 0);
    pump(1000);
    auto& page = editor->tabs().riffPage().pianoRollPage();
    auto& keyboard = editor->keyboard();
    if (!page.pianoRoll().isShowing() || !page.timeLine().isShowing())
        return fail("the piano roll is not on screen");
    if (keyboard.playingRiffKey() != key || !editor->blinking())
        return fail("the riff key is not held, or does not blink");

    // ---- repaint area
    AreaCounter counter;
    editor->addAndMakeVisible(counter);
    counter.setBounds(editor->getLocalBounds());
    for (juce::Component* c : {(juce::Component*) &page.pianoRoll(), (juce::Component*) &page.timeLine()})
        counter.cursorAreas.push_back(editor->getLocalArea(c, c->getLocalBounds()));
    int keyX = 0, keyW = 0;
    keyboard.getKeyStartPosition(key, keyX, keyW);
    counter.keyArea = editor->getLocalArea(&keyboard, juce::Rectangle<int>(keyX, 0, keyW, keyboard.getHeight()));
    pump(500); // the counter's own first paint
    const float from = page.playPosition();
    const int keyRepaints = keyboard.keyRepaints();
    counter.counting = true;
    const auto areaStart = Clock::now();
    float travelled = 0.0f, last = from;
    while (Clock::now() - areaStart < std::chrono::seconds(10)) {
        pump(50);
        const float now = page.playPosition();
        travelled += now >= last ? now - last : now; // the loop starts again
        last = now;
    }
    counter.counting = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - areaStart).count();
    const int blinks = keyboard.keyRepaints() - keyRepaints;
    editor->removeChildComponent(&counter);
    if (travelled < 2.0f)
        return fail("the riff did not play (its position hardly moved)");
    if (counter.cursorPixels == 0)
        return fail("the cursor never repainted");
    if (blinks < 10 || counter.keyPixels == 0)
        return fail("the key did not blink");
    std::printf("riff playing with the piano roll shown, %.1f s, cursor over %.1f beats, %d paints, %d blinks:\n"
                "  repainted per second: cursor strips %.0f px, blinking key %.0f px, elsewhere %.0f px (goal 0); "
                "widest cursor repaint %d px\n",
                seconds, (double) travelled, counter.paints, blinks, (double) counter.cursorPixels / seconds,
                (double) counter.keyPixels / seconds, (double) counter.otherPixels / seconds, counter.widestCursor);
    if (counter.otherPixels > 0)
        std::printf("  first pixel repainted elsewhere: (%d, %d)\n", counter.firstOther.getX(),
                    counter.firstOther.getY());

    // ---- CPU, open against closed
    std::vector<double> open, closed;
    for (int run = 0; run < 3; ++run) {
        for (bool withEditor : {true, false}) {
            if (withEditor && editor == nullptr) {
                editor.reset(dynamic_cast<OMVELA::Strelo2EditorComponent*>(p->createEditor()));
                window = openInWindow(*editor);
                editor->tabs().setCurrentTabIndex(1);
                pump(1000); // its own settling
                if (!editor->tabs().riffPage().pianoRollPage().pianoRoll().isShowing())
                    return fail("the reopened editor does not show the piano roll");
            } else if (!withEditor) {
                window->clearContentComponent();
                window.reset();
                editor.reset();
                pump(1000);
            }
            if (!riffs.isNoteActive(key))
                return fail("the riff key was let go");
            if (!riffs.isRiffPlaying())
                return fail("the riff stopped");
            if (editor != nullptr && !editor->blinking())
                return fail("the reopened editor does not blink the riff's key");
            const long blocksBefore = audio.blocks.load();
            const double cpu = threadCpuSeconds();
            const auto start = Clock::now();
            pump(10000);
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            (withEditor ? open : closed).push_back(100.0 * (threadCpuSeconds() - cpu) / elapsed);
            if (audio.blocks.load() - blocksBefore < (long) (elapsed * 44100.0 / kBlock / 2.0))
                return fail("the audio thread fell behind");
        }
    }
    const double o = median(open), c = median(closed);
    std::printf("message thread while the riff plays: %.2f %% of a core with the editor open, %.2f %% closed, "
                "the editor adds %.2f %% (goal < 5)\n",
                o, c, o - c);
    riffs.releaseNote(key, 0);
    p->releaseResources();
    return 0;
}
