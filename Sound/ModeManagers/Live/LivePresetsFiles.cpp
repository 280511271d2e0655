// Export and import files of the live mode: one sound, kit, live MIDI
// configuration or harmonisation in a single file:
//   magic (4 bytes) | chunk length (u32 BE) | name length (u32 BE) | name | chunk
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "Sound/GuiListener.h"
#include "Sound/MessageReporter.h"
#include "Sound/ModeManagers/Live/LiveManager.h"
#include "Sound/ModeManagers/Live/LivePresetsFiles.h"
#include "Sound/ModeManagers/Live/LivePresetsNames.h"
#include "utils/FileIO.h"
#include "utils/PresetManager.h"
#include "utils/ResultText.h"

namespace OMVELA {

namespace {

// Any result of write that is not negative becomes kOk, so callers can compare with kOk without
// knowing what write returns on success.
int32_t writeAll(CCPFileIO& file, const void* data, size_t size)
{
    // An empty vector may have a null data(), so write is not called at all for a chunk of no
    // bytes.
    if (size == 0)
        return FileIOResult::kOk;
    const int32_t r = file.write(data, 1, size);
    return r < 0 ? r : FileIOResult::kOk;
}

} // namespace

// The kind's integer value is the index into the table, so the rows must stay in the order of
// LiveExportKind: kControl is 2 and picks the row with "ZCTL". The table is static, so the
// returned reference stays valid and callers may keep it.
const ExportFileKind& exportFileKind(LiveExportKind kind)
{
    static const ExportFileKind kinds[] = {
        {fourCC("ZSND"), "Export Sound File", ".zls", "Strelo Sound File (*.zls)|*.zls||",
         "Strelo Sound File (*.zls)|*.zls||", "Psnd"},
        // A kit's open dialog also lists the riff mode's kit files (".zlsk"), so
        // every exported kit can be imported again in either mode.
        {fourCC("ZKIT"), "Export Kit File", ".zlk", "Strelo Kit File (*.zlk)|*.zlk||",
         "Strelo Kit File (*.zlk)|*.zlk;*.zlsk||",
         "Pkit"},
        {fourCC("ZCTL"), "Export MIDI Control File", ".zlc", "Strelo MIDI Control File (*.zlc)|*.zlc||",
         "Strelo MIDI Control File (*.zlc)|*.zlc||", "Pkit"},
        {fourCC("ZHRM"), "Export Harmonization File", ".zlh", "Strelo Harmonization File (*.zlh)|*.zlh||",
         "Strelo Hamonisation File (*.zlh)|*.zlh||", "Phrm"},
    };
    return kinds[static_cast<int>(kind)];
}

// A step runs if the one before it gave no negative result, so the first error code comes back
// unchanged. By then part of the file may be written, and the caller has to discard it, as
// exportToFile() does.
int32_t writeLiveExportFile(CCPFileIO& file, uint32_t magic, const std::string& name, const std::vector<char>& chunk)
{
    if (name.size() > static_cast<size_t>(kMaxSizedTextLength))
        return FileIOResult::kTextTooLong;
    // With the name "Lead" and a chunk of 100 bytes the file takes 4 + 4 + 4 + 4 + 100 = 116
    // bytes.
    int32_t r = writeBigEndianInt(magic, file);
    if (r >= 0)
        r = writeBigEndianInt(static_cast<uint32_t>(chunk.size()), file);
    // The name stands between the chunk's length and the chunk. readLiveExportFile() reads in this
    // same order, so the two must change together.
    if (r >= 0)
        r = writeSizedText(name, file);
    if (r >= 0)
        r = writeAll(file, chunk.data(), chunk.size());
    return r < 0 ? r : FileIOResult::kOk;
}

// The outputs are filled step by step: after a failure name may already hold the file's text.
// Callers use both when the result is kOk.
int32_t readLiveExportFile(CCPFileIO& file, uint32_t magic, std::string* name, std::vector<char>* chunk)
{
    uint32_t found = 0;
    int32_t r = readBigEndianInt(file, &found);
    if (r < 0)
        return r;
    if (found != magic)
        return kLiveImportWrongMagic;
    uint32_t length = 0;
    r = readBigEndianInt(file, &length);
    if (r < 0)
        return r;
    r = readSizedText(file, name);
    if (r < 0)
        return r;
    // The chunk length comes from outside: it must fit in what the file still holds.
    const int64_t left = bytesLeft(file);
    if (left < 0)
        return static_cast<int32_t>(left);
    // The name has been read by now, so left counts the chunk and whatever follows it. A length of
    // 1000 with 400 bytes left ends here with kEndOfFile and no allocation, while extra bytes
    // after the chunk are accepted. Comparing in 64 bits keeps lengths above 2^31 positive.
    if (static_cast<int64_t>(length) > left)
        return FileIOResult::kEndOfFile;
    // A length that fits the file can still be more than memory gives; the exception becomes a
    // code like the other failures.
    try {
        chunk->assign(length, 0);
    } catch (const std::bad_alloc&) {
        return kLiveImportNoMemory;
    }
    if (length > 0) {
        r = file.read(chunk->data(), 1, length);
        if (r < 0)
            return r;
    }
    return FileIOResult::kOk;
}

// ------------------------------------------------------------------ export

std::vector<char> LiveManager::exportChunk(LiveExportKind kind, int slot, int controllerKind)
{
    // exportToFile() catches this, discards the file and returns kLiveImportBadChunk.
    if (!isIdle())
        throw ChunkException("Write: Already reading or writing a chunck");
    switch (kind) {
    case LiveExportKind::kSound:
        return m_kit.slot(slot).toBytes();
    case LiveExportKind::kKit: {
        // The kit's own chunk plus room for the preset id and the controller kind.
        const size_t capacity = static_cast<size_t>(m_kit.getChunkSize()) + m_current_kit_preset_id.size() + 256;
        // The buffer is larger than needed and is then cut to the length writeKitChunk() returns,
        // so the spare room does not reach the file. A kit chunk of 5000 bytes and an id of 36
        // give a capacity of 5292.
        std::vector<char> bytes(capacity);
        bytes.resize(static_cast<size_t>(writeKitChunk(bytes.data(), static_cast<int32_t>(capacity))));
        return bytes;
    }
    case LiveExportKind::kControl:
        return controlChunkBytes(slot, controllerKind);
    case LiveExportKind::kHarmonization:
        return harmonizationChunkBytes();
    }
    return {};
}

// Names are looked up in the library by the current preset's id, so the file carries the name the
// preset has there.
std::string LiveManager::exportName(LiveExportKind kind, int slot, int controllerKind)
{
    switch (kind) {
    case LiveExportKind::kSound:
        return slot >= 0 && slot < 4 ? getSoundPresetName(m_slot_sound_preset_ids[slot]) : std::string();
    case LiveExportKind::kKit:
        return getKitPresetName(m_current_kit_preset_id);
    case LiveExportKind::kControl:
        return getControlPresetName(m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, controllerKind)]);
    case LiveExportKind::kHarmonization:
        return getHarmonizationPresetName(m_current_harmonization_preset_id);
    }
    return {};
}

