// Preset operations of the live mode: lists, loading, saving, creating,
// deleting and renaming sounds, kits, live MIDI configurations and
// harmonisations, and the partial chunks they are made of.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Sound/GuiListener.h"
#include "Sound/ModeManagers/Live/LiveManager.h"
#include "Sound/ModeManagers/Live/LivePresetsNames.h"
#include "utils/PresetManager.h"

namespace OMVELA {

namespace {

// One text entry in the chunk format, for flat chunks made of several parts.
class TextEntry : public Serializable {
public:
    // Keeps the name as a bare pointer, so it must outlive the entry; the callers here pass string
    // literals. The text is moved in and owned.
    TextEntry(const char* name, std::string text) : m_name(name), m_text(std::move(text)) {}
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        WriteScope scope(*this, buffer, capacity);
        writeString(m_name, m_text);
        return scope.finish();
    }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        m_text = readString(m_name, std::string());
    }
    const std::string& text() const { return m_text; }

private:
    const char* m_name;
    std::string m_text;
};

// Reads one named text out of a chunk that may hold other parts too. The chunk readers below take
// an empty result as "no id stored" and keep the id they already had.
std::string readTextEntry(const char* name, const char* buffer, int32_t size)
{
    TextEntry entry(name, std::string());
    entry.readChunk(buffer, size);
    return entry.text();
}

// Copies a chunk into a caller's buffer; a null buffer only asks for the size.
int32_t deliverChunk(const std::vector<char>& bytes, char* buffer, int32_t capacity)
{
    const auto size = static_cast<int32_t>(bytes.size());
    // The size query comes before the capacity check, so a caller may pass null with capacity 0.
    // For a 300-byte chunk, a null buffer returns 300, a 256-byte buffer throws with nothing
    // copied, and a 300-byte one is filled.
    if (buffer == nullptr)
        return size;
    if (capacity < size)
        throw ChunkException("Chunk buffer is too small");
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0)
        std::memcpy(buffer, bytes.data(), bytes.size());
    return size;
}

bool validSlot(int slot) { return slot >= 0 && slot < 4; }
bool validKind(int kind) { return kind >= 0 && kind < 3; }

// getAttribute reports success as 0. A null library, an empty id and a failed lookup all give an
// empty string, so callers cannot tell a missing attribute from an empty one.
std::string attribute(IPresetManager* library, const std::string& id, const char* name)
{
    std::string value;
    if (library == nullptr || id.empty() || library->getAttribute(id, name, &value) != 0)
        return {};
    return value;
}

// Lists a whole library. The filter is state kept in the library between calls, so it is cleared
// first; otherwise a filter left by another listing would narrow this one. A null library gives an
// empty list.
std::vector<std::string> idsOf(IPresetManager* library)
{
    std::vector<std::string> ids;
    if (library == nullptr)
        return ids;
    library->clearFilter();
    for (const std::string& id : library->getPresetIds())
        ids.push_back(id);
    return ids;
}

// Data of a preset; false when its size or data cannot be read.
bool readData(IPresetManager* library, const std::string& id, std::vector<char>& data)
{
    if (library == nullptr || id.empty())
        return false;
    // Only a negative size counts as failure here; a preset of zero bytes goes on to be read and
    // can still return true.
    const int32_t size = library->getPresetDataSize(id);
    if (size < 0)
        return false;
    return library->readPresetData(id, &data) == 0;
}

} // namespace

// Maps instrument codes 0..6 to text; any other code, including the -1 of an empty slot, gives an
// empty string. The texts are also stored as the "instrument" attribute, used as filter values and
// as preference keys, so changing one would stop existing presets from being found.
const char* liveInstrumentShortName(int type)
{
    static const char* const names[] = {"Trumpet", "Saxo", "Trombone", "Oboe", "Clar", "Basson", "Flute"};
    return type >= 0 && type < 7 ? names[type] : "";
}

// Same code order as liveInstrumentShortName, but these codes go into the slot type attributes of
// a kit. An empty slot (-1) becomes "--", the same mark newKitPreset writes.
const char* liveInstrumentTypeCode(int type)
{
    static const char* const codes[] = {"TP", "SX", "TB", "OB", "CL", "BA", "FL"};
    return type >= 0 && type < 7 ? codes[type] : "--";
}

// Kinds 0..2, the range validKind accepts. The text is stored in the "controller" attribute and
// matched by the filter in getControlPresetIds, so both sides must use this table.
const char* liveControllerName(int kind)
{
    static const char* const names[] = {"Keyboard", "KeyboardBC", "EWI"};
    return kind >= 0 && kind < 3 ? names[kind] : "";
}

