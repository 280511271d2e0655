// The scrollable pane and the curve pane, as tables: the mapping between
// content units and pixels with zoom and scroll, auto-scroll while dragging
// past the edges, the right button and the popup menu, the host's scroll
// helpers; each curve tool from press, drag and release to the points it
// leaves, undo and redo, loads starting the history again, and bad points;
// the automation curve's thinning, rulers and play cursor.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/ACurvePane.h"
#include "Juce/AutomatizationPage.h"
#include "Juce/GuiAssert.h"
#include "Juce/ScrollablePane.h"
#include "Juce/StreloPopupMenu.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"
#include "tests/support/TempDataFolder.h"

using namespace OMVELA;
using test::mouseAt;
using test::pumpMessages;

namespace {

// A pane that records what reaches its content.
class RecordingPane : public ScrollablePane {
public:
    RecordingPane() : ScrollablePane(400, 200, 2.0f, juce::Colours::black) {}
    std::vector<std::string> calls;
    std::vector<juce::Point<float>> points;
    int chosen = -1;
    bool answer = true;

protected:
    bool contentMouseDown(float x, float y, const juce::ModifierKeys&) override { return note("down", x, y); }
    bool contentMouseUp(float x, float y) override { return note("up", x, y); }
    bool contentMouseMove(float x, float y) override { return note("move", x, y); }
    bool contentMouseDrag(float x, float y) override { return note("drag", x, y); }
    void paintContent(juce::Graphics&, float, float, float, float, int, int) override {}
    void popupItemChosen(int id) override { chosen = id; }

private:
    bool note(const char* what, float x, float y)
    {
        calls.push_back(what);
        points.push_back({x, y});
        return answer;
    }
};

// A curve pane whose content calls the test makes directly, in content units.
class TestCurve : public ACurvePane {
public:
    using ACurvePane::contentMouseDown;
    using ACurvePane::contentMouseDrag;
    using ACurvePane::contentMouseMove;
    using ACurvePane::contentMouseUp;
    int commits = 0;
    Points committed;

    explicit TestCurve(bool hundredthGrid = true)
    {
        setPaneBounds(0, 0, 400, 200);
        if (hundredthGrid)
            setQuantum(0.01f);
    }
    void press(float x, float y) { contentMouseDown(x, y, {}); }
    void dragTo(float x, float y) { contentMouseDrag(x, y); }
    void release(float x, float y) { contentMouseUp(x, y); }
    void stroke(int tool, juce::Point<float> from, std::initializer_list<juce::Point<float>> through)
    {
        setTool(tool);
        press(from.x, from.y);
        juce::Point<float> last = from;
        for (auto p : through) {
            dragTo(p.x, p.y);
            last = p;
        }
        release(last.x, last.y);
    }

protected:
    void commitCurve() override
    {
        ++commits;
        committed = m_edited;
    }
    void popupItemChosen(int) override {}
};

float at(const ACurvePane::Points& points, float x)
{
    for (const auto& [k, v] : points)
        if (std::abs(k - x) < 1e-4f)
            return v;
    return std::numeric_limits<float>::quiet_NaN();
}

class Listener : public ACurveToolListener {
public:
    std::vector<std::pair<bool, bool>> reports; // (undo, redo)
    bool undo = false;
    void curveToolChanged(int) override {}
    void undoAvailabilityChanged(bool available) override { undo = available; }
    void redoAvailabilityChanged(bool available) override { reports.push_back({undo, available}); }
};

} // namespace

