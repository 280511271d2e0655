/*
 * Fills one combo box with sounds and kits and turns a chosen entry back into a load on the
 * current play mode. Preset ids are read and kits grouped by occupied slots, then the list is
 * built with one record per entry in the same order, so an item id leads back to its preset. The
 * step buttons and arrow keys only move the combo's selection, whose change notification does the
 * loading. A refresh goes the other way: it writes the loaded preset's name without a
 * notification, so showing a preset does not load it again.
 */
#include "Juce/KitPanel.h"

#include "Sound/SoundManager.h"

namespace OMVELA {

namespace {
const char* const kInstrumentCodes[3] = {"TP", "SX", "TB"};

juce::String displayName(const std::string& name)
{
    return name.empty() ? juce::String("no name") : juce::String::fromUTF8(name.c_str());
}
} // namespace

KitPanel::KitPanel(const EditorContext& context) : m_context(context), m_gui(context.gui)
{
    m_combo.setTooltip("Select Kit Preset");
    m_combo.addListener(this);
    // These headings stay until the first rebuild clears them. Their ids have no record in
    // m_items, so choosing one does nothing.
    m_combo.addItem("Solo", 1000);
    m_combo.addItem("Duo", 2000);
    m_combo.addItem("Trio", 3000);
    m_combo.addItem("Quartet", 4000);
    addAndMakeVisible(m_combo);
    m_next.setTooltip("Next Kit");
    m_previous.setTooltip("Previous Kit");
    for (StreloButton* b : {&m_next, &m_previous}) {
        addAndMakeVisible(*b);
        b->addListener(this);
    }
    setWantsKeyboardFocus(true);
}

KitPanel::~KitPanel()
{
    m_combo.removeListener(this);
    m_next.removeListener(this);
    m_previous.removeListener(this);
}

void KitPanel::resized()
{
    m_previous.setBounds(m_previous.frameSize().withPosition(133, 0));
    m_next.setBounds(m_next.frameSize().withPosition(150, 0));
    // The kit's name ends where the previous/next buttons begin.
    m_combo.m_text_right_inset = 167 - m_previous.getX();
    m_combo.setBounds(0, 0, 167, 17);
    // The previous button lies over the next button's left edge.
    m_previous.toFront(false);
}

void KitPanel::reloadPresetLists(bool force)
{
    ModeManager* mode = m_context.mode();
    if (mode == nullptr)
        return;
    m_kit_ids = mode->getKitPresetIds();
    for (int c = 0; c < 3; ++c)
        m_sound_ids[(size_t) c] = mode->getSoundPresetIds(c);
    const std::array<size_t, 4> sizes{m_kit_ids.size(), m_sound_ids[0].size(), m_sound_ids[1].size(),
                                      m_sound_ids[2].size()};
    // Only the counts are compared, so a list in which just a name changed needs force. An empty
    // list is rebuilt on each call.
    if (!force && sizes == m_counts && !m_items.empty())
        return;
    for (auto& group : m_groups)
        group.clear();
    for (const std::string& id : m_kit_ids) {
        int count = 0;
        for (int s = 0; s < 4; ++s)
            if (mode->getKitSlotInstrumentType(id, s) != "--")
                ++count;
        // A kit without instruments is left out, since count - 1 would name no group. A kit of two
        // slots lands in m_groups[1].
        if (count > 0)
            m_groups[(size_t) count - 1].push_back(id);
    }
    updatePresetList();
}

// Works from the ids and groups already read, so these have to be up to date before a direct call.
void KitPanel::updatePresetList()
{
    ModeManager* mode = m_context.mode();
    if (mode == nullptr)
        return;
    m_counts = {m_kit_ids.size(), m_sound_ids[0].size(), m_sound_ids[1].size(), m_sound_ids[2].size()};
    m_combo.clear(juce::dontSendNotification);
    m_items.clear();
    for (int c = 0; c < 3; ++c) {
        const auto& ids = m_sound_ids[(size_t) c];
        for (size_t i = 0; i < ids.size(); ++i) {
            // The record goes in before the item, so the item's id is the new size: after three
            // trumpet sounds the first saxophone sound gets id 4. Ids start at 1 because JUCE uses
            // 0 for no selection.
            m_items.push_back(Item{false, c, (int) i});
            m_combo.addItem(displayName(mode->getSoundPresetName(ids[i])), (int) m_items.size());
            m_combo.addItemCodes(kInstrumentCodes[c], "--", "--", "--");
        }
    }
    // One-instrument kits, kept in m_groups[0], are not listed, but the refresh still searches
    // them for the name to show.
    for (int count = 2; count <= 4; ++count) {
        const auto& group = m_groups[(size_t) count - 1];
        for (size_t i = 0; i < group.size(); ++i) {
            juce::String codes[4];
            for (int s = 0; s < 4; ++s)
                codes[s] = juce::String::fromUTF8(mode->getKitSlotInstrumentType(group[i], s).c_str());
            m_items.push_back(Item{true, count, (int) i});
            m_combo.addItem(displayName(mode->getKitPresetName(group[i])), (int) m_items.size());
            m_combo.addItemCodes(codes[0], codes[1], codes[2], codes[3]);
        }
    }
}

// The pointer leads into m_items and holds only until the list is rebuilt.
const KitPanel::Item* KitPanel::itemFor(int itemId) const
{
    if (itemId < 1 || (size_t) itemId > m_items.size())
        return nullptr;
    return &m_items[(size_t) itemId - 1];
}

void KitPanel::comboBoxChanged(juce::ComboBox*)
{
    choose(m_combo.getSelectedId());
}

void KitPanel::choose(int itemId)
{
    const Item* item = itemFor(itemId);
    ModeManager* mode = m_context.mode();
    if (item == nullptr || mode == nullptr)
        return; // nothing selected, or one of the initial headings
    if (item->kit) {
        const auto& group = m_groups[(size_t) item->list - 1];
        if ((size_t) item->position < group.size()) {
            // The id is copied, so the load does not depend on the lists staying unchanged.
            const std::string id = group[(size_t) item->position];
            EditorContext::readPreset("kit preset", [mode, &id] { mode->loadKitPreset(id); });
        }
        return;
    }
    const auto& sounds = m_sound_ids[(size_t) item->list];
    if ((size_t) item->position >= sounds.size())
        return;
    const std::string id = sounds[(size_t) item->position];
    // The sound is read first: one that cannot be read leaves the kit whole.
    if (!EditorContext::readPreset("sound preset", [mode, &id] { mode->loadSoundPreset(0, id); }))
        return;
    // The sound went into slot 0, which now takes its instrument code. The other three slots get
    // -1, the code of an empty slot, which leaves a kit of one instrument.
    mode->setSlotInstrumentType(0, item->list, false);
    for (int s = 1; s < 4; ++s)
        mode->setSlotInstrumentType(s, -1, false);
    mode->clearHarmonizerVoices();
    mode->renameKitPreset(id, {});
}

void KitPanel::selectNextPreset()
{
    const int index = m_combo.getSelectedItemIndex();
    // With nothing selected the index is -1 and the first item is taken; at the last item nothing
    // happens, as the list does not wrap round. The synchronous notification makes the choice
    // before this method returns.
    const int next = index < 0 ? 0 : index + 1;
    if (next < m_combo.getNumItems())
        m_combo.setSelectedItemIndex(next, juce::sendNotificationSync);
}

void KitPanel::selectPreviousPreset()
{
    const int index = m_combo.getSelectedItemIndex();
    if (index > 0)
        m_combo.setSelectedItemIndex(index - 1, juce::sendNotificationSync);
}

void KitPanel::buttonClicked(juce::Button* b)
{
    if (b == &m_next)
        selectNextPreset();
    else if (b == &m_previous)
        selectPreviousPreset();
}

bool KitPanel::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (key.getKeyCode() == juce::KeyPress::rightKey)
        selectNextPreset();
    else if (key.getKeyCode() == juce::KeyPress::leftKey)
        selectPreviousPreset();
    // False even for the arrows, so the key is still passed on after it was used here.
    return false;
}

