// The riff mode's sound and kit files (the live mode's file layout, holding
// one slot or the kit of the riff on display), and slot sounds taken from kit
// presets.
#include <cstdio>
#include <memory>
#include <vector>

#include "Riffs/Riff.h"
#include "Sound/GuiListener.h"
#include "Sound/MessageReporter.h"
#include "Sound/ModeManagers/Live/LivePresetsNames.h"
#include "Sound/ModeManagers/Riff/RiffManager.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "utils/FileIO.h"
#include "utils/ResultText.h"

namespace OMVELA {

namespace {

// Moves slot sounds and whole kits between the riff on display and files, and copies one slot's
// sound out of a stored kit preset. An export turns the displayed kit, or one of its slots, into a
// byte chunk and writes it with a name and the magic of its kind. An import reads and checks the
// chunk before it touches the kit, and puts the previous bytes back if loading throws. The dialog
// and path functions all end in exportToFile or importFromFile. A sound or kit taken in
// successfully has its slot gains normalised and marks the riff edited.
constexpr int kPresetsReloadedId = 710;
// Base of the id announced after a sound import: slot 2 is announced as 502.
constexpr int kFirstSlotTypeId = 500;

// Guards the index used for the riff's tracks, the kit's slots and m_slot_sound_preset_ids. Kit
// exports and imports must pass it too, although they use no single slot, so the kit dialogs hand
// over slot 0.
bool validSlot(int slot) { return slot >= 0 && slot < Riff::kTrackCount; }
bool handled(LiveExportKind kind) { return kind == LiveExportKind::kSound || kind == LiveExportKind::kKit; }

// The riff mode offers its own default extension for kit files.
constexpr const char* kRiffKitExtension = ".zlsk";

// Keeps the bytes of one chunk element as they stand.
class RawChunk : public Serializable {
public:
    // Returns the size whether or not anything was copied, so a call with a null buffer measures.
    // A buffer that is too small stays untouched rather than partly filled.
    int32_t writeChunk(char* buffer, int32_t capacity) override
    {
        const auto size = static_cast<int32_t>(bytes.size());
        if (buffer != nullptr && capacity >= size && size > 0)
            std::copy(bytes.begin(), bytes.end(), buffer);
        return size;
    }
    // Replaces whatever was held before, so one object can take element after element.
    void readChunk(const char* buffer, int32_t size) override { bytes.assign(buffer, buffer + size); }
    std::vector<char> bytes;
};

// One slot's sound chunk and sound preset id out of a kit chunk.
class KitSlotReader : public Serializable {
public:
    // Takes any index: one outside the kit matches no element in readChunk, and found stays false.
    explicit KitSlotReader(int slot) : m_slot(slot) {}
    int32_t writeChunk(char*, int32_t) override { return 0; }
    void readChunk(const char* buffer, int32_t size) override
    {
        ReadScope scope(*this, buffer, size);
        if (openList("m_current_instrument_preset_unic_id")) {
            // A list of another length is skipped whole, because its positions could not be
            // matched to slots. The id then stays empty, while the sound below can still be found.
            if (countElements() == SoundBoxKit::kSlotCount)
                for (int s = 0; s < SoundBoxKit::kSlotCount; ++s) {
                    // Elements come in sequence, so the ids of the other slots are read as well to
                    // move past them.
                    std::string id = readStringElement();
                    if (s == m_slot)
                        soundId = std::move(id);
                }
            closeList();
        }
        if (openList("m_sound_box_instrument")) {
            if (countElements() == SoundBoxKit::kSlotCount) {
                RawChunk element;
                for (int s = 0; s < SoundBoxKit::kSlotCount; ++s) {
                    readObjectElement(element);
                    if (s == m_slot) {
                        // Moving the bytes out is harmless to the loop: the next element fills the
                        // buffer anew.
                        sound = std::move(element.bytes);
                        found = true;
                    }
                }
            }
            closeList();
        }
    }
    std::string soundId;
    std::vector<char> sound;
    // Tells a missing sound from an empty one; soundId has no such flag and may be empty even when
    // this is true.
    bool found = false;

private:
    int m_slot;
};

} // namespace

// ------------------------------------------------------ slots from kit presets

void RiffManager::loadSlotSoundFromKit(const std::string& kitId, int slot)
{
    SoundBoxKit* kit = displayedKit();
    if (!validSlot(slot) || kit == nullptr || m_kits == nullptr || m_riff_displayed == nullptr)
        return;
    std::vector<char> data;
    if (m_kits->readPresetData(kitId, &data) < 0)
        return;
    KitSlotReader reader(slot);
    // The preset is parsed into the reader before the track is touched, so a bad chunk ends here
    // with nothing to restore.
    try {
        reader.readChunk(data.data(), static_cast<int32_t>(data.size()));
    } catch (const ChunkException&) {
        return;
    }
    if (!reader.found)
        return;
    Track& track = m_riff_displayed->track(slot);
    // Id and bytes are both copied before loading, since loadSound may throw after it has begun to
    // change the slot and the restore needs the pair.
    const std::string previousId = track.m_sound_preset_uid;
    const std::vector<char> previous = kit->slot(slot).toBytes();
    try {
        track.loadSound(reader.soundId, reader.sound.data(), static_cast<int32_t>(reader.sound.size()));
    } catch (const ChunkException&) {
        // A damaged slot in the preset: the slot keeps the sound it had.
        try {
            track.loadSound(previousId, previous.data(), static_cast<int32_t>(previous.size()));
        } catch (const ChunkException&) {
        }
        return;
    }
    // Reached only after a successful load: a slot that was rolled back keeps its name, and the
    // riff is not marked edited on its account.
    kit->slot(slot).setInstrumentName(getKitSlotInstrumentName(kitId, slot));
    m_riff_displayed->normaliseSlotGains(true);
    m_riff_displayed->markEdited();
    updateKitSlotNames();
}

// Renames in two places: the displayed kit, and the stored preset's attribute for that slot. With
// an empty kitId only the displayed kit is renamed.
void RiffManager::setSlotInstrumentName(const std::string& kitId, int slot, const std::string& name)
{
    SoundBoxKit* kit = displayedKit();
    if (!validSlot(slot) || kit == nullptr)
        return;
    kit->slot(slot).setInstrumentName(name);
    if (m_riff_displayed)
        m_riff_displayed->markEdited();
    if (m_kits != nullptr && !kitId.empty())
        m_kits->setAttribute(kitId, kitSlotAttribute("name", slot), name);
}

// ------------------------------------------------------------------ export

int32_t RiffManager::exportToFile(LiveExportKind kind, CCPFileIO& file, int slot)
{
    SoundBoxKit* kit = displayedKit();
    // The file is already open when it arrives here, so even a refused request has to discard it.
    if (!handled(kind) || !validSlot(slot) || kit == nullptr) {
        file.discard();
        return FileIOResult::kCannotOpen;
    }
    std::vector<char> chunk;
    std::string name;
    try {
        if (kind == LiveExportKind::kSound) {
            chunk = kit->slot(slot).toBytes();
            name = getSlotSoundPresetName(slot);
        } else {
            // Two passes: the null buffer measures, then the second call fills the buffer and its
            // result trims it. If the first returned 1000 and the second 990, the chunk ends up
            // with 990 bytes.
            chunk.resize(static_cast<size_t>(writeKitChunk(nullptr, 0)));
            chunk.resize(static_cast<size_t>(writeKitChunk(chunk.data(), static_cast<int32_t>(chunk.size()))));
            name = getKitPresetName(m_current_kit_preset_id);
        }
    } catch (const ChunkException&) {
        file.discard();
        return kLiveImportBadChunk;
    }
    const int32_t r = writeLiveExportFile(file, exportFileKind(kind).magic, name, chunk);
    if (r != FileIOResult::kOk) {
        file.discard();
        return r;
    }
    // The result of closing is the result of the export, so an error that shows only at the close
    // still reaches the caller.
    return file.close();
}

int32_t RiffManager::exportToPath(LiveExportKind kind, const std::string& path, int slot)
{
    std::unique_ptr<CCPFileIO> file = createFileIO();
    const int32_t r = file->openAbsolute(path.c_str(), "wb");
    if (r != FileIOResult::kOk)
        return r;
    return exportToFile(kind, *file, slot);
}

int32_t RiffManager::exportSoundFile(int slot)
{
    const ExportFileKind& k = exportFileKind(LiveExportKind::kSound);
    std::unique_ptr<CCPFileIO> file = createFileIO();
    if (file->showSaveDialog(k.saveTitle, k.extension, k.saveFilter, k.typeCode) != FileIOResult::kOk)
        return 0; // cancelled: nothing is written
    return exportToFile(LiveExportKind::kSound, *file, slot);
}

int32_t RiffManager::exportKitFile()
{
    const ExportFileKind& k = exportFileKind(LiveExportKind::kKit);
    std::unique_ptr<CCPFileIO> file = createFileIO();
    if (file->showSaveDialog(k.saveTitle, kRiffKitExtension, k.saveFilter, k.typeCode) != FileIOResult::kOk)
        return 0;
    return exportToFile(LiveExportKind::kKit, *file, 0);
}

// ------------------------------------------------------------------ import

int32_t RiffManager::importFromFile(LiveExportKind kind, CCPFileIO& file, int slot)
{
    // Leaves the file open on every path; the callers close it.
    SoundBoxKit* kit = displayedKit();
    if (!handled(kind) || !validSlot(slot))
        return FileIOResult::kCannotOpen;
    if (kit == nullptr || m_riff_displayed == nullptr)
        return kLiveImportNoPreset;
    std::string name;
    std::vector<char> chunk;
    // Everything is read and checked before the kit changes.
    const int32_t r = readLiveExportFile(file, exportFileKind(kind).magic, &name, &chunk);
    if (r != FileIOResult::kOk)
        return r;

    const auto size = static_cast<int32_t>(chunk.size());
    try {
        Serializable::checkWhole(chunk.data(), size); // a file cut short imports nothing
    } catch (const ChunkException&) {
        return kLiveImportBadChunk;
    }
    Track& track = m_riff_displayed->track(slot);
    if (kind == LiveExportKind::kSound) {
        const std::string previousId = track.m_sound_preset_uid;
        const std::vector<char> previous = kit->slot(slot).toBytes();
        try {
            // The sound belongs to no preset of this library: its id is empty.
            track.loadSound(std::string(), chunk.data(), size);
        } catch (const ChunkException&) {
            try {
                track.loadSound(previousId, previous.data(), static_cast<int32_t>(previous.size()));
            } catch (const ChunkException&) {
            }
            return kLiveImportBadChunk;
        }
        // Cleared only after the load succeeded, so a failed import keeps the slot's preset id
        // along with its old sound.
        m_slot_sound_preset_ids[slot].clear();
        kit->slot(slot).setInstrumentName(name);
        announce(kFirstSlotTypeId + slot, static_cast<float>(kit->getSlotCode(slot)));
    } else {
        // Kept apart from the kit's bytes because the rollback reads those straight into the kit,
        // not through readKitChunk, and so must set the manager's id itself.
        const std::string previousKitId = m_current_kit_preset_id;
        const std::vector<char> previous = kit->toBytes();
        try {
            readKitChunk(chunk.data(), size);
        } catch (const ChunkException&) {
            try {
                kit->readChunk(previous.data(), static_cast<int32_t>(previous.size()));
            } catch (const ChunkException&) {
            }
            m_current_kit_preset_id = previousKitId;
            // The tracks hold sound ids of their own; after the rollback they are copied from the
            // restored kit, so that both agree again.
            for (int t = 0; t < Riff::kTrackCount; ++t)
                m_riff_displayed->track(t).m_sound_preset_uid = kit->getSoundPresetId(t);
            updateKitSlotNames();
            return kLiveImportBadChunk;
        }
        // The kit came from a file: it is no kit preset of this library, so a
        // plain save cannot overwrite one; it keeps the file's name.
        m_current_kit_preset_id.clear();
        // The id is held by the manager and by the kit, and both must be emptied.
        kit->setKitPresetId(std::string());
        kit->setKitName(name);
    }
    // Shared end of both kinds, reached only on success; every failure has returned by now.
    m_riff_displayed->normaliseSlotGains(true);
    m_riff_displayed->markEdited();
    announce(kPresetsReloadedId, 1.0f);
    return FileIOResult::kOk;
}

// Opens no message on failure, unlike the dialog versions: the caller gets the code. The listener
// is told whatever the result, even when the file did not open.
int32_t RiffManager::importFromPath(LiveExportKind kind, const std::string& path, int slot)
{
    std::unique_ptr<CCPFileIO> file = createFileIO();
    int32_t r = file->openAbsolute(path.c_str(), "rb");
    if (r == FileIOResult::kOk) {
        r = importFromFile(kind, *file, slot);
        file->close();
    }
    if (m_listener)
        m_listener->presetListChanged();
    return r;
}

namespace {
void reportImportError(int32_t r)
{
    // The fixed text with the longest int, 11 characters, stays below 90 characters, so nothing is
    // cut.
    char text[128];
    std::snprintf(text, sizeof text, "Error importing sound file. Bad format or error during importation. (err %d)",
                  static_cast<int>(r));
    reportMessage("Error", std::string(text) + ": " + resultText(r));
}
} // namespace

int32_t RiffManager::importSoundFile(int slot)
{
    const ExportFileKind& k = exportFileKind(LiveExportKind::kSound);
    std::unique_ptr<CCPFileIO> file = createFileIO();
    std::string chosen;
    if (file->showOpenDialog("", k.extension, k.openFilter, &chosen) != FileIOResult::kOk)
        return 0; // cancelled: no message
    const int32_t r = importFromFile(LiveExportKind::kSound, *file, slot);
    // Closed before the error is reported, so the file is not held open while the message is
    // handled.
    file->close();
    if (r != FileIOResult::kOk)
        reportImportError(r);
    if (m_listener)
        m_listener->presetListChanged();
    return r;
}

int32_t RiffManager::importKitFile()
{
    const ExportFileKind& k = exportFileKind(LiveExportKind::kKit);
    std::unique_ptr<CCPFileIO> file = createFileIO();
    std::string chosen;
    if (file->showOpenDialog("", k.extension, k.openFilter, &chosen) != FileIOResult::kOk)
        return 0;
    // The slot is only there to pass the range check; the kit branch replaces all slots.
    const int32_t r = importFromFile(LiveExportKind::kKit, *file, 0);
    file->close();
    if (r != FileIOResult::kOk)
        reportImportError(r);
    if (m_listener)
        m_listener->presetListChanged();
    return r;
}

} // namespace OMVELA