// Slots count from 0 in the code but from 1 in the attribute names: what = "type" and slot = 0
// gives "slot_1_instrument_type", and slot 3 gives "slot_4_instrument_type".
std::string kitSlotAttribute(const char* what, int slot)
{
    return "slot_" + std::to_string(slot + 1) + "_instrument_" + what;
}

void LiveManager::announce(int id, float value)
{
    if (m_listener)
        m_listener->parameterChanged(id, value);
}

void LiveManager::presetListChanged()
{
    if (m_listener)
        m_listener->presetListChanged();
}

// ------------------------------------------------------------ partial chunks

int32_t LiveManager::writeSoundChunk(int slot, char* buffer, int32_t capacity)
{
    // The busy check comes before the slot check, so a call made during another chunk operation
    // throws even for a bad slot. When idle, a bad slot writes nothing and returns 0.
    if (!isIdle())
        throw ChunkException("Write: Already reading or writing a chunck");
    if (!validSlot(slot))
        return 0;
    return m_kit.slot(slot).writeChunk(buffer, capacity);
}

void LiveManager::readSoundChunk(int slot, const char* buffer, int32_t size)
{
    if (!isIdle())
        throw ChunkException("Read: Already reading or writing a chunck");
    if (!validSlot(slot))
        return;
    // The slot's present preset id is passed back in, so the settings are replaced by those in the
    // buffer while the slot goes on naming the same preset.
    m_kit.loadSoundPreset(m_kit.getSoundPresetId(slot), slot, buffer, size);
}

// The entry names written here must match those in readKitChunk. The reader asks for them in
// another order, so it is the names and not the positions that tie the two together.
int32_t LiveManager::writeKitChunk(char* buffer, int32_t capacity)
{
    WriteScope scope(*this, buffer, capacity);
    writeString("m_current_kit_preset_unic_id", m_current_kit_preset_id);
    writeObject("m_sound_box_kit", m_kit);
    writeInt("midi_controller", m_live_midi.getControllerKind());
    return scope.finish();
}

void LiveManager::readKitChunk(const char* buffer, int32_t size)
{
    {
        // The inner braces end the read scope before the listener is told, so a listener that
        // reacts by reading or writing a chunk does not do so inside this read.
        ReadScope scope(*this, buffer, size);
        // The controller kind is read and checked before anything is changed: a value such as 3
        // throws while the kit, its id and the current kind are still as they were.
        const int32_t controller = readInt("midi_controller", 0);
        if (controller < 0 || controller > 2)
            throwChunkException("Read: controller kind out of range");
        const std::string id = readString("m_current_kit_preset_unic_id", std::string());
        readObject("m_sound_box_kit", m_kit);
        // A chunk without an id leaves the current one in place, so a later saveKitPreset still
        // has a preset to write to.
        if (!id.empty())
            m_current_kit_preset_id = id;
        // The kind is held both by the live MIDI manager and by the kit, so both must be given the
        // same value.
        m_live_midi.setControllerKind(controller);
        m_kit.setParameter(ParamId::kControllerKind, static_cast<float>(controller));
    }
    m_refresh = true;
    announce(710, 1.0f);
}

std::vector<char> LiveManager::controlChunkBytes(int slot, int kind)
{
    if (!isIdle())
        throw ChunkException("Write: Already reading or writing a chunck");
    // Two complete chunks are laid end to end: first the preset id as a text entry, then the
    // mapper. readControlChunk hands the whole buffer to a reader for each part, so neither needs
    // to know where the other starts.
    std::vector<char> bytes =
        TextEntry("m_current_control_preset_unic_id", m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, kind)])
            .toBytes();
    const std::vector<char> mapper = m_live_midi.getMapper(slot, kind).toBytes();
    bytes.insert(bytes.end(), mapper.begin(), mapper.end());
    return bytes;
}

int32_t LiveManager::writeControlChunk(char* buffer, int32_t capacity, int slot, int kind)
{
    // The chunk is built in full even when a null buffer only asks for its size, so a size query
    // followed by a write does the work twice.
    return deliverChunk(controlChunkBytes(slot, kind), buffer, capacity);
}

void LiveManager::readControlChunk(const char* buffer, int32_t size, int slot, int kind)
{
    if (!isIdle())
        throw ChunkException("Read: Already reading or writing a chunck");
    // The id is read first but adopted only after the mapper has taken its data. If the mapper's
    // read throws, the slot and kind keep the id they had.
    const std::string id = readTextEntry("m_current_control_preset_unic_id", buffer, size);
    m_live_midi.getMapper(slot, kind).readChunk(buffer, size);
    if (!id.empty())
        m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, kind)] = id;
    m_refresh = true;
    announce(710, 1.0f);
}

