/*
 * Runs the harmonisation controls of the live page. Widget changes leave through the editor
 * context as parameters, and refresh sets the widgets from the GUI mirror again, called by
 * updateFromParameter for the ids the page shows. The comment goes another way: showComment
 * remembers the kit and the text it put in the editor, and storeComment writes back only text that
 * differs. It therefore has to run before the remembered kit is replaced, and closing or
 * destroying the page runs it too.
 */
#include "Juce/HarmonizationPage.h"

#include "Juce/CommentField.h"
#include "Juce/StreloColours.h"
#include "Juce/StreloDialogs.h"
#include "Juce/StreloFonts.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterTable.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

namespace {

// The ids whose change the page shows: the chords' source and the live MIDI
// settings, spacing, accidentals, split, the four voices, and 551 (a report
// that the harmonisation as a whole changed). The expert level (522) is not one.
bool showsId(int id)
{
    using ParamId::Range;
    switch (ParamId::describe(id).range) {
    case Range::ProgramCache:
    case Range::ChordChannel:
    case Range::LiveMidiSetting:
    case Range::HarmonySpacing:
    case Range::PropagateAccidentals:
    case Range::SplitNote:
    case Range::VoiceAlgorithm:
    case Range::VoiceZone:
    case Range::VoiceChannel:
    case Range::VoiceOctave:
    case Range::VoiceParameter:
    case Range::VoiceHighest:
    case Range::VoiceLowest: return true;
    default: return id == 551;
    }
}

} // namespace

HarmonizationPage::HarmonizationPage(const EditorContext& context) : LiveSubPage(context, "Harmonization")
{
    // A click beside the widgets takes the focus, which ends typing in the comment.
    setInterceptsMouseClicks(true, true);
    setWantsKeyboardFocus(true);

    m_propagate.setClickingTogglesState(true);
    m_propagate.setToggleState(true, juce::dontSendNotification);
    m_propagate.setTooltip("Propagate Accidentals");
    m_propagate.addListener(this);
    addAndMakeVisible(m_propagate);

    m_spacing.m_font_height = 11.0f; // "1/2st" fits its 47 pixels
    // Item ids start at 1 because a JUCE combo box takes 0 to mean no selection, hence the shift
    // by one against the parameter's 0 and 1.
    m_spacing.addItem("1/2st", 1);
    m_spacing.addItem("1st", 2);
    m_spacing.setSelectedId(1, juce::dontSendNotification);
    m_spacing.setTooltip("Minimum Note Spacing");
    m_spacing.addListener(this);
    addAndMakeVisible(m_spacing);

    for (int c = 1; c <= 16; ++c)
        m_chord_channel.addItem(juce::String(c), c);
    m_chord_channel.addItem("Low", kLowZoneItem);
    m_chord_channel.setSelectedId(kLowZoneItem, juce::dontSendNotification);
    m_chord_channel.setTooltip("Harmonize from MIDI port");
    m_chord_channel.addListener(this);
    addAndMakeVisible(m_chord_channel);

    m_comments.setFont(StreloFonts::regular(12.0f));
    m_comments.setColour(juce::TextEditor::textColourId, juce::Colour(0xff2d2d2d));
    m_comments.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
    m_comments.setScrollbarsShown(true);
    m_comments.setMultiLine(true, true);
    m_comments.setReturnKeyStartsNewLine(true);
    m_comments.setOpaque(false);
    limitToSavedText(m_comments);
    m_comments.addListener(this);
    addAndMakeVisible(m_comments);

    // The instrument types are read once, while the rows are built; without a play mode each row
    // gets -1.
    ModeManager* mode = context.mode();
    for (int v = 0; v < 4; ++v) {
        m_rows[(size_t) v] =
            std::make_unique<HarmonizationSlotComponent>(context, v, mode != nullptr ? mode->getInstrumentType(v) : -1);
        addAndMakeVisible(*m_rows[(size_t) v]);
    }

    // Whole steps from 0 to 119 make 120 notes, which is ten octaves, matching the marks drawn in
    // paint.
    m_split.setRange(0.0, 119.0, 1.0);
    m_split.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    m_split.setTooltip("Keyboard Split");
    m_split.addListener(this);
    addAndMakeVisible(m_split);

    m_close.setTooltip("Close");
    m_close.addListener(this);
    addAndMakeVisible(m_close);
}

