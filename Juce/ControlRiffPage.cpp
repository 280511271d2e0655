/*
 * Lets the user set how a keyboard is shared between riffs and chords: the MIDI channel, the tempo
 * source, the split note and its direction, the trigger and the two holds. Each widget change is
 * sent as one parameter, and refresh copies the GUI mirror back into the widgets without
 * notification, so the two directions do not feed each other. The paired choices are radio
 * buttons, of which only the one turned on writes. The direction also decides which side of the
 * split carries which label and tint, and showDirection keeps these in step.
 */
#include "Juce/ControlRiffPage.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Sound/GuiState.h"

namespace OMVELA {

namespace {
// The ids this page sends. The channel goes out as 1..17, the split as a note number, the tempo
// source, direction and trigger as 0 or 1 for the first or second button of their pair, and the
// holds as 1 for on and 0 for off.
constexpr int kChannelId = 714;
constexpr int kTempoSourceId = 715;
constexpr int kSplitId = 717;
constexpr int kDirectionId = 718;
constexpr int kTriggerId = 719;
constexpr int kHoldRiffId = 720;
constexpr int kHoldChordId = 721;
// Fixed places at both ends of the split; showDirection decides which of the two labels stands in
// each.
const juce::Rectangle<int> kLeftLabel(65, 230, 80, 10);
const juce::Rectangle<int> kRightLabel(398, 230, 80, 10);
} // namespace

// Half transparent, so what lies beneath the chord zone still shows through.
const juce::Colour ControlRiffPage::kChordTint = juce::Colour::fromFloatRGBA(200.0f / 255.0f, 210.0f / 255.0f,
                                                                              150.0f / 255.0f, 0.5f);

// The two functions given to m_split hold a reference to the context passed in, so that object
// must outlive the page. One reads the split note from the mirror, the other sends a chosen note.
ControlRiffPage::ControlRiffPage(const EditorContext& context)
    : LiveSubPage(context, "Control"),
      m_split("Keyboard Split", [&context] { return (int) context.gui.riffSetting; },
              [&context](int note) { context.send(kSplitId, (float) note); })
{
    m_channel.setTooltip("Select Riff MIDI Channel");
    // Channels 1..16 use their own number as item id, so "All" takes 17, the next free one; 0 is
    // not allowed as an id by JUCE. It is added first to stand at the top of the list.
    m_channel.addItem("All", 17);
    for (int c = 1; c <= 16; ++c)
        m_channel.addItem(juce::String(c), c);
    m_channel.addListener(this);
    addAndMakeVisible(m_channel);

    // The partners of a pair share a group number and start with exactly one of them on. Group 0
    // means no radio group in JUCE, so the two hold buttons switch independently.
    const struct {
        StreloButton* button;
        const char* tooltip;
        int group;
        bool on;
    } toggles[] = {
        {&m_riff_sync, "Sync to riff tempo", 18, true},   {&m_host_sync, "Sync to host tempo", 18, false},
        {&m_riff_chord, "Riff/Chord Keyboard Split", 19, true}, {&m_chord_riff, "Chord/Riff Keyboard Split", 19, false},
        {&m_riff_trig, "Trig on riff", 20, true},         {&m_chord_trig, "Trig on chord", 20, false},
        {&m_riff_hold, "Hold Riff", 0, false},            {&m_chord_hold, "Hold Chord", 0, false},
    };
    for (const auto& t : toggles) {
        t.button->setClickingTogglesState(true);
        t.button->setRadioGroupId(t.group);
        t.button->setTooltip(t.tooltip);
        t.button->addListener(this);
        addAndMakeVisible(*t.button);
    }
    // The starting states are set silently, so building the page sends nothing; refresh replaces
    // them with the mirror's values.
    for (const auto& t : toggles)
        t.button->setToggleState(t.on, juce::dontSendNotification);

    m_split.setTooltip("Keyboard Split");
    addAndMakeVisible(m_split);
    for (juce::Label* label : {&m_riff_label, &m_chord_label}) {
        label->setFont(StreloFonts::small());
        label->setColour(juce::Label::textColourId, BASE_COLOURS[0]);
        // Clicks on the labels pass through to whatever lies beneath them.
        label->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*label);
    }
    m_close.setTooltip("Close");
    m_close.addListener(this);
    addAndMakeVisible(m_close);
    showDirection(false);
}

ControlRiffPage::~ControlRiffPage()
{
    m_channel.removeListener(this);
    for (StreloButton* b : {&m_riff_sync, &m_host_sync, &m_riff_chord, &m_chord_riff, &m_riff_trig, &m_chord_trig,
                            &m_riff_hold, &m_chord_hold, &m_close})
        b->removeListener(this);
}

void ControlRiffPage::resized()
{
    m_channel.setBounds(125, 65, 71, 17);
    const struct {
        StreloButton* button;
        int x, y;
    } places[] = {{&m_riff_sync, 128, 106},  {&m_host_sync, 128, 124},  {&m_riff_chord, 128, 320},
                  {&m_chord_riff, 128, 340}, {&m_riff_trig, 328, 320},  {&m_chord_trig, 328, 340},
                  {&m_riff_hold, 400, 320},  {&m_chord_hold, 400, 340}};
    for (const auto& p : places) {
        const auto frame = p.button->frameSize();
        p.button->setBounds(p.x, p.y, frame.isEmpty() ? 21 : frame.getWidth(), frame.isEmpty() ? 21 : frame.getHeight());
    }
    m_split.setBounds(61, 243, 420, 50);
    // The close button is a square as wide as its picture, or 25 without one, and ends one pixel
    // before the right edge: on a page 540 wide without a picture it starts at 540 - 25 - 1 = 514.
    const int closeWidth = m_close.getImage().isValid() ? m_close.getImage().getWidth() : 25;
    m_close.setBounds(getWidth() - closeWidth - 1, 20, closeWidth, closeWidth);
    // The labels get their bounds in showDirection, so it runs here too, with the direction
    // currently lit.
    showDirection(m_chord_riff.getToggleState());
}

