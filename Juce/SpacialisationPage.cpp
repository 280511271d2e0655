/*
 * Presents the current slot's room settings, the four volumes, the master controls and the stage,
 * and turns what the user does with them into parameter changes. Values come in from the GUI-state
 * mirror through refresh(), or one at a time through updateFromParameter(); both set the controls
 * without notification, so nothing is echoed back. User input runs the other way through the
 * listener callbacks, where idOf() turns a slider into the id passed to the editor context. The
 * room controls follow the current slot, while the volumes and master controls do not depend on
 * it. Both ways in do nothing while the page is hidden.
 */
#include "Juce/SpacialisationPage.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

constexpr int kFirstEqName = 45; // the master equaliser's names in the preset name table

// Gives a bar the 0..1 range in steps of 0.01 and a start value of 0. The range comes first
// because JUCE limits a value to the range in force when it is set.
void setUpBar(StreloBarSlider& s)
{
    s.setRange(0.0, 1.0, 0.01);
    s.setValue(0.0, juce::dontSendNotification);
    s.setSliderStyle(juce::Slider::LinearVertical);
    s.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
}

} // namespace

SpacialisationPage::SpacialisationPage(const EditorContext& context)
    : LiveSubPage(context, "Spacialisation"), m_stage(context),
      m_colour("Colour", {}, -2), m_size("Size", {}, -2), m_master("Master Volume", {}, -3)
{
    // The page's own surface lets clicks pass to what lies behind it; the child controls still
    // receive theirs.
    setInterceptsMouseClicks(false, true);
    // A slot's palette family: its instrument's, the greys for the codes
    // without a family of their own and for an empty slot.
    const auto instrumentOf = [&context](int slot) {
        // The slot is checked before it indexes the array, and -1 then falls through to the grey
        // family. The context is captured by reference, so it must outlive every call of this
        // function.
        const int type = slot >= 0 && slot <= 3 ? (int) context.gui.slots[slot].instrumentType : -1;
        return type >= 0 && type < palette::kFamilies ? type : palette::kGreyFamily;
    };
    for (int s = 0; s < 4; ++s)
        m_volumes[(size_t) s] =
            std::make_unique<StreloBarSlider>("Volume " + juce::String(s + 1), instrumentOf, s);

    // The lamp and the switch stand for one on/off value. Each toggles itself when clicked, and
    // buttonClicked() then copies the new state to the other. The initial state is set before the
    // listener is added.
    for (StreloButton* b : {&m_led, &m_switch}) {
        b->setTooltip("Ambience Switch");
        b->setClickingTogglesState(true);
        b->setToggleState(true, juce::dontSendNotification);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    m_colour.setTooltip("Room Colour");
    m_size.setTooltip("Room Size");
    for (int s = 0; s < 4; ++s)
        m_volumes[(size_t) s]->setTooltip("Instrument " + juce::String(s + 1) + " Volume");
    m_master.setTooltip("Master Volume");
    for (StreloBarSlider* s : {&m_colour, &m_size, m_volumes[0].get(), m_volumes[1].get(), m_volumes[2].get(),
                               m_volumes[3].get(), &m_master}) {
        setUpBar(*s);
        s->addListener(this);
        addAndMakeVisible(*s);
    }
    addAndMakeVisible(m_stage);
    // JUCE keeps item id 0 for "nothing selected", so ids run one above the type: type 0 has name
    // 45 and id 1, type 14 has name 59 and id 15. comboBoxChanged() and refresh() undo and redo
    // this shift.
    for (int t = 0; t < kEqTypes; ++t)
        m_eq.addItem(SOUND_PRESET_NAMES[kFirstEqName + t], t + 1);
    m_eq.setTooltip("Select Master EQ Type");
    m_eq.addListener(this);
    addAndMakeVisible(m_eq);
    m_close.setTooltip("Close");
    m_close.addListener(this);
    addAndMakeVisible(m_close);
}

SpacialisationPage::~SpacialisationPage()
{
    for (StreloButton* b : {&m_led, &m_switch, &m_close})
        b->removeListener(this);
    for (StreloBarSlider* s : {&m_colour, &m_size, m_volumes[0].get(), m_volumes[1].get(), m_volumes[2].get(),
                               m_volumes[3].get(), &m_master})
        s->removeListener(this);
    m_eq.removeListener(this);
}

// Gives the mirror's slot, or -1 when it lies outside 0..3, so that callers never index the slot
// array with a bad number.
int SpacialisationPage::currentSlot() const
{
    const int slot = m_context.gui.currentSlot;
    return slot >= 0 && slot <= 3 ? slot : -1;
}

void SpacialisationPage::resized()
{
    // Without a frame picture the lamp falls back to 25 by 26 pixels, so it still has an area to
    // click.
    const auto led = m_led.frameSize().isEmpty() ? juce::Rectangle<int>(25, 26) : m_led.frameSize();
    m_led.setBounds(45, 87, led.getWidth(), led.getHeight());
    m_switch.setBounds(33, 68, 46, 14);
    m_colour.setBounds(179, 68, 17, 46);
    m_size.setBounds(125, 68, 17, 46);
    // The bars stand 54 pixels apart, at x = 240, 294, 348 and 402.
    for (int k = 0; k < 4; ++k)
        m_volumes[(size_t) k]->setBounds(240 + 54 * k, 68, 17, 46);
    m_master.setBounds(476, 68, 17, 46);
    m_stage.setBounds(11, 133, 522, 243);
    m_eq.setBounds(420, 383, 114, 17);
    // The button is a square as wide as its picture and ends one pixel before the page's right
    // edge: with the fallback width of 25 it starts at getWidth() - 26.
    const int cw = m_close.getImage().isValid() ? m_close.getImage().getWidth() : 25;
    m_close.setBounds(getWidth() - cw - 1, 20, cw, cw);
}

void SpacialisationPage::paint(juce::Graphics& g)
{
    g.setColour(COLOUR_PALETTE[17]);
    g.fillRoundedRectangle(10.0f, 20.0f, 120.0f, 16.0f, 8.0f);
    g.setColour(BASE_COLOURS[2]);
    g.setFont(StreloFonts::regular(13.0f));
    g.drawText("SPACIALIZATION", 10, 22, 120, 13, juce::Justification::centred, false);
    // Light on the dark page background.
    g.setColour(COLOUR_PALETTE[19]);
    g.setFont(StreloFonts::small());
    g.drawText("Master Eq.:", 350, 383, 100, 17, juce::Justification::centredLeft, false);
}

void SpacialisationPage::refresh()
{
    // Changes that arrive while the page is hidden are dropped here and in updateFromParameter(),
    // so the page has to be refreshed after it becomes visible.
    if (!isVisible())
        return;
    const GuiState& gui = m_context.gui;
    // Without a valid current slot the room controls keep the values they last showed; the volumes
    // and master controls below are still updated.
    if (const int slot = currentSlot(); slot >= 0) {
        const GuiSlotRecord& r = gui.slots[slot];
        m_led.setToggleState(r.roomSwitch, juce::dontSendNotification);
        m_switch.setToggleState(r.roomSwitch, juce::dontSendNotification);
        m_colour.setValue(r.roomColour, juce::dontSendNotification);
        m_size.setValue(r.roomSize, juce::dontSendNotification);
    }
    for (int s = 0; s < 4; ++s)
        m_volumes[(size_t) s]->setValue(gui.slots[s].parameter(ParamId::kVolume), juce::dontSendNotification);
    m_master.setValue(gui.masterVolume, juce::dontSendNotification);
    // A type outside the list shows no item; nothing is sent back.
    const int type = gui.masterEqType;
    m_eq.setSelectedId(type >= 0 && type < kEqTypes ? type + 1 : 0, juce::dontSendNotification);
    // The stage keeps no copy of the positions; drawing it again makes it read the mirror.
    m_stage.repaint();
}

void SpacialisationPage::updateFromParameter(int id, float value)
{
    if (!isVisible())
        return;
    // The four volume ids follow one another and the index is taken as id - 32, so this relies on
    // slot 0 having id 32: id 34 moves m_volumes[2]. The stage is told as well, because a marker's
    // brightness shows its slot's volume.
    if (id >= ParamId::instrument(ParamId::kVolume, 0) && id <= ParamId::instrument(ParamId::kVolume, 3)) {
        m_volumes[(size_t) (id - 32)]->setValue(value, juce::dontSendNotification);
        m_stage.updateFromParameter(id, value);
    } else if (id == ParamId::kMasterVolume) {
        m_master.setValue(value, juce::dontSendNotification);
    } else if (id == ParamId::kRoomSize) {
        m_size.setValue(value, juce::dontSendNotification);
    } else if (id == ParamId::kRoomColour) {
        m_colour.setValue(value, juce::dontSendNotification);
    } else if (id == ParamId::kRoomSwitch) {
        m_led.setToggleState(value != 0.0f, juce::dontSendNotification);
        m_switch.setToggleState(value != 0.0f, juce::dontSendNotification);
    } else if (id >= ParamId::kPositionsFirst && id <= ParamId::kPositionsLast) {
        m_stage.updateFromParameter(id, value);
    }
}

// The reverse of the id tests in updateFromParameter(). A slider that is not one of the page's
// bars gives -1, which the three slider callbacks take as "send nothing".
int SpacialisationPage::idOf(juce::Slider* s) const
{
    if (s == &m_size)
        return ParamId::kRoomSize;
    if (s == &m_colour)
        return ParamId::kRoomColour;
    if (s == &m_master)
        return ParamId::kMasterVolume;
    for (int k = 0; k < 4; ++k)
        if (s == m_volumes[(size_t) k].get())
            return ParamId::instrument(ParamId::kVolume, k);
    return -1;
}

void SpacialisationPage::sliderValueChanged(juce::Slider* s)
{
    if (const int id = idOf(s); id >= 0)
        m_context.send(id, (float) s->getValue());
}

// Together with sliderDragEnded() this brackets the values sent during a drag, so one drag counts
// as one gesture on that parameter.
void SpacialisationPage::sliderDragStarted(juce::Slider* s)
{
    if (const int id = idOf(s); id >= 0)
        m_context.beginGesture(id);
}

void SpacialisationPage::sliderDragEnded(juce::Slider* s)
{
    if (const int id = idOf(s); id >= 0)
        m_context.endGesture(id);
}

void SpacialisationPage::comboBoxChanged(juce::ComboBox* box)
{
    const int id = box->getSelectedId();
    // Id 0, an empty selection, is ignored; otherwise the shift made when the list was filled is
    // taken back, so id 1 sends type 0.
    if (box == &m_eq && id >= 1 && id <= kEqTypes)
        m_context.send(ParamId::kMasterEqType, (float) (id - 1));
}

void SpacialisationPage::buttonClicked(juce::Button* b)
{
    if (b == &m_close) {
        // The index is written before the callback, which has the editor compare it with the page
        // it is showing.
        m_context.gui.pageIndex = 0;
        m_context.pageChanged();
        return;
    }
    if (b == &m_led || b == &m_switch) {
        // The clicked button has already toggled itself, so its state is the new one. Both buttons
        // are set silently, and the parameter is sent once.
        const bool on = b->getToggleState();
        m_led.setToggleState(on, juce::dontSendNotification);
        m_switch.setToggleState(on, juce::dontSendNotification);
        m_context.send(ParamId::kRoomSwitch, on ? 1.0f : 0.0f);
    }
}

} // namespace OMVELA