std::vector<char> LiveManager::harmonizationChunkBytes()
{
    if (!isIdle())
        throw ChunkException("Write: Already reading or writing a chunck");
    // Same layout as the control chunk: the id entry, then the harmoniser's own chunk straight
    // after it.
    std::vector<char> bytes = TextEntry("m_current_harmonization_preset_unic_id", m_current_harmonization_preset_id).toBytes();
    const std::vector<char> settings = m_kit.harmoniser().toBytes();
    bytes.insert(bytes.end(), settings.begin(), settings.end());
    return bytes;
}

int32_t LiveManager::writeHarmonizationChunk(char* buffer, int32_t capacity)
{
    return deliverChunk(harmonizationChunkBytes(), buffer, capacity);
}

void LiveManager::readHarmonizationChunk(const char* buffer, int32_t size)
{
    if (!isIdle())
        throw ChunkException("Read: Already reading or writing a chunck");
    const std::string id = readTextEntry("m_current_harmonization_preset_unic_id", buffer, size);
    m_kit.readHarmonizerChunk(buffer, size);
    // Reached only if the harmoniser accepted the buffer, so a throw above leaves the current id
    // alone; an empty id does so too.
    if (!id.empty())
        m_current_harmonization_preset_id = id;
    m_refresh = true;
    announce(710, 1.0f);
}

// ------------------------------------------------------------ lists, queries

std::vector<std::string> LiveManager::getSoundPresetIds(int type)
{
    std::vector<std::string> ids;
    IPresetManager* library = m_libraries.sounds;
    // -1 is the code of an empty slot, which has no instrument to list presets for.
    if (type == -1 || library == nullptr)
        return ids;
    library->clearFilter();
    library->addFilter("instrument", liveInstrumentShortName(type));
    for (const std::string& id : library->getPresetIds())
        ids.push_back(id);
    // The ids are already copied out, so the filter can go. Leaving it set would narrow the next
    // listing by code that does not clear it first.
    library->clearFilter();
    return ids;
}

int LiveManager::getSoundPresetCount(int type)
{
    return type == -1 ? 0 : static_cast<int>(getSoundPresetIds(type).size());
}

// Names need not be unique: the first match in library order wins, and no match gives an empty id.
// Each candidate costs an attribute lookup.
std::string LiveManager::getDefaultSoundPreset(int type, const std::string& name)
{
    for (const std::string& id : getSoundPresetIds(type))
        if (attribute(m_libraries.sounds, id, "name") == name)
            return id;
    return {};
}

std::string LiveManager::getSoundPresetName(const std::string& id) { return attribute(m_libraries.sounds, id, "name"); }
std::vector<std::string> LiveManager::getHarmonizationPresetIds() { return idsOf(m_libraries.harmonizations); }
std::vector<std::string> LiveManager::getControlPresetIds() { return idsOf(m_libraries.liveMidiConfigurations); }
std::vector<std::string> LiveManager::getRiffPresetIds() { return idsOf(m_libraries.riffs); }

std::vector<std::string> LiveManager::getControlPresetIds(int type, int kind)
{
    std::vector<std::string> ids;
    IPresetManager* library = m_libraries.liveMidiConfigurations;
    if (type == -1 || library == nullptr)
        return ids;
    library->clearFilter();
    // Both filters are in place before the ids are fetched, for example "Saxo" with "EWI" for type
    // 1 and kind 2.
    library->addFilter("instrument", liveInstrumentShortName(type));
    library->addFilter("controller", liveControllerName(kind));
    for (const std::string& id : library->getPresetIds())
        ids.push_back(id);
    library->clearFilter();
    return ids;
}

std::string LiveManager::getKitSlotInstrumentType(const std::string& id, int slot)
{
    // Answered from the attributes that saveKitPreset writes, so the kit's data need not be
    // loaded. The temporary string lives until the end of the full expression, which keeps the
    // c_str() pointer valid during the call.
    return attribute(m_libraries.kits, id, kitSlotAttribute("type", slot).c_str());
}

std::string LiveManager::getKitSlotInstrumentName(const std::string& id, int slot)
{
    return attribute(m_libraries.kits, id, kitSlotAttribute("name", slot).c_str());
}

std::string LiveManager::getHarmonizationPresetName(const std::string& id)
{
    return attribute(m_libraries.harmonizations, id, "name");
}

std::string LiveManager::getControlPresetName(const std::string& id)
{
    return attribute(m_libraries.liveMidiConfigurations, id, "name");
}

std::string LiveManager::getRiffPresetName(const std::string& id) { return attribute(m_libraries.riffs, id, "name"); }

std::string LiveManager::getRiffPresetInstrument(const std::string& id)
{
    return attribute(m_libraries.riffs, id, "instrument");
}

