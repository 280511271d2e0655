/*
 * Builds and runs the page around the note roll: riff and style lists, transport buttons, zoom and
 * scroll controls, and an automation curve editor that takes the lists' place. refresh pulls the
 * state in: it compares the riff on display with what the roll holds, reloads on a difference, and
 * has setRanges give the panes the loop length. User actions go the other way, as parameters sent
 * through m_context or as calls to the roll and the curve. Zoom sliders and scroll bars drive
 * several panes together to keep them aligned.
 */
#include "Juce/PianoRollPage.h"

#include <cmath>

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloLookAndFeel.h"
#include "Juce/StreloPictures.h"
#include "Juce/StreloPopupMenu.h"
#include "Riffs/Riff.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

namespace {
constexpr int kMasterVolumeId = 36;
constexpr int kPlayId = 692;
constexpr int kLoopId = 693;
constexpr int kAutomationOnId = 208;
constexpr const char* kCurveToolNames[7] = {"Free Drawing", "Eraser", "Line", "Parable", "Noise", "Sine", "Square"};
constexpr const char* kKindNames[9] = {"ATTACK", "PRESSURE", "PITCH", "TIMBRE", "NOISE",
                                       "VIBRATO", "VIBRATO FREQ.", "MUTE POSITION", "VOLUME"};

// One grid choice of the quantize menu. The grid is a fraction of a whole note, and a triplet is
// two thirds of the plain value: 1/2 Note T is 0.5 x 2/3 = 1/3. Ids must stay clear of 1 to 4,
// which quantizeChosen handles as options.
struct QuantizeItem {
    int id;
    const char* text;
    float grid;
};
constexpr QuantizeItem kGridItems[] = {
    {6, "1/1 Note", 1.0f},           {7, "1/2 Note", 0.5f},           {8, "1/4 Note", 0.25f},
    {9, "1/8 Note", 0.125f},         {10, "1/16 Note", 0.0625f},      {11, "1/32 Note", 0.03125f},
    {12, "1/64 Note", 0.015625f},    {13, "1/2 Note T", 1.0f / 3.0f}, {14, "1/4 Note T", 1.0f / 6.0f},
    {15, "1/8 Note T", 1.0f / 12.0f}, {16, "1/16 Note T", 1.0f / 24.0f}, {17, "1/32 Note T", 1.0f / 48.0f},
    {18, "1/64 Note T", 1.0f / 96.0f},
};
// Both indices are clamped, so an out-of-range kind or slot reads the nearest valid entry instead
// of running past the arrays.
bool automationOn(const GuiState& gui, int kind, int slot)
{
    return gui.slots[juce::jlimit(0, 3, slot)].automation[juce::jlimit(0, 8, kind)].on;
}
} // namespace

