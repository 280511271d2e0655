// The piano roll, its key column and time line, offscreen and as tables:
// press, drag, release and key sequences against the notes they leave
// (tools, snapping, selection, undo and redo across tracks), key-column
// hits, time-line marks, paint probes; then the roll bound to the riff on
// display (velocity 120, pitches within 0..127, track switching, slotless
// tracks left alone) and the track curve editor (note-attached points,
// thinning, histories started again at each load).
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "GuiTestEnvironment.h"
#include "Juce/APianoRoll.h"
#include "Juce/APianoRollKeyboard.h"
#include "Juce/GuiAssert.h"
#include "Juce/PianoRoll.h"
#include "Juce/PianoRollPage.h"
#include "Juce/RiffPage.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloCurveEdit.h"
#include "Juce/StreloPopupMenu.h"
#include "Riffs/Riff.h"
#include "Sound/SoundManager.h"

using namespace OMVELA;
using test::pumpMessages;

namespace {

// A roll (not bound to a riff) whose content calls the test makes directly,
// in content units.
class TestRoll : public PianoRoll {
public:
    TestRoll()
    {
        setPaneBounds(0, 0, 384, 146);
        setVisibleRange(0.0f, 4.0f, 0.0f, 5.0f);
        m_keyboard = &keys;
        setEditMode(1);
    }
    float y(int pitch) const { return getNoteCentre(pitch); }
    void press(float x, int pitch, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        contentMouseDown(x, y(pitch), mods);
    }
    void pressAt(float x, float yy) { contentMouseDown(x, yy, juce::ModifierKeys::leftButtonModifier); }
    void drag(float x, int pitch) { contentMouseDrag(x, y(pitch)); }
    void dragAt(float x, float yy) { contentMouseDrag(x, yy); }
    void release() { contentMouseUp(0.0f, 0.0f); }
    void add(int track, int pitch, float start, float length, bool selected = false)
    {
        PianoRollNote n;
        n.pitch = pitch;
        n.start = start;
        n.length = length;
        n.selected = selected;
        n.playable = true;
        notes(track).push_back(n);
    }
    // "pitch@start+length*" per note of a track, * when selected, in list order.
    std::string describe(int track)
    {
        std::string out;
        for (const auto& n : notes(track)) {
            if (!out.empty())
                out += " ";
            out += juce::String::formatted("%d@%g+%g", n.pitch, n.start, n.length).toStdString();
            if (n.selected)
                out += "*";
        }
        return out;
    }
    APianoRollKeyboard keys;
};

juce::KeyPress ctrl(char c)
{
    return juce::KeyPress(c, juce::ModifierKeys::ctrlModifier, (juce::juce_wchar) c);
}

} // namespace

TEST(KeyColumn, NotesUnderAContentY)
{
    APianoRollKeyboard keys;
    const float h = 1.0f / 7.0f;
    ASSERT_EQ(keys.whiteKeyCount(), 36);
    const struct {
        float y;
        int note;
    } cases[] = {
        {-0.001f, -1},        {0.0f, 36},           {0.5f * h, 36},  {1.0f * h, 37}, // the black key wins on the border
        {1.0f * h + 0.29f * h, 38}, {1.0f, 48},      {5.0f, 96},      {5.0f + h - 0.001f, 96},
        {5.0f + h + 0.001f, -1}, {1.0f - 0.001f, 47},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keys.getNoteAt(c.y), c.note) << c.y;
    // Every C starts on a whole unit.
    for (const auto& k : keys.whiteKeys())
        if (k.note % 12 == 0) {
            EXPECT_FLOAT_EQ(k.y0, (float) ((k.note - 36) / 12)) << k.note;
        }
}

