/*
 * Shows the current slot's instrument settings and sends the user's changes as parameters. refresh
 * copies the mirror into the controls without notifying; when the instrument code differs from
 * m_shown it calls rebuild, which replaces the mutes and materials and restarts the picture
 * animation. The timer then steps through the frames, and paint draws the latest one. While
 * m_shown is -1 there is nothing to lay out or paint.
 */
#include "Juce/InstrumentPage.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Juce/StreloPictures.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {
constexpr int kMuteRadioGroup = 3;
const char* const kFrameStems[3] = {"TROMPETTE_", "SAX_", "TROMB_"};
} // namespace

juce::String InstrumentPage::frameName(int code, int frame)
{
    // Only codes 0..2 have a stem and only frames 26..35 are accepted. Code 1 with frame 26 gives
    // "SAX_00026.png".
    if (code < 0 || code > 2 || frame < kFirstFrame || frame > kLastFrame)
        return {};
    return juce::String(kFrameStems[code]) + juce::String(frame).paddedLeft('0', 5) + ".png";
}

InstrumentPage::InstrumentPage(const EditorContext& context)
    : LiveSubPage(context, "Instrument"), m_expert(context)
{
    // The page itself lets clicks through, while its child controls still receive theirs.
    setInterceptsMouseClicks(false, true);
    addAndMakeVisible(m_mute_label);
    m_mute_label.setBorderSize({});
    m_mute_label.setFont(StreloFonts::small());
    m_mute_label.setColour(juce::Label::textColourId, COLOUR_PALETTE[19]);

    m_humanization.setTooltip("Select Humanization");
    m_humanization.setRange(0.0, 1.0, 0.01);
    m_humanization.setValue(0.0, juce::dontSendNotification);
    m_humanization.setSliderStyle(juce::Slider::LinearHorizontal);
    m_humanization.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    m_humanization.addListener(this);
    addAndMakeVisible(m_humanization);

    for (int n = 1; n <= 4; ++n)
        m_instances.addItem(juce::String(n), n);
    m_instances.setTooltip("Select Number Of Instruments");
    for (int n = 0; n < 4; ++n)
        m_attack.addItem(ARTICULATION_NAMES[n], n + 1);
    m_attack.setTooltip("Select Attack Type");
    m_material.setTooltip("Select Instrument Material");
    for (StreloComboBox* box : {&m_instances, &m_attack, &m_material}) {
        box->addListener(this);
        addAndMakeVisible(*box);
    }

    m_expert_button.setTooltip("Expert Panel");
    // The button flips its state before buttonClicked runs, so the handler reads the new state.
    m_expert_button.setClickingTogglesState(true);
    m_expert_button.setToggleState(false, juce::dontSendNotification);
    m_expert_button.addListener(this);
    addAndMakeVisible(m_expert_button);
    addAndMakeVisible(m_expert);
    m_expert.toBack(); // the expert button stays drawn over it
    m_expert.setControlsVisible(false);
    // The collapsed size; it has to match the closing rectangle in setExpertPanelVisible.
    m_expert.setBounds(215, 328, 88, 21);

    m_close.setTooltip("Close");
    m_close.addListener(this);
    addAndMakeVisible(m_close);
}

InstrumentPage::~InstrumentPage()
{
    stopTimer();
    // Passing false leaves the expert panel where it is instead of moving it to the end of its
    // animation.
    m_animator.cancelAllAnimations(false);
    m_humanization.removeListener(this);
    for (StreloComboBox* box : {&m_instances, &m_attack, &m_material})
        box->removeListener(this);
    m_expert_button.removeListener(this);
    m_close.removeListener(this);
    for (auto& b : m_mutes)
        b->removeListener(this);
}

int InstrumentPage::currentSlot() const
{
    const int slot = m_context.gui.currentSlot;
    // Callers take -1 as "no slot" and neither index the mirror nor send.
    return slot >= 0 && slot <= 3 ? slot : -1;
}

void InstrumentPage::resized()
{
    // Before the first rebuild there is nothing to place; rebuild sets m_shown and then calls
    // resized itself.
    if (m_shown == -1)
        return;
    m_mute_label.setBounds(12, 324, 65, (int) StreloFonts::kSmallHeight);
    m_humanization.setBounds(21, 296, 169, 14);
    m_material.setBounds(422, 250, 114, 17);
    m_instances.setBounds(422, 273, 114, 17);
    m_attack.setBounds(422, 296, 114, 17);
    m_expert_button.setBounds(220, 331, 60, 15);
    for (size_t i = 0; i < m_mutes.size(); ++i) {
        StreloButton& b = *m_mutes[i];
        const juce::Image& strip = b.getImage();
        // A button is half as high as its image strip. Without an image the fallback is 60 by 60,
        // which puts the buttons at x = 79, 144, 209 and so on.
        const int sw = strip.isValid() ? strip.getWidth() : 60;
        const int sh = strip.isValid() ? strip.getHeight() : 120;
        b.setBounds(79 + (int) i * (sw + 5), 339, sw, sh / 2);
    }
    const int cw = m_close.getImage().isValid() ? m_close.getImage().getWidth() : 25;
    m_close.setBounds(getWidth() - cw - 1, 20, cw, cw);
}

