#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "Sound/ModeManagers/HostBlockSplitter.h"
#include "Sound/ModeManagers/Live/LiveMidiManager.h"
#include "Sound/ModeManagers/ModeManager.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/SlotMapperStore.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "Sound/ModeManagers/Live/LivePresetsFiles.h"
#include "utils/BufferCirculaireFloat.h"

namespace OMVELA {

// The play mode in which the kit is played directly from MIDI. It owns the
// kit and two float rings that turn the kit's 64-sample blocks into host
// blocks of any length.
class LiveManager : public ModeManager, private SlotMapperStore {
public:
    static constexpr int kMaxPiece = HostBlockSplitter::kMaxPiece;
    static constexpr int kKitBlock = 64;

    LiveManager();
    ~LiveManager() override;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    void init(GuiListener* listener, Pherin::Context* context, const ModeLibraries& libraries,
              float sampleRate, int blockSize, EngineLock* engineLock) override;
    void setSampleRate(float rate) override;
    void setBlockSize(int size) override;
    void playNote(int note, int velocity, int channel) override;
    void releaseNote(int note, int channel) override;
    void stop() override;
    void setBreathGate(float value) override;
    void processBlock(float* const* outputs, int count, float ignored, float tempo) override;
    void beginHostBlock(int frames) override { m_host_frames = frames; }
    void restartRendering() override;
    bool isNoteActive(int note) override;
    int getSlotPlayingNote(int note) override;
    int getKeyKind(int note) override;
    void handleMidiMessage(const juce::MidiMessage& message) override;
    void setParameter(int id, float value) override;
    float getParameter(int id) override;
    std::string getParameterName(int id) override;
    std::string getParameterText(int id) override;
    void noteOn(int note, int velocity) override;
    void noteOff(int note) override;
    // The MIDI limits of the slot's model for a performance parameter (ids
    // 0..35); 0 and 1 for every other id and for a slot without a model.
    float getParameterMin(int id) override;
    float getParameterMax(int id) override;
    void releaseReplacedInstruments() override;
    bool usesBreathController() override;
    int getInstrumentType(int slot) override;
    int getCurrentInstrumentType() override;
    std::vector<std::string> getKitPresetIds() override;
    int getKitPresetCount() override;
    std::string getKitPresetName(const std::string& id) override;
    void setSlotInstrumentType(int slot, int type, bool loadDefaultSound) override;
    void loadKitPreset(const std::string& id) override;
    bool isRiffMode() override { return false; }
    std::string getCurrentKitPresetId() override { return m_current_kit_preset_id; }
    void fillGuiState(GuiState& state) override;
    void getSlotMeters(float out[4]) override;
    CHarmoSettings* getHarmonizerSettings() override { return &m_kit.harmoniser(); }
    SoundBoxInstrument* getCurrentInstrument() override { return &m_kit.slot(m_kit.getCurrentSlot()); }
    SoundBoxInstrument* getInstrument(int slot) override;
    void clearHarmonizerVoices() override;
    void setCurrentSlotInstrumentType(int type, bool loadDefaultSound) override;
    std::string getControlPresetId(int slot, int kind) override { return getCurrentControlPresetId(slot, kind); }

    // Engine set-up of the live kit, when the live mode becomes current again.
    void rebuildEngineScript();

    // Set after every parameter change and preset load; the processor takes it
    // at the end of a block.
    bool takeRefreshFlag() { return m_refresh.exchange(false); }
    bool refreshFlag() const { return m_refresh.load(); }
    // Whether the kit asks for a display refresh of its current slot.
    bool takeCurrentSlotChanged() { return m_kit.takeCurrentSlotChanged(); }

    SoundBoxKit& kit() { return m_kit; }
    float sampleRate() const { return m_sample_rate; }
    int blockSize() const { return m_block_size; }
    int currentSlot() const { return m_current_slot; }
    int controllerKind() const { return m_live_midi.getControllerKind(); }
    int chordChannel() const { return m_live_midi.getChordChannel(); }
    LiveMidiManager& liveMidiManager() { return m_live_midi; }
    // Kit blocks rendered since construction, and samples waiting in the rings.
    int64_t renderedKitBlocks() const { return m_rendered_blocks; }
    int bufferedSamples() const { return m_splitter.buffered(); }