// Not reversed means riff on the low side and chord on the high side; reversed swaps labels,
// alignment and tint together. It changes the display only and sends nothing.
void ControlRiffPage::showDirection(bool reversed)
{
    juce::Label& left = reversed ? m_chord_label : m_riff_label;
    juce::Label& right = reversed ? m_riff_label : m_chord_label;
    left.setBounds(kLeftLabel);
    left.setJustificationType(juce::Justification::centredLeft);
    right.setBounds(kRightLabel);
    right.setJustificationType(juce::Justification::centredRight);
    // The riff keys stay clear; the chord keys are tinted.
    m_split.setLowZoneColour(reversed ? kChordTint : juce::Colours::transparentWhite);
    m_split.setHighZoneColour(reversed ? juce::Colours::transparentWhite : kChordTint);
}

void ControlRiffPage::refresh()
{
    if (!isShownWithParents(*this))
        return;
    const GuiState& gui = m_context.gui;
    // The mirror's value is used directly as the item id: 5 shows channel 5 and 17 shows "All".
    m_channel.setSelectedId(gui.riffOption, juce::dontSendNotification);
    const auto pair = [](StreloButton& a, StreloButton& b, bool second) {
        a.setToggleState(!second, juce::dontSendNotification);
        b.setToggleState(second, juce::dontSendNotification);
    };
    pair(m_riff_sync, m_host_sync, gui.playerTempoMode == 1);
    // A value such as 2 would make pair light the riff button, as it is not 1, so both are cleared
    // afterwards.
    if (gui.playerTempoMode != 0 && gui.playerTempoMode != 1) { // neither source: neither lit
        m_riff_sync.setToggleState(false, juce::dontSendNotification);
        m_host_sync.setToggleState(false, juce::dontSendNotification);
    }
    const bool reversed = gui.riffSwitches[0];
    pair(m_riff_chord, m_chord_riff, reversed);
    pair(m_riff_trig, m_chord_trig, gui.riffSwitches[1]);
    m_riff_hold.setToggleState(gui.riffSwitches[2], juce::dontSendNotification);
    m_chord_hold.setToggleState(gui.riffSwitches[3], juce::dontSendNotification);
    showDirection(reversed);
    m_split.refresh();
}

void ControlRiffPage::comboBoxChanged(juce::ComboBox* box)
{
    // Id 0 means that no item is selected and is not sent as a channel.
    if (box == &m_channel && m_channel.getSelectedId() > 0)
        m_context.send(kChannelId, (float) m_channel.getSelectedId());
}

void ControlRiffPage::buttonClicked(juce::Button* b)
{
    if (b == &m_close) {
        m_context.gui.pageIndex = 0;
        m_context.pageChanged();
        return;
    }
    // A radio toggle turned off by its partner says nothing: the partner writes.
    const bool on = b->getToggleState();
    // The holds are tested before the check for off, because they have no partner to write for
    // them: turning one off must send 0 itself.
    if (b == &m_riff_hold)
        m_context.send(kHoldRiffId, on ? 1.0f : 0.0f);
    else if (b == &m_chord_hold)
        m_context.send(kHoldChordId, on ? 1.0f : 0.0f);
    else if (!on)
        return;
    else if (b == &m_riff_sync)
        m_context.send(kTempoSourceId, 0.0f);
    else if (b == &m_host_sync)
        m_context.send(kTempoSourceId, 1.0f);
    else if (b == &m_riff_chord || b == &m_chord_riff) {
        const bool reversed = b == &m_chord_riff;
        // The labels and tints follow the click at once, without waiting for a refresh.
        showDirection(reversed);
        m_context.send(kDirectionId, reversed ? 1.0f : 0.0f);
    } else if (b == &m_riff_trig)
        m_context.send(kTriggerId, 0.0f);
    else if (b == &m_chord_trig)
        m_context.send(kTriggerId, 1.0f);
}

void ControlRiffPage::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(COLOUR_PALETTE[17]);
    g.fillRoundedRectangle(10.0f, 24.0f, 120.0f, 16.0f, 8.0f);
    g.setColour(BASE_COLOURS[2]);
    g.setFont(StreloFonts::regular(13.0f));
    g.drawText("MIDI SETUP", 10, 26, 120, 13, juce::Justification::centred, false);
    // Captions of the controls (the riff page's background carries none).
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.setFont(StreloFonts::small());
    // The right-aligned captions end 8 pixels before their buttons: 20 + 100 = 120 against buttons
    // at 128, and 220 + 100 = 320 against 328. Their y values repeat those in resized, so moving a
    // button means moving its caption too.
    const struct {
        const char* text;
        int x, y, w;
        bool right;
    } captions[] = {
        {"MIDI channel", 20, 65, 100, true},     {"Riff tempo", 20, 106, 100, true},
        {"Host tempo", 20, 124, 100, true},      {"Keyboard split", 61, 212, 200, false},
        {"Riff / Chord", 20, 320, 100, true},    {"Chord / Riff", 20, 340, 100, true},
        {"Trigger on riff", 220, 320, 100, true}, {"Trigger on chord", 220, 340, 100, true},
        {"Hold riff", 425, 320, 80, false},       {"Hold chord", 425, 340, 80, false},
    };
    for (const auto& c : captions)
        g.drawText(c.text, c.x, c.y, c.w, 21, c.right ? juce::Justification::centredRight : juce::Justification::centredLeft,
                   true);
}

} // namespace OMVELA
