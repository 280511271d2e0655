/*
 * Makes the factory presets by driving a real plugin processor: each kind of preset is set up
 * through the kit's parameters, saved by the live manager into a scratch data folder, then read
 * back with its generated id replaced by a fixed factory id. The steps depend on their order.
 * Sounds come first and are installed again under their factory ids, then harmonisations likewise,
 * because the kits load both by those ids. The saxophone's configuration comes last, in a data
 * folder of its own. Errors travel as text, and an empty string means success.
 */
#include "FactoryBuilder.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "FactoryContent.h"
#include "FactoryHarmonizations.h"
#include "Sound/OmvelaAudioFilter.h"
#include "Sound/SoundBoxes/Effects/Materiau.h"
#include "Sound/SoundBoxes/Instruments/InstrumentConfiguration.h"
#include "Sound/SoundBoxes/Instruments/ZaviVuzClass.h"
#include "utils/MemoryFileIO.h"
#include "utils/Preset.h"
#include "utils/PresetManager.h"

// JUCE leaves this entry point for the plugin to define. It returns a new processor that the
// caller owns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace OMVELA::Factory {

namespace fs = std::filesystem;

namespace {

// Returns null when the plugin's processor is not an OmvelaAudioFilter, and each builder turns
// that into its error text.
std::unique_ptr<OmvelaAudioFilter> makeProcessor()
{
    std::unique_ptr<juce::AudioProcessor> base(createPluginFilter());
    auto* filter = dynamic_cast<OmvelaAudioFilter*>(base.get());
    if (filter == nullptr)
        return nullptr;
    // Ownership moves only after the cast has succeeded. On the early return above, `base` still
    // owns the object and deletes it.
    base.release();
    std::unique_ptr<OmvelaAudioFilter> p(filter);
    // No inputs and two outputs, with the same rate and block size given to prepareToPlay.
    p->setPlayConfigDetails(0, 2, 44100.0, 512);
    p->prepareToPlay(44100.0, 512);
    return p;
}

// The settings of a slot's effect section, through the kit's parameters.
void applyPlacement(OmvelaAudioFilter& p, int slot, const Placement& placement)
{
    // Must come before parameters 38 to 40, which carry no slot in their number. The selection
    // stays on this slot afterwards, which is why buildKits puts it back to 0 before it saves.
    p.setParameter(685, static_cast<float>(slot)); // the room ids act on the current slot
    p.setParameter(106 + slot, static_cast<float>(placement.instances));
    p.setParameter(38, placement.roomSize);
    p.setParameter(39, placement.roomColour);
    p.setParameter(40, placement.room ? 1.0f : 0.0f);
    // Per-slot parameters are a base plus the slot: for slot 2, instances are 108, pan is 43 and
    // nearness is 47. The division stretches the pan, so a placement of 0.99 is sent as 1.0 and
    // 0.495 as 0.5.
    p.setParameter(41 + slot, placement.pan / 0.99f);
    p.setParameter(45 + slot, placement.nearness);
    if (SoundBoxEffects* section = p.soundManager().liveMode().kit().slot(slot).effectSection())
        section->chorus.setSpread(placement.spread);
}

std::vector<char> readWholeFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The preset file at `path` with its id replaced; empty when it cannot be read.
std::vector<char> withId(const fs::path& path, uint32_t kindCode, const std::string& id)
{
    CMemoryFileIO in(readWholeFile(path));
    Preset preset("unused", path.filename().string(), kindCode, false);
    if (preset.readFromFile(in) != PresetResult::kOk)
        return {};
    // Only this property changes. All else that is written comes from what was just read from the
    // file.
    preset.setProperty("presetuid", id);
    CMemoryFileIO out;
    out.startWriting();
    if (preset.writeToFile(out) != PresetResult::kOk)
        return {};
    return out.getBytes();
}

std::string propertyOf(const fs::path& path, uint32_t kindCode, const char* key)
{
    CMemoryFileIO in(readWholeFile(path));
    Preset preset("unused", path.filename().string(), kindCode, false);
    std::string value;
    // The property is looked up only when the file could be read. Either failure gives an empty
    // string, which matches nothing in collect's map, since the builders refuse empty ids before
    // adding to it.
    if (preset.readFromFile(in) != PresetResult::kOk || preset.getProperty(key, &value) != PresetResult::kOk)
        return {};
    return value;
}

} // namespace