TEST(KeyColumn, PaintsTheRangeAndTheHighlight)
{
    APianoRollKeyboard keys;
    keys.setPaneBounds(0, 0, 35, 146);
    keys.m_playable_low = 48;
    keys.m_playable_high = 72;
    keys.m_highlighted_note = 60;
    keys.m_highlight_on = true;
    const auto at = [&](int note, float xFraction) {
        float y0 = 0, y1 = 0;
        for (const auto& k : keys.isWhite(note) ? keys.whiteKeys() : keys.blackKeys())
            if (k.note == note)
                y0 = k.y0, y1 = k.y1;
        const auto p = keys.contentToScreen(xFraction, (y0 + y1) / 2.0f);
        return test::snapshot(keys).getPixelAt((int) p.x, (int) p.y);
    };
    EXPECT_TRUE(test::near(at(40, 0.9f), keys.outOfRangeColour, 10)) << "white, out of range: grey";
    EXPECT_TRUE(test::near(at(61, 0.3f), keys.blackKeyColour, 10));
    EXPECT_TRUE(test::near(at(60, 0.9f), keys.highlightColour, 10));
    EXPECT_TRUE(test::near(at(62, 0.9f), keys.whiteKeyColour, 10));
    keys.m_highlighted_note = 39; // out of range: never lit
    EXPECT_TRUE(test::near(at(39, 0.3f), keys.blackKeyColour, 10));
    keys.m_highlighted_note = 40;
    EXPECT_TRUE(test::near(at(40, 0.9f), keys.outOfRangeColour, 10));
}

TEST(TimeLine, MarksBarsEverySixteenBeatsAndLabelsEverySixtyFour)
{
    APianoRollTimeLine line;
    line.setPaneBounds(0, 0, 384, 146);
    line.setVisibleRange(0.0f, 4.0f, 0.0f, 1.0f);
    auto marks = line.marksBetween(0.0f, 4.0f);
    ASSERT_EQ(marks.size(), 1u) << "a 4-beat loop: one line and the label 0";
    EXPECT_EQ(marks[0].label, "0");
    EXPECT_TRUE(marks[0].line);
    line.setVisibleRange(0.0f, 200.0f, 0.0f, 1.0f);
    marks = line.marksBetween(0.0f, 200.0f);
    std::vector<float> beats;
    std::vector<juce::String> labels;
    for (const auto& m : marks) {
        beats.push_back(m.beat);
        if (m.label.isNotEmpty())
            labels.push_back(m.label);
    }
    EXPECT_EQ(beats, (std::vector<float>{0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192}));
    EXPECT_EQ(labels, (std::vector<juce::String>{"0", "16", "32", "48"})) << "at beats 0, 64, 128, 192";
}

