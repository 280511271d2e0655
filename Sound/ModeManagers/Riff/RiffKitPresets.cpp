// The riff mode's sound and kit presets: saved from and read into the kit of
// the riff on display.
#include <algorithm>
#include <vector>

#include "Riffs/Riff.h"
#include "Sound/GuiListener.h"
#include "Sound/ModeManagers/Live/LivePresetsNames.h"
#include "Sound/ModeManagers/Riff/RiffManager.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"

namespace OMVELA {

namespace {
constexpr int kPresetsReloadedId = 710;

// Gives an empty string when there is no library, no id or no such attribute; value is cleared
// because a failed call may have touched it.
std::string nameOf(IPresetManager* library, const std::string& id)
{
    std::string value;
    if (library == nullptr || id.empty() || library->getAttribute(id, "name", &value) != 0)
        value.clear();
    return value;
}
} // namespace

void RiffManager::saveSoundPreset(int slot)
{
    SoundBoxKit* kit = displayedKit();
    if (kit == nullptr || m_sounds == nullptr || slot < 0 || slot >= Riff::kTrackCount || kit->getSlotCode(slot) == -1)
        return;
    const std::string& id = m_slot_sound_preset_ids[slot];
    if (id.empty())
        return;
    // The slot takes the library's current name before its bytes are made, so a preset renamed
    // since loading is not saved from a slot with the old name.
    kit->slot(slot).setInstrumentName(nameOf(m_sounds, id));
    const std::vector<char> bytes = kit->slot(slot).toBytes();
    m_sounds->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (m_listener)
        m_listener->presetListChanged();
}

void RiffManager::saveKitPreset()
{
    SoundBoxKit* kit = displayedKit();
    if (kit == nullptr || m_kits == nullptr || m_current_kit_preset_id.empty())
        return;
    const std::string& id = m_current_kit_preset_id;
    // The slot types and names are stored as attributes too, so getKitSlotInstrumentType() and
    // getKitSlotInstrumentName() can answer without reading a kit chunk.
    for (int s = 0; s < Riff::kTrackCount; ++s) {
        const int code = kit->getSlotCode(s);
        m_kits->setAttribute(id, kitSlotAttribute("type", s), liveInstrumentTypeCode(code));
        // An empty slot has its name cleared, or the name of an instrument that was there before
        // would remain.
        if (code == -1) {
            m_kits->setAttribute(id, kitSlotAttribute("name", s), std::string());
            continue;
        }
        const std::string name = nameOf(m_sounds, m_slot_sound_preset_ids[s]);
        std::string stored;
        m_kits->getAttribute(id, kitSlotAttribute("name", s), &stored);
        // A sound whose name cannot be found keeps the stored name, and an unchanged name is not
        // written again.
        if (!name.empty() && name != stored)
            m_kits->setAttribute(id, kitSlotAttribute("name", s), name);
    }
    const std::vector<char> bytes = kit->toBytes();
    kit->setKitName(nameOf(m_kits, id));
    m_kits->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (m_listener)
        m_listener->presetListChanged();
}

std::string RiffManager::saveKitPresetAs(const std::string& name)
{
    SoundBoxKit* kit = displayedKit();
    if (kit == nullptr || m_kits == nullptr)
        return {};
    const std::string id = m_kits->newPreset(name.empty() ? "untitled" : name);
    if (id.empty())
        return {};
    m_kits->setAttribute(id, "name", name);
    // The new id must be current before saveKitPreset(), which writes to m_current_kit_preset_id.
    m_current_kit_preset_id = id;
    kit->setKitPresetId(id);
    kit->setKitName("untitled");
    saveKitPreset();
    return id;
}

int32_t RiffManager::writeKitChunk(char* buffer, int32_t capacity)
{
    SoundBoxKit* kit = displayedKit();
    if (kit == nullptr)
        return 0;
    // The kit's entries follow the preset id at the same level. Without a
    // buffer: the size both take.
    std::vector<char> counted;
    // For a size query the id entry is really written, into a temporary buffer with 256 bytes of
    // room beyond the id, and the kit's size is added: 80 bytes for the id entry and 5000 for the
    // kit give 5080.
    if (buffer == nullptr) {
        counted.resize(m_current_kit_preset_id.size() + 256);
        buffer = counted.data();
        capacity = static_cast<int32_t>(counted.size());
    }
    int32_t length = 0;
    {
        WriteScope scope(*this, buffer, capacity);
        writeString("m_current_kit_preset_unic_id", m_current_kit_preset_id);
        length = scope.finish();
    }
    if (!counted.empty())
        return length + kit->getChunkSize();
    // The kit starts right behind the id entry. The capacity passed on is kept from going below
    // zero.
    return length + kit->writeChunk(buffer + length, std::max(0, capacity - length));
}

void RiffManager::readKitChunk(const char* buffer, int32_t size)
{
    SoundBoxKit* kit = displayedKit();
    if (kit == nullptr)
        return;
    std::string id;
    {
        ReadScope scope(*this, buffer, size);
        // The same buffer is read twice, here for the id and then by the kit for its own entries.
        // A chunk without the id gives an empty string, and the current preset id then stays.
        id = readString("m_current_kit_preset_unic_id", std::string());
    }
    kit->readChunk(buffer, size);
    if (!id.empty())
        m_current_kit_preset_id = id;
    // The tracks hold their own copies of the sound preset ids, which must follow what the kit has
    // just read; updateKitSlotNames() does the same for this manager's copies.
    if (m_riff_displayed)
        for (int t = 0; t < Riff::kTrackCount; ++t)
            m_riff_displayed->track(t).m_sound_preset_uid = kit->getSoundPresetId(t);
    updateKitSlotNames();
    announce(kPresetsReloadedId, 1.0f);
}

} // namespace OMVELA