// Turns the presets just saved in `folder` into BuiltFile entries. `made` is keyed by the id the
// preset got when it was saved, and holds the factory id and the file name to ship it under.
// Presets whose id is not in the map are passed over, so other files may lie in the folder.
std::string collect(const fs::path& folder, PresetLibraryKind kind, const std::map<std::string, std::pair<std::string, std::string>>& made,
                    const std::string& target, std::vector<BuiltFile>& files)
{
    const PresetKindInfo info = PresetKindInfo::forKind(kind);
    size_t found = 0;
    std::vector<fs::path> paths;
    // Not recursive: presets in a subfolder such as "Factory" are not seen.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == info.getExtension())
            paths.push_back(entry.path());
    for (const fs::path& path : paths) {
        const auto it = made.find(propertyOf(path, info.getKindCode(), "presetuid"));
        if (it == made.end())
            continue;
        std::vector<char> bytes = withId(path, info.getKindCode(), it->second.first);
        if (bytes.empty())
            return "cannot rewrite " + path.string();
        files.push_back({target, it->second.second, std::move(bytes)});
        ++found;
    }
    // Each saved preset must have turned up as a file. With 12 ids in the map and 11 matches, the
    // text starts "only 11 of 12 presets found".
    if (found != made.size())
        return "only " + std::to_string(found) + " of " + std::to_string(made.size()) + " presets found in " + folder.string();
    return {};
}

