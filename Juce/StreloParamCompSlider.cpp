/*
 * Shows one bound parameter of a slot and turns mouse input into parameter changes. Data travels
 * two ways: user input goes from the bar, the pointers and the button through callbacks and
 * listeners to the editor context, while refresh() and updateFromParameter() bring slot records
 * back into the widgets. The way back sets widget values without notification, so an update is not
 * echoed as a new send. The column needs setParameter() and the limit ids before it can send a
 * value or limit; until then its index is -1 and those handlers return early.
 */
#include "Juce/StreloParamCompSlider.h"

#include <cmath>

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloLookAndFeel.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

constexpr int kCurrentSlotId = ParamId::kCurrentSlot;

double unit(double value)
{
    // NaN fails both comparisons of a clamp, so jlimit would let it through. It also differs from
    // itself, which would defeat the "unchanged" tests in the setters.
    if (std::isnan(value))
        return 0.0;
    return juce::jlimit(0.0, 1.0, value);
}

void setUpPointer(juce::Slider& s)
{
    s.setSliderStyle(juce::Slider::LinearVertical);
    // The step of 0.01 makes JUCE round what setValue() stores: a limit of 0.337 reads back as
    // 0.34.
    s.setRange(0.0, 1.0, 0.01);
    s.setValue(0.5, juce::dontSendNotification);
    s.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

// The palette family of an instrument code: the codes without a family of
// their own (basson, flute) and an empty slot take the greys.
int familyOf(int code)
{
    return code >= 0 && code < palette::kFamilies ? code : palette::kGreyFamily;
}

void drawPointer(juce::Graphics& g, float y, bool large, bool pointsRight)
{
    // The tip lies s pixels from the other edge, so s has to match the strip widths that resized()
    // gives the pointers, 5 or 3.
    const float s = large ? 5.0f : 3.0f;
    const float width = large ? 10.0f : 6.0f;
    const float length = large ? 5.0f : 3.0f;
    g.setColour(COLOUR_PALETTE[palette::kShades * palette::kGreyFamily]);
    const juce::Line<float> line = pointsRight ? juce::Line<float>(0.0f, y, s, y) : juce::Line<float>(s, y, 0.0f, y);
    // The shaft has no thickness, so only the triangular head shows, its tip at the second point
    // of the line.
    g.drawArrow(line, 0.0f, width, length);
}

float pointerY(const juce::Slider& s, bool large)
{
    // The inset is half the head's width, which keeps the whole triangle inside the strip at both
    // ends. With the large layout, a strip 110 high and a value of 0.25, y is 0.75 * 100 + 5 = 80.
    const float inset = large ? 5.0f : 3.0f;
    return (1.0f - (float) unit(s.getValue())) * ((float) s.getHeight() - 2.0f * inset) + inset;
}

} // namespace

// ------------------------------------------------------------------- the bar

StreloSlider::StreloSlider(int slotIndex, int code, int index)
    : juce::Slider("value"), slot(slotIndex), instrumentCode(code), paramIndex(index)
{
    setSliderStyle(juce::Slider::LinearVertical);
    setRange(0.0, 1.0, 0.01);
    setValue(0.5, juce::dontSendNotification);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

// Painting uses m_display, which keeps the full value; the JUCE slider underneath holds it rounded
// to hundredths. onUserValue is not called here, so a refresh can use this without sending
// anything.
void StreloSlider::setDisplayValue(double value)
{
    value = unit(value);
    if (value == m_display)
        return;
    m_display = value;
    setValue(value, juce::dontSendNotification);
    repaint();
}

void StreloSlider::setEffectiveValue(double value)
{
    value = unit(value);
    if (value == m_effective)
        return;
    m_effective = value;
    repaint();
}

float StreloSlider::valuePosition() const
{
    // The y axis runs downwards, hence the inversion: a value of 0.75 in a bar 200 high lies 50
    // below the top.
    return (float) getHeight() * (float) (1.0 - m_display);
}

float StreloSlider::effectivePosition() const
{
    return (float) getHeight() * (float) (1.0 - m_effective);
}

bool StreloSlider::usable() const
{
    // The height test also protects the division in mouseDrag().
    return isEnabled() && getHeight() > 0; // isEnabled also asks the parents
}

// Replaces JUCE's own drag handling; the base class is not called. The gesture is opened before
// mouseDrag() sets the first value, so that value already belongs to it.
void StreloSlider::mouseDown(const juce::MouseEvent& e)
{
    if (!usable())
        return;
    m_dragging = true;
    if (onGesture)
        onGesture(true);
    mouseDrag(e);
}

void StreloSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (!usable() || !m_dragging)
        return;
    // With a height of 200, a pointer at y = 50 gives 0.75. A pointer dragged beyond either end
    // gives 0 or 1.
    const double v = unit(1.0 - (double) e.getPosition().y / (double) getHeight());
    const double before = m_display;
    setDisplayValue(v);
    // Reports changes only, so moving on past the end of the bar does not repeat the same value.
    if (m_display != before && onUserValue)
        onUserValue(m_display);
}

