/*
 * Builds and drives a panel of EWI settings from two constant tables, whose row order is also the
 * order of m_sliders and m_boxes. A control the user moves sends a parameter write and then a bank
 * request through the exchange. Values travel back through updateFromProcessor(), which sets the
 * controls without notification so that nothing is written in return. Detection runs before the
 * dialog is shown and leaves its result in m_connected, which governs page changes, slider writes
 * and the enabling done by a refresh.
 */
#include "standalone/EWISetupWindow.h"

#include <cstdio>

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "standalone/EwiExchange.h"
#include "standalone/MidiPorts.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

struct SliderRow {
    const char* label;
    int maximum;
    int index; // bank 0
    const char* tooltip;
    int y;
};
constexpr SliderRow kSliderRows[EWISetupWindow::kSliders] = {
    {"Breath Gain", 127, 0, "EWI breath gain", 50},   {"Bite Gain", 127, 1, "EWI bite gain", 70},
    {"Bite AC Gain", 127, 2, "EWI bite AC gain", 90}, {"Pitch Bend Gain", 127, 3, "EWI pitch bend gain", 110},
    {"Key Delay", 15, 4, "EWI key delay", 130},
};

// Two numberings meet in a row: index is the parameter number written to bank 2, value the
// position in the exchange's value list. They differ: Velocity is written as index 3 but read as
// value 8.
struct BoxRow {
    const char* name;
    int page;
    int index; // bank 2
    const char* tooltip;
    int y;
    int value; // the exchange's value it shows
    const char* label; // drawn beside it
};
constexpr BoxRow kBoxRows[EWISetupWindow::kBoxes] = {
    {"Midi Channel", 1, 0, "Select Midi Channel", 50, 5, "Midi Channel"},
    {"Transpose", 1, 2, "Select Transpose Amount", 70, 7, "Transpose"},
    {"Fingering", 1, 1, "Select Fingering Configuration", 90, 6, "Fingering"},
    {"Breath CC1", 2, 4, "Select Breath CC1", 40, 9, "Breath CC1"},
    {"Breath CC2", 2, 5, "Select Breath CC2", 60, 10, "Breath CC2"},
    {"Bite CC1", 2, 7, "Select Bite CC1", 80, 11, "Bite CC1"},
    {"Bite CC2", 2, 8, "Select Bite CC2", 100, 12, "Bite CC2"},
    {"Velocity", 2, 3, "Select Velocity CC", 120, 8, "Velocity CC"},
    {"Pitch Bend Up Control", 2, 9, "Select Pitch Bend Up CC", 140, 13, "Pitch Bend Up CC"},
    {"Pitch Bend Down Control", 2, 10, "Select Pitch Bend Down CC", 160, 14, "Pitch Bend Down CC"},
};
// Unscoped so that the names can index m_boxes directly; the order must follow kBoxRows. Transpose
// stands before Fingering here, although their parameter indexes are 2 and 1.
enum Box { Channel, Transpose, Fingering, BreathCC1, BreathCC2, BiteCC1, BiteCC2, Velocity, BendUp, BendDown };
constexpr int kControllerBoxes[] = {BreathCC1, BreathCC2, BiteCC1, BiteCC2, BendUp, BendDown};

constexpr const char* kPageNames[3] = {"Setup Controls", "Performance Controls", "Controller Configuration"};
constexpr int kPageBounds[3][2] = {{15, 90}, {115, 105}, {230, 115}}; // x, width

} // namespace