namespace {

// Sets up each sound in slot 0, saves it and notes its generated id. The inner block destroys the
// processor before collect reads the files.
std::string buildSounds(const fs::path& data, std::vector<BuiltFile>& files)
{
    std::map<std::string, std::pair<std::string, std::string>> made;
    {
        auto p = makeProcessor();
        if (p == nullptr)
            return "the processor could not be made";
        LiveManager& live = p->soundManager().liveMode();
        for (const SoundSpec& sound : factorySounds()) {
            // A fresh model of the instrument in slot 0, with the factory MIDI set-up.
            live.setSlotInstrumentType(0, -1, false);
            live.setSlotInstrumentType(0, sound.instrument, false);
            live.loadDefaultControlPresets();
            p->setParameter(111, static_cast<float>(sound.mute));
            // Kinds take four consecutive parameters, one per slot, so 4 * kind is the one for
            // slot 0: kind 3 gives parameter 12. buildKits adds the slot index to the same formula
            // for the volume.
            for (const auto& [kind, value] : sound.values)
                p->setParameter(4 * kind, value);
            if (sound.instrument == kSaxophone)
                p->setParameter(85, sound.fullBend ? 0.0f : 1.0f); // the slot's pitch-bend quality
            applyPlacement(*p, 0, sound.placement);
            const std::string id = live.saveSoundPresetAs(0, sound.name);
            if (id.empty())
                return "could not save the sound " + sound.name;
            // Saved once more, so the sound's own copy of its name is the new one.
            live.saveSoundPreset(0);
            made[id] = {sound.id, sound.fileName};
        }
    }
    return collect(data / "save" / "sounds", PresetLibraryKind::kSounds, made, "sounds/Factory", files);
}

std::string buildHarmonizations(const fs::path& data, std::vector<BuiltFile>& files)
{
    std::map<std::string, std::pair<std::string, std::string>> made;
    {
        auto p = makeProcessor();
        if (p == nullptr)
            return "the processor could not be made";
        LiveManager& live = p->soundManager().liveMode();
        // Two trumpets and two trombones: every voice has an instrument.
        for (int s = 0; s < 4; ++s)
            p->setParameter(500 + s, static_cast<float>(s < 2 ? kTrumpet : kTrombone));
        for (const HarmonizationSpec& h : factoryHarmonizations()) {
            // As on the harmonisation page: the split, the options, each voice.
            p->setParameter(521, static_cast<float>(h.split));
            p->setParameter(520, h.propagate ? 1.0f : 0.0f);
            p->setParameter(519, 0.0f);
            for (int s = 0; s < 4; ++s) {
                // Each setting has a block of four parameters, one per voice. Voice 2 uses 525 for
                // the algorithm, 541 for its parameter, 537 for the octave, 529 for the zone and
                // 533 for the channel.
                const VoiceSpec& v = h.voices[s];
                p->setParameter(523 + s, static_cast<float>(v.algorithm));
                p->setParameter(539 + s, static_cast<float>(v.parameter));
                p->setParameter(535 + s, static_cast<float>(v.octave));
                p->setParameter(527 + s, static_cast<float>(v.zone));
                p->setParameter(531 + s, static_cast<float>(v.channel));
            }
            // The comment is assigned straight to the harmoniser, not through a parameter, and
            // must be in place before the save below.
            live.kit().harmoniser().m_comments = h.comment;
            const std::string id = live.saveHarmonizationPresetAs(h.name);
            if (id.empty())
                return "could not save the harmonisation " + h.name;
            made[id] = {h.id, h.fileName};
        }
    }
    return collect(data / "save" / "Harmonization", PresetLibraryKind::kHarmonizations, made, "Harmonization/Factory", files);
}

std::string buildKits(const fs::path& data, std::vector<BuiltFile>& files)
{
    // A kit names its sounds by factory id only, while the slot must be given the instrument
    // first. This map supplies it.
    std::map<std::string, int> instrumentOf;
    for (const SoundSpec& sound : factorySounds())
        instrumentOf[sound.id] = sound.instrument;
    std::map<std::string, std::pair<std::string, std::string>> made;
    {
        auto p = makeProcessor();
        if (p == nullptr)
            return "the processor could not be made";
        LiveManager& live = p->soundManager().liveMode();
        // Each kit starts from the harmonisation of a new instance.
        const std::vector<char> initialHarmonization = live.kit().harmoniser().toBytes();
        for (const KitSpec& kit : factoryKits()) {
            // The same processor serves every kit, so without this a kit would begin with the
            // harmonisation the previous one loaded.
            live.kit().loadHarmonizationPreset({}, initialHarmonization.data(), static_cast<int32_t>(initialHarmonization.size()));
            // Clears all four slots, so that a slot this kit leaves out does not keep the previous
            // kit's instrument.
            for (int s = 0; s < 4; ++s)
                p->setParameter(500 + s, -1.0f);
            // Entries beyond the fourth are ignored, and an entry with an empty sound id leaves
            // its slot cleared.
            for (size_t s = 0; s < kit.slots.size() && s < 4; ++s) {
                const KitSlotSpec& slot = kit.slots[s];
                if (slot.soundId.empty())
                    continue;
                const int index = static_cast<int>(s);
                const auto type = instrumentOf.find(slot.soundId);
                if (type == instrumentOf.end())
                    return "the kit " + kit.name + " names an unknown sound";
                // As in the editor: choose the instrument, then the sound.
                p->setParameter(500 + index, static_cast<float>(type->second));
                live.loadSoundPreset(index, slot.soundId);
                // The load is checked by reading the slot's preset id back. A sound that is not
                // installed under its factory id stops the build here.
                if (live.getSlotSoundPresetId(index) != slot.soundId)
                    return "the kit " + kit.name + " could not load " + slot.soundId;
                p->setParameter(535 + index, static_cast<float>(slot.octave));
                // A negative volume means the kit sets none and the parameter is left alone. Zero
                // is a real value and is sent.
                if (slot.volume >= 0.0f)
                    p->setParameter(4 * kVolume + index, slot.volume);
                // Applied after the sound is loaded, so the kit's placement has the last word over
                // the one saved with the sound.
                applyPlacement(*p, index, slot.placement);
            }
            // An empty id means the kit has no harmonisation of its own and keeps the initial one.
            if (const std::string harmonization = factoryKitHarmonization(kit.id); !harmonization.empty()) {
                live.loadHarmonizationPreset(harmonization);
                if (live.getCurrentHarmonizationPresetId() != harmonization)
                    return "the kit " + kit.name + " could not load " + harmonization;
            }
            p->setParameter(685, 0.0f);
            const std::string id = live.saveKitPresetAs(kit.name);
            if (id.empty())
                return "could not save the kit " + kit.name;
            live.kit().setKitName(kit.name);
            // Second save of the same kit, needed because the name was set only after the first
            // one.
            live.saveKitPreset();
            made[id] = {kit.id, kit.fileName};
        }
    }
    return collect(data / "save" / "kits", PresetLibraryKind::kKits, made, "kits/Factory", files);
}

// The saxophone's configuration and its three pitch-correction presets: the
// default tables, no pitch correction (its tuned data lives in the voice
// patch), and the material resonator's settings at the values a
// configuration without them reads, so what is written never depends on
// what the process did before.
std::string buildSaxophoneConfiguration(const fs::path& scratch, std::vector<BuiltFile>& files)
{
    // A data folder of its own whose configuration library starts empty, so
    // nothing shipped earlier is read or updated.
    const fs::path data = scratch / "saxophone-configuration";
    std::error_code ec;
    fs::create_directories(data / "save" / "config", ec);
    ::setenv("STRELO_DATA_DIR", data.c_str(), 1);
    // Points the data folder back at the scratch folder and resets the store on every way out of
    // the function, including the early error returns.
    struct Restore {
        fs::path folder;
        ~Restore()
        {
            ::setenv("STRELO_DATA_DIR", folder.c_str(), 1);
            InstrumentConfigurationStore::reset();
        }
    } restore{scratch};
    // Reset after the variable has changed and before library() is called, so the store does not
    // carry on with what it held for the former folder.
    InstrumentConfigurationStore::reset();
    IPresetManager* library = InstrumentConfigurationStore::library();
    if (library == nullptr)
        return "the configuration library could not be made";
    // A copy, not a reference: the shared table is overwritten below and put back from this copy
    // before the first return that follows.
    const MateriauTable materials = materiauTable();
    for (int m = 0; m < MateriauTable::kCount; ++m) {
        materiauTable().m_materiau_bw[m] = 0.6f;
        materiauTable().m_materiau_coeff[m] = 0.5f;
        materiauTable().m_materiau_active[m] = false;
    }
    bool written = true;
    {
        ZaviVuzClass saxophone;
        saxophone.initNoteTables();
        saxophone.writeConfiguration();
        // The call stands to the left of &&, so the remaining sets are still written after one
        // fails, and the failure is kept.
        for (int set = 0; set < saxophone.getPitchCorrectionSetCount(); ++set)
            written = saxophone.writePitchCorrection(set) && written;
    }
    materiauTable() = materials;
    if (!written)
        return "could not save the saxophone's pitch correction";
    std::map<std::string, std::pair<std::string, std::string>> made;
    const std::string name = "saxophone eco";
    // Finds a saved preset's id by its instrument name, or gives an empty string. The filter
    // belongs to the shared library, so it is cleared before use, cleared again afterwards, and
    // the lock is held throughout.
    const auto idOf = [&](const std::string& instrument) {
        std::lock_guard<std::mutex> lock(InstrumentConfigurationStore::mutex());
        library->clearFilter();
        library->addFilter(InstrumentConfigurationStore::kAttribute, instrument);
        const auto ids = library->getPresetIds();
        library->clearFilter();
        return ids.empty() ? std::string() : *ids.begin();
    };
    const std::string configuration = idOf(name);
    if (configuration.empty())
        return "the saxophone's configuration was not saved";
    made[configuration] = {"0_factory_config_saxophone_eco", "saxophone_eco.cfg"};
    for (int set = 0; set < 3; ++set) {
        // Set 1 is looked up as "saxophone eco_pitch_correction_1" and ships as
        // "saxophone_eco_pitch_correction_1.cfg".
        const std::string suffix = "_pitch_correction_" + std::to_string(set);
        const std::string id = idOf(name + suffix);
        if (id.empty())
            return "the saxophone's pitch correction " + std::to_string(set) + " was not saved";
        made[id] = {"0_factory_config_saxophone_eco" + suffix, "saxophone_eco" + suffix + ".cfg"};
    }
    return collect(data / "save" / "config", PresetLibraryKind::kConfigTables, made, "config/Factory", files);
}

} // namespace