void KitPanel::refresh()
{
    if (!isVisible())
        return;
    reloadPresetLists();
    const std::string& kitId = m_gui.currentKitPresetId;
    const std::string& soundId = m_gui.slots[0].soundPresetId;
    // An unchanged kit id ends the work only when slot 0 has no sound id. With one, the search
    // below runs each time, because the kit id alone does not tell which sound is loaded.
    if (kitId == m_shown_kit_id && soundId.empty())
        return;
    m_shown_kit_id = kitId;
    const int occupied = m_gui.occupiedSlots;
    if (!soundId.empty() && occupied == 1) {
        for (const auto& list : m_sound_ids)
            for (const std::string& id : list)
                if (id == soundId) {
                    m_combo.setText(displayName(m_context.mode()->getSoundPresetName(soundId)),
                                    juce::dontSendNotification);
                    return;
                }
    }
    // Also reached by a lone sound whose id is in none of the lists. With three occupied slots
    // this searches m_groups[2].
    if (occupied >= 1 && occupied <= 4)
        for (const std::string& id : m_groups[(size_t) occupied - 1])
            if (id == kitId) {
                const juce::String name = juce::String::fromUTF8(m_gui.kitName.c_str());
                m_combo.setText(name.isEmpty() ? juce::String("none") : name, juce::dontSendNotification);
                return;
            }
    m_combo.setText("none", juce::dontSendNotification);
}

void KitPanel::newKitPreset()
{
    if (ModeManager* mode = m_context.mode())
        mode->newKitPreset();
    refresh();
}

} // namespace OMVELA