std::string LiveManager::getSlotSoundPresetName(int slot)
{
    // The slot code decides, not the stored id: a slot without an instrument reports no name even
    // if an id is still recorded for it.
    if (!validSlot(slot) || m_kit.getSlotCode(slot) == -1)
        return {};
    return attribute(m_libraries.sounds, m_slot_sound_preset_ids[slot], "name");
}

std::string LiveManager::getProgramName(int index)
{
    // The index is a position in the unfiltered kit list, the same one setCurrentProgram uses, so
    // a name and the kit loaded for that index agree as long as the library does not change
    // between the calls.
    const std::vector<std::string> ids = idsOf(m_libraries.kits);
    if (index < 0 || index >= static_cast<int>(ids.size()))
        return "Empty";
    return attribute(m_libraries.kits, ids[static_cast<size_t>(index)], "name");
}

// -------------------------------------------------------------------- loading

void LiveManager::loadSoundPreset(int slot, const std::string& id)
{
    std::vector<char> data;
    if (!validSlot(slot) || !readData(m_libraries.sounds, id, data))
        return;
    // A damaged preset throws (ChunkException) before the slot names it.
    m_kit.loadSoundPreset(id, slot, data.data(), static_cast<int32_t>(data.size()));
    // The id, the displayed name and the name held by the slot itself must change together. The
    // listener is not told here; callers that need it announce the change after this returns.
    m_slot_sound_preset_ids[slot] = id;
    m_slot_sound_names[slot] = attribute(m_libraries.sounds, id, "name");
    m_kit.slot(slot).setInstrumentName(m_slot_sound_names[slot]);
    m_refresh = true;
}

// Returns true only when a sound was really loaded. False covers a bad slot, unreadable data and a
// sound the slot already has, so a caller that must tell these apart compares the ids afterwards,
// as loadDefaultSoundPreset does.
bool LiveManager::loadSoundPresetIfNew(int slot, const std::string& id)
{
    if (!validSlot(slot))
        return false;
    // The slot becomes current even if nothing is loaded below; newSoundPreset and
    // deleteCurrentSoundPreset then act on it.
    m_current_slot = slot;
    if (id == m_slot_sound_preset_ids[slot])
        return false;
    std::vector<char> data;
    // A trial read: loadSoundPreset returns nothing and ignores unreadable data silently, so this
    // is how a failure becomes a false result. The data is read again inside it.
    if (!readData(m_libraries.sounds, id, data))
        return false;
    loadSoundPreset(slot, id);
    announce(710, 1.0f);
    return true;
}

void LiveManager::setCurrentProgram(int index)
{
    const std::vector<std::string> ids = idsOf(m_libraries.kits);
    if (index < 0 || index >= static_cast<int>(ids.size()))
        return;
    // Loads without comparing ids, so choosing the program that is already current loads it again,
    // unlike loadKitPresetIfNew.
    loadKitPreset(ids[static_cast<size_t>(index)]);
}

void LiveManager::loadHarmonizationPreset(const std::string& id)
{
    std::vector<char> data;
    if (!readData(m_libraries.harmonizations, id, data))
        return;
    // A damaged preset throws (ChunkException) and changes nothing: the
    // kit keeps the harmonisation it had, and this one stays unchosen.
    m_kit.loadHarmonizationPreset(id, data.data(), static_cast<int32_t>(data.size()));
    m_current_harmonization_preset_id = id;
    m_refresh = true;
}

void LiveManager::loadControlPreset(const std::string& id, int slot, int kind)
{
    std::vector<char> data;
    if (!validSlot(slot) || !validKind(kind) || !readData(m_libraries.liveMidiConfigurations, id, data))
        return;
    const int index = LiveMidiManager::mapperIndex(slot, kind);
    m_current_control_preset_ids[index] = id;
    // The same data goes to two places, the kit and the live MIDI manager, and each is also given
    // the id. Changing one without the other would leave them with different connections.
    m_kit.loadMidiMapperPreset(id, data.data(), static_cast<int32_t>(data.size()), slot, kind);
    LiveMidiManager& midi = m_live_midi;
    midi.setMapperPresetId(slot, kind, id);
    midi.readMapperChunk(data.data(), static_cast<int32_t>(data.size()), slot, kind);
    // The name comes from the library attribute and is set after the chunk is read, so it is the
    // one that stays.
    midi.getMapper(slot, kind).setName(getControlPresetName(id));
    announce(710, 1.0f);
    m_refresh = true;
}

