/*
 * Translates between the stored settings of one harmoniser voice and the item ids of seven
 * choosers. refresh turns mirror values into ids and selects them silently; comboBoxChanged
 * applies the opposite offsets and sends the result. The parameter chooser is the special case:
 * its items and its offset both depend on the algorithm, so the algorithm has to be settled and
 * the items filled before a parameter is selected or sent.
 */
#include "Juce/HarmonizationSlotComponent.h"

#include "Juce/StreloColours.h"
#include "Juce/StreloFonts.h"
#include "Sound/GuiState.h"
#include "Sound/ParameterIds.h"
#include "utils/NameTables.h"

namespace OMVELA {

namespace {

// The step value is the index minus 7: "unison" at index 7 is value 0 and "octave above" at index
// 14 is value 7. This order has to agree with parameterOffset.
const char* const kScaleSteps[15] = {"octave below", "seventh below", "sixth below", "fifth below",  "fourth below",
                                     "third below",  "second below",  "unison",      "second above", "third above",
                                     "fourth above", "fifth above",   "sixth above", "seventh above", "octave above"};
const char* const kChordNotes[4] = {"1st note blw mldy", "2nd note blw mldy", "3rd note blw mldy", "4th note blw mldy"};
const char* const kHeldNotes[4] = {"top note", "2nd note", "3rd note", "4th note"};
constexpr float kRowFontHeight = 10.0f;

// The item id a parameter value has for an algorithm, and back.
int parameterOffset(int algorithm)
{
    // Signed values are shifted so that the lowest gets id 1. For algorithm 1, -12 becomes 1 and
    // +12 becomes 25; for algorithm 2, -7 becomes 1 and +7 becomes 15. The other algorithms count
    // from 0, so only 1 is added.
    return algorithm == 1 ? 13 : algorithm == 2 ? 8 : 1;
}

// Selects the item of an id, silently; an id no item has changes nothing.
void selectIfListed(juce::ComboBox& combo, long long id)
{
    // The id comes in as long long so that adding an offset to an extreme stored value cannot
    // overflow; the range test precedes the narrowing to int.
    if (id >= 1 && id <= 1000 && combo.indexOfItemId((int) id) >= 0)
        combo.setSelectedId((int) id, juce::dontSendNotification);
}

} // namespace

// The mask keeps the voice within 0..3 for indexing the mirror's arrays; 5, for example, would
// become 1.
HarmonizationSlotComponent::HarmonizationSlotComponent(const EditorContext& context, int voice, int instrumentType)
    : m_context(context), m_voice(voice & 3), m_instrument_type(instrumentType)
{
    m_zone.addItem("Low", 1);
    m_zone.addItem("High", 2);
    m_zone.setTooltip("Select Harmonization Split Zone");
    m_channel.addItem("All", 1);
    for (int c = 1; c <= 16; ++c)
        m_channel.addItem("Ch." + juce::String(c), c + 1);
    m_channel.setTooltip("Select Harmonization MIDI channel");
    m_type.addItem("Melody", 1);
    m_type.addItem("Chroma Transp.", 2);
    m_type.addItem("Scale Transp.", 3);
    // Ids are algorithm + 1, so this item is algorithm 4. Algorithm 3 has no item in this list,
    // though fillParameterItems has entries for it.
    m_type.addItem("Polyphonic", 5);
    m_type.setTooltip("Select Harmonization Type");
    m_parameter.setTooltip("Select Harmonization Parameter");
    // Octave o has id o + 5: -4 is 1, 0 is 5 and 3 is 8.
    for (int o = -4; o <= 3; ++o)
        m_octave.addItem(juce::String(o), o + 5);
    m_octave.setTooltip("Select Octave Transposition");
    for (StreloComboBox* notes : {&m_lowest, &m_highest})
        for (int n = 1; n <= 127; ++n)
            notes->addItem(NOTE_NAMES[n], n);
    m_lowest.setTooltip("Instrument Lowest Note");
    m_highest.setTooltip("Instrument Highest Note");
    for (StreloComboBox* c : {&m_zone, &m_channel, &m_type, &m_parameter, &m_octave, &m_lowest, &m_highest}) {
        c->m_font_height = kRowFontHeight; // a note name fits a 40-pixel box
        addAndMakeVisible(*c);
        c->addListener(this);
    }
    fillParameterItems();
    m_octave.setSelectedId(3, juce::dontSendNotification);
}

HarmonizationSlotComponent::~HarmonizationSlotComponent()
{
    for (StreloComboBox* c : {&m_zone, &m_channel, &m_type, &m_parameter, &m_octave, &m_lowest, &m_highest})
        c->removeListener(this);
}

void HarmonizationSlotComponent::resized()
{
    m_zone.setBounds(116, 0, 52, 19);
    m_channel.setBounds(60, 0, 52, 19);
    m_type.setBounds(172, 0, 100, 19);
    m_parameter.setBounds(278, 0, 100, 19);
    m_octave.setBounds(384, 0, 50, 19);
    m_lowest.setBounds(440, 0, 40, 19);
    m_highest.setBounds(486, 0, 40, 19);
}

void HarmonizationSlotComponent::fillParameterItems()
{
    // Remembered so that refresh refills the chooser only when the algorithm differs, which spares
    // the list and its selection on ordinary refreshes.
    m_items_algorithm = m_algorithm;
    m_parameter.clear(juce::dontSendNotification);
    switch (m_algorithm) {
    case 0:
    case 5: m_parameter.addItem("-none-", 1); break;
    case 1:
        // Semitones -12..12 take ids 1..25, with unison at 13.
        for (int st = -12; st <= 12; ++st)
            m_parameter.addItem(st == 0 ? juce::String("unison") : juce::String(st), st + 13);
        break;
    case 2:
        for (int i = 0; i < 15; ++i)
            m_parameter.addItem(kScaleSteps[i], i + 1);
        break;
    case 3:
        for (int i = 0; i < 4; ++i)
            m_parameter.addItem(kChordNotes[i], i + 1);
        break;
    case 4:
        for (int i = 0; i < 4; ++i)
            m_parameter.addItem(kHeldNotes[i], i + 1);
        break;
    default: break; // an algorithm the harmoniser does not have: no items
    }
}

void HarmonizationSlotComponent::refresh()
{
    if (!isVisible())
        return;
    const GuiVoiceSettings& v = m_context.gui.harmony.voices[m_voice];
    m_instrument_type = m_context.gui.slots[m_voice].instrumentType;
    m_algorithm = v.algorithm;
    selectIfListed(m_type, (long long) v.algorithm + 1);
    // Has to come before the parameter is selected below: its id is computed with the new
    // algorithm's offset and would pick a wrong entry in the old items.
    if (m_items_algorithm != m_algorithm)
        fillParameterItems(); // (the same items keep their selection when the value has none)
    selectIfListed(m_zone, (long long) v.zone + 1);
    selectIfListed(m_channel, (long long) v.channel + 1);
    selectIfListed(m_parameter, (long long) v.parameter + parameterOffset(m_algorithm));
    selectIfListed(m_octave, (long long) v.octave + 5);
    selectIfListed(m_lowest, (long long) v.lowestNote + 1);
    selectIfListed(m_highest, (long long) v.highestNote + 1);
    repaint(0, 0, 60, getHeight()); // the tag
}

void HarmonizationSlotComponent::comboBoxChanged(juce::ComboBox* combo)
{
    const int id = combo->getSelectedId();
    if (id == 0)
        return; // nothing chosen
    // Each setting has consecutive parameter ids for the voices, so voice 2 sends to the setting's
    // first id + 2.
    const auto send = [this](int first, int value) { m_context.send(first + m_voice, (float) value); };
    if (combo == &m_type) {
        // Updated here rather than at the next refresh, so that a parameter chosen straight
        // afterwards is decoded with the right offset. "Chroma Transp." has id 2, giving algorithm
        // 1 and the default 12. Refilling leaves the parameter chooser without a selection until a
        // refresh selects the value in the mirror.
        m_algorithm = id - 1;
        send(ParamId::kVoiceAlgorithmFirst, m_algorithm);
        fillParameterItems();
        send(ParamId::kVoiceParameterFirst,
             m_algorithm >= 0 && m_algorithm <= 5 ? HARMONY_DEFAULT_PARAMETERS[m_algorithm] : 0);
    } else if (combo == &m_parameter) {
        send(ParamId::kVoiceParameterFirst, id - parameterOffset(m_algorithm));
    } else if (combo == &m_octave) {
        send(ParamId::kVoiceOctaveFirst, id - 5);
    } else if (combo == &m_zone) {
        send(ParamId::kVoiceZoneFirst, id - 1);
    } else if (combo == &m_channel) {
        send(ParamId::kVoiceChannelFirst, id - 1);
    } else if (combo == &m_lowest) {
        send(ParamId::kVoiceLowestFirst, id - 1);
    } else if (combo == &m_highest) {
        send(ParamId::kVoiceHighestFirst, id - 1);
    }
}

void HarmonizationSlotComponent::paint(juce::Graphics& g)
{
    const juce::Graphics::ScopedSaveState save(g);
    g.setColour(COLOUR_PALETTE[16]);
    // The tag ends at x = 50, inside the 60-pixel strip that refresh repaints and left of the
    // channel chooser.
    g.fillRoundedRectangle(15.0f, 0.0f, 35.0f, 19.0f, 9.0f);
    g.setColour(COLOUR_PALETTE[18]);
    g.setFont(StreloFonts::main());
    const int t = m_instrument_type;
    // A type outside the table, such as -1, shows "--" instead of being used as an index.
    const juce::String code = t >= 0 && t < (int) INSTRUMENT_CODES_COUNT ? juce::String(INSTRUMENT_CODES[t]) : "--";
    g.drawText(code, juce::Rectangle<int>(23, 0, 20, 19), juce::Justification::centred, true);
}

} // namespace OMVELA
