#pragma once
// The riff editing page, the first sub-page of the riff page: the riff's
// transport (play, loop), the master volume and the riff choosers. It is
// also the drag container of the riff list: a riff dragged out of the
// window becomes a Standard MIDI File for the drop target.
#include <memory>

#include "Juce/MainLivePanel.h"
#include "Juce/RiffChooser.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloSliders.h"

namespace OMVELA {

class PianoRollPage : public LiveSubPage,
                      public juce::DragAndDropContainer,
                      private juce::Button::Listener,
                      private juce::Slider::Listener {
public:
    explicit PianoRollPage(const EditorContext& context);
    ~PianoRollPage() override;

    void refresh() override;
    // 692 sets the play button, 693 the loop button (on unless exactly 0), without notification.
    void updateFromParameter(int id, float value) override;
    // The riff's play position in beats (the editor's refresh, in riff mode).
    void setPlayPosition(float beats);
    float playPosition() const { return m_play_position; }

    StreloButton& playButton() { return m_play; }
    StreloButton& loopButton() { return m_loop; }
    StreloBarSlider& masterVolume() { return m_master; }
    RiffChooser& riffList() { return m_riffs; }
    RiffStyleChooser& styleList() { return m_styles; }
    int currentSlot() const { return m_current_slot; }

    // A drag of a riff row that leaves the window: the riff on display
    // written as a MIDI file, offered to the drop target by its absolute path.
    bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&,
                                              juce::StringArray& files, bool& canMoveFiles) override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    StreloBarSlider m_master;
    StreloButton m_play{">", 47};
    StreloButton m_loop{"OO", 48};
    RiffChooser m_riffs;
    RiffStyleChooser m_styles;
    int m_current_slot = 0;
    float m_play_position = 0.0f;
};

} // namespace OMVELA