// Takes a file already open for writing and finishes it on each return path: closed after a full
// write, discarded otherwise. Callers must not close it again.
int32_t LiveManager::exportToFile(LiveExportKind kind, CCPFileIO& file, int slot, int controllerKind)
{
    // Checked for all kinds, also those that use neither value; the kit and harmonization exports
    // pass zeros to get through.
    if (slot < 0 || slot > 3 || controllerKind < 0 || controllerKind > 2) {
        file.discard();
        return FileIOResult::kCannotOpen;
    }
    // The chunk is built before the first byte is written, so a chunk that cannot be made leaves
    // no half-written header.
    std::vector<char> chunk;
    try {
        chunk = exportChunk(kind, slot, controllerKind);
    } catch (const ChunkException&) {
        file.discard();
        return kLiveImportBadChunk;
    }
    const int32_t r = writeLiveExportFile(file, exportFileKind(kind).magic, exportName(kind, slot, controllerKind), chunk);
    if (r != FileIOResult::kOk) {
        file.discard();
        return r;
    }
    // The result of closing is the result of the export, so an error that shows up at the close is
    // still reported.
    return file.close();
}

int32_t LiveManager::exportWithDialog(LiveExportKind kind, int slot, int controllerKind)
{
    const ExportFileKind& k = exportFileKind(kind);
    std::unique_ptr<CCPFileIO> file = createFileIO();
    if (file->showSaveDialog(k.saveTitle, k.extension, k.saveFilter, k.typeCode) != FileIOResult::kOk)
        return 0; // cancelled: nothing is written
    return exportToFile(kind, *file, slot, controllerKind);
}