EWISetupWindow::EWISetupWindow(EwiExchange& exchange, MidiPorts* ports, StreloDialogWindow* hostDialog,
                               const juce::String&)
    : m_exchange(exchange), m_ports(ports), m_dialog(hostDialog)
{
    // Holds only as long as paint() fills the whole area, which its fillAll() does.
    setOpaque(true);
    addAndMakeVisible(m_cancel);
    m_cancel.addListener(this);

    for (int p = 0; p < 3; ++p) {
        auto button = std::make_unique<StreloButton>(kPageNames[p], 54);
        button->setButtonText(kPageNames[p]);
        button->setTooltip(kPageNames[p]);
        button->setRadioGroupId(11);
        button->setClickingTogglesState(true);
        button->setAlwaysOnTop(true);
        button->addListener(this);
        addAndMakeVisible(*button);
        m_page_buttons[static_cast<std::size_t>(p)] = std::move(button);
    }
    m_page_buttons[0]->setToggleState(true, juce::dontSendNotification);

    for (int i = 0; i < kSliders; ++i) {
        const SliderRow& row = kSliderRows[i];
        auto slider = std::make_unique<StreloBubbleSlider>(row.label, true, true);
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 80, 20);
        slider->setRange(0.0, row.maximum, 1.0);
        slider->setValue(0.0, juce::dontSendNotification);
        // Each notification sends a write and a bank request, so a drag must report once, at its
        // end, and not at every step.
        slider->setChangeNotificationOnlyOnRelease(true);
        slider->setTooltip(row.tooltip);
        slider->addListener(this);
        // Added without being made visible; showPage() decides what is seen.
        addChildComponent(*slider);
        m_sliders[static_cast<std::size_t>(i)] = std::move(slider);
    }
    for (int i = 0; i < kBoxes; ++i) {
        auto box = std::make_unique<StreloComboBox>(kBoxRows[i].name, 2);
        box->setTooltip(kBoxRows[i].tooltip);
        box->addListener(this);
        addChildComponent(*box);
        m_boxes[static_cast<std::size_t>(i)] = std::move(box);
    }

    // Item ids are the parameter value plus one, because JUCE keeps id 0 for "nothing selected".
    // Ch.1 has id 1 and is sent as 0.
    for (int ch = 1; ch <= 16; ++ch)
        m_boxes[Channel]->addItem("Ch." + juce::String(ch), ch);
    int id = 1;
    for (const char* fingering : {"EWI", "Sax", "EVI", "EVI with reversed rollers"})
        m_boxes[Fingering]->addItem(fingering, id++);
    // Id 1 is sent as 0, "off". The controllers follow with id k + 2: CC_NAMES[0] has id 2 and is
    // sent as 1, the last (k = 117) has id 119 and is sent as 118.
    for (const int b : kControllerBoxes)
        m_boxes[static_cast<std::size_t>(b)]->addItem("off", 1);
    // Controllers 1 to 118 (the table's last name, "CC 119", is not offered).
    for (const int b : kControllerBoxes)
        for (int k = 0; k < 118; ++k)
            m_boxes[static_cast<std::size_t>(b)]->addItem(CC_NAMES[k], k + 2);
    // Transpose is centred on id 65 (value 64, "0 semitones") and runs from -63 at id 2 to 62 at
    // id 127. For Velocity, id i is sent as i - 1, the number in its label. Id 1 has no item in
    // either box.
    for (int i = 2; i <= 127; ++i) {
        m_boxes[Transpose]->addItem(juce::String(i - 65) + " semitones", i);
        m_boxes[Velocity]->addItem("Fixed " + juce::String(i - 1), i);
    }
    // The special choices use ids 125 to 128, above the controllers' last id 119, so the two sets
    // cannot collide. Id 128 is sent as 127, the largest value seven bits hold.
    m_boxes[BreathCC1]->addItem("Aftertouch", 128);
    m_boxes[BreathCC2]->addItem("Aftertouch", 128);
    m_boxes[BiteCC2]->addItem("Aftertouch", 128);
    m_boxes[BiteCC1]->addItem("Pitch Bend Up", 125);
    m_boxes[BiteCC1]->addItem("Pitch Bend Down", 126);
    m_boxes[BiteCC1]->addItem("Pitch Bend Up-Down(auto-return)", 127);
    m_boxes[BiteCC1]->addItem("Pitch Bend Down-Up(auto-return)", 128);
    m_boxes[Velocity]->addItem("Variable", 128);
    m_boxes[BendUp]->addItem("Pitch Bend Up", 128);
    m_boxes[BendDown]->addItem("Pitch Bend Down", 128);

    // Must come after both loops above, as it dereferences every slider and box.
    showPage(0);
}

EWISetupWindow::~EWISetupWindow()
{
    // The refresh started by detectEwi() may still be pending and must not reach controls that are
    // being destroyed.
    stopTimer();
}