PianoRollPage::PianoRollPage(const EditorContext& context)
    : LiveSubPage(context, "Pianoroll"), m_master("Master Volume", {}, -1), m_riffs(context), m_styles(context, m_riffs)
{
    m_master.setSliderStyle(juce::Slider::LinearVertical);
    m_master.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    m_master.setRange(0.0, 1.0, 0.01);
    m_master.setValue(0.0, juce::dontSendNotification);
    m_master.setTooltip("Master Volume");
    m_master.addListener(this);
    addAndMakeVisible(m_master);
    const struct {
        StreloButton* button;
        const char* tooltip;
    } buttons[] = {{&m_play, "Play Riff"},     {&m_loop, "Loop Riff"},   {&m_edit, "Edit Riff Automations"},
                   {&m_select, "Select notes"}, {&m_draw, "Draw notes"}, {&m_erase, "Erase Notes"}};
    for (const auto& b : buttons) {
        b.button->setClickingTogglesState(true);
        b.button->setTooltip(b.tooltip);
        b.button->addListener(this);
        addAndMakeVisible(*b.button);
    }
    m_edit.setButtonText("EDIT");
    // These share group 7 and the curve tools below share group 6. All are children of this page,
    // so a common id would make choosing a curve tool release the roll's tool.
    for (StreloButton* b : {&m_select, &m_draw, &m_erase})
        b->setRadioGroupId(7);
    m_select.setToggleState(true, juce::dontSendNotification);

    addAndMakeVisible(m_keys);
    m_time.labelColour = juce::Colour(255, 165, 0);
    addAndMakeVisible(m_time);
    m_roll.m_keyboard = &m_keys;
    // The editors write only into the riff on display, which the riff mode keeps open.
    const auto shown = [this](const Riff* r) { return r != nullptr && r == m_context.sound.riffMode().displayedRiff(); };
    // Both editors get the same test. It asks the riff mode afresh at each call, so a riff that
    // has left the display fails it.
    m_roll.riffStillShown = shown;
    m_curve.riffStillShown = shown;
    m_roll.setEditMode(1);
    addAndMakeVisible(m_roll);

    m_riffs.setColour(juce::ListBox::backgroundColourId, juce::Colour(0x00ffffff));
    addAndMakeVisible(m_riffs);
    m_styles.setColour(juce::ListBox::backgroundColourId, juce::Colour(0x00ffffff));
    addAndMakeVisible(m_styles);
    m_styles.selectDisplayedRiffStyle();
    m_styles.refresh();

    for (StreloBubbleSlider* s : {&m_hzoom, &m_vzoom}) {
        s->setSliderStyle(s == &m_hzoom ? juce::Slider::LinearHorizontal : juce::Slider::LinearVertical);
        s->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        s->setRange(0.01, 0.99, 0.01);
        s->setTooltip(s == &m_hzoom ? "Horizontal Riff Zoom" : "Vertical Riff Zoom");
        s->addListener(this);
        addAndMakeVisible(*s);
    }
    for (juce::ScrollBar* bar : {&m_hscroll, &m_vscroll}) {
        bar->setRangeLimits(0.0, 1.0);
        bar->setCurrentRange(0.0, 1.0, juce::dontSendNotification);
        bar->setAutoHide(false);
        bar->addListener(this);
        addAndMakeVisible(*bar);
    }

    m_quantize.setButtonText("QUANTIZE");
    m_quantize.setTooltip("Quantise Options");
    m_quantize.addListener(this);
    // Added hidden, like the other automation controls below; setAutomationEditing shows them.
    addChildComponent(m_quantize);
    for (int k = 0; k < 9; ++k)
        m_kind.addItem(kKindNames[k], k + 1);
    m_kind.setTooltip("Automation parameter");
    m_kind.addListener(this);
    addChildComponent(m_kind);
    m_switch.setClickingTogglesState(true);
    m_switch.setTooltip("Activate automation");
    m_switch.addListener(this);
    addChildComponent(m_switch);
    for (int i = 0; i < 7; ++i) {
        // The position in the array is also the tool number passed to m_curve.setTool and received
        // by curveToolChanged, so the order of the names must match the curve's own numbering.
        auto b = std::make_unique<StreloButton>(kCurveToolNames[i], 32 + i);
        b->setClickingTogglesState(true);
        b->setRadioGroupId(6);
        b->setTooltip(kCurveToolNames[i]);
        b->addListener(this);
        addChildComponent(*b);
        m_curve_tools[(size_t) i] = std::move(b);
    }
    m_curve_tools[0]->setToggleState(true, juce::dontSendNotification);
    m_curve.setToolListener(this);
    addChildComponent(m_curve);
    m_close.setTooltip("Close");
    m_close.addListener(this);
    addChildComponent(m_close);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&m_quantize, &m_kind, &m_switch, &m_curve, &m_close})
        c->setEnabled(c == &m_quantize);
    for (auto& b : m_curve_tools)
        b->setEnabled(false);
    m_background = sharedPngResource("FOND_RIFF_automation.png");

    // A click on the page's buttons leaves the keyboard focus where it was, so
    // Delete, Ctrl+Z and Ctrl+Y still reach the roll or the curve after the
    // play button or a tool was pressed.
    for (StreloButton* b : {&m_play, &m_loop, &m_edit, &m_select, &m_draw, &m_erase, &m_quantize, &m_switch, &m_close})
        b->setMouseClickGrabsKeyboardFocus(false);
    for (auto& b : m_curve_tools)
        b->setMouseClickGrabsKeyboardFocus(false);

    // These two come last because the synchronous notification runs sliderValueChanged at once,
    // and that uses the panes and scroll bars set up above. The panes start with a horizontal zoom
    // of 1 - 0.05 = 0.95 and a vertical one of 0.5.
    m_hzoom.setValue(0.05, juce::sendNotificationSync);
    m_vzoom.setValue(0.5, juce::sendNotificationSync);
}