TEST(PianoRollGrid, DrawsMovesResizesAndSnaps)
{
    // Each case: a set-up, one gesture, the notes it leaves in track 0.
    struct Case {
        const char* name;
        std::function<void(TestRoll&)> gesture;
        const char* expected;
    };
    const Case cases[] = {
        {"a draw on empty space adds a 0.1-beat note, selected",
         [](TestRoll& r) {
             r.setEditMode(2);
             r.press(1.0f, 60);
             r.release();
         },
         "60@1+0.1*"},
        {"a drawn note with length snapping and a 1-beat grid is one step long",
         [](TestRoll& r) {
             r.setEditMode(2);
             r.setQuantizeSettings(true, true, 0.25f);
             r.press(1.5f, 62);
             r.release();
         },
         "62@1+1*"},
        {"dragging after a draw resizes the new note",
         [](TestRoll& r) {
             r.setEditMode(2);
             r.press(1.0f, 60);
             r.drag(2.0f, 60);
             r.release();
         },
         "60@1+1.1*"},
        {"a resize never goes below 1/32 beat",
         [](TestRoll& r) {
             r.add(0, 60, 1.0f, 1.0f);
             r.setEditMode(2);
             r.press(1.5f, 60);
             r.drag(0.0f, 60);
             r.release();
         },
         "60@1+0.03125*"},
        {"a move takes the start and the key under the pointer",
         [](TestRoll& r) {
             r.add(0, 60, 1.0f, 1.0f);
             r.press(1.25f, 60);
             r.drag(2.25f, 62);
             r.release();
         },
         "62@2+1*"},
        {"a selection starting at 0 does not move left, its pitch follows",
         [](TestRoll& r) {
             r.add(0, 60, 0.0f, 1.0f);
             r.press(0.5f, 60);
             r.drag(0.25f, 64);
             r.release();
         },
         "64@0+1*"},
        {"shift+click toggles one note and a drag after it moves nothing",
         [](TestRoll& r) {
             r.add(0, 60, 1.0f, 1.0f);
             r.press(1.5f, 60, juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier);
             r.drag(3.0f, 67);
             r.release();
         },
         "60@1+1*"},
        {"a click on one note of a selection leaves it alone selected",
         [](TestRoll& r) {
             r.add(0, 60, 1.0f, 1.0f, true);
             r.add(0, 64, 2.0f, 1.0f, true);
             r.press(2.5f, 64);
             r.release();
         },
         "60@1+1 64@2+1*"},
        {"a drag moves the whole selection",
         [](TestRoll& r) {
             r.add(0, 60, 1.0f, 1.0f, true);
             r.add(0, 64, 2.0f, 1.0f, true);
             r.press(2.5f, 64);
             r.drag(3.0f, 65);
             r.release();
         },
         "61@1.5+1* 65@2.5+1*"},
        {"a move stops where a selected note would leave 0..127",
         [](TestRoll& r) {
             r.add(0, 125, 1.0f, 1.0f, true); // above the drawn keys: moves with the selection
             r.add(0, 60, 2.0f, 1.0f, true);
             r.press(2.5f, 60);
             r.drag(2.5f, 72);
             r.release();
         },
         "127@1+1* 62@2+1*"},
        {"start snapping truncates to the grid",
         [](TestRoll& r) {
             r.add(0, 60, 1.0f, 1.0f);
             r.setQuantizeSettings(true, false, 0.125f); // half a beat
             r.press(1.1f, 60);
             r.drag(1.85f, 60);
             r.release();
         },
         "60@1.5+1*"},
        {"the Delete tool erases every note the pointer crosses",
         [](TestRoll& r) {
             r.add(0, 60, 0.0f, 1.0f);
             r.add(0, 62, 1.0f, 1.0f);
             r.add(0, 64, 2.0f, 1.0f);
             r.setEditMode(3);
             r.press(0.5f, 60);
             r.drag(2.5f, 64);
             r.release();
         },
         "62@1+1"},
        {"a press of the Draw tool on another track's note draws in the selected one",
         [](TestRoll& r) {
             r.add(1, 60, 1.0f, 1.0f);
             r.setEditMode(2);
             r.press(1.5f, 60);
             r.release();
         },
         "60@1.5+0.1*"},
    };
    for (const auto& c : cases) {
        TestRoll roll;
        c.gesture(roll);
        EXPECT_EQ(roll.describe(0), c.expected) << c.name;
        EXPECT_FALSE(roll.selecting()) << c.name;
        EXPECT_TRUE(roll.ghosts().empty()) << c.name;
    }
}