HarmonizationPage::~HarmonizationPage()
{
    // This is the last chance to keep typed text, and it works because the editor and the
    // remembered kit pointer still exist in the destructor's body.
    storeComment();
    m_comments.removeListener(this);
    m_propagate.removeListener(this);
    m_close.removeListener(this);
    m_spacing.removeListener(this);
    m_chord_channel.removeListener(this);
    m_split.removeListener(this);
}

void HarmonizationPage::resized()
{
    // The last row starts at 149 + 66 = 215 and ends at 237, just above the comment heading at
    // 239.
    for (int v = 0; v < 4; ++v)
        m_rows[(size_t) v]->setBounds(0, 149 + 22 * v, 536, 22);
    const auto bullet = m_propagate.frameSize();
    m_propagate.setBounds(435, 347, bullet.isEmpty() ? 21 : bullet.getWidth(), bullet.isEmpty() ? 21 : bullet.getHeight());
    m_spacing.setBounds(423, 371, 47, 19);
    m_chord_channel.setBounds(147, 346, 73, 17);
    m_comments.setBounds(11, 253, 349, 63);
    m_split.setBounds(60, 62, 416, 59);
    const int w = m_close.frameSize().isEmpty() ? 25 : m_close.frameSize().getWidth();
    m_close.setBounds(getWidth() - w - 1, 20, w, w);
}

SoundBoxKit* HarmonizationPage::currentKit() const
{
    return m_context.sound.getCurrentKit();
}

// ---------------------------------------------------------------- refresh

void HarmonizationPage::refresh()
{
    // Calls made while hidden are dropped, not queued, so the page needs another refresh once it
    // is visible.
    if (!isVisible())
        return;
    const GuiState& gui = m_context.gui;
    m_propagate.setToggleState(gui.harmony.propagateAccidentals, juce::dontSendNotification);
    // The program flag wins over the channel: with the flag set and channel 5 in the mirror, the
    // box shows "Low". A value outside 1..17 leaves the selection as it was.
    const long long chordItem = gui.programFlag ? kLowZoneItem : (long long) gui.chordChannel;
    if (chordItem >= 1 && chordItem <= kLowZoneItem)
        m_chord_channel.setSelectedId((int) chordItem, juce::dontSendNotification);
    showComment();
    m_split.setClampedValue((double) gui.harmony.splitNote);
    // The spacing follows the kit's value (item = value + 1).
    const int spacing = gui.harmony.spacing;
    if (spacing == 0 || spacing == 1)
        m_spacing.setSelectedId(spacing + 1, juce::dontSendNotification);
    for (auto& row : m_rows)
        row->refresh();
}

void HarmonizationPage::showComment()
{
    SoundBoxKit* kit = currentKit();
    if (kit != m_comment_kit)
        storeComment(); // what was typed belongs to the kit shown before
    else if (commentEdited())
        return; // being typed: stays as typed
    m_comment_kit = kit;
    m_comment_shown = kit != nullptr ? commentText(kit->getHarmonizationComments()) : juce::String();
    if (m_comments.getText() != m_comment_shown)
        m_comments.setText(m_comment_shown, false);
}

bool HarmonizationPage::commentEdited() const
{
    // An edit is found by comparing texts, so typing something and deleting it again counts as no
    // edit. Without a kit there is nothing to own the text, and it never counts as edited.
    return m_comment_kit != nullptr && m_comments.getText() != m_comment_shown;
}

