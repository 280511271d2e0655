// The parameters page and its cards against a mirror of the test's own,
// every write and gesture recorded: the columns' names, ids and places in
// both layouts, the bar writing at once as one gesture, refreshes showing
// the mirror and writing nothing, the mute slider's enabling, the routing of
// changed ids to their columns, the veils and header strips, the zoom's
// animation targets, and slots holding codes the cards have no model for.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "GuiTestEnvironment.h"
#include "Juce/InstrumentParametersPanel.h"
#include "Juce/ParametersPage.h"
#include "Juce/StreloColours.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"
#include "tests/support/TempDataFolder.h"

using namespace OMVELA;
using test::describe;
using test::mouseAt;
using test::pixel;

namespace {

// One call of the gesture callback: starting is true at the begin and false at the end.
struct Gesture {
    int id;
    bool starting;
    bool operator==(const Gesture&) const = default;
};

// Sets up what a card or page needs: a sound manager, a mirror of its state and a context joining
// them. The tests change the mirror by hand, call refresh() or updateFromParameter() as the editor
// would, and then check what is shown and what was written.
class Cards : public ::testing::Test {
protected:
    Cards() : folder("strelo-cards"), context{sound, gui, {}, [this] { ++pageUpdates; }, {}}
    {
        // The mirror starts from its reset state, so a test need only set the fields it is about.
        gui.reset();
        // A write is only recorded and never reaches the mirror. A test that needs the result of a
        // write, such as a new current slot, must store it in gui itself.
        context.sendParameter = [this](int id, float v) {
            sent.push_back({id, v});
            events.push_back("value " + std::to_string(id));
        };
        // Gestures and values also go into one common list, because two separate lists could not
        // show that a value fell between its begin and its end.
        context.gesture = [this](int id, bool starting) {
            gestures.push_back({id, starting});
            events.push_back((starting ? "begin " : "end ") + std::to_string(id));
        };
    }

    // A card of a slot holding an instrument, shown at a grid card's size.
    std::unique_ptr<InstrumentParametersPanel> card(int slot, int type, int muteKind = 0)
    {
        // The slot's record is filled before the panel exists, so its first refresh already finds
        // the instrument. Only these two fields are overwritten: parameters, limits and automation
        // set earlier in the same slot survive the call.
        gui.slots[slot].instrumentType = type;
        gui.slots[slot].muteKind = muteKind;
        auto c = std::make_unique<InstrumentParametersPanel>(context, slot);
        c->setBounds(0, 0, 266, 209);
        c->setVisible(true);
        // A test therefore starts with a card that has been refreshed once, and measures rebuilds
        // as differences from there.
        c->refresh();
        return c;
    }

    // Members are built in this order and destroyed in reverse, so the folder exists before the
    // sound manager and outlives it, and the context goes before the sound manager and mirror it
    // was made from.
    test::TempDataFolder folder;
    SoundManager sound;
    GuiState gui;
    EditorContext context;
    std::vector<std::pair<int, float>> sent;
    std::vector<Gesture> gestures;
    // Order of writes and gestures together, as in "begin 5", "value 5", "end 5".
    std::vector<std::string> events;
    int pageUpdates = 0;
};

} // namespace