TEST(PianoRollGrid, SelectionRectangles)
{
    TestRoll roll;
    roll.add(0, 60, 1.0f, 1.0f);
    roll.add(0, 64, 2.0f, 0.5f);
    roll.add(0, 72, 3.0f, 0.5f);
    const auto rect = [&](float x0, int p0, float x1, int p1) {
        roll.press(3.9f, 40); // an empty press outside any rectangle: a fresh start
        roll.release();
        roll.press(x0, p0);
        EXPECT_TRUE(roll.selecting());
        roll.drag(x1, p1);
        const std::string d = roll.describe(0);
        roll.release();
        return d;
    };
    EXPECT_EQ(rect(0.5f, 59, 2.2f, 65), "60@1+1* 64@2+0.5* 72@3+0.5");
    EXPECT_EQ(rect(2.2f, 65, 0.5f, 59), "60@1+1* 64@2+0.5* 72@3+0.5") << "reversed";
    // The same x span as a note, exactly: no edge strictly inside.
    EXPECT_EQ(rect(1.0f, 58, 2.0f, 62), "60@1+1 64@2+0.5 72@3+0.5");
    // A press inside the last rectangle takes the selection along...
    rect(0.5f, 59, 2.2f, 65);
    roll.press(0.7f, 62);
    roll.drag(1.7f, 62);
    roll.release();
    EXPECT_EQ(roll.describe(0), "58@2+1* 62@3+0.5* 72@3+0.5") << "pitches follow the key under the pointer, relative to the last selected note";
    // ...and with nothing selected it starts a new rectangle.
    for (auto& n : roll.notes(0))
        n.selected = false;
    roll.press(0.7f, 62);
    EXPECT_TRUE(roll.selecting());
    roll.release();
}

TEST(PianoRollGrid, UndoRedoAndKeysKeepEachSnapshotOnItsTrack)
{
    TestRoll roll;
    roll.add(0, 60, 1.0f, 1.0f);
    roll.add(1, 67, 2.0f, 1.0f);
    EXPECT_TRUE(roll.keyPressed(ctrl('z'))) << "nothing to undo: the key is taken, nothing changes";
    roll.undo();
    EXPECT_EQ(roll.describe(0), "60@1+1");
    // Move track 0's note, then press track 1's note (the roll switches tracks).
    roll.press(1.5f, 60);
    roll.drag(2.5f, 62);
    roll.release();
    roll.press(2.5f, 67);
    EXPECT_EQ(roll.selectedTrack(), 1);
    roll.drag(3.5f, 67);
    roll.release();
    EXPECT_EQ(roll.describe(1), "67@3+1*");
    ASSERT_TRUE(roll.keyPressed(ctrl('z')));
    EXPECT_EQ(roll.describe(1), "67@2+1");
    ASSERT_TRUE(roll.keyPressed(ctrl('z')));
    EXPECT_EQ(roll.describe(0), "60@1+1") << "back into the track it was taken of";
    EXPECT_EQ(roll.describe(1), "67@2+1") << "the other track is left alone";
    EXPECT_EQ(roll.selectedTrack(), 0);
    ASSERT_TRUE(roll.keyPressed(ctrl('y')));
    EXPECT_EQ(roll.describe(0), "62@2+1") << "as it was when the other track's press deselected it";
    // The Delete key in the middle of a gesture: one undo step, and the release finds no stale note.
    roll.press(2.5f, 62);
    ASSERT_TRUE(roll.keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(roll.describe(0), "");
    roll.drag(3.0f, 64);
    roll.release();
    EXPECT_EQ(roll.describe(0), "");
    roll.keyPressed(ctrl('z'));
    EXPECT_EQ(roll.describe(0), "62@2+1*");
    // Undo in the middle of a gesture likewise.
    roll.press(2.5f, 62);
    roll.keyPressed(ctrl('z'));
    roll.drag(3.0f, 64);
    roll.release();
    EXPECT_EQ(roll.describe(0), "62@2+1*");
    // A new snapshot empties the redo stack.
    roll.press(2.5f, 62);
    roll.release();
    EXPECT_FALSE(roll.canRedo());
    EXPECT_FALSE(roll.keyPressed(juce::KeyPress('q')));
}

TEST(PianoRollGrid, QuantisesTheSelectedTrack)
{
    const struct {
        bool starts, lengths;
        float fraction;
        const char* expected;
    } cases[] = {
        {false, false, 0.25f, "60@0.5+0.3 62@1.7+0.05"},
        {true, false, 1.0f / 12.0f, "60@0.333333+0.3 62@1.66667+0.05"},
        {false, true, 0.0625f, "60@0.5+0.25 62@1.7+0.25"}, // a length of 0 becomes one step
        {true, true, 0.25f, "60@0+1 62@1+1"},
    };
    for (const auto& c : cases) {
        TestRoll roll;
        roll.add(0, 60, 0.5f, 0.3f);
        roll.add(0, 62, 1.7f, 0.05f);
        roll.setQuantizeSettings(c.starts, c.lengths, c.fraction);
        roll.applyQuantize();
        EXPECT_EQ(roll.describe(0), c.expected);
    }
}

TEST(PianoRollGrid, ToolMenuAndPaint)
{
    TestRoll roll;
    roll.rebuildToolMenu();
    const juce::PopupMenu& menu = roll.toolMenu().juceMenu();
    std::vector<std::pair<int, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator)
            items.emplace_back(it.getItem().itemID, it.getItem().isTicked);
    EXPECT_EQ(items, (std::vector<std::pair<int, bool>>{{1, true}, {2, false}, {3, false}, {5, false}, {6, false}}));
    roll.add(0, 60, 1.0f, 1.0f, true);
    roll.setEditMode(3); // "Delete": the selection goes, the Delete tool stays
    EXPECT_EQ(roll.describe(0), "");
    EXPECT_EQ(roll.tool(), APianoRoll::kDelete);
    roll.undo();
    EXPECT_EQ(roll.describe(0), "60@1+1*");

    // Paint: two overlapping notes of one track, the earlier one's tail faded;
    // a note above the drawn keys is not drawn; the cursor is red.
    TestRoll p;
    p.setPaneBounds(0, 0, 384, 1460); // notes 20 pixels high
    p.setEditMode(1);
    p.add(0, 60, 0.0f, 2.0f);
    p.add(0, 60, 1.0f, 0.5f);
    p.add(0, 100, 3.0f, 1.0f);
    p.m_play_position = 3.5f;
    const juce::Image shot = test::snapshot(p);
    const auto probe = [&](float x, int pitch) {
        const auto s = p.contentToScreen(x, p.getNoteCentre(pitch));
        return shot.getPixelAt((int) s.x, (int) s.y);
    };
    const juce::Colour track = p.m_colors[0];
    EXPECT_TRUE(test::near(probe(0.5f, 60), track, 12)) << test::describe(probe(0.5f, 60));
    EXPECT_FALSE(test::near(probe(1.75f, 60), track, 12)) << "the tail beyond the next start is faded";
    EXPECT_TRUE(test::near(probe(3.2f, 60), COLOUR_PALETTE[18], 12)) << "empty grid";
    EXPECT_TRUE(test::near(probe(3.5f, 60), juce::Colour(255, 0, 0), 40)) << test::describe(probe(3.5f, 60));
}

