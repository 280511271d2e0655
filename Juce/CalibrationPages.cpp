/*
 * Builds a page of equalizer controls for four filters, once for the first slot's equalizer and
 * once for the master one. A value is addressed by its offset from the page's first value id: 0
 * general gain, 1 parallel switch, 2 to 5 the KF switches, then four per filter (type, gain, freq,
 * Q). State flows in through refresh or updateFromParameter, which both end in show, and show sets
 * controls without notifying. User actions flow out through the listener callbacks, which turn the
 * control back into its offset and send the id.
 */
#include "Juce/CalibrationPages.h"

#include <cmath>

#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

constexpr int kFilterY[4] = {10, 100, 190, 280};
const char* const kTypeNames[5] = {"Bypass", "BP", "LP", "HP", "BR"};
const char* const kFilterValueNames[4] = {"TYPE", "GAIN", "FREQ", "Q"};
constexpr int kPresetCount = 15;

juce::String filterName(int filter, int j)
{
    // The result serves as caption and as slider name: filter 2 with j 3 gives FILTER2_Q.
    return "FILTER" + juce::String(filter) + "_" + kFilterValueNames[j];
}

juce::Rectangle<int> frameOr(const StreloButton& b, int w, int h)
{
    // A button that reports no frame size gets the fallback w x h, so it never ends up with empty
    // bounds. Callers use only the size and place the result with withPosition.
    const auto f = b.frameSize();
    return f.isEmpty() ? juce::Rectangle<int>(w, h) : f;
}

} // namespace

EqualizerCalibrationPage::EqualizerCalibrationPage(const EditorContext& context, const juce::String& name, Ids ids)
    : LiveSubPage(context, name), m_ids(ids)
{
    setInterceptsMouseClicks(true, true);
    // Must come before the captions are made, because addCaption copies this colour into each
    // label through findColour.
    setColour(juce::Label::textColourId, juce::Colour(0xfff5f5dc));
    // Captions: the parallel flag, the four KF flags, the general gain, then
    // the sixteen filter values in id order.
    const auto addCaption = [this](int index, const juce::String& text) {
        m_captions[(size_t) index] = std::make_unique<juce::Label>(juce::String(), text);
        m_captions[(size_t) index]->setColour(juce::Label::textColourId, findColour(juce::Label::textColourId));
        addAndMakeVisible(*m_captions[(size_t) index]);
    };
    addCaption(0, "Serial (1+2+3+4)(off) \nParallel (1+2)||(3+4)(on)");
    for (int n = 1; n <= kFilterCount; ++n)
        addCaption(n, "Filter " + juce::String(n) + " KF");
    addCaption(5, "GENERAL_GAIN");
    for (int n = 1; n <= kFilterCount; ++n)
        for (int j = 0; j < 4; ++j)
            addCaption(6 + 4 * (n - 1) + j, filterName(n, j));

    const auto makeSlider = [this](size_t index, const juce::String& sliderName) {
        auto slider = std::make_unique<StreloBubbleSlider>(sliderName, true, true);
        slider->setRange(0.0, 1.0, 0.01);
        slider->setValue(0.0, juce::dontSendNotification);
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
        slider->addListener(this);
        addAndMakeVisible(*slider);
        m_sliders[index] = std::move(slider);
    };
    makeSlider(0, "GENERAL_GAIN");
    for (int n = 1; n <= kFilterCount; ++n) {
        for (int k = 0; k < kTypeCount; ++k) {
            auto b = std::make_unique<StreloButton>(kTypeNames[k], 6);
            b->setClickingTogglesState(true);
            b->setTooltip(kTypeNames[k]);
            // One group per filter, 23 to 26. All the type buttons share this page as parent, so a
            // common id would let a choice in one filter switch off the type of another. Within a
            // group, a click on the button that is already on leaves it on.
            b->setRadioGroupId(22 + n);
            b->addListener(this);
            addAndMakeVisible(*b);
            m_types[(size_t) n - 1][(size_t) k] = std::move(b);
        }
        for (int w = 0; w < 3; ++w)
            makeSlider((size_t) (1 + 3 * (n - 1) + w), filterName(n, w + 1));
    }
    m_parallel.setClickingTogglesState(true);
    m_parallel.addListener(this);
    addAndMakeVisible(m_parallel);
    for (int n = 1; n <= kFilterCount; ++n) {
        auto b = std::make_unique<StreloButton>("Filter " + juce::String(n) + " KF", 6);
        b->setClickingTogglesState(true);
        b->addListener(this);
        addAndMakeVisible(*b);
        m_key_follow[(size_t) n - 1] = std::move(b);
    }
    m_preset.addListener(this);
    addAndMakeVisible(m_preset);
    m_save.addListener(this);
    addAndMakeVisible(m_save);
}

