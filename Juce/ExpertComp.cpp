/*
 * Ties three sliders and two toggle buttons to parameters that exist once per slot. A user's
 * change goes from the listener callbacks to the editor context under an id made of a first id
 * plus the current slot, while refresh brings values back from the mirror's slot record without
 * notifying. Both directions ask currentSlot first and do nothing when it gives -1. The context is
 * held by reference, so it must outlive the component.
 */
#include "Juce/ExpertComp.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"

namespace OMVELA {

ExpertComp::ExpertComp(const EditorContext& context) : m_context(context)
{
    for (juce::Label* l : {&m_release_label, &m_pitch_bend_label, &m_low_label, &m_high_label, &m_squeal_label}) {
        l->setColour(juce::Label::textColourId, COLOUR_PALETTE[19]);
        l->setFont(StreloFonts::small());
        l->setBorderSize({});
        // Clicks on the text fall through to whatever lies beneath, as a label has nothing to
        // handle.
        l->setInterceptsMouseClicks(false, false);
    }
    m_release.setTooltip("Select Release Time");
    m_low.setTooltip("Low Expressivity");
    m_high.setTooltip("High Expressivity");
    for (StreloBubbleSlider* s : {&m_release, &m_low, &m_high}) {
        s->setRange(0.0, 1.0, 0.01);
        s->setValue(0.0, juce::dontSendNotification);
        s->setSliderStyle(juce::Slider::LinearHorizontal);
        s->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        s->addListener(this);
    }
    m_pitch_bend.setTooltip("Realistic PB / Precise PB");
    m_squeal.setTooltip("Allow squeals");
    for (StreloButton* b : {&m_pitch_bend, &m_squeal}) {
        b->setClickingTogglesState(true);
        b->setToggleState(false, juce::dontSendNotification);
        b->addListener(this);
    }
    for (juce::Component* c : controls())
        addAndMakeVisible(c);
}

ExpertComp::~ExpertComp()
{
    for (StreloBubbleSlider* s : {&m_release, &m_low, &m_high})
        s->removeListener(this);
    m_pitch_bend.removeListener(this);
    m_squeal.removeListener(this);
}

juce::Array<juce::Component*> ExpertComp::controls()
{
    // The constructor and setControlsVisible both walk this list, so a control left out of it
    // would neither be added as a child nor be shown and hidden with the rest.
    return {&m_release_label, &m_release, &m_pitch_bend_label, &m_pitch_bend, &m_low_label,
            &m_low,           &m_high_label, &m_high,          &m_squeal_label, &m_squeal};
}

int ExpertComp::currentSlot() const
{
    const int slot = m_context.gui.currentSlot;
    // Anything outside 0..3 becomes -1, which keeps a bad index away from the slot records and
    // from the parameter ids built on it.
    return slot >= 0 && slot <= 3 ? slot : -1;
}

void ExpertComp::resized()
{
    const int h = (int) StreloFonts::kSmallHeight;
    const auto button = [](StreloButton& b, int x, int y) {
        const auto frame = b.frameSize();
        // Without a frame picture the size is empty, and 21 by 21 pixels keeps the button visible
        // and clickable.
        b.setBounds(x, y, frame.isEmpty() ? 21 : frame.getWidth(), frame.isEmpty() ? 21 : frame.getHeight());
    };
    m_release_label.setBounds(66, 9, 70, h);
    m_release.setBounds(161, 4, 50, 17);
    m_pitch_bend_label.setBounds(216, 7, 100, h);
    button(m_pitch_bend, 301, 4);
    m_low_label.setBounds(66, 34, 100, h);
    m_low.setBounds(161, 29, 50, 17);
    m_high_label.setBounds(66, 59, 100, h);
    m_high.setBounds(161, 54, 50, 17);
    m_squeal_label.setBounds(216, 32, 100, h);
    button(m_squeal, 301, 30);
}

void ExpertComp::paint(juce::Graphics& g)
{
    g.setColour(COLOUR_PALETTE[16]);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 10.0f);
}

void ExpertComp::refresh()
{
    const int slot = currentSlot();
    if (slot < 0)
        return;
    const GuiSlotRecord& r = m_context.gui.slots[slot];
    // Silent setting matters here: a notification would send the mirror's own value out again as
    // if the user had moved the slider.
    m_release.setValue(r.releaseTime, juce::dontSendNotification);
    m_pitch_bend.setToggleState(r.pitchBendQuality, juce::dontSendNotification);
    m_squeal.setToggleState(r.squeals, juce::dontSendNotification);
    m_low.setValue(r.lowExpressivity, juce::dontSendNotification);
    m_high.setValue(r.highExpressivity, juce::dontSendNotification);
}

void ExpertComp::setControlsVisible(bool show)
{
    for (juce::Component* c : controls())
        c->setVisible(show);
    for (juce::Component* c : controls())
        c->setEnabled(show);
}

int ExpertComp::idOf(juce::Slider* s) const
{
    const int slot = currentSlot();
    if (slot < 0)
        return -1;
    // The slot is the offset within a run of ids, so the release slider with slot 2 current gives
    // kReleaseTimeFirst + 2. An unknown slider gives -1, which the callers drop.
    if (s == &m_release)
        return ParamId::kReleaseTimeFirst + slot;
    if (s == &m_low)
        return ParamId::kLowExpressivityFirst + slot;
    if (s == &m_high)
        return ParamId::kHighExpressivityFirst + slot;
    return -1;
}

void ExpertComp::sliderValueChanged(juce::Slider* s)
{
    if (const int id = idOf(s); id >= 0)
        m_context.send(id, (float) s->getValue());
}

void ExpertComp::sliderDragStarted(juce::Slider* s)
{
    if (const int id = idOf(s); id >= 0)
        m_context.beginGesture(id);
}

void ExpertComp::sliderDragEnded(juce::Slider* s)
{
    if (const int id = idOf(s); id >= 0)
        m_context.endGesture(id);
}

void ExpertComp::buttonClicked(juce::Button* b)
{
    const int slot = currentSlot();
    if (slot < 0)
        return;
    // The button toggles itself before this callback runs, so the state read here is already the
    // new one.
    const float value = b->getToggleState() ? 1.0f : 0.0f;
    if (b == &m_pitch_bend)
        m_context.send(ParamId::kPitchBendQualityFirst + slot, value);
    else if (b == &m_squeal)
        m_context.send(ParamId::kSquealsFirst + slot, value);
}

} // namespace OMVELA