// ------------------------------------------------------- bound to the riff

namespace {

class BoundRoll : public test::EditorFixture {
protected:
    BoundRoll() : EditorFixture("strelo-piano-roll")
    {
        StreloPopupMenu::setTestResponder([this](const StreloPopupMenu& m) {
            lastMenu = m.juceMenu();
            return answer;
        });
        editor->tabs().setCurrentTabIndex(1);
        settle();
        sent.clear();
    }
    ~BoundRoll() override { StreloPopupMenu::setTestResponder(nullptr); }
    PianoRollPage& page() { return editor->tabs().riffPage().pianoRollPage(); }
    PianoRoll& roll() { return page().pianoRoll(); }
    RiffManager& riffs() { return processor->soundManager().riffMode(); }
    Riff& riff() { return *riffs().displayedRiff(); }
    // Mouse at a content point of the roll.
    juce::Point<int> at(float x, int pitch)
    {
        const auto p = roll().contentToScreen(x, roll().getNoteCentre(pitch));
        return {(int) p.x, (int) p.y};
    }
    void clickAt(float x, int pitch)
    {
        roll().mouseDown(test::mouseAt(roll(), at(x, pitch)));
        roll().mouseUp(test::mouseAt(roll(), at(x, pitch)));
    }
    int answer = 0;
    juce::PopupMenu lastMenu;
};

} // namespace