    // ---- live MIDI front end, presets, import and export (LivePresets*.cpp) ----
    int32_t writeSoundChunk(int slot, char* buffer, int32_t capacity);
    void readSoundChunk(int slot, const char* buffer, int32_t size);
    int32_t writeKitChunk(char* buffer, int32_t capacity) override;
    void readKitChunk(const char* buffer, int32_t size) override;
    int32_t writeControlChunk(char* buffer, int32_t capacity, int slot, int kind) override;
    void readControlChunk(const char* buffer, int32_t size, int slot, int kind) override;
    int32_t writeHarmonizationChunk(char* buffer, int32_t capacity);
    void readHarmonizationChunk(const char* buffer, int32_t size);
    std::vector<std::string> getSoundPresetIds(int type) override;
    int getSoundPresetCount(int type) override;
    std::string getDefaultSoundPreset(int type, const std::string& name) override;
    std::string getSoundPresetName(const std::string& id) override;
    std::vector<std::string> getHarmonizationPresetIds() override;
    std::vector<std::string> getControlPresetIds() override;
    std::vector<std::string> getControlPresetIds(int type, int kind);
    std::vector<std::string> getRiffPresetIds() override;
    std::string getKitSlotInstrumentType(const std::string& id, int slot) override;
    std::string getKitSlotInstrumentName(const std::string& id, int slot) override;
    std::string getHarmonizationPresetName(const std::string& id) override;
    std::string getControlPresetName(const std::string& id) override;
    std::string getRiffPresetName(const std::string& id) override;
    std::string getRiffPresetInstrument(const std::string& id);
    std::string getSlotSoundPresetName(int slot);
    std::string getProgramName(int index);
    void loadSoundPreset(int slot, const std::string& id) override;
    void setCurrentProgram(int index);
    void loadHarmonizationPreset(const std::string& id) override;
    void loadControlPreset(const std::string& id, int slot, int kind) override;
    void loadSlotSoundFromKit(const std::string& kitId, int slot) override;
    void saveSoundPreset(int slot) override;
    void saveKitPreset() override;
    void saveControlPreset(int slot, int kind) override;
    void saveHarmonizationPreset();
    std::string newSoundPreset() override;
    std::string newSoundPresetForSlot(int slot, int type) override;
    std::string newKitPreset() override;
    std::string newControlPreset(int slot, int kind) override;
    std::string newHarmonizationPreset();
    std::string saveSoundPresetAs(int slot, const std::string& name) override;
    std::string saveKitPresetAs(const std::string& name) override;
    std::string saveControlPresetAs(const std::string& name, int slot, int kind) override;
    std::string saveHarmonizationPresetAs(const std::string& name);
    void deleteCurrentSoundPreset() override;
    void deleteCurrentKitPreset() override;
    void deleteCurrentHarmonizationPreset() override;
    void deleteControlPreset(int slot, int kind) override;
    void renameKitPreset(const std::string& id, const std::string& name) override;
    void renameControlPreset(const std::string& id, const std::string& name) override;
    void updateKitSlotNames() override;
    void setSlotInstrumentName(const std::string& name, int slot);
    void loadDefaultSoundPreset(int slot, int type);
    void loadFirstKitPreset();
    // The first kit of the library, loaded when a new instance starts; unlike
    // loadFirstKitPreset it creates nothing when there is no kit. True when
    // it loaded.
    bool loadStartupKitPreset();
    // Names the kit preset the kit holds (empty: none); the kit itself stays as it is.
    void setCurrentKitPresetId(const std::string& id) { m_current_kit_preset_id = id; }
    void loadDefaultControlPresets();
    // Export and import through the file dialogs (0 when cancelled) ...
    int32_t exportSoundFile(int slot) override;
    int32_t exportKitFile() override;
    int32_t exportControlFile(int slot, int kind) override;
    int32_t exportHarmonizationFile();
    int32_t importSoundFile(int slot) override;
    int32_t importKitFile() override;
    int32_t importControlFile(int slot, int kind) override;
    int32_t importHarmonizationFile();
    // ... and the same steps on a given path.
    int32_t exportToPath(LiveExportKind kind, const std::string& path, int slot = 0, int controllerKind = 0);
    int32_t importFromPath(LiveExportKind kind, const std::string& path, int slot = 0, int controllerKind = 0);
    const std::string& getCurrentHarmonizationPresetId() const { return m_current_harmonization_preset_id; }
    const std::string& getCurrentControlPresetId(int slot, int kind) const { return m_current_control_preset_ids[LiveMidiManager::mapperIndex(slot, kind)]; }
    const std::string& getSlotSoundPresetId(int slot) const { return m_slot_sound_preset_ids[slot & 3]; }
    const std::string& getSlotSoundName(int slot) const { return m_slot_sound_names[slot & 3]; }

private:
    void announce(int id, float value);
    void presetListChanged();
    bool loadSoundPresetIfNew(int slot, const std::string& id);
    bool loadKitPresetIfNew(const std::string& id);
    bool loadControlPresetIfNew(const std::string& id, int slot, int kind);
    std::string newSoundPresetInSlot(int slot);
    std::vector<char> controlChunkBytes(int slot, int kind);
    std::vector<char> harmonizationChunkBytes();
    std::vector<char> exportChunk(LiveExportKind kind, int slot, int controllerKind);
    std::string exportName(LiveExportKind kind, int slot, int controllerKind);
    int32_t exportToFile(LiveExportKind kind, CCPFileIO& file, int slot, int controllerKind);
    int32_t exportWithDialog(LiveExportKind kind, int slot, int controllerKind);
    int32_t importFromFile(LiveExportKind kind, CCPFileIO& file, int slot, int controllerKind);
    int32_t importWithDialog(LiveExportKind kind, int slot, int controllerKind);
    // The live MIDI front end's part of the editor's mirror: chord and key,
    // settings, mapper names and connection lists.
    void fillLiveMidiState(GuiState& state);
    void prepareEffectSections();

