#include "Juce/PianoRollPage.h"

#include <cmath>

#include "Juce/StreloFonts.h"
#include "Sound/GuiState.h"
#include "Sound/SoundManager.h"

namespace OMVELA {

namespace {
constexpr int kMasterVolumeId = 36;
constexpr int kPlayId = 692;
constexpr int kLoopId = 693;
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
    m_play.setClickingTogglesState(true);
    m_play.setTooltip("Play Riff");
    m_loop.setClickingTogglesState(true);
    m_loop.setTooltip("Loop Riff");
    for (StreloButton* b : {&m_play, &m_loop}) {
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    m_riffs.setColour(juce::ListBox::backgroundColourId, juce::Colour(0x00ffffff));
    addAndMakeVisible(m_riffs);
    m_styles.setColour(juce::ListBox::backgroundColourId, juce::Colour(0x00ffffff));
    addAndMakeVisible(m_styles);
    m_styles.selectDisplayedRiffStyle();
    m_styles.refresh();
}

PianoRollPage::~PianoRollPage()
{
    m_master.removeListener(this);
    m_play.removeListener(this);
    m_loop.removeListener(this);
}

void PianoRollPage::resized()
{
    m_master.setBounds(19, 58, 17, 46);
    const auto playFrame = m_play.frameSize().isEmpty() ? juce::Rectangle<int>(46, 26) : m_play.frameSize();
    const int playImageHeight = 2 * playFrame.getHeight();
    m_play.setBounds(14, 120, playFrame.getWidth(), (int) (playImageHeight * 0.33));
    const auto loopFrame = m_loop.frameSize().isEmpty() ? juce::Rectangle<int>(46, 26) : m_loop.frameSize();
    const int loopImageHeight = 2 * loopFrame.getHeight();
    m_loop.setBounds(playFrame.getWidth() + 17, 120, loopImageHeight / 2, (int) (loopImageHeight * 0.33));
    m_riffs.setBounds(232, 232, 300, 167);
    m_styles.setBounds(8, 232, 197, 167);
}

void PianoRollPage::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(juce::Colours::white);
    g.setFont(StreloFonts::small());
    g.drawText("Master", 10, 42, 79, 18, juce::Justification::centredLeft, true);
    g.drawRoundedRectangle(18.0f, 57.0f, 19.0f, 48.0f, 3.0f, 1.0f);
}

void PianoRollPage::refresh()
{
    if (!isShownWithParents(*this))
        return;
    const GuiState& gui = m_context.gui;
    m_current_slot = gui.currentSlot;
    setSliderValueSilently(m_master, gui.masterVolume);
    m_styles.refresh(); // the riff list after it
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

void PianoRollPage::setPlayPosition(float beats)
{
    m_play_position = std::isfinite(beats) ? beats : 0.0f;
}

void PianoRollPage::buttonClicked(juce::Button* b)
{
    if (b == &m_play)
        m_context.send(kPlayId, m_play.getToggleState() ? 1.0f : 0.0f);
    else if (b == &m_loop)
        m_context.send(kLoopId, m_loop.getToggleState() ? 1.0f : 0.0f);
}

void PianoRollPage::sliderValueChanged(juce::Slider* s)
{
    if (s == &m_master)
        m_context.send(kMasterVolumeId, (float) m_master.getValue());
}

void PianoRollPage::sliderDragStarted(juce::Slider* s)
{
    if (s == &m_master)
        m_context.beginGesture(kMasterVolumeId);
}

void PianoRollPage::sliderDragEnded(juce::Slider* s)
{
    if (s == &m_master)
        m_context.endGesture(kMasterVolumeId);
}

bool PianoRollPage::shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&,
                                                         juce::StringArray& files, bool& canMoveFiles)
{
    // The file holds the riff on display: the riff whose row started the drag.
    RiffManager& riffs = m_context.sound.riffMode();
    if (riffs.displayedRiff() == nullptr)
        return false;
    const std::string path = riffs.dragOut();
    const juce::File file(juce::String::fromUTF8(path.c_str()));
    if (path.empty() || !file.existsAsFile())
        return false;
    files.add(file.getFullPathName());
    canMoveFiles = false;
    return true;
}

} // namespace OMVELA