void InstrumentPage::rebuild(int code)
{
    m_shown = code;
    // Starts the animation over. Ten frames at 38 ms take about 380 ms; for codes above 2 the
    // first tick stops the timer.
    m_frame = kFirstFrame;
    startTimer(kFrameIntervalMs);
    for (auto& b : m_mutes) {
        // The old buttons are detached from listener and parent before clear destroys them.
        b->removeListener(this);
        removeChildComponent(b.get());
    }
    m_mutes.clear();
    const bool sax = code == 1;
    const bool known = code >= 0 && code <= 2;
    m_mute_label.setText(!known ? "" : sax ? "Mouthpiece" : "Mute", juce::dontSendNotification);
    m_expert_button.setVisible(sax);
    m_expert_button.setEnabled(sax);
    m_expert.setVisible(sax);
    m_expert.setEnabled(sax);
    // Codes without a model of ours (3..6) have no mutes and no materials.
    const int count = !known ? 0 : sax ? (int) MOUTHPIECE_NAMES_COUNT : (int) MUTE_NAMES_COUNT;
    for (int i = 0; i < count; ++i) {
        const char* name = sax ? MOUTHPIECE_NAMES[i] : MUTE_NAMES[i];
        auto b = std::make_unique<StreloButton>(name, sax ? 15 + i : 17 + i);
        b->setTooltip(name);
        b->setClickingTogglesState(true);
        // The shared group id lets only one mute be on at a time.
        b->setRadioGroupId(kMuteRadioGroup);
        b->addListener(this);
        addAndMakeVisible(*b);
        m_mutes.push_back(std::move(b));
    }
    // A starting state only; refresh goes on to set the mute held in the mirror.
    if (!m_mutes.empty())
        m_mutes.front()->setToggleState(true, juce::dontSendNotification);
    m_material.clear(juce::dontSendNotification);
    // The name table holds 15 materials per code in a row, so code 2 starts at index 30. Item ids
    // are the material + 1.
    if (known)
        for (int i = 0; i < 15; ++i)
            m_material.addItem(SOUND_PRESET_NAMES[15 * code + i], i + 1);
    // The frames of a code are fetched once and kept for the life of the page, so later changes of
    // instrument reuse them.
    if (known && m_frames[(size_t) code].empty())
        for (int f = kFirstFrame; f <= kLastFrame; ++f)
            m_frames[(size_t) code].push_back(sharedPngResource(frameName(code, f)));
    // The new mute buttons have no bounds yet.
    resized();
}

void InstrumentPage::refresh()
{
    if (!isVisible()) {
        m_shown = -1; // shown again, the picture comes into view again
        return;
    }
    const int slot = currentSlot();
    if (slot < 0)
        return;
    const GuiSlotRecord& r = m_context.gui.slots[slot];
    m_humanization.setValue(r.humanization, juce::dontSendNotification);
    m_instances.setSelectedId(r.effectInstances, juce::dontSendNotification);
    m_attack.setSelectedId(r.attackEnvelope + 1, juce::dontSendNotification);
    m_expert.refresh();
    const int code = r.instrumentType;
    // An empty slot (code -1) leaves the previous instrument's parts in place. Material and mute
    // are selected after this point because rebuild replaces their controls.
    if (code != m_shown && code != -1)
        rebuild(code);
    m_material.setSelectedId(r.material + 1, juce::dontSendNotification);
    const int kind = r.muteKind;
    // A kind with no button of its own switches all of them off.
    if (kind >= 0 && kind < (int) m_mutes.size())
        m_mutes[(size_t) kind]->setToggleState(true, juce::dontSendNotification);
    else
        for (auto& b : m_mutes)
            b->setToggleState(false, juce::dontSendNotification);
}

void InstrumentPage::setExpertPanelVisible(bool show)
{
    // The controls switch at once while the frame is still moving. Both rectangles share their top
    // left corner, so the panel grows to the right and downwards, opening in 250 ms and closing in
    // 500.
    m_expert.setControlsVisible(show);
    m_animator.animateComponent(&m_expert, show ? juce::Rectangle<int>(215, 328, 321, 74) : juce::Rectangle<int>(215, 328, 88, 21),
                                1.0f, show ? 250 : 500, false, 1.0, 1.0);
}