EqualizerCalibrationPage::~EqualizerCalibrationPage()
{
    for (auto& s : m_sliders)
        s->removeListener(this);
    for (auto& row : m_types)
        for (auto& b : row)
            b->removeListener(this);
    for (auto& b : m_key_follow)
        b->removeListener(this);
    m_parallel.removeListener(this);
    m_preset.removeListener(this);
    m_save.removeListener(this);
}

void EqualizerCalibrationPage::resized()
{
    m_preset.setBounds(10, 10, 114, 17);
    m_captions[5]->setBounds(10, 30, 100, 14);
    m_sliders[0]->setBounds(110, 30, 94, 14);
    m_captions[0]->setBounds(10, 60, 190, 32);
    const auto bullet = frameOr(m_parallel, 21, 21);
    m_parallel.setBounds(bullet.withPosition(110, 90));
    for (int n = 1; n <= kFilterCount; ++n) {
        const int y = kFilterY[n - 1];
        // Index of the filter's TYPE caption, the same arithmetic as in the constructor: 6 for
        // filter 1, 10 for filter 2. Its gain, freq and Q captions follow directly.
        const int first = 6 + 4 * (n - 1);
        m_captions[(size_t) first]->setBounds(210, y, 100, 14);
        // The width of the second button sets the spacing for the whole row. With the 21 pixel
        // fallback the buttons start at x 310, 334, 358 and so on.
        const int w = frameOr(typeButton(n, 1), 21, 21).getWidth();
        for (int k = 0; k < kTypeCount; ++k)
            typeButton(n, k).setBounds(frameOr(typeButton(n, k), 21, 21).withPosition(310 + k * (w + 3), y));
        for (int j = 0; j < 3; ++j) {
            m_captions[(size_t) first + 1 + (size_t) j]->setBounds(210, y + 20 * (j + 1), 100, 14);
            filterSlider(n, j).setBounds(310, y + 20 * (j + 1), 94, 14);
        }
        m_captions[(size_t) n]->setBounds(420, y, 100, 14);
        keyFollowSwitch(n).setBounds(frameOr(keyFollowSwitch(n), 21, 21).withPosition(520, y));
    }
    // Placed from the bottom right corner, so unlike the other controls it moves with the page
    // size.
    m_save.setBounds(frameOr(m_save, 26, 26).withPosition(getWidth() - 50, getHeight() - 50));
}

void EqualizerCalibrationPage::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff808080));
}

// ---------------------------------------------------------------- showing

void EqualizerCalibrationPage::refresh()
{
    if (!isVisible()) {
        m_shown_instrument = -1;
        return;
    }
    const int code = m_context.gui.slots[0].instrumentType;
    m_shown_instrument = code;
    if (code == -1)
        return; // an empty first slot: nothing is shown anew
    // Clearing and selecting are silent, otherwise filling the list would reach comboBoxChanged
    // and send a preset the user did not pick.
    m_preset.clear(juce::dontSendNotification);
    // Only the three voices have material names (row 3 holds the master presets).
    const int row = presetRow();
    // The names lie in rows of 15: row 2 with i 4 reads entry 34 and gets item id 5. Any row
    // outside 0 to 3 leaves the list empty, and then no index passes the check below either.
    if (row >= 0 && row <= 3)
        for (int i = 0; i < kPresetCount; ++i)
            m_preset.addItem(SOUND_PRESET_NAMES[kPresetCount * row + i], i + 1);
    const int index = shownPresetIndex();
    if (index >= 0 && index < m_preset.getNumItems())
        m_preset.setSelectedItemIndex(index, juce::dontSendNotification);
    const GuiEqualizerBlock& eq = block();
    for (int offset = 0; offset < kValueCount; ++offset)
        show(offset, eq.value(offset));
}

void EqualizerCalibrationPage::updateFromParameter(int id, float value)
{
    // Ids outside this page's block give an offset out of range and are ignored. A hidden page
    // ignores its own too.
    const int offset = id - m_ids.firstValue;
    if (!isVisible() || offset < 0 || offset >= kValueCount)
        return;
    show(offset, value);
}

