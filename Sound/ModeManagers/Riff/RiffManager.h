#pragma once
#include "Sound/ModeManagers/ModeManager.h"

namespace OMVELA {

// The riff play mode. For now it is silent and saves an empty chunk, so that
// the sound manager's state keeps its shape (live, riff, live) and hosts can
// switch modes without effect.
class RiffManager : public ModeManager {
public:
    RiffManager() = default;
    ~RiffManager() override = default;

    int32_t writeChunk(char* buffer, int32_t capacity) override;
    void readChunk(const char* buffer, int32_t size) override;

    void init(GuiListener* listener, Pherin::Context* context, const ModeLibraries& libraries,
              float sampleRate, int blockSize, EngineLock* engineLock) override;
    void setSampleRate(float rate) override { m_sample_rate = rate; }
    void setBlockSize(int size) override { m_block_size = size; }
    void playNote(int, int, int) override {}
    void releaseNote(int, int) override {}
    void stop() override {}
    void setBreathGate(float) override {}
    void processBlock(float* const* outputs, int count, float ignored, float tempo) override;
    bool isNoteActive(int) override { return false; }
    int getSlotPlayingNote(int) override { return -1; }
    int getKeyKind(int) override { return 16; }
    void handleMidiMessage(const juce::MidiMessage&) override {}
    void setParameter(int, float) override {}
    float getParameter(int) override { return 0.0f; }
    std::string getParameterName(int) override { return "undefined"; }
    std::string getParameterText(int) override { return {}; }
    void noteOn(int, int) override {}
    void noteOff(int) override {}
    void releaseReplacedInstruments() override {}
    bool usesBreathController() override { return false; }
    int getInstrumentType(int) override { return -1; }
    int getCurrentInstrumentType() override { return -1; }
    std::vector<std::string> getKitPresetIds() override { return {}; }
    int getKitPresetCount() override { return 0; }
    std::string getKitPresetName(const std::string&) override { return {}; }
    void setSlotInstrumentType(int, int, bool) override {}
    void loadKitPreset(const std::string&) override {}
    bool isRiffMode() override { return true; }
    std::string getCurrentKitPresetId() override { return {}; }
    void fillGuiState(GuiState&) override {}
    void getSlotMeters(float out[4]) override;

    // Prepares the riff on display for playing (when the riff mode becomes current).
    void prepareDisplayedRiff() {}

private:
    float m_sample_rate = 44100.0f;
    int m_block_size = 64;
};

} // namespace OMVELA