void EWISetupWindow::showPage(int page)
{
    m_page = page;
    for (auto& slider : m_sliders) {
        slider->setVisible(page == 0);
        slider->setEnabled(page == 0);
    }
    for (int i = 0; i < kBoxes; ++i) {
        const bool shown = kBoxRows[i].page == page;
        m_boxes[static_cast<std::size_t>(i)]->setVisible(shown);
        m_boxes[static_cast<std::size_t>(i)]->setEnabled(shown);
    }
    // The row labels are painted, not components, so a page change has to redraw them.
    repaint();
}

// Places the controls of all pages at once, which is why showPage() only has to switch visibility.
// At 360 x 216 Cancel starts at x 150, five pixels right of the status area's end (20 + 125 =
// 145).
void EWISetupWindow::resized()
{
    m_cancel.setBounds(getWidth() / 2 - 30, getHeight() - 30, 40, 16);
    for (int p = 0; p < 3; ++p)
        m_page_buttons[static_cast<std::size_t>(p)]->setBounds(kPageBounds[p][0], 15, kPageBounds[p][1], 16);
    for (int i = 0; i < kSliders; ++i)
        m_sliders[static_cast<std::size_t>(i)]->setBounds(180, kSliderRows[i].y, 100, 15);
    for (int i = 0; i < kBoxes; ++i)
        m_boxes[static_cast<std::size_t>(i)]->setBounds(180, kBoxRows[i].y, 150, 15);
}

juce::String EWISetupWindow::statusText() const
{
    return m_connected ? "EWI: CONNECTED" : "EWI: NOT CONNECTED";
}

void EWISetupWindow::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
    g.setColour(COLOUR_PALETTE[3 + 4 * palette::kGreyFamily]);
    g.fillRoundedRectangle(5.0f, 5.0f, static_cast<float>(getWidth() - 10), static_cast<float>(getHeight() - 10),
                           10.0f);
    g.setColour(juce::Colours::black);
    g.setFont(StreloFonts::main());
    // The labels take the room left of the controls (x 180), the status the
    // room left of Cancel: the program's font is wider than a 100-pixel
    // column holds ("Pitch Bend Down CC", "EWI: NOT CONNECTED").
    const auto label = [&g](const juce::String& text, int y) {
        g.drawText(text, 20, y, kLabelWidth, 15, juce::Justification::centredLeft, true);
    };
    if (m_page == 0)
        for (const SliderRow& row : kSliderRows)
            label(row.label, row.y);
    for (const BoxRow& row : kBoxRows)
        if (row.page == m_page)
            label(row.label, row.y);
    // Kept to one line: the text may be squeezed to 70 percent of its width before it is cut
    // short.
    g.drawFittedText(statusText(), statusArea(), juce::Justification::centredLeft, 1, 0.7f);
}

void EWISetupWindow::buttonClicked(juce::Button* button)
{
    if (button == &m_cancel) {
        // A SafePointer reads as null once the dialog is deleted, and also when the panel was
        // built without one.
        if (m_dialog != nullptr)
            m_dialog->closeButtonPressed();
        return;
    }
    if (!m_connected)
        return; // the radio button's own look still follows the click
    for (int p = 0; p < 3; ++p)
        if (button == m_page_buttons[static_cast<std::size_t>(p)].get())
            showPage(p);
}

void EWISetupWindow::sliderValueChanged(juce::Slider* slider)
{
    if (!m_connected)
        return;
    for (int i = 0; i < kSliders; ++i)
        if (slider == m_sliders[static_cast<std::size_t>(i)].get()) {
            // A slider's value is the parameter value itself, with no offset as the boxes have.
            // The write is queued before the bank request so that the reply reports the bank as it
            // stands after the write.
            m_exchange.writeEwiParameter(0, kSliderRows[i].index, static_cast<int>(slider->getValue()));
            m_exchange.requestEwiBank(0);
        }
}

