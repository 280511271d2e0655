// The on-screen keyboard and the split display above it, offscreen: key
// geometry, hit test, velocity by height, octave buttons and wheel, zones,
// the frames keys are drawn with (pixel probes), switch-key tooltips, the
// notes the mouse queues, and the split display's bars, markers, line and
// riff bands.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloKeyboardComponent.h"
#include "Juce/StreloPictures.h"
#include "Juce/StreloPopupMenu.h"
#include "Juce/StreloSplitSlider.h"

using namespace OMVELA;
using test::mouseAt;
using test::near;
using test::snapshot;

namespace {

class FakeView : public KeyboardSoundView {
public:
    std::set<int> held;
    std::map<int, int> kinds;
    bool isHeldByKit(int note) override { return held.count(note) > 0; }
    int keyKind(int note) override { return kinds.count(note) ? kinds[note] : 0; }

    // The riff mode's key table and library, as the keyboard asks for them.
    std::set<int> riffNotesHeld;
    std::map<int, std::string> keyRiffs;
    std::map<std::string, std::string> library{{"r1", "Blues Line"}, {"r2", "Fall Off"}};
    bool isRiffNoteActive(int note) override { return riffNotesHeld.count(note) > 0; }
    std::string riffOnKey(int note) override { return keyRiffs.count(note) ? keyRiffs[note] : std::string(); }
    std::string riffName(const std::string& id) override { return library.count(id) ? library[id] : std::string(); }
    bool riffExists(const std::string& id) override { return library.count(id) > 0; }
    bool assignRiffToKey(const std::string& id, int note) override
    {
        keyRiffs[note] = id;
        return true;
    }
    void removeRiffFromKey(int note) override { keyRiffs.erase(note); }
};

struct QueuedNote {
    int note;
    bool on;
    float velocity;
};

// What the audio thread would take from the keyboard state at its next block.
std::vector<QueuedNote> takeQueued(KeyboardState& state)
{
    juce::MidiBuffer midi;
    state.processNextMidiBuffer(midi, 0, 64, true);
    std::vector<QueuedNote> out;
    for (const auto meta : midi) {
        const auto m = meta.getMessage();
        out.push_back({m.getNoteNumber(), m.isNoteOn(), m.isNoteOn() ? m.getFloatVelocity() : 0.0f});
    }
    return out;
}

class Keyboard : public ::testing::Test {
protected:
    Keyboard() : keyboard(state, gui, &view)
    {
        gui.reset();
        keyboard.setRiffMode(false); // range 0..127
        keyboard.setBounds(0, 0, 536, 73);
        keyboard.setLowestVisibleKey(36);
    }
    // Centre of a key's lower part (white) or upper part (black), in the component.
    juce::Point<int> keyPoint(int note, int y)
    {
        int x = 0, w = 0;
        keyboard.getKeyStartPosition(note, x, w);
        return {x + w / 2, y};
    }
    void click(int note, int y)
    {
        const auto p = keyPoint(note, y);
        keyboard.mouseDown(mouseAt(keyboard, p));
        keyboard.mouseUp(mouseAt(keyboard, p));
    }

    KeyboardState state;
    GuiState gui;
    FakeView view;
    StreloKeyboardComponent keyboard;
};

} // namespace

TEST_F(Keyboard, KeyStartsFollowTheOctaveTable)
{
    const int starts[12] = {0, 9, 15, 27, 30, 45, 54, 60, 71, 75, 87, 90};
    for (int octave : {0, 1, 5}) {
        for (int p = 0; p < 12; ++p) {
            int x = 0, w = 0;
            StreloKeyboardComponent::keyPosition(12 * octave + p, 15.0f, x, w);
            EXPECT_EQ(x, 105 * octave + starts[p]) << "note " << 12 * octave + p;
            const bool black = p == 1 || p == 3 || p == 6 || p == 8 || p == 10;
            EXPECT_EQ(w, black ? 10 : 15);
        }
    }
    // First visible key 36 starts right after the down button; the up button at the right end.
    int x = 0, w = 0;
    keyboard.getKeyStartPosition(36, x, w);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(keyboard.octaveButton(true).getBounds(), juce::Rectangle<int>(524, 0, 12, 73));
    EXPECT_EQ(keyboard.octaveButton(false).getBounds(), juce::Rectangle<int>(0, 0, 12, 73));
    EXPECT_EQ(keyboard.blackKeyLength(), 47);
}