PianoRollPage::~PianoRollPage()
{
    m_master.removeListener(this);
    for (StreloButton* b : {&m_play, &m_loop, &m_edit, &m_select, &m_draw, &m_erase, &m_quantize, &m_switch, &m_close})
        b->removeListener(this);
    for (auto& b : m_curve_tools)
        b->removeListener(this);
    m_hzoom.removeListener(this);
    m_vzoom.removeListener(this);
    m_hscroll.removeListener(this);
    m_vscroll.removeListener(this);
    m_kind.removeListener(this);
}

void PianoRollPage::resized()
{
    m_master.setBounds(19, 58, 17, 46);
    // Without a picture the layout falls back to a 46 x 26 frame, so the button still has a size:
    // its height is then int(52 x 0.33) = 17.
    const auto playFrame = m_play.frameSize().isEmpty() ? juce::Rectangle<int>(46, 26) : m_play.frameSize();
    const int playImageHeight = 2 * playFrame.getHeight();
    m_play.setBounds(14, 120, playFrame.getWidth(), (int) (playImageHeight * 0.33));
    const auto loopFrame = m_loop.frameSize().isEmpty() ? juce::Rectangle<int>(46, 26) : m_loop.frameSize();
    const int loopImageHeight = 2 * loopFrame.getHeight();
    m_loop.setBounds(playFrame.getWidth() + 17, 120, loopImageHeight / 2, (int) (loopImageHeight * 0.33));
    m_edit.setBounds(14, 183, 73, 13);
    m_select.setBounds(14, 150, 17, 17);
    m_draw.setBounds(42, 150, 17, 17);
    m_erase.setBounds(70, 150, 17, 17);
    // The keys share the roll's top and height, and the time strip shares its left edge and width,
    // so rows and beats line up across the panes.
    m_keys.setPaneBounds(95, 49, 35, 146);
    // A strip above the roll: under it the roll would hide the marks.
    m_time.setPaneBounds(132, 33, 384, 15);
    m_roll.setPaneBounds(132, 49, 384, 146);
    m_riffs.setBounds(232, 232, 300, 167);
    m_styles.setBounds(8, 232, 197, 167);
    m_hzoom.setBounds(450, 196, 66, 13);
    m_vzoom.setBounds(516, 135, 15, 62);
    m_hscroll.setBounds(132, 198, 320, 21);
    m_vscroll.setBounds(518, 50, 21, 88);
    m_quantize.setBounds(20, 258, 73, 13);
    m_kind.setBounds(10, 220, 127, 17);
    m_switch.setBounds(139, 222, 21, 21);
    for (int i = 0; i < 7; ++i)
        m_curve_tools[(size_t) i]->setBounds(307 + 32 * i, 215, 26, 26);
    m_curve.setPaneBounds(131, 247, 385, 131);
    m_close.setBounds(getWidth() - 25 - 1, 245, 25, 25);
    // The ranges are applied again once the panes have their new bounds, but not before a loop
    // length is known.
    if (m_loop_length > 0.0f)
        setRanges(m_loop_length);
}

void PianoRollPage::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    if (m_automation_edit) {
        if (m_background.isValid())
            g.drawImageAt(m_background, 0, 0);
        g.setColour(juce::Colours::black);
        g.setFont(StreloFonts::small());
        g.drawText("ACTIVATE", 155, 220, 125, 18, juce::Justification::centredLeft, true);
    }
    g.setColour(juce::Colours::white);
    g.setFont(StreloFonts::small());
    g.drawText("Master", 10, 42, 79, 18, juce::Justification::centredLeft, true);
    g.drawRoundedRectangle(18.0f, 57.0f, 19.0f, 48.0f, 3.0f, 1.0f);
}

Riff* PianoRollPage::shownRiff() const
{
    return m_context.sound.riffMode().displayedRiff();
}

