#pragma once
// The harmonisation sub-page of the live page: the current kit's keyboard
// split, a header over the four voice rows, a comment, and at the bottom the
// chords' MIDI channel (or the keyboard's low zone), the propagation of
// accidentals and the minimum note spacing. Global values go out as
// parameters (512, 513, 519, 520, 521) and come back through the mirror; the
// comment is the kit's own, written to it directly (under the comment lock)
// when the user leaves it, before the kit changes and when the page goes.
#include <array>
#include <memory>

#include "Juce/HarmonizationSlotComponent.h"
#include "Juce/MainLivePanel.h"
#include "Juce/StreloButton.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloSliders.h"

namespace OMVELA {

class SoundBoxKit;

class HarmonizationPage : public LiveSubPage,
                          private juce::ComboBox::Listener,
                          private juce::Button::Listener,
                          private juce::Slider::Listener,
                          private juce::TextEditor::Listener {
public:
    static constexpr int kLowZoneItem = 17;

    explicit HarmonizationPage(const EditorContext& context);
    ~HarmonizationPage() override;

    void refresh() override;
    // Ids 512..551 but 522 refresh the shown page; the value is not used.
    void updateFromParameter(int id, float value) override;
    // Stores the comment typed since it was shown into the kit it belongs to.
    void storeComment();

    HarmonizationSlotComponent& row(int voice) { return *m_rows[(size_t) (voice & 3)]; }
    StreloButton& propagateButton() { return m_propagate; }
    StreloComboBox& spacingCombo() { return m_spacing; }
    StreloComboBox& chordChannelCombo() { return m_chord_channel; }
    juce::TextEditor& commentsEditor() { return m_comments; }
    StreloHorizSlider& splitSlider() { return m_split; }
    StreloButton& closeButton() { return m_close; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void comboBoxChanged(juce::ComboBox*) override;
    void buttonClicked(juce::Button*) override;
    void sliderValueChanged(juce::Slider*) override;
    void textEditorFocusLost(juce::TextEditor&) override;
    SoundBoxKit* currentKit() const;
    void showComment();
    bool commentEdited() const;

    StreloButton m_propagate{"Propagate Accidentals", 6};
    StreloComboBox m_spacing{"Minimum Note Spacing", 2};
    StreloComboBox m_chord_channel{"Chord MIDI Channel", 2};
    juce::TextEditor m_comments{"Comments"};
    std::array<std::unique_ptr<HarmonizationSlotComponent>, 4> m_rows;
    StreloHorizSlider m_split{"Keyboard Split", 12, 84};
    StreloButton m_close{"X", 1};
    // The kit whose comment the editor holds and the text it was shown.
    SoundBoxKit* m_comment_kit = nullptr;
    juce::String m_comment_shown;
};

} // namespace OMVELA