bool LiveManager::loadControlPresetIfNew(const std::string& id, int slot, int kind)
{
    if (!validSlot(slot) || !validKind(kind))
        return false;
    // An already loaded preset returns true here, the opposite of loadSoundPresetIfNew: the result
    // means "this preset is in place", and false is what makes loadDefaultControlPresets create
    // one. The empty test keeps an empty id from matching a slot that has none.
    if (!id.empty() && id == m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, kind)])
        return true;
    std::vector<char> data;
    if (!readData(m_libraries.liveMidiConfigurations, id, data))
        return false;
    loadControlPreset(id, slot, kind);
    return true;
}

void LiveManager::loadSlotSoundFromKit(const std::string& kitId, int slot)
{
    std::vector<char> data;
    if (!validSlot(slot) || !readData(m_libraries.kits, kitId, data))
        return;
    m_kit.refreshSlot(slot, m_live_midi.getControllerKind(), data.data(), static_cast<int32_t>(data.size()));
    // The name is looked up in the kit the sound came from, but setSlotInstrumentName stores it
    // under the current kit preset, which may be another one.
    const std::string name = getKitSlotInstrumentName(kitId, slot);
    setSlotInstrumentName(name, slot);
    m_refresh = true;
}

// --------------------------------------------------- saving, new presets

void LiveManager::saveSoundPreset(int slot)
{
    if (!validSlot(slot) || m_kit.getSlotCode(slot) == -1 || m_libraries.sounds == nullptr)
        return;
    // Saving needs an id, which the new... and ...As methods record before they call this. An
    // empty slot or one without an id is left unsaved, with no notice to the listener.
    const std::string& id = m_slot_sound_preset_ids[slot];
    if (id.empty())
        return;
    const std::vector<char> bytes = m_kit.slot(slot).toBytes();
    m_libraries.sounds->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    m_slot_sound_names[slot] = attribute(m_libraries.sounds, id, "name");
    m_kit.slot(slot).setInstrumentName(m_slot_sound_names[slot]);
    presetListChanged();
}

void LiveManager::saveKitPreset()
{
    IPresetManager* library = m_libraries.kits;
    if (library == nullptr || m_current_kit_preset_id.empty())
        return;
    const std::string& id = m_current_kit_preset_id;
    for (int s = 0; s < 4; ++s) {
        const int code = m_kit.getSlotCode(s);
        // The types and names are copied into attributes so that kits can be described without
        // opening their data. With a Saxo (code 1) in slot 1, "slot_2_instrument_type" becomes
        // "SX"; an empty slot gets "--" and an empty name.
        library->setAttribute(id, kitSlotAttribute("type", s), liveInstrumentTypeCode(code));
        library->setAttribute(id, kitSlotAttribute("name", s),
                              code == -1 ? std::string() : attribute(m_libraries.sounds, m_slot_sound_preset_ids[s], "name"));
    }
    // Only the kit object is stored. The preset id and controller kind that writeKitChunk adds
    // around it are not part of a kit preset.
    const std::vector<char> bytes = m_kit.toBytes();
    library->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    presetListChanged();
}

void LiveManager::saveControlPreset(int slot, int kind)
{
    IPresetManager* library = m_libraries.liveMidiConfigurations;
    if (library == nullptr || !validSlot(slot) || !validKind(kind))
        return;
    const std::string& id = m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, kind)];
    if (id.empty())
        return;
    library->setAttribute(id, "controller", liveControllerName(kind));
    // The mapper is named before its bytes are taken, so the stored chunk is made from a mapper
    // that already has the library's current name.
    m_live_midi.getMapper(slot, kind).setName(getControlPresetName(id));
    const std::vector<char> bytes = m_live_midi.writeMapperChunk(slot, kind);
    library->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    presetListChanged();
}

void LiveManager::saveHarmonizationPreset()
{
    IPresetManager* library = m_libraries.harmonizations;
    if (library == nullptr || m_current_harmonization_preset_id.empty())
        return;
    const std::string& id = m_current_harmonization_preset_id;
    // Named before serialising, for the same reason as in saveControlPreset.
    m_kit.harmoniser().setName(getHarmonizationPresetName(id));
    const std::vector<char> bytes = m_kit.harmoniser().toBytes();
    library->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    presetListChanged();
}

std::string LiveManager::newSoundPreset() { return newSoundPresetInSlot(m_current_slot); }

std::string LiveManager::newSoundPresetInSlot(int slot)
{
    IPresetManager* library = m_libraries.sounds;
    if (library == nullptr || !validSlot(slot))
        return {};
    const std::string id = library->newPreset("untitled");
    if (id.empty())
        return {};
    library->setAttribute(id, "name", "untitled");
    library->setAttribute(id, "instrument", liveInstrumentShortName(m_kit.getSlotCode(slot)));
    m_slot_sound_preset_ids[slot] = id;
    m_slot_sound_names[slot].clear();
    // The data is written directly because saveSoundPreset does nothing for a slot without an
    // instrument; this way even such a slot gives the new preset some data.
    const std::vector<char> bytes = m_kit.slot(slot).toBytes();
    library->writePresetData(id, bytes.data(), static_cast<int32_t>(bytes.size()));
    presetListChanged();
    return id;
}

