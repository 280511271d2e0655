// The plug-in's two calibration pages, reached with the Tab key held: the
// same widgets at the same places on both, what each control writes (the
// two pages' ids apart), what a refresh and a reported value show (values
// out of range and NaN included), the chooser's presets by the first slot's
// instrument, a chosen preset's values shown, and nothing written by showing.
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "Juce/CalibrationPages.h"

using namespace OMVELA;
using test::pumpMessages;

namespace {

class Calibration : public test::EditorFixture {
protected:
    Calibration() : EditorFixture("strelo-calibration") {}
    EqualizerCalibrationPage& page(int tab)
    {
        return dynamic_cast<EqualizerCalibrationPage&>(livePage().mainPanel().page((MainLivePanel::Page) tab));
    }
    // Opens a calibration page as the user does: its button with Tab held.
    EqualizerCalibrationPage& open(bool master)
    {
        tabDown = true;
        if (livePage().shownSubPage() != (master ? 7 : 6))
            click(livePage().tabButton(master ? LivePage::kSpatialisationButton : LivePage::kConfigurationButton));
        tabDown = false;
        return page(master ? MainLivePanel::kMasterEqCalibration : MainLivePanel::kCalibration);
    }
};

} // namespace

TEST_F(Calibration, TabHeldOpensThePagesWhichShareTheirWidgetsAndPlaces)
{
    EqualizerCalibrationPage& material = open(false);
    EXPECT_EQ(livePage().mainPanel().getCurrentTabIndex(), 6);
    EXPECT_TRUE(material.isVisible());
    EqualizerCalibrationPage& master = open(true);
    EXPECT_EQ(livePage().mainPanel().getCurrentTabIndex(), 7);
    EXPECT_FALSE(material.isVisible());
    material.setBounds(master.getBounds()); // laid out alike, to be compared
    for (EqualizerCalibrationPage* p : {&material, &master}) {
        SCOPED_TRACE(p->getName());
        const int W = p->getWidth(), H = p->getHeight();
        const struct {
            juce::Component* widget;
            const char* name;
            juce::Rectangle<int> bounds;
        } widgets[] = {
            {&p->presetChooser(), "Type", {10, 10, 114, 17}},
            {&p->generalGainSlider(), "GENERAL_GAIN", {110, 30, 94, 14}},
            {&p->parallelSwitch(), "Parallel", {110, 90, 21, 21}},
            {&p->typeButton(1, 0), "Bypass", {310, 10, 21, 21}},
            {&p->typeButton(1, 4), "BR", {406, 10, 21, 21}},
            {&p->typeButton(3, 3), "HP", {382, 190, 21, 21}},
            {&p->filterSlider(2, 0), "FILTER2_GAIN", {310, 120, 94, 14}},
            {&p->filterSlider(4, 2), "FILTER4_Q", {310, 340, 94, 14}},
            {&p->keyFollowSwitch(1), "Filter 1 KF", {520, 10, 21, 21}},
            {&p->keyFollowSwitch(4), "Filter 4 KF", {520, 280, 21, 21}},
            {&p->saveButton(), "Save", {W - 50, H - 50, 26, 26}},
            {&p->caption(0), "", {10, 60, 190, 32}},
            {&p->caption(5), "", {10, 30, 100, 14}},
            {&p->caption(6), "", {210, 10, 100, 14}},
            {&p->caption(4), "", {420, 280, 100, 14}},
        };
        for (const auto& w : widgets) {
            if (*w.name != 0) {
                EXPECT_EQ(w.widget->getName(), w.name);
            }
            EXPECT_EQ(w.widget->getBounds(), w.bounds) << w.name;
        }
        EXPECT_EQ(p->caption(0).getText(), "Serial (1+2+3+4)(off) \nParallel (1+2)||(3+4)(on)");
        EXPECT_EQ(p->caption(7).getText(), "FILTER1_GAIN");
        EXPECT_EQ(p->caption(21).getText(), "FILTER4_Q");
        EXPECT_EQ(p->caption(3).getText(), "Filter 3 KF");
        EXPECT_EQ(p->caption(3).findColour(juce::Label::textColourId), juce::Colour(0xfff5f5dc));
        EXPECT_EQ(p->typeButton(2, 1).getTooltip(), "BP");
        EXPECT_EQ(p->typeButton(2, 1).getRadioGroupId(), 24);
    }
    // The grey page.
    const auto shot = test::snapshot(master);
    EXPECT_TRUE(test::near(shot.getPixelAt(250, 380), juce::Colour(0xff808080), 2));
    // The standalone program has neither page.
    EditorContext standalone{processor->soundManager(), gui(), {}, {}, {}, true};
    MainLivePanel panel(standalone);
    EXPECT_EQ(panel.pageCount(), 6);
}