int32_t LiveManager::exportToPath(LiveExportKind kind, const std::string& path, int slot, int controllerKind)
{
    std::unique_ptr<CCPFileIO> file = createFileIO();
    const int32_t r = file->openAbsolute(path.c_str(), "wb");
    if (r != FileIOResult::kOk)
        return r;
    return exportToFile(kind, *file, slot, controllerKind);
}

int32_t LiveManager::exportSoundFile(int slot) { return exportWithDialog(LiveExportKind::kSound, slot, 0); }
int32_t LiveManager::exportKitFile() { return exportWithDialog(LiveExportKind::kKit, 0, 0); }
int32_t LiveManager::exportControlFile(int slot, int kind) { return exportWithDialog(LiveExportKind::kControl, slot, kind); }
int32_t LiveManager::exportHarmonizationFile() { return exportWithDialog(LiveExportKind::kHarmonization, 0, 0); }

// ------------------------------------------------------------------ import

int32_t LiveManager::importFromFile(LiveExportKind kind, CCPFileIO& file, int slot, int controllerKind)
{
    // The file stays open on return; importFromPath() and importWithDialog() close it.
    if (slot < 0 || slot > 3 || controllerKind < 0 || controllerKind > 2)
        return FileIOResult::kCannotOpen;
    std::string name;
    std::vector<char> chunk;
    // Everything is read and checked before any preset is made.
    const int32_t r = readLiveExportFile(file, exportFileKind(kind).magic, &name, &chunk);
    if (r != FileIOResult::kOk)
        return r;

    const int mapper = LiveMidiManager::mapperIndex(slot, controllerKind);
    // Copied by value for all four kinds before a new preset is made, so the catch block below can
    // put everything back without asking which kind was being imported.
    const std::string previousSound = m_slot_sound_preset_ids[slot];
    const std::string previousSoundName = m_slot_sound_names[slot];
    const std::string previousKit = m_current_kit_preset_id;
    const std::string previousControl = m_current_control_preset_ids[mapper];
    const std::string previousHarmonization = m_current_harmonization_preset_id;

    IPresetManager* library = nullptr;
    std::string id;
    switch (kind) {
    case LiveExportKind::kSound: library = m_libraries.sounds; id = newSoundPresetInSlot(slot); break;
    case LiveExportKind::kKit: library = m_libraries.kits; id = newKitPreset(); break;
    case LiveExportKind::kControl: library = m_libraries.liveMidiConfigurations; id = newControlPreset(slot, controllerKind); break;
    case LiveExportKind::kHarmonization: library = m_libraries.harmonizations; id = newHarmonizationPreset(); break;
    }
    // No preset exists at this point, so there is nothing to delete or restore.
    if (library == nullptr || id.empty())
        return kLiveImportNoPreset;

    const auto size = static_cast<int32_t>(chunk.size());
    try {
        Serializable::checkWhole(chunk.data(), size); // a file cut short imports nothing
        switch (kind) {
        case LiveExportKind::kSound:
            m_kit.loadSoundPreset(id, slot, chunk.data(), size);
            break;
        case LiveExportKind::kKit: readKitChunk(chunk.data(), size); break;
        case LiveExportKind::kControl: readControlChunk(chunk.data(), size, slot, controllerKind); break;
        case LiveExportKind::kHarmonization: readHarmonizationChunk(chunk.data(), size); break;
        }
    } catch (const ChunkException&) {
        // The file's chunk is damaged: the new preset goes, the previous ones stay current.
        library->deletePreset(id);
        // The kit and the live MIDI manager are given the previous preset ids as well, so they
        // agree with this manager's own ids again.
        m_slot_sound_preset_ids[slot] = previousSound;
        m_slot_sound_names[slot] = previousSoundName;
        m_current_kit_preset_id = previousKit;
        m_kit.setKitPresetId(previousKit);
        m_current_control_preset_ids[mapper] = previousControl;
        m_live_midi.setMapperPresetId(slot, controllerKind, previousControl);
        m_current_harmonization_preset_id = previousHarmonization;
        return kLiveImportBadChunk;
    }

    library->setAttribute(id, "name", name);
    switch (kind) {
    case LiveExportKind::kSound:
        m_slot_sound_preset_ids[slot] = id;
        m_slot_sound_names[slot] = name;
        // The type is taken from the slot after loading, as the export file has no field for it.
        // Sound lists are filtered by this attribute, so without it the sound would be missing
        // from its family.
        library->setAttribute(id, "instrument", liveInstrumentShortName(m_kit.getSlotCode(slot)));
        saveSoundPreset(slot);
        // Parameter 500 + slot stands for the slot's instrument type: slot 2 announces 502.
        announce(500 + slot, static_cast<float>(m_kit.getSlotCode(slot)));
        break;
    case LiveExportKind::kKit:
        // A kit chunk carries a preset id of its own, so the new id is set after reading it and
        // before saveKitPreset() is called.
        m_current_kit_preset_id = id;
        m_kit.setKitPresetId(id);
        m_kit.setKitName(name);
        saveKitPreset();
        break;
    case LiveExportKind::kControl:
        m_current_control_preset_ids[mapper] = id;
        m_live_midi.setMapperPresetId(slot, controllerKind, id);
        saveControlPreset(slot, controllerKind);
        break;
    case LiveExportKind::kHarmonization:
        m_current_harmonization_preset_id = id;
        saveHarmonizationPreset();
        break;
    }
    announce(710, 1.0f);
    m_refresh = true;
    return FileIOResult::kOk;
}