// The text of a column depends on instrument and kind, but its ids depend on kind and slot alone.
TEST_F(Cards, ColumnsTakeTheirNamesTooltipsAndIdsFromTheSlotsInstrument)
{
    const struct {
        int type, slot, kind;
        const char* label;
        const char* tooltip;
    } cases[] = {
        {1, 2, 1, "PRS", "Edit Pressure Automation"}, {1, 0, 7, "GRWL", "Edit Growl Automation"},
        {0, 1, 7, "MUTE", "Edit Mute Pos Automation"}, {2, 3, 6, "V.FRQ", "Edit Vib freq Automation"},
        {6, 1, 1, "Pressure", "Edit Pressure Automation"}, {3, 0, 7, "-", "Edit - Automation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " slot " + std::to_string(c.slot) + " kind " + std::to_string(c.kind));
        auto panel = card(c.slot, c.type);
        // Cards can have eight columns, so the kind is checked before it is used as an index. Type
        // 3 has eight, which makes kind 7 its last.
        ASSERT_GT(panel->sliderCount(), c.kind);
        auto& column = panel->slider(c.kind);
        // Four slots share each kind, so ids run slot by slot within a kind: kind 1 of slot 2 is 4
        // * 1 + 2 = 6, with limits 434 and 470. The highest, kind 8 of slot 3, is 35, so lower
        // limits end at 463, just before the upper ones start at 464.
        const int id = 4 * c.kind + c.slot;
        EXPECT_EQ(column.paramIndex(), id);
        EXPECT_EQ(column.minLimitId, 428 + id);
        EXPECT_EQ(column.maxLimitId, 464 + id);
        EXPECT_EQ(column.nameLabel().getText(), c.label);
        EXPECT_EQ(column.automationButton().getTooltip(), c.tooltip);
    }
    EXPECT_EQ(card(1, 1)->sliderCount(), 9);
    EXPECT_EQ(card(1, 5)->sliderCount(), 8); // no Volume column
    EXPECT_EQ(card(1, -1)->sliderCount(), 0);
    // Without an instrument the name falls back to "-" while the tooltip is empty; type 3 above,
    // by contrast, gets a tooltip built around its "-".
    EXPECT_EQ(StreloParamCompSlider::shortName(-1, 1), "-");
    EXPECT_EQ(StreloParamCompSlider::automationTooltip(-1, 1), "");
    EXPECT_TRUE(sent.empty());
}

TEST_F(Cards, ColumnsStandAtTheirPlacesInBothLayouts)
{
    StreloParamCompSlider column(context, 0);
    // Id 4 is kind 1 of slot 0, from 4 * 1 + 0.
    column.setParameter(4);
    column.setVisible(true);
    struct Place {
        bool large;
        int w, h;
        juce::Rectangle<int> button, label, min, max, bar;
    };
    // The limit pointers reach past the bar by the arrows' inset at both ends. Small: the pointers
    // span 25 to 71 and the bar 28 to 68, 3 at each end. Large: 34 to 84 against 39 to 79, 5 at
    // each end. Changing one of these heights alone would put the arrows out of line with the bar.
    const Place places[] = {
        {false, 24, 71, {3, 0, 20, 20}, {0, 16, 24, 10}, {0, 25, 3, 46}, {20, 25, 3, 46}, {3, 28, 18, 40}},
        {true, 30, 85, {4, 0, 25, 25}, {0, 23, 30, 10}, {0, 34, 5, 50}, {25, 34, 5, 50}, {5, 39, 20, 40}},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.large ? "large" : "small");
        column.setLargeLayout(p.large);
        column.setSize(p.w, p.h);
        EXPECT_EQ(column.automationButton().getBounds(), p.button);
        EXPECT_EQ(column.nameLabel().getBounds(), p.label);
        EXPECT_EQ(column.minSlider().getBounds(), p.min);
        EXPECT_EQ(column.maxSlider().getBounds(), p.max);
        EXPECT_EQ(column.valueSlider().getBounds(), p.bar);
        EXPECT_EQ(column.minSlider().largeLayout, p.large);
        EXPECT_EQ(column.maxSlider().largeLayout, p.large);
    }
    // The pointers' arrows inset by 3 (small) or 5 (large) from their ends.
    column.minSlider().setLimit(1.0);
    // The loop ended on the large layout, so limit 1 puts the arrow at 34 + 5 = 39, the top row of
    // the bar.
    EXPECT_FLOAT_EQ(column.minSlider().arrowY(), 5.0f);
    column.setLargeLayout(false);
    column.maxSlider().setLimit(0.0);
    column.minSlider().setLimit(0.0);
    // In the small layout limit 0 gives 46 - 3 = 43 within the pointer, which is 25 + 43 = 68 in
    // the column, the bar's lower edge.
    EXPECT_FLOAT_EQ(column.maxSlider().arrowY(), (float) column.maxSlider().getHeight() - 3.0f);

    // The card's columns: nine (or eight) in a row, small in the grid, large zoomed.
    const struct {
        int type;
        bool zoomed;
        int w, h;
        int column;
        juce::Rectangle<int> bounds;
    } rows[] = {
        {0, false, 266, 209, 0, {18, 114, 24, 71}},  {0, false, 266, 209, 8, {226, 114, 24, 71}},
        {5, false, 266, 209, 0, {31, 114, 24, 71}},  {5, false, 266, 209, 7, {213, 114, 24, 71}},
        {1, true, 544, 287, 0, {59, 181, 30, 85}},   {1, true, 544, 287, 8, {442, 181, 30, 85}},
        {4, true, 544, 287, 0, {86, 181, 30, 85}},
    };
    // Small columns stand 26 apart: 18 + 8 * 26 = 226 for the ninth. With eight columns the row
    // starts half a step later, at 18 + 13 = 31, and ends at 31 + 7 * 26 = 213.
    for (const auto& r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type) + " column " + std::to_string(r.column));
        auto panel = card(0, r.type);
        panel->setZoomed(r.zoomed, 0);
        // For the grid rows this repeats the size card() already gave, and JUCE calls resized()
        // only when the size changes, so their columns must already be in place by then.
        panel->setSize(r.w, r.h);
        EXPECT_EQ(panel->slider(r.column).getBounds(), r.bounds);
        EXPECT_EQ(panel->slider(r.column).largeLayout(), r.zoomed);
    }
    EXPECT_TRUE(sent.empty());
}