void PianoRollPage::setRanges(float loopLength)
{
    m_loop_length = loopLength;
    m_roll.setVisibleRange(0.0f, loopLength, 0.0f, 5.0f);
    m_keys.setVisibleRange(0.0f, 1.0f, 0.0f, 5.0f);
    m_time.setVisibleRange(0.0f, loopLength, 0.0f, 1.0f);
    // Kind 2, the pitch, is shown from -1 to 1 and the other kinds from 0 to 1. showCurve uses the
    // same rule, so the two must change together.
    m_curve.setVisibleRange(0.0f, loopLength, m_automation_kind == 2 ? -1.0f : 0.0f, 1.0f);
    // The time strip copies the roll's horizontal zoom and scroll so that its marks stand above
    // the right beats; its own vertical zoom is kept.
    m_time.setZoom(m_roll.zoomX(), m_time.zoomY());
    m_time.setScroll(m_roll.scrollX(), 0.0f);
}

void PianoRollPage::showCurve()
{
    Riff* riff = shownRiff();
    if (riff == nullptr) {
        // Dropping the binding keeps the editor from pointing at a riff that is no longer
        // displayed.
        m_curve.unbind();
        return;
    }
    const int track = riff->getCurrentTrack();
    // The curve is bound again only when the riff, track, parameter or points differ. Comparing
    // the points catches a change made outside the editor, and the null test must come before the
    // curve is read.
    const bool same = m_curve.riff() == riff && m_curve.track() == track && m_curve.parameter() == m_automation_kind
                      && m_curve.curve() != nullptr && m_curve.curve()->getPoints() == m_curve.points();
    if (!same)
        m_curve.setCurve(riff, track, m_automation_kind, m_automation_kind == 0);
    m_curve.setVisibleRange(0.0f, riff->getLoopLength(), m_automation_kind == 2 ? -1.0f : 0.0f, 1.0f);
}

void PianoRollPage::refresh()
{
    if (!isShownWithParents(*this))
        return;
    const GuiState& gui = m_context.gui;
    m_current_slot = juce::jlimit(0, 3, gui.currentSlot);
    // A notification here would reach sliderValueChanged and send the value just read straight
    // back out, hence the silent setter.
    setSliderValueSilently(m_master, gui.masterVolume);
    if (m_automation_edit) {
        showCurve();
        m_switch.setToggleState(automationOn(gui, m_automation_kind, m_current_slot), juce::dontSendNotification);
    } else {
        m_styles.refresh(); // the riff list after it
    }
    Riff* riff = shownRiff();
    if (riff == nullptr) {
        return; // the panes keep their ranges
    }
    // setRiff clears the undo history, so a roll that already holds these notes is kept and only a
    // changed loop length is applied.
    if (m_roll.holds(riff)) {
        if (riff->getLoopLength() != m_loop_length)
            setRanges(riff->getLoopLength());
        m_roll.repaint();
        return;
    }
    // A refused riff leaves the ranges of the last one in place.
    if (m_roll.setRiff(riff))
        setRanges(riff->getLoopLength());
}

void PianoRollPage::updateFromParameter(int id, float value)
{
    if (!isShownWithParents(*this))
        return;
    const bool on = !(value == 0.0f); // NaN counts as on
    if (id == kPlayId)
        m_play.setToggleState(on, juce::dontSendNotification);
    else if (id == kLoopId)
        m_loop.setToggleState(on, juce::dontSendNotification);
}

void PianoRollPage::repaintCursor(ScrollablePane& pane, float beat)
{
    // The strip reaches 3 pixels to either side of the cursor: a beat at x = 100.7 truncates to
    // 100 and repaints pixels 97 to 102.
    const int x = (int) pane.contentToScreen(beat, 0.0f).x;
    pane.repaint(x - 3, 0, 6, pane.getHeight());
}

void PianoRollPage::setPlayPosition(float beats)
{
    // Infinity and NaN become 0. A NaN would never match the stored position, and converting it to
    // int in repaintCursor would be undefined.
    const float p = std::isfinite(beats) ? beats : 0.0f;
    if (p == m_roll.m_play_position)
        return;
    // The old positions are repainted before they are overwritten; otherwise the previous cursor
    // line could stay on screen.
    for (ScrollablePane* pane : {(ScrollablePane*) &m_roll, (ScrollablePane*) &m_time})
        repaintCursor(*pane, pane == &m_roll ? m_roll.m_play_position : m_time.m_play_position);
    m_roll.m_play_position = p;
    m_time.m_play_position = p;
    repaintCursor(m_roll, p);
    repaintCursor(m_time, p);
}

