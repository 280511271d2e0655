#pragma once
// The riff editing page, the first sub-page of the riff page: the riff on
// display in a piano roll with its key column and time line, zoom sliders
// and scroll bars; transport (play, loop); the note tools (select, draw,
// erase); the riff choosers and the master volume. In automation editing
// the choosers give way to a curve editor for one performance curve of the
// riff's current track, with seven curve tools, the automation switch, the
// quantise menu and a close button. It is also the drag container of the
// riff list: a riff dragged out of the window becomes a Standard MIDI File.
#include <array>
#include <functional>
#include <memory>

#include "Juce/ACurvePane.h"
#include "Juce/APianoRollKeyboard.h"
#include "Juce/MainLivePanel.h"
#include "Juce/PianoRoll.h"
#include "Juce/RiffChooser.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloCurveEdit.h"
#include "Juce/StreloSliders.h"

namespace OMVELA {

class PianoRollPage : public LiveSubPage,
                      public juce::DragAndDropContainer,
                      public ACurveToolListener,
                      public juce::ScrollBar::Listener,
                      private juce::Button::Listener,
                      private juce::ComboBox::Listener,
                      private juce::Slider::Listener {
public:
    // One wheel notch as JUCE reports it on this platform.
    static constexpr float kWheelNotch = 50.0f / 256.0f;

    explicit PianoRollPage(const EditorContext& context);
    ~PianoRollPage() override;

    void refresh() override;
    // 692 sets the play button, 693 the loop button (on unless exactly 0), without notification.
    void updateFromParameter(int id, float value) override;
    // The riff's play position in beats (the editor's refresh, in riff mode);
    // only the strips of the old and new cursor repaint.
    void setPlayPosition(float beats);
    float playPosition() const { return m_roll.m_play_position; }

    StreloButton& playButton() { return m_play; }
    StreloButton& loopButton() { return m_loop; }
    StreloButton& editButton() { return m_edit; }
    StreloButton& toolButton(int i) { return i == 0 ? m_select : i == 1 ? m_draw : m_erase; }
    StreloButton& quantizeButton() { return m_quantize; }
    StreloButton& automationSwitch() { return m_switch; }
    StreloButton& curveToolButton(int i) { return *m_curve_tools[(size_t) juce::jlimit(0, 6, i)]; }
    StreloButton& closeButton() { return m_close; }
    StreloComboBox& automationCombo() { return m_kind; }
    StreloBarSlider& masterVolume() { return m_master; }
    StreloBubbleSlider& horizontalZoom() { return m_hzoom; }
    StreloBubbleSlider& verticalZoom() { return m_vzoom; }
    juce::ScrollBar& horizontalScroll() { return m_hscroll; }
    juce::ScrollBar& verticalScroll() { return m_vscroll; }
    APianoRollKeyboard& keyColumn() { return m_keys; }
    APianoRollTimeLine& timeLine() { return m_time; }
    PianoRoll& pianoRoll() { return m_roll; }
    StreloCurveEdit& curveEditor() { return m_curve; }
    RiffChooser& riffList() { return m_riffs; }
    RiffStyleChooser& styleList() { return m_styles; }
    int currentSlot() const { return m_current_slot; }
    bool automationEditing() const { return m_automation_edit; }
    int automationKind() const { return m_automation_kind; }
    float quantizeGrid() const { return m_quantize_grid; }
    bool quantizeStartTimes() const { return m_quantize_starts; }
    bool quantizeDurations() const { return m_quantize_lengths; }

    void setAutomationEditing(bool on);
    // The quantise menu; its choice is applied when the menu closes.
    void showQuantizeMenu();
    // What a choice of the quantise menu does (0: dismissed).
    void quantizeChosen(int id);

    // A drag of a riff row that leaves the window: the riff on display
    // written as a MIDI file, offered to the drop target by its absolute path.
    // JUCE asks once a drag, as soon as it finds no component of its own
    // under the pointer. Embedded in a VST3 host it finds none anywhere (its
    // view of the host's window says the pointer is outside), so it asks at
    // the first move: a drag still over the editor is kept for the editor's
    // own targets (the keyboard, the styles), and a watch offers the file
    // once the pointer really leaves the editor.
    bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&,
                                              juce::StringArray& files, bool& canMoveFiles) override;
    // The file offered to a drop outside the window (empty when none can be written).
    juce::String dragOutFile();
    bool watchingDragOut() const { return m_drag_out_watch.isTimerRunning(); }

    void curveToolChanged(int toolId) override;
    void undoAvailabilityChanged(bool) override {}
    void redoAvailabilityChanged(bool) override {}
    void scrollBarMoved(juce::ScrollBar*, double newRangeStart) override;

    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;
    void comboBoxChanged(juce::ComboBox*) override;
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;
    // The riff on display and its current track (null and -1 without one).
    Riff* shownRiff() const;
    void showCurve();
    void setRanges(float loopLength);
    // Repaints the cursor's strip of a pane at a beat.
    void repaintCursor(ScrollablePane& pane, float beat);

    StreloBarSlider m_master;
    StreloButton m_play{">", 47};
    StreloButton m_loop{"OO", 48};
    StreloButton m_edit{"EDIT", 55};
    StreloButton m_select{"Select", 31};
    StreloButton m_draw{"Draw", 29};
    StreloButton m_erase{"Erase", 30};
    APianoRollKeyboard m_keys;
    APianoRollTimeLine m_time;
    PianoRoll m_roll;
    RiffChooser m_riffs;
    RiffStyleChooser m_styles;
    StreloBubbleSlider m_hzoom{"zoom horizontal", false, true};
    StreloBubbleSlider m_vzoom{"zoom horisontal", false, false};
    juce::ScrollBar m_hscroll{false};
    juce::ScrollBar m_vscroll{true};
    StreloButton m_quantize{"Q", 55};
    StreloComboBox m_kind{"Automation Type", 2};
    StreloButton m_switch{"Activate Automatic", 6};
    std::array<std::unique_ptr<StreloButton>, 7> m_curve_tools;
    StreloCurveEdit m_curve;
    StreloButton m_close{"X", 1};
    juce::Image m_background;

    int m_current_slot = 0;
    bool m_automation_edit = false;
    int m_automation_kind = 1;
    float m_quantize_grid = 0.25f;
    bool m_quantize_starts = false;
    bool m_quantize_lengths = false;
    float m_loop_length = 0.0f;

    // While a drag that began over the editor goes on: offers the file once
    // the pointer is outside the editor.
    struct DragOutWatch : juce::Timer {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    };
    DragOutWatch m_drag_out_watch;
};

} // namespace OMVELA