// The value comes from the height of the press, 1 - y / h, clamped to 0 at the lower end. With the
// small bar's 40 pixels, y = 10 gives 0.75, y = 20 gives 0.5 and y = 80 gives 0.
TEST_F(Cards, TheBarWritesWhereItIsPressedAtOnceAsOneGesture)
{
    auto panel = card(1, 0);
    auto& bar = panel->slider(1).valueSlider(); // Pressure of slot 1: id 5
    const int h = bar.getHeight();
    bar.mouseDown(mouseAt(bar, {5, h / 4}));
    ASSERT_EQ(sent.size(), 1u) << "written during the press, not at the release";
    EXPECT_EQ(sent[0].first, 5);
    EXPECT_NEAR(sent[0].second, 0.75f, 1e-6f);
    bar.mouseDrag(mouseAt(bar, {5, h / 2}, juce::ModifierKeys::leftButtonModifier, true));
    bar.mouseDrag(mouseAt(bar, {5, h * 2}, juce::ModifierKeys::leftButtonModifier, true)); // below: 0
    bar.mouseUp(mouseAt(bar, {5, h * 2}));
    const std::vector<std::string> expected = {"begin 5", "value 5", "value 5", "value 5", "end 5"};
    // Three values inside a single begin and end: the drags must not open gestures of their own,
    // and the release must not write the last value a second time.
    EXPECT_EQ(events, expected);
    EXPECT_NEAR(sent[1].second, 0.5f, 1e-6f);
    EXPECT_EQ(sent[2].second, 0.0f);
    // Values finer than the slider's steps are written as they are.
    sent.clear();
    bar.mouseDown(mouseAt(bar, {5, 1}));
    ASSERT_EQ(sent.size(), 1u);
    // One pixel below the top of a 40 pixel bar is 1 - 1/40 = 0.975.
    EXPECT_NEAR(sent[0].second, 1.0f - 1.0f / (float) h, 1e-6f);
    bar.mouseUp(mouseAt(bar, {5, 1}));

    // A disabled column (a mute without a position) takes no press at all.
    auto muted = card(2, 0, 2);
    // Kind 7 is the mute position, disabled here because mute kind 2 on instrument 0 has none.
    auto& noPosition = muted->slider(7);
    EXPECT_FALSE(noPosition.isEnabled());
    // The list still holds the events of the presses above, which would hide whether this column
    // adds one.
    events.clear();
    // The handlers are called directly, so the refusal has to come from the bar itself and not
    // from how events are delivered to it.
    noPosition.valueSlider().mouseDown(mouseAt(noPosition.valueSlider(), {5, 5}));
    noPosition.valueSlider().mouseUp(mouseAt(noPosition.valueSlider(), {5, 5}));
    EXPECT_TRUE(events.empty());
}