StreloBubbleSlider* EqualizerCalibrationPage::sliderOf(int offset)
{
    if (offset == 0)
        return m_sliders[0].get();
    // Null for the switches and for the types, which sit at 6, 10, 14 and 18. Otherwise the offset
    // splits into filter and slider: 12 gives filter 2 and remainder 2, so slider 1, its freq.
    if (offset < 6 || offset >= kValueCount || (offset - 6) % 4 == 0)
        return nullptr;
    const int n = (offset - 6) / 4 + 1;
    return &filterSlider(n, (offset - 6) % 4 - 1);
}

void EqualizerCalibrationPage::show(int offset, float value)
{
    if (StreloBubbleSlider* slider = sliderOf(offset)) {
        // A value that is not a number leaves the slider where it is.
        if (std::isfinite(value))
            slider->setValue(juce::jlimit(0.0, 1.0, (double) value), juce::dontSendNotification);
        return;
    }
    if (offset == 1 || (offset >= 2 && offset <= 5)) {
        // Offset 4 is the switch of filter 3, the inverse of the B + 1 + n sent by buttonClicked.
        StreloButton& b = offset == 1 ? m_parallel : keyFollowSwitch(offset - 1);
        b.setToggleState(value != 0.0f, juce::dontSendNotification); // a NaN counts as on
        return;
    }
    // A type: 0.2 x k for button k; anything else (a NaN too) changes nothing.
    const float k = value * 5.0f;
    if (!(k > -1.0f && k < 5.0f))
        return;
    // The cast drops the fraction, so 0.5 becomes 2.5 and picks button 2, while a value just below
    // zero picks button 0. Turning one button on turns off the rest of its group, silently as
    // well.
    typeButton((offset - 6) / 4 + 1, (int) k).setToggleState(true, juce::dontSendNotification);
}

// ------------------------------------------------------------ user actions

void EqualizerCalibrationPage::buttonClicked(juce::Button* b)
{
    const int B = m_ids.firstValue;
    if (b == &m_save) {
        m_context.send(m_ids.save, 1.0f);
        return;
    }
    if (b == &m_parallel) {
        m_context.send(B + 1, m_parallel.getToggleState() ? 1.0f : 0.0f);
        return;
    }
    for (int n = 1; n <= kFilterCount; ++n) {
        if (b == &keyFollowSwitch(n)) {
            m_context.send(B + 1 + n, b->getToggleState() ? 1.0f : 0.0f);
            return;
        }
        for (int k = 0; k < kTypeCount; ++k)
            if (b == &typeButton(n, k)) {
                // The button its row turned off tells its listener too: only the one on counts.
                if (b->getToggleState())
                    m_context.send(B + 6 + 4 * (n - 1), 0.2f * (float) k);
                return;
            }
    }
}

void EqualizerCalibrationPage::sliderValueChanged(juce::Slider* slider)
{
    const int B = m_ids.firstValue;
    // Finds the offset by asking sliderOf for each one, so the numbering lives in one place.
    // Offsets without a slider return null and cannot match.
    for (int offset = 0; offset < kValueCount; ++offset)
        if (sliderOf(offset) == slider) {
            m_context.send(B + offset, (float) slider->getValue());
            return;
        }
}

void EqualizerCalibrationPage::comboBoxChanged(juce::ComboBox*)
{
    const int id = m_preset.getSelectedId();
    // Item ids start at 1 because a combo box reports 0 when nothing is selected, which is dropped
    // here. The third entry sends 2.
    if (id >= 1 && id <= kPresetCount)
        m_context.send(m_ids.preset, (float) (id - 1));
}

// ------------------------------------------------------------------ twins

CalibrationPage::CalibrationPage(const EditorContext& context)
    : EqualizerCalibrationPage(context, "Calibration", {626, 625, 616})
{
}

int CalibrationPage::presetRow() const
{
    // The materials of the first slot's instrument; codes without a voice
    // model have none (and must not read into the master presets' row).
    const int code = m_context.gui.slots[0].instrumentType;
    // With -1 refresh adds no names, so the preset list stays empty for such an instrument.
    return code >= 0 && code <= 2 ? code : -1;
}

int CalibrationPage::shownPresetIndex() const
{
    return m_context.gui.slots[0].material;
}

const GuiEqualizerBlock& CalibrationPage::block() const
{
    return m_context.gui.slotEqualizer;
}

MasterEqCalibrationPage::MasterEqCalibrationPage(const EditorContext& context)
    : EqualizerCalibrationPage(context, "Master Eq Calibration", {650, 649, 617})
{
}

int MasterEqCalibrationPage::shownPresetIndex() const
{
    return m_context.gui.masterEqType;
}

const GuiEqualizerBlock& MasterEqCalibrationPage::block() const
{
    return m_context.gui.masterEqualizer;
}

} // namespace OMVELA
