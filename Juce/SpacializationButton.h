#pragma once
// The live and riff pages' spatialisation button: a live miniature of the
// stage (a second stage panel that ignores the mouse, so every click reaches
// the button). The owning page switches its sub-pages on a click.
#include "Juce/EditorContext.h"
#include "Juce/SpacialisationPanel.h"

namespace OMVELA {

class SpacializationButton : public juce::Button {
public:
    SpacializationButton(const juce::String& name, const EditorContext& context);

    // Slot volumes (32..35) and stage positions (41..72) repaint it while visible.
    void updateFromParameter(int id, float value);
    SpacialisationPanel& stage() { return m_stage; }

    void resized() override;

protected:
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

private:
    SpacialisationPanel m_stage;
};

} // namespace OMVELA