// Swaps the two halves of the page, the riff and style lists against the automation controls,
// hiding and disabling each half together. Entering starts at kind 0 again, whatever was edited
// last. Leaving keeps m_automation_kind, and setRanges goes on using it for the hidden curve.
void PianoRollPage::setAutomationEditing(bool on)
{
    m_automation_edit = on;
    m_edit.setToggleState(on, juce::dontSendNotification);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&m_riffs, &m_styles}) {
        c->setVisible(!on);
        c->setEnabled(!on);
    }
    for (juce::Component* c : std::initializer_list<juce::Component*>{&m_quantize, &m_kind, &m_switch, &m_curve, &m_close}) {
        c->setVisible(on);
        c->setEnabled(on);
    }
    for (auto& b : m_curve_tools) {
        b->setVisible(on);
        b->setEnabled(on);
    }
    if (on) {
        // The combo and the curve shown agree from the start: the attack, on the notes.
        m_kind.setSelectedId(1, juce::dontSendNotification);
        // Set by hand because the silent selection above doesn't reach comboBoxChanged; showCurve
        // reads it next.
        m_automation_kind = 0;
        showCurve();
        m_switch.setToggleState(automationOn(m_context.gui, 0, m_current_slot),
                                juce::dontSendNotification);
    }
    repaint();
}

void PianoRollPage::buttonClicked(juce::Button* b)
{
    // A toggling button has already flipped its state when this is called, so getToggleState gives
    // the new value to send.
    if (b == &m_play) {
        m_context.send(kPlayId, m_play.getToggleState() ? 1.0f : 0.0f);
    } else if (b == &m_loop) {
        m_context.send(kLoopId, m_loop.getToggleState() ? 1.0f : 0.0f);
    } else if (b == &m_quantize) {
        showQuantizeMenu();
    } else if (b == &m_edit || b == &m_close) {
        // Close switches the edit toggle off first and then takes the same path as that button, so
        // the toggle alone decides the mode.
        if (b == &m_close)
            m_edit.setToggleState(false, juce::dontSendNotification);
        setAutomationEditing(m_edit.getToggleState());
    } else if (b == &m_switch) {
        // The ids run by kind, four slots at a time: kind 2 on slot 1 gives 208 + 8 + 1 = 217.
        m_context.send(kAutomationOnId + 4 * m_automation_kind + m_current_slot, m_switch.getToggleState() ? 1.0f : 0.0f);
    } else if (b == &m_select) {
        m_roll.setEditMode(1);
    } else if (b == &m_draw) {
        m_roll.setEditMode(2);
    } else if (b == &m_erase) {
        m_roll.setEditMode(3);
        // This click doesn't pass through the roll's mouseUp, so a note change made on entering
        // the mode would otherwise wait for the next edit to be written.
        m_roll.commitNotes();
    } else {
        for (size_t i = 0; i < m_curve_tools.size(); ++i)
            if (b == m_curve_tools[i].get())
                m_curve.setTool((int) i);
    }
}

void PianoRollPage::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &m_kind || !isShownWithParents(*this))
        return;
    const int id = m_kind.getSelectedId();
    // Ids are kinds plus one because JUCE keeps 0 for no selection, which is turned away here.
    if (id < 1 || id > 9)
        return;
    m_automation_kind = id - 1;
    showCurve();
    m_switch.setToggleState(automationOn(m_context.gui, m_automation_kind, m_current_slot),
                            juce::dontSendNotification);
}