TEST(ScrollablePane, MapsContentToPixelsWithZoomAndScroll)
{
    RecordingPane pane;
    pane.setVisibleRange(0.0f, 4.0f, 0.0f, 2.0f);
    EXPECT_EQ(pane.getBounds(), juce::Rectangle<int>(0, 0, 400, 200));
    const struct {
        float zoomX, scrollX, zoomY, scrollY;
        juce::Point<float> pixel, content;
    } cases[] = {
        {1.0f, 0.0f, 1.0f, 0.0f, {0.0f, 0.0f}, {0.0f, 2.0f}},      // the top left shows minx and maxy
        {1.0f, 0.0f, 1.0f, 0.0f, {400.0f, 200.0f}, {4.0f, 0.0f}},  // the bottom right maxx and miny
        {1.0f, 0.7f, 1.0f, 0.7f, {200.0f, 100.0f}, {2.0f, 1.0f}},  // nothing to scroll at full view
        {0.0f, 0.5f, 1.0f, 0.0f, {0.0f, 0.0f}, {1.5f, 2.0f}},      // one unit shown, in the middle
        {0.0f, 0.5f, 1.0f, 0.0f, {400.0f, 0.0f}, {2.5f, 2.0f}},
        {0.0f, 1.0f, 0.0f, 1.0f, {400.0f, 200.0f}, {4.0f, 0.0f}},  // scrolled to the end
        {0.0f, 0.0f, 0.0f, 0.0f, {400.0f, 200.0f}, {1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel.toString() + " zoom " + juce::String(c.zoomX) + " scroll " + juce::String(c.scrollX));
        pane.setZoom(c.zoomX, c.zoomY);
        pane.setScroll(c.scrollX, c.scrollY);
        const auto content = pane.screenToContent(c.pixel.x, c.pixel.y);
        EXPECT_NEAR(content.x, c.content.x, 1e-5f);
        EXPECT_NEAR(content.y, c.content.y, 1e-5f);
        // And back: the pixel plus the half that rounds truncation.
        const auto pixel = pane.contentToScreen(content.x, content.y);
        EXPECT_NEAR(pixel.x, c.pixel.x + 0.5f, 1e-3f);
        EXPECT_NEAR(pixel.y, c.pixel.y + 0.5f, 1e-3f);
    }
    // Zoom and scroll stay within 0..1.
    pane.setZoom(-3.0f, 7.0f);
    pane.setScroll(std::numeric_limits<float>::quiet_NaN(), 2.0f);
    EXPECT_EQ(pane.zoomX(), 0.0f);
    EXPECT_EQ(pane.zoomY(), 1.0f);
    EXPECT_EQ(pane.scrollX(), 0.0f) << "a value that is no number leaves it";
    EXPECT_EQ(pane.scrollY(), 1.0f);
    // Ranges under one unit are reported and kept, empty ones refused.
    const int reports = gui::assertionCount();
    pane.setVisibleRange(0.0f, 0.5f, 0.0f, 2.0f);
    EXPECT_EQ(gui::assertionCount(), reports + 1);
    EXPECT_EQ(pane.maxX(), 0.5f);
    pane.setVisibleRange(0.0f, 0.0f, 5.0f, 1.0f);
    EXPECT_EQ(pane.maxX(), 0.5f);
    EXPECT_EQ(pane.maxY(), 2.0f);
    // The host's thumbs: 10 pixels at least.
    pane.setVisibleRange(0.0f, 400.0f, 0.0f, 2.0f);
    pane.setZoom(0.0f, 1.0f);
    EXPECT_EQ(pane.getHorizontalThumbLength(), 10);
    pane.setZoom(1.0f, 0.0f);
    EXPECT_EQ(pane.getHorizontalThumbLength(), (int) (399.0f * 0.84f));
    // Half the vertical travel: 0.6 x 200 less the thumb (0.6 x 200 / 2) is 60.
    pane.setVerticalScrollFromPixels(30.0f);
    EXPECT_NEAR(pane.scrollY(), 0.5f, 1e-6f);
    pane.setVerticalScrollFromPixels(1000.0f);
    EXPECT_EQ(pane.scrollY(), 1.0f);
}

TEST(ScrollablePane, DraggingPastAnEdgeScrollsAndTheContentGetsTheClampedPoint)
{
    const struct {
        juce::Point<int> drag;
        float dx, dy; // scroll change in pixels of travel
        juce::Point<float> received; // -1: no content call
    } cases[] = {
        {{415, 100}, 2.5f, 0.0f, {399.0f, 100.0f}}, {{420, 100}, 3.0f, 0.0f, {399.0f, 100.0f}},
        {{480, 100}, 3.0f, 0.0f, {399.0f, 100.0f}}, {{-5, 100}, -1.5f, 0.0f, {0.0f, 100.0f}},
        {{200, 215}, 0.0f, 2.5f, {200.0f, 199.0f}}, {{200, -30}, 0.0f, -3.0f, {200.0f, 0.0f}},
        // beyond a corner: across only, the content given the corner pixel
        {{420, 230}, 3.0f, 0.0f, {399.0f, 199.0f}}, {{200, 100}, 0.0f, 0.0f, {200.0f, 100.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drag.toString());
        RecordingPane pane;
        pane.setVisibleRange(0.0f, 4.0f, 0.0f, 2.0f);
        pane.setZoom(0.0f, 0.0f);
        pane.setScroll(0.5f, 0.5f);
        pane.answer = false;
        pane.mouseDown(mouseAt(pane, {200, 100}));
        pane.mouseDrag(mouseAt(pane, c.drag, juce::ModifierKeys::leftButtonModifier, true));
        EXPECT_NEAR(pane.scrollX(), 0.5f + c.dx / 400.0f, 1e-6f);
        EXPECT_NEAR(pane.scrollY(), 0.5f + c.dy / 200.0f, 1e-6f);
        ASSERT_EQ(pane.calls.size(), 2u);
        EXPECT_EQ(pane.calls[1], "drag");
        const auto expected = pane.screenToContent(c.received.x, c.received.y);
        EXPECT_NEAR(pane.points[1].x, expected.x, 1e-5f);
        EXPECT_NEAR(pane.points[1].y, expected.y, 1e-5f);
    }
    // Scrolling never passes its ends.
    RecordingPane pane;
    pane.setZoom(0.0f, 0.0f);
    pane.setScroll(0.999f, 0.0f);
    pane.mouseDown(mouseAt(pane, {200, 100}));
    pane.mouseDrag(mouseAt(pane, {450, 100}, juce::ModifierKeys::leftButtonModifier, true));
    EXPECT_EQ(pane.scrollX(), 1.0f);
    pane.mouseDrag(mouseAt(pane, {200, -50}, juce::ModifierKeys::leftButtonModifier, true));
    EXPECT_EQ(pane.scrollY(), 0.0f);
}

TEST(ScrollablePane, TheRightButtonOpensTheMenuAndNeverReachesTheContent)
{
    RecordingPane pane;
    const auto right = juce::ModifierKeys::rightButtonModifier;
    // Without a menu: nothing visible; the drags are ignored, the release still arrives.
    pane.mouseDown(mouseAt(pane, {50, 50}, right));
    pane.mouseDrag(mouseAt(pane, {60, 50}, right, true));
    pane.mouseUp(mouseAt(pane, {60, 50}, right));
    EXPECT_EQ(pane.calls, (std::vector<std::string>{"up"}));
    // With one, the choice reaches the pane.
    StreloPopupMenu menu;
    menu.addItem(7, "Seven");
    int shown = 0;
    StreloPopupMenu::setTestResponder([&shown](const StreloPopupMenu&) {
        ++shown;
        return 7;
    });
    pane.setPopupMenu(&menu);
    pane.mouseDown(mouseAt(pane, {50, 50}, right));
    EXPECT_TRUE(pane.popupShown());
    pumpMessages(20);
    StreloPopupMenu::setTestResponder(nullptr);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(pane.chosen, 7);
    pane.mouseUp(mouseAt(pane, {50, 50}, right));
    EXPECT_FALSE(pane.popupShown());
    EXPECT_EQ(pane.calls, (std::vector<std::string>{"up", "up"}));
    // A release outside the pane reaches the content at its edge.
    pane.mouseDown(mouseAt(pane, {50, 50}));
    pane.mouseUp(mouseAt(pane, {-20, 500}));
    const auto edge = pane.screenToContent(0.0f, 199.0f);
    EXPECT_NEAR(pane.points.back().x, edge.x, 1e-6f);
    EXPECT_NEAR(pane.points.back().y, edge.y, 1e-6f);
}

TEST(CurvePane, EachToolLeavesItsPoints)
{
    // A flat curve at 0 from 0 to 1 (101 points), then one stroke.
    ACurvePane::Points flat;
    for (int i = 0; i <= 100; ++i)
        flat[(float) i * 0.01f] = 0.0f;
    const struct {
        const char* name;
        int tool;
        juce::Point<float> from;
        std::vector<juce::Point<float>> through;
        std::vector<std::pair<float, float>> expected; // x, value
        int count;                                     // points left (-1: not checked)
    } cases[] = {
        {"free drawing", ACurvePane::kFreeDrawing, {0.1f, 0.2f}, {{0.3f, 0.6f}},
         {{0.1f, 0.2f}, {0.2f, 0.4f}, {0.3f, 0.6f}, {0.31f, 0.0f}}, 101},
        {"line redrawn from the press", ACurvePane::kLine, {0.2f, 0.0f}, {{0.4f, 0.5f}, {0.6f, -0.5f}},
         {{0.2f, 0.0f}, {0.4f, -0.25f}, {0.6f, -0.5f}, {0.8f, 0.0f}}, 101},
        {"sine", ACurvePane::kSine, {0.2f, 0.0f}, {{0.6f, 0.5f}},
         {{0.3f, 0.5f}, {0.4f, 0.0f}, {0.5f, -0.5f}, {0.6f, 0.0f}}, 101},
        {"sine drawn back to the press", ACurvePane::kSine, {0.2f, 0.3f}, {{0.6f, 0.5f}, {0.2f, 0.5f}},
         {{0.3f, 0.0f}, {0.5f, 0.0f}}, 101},
        {"square", ACurvePane::kSquare, {0.2f, 0.1f}, {{0.6f, 0.5f}},
         {{0.2f, 0.5f}, {0.39f, 0.5f}, {0.41f, -0.3f}, {0.59f, -0.3f}, {0.6f, 0.1f}}, 101},
        {"eraser across everything", ACurvePane::kEraser, {-0.1f, 0.0f}, {{1.2f, 0.0f}}, {{0.0f, 0.0f}}, 1},
        {"eraser across a part", ACurvePane::kEraser, {0.305f, 0.0f}, {{0.505f, 0.0f}},
         {{0.3f, 0.0f}, {0.51f, 0.0f}}, 81},
        {"parable", ACurvePane::kParable, {0.2f, 0.0f}, {{0.6f, 0.8f}},
         {{0.2f, 0.0f}, {0.4f, 0.8f * (1.0f - std::exp(-0.5f)) / (1.0f - std::exp(-1.0f))}, {0.6f, 0.8f}}, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCurve curve;
        curve.loadPoints(flat);
        curve.setTool(c.tool);
        curve.press(c.from.x, c.from.y);
        for (auto p : c.through)
            curve.dragTo(p.x, p.y);
        curve.release(c.through.back().x, c.through.back().y);
        for (const auto& [x, v] : c.expected)
            EXPECT_NEAR(at(curve.points(), x), v, 1e-4f) << "at " << x;
        if (c.count >= 0) {
            EXPECT_EQ((int) curve.points().size(), c.count);
        }
    }
    // Free drawing on an empty curve: the press makes one point.
    TestCurve empty;
    empty.stroke(ACurvePane::kFreeDrawing, {0.5f, 0.25f}, {{0.5f, 0.25f}});
    EXPECT_EQ(empty.points(), (ACurvePane::Points{{0.5f, 0.25f}}));
    EXPECT_EQ(empty.commits, 1);
}

TEST(CurvePane, NoiseAddsToTheCurveAsItWasAtThePress)
{
    TestCurve curve;
    curve.loadPoints({{0.0f, 0.2f}});
    int next = 32767; // r = 1: the curve less a quarter of the mouse's y
    curve.setNoiseSource([&next] { return next; });
    curve.setTool(ACurvePane::kNoise);
    curve.press(0.2f, 0.4f);
    curve.dragTo(0.4f, 0.4f);
    EXPECT_NEAR(at(curve.points(), 0.3f), 0.2f - 0.1f, 1e-5f);
    curve.dragTo(0.2f, 0.4f); // sweeping again replaces the noise
    EXPECT_NEAR(at(curve.points(), 0.3f), 0.1f, 1e-5f);
    next = 0; // r = -1
    curve.dragTo(0.4f, 0.8f);
    EXPECT_NEAR(at(curve.points(), 0.3f), 0.2f + 0.2f, 1e-5f);
    curve.release(0.4f, 0.8f);
    // A source beyond 15 bits counts as its largest value.
    next = 1 << 20;
    curve.press(0.5f, -1.0f);
    curve.dragTo(0.6f, -1.0f);
    curve.release(0.6f, -1.0f);
    EXPECT_NEAR(at(curve.points(), 0.55f), 0.4f + 0.25f, 1e-5f);
}

TEST(CurvePane, AParableBendsUntilTheNextClick)
{
    TestCurve curve;
    curve.loadPoints({{0.0f, 0.0f}});
    curve.stroke(ACurvePane::kParable, {0.2f, 0.0f}, {{0.6f, 0.8f}});
    EXPECT_EQ(curve.mode(), ACurvePane::kModeBend);
    EXPECT_EQ(curve.commits, 0) << "bending is still part of the stroke";
    const float first = at(curve.points(), 0.4f);
    // On the chord: almost straight.
    curve.contentMouseMove(0.4f, 0.4f);
    EXPECT_NEAR(curve.slope(), 1.0f, 1e-6f) << "reset after drawing";
    EXPECT_NEAR(at(curve.points(), 0.4f), 0.4f, 2e-3f);
    // Off the chord, either side: more or less curved than the first stroke.
    curve.contentMouseMove(0.3f, 0.7f);
    const float above = at(curve.points(), 0.4f);
    curve.contentMouseMove(0.5f, 0.1f);
    const float below = at(curve.points(), 0.4f);
    EXPECT_NE(above, below);
    EXPECT_TRUE((above > 0.4f) != (below > 0.4f));
    EXPECT_NE(first, 0.4f);
    // The click and release that follow end the bending and commit once.
    curve.press(0.5f, 0.1f);
    curve.release(0.5f, 0.1f);
    EXPECT_EQ(curve.mode(), ACurvePane::kModeParable);
    EXPECT_EQ(curve.commits, 1);
    EXPECT_NEAR(at(curve.committed, 0.4f), below, 1e-6f);
    // Far off the chord the slope is bounded: the points stay numbers.
    curve.stroke(ACurvePane::kParable, {0.1f, 0.0f}, {{0.9f, 1.0f}});
    curve.contentMouseMove(0.5f, -1.0e6f);
    for (const auto& [x, v] : curve.points())
        EXPECT_TRUE(std::isfinite(v)) << x;
}

TEST(CurvePane, UndoAndRedoFollowTheCommittedStrokes)
{
    TestCurve curve;
    Listener listener;
    curve.setToolListener(&listener);
    EXPECT_FALSE(curve.canUndo());
    // Undo right after construction: nothing to undo.
    curve.undo();
    EXPECT_EQ(curve.commits, 0);
    curve.stroke(ACurvePane::kFreeDrawing, {0.1f, 0.5f}, {{0.2f, 0.5f}});
    const auto afterFirst = curve.points();
    curve.stroke(ACurvePane::kFreeDrawing, {0.5f, -0.5f}, {{0.6f, -0.5f}});
    const auto afterSecond = curve.points();
    EXPECT_EQ(curve.commits, 2);
    // A release that changed nothing commits nothing.
    curve.stroke(ACurvePane::kFreeDrawing, {0.5f, -0.5f}, {{0.5f, -0.5f}});
    EXPECT_EQ(curve.commits, 2);
    EXPECT_EQ(curve.undoDepth(), 3);
    curve.undo();
    EXPECT_EQ(curve.points(), afterFirst);
    EXPECT_EQ(curve.committed, afterFirst) << "undo writes the curve back";
    EXPECT_TRUE(curve.canRedo());
    EXPECT_EQ(listener.reports.back(), (std::pair<bool, bool>{true, true}));
    curve.redo();
    EXPECT_EQ(curve.points(), afterSecond);
    curve.undo();
    // A new stroke after an undo clears the redo history.
    curve.stroke(ACurvePane::kLine, {0.7f, 0.1f}, {{0.8f, 0.2f}});
    EXPECT_FALSE(curve.canRedo());
    EXPECT_EQ(listener.reports.back(), (std::pair<bool, bool>{true, false}));
    curve.undo();
    curve.undo();
    EXPECT_TRUE(curve.points().empty());
    curve.undo(); // nothing left
    EXPECT_TRUE(curve.points().empty());
    // Loading other points starts the history again: nothing to undo into them.
    curve.loadPoints({{0.0f, 0.3f}});
    EXPECT_FALSE(curve.canUndo());
    EXPECT_FALSE(curve.canRedo());
    const int commits = curve.commits;
    curve.undo();
    curve.redo();
    EXPECT_EQ(curve.commits, commits);
    EXPECT_EQ(curve.points(), (ACurvePane::Points{{0.0f, 0.3f}}));
}

TEST(CurvePane, ReadingWritingAndBadPoints)
{
    TestCurve curve;
    EXPECT_EQ(curve.getCurveValueAt(0.5f), 0.0f) << "an empty curve reads 0";
    curve.loadPoints({{0.3f, 0.4f}, {0.6f, -0.2f}});
    const struct {
        float x, value;
    } reads[] = {{0.0f, 0.4f}, {0.3f, 0.4f}, {0.459f, 0.4f}, {0.6f, -0.2f}, {0.999f, -0.2f}, {7.0f, -0.2f}};
    for (const auto& r : reads)
        EXPECT_NEAR(curve.getCurveValueAt(r.x), r.value, 1e-6f) << r.x;
    // Points land on the grid, within the pane's range; numbers only.
    ACurvePane::Points map;
    curve.setPointAt(map, 0.1049f, 3.0f);
    curve.setPointAt(map, 0.1051f, -3.0f);
    curve.setPointAt(map, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    curve.setPointAt(map, 0.5f, std::numeric_limits<float>::infinity());
    curve.setPointAt(map, 1.0e30f, 0.0f);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(at(map, 0.1f), 1.0f);
    EXPECT_EQ(at(map, 0.11f), -1.0f);
    // Ten thousand points, some outside 0..1, fit the grid.
    ACurvePane::Points many;
    for (int i = 0; i < 10000; ++i)
        many[-0.5f + 2.0f * (float) i / 10000.0f] = std::sin((float) i);
    curve.loadPoints(many);
    EXPECT_LE(curve.points().size(), 201u);
    // The grid step is never 0: set at construction, and refused when 0 or no number.
    EXPECT_FLOAT_EQ(TestCurve(false).quantum(), 1.0f / 372.0f) << "set before any resize";
    TestCurve fresh;
    EXPECT_FALSE(fresh.setQuantum(0.0f));
    EXPECT_FALSE(fresh.setQuantum(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(fresh.setQuantum(1.0e-9f));
    EXPECT_EQ(fresh.quantum(), 0.01f);
    ACurvePane::Points sized;
    fresh.setPointAt(sized, 0.5f, 0.5f);
    EXPECT_EQ(sized.size(), 1u);
    // Tool ids outside the table are reported and change nothing.
    const int reports = gui::assertionCount();
    fresh.setTool(ACurvePane::kSine);
    fresh.setTool(9);
    EXPECT_EQ(gui::assertionCount(), reports + 1);
    EXPECT_EQ(fresh.mode(), ACurvePane::kModeSine);
    fresh.setTool(ACurvePane::kMEnd);
    fresh.stroke(ACurvePane::kMEnd, {0.2f, 0.2f}, {{0.8f, 0.8f}});
    EXPECT_TRUE(fresh.points().empty());
}

TEST(AutomationCurve, ThinningKeepsPointsThatMoveAtLeastOneStep)
{
    const struct {
        ACurvePane::Points in, out;
    } cases[] = {
        {{{0.0f, 0.0f}, {0.1f, 0.005f}, {0.2f, 0.3f}, {0.3f, 0.302f}, {0.4f, 0.31f}},
         {{0.0f, 0.0f}, {0.2f, 0.3f}, {0.4f, 0.31f}}},
        {{{0.0f, 0.0f}, {0.5f, 0.0078125f}}, {{0.0f, 0.0f}, {0.5f, 0.0078125f}}}, // exactly one step stays
        {{{0.0f, 0.5f}, {0.1f, 0.5f}, {0.2f, 0.5f}}, {{0.0f, 0.5f}}},
        {{{0.3f, -1.0f}}, {{0.3f, -1.0f}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto points = c.in;
        SorvelAutoCurve::thin(points);
        EXPECT_EQ(points, c.out);
    }
}

TEST(AutomationCurve, RulersTickAndLabelTheCycle)
{
    SorvelHorScale time;
    time.setBounds(0, 0, 477, 26);
    const float span = 467.0f; // between the margins
    const struct {
        float start, length;
        float firstMinor;     // time of the first minor tick (-1: none)
        float step;           // between minor ticks
        std::vector<const char*> labels;
    } rulers[] = {
        {2.0f, 4.0f, 2.0f, 0.2f, {"2", "3", "4", "5", "6"}},
        {0.0f, 6.0f, 0.0f, 0.5f, {"0", "1", "2", "3", "4", "5", "6"}},
        {0.0f, 2.0f, 0.0f, 0.1f, {"0", "1", "2"}},
        {0.35f, 1.0f, 0.4f, 0.1f, {"1"}},
        {0.0f, 1.0f, 0.0f, 0.1f, {"0", "1"}},
        {3.0f, 0.0f, -1.0f, 0.0f, {"3"}}, // a cycle of no length: the start alone
    };
    for (const auto& r : rulers) {
        SCOPED_TRACE(juce::String(r.start) + " + " + juce::String(r.length));
        time.setStart(r.start);
        time.setLength(r.length);
        std::vector<int> minor;
        for (const auto& t : time.ticks())
            if (!t.major)
                minor.push_back(t.x);
        const auto labels = time.labels();
        ASSERT_EQ(labels.size(), r.labels.size());
        for (size_t i = 0; i < labels.size(); ++i)
            EXPECT_EQ(labels[i].second, r.labels[i]) << i;
        if (r.firstMinor < 0.0f) {
            EXPECT_TRUE(time.ticks().empty());
            EXPECT_EQ(labels[0].first, 5);
            continue;
        }
        ASSERT_FALSE(minor.empty());
        EXPECT_EQ(minor.front(), 5 + (int) ((r.firstMinor - r.start) / r.length * span));
        if (minor.size() > 1) {
            EXPECT_NEAR(minor[1] - minor[0], r.step / r.length * span, 1.0);
        }
    }
    // From 0 by ten steps of 0.1 the sum passes 1: no minor tick at 1.0.
    time.setStart(0.0f);
    time.setLength(1.0f);
    int minorCount = 0, majorCount = 0;
    for (const auto& t : time.ticks())
        (t.major ? majorCount : minorCount)++;
    EXPECT_EQ(minorCount, 10);
    EXPECT_EQ(majorCount, 2);

    SorvelVerScale amplitude;
    amplitude.setBounds(0, 0, 50, 212);
    const struct {
        int a, tickStep, labelStep;
        std::vector<const char*> labels;
    } scales[] = {
        {100, 25, 25, {"0%", "-25%", "+25%", "-50%", "+50%", "-75%", "+75%", "-100%", "+100%"}},
        {50, 10, 20, {"0%", "-20%", "+20%", "-40%", "+40%"}},
        {25, 10, 20, {"0%", "-20%", "+20%"}},
        {5, 1, 1, {"0%", "-1%", "+1%", "-2%", "+2%", "-3%", "+3%", "-4%", "+4%", "-5%", "+5%"}},
        {0, 1, 1, {"0%"}},
        {-1, 1, 1, {}},
    };
    for (const auto& s : scales) {
        SCOPED_TRACE(s.a);
        amplitude.setAmplitude(s.a);
        EXPECT_EQ(amplitude.tickStep(), s.tickStep);
        EXPECT_EQ(amplitude.labelStep(), s.labelStep);
        const auto labels = amplitude.labels();
        ASSERT_EQ(labels.size(), s.labels.size());
        for (size_t i = 0; i < labels.size(); ++i)
            EXPECT_EQ(labels[i].second, s.labels[i]) << i;
        if (s.a == 100) {
            EXPECT_EQ(labels[0].first, 5 + 101 - 5) << "0% on the centre line";
            EXPECT_EQ(labels.back().first, 5 + 101 - 5 - 101) << "+100% at the top";
        }
    }
}

TEST(AutomationCurve, TheCursorFollowsTheNoteThroughTheCycle)
{
    test::TempDataFolder folder("strelo-automation-cursor");
    SoundManager sound;
    GuiState gui;
    gui.reset();
    float noteTime = 0.0f;
    EditorContext context{sound, gui, [](int, float) {}, [] {}, {}};
    context.noteTime = [&noteTime](int) { return noteTime; };
    SorvelAutoCurve curve(context);
    curve.setPaneBounds(0, 0, 467, 202);
    noteTime = 1.5f;
    EXPECT_FALSE(curve.cursorPosition()) << "no cursor before a curve is loaded";
    curve.loadCurve(ParamId::kVolume, 208 + 32, 0, ACurvePane::Points{});
    const struct {
        bool loop;
        float start, length, note;
        float position; // -1: no cursor
    } cases[] = {
        {true, 1.0f, 2.0f, 6.5f, 0.75f}, {false, 1.0f, 2.0f, 6.5f, -1.0f}, {false, 1.0f, 2.0f, 2.0f, 0.5f},
        {false, 1.0f, 2.0f, 0.5f, -1.0f}, {true, 0.0f, 2.0f, 0.0f, -1.0f},  {true, 0.0f, 2.0f, 4.0f, -1.0f},
        {true, 0.0f, 0.0f, 4.0f, -1.0f},  {false, 0.0f, 0.0f, 0.0f, -1.0f}, {true, 0.0f, 1.0f, 1.0e7f, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.note) + " loop " + juce::String((int) c.loop) + " length " + juce::String(c.length));
        curve.setLoop(c.loop);
        curve.setStart(c.start);
        curve.setLength(c.length);
        noteTime = c.note;
        const auto p = curve.cursorPosition();
        EXPECT_EQ(p.has_value(), c.position >= 0.0f);
        if (p && c.position >= 0.0f) {
            EXPECT_NEAR(*p, c.position, 1e-5f);
        }
    }
    // A new note time repaints only the strips where the cursor was and is.
    curve.setLoop(false);
    curve.setStart(0.0f);
    curve.setLength(2.0f);
    noteTime = 0.5f;
    curve.updateCursor();
    noteTime = 0.6f;
    curve.updateCursor();
    const auto area = curve.lastCursorRepaint();
    EXPECT_FALSE(area.isEmpty());
    EXPECT_LE(area.getWidth(), 30);
    EXPECT_EQ(area.getHeight(), 202);
    noteTime = 0.6001f;
    curve.updateCursor();
    EXPECT_TRUE(curve.lastCursorRepaint().isEmpty()) << "the same pixel: nothing to repaint";
}