// Every control of both pages and what it sends; the two pages differ only
// in their ids.
TEST_F(Calibration, EveryControlWritesItsIdOnBothPages)
{
    for (bool isMaster : {false, true}) {
        SCOPED_TRACE(isMaster ? "master" : "material");
        EqualizerCalibrationPage& p = open(isMaster);
        const int B = isMaster ? 650 : 626;
        const int P = isMaster ? 649 : 625;
        const int S = isMaster ? 617 : 616;
        EXPECT_EQ(p.ids().firstValue, B);
        forward = true;
        const struct {
            const char* what;
            std::function<void()> act;
            test::Sent expected;
        } cases[] = {
            // A preset first: choosing one shows its values anew.
            {"third preset", [&] { p.presetChooser().setSelectedItemIndex(p.presetChooser().getSelectedItemIndex() == 2 ? 3 : 2, juce::sendNotificationSync); },
             {{P, -1.0f}}},
            {"general gain", [&] { p.generalGainSlider().setValue(0.37, juce::sendNotificationSync); }, {{B, 0.37f}}},
            {"filter 3 HP", [&] { click(p.typeButton(3, 3)); }, {{B + 14, 0.6f}}},
            {"filter 3 HP again", [&] { click(p.typeButton(3, 3)); }, {{B + 14, 0.6f}}},
            {"filter 1 bypass", [&] { click(p.typeButton(1, 0)); }, {{B + 6, 0.0f}}},
            {"filter 4 BR", [&] { click(p.typeButton(4, 4)); }, {{B + 18, 0.8f}}},
            {"filter 2 Q", [&] { p.filterSlider(2, 2).setValue(0.5, juce::sendNotificationSync); }, {{B + 13, 0.5f}}},
            {"filter 4 frequency", [&] { p.filterSlider(4, 1).setValue(0.25, juce::sendNotificationSync); }, {{B + 20, 0.25f}}},
            {"parallel on", [&] { p.parallelSwitch().setToggleState(false, juce::dontSendNotification); click(p.parallelSwitch()); }, {{B + 1, 1.0f}}},
            {"KF 1 on", [&] { p.keyFollowSwitch(1).setToggleState(false, juce::dontSendNotification); click(p.keyFollowSwitch(1)); }, {{B + 2, 1.0f}}},
            {"KF 4 off", [&] { p.keyFollowSwitch(4).setToggleState(true, juce::dontSendNotification); click(p.keyFollowSwitch(4)); }, {{B + 5, 0.0f}}},
            {"save", [&] { click(p.saveButton()); }, {{S, 1.0f}}},
            {"save again", [&] { click(p.saveButton()); }, {{S, 1.0f}}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            sent.clear();
            c.act();
            pumpMessages(10);
            ASSERT_GE(sent.size(), 1u);
            EXPECT_EQ(sent[0].first, c.expected[0].first);
            if (c.expected[0].second >= 0.0f) {
                EXPECT_NEAR(sent[0].second, c.expected[0].second, 1e-6);
            } else {
                EXPECT_TRUE(sent[0].second == 2.0f || sent[0].second == 3.0f) << sent[0].second;
            }
            EXPECT_EQ(sent.size(), 1u);
        }
        // HP of filter 3 is the only type on in its row; the other rows keep theirs.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(p.typeButton(3, k).getToggleState(), k == 3) << k;
        EXPECT_TRUE(p.typeButton(4, 4).getToggleState());
        EXPECT_FALSE(p.saveButton().getToggleState());
    }
}

// What a refresh and a reported value show, and what they leave.
TEST_F(Calibration, ShowingFollowsTheMirrorAndWritesNothing)
{
    forward = false;
    EqualizerCalibrationPage& material = open(false);
    EqualizerCalibrationPage& master = page(MainLivePanel::kMasterEqCalibration);
    sent.clear();
    // The chooser: the materials of the first slot's instrument, whatever the current slot.
    const struct {
        int code;
        int items;
        const char* first;
    } rows[] = {{0, 15, "Studio"}, {1, 15, "Vintage"}, {2, 15, "Clean"}, {4, 0, ""}, {6, 0, ""}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        gui().slots[0].instrumentType = r.code;
        gui().currentSlot = 2;
        gui().slots[0].material = 0;
        material.refresh();
        EXPECT_EQ(material.presetChooser().getNumItems(), r.items);
        EXPECT_EQ(material.presetChooser().getText(), r.first);
        EXPECT_EQ(material.shownInstrument(), r.code);
    }
    gui().slots[0].instrumentType = 2;
    gui().slots[0].material = 20; // an index no preset has
    material.refresh();
    EXPECT_EQ(material.presetChooser().getSelectedId(), 0);

    // Values through the page's own id: sliders within 0..1 (a NaN leaves
    // them), switches on for anything but exactly 0, types by 0.2 steps.
    const float nan = std::nanf("");
    const struct {
        int offset;
        float value;
        std::function<bool(EqualizerCalibrationPage&)> shows;
    } values[] = {
        {0, 0.37f, [](auto& p) { return p.generalGainSlider().getValue() == 0.37; }},
        {0, nan, [](auto& p) { return p.generalGainSlider().getValue() == 0.37; }},
        {0, 1.5f, [](auto& p) { return p.generalGainSlider().getValue() == 1.0; }},
        {11, -0.5f, [](auto& p) { return p.filterSlider(2, 0).getValue() == 0.0; }},
        {2, 0.0001f, [](auto& p) { return p.keyFollowSwitch(1).getToggleState(); }},
        {2, 0.0f, [](auto& p) { return !p.keyFollowSwitch(1).getToggleState(); }},
        {1, nan, [](auto& p) { return p.parallelSwitch().getToggleState(); }},
        {14, 0.6f, [](auto& p) { return p.typeButton(3, 3).getToggleState(); }},
        {14, 1.0f, [](auto& p) { return p.typeButton(3, 3).getToggleState(); }},
        {14, -0.3f, [](auto& p) { return p.typeButton(3, 3).getToggleState(); }},
        {14, nan, [](auto& p) { return p.typeButton(3, 3).getToggleState(); }},
        {14, 0.19f, [](auto& p) { return p.typeButton(3, 0).getToggleState(); }},
        {18, -0.1f, [](auto& p) { return p.typeButton(4, 0).getToggleState(); }},
        {18, 0.8f, [](auto& p) { return p.typeButton(4, 4).getToggleState() && !p.typeButton(4, 0).getToggleState(); }},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.offset);
        material.updateFromParameter(626 + v.offset, v.value);
        EXPECT_TRUE(v.shows(material)) << v.value;
    }
    // The preset ids and the other page's values change nothing here.
    const double gain = material.generalGainSlider().getValue();
    for (int id : {625, 649, 650, 616, 617})
        material.updateFromParameter(id, 0.9f);
    EXPECT_EQ(material.generalGainSlider().getValue(), gain);
    // A hidden page takes nothing; a refresh there forgets the instrument shown.
    master.updateFromParameter(650, 0.77f);
    EXPECT_EQ(master.generalGainSlider().getValue(), 0.0);
    master.refresh();
    EXPECT_EQ(master.shownInstrument(), -1);

    // The master page: the master presets whatever slot 1 holds, the master type selected.
    open(true);
    gui().slots[0].instrumentType = 4;
    gui().masterEqType = 12;
    gui().masterEqualizer.generalGain = 0.37f;
    gui().masterEqualizer.bands[2].type = 0.4f;
    gui().masterEqualizer.bands[2].keyFollow = true;
    master.refresh();
    EXPECT_EQ(master.presetChooser().getNumItems(), 15);
    EXPECT_EQ(master.presetChooser().getItemText(0), "OFF");
    EXPECT_EQ(master.presetChooser().getText(), "Small Speaker");
    EXPECT_EQ(master.generalGainSlider().getValue(), 0.37);
    EXPECT_TRUE(master.typeButton(3, 2).getToggleState());
    EXPECT_TRUE(master.keyFollowSwitch(3).getToggleState());
    master.updateFromParameter(626, 0.1f); // the material page's id
    EXPECT_EQ(master.generalGainSlider().getValue(), 0.37);
    // An empty first slot: the refresh changes nothing, even here.
    gui().slots[0].instrumentType = -1;
    gui().masterEqualizer.generalGain = 0.9f;
    master.refresh();
    EXPECT_EQ(master.generalGainSlider().getValue(), 0.37);
    EXPECT_EQ(master.presetChooser().getNumItems(), 15);
    for (int id = 0; id <= 721; ++id)
        livePage().updateFromParameter(id, 3.0f);
    EXPECT_TRUE(sent.empty()) << sent.front().first;
}