void PianoRollPage::sliderValueChanged(juce::Slider* s)
{
    if (s == &m_master) {
        m_context.send(kMasterVolumeId, (float) m_master.getValue());
    } else if (s == &m_hzoom) {
        // The horizontal slider is inverted: 0.05 gives a zoom of 0.95 and 0.99 gives 0.01. The
        // vertical slider below is used as it stands.
        const float z = juce::jlimit(0.01f, 0.99f, 1.0f - (float) m_hzoom.getValue());
        m_roll.setZoom(z, m_roll.zoomY());
        m_curve.setZoom(z, m_curve.zoomY());
        m_time.setZoom(z, m_time.zoomY());
        const double width = juce::jmax(1, m_hscroll.getWidth());
        const double t = m_roll.getHorizontalThumbLength();
        // The bar works in fractions of its own width. With a screen width of 384, a thumb of 200,
        // scrollX 0.5 and a bar 320 wide, (383 x 0.84 - 200) x 0.5 = 60.86 truncates to 60, so the
        // start is 60 / 320 = 0.1875 and the length 0.625. scrollBarMoved undoes this, so the 0.16
        // must agree in both.
        const double start = std::trunc(((m_roll.screenWidth() - 1.0) * (1.0 - 0.16) - t) * m_roll.scrollX()) / width;
        // Set without notification, or scrollBarMoved would run and scroll the panes again from
        // the truncated start.
        m_hscroll.setCurrentRange(start, t / width, juce::dontSendNotification);
        repaint();
    } else if (s == &m_vzoom) {
        const float z = juce::jlimit(0.01f, 0.99f, (float) m_vzoom.getValue());
        m_roll.setZoom(m_roll.zoomX(), z);
        m_keys.setZoom(m_keys.zoomX(), z);
        const double height = juce::jmax(1, m_vscroll.getHeight());
        // The same scheme with 0.6 of the height. For a screen height of 146, a visible fraction
        // of 0.5, scrollY 0.3 and a bar 88 high, u is int(43.8) = 43 and the start is int((87 -
        // 43) x 0.3) / 88 = 13 / 88.
        const double u = std::trunc(m_roll.visibleFractionY() * (1.0 - 0.4) * m_roll.screenHeight());
        const double start = std::trunc(((m_roll.screenHeight() - 1.0) * (1.0 - 0.4) - u) * m_roll.scrollY()) / height;
        m_vscroll.setCurrentRange(start, u / height, juce::dontSendNotification);
        repaint();
    }
}

void PianoRollPage::sliderDragStarted(juce::Slider* s)
{
    // The volume values sent during a drag fall between this call and the matching endGesture.
    if (s == &m_master)
        m_context.beginGesture(kMasterVolumeId);
}

void PianoRollPage::sliderDragEnded(juce::Slider* s)
{
    if (s == &m_master)
        m_context.endGesture(kMasterVolumeId);
}

void PianoRollPage::scrollBarMoved(juce::ScrollBar* bar, double start)
{
    if (bar == &m_hscroll) {
        const double width = juce::jmax(1, m_hscroll.getWidth());
        for (ScrollablePane* pane : {(ScrollablePane*) &m_roll, (ScrollablePane*) &m_curve, (ScrollablePane*) &m_time}) {
            // Turns the bar's start back into a scroll of 0 to 1, with the travel worked out for
            // each pane. A start of 0.1875 on a bar 320 wide is 60 pixels; over a travel of 0.84 x
            // 384 - 200 = 122.56 that gives about 0.49. When there is no travel the scroll is 0,
            // which also avoids dividing by zero.
            const double travel = (1.0 - 0.16) * pane->screenWidth() - pane->getHorizontalThumbLength();
            const float sx = travel > 0.0 ? (float) juce::jlimit(0.0, 1.0, start * width / travel) : 0.0f;
            pane->setScroll(sx, pane->scrollY());
        }
    } else if (bar == &m_vscroll) {
        // The keys get the same pixel offset as the roll so that each key stays beside its row.
        const float offset = (float) (juce::jmax(1, m_vscroll.getHeight()) * start);
        m_roll.setVerticalScrollFromPixels(offset);
        m_keys.setVerticalScrollFromPixels(offset);
    }
    repaint();
}

void PianoRollPage::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const double dy = wheel.deltaY / kWheelNotch; // one notch is one step
    const auto range = m_vscroll.getCurrentRange();
    // The wheel moves the bar, and the bar's notification then scrolls the panes through
    // scrollBarMoved. One notch up takes a start of 0.3 to 0.2; the bar itself keeps the range
    // within its limits.
    m_vscroll.setCurrentRange(range.getStart() - dy * 0.1, range.getLength(), juce::sendNotificationAsync);
}

void PianoRollPage::curveToolChanged(int toolId)
{
    // Silent, so that a tool change coming from the curve isn't sent back to it through
    // buttonClicked. The radio group still releases the other tools.
    if (toolId >= 0 && toolId < 7)
        m_curve_tools[(size_t) toolId]->setToggleState(true, juce::dontSendNotification);
}