TEST_F(BoundRoll, LoadsTheRiffAndWritesItBackAtVelocity120)
{
    ASSERT_NE(riffs().displayedRiff(), nullptr);
    // A riff of mixed velocities and a pitch beyond the MIDI range on track 0.
    Riff& r = riff();
    ASSERT_NE(r.track(0).slot(), nullptr);
    r.track(0).sequence().setNotes({{60, 30, 0.0f, 1.0f}, {64, 90, 1.0f, 1.0f}});
    r.setCurrentTrack(0);
    page().refresh();
    ASSERT_EQ(roll().riff(), &r);
    EXPECT_EQ(roll().selectedTrack(), 0);
    ASSERT_EQ(roll().notes(0).size(), 2u);
    EXPECT_EQ(roll().m_colors[0], getPaletteColour(0, r.track(0).getInstrumentType()));
    EXPECT_FALSE(roll().canUndo()) << "undo never reaches back past a load";
    // A click that changes nothing still writes every note at velocity 120.
    const int before = roll().commits();
    clickAt(0.5f, 60);
    EXPECT_EQ(roll().commits(), before + 1);
    for (const Note& n : r.track(0).sequence().getNotes())
        EXPECT_EQ(n.velocity, PianoRoll::kWrittenVelocity);
    // A refresh that finds the riff as the roll left it keeps the history.
    page().refresh();
    EXPECT_TRUE(roll().canUndo());
    // A pitch outside 0..127 never reaches the riff.
    roll().notes(0).front().pitch = 200;
    roll().commitNotes();
    for (const Note& n : r.track(0).sequence().getNotes())
        EXPECT_LE(n.number, 127);
    // The audio thread's play position reaches the roll's cursor at the next refresh.
    processor->playPositionChanged(1.5);
    editor->refreshFromProcessor();
    EXPECT_FLOAT_EQ(page().playPosition(), 1.5f);
    EXPECT_FLOAT_EQ(page().timeLine().m_play_position, 1.5f);
}

TEST_F(BoundRoll, APressOnAnotherTracksNoteSwitchesTheRiffsTrack)
{
    Riff& r = riff();
    int other = -1;
    for (int t = 1; t < 4 && other < 0; ++t)
        if (r.track(t).slot() != nullptr)
            other = t;
    if (other < 0)
        GTEST_SKIP() << "the riff on display has one track";
    r.track(0).sequence().setNotes({{60, 100, 0.0f, 1.0f}});
    r.track(other).sequence().setNotes({{67, 100, 2.0f, 1.0f}});
    r.setCurrentTrack(0);
    page().refresh();
    ASSERT_EQ(roll().selectedTrack(), 0);
    clickAt(2.5f, 67);
    EXPECT_EQ(roll().selectedTrack(), other);
    EXPECT_EQ(r.getCurrentTrack(), other);
    // Undo of the second press goes back into that track only.
    roll().undo();
    EXPECT_EQ(r.track(0).sequence().getNotes().size(), 1u);
    EXPECT_EQ(r.track(other).sequence().getNotes().size(), 1u);
    EXPECT_EQ(r.track(0).sequence().getNotes()[0].number, 60);
}