void StreloSlider::mouseUp(const juce::MouseEvent&)
{
    // Asks for m_dragging and not for usable(): a bar disabled in the middle of a drag must still
    // close the gesture it opened.
    if (!m_dragging)
        return;
    m_dragging = false;
    if (onGesture)
        onGesture(false);
}

void StreloSlider::paint(juce::Graphics& g)
{
    const float valuePos = valuePosition();
    const float effectivePos = effectivePosition();
    const int family = familyOf(instrumentCode);
    // The slot is a public field, so it is limited here before it picks a shade.
    const int shade = juce::jlimit(0, 3, slot);
    // The bars are drawn by StreloLookAndFeel alone; under another look they stay undrawn.
    if (auto* lf = dynamic_cast<StreloLookAndFeel*>(&getLookAndFeel()))
        lf->drawSliderBars(g, 0, 0, getWidth(), getHeight(), valuePos, effectivePos, shade, family, paramIndex, *this);
    if (isMouseOver() || !isEnabled()) {
        g.setColour(COLOUR_PALETTE[19].withAlpha(juce::uint8(64)));
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 3.0f);
    }
}

// --------------------------------------------------------------- the pointers

StreloMinSlider::StreloMinSlider() : juce::Slider("min")
{
    setUpPointer(*this);
}

// Raising the lower limit pushes the upper one along. With the pointers at 0.2 and 0.6,
// setLimit(0.8) moves this one to 0.8, then the partner, since 0.8 > 0.6. The partner calls back
// only while this one is strictly above its new value, so the exchange ends once both are equal.
void StreloMinSlider::setLimit(double value)
{
    value = unit(value);
    setValue(value, juce::dontSendNotification);
    if (partner != nullptr && value > partner->getValue())
        partner->setLimit(value);
    repaint();
}

float StreloMinSlider::arrowY() const
{
    return pointerY(*this, largeLayout);
}

void StreloMinSlider::paint(juce::Graphics& g)
{
    drawPointer(g, arrowY(), largeLayout, true);
}

StreloMaxSlider::StreloMaxSlider() : juce::Slider("max")
{
    setUpPointer(*this);
}

// The mirror case: with the lower pointer at 0.5, setLimit(0.3) pulls it down to 0.3 as well.
void StreloMaxSlider::setLimit(double value)
{
    value = unit(value);
    setValue(value, juce::dontSendNotification);
    if (partner != nullptr && partner->getValue() > value)
        partner->setLimit(value);
    repaint();
}

float StreloMaxSlider::arrowY() const
{
    return pointerY(*this, largeLayout);
}

void StreloMaxSlider::paint(juce::Graphics& g)
{
    drawPointer(g, arrowY(), largeLayout, false);
}

// ----------------------------------------------------------------- the column