void InstrumentPage::timerCallback()
{
    // Ends the animation for codes without frames, and also when stepAnimation is called after the
    // last frame.
    if (m_shown < 0 || m_shown > 2 || m_frame > kLastFrame) {
        stopTimer();
        return;
    }
    const auto& frames = m_frames[(size_t) m_shown];
    // Frame 26 is index 0 and frame 35 is index 9.
    const int index = m_frame - kFirstFrame;
    if (index >= 0 && (size_t) index < frames.size())
        m_picture = frames[(size_t) index];
    if (m_picture.isValid())
        repaint(0, 20, m_picture.getWidth(), m_picture.getHeight());
    // After frame 35 the counter stands at 36 and the timer stops; m_picture keeps the last frame
    // for paint.
    if (++m_frame > kLastFrame)
        stopTimer();
}

void InstrumentPage::paint(juce::Graphics& g)
{
    if (m_shown < 0)
        return;
    // m_picture still holds the last trumpet, saxophone or trombone frame when a code above 2 is
    // shown, hence the test on m_shown.
    if (m_picture.isValid() && m_shown <= 2)
        g.drawImageAt(m_picture, 0, 20);
    // Light on the dark page background.
    g.setColour(COLOUR_PALETTE[18]);
    g.setFont(StreloFonts::small());
    // A saxophone gets a single rule beside its caption; trumpet and trombone have their mutes
    // divided under "Static" and "Dynamic".
    if (m_shown == 1) {
        g.drawLine(82.0f, 327.0f, 200.0f, 327.0f);
    } else if (m_shown == 0 || m_shown == 2) {
        g.drawLine(150.0f, 327.0f, 218.0f, 327.0f);
        g.drawText("Static", 224, 324, 50, 8, juce::Justification::centredLeft, false);
        g.drawLine(260.0f, 327.0f, 328.0f, 327.0f);
        g.drawLine(345.0f, 327.0f, 375.0f, 327.0f);
        g.drawText("Dynamic", 380, 324, 50, 8, juce::Justification::centredLeft, false);
        g.drawLine(428.0f, 327.0f, 458.0f, 327.0f);
    }
    g.setColour(COLOUR_PALETTE[17]);
    g.fillRoundedRectangle(11.0f, 25.0f, 120.0f, 16.0f, 8.0f);
    g.setColour(BASE_COLOURS[2]);
    g.setFont(StreloFonts::regular(13.0f));
    g.drawText("INSTRUMENT", 11, 27, 120, 13, juce::Justification::centred, false);
}

void InstrumentPage::sliderValueChanged(juce::Slider* s)
{
    const int slot = currentSlot();
    if (s == &m_humanization && slot >= 0)
        m_context.send(ParamId::kHumanizationFirst + slot, (float) s->getValue());
}

void InstrumentPage::sliderDragStarted(juce::Slider* s)
{
    // Opens the gesture on the same id that sliderValueChanged sends to; sliderDragEnded closes
    // it.
    if (const int slot = currentSlot(); s == &m_humanization && slot >= 0)
        m_context.beginGesture(ParamId::kHumanizationFirst + slot);
}

void InstrumentPage::sliderDragEnded(juce::Slider* s)
{
    if (const int slot = currentSlot(); s == &m_humanization && slot >= 0)
        m_context.endGesture(ParamId::kHumanizationFirst + slot);
}

void InstrumentPage::comboBoxChanged(juce::ComboBox* box)
{
    const int slot = currentSlot();
    const int id = box->getSelectedId();
    if (slot < 0 || id <= 0)
        return;
    // The number of instruments is the item id itself (1..4); attack and material count from 0, so
    // their ids are lowered by one.
    if (box == &m_instances)
        m_context.send(ParamId::kEffectInstancesFirst + slot, (float) id);
    else if (box == &m_attack)
        m_context.send(ParamId::kAttackEnvelopeFirst + slot, (float) (id - 1));
    else if (box == &m_material)
        m_context.send(ParamId::kMaterialFirst + slot, (float) (id - 1));
}

void InstrumentPage::buttonClicked(juce::Button* b)
{
    if (b == &m_close) {
        m_context.gui.pageIndex = 0;
        m_context.pageChanged();
        return;
    }
    if (b == &m_expert_button) {
        setExpertPanelVisible(m_expert_button.getToggleState());
        return;
    }
    const int slot = currentSlot();
    // In a radio group the button being switched off can report a click too; the toggle test lets
    // only the one now on send its index.
    for (size_t i = 0; i < m_mutes.size(); ++i)
        if (b == m_mutes[i].get() && slot >= 0 && b->getToggleState())
            m_context.send(ParamId::kMuteKindFirst + slot, (float) i);
}

} // namespace OMVELA