// Covers both ways in: refresh() takes over the whole record, while updateFromParameter() takes
// over just the field its id names. Neither may write back, or showing a value would count as an
// edit.
TEST_F(Cards, RefreshShowsTheMirrorAndWritesNothing)
{
    GuiSlotRecord& r = gui.slots[0];
    r.instrumentType = 1;
    r.parameter(ParamId::kPressure) = 0.6f;
    r.setAutomationValue(ParamId::kPressure, 0.3f);
    r.automation[ParamId::kPressure].on = true;
    r.midiLimit(ParamId::kPressure) = {0.2f, 0.9f};
    r.parameter(ParamId::kTimbre) = 0.4f;
    r.setAutomationValue(ParamId::kTimbre, 0.8f); // automation off: the bar shows no gap
    r.parameter(ParamId::kAttack) = 0.7f;
    r.midiLimit(ParamId::kNoise) = {0.8f, 0.3f}; // lower above upper
    auto panel = card(0, 1);

    auto& pressure = panel->slider(ParamId::kPressure);
    // The comparison is with 0.6f widened to double, not with 0.6, so the bar must keep the
    // mirror's value unrounded.
    EXPECT_DOUBLE_EQ(pressure.valueSlider().displayValue(), (double) 0.6f);
    EXPECT_DOUBLE_EQ(pressure.valueSlider().effectiveValue(), (double) 0.3f);
    EXPECT_TRUE(pressure.automationButton().getToggleState());
    EXPECT_TRUE(pressure.automationButton().isVisible());
    // The pointers do round: 0.9f widened lies about 2.4e-8 from 0.9, so a tolerance of 1e-9 holds
    // only if the slider has moved the value to its own step.
    EXPECT_NEAR(pressure.minSlider().getValue(), 0.2, 1e-9);
    EXPECT_NEAR(pressure.maxSlider().getValue(), 0.9, 1e-9);
    auto& timbre = panel->slider(ParamId::kTimbre);
    EXPECT_EQ(timbre.valueSlider().effectiveValue(), timbre.valueSlider().displayValue());
    EXPECT_FALSE(timbre.automationButton().getToggleState());
    auto& attack = panel->slider(ParamId::kAttack);
    EXPECT_FALSE(attack.automationButton().isVisible());
    EXPECT_FALSE(attack.automationButton().isEnabled());
    EXPECT_DOUBLE_EQ(attack.valueSlider().displayValue(), (double) 0.7f);
    auto& noise = panel->slider(ParamId::kNoise);
    EXPECT_NEAR(noise.minSlider().getValue(), 0.3, 1e-9) << "both pointers at the upper limit";
    EXPECT_NEAR(noise.maxSlider().getValue(), 0.3, 1e-9);

    // Changed ids of this column move it; another column's ids do not.
    r.setAutomationValue(ParamId::kPressure, 0.1f);
    // Automation values have ids from 172 in the same order as the parameters, so 176 belongs to
    // id 4.
    pressure.updateFromParameter(172 + 4);
    EXPECT_DOUBLE_EQ(pressure.valueSlider().effectiveValue(), (double) 0.1f);
    r.parameter(ParamId::kPressure) = 0.2f;
    // The mirror already holds 0.2, so a column that reacted to either foreign id would show it
    // here instead of the old 0.6.
    pressure.updateFromParameter(8); // Pitch of slot 0
    pressure.updateFromParameter(5); // Pressure of slot 1
    EXPECT_DOUBLE_EQ(pressure.valueSlider().displayValue(), (double) 0.6f);
    pressure.updateFromParameter(4);
    EXPECT_DOUBLE_EQ(pressure.valueSlider().displayValue(), (double) 0.2f);
    r.midiLimit(ParamId::kPressure) = {0.95f, 0.97f};
    // Id 432 is 428 + 4, the lower limit alone. The upper pointer still stands at 0.9 and is
    // pushed to 0.95; the mirror's 0.97 is not taken until its own id, 468, is announced.
    pressure.updateFromParameter(432);
    EXPECT_NEAR(pressure.minSlider().getValue(), 0.95, 1e-9);
    EXPECT_NEAR(pressure.maxSlider().getValue(), 0.95, 1e-9) << "pushed up, silently";
    pressure.updateFromParameter(468);
    EXPECT_NEAR(pressure.maxSlider().getValue(), 0.97, 1e-9);
    // Values that are no number or lie outside 0..1.
    r.parameter(ParamId::kPressure) = std::numeric_limits<float>::quiet_NaN();
    r.setAutomationValue(ParamId::kPressure, 7.0f);
    panel->refresh();
    // NaN is shown as 0 and 7 is clamped to 1. The effective value appears separately because
    // automation was switched on for this parameter above.
    EXPECT_EQ(pressure.valueSlider().displayValue(), 0.0);
    EXPECT_EQ(pressure.valueSlider().effectiveValue(), 1.0);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(gestures.empty());
}