StreloParamCompSlider::StreloParamCompSlider(const EditorContext& context, int slot)
    : m_context(context), m_slot(slot), m_value(slot, -1, -1)
{
    m_automation.setClickingTogglesState(true);
    m_automation.addListener(this);
    addAndMakeVisible(m_automation);
    m_name.setJustificationType(juce::Justification::centred);
    // Clicks on the name fall through to the column, whose mouseDown() selects the slot.
    m_name.setInterceptsMouseClicks(false, false);
    m_name.setColour(juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible(m_name);
    for (juce::Slider* s : {(juce::Slider*) &m_min, (juce::Slider*) &m_max}) {
        s->addListener(this);
        addAndMakeVisible(*s);
    }
    // The index is read when the callback runs, so binding the column to another parameter needs
    // no new callback. An unbound bar still moves but sends nothing.
    m_value.onUserValue = [this](double v) {
        if (m_param_index >= 0)
            m_context.send(m_param_index, (float) v);
    };
    m_value.onGesture = [this](bool starting) {
        if (m_param_index < 0)
            return;
        if (starting)
            m_context.beginGesture(m_param_index);
        else
            m_context.endGesture(m_param_index);
    };
    addAndMakeVisible(m_value);
    m_min.partner = &m_max;
    m_max.partner = &m_min;
}

// The widgets are members, yet the base class deletes its children. This works because members are
// destroyed before the base destructor runs, and a JUCE component leaves its parent when
// destroyed; none of them is left to be deleted twice.
StreloParamCompSlider::~StreloParamCompSlider()
{
    m_automation.removeListener(this);
    m_min.removeListener(this);
    m_max.removeListener(this);
}

int StreloParamCompSlider::instrumentCode() const
{
    if (m_slot < 0 || m_slot > 3)
        return -1;
    return m_context.gui.slots[m_slot].instrumentType;
}

// The tables hold nine names per instrument code, so code 1 with kind 4 reads entry 13. A code or
// kind out of range gives "-" before a table is touched.
juce::String StreloParamCompSlider::shortName(int code, int kind)
{
    if (kind < 0 || kind >= ParamId::kInstrumentKinds)
        return "-";
    if (code >= 0 && code <= 2)
        return PARAMETER_SHORT_NAMES[9 * code + kind];
    if (code >= 3 && code <= 6)
        return INSTRUMENT_PARAMETER_NAMES[9 * code + kind];
    return "-";
}

juce::String StreloParamCompSlider::automationTooltip(int code, int kind)
{
    if (kind < 0 || kind >= ParamId::kInstrumentKinds || code < 0 || code > 6)
        return {};
    return juce::String("Edit %s Automation").replace("%s", INSTRUMENT_PARAMETER_NAMES[9 * code + kind]);
}

void StreloParamCompSlider::setParameter(int paramIndex)
{
    // Indices run 4 * kind + slot: index 14 is kind 3 of slot 2. Anything outside 0..35 unbinds
    // the column, and the name becomes "-".
    const bool bound = paramIndex >= 0 && paramIndex < 36;
    m_param_index = bound ? paramIndex : -1;
    // Name, tooltip and the bar's instrument code are taken here and not in refresh(), so a change
    // of instrument in the slot shows after another setParameter().
    const int code = instrumentCode();
    const int k = kind();
    m_name.setText(shortName(code, k), juce::dontSendNotification);
    m_automation.setTooltip(automationTooltip(code, k));
    m_value.paramIndex = m_param_index;
    m_value.slot = m_slot;
    m_value.instrumentCode = code;
    m_value.repaint();
}

void StreloParamCompSlider::setLargeLayout(bool large)
{
    m_large = large;
    m_min.largeLayout = large;
    m_max.largeLayout = large;
    // Called directly because the column's size has not changed, and JUCE would not lay it out
    // again by itself.
    resized();
    repaint();
}

void StreloParamCompSlider::refresh()
{
    if (!isVisible())
        return;
    const int k = kind();
    if (k < 0 || m_slot < 0 || m_slot > 3) {
        m_automation.setEnabled(false);
        m_automation.setVisible(false);
        return;
    }
    const GuiSlotRecord& r = m_context.gui.slots[m_slot];
    const GuiMidiLimits& limits = r.midiLimit(k);
    const double value = r.parameter(k);
    // Attack gets no automation button, and its effective value is left alone here.
    if (k == ParamId::kAttack) {
        m_automation.setEnabled(false);
        m_automation.setVisible(false);
    } else {
        const bool on = r.automation[k].on;
        m_automation.setToggleState(on, juce::dontSendNotification);
        m_automation.setEnabled(true);
        m_automation.setVisible(true);
        // With automation off the effective value equals the plain one, so both marks of the bar
        // coincide.
        m_value.setEffectiveValue(on ? (double) r.automationValue(k) : value);
    }
    // The order decides when the limits cross: for 0.7 and 0.4 the first call lifts both pointers
    // to 0.7, the second brings both down to 0.4. Limits in proper order come out as recorded,
    // whatever the pointers showed before.
    m_min.setLimit(limits.lowest);
    m_max.setLimit(limits.highest);
    m_value.setDisplayValue(value);
    m_min.largeLayout = m_large;
    m_max.largeLayout = m_large;
}

void StreloParamCompSlider::updateFromParameter(int id)
{
    // Changes that arrive while the column is hidden are dropped, so it needs a refresh() once it
    // is visible again.
    if (!isVisible() || m_param_index < 0 || m_slot < 0 || m_slot > 3)
        return;
    const GuiSlotRecord& r = m_context.gui.slots[m_slot];
    const int k = kind();
    if (id == m_param_index)
        m_value.setDisplayValue(r.parameter(k));
    else if (id == ParamId::kAutomationValueFirst + m_param_index)
        m_value.setEffectiveValue(r.automationValue(k));
    else if (id == minLimitId)
        m_min.setLimit(r.midiLimit(k).lowest);
    else if (id == maxLimitId)
        m_max.setLimit(r.midiLimit(k).highest);
}

// Reached by user moves, since setLimit() does not notify. It sends the moved pointer's own limit
// and leaves the partner where it is; setLimit() is what moves the partner.
void StreloParamCompSlider::sliderValueChanged(juce::Slider* s)
{
    if (m_param_index < 0)
        return;
    if (s == &m_min && minLimitId >= 0)
        m_context.send(minLimitId, (float) m_min.getValue());
    else if (s == &m_max && maxLimitId >= 0)
        m_context.send(maxLimitId, (float) m_max.getValue());
}

// Begin and end choose the id by the same test, so the sends of one pointer drag lie within a
// gesture on that limit's id.
void StreloParamCompSlider::sliderDragStarted(juce::Slider* s)
{
    if (m_param_index >= 0)
        m_context.beginGesture(s == &m_min ? minLimitId : maxLimitId);
}

void StreloParamCompSlider::sliderDragEnded(juce::Slider* s)
{
    if (m_param_index >= 0)
        m_context.endGesture(s == &m_min ? minLimitId : maxLimitId);
}

void StreloParamCompSlider::buttonClicked(juce::Button* b)
{
    // An instrument code of -1 is an empty slot, which has no automation to edit.
    if (b != &m_automation || instrumentCode() == -1 || m_param_index < 0)
        return;
    // The slot first: the automation page then reads the slot it opens on.
    m_context.send(kCurrentSlotId, (float) m_slot);
    if (onEditAutomation)
        onEditAutomation(m_param_index);
}

// Presses on the bar, pointers and button go to those children and do not arrive here.
void StreloParamCompSlider::mouseDown(const juce::MouseEvent&)
{
    m_context.send(kCurrentSlotId, (float) m_slot);
}

// JUCE paints children after their parent, so this veil lies behind the widgets; the bar adds its
// own when disabled.
void StreloParamCompSlider::paint(juce::Graphics& g)
{
    if (!isEnabled()) {
        g.setColour(COLOUR_PALETTE[19].withAlpha(juce::uint8(32)));
        g.fillRoundedRectangle(getLocalBounds().toFloat(), 3.0f);
    }
}

void StreloParamCompSlider::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const juce::Image& image = m_automation.getImage();
    const int iw = image.isValid() ? image.getWidth() : 25;
    const int ih = image.isValid() ? image.getHeight() : 50;
    if (m_large) {
        m_automation.setBounds((w - iw) / 2 + 2, 0, iw, ih / 2);
        m_name.setBounds(0, ih / 2 - 2, w, 10);
        m_name.setFont(StreloFonts::regular(12.0f));
        // The numbers make the arrows line up with the bar. Here the strip starts at 34 and insets
        // its arrow by 5, so the arrow travels from 39 to h - 6, exactly the bar's extent. At h =
        // 145 and a value of 0.25 both stand at y = 114. The compact layout matches in the same
        // way, from 28 to h - 3.
        m_min.setBounds(0, 34, 5, h - 35);
        m_max.setBounds(w - 5, 34, 5, h - 35);
        m_value.setBounds(5, 39, w - 10, h - 45);
    } else {
        m_automation.setBounds(3, 0, (int) ((double) iw * 0.8), (int) ((double) ih * 0.4));
        m_name.setBounds(0, 16, w, 10);
        m_name.setFont(StreloFonts::regular(10.0f));
        m_min.setBounds(0, 25, 3, h - 25);
        m_max.setBounds(w - 4, 25, 3, h - 25);
        m_value.setBounds(3, 28, w - 6, h - 31);
    }
    // JUCE's default label border would eat into a row only ten pixels high.
    m_name.setBorderSize({});
}

} // namespace OMVELA