void PianoRollPage::showQuantizeMenu()
{
    if (StreloLookAndFeel* lf = currentStreloLookAndFeel()) {
        lf->setColour(StreloLookAndFeel::menuFillColourId, juce::Colour(0xff333333));
        lf->setColour(juce::PopupMenu::textColourId, juce::Colours::white);
    }
    StreloPopupMenu menu;
    menu.addItem(1, "No quantization", true, !m_quantize_starts && !m_quantize_lengths);
    menu.addItem(2, "Quantize start times", true, m_quantize_starts);
    menu.addItem(3, "Quantize durations", true, m_quantize_lengths);
    menu.addItem(4, "Apply quantize", true, false);
    menu.addSeparator();
    // Exact float comparison works for the tick because quantizeChosen copies m_quantize_grid from
    // this same table.
    for (const QuantizeItem& item : kGridItems)
        menu.addItem(item.id, item.text, true, m_quantize_grid == item.grid);
    // The choice may arrive after the page has been deleted; the safe pointer is then null and the
    // choice is dropped.
    juce::Component::SafePointer<PianoRollPage> page(this);
    menu.show([page](int id) {
        if (page != nullptr)
            page->quantizeChosen(id);
    });
}

void PianoRollPage::quantizeChosen(int id)
{
    // Items 2 and 3 only switch their option on, so both can be active together, and item 1 is the
    // way to clear them. An id that matches nothing, such as 0, leaves the settings unchanged.
    bool apply = false;
    if (id == 1) {
        m_quantize_starts = m_quantize_lengths = false;
    } else if (id == 2) {
        m_quantize_starts = true;
    } else if (id == 3) {
        m_quantize_lengths = true;
    } else if (id == 4) {
        apply = true;
    } else {
        for (const QuantizeItem& item : kGridItems)
            if (item.id == id)
                m_quantize_grid = item.grid;
    }
    repaint();
    // The settings reach the roll before applyQuantize runs, so that it works with the current
    // ones; that call also writes the notes back.
    m_roll.setQuantizeSettings(m_quantize_starts, m_quantize_lengths, m_quantize_grid);
    if (apply)
        m_roll.applyQuantize();
}

// Returns the full path of the file to drag, or an empty string when no riff is displayed, dragOut
// gives no path or the file isn't on disk. Callers take empty as nothing to drag.
juce::String PianoRollPage::dragOutFile()
{
    // The file holds the riff on display: the riff whose row started the drag.
    RiffManager& riffs = m_context.sound.riffMode();
    if (riffs.displayedRiff() == nullptr)
        return {};
    const std::string path = riffs.dragOut();
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    if (path.empty() || !file.existsAsFile())
        return {};
    return file.getFullPathName();
}

// Splits on where the pointer is. Outside the window, the file is handed over at once through the
// files argument. Inside it, the answer is false and a 30 ms timer watches the drag, starting the
// external one itself when the pointer leaves. Either way dragOutFile runs only once the pointer
// is outside, so a drag within the window doesn't call it.
bool PianoRollPage::shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&,
                                                         juce::StringArray& files, bool& canMoveFiles)
{
    const auto over = [this] {
        return getTopLevelComponent()->getScreenBounds().contains(juce::Desktop::getMousePosition());
    };
    if (over()) {
        m_drag_out_watch.tick = [this, over] {
            // The button state is read in real time rather than from the last mouse event, so a
            // release ends the watch even if the page received no event for it.
            if (!isDragAndDropActive() || !juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown()) {
                m_drag_out_watch.stopTimer();
            } else if (!over()) {
                // Stopped before the external drag begins, so that a further tick can't start a
                // second one.
                m_drag_out_watch.stopTimer();
                const juce::String file = dragOutFile();
                if (file.isNotEmpty())
                    performExternalDragDropOfFiles({file}, false);
            }
        };
        m_drag_out_watch.startTimer(30);
        return false;
    }
    const juce::String file = dragOutFile();
    if (file.isEmpty())
        return false;
    files.add(file);
    // The receiver may copy the file but not move it away.
    canMoveFiles = false;
    return true;
}

} // namespace OMVELA