// A preset chosen on each page: the sound side reports its 22 values and the
// page shows them; Save stores the master presets, chosen again the same.
TEST_F(Calibration, AChosenPresetShowsItsValues)
{
    for (bool isMaster : {true, false}) {
        SCOPED_TRACE(isMaster ? "master" : "material");
        EqualizerCalibrationPage& p = open(isMaster);
        settle();
        ASSERT_EQ(p.presetChooser().getNumItems(), 15);
        for (int index : {4, 13}) {
            SCOPED_TRACE(index);
            p.presetChooser().setSelectedItemIndex(index, juce::sendNotificationSync);
            settle();
            const GuiEqualizerBlock& eq = isMaster ? gui().masterEqualizer : gui().slotEqualizer;
            EXPECT_NEAR(p.generalGainSlider().getValue(), juce::jlimit(0.0f, 1.0f, eq.generalGain), 0.006);
            EXPECT_EQ(p.parallelSwitch().getToggleState(), eq.parallel);
            for (int n = 1; n <= 4; ++n) {
                const auto& band = eq.bands[n - 1];
                EXPECT_EQ(p.keyFollowSwitch(n).getToggleState(), band.keyFollow) << n;
                const float k = band.type * 5.0f;
                if (k > -1.0f && k < 5.0f) {
                    EXPECT_TRUE(p.typeButton(n, (int) k).getToggleState()) << n;
                }
                // (within the sliders' 0..1: some presets report a Q a little below 0)
                EXPECT_NEAR(p.filterSlider(n, 0).getValue(), juce::jlimit(0.0f, 1.0f, band.gain), 0.006) << n;
                EXPECT_NEAR(p.filterSlider(n, 1).getValue(), juce::jlimit(0.0f, 1.0f, band.frequency), 0.006) << n;
                EXPECT_NEAR(p.filterSlider(n, 2).getValue(), juce::jlimit(0.0f, 1.0f, band.q), 0.006) << n;
            }
            if (isMaster) {
                EXPECT_EQ(gui().masterEqType, index);
                EXPECT_EQ(p.presetChooser().getSelectedItemIndex(), index);
            }
        }
    }
}