void EWISetupWindow::comboBoxChanged(juce::ComboBox* box)
{
    for (int i = 0; i < kBoxes; ++i)
        if (box == m_boxes[static_cast<std::size_t>(i)].get()) {
            // Takes off the one that the item ids add. The request's 1 is a selector, not a bank
            // number: it stands for bank 2.
            m_exchange.writeEwiParameter(2, kBoxRows[i].index, box->getSelectedId() - 1);
            m_exchange.requestEwiBank(1);
        }
}

void EWISetupWindow::timerCallback()
{
    updateFromProcessor();
    // JUCE timers repeat, so stopping here makes this a single refresh. It also turns
    // refreshPending() false.
    stopTimer();
}

void EWISetupWindow::updateFromProcessor()
{
    const bool enable = m_connected;
    for (auto& slider : m_sliders)
        slider->setEnabled(enable);
    for (auto& box : m_boxes)
        box->setEnabled(enable);
    // Without an EWI the controls are only greyed; they keep the values they last showed.
    if (!enable)
        return;
    // The exchange's first five values are the sliders' own, in the same order, so i serves both.
    // Reordering kSliderRows or the exchange's table would break this.
    for (int i = 0; i < kSliders; ++i)
        m_sliders[static_cast<std::size_t>(i)]->setValue(m_exchange.ewiValue(i), juce::dontSendNotification);
    for (int i = 0; i < kBoxes; ++i) {
        StreloComboBox& b = *m_boxes[static_cast<std::size_t>(i)];
        // The inverse of comboBoxChanged(): a Transpose value of 64 selects id 65, while 0 would
        // ask for id 1, which that box lacks.
        const int id = m_exchange.ewiValue(kBoxRows[i].value) + 1;
        // A value no item stands for leaves the box as it was.
        if (b.indexOfItemId(id) >= 0)
            b.setSelectedId(id, juce::dontSendNotification);
    }
}

// Tries the outputs in turn, making each the default and blocking until an identity reply comes or
// the wait runs out, so every silent port costs at least a second. The first port that answers
// ends the search and stays the default output.
bool EWISetupWindow::detectEwi()
{
    const auto say = [](const juce::String& text) { std::fprintf(stderr, "Strelo 2: EWI: %s\n", text.toRawUTF8()); };
    // Requests leave only when an audio block flushes them; with no device running, each wait
    // would simply run out.
    if (m_ports == nullptr || !m_exchange.deviceRunning()) {
        say("no audio device runs, so nothing can be sent");
        return false; // no attempt is made
    }
    const juce::StringArray outputs = m_ports->outputNames();
    for (const auto& name : outputs) {
        // A port gone since the listing is passed over.
        if (!m_ports->setDefaultOutput(name))
            continue;
        m_exchange.requestEwiIdentity();
        // Restarted at each attempt, so only the last one counts. The callback needs the message
        // thread, which this loop occupies, so it cannot run between attempts; the second gives
        // the bank replies time to arrive.
        startTimer(1000);
        m_connected = m_exchange.ewiConnected();
        if (m_connected) {
            say("found on " + name);
            return true;
        }
    }
    say(outputs.isEmpty() ? juce::String("no MIDI output to look on")
                          : "no answer on " + outputs.joinIntoString(", "));
    return false;
}

EWISetupWindow* showEwiSetupWindow(EwiExchange& exchange, MidiPorts* ports, std::function<void()> closed)
{
    auto* dialog = new StreloDialogWindow("EWI", COLOUR_PALETTE[2 + 4 * palette::kGreyFamily], true);
    auto* panel = new EWISetupWindow(exchange, ports, dialog, "EWI Configuration");
    // Sized before setContentOwned(), whose second argument fits the window to its content.
    panel->setBounds(0, 0, EWISetupWindow::kWidth, EWISetupWindow::kHeight);
    // Found, the values the processor holds show at once (the EWI's own
    // replace them as its bank replies arrive).
    if (panel->detectEwi())
        panel->updateFromProcessor();
    // From here the dialog owns the panel and deletes it with itself; the pointer returned below
    // is only borrowed.
    dialog->setContentOwned(panel, true);
    dialog->runModal([closed = std::move(closed)](int) {
        if (closed)
            closed();
    });
    return panel;
}

} // namespace OMVELA