// Taking input and having a picture are independent: instrument 0 with mute 0 has a picture but no
// input, with mute 6 input but no picture. For instruments 0 and 2 the tested kinds below 4
// disable the slider; instrument 1 keeps it enabled even at kind 0.
TEST_F(Cards, TheMuteSliderTakesInputOnlyForMutesWithAPosition)
{
    const struct {
        int type, muteKind;
        bool enabled;
        bool picture;
    } cases[] = {
        {0, 0, false, true}, {0, 3, false, true}, {0, 4, true, true}, {0, 5, true, true}, {0, 6, true, false},
        {2, 2, false, true}, {2, 4, true, true},  {1, 0, true, true}, {1, 1, true, true}, {1, 4, true, false},
        {3, 0, true, false}, {0, 12, true, false}, {0, -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " mute " + std::to_string(c.muteKind));
        auto panel = card(0, c.type, c.muteKind);
        EXPECT_EQ(panel->slider(7).isEnabled(), c.enabled);
        EXPECT_EQ(panel->scaledPicture().isValid(), c.picture);
        // The mute kind may touch column 7 alone.
        for (int k = 0; k < panel->sliderCount(); ++k) {
            if (k != 7) {
                EXPECT_TRUE(panel->slider(k).isEnabled()) << k;
            }
        }
    }
    // A new mute rebuilds the card once; the same mute again does not.
    auto panel = card(0, 0, 3);
    // The count is read after card() has refreshed once, so building the card is not counted.
    // Going from kind 3 to 4 then also crosses from disabled to enabled.
    const int rebuilds = panel->rebuildCount();
    panel->refresh();
    EXPECT_EQ(panel->rebuildCount(), rebuilds);
    gui.slots[0].muteKind = 4;
    panel->refresh();
    EXPECT_EQ(panel->rebuildCount(), rebuilds + 1);
    EXPECT_TRUE(panel->slider(7).isEnabled());
    // The card's picture is kept at its own scale: the lower part of the
    // instrument, 0.0015 x the card's height per picture pixel.
    const auto area = panel->pictureArea();
    // 600 * 209 * 0.0015 is 188.1, cut to 188. From y = 20 the picture ends at 208, just inside
    // the card's 209.
    EXPECT_EQ(area.getHeight(), (int) (600.0f * 209.0f * 0.0015f));
    EXPECT_EQ(area.getY(), 20);
    EXPECT_NEAR(area.getCentreX(), 133, 1);
    EXPECT_TRUE(sent.empty());
}