std::string LiveManager::newSoundPresetForSlot(int slot, int type)
{
    IPresetManager* library = m_libraries.sounds;
    if (library == nullptr || !validSlot(slot))
        return {};
    // The instrument comes from the caller and not from the slot's code, and the slot becomes the
    // current one.
    m_current_slot = slot;
    const std::string id = library->newPreset(liveInstrumentShortName(type));
    if (id.empty())
        return {};
    library->setAttribute(id, "instrument", liveInstrumentShortName(type));
    library->setAttribute(id, "name", "untitled");
    // The id must be recorded before the save, since saveSoundPreset writes to whatever preset the
    // slot names. The new preset therefore receives the slot's present settings, and the earlier
    // preset is not touched.
    m_slot_sound_preset_ids[slot] = id;
    m_slot_sound_names[slot] = "untitled";
    saveSoundPreset(slot);
    return id;
}

std::string LiveManager::newKitPreset()
{
    IPresetManager* library = m_libraries.kits;
    if (library == nullptr)
        return {};
    const std::string id = library->newPreset("untitled");
    if (id.empty())
        return {};
    library->setAttribute(id, "name", "untitled");
    // Starting marks for four empty slots; saveKitPreset below replaces them with the codes of the
    // instruments now in the kit.
    for (int s = 0; s < 4; ++s)
        library->setAttribute(id, kitSlotAttribute("type", s), "--");
    // Both the manager and the kit must hold the new id before the save: the first chooses the
    // preset to write, and the kit is serialised during it.
    m_current_kit_preset_id = id;
    m_kit.setKitPresetId(id);
    saveKitPreset();
    return id;
}

std::string LiveManager::newControlPreset(int slot, int kind)
{
    IPresetManager* library = m_libraries.liveMidiConfigurations;
    if (library == nullptr || !validSlot(slot) || !validKind(kind))
        return {};
    const std::string id = library->newPreset("untitled");
    if (id.empty())
        return {};
    library->setAttribute(id, "name", "untitled");
    library->setAttribute(id, "instrument", liveInstrumentShortName(m_kit.getSlotCode(slot)));
    library->setAttribute(id, "controller", liveControllerName(kind));
    library->setAttribute(id, "BC", "No");
    library->setAttribute(id, "AT", "No");
    // Recorded before saveControlPreset, which finds its target through this entry. The mapper is
    // not cleared, so the new preset starts with the connections now in use.
    m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, kind)] = id;
    m_live_midi.setMapperPresetId(slot, kind, id);
    saveControlPreset(slot, kind);
    return id;
}

std::string LiveManager::newHarmonizationPreset()
{
    IPresetManager* library = m_libraries.harmonizations;
    if (library == nullptr)
        return {};
    const std::string id = library->newPreset("untitled");
    if (id.empty())
        return {};
    library->setAttribute(id, "name", "untitled");
    m_current_harmonization_preset_id = id;
    saveHarmonizationPreset();
    return id;
}

std::string LiveManager::saveSoundPresetAs(int slot, const std::string& name)
{
    IPresetManager* library = m_libraries.sounds;
    if (library == nullptr || !validSlot(slot))
        return {};
    const std::string id = library->newPreset(name);
    if (id.empty())
        return {};
    library->setAttribute(id, "instrument", liveInstrumentShortName(m_kit.getSlotCode(slot)));
    library->setAttribute(id, "name", name);
    // From here the slot belongs to the copy: the save below and later ones go to the new id,
    // while the preset it was made from keeps its last saved data.
    m_slot_sound_preset_ids[slot] = id;
    m_slot_sound_names[slot] = name;
    saveSoundPreset(slot);
    return id;
}

std::string LiveManager::saveKitPresetAs(const std::string& name)
{
    IPresetManager* library = m_libraries.kits;
    if (library == nullptr)
        return {};
    const std::string id = library->newPreset(name);
    if (id.empty())
        return {};
    library->setAttribute(id, "name", name);
    // The current id is switched first, so saveKitPreset writes to the new preset and leaves the
    // earlier one as it was last saved.
    m_current_kit_preset_id = id;
    m_kit.setKitPresetId(id);
    m_kit.setKitName("untitled");
    saveKitPreset();
    return id;
}

