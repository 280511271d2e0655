#pragma once
// The one button class of the GUI. A type code 0..56 chosen at construction
// decides the look: the picture strip shown (or a drawn pill with text), the
// frame each state selects, the highlight and the veil of a disabled button.
// Behaviour (toggling on click, radio groups, listeners) is the owner's.
#include <juce_gui_basics/juce_gui_basics.h>

namespace OMVELA {

class StreloButton : public juce::Button {
public:
    StreloButton(const juce::String& name, int type);
    ~StreloButton() override;

    int getType() const { return m_type; }
    // The picture strip of the type; invalid for drawn types and missing pictures.
    const juce::Image& getImage() const { return m_image; }
    // Size of one frame of the strip (0 x 0 without a picture).
    juce::Rectangle<int> frameSize() const;
    bool usesToggleFrames() const;

    // Picture name asked for by a type ("" for drawn types and codes outside 0..53).
    static juce::String pictureNameForType(int type);
    // Number of frames of that picture (0 for none).
    static int framesForType(int type);
    static constexpr int kLastType = 56;

protected:
    void paintButton(juce::Graphics&, bool isHighlighted, bool isPressed) override;
    void colourChanged() override { repaint(); }

private:
    void paintPicture(juce::Graphics&, bool highlighted, bool pressed, bool on);
    void paintDrawn(juce::Graphics&, bool highlighted, bool pressed, bool on);
    void paintVeil(juce::Graphics&);

    const int m_type;
    juce::Image m_image;
};

} // namespace OMVELA