// Each id is sent through the page, and all columns of all cards are checked, so a wrong route
// shows up both as a column that moved and as one that did not.
TEST_F(Cards, ChangedIdsReachTheColumnsThatShowThem)
{
    ParametersPage page(context);
    page.setBounds(0, 0, 544, 430);
    page.setVisible(true);
    for (int s = 0; s < 4; ++s)
        gui.slots[s].instrumentType = s == 2 ? 5 : 0; // slot 2 has eight columns
    page.refresh();
    const struct {
        int id, slot, column;
    } routes[] = {
        {33, 1, 8}, {5, 1, 1}, {0, 0, 0}, {31, 3, 7}, {433, 1, 1}, {499, 3, 8}, {464, 0, 0}, {178, 2, 1}, {207, 3, 8},
    };
    // The table follows from the id ranges: 33 is 4 * 8 + 1, slot 1 column 8; 433 is 428 + 5, slot
    // 1 column 1; 499 is 464 + 35, slot 3 column 8; 178 is 172 + 6, slot 2 column 1.
    for (const auto& r : routes) {
        SCOPED_TRACE(r.id);
        // Every column of every card set to 0.5, then the one id's value to 0.25.
        for (int s = 0; s < 4; ++s)
            for (int k = 0; k < 9; ++k) {
                gui.slots[s].parameter(k) = 0.5f;
                gui.slots[s].setAutomationValue(k, 0.5f);
                // With limits 0 and 0.5, a new 0.25 fits between them, so a changed limit moves
                // its own pointer without pushing the other. These numbers are exact in binary,
                // which is why the checks below can use plain inequality.
                gui.slots[s].midiLimit(k) = {0.0f, 0.5f};
            }
        page.refresh();
        // The mirror is written before the page is told, because a column reads its new value from
        // the mirror.
        storeGuiParameter(gui, r.id, 0.25f);
        page.updateFromParameter(r.id, 0.25f);
        for (int s = 0; s < 4; ++s)
            for (int k = 0; k < page.card(s).sliderCount(); ++k) {
                auto& column = page.card(s).slider(k);
                // (Attack shows no effective value: its bar has none to move.)
                const bool moved = column.valueSlider().displayValue() != 0.5
                    || (k != 0 && column.valueSlider().effectiveValue() != 0.5) || column.minSlider().getValue() != 0.0
                    || column.maxSlider().getValue() != 0.5;
                EXPECT_EQ(moved, s == r.slot && k == r.column) << "card " << s << " column " << k;
            }
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(Cards, MutedCardsAreVeiledAndTheCurrentSlotHasTheWhiteHeader)
{
    ParametersPage page(context);
    page.setBounds(0, 0, 544, 430);
    page.setVisible(true);
    for (int s = 0; s < 4; ++s)
        gui.slots[s].instrumentType = 2;
    gui.slots[2].mute = true;
    gui.slots[3].mute = true;
    gui.currentSlot = 2;
    page.refresh();
    page.selectSlot(2);
    // Passing true moves the cards to their final bounds at once, so sizes and snapshots need no
    // waiting.
    page.animator().cancelAllAnimations(true);
    gui.currentSlot = 2; // as the sound side reports it
    page.updateFromParameter(685, 2.0f);
    auto& large = page.card(2);
    auto& small = page.card(3);
    EXPECT_EQ(large.getBounds(), juce::Rectangle<int>(0, 10, 544, 287));
    // The veil over a spot of white card: 173 grey at alpha 108 (current) or 158.
    const auto veiled = [](int alpha) {
        // Mixing the grey over white gives 220 for alpha 108 and 204 for alpha 158, far enough
        // apart for the tolerance of 3 to tell the two veils from each other.
        const float a = (float) alpha / 255.0f;
        const auto v = juce::roundToInt(255.0f * (1.0f - a) + 173.0f * a);
        return juce::Colour((juce::uint8) v, (juce::uint8) v, (juce::uint8) v);
    };
    const auto largeShot = test::snapshot(large);
    const auto smallShot = test::snapshot(small);
    EXPECT_TRUE(test::near(pixel(largeShot, 10, 8), veiled(108), 3)) << describe(pixel(largeShot, 10, 8));
    EXPECT_TRUE(test::near(pixel(smallShot, 10, 8), veiled(158), 3)) << describe(pixel(smallShot, 10, 8));
    EXPECT_FALSE(small.slider(0).isVisible());
    EXPECT_FALSE(small.closeButton().isVisible());
    EXPECT_TRUE(large.closeButton().isVisible());
    EXPECT_TRUE(large.slider(8).isVisible());
    // The white strip behind the current slot's title, grey behind the others'.
    EXPECT_TRUE(large.showsCurrentHeader());
    EXPECT_FALSE(small.showsCurrentHeader());
    const juce::Point<int> strip(large.getWidth() - 106, large.getHeight() - 10);
    // The mute is lifted before the strip's colour is checked, so that no veil can tint the white.
    gui.slots[2].mute = false;
    gui.slots[1].mute = false;
    large.refresh();
    EXPECT_TRUE(test::near(pixel(test::snapshot(large), strip.x, strip.y), juce::Colours::white, 3));
    gui.currentSlot = 1; // another slot becomes current: every header follows
    // Announcing the current slot changes the headers immediately but leaves the zoom alone;
    // refresh() below is what moves the zoom, and it does so without writing the slot back.
    page.updateFromParameter(685, 1.0f);
    EXPECT_FALSE(large.showsCurrentHeader());
    EXPECT_TRUE(page.card(1).showsCurrentHeader());
    EXPECT_FALSE(test::near(pixel(test::snapshot(large), strip.x, strip.y), juce::Colours::white, 20));
    EXPECT_EQ(page.zoomedSlot(), 2) << "the zoom follows at the next refresh";
    page.refresh();
    EXPECT_EQ(page.zoomedSlot(), 1);
    ASSERT_EQ(sent.size(), 1u) << "only the zoom the test asked for";
}

// Selecting a slot does two things: it starts the animation to the new layout and writes id 685.
// Both are checked for changes between zoomed slots, the way back to the grid, and slots that must
// be refused.
TEST_F(Cards, ZoomMovesTheCardsToTheirTargetsAndMakesTheSlotCurrent)
{
    ParametersPage page(context);
    page.setBounds(0, 0, 544, 430);
    page.setVisible(true);
    for (int s = 0; s < 4; ++s)
        gui.slots[s].instrumentType = s == 3 ? -1 : 1;
    page.refresh();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(page.card(i).getBounds(),
                  juce::Rectangle<int>((i % 2) * 272 + 3, (i / 2) * 215 + 6, 266, 209)) << i;
    const struct {
        int zoom;
        int rowOrder[4]; // place of each card in the bottom row, -1 the zoomed one
    } zooms[] = {{1, {0, -1, 1, 2}}, {0, {-1, 0, 1, 2}}, {2, {0, 1, -1, 2}}};
    for (const auto& z : zooms) {
        SCOPED_TRACE(z.zoom);
        sent.clear();
        page.selectSlot(z.zoom);
        ASSERT_EQ(sent.size(), 1u);
        // The slot number is sent as a float, the type used for parameter values.
        EXPECT_EQ(sent[0], (std::pair<int, float>(685, (float) z.zoom)));
        for (int i = 0; i < 4; ++i) {
            // Cards before the zoomed one keep their index as place and later ones move up by one:
            // with slot 1 zoomed, cards 0, 2 and 3 take places 0, 1 and 2. The empty slot 3 keeps
            // its place too.
            EXPECT_EQ(ParametersPage::zoomRowPosition(i, z.zoom), z.rowOrder[i]);
            EXPECT_TRUE(page.animator().isAnimating(&page.card(i)));
        }
        page.animator().cancelAllAnimations(true);
        for (int i = 0; i < 4; ++i) {
            // The place is multiplied before the division, so the left edges are 0, 181 and 362;
            // dividing first would give the same here only while the remainders stay below one
            // pixel.
            const auto expected = i == z.zoom ? juce::Rectangle<int>(0, 10, 544, 287)
                                              : juce::Rectangle<int>(z.rowOrder[i] * 544 / 3, 306, 181, 97);
            EXPECT_EQ(page.card(i).getBounds(), expected) << i;
            // The flag describes the page's layout, so the three small cards report it as well as
            // the large one.
            EXPECT_EQ(page.card(i).zoomed(), true);
        }
    }
    // The zoomed slot again: back to the grid, the slot stays current.
    sent.clear();
    // Selecting the zoomed slot toggles the zoom off but still sends 685.
    page.selectSlot(2);
    page.animator().cancelAllAnimations(true);
    EXPECT_EQ(page.zoomedSlot(), -1);
    EXPECT_EQ(sent, (std::vector<std::pair<int, float>>{{685, 2.0f}}));
    EXPECT_EQ(page.card(2).getBounds(), juce::Rectangle<int>(3, 221, 266, 209));
    // Empty slots and slots outside the kit are neither zoomed nor made current.
    sent.clear();
    page.selectSlot(3);
    page.selectSlot(-1);
    page.selectSlot(7);
    page.card(3).mouseDoubleClick(mouseAt(page.card(3), {20, 20}));
    EXPECT_EQ(page.zoomedSlot(), -1);
    EXPECT_TRUE(sent.empty());
    // A click makes a card's slot current in the grid, not while zoomed.
    page.card(1).mouseDown(mouseAt(page.card(1), {20, 20}));
    // The list was empty up to here, so this one entry comes from the click.
    EXPECT_EQ(sent, (std::vector<std::pair<int, float>>{{685, 1.0f}}));
    page.card(0).mouseDoubleClick(mouseAt(page.card(0), {20, 20}));
    sent.clear();
    page.card(1).mouseDown(mouseAt(page.card(1), {20, 20}));
    EXPECT_TRUE(sent.empty());
    // A zoomed card's close button goes back; a new instrument on another slot zooms it.
    page.card(0).closeButton().triggerClick();
    // JUCE delivers triggerClick() through the message queue, so the zoom is unchanged until
    // messages have run.
    test::pumpMessages(10);
    EXPECT_EQ(page.zoomedSlot(), -1);
    page.selectSlot(0);
    gui.slots[2].instrumentType = 2;
    // Id 502 announces slot 2's instrument as 501 does slot 1's. The record is changed first,
    // since the page has to find an instrument there before it zooms.
    page.updateFromParameter(502, 2.0f);
    EXPECT_EQ(page.zoomedSlot(), 2);
    gui.slots[1].instrumentType = -1;
    page.updateFromParameter(501, -1.0f);
    EXPECT_EQ(page.zoomedSlot(), 2) << "an emptied slot is not zoomed";
    // A resize snaps the cards to the zoomed layout.
    page.setBounds(0, 0, 544, 430);
    // Setting the same bounds again makes JUCE skip resized(), hence the direct call. This layout
    // fills the page, 258 + 172 = 430, and so differs from the animation's targets of 10 to 297
    // and 306 to 403.
    page.resized();
    EXPECT_EQ(page.card(2).getBounds(), juce::Rectangle<int>(0, 0, 544, 258));
    EXPECT_EQ(page.card(0).getBounds(), juce::Rectangle<int>(0, 258, 181, 172));
}

// Codes a card has no model for must still give a title, columns and a drawable card, and a
// current slot of 7 must match none of the four.
TEST_F(Cards, SlotsOutsideTheModelsAndCurrentSlotsOutsideTheKitAreHarmless)
{
    ParametersPage page(context);
    page.setBounds(0, 0, 544, 430);
    page.setVisible(true);
    const int types[4] = {3, 4, -1, 6};
    for (int s = 0; s < 4; ++s) {
        gui.slots[s].instrumentType = types[s];
        gui.slots[s].muteKind = 12;
    }
    gui.currentSlot = 7;
    page.refresh();
    // The number in a title is the slot plus one, so slot 0 shows 1 and slot 3 shows 4.
    EXPECT_EQ(page.card(0).title(), "OBOE 1");
    EXPECT_EQ(page.card(3).title(), "FLUTE 4");
    EXPECT_EQ(page.card(2).title(), "");
    EXPECT_EQ(page.card(0).sliderCount(), 8);
    EXPECT_FALSE(page.card(0).scaledPicture().isValid());
    for (int s = 0; s < 4; ++s)
        EXPECT_FALSE(page.card(s).showsCurrentHeader());
    // NaN is passed as the announced value while the mirror keeps its own contents. The check of
    // the write list at the end covers this loop too: no id may lead to a write.
    for (int id = 0; id < ParamId::kCount; ++id)
        page.updateFromParameter(id, std::numeric_limits<float>::quiet_NaN());
    page.selectSlot(0);
    page.animator().cancelAllAnimations(true);
    // Taking the snapshot runs the drawing code of the page in its zoomed layout, including cards
    // without a picture and the empty slot.
    const auto shot = test::snapshot(page);
    EXPECT_TRUE(shot.isValid());
    // Writes: only the zoom the test asked for.
    EXPECT_EQ(sent, (std::vector<std::pair<int, float>>{{685, 0.0f}}));
}