std::string LiveManager::saveControlPresetAs(const std::string& name, int slot, int kind)
{
    IPresetManager* library = m_libraries.liveMidiConfigurations;
    if (library == nullptr || !validSlot(slot) || !validKind(kind))
        return {};
    const std::string id = library->newPreset(name);
    if (id.empty())
        return {};
    library->setAttribute(id, "name", name);
    library->setAttribute(id, "instrument", liveInstrumentShortName(m_kit.getSlotCode(slot)));
    library->setAttribute(id, "controller", liveControllerName(kind));
    library->setAttribute(id, "BC", "No");
    library->setAttribute(id, "AT", "No");
    std::vector<char> none;
    // Zero bytes go with the id, so this call hands the kit no connection data. The connections
    // that get saved come from the live MIDI manager's mapper.
    m_kit.loadMidiMapperPreset(id, none.data(), 0, slot, kind);
    m_live_midi.setMapperPresetId(slot, kind, id);
    m_live_midi.getMapper(slot, kind).setName(name);
    m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, kind)] = id;
    saveControlPreset(slot, kind);
    presetListChanged();
    return id;
}

std::string LiveManager::saveHarmonizationPresetAs(const std::string& name)
{
    IPresetManager* library = m_libraries.harmonizations;
    if (library == nullptr)
        return {};
    const std::string id = library->newPreset(name);
    if (id.empty())
        return {};
    library->setAttribute(id, "name", name);
    m_kit.harmoniser().setName(name);
    // Must precede the save, which writes to the current id and takes the name from the library
    // attribute set above.
    m_current_harmonization_preset_id = id;
    saveHarmonizationPreset();
    presetListChanged();
    return id;
}

// ------------------------------------------------- deleting and renaming

void LiveManager::deleteCurrentSoundPreset()
{
    const int slot = m_current_slot;
    if (!validSlot(slot) || m_libraries.sounds == nullptr)
        return;
    // A copy, not a reference, since the slot's own entry is cleared below.
    const std::string id = m_slot_sound_preset_ids[slot];
    if (!id.empty())
        m_libraries.sounds->deletePreset(id);
    // Cleared before a replacement is sought: loadSoundPresetIfNew compares against this entry,
    // and a stale id could pass for a sound already loaded.
    m_slot_sound_preset_ids[slot].clear();
    m_slot_sound_names[slot].clear();
    const int type = m_kit.getSlotCode(slot);
    // A slot with an instrument gets the preferred sound, the first one listed or a newly created
    // one; an empty slot stays without a preset.
    if (type != -1)
        loadDefaultSoundPreset(slot, type);
    presetListChanged();
}

void LiveManager::deleteCurrentKitPreset()
{
    if (m_libraries.kits == nullptr)
        return;
    if (!m_current_kit_preset_id.empty())
        m_libraries.kits->deletePreset(m_current_kit_preset_id);
    // loadKitPresetIfNew refuses the id that is already current, so the deleted kit's id has to go
    // before the first remaining kit is loaded.
    m_current_kit_preset_id.clear();
    loadFirstKitPreset();
    presetListChanged();
}

void LiveManager::deleteCurrentHarmonizationPreset()
{
    if (m_libraries.harmonizations && !m_current_harmonization_preset_id.empty())
        m_libraries.harmonizations->deletePreset(m_current_harmonization_preset_id);
    // Only the link to the preset goes; the harmoniser keeps its settings. With no id,
    // saveHarmonizationPreset does nothing until a preset is loaded or created.
    m_current_harmonization_preset_id.clear();
    presetListChanged();
}

void LiveManager::deleteControlPreset(int slot, int kind)
{
    if (!validSlot(slot) || !validKind(kind))
        return;
    // A reference, so clearing it below empties the stored entry itself. It is cleared after
    // deletePreset because the call still needs the text.
    std::string& id = m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, kind)];
    if (m_libraries.liveMidiConfigurations && !id.empty())
        m_libraries.liveMidiConfigurations->deletePreset(id);
    id.clear();
    presetListChanged();
}

void LiveManager::renameKitPreset(const std::string& id, const std::string& name)
{
    announce(710, 1.0f);
    if (m_libraries.kits)
        m_libraries.kits->setAttribute(id, "name", name);
}

void LiveManager::renameControlPreset(const std::string& id, const std::string& name)
{
    if (m_libraries.liveMidiConfigurations)
        m_libraries.liveMidiConfigurations->setAttribute(id, "name", name);
}

void LiveManager::updateKitSlotNames()
{
    for (int s = 0; s < 4; ++s) {
        // The ids come from the kit but the names from the attributes of the current kit preset,
        // so this must run after both have moved to the new kit.
        m_slot_sound_preset_ids[s] = m_kit.getSoundPresetId(s);
        m_slot_sound_names[s] = getKitSlotInstrumentName(m_current_kit_preset_id, s);
    }
}