void HarmonizationPage::storeComment()
{
    if (!commentEdited())
        return;
    // Taking the text as shown first makes a repeated call do nothing, for example when focus is
    // lost after the close button has already stored it.
    m_comment_shown = m_comments.getText();
    // The kit may have gone meanwhile (a riff's kit): only a kit the sound
    // manager still shows is written.
    if (m_comment_kit == currentKit() || m_comment_kit == &m_context.sound.liveMode().kit())
        m_comment_kit->setHarmonizationComments(m_comment_shown.toStdString());
}

void HarmonizationPage::updateFromParameter(int id, float)
{
    // The new value is read from the mirror, which must hold it before this call.
    if (isVisible() && showsId(id))
        refresh();
}

// ------------------------------------------------------------ user actions

void HarmonizationPage::comboBoxChanged(juce::ComboBox* combo)
{
    const int id = combo->getSelectedId();
    if (combo == &m_chord_channel) {
        if (id >= 1 && id <= 16) {
            // The channel goes out before the flag is cleared, so the old channel is not in force
            // in between. Choosing 5 sends channel 5, then flag 0; choosing "Low" sends only the
            // flag and leaves the channel alone.
            m_context.send(ParamId::kChordChannel, (float) id);
            m_context.send(ParamId::kProgramCache, 0.0f);
        } else if (id == kLowZoneItem) {
            m_context.send(ParamId::kProgramCache, 1.0f);
        }
    } else if (combo == &m_spacing) {
        if (id == 1 || id == 2)
            m_context.send(ParamId::kHarmonySpacing, (float) (id - 1));
    }
}

void HarmonizationPage::buttonClicked(juce::Button* b)
{
    if (b == &m_close) {
        // The text is stored and the page index set before pageChanged, because that callback acts
        // on the index and may replace this page.
        storeComment();
        m_context.gui.pageIndex = 0;
        m_context.pageChanged();
    } else if (b == &m_propagate) {
        m_context.send(ParamId::kPropagateAccidentals, m_propagate.getToggleState() ? 1.0f : 0.0f);
    }
}

void HarmonizationPage::sliderValueChanged(juce::Slider*)
{
    // The split slider is the only one this page listens to itself, so the argument needs no
    // check.
    m_context.send(ParamId::kSplitNote, (float) m_split.getValue());
}

void HarmonizationPage::textEditorFocusLost(juce::TextEditor&)
{
    storeComment();
}

// ------------------------------------------------------------------- paint

void HarmonizationPage::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(juce::Colour(0xff6f6f6f));
    g.fillRoundedRectangle(11.0f, 25.0f, 120.0f, 16.0f, 8.0f);
    g.setColour(juce::Colour(0xffe1fa61));
    g.setFont(StreloFonts::main().withHeight(13.0f));
    g.drawText("HARMONIZATION", juce::Rectangle<int>(11, 27, 120, 13), juce::Justification::centred, false);
    g.setColour(juce::Colours::white);
    g.setFont(StreloFonts::small());
    // The marks stand 42 pixels apart, one per octave: -1 is drawn at x = 58, 3 at 58 + 42 * 4 =
    // 226 and 9 at 478, near the slider's right end at 476.
    for (int k = -1; k <= 9; ++k)
        g.drawText(juce::String(k), juce::Rectangle<int>(58 + 42 * (k + 1), 116, 15, 13),
                   juce::Justification::centredLeft, false);
    g.setColour(juce::Colour(0xffdadada));
    g.drawText("INST.      MIDI CH.      SPLIT              TYPE                    VALUE          OCTAVE TR.    "
               "LOW       HIGH",
               juce::Rectangle<int>(22, 135, 536, 13), juce::Justification::centredLeft, false);
    g.drawText("COMMENTS:", juce::Rectangle<int>(22, 239, 110, 13), juce::Justification::centredLeft, false);
}

} // namespace OMVELA
