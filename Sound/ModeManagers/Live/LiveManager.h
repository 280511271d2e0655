#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "Sound/ModeManagers/Live/LiveMidiManager.h"
#include "Sound/ModeManagers/ModeManager.h"
#include "Sound/ParameterIds.h"
#include "Sound/SoundBoxes/Effects/SoundBoxEffects.h"
#include "Sound/SoundBoxes/SlotMapperStore.h"
#include "Sound/SoundBoxes/SoundBoxKit.h"
#include "utils/BufferCirculaireFloat.h"

namespace OMVELA {

// The play mode in which the kit is played directly from MIDI. It owns the
// kit and two float rings that turn the kit's 64-sample blocks into host
// blocks of any length.
class LiveManager : public ModeManager, private SlotMapperStore {
public:
    // Host blocks are rendered in pieces of at most this many samples, so the
    // rings (8000 floats) never hold more than a piece plus one kit block.
    static constexpr int kMaxPiece = 4096;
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
    int bufferedSamples() const { return m_rings[0].available(); }

private:
    void renderPiece(float* left, float* right, int count, float tempo);
    void prepareEffectSections();

    // ---- SlotMapperStore: the slots save and read their MIDI mappers here ----
    Serializable& slotMapper(int slot, int kind) override;
    std::string slotMapperComment(int slot, int kind) override;
    void setSlotMapperComment(int slot, int kind, const std::string& text) override;

    std::atomic<bool> m_refresh{false};
    BufferCirculaireFloat m_rings[2];
    float m_block_buffers[4][kKitBlock] = {};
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