void LiveManager::setSlotInstrumentName(const std::string& name, int slot)
{
    if (!validSlot(slot))
        return;
    m_slot_sound_names[slot] = name;
    m_kit.slot(slot).setInstrumentName(name);
    // The library attribute is written at once, without waiting for saveKitPreset. With no current
    // kit preset, the name lives only in the manager and the slot.
    if (m_libraries.kits && !m_current_kit_preset_id.empty())
        m_libraries.kits->setAttribute(m_current_kit_preset_id, kitSlotAttribute("name", slot), name);
}

// ------------------------------------------------------------- defaults

void LiveManager::loadDefaultSoundPreset(int slot, int type)
{
    if (!validSlot(slot) || type < 0 || type > 6)
        return;
    std::string id;
    // The choice falls through three steps: the preference stored under the instrument's short
    // name, then the first preset listed for it, then an empty id, which leads to a new preset
    // below.
    if (m_libraries.sounds == nullptr || m_libraries.sounds->getPreference(liveInstrumentShortName(type), &id) != 0)
        id.clear();
    if (id.empty()) {
        const std::vector<std::string> ids = getSoundPresetIds(type);
        if (!ids.empty())
            id = ids.front();
    }
    // False from loadSoundPresetIfNew has two meanings, and the ids separate them. If the slot
    // holds "A" and the choice is "A", nothing is needed. If the choice is "B" and it cannot be
    // read, the slot still holds "A", so a new sound is made. An empty choice also leads there.
    if (!loadSoundPresetIfNew(slot, id) && (id.empty() || id != m_slot_sound_preset_ids[slot])) {
        // The new sound holds the slot's settings; the slot then loads it, as
        // every later slot of this instrument will, so the first one plays
        // as they do (its effects and its voice set up from the sound).
        const std::string created = newSoundPresetForSlot(slot, type);
        std::vector<char> data;
        if (!created.empty() && readData(m_libraries.sounds, created, data)) {
            // loadSoundPresetIfNew would refuse this id, because newSoundPresetForSlot has already
            // recorded it for the slot; the plain load is needed.
            loadSoundPreset(slot, created);
            announce(710, 1.0f);
        }
    }
}

bool LiveManager::loadKitPresetIfNew(const std::string& id)
{
    // The current kit also returns false, so the result means "a kit was loaded now" and not "this
    // kit is in place".
    if (id.empty() || id == m_current_kit_preset_id)
        return false;
    std::vector<char> data;
    if (!readData(m_libraries.kits, id, data))
        return false;
    loadKitPreset(id);
    // Runs after the load so that the slot ids are taken from the new kit.
    updateKitSlotNames();
    announce(710, 1.0f);
    m_refresh = true;
    return true;
}

void LiveManager::loadFirstKitPreset()
{
    const std::vector<std::string> ids = idsOf(m_libraries.kits);
    const std::string first = ids.empty() ? std::string() : ids.front();
    // An empty library gives an empty id, which is refused, so control goes on to create a kit. A
    // first kit that cannot be read ends the same way.
    if (loadKitPresetIfNew(first))
        return;
    const std::string created = newKitPreset();
    // The engine gets a block size of at least kKitBlock, however small m_block_size is.
    m_kit.startEngine(m_listener, m_context, m_libraries.sounds, m_libraries.kits, m_libraries.harmonizations,
                      m_libraries.liveMidiConfigurations, m_sample_rate, std::max(kKitBlock, m_block_size),
                      m_engine_lock, false);
    m_kit.clearAllSlots();
    loadKitPresetIfNew(created);
}

// Unlike loadFirstKitPreset, this creates nothing: an empty library or an unreadable first kit
// just returns false.
bool LiveManager::loadStartupKitPreset()
{
    const std::vector<std::string> ids = idsOf(m_libraries.kits);
    return !ids.empty() && loadKitPresetIfNew(ids.front());
}

// Goes through the three controller kinds of each slot that has an instrument, so an instrument
// has a configuration ready whichever controller is chosen. With two slots filled, that is six
// lookups.
void LiveManager::loadDefaultControlPresets()
{
    for (int s = 0; s < 4; ++s) {
        const int type = m_kit.getSlotCode(s);
        if (type == -1)
            continue;
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<std::string> ids = getControlPresetIds(type, kind);
            const std::string id = ids.empty() ? std::string() : ids.front();
            // False here means that there was no matching preset or that its data could not be
            // read; a preset already in place returns true and is left alone, edits included.
            if (!loadControlPresetIfNew(id, s, kind)) {
                const std::string created = newControlPreset(s, kind);
                loadControlPresetIfNew(created, s, kind);
            }
        }
    }
}

} // namespace OMVELA
