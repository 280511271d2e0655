#pragma once
// One voice row of the harmonisation page: the harmoniser voice of one kit
// slot, with a tag bearing the slot's instrument code and seven choosers
// (MIDI channel, split zone, harmony type, its parameter, octave
// transposition, lowest and highest note). A choice is sent at once (ids
// 523..550; a new type also sends its default parameter); a refresh selects
// what the mirror holds, silently, and a stored value no item stands for
// leaves its chooser as it was.
#include "Juce/EditorContext.h"
#include "Juce/StreloComboBox.h"
#include "Juce/StreloPageComp.h"

namespace OMVELA {

class HarmonizationSlotComponent : public StreloPageComp, private juce::ComboBox::Listener {
public:
    // The parameter a new type starts with, by algorithm 0..5: a chromatic
    // transposition an octave up (+12 semitones), a scale transposition an
    // octave up (+7 steps), the others their first item.
    static constexpr int HARMONY_DEFAULT_PARAMETERS[6] = {0, 12, 7, 0, 0, 0};

    HarmonizationSlotComponent(const EditorContext& context, int voice, int instrumentType);
    ~HarmonizationSlotComponent() override;

    void refresh();
    // The parameter items of the row's algorithm (none outside 0..5).
    void fillParameterItems();

    int voice() const { return m_voice; }
    int algorithm() const { return m_algorithm; }
    int instrumentType() const { return m_instrument_type; }
    StreloComboBox& zoneCombo() { return m_zone; }
    StreloComboBox& channelCombo() { return m_channel; }
    StreloComboBox& typeCombo() { return m_type; }
    StreloComboBox& parameterCombo() { return m_parameter; }
    StreloComboBox& octaveCombo() { return m_octave; }
    StreloComboBox& lowestCombo() { return m_lowest; }
    StreloComboBox& highestCombo() { return m_highest; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void comboBoxChanged(juce::ComboBox*) override;

    const EditorContext& m_context;
    const int m_voice;
    int m_instrument_type;
    int m_algorithm = 0;
    int m_items_algorithm = -1; // whose items the parameter chooser holds
    // The note lists take the dark chooser of the rows (the look's display-only
    // type ignores the mouse, and these are chosen).
    StreloComboBox m_zone{"Harmony Type", 2};
    StreloComboBox m_channel{"MIDI Channel", 2};
    StreloComboBox m_type{"Harmony Type", 2};
    StreloComboBox m_parameter{"Harmony Param", 2};
    StreloComboBox m_octave{"Octave", 2};
    StreloComboBox m_lowest{"Low", 2};
    StreloComboBox m_highest{"High", 2};
};

} // namespace OMVELA
