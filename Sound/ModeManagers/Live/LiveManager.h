#pragma once
#include <array>
#include <atomic>
#include <string>

#include "Sound/ModeManagers/ModeManager.h"
#include "Sound/ParameterIds.h"

namespace OMVELA {

// The play mode in which the kit is played directly from MIDI.
class LiveManager : public ModeManager {
public:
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
    bool takeCurrentSlotChanged() { return false; }

    float sampleRate() const { return m_sample_rate; }
    int blockSize() const { return m_block_size; }
    int currentSlot() const { return m_current_slot; }

private:
    std::atomic<bool> m_refresh{false};
    EngineLock* m_engine_lock = nullptr;
    float m_sample_rate = 44100.0f;
    int m_block_size = 64;
    GuiListener* m_listener = nullptr;
    Pherin::Context* m_context = nullptr;
    int m_current_slot = 0;
    ModeLibraries m_libraries;

    // Values of the id space this mode answers for itself.
    std::array<std::atomic<float>, ParamId::kCount> m_values;
    int m_controller_kind = 0;

    std::string m_current_kit_preset_id;
    std::string m_current_harmonization_preset_id;
    std::string m_current_control_preset_ids[12];
    std::string m_slot_sound_preset_ids[4];
    std::string m_slot_sound_names[4];
};

} // namespace OMVELA