// Returns the error code without showing a message, unlike importWithDialog(). The list is
// announced as changed even when the file did not open.
int32_t LiveManager::importFromPath(LiveExportKind kind, const std::string& path, int slot, int controllerKind)
{
    std::unique_ptr<CCPFileIO> file = createFileIO();
    int32_t r = file->openAbsolute(path.c_str(), "rb");
    if (r == FileIOResult::kOk) {
        r = importFromFile(kind, *file, slot, controllerKind);
        file->close();
    }
    presetListChanged();
    return r;
}

// A dialog result other than kOk counts as a cancel and gives 0, the same value as a successful
// import.
int32_t LiveManager::importWithDialog(LiveExportKind kind, int slot, int controllerKind)
{
    const ExportFileKind& k = exportFileKind(kind);
    std::unique_ptr<CCPFileIO> file = createFileIO();
    std::string chosen;
    if (file->showOpenDialog("", k.extension, k.openFilter, &chosen) != FileIOResult::kOk)
        return 0; // cancelled: no message
    const int32_t r = importFromFile(kind, *file, slot, controllerKind);
    file->close();
    if (r != FileIOResult::kOk) {
        // The fixed sentence with the longest 32-bit number stays under 90 characters, so it fits
        // the buffer; the longer result text is added as a std::string.
        char text[128];
        std::snprintf(text, sizeof text,
                      "Error importing sound file. Bad format or error during importation. (err %d)", static_cast<int>(r));
        reportMessage("Error", std::string(text) + ": " + resultText(r));
    }
    presetListChanged();
    return r;
}

int32_t LiveManager::importSoundFile(int slot) { return importWithDialog(LiveExportKind::kSound, slot, 0); }
int32_t LiveManager::importKitFile() { return importWithDialog(LiveExportKind::kKit, 0, 0); }
int32_t LiveManager::importControlFile(int slot, int kind) { return importWithDialog(LiveExportKind::kControl, slot, kind); }
int32_t LiveManager::importHarmonizationFile() { return importWithDialog(LiveExportKind::kHarmonization, 0, 0); }

} // namespace OMVELA