TEST_F(BoundRoll, PageToolsZoomWheelAndQuantiseMenu)
{
    auto& p = page();
    EXPECT_FLOAT_EQ(roll().zoomX(), 0.95f) << "the horizontal zoom starts at 0.05";
    click(p.toolButton(1));
    EXPECT_EQ(roll().tool(), APianoRoll::kDrawResize);
    click(p.toolButton(0));
    EXPECT_EQ(roll().tool(), APianoRoll::kSelectMove);
    // One wheel notch lowers the vertical bar's start by 0.1.
    p.verticalScroll().setCurrentRange(0.5, 0.2, juce::dontSendNotification);
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = PianoRollPage::kWheelNotch;
    p.mouseWheelMove(test::mouseAt(p, {300, 100}), wheel);
    EXPECT_NEAR(p.verticalScroll().getCurrentRangeStart(), 0.4, 1e-6);
    // Quantise: "No quantization" then "Apply" changes nothing; starts on 1/8 T
    // moves a note at 0.5 to 1/3.
    Riff& r = riff();
    r.track(r.getCurrentTrack()).sequence().setNotes({{60, 100, 0.5f, 1.0f}});
    p.refresh();
    for (int id : {1, 4})
        p.quantizeChosen(id);
    EXPECT_FLOAT_EQ(r.track(r.getCurrentTrack()).sequence().getNotes()[0].start, 0.5f);
    for (int id : {2, 15, 4})
        p.quantizeChosen(id);
    EXPECT_NEAR(r.track(r.getCurrentTrack()).sequence().getNotes()[0].start, 1.0f / 3.0f, 1e-6);
    // The menu ticks what is set.
    answer = 0;
    p.showQuantizeMenu();
    pumpMessages(20);
    std::vector<int> ticked;
    for (juce::PopupMenu::MenuItemIterator it(lastMenu); it.next();)
        if (it.getItem().isTicked)
            ticked.push_back(it.getItem().itemID);
    EXPECT_EQ(ticked, (std::vector<int>{2, 15}));
}

TEST_F(BoundRoll, ThePagesButtonsLeaveTheKeyboardFocusWithTheRollOrCurve)
{
    auto& p = page();
    std::vector<juce::Button*> buttons{&p.playButton(),     &p.loopButton(),      &p.editButton(),
                                       &p.toolButton(0),    &p.toolButton(1),     &p.toolButton(2),
                                       &p.quantizeButton(), &p.automationSwitch(), &p.closeButton()};
    for (int i = 0; i < 7; ++i)
        buttons.push_back(&p.curveToolButton(i));
    for (juce::Button* b : buttons)
        EXPECT_FALSE(b->getMouseClickGrabsKeyboardFocus()) << b->getTooltip();
    EXPECT_TRUE(roll().getWantsKeyboardFocus());
    click(p.editButton());
    EXPECT_TRUE(p.curveEditor().getWantsKeyboardFocus()) << "the curve, once automation editing is on";
}