TEST_F(Keyboard, HitTestTriesBlackKeysFirstAboveTheirEnd)
{
    struct Case {
        int x, y, note;
    } cases[] = {
        {12, 60, 36},  {12 + 9, 10, 37}, {12 + 9, 50, 36}, {12 + 14, 50, 36}, {12 + 15, 50, 38},
        {12 + 71, 46, 44}, {12 + 71, 47, 43}, {-1, 50, -1}, {12, 73, -1}, {535, 80, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyboard.xyToNote(c.x, c.y), c.note) << c.x << ", " << c.y;
}

TEST_F(Keyboard, VelocityGrowsDownEachKeysOwnPart)
{
    struct Case {
        int note, y;
        float velocity;
    } cases[] = {
        {36, 46, 0.0f}, {36, 47, 0.1f}, {36, 72, 0.1f + 0.8f * 25.0f / 26.0f},
        {37, 0, 0.1f},  {37, 47, 0.9f}, {37, 48, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(keyboard.velocityForPosition(c.note, c.y), c.velocity, 1e-6) << c.note << " at " << c.y;

    // A press above the black keys' end on a white key plays nothing.
    click(36, 20);
    EXPECT_TRUE(takeQueued(state).empty());
    // Lower down it plays with its velocity, and the release ends it.
    click(36, 60);
    const auto notes = takeQueued(state);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].on);
    EXPECT_EQ(notes[0].note, 36);
    EXPECT_NEAR(notes[0].velocity, 0.1f + 0.8f * 13.0f / 26.0f, 1.0f / 127.0f);
    EXPECT_FALSE(notes[1].on);
}

TEST_F(Keyboard, DraggingMovesTheNoteFromKeyToKey)
{
    keyboard.mouseDown(mouseAt(keyboard, keyPoint(36, 60)));
    keyboard.mouseDrag(mouseAt(keyboard, keyPoint(38, 60), juce::ModifierKeys::leftButtonModifier, true));
    keyboard.mouseUp(mouseAt(keyboard, keyPoint(38, 60)));
    const auto notes = takeQueued(state);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_TRUE(notes[0].on && notes[0].note == 36);
    EXPECT_TRUE(!notes[1].on && notes[1].note == 36);
    EXPECT_TRUE(notes[2].on && notes[2].note == 38);
    EXPECT_TRUE(!notes[3].on && notes[3].note == 38);

    // Losing the focus with a note sounding ends it.
    keyboard.mouseDown(mouseAt(keyboard, keyPoint(40, 60)));
    keyboard.focusLost(juce::Component::focusChangedDirectly);
    const auto held = takeQueued(state);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_FALSE(held[1].on);
    EXPECT_EQ(held[1].note, 40);
}

TEST_F(Keyboard, OctaveButtonsAndWheelStepTheVisibleRange)
{
    struct Case {
        int from;
        bool up;
        int to;
    } cases[] = {{60, false, 48}, {48, true, 60}, {49, true, 60}, {0, false, 0},
                 {60, true, 71}}; // 71 is the last start that fills a 536-pixel keyboard
    int stepped = 0;
    keyboard.onRangeStepped = [&stepped] { ++stepped; };
    for (const auto& c : cases) {
        keyboard.setLowestVisibleKey(c.from);
        const int changes = keyboard.rangeChanges();
        keyboard.octaveButton(c.up).triggerClick();
        test::pumpMessages(5);
        EXPECT_EQ(keyboard.getLowestVisibleKey(), c.to) << c.from << (c.up ? " up" : " down");
        EXPECT_EQ(keyboard.rangeChanges() > changes, c.from != c.to);
    }
    EXPECT_EQ(stepped, 5);

    const auto wheel = [this](float delta) {
        juce::MouseWheelDetails d{};
        d.deltaY = delta;
        keyboard.mouseWheelMove(mouseAt(keyboard, {100, 40}), d);
    };
    keyboard.setLowestVisibleKey(40);
    wheel(1.0f);
    EXPECT_EQ(keyboard.getLowestVisibleKey(), 45);
    wheel(0.5f); // 2.5 rounds to even
    EXPECT_EQ(keyboard.getLowestVisibleKey(), 47);
    wheel(-100.0f);
    EXPECT_EQ(keyboard.getLowestVisibleKey(), 0);
}

TEST_F(Keyboard, ZonesCutLowVoicesAtTheSplit)
{
    gui.slots[0].instrumentType = 1;
    keyboard.m_split_note = 44;
    keyboard.setSlotLowNote(0, 20);
    keyboard.setSlotHighNote(0, 60);
    keyboard.m_zone[0] = 0;
    for (int n : {19, 20, 44, 45, 60})
        EXPECT_EQ(keyboard.isNoteInKitZone(n), n >= 20 && n <= 44) << n;
    keyboard.m_zone[0] = 1;
    for (int n : {20, 45, 60, 61})
        EXPECT_EQ(keyboard.isNoteInKitZone(n), n <= 60) << n;
    // An empty slot has no zone.
    gui.slots[0].instrumentType = -1;
    EXPECT_FALSE(keyboard.isNoteInKitZone(30));
}

TEST_F(Keyboard, KeysAreDrawnWithTheFramesOfTheirState)
{
    gui.slots[0].instrumentType = 0;
    keyboard.m_split_note = 127;
    keyboard.setSlotLowNote(0, 36);
    keyboard.setSlotHighNote(0, 60);
    view.held = {40, 42};
    const juce::Colour grey(0xffb2b2b2), normal(0xff333333), held(0xfffab561);
    // Zone keys: white 38 plain, white 40 held; black 37 in the zone not drawn, black 42 held.
    // Outside the zone: white 62 plain, black 61 transparent frame.
    struct Case {
        int note, y;
        juce::Colour colour;
    } cases[] = {{38, 60, normal}, {40, 60, held}, {37, 20, grey}, {42, 20, held}, {62, 60, normal}, {61, 20, grey}};
    const auto image = snapshot(keyboard);
    for (const auto& c : cases) {
        const auto p = keyPoint(c.note, c.y);
        EXPECT_TRUE(near(image.getPixelAt(p.x, p.y), c.colour, 3))
            << c.note << ": " << test::describe(image.getPixelAt(p.x, p.y));
    }

    // A trombone slot: switch keys outside the zones in the blue frames, at
    // half strength unless their option is the current one.
    gui.slots[1].instrumentType = 2;
    view.kinds = {{64, 0x40 | 1}, {65, 0x80}};
    EXPECT_EQ(keyboard.frameForKey(64).frame, 11);
    EXPECT_FALSE(keyboard.frameForKey(64).half);
    EXPECT_EQ(keyboard.frameForKey(65).frame, 12);
    EXPECT_TRUE(keyboard.frameForKey(65).half);
    const auto withSwitches = snapshot(keyboard);
    const auto p64 = keyPoint(64, 60);
    const auto p65 = keyPoint(65, 60);
    EXPECT_TRUE(near(withSwitches.getPixelAt(p64.x, p64.y), juce::Colour(0xff70c6eb), 3));
    EXPECT_TRUE(near(withSwitches.getPixelAt(p65.x, p65.y), grey.interpolatedWith(juce::Colour(0xff258ea2), 0.5f), 4))
        << test::describe(withSwitches.getPixelAt(p65.x, p65.y));
}

TEST_F(Keyboard, KeyStripsHoldTheFrameColours)
{
    const juce::uint32 frames[14] = {0x804d4d4d, 0xff333333, 0xffffd9aa, 0xfffab561, 0xffdf7a1c,
                                     0xff663700, 0xffffaaaa, 0xfffa6161, 0xffdf1c29, 0xff660001,
                                     0xffbfe5f6, 0xff70c6eb, 0xff258ea2, 0xff0a445c};
    const auto white = builtInPicture("key_D.png");
    const auto black = builtInPicture("key_black.png");
    ASSERT_TRUE(white.isValid() && black.isValid());
    for (int f = 0; f < 14; ++f) {
        // The half-transparent frame 0 passes through premultiplied pixels on its way.
        EXPECT_TRUE(near(white.getPixelAt(7, 73 * f + 60), juce::Colour(frames[f]), f == 0 ? 5 : 1))
            << "white frame " << f << " " << test::describe(white.getPixelAt(7, 73 * f + 60));
        const juce::Colour b = f == 0 ? juce::Colours::transparentBlack : f == 1 ? juce::Colour(0xff4d4d4d)
                                                                                 : juce::Colour(frames[f]);
        EXPECT_TRUE(near(black.getPixelAt(4, 73 * f + 20), b, 1)) << "black frame " << f;
        EXPECT_EQ(black.getPixelAt(4, 73 * f + 50).getAlpha(), 0) << "clear below the bar";
    }
}

TEST_F(Keyboard, TromboneSwitchKeysNameTheirSwitchOnHover)
{
    const auto hover = [this](int note) {
        keyboard.mouseMove(mouseAt(keyboard, keyPoint(note, 60)));
        return keyboard.getTooltip();
    };
    keyboard.setLowestVisibleKey(0);
    keyboard.setTooltip("unchanged");
    EXPECT_EQ(hover(5), "unchanged") << "no trombone: the tooltip stays";
    gui.slots[2].instrumentType = 2;
    gui.harmony.splitNote = 44;
    struct Case {
        int note;
        const char* tip;
    } cases[] = {{4, "Trombone Short Legato Switch"}, {5, "Trombone Long Legato Switch"},
                 {7, "Trombone Slide Pitch Bend Switch"}, {9, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(hover(c.note), c.tip) << c.note;
    // A high voice's switches sit above the split.
    for (auto& voice : gui.harmony.voices)
        voice.zone = 1;
    EXPECT_EQ(hover(48), "Trombone Short Legato Switch");
}

// ---- riff mode ----

namespace {
juce::DragAndDropTarget::SourceDetails riffDrop(const juce::String& id, juce::Point<int> at)
{
    return {juce::var(id), nullptr, at};
}
} // namespace

TEST_F(Keyboard, RiffModeShowsTheRiffRangeAndTintsTheChordSide)
{
    gui.riffSetting = 30;
    gui.riffSwitches[0] = false; // the chord zone on the right
    keyboard.setRiffMode(true);
    EXPECT_EQ(keyboard.lowestNote(), 0);
    EXPECT_EQ(keyboard.highestNote(), 58);
    EXPECT_EQ(keyboard.getLowestVisibleKey(), 0) << "the whole range fits 536 pixels";
    int x = 0, w = 0;
    keyboard.getKeyStartPosition(0, x, w);
    EXPECT_EQ(x, 12) << "right after the down button";
    const auto tinted = [&](const juce::Image& image, int note) {
        const auto p = keyPoint(note, note % 12 == 1 || note % 12 == 3 || note % 12 == 6 || note % 12 == 8 ||
                                              note % 12 == 10 ? 20 : 62);
        const juce::Colour c = image.getPixelAt(p.x, p.y);
        return c.getGreen() > c.getBlue() + 40; // the keys are grey; the tint is yellow-green
    };
    const auto right = snapshot(keyboard);
    for (int n : {0, 12, 29, 30})
        EXPECT_FALSE(tinted(right, n)) << n;
    for (int n : {31, 33, 42, 56, 57})
        EXPECT_TRUE(tinted(right, n)) << n;
    gui.riffSwitches[0] = true; // chords on the left: the riff keys lie above the split
    EXPECT_TRUE(keyboard.isRiffSide(31));
    EXPECT_FALSE(keyboard.isRiffSide(30));
    keyboard.repaint();
    const auto left = snapshot(keyboard);
    for (int n : {0, 12, 30})
        EXPECT_TRUE(tinted(left, n)) << n;
    for (int n : {31, 33, 58})
        EXPECT_FALSE(tinted(left, n)) << n;
}

TEST_F(Keyboard, RiffsDroppedOnRiffKeysAreMarkedAndRemovedThroughTheMenu)
{
    gui.riffSetting = 30;
    keyboard.setRiffMode(true);
    keyboard.setVisible(true);
    const juce::Colour mark = BASE_COLOURS[2];
    const auto markerPixel = [this](int note) {
        int x = 0, w = 0;
        keyboard.getKeyStartPosition(note, x, w);
        return snapshot(keyboard).getPixelAt(x + 4, 73 - w / 2 - 6);
    };
    EXPECT_FALSE(near(markerPixel(12), mark, 20));
    // A drop on riff key 12 puts the riff there and marks the key; chord key
    // 40, an unknown riff, or a drop outside riff mode change nothing.
    struct Drop {
        const char* id;
        int note;
        bool riffMode;
        bool taken;
    } drops[] = {{"r1", 12, true, true}, {"r2", 40, true, false}, {"gone", 14, true, false},
                 {"", 16, true, false},  {"r2", 17, false, false}};
    for (const auto& d : drops) {
        keyboard.setRiffMode(d.riffMode);
        keyboard.setLowestVisibleKey(0);
        keyboard.itemDropped(riffDrop(d.id, keyPoint(d.note, 62)));
        EXPECT_EQ(view.keyRiffs.count(d.note) > 0, d.taken) << d.note;
        EXPECT_EQ(keyboard.riffKeyMarked(d.note), d.taken) << d.note;
    }
    keyboard.setRiffMode(true);
    EXPECT_TRUE(near(markerPixel(12), mark, 20)) << test::describe(markerPixel(12));

    // The menu of another button than the left one: on a marked key only.
    int menus = 0;
    int answer = 0;
    StreloPopupMenu::setTestResponder([&](const StreloPopupMenu& menu) {
        ++menus;
        EXPECT_EQ(menu.getNumItems(), 1);
        return answer;
    });
    const auto rightClick = [&](int note) {
        keyboard.mouseDown(mouseAt(keyboard, keyPoint(note, 62), juce::ModifierKeys::rightButtonModifier));
        test::pumpMessages(10);
    };
    rightClick(13 + 1); // a key without a riff
    EXPECT_EQ(menus, 0);
    rightClick(12); // dismissed: the riff and the mark stay
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(view.keyRiffs.count(12), 1u);
    EXPECT_TRUE(keyboard.riffKeyMarked(12));
    answer = 1; // "Remove"
    rightClick(12);
    EXPECT_EQ(view.keyRiffs.count(12), 0u);
    EXPECT_FALSE(keyboard.riffKeyMarked(12));
    view.keyRiffs[12] = "r1"; // in live mode the press opens nothing
    keyboard.setRiffMode(false);
    rightClick(12);
    EXPECT_EQ(menus, 2);
    StreloPopupMenu::setTestResponder(nullptr);
}

TEST_F(Keyboard, EnteringRiffModeMarksExactlyTheKeysOfTheKeyTable)
{
    gui.riffSetting = 30;
    gui.riffSwitches[0] = true; // chords on the left: riff keys above 30
    view.keyRiffs = {{58, "r1"}};
    keyboard.setRiffMode(true);
    EXPECT_TRUE(keyboard.riffKeyMarked(58));
    // Marks survive live mode; a riff that went away loses its mark on the way back.
    keyboard.setRiffMode(false);
    EXPECT_TRUE(keyboard.riffKeyMarked(58));
    view.keyRiffs.clear();
    keyboard.setRiffMode(true);
    EXPECT_FALSE(keyboard.riffKeyMarked(58));
}

TEST_F(Keyboard, ThePlayingRiffKeyBlinks)
{
    gui.riffSetting = 30;
    view.keyRiffs = {{12, "r1"}};
    keyboard.setRiffMode(true);
    keyboard.setVisible(true);
    // The highest held key below 60 plays, whether or not it carries a riff.
    view.riffNotesHeld = {12, 40};
    keyboard.updateFromParameter(692, 1.0f);
    EXPECT_EQ(keyboard.playingRiffKey(), 40);
    view.riffNotesHeld.clear();
    keyboard.updateFromParameter(692, 1.0f);
    EXPECT_EQ(keyboard.playingRiffKey(), 40) << "no key held: unchanged";
    keyboard.updateFromParameter(692, 0.0f);
    EXPECT_EQ(keyboard.playingRiffKey(), -1);
    view.riffNotesHeld = {12};
    keyboard.updateFromParameter(692, 1.0f);
    ASSERT_EQ(keyboard.playingRiffKey(), 12);
    int x = 0, w = 0;
    keyboard.getKeyStartPosition(12, x, w);
    const auto marker = [&] { return snapshot(keyboard).getPixelAt(x + 4, 73 - w / 2 - 6); };
    const int before = keyboard.keyRepaints();
    keyboard.blink();
    EXPECT_TRUE(keyboard.blinkOn());
    EXPECT_EQ(keyboard.keyRepaints(), before + 1) << "only the blinking key";
    EXPECT_TRUE(near(marker(), juce::Colours::black, 10)) << test::describe(marker());
    keyboard.blink();
    EXPECT_TRUE(near(marker(), BASE_COLOURS[2], 20));
    // Any other value stops it; a hidden keyboard takes no report.
    keyboard.blink();
    keyboard.updateFromParameter(692, 0.5f);
    EXPECT_EQ(keyboard.playingRiffKey(), -1);
    EXPECT_FALSE(keyboard.blinkOn());
    keyboard.setVisible(false);
    keyboard.updateFromParameter(692, 1.0f);
    EXPECT_EQ(keyboard.playingRiffKey(), -1);
}

TEST_F(Keyboard, RiffKeysNameTheirRiffOnHover)
{
    gui.riffSetting = 30;
    view.keyRiffs = {{12, "r1"}, {14, "stale"}};
    keyboard.setRiffMode(true);
    const auto hover = [this](juce::Point<int> p) {
        keyboard.mouseMove(mouseAt(keyboard, p));
        return keyboard.getTooltip();
    };
    EXPECT_EQ(hover(keyPoint(12, 62)), "Blues Line");
    EXPECT_EQ(hover(keyPoint(16, 62)), "") << "a key without a riff";
    EXPECT_EQ(hover(keyPoint(12, 62)), "Blues Line");
    EXPECT_EQ(hover(keyPoint(14, 62)), "") << "a riff the library lost";
    EXPECT_EQ(hover(keyPoint(12, 62)), "Blues Line");
    keyboard.mouseExit(mouseAt(keyboard, {-5, 30}));
    EXPECT_EQ(keyboard.getTooltip(), "") << "off the keys";
}

TEST_F(Keyboard, NoteChangesRepaintOnlyTheirKeys)
{
    keyboard.checkNotes();
    const int before = keyboard.keyRepaints();
    keyboard.checkNotes();
    EXPECT_EQ(keyboard.keyRepaints(), before) << "nothing changed, nothing drawn";
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(3, 50, 0.5f), 0);
    state.processNextMidiBuffer(midi, 0, 64, false);
    keyboard.checkNotes();
    EXPECT_EQ(keyboard.keyRepaints(), before + 1);
    view.held = {52};
    keyboard.checkNotes();
    EXPECT_EQ(keyboard.keyRepaints(), before + 2);
}

// ------------------------------------------------------------ split display

namespace {

class SplitDisplay : public Keyboard {
protected:
    SplitDisplay() : split(keyboard, gui)
    {
        keyboard.setLowestVisibleKey(0); // note 0 at x 12
        split.setBounds(0, 0, 514, 19);
    }
    int keyX(int note)
    {
        int x = 0, w = 0;
        keyboard.getKeyStartPosition(note, x, w);
        return x;
    }
    void use(int slot, int type, int zone, int playing)
    {
        gui.slots[slot].instrumentType = type;
        split.m_slot_used[(size_t) slot] = true;
        int low = 0, high = 0;
        StreloSplitSlider::instrumentRange(type, low, high);
        split.m_low_note[(size_t) slot] = low;
        split.m_high_note[(size_t) slot] = high;
        split.m_zone[(size_t) slot] = zone;
        split.m_playing_note[(size_t) slot] = playing;
    }
    StreloSplitSlider split;
};

} // namespace

TEST_F(SplitDisplay, BarsMarkersAndTheSplitLine)
{
    split.m_split_note = 44;
    use(0, 1, 0, 60); // saxophone, low zone: 44..84 shifted to 0..36, playing 60 -> 12
    use(1, 0, 1, -1); // trumpet, high zone: 52..91
    use(2, 2, 0, 30); // trombone low: 0..36, marker under 48 -> none
    use(3, 0, 0, -1); // trumpet low: 52 - 48 = 4 .. 43
    const auto image = snapshot(split);
    const juce::Colour accent(0xffe1fa61);
    const auto at = [&image](int x, int y) { return image.getPixelAt(x, y); };
    // Rows at 2, 6, 10, 14, three pixels high.
    EXPECT_TRUE(near(at(keyX(20), 3), getPaletteColour(0, 1), 2)) << test::describe(at(keyX(20), 3));
    EXPECT_FALSE(near(at(keyX(40), 3), getPaletteColour(0, 1), 20)) << "the low bar ends at note 36";
    EXPECT_TRUE(near(at(keyX(55), 7), getPaletteColour(1, 0), 2));
    EXPECT_FALSE(near(at(keyX(50), 7), getPaletteColour(1, 0), 20)) << "the high bar starts at 52";
    EXPECT_TRUE(near(at(keyX(30), 11), getPaletteColour(2, 2), 2));
    EXPECT_TRUE(near(at(keyX(20), 15), getPaletteColour(3, 0), 2));
    EXPECT_TRUE(near(at(keyX(12) + 1, 3), accent, 2)) << "marker on the playing note";
    EXPECT_TRUE(near(at(keyX(44), 9), accent, 4)) << "split line";
    EXPECT_TRUE(near(at(keyX(44) + 1, 9), accent, 4));

    // Codes without a range, and whole ranges on the far side of the split, draw nothing.
    gui.slots[1].instrumentType = 4;
    split.m_split_note = 10;
    const auto cut = snapshot(split);
    EXPECT_FALSE(near(cut.getPixelAt(keyX(55), 7), getPaletteColour(1, 0), 20));
    EXPECT_FALSE(near(cut.getPixelAt(keyX(30), 15), getPaletteColour(3, 0), 20)) << "52 - 48 lies above split 10";
    EXPECT_TRUE(near(cut.getPixelAt(keyX(10), 9), accent, 4));
}

TEST_F(SplitDisplay, RiffBandsFollowTheSplitDirection)
{
    split.m_riff_mode = true;
    gui.riffSetting = 30;
    const juce::Colour accent(0xffe1fa61);
    const int s = keyX(30);
    for (bool chordLeft : {false, true}) {
        gui.riffSwitches[0] = chordLeft;
        const auto image = snapshot(split);
        // The labels' top rows are accent; the chord label starts at 0 on the
        // left, the riff label at 6.
        EXPECT_EQ(near(image.getPixelAt(2, 5), accent, 2), chordLeft);
        EXPECT_TRUE(near(image.getPixelAt(8, 5), accent, 2));
        EXPECT_TRUE(near(image.getPixelAt(s + 10, 5), accent, 2));
        EXPECT_TRUE(near(image.getPixelAt(300, 5), accent, 2)) << "flat run after the split";
    }
    // Wild mirror values draw without trouble.
    gui.riffSetting = 200;
    split.m_split_note = 300;
    snapshot(split);
    split.m_riff_mode = false;
    snapshot(split);
}