    // ---- SlotMapperStore: the slots save and read their MIDI mappers here ----
    Serializable& slotMapper(int slot, int kind) override;
    std::string slotMapperComment(int slot, int kind) override;
    void setSlotMapperComment(int slot, int kind, const std::string& text) override;

    // The steps of one kit block for the splitter: spread over host blocks
    // shorter than a kit block, else made at once.
    struct KitStages {
        LiveManager& mode;
        float tempo;
        int hostFrames;
        void begin(float** blocks, int buffered);
        bool advance(int frames);
        void finish(float** blocks);
    };
    // MIDI handed over while a kit block is begun and not finished: held
    // until it is, so that each event acts where it acts when blocks are
    // made at once (after the block rendered before it).
    struct HeldMidi {
        unsigned char bytes[3] = {};
        int size = 0;
    };
    static constexpr int kHeldMidi = 512;
    void handleMidiNow(const unsigned char* bytes, int size);
    void releaseHeldMidi();

    std::atomic<bool> m_refresh{false};
    HostBlockSplitter m_splitter;
    int m_host_frames = 0;
    HeldMidi m_held_midi[kHeldMidi];
    int m_held_count = 0;
    EngineLock* m_engine_lock = nullptr;
    float m_sample_rate = 44100.0f;
    int m_block_size = 64;
    GuiListener* m_listener = nullptr;
    Pherin::Context* m_context = nullptr;
    int m_current_slot = 0;
    SoundBoxKit m_kit;
    // Per-slot chorus and room, lent to the kit's slots.
    SoundBoxEffects m_effects[4];
    // The MIDI front end: queues notes, maps controllers, follows chords.
    LiveMidiManager m_live_midi;
    ModeLibraries m_libraries;
    int64_t m_rendered_blocks = 0;

    std::string m_current_kit_preset_id;
    std::string m_current_harmonization_preset_id;
    std::string m_current_control_preset_ids[12];
    std::string m_slot_sound_preset_ids[4];
    std::string m_slot_sound_names[4];
};

} // namespace OMVELA