ScratchDataFolder::ScratchDataFolder(const fs::path& factoryData, bool emptyLibraries)
{
    std::string pattern = (fs::temp_directory_path() / "strelo-factory-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so `pattern` holds the real path afterwards. On
    // failure the path stays unset and the environment is not touched.
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    m_path = pattern;
    std::error_code ec;
    if (emptyLibraries) {
        // Existing folders are not filled from the factory data.
        fs::create_directories(m_path / "save" / "sounds", ec);
        fs::create_directories(m_path / "save" / "kits", ec);
    }
    ::setenv("STRELO_DATA_DIR", m_path.c_str(), 1);
    ::setenv("STRELO_FACTORY_DIR", factoryData.c_str(), 1);
}

ScratchDataFolder::~ScratchDataFolder()
{
    std::error_code ec;
    // An unset path means no folder was made, so there is nothing to delete. The error code
    // overload reports a failed removal without throwing from the destructor.
    if (!m_path.empty())
        fs::remove_all(m_path, ec);
}

// Stops at the first file that fails, leaving those already written in place.
bool installFiles(const fs::path& dataFolder, const std::vector<BuiltFile>& files)
{
    std::error_code ec;
    for (const BuiltFile& file : files) {
        const fs::path folder = dataFolder / "save" / file.folder;
        fs::create_directories(folder, ec);
        // Creates the marker file if it is missing. Append mode leaves the content of an existing
        // one alone.
        std::ofstream(folder / ".factory", std::ios::binary | std::ios::app);
        std::ofstream out(folder / file.fileName, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        // Also catches a folder that could not be created, because the file then fails to open and
        // the stream stays in a failed state.
        if (!out)
            return false;
    }
    return true;
}

// `files` is assigned only once everything has been built, so on an error the caller's vector is
// unchanged. On success its former content is replaced.
std::string buildFactoryContent(const fs::path& factoryData, std::vector<BuiltFile>& files)
{
    ScratchDataFolder scratch(factoryData, true);
    if (!scratch.ok())
        return "cannot make a scratch data folder";
    std::vector<BuiltFile> sounds;
    if (std::string error = buildSounds(scratch.path(), sounds); !error.empty())
        return error;
    // The kits are made from the sounds as they ship: factory presets under
    // their factory ids.
    std::error_code ec;
    // Removes the copies saved under generated ids. Only regular files directly in the folder go,
    // and the factory versions are then installed in its "Factory" subfolder.
    for (const auto& entry : fs::directory_iterator(scratch.path() / "save" / "sounds"))
        if (entry.is_regular_file())
            fs::remove(entry.path(), ec);
    if (!installFiles(scratch.path(), sounds))
        return "cannot install the sounds in the scratch folder";
    std::vector<BuiltFile> harmonizations;
    if (std::string error = buildHarmonizations(scratch.path(), harmonizations); !error.empty())
        return error;
    // Same exchange as for the sounds: buildKits checks that the harmonisation it loaded carries
    // the factory id.
    for (const auto& entry : fs::directory_iterator(scratch.path() / "save" / "Harmonization"))
        if (entry.is_regular_file())
            fs::remove(entry.path(), ec);
    if (!installFiles(scratch.path(), harmonizations))
        return "cannot install the harmonisations in the scratch folder";
    std::vector<BuiltFile> kits;
    if (std::string error = buildKits(scratch.path(), kits); !error.empty())
        return error;
    std::vector<BuiltFile> configurations;
    if (std::string error = buildSaxophoneConfiguration(scratch.path(), configurations); !error.empty())
        return error;
    files = sounds;
    files.insert(files.end(), harmonizations.begin(), harmonizations.end());
    files.insert(files.end(), kits.begin(), kits.end());
    files.insert(files.end(), configurations.begin(), configurations.end());
    return {};
}

} // namespace OMVELA::Factory
