#include "Juce/Strelo2EditorComponent.h"

#include "Sound/OmvelaAudioFilter.h"

namespace OMVELA {

Strelo2EditorComponent::Strelo2EditorComponent(OmvelaAudioFilter& processor, GuiState* state)
    : juce::AudioProcessorEditor(processor), m_processor(processor), m_state(state)
{
    m_processor.addChangeListener(this);
    setSize(m_processor.editorWidth(), m_processor.editorHeight());
    refreshFromProcessor();
    startTimer(kRefreshIntervalMs);
}

Strelo2EditorComponent::~Strelo2EditorComponent()
{
    stopTimer();
    m_processor.removeChangeListener(this);
    m_processor.editorClosing();
}

void Strelo2EditorComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1c2026));
    g.setColour(juce::Colours::white);
    g.setFont(28.0f);
    g.drawText("Strelo 2", getLocalBounds().removeFromTop(120), juce::Justification::centred);
    if (m_message.isNotEmpty()) {
        g.setColour(juce::Colour(0xffffc060));
        g.setFont(15.0f);
        g.drawFittedText(m_message, getLocalBounds().removeFromBottom(60).reduced(16, 8),
                         juce::Justification::centredLeft, 2);
    }
}

void Strelo2EditorComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refreshFromProcessor();
}

void Strelo2EditorComponent::refreshFromProcessor()
{
    {
        const juce::ScopedLock lock(m_processor.getCallbackLock());
        m_processor.takeDirtyFlags(m_flags.data());
        SoundManager& sound = m_processor.soundManager();
        if (m_state != nullptr)
            sound.currentMode()->fillGuiState(*m_state);
        sound.riffMode().releaseReplacedInstruments();
        sound.liveMode().releaseReplacedInstruments();
    }
    const std::string message = m_processor.takeEditorMessage();
    if (!message.empty())
        m_message = juce::String::fromUTF8(message.c_str());
    m_processor.takePositionFlag();
    m_processor.takeSoundFlag();
    ++m_refresh_count;
    repaint();
}

void Strelo2EditorComponent::updateKeyboardRange()
{
    m_lowest_visible_key = 48 * kOctaveTable[m_octave_choice] - 12;
}

} // namespace OMVELA