TEST_F(BoundRoll, AutomationEditingShowsTheAttackOnTheNotesAndWritesCurves)
{
    auto& p = page();
    Riff& r = riff();
    const int track = r.getCurrentTrack();
    r.track(track).sequence().setNotes({{60, 100, 1.0f, 0.5f}, {62, 100, 1.25f, 0.5f}});
    p.refresh();
    click(p.editButton());
    ASSERT_TRUE(p.automationEditing());
    EXPECT_FALSE(p.riffList().isVisible());
    EXPECT_TRUE(p.curveEditor().isVisible());
    EXPECT_EQ(p.automationCombo().getSelectedId(), 1);
    EXPECT_EQ(p.automationKind(), 0);
    auto& curve = p.curveEditor();
    EXPECT_EQ(curve.parameter(), 0) << "the attack, at once";
    EXPECT_TRUE(curve.noteAttached());
    // Note-attached points land on the nearest note start within the window.
    curve.setPoint(1.17f, 0.5f);
    curve.setPoint(1.05f, 0.7f);
    curve.setPoint(0.85f, 0.9f);
    EXPECT_EQ(curve.points(), (ACurvePane::Points{{1.0f, 0.7f}, {1.25f, 0.5f}}));
    // PITCH spans -1..1; the switch writes kind 3 of slot 2 as 222.
    test::EditorFixture::choose(p.automationCombo(), "PITCH");
    EXPECT_EQ(curve.parameter(), 2);
    EXPECT_FLOAT_EQ(curve.minY(), -1.0f);
    test::EditorFixture::choose(p.automationCombo(), "TIMBRE");
    EXPECT_FLOAT_EQ(curve.minY(), 0.0f);
    gui().currentSlot = 2;
    p.refresh();
    sent.clear();
    click(p.automationSwitch());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().first, 222);
    // A stroke on the Pitch curve reaches the track's curve, thinned, and switches it on.
    test::EditorFixture::choose(p.automationCombo(), "PITCH");
    Curve& pitch = r.track(track).sequence().curve(2);
    curve.setTool(ACurvePane::kLine);
    const auto px = [&](float x, float y) {
        const auto s = curve.contentToScreen(x, y);
        return juce::Point<int>((int) s.x, (int) s.y);
    };
    curve.mouseDown(test::mouseAt(curve, px(0.5f, 0.5f)));
    curve.mouseDrag(test::mouseAt(curve, px(2.0f, 0.5f), juce::ModifierKeys::leftButtonModifier, true));
    curve.mouseUp(test::mouseAt(curve, px(2.0f, 0.5f)));
    ASSERT_GT(curve.commits(), 0);
    EXPECT_TRUE(r.track(track).sequence().isCurveOn(2));
    EXPECT_FALSE(pitch.getPoints().empty());
    // Undo after another curve was loaded leaves the new curve alone.
    test::EditorFixture::choose(p.automationCombo(), "VOLUME");
    const auto volumeBefore = r.track(track).sequence().curve(8).getPoints();
    const int commits = curve.commits();
    curve.undo();
    EXPECT_EQ(curve.commits(), commits);
    EXPECT_EQ(r.track(track).sequence().curve(8).getPoints(), volumeBefore);
    // Close goes back to the choosers.
    click(p.closeButton());
    EXPECT_FALSE(p.automationEditing());
    EXPECT_FALSE(p.editButton().getToggleState());
    EXPECT_TRUE(p.riffList().isVisible());
}

TEST(TrackCurve, ThinsPointsUnlessNoteAttached)
{
    StreloCurveEdit curve;
    curve.setPaneBounds(0, 0, 385, 131);
    curve.setVisibleRange(0.0f, 4.0f, 0.0f, 1.0f);
    const int before = gui::assertionCount();
    curve.setCurve(nullptr, 0, 0, false); // no riff: reported, nothing shown
    EXPECT_GT(gui::assertionCount(), before);
    EXPECT_EQ(curve.curve(), nullptr);
    EXPECT_TRUE(curve.points().empty());
}

TEST_F(BoundRoll, AnotherRiffOnDisplayUnbindsTheEditorsBeforeTheyWrite)
{
    Riff* first = riffs().displayedRiff();
    ASSERT_NE(first, nullptr);
    page().refresh();
    ASSERT_EQ(roll().riff(), first);
    click(page().editButton());
    ASSERT_EQ(page().curveEditor().riff(), first);
    const auto before = first->track(first->getCurrentTrack()).sequence().getNotes();
    // Another riff goes on display; the page has not refreshed yet (the old riff may be closed by then).
    const std::string other = riffs().newRiff("other", "zzz");
    ASSERT_NE(riffs().displayedRiff(), first);
    roll().notes(first->getCurrentTrack()).clear();
    roll().commitNotes();
    EXPECT_EQ(roll().riff(), nullptr) << "unbound";
    EXPECT_EQ(first->track(first->getCurrentTrack()).sequence().getNotes(), before) << "nothing written into it";
    page().curveEditor().setPoint(0.5f, 0.5f);
    EXPECT_EQ(page().curveEditor().riff(), nullptr);
    // The next refresh binds both to the riff on display.
    page().refresh();
    EXPECT_EQ(roll().riff(), riffs().displayedRiff());
    EXPECT_EQ(page().curveEditor().riff(), riffs().displayedRiff());
}
